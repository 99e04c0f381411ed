// Test fixture: one window's binding over the stand-in core, reset around
// every test, with the call journal on.
#pragma once

#include "bridge/quorvex_impl.h"
#include "bridge/testing/event_loop.h"
#include "bridge/window_context.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <memory>

namespace tellmora::bridge::testing {

class BindingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    testApp();
    standin::reset();
    standin::enableJournal(true);
    bind = std::make_unique<QuorvexImpl>(context, CoreLibrary::process());
  }
  void TearDown() override {
    bind.reset();
    standin::reset();
  }

  // The port of the latest journal entry for `operation` (0 when none).
  static int64_t lastPort(const std::string& operation) {
    int64_t port = 0;
    for (const auto& entry : standin::journal()) {
      if (entry.symbol == "wire_" + operation) port = entry.port;
    }
    return port;
  }

  WindowContext context;
  std::unique_ptr<QuorvexImpl> bind;
};

}  // namespace tellmora::bridge::testing
