// The rules of the verification-code fields, apart from their widgets: what a
// reported change of the entered code does to the field's error line.
#pragma once

#include <QString>

namespace tellmora::common {

// Every character is 0-9 (true for the empty text).
bool isAllDigits(const QString& text);
// Exactly six digits.
bool isTwoFaReady(const QString& text);
// The two-factor field's input filter: only 0-9 pass, typed or pasted.
QString digitsOnly(const QString& text);

enum class CodeFieldStep {
  keep,        // the error line stays as it is
  showError,   // the field's own error message
  clearError,  // an error shown from before goes
  ready,       // the ready callback runs; an error shown from before stays
};

CodeFieldStep twoFaStep(const QString& text, bool errorShown);
CodeFieldStep emailCodeStep(const QString& text, bool errorShown);

// A code field reports a change only when the trimmed text differs from the
// last one reported: moving the cursor or adding a trailing blank is none.
class ReportedCode {
 public:
  bool take(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed == last_) return false;
    last_ = trimmed;
    return true;
  }

 private:
  QString last_;
};

}  // namespace tellmora::common
