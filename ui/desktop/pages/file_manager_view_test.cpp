// The panes over the stand-in, offscreen: the selection gates, the row menu
// and the drive drop-down of a Windows peer.
#include "desktop/pages/file_panes_fixture.h"

#include "bridge/spawn.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QToolTip>
#include <QEnterEvent>

namespace tellmora::desktop {
namespace {

using testing::writeFile;
namespace fs = std::filesystem;

class FileManagerViewTest : public testing::FilePanesFixture {};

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

TEST_F(FileManagerViewTest, RenameOnlyForNewPeersAndNeverOnDrives) {
  writeFile(local / "a.txt", "a");
  open("Linux", "1.2.9");
  EXPECT_TRUE(localPane().fileList()->menuItems(rowOf(localPane(), "a.txt")).isEmpty());
}

TEST_F(FileManagerViewTest, RenameShowsForAPeerOfOneThreeAndUp) {
  writeFile(local / "a.txt", "a");
  open("Linux", "1.3.0");
  EXPECT_EQ(localPane().fileList()->menuItems(rowOf(localPane(), "a.txt")), QStringList{QStringLiteral("Rename")});
}

TEST_F(FileManagerViewTest, AWindowsPeersDriveMenuWaitsThenListsCWhichOpensItsRoot) {
  writeFile(peer / "w.txt", "w");
  open("Windows");
  ASSERT_EQ(remotePane().controller().directory().path, QStringLiteral("C:\\"));
  bridge::spawn(remotePane().controller().openDirectory(QStringLiteral("/")), "root");
  settle(0);
  ASSERT_EQ(remotePane().controller().directory().path, QStringLiteral("/"));
  // "This PC" is the only crumb; drive rows have no menu.
  const auto crumbs = remotePane().crumbRow()->findChildren<QToolButton*>(QStringLiteral("Crumb"));
  ASSERT_EQ(crumbs.size(), 1);
  EXPECT_EQ(crumbs[0]->text(), QStringLiteral("This PC"));
  EXPECT_TRUE(remotePane().fileList()->menuItems(0).isEmpty());

  auto menu = remotePane().openDriveMenu();
  EXPECT_EQ(window->pageLayer->entryWidgets().size(), 1u);  // "Waiting"
  settle(0);
  ASSERT_TRUE(menu.isReady());
  EXPECT_TRUE(window->pageLayer->entryWidgets().empty());
  ASSERT_NE(remotePane().driveMenu(), nullptr);
  QAction* drive = nullptr;
  for (QAction* a : remotePane().driveMenu()->actions()) {
    if (a->text() == QLatin1String("C:")) drive = a;
  }
  ASSERT_NE(drive, nullptr);
  drive->trigger();
  settle(0);
  EXPECT_EQ(remotePane().controller().directory().path, QStringLiteral("C:\\"));
}

TEST_F(FileManagerViewTest, CreateFolderRefusesAnInvalidNameUntilEditedAndCreatesAValidOne) {
  open("Windows");
  remotePane().openCreateFolderDialog();
  settle(0);
  auto* field = window->page->findChild<common::DialogTextField*>(QStringLiteral("CreateFolderField"));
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

TEST_F(FileManagerViewTest, TheCrumbRowEasesToItsEndAfterADirectoryChange) {
  fs::path deep = local;
  for (int i = 0; i < 8; ++i) deep /= "a_rather_long_directory_name_" + std::to_string(i);
  fs::create_directories(deep);
  open();
  window->root->show();
  settle(0);
  bridge::spawn(localPane().controller().openDirectory(QString::fromStdString(deep.string())), "deep");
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
  QEnterEvent enter(QPointF(3, 3), button->mapToGlobal(QPointF(3, 3)), button->mapToGlobal(QPointF(3, 3)));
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

}  // namespace
}  // namespace tellmora::desktop
