// Per-window objects hung on the window context.
#include "bridge/window_context.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tellmora::bridge {
namespace {

// A static list, because the destructors that write to it run after the objects under test are out
// of reach.
std::vector<std::string>& goneOrder() {
  static std::vector<std::string> order;
  return order;
}

struct Plain {
  ~Plain() { goneOrder().push_back("plain"); }
  int value = 7;
};

// Made from the context; uses an earlier slot while it goes.
struct WithContext {
  // Asks for Plain during its own construction. slot() stores an object only once it is built, so
  // Plain lands in front of this one and is destroyed after it.
  explicit WithContext(WindowContext& context) : window(context) { window.slot<Plain>(); }
  ~WithContext() {
    // findSlot and not slot, which would create a new Plain if the old one had gone and so hide a
    // wrong order.
    goneOrder().push_back(window.findSlot<Plain>() ? "with context (plain still there)"
                                                   : "with context");
    // The binding object is still there while slots go.
    (void)window.platformFfi();
  }
  WindowContext& window;
};

TEST(WindowContextSlots, MadeOnceOnFirstUseAndGoneNewestFirst) {
  testing::testApp();
  // The list outlives a test, so entries from an earlier run in the same process would spoil the
  // comparison.
  goneOrder().clear();
  {
    WindowContext context;
    EXPECT_EQ(context.findSlot<Plain>(), nullptr);
    // One call makes two slots: Plain from within the constructor, then WithContext.
    auto& with = context.slot<WithContext>();
    EXPECT_EQ(&with.window, &context);
    EXPECT_EQ(&context.slot<WithContext>(), &with);
    EXPECT_EQ(context.slot<Plain>().value, 7);
    EXPECT_EQ(context.findSlot<Plain>(), &context.slot<Plain>());
  }
  // Stored as Plain, WithContext; destroyed from the back, so WithContext reports first and still
  // finds Plain.
  EXPECT_EQ(goneOrder(), (std::vector<std::string>{"with context (plain still there)", "plain"}));
}

TEST(WindowContextSlots, IdentityAndClockComeFromTheSetup) {
  testing::testApp();
  auto clock = std::make_shared<testing::ManualClock>();
  WindowSetup setup;
  setup.bootArgs =
      QStringList{QStringLiteral("multi_window"), QStringLiteral("3"), QStringLiteral("{}")};
  setup.desktopType = DesktopType::terminal;
  setup.windowId = 3;
  setup.windowType = WindowType::Terminal;
  // Shares ownership, so the test keeps its pointer and can check below that the context uses this
  // very clock.
  setup.clock = clock;
  WindowContext context(std::move(setup));
  EXPECT_EQ(context.bootArgs().size(), 3);
  EXPECT_EQ(context.desktopType(), DesktopType::terminal);
  EXPECT_EQ(context.windowId(), 3);
  EXPECT_EQ(context.windowType(), WindowType::Terminal);
  EXPECT_EQ(&context.clock(), clock.get());
  EXPECT_FALSE(context.cmWindowReady);

  WindowContext installer;
  EXPECT_FALSE(installer.desktopType().has_value());
  EXPECT_FALSE(installer.windowId().has_value());
  // clock() returns the base type, so the cast is what shows that the default was chosen.
  EXPECT_NE(dynamic_cast<SystemClock*>(&installer.clock()), nullptr);
  EXPECT_EQ(desktopTypeText(DesktopType::fileTransfer), QStringLiteral("DesktopType.fileTransfer"));
}

}  // namespace
}  // namespace tellmora::bridge
