// isInputSourceUi follows the input source the core reports.
#include "models/input_source.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <QUuid>

namespace tellmora::models {
namespace {

TEST(InputSource, UiSourceIsInputSource2AsTheCoreReportsIt) {
  bridge::testing::testApp();
  standin::reset();
  auto window = bridge::testing::startWindow(bridge::DesktopType::remote, {.windowId = 1});
  EXPECT_TRUE(isInputSourceUi(*window));  // the stand-in starts on "Input source 2"

  bridge::testing::await(
      stateGlobal(*window).setInputSource(QUuid::createUuid(), QStringLiteral("Input source 1")));
  EXPECT_FALSE(isInputSourceUi(*window));
  // A source the machine does not offer is not taken by the core.
  bridge::testing::await(
      stateGlobal(*window).setInputSource(QUuid::createUuid(), QStringLiteral("Input source 9")));
  EXPECT_FALSE(isInputSourceUi(*window));
  window.reset();
  standin::reset();
}

}  // namespace
}  // namespace tellmora::models
