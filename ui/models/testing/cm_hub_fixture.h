// Test fixture: a "cm" window over the stand-in core on a virtual clock, its
// global hub listening to the window's events, and simulated clients.
#pragma once

#include "bridge/testing/event_loop.h"
#include "bridge/testing/log_capture.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "common/shared_objects.h"
#include "models/cm_window_hooks.h"
#include "models/model.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tellmora::models::testing {

class CmHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge::testing::testApp();
    standin::reset();
    standin::enableJournal(true);
    window_ = bridge::testing::startWindow(bridge::DesktopType::cm, {.clock = clock_});
    hub_ = std::make_shared<FFI>(*window_);
    sharedObjects(*window_).registerPermanent<FFI>(QString(), hub_);
    bridge::testing::await(hub_->serverModel->startService());
    standin::clearJournal();
    hooks().calls.clear();
  }
  void TearDown() override {
    hub_.reset();
    window_.reset();
    standin::reset();
  }

  bridge::WindowContext& window() { return *window_; }
  FFI& hub() { return *hub_; }
  ServerModel& server() { return *hub_->serverModel; }
  ChatModel& chat() { return *hub_->chatModel; }
  CmWindowHooks& hooks() { return cmWindowHooks(*window_); }

  static standin::IncomingClient client(int32_t id, std::string peerId, bool authorized = false) {
    standin::IncomingClient c;
    c.id = id;
    c.peerId = std::move(peerId);
    c.name = "user" + std::to_string(id);
    c.authorized = authorized;
    return c;
  }
  // Adds a client in the core and waits for the window to list it.
  void arrive(const standin::IncomingClient& c) {
    standin::addIncomingClient(c);
    ASSERT_TRUE(bridge::testing::pumpUntil([&] { return server().clientById(c.id) != nullptr; }));
  }
  // Runs the loop until the events posted so far are handled.
  static void settle() { bridge::testing::pumpPending(); }
  void advance(qint64 ms) {
    clock_->advance(ms);
    settle();
  }
  static int calls(const std::string& operation) {
    int count = 0;
    for (const auto& name : standin::callNames()) count += name == operation ? 1 : 0;
    return count;
  }

  std::shared_ptr<bridge::testing::ManualClock> clock_ =
      std::make_shared<bridge::testing::ManualClock>();
  std::unique_ptr<bridge::WindowContext> window_;
  std::shared_ptr<FFI> hub_;
};

}  // namespace tellmora::models::testing
