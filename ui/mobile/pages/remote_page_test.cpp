// The soft keyboard's translation of field changes, and its reset in two
// 30 ms steps.
#include "mobile/pages/remote_page.h"

#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "models/testing/hub_testing.h"

#include <gtest/gtest.h>

namespace tellmora::mobile {
namespace {

using Kind = SoftKeyboardAction::Kind;

TEST(SoftKeyboardTranslation, FieldChangesBecomeKeysOrText) {
  const QString filler = softKeyboardInitText();
  ASSERT_EQ(filler.size(), 1024);
  struct Case {
    QString before;
    QString after;
    std::vector<SoftKeyboardAction> sent;
  };
  // The same "()" is tried twice: after the filler it also asks for a reset, but in place of the
  // filler it is only text. The last case swaps the final filler character for "z"; the length
  // stays 1024, so nothing is sent.
  const Case cases[] = {
      {filler, filler + QStringLiteral("a"), {{Kind::key, QStringLiteral("a")}}},
      {filler, filler + QStringLiteral("\n"), {{Kind::key, QStringLiteral("VK_RETURN")}}},
      {filler, filler + QStringLiteral(" "), {{Kind::key, QStringLiteral("VK_SPACE")}}},
      {filler + QStringLiteral("abc"), filler, {{Kind::key, QStringLiteral("VK_BACK")}}},
      {filler, QStringLiteral("x"), {{Kind::key, QStringLiteral("x")}}},
      {filler, filler + QStringLiteral("hello"), {{Kind::text, QStringLiteral("hello")}}},
      {filler,
       filler + QStringLiteral("()"),
       {{Kind::text, QStringLiteral("()")}, {Kind::reset, QString()}}},
      {filler, QStringLiteral("()"), {{Kind::text, QStringLiteral("()")}}},
      {filler, filler + QStringLiteral("ab"), {{Kind::text, QStringLiteral("ab")}}},
      {filler, filler.left(1023) + QStringLiteral("z"), {}},
  };
  for (const auto& c : cases) {
    // Shows only the last 8 characters, as the filler would bury the part that differs.
    SCOPED_TRACE(c.after.right(8).toStdString());
    EXPECT_EQ(translateSoftKeyboardInput(c.before, c.after), c.sent);
  }
}

TEST(SoftKeyboardInputTest, ABracketPairResetsTheFieldAndFocusesItTwoStepsLater) {
  models::testing::guiApp();
  standin::reset();
  auto clock = std::make_shared<bridge::testing::ManualClock>();
  auto window =
      bridge::testing::startWindow(bridge::DesktopType::remote, {.windowId = 1, .clock = clock});
  SoftKeyboardInput input(*window);
  QString field;
  int focused = 0;
  // Both hooks are set before the input, since the reset calls setFieldText while the change is
  // still being handled.
  input.setFieldText = [&](const QString& text) { field = text; };
  input.focusField = [&] { ++focused; };
  // Typing the pair after the filler yields text and then a reset, so field and remembered text
  // are back to the filler on return.
  input.handleSoftKeyboardInput(softKeyboardInitText() + QStringLiteral("()"));
  EXPECT_EQ(field, softKeyboardInitText());
  EXPECT_EQ(input.softKeyboardText(), softKeyboardInitText());
  EXPECT_FALSE(input.editShown());
  // One millisecond short of the first step the field is still hidden; at 30 ms it is shown, but
  // not yet focused.
  clock->advance(29);
  EXPECT_FALSE(input.editShown());
  clock->advance(1);
  EXPECT_TRUE(input.editShown());
  EXPECT_EQ(focused, 0);
  // The second step starts when the first one fires, so the focus comes 60 ms after the reset.
  clock->advance(30);
  EXPECT_EQ(focused, 1);
}

}  // namespace
}  // namespace tellmora::mobile
