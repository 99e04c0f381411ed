// Test fixture: a main window over the stand-in core on a manual clock, its
// global hub, and the stand-in account server (seeded with demo / "pw") as
// the API server, with demo logged in unless the test asks for no login.
#pragma once

#include "account_server.h"
#include "bridge/quorvex_impl.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "common/shared_objects.h"
#include "common/testing/core_window_fixture.h"
#include "models/model.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace tellmora::models::testing {

class AccountHubTest : public common::testing::CoreWindowTest {
 protected:
  explicit AccountHubTest(bool loggedIn = true) : loggedIn_(loggedIn) {}

  void SetUp() override {
    CoreWindowTest::SetUp();
    standin::seedDemo(server, "pw");
    clock = std::make_shared<bridge::testing::ManualClock>();
    ctx = &window(false, clock);
    standin::setOption(standin::OptionStore::Machine, "api-server", server.url());
    hub = std::make_shared<FFI>(*ctx);
    sharedObjects(*ctx).registerPermanent<FFI>(QString(), hub);
    if (loggedIn_) logIn("demo");
  }
  void TearDown() override {
    hub.reset();
    CoreWindowTest::TearDown();
  }
  // A fresh token of `name` stored, and `name` the hub's user.
  void logIn(const std::string& name) {
    token = server.issueToken(name);
    standin::setOption(standin::OptionStore::Local, "access_token", token);
    hub->userModel->userName.set(QString::fromStdString(name));
  }
  // Runs the task to its end, the clock moving on by the core's poll interval.
  template <typename T>
  T finish(bridge::Task<T> task) {
    if (!bridge::testing::pumpUntil([&] {
          clock->advance(bridge::CoreHttp::kPollIntervalMs);
          return task.isReady();
        })) {
      throw std::runtime_error("task did not complete");
    }
    return task.result();
  }

  standin::StandInAccountServer server;
  std::shared_ptr<bridge::testing::ManualClock> clock;
  bridge::WindowContext* ctx = nullptr;
  std::shared_ptr<FFI> hub;
  std::string token;

 private:
  bool loggedIn_;
};

}  // namespace tellmora::models::testing
