// Peer info and displays over the stand-in core: what a peer info sets around
// its waits, the sizes the core is told, the covering rectangles, a peer
// whose displays change while connected, and the replay of a taken-over
// session.
#include "models/model.h"
#include "models/session_dialogs.h"
#include "models/state_model.h"

#include "bridge/quorvex_impl.h"
#include "bridge/testing/test_window.h"
#include "common/shared_state.h"
#include "json/reader.h"
#include "models/event_fields.h"
#include "models/session_hooks.h"
#include "models/testing/hub_testing.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>

namespace tellmora::models {
namespace {

using bridge::DesktopType;
using bridge::EventMap;
using bridge::testing::await;
using bridge::testing::LogCapture;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using bridge::testing::startWindow;
using bridge::testing::TestWindowOptions;
using testing::bytesOf;

// The original size stays at whatever Display starts with, so a test about resolutions sets it on
// the result itself.
Display display(double x, double y, int w, int h, double scale = 1) {
  Display d;
  d.x = x;
  d.y = y;
  d.width = w;
  d.height = h;
  d.scale = scale;
  return d;
}

// Holds one window and one hub for each test. Some tests call start() and follow a simulated
// peer's events; others build the hub without starting it and call the model directly, so that the
// journal shows just what that call caused. The hub is built on a reference to the window and has
// to go first.
class PeerDisplaysTest : public ::testing::Test {
 protected:
  // The core is reset before the journal is turned on and the window opened, so nothing from an
  // earlier test is counted. The quality clock stands still at 0, which keeps real time out of the
  // results.
  void SetUp() override {
    testing::guiApp();
    standin::reset();
    standin::enableJournal(true);
    standin::setQualityClock([] { return int64_t{0}; });
    window = startWindow(DesktopType::remote, TestWindowOptions{.windowId = 1});
  }
  // Events still queued are handled while the hub and window exist. After that the order is hub,
  // window, core, each one released before what it was built on.
  void TearDown() override {
    pumpPending();
    hub.reset();
    window.reset();
    standin::reset();
  }
  // The peer's shared states are set up before the hub starts, as tests look them up by the same
  // peer id. A test that needs a particular peer calls setPeer() first; start() takes the peer as
  // it finds it.
  void start(const QString& peer) {
    testing::initSharedStates(*window, peer);
    hub = std::make_unique<FFI>(*window);
    hub->start(peer);
  }
  // Each row is display index, width, height, in the order the core was told; the call's first
  // argument is left out. Rows add up from the last clearJournal(), so a test that wants one
  // step's sizes clears the journal just before it.
  std::vector<std::vector<uint64_t>> sizesSent() {
    std::vector<std::vector<uint64_t>> rows;
    for (const auto& entry : standin::journal()) {
      if (entry.symbol != "wire_session_set_size") continue;
      rows.push_back({std::get<uint64_t>(entry.args[1].value),
                      std::get<uint64_t>(entry.args[2].value),
                      std::get<uint64_t>(entry.args[3].value)});
    }
    return rows;
  }
  // Takes names without the "wire_" prefix, such as "session_get_view_style", whereas the journal
  // entries searched by symbol carry it. A name with the prefix would match nothing here and a
  // check for 0 would pass for the wrong reason.
  int count(const std::string& operation) {
    int n = 0;
    for (const auto& name : standin::callNames()) n += name == operation;
    return n;
  }

  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<FFI> hub;
};

// A read is journalled when it is made, not when it is answered, so this also counts reads whose
// replies are being held back.
int keyboardModeReads() {
  const auto journal = standin::journal();
  return static_cast<int>(std::count_if(journal.begin(), journal.end(), [](const auto& e) {
    return e.symbol == "wire_session_get_keyboard_mode";
  }));
}

// Stops the peer info handler at two points by holding back core replies and looks at the model in
// between. What must be visible to other events at each wait is thereby fixed: moving an
// assignment across a wait in the handler breaks this test.
TEST_F(PeerDisplaysTest, EventsHandledAtThePeerInfosWaitsSeeWhatItSetBefore) {
  standin::SimulatedPeer peer;
  // The values are width, height, x and y: the second display is 32 × 48 and begins at x = 64,
  // where the first one ends.
  peer.displays = {standin::DisplaySize{64, 48}, standin::DisplaySize{32, 48, 64, 0}};
  peer.platformAdditions = R"({"headless":true})";
  standin::setPeer("p1", peer);
  standin::delayReplies("session_get_option");  // the touch mode, first wait
  // Off the UI's own input source the keyboard mode check reads the stored mode.
  await(stateGlobal(*window).setInputSource(QUuid::createUuid(), QStringLiteral("Input source 1")));
  standin::delayReplies("session_get_keyboard_mode");  // the keyboard mode check, second wait
  start(QStringLiteral("p1"));
  FfiModel& m = *hub->ffiModel;
  // One held reply means the handler has reached its first wait. Pumping what else is queued then
  // makes sure that the values still unset below are waiting for that reply and not just for their
  // turn.
  ASSERT_TRUE(pumpUntil([] { return standin::delayedCount() == 1; }));
  pumpPending();
  EXPECT_EQ(m.peerInfo().hostname, QStringLiteral("peer-host"));
  EXPECT_EQ(m.peerInfo().primaryDisplay, 0);
  EXPECT_TRUE(m.peerInfo().displayList().empty());
  EXPECT_FALSE(m.peerInfo().infoReceived());

  // This hands over the first reply; the handler runs on to the keyboard mode read, whose reply is
  // held in turn, so the count comes back to 1.
  standin::releaseDelayed();
  ASSERT_TRUE(pumpUntil([] { return standin::delayedCount() == 1; }));
  pumpPending();
  EXPECT_EQ(m.peerInfo().displayCount(), 2);
  EXPECT_TRUE(m.peerInfo().isHeadless());
  EXPECT_TRUE(m.peerInfo().infoReceived());
  EXPECT_EQ(keyboardModeReads(), 1);
  // An event handled meanwhile works on the displays already there.
  standin::switchPeerDisplay(bytesOf(hub->sessionId()), 1, standin::DisplaySize{40, 48, 64, 0});
  // The width goes from 32 to 40 while the handler is still suspended, so the switch event is not
  // queued behind the peer info.
  ASSERT_TRUE(pumpUntil([&] { return m.peerInfo().displayList()[1].width == 40; }));

  standin::releaseDelayed();
  // The input model then reads the mode the check left.
  ASSERT_TRUE(pumpUntil([&] { return keyboardModeReads() == 2; }));
  standin::releaseDelayed();
  pumpPending();
  // Resuming must not write the displays of the peer info again: that would bring back the width
  // of 32.
  EXPECT_EQ(m.peerInfo().displayList()[1].width, 40);
  // The stored keyboard mode was none: the first supported one is set.
  const auto journal = standin::journal();
  const auto set = std::find_if(journal.begin(), journal.end(), [](const auto& e) {
    return e.symbol == "wire_session_set_keyboard_mode";
  });
  ASSERT_NE(set, journal.end());
  EXPECT_EQ(std::get<std::string>(set->args.back().value), "map");
}

// Runs updateCurDisplay() twice for each row: the first call must report the sizes, the second,
// with nothing changed, must be silent.
TEST_F(PeerDisplaysTest, TheCoreIsToldTheSizesOfTheShownDisplaysOnlyWhenTheRectangleChanges) {
  hub = std::make_unique<FFI>(*window);
  FfiModel& m = *hub->ffiModel;
  const QUuid sid = hub->sessionId();
  using Rows = std::vector<std::vector<uint64_t>>;
  struct Row {
    std::vector<Display> displays;
    int current;
    Rows sent;
    double left;  // the display origin the cursor model is given
  };
  // With one display shown, its own origin is used, so the second display gives 100. With all
  // shown, a size is sent for each display in list order and the origin is the left edge of the
  // covering rectangle, 0.
  const std::vector<Row> rows = {
      {{display(0, 0, 64, 48)}, 0, Rows{{0, 64, 48}}, 0},
      {{display(0, 0, 100, 50), display(100, 0, 200, 80)}, 1, Rows{{1, 200, 80}}, 100},
      {{display(0, 0, 100, 50), display(100, 0, 200, 80)},
       kAllDisplayValue,
       Rows{{0, 100, 50}, {1, 200, 80}},
       0},
      {{display(0, 0, 100, 50)}, kAllDisplayValue, Rows{{0, 100, 50}}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.current);
    m.peerInfo().setDisplays(row.displays);
    m.peerInfo().currentDisplay = row.current;
    // Forgetting the last rectangle makes the first update count as a change, whatever the row
    // before left behind.
    m.rect.reset();
    standin::clearJournal();
    await(m.updateCurDisplay(sid));
    pumpPending();
    EXPECT_EQ(sizesSent(), row.sent);
    // The view style is read once per applied change, so this count stands for the canvas being
    // updated exactly once.
    EXPECT_EQ(count("session_get_view_style"), 1);
    // The same rectangle again: neither the canvas nor the core hear of it.
    standin::clearJournal();
    await(m.updateCurDisplay(sid));
    pumpPending();
    EXPECT_TRUE(standin::callNames().empty());
    EXPECT_EQ(hub->cursorModel->displayOriginX, row.left);
  }
  LogCapture log;
  // A width of 0 still gives a new rectangle, but the size is logged and held back from the core.
  m.peerInfo().setDisplays({display(10, 0, 0, 48)});
  m.peerInfo().currentDisplay = 0;
  standin::clearJournal();
  await(m.updateCurDisplay(sid));
  pumpPending();
  EXPECT_TRUE(sizesSent().empty());
  EXPECT_TRUE(log.contains(QStringLiteral("invalid display size (0,48)")));
  // Without a shown display nothing is applied.
  m.peerInfo().currentDisplay = 5;
  // The list has one display, so index 5 finds none; the update must end without a single core
  // call.
  standin::clearJournal();
  await(m.updateCurDisplay(sid));
  EXPECT_TRUE(standin::callNames().empty());
}

// Compares the two rectangles: globalDisplaysRect() divides each size by its display's scale,
// while displaysRect() covers what is shown and does so for a Linux peer.
TEST_F(PeerDisplaysTest, CoveringRectanglesAndResolutionFlags) {
  hub = std::make_unique<FFI>(*window);
  FfiModel& m = *hub->ffiModel;
  // Without displays there is no rectangle at all, rather than an empty one, so callers have to
  // test the result before using it.
  EXPECT_FALSE(m.globalDisplaysRect());
  // At scale 2 this display covers 3840 / 2 = 1920 by 2160 / 2 = 1080. The next one starts at x =
  // 1920 and is 1920 wide, which gives the right edge 3840 and the bottom 1080 expected below.
  Display big = display(0, 0, 3840, 2160, 2);
  big.originalWidth = 1920;
  big.originalHeight = 1080;
  m.peerInfo().setDisplays({big, display(1920, 0, 1920, 1080)});
  const QRectF global = *m.globalDisplaysRect();
  EXPECT_EQ(global.left(), 0);
  EXPECT_EQ(global.top(), 0);
  EXPECT_EQ(global.right(), 3840);
  EXPECT_EQ(global.bottom(), 1080);
  m.peerInfo().currentDisplay = kAllDisplayValue;
  EXPECT_EQ(m.displaysRect()->bottom(), 2160);  // unscaled for a peer other than Linux
  EXPECT_FALSE(m.isOriginalResolution());
  m.peerInfo().platform = QStringLiteral("Linux");
  EXPECT_EQ(m.displaysRect()->bottom(), 1080);
  m.peerInfo().currentDisplay = 0;
  // 3840 × 2160 at scale 2 matches the original 1920 × 1080, so the display counts as being at its
  // original resolution.
  EXPECT_TRUE(m.isOriginalResolution());
  EXPECT_TRUE(m.isOriginalResolutionSet());
  EXPECT_FALSE(m.isVirtualDisplayResolution());
  // This display was built by display() and given no original size, so there is none to go back
  // to.
  m.peerInfo().currentDisplay = 1;
  EXPECT_FALSE(m.isOriginalResolutionSet());
}

// One connected session taken through a chain of changes. Each step starts from the state the step
// before left, so the order matters, as do the running counts of message boxes.
TEST_F(PeerDisplaysTest, AThreeDisplayPeerChangingItsDisplays) {
  standin::SimulatedPeer peer;
  // The displays stand side by side: 64 wide at 0, 40 wide at 64, 32 wide at 104. The fifth value
  // of the last one sets its scale: 32 / 16 = 2.
  peer.displays = {standin::DisplaySize{64, 48}, standin::DisplaySize{40, 30, 64, 0},
                   standin::DisplaySize{32, 24, 104, 0, 16}};
  peer.currentDisplay = 1;
  peer.platformAdditions =
      R"({"headless":true,"quorvex_virtual_displays":[2],"amyuni_virtual_displays":1})";
  // Sent smallest first; the model is expected to list them largest first.
  peer.resolutions = R"([{"width":1280,"height":720},{"width":1920,"height":1080}])";
  standin::setPeer("p3", peer);
  int frames = 0;
  start(QStringLiteral("p3"));
  // Counts frames of display 1 with exactly 40 × 30 × 4 = 4800 bytes, so a frame for another
  // display or of another size cannot satisfy the wait below. It is set before the test first
  // pumps events.
  hub->imageModel->frameConsumer = [&](int shown, std::span<const uint8_t> frame) {
    frames += shown == 1 && frame.size() == 40u * 30u * 4u;
  };
  FfiModel& m = *hub->ffiModel;
  PeerInfo& pi = m.peerInfo();
  const auto id = bytesOf(hub->sessionId());
  auto& hooks = sessionHooks(*window);
  auto& current = common::CurrentDisplayState::find(*window, QStringLiteral("p3"));
  ASSERT_TRUE(pumpUntil([&] { return frames == 1; }));
  pumpPending();
  EXPECT_EQ(pi.currentDisplay, 1);
  EXPECT_EQ(pi.primaryDisplay, 1);
  EXPECT_EQ(current(), 1);
  EXPECT_EQ(pi.displayCount(), 3);
  EXPECT_DOUBLE_EQ(pi.displayList()[2].scale, 2.0);
  EXPECT_EQ(pi.resolutions, (std::vector<Resolution>{{1920, 1080}, {1280, 720}}));
  EXPECT_EQ(pi.QuorvexVirtualDisplays(), std::vector<int>{2});
  // Three displays are known, yet just the shown one has its size sent.
  EXPECT_EQ(sizesSent(), (std::vector<std::vector<uint64_t>>{{1, 40, 30}}));

  // A later peer info with another current display keeps the primary one.
  std::string info = EventMap::fromJson(m.cachedPeerData().peerInfo).toJson().toStdString();
  // The cached peer info is sent again with one member altered. 21 is the length of the text
  // searched for, quotes included; the replacement has the same length.
  info.replace(info.find(R"("current_display":"1")"), 21, R"("current_display":"0")");
  standin::postSessionEvent(id, info);
  ASSERT_TRUE(pumpUntil([&] { return pi.currentDisplay == 0; }));
  EXPECT_EQ(pi.primaryDisplay, 1);

  // The shown display is plugged out: the primary one is shown instead.
  standin::postSessionEvent(id, R"({"name":"follow_current_display","display_idx":"2"})");
  ASSERT_TRUE(pumpUntil([&] { return pi.currentDisplay == 2; }));
  standin::clearJournal();
  // The new list leaves out index 2, the display just switched to, so the model has to choose
  // another. Primary display 1 is still in the list.
  standin::syncPeerDisplays(id,
                            {standin::DisplaySize{64, 48}, standin::DisplaySize{40, 30, 64, 0}});
  ASSERT_TRUE(pumpUntil([&] { return hooks.count(QStringLiteral("msgBox")) == 1; }));
  pumpPending();
  EXPECT_EQ(
      hooks.calls.back().args.mid(1),
      (QStringList{QStringLiteral("custom-nook-nocancel-hasclose-info"), QStringLiteral("Prompt"),
                   QStringLiteral("display_is_plugged_out_msg"), QString()}));
  EXPECT_EQ(pi.displayCount(), 2);
  EXPECT_EQ(pi.currentDisplay, 1);
  EXPECT_EQ(current(), 1);
  // Changing the model alone is not enough: the core must be told to switch to display 1 too, or
  // it would go on serving the missing one.
  const auto journal = standin::journal();
  const auto switched = std::find_if(journal.begin(), journal.end(), [](const auto& e) {
    return e.symbol == "wire_session_switch_display";
  });
  ASSERT_NE(switched, journal.end());
  EXPECT_EQ(std::get<std::vector<int32_t>>(switched->args.back().value), std::vector<int32_t>{1});
  // The cached peer info has to follow the change, since a session taken over is rebuilt from it.
  // Its displays member is JSON held as text, hence the second parse.
  EXPECT_TRUE(zel::json::parse(EventMap::fromJson(m.cachedPeerData().peerInfo)
                                   .text(QStringLiteral("displays"))
                                   .toStdString())
                  ->as_array()
                  .size() == 2);

  // One display changes; an index outside the list ends its event.
  LogCapture log;
  // The events are handled in order, so once the message about index 5 is logged, the change to
  // display 0 has been handled too.
  standin::switchPeerDisplay(id, 0, standin::DisplaySize{50, 40});
  standin::switchPeerDisplay(id, 5, standin::DisplaySize{50, 40});
  ASSERT_TRUE(
      pumpUntil([&] { return log.contains(QStringLiteral("switch_display for display 5 of 2")); }));
  EXPECT_EQ(pi.displayList()[0].width, 50);
  EXPECT_EQ(pi.displayCount(), 2);

  // Platform additions: merged, the virtual displays dropped when not sent.
  standin::syncPlatformAdditions(id, R"({"is_wayland":true})");
  standin::syncPlatformAdditions(id, "not json");
  standin::syncPlatformAdditions(id, "");
  ASSERT_TRUE(pumpUntil(
      [&] { return log.contains(QStringLiteral("Failed to decode platformAdditions ")); }));
  // The wait may end at the unreadable text, so the empty one is given its turn before the result
  // is checked.
  pumpPending();
  EXPECT_EQ(writeJson(pi.platformAdditions),
            QStringLiteral(R"({"headless":true,"is_wayland":true})"));
  EXPECT_EQ(
      EventMap::fromJson(m.cachedPeerData().peerInfo).text(QStringLiteral("platform_additions")),
      QStringLiteral(R"({"headless":true,"is_wayland":true})"));

  // Every display gone.
  standin::syncPeerDisplays(id, {});
  // The count is 2 because the plugged-out message was the first. An empty list gets an error box
  // in place of a switch to another display.
  ASSERT_TRUE(pumpUntil([&] { return hooks.count(QStringLiteral("msgBox")) == 2; }));
  EXPECT_EQ(hooks.calls.back().args.mid(1),
            (QStringList{QStringLiteral("nocancel-error"), QStringLiteral("Prompt"),
                         QStringLiteral("No Displays"), QString()}));
}

// The same peer is opened twice, first without the option and then with it. Three displays meet
// two local screens, so one display is left without a screen.
TEST_F(PeerDisplaysTest, APeersDisplaysSpreadOverTheLocalScreensWhenAsked) {
  standin::SimulatedPeer peer;
  peer.displays = {standin::DisplaySize{64, 48}, standin::DisplaySize{40, 30, 64, 0},
                   standin::DisplaySize{32, 24, 104, 0}};
  peer.currentDisplay = 2;
  standin::setPeer("p3", peer);
  auto& hooks = sessionHooks(*window);
  const QList<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  // The hook answers with a finished task, so the screens are known without waiting for a real
  // window system.
  hooks.getScreenRectList = [screens] { return bridge::readyTask(screens); };
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    hooks.calls.clear();
    standin::clearJournal();
    // The shared states are set up again for each round, so the current display of the first
    // cannot pass for a result of the second.
    hub = std::make_unique<FFI>(*window);
    testing::initSharedStates(*window, QStringLiteral("p3"));
    hub->start(QStringLiteral("p3"));
    // Stored in the core at once, before the peer info is handled.
    bridge::Task<void> stored = hub->bind().sessionSetUseAllMyDisplaysForTheRemoteSession(
        hub->sessionId(), asked ? QStringLiteral("Y") : QString());
    await(stored);
    ASSERT_TRUE(pumpUntil([&] { return hub->ffiModel->peerInfo().infoReceived(); }));
    pumpPending();
    EXPECT_EQ(hooks.count(QStringLiteral("tryMoveToScreenAndSetFullscreen")), asked ? 1 : 0);
    // When asked, this window takes display 0 on the first screen in place of the peer's current
    // display 2. Otherwise the peer's choice stands.
    EXPECT_EQ(hub->ffiModel->peerInfo().currentDisplay, asked ? 0 : 2);
    EXPECT_EQ(common::CurrentDisplayState::find(*window, QStringLiteral("p3"))(), asked ? 0 : 2);
    std::vector<QStringList> opened;
    for (const auto& call : hooks.calls) {
      if (call.name == QLatin1String("openMonitorInNewTabOrWindow")) opened.push_back(call.args);
    }
    if (asked) {
      EXPECT_EQ(hooks.calls.front().args, QStringList{QStringLiteral("0,0,1920,1080")});
      // Display 1 goes to the second screen, given as left, top, width, height. Display 2 has no
      // screen left and is not opened.
      EXPECT_EQ(opened, (std::vector<QStringList>{{QStringLiteral("1"), QStringLiteral("p3"),
                                                   QStringLiteral("1920,0,1280,1024")}}));
    } else {
      EXPECT_TRUE(opened.empty());
    }
    await(hub->close());
  }
}

// A later peer info with broken members must log each failure and leave the values already held
// untouched.
TEST_F(PeerDisplaysTest, UnreadableResolutionsAndAdditionsKeepTheOldValues) {
  start(QStringLiteral("p1"));
  FfiModel& m = *hub->ffiModel;
  ASSERT_TRUE(pumpUntil([&] { return m.peerInfo().infoReceived(); }));
  // Values put in by hand, so that finding them afterwards shows they were kept and not read again
  // from the peer.
  m.peerInfo().resolutions = {{800, 600}};
  m.peerInfo().platformAdditions = *zel::json::parse(R"({"headless":true})");
  LogCapture log;
  const std::string info = EventMap::fromJson(m.cachedPeerData().peerInfo).toJson().toStdString();
  // The closing brace is cut off so that two more members can be appended. Each holds text that
  // ends too early: an array without its bracket and an object without its brace.
  standin::postSessionEvent(
      bytesOf(hub->sessionId()),
      info.substr(0, info.size() - 1) + R"(,"resolutions":"[1","platform_additions":"{"})");
  ASSERT_TRUE(pumpUntil(
      [&] { return log.contains(QStringLiteral("Failed to decode platformAdditions ")); }));
  // Checked without a wait of its own: the resolutions are read before the additions, whose
  // message has already arrived.
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to parse resolutions:")));
  EXPECT_EQ(m.peerInfo().resolutions, (std::vector<Resolution>{{800, 600}}));
  EXPECT_TRUE(m.peerInfo().isHeadless());
}

// Builds the record a session is taken over with. The texts must be valid JSON, as the parse
// results are used without a check; cursors keep the given order, which is the order of their
// replay.
CachedPeerData recordOf(const char* peerInfo, const std::vector<std::string>& cursors,
                        const char* lastCursorId) {
  CachedPeerData data;
  data.peerInfo = *zel::json::parse(peerInfo);
  for (const auto& cursor : cursors) data.cursorDataList.push_back(*zel::json::parse(cursor));
  data.lastCursorId = *zel::json::parse(lastCursorId);
  data.permissions->insert(QStringLiteral("keyboard"), true);
  data.secure = true;
  data.direct = true;
  data.streamType = QStringLiteral("TCP");
  return data;
}

// A 1 × 1 cursor image's members after its id.
constexpr const char* kCursorBody =
    R"("hotx":"0","hoty":"0","width":"1","height":"1","colors":"[1,2,3,4]"})";
// The body ends with the closing brace, so a cursor is made by putting an opening brace and an id
// in front of it.
const std::string kCursor1 = R"({"name":"cursor_data","id":"1",)" + std::string(kCursorBody);

// Displays and features are JSON kept as text inside the event, as the peer info handler expects.
// There is no resolutions member, so the replay must end with an empty list.
constexpr const char* kInfo =
    R"({"name":"peer_info","version":"1.3.0","username":"u","hostname":"h","platform":"Mac OS","sas_enabled":"false","current_display":"0","displays":"[{\"width\":64,\"height\":48}]","features":"{}"})";

// The hub is not started, so everything the model holds afterwards came from the record.
TEST_F(PeerDisplaysTest, TheReplayOfATakenOverSessionKeepsItsOrder) {
  hub = std::make_unique<FFI>(*window);
  FfiModel& m = *hub->ffiModel;
  const auto data =
      recordOf(kInfo, {kCursor1, R"({"name":"cursor_data","id":"2",)" + std::string(kCursorBody)},
               R"({"name":"cursor_id","id":"1"})");
  await(m.handleCachedPeerData(data, QStringLiteral("p1")));
  pumpPending();
  // The waiting dialog first.
  const auto& shown = sessionDialogs(*window).shown;
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front().dialog->text, QStringLiteral("Connected, waiting for image..."));
  EXPECT_EQ(shown.front().dialog->type, QStringLiteral("success"));
  // Both images, then the current one named.
  EXPECT_EQ(hub->cursorModel->cursorDataCache.size(), 2u);
  EXPECT_TRUE(hub->cursorModel->image.has_value());
  // Image 2 was replayed last, so the current id would be 2 if the final cursor_id event were
  // handled before the images or dropped.
  EXPECT_EQ(hub->cursorModel->currentCursorId, QStringLiteral("1"));
  EXPECT_EQ(m.peerInfo().hostname, QStringLiteral("h"));
  EXPECT_TRUE(m.peerInfo().resolutions.empty());
  // The record is kept whole after the replay, so that the session can be handed on again from
  // this window.
  EXPECT_EQ(m.cachedPeerData().cursorDataList, data.cursorDataList);
  EXPECT_EQ(m.cachedPeerData().streamType, QStringLiteral("TCP"));
  EXPECT_EQ(m.secure, true);
  // Taken over: the peer's displays are not spread over this machine's screens.
  EXPECT_EQ(count("session_get_use_all_my_displays_for_the_remote_session"), 0);
}

// The first round has ids "1", 2 and "3". The number fails the replay, so one image is cached and
// the third is not reached. The second round shows that an empty last cursor is no failure.
TEST_F(PeerDisplaysTest, AReplayStopsAtACursorWhoseIdIsNotText) {
  for (const char* last : {R"({"name":"cursor_id","id":"1"})", "{}"}) {
    SCOPED_TRACE(last);
    hub = std::make_unique<FFI>(*window);
    const bool stops = std::string(last) != "{}";
    const std::string body(kCursorBody);
    const auto data =
        stops
            ? recordOf(kInfo,
                       {R"({"id":"1",)" + body, R"({"id":2,)" + body, R"({"id":"3",)" + body}, last)
            : recordOf(kInfo, {R"({"id":"1",)" + body}, last);
    bridge::Task<void> replay = hub->ffiModel->handleCachedPeerData(data, QStringLiteral("p1"));
    // Polls the task rather than awaiting it, so that a failed replay can be examined through
    // hasFailed() below.
    ASSERT_TRUE(pumpUntil([&] { return replay.isReady(); }));
    EXPECT_EQ(replay.hasFailed(), stops);
    EXPECT_EQ(hub->cursorModel->cursorDataCache.size(), 1u);
  }
}

// A peer with a virtual display, a scaled one and its own codecs: the entry
// builders read these through the core; a resolution change keeps the display
// virtual; plugging displays and privacy mode come back as the peer's events.
TEST_F(PeerDisplaysTest, APeersVirtualDisplaysCodecsAndPrivacyModeComeFromTheCore) {
  standin::SimulatedPeer peer;
  peer.platform = "Windows";
  // An original size of 0 × 0 is what marks this display as virtual, so both values have to reach
  // the model as 0 and not be filled in from the width and height.
  standin::DisplaySize virtualDisplay{64, 48};
  virtualDisplay.originalWidth = 0;
  virtualDisplay.originalHeight = 0;
  // No original size is given here, so the display's own width of 64 is expected; the scale comes
  // from 64 / 32 = 2.
  peer.displays = {virtualDisplay, standin::DisplaySize{64, 48, 64, 0, 32}};
  peer.platformAdditions =
      R"({"is_installed":true,"idd_impl":"quorvex_idd","quorvex_virtual_displays":[2]})";
  peer.alternativeCodecs = R"({"av1":true})";
  standin::setPeer("p3", peer);
  start(QStringLiteral("p3"));
  PeerInfo& pi = hub->ffiModel->peerInfo();
  ASSERT_TRUE(pumpUntil([&] { return pi.infoReceived(); }));
  pumpPending();
  ASSERT_EQ(pi.displayCount(), 2);
  EXPECT_EQ(pi.displayList()[0].originalWidth, 0);
  EXPECT_EQ(pi.displayList()[0].originalHeight, 0);
  EXPECT_EQ(pi.displayList()[1].originalWidth, 64);
  EXPECT_DOUBLE_EQ(pi.displayList()[1].scale, 2.0);
  const QUuid sid = hub->sessionId();
  EXPECT_EQ(await(hub->bind().sessionAlternativeCodecs(sid)), QStringLiteral(R"({"av1":true})"));

  await(hub->bind().sessionChangeResolution(sid, 0, 1920, 1080));
  // The finished call does not mean the model has changed: the new size arrives as an event from
  // the peer, so the test waits for it.
  ASSERT_TRUE(pumpUntil([&] { return pi.displayList()[0].width == 1920; }));
  EXPECT_EQ(pi.displayList()[0].originalWidth, 0);

  // Display 2 is already plugged in, so adding 1 gives {1, 2}. Index -1 with false then takes out
  // all of them at once.
  await(hub->bind().sessionToggleVirtualDisplay(sid, 1, true));
  ASSERT_TRUE(pumpUntil([&] { return pi.QuorvexVirtualDisplays() == std::vector<int>{1, 2}; }));
  await(hub->bind().sessionToggleVirtualDisplay(sid, -1, false));
  ASSERT_TRUE(pumpUntil([&] { return pi.QuorvexVirtualDisplays().empty(); }));

  // The state holds the name of the active implementation and is empty when privacy mode is off,
  // so one value tells both whether and how.
  auto& privacy = common::PrivacyModeState::find(*window, QStringLiteral("p3"));
  await(hub->bind().sessionTogglePrivacyMode(
      sid, QStringLiteral("privacy_mode_impl_virtual_display"), true));
  ASSERT_TRUE(
      pumpUntil([&] { return privacy() == QLatin1String("privacy_mode_impl_virtual_display"); }));
  await(hub->bind().sessionTogglePrivacyMode(
      sid, QStringLiteral("privacy_mode_impl_virtual_display"), false));
  ASSERT_TRUE(pumpUntil([&] { return privacy().isEmpty(); }));
}

// The other driver counts its displays: one more, one fewer, all out.
TEST_F(PeerDisplaysTest, TheSecondVirtualDisplayDriverCountsItsDisplays) {
  standin::SimulatedPeer peer;
  peer.platform = "Windows";
  peer.platformAdditions =
      R"({"is_installed":true,"idd_impl":"amyuni_idd","amyuni_virtual_displays":1})";
  standin::setPeer("p3", peer);
  start(QStringLiteral("p3"));
  PeerInfo& pi = hub->ffiModel->peerInfo();
  ASSERT_TRUE(pumpUntil([&] { return pi.infoReceived(); }));
  const QUuid sid = hub->sessionId();
  // Starting from 1, the count goes to 2, 1, 2 and then 0. Index 0 is used for both adding and
  // removing, as the displays are counted and not named; -1 clears both at once. Each step waits
  // for the peer's new count before the next.
  for (const auto& [index, on, expected] :
       {std::tuple{0, true, 2}, {0, false, 1}, {0, true, 2}, {-1, false, 0}}) {
    SCOPED_TRACE(expected);
    await(hub->bind().sessionToggleVirtualDisplay(sid, index, on));
    EXPECT_TRUE(pumpUntil([&] { return pi.amyuniVirtualDisplayCount() == expected; }));
  }
}

}  // namespace
}  // namespace tellmora::models
