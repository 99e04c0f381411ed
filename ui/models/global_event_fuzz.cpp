// libFuzzer target: the core's global event streams of the App's windows on
// the stand-in core. Each input starts a main window and a connection
// manager window afresh (as the App starts them: the bridge's stream, the
// window's models and their event handlers), posts its lines and closes both.
// Every line of the input is one event text, posted as the core would: a line
// "cm:<text>" to the connection manager's stream, any other line to the main
// window's. PlatformFFI's global-event handler reads each one and runs the
// handlers the window registered (the peer lists' loads through decodePeers
// and Peer::fromJson, their online-status index, the plugin manager's list,
// the native UI requests, the update check; in the connection manager the
// theme and language, and its session dispatch for the rest). A line
// "cm-clients:<text>" is instead the core's list of the connection manager's
// clients (as the core keeps it of its peers), read when that window starts
// and again on its ticks; the clock of that window moves two ticks after the
// events.
// A handler may fail its event; nothing may crash or trip a sanitizer. Each
// peer the recent, favourite and LAN lists hold must be written (as the
// lists, the address book and the group cache write it) into a record that
// reads back the same. The log is dropped.
#include "bridge/platform_ffi.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "common/shared_objects.h"
#include "main.h"
#include "models/model.h"
#include "models/peer_model.h"
#include "models/server_model.h"
#include "platform/window_manager.h"
#include "standin_core.h"

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using namespace tellmora;

namespace {

void startApp() {
  static bool started = false;
  if (started) return;
  started = true;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  static int argc = 1;
  static char name[] = "global_event_fuzz";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

std::unique_ptr<AppWindow> openWindow(const QStringList& args,
                                      std::shared_ptr<bridge::testing::ManualClock> clock) {
  StartOptions options;
  options.clock = std::move(clock);
  options.device = std::make_unique<bridge::testing::FixedDeviceInfo>();
  options.windowManager = [](QWidget*) {
    return std::make_unique<platform::RecordingWindowManager>();
  };
  auto window = startWindow(args, std::move(options));
  if (!bridge::testing::pumpUntil([&] { return window->startupDone(); })) __builtin_trap();
  bridge::testing::pumpPending();
  return window;
}

std::string written(const models::Peer& peer) {
  return common::jsonText(peer.toJson()).toStdString();
}

void readBack(const models::Peers* list) {
  if (!list) return;
  for (const auto& peer : list->peers()) {
    const std::string text = written(*peer);
    if (written(models::Peer::fromJson(peer->toJson())) != text) __builtin_trap();
    if (written(models::Peer::copy(*peer)) != text) __builtin_trap();
    (void)models::Peer::fromJson(peer->toCustomJson(true));
    (void)models::Peer::fromJson(peer->toGroupCacheJson());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  startApp();
  standin::reset();
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QList<QByteArray> lines = input.split('\n');
  const QByteArray clients("cm-clients:");
  for (const QByteArray& line : lines) {
    if (line.startsWith(clients)) {
      standin::answer("cm_get_clients_state", line.mid(clients.size()).toStdString());
    }
  }
  auto main = openWindow({}, std::make_shared<bridge::testing::ManualClock>());
  auto cmClock = std::make_shared<bridge::testing::ManualClock>();
  auto cm = openWindow({QStringLiteral("--cm")}, cmClock);
  for (const QByteArray& line : lines) {
    if (line.startsWith(clients)) continue;
    if (line.startsWith("cm:")) {
      standin::postGlobalEvent("cm", line.mid(3).toStdString());
    } else {
      standin::postGlobalEvent("main", line.toStdString());
    }
  }
  bridge::testing::pumpPending();
  // Two of the connection manager's ticks: its first check of the core's
  // client list and the re-read when the lengths differ.
  for (int tick = 0; tick < 2; ++tick) {
    cmClock->advance(models::ServerModel::kTickMs);
    bridge::testing::pumpPending();
  }
  const auto hub = sharedObjects(main->context()).find<models::FFI>(QString());
  if (!hub) __builtin_trap();
  for (const models::Peers* list :
       {hub->recentPeersModel.get(), hub->favoritePeersModel.get(), hub->lanPeersModel.get()}) {
    readBack(list);
  }
  cm.reset();
  main.reset();
  bridge::testing::pumpPending();
  return 0;
}
