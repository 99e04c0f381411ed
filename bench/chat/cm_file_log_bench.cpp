// The connection manager's file-transfer log: 10,000 transfer events for
// 5,000 jobs applied to the model with the log page shown, beside decoding
// the same 10,000 texts alone, measured in the same run. Rows are found by
// job id and change in place, so the goal is at most 2x.
#include "ratio_reporter.h"

#include "bridge/testing/test_window.h"
#include "common/widgets/testing/chat_fixture.h"
#include "desktop/pages/server_page/file_transfer_log_page.h"
#include "json/reader.h"
#include "models/model.h"
#include "standin_core.h"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace tellmora;

const std::vector<QString>& events() {
  static const std::vector<QString> texts = [] {
    std::vector<QString> out;
    for (int i = 0; i < 10000; ++i) {
      const int job = i % 5000;
      out.push_back(
          QStringLiteral(
              R"({"connId":7,"id":"%1","dataSource":"/data/file-%1.bin","isRemote":false,)"
              R"("totalSize":1000000,"finishedSize":%2,"transferred":%2})")
              .arg(job)
              .arg(i < 5000 ? 1000 : 500000));
    }
    return out;
  }();
  return texts;
}

void BM_DecodeOnly(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& text : events())
      benchmark::DoNotOptimize(zel::json::parse(text.toStdString()));
  }
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

void BM_ApplyWithLogPage(benchmark::State& state) {
  standin::reset();
  auto window = bridge::testing::startWindow(bridge::DesktopType::cm);
  {
    models::FFI hub(*window);
    common::testing::addClient(hub, 7, QStringLiteral("F"), QStringLiteral("Files"));
    hub.cmFileModel->updateCurrentClientId(7);
    desktop::FileTransferLogPage page(*window, *hub.cmFileModel);
    page.resize(400, 490);
    page.show();
    while (hub.cmFileModel->currentJobTable() == nullptr) QCoreApplication::processEvents();
    // The events as the dispatcher hands them over.
    std::vector<bridge::EventMap> posted;
    for (const auto& text : events())
      posted.push_back(bridge::EventMap::fromTexts({{QStringLiteral("transfer"), text}}));
    for (auto _ : state) {
      for (const auto& event : posted) hub.cmFileModel->onFileTransferLog(event);
      QCoreApplication::processEvents();  // the page repaints what changed
    }
  }
  window.reset();
  standin::reset();
}
BENCHMARK(BM_ApplyWithLogPage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The application lives in main: one made static would go after Qt's own statics.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int appArgc = 1;
  char appName[] = "bench_cm_file_log";
  char* appArgv[] = {appName, nullptr};
  QApplication app(appArgc, appArgv);
  return tellmora::bench::runWithRatios(argc, argv, std::string("BM_DecodeOnly"),
                                        "file-transfer log with its page against decoding alone");
}
