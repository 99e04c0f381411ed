/*
 * Sorts an entered code by length and content into the step its field's error line takes. Both
 * step functions look at the text first and at errorShown last.
 */
#include "common/code_field_rules.h"

namespace tellmora::common {

namespace {
constexpr qsizetype kCodeLength = 6;
// Compares code units, since QChar::isDigit also accepts other scripts' digits.
bool isDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }
}  // namespace

bool isAllDigits(const QString& text) {
  for (const QChar c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

bool isTwoFaReady(const QString& text) { return text.size() == kCodeLength && isAllDigits(text); }

QString digitsOnly(const QString& text) {
  QString digits;
  for (const QChar c : text) {
    if (isDigit(c)) digits += c;
  }
  return digits;
}

// A wrong character counts at once: "12a" shows the error although it is short.
CodeFieldStep twoFaStep(const QString& text, bool errorShown) {
  if (text.size() > kCodeLength) return CodeFieldStep::showError;
  if (!isAllDigits(text)) return CodeFieldStep::showError;
  if (isTwoFaReady(text)) return CodeFieldStep::ready;
  return errorShown ? CodeFieldStep::clearError : CodeFieldStep::keep;
}

// Content is not checked: "ab-d5!" is ready.
CodeFieldStep emailCodeStep(const QString& text, bool errorShown) {
  if (text.size() > kCodeLength) return CodeFieldStep::showError;
  if (text.size() == kCodeLength) return CodeFieldStep::ready;
  return errorShown ? CodeFieldStep::clearError : CodeFieldStep::keep;
}

}  // namespace tellmora::common
