// A mouse move from a QMouseEvent through the converter, the input model's
// mapping and JSON text to sessionSendMouse, beside the bare sessionSendMouse
// call with the same text, in the same run (journal off; both pump the loop
// once per call so the replies are handled alike).
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/testing/hub_testing.h"
#include "ratio_reporter.h"
#include "standin_core.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointingDevice>

#include <memory>

using namespace tellmora;

namespace {

struct Bench {
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<models::FFI> hub;

  Bench() {
    models::testing::guiApp();
    bridge::testing::testApp();
    standin::reset();
    window = bridge::testing::startWindow(bridge::DesktopType::remote, {.windowId = 1});
    hub = std::make_unique<models::FFI>(*window);
    hub->ffiModel->rect = QRectF(0, 0, 1920, 1080);
    hub->canvasModel->size = QSizeF(1920, 1080);
    hub->inputModel->usingPhysicalMouse.set(true);
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_BareSessionSendMouse(benchmark::State& state) {
  Bench& b = bench();
  const QString text = QStringLiteral(R"({"buttons":"","type":"","x":"500","y":"300"})");
  for (auto _ : state) {
    bridge::spawn(b.hub->bind().sessionSendMouse(b.hub->sessionId(), text), "bench");
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_BareSessionSendMouse);

void BM_MouseMoveThroughInputModel(benchmark::State& state) {
  Bench& b = bench();
  const QPointF at(500 + b.hub->canvasModel->leftToEdge(), 300 + b.hub->canvasModel->topToEdge());
  for (auto _ : state) {
    const QMouseEvent move(QEvent::MouseMove, at, at, at, Qt::NoButton, Qt::NoButton,
                           Qt::NoModifier, QPointingDevice::primaryPointingDevice());
    b.hub->inputModel->onMouseEvent(move);
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_MouseMoveThroughInputModel);

}  // namespace

int main(int argc, char** argv) {
  return bench::runWithRatios(
      argc, argv,
      bench::RatioReporter::Pairs{{"BM_MouseMoveThroughInputModel", "BM_BareSessionSendMouse"}},
      "ratio to the bare core call (target: at most 2x)");
}
