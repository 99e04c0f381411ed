// The text fields that dialogs put into their content: a labelled field with
// helper and error lines, the password field with its eye button, and the two
// six-character code fields (two-factor digits, e-mail codes).
//
// Loop thread of the window only. The dialog keeps the field and reads the
// entered text from its lineEdit() when it submits. Texts a field shows of
// its own (default titles, hints, error messages) are translated.
#pragma once

#include "bridge/clock.h"
#include "common/code_field_rules.h"
#include "common/simple_wrapper.h"

#include <QColor>
#include <QIcon>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

// Takes what is typed or pasted and gives what the field keeps.
using InputFilter = std::function<QString(const QString&)>;

struct DialogTextFieldOptions {
  QString title = {};
  QString hintText = {};
  bool obscureText = false;  // shown as "•"
  std::optional<QString> errorText = std::nullopt;
  QString helperText = {};          // up to 8 lines
  QAction* prefixAction = nullptr;  // the field takes them
  QAction* suffixAction = nullptr;
  Qt::InputMethodHints keyboardType = Qt::ImhNone;
  InputFilter inputFilter = nullptr;
  int maxLength = 0;      // 0: no limit
  bool autoFocus = true;  // asks for the focus when shown
};

class DialogTextField : public QWidget {
  Q_OBJECT

 public:
  DialogTextField(bridge::WindowContext& window, DialogTextFieldOptions options,
                  QWidget* parent = nullptr);

  QLineEdit* lineEdit() const { return edit_; }
  QString text() const { return edit_->text(); }
  // An error that was not shown before takes the focus back to the field (on
  // the next turn, to the first such field of the dialog), unless the focus
  // is outside the field's dialog.
  void setErrorText(std::optional<QString> error);
  std::optional<QString> errorText() const;
  void setObscured(bool obscured);
  QLabel* titleLabel() const { return title_; }
  QLabel* helperLabel() const { return helper_; }
  QLabel* errorLabel() const { return error_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* title_;
  QLineEdit* edit_;
  QLabel* helper_;
  QLabel* error_;
  void focusFirstFreshError();

  bool autoFocus_;
  bool freshError_ = false;
};

struct PasswordWidgetOptions {
  bool autoFocus = false;
  std::optional<QString> hintText = std::nullopt;  // key; default "Enter your password"
  std::optional<QString> errorText = std::nullopt;
  std::optional<QString> title = std::nullopt;  // key; default "Password"
};

// A lock at the start, an eye button at the end that shows or hides the text.
class PasswordWidget : public QWidget {
  Q_OBJECT

 public:
  PasswordWidget(bridge::WindowContext& window, PasswordWidgetOptions options = {},
                 QWidget* parent = nullptr);
  ~PasswordWidget() override;

  DialogTextField* field() const { return field_; }
  QLineEdit* lineEdit() const { return field_->lineEdit(); }
  QAction* eyeAction() const { return eye_; }
  bool passwordVisible() const { return visible_; }

 private:
  void render();

  DialogTextField* field_;
  QAction* eye_;
  QAction* lock_;
  QColor ink_;  // the icons' colour, from the window's theme
  bool visible_ = false;
  bridge::TimerHandle focusTimer_;
};

using ErrorHolder = SimpleWrapper<std::optional<QString>>;

struct VerificationCodeFieldOptions {
  QString label = {};
  QString helperText = {};
  // When given, shown whatever the error holder says.
  std::optional<QString> errorText = std::nullopt;
  // Run for each reported change with the field's error holder; the field
  // shows the holder's text after it returns.
  std::function<void(ErrorHolder& error)> onChanged = nullptr;
  Qt::InputMethodHints keyboardType = Qt::ImhNone;
  InputFilter inputFilter = nullptr;
};

// Reports a change only when the trimmed text differs from the last one
// reported. Takes the focus 50 ms after it starts, on the window's clock.
class DialogVerificationCodeField : public QWidget {
  Q_OBJECT

 public:
  DialogVerificationCodeField(bridge::WindowContext& window, VerificationCodeFieldOptions options,
                              QWidget* parent = nullptr);
  ~DialogVerificationCodeField() override;

  DialogTextField* field() const { return field_; }
  QLineEdit* lineEdit() const { return field_->lineEdit(); }
  const ErrorHolder& errorHolder() const { return error_; }
  // Shows the given error text, else the holder's.
  void rebuild();

 private:
  DialogTextField* field_;
  VerificationCodeFieldOptions options_;
  ErrorHolder error_;
  QString lastReported_;
  bridge::TimerHandle focusTimer_;
};

struct CodeFieldOptions {
  std::function<void()> onChanged = nullptr;  // each reported change
  std::optional<QString> title =
      std::nullopt;  // two-factor only; default the translated "2FA code"
  std::optional<QString> errorText = std::nullopt;
  std::function<void()> readyCallback = nullptr;
};

// The common part of the two code fields: a DialogVerificationCodeField
// whose reported changes run onChanged, then the field's rule on its text.
class ValidationField : public QWidget {
  Q_OBJECT

 public:
  QString text() const { return code_->lineEdit()->text(); }
  DialogVerificationCodeField* codeField() const { return code_; }

 protected:
  using Rule = CodeFieldStep (*)(const QString& text, bool errorShown);
  // `message` is the translated error text the rule shows.
  ValidationField(bridge::WindowContext& window, VerificationCodeFieldOptions code, Rule rule,
                  QString message, CodeFieldOptions options, QWidget* parent);

 private:
  DialogVerificationCodeField* code_;
};

// Six digits; anything else typed or pasted is filtered out.
class Dialog2FaField : public ValidationField {
  Q_OBJECT

 public:
  Dialog2FaField(bridge::WindowContext& window, CodeFieldOptions options,
                 QWidget* parent = nullptr);
  bool isAllDigits() const;
  bool isReady() const;
};

// Six characters of any kind.
class DialogEmailCodeField : public ValidationField {
  Q_OBJECT

 public:
  DialogEmailCodeField(bridge::WindowContext& window, CodeFieldOptions options,
                       QWidget* parent = nullptr);
};

}  // namespace tellmora::common
