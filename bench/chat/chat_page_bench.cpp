// The chat page with 10,000 messages beside the same page with 20, measured
// in the same run: each iteration appends one message and paints the page.
// Only the rows in sight (and the newest batch laid out) may cost, so the
// goal is at most 2x.
#include "ratio_reporter.h"

#include "bridge/testing/test_window.h"
#include "common/widgets/chat_page.h"
#include "common/widgets/testing/chat_fixture.h"
#include "models/model.h"
#include "standin_core.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

using namespace tellmora;

void BM_AppendAndPaint(benchmark::State& state) {
  standin::reset();
  auto window = bridge::testing::startWindow(bridge::DesktopType::cm);
  {
    models::FFI hub(*window);
    common::testing::addClient(hub, 5, QStringLiteral("P"), QStringLiteral("Pat"));
    auto& chat = *hub.chatModel;
    const models::MessageKey key{QStringLiteral("P"), 5};
    const models::ChatUser pat{QStringLiteral("P"), QStringLiteral("Pat")};
    const QDateTime start =
        QDateTime::fromString(QStringLiteral("2026-12-01T08:00:00"), Qt::ISODate);
    for (int i = 0; i < state.range(0); ++i) {
      chat.insertMessage(key, models::ChatMessage{
                                  QStringLiteral("message number %1 with a few words in it").arg(i),
                                  i % 3 ? pat : chat.me, start.addSecs(i * 60)});
    }
    chat.changeCurrentKey(key);
    common::ChatPage page(*window, chat, models::ChatPageType::desktopCM);
    page.resize(400, 490);
    page.show();
    QCoreApplication::processEvents();
    QImage image(page.size(), QImage::Format_ARGB32_Premultiplied);
    int n = 0;
    for (auto _ : state) {
      chat.insertMessage(key, models::ChatMessage{QStringLiteral("appended %1").arg(n++), pat,
                                                  QDateTime::currentDateTime()});
      Q_EMIT chat.changed();
      QCoreApplication::processEvents();  // the list lays out the new row
      QPainter painter(&image);
      page.render(&painter);
    }
  }
  window.reset();
  standin::reset();
}
BENCHMARK(BM_AppendAndPaint)->Arg(20)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The application lives in main: one made static would go after Qt's own statics.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int appArgc = 1;
  char appName[] = "bench_chat_page";
  char* appArgv[] = {appName, nullptr};
  QApplication app(appArgc, appArgv);
  return tellmora::bench::runWithRatios(
      argc, argv,
      tellmora::bench::RatioReporter::Pairs{{"BM_AppendAndPaint/10000", "BM_AppendAndPaint/20"}},
      "chat page with 10,000 messages against 20");
}
