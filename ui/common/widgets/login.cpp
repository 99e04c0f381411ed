/*
 * Builds the widget trees of the login and verification dialogs and opens them through the hub's
 * dialog manager. Each builder creates a flow object, gives it to the content widget as a child
 * and wires both ways: edits and clicks call into the flow, and the flow's observables redraw the
 * widgets. A result travels from the flow through the `close` callback into the dialog scope,
 * where the awaiting coroutine picks it up. The login dialog can open the verification dialog on
 * top of itself while its own login is still being awaited. Hooks installed here let the models
 * reach toasts and caches without knowing the widgets.
 */
#include "common/widgets/login.h"

#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/helpers.h"
#include "common/plain_text.h"
#include "common/theme_colors.h"
#include "common/translate.h"
#include "common/widgets/ab_dialog_services.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/login/login_flow.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/text_toast.h"
#include "common/widgets/toast.h"
#include "common/widgets/widget_look.h"
#include "models/model.h"
#include "models/user_model.h"
#include "window_hooks.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tellmora::common {

namespace {

// The grey of a provider button that cannot be pressed.
const QColor kDisabledGrey(0xFF9E9E9Eu);

// Renders at twice the asked size, so 20 gives a 40 x 40 pixmap that stays sharp when the button
// draws it at 20. Text that is not valid SVG leaves the pixmap transparent.
QIcon svgIcon(const QByteArray& svg, int size) {
  QSvgRenderer renderer(svg);
  QPixmap pixmap(size * 2, size * 2);
  // A new pixmap has undefined content, so it must be cleared before the SVG is drawn over it.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter);
  // The painter has to let go of the pixmap before the icon takes it.
  painter.end();
  return QIcon(pixmap);
}

// Same doubling as for SVG text, but the source is a Qt resource: `path` comes without the leading
// ":/", as providerIconPath returns it.
QIcon assetIcon(const QString& path, int size) {
  QSvgRenderer renderer(QStringLiteral(":/") + path);
  QPixmap pixmap(size * 2, size * 2);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter);
  painter.end();
  return QIcon(pixmap);
}

// A line icon of our own: a person or a lock or a letter, in grey.
QIcon drawnIcon(const QString& kind) {
  // All coordinates below are in this 40 x 40 square; a new shape has to stay inside it, with room
  // for half the pen's width of 3.
  QPixmap pixmap(40, 40);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0xFF757575u), 3));
  p.setBrush(Qt::NoBrush);
  // Every kind other than "account" gets the envelope, so a new kind needs its own branch.
  if (kind == QLatin1String("account")) {
    p.drawEllipse(QPointF(20, 14), 7, 7);
    // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is a half turn. Starting at
    // three o'clock and going counter-clockwise it draws the upper half of the ellipse, the
    // shoulders under the head.
    p.drawArc(QRectF(7, 24, 26, 22), 0, 180 * 16);
  } else {
    p.drawRoundedRect(QRectF(7, 10, 26, 20), 3, 3);
    // The two lines run from the upper corners and meet at (20, 22), which makes the flap.
    p.drawLine(QPointF(8, 12), QPointF(20, 22));
    p.drawLine(QPointF(32, 12), QPointF(20, 22));
  }
  p.end();
  return QIcon(pixmap);
}

// An empty `onCross` leaves the cross out: the login passes a handler, the verification passes
// null and is left by its Cancel button instead.
QWidget* titleRow(bridge::WindowContext& ctx, const QString& title, std::function<void()> onCross) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(translate(ctx, title));
  label->setObjectName(QStringLiteral("LoginTitle"));
  look::setText(label, 20, QFont::DemiBold);
  layout->addWidget(label);
  layout->addStretch();
  if (onCross) {
    auto* cross = new QToolButton;
    cross->setObjectName(QStringLiteral("LoginCross"));
    cross->setFixedSize(25, 25);
    cross->setText(QStringLiteral("\u2715"));
    cross->setCursor(Qt::PointingHandCursor);
    cross->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 5px; background: transparent; }"
                       "QToolButton:hover { background: %1; color: white; }")
            .arg(look::css(QColor::fromRgba(kRedColor))));
    // The button is also the receiver, so the handler is dropped together with it. The callback is
    // moved here, after the test above, and must not be used again below.
    QObject::connect(cross, &QToolButton::clicked, cross, std::move(onCross));
    layout->addWidget(cross);
  }
  return row;
}

QProgressBar* progressBar() {
  auto* bar = new QProgressBar;
  bar->setObjectName(QStringLiteral("LoginProgress"));
  // Equal minimum and maximum put a QProgressBar into its busy state, which shows activity without
  // a percentage.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  return bar;
}

// Keeps the visibility of `widget` equal to `flag`. The flag is held by reference, so it has to
// live as long as the connection; here it belongs to a flow that shares its parent content with
// the widget.
void showWhile(QWidget* widget, Observable<bool>& flag) {
  // The signal reports changes only, so the present value has to be applied once by hand.
  look::setShown(widget, flag.value());
  QObject::connect(&flag, &ObservableNotifier::changed, widget,
                   [widget, &flag] { look::setShown(widget, flag.value()); });
}

// The providers' list: as high as its entries (status lines and cancel
// buttons included, as they come and go), scrolling only beyond 300.
class ProviderScroll : public QScrollArea {
 public:
  static constexpr int kMaxHeight = 300;
  using QScrollArea::QScrollArea;
  // Works out the height the list needs at the present width and fixes the area to it. It runs
  // once after the list is set and again from eventFilter whenever the list's layout changes.
  void fit() {
    QWidget* list = widget();
    if (!list) return;
    // Before the first layout the viewport may have no width yet; the list's own hint stands in
    // until a resize brings the real one.
    const int width = viewport()->width() > 0 ? viewport()->width() : list->sizeHint().width();
    // The status labels wrap, so the needed height depends on the width and a plain size hint
    // could be wrong.
    const int wanted =
        list->hasHeightForWidth() ? list->heightForWidth(width) : list->sizeHint().height();
    // Two pixels are added before the cap: a list of 150 gives 152, while one of 299 gives 301 and
    // is held at 300, where scrolling begins.
    const int height = std::min(kMaxHeight, wanted + 2);
    // Fixing the height can itself cause resize events that lead back here. Leaving when nothing
    // changes ends that circle. The minimum is compared as well, because the area may have this
    // height by chance without being fixed to it.
    if (height == this->height() && minimumHeight() == height) return;
    setFixedHeight(height);
    // The dialog's scroll area sizes itself by its content: tell it.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
      // Only the nearest enclosing scroll area is told, and the walk stops there. Its content is
      // invalidated first, since the outer size follows from it.
      if (auto* outer = qobject_cast<QScrollArea*>(up)) {
        if (outer->widget()) outer->widget()->updateGeometry();
        outer->updateGeometry();
        break;
      }
    }
  }

 protected:
  // QScrollArea installs itself as event filter on the widget given to setWidget, so the list's
  // events arrive here without further setup. The base class handles them first, so that fit()
  // measures after its own update.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool handled = QScrollArea::eventFilter(watched, event);
    if (watched == widget() &&
        (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
      fit();
    return handled;
  }
};

// One provider: its button, status line and cancel button.
QWidget* providerView(bridge::WindowContext& ctx, LoginFlow& flow, const ConfigOP& op) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("LoginProviderBox_") + op.name);
  // The entry is a child of the box, so rebuilding the provider list also ends the entry and the
  // connections that have it as receiver.
  auto* entry = new ProviderEntry(ctx, flow, op);
  entry->setParent(box);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(5);

  auto* button = new QPushButton(translate(
      ctx, QStringLiteral("Continue with {") + providerLabel(op.name) + QStringLiteral("}")));
  button->setObjectName(QStringLiteral("LoginProvider_") + op.name);
  button->setFixedSize(200, 36);
  button->setIconSize(QSize(20, 20));
  // An icon sent with the option is SVG text and wins; without one the bundled picture for the
  // name is used.
  button->setIcon(op.icon ? svgIcon(op.icon->toUtf8(), 20)
                          : assetIcon(providerIconPath(op.name), 20));
  column->addWidget(button, 0, Qt::AlignHCenter);

  auto* status = new QLabel;
  status->setObjectName(QStringLiteral("LoginProviderStatus_") + op.name);
  // Rich text lets one label show two sizes and colours. It also means that whatever is put into
  // it must be escaped first, as render does.
  status->setTextFormat(Qt::RichText);
  status->setWordWrap(true);
  column->addWidget(status);

  auto* cancel = new QPushButton(translate(ctx, QStringLiteral("Cancel")));
  cancel->setObjectName(QStringLiteral("LoginProviderCancel_") + op.name);
  cancel->setFlat(true);
  cancel->setMaximumHeight(20);
  look::setText(cancel, 15, QFont::Normal,
                QStringLiteral("QPushButton { background: transparent; border: none; }"));
  column->addWidget(cancel, 0, Qt::AlignHCenter);

  const QColor colour = str2color(op.name);
  LoginFlow* owner = &flow;
  // The single place that draws this provider's state. It reads everything afresh from the entry
  // and the shared flow, so any of the three signals below can call it in any order.
  auto render = [entry, button, status, cancel, colour, owner] {
    const bool enabled = entry->enabled();
    button->setEnabled(enabled);
    button->setStyleSheet(
        QStringLiteral(
            "QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
            " text-align: left; padding-left: 5px; }")
            .arg(look::css(enabled ? colour : kDisabledGrey)));
    // Another provider running clears this one's failure.
    if (!owner->curOP.value().isEmpty() && !entry->running() &&
        !entry->failedMsg.value().isEmpty()) {
      // Setting the message signals a change and so leads to render again; by then the message is
      // empty and this branch is not taken a second time.
      entry->failedMsg.set(QString());
    }
    look::setShown(status, entry->statusShown());
    // Both messages are escaped, so a "<" in an answer shows as text and cannot break the markup
    // around it.
    status->setText(QStringLiteral("<span style=\"font-size:12px\">%1&nbsp;&nbsp;</span>"
                                   "<span style=\"font-size:14px; color:%2\">%3</span>")
                        .arg(displayText(entry->stateMsg.value()).toHtmlEscaped(),
                             QColor::fromRgba(kRedColor).name(),
                             displayText(entry->failedMsg.value()).toHtmlEscaped()));
    look::setShown(cancel, entry->running());
  };
  // Each provider listens to the shared operation, not only to its own messages: starting one
  // greys out the others, and its end releases them.
  QObject::connect(&flow.curOP, &ObservableNotifier::changed, box, render);
  QObject::connect(&entry->stateMsg, &ObservableNotifier::changed, box, render);
  QObject::connect(&entry->failedMsg, &ObservableNotifier::changed, box, render);
  QObject::connect(button, &QPushButton::clicked, entry,
                   [entry] { bridge::spawn(entry->press(), "provider login"); });
  QObject::connect(cancel, &QPushButton::clicked, entry, [entry] { entry->cancel(); });
  // No signal has fired yet, so the first look of the button, status and cancel has to be drawn by
  // hand.
  render();
  return box;
}

}  // namespace

// The returned dialog carries all of its state: the flow is a child of the content, and the
// lambdas below hold bare pointers to it that rely on this. `ctx` and `user` are held by reference
// and must outlive the dialog.
QWidget* buildLoginDialog(bridge::WindowContext& ctx, models::UserModel& user,
                          std::function<void(std::optional<bool>)> close) {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("LoginContent"));
  content->setMinimumWidth(400);
  auto* flow = new LoginFlow(ctx, user);
  flow->setParent(content);
  // The flow ends with true or false only; the third outcome, none, does not come from it.
  flow->close = [close](bool result) { close(result); };
  bridge::WindowContext* window = &ctx;
  // The flow opens the second dialog through this callback, which keeps widgets out of the flow's
  // code.
  flow->showVerification = [window](std::optional<UserPayload> payload,
                                    std::optional<QString> secret, bool isEmail) {
    return verificationCodeDialog(*window, std::move(payload), std::move(secret), isEmail);
  };

  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);

  auto* account = new QAction(drawnIcon(QStringLiteral("account")), QString(), content);
  auto* name = new DialogTextField(
      ctx, {.title = translate(ctx, QStringLiteral("Username")), .prefixAction = account});
  name->setObjectName(QStringLiteral("LoginUsername"));
  // The stored name is filled in before the signal is connected, so it does not come back to the
  // flow as an edit.
  name->lineEdit()->setText(flow->username);
  QObject::connect(name->lineEdit(), &QLineEdit::textChanged, flow,
                   [flow](const QString& text) { flow->setUsername(text); });
  QObject::connect(&flow->usernameMsg, &ObservableNotifier::changed, name,
                   [name, flow] { name->setErrorText(flow->usernameMsg.value()); });
  column->addWidget(name);

  // The user name field takes the focus, so this one must not ask for it.
  auto* password = new PasswordWidget(ctx, {.autoFocus = false});
  password->setObjectName(QStringLiteral("LoginPassword"));
  QObject::connect(password->lineEdit(), &QLineEdit::textChanged, flow,
                   [flow](const QString& text) { flow->setPassword(text); });
  QObject::connect(&flow->passwordMsg, &ObservableNotifier::changed, password, [password, flow] {
    password->field()->setErrorText(flow->passwordMsg.value());
  });
  column->addWidget(password);

  auto* progress = progressBar();
  showWhile(progress, flow->isInProgress);
  column->addWidget(progress);

  QFont buttonFont;
  buttonFont.setPixelSize(16);
  QPushButton* login =
      dialogButton(ctx, QStringLiteral("Login"),
                   [flow] { bridge::spawn(flow->onLogin(), "login"); }, {.style = buttonFont});
  login->setObjectName(QStringLiteral("LoginButton"));
  login->setFixedSize(200, 38);
  // The button is disabled while a provider runs and comes back when the operation is cleared.
  QObject::connect(&flow->curOP, &ObservableNotifier::changed, login,
                   [login, flow] { login->setEnabled(flow->loginEnabled()); });
  column->addSpacing(8);
  column->addWidget(login, 0, Qt::AlignHCenter);

  auto* providers = new QWidget;
  providers->setObjectName(QStringLiteral("LoginProviders"));
  auto* providerColumn = new QVBoxLayout(providers);
  providerColumn->setContentsMargins(0, 0, 0, 0);
  column->addWidget(providers);
  // The section stays hidden until the options arrive, and for good if there are none.
  look::setShown(providers, false);
  QObject::connect(&flow->oidcOptions, &ObservableNotifier::changed, providers,
                   [&ctx, flow, providers, providerColumn] {
                     // Empties the layout before a rebuild. takeAt hands over the layout item but
                     // not the widget in it, so both are released here; spacings have no widget.
                     // The widgets go with deleteLater, because they may still be handling an
                     // event.
                     while (QLayoutItem* item = providerColumn->takeAt(0)) {
                       if (QWidget* w = item->widget()) w->deleteLater();
                       delete item;
                     }
                     const auto& ops = flow->oidcOptions.value();
                     look::setShown(providers, !ops.isEmpty());
                     if (ops.isEmpty()) return;
                     providerColumn->addSpacing(8);
                     auto* orLabel = new QLabel(translate(ctx, QStringLiteral("or")));
                     orLabel->setObjectName(QStringLiteral("LoginOr"));
                     look::setText(orLabel, 16);
                     providerColumn->addWidget(orLabel, 0, Qt::AlignHCenter);
                     providerColumn->addSpacing(8);
                     auto* list = new QWidget;
                     auto* listColumn = new QVBoxLayout(list);
                     listColumn->setContentsMargins(0, 0, 0, 0);
                     for (qsizetype i = 0; i < ops.size(); ++i) {
                       listColumn->addWidget(providerView(ctx, *flow, ops[i]));
                       // Dividers go between entries only: three providers get two lines, a single
                       // one gets none.
                       if (i + 1 < ops.size()) {
                         auto* divider = new QFrame;
                         divider->setFrameShape(QFrame::HLine);
                         listColumn->addWidget(divider);
                       }
                     }
                     auto* scroll = new ProviderScroll;
                     scroll->setObjectName(QStringLiteral("LoginProviderScroll"));
                     scroll->setFrameShape(QFrame::NoFrame);
                     // The list then takes the viewport's width, which is the width fit() measures
                     // it at.
                     scroll->setWidgetResizable(true);
                     // Sixteen pixels more than the fixed 200 of a provider button, so the buttons
                     // are not cut off while horizontal scrolling is switched off.
                     scroll->setFixedWidth(200 + 16);
                     scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                     // The style sheet below selects by these two names. Without the selectors the
                     // transparent background would also reach the buttons and labels inside.
                     list->setObjectName(QStringLiteral("LoginProviderList"));
                     scroll->setStyleSheet(QStringLiteral(
                         "#LoginProviderScroll, #LoginProviderList { background: transparent; }"));
                     scroll->setWidget(list);
                     scroll->viewport()->setAutoFillBackground(false);
                     providerColumn->addWidget(scroll, 0, Qt::AlignHCenter);
                     // Called after the area has been added to the column, because fit() looks
                     // through its parents for the dialog's scroll area.
                     scroll->fit();
                   });

  AlertDialogFields fields;
  fields.title = titleRow(ctx, QStringLiteral("Login"), [flow] { flow->onCross(); });
  fields.content = content;
  // Enter submits as the "Login" button does, while it may.
  fields.onSubmit = [flow] {
    // loginEnabled() is also true while the password login itself runs, so the progress flag is
    // needed to keep Enter from starting a second one.
    if (flow->loginEnabled() && !flow->isInProgress.value())
      bridge::spawn(flow->onLogin(), "login");
  };
  auto* dialog = new CustomAlertDialog(ctx, std::move(fields));

  // The user name takes the focus at once and again after 100 ms; the
  // providers are asked for on the next turn.
  auto focus = std::make_shared<bridge::TimerHandle>();
  name->lineEdit()->setFocus();
  *focus = ctx.clock().singleShot(100, name, [name, focus] { name->lineEdit()->setFocus(); });
  // The callback owns a share of its own timer handle, so the handle outlives this function. The
  // zero delay lets the dialog be returned before the query starts.
  auto load = std::make_shared<bridge::TimerHandle>();
  *load = ctx.clock().singleShot(
      0, flow, [flow, load] { bridge::spawn(flow->loadOptions(), "login options"); });
  return dialog;
}

QWidget* buildVerificationDialog(bridge::WindowContext& ctx, models::UserModel& user,
                                 std::optional<UserPayload> payload, std::optional<QString> secret,
                                 bool isEmail, std::function<void(std::optional<bool>)> close) {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("VerificationContent"));
  content->setMinimumWidth(280);
  // The payload is copied, because the address is still read from it below; the secret is not
  // needed again and is moved.
  auto* flow = new VerificationFlow(ctx, user, payload, std::move(secret), isEmail);
  flow->setParent(content);
  flow->close = [close](bool result) { close(result); };
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);

  // The address is shown for reference only, so its field is read-only. An authenticator code has
  // no such row, nor has an e-mail check that came without a user.
  if (isEmail && payload) {
    auto* mail = new QAction(drawnIcon(QStringLiteral("mail")), QString(), content);
    auto* email = new DialogTextField(
        ctx, {.title = QStringLiteral("Email"), .prefixAction = mail, .autoFocus = false});
    email->setObjectName(QStringLiteral("VerificationEmail"));
    email->lineEdit()->setText(payload->email);
    email->lineEdit()->setReadOnly(true);
    column->addWidget(email);
    column->addSpacing(8);
  }

  ValidationField* code = nullptr;
  CodeFieldOptions options;
  // An error belongs to the code that was sent, so the first edit removes it.
  options.onChanged = [flow] { flow->error.set(std::nullopt); };
  if (isEmail) {
    code = new DialogEmailCodeField(ctx, options);
  } else {
    code = new Dialog2FaField(ctx, options);
  }
  code->setObjectName(QStringLiteral("VerificationCode"));
  column->addWidget(code);
  QObject::connect(&flow->error, &ObservableNotifier::changed, code,
                   [code, flow] { code->codeField()->field()->setErrorText(flow->error.value()); });

  auto* progress = progressBar();
  showWhile(progress, flow->inProgress);
  column->addWidget(progress);

  // Shared by the button, Enter and the automatic start. It tests the code again, since Enter can
  // come at any length. Calls that overlap do no harm, as verify returns at once while one is in
  // progress.
  auto run = [flow, code] {
    if (flow->complete(code->text())) bridge::spawn(flow->verify(code->text()), "verification");
  };
  QPushButton* verify = dialogButton(ctx, QStringLiteral("Verify"), run);
  verify->setObjectName(QStringLiteral("VerificationVerify"));
  verify->setEnabled(false);
  QObject::connect(code->codeField()->lineEdit(), &QLineEdit::textChanged, verify,
                   [verify, flow, run](const QString& text) {
                     // With "12345" the button stays disabled; the sixth character enables it and
                     // starts the check in the same step. Deleting one disables it again.
                     const bool ready = flow->complete(text);
                     verify->setEnabled(ready);
                     // A complete code starts the verification by itself.
                     if (ready) run();
                   });
  // Cancel closes with none rather than false, so the waiting login sees no verified result and
  // stays open.
  QPushButton* cancel = dialogButton(ctx, QStringLiteral("Cancel"),
                                     [close] { close(std::nullopt); }, {.isOutline = true});
  cancel->setObjectName(QStringLiteral("VerificationCancel"));

  AlertDialogFields fields;
  fields.title = titleRow(ctx, QStringLiteral("Verification code"), nullptr);
  fields.content = content;
  fields.actions = {cancel, verify};
  // Enter verifies a complete code, as "Verify" does.
  fields.onSubmit = run;
  fields.contentMaxWidth = 300;
  auto* dialog = new CustomAlertDialog(ctx, std::move(fields));
  return dialog;
}

bridge::Task<std::optional<bool>> verificationCodeDialog(bridge::WindowContext& ctx,
                                                         std::optional<UserPayload> user,
                                                         std::optional<QString> secret,
                                                         bool isEmail) {
  // The coroutine keeps this shared pointer across the wait, which keeps the hub, and with it the
  // bare model pointer below, valid while the dialog is open.
  const std::shared_ptr<models::FFI> hub = models::globalFFI(ctx);
  if (!hub) co_return std::nullopt;
  models::UserModel* model = hub->userModel.get();
  // The builder copies the user and secret, so it does not depend on when the manager calls it.
  bridge::Task<std::optional<bool>> shown = hub->dialogManager().show<bool>(
      [&ctx, model, user, secret, isEmail](const models::DialogScope<bool>& scope) {
        return buildVerificationDialog(
            ctx, *model, user, secret, isEmail,
            [scope](std::optional<bool> result) { scope.close(result); });
      });
  const std::optional<bool> result = co_await std::move(shown);
  co_return result;
}

void installAccountHooks(bridge::WindowContext& ctx) {
  // The hooks live in the window's context, so the context outlives them.
  models::accountHooks(ctx).showErrorToast = [&ctx](const QString& text) {
    showErrorToast(ctx, text);
  };
  // The hub is looked up at each call, not at installation, so the hook can be set before a hub
  // exists. Without one it returns a finished task, and callers can await it either way.
  windowHooks(ctx).refreshCurrentUser = [&ctx]() -> bridge::Task<void> {
    const std::shared_ptr<models::FFI> hub = models::globalFFI(ctx);
    return hub ? hub->userModel->refreshCurrentUser() : bridge::readyTask();
  };
  installAbDialogServices(ctx);
  models::accountHooks(ctx).showToast = [&ctx](const QString& text) { showToast(ctx, text); };
  models::accountHooks(ctx).showInfoToast = [&ctx](const QString& text) {
    showTextToast(ctx, text, TextToastOptions{.color = QColor::fromRgba(0xFF03A9F4)});
  };
  windowHooks(ctx).loadAbCache = [&ctx]() -> bridge::Task<void> {
    const std::shared_ptr<models::FFI> hub = models::globalFFI(ctx);
    return hub ? hub->abModel->loadCache() : bridge::readyTask();
  };
  windowHooks(ctx).loadGroupCache = [&ctx]() -> bridge::Task<void> {
    const std::shared_ptr<models::FFI> hub = models::globalFFI(ctx);
    return hub ? hub->groupModel->loadCache() : bridge::readyTask();
  };
}

bridge::Task<std::optional<bool>> loginDialog(bridge::WindowContext& ctx) {
  const std::shared_ptr<models::FFI> hub = models::globalFFI(ctx);
  if (!hub) co_return std::nullopt;
  models::UserModel* model = hub->userModel.get();
  auto& hooks = models::accountHooks(ctx);
  // Fills the hook only when it is empty, so a handler set earlier is kept.
  if (!hooks.showErrorToast)
    hooks.showErrorToast = [&ctx](const QString& text) { showErrorToast(ctx, text); };
  bridge::Task<std::optional<bool>> shown =
      hub->dialogManager().show<bool>([&ctx, model](const models::DialogScope<bool>& scope) {
        return buildLoginDialog(ctx, *model,
                                [scope](std::optional<bool> result) { scope.close(result); });
      });
  const std::optional<bool> result = co_await std::move(shown);
  // This tests whether there is a result, not whether it is true: closing with the cross gives
  // false and still updates the other models, while none skips it.
  if (result) {
    bridge::Task<void> others = models::UserModel::updateOtherModels(ctx);
    co_await std::move(others);
  }
  co_return result;
}

}  // namespace tellmora::common
