/*
 * Runs the login and verification dialogs from click to stored token, against a test account
 * server and a scripted core. A test sets the server's or core's answers, opens the dialog, acts
 * on widgets found by object name, and then awaits the dialog's task for its result. Time is
 * virtual: waiting means turning the event loop while the window's clock is moved on, so a task
 * finishes only while something pumps. The last tests leave the dialogs and check the provider
 * texts and the account hooks that link the window to its global models.
 */
#include "common/widgets/login.h"

#include "account_server.h"
#include "bridge/core_http.h"
#include "bridge/quorvex_impl.h"
#include "common/shared_objects.h"
#include "common/web_link.h"
#include "common/widgets/address_book_dialogs.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/login/login_flow.h"
#include "common/widgets/testing/widget_test_window.h"
#include "models/model.h"
#include "standin_core.h"
#include "window_hooks.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace tellmora::common {
namespace {

using bridge::testing::pumpUntil;
using standin::OptionStore;

std::string local(const char* key) { return standin::option(OptionStore::Local, key); }

class LoginDialogTest : public ::testing::Test {
 protected:
  // The provider list starts empty, so a test that wants provider buttons sets its own before
  // `open()`. The server address is written to the machine options, as its URL is known only at
  // run time.
  void SetUp() override {
    testing::widgetApp();
    standin::reset();
    standin::enableJournal(true);
    standin::seedDemo(server, "pw");
    server.setLoginOptions({});
    window = std::make_unique<testing::WidgetWindow>(bridge::DesktopType::main, QSize(900, 700));
    standin::setOption(OptionStore::Machine, "api-server", server.url());
    hub = std::make_shared<models::FFI>(*window->context);
    sharedObjects(*window->context).registerPermanent<models::FFI>(QString(), hub);
    hub->dialogManager().setOverlayState(window->pageKey);
    auto opener = std::make_unique<platform::RecordingUrlOpener>();
    // The context takes over the opener; this plain pointer is kept to read the opened URLs and is
    // good only while the window lives.
    urls = opener.get();
    setUrlOpener(*window->context, std::move(opener));
    window->root->show();
  }
  // The models hold on to the window's context, so the fixture gives up its share of them before
  // the window goes.
  void TearDown() override {
    hub.reset();
    window.reset();
    standin::reset();
  }
  // Runs the loop, the virtual clock moving one poll interval a turn.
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
  // Returns as soon as the dialog's content exists, which may be before the provider list has
  // come. Tests that press a provider wait for its button themselves.
  bridge::Task<std::optional<bool>> open() {
    auto task = loginDialog(*window->context);
    EXPECT_TRUE(until([&] { return find(QStringLiteral("LoginContent")) != nullptr; }));
    return task;
  }
  // `field` names the composite widget, and the text goes to the line edit inside it, replacing
  // what was there. A failed ASSERT leaves only this helper, not the test that called it.
  void type(const char* field, const QString& text) {
    auto* widget = find(QString::fromLatin1(field));
    ASSERT_NE(widget, nullptr) << field;
    auto* edit = widget->findChild<QLineEdit*>();
    edit->setText(text);
  }
  // Qt ignores `click()` on a disabled button. A test that clicks again after a failed login must
  // therefore wait until the button is enabled, or the click is lost.
  void click(const QString& name) {
    auto* button = find<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    button->click();
  }
  // The task can be read only once it is ready, so the loop is pumped until then. True means
  // logged in; the cross gives false.
  std::optional<bool> result(bridge::Task<std::optional<bool>>& task) {
    EXPECT_TRUE(until([&] { return task.isReady(); }));
    return task.result();
  }

  standin::StandInAccountServer server;
  std::unique_ptr<testing::WidgetWindow> window;
  std::shared_ptr<models::FFI> hub;
  platform::RecordingUrlOpener* urls = nullptr;
};

TEST_F(LoginDialogTest, MissingFieldsSendNothing) {
  // Counts one core call that the models' pull makes, as a sign that a pull took place.
  const auto pullChecks = [] {
    const auto names = standin::callNames();
    return std::count(names.begin(), names.end(), "is_disable_ab");
  };
  // Counted before the dialog opens. The test compares with this number plus one, so pulls made
  // during set-up don't matter.
  const auto checksBefore = pullChecks();
  auto task = open();
  type("LoginUsername", QString());
  click(QStringLiteral("LoginButton"));
  pumpUntil([] { return true; });
  EXPECT_EQ(find<DialogTextField>(QStringLiteral("LoginUsername"))->errorText(),
            QStringLiteral("Username missed"));
  // Typing into the field takes its message away at once, without another click.
  type("LoginUsername", QStringLiteral("demo"));
  EXPECT_EQ(find<DialogTextField>(QStringLiteral("LoginUsername"))->errorText(), std::nullopt);
  // The user name now passes, so the check goes on to the password, which is still empty.
  click(QStringLiteral("LoginButton"));
  EXPECT_EQ(find<PasswordWidget>(QStringLiteral("LoginPassword"))->field()->errorText(),
            QStringLiteral("Password missed"));
  EXPECT_TRUE(server.requestsTo("/api/login").empty());
  click(QStringLiteral("LoginCross"));
  EXPECT_EQ(result(task), false);
  // The cross still makes the other models pull.
  EXPECT_EQ(pullChecks(), checksBefore + 1);
}

// Fails once and then succeeds in the same dialog, which shows that a refused password leaves it
// open and usable.
TEST_F(LoginDialogTest, PasswordLoginStoresTheTokenAndClosesWithTrue) {
  auto task = open();
  type("LoginUsername", QStringLiteral("demo"));
  type("LoginPassword", QStringLiteral("wrong"));
  click(QStringLiteral("LoginButton"));
  // The message appears only after the server has answered, so this waits for the whole round
  // trip.
  ASSERT_TRUE(until([&] {
    return find<PasswordWidget>(QStringLiteral("LoginPassword"))->field()->errorText().has_value();
  }));
  EXPECT_EQ(find<PasswordWidget>(QStringLiteral("LoginPassword"))->field()->errorText(),
            QStringLiteral("Invalid username or password"));
  // What was typed stays.
  EXPECT_EQ(find<DialogTextField>(QStringLiteral("LoginUsername"))->text(), QStringLiteral("demo"));
  type("LoginPassword", QStringLiteral("pw"));
  click(QStringLiteral("LoginButton"));
  EXPECT_EQ(result(task), true);
  // The stored token is put to the server, not just tested for being there. The stored user and
  // the user model must agree with it.
  EXPECT_TRUE(server.tokenValid(local("access_token")));
  EXPECT_EQ(local("user_info"), R"({"name":"demo","status":1})");
  EXPECT_EQ(hub->userModel->userName.value(), QStringLiteral("demo"));
}

TEST_F(LoginDialogTest, AnUnreadableErrorAnswerShowsItsStatusAsAToast) {
  // HTML can't be read as a login answer, so there is no error text to take from it. The password
  // field gets the general line and the status code goes into a toast.
  server.setOverride("/api/login", {.status = 500, .body = "<html>", .contentType = "text/html"});
  auto task = open();
  type("LoginUsername", QStringLiteral("demo"));
  type("LoginPassword", QStringLiteral("pw"));
  click(QStringLiteral("LoginButton"));
  auto* password = find<PasswordWidget>(QStringLiteral("LoginPassword"));
  ASSERT_TRUE(until([&] { return password->field()->errorText().has_value(); }));
  EXPECT_TRUE(password->field()->errorText()->startsWith(QStringLiteral("Unknown Error: ")));
  bool toast = false;
  // The toast has no object name to look for, so all labels of the window are searched for its
  // text.
  for (auto* label : window->root->findChildren<QLabel*>())
    toast = toast || label->text() == QStringLiteral("HTTP 500");
  EXPECT_TRUE(toast);
  click(QStringLiteral("LoginCross"));
  result(task);
}

// Each of the two core calls that come before the request fails in turn. The message must name the
// call, nothing may reach the server, and the dialog must be ready for another try.
TEST_F(LoginDialogTest, ACoreFailureBeforeTheRequestEndsTheLoginWithItsLine) {
  auto task = open();
  type("LoginUsername", QStringLiteral("demo"));
  type("LoginPassword", QStringLiteral("pw"));
  auto* password = find<PasswordWidget>(QStringLiteral("LoginPassword"));
  for (const char* operation : {"main_get_my_id", "main_get_uuid"}) {
    SCOPED_TRACE(operation);
    standin::fail(operation, "failed", std::string("no answer to ") + operation);
    // Clears the line of the previous round. Otherwise the wait below would be satisfied by the
    // old message before the new login had failed.
    password->field()->setErrorText(std::nullopt);
    click(QStringLiteral("LoginButton"));
    ASSERT_TRUE(until([&] { return password->field()->errorText().has_value(); }));
    EXPECT_TRUE(password->field()->errorText()->startsWith(QStringLiteral("Unknown Error: ")));
    EXPECT_TRUE(password->field()->errorText()->contains(QString::fromLatin1(operation)));
    EXPECT_TRUE(
        until([&] { return find<QPushButton>(QStringLiteral("LoginButton"))->isEnabled(); }));
    // Takes the failure away again. In the second round only `main_get_uuid` fails, and the login
    // after the loop runs through.
    standin::setHandler(operation, nullptr);
  }
  EXPECT_TRUE(server.requestsTo("/api/login").empty());
  click(QStringLiteral("LoginButton"));
  EXPECT_EQ(result(task), true);
}

TEST_F(LoginDialogTest, EnterSubmitsTheLogin) {
  // A line edit gets the keyboard focus only in an active window, so the test stops here if the
  // window can't be activated.
  ASSERT_TRUE(window->showActive());
  auto task = open();
  type("LoginUsername", QStringLiteral("demo"));
  type("LoginPassword", QStringLiteral("pw"));
  auto* edit = find<PasswordWidget>(QStringLiteral("LoginPassword"))->lineEdit();
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(result(task), true);
}

// Three answers with status 200 that still can't log in: an unknown second factor, an unknown
// type, and a token that is a number. The first two have lines of their own; the third shows the
// reader's exception text after "Unknown Error: ".
TEST_F(LoginDialogTest, UnknownAnswerKindsShowTheirLine) {
  struct Case {
    const char* body;
    const char* line;
  };
  auto task = open();
  type("LoginUsername", QStringLiteral("demo"));
  type("LoginPassword", QStringLiteral("pw"));
  auto* password = find<PasswordWidget>(QStringLiteral("LoginPassword"));
  for (const Case& c :
       {Case{R"({"type":"email_check","tfa_type":"sms"})", "Failed, bad tfa type from server"},
        Case{R"({"type":"other"})", "Failed, bad response from server"},
        Case{R"({"type":"access_token","access_token":7})",
             "Unknown Error: \"access_token\" is not a text"}}) {
    SCOPED_TRACE(c.body);
    server.setOverride("/api/login", {.status = 200, .body = c.body});
    // The error is reset on each round, so the wait below sees this answer's line and not the last
    // one's.
    password->field()->setErrorText(std::nullopt);
    click(QStringLiteral("LoginButton"));
    ASSERT_TRUE(until([&] { return password->field()->errorText().has_value(); }));
    EXPECT_EQ(password->field()->errorText(), QString::fromLatin1(c.line));
    // The message can show before the login has fully ended; the next round's click needs the
    // button enabled.
    EXPECT_TRUE(
        until([&] { return find<QPushButton>(QStringLiteral("LoginButton"))->isEnabled(); }));
  }
  EXPECT_EQ(find<DialogTextField>(QStringLiteral("LoginUsername"))->text(), QStringLiteral("demo"));
  click(QStringLiteral("LoginCross"));
  result(task);
}

// The password is right for both users, but the server asks for a second step. "demo-otp" must get
// the authenticator field without an address line, "demo-mail" the address line and the other
// field.
TEST_F(LoginDialogTest, SecondFactorsOpenTheirVerificationDialog) {
  struct Case {
    const char* user;
    bool email;
  };
  for (const Case& c : {Case{"demo-otp", false}, Case{"demo-mail", true}}) {
    SCOPED_TRACE(c.user);
    // Overwrites the token that the previous round stored, so the check at the end of the round is
    // about this round's login.
    standin::setOption(OptionStore::Local, "access_token", "");
    auto task = open();
    type("LoginUsername", QString::fromLatin1(c.user));
    type("LoginPassword", QStringLiteral("pw"));
    click(QStringLiteral("LoginButton"));
    ASSERT_TRUE(until([&] { return find(QStringLiteral("VerificationContent")) != nullptr; }));
    EXPECT_EQ(find(QStringLiteral("VerificationEmail")) != nullptr, c.email);
    auto* code = find<ValidationField>(QStringLiteral("VerificationCode"));
    EXPECT_EQ(qobject_cast<Dialog2FaField*>(code) != nullptr, !c.email);
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("VerificationVerify"))->isEnabled());
    // Verify is never clicked: a complete code submits itself as soon as it is in the field. The
    // login dialog's own task then ends with true.
    code->codeField()->lineEdit()->setText(QString::fromStdString(server.lastCodeFor(c.user)));
    EXPECT_EQ(result(task), true);
    EXPECT_TRUE(server.tokenValid(local("access_token")));
    // The next round looks for the same object names, so this dialog must be gone first.
    pumpUntil([&] { return find(QStringLiteral("VerificationContent")) == nullptr; });
  }
}

TEST_F(LoginDialogTest, WithoutProvidersNoOrAndNoButtons) {
  auto task = open();
  // Seeing the request proves only that it was sent. The loop runs on afterwards so that the
  // answer can be handled before the buttons are found missing.
  until([&] { return !server.requestsTo("/api/login-options").empty(); });
  pumpUntil([] { return true; }, 50);
  EXPECT_EQ(find(QStringLiteral("LoginOr")), nullptr);
  click(QStringLiteral("LoginCross"));
  result(task);
}

// The first answer opens the page. The second has the same two messages, so it is dropped along
// with its body and the dialog stays open. The third has a new state text, which is shown, but its
// other URL is ignored because one is already kept.
TEST_F(LoginDialogTest, AProviderLoginRunsAloneAndIgnoresRepeatedAnswers) {
  server.setLoginOptions({"oidc/github", "oidc/google"});
  std::vector<std::string> answers{
      R"({"state_msg":"Waiting","failed_msg":"","url":"http://127.0.0.1:9/auth","url_launched":false})",
      R"({"state_msg":"Waiting","failed_msg":"","url":"http://127.0.0.1:9/auth","url_launched":false,)"
      R"("auth_body":{"type":"access_token","access_token":"t","user":{"name":"x"}}})",
      R"({"state_msg":"Still waiting","failed_msg":"","url":"http://127.0.0.1:9/other","url_launched":false})"};
  auto next = std::make_shared<std::size_t>(0);
  standin::setHandler("main_account_auth_result", [answers, next](const standin::Call&) {
    // Past the end the last answer is given again and again, and as a repeat it changes nothing.
    const std::string text = *next < answers.size() ? answers[*next] : answers.back();
    ++*next;
    return standin::Reply::of(standin::Value(text));
  });
  auto task = open();
  ASSERT_TRUE(until([&] { return find(QStringLiteral("LoginOr")) != nullptr; }));
  ASSERT_NE(find(QStringLiteral("LoginProvider_google")), nullptr);
  EXPECT_EQ(find<QPushButton>(QStringLiteral("LoginProvider_github"))->text(),
            QStringLiteral("Continue with GitHub"));
  click(QStringLiteral("LoginProvider_github"));
  auto* status = find<QLabel>(QStringLiteral("LoginProviderStatus_github"));
  // Only the third answer has this text, so once it shows, the one with the body has already been
  // passed over.
  ASSERT_TRUE(until([&] { return status->text().contains(QStringLiteral("Still waiting")); }));
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("LoginButton"))->isEnabled());
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("LoginProvider_google"))->isEnabled());
  // The running provider's own button stays enabled; only the other operations are locked out.
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("LoginProvider_github"))->isEnabled());
  // The repeated texts brought no body: the dialog still runs, and the URL opened once.
  EXPECT_FALSE(task.isReady());
  ASSERT_EQ(urls->opened.size(), 1);
  EXPECT_EQ(urls->opened[0], QUrl(QStringLiteral("http://127.0.0.1:9/auth")));

  // Cancelling must reach the core, and it also frees `curOP`, so the password button and the
  // other provider come back.
  click(QStringLiteral("LoginProviderCancel_github"));
  EXPECT_TRUE(pumpUntil([] {
    for (const auto& name : standin::callNames()) {
      if (name == "main_account_auth_cancel") return true;
    }
    return false;
  }));
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("LoginButton"))->isEnabled());
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("LoginProvider_google"))->isEnabled());
  click(QStringLiteral("LoginCross"));
  result(task);
}

// The first answer says that the core has launched the page, so the URL is kept but not opened.
// The second changes the state from "Opened" to "Done", so its body is read and closes the dialog
// with true.
TEST_F(LoginDialogTest, ALaunchedUrlIsNotOpenedAgainAndABodyClosesWithTrue) {
  server.setLoginOptions({"oidc/demo"});
  // A token the server knows, stored as the core stores it at the end of the
  // login: the models pull with it afterwards.
  const std::string token = server.issueToken("demo");
  standin::setOption(OptionStore::Local, "access_token", token);
  std::vector<std::string> answers{
      R"({"state_msg":"Opened","failed_msg":"","url":"http://127.0.0.1:9/auth","url_launched":true})",
      R"({"state_msg":"Done","failed_msg":"","url":null,"url_launched":null,)"
      R"("auth_body":{"type":"access_token","access_token":")" +
          token + R"(","user":{"name":"demo","status":1}}})"};
  auto next = std::make_shared<std::size_t>(0);
  standin::setHandler("main_account_auth_result", [answers, next](const standin::Call&) {
    // After the two answers the core has nothing more to say; empty text is skipped by the entry.
    const std::string text = *next < answers.size() ? answers[*next] : std::string();
    ++*next;
    return standin::Reply::of(standin::Value(text));
  });
  auto task = open();
  ASSERT_TRUE(until([&] { return find(QStringLiteral("LoginProvider_demo")) != nullptr; }));
  click(QStringLiteral("LoginProvider_demo"));
  EXPECT_EQ(result(task), true);
  EXPECT_TRUE(urls->opened.isEmpty());
  EXPECT_EQ(hub->userModel->userName.value(), QStringLiteral("demo"));
}

// The hooks are installed first, because the refresh is called through them and has to find the
// global user model. One request with the stored token is enough to fill in the user name.
TEST_F(LoginDialogTest, TheStartUpRefreshReachesTheGlobalUserModel) {
  installAccountHooks(*window->context);
  standin::setOption(OptionStore::Local, "access_token", server.issueToken("demo"));
  auto refresh = windowHooks(*window->context).refreshCurrentUser();
  ASSERT_TRUE(until([&] { return refresh.isReady(); }));
  EXPECT_EQ(server.requestsTo("/api/currentUser").size(), 1u);
  EXPECT_EQ(hub->userModel->userName.value(), QStringLiteral("demo"));
}

// The case of the name doesn't matter: "gitlab" becomes "GitLab" and "Google" finds the lower-case
// file. A name without special spelling gets a capital, as "okta" gives "Okta", and one without a
// drawing gets the default icon.
TEST(ProviderTexts, LabelsAndIcons) {
  EXPECT_EQ(providerLabel(QStringLiteral("GitHub")), QStringLiteral("GitHub"));
  EXPECT_EQ(providerLabel(QStringLiteral("gitlab")), QStringLiteral("GitLab"));
  EXPECT_EQ(providerLabel(QStringLiteral("okta")), QStringLiteral("Okta"));
  EXPECT_EQ(providerIconPath(QStringLiteral("Google")), QStringLiteral("assets/auth-google.svg"));
  EXPECT_EQ(providerIconPath(QStringLiteral("keycloak")),
            QStringLiteral("assets/auth-default.svg"));
}

// With one legacy book set as the current one, the dialogs' services must report the same state as
// the models: one book, personal and writable.
TEST_F(LoginDialogTest, TheAddressBookDialogsReachTheGlobalModels) {
  installAccountHooks(*window->context);
  const auto& services = addressBookDialogServices(*window->context);
  ASSERT_TRUE(services.addressBook && services.peerTabs);
  hub->abModel->addressBooks.set(
      {std::make_shared<models::LegacyAb>(*window->context, *hub->abModel)});
  hub->abModel->currentName.set(QStringLiteral("Legacy address book"));
  EXPECT_EQ(services.addressBook->addressBookCount(), 1);
  EXPECT_TRUE(services.addressBook->currentIsPersonal());
  EXPECT_EQ(services.addressBook->addressBooksCanWrite(),
            QStringList{QStringLiteral("Legacy address book")});
  // An unknown book name is reported as a text in the task's result, not thrown. The task still
  // needs the loop to become ready.
  auto added = services.addressBook->addPeersTo({}, QStringLiteral("Nope"));
  ASSERT_TRUE(until([&] { return added.isReady(); }));
  EXPECT_EQ(added.result(), QStringLiteral("no such addressbook: Nope"));
  EXPECT_EQ(services.peerTabs->currentTab(), hub->peerTabModel->currentTab());
}

}  // namespace
}  // namespace tellmora::common
