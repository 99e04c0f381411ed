/*
 * Builds the PIN and whitelist dialogs on showShellDialog: a builder makes the state first, then
 * the fields, then the closures that capture both, and last the CustomAlertDialog that becomes the
 * state's parent. The PIN dialogs do their work inside one call. The whitelist runs as coroutines,
 * reading the option before its dialog exists and writing it with the state marked busy.
 * whitelistFieldText and checkWhitelist convert between the stored comma list and the text of the
 * field. On success the caller's callback runs first and the dialog closes after it.
 */
#include "common/widgets/settings_dialogs.h"

#include "bridge/alive.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/option_rules.h"
#include "common/translate.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_parts.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/widget_look.h"

#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cstdint>
#include <exception>
#include <limits>

namespace tellmora::common {

using bridge::Task;

namespace {
Q_LOGGING_CATEGORY(lcSettingsDialogs, "tellmora.dialogs.settings", QtInfoMsg)

const QString kWhitelist = QStringLiteral("whitelist");

// Null entries are skipped, so a caller may pass an optional widget as it is. The box has no
// parent yet; the caller hands it on as the dialog's content. The 12 at the bottom keeps the
// fields apart from the buttons.
QWidget* contentAboveButtons(std::initializer_list<QWidget*> widgets, int spacing) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 12);
  layout->setSpacing(spacing);
  for (QWidget* w : widgets) {
    if (w) layout->addWidget(w);
  }
  return box;
}

// The button's closure holds the raw state pointer, so the caller must make the state a child of
// the dialog that carries the button.
QPushButton* closingCancel(ShellDialogState* state) {
  return dialogButton(state->window(), QStringLiteral("Cancel"), [state] { state->close(); },
                      {.isOutline = true});
}

// Gives 0 when the core throws or when its length does not fit an int, so a dialog can still be
// built without a usable length.
int maxEncryptLength(bridge::WindowContext& window) {
  try {
    const auto length = window.bind().mainMaxEncryptLen();
    // Compared as a 64-bit number before the cast: 2147483648 is one more than an int holds and
    // gives 0 here.
    return length > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
               ? 0
               : static_cast<int>(length);
  } catch (const std::exception&) {
    qCWarning(lcSettingsDialogs) << "no maximum PIN length from the core";
    return 0;
  }
}

}  // namespace

// ---- the unlock PIN ----------------------------------------------------------------

void changeUnlockPinDialog(bridge::WindowContext& window, QString currentPin,
                           std::function<void()> onSuccess) {
  // Asked once, before the dialog is built, so that both fields get the same limit.
  const int maxLength = maxEncryptLength(window);
  showShellDialog(
      window,
      [&window, currentPin, onSuccess, maxLength](const ShellDialogScope& scope) -> QWidget* {
        auto* state = new ShellDialogState(window, scope);
        auto* pin = new DialogTextField(
            window, {.title = QStringLiteral("PIN"), .obscureText = true, .maxLength = maxLength});
        pin->setObjectName(QStringLiteral("PinField"));
        auto* confirm = new DialogTextField(window, {.title = look::text(window, "Confirmation"),
                                                     .obscureText = true,
                                                     .maxLength = maxLength,
                                                     .autoFocus = false});
        confirm->setObjectName(QStringLiteral("PinConfirmationField"));
        pin->lineEdit()->setText(currentPin);
        confirm->lineEdit()->setText(currentPin);
        // One closure serves the OK button and the dialog's onSubmit, so a click and Enter take
        // the same path.
        auto submit = [state, pin, confirm, onSuccess] {
          bridge::WindowContext& ctx = state->window();
          // Both old messages go first; otherwise a core error under the first field would stay
          // beside a new mismatch under the second.
          pin->setErrorText(std::nullopt);
          confirm->setErrorText(std::nullopt);
          const QString first = pin->text().trimmed();
          const QString second = confirm->text().trimmed();
          // "1234 " and "1234" agree here, and so do a blank and an empty field, which send the
          // empty PIN to the core.
          if (first != second) {
            confirm->setErrorText(look::text(ctx, "The confirmation is not identical."));
            return;
          }
          QString error;
          try {
            // An empty reply means the PIN was set; other text is an error key. An exception is
            // turned into the key "Failed", so both kinds of failure leave through the check
            // below.
            error = ctx.bind().mainSetUnlockPin(first);
          } catch (const std::exception&) {
            // The PIN stays out of the log; the failure is the core's.
            qCWarning(lcSettingsDialogs) << "setting the unlock PIN failed";
            error = QStringLiteral("Failed");
          }
          if (!error.isEmpty()) {
            pin->setErrorText(translate(ctx, error));
            return;
          }
          // The callback runs while the dialog is still open, and nothing captured is used after
          // close().
          if (onSuccess) onSuccess();
          state->close();
        };
        AlertDialogFields fields;
        fields.title = dialogTitleText(window, look::text(window, "Set PIN"));
        fields.content = contentAboveButtons({pin, confirm}, 8);
        fields.actions = {closingCancel(state), dialogButton(window, QStringLiteral("OK"), submit)};
        fields.onSubmit = submit;
        auto* dialog = new CustomAlertDialog(window, std::move(fields));
        // As a child, the state is deleted with the dialog, so the pointer held by the closures
        // lasts as long as the dialog does.
        state->setParent(dialog);
        return dialog;
      });
}

// The comparison is local, with the PIN captured when the dialog was opened; the core is not
// asked. Blanks around the typed text do not count: " 2468 " passes for "2468".
void checkUnlockPinDialog(bridge::WindowContext& window, QString correctPin,
                          std::function<void()> onPass) {
  showShellDialog(window, [&window, correctPin, onPass](const ShellDialogScope& scope) -> QWidget* {
    auto* state = new ShellDialogState(window, scope);
    auto* field = new PasswordWidget(
        window, {.autoFocus = true, .hintText = QString(), .title = QStringLiteral("PIN")});
    field->setObjectName(QStringLiteral("CheckPinField"));
    auto submit = [state, field, correctPin, onPass] {
      if (field->lineEdit()->text().trimmed() == correctPin) {
        field->field()->setErrorText(std::nullopt);
        if (onPass) onPass();
        state->close();
        return;
      }
      field->field()->setErrorText(look::text(state->window(), "Wrong PIN"));
    };
    AlertDialogFields fields;
    fields.content = contentAboveButtons({field}, 0);
    fields.actions = {closingCancel(state), dialogButton(window, QStringLiteral("OK"), submit)};
    fields.onSubmit = submit;
    auto* dialog = new CustomAlertDialog(window, std::move(fields));
    state->setParent(dialog);
    return dialog;
  });
}

// ---- the IP whitelist -----------------------------------------------------------------

QString whitelistFieldText(const QString& stored, const QString& defaultValue) {
  // This test must come before the split: a default of "," would otherwise become two empty
  // entries and show as a lone line break.
  if (stored == defaultValue) return {};
  return stored.split(u',').join(u'\n');
}

// Checks the entries in the order typed and stops at the first bad one. There are three outcomes:
// no value plus the bad entry, an empty value for blank text, or the joined list. The empty value
// is not an error; the caller replaces it with the build's default.
WhitelistCheck checkWhitelist(const QString& text) {
  // The plus takes a run of separators as one, so "a; b" and "a,,b" both give two entries with no
  // empty one between them.
  static const QRegularExpression separators(QStringLiteral(R"([\s,;\n]+)"));
  static const QRegularExpression ipv4(QStringLiteral(
      R"(^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)(\/([1-9]|[1-2][0-9]|3[0-2])){0,1}$)"));
  // Either a form with "::" or exactly eight groups, so "1:2:3" matches neither. The optional
  // prefix runs from 1 to 128.
  static const QRegularExpression ipv6(QStringLiteral(
      R"(^(((?:[0-9A-Fa-f]{1,4}))*((?::[0-9A-Fa-f]{1,4}))*::((?:[0-9A-Fa-f]{1,4}))*((?::[0-9A-Fa-f]{1,4}))*|((?:[0-9A-Fa-f]{1,4}))((?::[0-9A-Fa-f]{1,4})){7})(\/([1-9]|[1-9][0-9]|1[0-1][0-9]|12[0-8])){0,1}$)"));
  // Without the trim, a leading or trailing line break would split off an empty entry, which
  // matches neither pattern.
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {QString(), {}};
  const QStringList entries = trimmed.split(separators);
  for (const QString& entry : entries) {
    if (!ipv4.match(entry).hasMatch() && !ipv6.match(entry).hasMatch())
      return {std::nullopt, entry};
  }
  return {entries.join(u','), {}};
}

namespace {

// Runs the two writing actions of the whitelist dialog. Both give up while the state is busy, so a
// second press during a write starts no second one.
class WhitelistState : public ShellDialogState {
 public:
  WhitelistState(bridge::WindowContext& window, ShellDialogScope scope,
                 std::function<void()> onSaved)
      : ShellDialogState(window, std::move(scope)), onSaved_(std::move(onSaved)) {}

  // Stores the default whatever the field holds; its text is neither read nor checked.
  Task<void> clear() {
    if (busy()) co_return;
    Task<void> stored = store(defaultOptionWhitelist(window()));
    co_await std::move(stored);
  }

  Task<void> submit() {
    if (busy() || !field) co_return;
    showError(QString());
    setBusy(true);
    const WhitelistCheck check = checkWhitelist(field->toPlainText());
    if (!check.value) {
      showError(look::text(window(), "Invalid IP") + u' ' + check.invalidEntry);
      setBusy(false);
      co_return;
    }
    QString value = *check.value;
    // whitelistFieldText turns this same default back into an empty field at the next opening.
    if (value.trimmed().isEmpty()) value = defaultOptionWhitelist(window());
    setBusy(false);
    Task<void> stored = store(std::move(value));
    co_await std::move(stored);
  }

  // Both pointers are set by the dialog's builder right after construction and belong to the
  // dialog's widgets; until then they are null, which submit() and showError() check.
  QPlainTextEdit* field = nullptr;
  QLabel* error = nullptr;

 private:
  // Common end of clear() and submit(). The code after the wait uses this state's members, hence
  // bridge::alive around the write.
  Task<void> store(QString value) {
    setBusy(true);
    Task<void> write = bridge::alive(this, window().bind().mainSetOption(kWhitelist, value));
    // The flag brings both outcomes back to one path, so busy is lifted after a failure too and
    // the user can try again.
    bool stored = true;
    try {
      co_await std::move(write);
    } catch (...) {
      stored = false;
    }
    setBusy(false);
    if (!stored) {
      qCWarning(lcSettingsDialogs) << "storing the whitelist failed";
      showError(look::text(window(), "Failed"));
      co_return;
    }
    if (onSaved_) onSaved_();
    close();
  }
  void showError(const QString& message) {
    if (!error) return;
    // The message is translated once more, as the field shows its errors.
    error->setText(message.isEmpty() ? QString() : translate(window(), message));
  }

  std::function<void()> onSaved_;
};

// A coroutine that suspends before the dialog exists, so onSaved is taken by value and kept in its
// frame. If the read throws, no dialog is shown.
Task<void> openWhiteList(bridge::WindowContext& window, std::function<void()> onSaved) {
  Task<QString> read = window.bind().mainGetOption(kWhitelist);
  const QString stored = co_await std::move(read);
  // The window outlives its binding's replies: a reply means it is there.
  const QString text = whitelistFieldText(stored, defaultOptionWhitelist(window));
  const bool fixed = isOptionFixed(window, kWhitelist);
  showShellDialog(
      window, [&window, onSaved, text, fixed](const ShellDialogScope& scope) -> QWidget* {
        auto* state = new WhitelistState(window, scope, onSaved);
        const ThemeData& theme = look::theme(window);
        auto* sep = new QLabel(look::text(window, "whitelist_sep"));
        sep->setTextFormat(Qt::PlainText);
        sep->setWordWrap(true);
        auto* field = new QPlainTextEdit;
        field->setObjectName(QStringLiteral("WhitelistField"));
        field->setPlainText(text);
        field->setEnabled(!fixed);
        field->setMinimumHeight(120);
        state->field = field;
        auto* error = new QLabel;
        error->setObjectName(QStringLiteral("WhitelistError"));
        // The message contains typed text; as plain text, an entry such as "<b>x</b>" shows as
        // written.
        error->setTextFormat(Qt::PlainText);
        error->setWordWrap(true);
        // The font is set before the minimum height is taken from its metrics, so the reserved
        // line fits the size 12 text.
        look::setText(error, 12, QFont::Normal,
                      QStringLiteral("color: %1;").arg(look::css(theme.colorScheme.error)));
        // The line is kept while empty, so an error never changes the dialog's size.
        error->setMinimumHeight(error->fontMetrics().lineSpacing());
        state->error = error;
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(sep);
        layout->addSpacing(8);
        layout->addWidget(field);
        layout->addWidget(error);
        layout->addSpacing(4);
        layout->addWidget(state->progress());
        // onSubmit stays unset, unlike in the PIN dialogs, because Enter belongs to the multi-line
        // field.
        AlertDialogFields fields;
        fields.title = dialogTitleText(window, look::text(window, "IP Whitelisting"));
        fields.content = content;
        fields.actions = {closingCancel(state)};
        if (!fixed) {
          fields.actions.push_back(dialogButton(
              window, QStringLiteral("Clear"),
              [state] { bridge::spawn(state->clear(), "clear whitelist"); }, {.isOutline = true}));
          fields.actions.push_back(dialogButton(window, QStringLiteral("OK"), [state] {
            bridge::spawn(state->submit(), "store whitelist");
          }));
        }
        auto* dialog = new CustomAlertDialog(window, std::move(fields));
        state->setParent(dialog);
        // Queued so that the focus is set after the builder has returned the dialog. With the
        // field as context, Qt drops the call if the field is gone by then.
        QMetaObject::invokeMethod(
            field, [field] { field->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
        return dialog;
      });
}

}  // namespace

void changeWhiteList(bridge::WindowContext& window, std::function<void()> onSaved) {
  bridge::spawn(openWhiteList(window, std::move(onSaved)), "whitelist dialog");
}

}  // namespace tellmora::common
