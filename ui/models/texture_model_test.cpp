#include "models/desktop_render_texture.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/log_capture.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "common/shared_state.h"
#include "models/model.h"
#include "models/testing/hub_testing.h"
#include "recording_host.h"
#include "standin_core.h"

#include <gtest/gtest.h>

namespace tellmora::models {
namespace {

using bridge::DesktopType;
using bridge::Task;
using bridge::testing::await;
using bridge::testing::pumpPending;
using bridge::testing::startWindow;
using bridge::testing::TestWindowOptions;

class TextureModelTest : public ::testing::Test {
 protected:
  // The application and the local system come before the window and the hub, so that both start
  // under the gpu setting being tested.
  void make(bool gpu) {
    testing::guiApp();
    standin::reset();
    standin::LocalSystem local;
    local.gpuTextureRender = gpu;
    standin::setLocalSystem(local);
    window = startWindow(DesktopType::remote,
                         TestWindowOptions{.windowId = 1, .host = &host, .clock = clock});
    hub = std::make_unique<FFI>(*window);
    PeerInfo& info = hub->ffiModel->peerInfo();
    auto displays = info.displays();
    // This edits a copy, which set() puts back; three entries make 0, 1 and 2 the valid display
    // numbers.
    displays.items.assign(3, Display{});
    info.displays.set(displays);
    standin::enableJournal(true);
    // Cleared last, so that registrations() starts without any call made during the setup.
    standin::clearJournal();
  }
  void TearDown() override {
    // Work already posted runs while the hub still exists; the hub then goes before the window it
    // refers to.
    pumpPending();
    hub.reset();
    window.reset();
    standin::reset();
  }
  // The pointers told to the core, in order: "<kind> <display> <pointer>".
  std::vector<std::string> registrations() {
    // Argument 1 is the display and argument 2 the pointer. Addresses differ between runs, so a
    // non-zero one is written as "ptr": display 2 with pointer 0 gives "pb 2 0".
    std::vector<std::string> found;
    for (const auto& entry : standin::journal()) {
      const bool pixelbuffer = entry.symbol == "wire_session_register_pixelbuffer_texture";
      if (!pixelbuffer && entry.symbol != "wire_session_register_gpu_texture") continue;
      found.push_back(std::string(pixelbuffer ? "pb " : "gpu ") +
                      std::to_string(std::get<uint64_t>(entry.args[1].value)) +
                      (std::get<uint64_t>(entry.args[2].value) == 0 ? " 0" : " ptr"));
    }
    return found;
  }
  TextureModel& textures() { return *hub->textureModel; }

  // Declared ahead of window, which is given its address: members are destroyed in reverse order,
  // so the host outlasts window and hub.
  standin::host::RecordingHost host;
  std::shared_ptr<bridge::testing::ManualClock> clock =
      std::make_shared<bridge::testing::ManualClock>();
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<FFI> hub;
};

TEST_F(TextureModelTest, TheShownDisplayKeepsItsTexturesAndTheOthersCloseAfterTheirPointerZero) {
  make(false);
  hub->ffiModel->peerInfo().currentDisplay = kAllDisplayValue;
  textures().updateCurrentDisplay(-1);
  pumpPending();
  EXPECT_EQ(host.openPixelbufferTextures(), 3u);
  EXPECT_EQ(textures().pixelbufferTextures().size(), 3u);
  EXPECT_EQ(textures().getTextureId(2)(), textures().controls().at(2)->rgbaTextureId);
  EXPECT_NE(textures().getTextureId(2)(), -1);
  EXPECT_EQ(host.openGpuTextures(), 0u);
  standin::clearJournal();

  // Displays 0 and 2 have their pointers zeroed in the core at once, while the host still holds
  // all three textures.
  textures().updateCurrentDisplay(1);
  pumpPending();
  EXPECT_EQ(registrations(), (std::vector<std::string>{"pb 0 0", "pb 2 0"}));
  EXPECT_EQ(host.openPixelbufferTextures(), 3u);
  // At 99 ms nothing has closed; one more millisecond makes 100 and two of the three textures go,
  // leaving display 1.
  clock->advance(99);
  pumpPending();
  EXPECT_EQ(host.openPixelbufferTextures(), 3u);
  clock->advance(1);
  pumpPending();
  EXPECT_EQ(host.openPixelbufferTextures(), 1u);
  EXPECT_EQ(textures().pixelbufferTextures().count(1), 1u);
  EXPECT_EQ(textures().controls().count(0), 0u);

  // Closed by the page for another window: the host closes, the core is not told.
  standin::clearJournal();
  await(textures().onRemotePageDispose(false));
  EXPECT_TRUE(registrations().empty());
  EXPECT_EQ(host.openPixelbufferTextures(), 0u);
}

TEST_F(TextureModelTest, TheGpuFlagSwitchesTheShownIdAndFollowsTheCurrentDisplay) {
  make(true);
  textures().updateCurrentDisplay(0);
  pumpPending();
  const TextureControl& control = *textures().controls().at(0);
  ASSERT_NE(control.gpuTextureId, -1);
  ASSERT_NE(control.rgbaTextureId, -1);
  EXPECT_EQ(registrations(), (std::vector<std::string>{"pb 0 ptr", "gpu 0 ptr"}));
  // The flag only selects which of the two ids is reported; the gpu texture stays open after
  // switching back.
  textures().setTextureType(0, true);
  EXPECT_EQ(textures().getTextureId(0)(), control.gpuTextureId);
  textures().setTextureType(0, false);
  EXPECT_EQ(textures().getTextureId(0)(), control.rgbaTextureId);
  EXPECT_EQ(host.openGpuTextures(), 1u);

  // A peer without multi-UI sessions showing display 2: both controls switch.
  common::CurrentDisplayState::init(*window, hub->id());
  common::CurrentDisplayState::find(*window, hub->id()).set(2);
  textures().setTextureType(0, true);
  EXPECT_TRUE(textures().controls().at(2)->isGpuTexture);
  // With multi-UI support the call reaches display 0 alone, so display 2 keeps the true set just
  // before.
  hub->ffiModel->peerInfo().isSupportMultiUiSession = true;
  textures().setTextureType(0, false);
  EXPECT_TRUE(textures().controls().at(2)->isGpuTexture);
}

TEST_F(TextureModelTest, ARefusedHostTextureKeepsMinusOneAndALaterDestroyStillSendsPointerZero) {
  make(false);
  host.refuseTexture(QStringLiteral("createPixelbufferTexture"), QStringLiteral("no"));
  textures().updateCurrentDisplay(0);
  pumpPending();
  EXPECT_EQ(textures().getTextureId(0)(), -1);
  EXPECT_TRUE(registrations().empty());
  // Held rather than awaited, because it needs the clock to move 100 ms and only the lines below
  // move it.
  Task<void> disposed = textures().onRemotePageDispose(true);
  pumpPending();
  EXPECT_EQ(registrations(), (std::vector<std::string>{"pb 0 0"}));
  clock->advance(100);
  await(disposed);
}

TEST_F(TextureModelTest, ASessionStartMakesTheShownDisplaysTexturesUnderThePeersId) {
  make(false);
  // The capture must exist before start(), or the line logged while the texture is made would be
  // missed.
  bridge::testing::LogCapture log;
  hub->start(QStringLiteral("p1"), StartArgs{});
  pumpPending();
  EXPECT_TRUE(log.contains(QStringLiteral("create pixelbuffer texture: peerId: p1 display:0")))
      << log.lines().join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tellmora::models
