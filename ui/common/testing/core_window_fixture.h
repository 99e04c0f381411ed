// Test fixture: main windows started over the stand-in core (journal on),
// reset around every test.
#pragma once

#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "bridge/window_context.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tellmora::common::testing {

class CoreWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge::testing::testApp();
    standin::reset();
    standin::enableJournal(true);
  }
  void TearDown() override {
    windows_.clear();
    standin::reset();
  }

  // A started main window of a build that is a custom client or not; the
  // journal starts empty after it.
  bridge::WindowContext& window(bool customClient = false,
                                std::shared_ptr<bridge::Clock> clock = nullptr) {
    standin::setBuildFlag("is_custom_client", customClient);
    windows_.push_back(
        bridge::testing::startWindow(bridge::DesktopType::main, {.clock = std::move(clock)}));
    standin::clearJournal();
    return *windows_.back();
  }
  void closeWindows() { windows_.clear(); }

  // The text argument `arg` of every journaled call of `operation`, in order.
  static std::vector<std::string> sent(const std::string& operation, const std::string& arg) {
    std::vector<std::string> values;
    for (const auto& entry : standin::journal()) {
      if (entry.symbol != "wire_" + operation) continue;
      for (const auto& a : entry.args) {
        if (a.name == arg) values.push_back(std::get<std::string>(a.value));
      }
    }
    return values;
  }
  static int calls(const std::string& operation) {
    int count = 0;
    for (const auto& name : standin::callNames()) count += name == operation ? 1 : 0;
    return count;
  }

 private:
  std::vector<std::unique_ptr<bridge::WindowContext>> windows_;
};

// The same tests in a build that is not a custom client (false) and one that is.
class BothBuilds : public CoreWindowTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool custom() const { return GetParam(); }
};

}  // namespace tellmora::common::testing
