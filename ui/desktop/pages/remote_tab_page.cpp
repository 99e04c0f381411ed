/*
 * Runs the window that holds remote desktop sessions as tabs, from the JSON that opens it to the
 * calls other windows send it. Both the window arguments and a later "new_remote_desktop" call
 * pass through readRemoteLaunch, which either yields a complete launch or an error, and then reach
 * addRemoteTab. A tab's key is the peer id, which ties together page lookup, the tab menu and the
 * relative mouse modes. The rest prepares text for the user or the log, keeps a shared count of
 * tabs, and shows the hint for relative mouse mode.
 */
#include "desktop/pages/remote_tab_page.h"

#include "desktop/pages/session_tab_parts.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/or_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/log_masking.h"
#include "common/shared_objects.h"
#include "common/shared_state.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/window_frame.h"
#include "consts.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/tab_strip.h"
#include "models/connection_dialogs.h"
#include "models/cursor_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/remote_window_state.h"
#include "models/state_model.h"
#include "utils/multi_window_manager.h"

#include "json/reader.h"
#include "json/writer.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tellmora::desktop {

using bridge::Task;
using Answer = bridge::WindowCalls::Answer;

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// A key that is absent or null, else of one kind; a wrong kind is an error.
const zel::json::Value* member(const zel::json::Value& map, const char* key, zel::json::Kind kind,
                               QString& error) {
  const auto* value = map.find(key);
  // Null alone does not tell an absent key from a wrong type; the caller has to look at the error.
  // A "password" of null counts as absent, while a "password" of 5 sets the error.
  if (!value || value->is_null()) return nullptr;
  if (value->kind() != kind) {
    error = QStringLiteral("\"%1\" is of another type").arg(QLatin1String(key));
    return nullptr;
  }
  return value;
}

// Works on the value in place and at any depth, so {"a":[{"password":"x"}]} is masked too. A
// matching member is replaced whole, whatever its type, and key names must match exactly,
// including case.
void maskMembers(zel::json::Value& value) {
  if (value.is_object()) {
    for (auto& m : value.as_object()) {
      if (m.key == "password" || m.key == "switch_uuid" || m.key == "connToken") {
        m.value = zel::json::Value::string("***");
      } else {
        maskMembers(m.value);
      }
    }
  } else if (value.is_array()) {
    for (auto& item : value.as_array()) maskMembers(item);
  }
}

// Gives null for a null widget as well as for a page of another kind, as dynamic_cast does. The
// shared tab code receives it as a hook and so needs no knowledge of RemotePage.
std::shared_ptr<models::FFI> remoteHubOf(QWidget* page) {
  auto* remote = dynamic_cast<RemotePage*>(page);
  return remote ? remote->ffi() : nullptr;
}

}  // namespace

// ---- helpers -----------------------------------------------------------------

Observable<int>& RemoteCountState::init(bridge::WindowContext& window) {
  auto& shared = sharedObjects(window);
  auto found = shared.find<Observable<int>>(QLatin1String(kTag));
  if (!found) {
    found = std::make_shared<Observable<int>>(1);
    shared.registerObject<Observable<int>>(QLatin1String(kTag), found);
  }
  found->set(1);
  return *found;
}

// Requires an earlier init in the same window and throws otherwise. The reference stays good as
// long as the shared objects keep the count.
Observable<int>& RemoteCountState::find(bridge::WindowContext& window) {
  const auto found = sharedObjects(window).find<Observable<int>>(QLatin1String(kTag));
  if (!found) throw common::SharedStateMissing(QLatin1String(kTag));
  return *found;
}

// Unlike find, it does nothing when no count is registered, so it may be called in a window that
// never ran init.
void RemoteCountState::follow(bridge::WindowContext& window, int tabs) {
  if (const auto found = sharedObjects(window).find<Observable<int>>(QLatin1String(kTag)))
    found->set(tabs);
}

// Reads the launch strictly: one member of a wrong type refuses the whole launch instead of being
// ignored. On failure the result is empty and the error says why; on success the error is empty.
// Only "id" is required, and absent members leave the defaults in place.
std::optional<RemoteLaunch> readRemoteLaunch(const zel::json::Value& args, QString& error) {
  using zel::json::Kind;
  error.clear();
  if (!args.is_object()) {
    error = QStringLiteral("not a JSON object");
    return std::nullopt;
  }
  RemoteLaunch launch;
  auto& page = launch.page;
  const auto* id = member(args, "id", Kind::String, error);
  // Checked before the test for a missing id, since both cases return null and the type error
  // would otherwise be overwritten.
  if (!error.isEmpty()) return std::nullopt;
  if (!id) {
    error = QStringLiteral("no \"id\"");
    return std::nullopt;
  }
  page.id = text(id->as_string());
  if (const auto* v = member(args, "password", Kind::String, error))
    page.password = text(v->as_string());
  if (const auto* v = member(args, "forceRelay", Kind::Bool, error)) page.forceRelay = v->as_bool();
  if (const auto* v = member(args, "switch_uuid", Kind::String, error))
    page.switchUuid = text(v->as_string());
  if (const auto* v = member(args, "isSharedPassword", Kind::Bool, error))
    page.isSharedPassword = v->as_bool();
  // Text that does not parse gives a null QUuid, which is refused here so that a bad session id
  // never reaches the page.
  if (const auto* v = member(args, "session_id", Kind::String, error)) {
    const QUuid uuid = QUuid::fromString(text(v->as_string()).toLower());
    if (uuid.isNull()) {
      error = QStringLiteral("\"session_id\" is not a UUID");
      return std::nullopt;
    }
    page.sessionId = uuid;
  }
  if (const auto* v = member(args, "tab_window_id", Kind::Integer, error))
    page.tabWindowId = v->integer_as<int>();
  if (const auto* v = member(args, "display", Kind::Integer, error))
    page.display = v->integer_as<int>();
  // One bad item refuses the launch: [0, 1] is taken, [0, "1"] is not. An empty array gives an
  // empty list, which is not the same as leaving the key out.
  if (const auto* v = member(args, "displays", Kind::Array, error)) {
    QList<qint32> displays;
    for (const auto& item : v->as_array()) {
      const auto n = item.is_integer() ? item.integer_as<qint32>() : std::nullopt;
      if (!n) {
        error = QStringLiteral("\"displays\" holds a non-integer");
        return std::nullopt;
      }
      displays << *n;
    }
    page.displays = displays;
  }
  // Type errors of the optional members above are gathered up here, so a "display" of "2" fails at
  // this point. If several are wrong, the error names the last one.
  if (!error.isEmpty()) return std::nullopt;
  launch.screenRect = parseParamScreenRect(args);
  return launch;
}

// Prepares a call's argument for the log. JSON objects and arrays are masked by key and written
// out again, so {"id":"1","password":"x"} keeps its id and shows "***" for the password. Anything
// else, including a bare JSON string or number, goes through maskSecrets as text.
QString maskRemoteCallArgument(const QString& argument) {
  auto value = zel::json::parse(argument.toStdString());
  if (!value || !(value->is_object() || value->is_array())) return maskSecrets(argument);
  maskMembers(*value);
  std::string out;
  zel::json::Writer writer(out);
  writer.value(*value);
  return text(out);
}

// Breaks a long fingerprint into two lines. Eight groups of four with single spaces take 8 * 4 + 7
// = 39 characters, so the space at index 39 gives way to the line break. Without a space there the
// break is inserted and no character is lost. Up to 40 characters stay on one line.
QString fingerprintDisplayText(const QString& fingerprint) {
  if (fingerprint.isEmpty()) return QStringLiteral("N/A");
  if (fingerprint.size() <= 40) return fingerprint;
  if (fingerprint.at(39) == QLatin1Char(' '))
    return fingerprint.left(39) + QLatin1Char('\n') + fingerprint.mid(40);
  return fingerprint.left(39) + QLatin1Char('\n') + fingerprint.mid(39);
}

// The sentence is looked up whole for each of the four cases, so translators never have to join
// parts. A secure, relayed connection of stream type "Relay" reads "Relayed and encrypted
// connection (TCP)" before translation; an empty type adds no brackets.
QString connectionText(bridge::WindowContext& window, bool secure, bool direct,
                       const QString& streamType) {
  QString key;
  if (secure && direct) {
    key = QStringLiteral("Direct and encrypted connection");
  } else if (secure) {
    key = QStringLiteral("Relayed and encrypted connection");
  } else if (direct) {
    key = QStringLiteral("Direct and unencrypted connection");
  } else {
    key = QStringLiteral("Relayed and unencrypted connection");
  }
  QString result = common::translate(window, key);
  if (!streamType.isEmpty()) {
    const QString type = streamType == QLatin1String("Relay") ? QStringLiteral("TCP") : streamType;
    result += QStringLiteral(" (") + type + QLatin1Char(')');
  }
  return result;
}

// The hint that the relative mouse mode holds the pointer: shown while the
// selected tab's session is in that mode.
class RelativeMouseHint : public QWidget {
 public:
  RelativeMouseHint(bridge::WindowContext& ctx, DesktopTabController& controller)
      : ctx_(ctx), controller_(&controller) {
    setObjectName(QStringLiteral("relative-mouse-hint"));
    // The badge, then 8 before the next item; both go while hidden.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 8, 0);
    auto* badge = new QFrame(this);
    badge->setObjectName(QStringLiteral("relative-mouse-badge"));
    outer->addWidget(badge);
    badge->setStyleSheet(QStringLiteral(
        "QFrame#relative-mouse-badge { background: rgba(255,165,0,51);"
        " border: 1px solid rgba(255,165,0,128); border-radius: 4px; }"
        " QLabel { color: #FF8C00; font-size: 11px; background: transparent; border: none; }"));
    auto* row = new QHBoxLayout(badge);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(4);
    auto* mouse = new QLabel(badge);
    mouse->setPixmap(mousePicture());
    row->addWidget(mouse);
    auto* tip =
        new QLabel(common::translate(ctx, QStringLiteral("rel-mouse-exit-{Cmd+G}-tip")), badge);
    tip->setObjectName(QStringLiteral("relative-mouse-hint-text"));
    row->addWidget(tip);
    // The answer depends on which tab is selected and on the modes of all sessions, so a change in
    // either one is followed. The call at the end sets the first state, for which no signal comes.
    connect(&controller.state, &ObservableNotifier::changed, this, [this] { follow(); });
    connect(&models::stateGlobal(ctx).relativeMouseModes, &ObservableNotifier::changed, this,
            [this] { follow(); });
    follow();
  }

 private:
  // A small mouse in the hint's orange, 14 high.
  static QPixmap mousePicture() {
    // 28 device pixels at a ratio of 2 make a picture of 14 by 14. The ratio is set before the
    // painter is made, so the coordinates below are in the 14-unit space: the body runs from 3.5
    // to 10.5 across and from 1.5 to 12.5 down, centred on 7, 7.
    QPixmap pixmap(28, 28);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xFF, 0x8C, 0x00), 1.4));
    p.drawRoundedRect(QRectF(3.5, 1.5, 7, 11), 3.5, 3.5);
    p.drawLine(QPointF(7, 1.5), QPointF(7, 5.5));
    return pixmap;
  }

  // Starts from hidden, and stays so when the controller is gone, no tab is selected, the page is
  // not a remote one, or the tab's key has no entry among the modes.
  void follow() {
    bool on = false;
    if (controller_) {
      if (const auto* tab = controller_->state().selectedTab()) {
        if (dynamic_cast<RemotePage*>(tab->page.get()))
          on = models::stateGlobal(ctx_).relativeMouseModes().value(tab->key, false);
      }
    }
    setVisible(on);
  }

  bridge::WindowContext& ctx_;
  QPointer<DesktopTabController> controller_;
};

// ---- the tab page ----------------------------------------------------------------

ConnectionTabPage::ConnectionTabPage(bridge::WindowContext& ctx, const zel::json::Value& args,
                                     QWidget* parent)
    : SessionTabsPage(
          ctx, Kind{DesktopTabType::remoteScreen, WindowType::RemoteDesktop, "RemoteDesktop"},
          remoteHubOf, parent) {
  setObjectName(QStringLiteral("remote-tab-page"));

  QString error;
  auto launch = readRemoteLaunch(args, error);
  // Taken from the raw arguments, so the window's place is read even when the launch itself is
  // refused.
  takeScreenRect(args);
  // Arguments without an "id" are passed over in silence: the window then simply opens with no
  // first tab. Only a launch that named a peer and still failed is worth a warning.
  if (!launch && args.is_object() && args.find("id")) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("[Remote Page] bad window arguments: ") + error;
  }

  auto* tail = new QWidget;
  auto* tailRow = new QHBoxLayout(tail);
  tailRow->setContentsMargins(0, 0, 0, 0);
  tailRow->setSpacing(0);
  tailRow->addWidget(new RelativeMouseHint(ctx_, *controller_));
  tailRow->addWidget(new AddButton(ctx_));
  DesktopTabOptions options = tabOptions(tail, fingerprintDisplayText);

  // The first tab is added before the tab view is built below, so the view finds it already in the
  // controller.
  if (launch) {
    startWith(launch->page.id, launch->page.display);
    addRemoteTab(*launch);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Window events are passed on only to remote pages; for another widget the cast gives null and
  // the event is dropped.
  buildTabView(std::move(options), this, layout, [](QWidget* page, bridge::WindowEvent event) {
    if (auto* remote = dynamic_cast<RemotePage*>(page)) remote->onWindowEvent(event);
  });
}

// The tabs end here and not later in the base class, so this class's part of the object still
// exists while they close.
ConnectionTabPage::~ConnectionTabPage() { endTabs(); }

// Null for an unknown key and for a page of another kind, so callers have to check.
RemotePage* ConnectionTabPage::pageOf(const QString& key) const {
  return dynamic_cast<RemotePage*>(controller_->widget(key));
}

// The connection type state is set up before the page that belongs to it is made. Each tab gets a
// toolbar state of its own. The id becomes the tab's key, so callers first make sure that no tab
// has it, as newTab does with selectExisting.
void ConnectionTabPage::addRemoteTab(const RemoteLaunch& launch) {
  const QString id = launch.page.id;
  common::ConnectionTypeState::init(ctx_, id);
  auto toolbar = std::make_shared<ToolbarState>(ctx_);
  addSessionTab(id, new RemotePage(ctx_, launch.page, std::move(toolbar), controller_.get()));
}

// Removes the entry from a copy and sets the whole map, because only set tells the followers, such
// as the hint, about the change. A key without an entry causes no notification. Without this, a
// later tab for the same peer would start with the old mode's hint.
void ConnectionTabPage::forgetTab(const QString& key) {
  auto& state = models::stateGlobal(ctx_);
  if (state.relativeMouseModes().contains(key)) {
    auto modes = state.relativeMouseModes();
    modes.remove(key);
    state.relativeMouseModes.set(modes);
  }
}

// Builds the menu afresh from the session's present permissions, platform and view-only state. The
// result is empty when the key has no remote page. Actions run first and then call close, which
// may be empty and is tested each time.
std::vector<RemoteTabMenuEntry> ConnectionTabPage::tabMenuEntries(const QString& key,
                                                                  std::function<void()> close) {
  std::vector<RemoteTabMenuEntry> entries;
  RemotePage* page = pageOf(key);
  if (!page) return entries;
  const auto hub = page->ffi();
  const QUuid sessionId = hub->sessionId();
  auto& model = *hub->ffiModel;
  const auto& info = model.peerInfo();
  // A permission the peer has not reported counts as granted, so entries disappear only on an
  // explicit refusal.
  const auto granted = [&](const char* name) {
    return model.permissions().value(QLatin1String(name), true);
  };

  entries.push_back(toolbarEntry(page->toolbarStatePtr(), sessionId, close));
  if (auto move = moveTabEntry(key, sessionId, close)) entries.push_back(std::move(*move));
  const bool knownPlatform = info.platform == QLatin1String("Linux") ||
                             info.platform == QLatin1String("Windows") ||
                             info.platform == QLatin1String("Mac OS");
  // Both the permission and one of the three named platforms are needed: an "Android" peer gets no
  // restart entry even with "restart" granted. The action holds the hub by shared pointer, so it
  // stays valid while the menu is open.
  if (granted("restart") && knownPlatform) {
    entries.push_back({QStringLiteral("Restart remote device"), [hub, key, sessionId, close] {
                         // The same question as the toolbar's entry; the menu
                         // goes last (its entries go with it).
                         models::showRestartRemoteDevice(*hub, hub->ffiModel->peerInfo(), key,
                                                         sessionId);
                         if (close) close();
                       }});
  }
  if (granted("keyboard") && !model.viewOnly()) {
    entries.push_back({QStringLiteral("Insert Lock"), [this, sessionId, close] {
                         bridge::orLog("session_lock_screen", [&] {
                           bridge::spawn(ctx_.bind().sessionLockScreen(sessionId), "lock screen");
                         });
                         if (close) close();
                       }});
    // Lies inside the keyboard test, so it needs that permission and a session that is not
    // view-only. A "Linux" peer always qualifies then; others need sasEnabled.
    if (info.platform == QLatin1String("Linux") || info.sasEnabled) {
      entries.push_back({QStringLiteral("Insert Ctrl + Alt + Del"), [this, sessionId, close] {
                           bridge::orLog("session_ctrl_alt_del", [&] {
                             bridge::spawn(ctx_.bind().sessionCtrlAltDel(sessionId),
                                           "ctrl alt del");
                           });
                           if (close) close();
                         }});
    }
  }
  // An entry without label or action, setting the fingerprint and close entries apart from those
  // above.
  entries.push_back({QString(), nullptr});
  entries.push_back(fingerprintEntry(key, close));
  entries.push_back(closeEntry(key, close));
  return entries;
}

Task<Answer> ConnectionTabPage::answerWindowCall(QString method, QString argument,
                                                 int fromWindowId) {
  return handleWindowCall(std::move(method), std::move(argument), fromWindowId);
}

Task<Answer> ConnectionTabPage::handleWindowCall(QString method, QString argument,
                                                 int fromWindowId) {
  // The answer is a task that can go on after the page is gone, so each callback using the page is
  // wrapped in whileAlive. The one for toFront must still return a task, hence the second function
  // that gives a finished one.
  SessionWindowCallHooks hooks{
      .shared = {.hubOf = remoteHubOf,
                 .reload = bridge::whileAlive(this, [this] { reloadCurrentWindow(ctx_); }),
                 .toFront = bridge::whileAlive(
                     this, [this]() -> Task<void> { return windowOnTop(ctx_, ctx_.windowId()); },
                     [] { return bridge::readyTask(); }),
                 .logName = QStringLiteral("[Remote Page]")},
      .newTabMethod = QStringLiteral("new_remote_desktop"),
      .newTab = bridge::whileAlive(this, [this](const QString& line) {
        const auto parsed = zel::json::parse(line.toStdString());
        // This text stands only if parsing fails; readRemoteLaunch clears it and puts in its own
        // reason.
        QString error = QStringLiteral("not JSON");
        const auto launch = parsed ? readRemoteLaunch(*parsed, error) : std::nullopt;
        if (!launch) {
          qCWarning(bridge::lcBridge).noquote()
              << QStringLiteral("[Remote Page] new_remote_desktop: ") + error;
          return;
        }
        // Placed before the tab is added, so the length passed is the number of tabs already open:
        // 0 for the first.
        placeForNewConnection(launch->page.id, controller_->length(), launch->page.display,
                              launch->screenRect);
        // A peer that already has a tab is brought forward instead of opened twice, and the
        // password, relay choice and other session members of this launch are then not used.
        if (!selectExisting(launch->page.id)) addRemoteTab(*launch);
      })};
  // Passes a QPointer to the page rather than the page itself, so that the code answering can
  // notice when it has gone.
  return answerSessionWindowCall(&ctx_, QPointer<QObject>(this), controller_, std::move(method),
                                 std::move(argument), fromWindowId, std::move(hooks));
}

}  // namespace tellmora::desktop
