// The custom scale: stored text to percentage, the slider's two-piece
// mapping, the buttons at the limits, the 300 ms debounce on the window's
// clock and the apply's calls, also with a value arriving mid-apply.
#include "common/widgets/custom_scale_base.h"

#include "bridge/spawn.h"
#include "common/widgets/testing/session_hub_window.h"
#include "utils/scale.h"

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using bridge::testing::pumpPending;

// Checks the percentage helpers as plain functions, then drives a CustomScaleControls against a
// session whose calls are journalled and whose replies the tests script. In the fixture tests time
// moves only through advance(), which steps the window's clock and then pumps pending work.
// Results are read from two places: the journal shows what was sent to the session, and `reported`
// collects what the callback was told. Scripted answers must be set before the step that asks for
// them.
TEST(CustomScale, StoredTextAndMapping) {
  struct Stored {
    std::optional<QString> text;
    int percent;
  };
  // Missing or non-numeric text falls back to 100, while a number out of range is clamped to the
  // nearer limit, 5 or 1000.
  for (const Stored& c : {Stored{QStringLiteral("abc"), 100}, Stored{std::nullopt, 100},
                          Stored{QStringLiteral("2000"), 1000}, Stored{QStringLiteral("3"), 5},
                          Stored{QStringLiteral("250"), 250}}) {
    EXPECT_EQ(utils::parseCustomScalePercent(c.text), c.percent)
        << c.text.value_or(QStringLiteral("(none)")).toStdString();
  }
  // The scale is clamped like the percentage: 2000 counts as 1000, which gives 10.0.
  EXPECT_DOUBLE_EQ(utils::percentToScale(2000), 10.0);
  struct Pos {
    int percent;
    double position;
  };
  // 550 lies halfway between 100 and 1000, so it lands halfway between 1/3 and 1, at 2/3.
  for (const Pos& c : {Pos{5, 0}, Pos{100, 1.0 / 3}, Pos{550, 2.0 / 3}, Pos{1000, 1}}) {
    EXPECT_NEAR(mapPercentToPos(c.percent), c.position, 1e-12) << c.percent;
  }
  // Positions within about 0.006 of 1/3 stick to it, on both sides; the ends are clamped to 0 and
  // 1.
  EXPECT_DOUBLE_EQ(snapNormalizedPos(1.0 / 3 + 0.0059), 1.0 / 3);
  EXPECT_DOUBLE_EQ(snapNormalizedPos(1.0 / 3 - 0.0059), 1.0 / 3);
  EXPECT_NE(snapNormalizedPos(1.0 / 3 + 0.007), 1.0 / 3);
  EXPECT_DOUBLE_EQ(snapNormalizedPos(-0.2), 0);
  EXPECT_DOUBLE_EQ(snapNormalizedPos(1.3), 1);
  struct Back {
    double position;
    int percent;
  };
  // 0.33 snaps to 1/3 and so gives 100. 0.34 is 0.0067 away, escapes the snap and gives 100 +
  // 0.0067 * 1350 = 109. On the lower piece 0.1 gives 5 + 0.1 * 285 = 33.5, rounded to 34.
  for (const Back& c : {Back{0.33, 100}, Back{0.34, 109}, Back{0.5, 325}, Back{0.1, 34}}) {
    EXPECT_EQ(mapPosToPercent(snapNormalizedPos(c.position)), c.percent) << c.position;
  }
}

class CustomScaleControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w = std::make_unique<testing::SessionHubWindow>();
    // A failure here skips the test body but TearDown still runs, with `controls` null.
    ASSERT_TRUE(w->connected);
    controls = std::make_unique<CustomScaleControls>(*w->window->context, *w->hub,
                                                     [this](int p) { reported.push_back(p); });
  }
  // The controls go first because they hold a reference to the window's context.
  void TearDown() override {
    controls.reset();
    w.reset();
  }
  void advance(int ms) {
    w->window->clock->advance(ms);
    pumpPending();
  }
  // The text argument `name` of each call of `symbol`.
  static std::vector<std::string> sent(const char* symbol, const char* name) {
    std::vector<std::string> values;
    for (const auto& e : standin::journal()) {
      if (e.symbol != symbol) continue;
      for (const auto& a : e.args) {
        if (a.name == name) values.push_back(std::get<std::string>(a.value));
      }
    }
    return values;
  }
  static std::vector<std::string> stored() { return sent("wire_session_set_ui_option", "v"); }

  std::unique_ptr<testing::SessionHubWindow> w;
  std::unique_ptr<CustomScaleControls> controls;
  std::vector<int> reported;
};

TEST_F(CustomScaleControlsTest, ThreeMovesGiveOneApplyWithTheLastAndSwitchToCustom) {
  standin::answer("session_get_view_style", "original");
  controls->onSliderChanged(0.1);
  advance(100);
  controls->onSliderChanged(0.34);
  advance(100);
  controls->onSliderChanged(0.5);
  EXPECT_EQ(controls->percent(), 325);
  // The third move restarted the wait, so 299 ms after it nothing may have been sent, although 499
  // ms have passed since the first.
  advance(299);
  EXPECT_TRUE(stored().empty());
  advance(1);
  EXPECT_EQ(stored(), (std::vector<std::string>{"325"}));
  EXPECT_EQ(sent("wire_session_set_ui_option", "k"),
            (std::vector<std::string>{"custom_scale_percent"}));
  EXPECT_EQ(sent("wire_session_set_view_style", "value"), (std::vector<std::string>{"custom"}));
  const auto names = standin::callNames();
  auto at = [&](const char* name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  EXPECT_LT(at("session_set_ui_option"), at("session_get_view_style"));
  EXPECT_LT(at("session_get_view_style"), at("session_set_view_style"));
  // A name that is not found yields names.size(), which would satisfy the comparison above; this
  // rules that out.
  EXPECT_NE(at("session_set_view_style"), static_cast<long>(names.size()));
  EXPECT_FALSE(controls->applying());
  // Shown at once for each move, then once more when applied.
  EXPECT_EQ(reported, (std::vector<int>{34, 109, 325, 325}));
}

TEST_F(CustomScaleControlsTest, IncreaseAtTheTopStaysAndStillWrites) {
  controls->onSliderChanged(1.0);
  advance(300);
  // Drops the traces of the move to the top, so that the 1000 seen below can only come from the
  // nudge.
  standin::clearJournal();
  reported.clear();
  controls->nudgeScale(+1);
  EXPECT_EQ(controls->percent(), 1000);
  EXPECT_DOUBLE_EQ(controls->position(), 1.0);
  advance(300);
  EXPECT_EQ(stored(), (std::vector<std::string>{"1000"}));
  EXPECT_EQ(reported.front(), 1000);
}

TEST_F(CustomScaleControlsTest, AValueArrivingMidApplyIsAppliedAfter) {
  standin::answer("session_get_view_style", "custom");
  standin::delayReplies("session_set_ui_option");
  controls->nudgeScale(+1);  // 101
  advance(300);
  ASSERT_TRUE(controls->applying());
  controls->nudgeScale(+1);  // 102, delivered while the first apply runs
  advance(300);
  EXPECT_EQ(stored(), (std::vector<std::string>{"101"}));
  // The first release ends the apply of 101, which starts the queued 102; that one's reply is held
  // back too and needs the second release.
  standin::releaseDelayed();
  pumpPending();
  standin::releaseDelayed();
  pumpPending();
  EXPECT_EQ(stored(), (std::vector<std::string>{"101", "102"}));
  EXPECT_TRUE(sent("wire_session_set_view_style", "value").empty());  // already "custom"
  EXPECT_EQ(controls->percent(), 102);
  EXPECT_FALSE(controls->applying());
}

TEST_F(CustomScaleControlsTest, InitReadsTheStoredPercentage) {
  standin::answer("session_get_ui_option", "2000");
  bridge::spawn(controls->init(), "init");
  pumpPending();
  EXPECT_EQ(controls->percent(), 1000);
  EXPECT_DOUBLE_EQ(controls->position(), 1.0);
}

}  // namespace
}  // namespace tellmora::common
