#include "models/canvas_model.h"

#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "models/model.h"
#include "models/testing/hub_testing.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <limits>

namespace tellmora::models {
namespace {

using bridge::DesktopType;
using bridge::testing::await;
using bridge::testing::LogCapture;
using bridge::testing::pumpPending;
using bridge::testing::startWindow;
using bridge::testing::TestWindowOptions;

// A window whose canvas area is `canvas` once the margins are added.
class FakeView : public CanvasView {
 public:
  QSizeF logicalSize() const override { return window; }
  double devicePixelRatio() const override { return ratio; }
  double topPadding() const override { return 0; }
  QSizeF window;
  // At ratio 2 one image pixel takes half a logical pixel, so the "original" style comes out as
  // scale 0.5.
  double ratio = 2;
};

class FakeScroll : public ScrollClient {
 public:
  FakeScroll(double max, double inside) : max_(max), inside_(inside) {}
  double pixels() const override { return pixels_; }
  double minScrollExtent() const override { return 0; }
  double maxScrollExtent() const override { return max_; }
  double extentInside() const override { return inside_; }
  // Stores the value unclamped, so a position that stops at the maximum shows that the model
  // limited it, not the view.
  void jumpTo(double value) override { pixels_ = value; }
  double pixels_ = 0;

 private:
  double max_;
  double inside_;
};

class FakeTicker : public FrameTicker {
 public:
  explicit FakeTicker(std::function<void(double)> tick) : tick_(std::move(tick)) {}
  void start() override { active_ = true; }
  void stop() override { active_ = false; }
  bool isActive() const override { return active_; }
  void fire(double elapsed) {
    // A stopped ticker swallows the tick, as a real one would deliver none.
    if (active_) tick_(elapsed);
  }

 private:
  std::function<void(double)> tick_;
  bool active_ = false;
};

class FakeTickers : public TickerSource {
 public:
  std::unique_ptr<FrameTicker> createTicker(std::function<void(double)> onTick) override {
    auto ticker = std::make_unique<FakeTicker>(std::move(onTick));
    // Borrowed pointer: the caller owns the ticker, so it is valid just as long as the fallback
    // state that holds it.
    last = ticker.get();
    return ticker;
  }
  FakeTicker* last = nullptr;
};

class CanvasModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::guiApp();
    bridge::testing::testApp();
    standin::reset();
    window = startWindow(DesktopType::remote, TestWindowOptions{.windowId = 1});
    window->setWindowCalls(&calls);
    hub = std::make_unique<FFI>(*window);
    hub->ffiModel->rect = QRectF(0, 0, 1920, 1080);
    canvas().setView(&view);
    setCanvasSize(1000, 600);
  }
  void TearDown() override {
    pumpPending();
    // The hub is built on a reference to the window, so it has to go first.
    hub.reset();
    window.reset();
    standin::reset();
  }
  CanvasModel& canvas() { return *hub->canvasModel; }
  void setCanvasSize(double w, double h) {
    // The model subtracts its margins from the window, so they are added here; the canvas is then
    // exactly w × h whatever the margins are.
    view.window = QSizeF(w + canvas().leftToEdge() + canvas().rightToEdge(),
                         h + canvas().topToEdge() + canvas().bottomToEdge());
  }
  void applyStyle(const char* style) {
    standin::answer("session_get_view_style", standin::Value(std::string(style)));
    await(canvas().updateViewStyle());
  }

  FakeView view;
  bridge::testing::RecordingWindowCalls calls;
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<FFI> hub;
};

TEST_F(CanvasModelTest, ViewStylesScaleAndCentreTheImage) {
  struct Row {
    const char* style;
    bool rect;
    double scale, x, y;
    bool overflow;
  };
  // Scale, then centring: adaptive takes the smaller of 1000/1920 and 600/1080, so the image is
  // 562.5 high and y = (600 − 562.5) / 2 = 18.75. Custom is 150 % over ratio 2 = 0.75, making the
  // image 1440 × 810 and x = (1000 − 1440) / 2 = −220. A negative offset means that the image
  // overflows.
  const std::vector<Row> rows = {
      {"adaptive", true, 1000.0 / 1920, 0, 18.75, false}, {"original", true, 0.5, 20, 30, false},
      {"custom", true, 0.75, -220, -105, true},           {"", true, 1, -460, -240, true},
      {"adaptive", false, 600.0 / 720, 50, 0, false},
  };
  standin::answer("session_get_ui_option", standin::Value(std::string("150")));
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.style) + (row.rect ? "" : " without rectangle"));
    canvas().viewStyle = ViewStyle::defaultViewStyle();
    // Without a rectangle the size falls back to 1080 × 720, hence 600/720 and x = (1000 − 900) /
    // 2 = 50. The rectangle is not restored, so this row must stay last.
    if (!row.rect) hub->ffiModel->rect.reset();
    applyStyle(row.style);
    EXPECT_DOUBLE_EQ(canvas().scale, row.scale);
    EXPECT_NEAR(canvas().x, row.x, 1e-9);
    EXPECT_NEAR(canvas().y, row.y, 1e-9);
    EXPECT_EQ(canvas().imageOverflow(), row.overflow);
    EXPECT_EQ(canvas().devicePixelRatio, 2);
  }
}

TEST_F(CanvasModelTest, AnUnchangedStyleIsSkippedToHundredthsButCustomAlwaysReapplies) {
  QSignalSpy notified(&canvas(), &CanvasModel::changed);
  applyStyle("adaptive");
  EXPECT_EQ(notified.count(), 1);
  // 1000.004 rounds to 100000 hundredths, the same as 1000, so the update is skipped; 1000.006
  // rounds to 100001 and counts as a change.
  setCanvasSize(1000.004, 600);
  applyStyle("adaptive");
  EXPECT_EQ(notified.count(), 1);
  setCanvasSize(1000.006, 600);
  applyStyle("adaptive");
  EXPECT_EQ(notified.count(), 2);
  // The percent is stored apart from the style, so an equal custom style may still mean a new
  // scale; both calls notify.
  applyStyle("custom");
  applyStyle("custom");
  EXPECT_EQ(notified.count(), 4);
  // No stored percent: 100.
  EXPECT_DOUBLE_EQ(canvas().scale, 0.5);
}

TEST_F(CanvasModelTest, AFailingCustomScaleReadIsLoggedAndCountsAsOne) {
  LogCapture log;
  standin::fail("session_get_ui_option", "gone", "no option store");
  applyStyle("custom");
  EXPECT_TRUE(log.contains(QStringLiteral("Error in getSessionCustomScale: ")));
  // 1, over the device pixel ratio 2; the image centred at that scale.
  EXPECT_DOUBLE_EQ(canvas().scale, 0.5);
  EXPECT_DOUBLE_EQ(canvas().x, (1000 - 960) / 2.0);
}

TEST_F(CanvasModelTest, ATabClosedWhileTheCustomScaleIsReadTouchesNothing) {
  standin::answer("session_get_view_style", standin::Value(std::string("custom")));
  standin::delayReplies("session_get_ui_option");
  // Spawned, not awaited: the reply is held back, so the task stays suspended at the custom scale
  // read while the hub is destroyed.
  bridge::spawn(canvas().updateViewStyle(), "view style");
  pumpPending();
  ASSERT_EQ(standin::delayedCount(), 1u);
  hub.reset();  // the session's tab closes with the read pending
  standin::releaseDelayed();
  pumpPending();  // under ASan a write into the freed model fails here
}

TEST_F(CanvasModelTest, AViewStyleUpdateSendsThePointerAgain) {
  standin::enableJournal(true);
  // The pointer position is in window coordinates; with the margins added it lies at (100, 50)
  // inside the canvas.
  hub->inputModel->setLastPointerPos(
      QPointF(100 + canvas().leftToEdge(), 50 + canvas().topToEdge()));
  applyStyle("adaptive");  // no pointer over the image: nothing to send
  hub->inputModel->pointer().setPointerInImage(true);
  applyStyle("original");
  std::vector<std::string> moves;
  for (const auto& entry : standin::journal()) {
    if (entry.symbol != "wire_session_send_mouse") continue;
    for (const auto& arg : entry.args) {
      if (arg.name == "msg") moves.push_back(std::get<std::string>(arg.value));
    }
  }
  // Remote (100 − 20) / 0.5 and (50 − 30) / 0.5 under the new geometry.
  EXPECT_EQ(moves, std::vector<std::string>{R"({"buttons":"","type":"","x":"160","y":"40"})"});
}

TEST_F(CanvasModelTest, SwitchingStyleResetsTheScrollFractionsAndNonFiniteOnesStoreZero) {
  applyStyle("original");
  canvas().setScrollPercent(0.4, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(canvas().scrollX, 0.4);
  EXPECT_EQ(canvas().scrollY, 0);
  canvas().setScrollPercent(std::numeric_limits<double>::infinity(), 0.3);
  EXPECT_EQ(canvas().scrollX, 0);
  // Sets both fractions to non-zero values again, so that the zeros below can come from the style
  // switch alone.
  canvas().setScrollPercent(0.4, 0.3);
  applyStyle("adaptive");
  EXPECT_EQ(canvas().scrollX, 0);
  EXPECT_EQ(canvas().scrollY, 0);
}

TEST_F(CanvasModelTest, TheCanvasFollowsThePointerWhereTheImageOverflows) {
  // Fills in the canvas size, which the pointer's share of the canvas is computed from.
  canvas().updateSize();
  canvas().scale = 1;
  struct Row {
    double offset, pointer, dx;
  };
  // The offset goes to pointer / canvas × (canvas − image): at 500 of 1000 that is 0.5 × (1000 −
  // 1920) = −460, a step of 460 from −920. Vertically, 300 of 600 gives 0.5 × (600 − 1080) = −240.
  for (const Row row : {Row{0, 0, 0}, Row{0, 1000, -920}, Row{-920, 500, 460}}) {
    SCOPED_TRACE(row.pointer);
    canvas().x = row.offset;
    canvas().y = 0;
    canvas().moveDesktopMouse(row.pointer, 300);
    EXPECT_EQ(canvas().x, row.offset + row.dx);
    EXPECT_EQ(canvas().y, -240);
    // Also leaves y at 0 for the log text expected after the loop.
    canvas().y = 0;
  }
  // A non-finite value: the labelled log, the offset kept.
  LogCapture log;
  canvas().x = 7;
  canvas().scale = std::numeric_limits<double>::infinity();
  canvas().moveDesktopMouse(10, 10);
  EXPECT_EQ(canvas().x, 7);
  EXPECT_TRUE(log.contains(QStringLiteral("(x,y) (10,10), (_x,_y) (7,0), _scale inf")));
}

class EdgeScrollTest : public CanvasModelTest {
 protected:
  void SetUp() override {
    CanvasModelTest::SetUp();
    canvas().updateSize();
    // The controller keeps a raw pointer to this fixture's member; TearDown destroys the hub
    // before the members go.
    canvas().horizontalScrollController.attach(&horizontal);
    canvas().initializeEdgeScrollFallback(tickers);
    // Reads the reply at call time, so a test can change the answer after SetUp. The bump is sent
    // to window 0, not to the session's own window 1.
    calls.handlers[0] = [this](const QString&, const QString&) { return reply; };
    canvas().rearmEdgeScroll();
  }
  QStringList bumps() const {
    QStringList found;
    for (const auto& [id, text] : calls.calls)
      found << QString::number(id) + QLatin1Char(' ') + text;
    return found;
  }
  // Maximum 920 plus 1000 visible make up the image width of 1920 at scale 1.
  FakeScroll horizontal{920, 1000};
  FakeTickers tickers;
  std::optional<QString> reply = QStringLiteral("true");
};

TEST_F(EdgeScrollTest, BandsScrollByThePointersDepthAndBumpThePointerBack) {
  // While armed, a pointer already in the 100 wide edge band scrolls nothing; it must first be
  // seen outside the bands, as at 500, to make the state active.
  await(canvas().edgeScrollMouse(50, 300));
  EXPECT_EQ(canvas().edgeScrollState, EdgeScrollState::armed);
  await(canvas().edgeScrollMouse(500, 300));
  EXPECT_EQ(canvas().edgeScrollState, EdgeScrollState::active);
  // 950 is 50 deep into the band that starts at 900, so the view scrolls by 50. The fraction is
  // pixels over the whole extent, 50 / (920 + 1000).
  await(canvas().edgeScrollMouse(950, 300));
  EXPECT_EQ(horizontal.pixels_, 50);
  EXPECT_DOUBLE_EQ(canvas().scrollX, 50.0 / 1920);
  // Just 20 pixels are left, so a depth of 90 scrolls by 20.
  horizontal.pixels_ = 900;
  await(canvas().edgeScrollMouse(990, 300));
  EXPECT_EQ(horizontal.pixels_, 920);
  // Already at the minimum: nothing scrolls to the left and no bump is sent, which is why two
  // bumps are expected below.
  horizontal.pixels_ = 0;
  await(canvas().edgeScrollMouse(10, 300));
  EXPECT_EQ(horizontal.pixels_, 0);
  // The pointer goes back by the distance scrolled plus one: 50 gives −51 and the clamped 20 gives
  // −21.
  EXPECT_EQ(bumps(), (QStringList{QStringLiteral(R"(0 bump_mouse {"dx":-51,"dy":0})"),
                                  QStringLiteral(R"(0 bump_mouse {"dx":-21,"dy":0})")}));
  canvas().disableEdgeScroll();
  EXPECT_EQ(edgeScrollStateText(canvas().edgeScrollState),
            QStringLiteral("EdgeScrollState.inactive"));
}

TEST_F(EdgeScrollTest, AFailedBumpHandsScrollingToTheFrameTickerForGood) {
  canvas().edgeScrollState = EdgeScrollState::active;
  reply = QStringLiteral("false");
  await(canvas().edgeScrollMouse(950, 300));
  EXPECT_EQ(horizontal.pixels_, 0);
  EXPECT_FALSE(canvas().bumpMouseAvailable);
  ASSERT_TRUE(tickers.last->isActive());
  // The first tick merely records the time, since there is no earlier one to measure from.
  tickers.last->fire(0);
  EXPECT_EQ(horizontal.pixels_, 0);
  // The step is velocity × whole milliseconds × 0.006: 50 × 16 × 0.006 = 4.8, with 16.667 cut to
  // 16. The next tick, 33 ms later, adds 50 × 33 × 0.006 = 9.9.
  tickers.last->fire(16.667);
  EXPECT_NEAR(horizontal.pixels_, 4.8, 1e-9);
  tickers.last->fire(16.667 + 33);
  EXPECT_NEAR(horizontal.pixels_, 4.8 + 50 * 0.198, 1e-9);
  // Still in the band, but no second bump is tried once one was refused; leaving the band at 500
  // stops the ticker.
  await(canvas().edgeScrollMouse(960, 300));
  await(canvas().edgeScrollMouse(500, 300));
  EXPECT_FALSE(tickers.last->isActive());
  EXPECT_EQ(bumps().size(), 1);
}

TEST_F(EdgeScrollTest, ABumpAnswerThatIsNotABooleanScrollsNothing) {
  canvas().edgeScrollState = EdgeScrollState::active;
  // No answer is an error, unlike "false": the task throws, bumping stays available and the ticker
  // is not started.
  reply = std::nullopt;
  EXPECT_THROW(await(canvas().edgeScrollMouse(950, 300)), std::runtime_error);
  EXPECT_EQ(horizontal.pixels_, 0);
  EXPECT_TRUE(canvas().bumpMouseAvailable);
  EXPECT_FALSE(tickers.last->isActive());
}

TEST(CanvasCoordsJson, RoundTripsAndReadsStrictly) {
  CanvasCoords coords{
      20, -30.5, 0.5208333333333334, 0.25, 0, common::ScrollStyle::scrolledge, QSizeF(1000, 600)};
  const std::string text = coords.toJson();
  EXPECT_EQ(text, R"({"x":20.0,"y":-30.5,"scale":0.5208333333333334,"scrollX":0.25,"scrollY":0.0,)"
                  R"("scrollStyle":"scrolledge","size":{"w":1000.0,"h":600.0}})");
  const CanvasCoords back = CanvasCoords::fromJson(text);
  // Comparing the text again covers all fields at once, including the exact digits of the scale.
  EXPECT_EQ(back.toJson(), text);
  EXPECT_EQ(back.scrollStyle, common::ScrollStyle::scrolledge);

  std::string foo = text;
  // An unknown style name is tolerated and read as scrollauto, while a wrong number kind or a
  // missing key throws.
  foo.replace(foo.find("scrolledge"), 10, "foo");
  EXPECT_EQ(CanvasCoords::fromJson(foo).scrollStyle, common::ScrollStyle::scrollauto);
  std::string integerScale = text;
  // Reading demands a floating point literal, so whole values have to be written as "20.0", as
  // toJson does.
  integerScale.replace(integerScale.find("0.5208333333333334"), 18, "1");
  EXPECT_THROW(CanvasCoords::fromJson(integerScale), std::runtime_error);
  EXPECT_THROW(CanvasCoords::fromJson(R"({"x":1.0})"), std::runtime_error);
}

TEST_F(CanvasModelTest, TheCanvasOptionIsStoredButNeverReadBack) {
  standin::enableJournal(true);
  await(setCanvasConfig(*window, hub->sessionId(), 1, 10.0, 0.5, 0, -3.25, 0.5208333333333334));
  const auto journal = standin::journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(std::get<std::string>(journal[0].args[1].value), "canvas");
  // The coordinates and scale are written as doubles, so 0 becomes 0.0, while the display index
  // stays an integer.
  EXPECT_EQ(
      std::get<std::string>(journal[0].args[2].value),
      R"({"xCursor":10.0,"yCursor":0.5,"xCanvas":0.0,"yCanvas":-3.25,"scale":0.5208333333333334,"currentDisplay":1})");
  EXPECT_FALSE(getCanvasConfig());
}

TEST_F(CanvasModelTest, ASessionWithoutItsOwnStyleTakesTheUserDefaultElseOriginal) {
  hub->start(QStringLiteral("p1"), StartArgs{});
  pumpPending();
  struct Row {
    const char* userDefault;
    const char* style;
  };
  // An empty user default counts as unset and falls through to "original".
  for (const Row& row : {Row{"", "original"}, Row{"adaptive", "adaptive"}}) {
    standin::setOption(standin::OptionStore::UserDefault, "view_style", row.userDefault);
    await(canvas().updateViewStyle());
    EXPECT_EQ(canvas().viewStyle.style, QLatin1String(row.style)) << row.userDefault;
  }
}

}  // namespace
}  // namespace tellmora::models
