// The deletion and rename dialogs of the file panes under the X server.
#include "desktop/widgets/file_dialogs.h"

#include "bridge/testing/event_loop.h"
#include "common/msgbox_rules.h"
#include "common/theme.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/theme_apply.h"
#include "models/overlay_dialog_manager.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tellmora::desktop {
namespace {

// The colours every check below expects, written out.
constexpr QRgb kMsgBoxRed = 0xFFE04F5F;

using bridge::testing::pumpPending;
using tellmora::testing::grabWindow;
using tellmora::testing::probeAt;
using tellmora::testing::saveScreenshot;

using tellmora::common::testing::channelDistance;

// Gives each test a fresh light-themed window with a dialog manager and the dialogs on top of it.
// Tests start a dialog, pump the event loop so that it is built, work its widgets through top()
// and button(), pump again and then read the task's result.
class FileDialogsScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
    window = std::make_unique<common::testing::WidgetWindow>(bridge::DesktopType::fileTransfer,
                                                             QSize(900, 640));
    window->root->setWindowTitle(QStringLiteral("File dialogs"));
    applyTheme(window->root.get(), makeLightTheme());
    manager = std::make_unique<models::OverlayDialogManager>(*window->context);
    manager->setOverlayState(window->pageKey);
    dialogs = std::make_unique<OverlayFileDialogs>(*manager);
    // A fatal failure here makes the test framework skip the test body, so no test runs against a
    // window that did not become active.
    ASSERT_TRUE(window->showActive());
  }
  void TearDown() override {
    // Taken down in reverse order of creation: the dialogs hold a reference to the manager, which
    // was built on the window's context.
    dialogs.reset();
    manager.reset();
    window.reset();
    standin::reset();
  }
  QImage shoot(const char* name) {
    // Pending work runs first, so a dialog just asked for is in the picture.
    pumpPending();
    const QImage shot = grabWindow(window->root.get());
    saveScreenshot(shot, QString::fromLatin1(name));
    return shot;
  }
  // The last entry is taken as the newest dialog. One must be open, since back() on an empty list
  // is undefined.
  QWidget* top() { return window->pageLayer->entryWidgets().back(); }
  // Searches the top dialog alone, so an equal label elsewhere in the window is not found. Null
  // when no button has the text.
  QPushButton* button(const QString& text) {
    for (auto* b : top()->findChildren<QPushButton*>()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }
  // Looks at every pixel because the place of a letter's strokes depends on the font. The
  // tolerance of 40 admits softened edges, and one match is enough.
  bool showsRed(const QImage& shot, const QWidget* widget) {
    for (int y = 0; y < widget->height(); ++y) {
      for (int x = 0; x < widget->width(); ++x) {
        if (channelDistance(probeAt(shot, window->root.get(), widget, QPoint(x, y)), kMsgBoxRed) <=
            40)
          return true;
      }
    }
    return false;
  }

  std::unique_ptr<common::testing::WidgetWindow> window;
  std::unique_ptr<models::OverlayDialogManager> manager;
  std::unique_ptr<OverlayFileDialogs> dialogs;
};

TEST_F(FileDialogsScreenshotTest, DeletionDialogWarnsInRedAndAnswersWithItsButtons) {
  auto answer = dialogs->showRemoveDialog(
      QStringLiteral("Not an empty directory (1/3)"),
      QStringLiteral("Are you sure you want to delete the file of this directory?\n\n/home/u/d/f0"),
      true);
  const QImage shot = shoot("file_remove_dialog");
  auto* icon = top()->findChild<QWidget*>(QStringLiteral("FileWarningIcon"));
  auto* warning = top()->findChild<QLabel*>(QStringLiteral("FileDialogIrreversible"));
  ASSERT_NE(icon, nullptr);
  ASSERT_NE(warning, nullptr);
  // Row 3 of the middle column lies inside the red circle but above the white bar, which starts at
  // row 6.
  EXPECT_LE(channelDistance(probeAt(shot, window->root.get(), icon, QPoint(icon->width() / 2, 3)),
                            kMsgBoxRed),
            40);
  EXPECT_TRUE(showsRed(shot, warning));
  EXPECT_EQ(warning->parentWidget()->width(), 400);
  EXPECT_LE(top()->width(), 500);

  // Enter does not answer; the checkbox and OK do.
  QTest::keyClick(top(), Qt::Key_Return);
  pumpPending();
  EXPECT_FALSE(answer.isReady());
  // No name is needed, as the deletion dialog has a single checkbox.
  top()->findChild<QCheckBox*>()->setChecked(true);
  button(QStringLiteral("OK"))->click();
  pumpPending();
  ASSERT_TRUE(answer.isReady());
  const auto result = answer.result();
  EXPECT_EQ(result.ok, std::optional<bool>(true));
  EXPECT_TRUE(result.forAll);
}

TEST_F(FileDialogsScreenshotTest, RenameDialogShowsItsErrorUntilTheNameIsEdited) {
  auto answer = dialogs->showRenameDialog(
      QStringLiteral("Rename a.txt"), QStringLiteral("a.txt"), [](const QString& name) {
        return name == QLatin1String("b.txt") ? QStringLiteral("Already exists") : QString();
      });
  pumpPending();
  auto* field = top()->findChild<common::DialogTextField*>(QStringLiteral("RenameField"));
  ASSERT_NE(field, nullptr);
  // setText does not count as a user's edit, so the field's clearing handler stays quiet. The
  // check refuses "b.txt" on OK, and the error is then still there to be pictured.
  field->lineEdit()->setText(QStringLiteral("b.txt"));
  button(QStringLiteral("OK"))->click();
  pumpPending();
  const QImage shot = shoot("file_rename_dialog");
  EXPECT_EQ(field->errorText(), std::optional<QString>(QStringLiteral("Already exists")));
  EXPECT_GE(field->width(), 400);
  EXPECT_LE(field->width(), 500);
  EXPECT_FALSE(answer.isReady());
  // A real key press does count as an edit and clears the error at once, before OK is tried again.
  // The letter lands at the end, making "b.txtc", which the check accepts.
  QTest::keyClick(field->lineEdit(), Qt::Key_C);
  EXPECT_EQ(field->errorText(), std::nullopt);
  button(QStringLiteral("OK"))->click();
  pumpPending();
  ASSERT_TRUE(answer.isReady());
  EXPECT_EQ(answer.result(), std::optional<QString>(QStringLiteral("b.txtc")));
}

TEST_F(FileDialogsScreenshotTest, OverwriteDialogShowsItsTipAndAnswersSkipForAll) {
  auto answer = dialogs->showOverwriteDialog(QStringLiteral("Overwrite"),
                                             QStringLiteral("/home/u/report.pdf"), true);
  const QImage shot = shoot("file_overwrite_dialog");
  auto* icon = top()->findChild<QWidget*>(QStringLiteral("FileWarningIcon"));
  ASSERT_NE(icon, nullptr);
  EXPECT_LE(channelDistance(probeAt(shot, window->root.get(), icon, QPoint(icon->width() / 2, 3)),
                            kMsgBoxRed),
            40);
  ASSERT_NE(top()->findChild<QLabel*>(QStringLiteral("OverwriteIdenticalTip")), nullptr);
  EXPECT_EQ(top()->findChild<QWidget*>(QStringLiteral("OverwriteBody"))->width(), 400);
  // Enter must leave the question open here too, as overwriting needs a deliberate click.
  QTest::keyClick(top(), Qt::Key_Return);
  pumpPending();
  EXPECT_FALSE(answer.isReady());
  top()->findChild<QCheckBox*>(QStringLiteral("OverwriteForAll"))->setChecked(true);
  button(QStringLiteral("Skip"))->click();
  pumpPending();
  ASSERT_TRUE(answer.isReady());
  const auto result = answer.result();
  // Skip arrives as an empty answer, not false, and the ticked box is reported along with it.
  EXPECT_EQ(result.answer, std::nullopt);
  EXPECT_TRUE(result.forAll);

  // The first dialog has been answered, so top() now finds this one. It is asked without the tip,
  // and its Cancel must give false, distinct from the empty answer of Skip above.
  auto cancelled =
      dialogs->showOverwriteDialog(QStringLiteral("Overwrite"), QStringLiteral("/a"), false);
  pumpPending();
  EXPECT_EQ(top()->findChild<QLabel*>(QStringLiteral("OverwriteIdenticalTip")), nullptr);
  button(QStringLiteral("Cancel"))->click();
  pumpPending();
  ASSERT_TRUE(cancelled.isReady());
  EXPECT_EQ(cancelled.result().answer, std::optional<bool>(false));
}

}  // namespace
}  // namespace tellmora::desktop
