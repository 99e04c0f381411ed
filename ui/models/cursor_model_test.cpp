/*
 * Drives a hub's cursor model by hand: events go in through its update methods, clock time through
 * a manual clock, and results are read from its public fields, the captured log and the mouse
 * messages recorded in the core's journal. Each fixture test starts with a fresh window and hub, a
 * 1920 × 1080 display and a canvas at scale 0.5. The journal is shared by the whole process, so it
 * is reset around each of these tests and emptied whenever it is read. Expected numbers follow
 * from the fixture's geometry, so changing SetUp changes most of them.
 */
#include "models/cursor_model.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/testing/hub_testing.h"
#include "native/custom_cursor.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace tellmora::models {
namespace {

using bridge::DesktopType;
using bridge::EventMap;
using bridge::testing::await;
using bridge::testing::LogCapture;
using bridge::testing::pumpPending;
using bridge::testing::startWindow;
using bridge::testing::TestWindowOptions;

// A view whose size a test writes directly. The pixel ratio of 1 and the zero padding keep
// expected points simple enough to work out by hand.
class FixedView : public CanvasView {
 public:
  QSizeF logicalSize() const override { return window; }
  double devicePixelRatio() const override { return 1; }
  double topPadding() const override { return 0; }
  QSizeF window;
};

// A "cursor_data" event of a width × height image, every byte `fill`.
EventMap cursorEvent(const QString& id, int width, int height, int count = -1,
                     const QString& fill = QStringLiteral("9")) {
  QStringList colors;
  // A negative count means the matching one, so a 3 × 1 image gets 12 values; an explicit count
  // lets a test break that match.
  const int n = count < 0 ? width * height * 4 : count;
  for (int i = 0; i < n; ++i) colors << fill;
  return EventMap::fromTexts(
      {{QStringLiteral("id"), id},
       {QStringLiteral("hotx"), QStringLiteral("2")},
       {QStringLiteral("hoty"), QStringLiteral("4.5")},
       {QStringLiteral("width"), QString::number(width)},
       {QStringLiteral("height"), QString::number(height)},
       {QStringLiteral("colors"),
        QLatin1Char('[') + colors.join(QLatin1Char(',')) + QLatin1Char(']')}});
}

class CursorModelTest : public ::testing::Test {
 protected:
  // The canvas asks the view for its size, so the view is attached and sized before updateSize()
  // runs.
  void SetUp() override {
    testing::guiApp();
    bridge::testing::testApp();
    standin::reset();
    window = startWindow(DesktopType::remote, TestWindowOptions{.windowId = 1, .clock = clock});
    hub = std::make_unique<FFI>(*window);
    hub->ffiModel->rect = QRectF(0, 0, 1920, 1080);
    CanvasModel& canvas = *hub->canvasModel;
    canvas.setView(&view);
    // The edges are added on top, which leaves exactly 1000 × 600 for the canvas whatever their
    // widths are.
    view.window = QSizeF(1000 + canvas.leftToEdge() + canvas.rightToEdge(),
                         600 + canvas.topToEdge() + canvas.bottomToEdge());
    // These are the centred offsets at scale 0.5: (1000 − 960) / 2 = 20 and (600 − 540) / 2 = 30.
    // A local point maps to the display as (local − offset) / 0.5.
    canvas.x = 20;
    canvas.y = 30;
    canvas.scale = 0.5;
    canvas.updateSize();
    // The peer id becomes the first part of the custom cursor keys expected below.
    hub->cursorModel->id = QStringLiteral("p1");
  }
  // Queued work runs while the hub still exists; the hub then goes before the window it was built
  // on.
  void TearDown() override {
    pumpPending();
    hub.reset();
    window.reset();
    standin::reset();
  }
  CursorModel& cursor() { return *hub->cursorModel; }

  // Shared with the window, so advancing it here moves the time the models see.
  std::shared_ptr<bridge::testing::ManualClock> clock =
      std::make_shared<bridge::testing::ManualClock>();
  FixedView view;
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<FFI> hub;
};

// Returns the mouse messages sent since the journal was last cleared, in order. Pending work is
// pumped first because a send may still be queued, and the journal is emptied afterwards so that
// the next call reports only newer sends. The journal must have been enabled before.
std::vector<std::string> mouseSends() {
  pumpPending();
  std::vector<std::string> out;
  for (const auto& entry : standin::journal()) {
    if (entry.symbol != "wire_session_send_mouse") continue;
    for (const auto& arg : entry.args) {
      if (arg.name == "msg") out.push_back(std::get<std::string>(arg.value));
    }
  }
  standin::clearJournal();
  return out;
}

TEST_F(CursorModelTest, LocalPointsMapIntoTheVisibleDisplay) {
  // Window corners mapped to the display: (0 − 20) / 0.5 = −40 and (0 − 30) / 0.5 = −60, then
  // (1000 − 20) / 0.5 = 1960 and (600 − 30) / 0.5 = 1140. The rectangle is not clipped to the
  // display.
  EXPECT_EQ(cursor().getVisibleRect(), QRectF(QPointF(-40, -60), QPointF(1960, 1140)));
  EXPECT_EQ(cursor().getRemotePosInRect(QPointF(20, 30)), QPointF(0, 0));
  // One unit further left gives x = −2, which is off the display.
  EXPECT_FALSE(cursor().getRemotePosInRect(QPointF(19, 30)));
  // Maps to (1920, 1080): the far edges still count as inside.
  EXPECT_TRUE(cursor().isInRemoteRect(QPointF(980, 570)));
  cursor().moveLocal();
  // The cursor lands on the top left corner of the visible rectangle, even though that lies
  // outside the display.
  EXPECT_EQ(cursor().offset(), QPointF(-40, -60));

  standin::enableJournal(true);
  cursor().updateDisplayOrigin(1920, 0);
  // The local cursor sits one unit inside the new origin, while the message to the peer carries
  // the origin itself.
  EXPECT_EQ(cursor().offset(), QPointF(1921, 1));
  EXPECT_EQ(mouseSends(), std::vector<std::string>{R"({"x":"1920","y":"0"})"});
  // Centred again: (1000 − 1920 × 0.5) / 2.
  EXPECT_EQ(hub->canvasModel->x, 20);
}

// Time is counted from the first position event. Moves within the first 2000 ms leave control with
// the local user; later ones take it away and start a protection of 1000 ms.
TEST_F(CursorModelTest, ThePeersOwnMovesHoldLocalControlBackForASecondAfterTheFirstTwo) {
  const auto position = EventMap::fromTexts(
      {{QStringLiteral("x"), QStringLiteral("5")}, {QStringLiteral("y"), QStringLiteral("6.5")}});
  await(cursor().updateCursorPosition(position, QStringLiteral("p1")));
  // 1999 ms after the first event, the last millisecond in which a peer move has no effect on
  // control.
  clock->advance(1999);
  await(cursor().updateCursorPosition(position, QStringLiteral("p1")));
  EXPECT_TRUE(cursor().localControlRegained);
  EXPECT_FALSE(cursor().isPeerControlProtected());
  EXPECT_EQ(cursor().offset(), QPointF(5, 6.5));
  // Exactly 2000 ms: the limit itself already counts as past the start.
  clock->advance(1);
  await(cursor().updateCursorPosition(position, QStringLiteral("p1")));
  EXPECT_FALSE(cursor().localControlRegained);
  // Protection is measured from the latest peer move, so it holds at 999 ms and ends at 1000.
  clock->advance(999);
  EXPECT_TRUE(cursor().isPeerControlProtected());
  clock->advance(1);
  EXPECT_FALSE(cursor().isPeerControlProtected());
}

// An image whose id is not the current one is stored without touching the shown image or
// notifying; naming it later takes it from the cache.
TEST_F(CursorModelTest, ImagesForOtherKeysAreOnlyCachedUntilNamed) {
  QSignalSpy notified(&cursor(), &CursorModel::changed);
  cursor().currentCursorId = QStringLiteral("5");
  await(cursor().updateCursorData(cursorEvent(QStringLiteral("7"), 3, 1)));
  EXPECT_EQ(notified.count(), 0);
  EXPECT_FALSE(cursor().image);
  EXPECT_EQ(cursor().cachedImages.count(QStringLiteral("7")), 1u);
  cursor().currentCursorId = QStringLiteral("7");
  // No new event is needed: image, hotspot and cursor record all come from what the earlier event
  // stored.
  cursor().updateCursorId();
  EXPECT_EQ(notified.count(), 1);
  EXPECT_EQ(cursor().image->size(), QSize(3, 1));
  EXPECT_EQ(cursor().hoty, 4.5);
  EXPECT_EQ(cursor().currentCursorData->id, QStringLiteral("7"));

  LogCapture log;
  // An id without a cached image only logs; the previous image stays shown.
  cursor().currentCursorId = QStringLiteral("8");
  cursor().updateCursorId();
  EXPECT_TRUE(log.contains(
      QStringLiteral("WARNING: updateCursorId 8, cache is null. without notifyListeners()")));
  EXPECT_EQ(cursor().image->size(), QSize(3, 1));
}

TEST_F(CursorModelTest, UnreadableOrOversizedCursorImagesAreDroppedBeforeDecoding) {
  // A 2 × 2 image needs 16 values, so 15 and 17 both fail. The 1025 × 1 event carries the matching
  // 4100 values, so only the side limit can reject it, and the 0 × 2 one likewise has a matching
  // count of none.
  const std::vector<EventMap> bad = {
      cursorEvent(QStringLiteral("1"), 2, 2, 15),
      cursorEvent(QStringLiteral("1"), 2, 2, 17),
      cursorEvent(QStringLiteral("1"), 2, 2, -1, QStringLiteral("256")),
      cursorEvent(QStringLiteral("1"), 2, 2, -1, QStringLiteral("1.5")),
      cursorEvent(QStringLiteral("1"), 0, 2, 0),
      cursorEvent(QStringLiteral("1"), 1025, 1, 4100),
      EventMap::fromTexts({{QStringLiteral("id"), QStringLiteral("1")},
                           {QStringLiteral("width"), QStringLiteral("x")}}),
  };
  for (const auto& event : bad) await(cursor().updateCursorData(event));
  EXPECT_TRUE(cursor().cursorDataCache.empty());
  EXPECT_TRUE(cursor().cachedImages.empty());
  // The largest permitted side passes, which shows that the limit is inclusive.
  await(cursor().updateCursorData(cursorEvent(QStringLiteral("1"), 1024, 1)));
  EXPECT_EQ(cursor().cachedImages.size(), 1u);
}

TEST_F(CursorModelTest, CustomCursorsAreRegisteredOncePerKeyAndScale) {
  struct Row {
    int width, height;
    double scale, expected;
    QSize size;
  };
  // Where a scale would take the shorter side below 12, it is raised: 12 / 32 = 0.375 for the
  // second row, and 12 / 16 = 0.75 for the third, whose long side becomes 48. Scale 1 is exempt,
  // so the 4 × 4 image keeps its size.
  const std::vector<Row> rows = {
      {32, 32, 1, 1, QSize(32, 32)},
      {32, 32, 0.25, 0.375, QSize(12, 12)},
      {64, 16, 0.5, 0.75, QSize(48, 12)},
      {4, 4, 1, 1, QSize(4, 4)},
  };
  auto& cursors = native::customCursors(*window);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.scale);
    cursor().currentCursorId = QStringLiteral("7");
    await(cursor().updateCursorData(cursorEvent(QStringLiteral("7"), row.width, row.height)));
    // A copy, because building the cursor writes the adjusted scale back into the record it is
    // given.
    CursorData data = *cursor().currentCursorData;
    LogCapture log;
    const auto built = buildCursorOfCache(cursor(), &data, row.scale);
    ASSERT_TRUE(built);
    EXPECT_EQ(data.scale, row.expected);
    EXPECT_EQ(built->pixmap().size(), row.size);
    // Hotspots are cut to whole pixels, not rounded: at 0.375 the origin (2, 4.5) becomes (0.75,
    // 1.6875) and then (0, 1).
    EXPECT_EQ(built->hotSpot(), QPoint(int(2 * row.expected), int(4.5 * row.expected)));
    // The key holds the scaled sides times 1e7, so one image at two scales gets two keys: 32 ×
    // 0.375 gives 120000000.
    const QString key = QStringLiteral("p1_7_%1_%2")
                            .arg(qRound64(row.width * row.expected * 1e7))
                            .arg(qRound64(row.height * row.expected * 1e7));
    EXPECT_TRUE(cursor().registeredCursorKeys.count(key));
    EXPECT_TRUE(log.contains(QStringLiteral("Register custom cursor with key ") + key));
    // A second build with the same key must reuse the registered cursor, hence a fresh capture
    // that stays without the message.
    LogCapture again;
    buildCursorOfCache(cursor(), &data, row.scale);
    EXPECT_FALSE(again.contains(QStringLiteral("Register custom cursor")));
  }
  EXPECT_TRUE(cursor().registeredCursorKeys.count(QStringLiteral("p1_7_320000000_320000000")));
  // All rows use the id 7, yet each has its own scaled size and so its own entry.
  EXPECT_EQ(cursors.size(), rows.size());
  EXPECT_FALSE(buildCursorOfCache(cursor(), nullptr, 1));

  cursor().y = 77;
  // Clearing the model also takes its cursors out of the window's registry, not just out of its
  // own set of keys.
  cursor().clear();
  EXPECT_EQ(cursor().x, -10000);
  EXPECT_EQ(cursor().y, 77);
  EXPECT_EQ(cursors.size(), 0u);
  EXPECT_FALSE(cursor().image);
}

TEST_F(CursorModelTest, BuiltInCursorsAreDrawnWithTheirHotspots) {
  auto& builtIn = predefinedCursors(*window);
  ASSERT_TRUE(builtIn.preDefaultCursor.image);
  const QImage& disc = *builtIn.preDefaultCursor.image;
  EXPECT_EQ(disc.size(), QSize(32, 32));
  EXPECT_EQ(disc.pixelColor(0, 0).alpha(), 0);
  // The centre is blue at about 40 percent opacity, 0.4 × 255 = 102; the tolerance allows for
  // rounding while painting.
  EXPECT_EQ(disc.pixelColor(16, 16).blue(), 255);
  EXPECT_NEAR(disc.pixelColor(16, 16).alpha(), 102, 2);
  EXPECT_EQ(builtIn.preDefaultCursor.cursorData->hotx, 16);
  ASSERT_TRUE(builtIn.preForbiddenCursor.cursorData);
  EXPECT_EQ(builtIn.preForbiddenCursor.cursorData->hotx, 0);
  EXPECT_EQ(builtIn.preForbiddenCursor.image->pixelColor(16, 20), QColor(Qt::white));
}

TEST(CursorCoordsJson, OffsetsMustBeReals) {
  EXPECT_EQ(CursorCoords::fromJson(R"({"offset_x":3.0,"offset_y":-1.5})").offset, QPointF(3, -1.5));
  EXPECT_THROW(CursorCoords::fromJson(R"({"offset_x":3,"offset_y":-1.5})"), std::runtime_error);
  EXPECT_THROW(CursorCoords::fromJson(R"({"offset_x":3.0})"), std::runtime_error);
  EXPECT_EQ(CursorCoords{QPointF(3, 0.25)}.toJson(), R"({"offset_x":3.0,"offset_y":0.25})");
}

TEST_F(CursorModelTest, MouseStylePansMoveThePointerAndTheCanvasFollowsPastTheCentre) {
  await(hub->imageModel->update(QImage(4, 4, QImage::Format_RGB32)));
  pumpPending();
  CanvasModel& canvas = *hub->canvasModel;
  standin::enableJournal(true);
  struct Row {
    double canvasX;
    QPointF cursor, delta, after;
    double canvasAfter;
  };
  const std::vector<Row> rows = {
      // Visible 0..1000: right of the centre with display to the right, the canvas pans.
      {0, {1000, 540}, {100, 0}, {1100, 540}, -100},
      // Scrolled fully right (visible 920..1920): no room, the pointer stops at the edge.
      {-920, {1850, 540}, {100, 0}, {1919, 540}, -920},
      // Left of the centre: the pointer moves, the canvas stays.
      {0, {300, 540}, {-100, 0}, {200, 540}, 0},
  };
  for (const Row& row : rows) {
    canvas.x = row.canvasX;
    canvas.y = 0;
    canvas.scale = 1;
    cursor().displayOriginX = cursor().displayOriginY = 0;
    cursor().x = row.cursor.x();
    cursor().y = row.cursor.y();
    // Throws away earlier sends, so the check below sees only the message of this row's pan.
    mouseSends();
    await(cursor().updatePan(row.delta, QPointF(), false));
    EXPECT_EQ(cursor().offset(), row.after) << row.cursor.x();
    EXPECT_EQ(canvas.x, row.canvasAfter) << row.cursor.x();
    // Exactly one message per pan, carrying the position after any clamping: 1919 in the second
    // row, not 1950.
    EXPECT_EQ(mouseSends(), std::vector<std::string>{
                                "{\"x\":\"" + std::to_string(static_cast<int>(row.after.x())) +
                                "\",\"y\":\"540\"}"});
  }
}

TEST_F(CursorModelTest, TouchPansFollowTheFingerAndCrossIntoAnotherWindow) {
  standin::enableJournal(true);
  cursor().x = 500;
  cursor().y = 300;
  // In touch mode the movement is divided by the canvas scale: (10, 20) / 0.5 = (20, 40).
  await(cursor().updatePan(QPointF(10, 20), QPointF(), true));
  EXPECT_EQ(cursor().offset(), QPointF(520, 340));  // the delta over the scale 0.5
  EXPECT_EQ(mouseSends(), std::vector<std::string>{R"({"x":"520","y":"340"})"});
  // Outside the display and the visible part on both axes: nothing moves.
  await(cursor().updatePan(QPointF(-5000, -5000), QPointF(), true));
  EXPECT_EQ(cursor().offset(), QPointF(520, 340));
  EXPECT_TRUE(mouseSends().empty());

  RemoteWindowCoords other;
  // This window covers x from 1100 to 1900, so the finger at (1300, 100) lies inside it and
  // outside the current frame, which ends at 1000.
  other.windowRect = QRectF(1100, 0, 800, 600);
  other.relativeOffset = QPointF(1100, 0);
  other.canvas.scale = 2;
  other.cursor.offset = QPointF(1920, 0);
  cursor().otherWindowCoords = {other};
  cursor().currentWindowFrame = QRectF(0, 0, 1000, 700);
  await(cursor().updatePan(QPointF(5, 5), QPointF(1300, 100), true));
  // ((1300 − 1100) / 2 + 1920, 100 / 2): this window's cursor stays.
  EXPECT_EQ(mouseSends(), std::vector<std::string>{R"({"x":"2020","y":"50"})"});
  EXPECT_EQ(cursor().offset(), QPointF(520, 340));
  cursor().clearRemoteWindowCoords();
  EXPECT_TRUE(cursor().otherWindowCoords.empty());
  EXPECT_FALSE(cursor().currentWindowFrame);

  // Taps: the remote point under the finger, or nothing outside the display.
  EXPECT_TRUE(await(cursor().move(20, 30)));
  EXPECT_EQ(mouseSends(), std::vector<std::string>{R"({"x":"0","y":"0"})"});
  EXPECT_FALSE(await(cursor().move(19, 30)));
  EXPECT_TRUE(mouseSends().empty());

  // A pan's start fetches the geometry after a zero delay; a hidden window logs.
  LogCapture log;
  cursor().trySetRemoteWindowCoords();
  // Even a zero delay goes through the window's clock, so the fetch starts only when the clock is
  // advanced.
  clock->advance(0);
  // The fetch is asynchronous, so the loop is pumped until its message arrives; the window number
  // is the one given in SetUp.
  ASSERT_TRUE(bridge::testing::pumpUntil([&] {
    return log.contains(QStringLiteral("Failed to get frame of window 1, it may be hidden"));
  }));
  EXPECT_FALSE(cursor().currentWindowFrame);
}

}  // namespace
}  // namespace tellmora::models
