// The login dialogs as the X server shows them: empty, with an error, while a
// provider login runs, and both verification dialogs.
#include "account_server.h"
#include "bridge/core_http.h"
#include "bridge/testing/event_loop.h"
#include "common/helpers.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/theme_style.h"
#include "common/web_link.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/login.h"
#include "common/widgets/testing/screenshot_window.h"
#include "models/model.h"
#include "standin_core.h"
#include "testing/screenshot.h"
#include "testing/user_input.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;

// Drives the real dialogs in a 900 by 720 window against the test account server, then checks both
// the widgets and the pixels drawn. A test that needs other providers or core answers sets them
// before it opens the dialog.
class LoginScreenshotTest : public ::testing::Test {
 protected:
  // The core is reset before the demo accounts are seeded, so nothing is left over from the test
  // before. The URL opener is replaced by a recording one, so that a provider login started here
  // doesn't bring up a browser.
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
    standin::seedDemo(server, "pw");
    server.setLoginOptions({"oidc/github", "oidc/google", "oidc/okta"});
    window = std::make_unique<testing::WidgetWindow>(bridge::DesktopType::main, QSize(900, 720));
    screen = std::make_unique<testing::ScreenshotWindow>(*window);
    standin::setOption(standin::OptionStore::Machine, "api-server", server.url());
    hub = std::make_shared<models::FFI>(*window->context);
    sharedObjects(*window->context).registerPermanent<models::FFI>(QString(), hub);
    hub->dialogManager().setOverlayState(window->pageKey);
    setUrlOpener(*window->context, std::make_unique<platform::RecordingUrlOpener>());
    ASSERT_TRUE(screen->show(QStringLiteral("Login")));
  }
  // The models were built on the window's context and the screenshot helper refers to the window,
  // so both are let go before the window itself.
  void TearDown() override {
    hub.reset();
    screen.reset();
    window.reset();
    standin::reset();
  }
  // Each turn of the loop moves the window's virtual clock by one core poll interval before `done`
  // is asked. Work that waits on that clock comes due without real waiting.
  bool until(const std::function<bool()>& done) {
    return pumpUntil([&] {
      window->clock->advance(bridge::CoreHttp::kPollIntervalMs);
      return done();
    });
  }
  template <class T = QWidget>
  T* find(const QString& name) {
    return window->root->findChild<T*>(name);
  }
  QImage shoot(const char* name) { return screen->shoot(name); }
  bool shows(const QImage& shot, const QWidget* widget, QRgb colour, int tolerance = 12) {
    return screen->shows(shot, widget, colour, tolerance);
  }
  // Waits for the "or" line, which appears once the provider list has arrived. With an empty list
  // it stays away and this wait fails, so the server must offer at least one provider.
  bridge::Task<std::optional<bool>> openLogin() {
    auto task = loginDialog(*window->context);
    EXPECT_TRUE(until([&] { return find(QStringLiteral("LoginOr")) != nullptr; }));
    return task;
  }

  standin::StandInAccountServer server;
  std::unique_ptr<testing::WidgetWindow> window;
  std::unique_ptr<testing::ScreenshotWindow> screen;
  std::shared_ptr<models::FFI> hub;
};

TEST_F(LoginScreenshotTest, EmptyThenWithAnError) {
  auto task = openLogin();
  // Taken before the click, so the GitHub colour is looked for in the untouched dialog.
  const QImage empty = shoot("login_empty");
  auto* login = find<QPushButton>(QStringLiteral("LoginButton"));
  ASSERT_NE(login, nullptr);
  EXPECT_TRUE(login->isEnabled());
  auto* github = find<QPushButton>(QStringLiteral("LoginProvider_github"));
  EXPECT_TRUE(shows(empty, github, str2color(QStringLiteral("github")).rgb()));

  // Both fields are empty and the user name is checked first, so the message lands there and not
  // under the password.
  login->click();
  pumpPending();
  const QImage error = shoot("login_error");
  auto* name = find<DialogTextField>(QStringLiteral("LoginUsername"));
  ASSERT_EQ(name->errorText(), QStringLiteral("Username missed"));
  EXPECT_TRUE(name->errorLabel()->isVisible());
  // The error line is drawn in the theme's error red.
  EXPECT_TRUE(shows(error, name->errorLabel(), 0xFFF44336u, 60) ||
              shows(error, name->errorLabel(), 0xFFB3261Eu, 60));
}

TEST_F(LoginScreenshotTest, AProviderRunning) {
  // Every poll gets the same text. The first one sets the status line and the repeats change
  // nothing, so the picture stays still while it is taken. With a null URL there is no page to
  // open either.
  standin::setHandler("main_account_auth_result", [](const standin::Call&) {
    return standin::Reply::of(standin::Value(std::string(
        R"({"state_msg":"Waiting for the browser","failed_msg":"","url":null,"url_launched":true})")));
  });
  auto task = openLogin();
  find<QPushButton>(QStringLiteral("LoginProvider_github"))->click();
  auto* status = find<QLabel>(QStringLiteral("LoginProviderStatus_github"));
  ASSERT_TRUE(until([&] { return status->text().contains(QStringLiteral("Waiting")); }));
  const QImage shot = shoot("login_provider_running");
  auto* google = find<QPushButton>(QStringLiteral("LoginProvider_google"));
  // While `curOP` names GitHub, the other provider must be disabled and also look it: grey is
  // found, and Google's own colour is not, at a tolerance of 4 where the default is 12.
  EXPECT_FALSE(google->isEnabled());
  EXPECT_TRUE(shows(shot, google, 0xFF9E9E9Eu));
  EXPECT_FALSE(shows(shot, google, str2color(QStringLiteral("google")).rgb(), 4));
  EXPECT_TRUE(shows(shot, find<QPushButton>(QStringLiteral("LoginProvider_github")),
                    str2color(QStringLiteral("github")).rgb()));
  EXPECT_TRUE(find(QStringLiteral("LoginProviderCancel_github"))->isVisible());
  // The password login counts as another operation too, so its button is off for as long as the
  // provider runs.
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("LoginButton"))->isEnabled());
}

// A failure on two lines under the one provider: the provider area grows
// with it, nothing clipped and no scroll bar.
TEST_F(LoginScreenshotTest, AProviderFailureOnTwoLinesIsShownWhole) {
  // Replaces the three providers of the fixture. It has to come before the dialog opens, because
  // the dialog asks for the list on opening.
  server.setLoginOptions({"oidc/demo"});
  // Both messages are filled, which gives the status its two lines. The non-empty `failed_msg`
  // also ends the poll and frees `curOP`, after the texts have been set.
  standin::setHandler("main_account_auth_result", [](const standin::Call&) {
    return standin::Reply::of(standin::Value(std::string(
        R"({"state_msg":"Login failed","failed_msg":"The provider refused the login","url":null,"url_launched":true})")));
  });
  auto task = openLogin();
  auto* button = find<QPushButton>(QStringLiteral("LoginProvider_demo"));
  ASSERT_NE(button, nullptr);
  // Once laid out, the pointer reaches the button.
  ASSERT_TRUE(until([&] {
    const QPoint at = tellmora::testing::inWindow(button, button->rect().center());
    return tellmora::testing::widgetUnder(button->window(), at) == button;
  }));
  tellmora::testing::click(button);
  auto* status = find<QLabel>(QStringLiteral("LoginProviderStatus_demo"));
  ASSERT_TRUE(until(
      [&] { return status->isVisible() && status->text().contains(QStringLiteral("refused")); }));
  // Lets pending layout work finish, so that the heights and positions measured below belong to
  // the grown label.
  pumpPending();
  const QImage shot = shoot("login_provider_failed");
  auto* scroll = find<QScrollArea>(QStringLiteral("LoginProviderScroll"));
  ASSERT_NE(scroll, nullptr);
  EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
  EXPECT_GT(status->height(), status->fontMetrics().height());  // two lines
  // The label's rectangle in the viewport's coordinates; it must lie wholly inside. A label at y
  // 60 with a height of 40 ends at 99 and so needs a viewport at least 100 high.
  const QRect inView(status->mapTo(scroll->viewport(), QPoint(0, 0)), status->size());
  EXPECT_TRUE(scroll->viewport()->rect().contains(inView))
      << inView.bottom() << " " << scroll->viewport()->height();
  // The failure's red is drawn.
  EXPECT_TRUE(shows(shot, status, 0xFFF44336u, 60));
}

// One test for both kinds, as they share the content widget's name. A payload with the e-mail flag
// gives the address line; no payload and no flag gives the authenticator field.
TEST_F(LoginScreenshotTest, BothVerificationDialogs) {
  UserPayload mail;
  mail.name = QStringLiteral("demo-mail");
  mail.email = QStringLiteral("demo-mail@example.com");
  auto email = verificationCodeDialog(*window->context, mail, QStringLiteral("s"), true);
  ASSERT_TRUE(until([&] { return find(QStringLiteral("VerificationContent")) != nullptr; }));
  shoot("verification_email");
  EXPECT_NE(find(QStringLiteral("VerificationEmail")), nullptr);
  // No code has been entered, so it isn't complete and can't be sent.
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("VerificationVerify"))->isEnabled());
  find<QPushButton>(QStringLiteral("VerificationCancel"))->click();
  ASSERT_TRUE(until([&] { return email.isReady(); }));
  // The task can be ready before the widgets are gone. Without this wait the search for the second
  // dialog's content could find the first one's.
  pumpUntil([&] { return find(QStringLiteral("VerificationContent")) == nullptr; });

  auto otp = verificationCodeDialog(*window->context, std::nullopt, QStringLiteral("s"), false);
  ASSERT_TRUE(until([&] { return find(QStringLiteral("VerificationContent")) != nullptr; }));
  // Searches only the newest entry of the page layer, so a widget elsewhere in the window can't be
  // taken for this dialog's.
  auto* code = window->pageLayer->entryWidgets().back()->findChild<ValidationField*>(
      QStringLiteral("VerificationCode"));
  ASSERT_NE(code, nullptr);
  // Five digits are one short of a complete code: the field is drawn filled, but no verification
  // starts.
  code->codeField()->lineEdit()->setText(QStringLiteral("12345"));
  pumpPending();
  shoot("verification_authenticator");
  EXPECT_EQ(window->pageLayer->entryWidgets().back()->findChild<QWidget*>(
                QStringLiteral("VerificationEmail")),
            nullptr);
  EXPECT_NE(qobject_cast<Dialog2FaField*>(code), nullptr);
}

}  // namespace
}  // namespace tellmora::common
