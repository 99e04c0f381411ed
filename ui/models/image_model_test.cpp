#include "models/image_model.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "models/model.h"
#include "models/testing/hub_testing.h"
#include "standin_core.h"
#include "utils/image.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstring>

namespace tellmora::models {
namespace {

using bridge::DesktopType;
using bridge::Task;
using bridge::testing::await;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using bridge::testing::startWindow;
using bridge::testing::TestWindowOptions;

using testing::bytesOf;

TEST(DecodeImageFromPixels, ReadsBgraFramesAndRgbaCursorsAndRefusesShortInput) {
  // The same four bytes read in both orders: as BGRA 0x10 is blue and 0x30 red, as RGBA it is the
  // other way round.
  const uint8_t bytes[] = {0x10, 0x20, 0x30, 0xFF};
  const auto frame = utils::decodeImageFromPixels(bytes, 1, 1, utils::PixelFormat::bgra8888);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->pixelColor(0, 0), QColor(0x30, 0x20, 0x10));
  const auto cursor = utils::decodeImageFromPixels(bytes, 1, 1, utils::PixelFormat::rgba8888);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->pixelColor(0, 0), QColor(0x10, 0x20, 0x30));
  // The image must own its pixels, as the source buffer may be reused.
  EXPECT_NE(frame->constBits(), bytes);

  // A 1 by 2 picture needs 8 bytes, so 7 are refused, while 1 by 1 needs 4 and the spare bytes do
  // no harm. Zero and negative sides are refused whatever the length.
  const std::vector<uint8_t> seven(7, 0);
  EXPECT_FALSE(utils::decodeImageFromPixels(seven, 1, 2, utils::PixelFormat::bgra8888));
  EXPECT_FALSE(utils::decodeImageFromPixels(seven, 0, 1, utils::PixelFormat::bgra8888));
  EXPECT_FALSE(utils::decodeImageFromPixels(seven, 1, -1, utils::PixelFormat::bgra8888));
  EXPECT_TRUE(utils::decodeImageFromPixels(seven, 1, 1, utils::PixelFormat::bgra8888));
}

class ImageModelTest : public ::testing::Test {
 protected:
  // The peer is described before a hub can start a session with it. The journal is cleared last,
  // so calls made while the hub is built do not count in a test.
  void SetUp() override {
    testing::guiApp();
    bridge::testing::testApp();
    standin::reset();
    standin::enableJournal(true);
    standin::SimulatedPeer peer;
    peer.displays = {standin::DisplaySize{32, 8}};
    standin::setPeer("p1", peer);
    window = startWindow(DesktopType::remote, TestWindowOptions{.windowId = 1, .clock = clock});
    hub = std::make_unique<FFI>(*window);
    standin::clearJournal();
  }
  // Pending work runs while the hub still exists, and the hub goes before the window it was built
  // on.
  void TearDown() override {
    pumpPending();
    hub.reset();
    window.reset();
    standin::reset();
  }
  int count(const std::string& operation) {
    int n = 0;
    for (const auto& name : standin::callNames()) n += name == operation;
    return n;
  }
  // Counters of display 0. The session must be known to the core, since the state is dereferenced
  // unchecked.
  standin::FrameState frames() {
    return standin::sessionState(bytesOf(hub->sessionId()))->frames.at(0);
  }

  std::shared_ptr<bridge::testing::ManualClock> clock =
      std::make_shared<bridge::testing::ManualClock>();
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<FFI> hub;
};

// The remote pointer sent to the display origin (each first image sets it).
int pointerMovesToOrigin() {
  // Compares the whole message text, so a move with other coordinates or extra members is not
  // counted.
  int count = 0;
  for (const auto& entry : standin::journal()) {
    if (entry.symbol != "wire_session_send_mouse") continue;
    for (const auto& arg : entry.args) {
      if (arg.name == "msg" && std::get<std::string>(arg.value) == R"({"x":"0","y":"0"})") ++count;
    }
  }
  return count;
}

TEST_F(ImageModelTest, FramesAreCopiedInstalledThenReleasedOneAtATime) {
  ImageModel& images = *hub->imageModel;
  // The slot runs inside update, before onRgba releases the frame, so each entry tells whether the
  // core was still holding that frame back at install time.
  std::vector<bool> pendingAtInstall;
  QObject::connect(&images, &ImageModel::changed, &images,
                   [&] { pendingAtInstall.push_back(frames().pending); });
  hub->start(QStringLiteral("p1"));
  ASSERT_TRUE(pumpUntil([&] { return pendingAtInstall.size() == 1; }));
  pumpPending();
  // Shares its pixels with the shown image, which keeps the decoder from writing later frames into
  // them.
  const QImage first = *images.image();
  ASSERT_EQ(first.size(), QSize(32, 8));
  // In the test pattern red is the row and green the column, so pixel (5, 3) is (3, 5, blue), and
  // blue depends on the frame's number.
  EXPECT_EQ(first.pixelColor(5, 3), QColor(3, 5, standin::testPatternBlue(0)));
  EXPECT_EQ(pointerMovesToOrigin(), 1);

  standin::sendFrames(bytesOf(hub->sessionId()), 0, 2);
  ASSERT_TRUE(pumpUntil([&] { return pendingAtInstall.size() == 3; }));
  pumpPending();
  // Each frame was installed while the core still held it back, the next
  // asked for only after the release; the first image's copy kept its bytes.
  EXPECT_EQ(pendingAtInstall, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(first.pixelColor(5, 3), QColor(3, 5, standin::testPatternBlue(0)));
  EXPECT_EQ(images.image()->pixelColor(5, 3), QColor(3, 5, standin::testPatternBlue(2)));
  // Still one: later frames replace an existing image and skip the setup.
  EXPECT_EQ(pointerMovesToOrigin(), 1);
  EXPECT_EQ(frames().sent, 3u);
  EXPECT_EQ(frames().released, 3u);
  EXPECT_EQ(frames().strayReleases, 0u);
  await(hub->close());
}

TEST_F(ImageModelTest, PacedFramesComeOnePendingPerDisplayAtATime) {
  standin::setManualPacing(true);
  standin::SimulatedPeer peer;
  peer.displays = {standin::DisplaySize{32, 8}};
  peer.framesPerSecond = 30;
  standin::setPeer("p1", peer);
  hub->start(QStringLiteral("p1"));
  // The start itself brings the first frame, so the counts below begin at one.
  ASSERT_TRUE(pumpUntil([&] { return hub->imageModel->hasImage() && frames().released == 1; }));
  // The second round finds the first round's frame still held: nothing more.
  standin::paceFrames();
  standin::paceFrames();
  EXPECT_EQ(frames().sent, 2u);
  ASSERT_TRUE(pumpUntil([&] { return frames().released == 2; }));
  standin::paceFrames();
  ASSERT_TRUE(pumpUntil([&] { return frames().released == 3; }));
  EXPECT_EQ(frames().sent, 3u);
  EXPECT_EQ(hub->imageModel->image()->pixelColor(5, 3), QColor(3, 5, standin::testPatternBlue(2)));
  EXPECT_EQ(frames().strayReleases, 0u);
  await(hub->close());
}

TEST_F(ImageModelTest, AFailedDecodeReleasesWithoutNotifyingAndTheNextGoodFrameSetsUpAgain) {
  ImageModel& images = *hub->imageModel;
  QSignalSpy installs(&images, &ImageModel::changed);
  hub->start(QStringLiteral("p1"));
  ASSERT_TRUE(pumpUntil([&] { return installs.count() == 1; }));
  pumpPending();
  // The next frame claims a height the bytes do not have.
  auto decode = images.decoder;
  // The picture is 32 by 8, or 1024 bytes; nine rows would need 1152, so the decoder gives no
  // image.
  images.decoder = [&](std::span<const uint8_t> frame, int width, int height) {
    return decode(frame, width, height + 1);
  };
  standin::sendFrames(bytesOf(hub->sessionId()), 0, 1);
  // A failed decode emits nothing, so the release is the only sign that the frame has been
  // handled.
  ASSERT_TRUE(pumpUntil([&] { return frames().released == 2; }));
  pumpPending();
  EXPECT_FALSE(images.hasImage());
  EXPECT_EQ(installs.count(), 1);

  images.decoder = decode;
  standin::sendFrames(bytesOf(hub->sessionId()), 0, 1);
  ASSERT_TRUE(pumpUntil([&] { return installs.count() == 2; }));
  pumpPending();
  // The failed frame left image_ empty, so the next good one counted as a first image and moved
  // the pointer again.
  EXPECT_EQ(pointerMovesToOrigin(), 2);
  EXPECT_EQ(frames().released, 3u);
  EXPECT_EQ(frames().strayReleases, 0u);
  await(hub->close());
}

// Waits on the clock after its copy, like a decoder that finishes later.
Task<std::optional<QImage>> slowDecode(std::shared_ptr<bridge::testing::ManualClock> clock) {
  // The picture is made up and ignores the frame; the test only asks whether it gets installed.
  std::optional<QImage> image = QImage(2, 2, QImage::Format_RGB32);
  Task<void> waited = clock->delay(10);
  co_await std::move(waited);
  co_return image;
}

TEST_F(ImageModelTest, AFrameDecodedWhileThePeerChangedIsDroppedAndStillReleased) {
  // The unchanged case is the control: it shows that the same slow decode is installed when the
  // peer id stays put.
  for (const bool peerChanges : {false, true}) {
    SCOPED_TRACE(peerChanges);
    hub = std::make_unique<FFI>(*window);
    standin::clearJournal();
    ImageModel& images = *hub->imageModel;
    images.decoder = [&](std::span<const uint8_t>, int, int) { return slowDecode(clock); };
    // Declared outside the task because onRgba only holds a view of it across the wait.
    const std::vector<uint8_t> frame(16, 0);
    Task<void> handled = images.onRgba(0, frame);
    // Lets the decode reach its wait on the clock, so the old peer id is already noted when start
    // changes it.
    pumpPending();
    if (peerChanges) hub->start(QStringLiteral("p1"));
    clock->advance(10);
    await(handled);
    EXPECT_EQ(images.hasImage(), !peerChanges);
    // An unstarted hub owns no frame of the core; the started one releases.
    EXPECT_EQ(count("session_next_rgba"), peerChanges ? 1 : 0);
    if (peerChanges) await(hub->close());
  }
}

}  // namespace
}  // namespace tellmora::models
