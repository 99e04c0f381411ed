// Test fixture: the connection manager's window as the host starts it
// ("--cm"), on a virtual clock, with simulated clients of the stand-in core.
#pragma once

#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "desktop/pages/server_page/connection_card.h"
#include "desktop/pages/server_page/server_page.h"
#include "main.h"
#include "models/model.h"
#include "platform/window_manager.h"
#include "recording_host.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tellmora::desktop::testing {

// The helpers look widgets up on each call instead of storing them, because cards and the page can
// be replaced or deleted during a test; page() and card() then give null.
class CmWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
    standin::enableJournal(true);
  }
  void TearDown() override {
    // The window goes first, while the host and clock it uses are alive; the pump then runs what
    // it left on the event loop, and only after that is the core reset.
    window.reset();
    bridge::testing::pumpPending();
    standin::reset();
  }
  // Starts the window; a recording window manager unless `real`.
  void start(bool real = false) {
    // The clock is shared with the window, so a test moves the window's timers through its own
    // pointer.
    StartOptions options;
    options.host = &host;
    options.clock = clock;
    options.device = std::make_unique<bridge::testing::FixedDeviceInfo>();
    if (!real) {
      options.windowManager = [this](QWidget*) {
        auto made = std::make_unique<platform::RecordingWindowManager>();
        // The window owns the manager; this pointer is for looking only. It is valid from start()
        // until the window goes, and stays null with `real`.
        wm = made.get();
        return made;
      };
    }
    window = startWindow({QStringLiteral("--cm")}, std::move(options));
    ASSERT_TRUE(bridge::testing::pumpUntil([&] { return window->startupDone(); }));
    bridge::testing::pumpPending();
  }
  bridge::WindowContext& ctx() { return window->context(); }
  models::FFI& hub() { return *models::globalFFI(ctx()); }
  models::ServerModel& server() { return *hub().serverModel; }
  DesktopServerPage* page() { return window->root().findChild<DesktopServerPage*>(); }
  static standin::IncomingClient client(int32_t id, std::string peerId, std::string name,
                                        bool authorized = true) {
    standin::IncomingClient c;
    c.id = id;
    c.peerId = std::move(peerId);
    c.name = std::move(name);
    c.authorized = authorized;
    return c;
  }
  void arrive(const standin::IncomingClient& c) {
    standin::addIncomingClient(c);
    // The wait is for the id to be known, so for a client already listed it ends at once and a
    // changed field needs its own wait. The zero advance then fires timers that are due
    // immediately.
    ASSERT_TRUE(bridge::testing::pumpUntil([&] { return server().clientById(c.id) != nullptr; }));
    advance(0);
  }
  void advance(qint64 ms) {
    clock->advance(ms);
    bridge::testing::pumpPending();
  }
  ConnectionCard* card(int id) {
    return window->root().findChild<ConnectionCard*>(QStringLiteral("cm-card-") +
                                                     QString::number(id));
  }
  template <class T = QWidget>
  T* in(QWidget* root, const QString& name) {
    // A null root is passed through as null, so a lookup in a missing card gives no widget instead
    // of a crash.
    return root ? root->findChild<T*>(name) : nullptr;
  }

  standin::host::RecordingHost host;
  std::shared_ptr<bridge::testing::ManualClock> clock =
      std::make_shared<bridge::testing::ManualClock>();
  platform::RecordingWindowManager* wm = nullptr;
  std::unique_ptr<AppWindow> window;
};

}  // namespace tellmora::desktop::testing
