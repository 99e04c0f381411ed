// A file-transfer window under the X server with a running, a paused and a
// finished job in its list.
#include "desktop/screen/desktop_file_transfer_screen.h"

#include "bridge/event_map.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/recording_window_calls.h"
#include "common/theme.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/theme_apply.h"
#include "desktop/pages/file_manager_page.h"
#include "desktop/pages/file_manager_tab_page.h"
#include "models/model.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

namespace tellmora::desktop {
namespace {

using tellmora::testing::grabWindow;
using tellmora::testing::probeAt;
using tellmora::testing::saveScreenshot;

using tellmora::common::testing::channelDistance;

// The three jobs go straight into the page's job table, with no transfer behind them, and the
// grabbed window is then probed at computed pixels. Those points repeat the job list's layout, so
// a change of that layout has to be followed here.
TEST(FileTransferWindowScreenshot, JobsRunningPausedAndFinished) {
  tellmora::testing::guiApp();
  standin::reset();
  QTemporaryDir temp;
  // The temporary directory may be reached through a symbolic link, so the file roots are built on
  // its resolved path.
  const std::filesystem::path base = std::filesystem::canonical(temp.path().toStdString());
  std::filesystem::create_directories(base / "local" / "photos");
  std::filesystem::create_directories(base / "peer" / "Documents");
  standin::setFileRoots((base / "local").string(), (base / "peer").string());
  bridge::testing::RecordingWindowCalls host;
  auto window = std::make_unique<common::testing::WidgetWindow>(bridge::DesktopType::fileTransfer,
                                                                QSize(1200, 640));
  // The context is given the address of host, which is declared before the window and so outlives
  // it.
  window->context->setWindowCalls(&host);
  applyTheme(window->root.get(), makeLightTheme());
  const auto args = bridge::EventMap::parse(QStringLiteral(R"({"id":"987654321","windowId":1})"));
  auto* screen = new DesktopFileTransferScreen(*window->context, args->json(), window->page);
  screen->setGeometry(window->page->rect());
  ASSERT_TRUE(window->showActive());
  // Time moves by hand, 2200 ms in all. Pumping before a step lets posted events run first, and
  // pumping after it handles what the step set off. The two zero steps let work that is due at
  // once run before any time passes.
  for (int ms : {0, 0, 100, 1000, 100, 1000}) {
    bridge::testing::pumpPending();
    window->clock->advance(ms);
    bridge::testing::pumpPending();
  }
  FileManagerPage* page = screen->tabPage().pageOf(QStringLiteral("987654321"));
  ASSERT_NE(page, nullptr);
  auto& table = page->ffi().fileModel->jobController().jobTable();
  const qint64 mb = 1024 * 1024;
  // 1 of 4 MB makes 25 %, which is why the bar is probed at 20 % and at 30 % below.
  table.append(models::JobProgress{
      .state = models::JobState::inProgress,
      .fileNumReported = true,
      .id = 1,
      .finishedSize = mb,
      .totalSize = 4 * mb,
      .fileCount = 1,
      .jobName = QStringLiteral("/home/user/projects/archive/very/long/path/movie.mkv")});
  table.append(models::JobProgress{.state = models::JobState::paused,
                                   .id = 2,
                                   .totalSize = 2 * mb,
                                   .fileCount = 3,
                                   .isRemote = true,
                                   .jobName = QStringLiteral("C:\\Users\\peer\\Documents")});
  table.append(models::JobProgress{.state = models::JobState::done,
                                   .fileNumReported = true,
                                   .id = 3,
                                   .fileNum = 4,
                                   .finishedSize = 4 * mb,
                                   .totalSize = 4 * mb,
                                   .fileCount = 5,
                                   .jobName = QStringLiteral("/home/user/photos")});
  // Lets the view take in the appended jobs before the window is grabbed.
  bridge::testing::pumpPending();
  const QImage shot = grabWindow(window->root.get());
  saveScreenshot(shot, QStringLiteral("file_transfer_window_jobs"));

  // The list is the last of 3 : 3 : 2, on the card colour.
  JobListView* list = page->jobList();
  const QColor card = MyTheme::of(*window->context).theme().cardColor;
  // Of 3 + 3 + 2 = 8 parts the list starts after 6, at three quarters of the width. The 12 pixels
  // are slack: on a page 1000 wide it must start at 738 or later.
  EXPECT_GE(list->mapTo(page, QPoint(0, 0)).x(), page->width() * 3 / 4 - 12);
  EXPECT_LE(channelDistance(probeAt(shot, window->root.get(), list->viewport(),
                                    QPoint(list->viewport()->width() / 2, 4 * 78 + 30)),
                            card.rgb()),
            4);
  // The running job's bar: filled at 20 % of its length, not at 30 %.
  const QRect r = list->visualRect(list->model()->index(0, 0)).adjusted(6, 4, -6, -4);
  const int barLeft = r.left() + 4 + 22 + 8;
  const int barRight = list->deleteRect(0).left() - 6;
  const QFontMetrics fm = list->fontMetrics();
  const int barY = r.top() + 14 + 2 * fm.height() + 3;
  const QRgb accent = MyTheme::of(*window->context).theme().primaryColor.rgb();
  // Maps a fraction of the bar to a pixel: with barLeft 40 and barRight 240, 0.2 gives x = 80.
  const auto at = [&](double f) {
    return probeAt(shot, window->root.get(), list->viewport(),
                   QPoint(barLeft + static_cast<int>((barRight - barLeft) * f), barY));
  };
  EXPECT_LE(channelDistance(at(0.2), accent), 8);
  EXPECT_GT(channelDistance(at(0.3), accent), 40);
  // A paused job has Resume, a running one does not.
  EXPECT_TRUE(list->resumeRect(1).isValid());

  // The screen was built on the window's context, so it is deleted while that context lives.
  // Deleting it first also takes it out of its parent, which therefore does not delete it again.
  delete screen;
  bridge::testing::pumpPending();
  window.reset();
  standin::reset();
}

}  // namespace
}  // namespace tellmora::desktop
