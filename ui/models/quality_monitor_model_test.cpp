// Quality figures and their rows, the overlay's switch, recording and the
// elevation offer, over the stand-in core.
#include "models/quality_monitor_model.h"

#include "bridge/testing/test_window.h"
#include "models/model.h"
#include "models/testing/hub_testing.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>

namespace tellmora::models {
namespace {

using bridge::DesktopType;
using bridge::EventMap;
using bridge::testing::await;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using bridge::testing::startWindow;
using bridge::testing::TestWindowOptions;
using testing::bytesOf;

// Dereferences the parse result, so the outer text must be valid JSON; malformed input is tested
// through the members inside it.
EventMap event(const char* json) { return *EventMap::parse(QString::fromUtf8(json)); }

class QualityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::guiApp();
    standin::reset();
    standin::enableJournal(true);
    standin::setQualityClock([this] { return now.load(); });
    window = startWindow(DesktopType::remote, TestWindowOptions{.windowId = 1});
    testing::initSharedStates(*window, QStringLiteral("p1"));
  }
  void TearDown() override {
    pumpPending();
    hub.reset();
    window.reset();
    standin::reset();
  }
  void connect(standin::SimulatedPeer peer = {}) {
    standin::setPeer("p1", peer);
    hub = std::make_unique<FFI>(*window);
    hub->start(QStringLiteral("p1"));
    // Tests read the peer info and the session's state right after connect(), so it waits for the
    // info and then drains what else is queued.
    ASSERT_TRUE(pumpUntil([&] { return hub->ffiModel->peerInfo().infoReceived(); }));
    pumpPending();
  }
  // Keeps just the refresh and record calls, in the order made, so other calls in the journal
  // don't disturb the comparison.
  std::vector<std::string> journalNames() {
    std::vector<std::string> names;
    for (const auto& name : standin::callNames()) {
      if (name == "session_refresh" || name == "session_record_screen") names.push_back(name);
    }
    return names;
  }

  // The time the quality clock returns, in milliseconds; it stays 0 until a test sets it.
  std::atomic<int64_t> now{0};
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<FFI> hub;
};

QStringList rowTexts(const QualityMonitorData& data) {
  QStringList texts;
  for (const auto& row : qualityRows(data)) texts << row.label + QLatin1Char('=') + row.value;
  return texts;
}

TEST_F(QualityTest, FiguresAreTakenOneByOneAndTheFpsFollowsTheShownDisplays) {
  standin::SimulatedPeer peer;
  // Three displays, while the fps reports below name two at first, so that one display has no
  // entry.
  peer.displays = {standin::DisplaySize{}, standin::DisplaySize{32, 32, 64},
                   standin::DisplaySize{16, 16, 96}};
  connect(peer);
  QualityMonitorModel& quality = *hub->qualityMonitorModel;
  PeerInfo& pi = hub->ffiModel->peerInfo();
  QSignalSpy changed(&quality, &QualityMonitorModel::changed);
  EXPECT_EQ(rowTexts(quality.data()),
            (QStringList{QStringLiteral("Speed=-"), QStringLiteral("FPS=-"),
                         QStringLiteral("Delay=-ms"), QStringLiteral("Target Bitrate=-kb"),
                         QStringLiteral("Codec=-"), QStringLiteral("Chroma=-")}));

  quality.updateQualityStatus(event(
      R"({"name":"update_quality_status","speed":"1.5kB/s","delay":"30","target_bitrate":"2000","codec_format":"VP9","chroma":"4:2:0"})"));
  // Without frames the delay reads 0.
  EXPECT_EQ(rowTexts(quality.data()),
            (QStringList{QStringLiteral("Speed=1.5kB/s"), QStringLiteral("FPS=-"),
                         QStringLiteral("Delay=0ms"), QStringLiteral("Target Bitrate=2000kb"),
                         QStringLiteral("Codec=VP9"), QStringLiteral("Chroma=4:2:0")}));
  // An empty speed and an absent codec must both leave the earlier figures, while the delay is
  // replaced.
  quality.updateQualityStatus(event(R"({"name":"update_quality_status","delay":"25","speed":""})"));
  EXPECT_EQ(quality.data().speed, QStringLiteral("1.5kB/s"));
  EXPECT_EQ(quality.data().delay, QStringLiteral("25"));
  EXPECT_EQ(quality.data().codecFormat, QStringLiteral("VP9"));

  struct Row {
    int current;
    const char* fps;
    const char* shown;
    const char* delayRow;
  };
  // The rows run in order on one model, and two of them rely on the row before: display 2 has no
  // entry and keeps "25", and the empty object keeps "30 25 0". The delay stays 25 throughout;
  // only its row changes, to 0ms when all rates are 0.
  const std::vector<Row> rows = {
      {1, R"({\"0\":30,\"1\":25})", "25", "Delay=25ms"},
      {2, R"({\"0\":30,\"1\":25})", "25", "Delay=25ms"},  // no entry for display 2: kept
      {kAllDisplayValue, R"({\"0\":30,\"1\":25})", "30 25 0", "Delay=25ms"},
      {kAllDisplayValue, R"({})", "30 25 0", "Delay=25ms"},
      {kAllDisplayValue, R"({\"0\":0,\"1\":0,\"2\":0})", "0 0 0", "Delay=0ms"},
      {0, R"({\"0\":\"12\"})", "12", "Delay=25ms"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fps);
    pi.currentDisplay = row.current;
    // The fps object travels as a string inside the event, which is why the raw literals above
    // carry backslashes before their quotes: the event's parser removes them and leaves plain JSON
    // text.
    const std::string text =
        std::string(R"({"name":"update_quality_status","fps":")") + row.fps + "\"}";
    quality.updateQualityStatus(event(text.c_str()));
    EXPECT_EQ(quality.data().fps, QString::fromLatin1(row.shown));
    EXPECT_EQ(qualityRows(quality.data())[2].label + QLatin1Char('=') +
                  qualityRows(quality.data())[2].value,
              QString::fromLatin1(row.delayRow));
  }
  // Two updates before the table and one for each of its six rows make 8. The rows that keep the
  // old fps notify too.
  EXPECT_EQ(changed.count(), 2 + static_cast<int>(rows.size()));
  EXPECT_TRUE(qualityRows(quality.data())[2].highlighted);
}

TEST_F(QualityTest, AMalformedReportIsDroppedWithoutAWord) {
  connect();
  QualityMonitorModel& quality = *hub->qualityMonitorModel;
  QSignalSpy changed(&quality, &QualityMonitorModel::changed);
  bridge::testing::LogCapture log;
  // Three ways to fail: fps text that isn't JSON, fps that is an array and not an object, and a
  // delay that is a number and not text.
  quality.updateQualityStatus(
      event(R"({"name":"update_quality_status","speed":"9kB/s","fps":"{"})"));
  quality.updateQualityStatus(event(R"({"name":"update_quality_status","fps":"[30]"})"));
  quality.updateQualityStatus(event(R"({"name":"update_quality_status","delay":5})"));
  EXPECT_EQ(quality.data().speed, QStringLiteral("9kB/s"));  // taken before the faulty member
  EXPECT_FALSE(quality.data().fps);
  EXPECT_FALSE(quality.data().delay);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_TRUE(log.lines().isEmpty());
  // Without its hub the fps is unknown.
  QualityMonitorModel alone{HubRef()};
  // The report is well formed and names display 0, yet without a hub there is no shown display to
  // pick it for.
  alone.updateQualityStatus(event(R"({"name":"update_quality_status","fps":"{\"0\":30}"})"));
  EXPECT_FALSE(alone.data().fps);
}

TEST_F(QualityTest, TheOverlayFollowsTheSessionToggle) {
  connect();
  QualityMonitorModel& quality = *hub->qualityMonitorModel;
  QSignalSpy changed(&quality, &QualityMonitorModel::changed);
  const QUuid sid = hub->sessionId();
  await(quality.checkShowQualityMonitor(sid));
  EXPECT_FALSE(quality.show());
  EXPECT_EQ(changed.count(), 0);
  // The option changes in the core alone; the model learns of it when it next asks. Of the two
  // checks that follow, the second finds nothing new, hence one notification.
  await(hub->bind().sessionToggleOption(sid, QStringLiteral("show-quality-monitor")));
  await(quality.checkShowQualityMonitor(sid));
  await(quality.checkShowQualityMonitor(sid));
  EXPECT_TRUE(quality.show());
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(QualityTest, TheSimulatedSessionReportsWhatItDeliveredAtMostOnceASecond) {
  connect();
  QualityMonitorModel& quality = *hub->qualityMonitorModel;
  int frames = 0;
  hub->imageModel->frameConsumer = [&](int, std::span<const uint8_t>) { ++frames; };
  const auto id = bytesOf(hub->sessionId());
  // The first frame has to be released before the clock moves, because it belongs to the first
  // report's count.
  ASSERT_TRUE(pumpUntil([&] { return standin::sessionState(id)->frames[0].released == 1; }));
  // One millisecond short of a full second: the frames arrive but no report may follow.
  now = 999;
  standin::sendFrames(id, 0, 2);
  ASSERT_TRUE(pumpUntil([&] { return frames == 2; }));
  pumpPending();
  EXPECT_FALSE(quality.data().fps);
  // The second is complete, so the next frame brings the report.
  now = 1000;
  standin::sendFrames(id, 0, 1);
  ASSERT_TRUE(pumpUntil([&] { return quality.data().fps.has_value(); }));
  EXPECT_EQ(quality.data().fps,
            QStringLiteral("4"));  // the first frame and three more in one second
  EXPECT_EQ(quality.data().codecFormat, QStringLiteral("VP9"));
  EXPECT_TRUE(quality.data().speed->endsWith(QStringLiteral("kB/s")));
  // Only 500 ms after the last report. The spy is made after that report, so it would count just a
  // further one.
  now = 1500;
  QSignalSpy changed(&quality, &QualityMonitorModel::changed);
  standin::sendFrames(id, 0, 1);
  // The 2, 1 and 1 frames sent since the consumer was set make 4. Waiting for the last of them
  // shows that the frame came through although no report did.
  ASSERT_TRUE(pumpUntil([&] { return frames == 4; }));
  pumpPending();
  EXPECT_EQ(changed.count(), 0);
}

TEST_F(QualityTest, StartingARecordingRefreshesTheVideoFirstStoppingDoesNot) {
  standin::SimulatedPeer peer;
  peer.displays = {standin::DisplaySize{}, standin::DisplaySize{}, standin::DisplaySize{}};
  connect(peer);
  RecordingModel& recording = *hub->recordingModel;
  standin::clearJournal();
  await(recording.toggle());
  EXPECT_EQ(journalNames(), (std::vector<std::string>{"session_refresh", "session_record_screen"}));
  // The flag follows the core's "record_status".
  ASSERT_TRUE(pumpUntil([&] { return recording.start(); }));
  // Cleared between toggles so that each comparison sees the calls of one toggle.
  standin::clearJournal();
  await(recording.toggle());
  EXPECT_EQ(journalNames(), std::vector<std::string>{"session_record_screen"});
  ASSERT_TRUE(pumpUntil([&] { return !recording.start(); }));

  // All displays shown: each is refreshed, in order.
  hub->ffiModel->peerInfo().currentDisplay = kAllDisplayValue;
  // The flag is off again here, so this toggle is a start and must refresh.
  standin::clearJournal();
  await(recording.toggle());
  std::vector<uint64_t> refreshed;
  // The second argument of each refresh call is the display index, expected as 0, 1, 2.
  for (const auto& entry : standin::journal()) {
    if (entry.symbol == "wire_session_refresh")
      refreshed.push_back(std::get<uint64_t>(entry.args[1].value));
  }
  EXPECT_EQ(refreshed, (std::vector<uint64_t>{0, 1, 2}));
  RecordingModel alone{HubRef()};
  // With no hub the task must simply finish.
  await(alone.toggle());
}

TEST_F(QualityTest, OnlyAWindowsPeerWithoutTheSecureAttentionSequenceCanElevate) {
  struct Row {
    const char* platform;
    bool sas;
    bool canElevate;
  };
  // The last row has no secure attention sequence either, so the platform alone rules it out.
  for (const auto& row : std::vector<Row>{
           {"Windows", false, true}, {"Windows", true, false}, {"Linux", false, false}}) {
    SCOPED_TRACE(row.platform);
    PeerInfo pi;
    pi.platform = QString::fromLatin1(row.platform);
    pi.sasEnabled = row.sas;
    ElevationModel elevation;
    // Set beforehand to show that new peer info clears it.
    elevation.setRunning(true);
    elevation.onPeerInfo(pi);
    EXPECT_EQ(elevation.canElevate(), row.canElevate);
    EXPECT_FALSE(elevation.running());
  }
  // The same rule through a real connection: the hub has to hand the peer info to its elevation
  // model.
  standin::SimulatedPeer peer;
  peer.platform = "Windows";
  connect(peer);
  EXPECT_TRUE(hub->elevationModel->canElevate());
}

}  // namespace
}  // namespace tellmora::models
