// Arbitrary event texts through connected session hubs' dispatchers on the
// stand-in core. Each line of an input is one event: a line whose first byte
// is below the number of event names is that name (the last value: a name no
// handler knows) followed by the text of the other members; any other line
// is the whole event text. Lines before the events may name the session's
// kind: "terminal" (its peer info opens terminal 3 in the core),
// "file_transfer", "view_camera"; and "take_over": another hub takes the
// session over from what this one cached of the peer once the events are in.
// A handler may fail its event; nothing may crash or trip a sanitizer.
//
// Every input gets a session hub of its own, started on the stand-in core
// (which sends its connection events through the hub's own stream) and
// closed at the end, and a connection manager's hub in a "cm" window, where
// the App's connection-manager events go; each event goes to both
// dispatchers. Terminal 3 is registered in the session hub before it starts,
// so "terminal_response" events reach a terminal model and its emulator; its
// view is laid out once the session is up, and its tab closed at the end. The
// plugin events reach a plugin manager (the demo plugin listed) and plugin UI
// models of their own, wired as the App wires the window's, and the plugin
// menu is read from them after each event as the toolbar reads it. After
// each event the loop runs until no reply of the core is outstanding (within
// a bound); the windows' clocks are virtual and move on once all events are
// in, and again once the session is closed, so what waits for a timer runs
// too. Every input frees what it allocated (the per-input leak check stays
// on). The log is dropped.
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "common/shared_objects.h"
#include "models/cm_window_hooks.h"
#include "models/model.h"
#include "models/session_dialogs.h"
#include "models/session_hooks.h"
#include "models/terminal_model.h"
#include "models/testing/hub_testing.h"
#include "plugin/plugin_manager.h"
#include "plugin/plugin_ui_models.h"
#include "standin_core.h"

#include <QByteArray>
#include <QList>
#include <QUuid>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

using namespace tellmora;

namespace {

constexpr int kTerminalId = 3;
// Loop rounds an event's replies may take; a call the core never answers
// ends the wait here.
constexpr int kSettleRounds = 32;
// How far the clocks move once all events are in: past the longest wait a
// handler starts (the terminal's open timeout).
constexpr int kClockStepMs = 6000;
// Every input's hubs use the same session ids: what the core keeps per
// session id stays bounded across inputs.
const QUuid kSessionId =
    QUuid::fromString(QStringLiteral("{0f6d2e4c-1b7a-4c39-9e51-3a8d5b2c7f01}"));
const QUuid kTakenSessionId =
    QUuid::fromString(QStringLiteral("{0f6d2e4c-1b7a-4c39-9e51-3a8d5b2c7f02}"));
const QUuid kCmSessionId =
    QUuid::fromString(QStringLiteral("{0f6d2e4c-1b7a-4c39-9e51-3a8d5b2c7f03}"));
// The terminal view's size in cells once laid out.
constexpr int kViewColumns = 100;
constexpr int kViewRows = 30;

// Runs the loop until the task is done, within the bound.
void finish(bridge::Task<void> task) {
  for (int round = 0; round < kSettleRounds && !task.isReady(); ++round)
    bridge::testing::pumpPending();
}

struct Session {
  using ManualClock = bridge::testing::ManualClock;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ManualClock> cmClock = std::make_shared<ManualClock>();
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<bridge::WindowContext> cmWindow;
  std::shared_ptr<models::FFI> global;
  std::unique_ptr<models::FFI> hub;
  std::shared_ptr<models::TerminalModel> terminal;
  terminal::TerminalEmulator* emulator = nullptr;  // the terminal model's
  std::shared_ptr<models::FFI> cmHub;
  models::EventListener dispatch;
  models::EventListener cmDispatch;
  QStringList names = models::FfiModel::eventNames();
  std::unique_ptr<plugin::PluginManager> plugins;
  std::unique_ptr<plugin::PluginUiModels> pluginUi;

  Session() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    models::testing::guiApp();
    standin::reset();
    standin::setQualityClock([] { return int64_t{0}; });
    window = bridge::testing::startWindow(
        bridge::DesktopType::remote,
        bridge::testing::TestWindowOptions{.windowId = 1, .clock = clock});
    models::testing::initSharedStates(*window, QStringLiteral("p1"));
    global = std::make_shared<models::FFI>(*window);
    sharedObjects(*window).registerObject<models::FFI>(QString(), global);
    cmWindow = bridge::testing::startWindow(bridge::DesktopType::cm,
                                            bridge::testing::TestWindowOptions{.clock = cmClock});
    auto& hooks = models::sessionHooks(*window);
    hooks.pluginManagerHandleEvent = [this](const bridge::EventMap& e) { plugins->handleEvent(e); };
    hooks.handlePluginEvent = [](const bridge::EventMap& e,
                                 std::function<void(const bridge::EventMap&)> msgBox) {
      plugin::handlePluginEvent(e, msgBox);
    };
    hooks.handleReloading = [this](const bridge::EventMap& e) { pluginUi->handleReloading(e); };
    hooks.handleOption = [this](const bridge::EventMap& e) {
      try {
        pluginUi->handleOption(e);
      } catch (const std::exception&) {
        // Dropped with a log line, as the App does.
      }
    };
  }

  std::size_t openPorts() const {
    return window->bind().inbox().openPortCount() + cmWindow->bind().inbox().openPortCount();
  }

  // Runs the loop until the replies asked for since `ports` were counted
  // have come (and what they started has run), within the bound.
  void settle(std::size_t ports) const {
    for (int round = 0; round < kSettleRounds; ++round) {
      bridge::testing::pumpPending();
      if (openPorts() <= ports) return;
    }
  }

  // A session hub started on the stand-in core as the App starts one, and a
  // connection manager's hub registered as its window's global hub.
  std::size_t open(const models::StartArgs& args) {
    hub = std::make_unique<models::FFI>(*window, kSessionId);
    auto engine = std::make_unique<terminal::TerminalEmulator>(80, 24);
    emulator = engine.get();
    terminal = std::make_shared<models::TerminalModel>(*hub, kTerminalId, std::move(engine));
    hub->registerTerminalModel(kTerminalId, terminal);
    const std::size_t before = openPorts();
    hub->start(QStringLiteral("p1"), args);
    // The session's stream stays open; its first events arrive now.
    settle(before + 1);
    // The terminal page's view is laid out: the engine takes its size.
    emulator->resize(kViewColumns, kViewRows, 8, 16);
    settle(before + 1);
    dispatch = hub->ffiModel->startEventListener(hub->sessionId(), QStringLiteral("p1"));
    cmHub = std::make_shared<models::FFI>(*cmWindow, kCmSessionId);
    sharedObjects(*cmWindow).registerObject<models::FFI>(QString(), cmHub);
    cmDispatch = cmHub->ffiModel->startEventListener(cmHub->sessionId(), QString());
    // The plugin manager starts with the stand-in core's demo plugin listed,
    // so install and uninstall events find a plugin.
    plugins = std::make_unique<plugin::PluginManager>();
    plugins->handleEvent(bridge::EventMap::fromTexts(
        {{QStringLiteral("plugin_list"),
          QStringLiteral(R"([{"source":{"name":"simulated"},"meta":{"id":"p","name":"Demo",)"
                         R"("version":"1.0","author":"Tellmora"},"installed_version":"1.0"}])")}}));
    pluginUi = std::make_unique<plugin::PluginUiModels>(*window);
    return openPorts();
  }

  void handle(const bridge::EventMap& event, std::size_t ports) {
    for (models::EventListener* to : {&dispatch, &cmDispatch}) {
      bridge::Task<void> handled = (*to)(event);
      (void)handled;
      settle(ports);
    }
    readPluginMenu();
  }

  // What the toolbar's plugin menu reads of the plugin models when opened:
  // each plugin's entries, a check box's state asked of the core unless an
  // option event set it.
  void readPluginMenu() const {
    const auto location = plugin::LocationItem::createLocationItem(*pluginUi, QStringLiteral("p1"));
    if (!location) return;
    for (const plugin::PluginItem& item : location->pluginItems()) (void)item.entries(*pluginUi);
  }

  // Another window takes the session over, as a tab dragged out does: it
  // asks this hub for what it cached of the peer (the text one window
  // answers another) and shows the session from it.
  void takeOver(std::size_t ports) {
    const QString answer = hub->ffiModel->cachedPeerData().toString();
    models::FFI taken(*window, kTakenSessionId);
    taken.start(QStringLiteral("p1"));
    settle(ports + 1);
    if (const auto data = models::CachedPeerData::fromString(answer)) {
      taken.ffiModel->setPermissions(*data->permissions);
      finish(taken.ffiModel->handleCachedPeerData(*data, QStringLiteral("p1")));
    }
    finish(taken.close(true));
  }

  void advanceClocks(std::size_t ports) {
    clock->advance(kClockStepMs);
    cmClock->advance(kClockStepMs);
    settle(ports);
  }

  // Timers started by the events fire; then both hubs go, the session
  // closed in the core (the timers of the closing fire too), and what the
  // session kept of the input with them.
  void close(std::size_t ports) {
    advanceClocks(ports);
    // The terminal's tab is closed, then the session.
    finish(terminal->closeTerminal());
    finish(hub->close(true));
    advanceClocks(0);
    dispatch = {};
    cmDispatch = {};
    emulator = nullptr;
    terminal.reset();
    hub.reset();
    sharedObjects(*cmWindow).remove<models::FFI>(QString());
    cmHub.reset();
    pluginUi.reset();
    plugins.reset();
    bridge::testing::pumpPending();
    // What the windows' recording doubles kept of the input goes with its
    // storage, so that every input frees what it allocated.
    global->pendingCalls = {};
    models::cmWindowHooks(*cmWindow).calls = {};
    for (bridge::WindowContext* on : {window.get(), cmWindow.get()}) {
      models::sessionHooks(*on).calls = {};
      auto& dialogs = models::sessionDialogs(*on);
      dialogs.shown = {};
      dialogs.msgBoxes = {};
      dialogs.toasts = {};
      dialogs.loadings = {};
      dialogs.saveFileNames = {};
      dialogs.windowCloses = 0;
    }
  }
};

Session& session() {
  static auto* s = new Session();
  return *s;
}

QString eventText(const Session& s, const QByteArray& line) {
  const int names = static_cast<int>(s.names.size());
  const auto first = static_cast<uint8_t>(line.at(0));
  if (first > names) return QString::fromUtf8(line);
  const QString name = first < names ? s.names[first] : QStringLiteral("no_such_event");
  QString members = QString::fromUtf8(line.mid(1)).trimmed();
  if (members.startsWith(QLatin1Char('{'))) members.remove(0, 1);
  const QString separator =
      members.isEmpty() || members.startsWith(QLatin1Char('}')) ? QString() : QStringLiteral(",");
  return QStringLiteral(R"({"name":")") + name + QLatin1Char('"') + separator + members;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Session& s = session();
  QList<QByteArray> lines =
      QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split('\n');
  // The session's kind and the take-over, named on lines before the events.
  models::StartArgs args;
  bool takeOver = false;
  for (; !lines.isEmpty(); lines.removeFirst()) {
    const QByteArray& line = lines.front();
    if (line == "terminal") {
      args.isTerminal = true;
    } else if (line == "file_transfer") {
      args.isFileTransfer = true;
    } else if (line == "view_camera") {
      args.isViewCamera = true;
    } else if (line == "take_over") {
      takeOver = true;
    } else {
      break;
    }
  }
  const std::size_t ports = s.open(args);
  for (const QByteArray& line : lines) {
    if (line.isEmpty()) continue;
    if (const auto event = bridge::EventMap::parse(eventText(s, line))) s.handle(*event, ports);
  }
  if (takeOver) s.takeOver(ports);
  s.close(ports);
  return 0;
}
