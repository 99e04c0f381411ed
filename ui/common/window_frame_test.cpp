/*
 * Checks how window frames are read, written, corrected for the screens, saved and restored.
 * Table-driven tests call the plain helpers with fixed numbers, and the fixture tests drive the
 * asynchronous tasks over a real window context. There a test puts a frame into the recording
 * controller or an option into the test core, awaits a save or restore, and compares the option
 * text or the recorded window calls. Time is a manual clock, so a delayed step happens once the
 * test advances the clock and then pumps the loop. The fixture's controller, window manager and
 * clock are shared by every window a test opens.
 */
#include "common/window_frame.h"

#include "bridge/quorvex_impl.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "common/connect.h"
#include "json/reader.h"
#include "models/state_model.h"
#include "platform/window_manager.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tellmora {
namespace {

using bridge::DesktopType;
using bridge::testing::await;
using bridge::testing::LogCapture;
using bridge::testing::ManualClock;
using bridge::testing::pumpPending;
using bridge::testing::RecordingWindowCalls;
using bridge::testing::startWindow;
using bridge::testing::testApp;
using bridge::testing::TestWindowOptions;

QString q(const char* text) { return QString::fromUtf8(text); }

// Each row gives a text, the frame it should yield and a fragment of the expected log line. The
// fragments are matched with contains, so a row can pin the whole message or just the reason.
TEST(LastWindowPositionTest, ReadsRealsAndFlagsAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    std::optional<LastWindowPosition> frame;
    const char* logged;  // part of the log line; null: no line
  };
  // Positional order follows the struct: width, height, left edge, top edge, maximised, full
  // screen. Reordering the members would silently change what this frame means.
  const LastWindowPosition full{1280.0, 720.0, 10.5, -20.0, false, true};
  // One bad member refuses the whole text: width 1280 has no fraction, so the valid height 720.0
  // beside it is lost too. An exponent counts as a real (2.5e2 reads as 250), unknown keys are
  // skipped and absent keys stay unset. An empty text is no frame but also no error, hence no log
  // line.
  const Case cases[] = {
      {R"({"width":1280.0,"height":720.0,"offsetWidth":10.5,"offsetHeight":-20.0,"isMaximized":false,"isFullscreen":true})",
       full, nullptr},
      {R"({"width":null,"height":null,"offsetWidth":null,"offsetHeight":null,"isMaximized":null,"isFullscreen":null})",
       LastWindowPosition{}, nullptr},
      {R"({"height":2.5e2,"other":1})", LastWindowPosition{.height = 250.0}, nullptr},
      {"", std::nullopt, nullptr},
      {R"({"width":1280,"height":720.0})", std::nullopt,
       R"(Failed to load LastWindowPosition "{"width":1280,"height":720.0}" invalid type: integer `1280`, expected f64)"},
      {R"({"isMaximized":"true"})", std::nullopt,
       "invalid type: string \"true\", expected a boolean"},
      {R"({"width":"1280.0"})", std::nullopt, "expected f64"},
      {R"({"width":1.0,"width":2.0})", std::nullopt, "duplicate field `width`"},
      {"[1280.0]", std::nullopt, "Failed to load LastWindowPosition \"[1280.0]\""},
      {"{\"width\":", std::nullopt, "Failed to load LastWindowPosition"},
  };
  for (const auto& c : cases) {
    // A new capture for each row, so that a line logged by an earlier row can neither satisfy nor
    // break the checks of this one.
    LogCapture log;
    EXPECT_EQ(LastWindowPosition::loadFromString(QString::fromUtf8(c.text)), c.frame) << c.text;
    if (c.logged) {
      EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged)))
          << c.text << " logged " << log.lines().join(u'|').toStdString();
    } else {
      EXPECT_TRUE(log.lines().isEmpty()) << c.text;
    }
  }
}

// The texts are compared character for character, so key order, explicit nulls and the ".0" on
// whole numbers all count. The fraction matters because the reader refuses integers: a width
// written as 1280 could not be loaded again.
TEST(LastWindowPositionTest, WritesEveryKeyInOrderWithRealNumbers) {
  EXPECT_EQ(
      LastWindowPosition{}.toString(),
      QStringLiteral(
          R"({"width":null,"height":null,"offsetWidth":null,"offsetHeight":null,"isMaximized":null,"isFullscreen":null})"));
  const LastWindowPosition frame{1280.0, 720.0, 0.0, 33.25, true, false};
  EXPECT_EQ(
      frame.toString(),
      QStringLiteral(
          R"({"width":1280.0,"height":720.0,"offsetWidth":0.0,"offsetHeight":33.25,"isMaximized":true,"isFullscreen":false})"));
  // The round trip ties writer and reader together; a change to the number format on one side
  // alone fails here.
  EXPECT_EQ(LastWindowPosition::loadFromString(frame.toString()), frame);
}

TEST(WindowFrameRestoreTest, SizesOutsideTheRangeFallBackSideBySide) {
  struct Case {
    std::optional<double> width, height;
    QSizeF size;
  };
  // Both limits are inclusive: 6480 and 1 are kept, 6481 and 0.5 are replaced. The sides are
  // judged apart, so 0 x 500 becomes 1280 x 500 and keeps its good height.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {1280, 720}},
      {0.0, 500.0, {1280, 500}},
      {6481.0, 6480.0, {1280, 6480}},
      {800.0, 0.5, {800, 720}},
      {1.0, 1.0, {1, 1}},
      {-3.0, std::nullopt, {1280, 720}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_adjustRestoreMainWindowSize(c.width, c.height), c.size)
        << c.width.value_or(-1) << "x" << c.height.value_or(-1);
  }
}

TEST(WindowFrameRestoreTest, APositionStaysOnlyWithTenByTenOnAScreen) {
  // This visible frame covers y from 25 to 1080, so a window has to reach at least y 35 to keep
  // ten rows on it.
  const QList<QRectF> one{QRectF(0, 25, 1920, 1055)};  // below a menu bar
  const QList<QRectF> two{QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 1280, 1024)};
  const QSizeF size(1280, 720);
  struct Case {
    std::optional<double> left, top;
    QList<QRectF> screens;
    std::optional<QPointF> position;
  };
  // The window is 1280 x 720. At left 1910 it keeps 1920 - 1910 = 10 columns and stays; at 1911 it
  // keeps 9 and is refused. At top -711 it ends at y 9, above the visible frame. Without screens
  // the left edge may run from 10 - 1280 = -1270 to 3840 - 10 = 3830, but a top of -1 is already
  // refused although 719 rows would remain.
  const Case cases[] = {
      {100.0, 100.0, one, QPointF(100, 100)},
      {-5000.0, 100.0, one, std::nullopt},
      {1910.0, 100.0, one, QPointF(1910, 100)},  // exactly 10 wide on the screen
      {1911.0, 100.0, one, std::nullopt},
      {100.0, 0.0, one, QPointF(100, 0)},        // under the menu bar, mostly visible
      {100.0, -711.0, one, std::nullopt},        // ends above the visible frame
      {2500.0, 500.0, two, QPointF(2500, 500)},  // on the second screen
      {std::nullopt, 100.0, one, std::nullopt},
      {100.0, std::nullopt, one, std::nullopt},
      // No screen list: a 3840-pixel desktop.
      {3830.0, 0.0, {}, QPointF(3830, 0)},
      {3831.0, 0.0, {}, std::nullopt},
      {0.0, -1.0, {}, std::nullopt},
      {-1270.0, 5.0, {}, QPointF(-1270, 5)},
      {-1271.0, 5.0, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_adjustRestoreMainWindowOffset(c.left, c.top, size, c.screens), c.position)
        << c.left.value_or(-1) << "," << c.top.value_or(-1);
  }
}

TEST(WindowFrameRestoreTest, NewWindowsCascadeInsideTheScreenTheyAreOn) {
  const QList<QRectF> one{QRectF(0, 0, 1920, 1040)};
  const QList<QRectF> two{QRectF(0, 0, 1920, 1040), QRectF(1920, 0, 1280, 1024)};
  // Steps are 30 pixels, and the tighter axis sets how many fit. With ten positions a shift of 300
  // is step 10, which wraps to 0 and gives the frame itself. A frame hanging off is first moved
  // in: 1920 - 800 = 1120 and 1040 - 400 = 640. On the second screen the frame rises to 1024 - 500
  // = 524, which leaves no room below, so its shift of 30 drops out on both axes and left stays
  // 2000.
  const struct {
    QRectF frame;
    double shift;
    QList<QRectF> screens;
    QRectF expected;
  } cases[] = {
      {QRectF(100, 50, 1000, 700), 90, one, QRectF(190, 140, 1000, 700)},  // fits: as asked
      // 290 of room at the bottom: 10 steps fit (0..9), step 12 wraps to 2.
      {QRectF(100, 50, 1000, 700), 360, one, QRectF(160, 110, 1000, 700)},
      {QRectF(100, 50, 1000, 700), 300, one, QRectF(100, 50, 1000, 700)},
      // No room at all: no cascade.
      {QRectF(0, 0, 1920, 1040), 60, one, QRectF(0, 0, 1920, 1040)},
      // Partly off: moved in whole; larger than the screen: cut to it.
      {QRectF(1500, 900, 800, 400), 0, one, QRectF(1120, 640, 800, 400)},
      {QRectF(-40, 10, 2500, 1200), 30, one, QRectF(0, 0, 1920, 1040)},
      // The screen holding most of it, not the first one.
      {QRectF(2000, 700, 1000, 500), 30, two, QRectF(2000, 524, 1000, 500)},
      {QRectF(100, 50, 1000, 700), 90, {}, QRectF(190, 140, 1000, 700)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keepNewWindowOnScreen(c.frame, c.shift, c.screens), c.expected)
        << c.frame.x() << "," << c.frame.y() << " +" << c.shift;
  }
}

// The four members are edges, not a size: l 1920 and r 3200 make a width of 1280. Unlike the
// stored frame's text, whole numbers without a fraction are accepted here.
TEST(WindowFrameRestoreTest, ScreenRectangleOfWindowArguments) {
  // The parse result is dereferenced unchecked, so the texts given to this helper must be valid
  // JSON; the unusable ones below are wrong in shape, not in syntax.
  const auto read = [](const char* text) { return parseParamScreenRect(*zel::json::parse(text)); };
  EXPECT_EQ(read(R"({"type":1,"screen_rect":{"l":1920.0,"t":0.0,"r":3200.0,"b":1024.0}})"),
            std::optional<QRectF>(QRectF(1920, 0, 1280, 1024)));
  EXPECT_EQ(read(R"({"screen_rect":{"l":0,"t":0,"r":100,"b":50}})"),
            std::optional<QRectF>(QRectF(0, 0, 100, 50)));
  EXPECT_EQ(read(R"({"screen_rect":null})"), std::nullopt);
  EXPECT_EQ(read(R"({"type":1})"), std::nullopt);
  // A text for one edge and a missing one: the rectangle is dropped as a whole, never filled in
  // from the edges that do read.
  EXPECT_EQ(read(R"({"screen_rect":{"l":0.0,"t":0.0,"r":"1"}})"), std::nullopt);
  EXPECT_EQ(read("[1]"), std::nullopt);
}

// One window over the stand-in core, its frames through a recording
// controller (one 1920 x 1080 screen) and a recording window manager.
class FrameTest : public ::testing::Test {
 protected:
  // The core's state is shared by the tests of the process, so each test starts by resetting it.
  // The journal is switched on for writes(), which counts core calls by name.
  void SetUp() override {
    testApp();
    standin::reset();
    standin::enableJournal(true);
  }
  // The order matters: queued work runs while the window still exists, then the window goes, then
  // the core it uses is reset. The environment variable belongs to the process and would otherwise
  // switch off restoring in later tests.
  void TearDown() override {
    pumpPending();
    ctx.reset();
    standin::reset();
    qunsetenv("DISABLE_QUORVEX_RESTORE_WINDOW_POSITION");
  }
  // A second call replaces the window but keeps the controller, window manager and clock with what
  // they have recorded. The fixed screen list makes cascades and off-screen checks independent of
  // the monitors of the machine running the tests.
  void open(DesktopType type, int windowId = 0) {
    ctx = startWindow(type, TestWindowOptions{.windowId = windowId, .clock = clock});
    ctx->setWindowCalls(&calls);
    windowFrameState(*ctx).screens = [] { return QList<QRectF>{QRectF(0, 0, 1920, 1080)}; };
    windowActions(*ctx).windowManager = &wm;
    // The window's state model has to know its own id, because restoring full screen treats this
    // window differently from the others.
    if (windowId != 0) models::stateGlobal(*ctx).windowId = windowId;
  }
  int writes(const char* operation = "set_local_ui_option") {
    int n = 0;
    for (const auto& name : standin::callNames()) n += name == operation;
    return n;
  }
  // Reads the raw option text from the core's store, without going through the frame parser, so
  // tests can compare exactly what was written.
  static std::string stored(const char* key) {
    return standin::option(standin::OptionStore::LocalUi, key);
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  RecordingWindowCalls calls;
  platform::RecordingWindowManager wm;
  // Declared last and therefore destroyed first: the context holds plain pointers to calls and wm,
  // which must outlive it.
  std::unique_ptr<bridge::WindowContext> ctx;
};

TEST_F(FrameTest, ChangesAreWrittenOnceASecondAfterTheLastAndAFlushWritesAtOnce) {
  open(DesktopType::main);
  // The frame the controller will report for window 4. Saving asks for it by window id; the test
  // never passes a frame to the save itself.
  calls.frames[4] = QRectF(10, 20, 800, 600);
  await(saveWindowPosition(*ctx, WindowType::FileTransfer, 4));
  await(saveWindowPosition(*ctx, WindowType::FileTransfer, 4));
  // One millisecond short of kSaveDelayMs. The next advance reaches exactly 1000, and the two
  // requests made above must then have merged into one write.
  clock->advance(999);
  pumpPending();
  EXPECT_EQ(writes(), 0);
  clock->advance(1);
  pumpPending();
  EXPECT_EQ(writes(), 1);
  EXPECT_EQ(
      stored("wm_FileTransfer"),
      R"({"width":800.0,"height":600.0,"offsetWidth":10.0,"offsetHeight":20.0,"isMaximized":false,"isFullscreen":false})");
  // The same frame again: nothing to write.
  await(saveWindowPosition(*ctx, WindowType::FileTransfer, 4));
  // Well past the delay, so the unchanged count means that no write was left pending, not that it
  // is still to come.
  clock->advance(2000);
  pumpPending();
  EXPECT_EQ(writes(), 1);

  // Five moves within a second: one write, of the last.
  for (int i = 1; i <= 5; ++i) {
    // The saves come at 0, 150, 300, 450 and 600 ms and each one restarts the delay. The write is
    // due at 1600, the loop ends at 750, and the advance of 1000 below passes it. The last frame
    // has its left edge at 10 + 5 = 15.
    calls.frames[4] = QRectF(10 + i, 20, 800, 600);
    await(saveWindowPosition(*ctx, WindowType::FileTransfer, 4));
    clock->advance(150);
  }
  clock->advance(1000);
  pumpPending();
  EXPECT_EQ(writes(), 2);
  EXPECT_EQ(stored("wm_FileTransfer").substr(0, 60),
            R"({"width":800.0,"height":600.0,"offsetWidth":15.0,"offsetHeig)");

  // A flush writes before the clock moves at all. The 2000 ms that follow must not add a second
  // write of the same frame from a leftover timer.
  calls.frames[4] = QRectF(1, 2, 300, 200);
  await(saveWindowPosition(*ctx, WindowType::FileTransfer, 4, true));
  EXPECT_EQ(writes(), 3);
  clock->advance(2000);
  pumpPending();
  EXPECT_EQ(writes(), 3);

  // Two saves that cannot work: a session window without an id, and a frame the controller fails
  // to deliver. Both end normally with a log line and leave the stored frame alone, so the count
  // stays at 3.
  LogCapture log;
  await(saveWindowPosition(*ctx, WindowType::FileTransfer, std::nullopt, true));
  calls.failures = {q("frame 4")};
  await(saveWindowPosition(*ctx, WindowType::FileTransfer, 4, true));
  EXPECT_EQ(writes(), 3);
  EXPECT_TRUE(
      log.contains(q("Error: windowId cannot be null when saving positions for sub window")));
  EXPECT_TRUE(log.contains(q("Failed to get frame of window 4, it may be hidden")));
}

// Closing flushes the frame even when it did not change since the last
// write: a peer that joined the window since then gets it as well.
TEST_F(FrameTest, AFlushOnCloseGivesEveryPeerTheFrameEvenUnchanged) {
  open(DesktopType::remote, 4);
  calls.frames[4] = QRectF(10, 20, 800, 600);
  QString peers = QStringLiteral("111");
  // Saving asks the window for its peers, and the answer is a comma-separated list of ids. The
  // list is captured by reference so the test can let a second peer join between two saves.
  calls.handlers[4] = [&peers](const QString& method, const QString&) -> std::optional<QString> {
    if (method == QLatin1String("get_remote_list")) return peers;
    return std::nullopt;
  };
  await(saveWindowPosition(*ctx, WindowType::RemoteDesktop, 4, true));
  const QString written = q(
      R"({"width":800.0,"height":600.0,"offsetWidth":10.0,"offsetHeight":20.0,"isMaximized":false,"isFullscreen":false})");
  EXPECT_EQ(ctx->bind().mainGetPeerUiOptionSync(q("111"), q("wm_RemoteDesktop")), written);
  peers = QStringLiteral("111,222");
  // Without the flush an unchanged frame is skipped, as the first save test shows. Peer 222 can
  // have its frame only if the flush goes past that comparison.
  await(saveWindowPosition(*ctx, WindowType::RemoteDesktop, 4, true));  // the same frame, on close
  EXPECT_EQ(ctx->bind().mainGetPeerUiOptionSync(q("222"), q("wm_RemoteDesktop")), written);
}

TEST_F(FrameTest, MaximisedOrFullScreenKeepsTheNormalFrameWithItsFlag) {
  open(DesktopType::main);
  standin::setOption(
      standin::OptionStore::LocalUi, "wm_RemoteDesktop",
      R"({"width":1000.0,"height":700.0,"offsetWidth":5.0,"offsetHeight":6.0,"isMaximized":false,"isFullscreen":false})");
  ctx->bind().mainSetPeerUiOptionSync(
      q("a"), q("wm_RemoteDesktop"),
      q(R"({"width":900.0,"height":null,"offsetWidth":40.0,"offsetHeight":30.0,"isMaximized":false,"isFullscreen":false})"));
  // While maximised the controller reports the whole screen. Storing that would lose the size to
  // return to, so the numbers must come from the frames stored above and only the flags from the
  // current state.
  calls.frames[2] = QRectF(0, 0, 1920, 1080);
  calls.windowStates(2).maximized = true;
  // Peer a has a frame of its own with a null height, peer b has none. The fallback works member
  // by member: a keeps width 900 and its position but takes height 700 from the kind's frame,
  // while b takes all four numbers from it.
  calls.handlers[2] = [](const QString& method, const QString&) {
    return method == QLatin1String("get_remote_list") ? q("a,b") : q("");
  };
  await(saveWindowPosition(*ctx, WindowType::RemoteDesktop, 2, true));
  EXPECT_EQ(
      stored("wm_RemoteDesktop"),
      R"({"width":1000.0,"height":700.0,"offsetWidth":5.0,"offsetHeight":6.0,"isMaximized":true,"isFullscreen":false})");
  // Per peer: the peer's own normal frame where it has one, the kind's else.
  EXPECT_EQ(
      ctx->bind().mainGetPeerUiOptionSync(q("a"), q("wm_RemoteDesktop")),
      q(R"({"width":900.0,"height":700.0,"offsetWidth":40.0,"offsetHeight":30.0,"isMaximized":true,"isFullscreen":false})"));
  EXPECT_EQ(
      ctx->bind().mainGetPeerUiOptionSync(q("b"), q("wm_RemoteDesktop")),
      q(R"({"width":1000.0,"height":700.0,"offsetWidth":5.0,"offsetHeight":6.0,"isMaximized":true,"isFullscreen":false})"));

  calls.windowStates(2).maximized = false;
  // Full screen is taken from this window's state model, while maximised comes from the
  // controller. The normal frame has to survive this second save too, which starts from what the
  // first one stored.
  models::stateGlobal(*ctx).setFullscreen(true);
  await(saveWindowPosition(*ctx, WindowType::RemoteDesktop, 2, true));
  EXPECT_EQ(
      stored("wm_RemoteDesktop"),
      R"({"width":1000.0,"height":700.0,"offsetWidth":5.0,"offsetHeight":6.0,"isMaximized":false,"isFullscreen":true})");
}

// The cascade shift is 30 times the window id, or 30 times the display number when one is given.
// Window 3 moves 100,50 by 90 to 190,140; with display 2 the peer's 40,30 moves by 60 to 100,90.
TEST_F(FrameTest, RestoredSessionFramesCascadeAndStayOnScreen) {
  open(DesktopType::main);
  standin::setOption(
      standin::OptionStore::LocalUi, "wm_RemoteDesktop",
      R"({"width":1000.0,"height":700.0,"offsetWidth":100.0,"offsetHeight":50.0,"isMaximized":false,"isFullscreen":false})");
  ctx->bind().mainSetPeerUiOptionSync(
      q("p"), q("wm_RemoteDesktop"),
      q(R"({"width":900.0,"height":600.0,"offsetWidth":40.0,"offsetHeight":30.0,"isMaximized":null,"isFullscreen":null})"));
  standin::setOption(
      standin::OptionStore::LocalUi, "wm_FileTransfer",
      R"({"width":0.0,"height":600.0,"offsetWidth":-5000.0,"offsetHeight":50.0,"isMaximized":false,"isFullscreen":false})");
  standin::setOption(standin::OptionStore::LocalUi, "wm_Terminal",
                     R"({"width":1280,"height":720.0})");
  LogCapture log;
  await(restoreWindowPosition(*ctx, WindowType::RemoteDesktop, 3,
                              q("other")));  // the kind's frame, +90
  await(restoreWindowPosition(*ctx, WindowType::RemoteDesktop, 3, q("p"),
                              2));                                  // the peer's, +60 for display 2
  await(restoreWindowPosition(*ctx, WindowType::FileTransfer, 5));  // width 0, off-screen
  await(restoreWindowPosition(*ctx, WindowType::Terminal, 6));      // unreadable: unchanged
  await(restoreWindowPosition(*ctx, WindowType::PortForward, 7));   // none stored
  await(restoreWindowPosition(*ctx, WindowType::PortForward));      // no id
  // Six restores leave three calls. An unusable position leads to centring alone, without a frame
  // being set, even though width 0 was corrected to 1280, as the log line below shows. An
  // unreadable text, no stored frame and a missing id each leave the window where it is.
  EXPECT_EQ(calls.log, (std::vector<QString>{q("setFrame 3 190,140,1000,700"),
                                             q("setFrame 3 100,90,900,600"), q("center 5")}));
  EXPECT_TRUE(log.contains(
      q("restore lpos: 1280.0/600.0, offset:null/null, isMaximized: false, isFullscreen: false")));
  EXPECT_TRUE(log.contains(q("Failed to load LastWindowPosition")));
  EXPECT_TRUE(log.contains(q("No window position saved, trying to center the window.")));

  // Peer p has a usable frame, as the restore above proved, so an empty log can only come from the
  // variable.
  qputenv("DISABLE_QUORVEX_RESTORE_WINDOW_POSITION", "1");
  calls.log.clear();
  await(restoreWindowPosition(*ctx, WindowType::RemoteDesktop, 3, q("p")));
  EXPECT_TRUE(calls.log.empty());
}

// Covers the three ways a state is applied: maximising through the controller, full screen in
// another window by a call to it, and full screen in this window through its own state model. A
// frame stored as full screen sets no normal frame first, so only window 1 gets a setFrame.
TEST_F(FrameTest, MaximisingAndFullScreenFollow300MillisecondsLater) {
  open(DesktopType::remote, 2);
  standin::setOption(
      standin::OptionStore::LocalUi, "wm_RemoteDesktop",
      R"({"width":1000.0,"height":700.0,"offsetWidth":100.0,"offsetHeight":50.0,"isMaximized":true,"isFullscreen":false})");
  standin::setOption(
      standin::OptionStore::LocalUi, "wm_ViewCamera",
      R"({"width":1000.0,"height":700.0,"offsetWidth":100.0,"offsetHeight":50.0,"isMaximized":false,"isFullscreen":true})");
  await(restoreWindowPosition(*ctx, WindowType::RemoteDesktop, 1));
  await(restoreWindowPosition(*ctx, WindowType::ViewCamera, 4));
  await(restoreWindowPosition(*ctx, WindowType::ViewCamera, 2));  // this window: its own state
  EXPECT_EQ(calls.log, std::vector<QString>{q("setFrame 1 130,80,1000,700")});
  // One millisecond before kStateDelayMs, when just the frame may have been set. The states are
  // applied by timers after the restore task has ended, so awaiting the restore is not enough to
  // see them.
  clock->advance(299);
  EXPECT_EQ(calls.log.size(), 1u);
  clock->advance(1);
  pumpPending();
  EXPECT_EQ(calls.log, (std::vector<QString>{q("setFrame 1 130,80,1000,700"), q("maximize 1"),
                                             q("call 4 set_fullscreen true")}));
  EXPECT_TRUE(models::stateGlobal(*ctx).fullscreen());
}

TEST_F(FrameTest, TheMainWindowRestoresThroughItsWindowManager) {
  open(DesktopType::main);
  standin::setOption(
      standin::OptionStore::LocalUi, "wm_Main",
      R"({"width":1000.0,"height":700.0,"offsetWidth":100.0,"offsetHeight":50.0,"isMaximized":true,"isFullscreen":true})");
  await(restoreWindowPosition(*ctx, WindowType::Main));
  // The main window takes no cascade shift: the stored 100,50 is used as it is.
  EXPECT_EQ(wm.calls, (QStringList{q("position 100,50"), q("maximize")}));  // never full screen

  // An incoming-only build: its own key, only the position, never maximised.
  standin::setBuildFlag("is_incoming_only", true);
  standin::setOption(
      standin::OptionStore::LocalUi, "wm_incoming_Main",
      R"({"width":1000.0,"height":700.0,"offsetWidth":-5000.0,"offsetHeight":50.0,"isMaximized":true,"isFullscreen":false})");
  wm.calls.clear();
  await(restoreWindowPosition(*ctx, WindowType::Main));
  // The left edge of -5000 is off the screen, so the window is centred, and the stored maximised
  // flag is ignored in this build.
  EXPECT_EQ(wm.calls, QStringList{q("align center")});
  // The window manager reports a maximised window, yet the saved text must say false and hold the
  // current position and size.
  wm.maximized = true;
  wm.position = QPoint(7, 8);
  wm.size = QSize(282, 338);
  await(saveWindowPosition(*ctx, WindowType::Main, std::nullopt, true));
  EXPECT_EQ(
      stored("wm_incoming_Main"),
      R"({"width":282.0,"height":338.0,"offsetWidth":7.0,"offsetHeight":8.0,"isMaximized":false,"isFullscreen":false})");
  // The fixed size equals the default home column of 280 x 300 plus 2 in width and 38 in height.
  EXPECT_EQ(getIncomingOnlyHomeSize(), QSizeF(282, 338));
}

// A fault ends the reading but keeps the entries before it. The first list breaks at a display
// whose x is a text, the second is cut off after its first entry.
TEST_F(FrameTest, ScreenListsKeepWhatReadsBeforeAFault) {
  open(DesktopType::main);
  standin::LocalSystem local;
  local.displays =
      R"([{"x":0,"y":0,"w":1920,"h":1080},{"x":1920,"y":0,"w":1280.5,"h":1024},{"x":"bad"}])";
  standin::setLocalSystem(local);
  LogCapture log;
  EXPECT_EQ(await(getScreenRectList(*ctx)),
            (QList<QRectF>{QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 1280.5, 1024)}));
  EXPECT_TRUE(log.contains(q("Failed to parse displays: ")));
  local.displays = R"([{"x":0,"y":0,"w":800,"h":600},)";
  standin::setLocalSystem(local);
  EXPECT_EQ(await(getScreenRectList(*ctx)), QList<QRectF>{QRectF(0, 0, 800, 600)});
  local.displays = "";
  standin::setLocalSystem(local);
  EXPECT_TRUE(await(getScreenRectList(*ctx)).isEmpty());

  // Wayland in a session window: the main window's screen list.
  open(DesktopType::remote, 2);
  local.wayland = true;
  standin::setLocalSystem(local);
  // Id 0 is the main window, which answers for the session window here. The result takes "frame"
  // and not "visibleFrame", so its top is 0 rather than 25; the second entry has a number where a
  // rectangle belongs and ends the list.
  calls.handlers[0] = [](const QString&, const QString&) {
    return q(
        R"([{"frame":{"l":0.0,"t":0.0,"r":1920.0,"b":1080.0},"visibleFrame":{"l":0.0,"t":25.0,"r":1920.0,"b":1080.0},"scaleFactor":1.0},{"frame":3}])");
  };
  EXPECT_EQ(await(getScreenRectList(*ctx)), QList<QRectF>{QRectF(0, 0, 1920, 1080)});
  EXPECT_TRUE(log.contains(q("Failed to parse screenList: ")));
}

// Without an override the name follows the window's own kind, here the main window, which has just
// the application name. Terminal has no title of its own and gives the same.
TEST_F(FrameTest, WindowNamesFollowTheKind) {
  open(DesktopType::main);
  EXPECT_EQ(getWindowName(*ctx), q("Tellmora"));
  EXPECT_EQ(getWindowName(*ctx, WindowType::RemoteDesktop), q("Remote Desktop - Tellmora"));
  EXPECT_EQ(getWindowName(*ctx, WindowType::FileTransfer), q("File Transfer - Tellmora"));
  EXPECT_EQ(getWindowName(*ctx, WindowType::ViewCamera), q("View Camera - Tellmora"));
  EXPECT_EQ(getWindowName(*ctx, WindowType::PortForward), q("Port Forward - Tellmora"));
  EXPECT_EQ(getWindowName(*ctx, WindowType::Terminal), q("Tellmora"));
  EXPECT_EQ(getWindowNameWithId(*ctx, q("123"), WindowType::RemoteDesktop),
            q("123 - Remote Desktop - Tellmora"));
}

}  // namespace
}  // namespace tellmora
