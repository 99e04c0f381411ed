// Repaint of the remote-control window's page with every layer (image,
// cursor layer, quality monitor, toolbar slot, blocking and dialog layers)
// for one 1920x1080 frame handed over through the hub, at "original" and
// "adaptive", beside a plain memcpy of one frame in the same run. The page is
// 1000x600 and renders into an offscreen surface.
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "desktop/pages/remote_page.h"
#include "desktop/widgets/remote_toolbar.h"
#include "models/model.h"
#include "ratio_reporter.h"
#include "standin_core.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace tellmora;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 4;

struct PageSession {
  std::shared_ptr<bridge::testing::ManualClock> clock = std::make_shared<bridge::testing::ManualClock>();
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<QWidget> root;
  desktop::RemotePage* page = nullptr;
  standin::UuidBytes id{};
  int64_t frames = 0;

  PageSession() {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "bench_remote_page";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
    standin::reset();
    standin::SimulatedPeer peer;
    peer.displays = {standin::DisplaySize{kWidth, kHeight}};
    standin::setPeer("bench", peer);
    window = bridge::testing::startWindow(bridge::DesktopType::remote, {.windowId = 1, .clock = clock});
    root = std::make_unique<QWidget>();
    root->resize(1000, 600);
    page = new desktop::RemotePage(*window, desktop::RemotePageArgs{.id = QStringLiteral("bench")},
                                   std::make_shared<desktop::ToolbarState>(*window), nullptr, root.get());
    page->setGeometry(root->rect());
    root->show();
    auto& hub = *page->ffi();
    QObject::connect(hub.imageModel.get(), &models::ImageModel::changed, root.get(), [this] { ++frames; });
    bridge::testing::pumpUntil([&] { return frames >= 1 && !hub.ffiModel->waitingForFirstImage(); });
    clock->advance(0);
    bridge::testing::pumpPending();
    standin::setFrameGeneration(false);
    const QByteArray raw = hub.sessionId().toRfc4122();
    std::memcpy(id.data(), raw.constData(), id.size());
  }
  void applyStyle(const char* style) {
    standin::answer("session_get_view_style", standin::Value(std::string(style)));
    bridge::testing::await(page->ffi()->canvasModel->updateViewStyle());
  }
};

PageSession& session() {
  static auto* s = new PageSession();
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
}
BENCHMARK(BM_MemcpyOneFrame);

void pageRepaintAt(benchmark::State& state, const char* style) {
  auto& s = session();
  s.applyStyle(style);
  auto& inbox = s.window->bind().inbox();
  QImage surface(s.page->size(), QImage::Format_RGB32);
  for (auto _ : state) {
    const int64_t before = s.frames;
    standin::sendFrames(s.id, 0, 1);
    while (s.frames == before) inbox.drain();
    s.page->render(&surface);
    benchmark::DoNotOptimize(surface.constBits());
  }
}
void BM_RemotePageRepaintAtOriginal(benchmark::State& state) { pageRepaintAt(state, "original"); }
BENCHMARK(BM_RemotePageRepaintAtOriginal);
void BM_RemotePageRepaintAtAdaptive(benchmark::State& state) { pageRepaintAt(state, "adaptive"); }
BENCHMARK(BM_RemotePageRepaintAtAdaptive);

}  // namespace

int main(int argc, char** argv) {
  return bench::runWithRatios(argc, argv, "BM_MemcpyOneFrame", "ratio to a memcpy of one 1920x1080 BGRA frame");
}
