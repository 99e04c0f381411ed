// libFuzzer target: the core's global event stream of a main window on the
// stand-in core. Every line of the input is one event text, posted to the
// stream as the core would and read by PlatformFFI's global-event handler,
// which runs the handlers the window's models registered (the peer lists'
// loads through decodePeers and Peer::fromJson, their online-status index).
// A handler may fail its event; nothing may crash or trip a sanitizer. Each
// peer the recent, favourite and LAN lists hold must be written (as the
// lists, the address book and the group cache write it) into a record that
// reads back the same. The lists are emptied after each input; the log is
// dropped.
#include "bridge/event_map.h"
#include "bridge/platform_ffi.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "common/shared_objects.h"
#include "common/zels/login.h"
#include "models/model.h"
#include "models/peer_model.h"
#include "models/testing/hub_testing.h"
#include "standin_core.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using namespace tellmora;

namespace {

struct MainWindow {
  std::unique_ptr<bridge::WindowContext> window;
  std::shared_ptr<models::FFI> hub;
  QStringList loadEvents{QStringLiteral("load_recent_peers"), QStringLiteral("load_fav_peers"),
                         QStringLiteral("load_lan_peers"), QStringLiteral("load_group_peers"),
                         QStringLiteral("load_address_book_peers")};

  MainWindow() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    models::testing::guiApp();
    standin::reset();
    window = bridge::testing::startWindow(bridge::DesktopType::main);
    hub = std::make_shared<models::FFI>(*window);
    sharedObjects(*window).registerPermanent<models::FFI>(QString(), hub);
    bridge::testing::pumpPending();
  }

  // Every list back to empty, through its own handler.
  void forget() {
    for (const QString& name : loadEvents) {
      auto handled = window->platformFfi().tryHandle(bridge::EventMap::fromTexts(
          {{QStringLiteral("name"), name}, {QStringLiteral("peers"), QStringLiteral("[]")}}));
      (void)handled;
    }
    bridge::testing::pumpPending();
    hub->pendingCalls.clear();
  }
};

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

MainWindow& mainWindow() {
  static auto* w = new MainWindow();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MainWindow& w = mainWindow();
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (const QByteArray& line : input.split('\n')) {
    standin::postGlobalEvent("main", line.toStdString());
  }
  bridge::testing::pumpPending();
  for (const models::Peers* list : {w.hub->recentPeersModel.get(), w.hub->favoritePeersModel.get(),
                                    w.hub->lanPeersModel.get()}) {
    readBack(list);
  }
  w.forget();
  return 0;
}
