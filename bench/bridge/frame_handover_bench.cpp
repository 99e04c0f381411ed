// Hand-over of one 1920x1080 BGRA frame through the session hub (notice,
// taking the frame in place, release), beside a plain memcpy of one frame in
// the same run. The stand-in's drawing of the pattern is left out: frames keep
// the bytes of the first one.
#include "bridge/testing/test_window.h"
#include "models/model.h"
#include "ratio_reporter.h"
#include "standin_core.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace tellmora;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 4;

struct Session {
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<models::FFI> hub;
  standin::UuidBytes id{};
  int64_t frames = 0;
  const uint8_t* lastFrame = nullptr;

  Session() {
    bridge::testing::testApp();
    standin::reset();
    standin::SimulatedPeer peer;
    peer.displays = {standin::DisplaySize{kWidth, kHeight}};
    standin::setPeer("bench", peer);
    window = bridge::testing::startWindow(bridge::DesktopType::remote, bridge::testing::TestWindowOptions{.windowId = 1});
    hub = std::make_unique<models::FFI>(*window);
    hub->imageModel->frameConsumer = [this](int, std::span<const uint8_t> frame) {
      lastFrame = frame.data();
      ++frames;
    };
    hub->start(QStringLiteral("bench"));
    bridge::testing::pumpUntil([this] { return frames == 1; });
    standin::setFrameGeneration(false);
    const QByteArray raw = hub->sessionId().toRfc4122();
    std::memcpy(id.data(), raw.constData(), id.size());
  }
};

Session& session() {
  static auto* s = new Session();
  return *s;
}

void BM_MemcpyOneFrame(benchmark::State& state) {
  std::vector<uint8_t> from(kFrameBytes, 0x5a);
  std::vector<uint8_t> to(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_MemcpyOneFrame);

void BM_FrameHandOverThroughTheHub(benchmark::State& state) {
  auto& s = session();
  auto& inbox = s.window->bind().inbox();
  for (auto _ : state) {
    const int64_t before = s.frames;
    standin::sendFrames(s.id, 0, 1);
    while (s.frames == before) inbox.drain();
    benchmark::DoNotOptimize(s.lastFrame);
  }
}
BENCHMARK(BM_FrameHandOverThroughTheHub);

}  // namespace

int main(int argc, char** argv) {
  return bench::runWithRatios(argc, argv, "BM_MemcpyOneFrame", "ratio to a memcpy of one 1920x1080 BGRA frame");
}
