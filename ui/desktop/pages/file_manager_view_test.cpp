// The panes over the stand-in, offscreen: the selection gates, the row menu
// and the drive drop-down of a Windows peer.
#include "desktop/pages/file_panes_fixture.h"

#include "bridge/spawn.h"
#include "bridge/testing/log_capture.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "testing/user_input.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <fstream>
#include <functional>

namespace tellmora::desktop {
namespace {

using testing::writeFile;
namespace fs = std::filesystem;

class FileManagerViewTest : public testing::FilePanesFixture {
 protected:
  void expectADriveMenuWithoutDrives(bool timesOut);
  void expectTheRefusalShown(const char* operation, const std::function<void()>& act);
  void deleteRow(const char* name);
  // The pane's "Create Folder" button; null when none.
  static QToolButton* createFolderButton(FileManagerView& pane) {
    QToolButton* create = nullptr;
    for (auto* b : pane.findChildren<QToolButton*>()) {
      if (b->toolTip() == QLatin1String("Create Folder") ||
          b->text() == QLatin1String("Create Folder"))
        create = b;
    }
    return create;
  }
  // The button showing `text` in the dialog on top of the page.
  QPushButton* dialogButton(const QString& text) {
    const auto shown = window->pageLayer->entryWidgets();
    if (shown.empty()) return nullptr;
    for (auto* b : shown.back()->findChildren<QPushButton*>()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }
};

TEST_F(FileManagerViewTest, DeleteAndTransferNeedASelectionThatIsNotOnlyDrives) {
  writeFile(local / "a.txt", "a");
  open();
  EXPECT_FALSE(localPane().deleteButton()->isEnabled());
  EXPECT_FALSE(localPane().transferButton()->isEnabled());
  localPane().fileList()->clickRow(rowOf(localPane(), "a.txt"), Qt::NoModifier);
  EXPECT_TRUE(localPane().deleteButton()->isEnabled());
  EXPECT_TRUE(localPane().transferButton()->isEnabled());
  // A selection of drives only.
  auto drive = std::make_shared<models::Entry>();
  drive->entryType = 3;
  drive->name = QStringLiteral("C:");
  localPane().controller().selectedItems().selectAll({drive});
  EXPECT_FALSE(localPane().deleteButton()->isEnabled());
  EXPECT_FALSE(localPane().transferButton()->isEnabled());

  // Sending a file puts it into the other pane's directory.
  localPane().controller().selectedItems().clear();
  settle(1000);  // not a double click
  localPane().fileList()->clickRow(rowOf(localPane(), "a.txt"), Qt::NoModifier);
  localPane().transferButton()->click();
  settle(0);
  EXPECT_TRUE(fs::exists(peer / "a.txt"));
  EXPECT_TRUE(localPane().controller().selectedItems().items().isEmpty());
}

// A finished job re-reads both panes: a selection made before it points at
// the new listing's entries, so its rows stay drawn as selected and what is
// gone from the directory leaves the selection.
TEST_F(FileManagerViewTest, ASelectionOutlivesTheReReadAfterAReceive) {
  writeFile(local / "keep.txt", "k");
  writeFile(local / "gone.txt", "g");
  writeFile(peer / "in.txt", "i");
  open();
  FileList& list = *localPane().fileList();
  list.clickRow(rowOf(localPane(), "keep.txt"), Qt::NoModifier);
  list.clickRow(rowOf(localPane(), "gone.txt"), Qt::ControlModifier);
  fs::remove(local / "gone.txt");

  remotePane().fileList()->clickRow(rowOf(remotePane(), "in.txt"), Qt::NoModifier);
  remotePane().transferButton()->click();
  for (int ms : {0, 100, 100}) settle(ms);
  ASSERT_TRUE(fs::exists(local / "in.txt"));
  ASSERT_GE(rowOf(localPane(), "in.txt"), 0);  // the local pane was re-read

  const auto& selected = localPane().controller().selectedItems();
  ASSERT_EQ(selected.items().size(), 1);
  const models::EntryPtr shown = list.model().entryAt(rowOf(localPane(), "keep.txt"));
  EXPECT_TRUE(selected.contains(shown));
  EXPECT_TRUE(localPane().transferButton()->isEnabled());
  // Control on the same row takes it out again instead of adding a twin.
  list.clickRow(rowOf(localPane(), "keep.txt"), Qt::ControlModifier);
  EXPECT_TRUE(selected.items().isEmpty());
}

TEST_F(FileManagerViewTest, RenameOnlyForNewPeersAndNeverOnDrives) {
  writeFile(local / "a.txt", "a");
  open("Linux", "1.2.9");
  EXPECT_TRUE(localPane().fileList()->menuItems(rowOf(localPane(), "a.txt")).isEmpty());
}

TEST_F(FileManagerViewTest, RenameShowsForAPeerOfOneThreeAndUp) {
  writeFile(local / "a.txt", "a");
  open("Linux", "1.3.0");
  EXPECT_EQ(localPane().fileList()->menuItems(rowOf(localPane(), "a.txt")),
            QStringList{QStringLiteral("Rename")});
}

TEST_F(FileManagerViewTest, AWindowsPeersDriveMenuWaitsThenListsCWhichOpensItsRoot) {
  writeFile(peer / "w.txt", "w");
  // A window within the screen: a menu never leaves the screen.
  open("Windows", "1.4.0", QSize(800, 600));
  ASSERT_EQ(remotePane().controller().directory().path, QStringLiteral("C:\\"));
  bridge::spawn(remotePane().controller().openDirectory(QStringLiteral("/")), "root");
  settle(0);
  ASSERT_EQ(remotePane().controller().directory().path, QStringLiteral("/"));
  // "This PC" is the only crumb; drive rows have no menu.
  const auto crumbs = remotePane().crumbRow()->findChildren<QToolButton*>(QStringLiteral("Crumb"));
  ASSERT_EQ(crumbs.size(), 1);
  EXPECT_EQ(crumbs[0]->text(), QStringLiteral("This PC"));
  EXPECT_TRUE(remotePane().fileList()->menuItems(0).isEmpty());

  window->root->show();
  auto menu = remotePane().openDriveMenu();
  EXPECT_EQ(window->pageLayer->entryWidgets().size(), 1u);  // "Waiting"
  EXPECT_EQ(remotePane().driveMenu(), nullptr);
  settle(0);
  ASSERT_TRUE(menu.isReady());
  EXPECT_TRUE(window->pageLayer->entryWidgets().empty());
  MenuPopup* popup = remotePane().driveMenu();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(menuTexts(popup), (QStringList{QStringLiteral("This PC"), QStringLiteral("-"),
                                           QStringLiteral("C:"), QStringLiteral("-")}));
  // Right below the location row, 1 lower, as wide as it.
  QWidget* bar = remotePane().locationBar();
  EXPECT_EQ(popup->geometry().topLeft(), bar->mapToGlobal(QPoint(0, bar->height() + 1)));
  EXPECT_EQ(popup->width(), bar->width());
  for (const auto& item : popup->menu()->items()) {
    if (qobject_cast<PopupMenuItem*>(item.data())) {
      EXPECT_EQ(item->height(), 20);
    }
  }
  QWidget* drive = menuRow(popup, QStringLiteral("C:"));
  ASSERT_NE(drive, nullptr);
  tap(drive);
  EXPECT_EQ(remotePane().controller().directory().path, QStringLiteral("C:\\"));
  EXPECT_EQ(remotePane().driveMenu(), nullptr);

  // "This PC" opens the root again.
  bridge::spawn(remotePane().openDriveMenu(), "drives");
  settle(0);
  ASSERT_NE(remotePane().driveMenu(), nullptr);
  tap(menuRow(remotePane().driveMenu(), QStringLiteral("This PC")));
  EXPECT_EQ(remotePane().controller().directory().path, QStringLiteral("/"));
}

// Real presses on a shown pane's rows and buttons.
QPoint rowCentre(FileList& list, int row) {
  return list.view()->visualRect(list.model().index(row)).center();
}

// All the texts of the labels below `w` (a dialog of the page's overlay).
QString labelTexts(const QWidget* w) {
  QStringList texts;
  for (const auto* label : w->findChildren<QLabel*>()) texts << label->text();
  // What a user reads: the break chances of wrapped outside text are invisible.
  return texts.join(QLatin1Char('\n')).remove(QChar(0x200B));
}

// From C:\ up to the drive list, the drive C: and Documents, as a user goes:
// every path below the drive is on it, and a file of Documents arrives here.
TEST_F(FileManagerViewTest, AWindowsPeersDriveOpensItsRootAndAFileBelowItArrives) {
  writeFile(peer / "Documents" / "report.txt", "quarterly");
  open("Windows");
  ASSERT_TRUE(window->showActive());
  settle(0);
  FileManagerView& pane = remotePane();
  FileList& list = *pane.fileList();
  ASSERT_EQ(pane.controller().directory().path, QStringLiteral("C:\\"));
  auto* up = pane.findChild<QToolButton*>(QStringLiteral("Parent directory"));
  ASSERT_NE(up, nullptr);
  tellmora::testing::click(up);
  settle(0);
  ASSERT_EQ(pane.controller().directory().path, QStringLiteral("/"));
  ASSERT_EQ(rowOf(pane, "C:"), 0);
  tellmora::testing::doubleClick(list.view()->viewport(), rowCentre(list, 0));
  settle(0);
  tellmora::testing::click(list.view()->viewport(), rowCentre(list, 0));
  settle(0);
  ASSERT_EQ(pane.controller().directory().path, QStringLiteral("C:\\"));
  const auto crumbs = pane.crumbRow()->findChildren<QToolButton*>(QStringLiteral("Crumb"));
  ASSERT_EQ(crumbs.size(), 1);
  EXPECT_EQ(crumbs[0]->text(), QStringLiteral("C:\\"));
  const int docs = rowOf(pane, "Documents");
  ASSERT_GE(docs, 0);
  EXPECT_EQ(list.model().entryAt(docs)->path, QStringLiteral("C:\\Documents"));
  settle(1000);  // not a double click with the one before
  tellmora::testing::click(list.view()->viewport(), rowCentre(list, docs));
  tellmora::testing::click(list.view()->viewport(), rowCentre(list, docs));
  settle(0);
  ASSERT_EQ(pane.controller().directory().path, QStringLiteral("C:\\Documents"));
  EXPECT_TRUE(window->pageLayer->entryWidgets().empty());  // no error on the way

  settle(1000);
  tellmora::testing::click(list.view()->viewport(), rowCentre(list, rowOf(pane, "report.txt")));
  tellmora::testing::click(pane.transferButton());
  settle(0);
  std::ifstream arrived(local / "report.txt");
  std::string content;
  std::getline(arrived, content);
  EXPECT_EQ(content, "quarterly");
  const auto& jobs = hub->fileModel->jobController().jobTable();
  ASSERT_EQ(jobs.rowCount(), 1);
  EXPECT_EQ(jobs.rows()[0].state, models::JobState::done);
}

// Local files whose names are a path, a drive or a parent on a Windows peer:
// Send refuses them with one message naming each, nothing lands on the peer.
TEST_F(FileManagerViewTest, SendRefusesNamesThatWouldLeaveTheWindowsPeersDirectory) {
  const std::vector<std::string> bad = {"a\\..\\..\\escape.txt", "C:\\Documents\\planted.txt",
                                        "c:d.txt"};
  for (const auto& name : bad) writeFile(local / name, "x");
  fs::create_directories(peer / "Documents");
  fs::create_directories(peer / "Inbox");
  open("Windows");
  ASSERT_TRUE(window->showActive());
  settle(0);
  bridge::spawn(remotePane().controller().openDirectory(QStringLiteral("C:\\Inbox")), "inbox");
  settle(0);
  FileList& list = *localPane().fileList();
  ASSERT_EQ(list.model().entries().size(), 3);
  tellmora::testing::click(list.view()->viewport(), rowCentre(list, 0));
  settle(1000);
  tellmora::testing::click(list.view()->viewport(), rowCentre(list, 2), Qt::LeftButton,
                           Qt::ShiftModifier);
  ASSERT_EQ(localPane().controller().selectedItems().items().size(), 3);
  tellmora::testing::click(localPane().transferButton());
  settle(0);
  EXPECT_FALSE(fs::exists(peer / "escape.txt"));
  EXPECT_FALSE(fs::exists(peer / "Documents" / "planted.txt"));
  EXPECT_TRUE(fs::is_empty(peer / "Inbox"));
  EXPECT_EQ(hub->fileModel->jobController().jobTable().rowCount(), 0);
  ASSERT_EQ(window->pageLayer->entryWidgets().size(), 1u);
  const QString shown = labelTexts(window->pageLayer->entryWidgets()[0]);
  for (const auto& name : bad)
    EXPECT_TRUE(shown.contains(QString::fromStdString(name))) << shown.toStdString();
}

// A read of the drives that fails or times out: logged, no drives, "Waiting" gone.
void FileManagerViewTest::expectADriveMenuWithoutDrives(bool timesOut) {
  open("Windows");
  window->root->show();
  if (timesOut) {
    standin::setHandler("session_read_remote_dir",
                        [](const standin::Call&) { return standin::Reply::of({}); });
  } else {
    standin::fail("session_read_remote_dir", "io", "unreachable");
  }
  bridge::testing::LogCapture log;
  auto menu = remotePane().openDriveMenu();
  settle(0);
  if (timesOut) {
    EXPECT_FALSE(menu.isReady());
    EXPECT_EQ(window->pageLayer->entryWidgets().size(), 1u);
    settle(2000);
  }
  ASSERT_TRUE(menu.isReady());
  EXPECT_TRUE(log.contains(QStringLiteral("buildBread fetchDirectory err=")));
  EXPECT_TRUE(window->pageLayer->entryWidgets().empty());
  ASSERT_NE(remotePane().driveMenu(), nullptr);
  EXPECT_EQ(menuTexts(remotePane().driveMenu()),
            (QStringList{QStringLiteral("This PC"), QStringLiteral("-")}));
  remotePane().driveMenu()->close();
}

TEST_F(FileManagerViewTest, AFailedDriveReadShowsTheMenuWithoutDrives) {
  expectADriveMenuWithoutDrives(false);
}
TEST_F(FileManagerViewTest, ATimedOutDriveReadShowsTheMenuWithoutDrives) {
  expectADriveMenuWithoutDrives(true);
}

// The local pane of a POSIX side: "/" and no drives, no "Waiting".
TEST_F(FileManagerViewTest, APosixDriveMenuOffersOnlyTheRoot) {
  open();
  window->root->show();
  auto menu = localPane().openDriveMenu();
  EXPECT_TRUE(window->pageLayer->entryWidgets().empty());
  settle(0);
  ASSERT_NE(localPane().driveMenu(), nullptr);
  EXPECT_EQ(menuTexts(localPane().driveMenu()),
            (QStringList{QStringLiteral("/"), QStringLiteral("-")}));
  // The stand-in keeps the local side inside its root: "/" is asked for and refused.
  bridge::testing::LogCapture log;
  tap(menuRow(localPane().driveMenu(), QStringLiteral("/")));
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to openDirectory /:")));
  EXPECT_EQ(localPane().driveMenu(), nullptr);
}

TEST_F(FileManagerViewTest, MoreOpensWhereThePointerWentDownAndSelectsOrShowsHiddenFiles) {
  writeFile(local / "Log.txt", "a");
  writeFile(local / "b.log", "b");
  writeFile(local / ".secret", "s");
  open();
  window->root->show();
  settle(0);
  ASSERT_EQ(rowOf(localPane(), ".secret"), -1);
  localPane().onSearchText(QStringLiteral("log"));
  ASSERT_EQ(localPane().fileList()->model().entries().size(), 1);

  QToolButton* more = localPane().moreButton();
  const QPoint at(5, 7);
  QTest::mouseClick(more, Qt::LeftButton, {}, at);
  settle(0);
  MenuPopup* popup = localPane().moreMenu();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->geometry().topLeft(), more->mapToGlobal(at));
  EXPECT_EQ(menuTexts(popup),
            (QStringList{QStringLiteral("Show Hidden Files"), QStringLiteral("Select All"),
                         QStringLiteral("Unselect All")}));
  auto* box = menuRow(popup, QStringLiteral("Show Hidden Files"))
                  ->findChild<QAbstractButton*>(QStringLiteral("MenuCheckBox"));
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isChecked());

  // Select All takes every entry of the directory, also those the filter hides.
  tap(menuRow(popup, QStringLiteral("Select All")));
  EXPECT_EQ(localPane().moreMenu(), nullptr);
  EXPECT_EQ(localPane().controller().selectedItems().items().size(),
            localPane().controller().directory().entries.size());
  EXPECT_EQ(localPane().controller().selectedItems().items().size(), 2);

  localPane().openMoreMenu(more->mapToGlobal(at));
  tap(menuRow(localPane().moreMenu(), QStringLiteral("Unselect All")));
  EXPECT_TRUE(localPane().controller().selectedItems().items().isEmpty());
  EXPECT_EQ(localPane().moreMenu(), nullptr);

  // The switch flips the pane's choice, reloads and closes the menu.
  localPane().onSearchText(QString());
  localPane().openMoreMenu(more->mapToGlobal(at));
  tap(menuRow(localPane().moreMenu(), QStringLiteral("Show Hidden Files")));
  settle(0);
  EXPECT_EQ(localPane().moreMenu(), nullptr);
  EXPECT_TRUE(localPane().controller().options().showHidden);
  EXPECT_GE(rowOf(localPane(), ".secret"), 0);
  localPane().openMoreMenu(more->mapToGlobal(at));
  box = menuRow(localPane().moreMenu(), QStringLiteral("Show Hidden Files"))
            ->findChild<QAbstractButton*>(QStringLiteral("MenuCheckBox"));
  EXPECT_TRUE(box->isChecked());
  localPane().moreMenu()->close();
}

// The location bar's modes through the widget: tap, focus loss, Search,
// Clear, and Enter opening the field's text.
TEST_F(FileManagerViewTest, TheLocationBarSwitchesBetweenCrumbsPathAndSearch) {
  fs::create_directories(local / "docs");
  fs::create_directories(local / "music");
  writeFile(local / "notes.log", "n");
  writeFile(local / "Log.txt", "l");
  open();
  ASSERT_TRUE(window->showActive());
  settle(0);
  FileManagerView& pane = localPane();
  QLineEdit* field = pane.locationField();
  QWidget* crumbs = pane.crumbRow();
  const QString home = pane.controller().directory().path;
  const auto shownNames = [&pane] {
    QStringList names;
    for (const auto& e : pane.fileList()->model().entries()) names << e->name;
    return names;
  };
  // A user's tap on the bar: on the blank end of the crumb row, or on the
  // field's prefix icon while a field fills the bar.
  const auto clickBar = [&] {
    QWidget* prefix = pane.locationPrefix();
    if (prefix->isVisible()) {
      tellmora::testing::click(prefix);
    } else {
      // A blank spot of the crumb row's visible part (no crumb under it),
      // pressed and released as two steps of the pointer.
      QWidget* viewport = crumbs->parentWidget();
      bool tapped = false;
      for (int x = viewport->width() - 2; x > 0 && !tapped; --x) {
        const QPoint at = tellmora::testing::inWindow(viewport, QPoint(x, viewport->height() / 2));
        if (!crumbs->childAt(crumbs->mapFrom(window->root.get(), at))) {
          tellmora::testing::pressAt(window->root.get(), at);
          tellmora::testing::releaseAt(window->root.get(), at);
          tapped = true;
        }
      }
      if (!tapped) ADD_FAILURE() << "the crumbs fill the row: no blank spot to tap";
    }
    settle(0);
  };
  const auto focusElsewhere = [&] {
    field->clearFocus();
    settle(0);
  };
  EXPECT_TRUE(crumbs->isVisible());
  EXPECT_FALSE(field->isVisible());

  // Tap: the path with the cursor at its end, focused; leaving it brings the crumbs back.
  clickBar();
  EXPECT_EQ(pane.location().mode, LocationStatus::pathLocation);
  EXPECT_TRUE(field->isVisible());
  EXPECT_FALSE(crumbs->isVisible());
  EXPECT_EQ(field->text(), home);
  EXPECT_EQ(field->cursorPosition(), home.size());
  EXPECT_TRUE(field->hasFocus());
  QTest::keyClicks(field, QStringLiteral("x"));  // typing in the path field filters nothing
  EXPECT_EQ(shownNames().size(), 4);
  focusElsewhere();
  EXPECT_EQ(pane.location().mode, LocationStatus::bread);
  EXPECT_TRUE(crumbs->isVisible());

  // Search: typing filters at once and clears the selection; leaving keeps the field.
  pane.fileList()->clickRow(rowOf(pane, "docs"), Qt::NoModifier);
  ASSERT_FALSE(pane.controller().selectedItems().items().isEmpty());
  tap(pane.searchButton());
  EXPECT_EQ(pane.location().mode, LocationStatus::fileSearchBar);
  EXPECT_TRUE(field->isVisible());
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_TRUE(field->hasFocus());
  QTest::keyClicks(field, QStringLiteral("log"));
  EXPECT_EQ(shownNames(), QStringList{QStringLiteral("notes.log")});
  EXPECT_TRUE(pane.controller().selectedItems().items().isEmpty());
  focusElsewhere();
  EXPECT_EQ(pane.location().mode, LocationStatus::fileSearchBar);
  EXPECT_TRUE(field->isVisible());
  // The field leaves the prefix's strip of the bar free.
  ASSERT_TRUE(pane.locationPrefix()->isVisible());
  const QRect strip(pane.locationPrefix()->mapTo(pane.locationBar(), QPoint(0, 0)),
                    pane.locationPrefix()->size());
  const QRect fieldArea(field->mapTo(pane.locationBar(), QPoint(0, 0)), field->size());
  EXPECT_FALSE(strip.intersects(fieldArea));
  EXPECT_TRUE(pane.locationBar()->rect().contains(strip));

  // A tap while searching brings the crumbs back but keeps the filter.
  clickBar();
  EXPECT_EQ(pane.location().mode, LocationStatus::bread);
  EXPECT_TRUE(crumbs->isVisible());
  EXPECT_EQ(shownNames(), QStringList{QStringLiteral("notes.log")});
  tap(pane.searchButton());
  EXPECT_EQ(field->text(), QStringLiteral("log"));

  // Clear: the whole directory and the crumbs again.
  tap(pane.searchButton());
  EXPECT_EQ(pane.location().mode, LocationStatus::bread);
  EXPECT_TRUE(pane.location().searchText.isEmpty());
  EXPECT_EQ(shownNames().size(), 4);

  // Enter in the path field opens what it holds; a path that cannot be read leaves the pane.
  const QString docs = QString::fromStdString((local / "docs").string());
  clickBar();
  field->selectAll();
  QTest::keyClicks(field, docs);
  QTest::keyClick(field, Qt::Key_Return);
  settle(0);
  EXPECT_EQ(pane.controller().directory().path, docs);
  {
    bridge::testing::LogCapture log;
    clickBar();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("/no/such/dir"));
    QTest::keyClick(field, Qt::Key_Return);
    settle(0);
    EXPECT_EQ(pane.controller().directory().path, docs);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to openDirectory /no/such/dir")));
  }

  // Enter in the search field opens the search text as a path.
  focusElsewhere();
  tap(pane.searchButton());
  const QString music = QString::fromStdString((local / "music").string());
  QTest::keyClicks(field, music);
  QTest::keyClick(field, Qt::Key_Return);
  settle(0);
  EXPECT_EQ(pane.controller().directory().path, music);
}
TEST_F(FileManagerViewTest, CreateFolderRefusesAnInvalidNameUntilEditedAndCreatesAValidOne) {
  open("Windows");
  remotePane().openCreateFolderDialog();
  settle(0);
  auto* field =
      window->page->findChild<common::DialogTextField*>(QStringLiteral("CreateFolderField"));
  ASSERT_NE(field, nullptr);
  QPushButton* ok = nullptr;
  for (auto* b : window->page->findChildren<QPushButton*>()) {
    if (b->text() == QLatin1String("Ok")) ok = b;
  }
  ASSERT_NE(ok, nullptr);
  ok->click();  // empty: nothing
  settle(0);
  EXPECT_EQ(field->errorText(), std::nullopt);
  field->lineEdit()->setText(QStringLiteral("a:b"));
  ok->click();
  settle(0);
  EXPECT_EQ(field->errorText(), std::optional<QString>(QStringLiteral("Invalid folder name")));
  QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
  EXPECT_EQ(field->errorText(), std::nullopt);
  field->lineEdit()->setText(QStringLiteral("made"));
  ok->click();
  settle(0);
  EXPECT_TRUE(fs::is_directory(peer / "made"));
}

// The toolbar's Create Folder opens the dialog with the focus in its name
// field; an invalid name submitted with the mouse sends the focus back there.
TEST_F(FileManagerViewTest, CreateFolderOpensWithTheFocusInTheNameAndAnErrorBringsItBack) {
  open("Windows");
  ASSERT_TRUE(window->showActive());
  settle(0);
  QToolButton* create = createFolderButton(remotePane());
  ASSERT_NE(create, nullptr);
  tellmora::testing::click(create);
  settle(0);
  auto* field =
      window->page->findChild<common::DialogTextField*>(QStringLiteral("CreateFolderField"));
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->lineEdit()->hasFocus());
  tellmora::testing::typeText(window->root.get(), QStringLiteral("a:b"));
  EXPECT_EQ(field->text(), QStringLiteral("a:b"));
  QPushButton* ok = nullptr;
  for (auto* b : window->page->findChildren<QPushButton*>()) {
    if (b->text() == QLatin1String("Ok")) ok = b;
  }
  ASSERT_NE(ok, nullptr);
  tellmora::testing::click(ok);
  settle(0);
  EXPECT_EQ(field->errorText(), std::optional<QString>(QStringLiteral("Invalid folder name")));
  EXPECT_TRUE(field->lineEdit()->hasFocus());
}

TEST_F(FileManagerViewTest, TheCrumbRowEasesToItsEndAfterADirectoryChange) {
  fs::path deep = local;
  for (int i = 0; i < 8; ++i) deep /= "a_rather_long_directory_name_" + std::to_string(i);
  fs::create_directories(deep);
  open();
  window->root->show();
  settle(0);
  bridge::spawn(localPane().controller().openDirectory(QString::fromStdString(deep.string())),
                "deep");
  settle(0);
  auto* area = qobject_cast<QScrollArea*>(localPane().crumbRow()->parentWidget()->parentWidget());
  ASSERT_NE(area, nullptr);
  QScrollBar* h = area->horizontalScrollBar();
  ASSERT_GT(h->maximum(), 0);
  EXPECT_EQ(h->value(), 0);
  settle(199);
  EXPECT_EQ(h->value(), 0);
  settle(101);  // halfway through the run, past the middle (ease out)
  EXPECT_GT(h->value(), h->maximum() / 2);
  EXPECT_LT(h->value(), h->maximum());
  settle(100);
  EXPECT_EQ(h->value(), h->maximum());
}

TEST_F(FileManagerViewTest, ToolTipsShowAfterHalfASecondAndGoWithThePointer) {
  open();
  window->root->show();
  settle(0);
  QToolButton* button = nullptr;
  for (auto* b : localPane().findChildren<QToolButton*>()) {
    if (!b->toolTip().isEmpty() && b->isVisible()) button = b;
  }
  ASSERT_NE(button, nullptr);
  QEnterEvent enter(QPointF(3, 3), button->mapToGlobal(QPointF(3, 3)),
                    button->mapToGlobal(QPointF(3, 3)));
  QEvent leave(QEvent::Leave);
  // Left before the delay: nothing shows.
  QCoreApplication::sendEvent(button, &enter);
  settle(300);
  QCoreApplication::sendEvent(button, &leave);
  settle(600);
  EXPECT_FALSE(QToolTip::isVisible());
  QCoreApplication::sendEvent(button, &enter);
  settle(499);
  EXPECT_FALSE(QToolTip::isVisible());
  settle(1);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), button->toolTip());
  QCoreApplication::sendEvent(button, &leave);
}

// The platform badge spins until a side answers with a platform name.
TEST_F(FileManagerViewTest, ThePlatformBadgeSpinsUntilItsSideNamesAPlatform) {
  standin::setHandler("session_get_platform", [](const standin::Call& call) {
    return standin::Reply::of(standin::Value(call.flag("isRemote") ? "" : "Linux"));
  });
  open();
  const auto spinners = [](FileManagerView& pane) {
    return pane.findChild<QLabel*>(QStringLiteral("PlatformBadge"))
        ->findChildren<common::ProgressRing*>(QStringLiteral("PlatformSpinner"))
        .size();
  };
  EXPECT_EQ(spinners(localPane()), 0);
  EXPECT_EQ(spinners(remotePane()), 1);
}

// A crumb whose directory cannot be read leaves the pane where it was.
TEST_F(FileManagerViewTest, ACrumbThatCannotBeReadLeavesThePaneWhereItWas) {
  std::filesystem::create_directories(peer / "docs");
  open();
  const QString docs = QString::fromStdString((peer / "docs").string());
  bridge::spawn(remotePane().controller().openDirectory(docs), "docs");
  settle(0);
  ASSERT_EQ(remotePane().controller().directory().path, docs);
  standin::fail("session_read_remote_dir", "io", "unreachable");
  bridge::testing::LogCapture log;
  const auto crumbs = remotePane().crumbRow()->findChildren<QToolButton*>(QStringLiteral("Crumb"));
  ASSERT_GE(crumbs.size(), 2);
  tap(crumbs.front());  // "/"
  EXPECT_EQ(remotePane().controller().directory().path, docs);
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to openDirectory /")));
}

// Typing over the list: "d" then "z" narrows, a pause restarts, the same
// letter again moves on and wraps, entries the filter hides are still found.
TEST_F(FileManagerViewTest, TypeAheadOverTheListFollowsTheBuffersRules) {
  for (const char* name : {"alpha.txt", "doc", "dz"}) writeFile(local / name, "x");
  open();
  ASSERT_TRUE(window->showActive());
  settle(0);
  FileList* list = localPane().fileList();
  // The pointer entering the list hands the keyboard to its listener.
  remotePane().locationField()->setFocus();
  QWidget* viewport = list->view()->viewport();
  QEnterEvent enter(QPointF(5, 5), viewport->mapToGlobal(QPointF(5, 5)),
                    viewport->mapToGlobal(QPointF(5, 5)));
  QCoreApplication::sendEvent(viewport, &enter);
  QWidget* keys = QApplication::focusWidget();
  ASSERT_EQ(keys, list->keyListener());
  const auto selected = [this] {
    QStringList names;
    for (const auto& e : localPane().controller().selectedItems().items()) names << e->name;
    return names;
  };
  const auto type = [&](const char* letter, int afterMs) {
    settle(afterMs);
    QTest::keyClicks(keys, QString::fromLatin1(letter));
    settle(0);
  };
  type("d", 0);
  EXPECT_EQ(selected(), QStringList{QStringLiteral("doc")});
  type("z", 100);
  EXPECT_EQ(selected(), QStringList{QStringLiteral("dz")});
  type("d", 1501);  // a new search, not "dzd"
  EXPECT_EQ(selected(), QStringList{QStringLiteral("doc")});
  type("d", 100);  // next
  EXPECT_EQ(selected(), QStringList{QStringLiteral("dz")});
  type("d", 100);  // wraps round
  EXPECT_EQ(selected(), QStringList{QStringLiteral("doc")});
  localPane().onSearchText(QStringLiteral("alpha"));
  type("D", 1600);  // hidden by the filter, found all the same
  EXPECT_EQ(selected(), QStringList{QStringLiteral("doc")});

  // A target that is not in the directory: logged, the selection cleared.
  bridge::testing::LogCapture log;
  auto gone = std::make_shared<models::Entry>();
  gone->name = QStringLiteral("gone");
  gone->path = QStringLiteral("/x/gone");
  list->jumpToEntry(gone);
  EXPECT_TRUE(log.contains(QStringLiteral("entry is not valid: /x/gone")));
  EXPECT_TRUE(selected().isEmpty());
}

// A right click on a row opens its menu there and marks the row until the
// menu closes; "Rename" asks for the new name.
// A file action started in the shown window that the core refuses: the
// core's error is shown in the window's error box, the pane stays as it was.
void FileManagerViewTest::expectTheRefusalShown(const char* operation,
                                                const std::function<void()>& act) {
  writeFile(local / "a.txt", "a");
  fs::create_directories(local / "empty");
  open("Linux", "1.3.0");
  ASSERT_TRUE(window->showActive());
  settle(0);
  standin::fail(operation, "denied", "the disk is read-only");
  bridge::testing::LogCapture log;
  act();
  settle(0);
  const auto shown = window->pageLayer->entryWidgets();
  ASSERT_EQ(shown.size(), 1u) << operation;
  const QString texts = labelTexts(shown[0]);
  EXPECT_TRUE(texts.contains(QStringLiteral("Error"))) << texts.toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("the disk is read-only"))) << texts.toStdString();
  for (const auto* label : shown[0]->findChildren<QLabel*>()) {
    if (label->text().contains(QStringLiteral("read-only"))) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << operation;  // the core's words, as written
    }
  }
  EXPECT_TRUE(log.contains(QStringLiteral(" failed: denied: the disk is read-only")))
      << log.lines().join(u'\n').toStdString();
  EXPECT_TRUE(fs::exists(local / "a.txt"));
  EXPECT_TRUE(fs::is_directory(local / "empty"));
  EXPECT_FALSE(fs::exists(local / "made"));
  EXPECT_FALSE(fs::exists(local / "b.txt"));
  // The box closes with its button, and the pane takes input again.
  QPushButton* close = dialogButton(QStringLiteral("Close"));
  ASSERT_NE(close, nullptr);
  tellmora::testing::click(close);
  settle(0);
  EXPECT_TRUE(window->pageLayer->entryWidgets().empty());
}

TEST_F(FileManagerViewTest, ARefusedRenameShowsTheCoresError) {
  expectTheRefusalShown("session_rename_file", [this] {
    FileList& list = *localPane().fileList();
    tellmora::testing::click(list.view()->viewport(), rowCentre(list, rowOf(localPane(), "a.txt")),
                             Qt::RightButton);
    settle(0);
    ASSERT_NE(openMenuPopup(*window->context), nullptr);
    tap(menuRow(openMenuPopup(*window->context), QStringLiteral("Rename")));
    auto* field = window->page->findChild<common::DialogTextField*>(QStringLiteral("RenameField"));
    ASSERT_NE(field, nullptr);
    tellmora::testing::click(field->lineEdit());
    tellmora::testing::keyClick(window->root.get(), Qt::Key_A, Qt::ControlModifier);
    tellmora::testing::typeText(window->root.get(), QStringLiteral("b.txt"));
    ASSERT_EQ(field->text(), QStringLiteral("b.txt"));
    tellmora::testing::click(dialogButton(QStringLiteral("OK")));
  });
}

TEST_F(FileManagerViewTest, ARefusedNewFolderShowsTheCoresError) {
  expectTheRefusalShown("session_create_dir", [this] {
    QToolButton* create = createFolderButton(localPane());
    ASSERT_NE(create, nullptr);
    tellmora::testing::click(create);
    settle(0);
    tellmora::testing::typeText(window->root.get(), QStringLiteral("made"));
    tellmora::testing::click(dialogButton(QStringLiteral("Ok")));
  });
}

// Selects the local row `name`, presses Delete and confirms.
void FileManagerViewTest::deleteRow(const char* name) {
  FileList& list = *localPane().fileList();
  tellmora::testing::click(list.view()->viewport(), rowCentre(list, rowOf(localPane(), name)));
  settle(1000);  // not a double click
  ASSERT_TRUE(localPane().deleteButton()->isEnabled());
  tellmora::testing::click(localPane().deleteButton());
  settle(0);
  QPushButton* ok = dialogButton(QStringLiteral("OK"));
  ASSERT_NE(ok, nullptr) << name;  // "Are you sure you want to delete this ...?"
  tellmora::testing::click(ok);
}

TEST_F(FileManagerViewTest, ARefusedDeleteShowsTheCoresError) {
  expectTheRefusalShown("session_remove_all_empty_dirs", [this] { deleteRow("empty"); });
}

TEST_F(FileManagerViewTest, ARefusedFileDeleteShowsTheCoresError) {
  expectTheRefusalShown("session_remove_file", [this] { deleteRow("a.txt"); });
  const auto& jobs = hub->fileModel->jobController().jobTable();
  ASSERT_EQ(jobs.rowCount(), 1);
  EXPECT_EQ(jobs.rows()[0].state, models::JobState::error);
}

// Two files selected, the second refused: the error shows, and the pane no
// longer lists the first, which is gone.
TEST_F(FileManagerViewTest, ARefusalAfterADeleteStillReadsTheListingAgain) {
  writeFile(local / "a.txt", "a");
  writeFile(local / "b.txt", "b");
  open("Linux", "1.3.0");
  ASSERT_TRUE(window->showActive());
  settle(0);
  FileList& list = *localPane().fileList();
  tellmora::testing::click(list.view()->viewport(), rowCentre(list, rowOf(localPane(), "a.txt")));
  settle(1000);
  tellmora::testing::click(list.view()->viewport(), rowCentre(list, rowOf(localPane(), "b.txt")),
                           Qt::LeftButton, Qt::ShiftModifier);
  ASSERT_EQ(localPane().controller().selectedItems().items().size(), 2);
  tellmora::testing::click(localPane().deleteButton());
  settle(0);
  QPushButton* first = dialogButton(QStringLiteral("OK"));
  ASSERT_NE(first, nullptr);
  tellmora::testing::click(first);
  settle(0);
  ASSERT_FALSE(fs::exists(local / "a.txt"));
  standin::fail("session_remove_file", "denied", "the disk is read-only");
  QPushButton* second = dialogButton(QStringLiteral("OK"));
  ASSERT_NE(second, nullptr);
  tellmora::testing::click(second);
  settle(0);
  const auto shown = window->pageLayer->entryWidgets();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(labelTexts(shown[0]).contains(QStringLiteral("the disk is read-only")));
  EXPECT_TRUE(fs::exists(local / "b.txt"));
  EXPECT_LT(rowOf(localPane(), "a.txt"), 0);
  EXPECT_GE(rowOf(localPane(), "b.txt"), 0);
  const auto& jobs = hub->fileModel->jobController().jobTable();
  ASSERT_EQ(jobs.rowCount(), 2);
  EXPECT_EQ(jobs.rows()[0].state, models::JobState::done);
  EXPECT_EQ(jobs.rows()[1].state, models::JobState::error);
}

TEST_F(FileManagerViewTest, TheRowMenuMarksItsRowUntilItCloses) {
  writeFile(local / "a.txt", "a");
  open("Linux", "1.3.0");
  ASSERT_TRUE(window->showActive());
  settle(0);
  FileList* list = localPane().fileList();
  QListView* view = list->view();
  const QRect row = view->visualRect(list->model().index(rowOf(localPane(), "a.txt")));
  QTest::mouseClick(view->viewport(), Qt::RightButton, {}, row.center());
  settle(0);
  MenuPopup* popup = openMenuPopup(*window->context);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->objectName(), QStringLiteral("FileRowMenu"));
  EXPECT_EQ(popup->geometry().topLeft(), view->viewport()->mapToGlobal(row.center()));
  EXPECT_EQ(menuTexts(popup), QStringList{QStringLiteral("Rename")});
  ASSERT_NE(list->menuTarget(), nullptr);
  EXPECT_EQ(list->menuTarget()->name, QStringLiteral("a.txt"));
  popup->close();
  settle(0);
  EXPECT_EQ(list->menuTarget(), nullptr);

  QTest::mouseClick(view->viewport(), Qt::RightButton, {}, row.center());
  settle(0);
  ASSERT_NE(openMenuPopup(*window->context), nullptr);
  tap(menuRow(openMenuPopup(*window->context), QStringLiteral("Rename")));
  EXPECT_EQ(list->menuTarget(), nullptr);
  EXPECT_EQ(window->pageLayer->entryWidgets().size(), 1u);  // the rename dialog
}

}  // namespace
}  // namespace tellmora::desktop
