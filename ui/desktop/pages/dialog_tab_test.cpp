// Tab and Shift+Tab in dialogs with several fields, pressed on the keyboard
// of the shown window: the focus goes round the dialog's own fields and
// buttons, in their order, and never to the page behind. The first field
// has the focus when the dialog opens.
#include "bridge/spawn.h"
#include "common/widgets/dialog_fields.h"
#include "desktop/pages/set_password_dialog.h"
#include "desktop/pages/settings_network.h"
#include "desktop/pages/testing/settings_fixture.h"
#include "testing/user_input.h"

#include <QApplication>
#include <QLineEdit>

#include <string>
#include <vector>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using tellmora::testing::keyClick;
using tellmora::testing::typeText;

class DialogTabTest : public testing::SettingsTest {
 protected:
  // The name of the focused control, or of the field whose edit it is.
  static std::string focusName() {
    QWidget* w = QApplication::focusWidget();
    if (!w) return "(none)";
    if (w->objectName().isEmpty() || w->objectName() == QLatin1String("FieldEdit")) {
      for (QWidget* up = w->parentWidget(); up; up = up->parentWidget()) {
        if (!up->objectName().isEmpty()) return up->objectName().toStdString();
      }
    }
    return w->objectName().toStdString();
  }
  // Presses Tab (or Shift+Tab) `count` times; the names in turn, each
  // checked to lie inside `dialog`.
  std::vector<std::string> tabRound(QWidget* dialog, int count, bool backwards = false) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      keyClick(window->root.get(), Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
      QWidget* focused = QApplication::focusWidget();
      EXPECT_TRUE(focused && dialog->isAncestorOf(focused))
          << "Tab left the dialog for " << focusName();
      names.push_back(focusName());
    }
    return names;
  }
  void putAFieldOnThePage() {
    auto* behind = new QLineEdit;
    behind->setObjectName(QStringLiteral("page-field"));
    host(behind);
  }
};

TEST_F(DialogTabTest, TabGoesRoundTheProxyDialogAndTheTypedPasswordLandsInThePasswordField) {
  putAFieldOnThePage();
  host(new NetworkTab(ctx()));
  pumpUntil([] { return false; }, 20);
  click(find("network-proxy"));
  ASSERT_TRUE(pumpUntil([&] { return find("proxy-dialog") != nullptr; }, 2000));
  QWidget* d = dialog();
  ASSERT_TRUE(d);
  pumpPending();
  EXPECT_EQ(focusName(), "proxy-server");

  const std::vector<std::string> forward = {"proxy-username", "proxy-password", "proxy-cancel",
                                            "proxy-ok",       "proxy-server",   "proxy-username"};
  EXPECT_EQ(tabRound(d, 6), forward);
  const std::vector<std::string> backward = {"proxy-server", "proxy-ok", "proxy-cancel",
                                             "proxy-password"};
  EXPECT_EQ(tabRound(d, 4, true), backward);

  // The user's round: server, Tab, name, Tab, password.
  tabRound(d, 3);  // from the password on to the server
  ASSERT_EQ(focusName(), "proxy-server");
  typeText(window->root.get(), QStringLiteral("h:1080"));
  keyClick(window->root.get(), Qt::Key_Tab);
  typeText(window->root.get(), QStringLiteral("me"));
  keyClick(window->root.get(), Qt::Key_Tab);
  typeText(window->root.get(), QStringLiteral("Secret1"));
  EXPECT_EQ(find<common::DialogTextField>("proxy-server")->text(), QStringLiteral("h:1080"));
  EXPECT_EQ(find<QLineEdit>("proxy-username")->text(), QStringLiteral("me"));
  EXPECT_EQ(find<QLineEdit>("proxy-password")->text(), QStringLiteral("Secret1"));
  EXPECT_TRUE(find<QLineEdit>("page-field")->text().isEmpty());
}

TEST_F(DialogTabTest, TabGoesRoundTheSetPasswordDialog) {
  putAFieldOnThePage();
  bridge::spawn(setPasswordDialog(ctx()), "set password dialog");
  ASSERT_TRUE(pumpUntil([&] { return find("set-password-content") != nullptr; }, 2000));
  QWidget* d = dialog();
  ASSERT_TRUE(d);
  pumpPending();
  EXPECT_EQ(focusName(), "password-field");
  const std::vector<std::string> forward = {"confirmation-field", "password-cancel", "password-ok",
                                            "password-field", "confirmation-field"};
  EXPECT_EQ(tabRound(d, 5), forward);
  const std::vector<std::string> backward = {"password-field", "password-ok"};
  EXPECT_EQ(tabRound(d, 2, true), backward);

  // A password that breaks the rules, submitted from the OK button: the
  // focus goes back to the field in error.
  tabRound(d, 1);  // from OK on to the password field
  typeText(window->root.get(), QStringLiteral("abc"));
  keyClick(window->root.get(), Qt::Key_Tab);
  typeText(window->root.get(), QStringLiteral("abc"));
  tellmora::testing::click(find("password-ok"));
  pumpPending();
  EXPECT_EQ(focusName(), "password-field");
  EXPECT_EQ(calls("main_set_permanent_password"), 0);
}

}  // namespace
}  // namespace tellmora::desktop
