/*
 * Asks the core for the current password, then shows a dialog around a shared form object. Edits
 * go into the form, which publishes the trimmed password through an observable; the strength
 * indicator and the rule chips are fed from it, and the error texts follow errorsChanged.
 * Submitting checks the rules first and the confirmation second, and closes the dialog with true
 * only if both pass. The dialog's closures hold the form by shared_ptr, so it lives as long as
 * they do.
 */
#include "desktop/pages/set_password_dialog.h"

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/translate.h"
#include "common/widgets/custom_password.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "models/model.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace tellmora::desktop {

using bridge::Task;
using common::translate;

namespace {

// Used in the length rule's test and in its name. The name is also the translation key, so another
// value here changes the key too.
constexpr int kMinLength = 8;

// A character is upper case when upper-casing leaves it alone and lower-casing changes it. The
// second test rules out characters without case: 'A' passes, '1' and '-' do not.
bool hasUpper(const QString& text) {
  return std::any_of(text.begin(), text.end(),
                     [](QChar c) { return c.toUpper() == c && c.toLower() != c; });
}
bool hasLower(const QString& text) {
  return std::any_of(text.begin(), text.end(),
                     [](QChar c) { return c.toLower() == c && c.toUpper() != c; });
}

QString prompt(bridge::WindowContext& ctx, const QString& detail) {
  return translate(ctx, QStringLiteral("Prompt")) + QStringLiteral(": ") + detail;
}

// Chips side by side, wrapping to new lines.
class FlowLayout : public QLayout {
 public:
  FlowLayout(QWidget* parent, int spacing, int lineSpacing)
      : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
  }
  // QLayout leaves its items to the subclass to delete. takeAt() gives null once the list is
  // empty, which ends the loop.
  ~FlowLayout() override {
    while (auto* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.append(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  // QList::value() gives null for an index out of range; Qt walks a layout's items until it meets
  // that null, so at() would not do here.
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // A dry run of arrange(): it gives the height that the wrapped lines need at this width and
  // moves no item.
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }
  QSize sizeHint() const override { return minimumSize(); }
  // The widest and the tallest item decide, which is room for one chip on a line. The height for
  // several lines comes from heightForWidth() instead.
  QSize minimumSize() const override {
    QSize size;
    for (const auto* item : items_) size = size.expandedTo(item->minimumSize());
    return size;
  }

 private:
  // Walks the items left to right, wraps when one does not fit, and returns the height used. With
  // width 100, spacing 4, line spacing 8 and chips of 40x20, 40x20 and 30x20, x runs 0, 44, 88; as
  // 88 + 30 passes 100, the third goes to x 0, y 28, and the result is 48. Without items it is 0.
  int arrange(const QRect& rect, bool place) const {
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    for (auto* item : items_) {
      const QSize hint = item->sizeHint();
      // QRect::right() is x + width - 1, so the + 1 lets an item end exactly at the edge. The
      // first item of a line stays even if it is too wide, since wrapping it would only leave an
      // empty line above.
      if (x > rect.x() && x + hint.width() > rect.right() + 1) {
        x = rect.x();
        y += lineHeight + lineSpacing_;
        lineHeight = 0;
      }
      if (place) item->setGeometry(QRect(QPoint(x, y), hint));
      x += hint.width() + spacing_;
      lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y();
  }
  QList<QLayoutItem*> items_;
  int spacing_;
  int lineSpacing_;
};

QLabel* chip(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QStringLiteral("password-rule"));
  label->setContentsMargins(8, 3, 8, 3);
  return label;
}

void paintChip(QLabel* label, bool satisfied) {
  label->setStyleSheet(
      satisfied
          ? QStringLiteral("QLabel { color: #0A9471; background: #D0F7ED; border-radius: 8px; }")
          : QStringLiteral("QLabel { color: #C6569D; background: #F7CDE8; border-radius: 8px; }"));
}

QWidget* buildDialog(bridge::WindowContext& ctx, std::shared_ptr<PermanentPasswordForm> form,
                     const models::DialogScope<bool>& scope) {
  auto* content = new QWidget;
  content->setMinimumWidth(500);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  common::DialogTextFieldOptions first;
  first.title = translate(ctx, QStringLiteral("Password"));
  first.obscureText = true;
  first.maxLength = form->maxLength();
  first.autoFocus = true;
  auto* password = new common::DialogTextField(ctx, first, content);
  password->setObjectName(QStringLiteral("password-field"));
  column->addWidget(password);

  auto* strength = new common::PasswordStrengthIndicator(ctx, form->sharedLivePassword(), content);
  strength->setObjectName(QStringLiteral("password-strength"));
  column->addWidget(strength);

  // Copied from the first field's options, so masking and maximum length stay the same for both;
  // only the title and the focus differ.
  common::DialogTextFieldOptions second = first;
  second.title = translate(ctx, QStringLiteral("Confirmation"));
  second.autoFocus = false;
  auto* confirmation = new common::DialogTextField(ctx, second, content);
  confirmation->setObjectName(QStringLiteral("confirmation-field"));
  column->addWidget(confirmation);

  // The texts are filled in before the textChanged connections below exist, so the initial values
  // do not run back through the form's setters.
  for (auto* field : {password, confirmation}) {
    field->lineEdit()->setText(field == password ? form->password() : form->confirmation());
    field->lineEdit()->setEchoMode(QLineEdit::Password);
    field->lineEdit()->setContextMenuPolicy(Qt::NoContextMenu);
    field->lineEdit()->setDragEnabled(false);
  }

  auto* chips = new QWidget(content);
  chips->setObjectName(QStringLiteral("password-rules"));
  auto* flow = new FlowLayout(chips, 4, 8);
  std::vector<QLabel*> labels;
  for (const auto& rule : permanentPasswordRules()) {
    labels.push_back(chip(translate(ctx, rule.name), chips));
    flow->addWidget(labels.back());
  }
  column->addWidget(chips);

  // Labels are made in the order of permanentPasswordRules(), so a label's index is also the index
  // that ruleSatisfied() expects.
  auto paint = [form, labels] {
    for (std::size_t i = 0; i < labels.size(); ++i) paintChip(labels[i], form->ruleSatisfied(i));
  };
  // The connection below reports later changes only, so the first state is painted here.
  paint();
  QObject::connect(&form->livePassword(), &ObservableNotifier::changed, chips, paint);
  // The form stores "no error" as an empty string, while the field is given nullopt for it.
  auto showErrors = [form, password, confirmation] {
    password->setErrorText(form->passwordError().isEmpty() ? std::nullopt
                                                           : std::optional(form->passwordError()));
    confirmation->setErrorText(form->confirmationError().isEmpty()
                                   ? std::nullopt
                                   : std::optional(form->confirmationError()));
  };
  // This connection belongs to the form and its functor owns the form too. With the content as
  // context object it ends when the content is destroyed, which releases that reference.
  QObject::connect(form.get(), &PermanentPasswordForm::errorsChanged, content, showErrors);
  QObject::connect(password->lineEdit(), &QLineEdit::textChanged, content,
                   [form](const QString& text) { form->setPassword(text); });
  QObject::connect(confirmation->lineEdit(), &QLineEdit::textChanged, content,
                   [form](const QString& text) { form->setConfirmation(text); });

  // Shared by the OK button and the dialog's own submit action. A refused submit leaves the dialog
  // open, with the errors shown through errorsChanged.
  auto submit = [form, scope] {
    if (form->submit()) scope.close(true);
  };
  auto* cancel = new QPushButton(translate(ctx, QStringLiteral("Cancel")));
  cancel->setObjectName(QStringLiteral("password-cancel"));
  cancel->setProperty("buttonStyle", QStringLiteral("outlined"));
  QObject::connect(cancel, &QPushButton::clicked, content, [scope] { scope.close(false); });
  auto* ok = new QPushButton(translate(ctx, QStringLiteral("OK")));
  ok->setObjectName(QStringLiteral("password-ok"));
  QObject::connect(ok, &QPushButton::clicked, content, submit);

  auto* title = new QLabel(translate(ctx, QStringLiteral("Set Password")));
  title->setProperty("textStyle", QStringLiteral("titleLarge"));
  common::AlertDialogFields fields;
  fields.title = title;
  fields.content = content;
  fields.actions = {cancel, ok};
  fields.contentMaxWidth = 500;
  fields.onSubmit = submit;
  auto* dialog = new common::CustomAlertDialog(ctx, std::move(fields));
  // The frame's style keys on its own object name: ours goes on the content.
  content->setObjectName(QStringLiteral("set-password-content"));
  dialog->setMaximumWidth(500 + 48);
  return dialog;
}

// Waits for the dialog so that its answer is not dropped unread.
Task<void> waitForDialog(Task<std::optional<bool>> shown) { co_await std::move(shown); }

}  // namespace

// Built on first use and then shared. The order is relied on: it is the order of the chips, of the
// names in an error text and of the indexes for ruleSatisfied().
const std::vector<PasswordRule>& permanentPasswordRules() {
  static const std::vector<PasswordRule> rules = {
      {QStringLiteral("digit"),
       [](const QString& text) {
         // Takes ASCII digits only, whereas QChar::isDigit() would accept decimal digits of other
         // scripts as well.
         return std::any_of(text.begin(), text.end(),
                            [](QChar c) { return c >= u'0' && c <= u'9'; });
       }},
      {QStringLiteral("uppercase"), hasUpper},
      {QStringLiteral("lowercase"), hasLower},
      {QStringLiteral("length>=%1").arg(kMinLength),
       [](const QString& text) { return text.size() >= kMinLength; }},
  };
  return rules;
}

// Both fields start with the current password, so a submit without edits passes the comparison and
// sends the same text, trimmed, as long as it meets the rules.
PermanentPasswordForm::PermanentPasswordForm(bridge::WindowContext& ctx, const QString& current,
                                             std::function<void()> notEmptyCallback)
    : ctx_(ctx),
      notEmptyCallback_(std::move(notEmptyCallback)),
      password_(current),
      confirmation_(current),
      live_(std::make_shared<Observable<QString>>(current.trimmed())) {
  // A failure here is logged and leaves maxLength_ at 0; the form can still be used.
  try {
    maxLength_ = static_cast<int>(ctx_.bind().mainMaxEncryptLen());
  } catch (...) {
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("main_max_encrypt_len failed: ") +
                                                 bridge::describe_error(std::current_exception());
  }
}

// Keeps the text as typed for the field but publishes it trimmed. Typing removes an old error
// without judging the new text, which only submit() does.
void PermanentPasswordForm::setPassword(const QString& text) {
  password_ = text;
  live_->set(text.trimmed());
  if (!passwordError_.isEmpty()) {
    passwordError_.clear();
    Q_EMIT errorsChanged();
  }
}

void PermanentPasswordForm::setConfirmation(const QString& text) {
  confirmation_ = text;
  if (!confirmationError_.isEmpty()) {
    confirmationError_.clear();
    Q_EMIT errorsChanged();
  }
}

// An index past the last rule counts as not satisfied.
bool PermanentPasswordForm::ruleSatisfied(std::size_t rule) const {
  const auto& rules = permanentPasswordRules();
  return rule < rules.size() && rules[rule].satisfied(live_->value());
}

// A password that breaks a rule returns before the confirmation is compared, so only one field has
// an error at a time. An empty password skips the rules; with an empty confirmation it is sent as
// it is, which is how the password gets cleared. Both sides are trimmed before they are compared.
bool PermanentPasswordForm::submit() {
  passwordError_.clear();
  confirmationError_.clear();
  const QString pass = password_.trimmed();
  if (!pass.isEmpty()) {
    QStringList failed;
    for (const auto& rule : permanentPasswordRules()) {
      if (!rule.satisfied(pass)) failed << translate(ctx_, rule.name);
    }
    if (!failed.isEmpty()) {
      passwordError_ = prompt(ctx_, failed.join(QStringLiteral(", ")));
      Q_EMIT errorsChanged();
      return false;
    }
  }
  if (confirmation_.trimmed() == pass) {
    // The write runs as a spawned task: the callback and the return value do not wait for its
    // outcome.
    bridge::spawn(ctx_.bind().mainSetPermanentPassword(pass), "main_set_permanent_password");
    if (!pass.isEmpty() && notEmptyCallback_) notEmptyCallback_();
    // Sent on success too, because errors of an earlier attempt may have been cleared above.
    Q_EMIT errorsChanged();
    return true;
  }
  confirmationError_ =
      prompt(ctx_, translate(ctx_, QStringLiteral("The confirmation is not identical.")));
  Q_EMIT errorsChanged();
  return false;
}

Task<void> setPasswordDialog(bridge::WindowContext& ctx, std::function<void()> notEmptyCallback) {
  // Held weakly during the wait for the core, so that this coroutine does not keep a closed
  // window's hub alive. Afterwards the context is taken from the locked hub, not from ctx, which
  // may have gone with the window.
  const std::weak_ptr<models::FFI> weakHub = models::globalFFI(ctx);
  if (weakHub.expired()) co_return;
  Task<QString> currentCall = ctx.bind().mainGetPermanentPassword();
  const QString current = co_await std::move(currentCall);
  const auto hub = weakHub.lock();
  if (!hub) co_return;  // the window went
  auto& window = hub->window();
  auto form = std::make_shared<PermanentPasswordForm>(window, current, std::move(notEmptyCallback));
  models::ShowOptions options;  // only Cancel and a successful Submit close it
  Task<std::optional<bool>> shown = hub->dialogManager().show<bool>(
      [&window, form](const models::DialogScope<bool>& scope) {
        return buildDialog(window, form, scope);
      },
      options);
  bridge::spawn(waitForDialog(std::move(shown)), "set password dialog");
}

}  // namespace tellmora::desktop
