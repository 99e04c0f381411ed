/*
 * Supplies what session windows with tabs share: the tab's look and menu, the closing dialogues,
 * window placement, answers to calls from other windows, and the page that ties these together.
 * The page owns a tab controller, and the free functions work on that controller as well, so the
 * tab list is the one state they all read. Removing the last tab starts a loop that asks the host
 * to close the window. Coroutines take a QPointer to their owner and test it after awaiting,
 * because the page can be destroyed while they are suspended.
 */
#include "desktop/pages/session_tab_parts.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/option_rules.h"
#include "common/shared_objects.h"
#include "common/shared_state.h"
#include "common/theme_colors.h"
#include "common/translate.h"
#include "common/widgets/banners.h"
#include "common/widgets/toast.h"
#include "common/window_frame.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/pages/tab_window_parts.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/tab_strip.h"
#include "desktop/widgets/tab_window_route.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/cursor_model.h"
#include "models/model.h"
#include "models/remote_window_state.h"
#include "models/state_model.h"
#include "platform/window_manager.h"
#include "utils/multi_window_manager.h"

#include "json/reader.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace tellmora::desktop {

using bridge::Task;

namespace {

// The menu closes once the main window answered.
Task<void> moveTabToNewWindow(bridge::WindowContext* ctx, QPointer<QObject> owner, QString line,
                              std::function<void()> done) {
  // The owner is held weakly, so this request does not keep the page alive while the main window
  // works on it.
  Task<MultiWindowCallResult> sent = quorvexWinManager(*ctx).call(
      WindowType::Main, QStringLiteral("move_tab_to_new_window"), std::move(line));
  co_await std::move(sent);
  // If the page went during the wait, its menu callback is skipped.
  if (owner && done) done();
}

}  // namespace

// Draws a small grey monitor in code, so no image file is needed. The filled form marks the
// selected tab and the outline the others, as addSessionTab sets them up.
QIcon sessionTabIcon(bool filled) {
  QPixmap pixmap(36, 36);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor color(0x80, 0x80, 0x80);
  p.setPen(QPen(color, 3));
  p.setBrush(filled ? QBrush(color) : QBrush(Qt::NoBrush));
  // On the 36 pixel square the screen spans y 6 to 25, the stem 26 to 29 and the foot 29 to 31.
  // The 3 pixel pen widens each shape by 1.5 pixels on every side.
  p.drawRoundedRect(QRectF(4, 6, 28, 19), 3, 3);
  p.setBrush(color);
  p.drawRect(QRectF(14, 26, 8, 3));
  p.drawRoundedRect(QRectF(10, 29, 16, 2), 1, 1);
  return QIcon(pixmap);
}

// ---- the session tab's content --------------------------------------------------

SessionTabContent::SessionTabContent(bridge::WindowContext& ctx, QString key, QWidget* icon,
                                     QWidget* label,
                                     std::function<QString(const QString&)> fingerprintText,
                                     std::function<void(const QString&, QPoint)> openMenu)
    : ctx_(ctx),
      key_(std::move(key)),
      fingerprintText_(std::move(fingerprintText)),
      openMenu_(std::move(openMenu)) {
  setObjectName(QStringLiteral("remote-tab-content"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // This stretch and the one at the end share the spare width, which keeps the icon, picture,
  // label and badge centred in the tab.
  row->addStretch();
  if (icon) row->addWidget(icon);
  picture_ = new QLabel(this);
  picture_->setObjectName(QStringLiteral("remote-tab-connection"));
  picture_->setFixedSize(18, 18);
  row->addSpacing(2);
  row->addWidget(picture_);
  gap_ = new QWidget(this);
  gap_->setFixedWidth(5);
  row->addWidget(gap_);
  if (label) row->addWidget(label);
  badgeGap_ = new QWidget(this);
  badgeGap_->setFixedWidth(4);
  row->addWidget(badgeGap_);
  // The badge exists only if the peer's unread count was registered before this widget was built.
  // Otherwise badge_ stays null, and refresh() tests for that.
  if (common::UnreadChatCountState::isRegistered(ctx_, key_)) {
    badge_ = common::unreadMessageCountBuilder(&common::UnreadChatCountState::find(ctx_, key_));
    badge_->setParent(this);
    row->addWidget(badge_);
  }
  row->addStretch();
  if (common::ConnectionTypeState::isRegistered(ctx_, key_)) {
    auto& type = common::ConnectionTypeState::find(ctx_, key_);
    // A change in any of these three values redraws the picture and its tooltip. Passing this as
    // the context object drops the connections when the widget is destroyed.
    for (auto* value : {&type.secure, &type.direct, &type.streamType}) {
      connect(value, &ObservableNotifier::changed, this, [this] { refresh(); });
    }
  }
  if (common::FingerprintState::isRegistered(ctx_, key_)) {
    connect(&common::FingerprintState::find(ctx_, key_), &ObservableNotifier::changed, this,
            [this] { refresh(); });
  }
  // Sets the first state, since the notifiers speak up only on a later change.
  refresh();
}

void SessionTabContent::mousePressEvent(QMouseEvent* event) {
  // A right press that Qt synthesized from touch does not open the menu. It falls through to
  // ignore() like the other buttons and reaches the parent.
  if (event->button() == Qt::RightButton && event->source() == Qt::MouseEventNotSynthesized &&
      openMenu_) {
    openMenu_(key_, event->globalPosition().toPoint());
    event->accept();
    return;
  }
  event->ignore();  // the tab selects itself
}

// Brings picture, gaps, tooltip and badge in line with the peer's shared states. It can be called
// repeatedly and reads everything afresh.
void SessionTabContent::refresh() {
  // Registration is checked again on each run because SessionTabsPage::onRemoved removes the
  // connection state by key, and this widget may still be there. The early return below keeps
  // find() from being reached in that case.
  const bool valid = common::ConnectionTypeState::isRegistered(ctx_, key_) &&
                     common::ConnectionTypeState::find(ctx_, key_).isValid();
  picture_->setVisible(valid);
  gap_->setVisible(valid);
  badgeGap_->setVisible(valid && badge_);
  // A badge shown earlier would otherwise stay visible after the connection type stops being
  // valid.
  if (badge_ && !valid) badge_->hide();
  if (!valid) return;
  auto& type = common::ConnectionTypeState::find(ctx_, key_);
  // The two values are joined into the file name: "insecure" and "_relay" give
  // ":/assets/insecure_relay.svg". The values therefore have to match the names of the resource
  // files.
  const QString asset =
      QStringLiteral(":/assets/") + type.secure() + type.direct() + QStringLiteral(".svg");
  // Dropping the leading ":/" leaves "assets/insecure_relay.svg" as the property's value.
  picture_->setProperty("asset", QString(asset).mid(2));
  picture_->setPixmap(QIcon(asset).pixmap(18, 18));
  const QString fingerprint = common::FingerprintState::isRegistered(ctx_, key_)
                                  ? common::FingerprintState::find(ctx_, key_)()
                                  : QString();
  picture_->setToolTip(connectionText(ctx_, type.secure() == QLatin1String("secure"),
                                      type.direct().isEmpty(), type.streamType()) +
                       QLatin1Char('\n') + common::translate(ctx_, QStringLiteral("Fingerprint")) +
                       QLatin1Char(':') + QLatin1Char('\n') + fingerprintText_(fingerprint));
  if (badge_) {
    // The badge hides itself without unread messages.
    const int count = common::UnreadChatCountState::find(ctx_, key_)();
    badge_->setVisible(count > 0);
  }
}

// ---- menu ------------------------------------------------------------------------

void showSessionTabMenu(bridge::WindowContext& ctx, QWidget* anchor,
                        std::vector<SessionTabMenuEntry> entries, QPoint globalPos) {
  std::vector<std::shared_ptr<MenuEntryBase>> items;
  for (auto& entry : entries) {
    // An entry without text stands for a divider, and its action is ignored.
    if (entry.text.isEmpty()) {
      items.push_back(std::make_shared<MenuEntryDivider>());
    } else {
      // Texts keep off the menu's edges, as in the other menus.
      items.push_back(menuEntryText(common::translate(ctx, entry.text), std::move(entry.action),
                                    MenuEntryOptions{.padding = QMargins(12, 0, 12, 0)}));
    }
  }
  QWidget* top = anchor->window();
  // The menu is placed relative to the top-level window, so the global point is converted first.
  // The anchor rectangle has no size, which makes the menu open at that very point.
  const QPoint at = top->mapFromGlobal(globalPos);
  // Rows as in every menu; the groups of these menus stand further apart.
  const auto built =
      buildMenuItems(ctx, items, MenuConfig{.dividerHeight = kSessionTabMenuDividerHeight});
  bridge::spawn(showMenu(ctx, anchor, built,
                         RelativeRect::fromRect(QRectF(at, QSizeF(0, 0)), QSizeF(top->size()))),
                "tab menu");
}

void closeSessionTabMenu(bridge::WindowContext& ctx) {
  // Does nothing when no menu is open, so entries may call it without checking.
  if (auto* popup = openMenuPopup(ctx)) popup->close();
}

// ---- closing -----------------------------------------------------------------------

Task<std::optional<bool>> askCloseSessionWindow(bridge::WindowContext* ctx, QPointer<QObject> owner,
                                                std::shared_ptr<DesktopTabController> controller,
                                                WindowCloseQuestion question) {
  // The answer has three outcomes: true once the tabs are cleared, false when the user keeps the
  // window, and no value when the owner went during a question. With no tabs left it answers true
  // without asking.
  const int tabs = controller->length();
  if (tabs <= 1) {
    if (tabs == 1 && question.closeAuditCancelled) {
      // The key is copied before the await, as the tab list can change while the question is open.
      const QString key = controller->state().tabs.front().key;
      Task<bool> asked = question.closeAuditCancelled(key);
      const bool cancelled = co_await std::move(asked);
      if (!owner) co_return std::nullopt;
      if (cancelled) co_return false;
    }
    controller->clear();
    co_return true;
  }
  QString option;
  try {
    option = ctx->bind().mainGetLocalOption(QStringLiteral("enable-confirm-closing-tabs"));
  } catch (...) {
    // A failed read does not block closing: it is logged, and the option stays as it was
    // initialised for the test below.
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("main_get_local_option failed: ") +
                                                 bridge::describe_error(std::current_exception());
  }
  // Stays true when the option is off or no confirm callback is set, so the tabs are then closed
  // without a question.
  bool result = true;
  if (common::option2bool(QStringLiteral("enable-confirm-closing-tabs"), option) &&
      question.confirm) {
    Task<bool> confirmed = question.confirm();
    result = co_await std::move(confirmed);
    if (!owner) co_return std::nullopt;
  }
  if (result) controller->clear();
  co_return result;
}

// Repeats the close request while the window is visible and has no tabs. The rounds put a limit on
// a host that does not hide it: twenty rounds of 100 ms give up after about two seconds.
Task<void> loopCloseEmptyWindow(bridge::WindowContext* ctx, QPointer<QObject> owner,
                                std::shared_ptr<DesktopTabController> controller, int rounds,
                                int roundMs) {
  auto* calls = ctx->windowCalls();
  const auto windowId = ctx->windowId();
  if (!calls || !windowId) co_return;
  for (int round = 0; round < rounds; ++round) {
    // A tab added during the last pause makes the window wanted again.
    if (controller->length() > 0) break;
    bool failed = false;
    bridge::WindowStates states;
    try {
      Task<bridge::WindowStates> asked = calls->states(*windowId);
      states = co_await std::move(asked);
      // The tab count is read again here because a new connection may have arrived while the
      // window states were being fetched. Without this, the window would be closed under the new
      // tab.
      if (owner && states.visible && controller->length() == 0) {
        Task<void> closed = calls->close(*windowId);
        co_await std::move(closed);
      }
    } catch (...) {
      // The failure is kept in a flag so that the owner test comes first. A failed call then ends
      // the loop and is not tried again.
      failed = true;
    }
    if (!owner) co_return;
    // Leaving here skips the last pause once the window is hidden or has a tab.
    if (failed || !states.visible || controller->length() > 0) break;
    Task<void> wait = ctx->clock().delay(roundMs);
    co_await std::move(wait);
    if (!owner) co_return;
  }
}

// ---- placing ------------------------------------------------------------------------

Task<void> placeNewConnectionWindow(bridge::WindowContext* ctx, QPointer<QObject> owner,
                                    QString peerId, int tabsBefore, WindowType type,
                                    std::optional<int> display, std::optional<QRectF> screenRect) {
  auto& state = models::stateGlobal(*ctx);
  const int own = ctx->windowId().value_or(0);
  // Full screen is left before the frame is set, and that step is awaited, so the new frame is
  // applied to an ordinary window.
  if (state.fullscreen()) {
    if (auto* calls = ctx->windowCalls()) {
      Task<void> left = calls->apply(own, bridge::WindowOp::leaveFullScreen);
      co_await std::move(left);
      if (!owner) co_return;
    }
    // Runs even without window calls, so the shared flag does not stay on after this point.
    state.setFullscreen(false, false);
  }
  Task<void> placed =
      setNewConnectWindowFrame(*ctx, own, peerId, tabsBefore, type, display, screenRect);
  co_await std::move(placed);
  if (!owner) co_return;
  // Gives the event loop a turn between placing the window and raising it.
  Task<void> later = ctx->clock().delay(0);
  co_await std::move(later);
  if (!owner) co_return;
  Task<void> front = windowOnTop(*ctx, own);
  co_await std::move(front);
}

// ---- calls ------------------------------------------------------------------------

QString tabKeysAnswer(const DesktopTabController& controller) {
  // Tabs "a" and "b" give "a,b", in tab order. A window without tabs answers with an empty string,
  // not with no value.
  QStringList keys;
  for (const auto& tab : controller.state().tabs) keys << tab.key;
  return keys.join(QLatin1Char(','));
}

// Pairs are split by semicolons, and key and session id by a comma, as in "a,<id>;b,<id>". A tab
// whose page has no hub is left out, so the list can be shorter than that of tabKeysAnswer.
QString tabSessionsAnswer(const DesktopTabController& controller, const TabHub& hubOf) {
  QStringList entries;
  for (const auto& tab : controller.state().tabs) {
    if (const auto hub = hubOf(tab.page.get())) {
      entries << tab.key + QLatin1Char(',') + hub->sessionId().toString(QUuid::WithoutBraces);
    }
  }
  return entries.join(QLatin1Char(';'));
}

std::optional<QString> cachedSessionDataAnswer(bridge::WindowContext& ctx,
                                               DesktopTabController& controller,
                                               const QString& argument, const TabHub& hubOf) {
  const auto parsed = zel::json::parse(argument.toStdString());
  const auto* id = parsed && parsed->is_object() ? parsed->find("id") : nullptr;
  const auto* close = parsed && parsed->is_object() ? parsed->find("close") : nullptr;
  // Both fields must be present with the right type: "close" as the string "true" is refused just
  // like a missing "id".
  if (!id || !id->is_string() || !close || !close->is_bool()) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("Failed to get cached session data: bad argument");
    return std::nullopt;
  }
  const QString peer = QString::fromStdString(id->as_string());
  // A peer without a tab is caught by the test below, so hubOf also has to cope with what the
  // controller returns for an unknown key.
  const auto hub = hubOf(controller.widget(peer));
  if (!hub) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("Failed to get cached session data: no tab of ") + peer;
    return std::nullopt;
  }
  // The data is copied into a string before closeBy, since closing the tab may take the models
  // with it.
  const QString data = hub->ffiModel->cachedPeerData().toString();
  if (close->as_bool()) {
    // Set before the tab is closed, so that the page's disposal finds it. It marks the session as
    // one to leave open while its tab goes.
    models::remoteWindowState(ctx).closeSessionOnDispose[peer] = false;
    controller.closeBy(peer);
  }
  return data;
}

std::optional<KeyAndDisplay> readKeyAndDisplay(const QString& argument) {
  const auto parsed = zel::json::parse(argument.toStdString());
  const auto* id = parsed && parsed->is_object() ? parsed->find("id") : nullptr;
  const auto* display = parsed && parsed->is_object() ? parsed->find("display") : nullptr;
  // Integers alone are accepted: {"id":"a","display":1} is read as key "a" and display 1, while
  // 1.5 or "1" gives no value. integer_as can also refuse a number, which ends in the same way.
  const auto number = display && display->is_integer() ? display->integer_as<int>() : std::nullopt;
  if (!id || !id->is_string() || !number) return std::nullopt;
  return KeyAndDisplay{QString::fromStdString(id->as_string()), *number};
}

// ---- coordinates ----------------------------------------------------------------------

Task<std::optional<QString>> windowCoordsAnswer(bridge::WindowContext* ctx, QPointer<QObject> owner,
                                                std::shared_ptr<models::FFI> hub) {
  // The displays' rectangle is taken before the await, while canvas and cursor are read after it.
  // With no hub, no rectangle or no window calls there is no answer.
  const auto rect = hub ? hub->ffiModel->displaysRect() : std::nullopt;
  auto* calls = ctx->windowCalls();
  const int own = ctx->windowId().value_or(0);
  if (!rect || !calls) co_return std::nullopt;
  std::optional<QRectF> frame;
  try {
    Task<std::optional<QRectF>> asked = calls->frame(own);
    frame = co_await std::move(asked);
  } catch (...) {
    // A throwing call is treated like a window without a frame, so both end in the warning below.
    frame.reset();
  }
  if (!owner) co_return std::nullopt;
  if (!frame) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(own);
    co_return std::nullopt;
  }
  // Has to come before the cursor is read, so that the coordinates sent include its effect.
  hub->cursorModel->moveLocal();
  models::RemoteWindowCoords coords;
  coords.windowRect = *frame;
  coords.canvas = models::CanvasCoords::fromCanvasModel(*hub->canvasModel);
  coords.cursor = models::CursorCoords::fromCursorModel(*hub->cursorModel);
  coords.remoteRect = *rect;
  co_return QString::fromStdString(coords.toJson());
}

// ---- the shared calls -------------------------------------------------------------------

Task<SessionTabCallAnswer> answerSessionTabCall(bridge::WindowContext* ctx, QPointer<QObject> owner,
                                                std::shared_ptr<DesktopTabController> controller,
                                                QString method, QString argument,
                                                SessionTabCallHooks hooks) {
  // Handles the calls that both kinds of session window understand. A method that matches none of
  // the branches returns this default result, with no answer and readOnly unset.
  SessionTabCallAnswer result;
  if (method == QLatin1String("onDestroy")) {
    controller->clear();
  } else if (method == QLatin1String("rebuild")) {
    if (hooks.reload) hooks.reload();
  } else if (method == QLatin1String("active_session") ||
             method == QLatin1String("active_display_session")) {
    // Tells answerSessionWindowCall that the tab count need not be updated after this call. Calls
    // that can remove tabs, such as onDestroy, leave it unset.
    result.readOnly = true;
    bool found = false;
    if (method == QLatin1String("active_session")) {
      found = controller->jumpToByKey(argument);
    } else {
      const auto target = readKeyAndDisplay(argument);
      if (!target) {
        qCWarning(bridge::lcBridge).noquote()
            << hooks.logName + QStringLiteral(" active_display_session: bad argument");
      }
      // A bad argument leaves the target empty, so it answers "false" just as an unknown tab does.
      found =
          target && controller->jumpToByKeyAndDisplay(target->key, target->display, hooks.camera);
    }
    if (!found) {
      result.answer = QStringLiteral("false");
      co_return result;
    }
    // The window is brought forward before "true" is returned, so the caller gets its answer after
    // that step has finished.
    if (hooks.toFront) {
      Task<void> front = hooks.toFront();
      co_await std::move(front);
    }
    result.answer = QStringLiteral("true");
  } else if (method == QLatin1String("get_remote_list")) {
    result.readOnly = true;
    result.answer = tabKeysAnswer(*controller);
  } else if (method == QLatin1String("get_session_id_list")) {
    result.readOnly = true;
    result.answer = tabSessionsAnswer(*controller, hooks.hubOf);
  } else if (method == QLatin1String("get_cached_session_data")) {
    result.answer = cachedSessionDataAnswer(*ctx, *controller, argument, hooks.hubOf);
  } else if (method == QLatin1String("remote_window_coords")) {
    // There may be no selected tab, and its page may have no hub. In both cases the call gets no
    // answer.
    const auto* selected = controller->state().selectedTab();
    if (auto hub = selected ? hooks.hubOf(selected->page.get()) : nullptr) {
      Task<std::optional<QString>> coords = windowCoordsAnswer(ctx, owner, std::move(hub));
      std::optional<QString> got = co_await std::move(coords);
      if (!owner) co_return result;
      result.answer = std::move(got);
    }
  } else if (method == QLatin1String("set_fullscreen")) {
    // Any argument other than "true" turns full screen off.
    models::stateGlobal(*ctx).setFullscreen(argument == QLatin1String("true"));
  }
  co_return result;
}

// Wraps the shared calls with logging, the window's own method for adding a tab, and the update of
// the tab count. The new tab method is tested first, so it takes precedence over a shared call of
// the same name.
Task<bridge::WindowCalls::Answer> answerSessionWindowCall(
    bridge::WindowContext* ctx, QPointer<QObject> owner,
    std::shared_ptr<DesktopTabController> controller, QString method, QString argument,
    int fromWindowId, SessionWindowCallHooks hooks) {
  // The log line is written before hooks.shared is moved below, because it still needs the log
  // name. The argument goes through maskRemoteCallArgument before it is logged.
  qCInfo(bridge::lcBridge).noquote()
      << QStringLiteral("%1 call %2 with args %3 from window %4")
             .arg(hooks.shared.logName, method, maskRemoteCallArgument(argument))
             .arg(fromWindowId);
  bridge::WindowCalls::Answer answer;
  if (method == hooks.newTabMethod) {
    if (hooks.newTab) hooks.newTab(argument);
  } else {
    Task<SessionTabCallAnswer> shared =
        answerSessionTabCall(ctx, owner, controller, method, argument, std::move(hooks.shared));
    SessionTabCallAnswer got = co_await std::move(shared);
    // The answer is returned even when the page has gone, but the count is then left alone.
    if (got.readOnly || !owner) co_return std::move(got.answer);
    answer = std::move(got.answer);
  }
  if (owner) RemoteCountState::follow(*ctx, controller->length());
  co_return answer;
}

// ---- the tab page ------------------------------------------------------------------------

SessionTabsPage::SessionTabsPage(bridge::WindowContext& ctx, Kind kind, TabHub hubOf,
                                 QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      kind_(kind),
      hubOf_(std::move(hubOf)),
      controller_(std::make_shared<DesktopTabController>(ctx, kind.tabType)) {
  // Makes the controller reachable for the window's other code. endTabs() takes the entry out
  // again.
  sharedObjects(ctx_).registerObject<DesktopTabController>(QString(), controller_);
  RemoteCountState::init(ctx_);
  // The callback is tied to the page's life because the controller is shared: a running coroutine
  // can hold it longer than the page exists.
  controller_->onRemoved =
      bridge::whileAlive(this, [this](int, const QString& key) { onRemoved(key); });
  closeTabsOnCloseConnection(ctx_, this, *controller_);
}

SessionTabsPage::~SessionTabsPage() { endTabs(); }

// Takes the tabs down in a fixed order, with the view before the records it reads. A second run
// does no harm: tab_ is then null, shown_ is false and the controller has nothing left to clear.
void SessionTabsPage::endTabs() {
  // The handler is installed on the first show, so a page that was never shown leaves the window's
  // handler as it is.
  if (auto* calls = ctx_.windowCalls(); calls && shown_) calls->setMethodHandler(nullptr);
  shown_ = false;
  // The view reads the controller while it goes; the pages go with the records.
  delete tab_;
  tab_ = nullptr;
  windowActions(ctx_).closeConnection = nullptr;
  // Both callbacks are removed before clear(). Otherwise emptying the list would reach onRemoved
  // and start the loop that closes the window.
  controller_->onRemoved = nullptr;
  controller_->onSelected = nullptr;
  controller_->clear();
  auto& shared = sharedObjects(ctx_);
  // A newer page may have registered its own controller in the meantime, and that one is kept.
  if (shared.find<DesktopTabController>(QString()) == controller_)
    shared.remove<DesktopTabController>(QString());
}

void SessionTabsPage::takeScreenRect(const zel::json::Value& args) {
  const auto screenRect = args.is_object() ? parseParamScreenRect(args) : std::nullopt;
  hasScreenRect_ = screenRect.has_value();
  const auto* from = args.is_object() ? args.find("tab_window_id") : nullptr;
  const auto* session = args.is_object() ? args.find("session_id") : nullptr;
  // Both the source window's id and the session id are required: together they mark a tab moved
  // here from another window. showEvent then leaves the window's position alone.
  takesMovedTab_ = from && from->is_integer() && session && session->is_string();
  if (screenRect)
    bridge::spawn(tryMoveToScreenAndSetFullscreen(ctx_, screenRect), "move to screen");
}

// Call this before the page is first shown, as showEvent uses the key and display to restore the
// position. Selections made before this call do not reach onSelected.
void SessionTabsPage::startWith(const QString& key, std::optional<int> display) {
  firstKey_ = key;
  firstDisplay_ = display;
  controller_->onSelected =
      bridge::whileAlive(this, [this](const QString& selected) { onSelected(selected); });
}

DesktopTabOptions SessionTabsPage::tabOptions(
    QWidget* tail, std::function<QString(const QString&)> fingerprintText) {
  DesktopTabOptions options;
  // If the page is already gone when the button is pressed, the fallback answers true and lets the
  // window close.
  options.onWindowCloseButton = bridge::whileAlive(
      this, [this]() -> Task<std::optional<bool>> { return handleWindowCloseButton(); },
      [] { return bridge::readyTask(std::optional<bool>(true)); });
  options.tail = tail;
  options.selectedBorderColor = QColor::fromRgba(kAccentColor);
  // Captures the context and not the page, so the label can be made without the page.
  options.labelGetter = [&context = ctx_](const QString& label) {
    return tablabelGetter(context, label);
  };
  options.tabBuilder = bridge::whileAlive(
      this,
      [this, fingerprintText = std::move(fingerprintText)](
          const QString& key, QWidget* icon, QWidget* label, const TabThemeConf&) -> QWidget* {
        return new SessionTabContent(
            ctx_, key, icon, label, fingerprintText,
            bridge::whileAlive(
                this, [this](const QString& tabKey, QPoint at) { showTabMenu(tabKey, at); }));
      },
      []() -> QWidget* { return nullptr; });
  return options;
}

void SessionTabsPage::buildTabView(
    DesktopTabOptions options, QWidget* holder, QBoxLayout* into,
    std::function<void(QWidget* page, bridge::WindowEvent event)> forward) {
  platform::WindowManager* wm = windowActions(ctx_).windowManager;
  DesktopTab::RouteFactory makeRoute;
  // Windows managed by the host get a route through its calls. Otherwise the window manager is
  // used if there is one, and with neither the factory stays empty.
  if (ctx_.windowCalls() && ctx_.windowId()) {
    makeRoute = [this](QWidget* anchor) {
      return makeWindowControllerRoute(*ctx_.windowCalls(), *ctx_.windowId(), anchor);
    };
  } else if (wm) {
    makeRoute = [this, wm](QWidget* anchor) { return routeFor(ctx_, kind_.tabType, *wm, anchor); };
  }
  tab_ = new DesktopTab(ctx_, *controller_, std::move(options), std::move(makeRoute), holder);
  into->addWidget(tab_);
  connect(&tab_->shell(), &DesktopTabShell::windowEvent, this,
          [this, forward = std::move(forward)](bridge::WindowEvent event) {
            // The pages of unselected tabs receive the event too, not just the visible one.
            for (const auto& tab : controller_->state().tabs) forward(tab.page.get(), event);
          });
}

// Lets a launch for a peer that already has a tab reuse it. On false the caller still has to
// create the page and add it.
bool SessionTabsPage::selectExisting(const QString& id) {
  const int existing = controller_->indexOf(id);
  if (existing < 0) return false;
  controller_->jumpTo(existing, false);
  return true;
}

// The peer id serves as both key and label, so it must not be in the list yet. selectExisting() is
// the test for that.
void SessionTabsPage::addSessionTab(const QString& id, QWidget* page) {
  controller_->add(
      TabInfo{.key = id,
              .label = id,
              .selectedIcon = sessionTabIcon(true),
              .unselectedIcon = sessionTabIcon(false),
              .closable = true,
              .onTabCloseButton = bridge::whileAlive(
                  this, [this, id] { bridge::spawn(closeTab(id, nullptr), "close session tab"); }),
              .page = makeTabPage(page)});
  updateCounter();
}

void SessionTabsPage::placeForNewConnection(const QString& id, int tabsBefore,
                                            std::optional<int> display,
                                            std::optional<QRectF> screenRect) {
  // Placing waits for the next turn of the clock, after the current call has returned. The handle
  // is stored in windowSteps_, and tabsBefore is captured by value because the count may have
  // changed by then.
  windowSteps_.push_back(
      ctx_.clock().singleShot(0, this, [this, id, tabsBefore, display, screenRect] {
        bridge::spawn(placeNewConnectionWindow(&ctx_, QPointer<QObject>(this), id, tabsBefore,
                                               kind_.windowType, display, screenRect),
                      "new connection window");
      }));
}

void SessionTabsPage::updateCounter() { RemoteCountState::follow(ctx_, controller_->length()); }

void SessionTabsPage::onSelected(const QString& key) {
  if (const auto hub = hubOf_(controller_->widget(key))) {
    const QUuid sessionId = hub->sessionId();
    // The try block covers a throw from the call itself, before there is a task to spawn. The
    // title and unread count below are then still updated.
    try {
      bridge::spawn(ctx_.bind().setCurSessionId(sessionId), "set current session");
    } catch (...) {
      qCWarning(bridge::lcBridge).noquote() << QStringLiteral("set_cur_session_id failed: ") +
                                                   bridge::describe_error(std::current_exception());
    }
  }
  const QString title = getWindowNameWithId(ctx_, key, kind_.windowType);
  if (auto* calls = ctx_.windowCalls(); calls && ctx_.windowId()) {
    // A host window gets its title through the window calls. Without them the top-level widget is
    // used, unless the page is itself that widget.
    bridge::spawn(calls->setTitle(*ctx_.windowId(), title), "window title");
  } else if (QWidget* top = window(); top && top != this) {
    top->setWindowTitle(title);
  }
  // Selecting a tab counts as reading its chat, so the badge's number goes back to zero.
  if (common::UnreadChatCountState::isRegistered(ctx_, key))
    common::UnreadChatCountState::find(ctx_, key).set(0);
}

void SessionTabsPage::onRemoved(const QString& key) {
  // Spawned and not awaited, so the clean-up below does not wait for the window. The loop stops by
  // itself if a new tab appears.
  if (controller_->length() == 0) bridge::spawn(loopCloseWindow(), "close session window");
  common::ConnectionTypeState::remove(ctx_, key);
  forgetTab(key);
  updateCounter();
}

Task<void> SessionTabsPage::loopCloseWindow() {
  // Removals can follow one another quickly, and one loop at a time is enough. A second call
  // returns at once.
  if (closing_) co_return;
  closing_ = true;
  // Resets the flag on leaving the coroutine, by an exception as well, so that a later removal can
  // start a new loop.
  const bridge::AtExit closed(this, [this] { closing_ = false; });
  Task<void> loop =
      bridge::alive(this, loopCloseEmptyWindow(&ctx_, QPointer<QObject>(this), controller_,
                                               kCloseRounds, kCloseRoundMs));
  co_await std::move(loop);
}

Task<void> SessionTabsPage::closeTab(QString key, std::function<void()> done) {
  if (closeAuditCancelled) {
    // The task is bound to the page through alive(), as the lines after the await use members
    // without a test of their own.
    Task<bool> asked = bridge::alive(this, closeAuditCancelled(key));
    const bool cancelled = co_await std::move(asked);
    // On a cancel, done is not called either, so a menu that passed its close function stays open.
    if (cancelled) co_return;
  }
  controller_->closeBy(key);
  if (done) done();
}

Task<std::optional<bool>> SessionTabsPage::handleWindowCloseButton() {
  WindowCloseQuestion question{closeAuditCancelled, closeConfirm};
  // A page without a confirm callback of its own gets the tab shell's dialog. If the view or the
  // page has gone, the answer is false and the tabs are kept.
  if (!question.confirm) {
    question.confirm = bridge::whileAlive(
        this,
        [this]() -> Task<bool> {
          return tab_ ? tab_->shell().closeConfirmDialog() : bridge::readyTask(false);
        },
        [] { return bridge::readyTask(false); });
  }
  return askCloseSessionWindow(&ctx_, QPointer<QObject>(this), controller_, std::move(question));
}

void SessionTabsPage::showTabMenu(const QString& key, QPoint globalPos) {
  const auto hub = hubOf_(controller_->widget(key));
  // The entries depend on the peer's details, so no menu opens until these have arrived.
  if (!hub || !hub->ffiModel->peerInfo().infoReceived()) return;
  showSessionTabMenu(ctx_, this,
                     tabMenuEntries(key, [&context = ctx_] { closeSessionTabMenu(context); }),
                     globalPos);
}

SessionTabMenuEntry SessionTabsPage::toolbarEntry(const std::shared_ptr<ToolbarState>& toolbar,
                                                  const QUuid& sessionId,
                                                  std::function<void()> close) {
  // The text is chosen when the menu is built, while the action toggles whatever state holds at
  // the click. The shared pointer keeps the toolbar state alive for as long as the entry exists.
  return {toolbar->hide() ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar"),
          [toolbar, sessionId, close] {
            toolbar->switchHide(sessionId);
            if (close) close();
          }};
}

std::optional<SessionTabMenuEntry> SessionTabsPage::moveTabEntry(const QString& key,
                                                                 const QUuid& sessionId,
                                                                 std::function<void()> close) {
  // With a single tab the entry is left out, since moving it would just swap one window for
  // another.
  if (controller_->length() <= 1) return std::nullopt;
  return SessionTabMenuEntry{
      QStringLiteral("Move tab to new window"),
      bridge::whileAlive(this, [this, key, sessionId, close] {
        // Tab "second" in window 3 gives "3,second,<session id>,<move name>". The last three
        // values are filled in by one arg() call, so a percent sign in the key is not taken for a
        // placeholder.
        const QString line =
            QStringLiteral("%1,%2,%3,%4")
                .arg(ctx_.windowId().value_or(0))
                .arg(key, sessionId.toString(QUuid::WithoutBraces), QLatin1String(kind_.moveName));
        bridge::spawn(moveTabToNewWindow(&ctx_, QPointer<QObject>(this), line, close),
                      "move tab to new window");
      })};
}

SessionTabMenuEntry SessionTabsPage::fingerprintEntry(const QString& key,
                                                      std::function<void()> close) {
  return {QStringLiteral("Copy Fingerprint"), [&context = ctx_, key, close] {
            // The fingerprint is looked up at the click, so one that arrived after the menu opened
            // is still copied.
            const QString fingerprint = common::FingerprintState::isRegistered(context, key)
                                            ? common::FingerprintState::find(context, key)()
                                            : QString();
            common::onCopyFingerprint(context, fingerprint);
            if (close) close();
          }};
}

SessionTabMenuEntry SessionTabsPage::closeEntry(const QString& key, std::function<void()> close) {
  return {QStringLiteral("Close"), bridge::whileAlive(this, [this, key, close] {
            // The menu's close function goes along as done, so the menu closes after the tab did.
            bridge::spawn(closeTab(key, close), "close session tab");
          })};
}

void SessionTabsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window can be hidden and shown many times, but the handler and the position are set up on
  // the first show alone. endTabs() reads the same flag to know whether to remove the handler.
  if (shown_) return;
  shown_ = true;
  answerWindowCalls(ctx_, this, [this](const QString& method, const QString& args, int from) {
    return answerWindowCall(method, args, from);
  });
  // A window with a given screen rectangle or a moved tab is positioned by other means, and
  // restoring the stored position would undo that.
  if (hasScreenRect_ || takesMovedTab_) return;
  // Deferred by one turn so that the show event finishes first. The handle is kept in
  // restoreFrame_.
  restoreFrame_ = ctx_.clock().singleShot(0, this, [this] {
    bridge::spawn(
        restoreWindowPosition(ctx_, kind_.windowType, ctx_.windowId(), firstKey_, firstDisplay_),
        "restore window position");
  });
}

}  // namespace tellmora::desktop
