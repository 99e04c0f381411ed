// The file panes under the X server: a local pane with a selected row, a
// Windows peer's pane at "/" with its drive menu, the create-folder dialog.
#include "desktop/pages/file_panes_fixture.h"

#include "testing/user_input.h"

#include "bridge/spawn.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/widget_look.h"
#include "testing/screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>

namespace tellmora::desktop {
namespace {

using tellmora::testing::grabWindow;
using tellmora::testing::probeAt;
using tellmora::testing::saveScreenshot;
using testing::writeFile;

using tellmora::common::testing::channelDistance;

class FilePanesScreenshotTest : public testing::FilePanesFixture {
 protected:
  QImage shoot(const char* name) {
    settle(0);
    const QImage shot = grabWindow(window->root.get());
    saveScreenshot(shot, QString::fromLatin1(name));
    return shot;
  }
  QRgb accent() { return MyTheme::of(*window->context).theme().primaryColor.rgb(); }
  void expectTheErrorBox(const char* name);
  // The window with an open popup over it, as the screen shows them.
  QImage grabWithPopup(QWidget* popup) {
    QWidget* root = window->root.get();
    const QRect area(root->mapToGlobal(QPoint(0, 0)), root->size());
    QImage image;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
      image =
          root->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    }
    if (image.isNull()) {
      image = grabWindow(root);
      QPainter p(&image);
      p.drawImage(popup->mapToGlobal(QPoint(0, 0)) - area.topLeft(), popup->grab().toImage());
    }
    return image.convertToFormat(QImage::Format_ARGB32);
  }
};

TEST_F(FilePanesScreenshotTest, LocalPaneWithASelectedRowAndAFadedReceiveButton) {
  for (const char* name : {"alpha.txt", "beta.log", "gamma.pdf"})
    writeFile(local / name, std::string(1500, 'x'));
  std::filesystem::create_directories(local / "docs");
  open();
  ASSERT_TRUE(window->showActive());
  localPane().fileList()->clickRow(rowOf(localPane(), "beta.log"), Qt::NoModifier);
  const QImage shot = shoot("file_panes_local_selected");
  QListView* view = localPane().fileList()->view();
  const int row = rowOf(localPane(), "beta.log");
  const QRect selected = view->visualRect(localPane().fileList()->model().index(row));
  const QRect next = view->visualRect(localPane().fileList()->model().index(row + 1));
  EXPECT_EQ(next.top() - selected.top(), 30);
  EXPECT_LE(channelDistance(probeAt(shot, window->root.get(), view->viewport(),
                                    QPoint(selected.right() - 10, selected.center().y())),
                            accent()),
            8);
  // The crumbs sit on the location bar's card colour.
  const auto* crumbs = localPane().locationBar()->findChild<QScrollArea*>();
  ASSERT_NE(crumbs, nullptr);
  EXPECT_LE(channelDistance(probeAt(shot, window->root.get(), crumbs->viewport(),
                                    QPoint(crumbs->viewport()->width() - 2, 2)),
                            MyTheme::of(*window->context).theme().cardColor.rgb()),
            4);
  // Nothing selected on the peer's side: its button is the accent at alpha 0xAA, at the pane's left
  // edge.
  QPushButton* receive = remotePane().transferButton();
  EXPECT_LE(receive->mapTo(&remotePane(), QPoint(0, 0)).x(), 16);
  const QRgb faded = probeAt(shot, window->root.get(), receive, QPoint(4, receive->height() / 2));
  // Over the light page the faded accent is lighter in green and blue, red stays high.
  EXPECT_GT(channelDistance(faded, accent()), 20);
  EXPECT_GT(qGreen(faded), qGreen(accent()));
  EXPECT_GT(qRed(faded), 0xE0);
}

// A click of the mouse, not a scripted one, in a window of 900: the row takes
// the accent, its modified time shows whole and "Send" is the full accent.
TEST_F(FilePanesScreenshotTest, AMouseClickedRowInANarrowWindow) {
  for (const char* name : {"alpha.txt", "beta.log", "gamma.pdf"})
    writeFile(local / name, std::string(1500, 'x'));
  open("Linux", "1.4.0", QSize(900, 600));
  ASSERT_TRUE(window->showActive());
  FileList* list = localPane().fileList();
  QListView* view = list->view();
  const int row = rowOf(localPane(), "beta.log");
  const QRect at = view->visualRect(list->model().index(row));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at.center());
  settle(0);
  const QImage shot = shoot("file_panes_mouse_selected_900");
  EXPECT_LE(channelDistance(probeAt(shot, window->root.get(), view->viewport(),
                                    QPoint(at.right() - 10, at.center().y())),
                            accent()),
            8);
  const QString modified = modifiedText(*list->model().entryAt(row));
  EXPECT_EQ(view->fontMetrics().elidedText(modified, Qt::ElideRight,
                                           static_cast<int>(list->widths().modified)),
            modified);
  QPushButton* send = localPane().transferButton();
  EXPECT_LE(channelDistance(probeAt(shot, window->root.get(), send, QPoint(4, send->height() / 2)),
                            accent()),
            8);
}

TEST_F(FilePanesScreenshotTest, WindowsPeerAtThisPCWithItsDriveMenu) {
  writeFile(peer / "w.txt", "w");
  open("Windows");
  ASSERT_TRUE(window->showActive());
  bridge::spawn(remotePane().controller().openDirectory(QStringLiteral("/")), "root");
  settle(0);
  shoot("file_panes_windows_this_pc");
  auto menu = remotePane().openDriveMenu();
  settle(0);
  ASSERT_TRUE(menu.isReady());
  MenuPopup* drives = remotePane().driveMenu();
  ASSERT_NE(drives, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(drives));
  QTest::qWait(50);
  const QImage shot = grabWithPopup(drives);
  saveScreenshot(shot, QStringLiteral("file_panes_drive_menu"));
  EXPECT_EQ(menuTexts(drives), (QStringList{QStringLiteral("This PC"), QStringLiteral("-"),
                                            QStringLiteral("C:"), QStringLiteral("-")}));
  // The menu lies on the pane right below its location row, as wide as it, on
  // the menu's surface; the window still shows around it.
  QWidget* bar = remotePane().locationBar();
  const QPoint below = bar->mapTo(window->root.get(), QPoint(bar->width() / 2, bar->height() + 1));
  const QRgb surface = common::look::theme(*window->context).popupMenu.background.rgb();
  EXPECT_LE(channelDistance(shot.pixel(below + QPoint(0, 4)), surface), 8);
  const QWidget* c = menuRow(drives, QStringLiteral("C:"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(drives->width(), bar->width());
  EXPECT_EQ(c->height(), 20);
  drives->close();
}

TEST_F(FilePanesScreenshotTest, CreateFolderDialogShowsInvalidFolderName) {
  open("Windows");
  ASSERT_TRUE(window->showActive());
  remotePane().openCreateFolderDialog();
  settle(0);
  auto* field =
      window->page->findChild<common::DialogTextField*>(QStringLiteral("CreateFolderField"));
  ASSERT_NE(field, nullptr);
  field->lineEdit()->setText(QStringLiteral("a:b"));
  for (auto* b : window->page->findChildren<QPushButton*>()) {
    if (b->text() == QLatin1String("Ok")) b->click();
  }
  shoot("file_panes_create_folder_invalid");
  EXPECT_EQ(field->errorText(), std::optional<QString>(QStringLiteral("Invalid folder name")));
  EXPECT_LE(field->window()->width(), 1000);
}

// Searching: the field without a border behind its search icon, whose strip
// a tap brings the crumbs back from, the filter kept.
TEST_F(FilePanesScreenshotTest, TheSearchFieldKeepsItsIconStripAndATapThereBringsTheCrumbsBack) {
  writeFile(local / "notes.log", "n");
  writeFile(local / "other.txt", "o");
  open();
  ASSERT_TRUE(window->showActive());
  settle(0);
  FileManagerView& pane = localPane();
  tellmora::testing::click(pane.searchButton());
  settle(0);
  tellmora::testing::typeText(window->root.get(), QStringLiteral("log"));
  settle(0);
  ASSERT_EQ(pane.location().mode, LocationStatus::fileSearchBar);
  const QImage shot = shoot("file_panes_search_field");
  QLabel* prefix = pane.locationPrefix();
  ASSERT_TRUE(prefix->isVisible());
  // The icon's pixels differ from the bar's card colour; the field has no
  // border of its own (its edge is the bar's colour).
  const QRgb card = MyTheme::of(*window->context).theme().cardColor.rgb();
  int inked = 0;
  for (int x = 0; x < prefix->width(); ++x) {
    for (int y = 0; y < prefix->height(); ++y)
      inked += channelDistance(probeAt(shot, window->root.get(), prefix, QPoint(x, y)), card) > 40;
  }
  EXPECT_GT(inked, 10);
  QLineEdit* field = pane.locationField();
  EXPECT_LE(channelDistance(probeAt(shot, window->root.get(), field, QPoint(field->width() - 2, 1)),
                            card),
            8);
  EXPECT_LE(channelDistance(probeAt(shot, window->root.get(), field,
                                    QPoint(field->width() - 2, field->height() - 2)),
                            card),
            8);

  tellmora::testing::click(prefix);
  settle(0);
  EXPECT_EQ(pane.location().mode, LocationStatus::bread);
  EXPECT_TRUE(pane.crumbRow()->isVisible());
  EXPECT_EQ(pane.fileList()->model().entries().size(), 1);  // still filtered
}

// The create-folder dialog's buttons carry their close and done icons.
TEST_F(FilePanesScreenshotTest, CreateFolderButtonsCarryTheirIcons) {
  open();
  ASSERT_TRUE(window->showActive());
  tellmora::testing::click(localPane().findChild<QToolButton*>(QStringLiteral("Create Folder")));
  settle(0);
  shoot("file_panes_create_folder_buttons");
  int withIcons = 0;
  for (auto* b : window->page->findChildren<QPushButton*>()) {
    if (b->text() == QLatin1String("Ok") || b->text() == QLatin1String("Cancel"))
      withIcons += !b->icon().isNull();
  }
  EXPECT_EQ(withIcons, 2);
}

// An action the core refuses: the window's error box over the panes, naming
// the core's error in dark text, its Close button in the accent colour.
void FilePanesScreenshotTest::expectTheErrorBox(const char* name) {
  const QImage shot = shoot(name);
  const auto shown = window->pageLayer->entryWidgets();
  ASSERT_EQ(shown.size(), 1u);
  QWidget* box = shown[0];
  QLabel* error = nullptr;
  QPushButton* close = nullptr;
  for (auto* label : box->findChildren<QLabel*>()) {
    if (label->text().contains(QLatin1String("the disk is read-only"))) error = label;
  }
  for (auto* b : box->findChildren<QPushButton*>()) {
    if (b->text() == QLatin1String("Close")) close = b;
  }
  ASSERT_NE(error, nullptr);
  ASSERT_NE(close, nullptr);
  EXPECT_TRUE(error->isVisible());
  EXPECT_TRUE(box->geometry().intersects(localPane().geometry()));
  const QRgb button = probeAt(shot, window->root.get(), close,
                              close->rect().center() + QPoint(0, close->height() / 3));
  const QRgb surface = probeAt(shot, window->root.get(), box, QPoint(box->width() / 2, 6));
  EXPECT_LE(channelDistance(button, qRgb(0xF6, 0x49, 0x08)), 8) << std::hex << button;
  EXPECT_LE(channelDistance(surface, qRgb(0xFF, 0xFF, 0xFF)), 8) << std::hex << surface;
  int inked = 0;
  for (int y = 0; y < error->height(); ++y) {
    for (int x = 0; x < error->width(); ++x)
      inked += qGray(probeAt(shot, window->root.get(), error, QPoint(x, y))) < 128;
  }
  EXPECT_GT(inked, 20) << name;
}

TEST_F(FilePanesScreenshotTest, ARefusedNewFolderShowsTheErrorBox) {
  open();
  ASSERT_TRUE(window->showActive());
  standin::fail("session_create_dir", "denied", "the disk is read-only");
  tellmora::testing::click(localPane().findChild<QToolButton*>(QStringLiteral("Create Folder")));
  settle(0);
  tellmora::testing::typeText(window->root.get(), QStringLiteral("made"));
  QPushButton* ok = nullptr;
  for (auto* b : window->page->findChildren<QPushButton*>()) {
    if (b->text() == QLatin1String("Ok")) ok = b;
  }
  ASSERT_NE(ok, nullptr);
  tellmora::testing::click(ok);
  expectTheErrorBox("file_panes_refused_new_folder");
}

TEST_F(FilePanesScreenshotTest, ARefusedFileDeleteShowsTheErrorBox) {
  writeFile(local / "a.txt", "a");
  open();
  ASSERT_TRUE(window->showActive());
  settle(0);
  standin::fail("session_remove_file", "denied", "the disk is read-only");
  FileList& list = *localPane().fileList();
  QListView* view = list.view();
  tellmora::testing::click(
      view->viewport(), view->visualRect(list.model().index(rowOf(localPane(), "a.txt"))).center());
  settle(1000);  // not a double click
  tellmora::testing::click(localPane().deleteButton());
  settle(0);
  QPushButton* ok = nullptr;
  for (auto* b : window->page->findChildren<QPushButton*>()) {
    if (b->text() == QLatin1String("OK")) ok = b;
  }
  ASSERT_NE(ok, nullptr);  // "Are you sure you want to delete this file?"
  tellmora::testing::click(ok);
  expectTheErrorBox("file_panes_refused_file_delete");
}

// A side that names no platform keeps its badge spinning.
TEST_F(FilePanesScreenshotTest, APlatformBadgeSpinsWhileItsSideNamesNone) {
  standin::setHandler("session_get_platform", [](const standin::Call& call) {
    return standin::Reply::of(standin::Value(call.flag("isRemote") ? "" : "Linux"));
  });
  open();
  const QImage shot = shoot("file_panes_badge_spinner");
  auto* badge = remotePane().findChild<QLabel*>(QStringLiteral("PlatformBadge"));
  auto* ring = badge->findChild<QWidget*>(QStringLiteral("PlatformSpinner"));
  ASSERT_NE(ring, nullptr);
  // Somewhere on the ring the tab label colour shows; the badge's corner
  // stays the accent.
  const QColor label = MyTheme::of(*window->context).theme().tabLabelColor;
  int close = 0;
  for (int y = 0; y < ring->height(); ++y) {
    for (int x = 0; x < ring->width(); ++x)
      close +=
          channelDistance(probeAt(shot, window->root.get(), ring, QPoint(x, y)), label.rgb()) < 40;
  }
  EXPECT_GT(close, 10);
  EXPECT_LE(channelDistance(probeAt(shot, window->root.get(), badge, QPoint(2, 2)), accent()), 8);
}

}  // namespace
}  // namespace tellmora::desktop
