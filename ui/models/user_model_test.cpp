/*
 * Checks signing in, the login-option query and the refresh of the current user against a test
 * account server, and the JSON form of the login records. A fixture test first sets the stored
 * options and the server's answers, then starts an operation and runs it to its end with finish().
 * After that it reads the model's values, the stored options, the requests the server received and
 * the journal of native calls. A LogCapture has to exist before the operation whose message it
 * should hold.
 */
#include "models/user_model.h"

#include "account_server.h"
#include "bridge/quorvex_impl.h"
#include "bridge/testing/log_capture.h"
#include "common/shared_objects.h"
#include "models/model.h"
#include "models/testing/account_hub_fixture.h"
#include "utils/http_service.h"

#include "json/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace tellmora::models {
namespace {

using bridge::testing::pumpUntil;
using common::LoginRequest;
using common::LoginResponse;
using standin::OptionStore;

std::string local(const char* key) { return standin::option(OptionStore::Local, key); }

// Starts logged out, so a test that needs a session calls loggedInAs before the refresh. The token
// it issues stays in the fixture, where tests compare it with the sent header or revoke it.
class UserModelTest : public testing::AccountHubTest {
 protected:
  UserModelTest() : AccountHubTest(/*loggedIn=*/false) {}
  void SetUp() override {
    AccountHubTest::SetUp();
    // What the hub's construction asked is not part of the tests.
    standin::clearJournal();
  }
  UserModel& user() { return *hub->userModel; }
  void loggedInAs(const std::string& name) {
    token = server.issueToken(name);
    standin::setOption(OptionStore::Local, "access_token", token);
    // The name is pasted in without JSON escaping, so it must hold no quote or backslash. The
    // record has no is_admin, which lets a test tell the server's answer from the stored user.
    standin::setOption(OptionStore::Local, "user_info", "{\"name\":\"" + name + "\",\"status\":1}");
  }
  static LoginRequest passwordLogin(const char* name, const char* password) {
    LoginRequest request;
    request.username = QString::fromLatin1(name);
    request.password = QString::fromLatin1(password);
    request.id = QStringLiteral("123456789");
    request.uuid = QStringLiteral("uuid");
    request.type = QStringLiteral("account");
    return request;
  }
};

// The comparison is on the exact text, so key order counts. Fields left unset, such as
// verificationCode in the first request, must be absent rather than empty, while autoLogin is
// written as true although the test never sets it.
TEST(LoginRecords, RequestsAreWrittenInTheirKeyOrder) {
  bridge::testing::testApp();
  LoginRequest password;
  password.username = QStringLiteral("demo");
  password.password = QStringLiteral("pw");
  password.id = QStringLiteral("1");
  password.uuid = QStringLiteral("u");
  password.type = QStringLiteral("account");
  EXPECT_EQ(
      password.toJsonText(QStringLiteral(R"({"os":"linux"})")),
      QStringLiteral(R"({"username":"demo","password":"pw","id":"1","uuid":"u","autoLogin":true,)"
                     R"("type":"account","deviceInfo":{"os":"linux"}})"));

  LoginRequest code;
  code.username = QStringLiteral("demo-otp");
  code.id = QStringLiteral("1");
  code.uuid = QStringLiteral("u");
  code.type = QStringLiteral("email_code");
  code.verificationCode = QStringLiteral("123456");
  code.tfaCode = QStringLiteral("123456");
  code.secret = QStringLiteral("s");
  // "[1]" is valid JSON but not a map: the request is still written, with an empty deviceInfo, and
  // the problem only shows in the log.
  bridge::testing::LogCapture log;
  EXPECT_EQ(
      code.toJsonText(QStringLiteral("[1]")),
      QStringLiteral(
          R"({"username":"demo-otp","id":"1","uuid":"u","autoLogin":true,"type":"email_code",)"
          R"("verificationCode":"123456","tfaCode":"123456","secret":"s","deviceInfo":{}})"));
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to decode get device info: ")));
}

// Status -1 and 0 survive a round trip, while 2 and a missing status are both written as 1. Only
// the JSON boolean true makes an admin; the text "true" does not. The admin flag is not written
// back, and a null name reads as empty.
TEST(LoginRecords, UserStatusAndAdminReadStrictly) {
  struct Case {
    const char* json;
    int writtenStatus;
    bool admin;
  };
  for (const Case& c :
       {Case{R"({"name":"a","status":-1})", -1, false},
        Case{R"({"name":"a","status":2})", 1, false},
        Case{R"({"name":"a","status":0,"is_admin":true})", 0, true},
        Case{R"({"name":"a","is_admin":"true"})", 1, false}, Case{R"({"name":null})", 1, false}}) {
    SCOPED_TRACE(c.json);
    const auto user = common::UserPayload::fromJson(*zel::json::parse(c.json));
    EXPECT_EQ(common::userStatusWire(user.status), c.writtenStatus);
    EXPECT_EQ(user.isAdmin, c.admin);
    EXPECT_EQ(user.toJsonText(),
              QStringLiteral(R"({"name":"%1","status":%2})").arg(user.name).arg(c.writtenStatus));
  }
  // A field of the wrong type throws instead of falling back to a default, unlike the null name
  // and unknown status above. A value that is not a map throws too.
  for (const char* bad : {R"({"name":1})", R"({"note":2})", R"({"verifier":[]})", R"([])"}) {
    EXPECT_THROW(common::UserPayload::fromJson(*zel::json::parse(bad)), std::invalid_argument)
        << bad;
  }
  EXPECT_THROW(LoginResponse::fromJson(*zel::json::parse(R"({"access_token":5})")),
               std::invalid_argument);
  // A null user counts as no user, not as a malformed one.
  EXPECT_FALSE(LoginResponse::fromJson(*zel::json::parse(R"({"user":null})")).user.has_value());
}

TEST_F(UserModelTest, PasswordLoginTakesTheUserOverAndCarriesNoToken) {
  // An old token is stored on purpose: the check for a missing Authorization header below would
  // prove nothing if there were no token to send.
  standin::setOption(OptionStore::Local, "access_token", "old");
  const LoginResponse response = finish(user().login(passwordLogin("demo", "pw")));
  EXPECT_EQ(response.type, QStringLiteral("access_token"));
  ASSERT_TRUE(response.access_token);
  EXPECT_TRUE(server.tokenValid(response.access_token->toStdString()));
  EXPECT_EQ(user().userName.value(), QStringLiteral("demo"));
  EXPECT_TRUE(user().isAdmin.value());
  // The stored user is waited for, since finishing the login does not promise that this write has
  // already landed.
  ASSERT_TRUE(pumpUntil([] { return !local("user_info").empty(); }));
  EXPECT_EQ(local("user_info"), R"({"name":"demo","status":1})");
  const auto sent = server.requestsTo("/api/login");
  // This stops the test when the count is wrong, because the lines below index sent[0].
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(sent[0].body.find(R"("deviceInfo":{"os":"macos")") != std::string::npos);
}

// Three failures are told apart. A 401 keeps its status and the server's text, a 200 with an error
// in its body becomes a RequestException with status 0, and a body that is not JSON throws
// std::invalid_argument. Only the last shows a toast.
TEST_F(UserModelTest, LoginFailuresReachTheCallerAsTheirKind) {
  int toasts = 0;
  QString toastText;
  accountHooks(*ctx).showErrorToast = [&](const QString& text) {
    ++toasts;
    toastText = text;
  };
  try {
    finish(user().login(passwordLogin("demo", "wrong")));
    // Reached only when login did not throw; without it a wrongly accepted password would pass
    // unnoticed.
    ADD_FAILURE();
  } catch (const utils::RequestException& e) {
    EXPECT_EQ(e.statusCode(), 401);
    EXPECT_EQ(e.error(), QStringLiteral("Invalid username or password"));
  }
  server.setOverride("/api/login", {.status = 200, .body = R"({"error":"bad"})"});
  try {
    finish(user().login(passwordLogin("demo", "pw")));
    ADD_FAILURE();
  } catch (const utils::RequestException& e) {
    EXPECT_EQ(e.text(), QStringLiteral("RequestException, statusCode: 0, error: bad"));
  }
  // Checked before the third failure, so the single toast counted later must come from the HTML
  // answer.
  EXPECT_EQ(toasts, 0);
  server.setOverride("/api/login", {.status = 500, .body = "<html>", .contentType = "text/html"});
  bridge::testing::LogCapture log;
  EXPECT_THROW(finish(user().login(passwordLogin("demo", "pw"))), std::invalid_argument);
  EXPECT_EQ(toasts, 1);
  EXPECT_EQ(toastText, QStringLiteral("HTTP 500"));
  EXPECT_TRUE(log.contains(QStringLiteral("login: jsonDecode resp body failed: ")));
  EXPECT_FALSE(user().isLogin());
}

// The first case puts the common entry between two oidc/ entries, so its names win whatever the
// position. The second falls back to the plain entries and drops "saml/x"; the third expects an
// empty list to give no providers.
TEST_F(UserModelTest, LoginOptionsPreferTheCommonEntry) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases{
      {{"a", "oidc/x", R"(common-oidc/[{"name":"google"},{"name":"okta","icon":"<svg/>"}])",
        "oidc/y"},
       {"google", "okta"}},
      {{"oidc/github", "saml/x"}, {"github"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    server.setLoginOptions(c.options);
    std::vector<std::string> names;
    for (const auto& provider : finish(UserModel::queryOidcLoginOptions(*ctx)))
      names.push_back(provider.find("name")->as_string());
    EXPECT_EQ(names, c.names);
  }
  // "{}" parses but is not a list. The query is expected to log this and return no providers, so
  // its caller sees no exception.
  server.setOverride("/api/login-options", {.status = 200, .body = "{}"});
  bridge::testing::LogCapture log;
  EXPECT_TRUE(finish(UserModel::queryOidcLoginOptions(*ctx)).empty());
  EXPECT_TRUE(log.contains(QStringLiteral("queryOidcLoginOptions: jsonDecode resp body failed: ")));

  // Requests of the earlier cases are dropped first, so the empty list below speaks for this query
  // alone. An api-server of blanks only must lead to no request.
  server.clearRequests();
  standin::setOption(OptionStore::Machine, "api-server", "  ");
  EXPECT_TRUE(finish(UserModel::queryOidcLoginOptions(*ctx)).empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UserModelTest, RefreshConfirmsTheStoredUserAndPulls) {
  loggedInAs("demo");
  auto refreshing = user().refreshCurrentUser();
  // Read before the refresh is finished: the name comes from the stored user at once, without
  // waiting for the server.
  EXPECT_EQ(user().userName.value(), QStringLiteral("demo"));
  finish(std::move(refreshing));
  // The stored record carries no admin flag, so a true value here can only come from the server's
  // answer.
  EXPECT_TRUE(user().isAdmin.value());
  const auto sent = server.requestsTo("/api/currentUser");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(sent[0].body, R"({"id":"100200300","uuid":"c3RhbmQtaW4tY29yZS11dWlk"})");
  EXPECT_EQ(server.requestsTo("/api/ab/personal").size(), 1u);
  EXPECT_EQ(server.requestsTo("/api/users").size(), 1u);
}

TEST_F(UserModelTest, RevokedTokenLogsOutAndResetsBeforeThePulls) {
  loggedInAs("demo");
  server.revokeToken(token);
  finish(user().refreshCurrentUser());
  // Both models were reset, then asked to pull (the disabled checks) and,
  // logged out by then, pulled nothing.
  const auto names = standin::callNames();
  // A name that was never called gives names.size(). The chain of comparisons with the size as its
  // last bound therefore proves that the three calls happened as well as their order: a missing
  // main_clear_ab already fails the first one.
  const auto at = [&](const char* name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  EXPECT_LT(at("main_clear_ab"), at("main_clear_group"));
  EXPECT_LT(at("main_clear_group"), at("is_disable_ab"));
  EXPECT_LT(at("is_disable_ab"), static_cast<long>(names.size()));
  EXPECT_TRUE(server.requestsTo("/api/users").empty());
  EXPECT_TRUE(server.requestsTo("/api/ab/personal").empty());
  EXPECT_EQ(local("user_info"), "");
  EXPECT_FALSE(user().isLogin());
}

// A 400 clears the token as a revoked one does, but neither model is reset. The pull is still
// asked for, which the one is_disable_ab call shows.
TEST_F(UserModelTest, BadRequestLogsOutWithoutResets) {
  loggedInAs("demo");
  server.setOverride("/api/currentUser", {.status = 400, .body = R"({"error":"bad"})"});
  finish(user().refreshCurrentUser());
  EXPECT_FALSE(user().isLogin());
  EXPECT_EQ(local("access_token"), "");
  EXPECT_EQ(calls("main_clear_ab") + calls("main_clear_group"), 0);
  EXPECT_EQ(calls("is_disable_ab"), 1);
}

// An unreachable server must not end the session: token and name stay, and the failure is visible
// in networkError and the log.
TEST_F(UserModelTest, AStoppedServerKeepsTheNameAndSetsTheNetworkError) {
  loggedInAs("demo");
  server.stop();
  bridge::testing::LogCapture log;
  finish(user().refreshCurrentUser());
  EXPECT_EQ(user().userName.value(), QStringLiteral("demo"));
  EXPECT_EQ(user().networkError.value(), QStringLiteral("The HTTP request failed"));
  EXPECT_TRUE(
      log.contains(QStringLiteral("Failed to refreshCurrentUser: The HTTP request failed")));
  EXPECT_EQ(local("access_token"), token);
}

// The second refresh starts while the first is still open, and both must finish with one request
// sent. The stored user has no name, so isLogin() is false despite the token until the server's
// answer supplies one.
TEST_F(UserModelTest, OneRequestForTwoRefreshesAndAStoredUserWithoutNameIsNone) {
  token = server.issueToken("demo");
  standin::setOption(OptionStore::Local, "access_token", token);
  standin::setOption(OptionStore::Local, "user_info", R"({"status":1})");
  auto first = user().refreshCurrentUser();
  auto second = user().refreshCurrentUser();
  EXPECT_FALSE(user().isLogin());
  finish(std::move(first));
  finish(std::move(second));
  EXPECT_EQ(server.requestsTo("/api/currentUser").size(), 1u);
  EXPECT_EQ(user().userName.value(), QStringLiteral("demo"));
}

// These answers arrive with status 200 but hold no usable user. They are logged, the stored name
// stays, and networkError stays empty because the connection itself worked.
TEST_F(UserModelTest, ErrorAnswersAndUnreadableUsersAreLoggedFailures) {
  loggedInAs("demo");
  struct Case {
    const char* body;
    const char* logged;
  };
  for (const Case& c :
       {Case{R"({"error":"disabled"})", "Failed to refreshCurrentUser: disabled"},
        Case{R"({"name":3})", "Failed to refreshCurrentUser: \"name\" is not a text"},
        Case{"nope", "Failed to refreshCurrentUser: "}}) {
    SCOPED_TRACE(c.body);
    server.setOverride("/api/currentUser", {.status = 200, .body = c.body});
    // A new capture for each answer keeps an earlier message from satisfying a later check. That
    // matters for the last case, whose expected text is just the common prefix.
    bridge::testing::LogCapture log;
    finish(user().refreshCurrentUser());
    EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged)));
    EXPECT_EQ(user().userName.value(), QStringLiteral("demo"));
    EXPECT_TRUE(user().networkError.value().isEmpty());
  }
  standin::setOption(OptionStore::Local, "user_info", "not json");
  bridge::testing::LogCapture log;
  EXPECT_FALSE(UserModel::getLocalUserInfo(*ctx));
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to get local user info \"not json\": ")));
}

// Without a token no request goes out, yet the pull is reached and counted once. With the account
// disabled the count stays at 1, so the refresh ends before the pull.
TEST_F(UserModelTest, NoTokenOnlyPullsAndADisabledAccountDoesNothing) {
  finish(user().refreshCurrentUser());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(calls("is_disable_ab"), 1);
  standin::setBuildFlag("is_disable_account", true);
  finish(user().refreshCurrentUser());
  EXPECT_EQ(calls("is_disable_ab"), 1);
}

}  // namespace
}  // namespace tellmora::models
