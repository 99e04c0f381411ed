// Repaint of the remote-control window's page with every layer (image,
// cursor layer, quality monitor, toolbar slot, blocking and dialog layers)
// for one 1920x1080 frame handed over through the hub, at "original" (free
// and scrollbar layout) and "adaptive", and for one frame in each of three
// 1280x720 display textures shown at once, beside a plain memcpy of one
// 1920x1080 frame in the same run. The page is 1000x600 and renders into an
// offscreen surface.
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "desktop/pages/remote_image.h"
#include "desktop/pages/remote_page.h"
#include "desktop/widgets/remote_toolbar.h"
#include "models/desktop_render_texture.h"
#include "models/model.h"
#include "ratio_reporter.h"
#include "recording_host.h"
#include "standin_core.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

using namespace tellmora;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Starting with std::size_t makes the whole product use that type. It comes to 1920 * 1080 * 4 =
// 8,294,400 bytes.
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 4;

// Member order is also the teardown order in reverse: root with its child page goes first, then
// the window, then the host the window points to. The frame handlers capture this, so a session
// must stay at one address, which is why it is handed out by unique_ptr.
struct PageSession {
  std::shared_ptr<bridge::testing::ManualClock> clock =
      std::make_shared<bridge::testing::ManualClock>();
  std::unique_ptr<standin::host::RecordingHost> host;
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<QWidget> root;
  desktop::RemotePage* page = nullptr;
  standin::UuidBytes id{};
  int64_t frames = 0;

  // textures: three 1280x720 displays shown at once through pixel buffers.
  explicit PageSession(bool textures) {
    // The application is made by the first session and reused by later ones, so a run of the
    // memcpy row alone never creates it. Its arguments are static because QApplication keeps
    // referring to them.
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "bench_remote_page";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
    standin::reset();
    standin::SimulatedPeer peer;
    peer.displays = {standin::DisplaySize{kWidth, kHeight}};
    if (textures) {
      // The displays sit side by side at x = 0, 1280 and 2560, making a 3840x720 desktop.
      peer.displays = {standin::DisplaySize{1280, 720, 0, 0},
                       standin::DisplaySize{1280, 720, 1280, 0},
                       standin::DisplaySize{1280, 720, 2560, 0}};
      peer.currentDisplay = -1;
      standin::setOption(standin::OptionStore::Local, "use-texture-render", "Y");
      host = std::make_unique<standin::host::RecordingHost>();
    }
    standin::setPeer("bench", peer);
    // The host pointer is null unless textures are in use. The peer and the options are in place
    // by now, so the session starts with them.
    window = bridge::testing::startWindow(bridge::DesktopType::remote,
                                          {.windowId = 1, .host = host.get(), .clock = clock});
    root = std::make_unique<QWidget>();
    root->resize(1000, 600);
    page = new desktop::RemotePage(*window, desktop::RemotePageArgs{.id = QStringLiteral("bench")},
                                   std::make_shared<desktop::ToolbarState>(*window), nullptr,
                                   root.get());
    page->setGeometry(root->rect());
    root->show();
    auto& hub = *page->ffi();
    // Connected before any pumping, so the first image is counted and the wait below can see it.
    // Using root as the context drops the connection when the widgets go.
    QObject::connect(hub.imageModel.get(), &models::ImageModel::changed, root.get(),
                     [this] { ++frames; });
    if (textures) {
      // Three things have to be true before timing: the first image has arrived, each display has
      // its view, and the host has three textures open.
      bridge::testing::pumpUntil([&] {
        return !hub.ffiModel->waitingForFirstImage() &&
               page->imageView()->textureViews().size() == 3 &&
               host->openPixelbufferTextures() == 3;
      });
      // All three displays feed the same counter as the image model, so it gives a total and does
      // not tell which display a frame was for.
      for (int display = 0; display < 3; ++display) {
        QObject::connect(&hub.textureModel->ensureControl(display).frames,
                         &ObservableNotifier::changed, root.get(), [this] { ++frames; });
      }
    } else {
      bridge::testing::pumpUntil(
          [&] { return frames >= 1 && !hub.ffiModel->waitingForFirstImage(); });
    }
    clock->advance(0);
    bridge::testing::pumpPending();
    // Turned off only after the waits above, which need a first image. From here the benchmarks
    // send their frames themselves and count them.
    standin::setFrameGeneration(false);
    const QByteArray raw = hub.sessionId().toRfc4122();
    // toRfc4122 yields the UUID as 16 raw bytes, the form in which the id is passed to sendFrames.
    std::memcpy(id.data(), raw.constData(), id.size());
  }
  // Each answer is set before the update that reads it, and each update is awaited before the next
  // starts. The final pump lets work they posted finish, so it does not fall into the first timed
  // pass.
  void applyStyle(const char* style, const char* scroll = "scrollauto") {
    standin::answer("session_get_scroll_style", standin::Value(std::string(scroll)));
    bridge::testing::await(page->ffi()->canvasModel->updateScrollStyle());
    standin::answer("session_get_view_style", standin::Value(std::string(style)));
    bridge::testing::await(page->ffi()->canvasModel->updateViewStyle());
    bridge::testing::pumpPending();
  }
};

// Each run makes its own session (the stand-in starts afresh) and ends it,
// so the rows give the same page in any order and repetition.
std::unique_ptr<PageSession> session(bool textures = false) {
  return std::make_unique<PageSession>(textures);
}

// Drains the window's inbox until `done`; false when the frames stopped
// coming (the run then fails instead of spinning for ever).
template <class Done>
bool drainUntil(bridge::WindowContext& window, Done done) {
  // Spins on the inbox without running the Qt event loop, so a timed wait takes in the frame
  // hand-over but not unrelated events. The condition is tested before each drain: if it already
  // holds, nothing is drained.
  auto& inbox = window.bind().inbox();
  for (long spins = 0; !done(); ++spins) {
    if (spins > 50'000'000) return false;
    inbox.drain();
  }
  return true;
}

void BM_MemcpyOneFrame(benchmark::State& state) {
  // Both buffers are filled here, so their pages have been touched before the first timed copy.
  std::vector<uint8_t> from(kFrameBytes, 0x5a);
  std::vector<uint8_t> to(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    benchmark::DoNotOptimize(to.data());
    // Together with the line above, this makes the compiler treat the copied bytes as read, so it
    // cannot drop the copy.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyOneFrame);

void pageRepaintAt(benchmark::State& state, const char* style, const char* scroll = "scrollauto") {
  const auto owned = session();
  auto& s = *owned;
  s.applyStyle(style, scroll);
  // Stops the row from reporting another layout's time under the scrollbar name. The string_view
  // makes this a comparison of text, not of pointers.
  if (std::string_view(scroll) == "scrollbar" &&
      s.page->imageView()->layout() != desktop::ImageLayout::scrollbar) {
    state.SkipWithError("not in the scrollbar layout");
    return;
  }
  // Created once at the page's size, so its allocation stays out of the timing.
  QImage surface(s.page->size(), QImage::Format_RGB32);
  for (auto _ : state) {
    // The count is taken before sending, so a frame that arrives at once is still noticed. One
    // pass is send, wait for the change, then paint.
    const int64_t before = s.frames;
    standin::sendFrames(s.id, 0, 1);
    if (!drainUntil(*s.window, [&] { return s.frames != before; })) {
      state.SkipWithError("the frame never came");
      return;
    }
    // Paints the page and its children straight away, whereas update() would leave the painting to
    // a later event loop turn.
    s.page->render(&surface);
    benchmark::DoNotOptimize(surface.constBits());
  }
}
void BM_RemotePageRepaintAtOriginal(benchmark::State& state) { pageRepaintAt(state, "original"); }
BENCHMARK(BM_RemotePageRepaintAtOriginal);
void BM_RemotePageRepaintAtOriginalScrollbar(benchmark::State& state) {
  pageRepaintAt(state, "original", "scrollbar");
}
BENCHMARK(BM_RemotePageRepaintAtOriginalScrollbar);
void BM_RemotePageRepaintAtAdaptive(benchmark::State& state) { pageRepaintAt(state, "adaptive"); }
BENCHMARK(BM_RemotePageRepaintAtAdaptive);

void BM_RemotePageRepaintThreeTextures(benchmark::State& state) {
  const auto owned = session(true);
  auto& s = *owned;
  s.applyStyle("adaptive");
  // Without this check, a page that fell back to another way of drawing would be timed as if it
  // used textures.
  if (s.page->imageView()->textureViews().size() != 3) {
    state.SkipWithError("no texture views");
    return;
  }
  QImage surface(s.page->size(), QImage::Format_RGB32);
  for (auto _ : state) {
    const int64_t before = s.frames;
    for (int display = 0; display < 3; ++display) standin::sendFrames(s.id, display, 1);
    // Waits for three more frames in total: with 7 counted before, painting starts at 10.
    if (!drainUntil(*s.window, [&] { return s.frames >= before + 3; })) {
      state.SkipWithError("the frames never came");
      return;
    }
    s.page->render(&surface);
    benchmark::DoNotOptimize(surface.constBits());
  }
}
BENCHMARK(BM_RemotePageRepaintThreeTextures);

}  // namespace

int main(int argc, char** argv) {
  // Applies only when no platform is set, so one can still be chosen from outside. It has to
  // happen before the first session creates the QApplication.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A single name makes the memcpy the baseline for all the other rows; if a filter leaves it out,
  // no ratios are printed.
  return bench::runWithRatios(argc, argv, "BM_MemcpyOneFrame",
                              "ratio to a memcpy of one 1920x1080 BGRA frame");
}
