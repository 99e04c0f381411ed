// Arbitrary event texts through a connected session hub's dispatcher on the
// stand-in core. An input whose first byte is below the number of event
// names is that name (the last value: a name no handler knows) followed by
// the text of the other members; any other input is the whole event text.
// A handler may fail its event; nothing may crash or trip a sanitizer.
// Terminal 3 is registered afresh for every input, so "terminal_response"
// events reach a terminal model and its emulator. The plugin events reach a
// plugin manager (the demo plugin listed) and plugin UI models of their own,
// wired as the App wires the window's, made afresh for every input. The log
// is dropped.
#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "common/shared_objects.h"
#include "models/model.h"
#include "models/session_hooks.h"
#include "models/terminal_model.h"
#include "models/testing/hub_testing.h"
#include "plugin/plugin_manager.h"
#include "plugin/plugin_ui_models.h"
#include "standin_core.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

using namespace tellmora;

namespace {

struct Session {
  std::unique_ptr<bridge::WindowContext> window;
  std::shared_ptr<models::FFI> global;
  std::unique_ptr<models::FFI> hub;
  models::EventListener dispatch;
  QStringList names = models::FfiModel::eventNames();
  std::unique_ptr<plugin::PluginManager> plugins;
  std::unique_ptr<plugin::PluginUiModels> pluginUi;

  Session() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    models::testing::guiApp();
    standin::reset();
    standin::setQualityClock([] { return int64_t{0}; });
    window = bridge::testing::startWindow(bridge::DesktopType::remote,
                                          bridge::testing::TestWindowOptions{.windowId = 1});
    models::testing::initSharedStates(*window, QStringLiteral("p1"));
    global = std::make_shared<models::FFI>(*window);
    sharedObjects(*window).registerObject<models::FFI>(QString(), global);
    hub = std::make_unique<models::FFI>(*window);
    hub->start(QStringLiteral("p1"));
    bridge::testing::pumpUntil([this] { return hub->ffiModel->peerInfo().infoReceived(); });
    dispatch = hub->ffiModel->startEventListener(hub->sessionId(), QStringLiteral("p1"));
    hub->registerTerminalModel(kTerminalId,
                               std::make_shared<models::TerminalModel>(*hub, kTerminalId));
    freshPlugins();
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

  // The plugin manager starts with the stand-in core's demo plugin listed,
  // so install and uninstall events find a plugin.
  void freshPlugins() {
    plugins = std::make_unique<plugin::PluginManager>();
    plugins->handleEvent(bridge::EventMap::fromTexts(
        {{QStringLiteral("plugin_list"),
          QStringLiteral(R"([{"source":{"name":"simulated"},"meta":{"id":"p","name":"Demo",)"
                         R"("version":"1.0","author":"Tellmora"},"installed_version":"1.0"}])")}}));
    pluginUi = std::make_unique<plugin::PluginUiModels>(*window);
  }

  static constexpr int kTerminalId = 3;

  // What the session keeps of each event stays bounded across runs.
  void forget() {
    hub->pendingCalls.clear();
    global->pendingCalls.clear();
    models::sessionHooks(*window).calls.clear();
    hub->ffiModel->cachedPeerData().cursorDataList.clear();
    hub->unregisterTerminalModel(kTerminalId);
    hub->registerTerminalModel(kTerminalId,
                               std::make_shared<models::TerminalModel>(*hub, kTerminalId));
    freshPlugins();
  }
};

Session& session() {
  static auto* s = new Session();
  return *s;
}

QString eventText(const Session& s, const uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const int names = static_cast<int>(s.names.size());
  if (size == 0 || data[0] > names) return QString::fromUtf8(bytes);
  const QString name = data[0] < names ? s.names[data[0]] : QStringLiteral("no_such_event");
  QString members = QString::fromUtf8(bytes.mid(1)).trimmed();
  if (members.startsWith(QLatin1Char('{'))) members.remove(0, 1);
  const QString separator =
      members.isEmpty() || members.startsWith(QLatin1Char('}')) ? QString() : QStringLiteral(",");
  return QStringLiteral(R"({"name":")") + name + QLatin1Char('"') + separator + members;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Session& s = session();
  const auto event = bridge::EventMap::parse(eventText(s, data, size));
  if (event) {
    bridge::Task<void> handled = s.dispatch(*event);
    (void)handled;
    // Replies and started handlers run before the next input.
    bridge::testing::pumpPending();
  }
  s.forget();
  return 0;
}
