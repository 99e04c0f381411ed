// Hand-over of one 1920x1080 BGRA frame through the session hub (notice,
// taking the frame in place, release), beside a plain memcpy of one frame in
// the same run. The stand-in's drawing of the pattern is left out: frames keep
// the bytes of the first one. Further rows take the frame on through the
// decoder's one copy to the remote page's image canvas repainted at 1000x600
// (an offscreen surface) at "original" and "adaptive", beside a plain
// drawImage of a frame. The camera rows take the frame into the camera page's
// ImagePaint, rendered offscreen.
#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "common/observable.h"
#include "desktop/pages/remote_image.h"
#include "desktop/pages/view_camera_page.h"
#include "models/model.h"
#include "ratio_reporter.h"
#include "standin_core.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace tellmora;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 4;

constexpr int kViewWidth = 1000;
constexpr int kViewHeight = 600;

// The canvas area of a 1000x600 view at ratio 1.
class BenchView : public models::CanvasView {
 public:
  explicit BenchView(const models::CanvasModel& canvas) : canvas_(canvas) {}
  QSizeF logicalSize() const override {
    return {kViewWidth + canvas_.leftToEdge() + canvas_.rightToEdge(),
            kViewHeight + canvas_.topToEdge() + canvas_.bottomToEdge()};
  }
  double devicePixelRatio() const override { return 1; }
  double topPadding() const override { return 0; }

 private:
  const models::CanvasModel& canvas_;
};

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
    window = bridge::testing::startWindow(bridge::DesktopType::remote,
                                          bridge::testing::TestWindowOptions{.windowId = 1});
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
    view = std::make_unique<BenchView>(*hub->canvasModel);
    hub->canvasModel->setView(view.get());
  }
  void applyStyle(const char* style) {
    standin::answer("session_get_view_style", standin::Value(std::string(style)));
    bridge::testing::await(hub->canvasModel->updateViewStyle());
  }
  std::unique_ptr<BenchView> view;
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

// One frame from the core through the hub and the decoder's copy, installed,
// released, and the remote page's image canvas painted offscreen from it.
void framePaintedAt(benchmark::State& state, const char* style) {
  auto& s = session();
  s.applyStyle(style);
  auto& inbox = s.window->bind().inbox();
  desktop::RemoteImageCanvas canvas(*s.window, *s.hub);
  canvas.setLayout(desktop::ImageLayout::free);
  canvas.resize(kViewWidth, kViewHeight);
  QImage surface(kViewWidth, kViewHeight, QImage::Format_RGB32);
  for (auto _ : state) {
    const int64_t before = s.frames;
    standin::sendFrames(s.id, 0, 1);
    while (s.frames == before) inbox.drain();
    canvas.render(&surface);
    benchmark::DoNotOptimize(surface.constBits());
  }
}
void BM_FramePaintedAtOriginal(benchmark::State& state) { framePaintedAt(state, "original"); }
BENCHMARK(BM_FramePaintedAtOriginal);
void BM_FramePaintedAtAdaptive(benchmark::State& state) { framePaintedAt(state, "adaptive"); }
BENCHMARK(BM_FramePaintedAtAdaptive);

// One frame in, the camera page's image view painted offscreen from it, released.
void cameraFramePaintedAt(benchmark::State& state, const char* style) {
  auto& s = session();
  s.applyStyle(style);
  auto& inbox = s.window->bind().inbox();
  Observable<bool> overImage{false};
  desktop::ImagePaint paint(*s.hub, overImage, nullptr);
  paint.resize(kViewWidth, kViewHeight);
  QImage surface(kViewWidth, kViewHeight, QImage::Format_RGB32);
  for (auto _ : state) {
    const int64_t before = s.frames;
    standin::sendFrames(s.id, 0, 1);
    while (s.frames == before) inbox.drain();
    // As in the window, where nothing fills the page's own background: its
    // surface covers it.
    paint.render(&surface, QPoint(), QRegion(), QWidget::DrawChildren);
    benchmark::DoNotOptimize(surface.constBits());
  }
}
void BM_CameraFramePaintedAtOriginal(benchmark::State& state) {
  cameraFramePaintedAt(state, "original");
}
BENCHMARK(BM_CameraFramePaintedAtOriginal);
void BM_CameraFramePaintedScaled(benchmark::State& state) {
  cameraFramePaintedAt(state, "adaptive");
}
BENCHMARK(BM_CameraFramePaintedScaled);

// The painter alone: a 1920x1080 image drawn unscaled into the view.
void BM_PlainDrawImage(benchmark::State& state) {
  QImage frame(kWidth, kHeight, QImage::Format_RGB32);
  frame.fill(0x5a5a5a);
  QImage surface(kViewWidth, kViewHeight, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter painter(&surface);
    painter.drawImage(QPointF(-460, -240), frame);
    painter.end();
    benchmark::DoNotOptimize(surface.constBits());
  }
}
BENCHMARK(BM_PlainDrawImage);

}  // namespace

int main(int argc, char** argv) {
  // The camera rows paint a widget: a widget application, offscreen without a display.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  return bench::runWithRatios(argc, argv, "BM_MemcpyOneFrame",
                              "ratio to a memcpy of one 1920x1080 BGRA frame");
}
