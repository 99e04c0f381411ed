/*
 * Builds the widgets of a session dialog from its model and plugs them into the window's dialog
 * services. The installed presenter asks the overlay manager to show a dialog, and the manager's
 * builder callback calls buildSessionDialog, which picks the fields by the body kind. Edits flow
 * from a field into a setter of the shared dialog state; the state's changed signal then runs a
 * list of refreshers that bring errors, visibility, marks and button states back to the widgets.
 * That list has to be complete before it is copied into the signal handler. The note editor at the
 * end limits its own text and keeps Enter and Escape from the dialog.
 */
#include "common/widgets/session_dialog_view.h"

#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/theme_colors.h"
#include "common/translate.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_parts.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/outside_text.h"
#include "common/widgets/radio_row.h"
#include "common/widgets/setting_widgets.h"
#include "common/widgets/text_toast.h"
#include "common/widgets/widget_look.h"
#include "desktop/widgets/icons.h"
#include "models/connection_dialogs.h"
#include "models/overlay_dialog_manager.h"
#include "models/printer_model.h"
#include "models/session_note.h"
#include "models/session_settings_dialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTextBlock>
#include <QVBoxLayout>

#include <memory>

namespace tellmora::common {

using models::DialogBody;
using models::SessionDialog;

namespace {

// The height is capped from the label's font metrics: with a line spacing of 17 the cap is 17 * 3
// + 2 = 53 pixels, and longer text is cut off. Plain text format keeps markup in a translation
// from being interpreted.
QLabel* tipLabel(bridge::WindowContext& window, const QString& key) {
  auto* label = new QLabel(translate(window, key));
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  // Has to come before the cap below, which is measured from the label's font.
  look::setText(label, 13);
  // Up to three lines.
  label->setMaximumHeight(label->fontMetrics().lineSpacing() * 3 + 2);
  return label;
}

// Starts hidden, so it takes no room in the column until showError() gives it a text.
QLabel* errorLabel(bridge::WindowContext& window) {
  auto* label = new QLabel;
  label->setObjectName(QStringLiteral("FieldError"));
  label->setTextFormat(Qt::PlainText);
  // One sheet for size and colour: setText replaces the label's sheet.
  look::setText(label, 12, QFont::Normal,
                QStringLiteral("color: %1;").arg(look::css(look::theme(window).colorScheme.error)));
  label->hide();
  return label;
}

// An empty key means that there is no error: the text is cleared and the label hidden, and
// translate() isn't called.
void showError(bridge::WindowContext& window, QLabel* label, const QString& key) {
  label->setText(key.isEmpty() ? QString() : translate(window, key));
  label->setVisible(!key.isEmpty());
}

// The account icon at the start of a user-name field (the field takes it).
QAction* accountAction(bridge::WindowContext& window) {
  return new QAction(
      desktop::icon(QStringLiteral("person"), look::theme(window).colorScheme.onSurface, 20),
      QString());
}

// The box is set before the signal is connected, so the starting value isn't reported back to the
// state as a change. The box is also the connection's context, so the callback goes away with it.
QCheckBox* checkBox(bridge::WindowContext& window, const QString& key, bool on,
                    std::function<void(bool)> changed) {
  auto* box = new QCheckBox(translate(window, key));
  box->setChecked(on);
  QObject::connect(box, &QCheckBox::toggled, box,
                   [changed = std::move(changed)](bool value) { changed(value); });
  return box;
}

// The fields of the password and OS login dialog, bound to its state.
void addConnectFields(bridge::WindowContext& window, QVBoxLayout* column,
                      models::ConnectDialogState& state,
                      std::vector<std::function<void()>>& refreshers) {
  // Either group, or both, may be asked for. The lambdas below hold the state by reference; that
  // is valid because the signal connection made in buildSessionDialog() owns a share of the state
  // until the view is destroyed.
  const auto& f = state.fields();
  if (f.osAccount) {
    if (!f.osAccountDescTip.isEmpty()) column->addWidget(tipLabel(window, f.osAccountDescTip));
    auto* user =
        new DialogTextField(window, {.title = translate(window, QStringLiteral("Username")),
                                     .prefixAction = accountAction(window)});
    user->setObjectName(QStringLiteral("OsUsernameField"));
    QObject::connect(user->lineEdit(), &QLineEdit::textChanged, user,
                     [&state](const QString& text) { state.setOsUsername(text); });
    column->addWidget(user);
    QLabel* error = errorLabel(window);
    column->addWidget(error);
    // The refreshers are copied, first into the refresh function and then into the signal
    // connection. A shared string lets the run at build time and the later runs see the same last
    // error.
    auto shownError = std::make_shared<QString>();
    // The focus moves only when the error differs from the one seen last. Going from none to an
    // error focuses the name; a further change that leaves the same error standing doesn't pull
    // the user out of the password field; once the error has been cleared, the same one focuses
    // the name again.
    refreshers.push_back([&window, &state, error, user, shownError] {
      showError(window, error, state.usernameError());
      // A new error sends the focus back to the name.
      if (!state.usernameError().isEmpty() && state.usernameError() != *shownError &&
          user->isVisible()) {
        // Not reached during the build, when the field isn't visible yet, although the error is
        // still remembered then.
        user->lineEdit()->setFocus(Qt::OtherFocusReason);
      }
      *shownError = state.usernameError();
    });
    auto* password = new PasswordWidget(window, {.autoFocus = false});
    password->setObjectName(QStringLiteral("OsPasswordField"));
    QObject::connect(password->lineEdit(), &QLineEdit::textChanged, password,
                     [&state](const QString& text) { state.setOsPassword(text); });
    column->addWidget(password);
    if (f.canRememberAccount) {
      column->addWidget(checkBox(window, QStringLiteral("remember_account_tip"),
                                 state.rememberAccount(),
                                 [&state](bool on) { state.setRememberAccount(on); }));
    }
  }
  // The gap separates the two groups, so it is left out when only one of them is shown.
  if (f.osAccount && f.password) column->addSpacing(12);
  if (f.password) {
    column->addWidget(tipLabel(window, QStringLiteral("verify_quorvex_password_tip")));
    // Asks for the focus only when no OS account group stands above it, where the name comes
    // first.
    auto* password = new PasswordWidget(window, {.autoFocus = !f.osAccount});
    password->setObjectName(QStringLiteral("PasswordField"));
    QObject::connect(password->lineEdit(), &QLineEdit::textChanged, password,
                     [&state](const QString& text) { state.setPassword(text); });
    column->addWidget(password);
    column->addWidget(checkBox(window, QStringLiteral("Remember password"),
                               state.rememberPassword(),
                               [&state](bool on) { state.setRememberPassword(on); }));
  }
}

// Takes no refreshers: the fields only write into the state, and nothing here is read back after
// the build.
void addTwoFaFields(bridge::WindowContext& window, QVBoxLayout* column,
                    models::TwoFaDialogState& state) {
  auto* code =
      new Dialog2FaField(window, {.title = translate(window, QStringLiteral("Verification code"))});
  code->setObjectName(QStringLiteral("TwoFaField"));
  QObject::connect(code->codeField()->lineEdit(), &QLineEdit::textChanged, code,
                   [&state](const QString& text) { state.setCode(text); });
  column->addWidget(code);
  if (state.offerTrust()) {
    column->addWidget(checkBox(window, QStringLiteral("Trust this device"), state.trust(),
                               [&state](bool on) { state.setTrust(on); }));
  }
}

void addElevationFields(bridge::WindowContext& window, QVBoxLayout* column,
                        models::ElevationRequestState& state,
                        std::vector<std::function<void()>>& refreshers) {
  // The choice is a string with two values in use: empty for asking the remote user, and this one
  // for sending an account. The radios, the account group and the refresher all compare with the
  // same two.
  const QString logon = QLatin1String(models::ElevationRequestState::kLogon);
  auto choose = [&state](const QString& value) { state.setChoice(value); };
  // Both labels sit in one widget because the radio takes a single title widget.
  auto* askTitle = new QWidget;
  auto* askColumn = new QVBoxLayout(askTitle);
  askColumn->setContentsMargins(0, 0, 0, 0);
  auto* ask =
      new QLabel(translate(window, QStringLiteral("Ask the remote user for authentication")));
  ask->setWordWrap(true);
  auto* note = new QLabel(
      translate(window, QStringLiteral("Choose this if the remote account is administrator")));
  note->setWordWrap(true);
  look::setText(note, 12);
  askColumn->addWidget(ask);
  askColumn->addWidget(note);
  // A click goes to the state through choose; the refresher below then marks the radios from
  // state.choice(), so the two can't both be marked.
  auto* first = getRadio<QString>(askTitle, QString(), state.choice(), choose, true);
  auto* sendTitle = new QLabel(
      translate(window, QStringLiteral("Transmit the username and password of administrator")));
  sendTitle->setWordWrap(true);
  auto* second = getRadio<QString>(sendTitle, logon, state.choice(), choose, true);
  column->addWidget(first);
  column->addWidget(second);

  // Notice, name and password share one parent, so that a single setVisible() in the refresher
  // shows or hides them together.
  auto* account = new QWidget;
  auto* accountColumn = new QVBoxLayout(account);
  accountColumn->setContentsMargins(0, 0, 0, 0);
  // The notice in a frame of the primary colour, its information icon first.
  const QColor primary = look::theme(window).primaryColor;
  auto* notice = new QFrame;
  notice->setObjectName(QStringLiteral("ElevationNotice"));
  // The selector names the object because QLabel is itself a QFrame: a bare QFrame rule would draw
  // the border around the icon and the text inside as well.
  notice->setStyleSheet(
      QStringLiteral("QFrame#ElevationNotice { border: 1px solid %1; border-radius: 6px; }")
          .arg(look::css(primary)));
  auto* noticeRow = new QHBoxLayout(notice);
  noticeRow->setContentsMargins(8, 6, 8, 6);
  noticeRow->setSpacing(8);
  auto* info = new QLabel;
  info->setObjectName(QStringLiteral("ElevationNoticeIcon"));
  // Drawn for the screen's pixel ratio, so the icon stays sharp while the label keeps its 20 by 20
  // logical size.
  info->setPixmap(desktop::iconPixmap(QStringLiteral("info_outline"), primary, 20,
                                      notice->devicePixelRatioF()));
  info->setFixedSize(20, 20);
  noticeRow->addWidget(info, 0, Qt::AlignTop);
  auto* noticeText = new QLabel(translate(window, QStringLiteral("still_click_uac_tip")));
  noticeText->setWordWrap(true);
  noticeRow->addWidget(noticeText, 1);
  accountColumn->addWidget(notice);
  // Doesn't ask for the focus itself, as it may start out hidden; the refresher gives it the focus
  // when the group opens.
  auto* user = new DialogTextField(
      window, {.title = translate(window, QStringLiteral("Username")),
               .hintText = translate(window, QStringLiteral("elevation_username_tip")),
               .prefixAction = accountAction(window),
               .autoFocus = false});
  user->setObjectName(QStringLiteral("ElevationUsernameField"));
  QObject::connect(user->lineEdit(), &QLineEdit::textChanged, user,
                   [&state](const QString& text) { state.setUsername(text); });
  accountColumn->addWidget(user);
  auto* password = new PasswordWidget(window, {.autoFocus = false});
  QObject::connect(password->lineEdit(), &QLineEdit::textChanged, password,
                   [&state](const QString& text) { state.setPassword(text); });
  accountColumn->addWidget(password);
  column->addWidget(account);
  // Runs once at build time and again on each change of the state. The widgets are captured as
  // plain pointers, which is valid because the connection that calls this ends with the view that
  // contains them.
  refreshers.push_back([&window, &state, first, second, account, user, password, logon] {
    first->setSelected(state.choice().isEmpty());
    second->setSelected(state.choice() == logon);
    // Has to be read before setVisible(), which ends the hidden state it tests. It is true only on
    // the step from hidden to shown, so later changes, such as typing a password, don't move the
    // focus back to the name.
    const bool opening = account->isHidden() && state.choice() == logon;
    account->setVisible(state.choice() == logon);
    // The account's first field takes the focus as it appears.
    if (opening && user->isVisible()) user->lineEdit()->setFocus(Qt::OtherFocusReason);
    const QString userError = state.usernameError();
    const QString passwordError = state.passwordError();
    // No value removes the error from the field, so an error goes away on the first change after
    // the state drops it.
    user->setErrorText(userError.isEmpty() ? std::nullopt
                                           : std::optional<QString>(translate(window, userError)));
    password->field()->setErrorText(passwordError.isEmpty()
                                        ? std::nullopt
                                        : std::optional<QString>(translate(window, passwordError)));
  });
}

void addPrintJobFields(bridge::WindowContext& window, QVBoxLayout* column,
                       models::PrintJobState& state,
                       std::vector<std::function<void()>>& refreshers) {
  column->addWidget(tipLabel(window, QStringLiteral("print-incoming-job-confirm-tip")));
  auto choose = [&state](const QString& value) { state.setChoice(value); };
  auto label = [&window](const char* key) {
    auto* l = new QLabel(translate(window, QLatin1String(key)));
    l->setWordWrap(true);
    return l;
  };
  // As with the elevation choice, an empty string is the other option, here the default printer.
  const QString selected = QStringLiteral("selected");
  auto* byDefault = getRadio<QString>(label("use-the-default-printer-tip"), QString(),
                                      state.choice(), choose, true);
  auto* bySelection = getRadio<QString>(label("use-the-selected-printer-tip"), selected,
                                        state.choice(), choose, true);
  column->addWidget(byDefault);
  column->addWidget(bySelection);
  auto* list = new QListWidget;
  list->setObjectName(QStringLiteral("PrinterList"));
  const QStringList& names = state.options().printerNames;
  // The height follows from the number of printers and is fixed here; the list of names isn't read
  // again after the build.
  list->setFixedSize(500, models::printerListHeight(static_cast<int>(names.size())));
  // The view's own selection is off because the state holds the chosen printer and the refresher
  // draws it. Two sources for the highlight could disagree.
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setFrameShape(QFrame::NoFrame);
  for (const QString& name : names) {
    auto* item = new QListWidgetItem(list);
    // The name is kept as data, so that the click handler and the refresher don't depend on what
    // the row's label displays.
    item->setData(Qt::UserRole, name);
    item->setSizeHint(QSize(480, 30));
    // The row's own label carries the highlight (a themed view draws no item backgrounds).
    auto* row = new QLabel;
    row->setObjectName(QStringLiteral("PrinterRow"));
    row->setContentsMargins(8, 0, 8, 0);
    // The text gets the row's width of 480 less the label's left and right margins of 8 each,
    // which is 464 pixels.
    setOutsideLine(row, name, 480 - 16);  // the peer's printer name
    list->setItemWidget(item, row);
  }
  QObject::connect(list, &QListWidget::itemClicked, list, [&state](QListWidgetItem* item) {
    state.selectPrinter(item->data(Qt::UserRole).toString());
  });
  column->addWidget(list);
  column->addWidget(checkBox(window, QStringLiteral("save-settings-tip"), state.saveSettings(),
                             [&state](bool on) { state.setSaveSettings(on); }));
  column->addWidget(checkBox(window, QStringLiteral("dont-show-again-tip"), state.dontShowAgain(),
                             [&state](bool on) { state.setDontShowAgain(on); }));
  const QColor accent = look::theme(window).primaryColor;
  // Repaints every row each time, so the highlight leaves the old printer and reaches the new one
  // without keeping track of the previous choice.
  refreshers.push_back([&state, byDefault, bySelection, list, accent, selected] {
    byDefault->setSelected(state.choice().isEmpty());
    bySelection->setSelected(state.choice() == selected);
    for (int i = 0; i < list->count(); ++i) {
      QListWidgetItem* item = list->item(i);
      auto* row = qobject_cast<QLabel*>(list->itemWidget(item));
      // Skips an item that has no label set on it.
      if (!row) continue;
      QColor shade = accent;
      // Half transparent while the default printer is chosen.
      shade.setAlphaF(state.choice() == selected ? 0.35 : 0.15);
      // HexArgb keeps the alpha in the colour name, as in #59rrggbb for 0.35; the default name
      // format would drop it and paint an opaque row. Rows are matched by name, so two printers of
      // the same name are both shaded. An empty sheet takes the highlight off.
      row->setStyleSheet(
          item->data(Qt::UserRole).toString() == state.selectedPrinter()
              ? QStringLiteral("background-color: %1;").arg(shade.name(QColor::HexArgb))
              : QString());
    }
  });
}

// The message part of a dialog: the body with icon, or the plain text.
QWidget* messagePart(bridge::WindowContext& window, const SessionDialog& d) {
  // Without a type and a title there is nothing for an icon or a heading, so only the text is
  // shown. It is translated here, while msgboxContent() is given the untranslated strings.
  if (d.type.isEmpty() && d.title.isEmpty())
    return createDialogContent(window, translate(window, d.text));
  return msgboxContent(window, d.type, d.title, d.text);
}

// Turns a button of the model into a widget. The enabled state isn't set here;
// buildSessionDialog() keeps the model next to the widget and asks it on each refresh.
QPushButton* buttonOf(bridge::WindowContext& window, const models::DialogButton& b) {
  DialogButtonOptions options;
  options.isOutline = b.outlined;
  // An own colour goes to the text and border of an outlined button and to the background and
  // border of a filled one. A single arg() fills both %1 places. Without a colour the style stays
  // at its default.
  if (b.color) {
    const QString color = look::css(QColor::fromRgba(*b.color));
    options.buttonStyle =
        b.outlined
            ? QStringLiteral("QPushButton { color: %1; border: 1px solid %1; }").arg(color)
            : QStringLiteral("QPushButton { background-color: %1; border-color: %1; }").arg(color);
  }
  // The model's "check" is drawn with the icon called "done"; other names are used as they are.
  const QString iconName = b.icon == QLatin1String("check") ? QStringLiteral("done") : b.icon;
  // An outlined button gets its icon in the primary colour through the options. A filled one is
  // tinted to go with its text, which needs the finished button and so happens at the end.
  if (!b.icon.isEmpty() && b.outlined)
    options.icon = dialogIcon(iconName, look::theme(window).primaryColor);
  // An empty action is passed on as a null callback. Wrapping it regardless would give
  // dialogButton() something that looks callable but holds an empty action.
  auto action = b.action;
  auto* button = dialogButton(
      window, b.label, action ? std::function<void()>([action] { action(); }) : nullptr, options);
  button->setObjectName(QStringLiteral("DialogButton:") + b.label);
  if (!b.icon.isEmpty() && !b.outlined) tintIconWithText(button, iconName);
  return button;
}

// Waits until the overlay has finished with the dialog, however that came about, and then closes
// the model's handle so that both sides agree. The result is dropped, since the buttons run their
// own actions. Both parameters are taken by value because the coroutine outlives the presenter
// call that starts it.
bridge::Task<void> closeWhenEnded(bridge::Task<std::optional<bool>> shown,
                                  std::shared_ptr<models::DialogHandle> handle) {
  (void)co_await std::move(shown);
  handle->close();
}

}  // namespace

// The body kind decides which state class is assumed, and the static_casts don't check it: whoever
// fills the dialog must pair each body with its own state class. Each body but message also needs
// a state that isn't null. The callbacks copy what they need from the dialog, so the reference d
// is used only during the build.
QWidget* buildSessionDialog(bridge::WindowContext& window,
                            const std::shared_ptr<SessionDialog>& dialog) {
  const SessionDialog& d = *dialog;
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("SessionDialogContent"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  std::vector<std::function<void()>> refreshers;
  // Used by the note body, which leaves the message out when it has nothing to say.
  const bool hasMessage = !(d.type.isEmpty() && d.title.isEmpty() && d.text.isEmpty());
  switch (d.body) {
    case DialogBody::message:
      column->addWidget(messagePart(window, d));
      break;
    case DialogBody::connect:
      addConnectFields(window, column, static_cast<models::ConnectDialogState&>(*d.state),
                       refreshers);
      break;
    case DialogBody::twoFa:
      addTwoFaFields(window, column, static_cast<models::TwoFaDialogState&>(*d.state));
      break;
    case DialogBody::requestElevation:
      addElevationFields(window, column, static_cast<models::ElevationRequestState&>(*d.state),
                         refreshers);
      break;
    // The ids are the keys and the names the visible texts of the list, so the callback hands an
    // id to select().
    case DialogBody::windowsSessions: {
      column->addWidget(messagePart(window, d));
      auto& state = static_cast<models::WindowsSessionsState&>(*d.state);
      auto* combo = new ComboBox(
          window, state.ids(), state.names(), state.selected(),
          [&state](const QString& key) { state.select(key); }, true);
      combo->setObjectName(QStringLiteral("WindowsSessions"));
      column->addWidget(combo);
      break;
    }
    case DialogBody::note: {
      auto& state = static_cast<models::NoteDialogState&>(*d.state);
      if (hasMessage) column->addWidget(messagePart(window, d));
      auto* note = new NoteTextField(window);
      note->setObjectName(QStringLiteral("NoteField"));
      // Filled before the state's handler is connected below, so the opening text isn't written
      // back as an edit.
      note->setPlainText(state.note());
      note->setFixedSize(state.width(), state.height());
      // The state's callback is looked up when the key is pressed, so it may be empty or be set
      // after the dialog was built.
      note->onEscape = [&state] {
        if (state.onEscape) state.onEscape();
      };
      // The editor's own length limit was connected in its constructor and so runs before this.
      // The state therefore receives text that is already cut to the limit.
      QObject::connect(note, &QPlainTextEdit::textChanged, note,
                       [&state, note] { state.setNote(note->toPlainText()); });
      column->addWidget(note);
      QProgressBar* progress = dialogProgressBar();
      column->addWidget(progress);
      // The bar is always in the layout, and its visibility follows the state on each refresh.
      refreshers.push_back([&state, progress] { progress->setVisible(state.inProgress()); });
      break;
    }
    case DialogBody::customQuality: {
      // The first callback reports the frame rate and the second the quality. Each passes no value
      // in the other's place, so moving one control says nothing about the other. Mind the order:
      // setCustomValues() takes the quality first, while the widget takes the frame rate callback
      // first.
      auto& state = static_cast<models::CustomQualityState&>(*d.state);
      auto* controls = new CustomImageQualityWidget(
          window, [&state](double f) { state.setCustomValues(std::nullopt, f); },
          [&state](double q) { state.setCustomValues(q, std::nullopt); }, state.showFps(),
          state.higherQualities(), state.fps(), state.quality());
      controls->setObjectName(QStringLiteral("CustomQuality"));
      column->addWidget(controls);
      break;
    }
    case DialogBody::trackpadSpeed: {
      auto& state = static_cast<models::TrackpadSpeedState&>(*d.state);
      // The holder brings the starting value into the widget; later changes reach the state
      // through valueChanged.
      auto holder = std::make_shared<SimpleWrapper<int>>(state.value());
      auto* speed = new TrackpadSpeedWidget(window, holder, {});
      speed->setObjectName(QStringLiteral("TrackpadSpeed"));
      // The slider's and the field's value alike.
      QObject::connect(speed, &TrackpadSpeedWidget::valueChanged, speed,
                       [&state](int value) { state.setValue(value); });
      column->addWidget(speed);
      break;
    }
    case DialogBody::osPassword: {
      auto& state = static_cast<models::OsPasswordState&>(*d.state);
      auto* password = new PasswordWidget(window, {.autoFocus = true});
      password->setObjectName(QStringLiteral("OsPasswordField"));
      // The stored password is put in before the connection, so that it doesn't count as an edit.
      password->lineEdit()->setText(state.password());
      QObject::connect(password->lineEdit(), &QLineEdit::textChanged, password,
                       [&state](const QString& text) { state.setPassword(text); });
      column->addWidget(password);
      column->addWidget(checkBox(window, QStringLiteral("Auto Login"), state.autoLogin(),
                                 [&state](bool on) { state.setAutoLogin(on); }));
      break;
    }
    case DialogBody::printJob:
      addPrintJobFields(window, column, static_cast<models::PrintJobState&>(*d.state), refreshers);
      break;
    case DialogBody::osAccount: {
      auto& state = static_cast<models::OsAccountState&>(*d.state);
      column->addWidget(tipLabel(window, QStringLiteral("os_account_desk_tip")));
      auto* user =
          new DialogTextField(window, {.title = translate(window, QStringLiteral("Username")),
                                       .prefixAction = accountAction(window),
                                       .autoFocus = false});
      user->setObjectName(QStringLiteral("OsUsernameField"));
      user->lineEdit()->setText(state.username());
      QObject::connect(user->lineEdit(), &QLineEdit::textChanged, user,
                       [&state](const QString& text) { state.setUsername(text); });
      column->addWidget(user);
      // Takes the focus although the name stands above it; the name field has its own focus
      // request turned off.
      auto* password = new PasswordWidget(window, {.autoFocus = true});
      password->setObjectName(QStringLiteral("OsPasswordField"));
      password->lineEdit()->setText(state.password());
      QObject::connect(password->lineEdit(), &QLineEdit::textChanged, password,
                       [&state](const QString& text) { state.setPassword(text); });
      column->addWidget(password);
      break;
    }
  }

  AlertDialogFields fields;
  if (!d.dialogTitle.isEmpty()) {
    // Two title icons are known: "password" is drawn as "key", and "warning" keeps its name. Any
    // other value gives a title without an icon.
    const QString icon = d.titleIcon == QLatin1String("password")  ? QStringLiteral("key")
                         : d.titleIcon == QLatin1String("warning") ? QStringLiteral("warning")
                                                                   : QString();
    fields.title = icon.isEmpty() ? dialogTitleText(window, translate(window, d.dialogTitle))
                                  : dialogTitleRow(window, icon, look::theme(window).primaryColor,
                                                   translate(window, d.dialogTitle));
  }
  fields.content = content;
  fields.contentMaxWidth = d.maxWidth;
  // Keeps a copy of each button's model next to its widget, because fields is moved into the view
  // below while the refresher still needs both.
  std::vector<std::pair<QPushButton*, models::DialogButton>> buttons;
  for (const auto& b : d.buttons) {
    QPushButton* button = buttonOf(window, b);
    buttons.emplace_back(button, b);
    fields.actions.push_back(button);
  }
  // Without a submit handler the field stays unset, rather than holding a wrapper around an empty
  // function.
  if (d.onSubmit) {
    auto submit = d.onSubmit;
    fields.onSubmit = [submit] { submit(); };
  }
  auto* view = new CustomAlertDialog(window, std::move(fields));
  view->setProperty("sessionDialog", true);
  // Added for every body kind, so that a button can follow the input: an edit changes the state,
  // the state signals, and each model is asked again whether it is enabled.
  refreshers.push_back([buttons] {
    for (const auto& [button, model] : buttons) button->setEnabled(model.isEnabled());
  });
  // Copies the list as it is now. A refresher added after this point would never run.
  auto refresh = [refreshers] {
    for (const auto& r : refreshers) r();
  };
  // The first run sets the starting visibility, marks and button states without waiting for a
  // change. For a dialog without a state it is the only run, so its buttons keep the enabled state
  // found here.
  refresh();
  // The state lives as long as its view.
  auto keep = dialog->state;
  // The handler owns a share of the very object that sends the signal, so the state stays alive
  // through its own connection. Having the view as context ends that: when the view is destroyed
  // the connection goes, and the share with it.
  if (keep)
    QObject::connect(keep.get(), &models::DialogState::changed, view,
                     [refresh, keep] { refresh(); });
  return view;
}

// The presenter and the toast callback hold the window by reference, so they must not be called
// once the window is gone.
void installSessionDialogs(bridge::WindowContext& window) {
  auto& dialogs = models::sessionDialogs(window);
  dialogs.presenter = [&window](std::shared_ptr<SessionDialog> dialog,
                                models::OverlayDialogManager& manager) {
    models::ShowOptions options;
    options.tag = dialog->tag;
    auto handle = dialog->handle;
    // The builder callback shares ownership of the dialog, so the model stays valid even if the
    // manager calls it after this function has returned.
    auto shown = manager.show<bool>(
        [&window, dialog](const models::DialogScope<bool>& scope) -> QWidget* {
          // Joins the handle to the overlay from the model's side: closing the handle closes the
          // scope. It has to happen in here, because the scope exists only once the manager builds
          // the dialog. The opposite direction is the task spawned below.
          dialog->handle->onClose([scope] { scope.close(); });
          return buildSessionDialog(window, dialog);
        },
        options);
    // Spawned rather than awaited, so the presenter returns while the dialog is still open.
    bridge::spawn(closeWhenEnded(std::move(shown), handle), "session dialog");
  };
  dialogs.msgBox = [](const models::MsgBoxRequest& request, models::OverlayDialogManager& manager) {
    MsgBoxOptions options;
    options.hasCancel = request.hasCancel;
    // Callback and timeout are set together; without a reconnect request both keep their defaults.
    if (request.reconnect) {
      auto reconnect = request.reconnect;
      options.reconnect = [reconnect](models::OverlayDialogManager& on, const QString& sessionId,
                                      bool forceRelay) { reconnect(on, sessionId, forceRelay); };
      options.reconnectTimeout = request.reconnectTimeout;
    }
    msgBox(request.sessionId, request.type, request.title, request.text, request.link, manager,
           std::move(options));
  };
  // The file dialog blocks until the user is done, so the answer is known on return and goes out
  // as an already finished task. Cancelling gives an empty path, which becomes no value. The
  // extension is expected without its dot: "png" makes the filter "*.png".
  dialogs.saveFile = [](QString title, QString suggestedName, QString extension) {
    const QString path = QFileDialog::getSaveFileName(nullptr, title, suggestedName,
                                                      QStringLiteral("*.") + extension);
    return bridge::readyTask(path.isEmpty() ? std::optional<QString>()
                                            : std::optional<QString>(path));
  };
  dialogs.toast = [&window](const models::ToastRequest& request) {
    // An empty text asks for the loading toast instead of a message.
    if (request.text.isEmpty()) {
      const auto close = showLoadingToast(window);
      // The loading toast closes itself after the duration too.
      auto timer = std::make_shared<bridge::TimerHandle>();
      *timer = window.clock().singleShot(request.durationMs, nullptr, [close, timer] { close(); });
      return;
    }
    showTextToast(window, request.text,
                  {.durationMs = request.durationMs,
                   .color = QColor::fromRgba(request.error ? kRedColor : kTextToastColor)});
  };
}

// ---- the note field ------------------------------------------------------------------------

NoteTextField::NoteTextField(bridge::WindowContext& window, QWidget* parent)
    : QPlainTextEdit(parent) {
  setPlaceholderText(translate(window, QStringLiteral("input note here")));
  // Tab moves on to the next widget instead of putting a tab character into the note.
  setTabChangesFocus(true);
  // Room for about five lines: a line spacing of 16 gives 16 * 5 + 12 = 92 pixels. The note body
  // of buildSessionDialog() replaces this minimum with its fixed size.
  setMinimumHeight(fontMetrics().lineSpacing() * 5 + 12);
  setStyleSheet(
      QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 8px; padding: 4px; }")
          .arg(look::css(look::theme(window).primaryColor)));
  // Connected first, so the limit is applied before handlers that users of the field add later.
  connect(this, &QPlainTextEdit::textChanged, this, [this] { cap(); });
}

// Cuts from the end of the whole text, not from what was just inserted. With a limit of 10,
// pasting 4 characters at position 3 of a 9 character note gives 13 with the cursor at 7; the
// first 10 stay and the cursor returns to 7.
void NoteTextField::cap() {
  const QString text = toPlainText();
  // Also ends the recursion: setPlainText() below emits textChanged again, and that inner call
  // finds the text at the limit and returns.
  if (text.size() <= models::kNoteMaxLength) return;
  QTextCursor cursor = textCursor();
  // Noted before the text is replaced, as setPlainText() moves the cursor to the start. The
  // minimum keeps the position inside the shortened text. Replacing the text also clears the undo
  // history.
  const int at = std::min(cursor.position(), static_cast<int>(models::kNoteMaxLength));
  setPlainText(text.left(models::kNoteMaxLength));
  cursor = textCursor();
  cursor.setPosition(at);
  setTextCursor(cursor);
}

// Enter and Escape are handled and accepted here, so they don't travel on to the dialog, where
// they could submit or close it. Other keys get the editor's normal treatment.
void NoteTextField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // At the start of the selection; the dialog never sees this Enter.
    QTextCursor cursor = textCursor();
    // Enter keeps the selected text instead of replacing it: with "bc" selected in "abcd" the
    // start is 1, and the result is "a", a line break and "bcd", with the cursor before the "b".
    const int start = cursor.selectionStart();
    cursor.clearSelection();
    cursor.setPosition(start);
    cursor.insertText(QStringLiteral("\n"));
    // textCursor() returned a copy, so the editor's own cursor and selection change only with this
    // call.
    setTextCursor(cursor);
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    // Accepted even when no callback is set. The callback comes last because it may close the
    // dialog that holds this field.
    event->accept();
    if (onEscape) onEscape();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

// Takes the focus each time the field is shown, so the user can type at once.
void NoteTextField::showEvent(QShowEvent* event) {
  QPlainTextEdit::showEvent(event);
  setFocus(Qt::OtherFocusReason);
}

}  // namespace tellmora::common
