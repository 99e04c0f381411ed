/*
 * Builds the fields as nested widgets: a ValidationField holds a DialogVerificationCodeField,
 * which holds a DialogTextField with the QLineEdit and its labels. An edit first passes the input
 * filter, if one is set, then is compared trimmed with the last report, and then runs the caller's
 * onChanged and the field's rule. The rule's step changes the ErrorHolder, and rebuild() carries
 * that to the error line. An error that is new on a visible field queues a focus move. Password
 * and code fields take their focus from a timer, which their destructors cancel.
 */
#include "common/widgets/dialog_fields.h"

#include "bridge/window_context.h"
#include "common/widgets/dialog.h"
#include "common/widgets/outside_text.h"
#include "common/widgets/widget_look.h"

#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QValidator>

namespace tellmora::common {

namespace {

constexpr int kFocusDelayMs = 50;
constexpr int kHelperLines = 8;

// Applies an input filter to what the field would hold, so a typed or pasted
// text is filtered before anyone hears of the change.
class FilterValidator : public QValidator {
 public:
  FilterValidator(InputFilter filter, QObject* parent)
      : QValidator(parent), filter_(std::move(filter)) {}
  // Rewrites the text in place and returns Acceptable, so the line edit takes the filtered text
  // instead of refusing the edit. With a digits filter, pasting "4-5x6" after "123" gives
  // "1234-5x6", kept as "123456".
  State validate(QString& input, int& pos) const override {
    const QString before = input.left(pos);
    input = filter_(input);
    // The cursor goes after what is left of the text before it: with "12a" and the cursor at 3,
    // the filtered start is "12", so it lands at 2. The minimum keeps it inside the filtered text.
    pos = static_cast<int>(std::min<qsizetype>(filter_(before).size(), input.size()));
    return Acceptable;
  }

 private:
  InputFilter filter_;
};

// Drawn in `ink` (the theme's text colour, faded as hint icons are), so the
// icons read on a light and on a dark field alike.
QIcon drawnIcon(const QColor& ink, const std::function<void(QPainter&, qreal)>& draw) {
  constexpr int size = 20;
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QColor faded = ink;
  faded.setAlpha(138);
  p.setPen(QPen(faded, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  draw(p, size);
  return QIcon(pixmap);
}

QIcon lockIcon(const QColor& ink) {
  return drawnIcon(ink, [](QPainter& p, qreal s) {
    p.drawRoundedRect(QRectF(s * 0.22, s * 0.45, s * 0.56, s * 0.42), 2, 2);
    QPainterPath shackle;
    shackle.moveTo(s * 0.34, s * 0.45);
    shackle.lineTo(s * 0.34, s * 0.32);
    // Angles grow counterclockwise from three o'clock, so -180 from 180 runs over the top from the
    // left leg to the right one; +180 would bend the arc downwards.
    shackle.arcTo(QRectF(s * 0.34, s * 0.14, s * 0.32, s * 0.32), 180, -180);
    shackle.lineTo(s * 0.66, s * 0.45);
    p.drawPath(shackle);
  });
}

QIcon eyeIcon(const QColor& ink, bool open) {
  return drawnIcon(ink, [open](QPainter& p, qreal s) {
    QPainterPath lid;
    lid.moveTo(s * 0.08, s * 0.5);
    lid.quadTo(s * 0.5, s * 0.1, s * 0.92, s * 0.5);
    lid.quadTo(s * 0.5, s * 0.9, s * 0.08, s * 0.5);
    p.drawPath(lid);
    p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.13, s * 0.13);
    if (!open) p.drawLine(QPointF(s * 0.15, s * 0.85), QPointF(s * 0.85, s * 0.15));
  });
}

}  // namespace

// ---- DialogTextField ----------------------------------------------------------------

namespace {
// What an icon action of a line edit takes of its width.
constexpr int kFieldIconRoom = 28;
}  // namespace

DialogTextField::DialogTextField(bridge::WindowContext& window, DialogTextFieldOptions options,
                                 QWidget* parent)
    : QWidget(parent), autoFocus_(options.autoFocus) {
  const ThemeData& theme = look::theme(window);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  title_ = new QLabel(options.title);
  title_->setObjectName(QStringLiteral("FieldTitle"));
  title_->setTextFormat(Qt::PlainText);
  look::setText(title_, 12);
  column->addWidget(title_);
  // Set after addWidget() has given the label a parent: showing a label without one would open it
  // as a window of its own.
  title_->setVisible(!options.title.isEmpty());

  edit_ = new QLineEdit;
  edit_->setObjectName(QStringLiteral("FieldEdit"));
  edit_->setPlaceholderText(options.hintText);
  // Never narrower than its placeholder, the icons at its ends included.
  if (!options.hintText.isEmpty()) {
    // A hint 120 pixels wide with an icon at both ends needs 120 + 2 * 28 + 24 = 200.
    const int icons = (options.prefixAction ? 1 : 0) + (options.suffixAction ? 1 : 0);
    edit_->setMinimumWidth(edit_->fontMetrics().horizontalAdvance(options.hintText) +
                           icons * kFieldIconRoom + 24);
  }
  edit_->setInputMethodHints(options.keyboardType);
  // The "•" of hidden text, whatever the style's own character.
  edit_->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
  if (options.maxLength > 0) edit_->setMaxLength(options.maxLength);
  if (options.inputFilter)
    edit_->setValidator(new FilterValidator(std::move(options.inputFilter), edit_));
  if (options.prefixAction) {
    // The line edit has to own the action to delete it with itself; addAction() alone does not
    // take ownership.
    options.prefixAction->setParent(edit_);
    edit_->addAction(options.prefixAction, QLineEdit::LeadingPosition);
  }
  if (options.suffixAction) {
    options.suffixAction->setParent(edit_);
    edit_->addAction(options.suffixAction, QLineEdit::TrailingPosition);
  }
  column->addWidget(edit_);
  setFocusProxy(edit_);
  setObscured(options.obscureText);

  helper_ = new QLabel(options.helperText);
  helper_->setObjectName(QStringLiteral("FieldHelper"));
  helper_->setTextFormat(Qt::PlainText);
  helper_->setWordWrap(true);
  look::setText(helper_, 12, QFont::Normal,
                QStringLiteral("color: %1;").arg(look::css(theme.hintColor)));
  // Limits the height, not the text: lines past the eighth are cut from view but stay in the
  // label.
  helper_->setMaximumHeight(QFontMetrics(helper_->font()).lineSpacing() * kHelperLines);
  column->addWidget(helper_);
  helper_->setVisible(!options.helperText.isEmpty());

  error_ = new QLabel;
  error_->setObjectName(QStringLiteral("FieldError"));
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  error_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  look::setText(error_, 12, QFont::Normal,
                QStringLiteral("color: %1;").arg(look::css(theme.colorScheme.error)));
  column->addWidget(error_);
  // Comes last, as it needs the error label. The field is not visible yet, so an initial error
  // moves no focus.
  setErrorText(std::move(options.errorText));
}

void DialogTextField::setErrorText(std::optional<QString> error) {
  // Worked out before the label changes. isHidden() tells whether the line itself was put away,
  // while isVisible() would also be false in a dialog not yet shown. The same text set again is
  // not fresh, so repeated calls leave the focus alone.
  const bool fresh = error && (error_->isHidden() || outsideText(error_) != *error);
  setOutsideText(error_, error.value_or(QString()));  // often a server's error
  // An empty string still counts as an error and shows an empty line; nullopt hides it.
  error_->setVisible(error.has_value());
  if (!fresh || !isVisible()) return;
  // The focus goes back to the field in error; of several errors shown in
  // one go, to the first.
  freshError_ = true;
  // Queued, so that fields given errors in the same turn are all marked before the first call
  // looks. A field deleted before then takes its queued call with it.
  QMetaObject::invokeMethod(this, &DialogTextField::focusFirstFreshError, Qt::QueuedConnection);
}

// Marked fields queue a call apiece, and the first to run settles it for its dialog: if the second
// field's error was set first, its call still focuses the first field and clears both marks, and
// the other call returns at once.
void DialogTextField::focusFirstFreshError() {
  if (!freshError_) return;
  QWidget* scope = window();
  for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
    if (qobject_cast<CustomAlertDialog*>(up)) {
      scope = up;
      break;
    }
  }
  // Only while the focus is in the same dialog: an error never pulls it
  // away from another window or dialog.
  QWidget* focused = window()->focusWidget();
  const bool focusHere = !focused || focused == scope || scope->isAncestorOf(focused);
  DialogTextField* first = nullptr;  // fields are made in the order they are laid out
  for (auto* field : scope->findChildren<DialogTextField*>()) {
    if (field->freshError_ && !first) first = field;
    field->freshError_ = false;
  }
  // The marks are already cleared, so a field that is hidden or disabled at this point gets no
  // later try.
  if (first && focusHere && first->edit_->isVisible() && first->edit_->isEnabled()) {
    first->edit_->setFocus(Qt::OtherFocusReason);
  }
}

std::optional<QString> DialogTextField::errorText() const {
  if (error_->isHidden()) return std::nullopt;
  return error_->text();
}

void DialogTextField::setObscured(bool obscured) {
  edit_->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
}

void DialogTextField::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Runs at each show, so a field hidden and shown again asks for the focus again.
  if (autoFocus_) edit_->setFocus(Qt::OtherFocusReason);
}

// ---- PasswordWidget -------------------------------------------------------------------

PasswordWidget::PasswordWidget(bridge::WindowContext& window, PasswordWidgetOptions options,
                               QWidget* parent)
    : QWidget(parent), ink_(look::theme(window).colorScheme.onSurface) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  eye_ = new QAction;
  eye_->setObjectName(QStringLiteral("PasswordEye"));
  DialogTextFieldOptions fieldOptions;
  fieldOptions.title = look::text(window, options.title.value_or(QStringLiteral("Password")));
  fieldOptions.hintText =
      look::text(window, options.hintText.value_or(QStringLiteral("Enter your password")));
  fieldOptions.errorText = std::move(options.errorText);
  fieldOptions.obscureText = true;
  lock_ = new QAction(lockIcon(ink_), QString());
  fieldOptions.prefixAction = lock_;
  fieldOptions.suffixAction = eye_;
  fieldOptions.autoFocus = false;  // this widget's own option decides, below
  // The eye has no icon yet, but must be passed now, as the field counts it in its minimum width
  // and takes it over. The render() call below draws it.
  field_ = new DialogTextField(window, std::move(fieldOptions));
  layout->addWidget(field_);
  setFocusProxy(field_);
  connect(eye_, &QAction::triggered, this, [this] {
    visible_ = !visible_;
    render();
  });
  // The icons follow a live switch of the theme (drawn in its text colour).
  connect(&MyTheme::of(window), &MyTheme::changed, this, [this, &window] {
    // The lambda keeps a reference to the window context, which therefore has to live as long as
    // this widget. render() redraws just the eye, so the lock is set here.
    ink_ = look::theme(window).colorScheme.onSurface;
    lock_->setIcon(lockIcon(ink_));
    render();
  });
  render();
  if (options.autoFocus) {
    focusTimer_ = window.clock().singleShot(kFocusDelayMs, this,
                                            [this] { lineEdit()->setFocus(Qt::OtherFocusReason); });
  }
}

// The children still exist in this body, as QWidget's destructor deletes them afterwards. The
// timer's callback uses the line edit too and must not outlive it.
PasswordWidget::~PasswordWidget() {
  focusTimer_.cancel();
  if (lineEdit()->hasFocus()) lineEdit()->clearFocus();
}

// Brings the echo mode and the eye in line with visible_, so it has to follow a change of visible_
// or ink_. Hidden text gets the struck-out eye.
void PasswordWidget::render() {
  field_->setObscured(!visible_);
  eye_->setIcon(eyeIcon(ink_, visible_));
}

// ---- code fields ----------------------------------------------------------------------

DialogVerificationCodeField::DialogVerificationCodeField(bridge::WindowContext& window,
                                                         VerificationCodeFieldOptions options,
                                                         QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  DialogTextFieldOptions fieldOptions;
  fieldOptions.title = options_.label;
  fieldOptions.helperText = options_.helperText;
  fieldOptions.keyboardType = options_.keyboardType;
  fieldOptions.inputFilter = options_.inputFilter;
  fieldOptions.autoFocus = false;  // taken on the timer below
  field_ = new DialogTextField(window, std::move(fieldOptions));
  layout->addWidget(field_);
  setFocusProxy(field_);
  connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString& text) {
    // lastReported_ starts empty, so spaces typed into an empty field are not reported; after
    // "ab", a space gives "ab " and is dropped too.
    const QString trimmed = text.trimmed();
    if (trimmed == lastReported_) return;
    // The callback updates error_ first and rebuild() then shows it; the other way round the error
    // line would lag one edit behind.
    if (options_.onChanged) options_.onChanged(error_);
    rebuild();
    lastReported_ = trimmed;
  });
  focusTimer_ = window.clock().singleShot(kFocusDelayMs, this,
                                          [this] { lineEdit()->setFocus(Qt::OtherFocusReason); });
  rebuild();
}

DialogVerificationCodeField::~DialogVerificationCodeField() {
  focusTimer_.cancel();
  if (lineEdit()->hasFocus()) lineEdit()->clearFocus();
}

// A given errorText covers the holder through all edits, since they change error_ but not
// options_. With neither set, the error line is hidden.
void DialogVerificationCodeField::rebuild() {
  field_->setErrorText(options_.errorText ? options_.errorText : error_.value);
}

namespace {

// Applies a rule's step to the field's error holder.
void applyStep(CodeFieldStep step, ErrorHolder& error, const QString& message,
               const std::function<void()>& ready) {
  switch (step) {
    case CodeFieldStep::showError:
      error.value = message;
      break;
    case CodeFieldStep::clearError:
      error.value.reset();
      break;
    case CodeFieldStep::ready:
      if (ready) ready();
      break;
    case CodeFieldStep::keep:
      break;
  }
}

}  // namespace

ValidationField::ValidationField(bridge::WindowContext& window, VerificationCodeFieldOptions code,
                                 Rule rule, QString message, CodeFieldOptions options,
                                 QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  code.errorText = options.errorText;
  // Reads code_ through text(). It is set by the time this runs, because the call comes from a
  // text change and building the inner field makes none.
  code.onChanged = [this, rule, message, onChanged = options.onChanged,
                    ready = options.readyCallback](ErrorHolder& error) {
    // The caller hears of the change before the rule runs, so a sixth digit gives onChanged first,
    // then readyCallback.
    if (onChanged) onChanged();
    applyStep(rule(text(), error.value.has_value()), error, message, ready);
  };
  code_ = new DialogVerificationCodeField(window, std::move(code));
  layout->addWidget(code_);
  setFocusProxy(code_);
}

namespace {
VerificationCodeFieldOptions twoFaCode(bridge::WindowContext& window,
                                       const CodeFieldOptions& options) {
  VerificationCodeFieldOptions code;
  code.label = options.title.value_or(look::text(window, "2FA code"));
  // Just a hint to on-screen keyboards; the filter is what keeps other characters out. No maximum
  // length is set, so a seventh digit gets in and the rule can answer it with the error.
  code.keyboardType = Qt::ImhDigitsOnly;
  code.inputFilter = digitsOnly;
  return code;
}
VerificationCodeFieldOptions emailCode(bridge::WindowContext& window) {
  VerificationCodeFieldOptions code;
  code.label = look::text(window, "Verification code");
  code.helperText = look::text(window, "verification_tip");
  code.keyboardType =
      Qt::ImhSensitiveData | Qt::ImhNoPredictiveText;  // the visible-password keyboard
  return code;
}
}  // namespace

// `options` is passed on as a copy, not moved: twoFaCode() reads it in the same argument list,
// whose order of evaluation is not fixed.
Dialog2FaField::Dialog2FaField(bridge::WindowContext& window, CodeFieldOptions options,
                               QWidget* parent)
    : ValidationField(window, twoFaCode(window, options), twoFaStep,
                      look::text(window, "2FA code must be 6 digits."), options, parent) {}

// The namespace is needed, as the plain name would find this member.
bool Dialog2FaField::isAllDigits() const { return common::isAllDigits(text()); }

bool Dialog2FaField::isReady() const { return isTwoFaReady(text()); }

// A title in `options` has no effect here, since emailCode() does not receive it.
DialogEmailCodeField::DialogEmailCodeField(bridge::WindowContext& window, CodeFieldOptions options,
                                           QWidget* parent)
    : ValidationField(window, emailCode(window), emailCodeStep,
                      look::text(window, "Email verification code must be 6 characters."), options,
                      parent) {}

}  // namespace tellmora::common
