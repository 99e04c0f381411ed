// Texts that are meant larger, smaller or bolder than the page's under the
// window's style sheet, which sizes every widget's text: the install page's
// title, the connection manager's header and permission board, the file
// dialogs' questions, the empty peer list's face and a dialog button with a
// font of its own, in the light
// theme and again after a switch to the dark one.
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/peers_view/peers_view.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/theme_apply.h"
#include "desktop/pages/install_page.h"
#include "desktop/pages/server_page/connection_card.h"
#include "desktop/widgets/file_dialogs.h"
#include "models/model.h"
#include "models/overlay_dialog_manager.h"
#include "models/server_model.h"
#include "platform/window_manager.h"
#include "standin_core.h"

#include <QFontInfo>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;

// The window, the dialog manager and the file dialogs are built on one another in that order. Each
// later one is constructed from the one before, so SetUp builds them downwards and TearDown ends
// them upwards.
class OwnFontsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
    window =
        std::make_unique<common::testing::WidgetWindow>(bridge::DesktopType::main, QSize(900, 700));
    // The light theme is on the root before any page exists, so the pages a test adds are created
    // under the window's sheet, as the later switch to dark expects.
    applyTheme(window->root.get(), makeLightTheme());
    bridge::WindowContext& ctx = *window->context;
    sharedObjects(ctx).registerPermanent<models::FFI>(QString(),
                                                      std::make_shared<models::FFI>(ctx));
    manager = std::make_unique<models::OverlayDialogManager>(*window->context);
    manager->setOverlayState(window->pageKey);
    dialogs = std::make_unique<OverlayFileDialogs>(*manager);
  }
  // Runs in the reverse of SetUp: the dialogs refer to the manager and the manager to the window's
  // context, so resetting the window first would leave both with dangling references.
  void TearDown() override {
    dialogs.reset();
    manager.reset();
    window.reset();
    standin::reset();
  }
  QWidget* find(const char* name) {
    return window->root->findChild<QWidget*>(QString::fromLatin1(name));
  }

  platform::RecordingWindowManager wm;
  std::unique_ptr<common::testing::WidgetWindow> window;
  std::unique_ptr<models::OverlayDialogManager> manager;
  std::unique_ptr<OverlayFileDialogs> dialogs;
};

// Builds all the widgets once and runs the same table of expected fonts twice. Nothing is rebuilt
// between the passes, so the dark pass shows whether a font survives a new sheet on a living
// widget.
TEST_F(OwnFontsTest, IntendedSizesAndWeightsShowUnderTheWindowsSheetInBothThemes) {
  auto client = std::make_shared<models::Client>();
  client->id = 7;
  client->name = QStringLiteral("Ana");
  client->peerId = QStringLiteral("123456789");
  client->authorized = true;
  client->isFileTransfer = true;
  // The pages and buttons get the window's page as parent, which deletes them with the window; the
  // test itself deletes none.
  auto* install = new InstallPage(*window->context, wm, window->page);
  install->setGeometry(window->page->rect());
  new CmHeader(*window->context, client, window->page);
  new PrivilegeBoard(*window->context, client, window->page);
  new common::PeersView(*window->context, common::PeerTabIndex::fav,
                        *common::localPeersOf(*window->context, common::PeerTabIndex::fav), {},
                        window->page);
  QFont buttonFont;
  buttonFont.setPixelSize(16);
  auto* plain =
      common::dialogButton(*window->context, QStringLiteral("Login"), [] {}, {.style = buttonFont});
  plain->setParent(window->page);
  plain->setObjectName(QStringLiteral("own-font-button"));
  // Same font as the first button, but this one also carries a sheet of its own that sets a colour
  // and no size. The font has to hold against two sheets here.
  auto* styled = common::dialogButton(
      *window->context, QStringLiteral("OK"), [] {},
      {.buttonStyle = QStringLiteral("QPushButton { color: #123456; }"), .style = buttonFont});
  styled->setParent(window->page);
  styled->setObjectName(QStringLiteral("own-font-styled-button"));
  auto overwrite = dialogs->showOverwriteDialog(QStringLiteral("Overwrite"),
                                                QStringLiteral("/home/u/a.pdf"), true);
  ASSERT_TRUE(window->showActive());

  struct Row {
    const char* name;
    int pixelSize;
    bool bold;
  };
  // The weight is checked both ways: a row with false fails if bold leaks in from elsewhere, just
  // as a row with true fails if bold is lost.
  const std::vector<Row> rows = {
      {"install-title", 22, true},
      {"cm-name", 20, true},
      {"cm-peer-id", 14, false},
      {"cm-kind", 12, false},
      {"cm-status", 12, false},
      {"cm-elapsed", 12, false},
      {"cm-permissions-title", 16, true},
      {"own-font-button", 16, false},
      {"own-font-styled-button", 16, false},
      {"OverwriteQuestion", 14, true},
      {"EmptyFace", 40, false},
  };
  const auto check = [&](const char* theme) {
    pumpPending();
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(theme) + " " + row.name);
      QWidget* widget = find(row.name);
      // An ASSERT inside the lambda returns from the lambda only: a missing widget skips the
      // remaining rows of this pass, while the test goes on after the call.
      ASSERT_NE(widget, nullptr);
      // Style sheet fonts are put on a widget when it is polished, which may not have happened for
      // one that has not been shown.
      widget->ensurePolished();
      const QFontInfo info(widget->font());
      EXPECT_EQ(widget->font().pixelSize(), row.pixelSize);
      // widget->font() is the size asked for, QFontInfo the font actually matched to it; both have
      // to agree with the row.
      EXPECT_EQ(info.pixelSize(), row.pixelSize);
      EXPECT_EQ(info.bold(), row.bold);
    }
  };
  check("light");
  // #123456 is red 0x12, green 0x34, blue 0x56, so this shows the button's own sheet still applies
  // beside its font.
  EXPECT_EQ(find("own-font-styled-button")->palette().color(QPalette::ButtonText),
            QColor(0x12, 0x34, 0x56));
  applyTheme(window->root.get(), makeDarkTheme());
  check("dark");
  // The page's own text stays at the theme's size.
  EXPECT_EQ(find("agreement-link")->font().pixelSize(), 14);
}

}  // namespace
}  // namespace tellmora::desktop
