/*
 * Runs the account server in the test process and talks to it over real HTTP on the loopback
 * address, checking status codes, exact bodies and the state left behind. Each test gets its own
 * seeded server. A token comes either from a login or straight from issueToken, and travels as a
 * bearer header on later requests. Setup and read-back mostly go through direct calls on the
 * server object, so a test can compare what a request answered with what it really changed.
 * Expected JSON is compared as text, so member order and spacing count.
 */
#include "account_server.h"

#include "json/reader.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <string>

namespace standin {
namespace {

// GoogleTest builds a new fixture object for each test, so users, tokens, recorded requests and
// overrides do not carry over from one test to the next.
class AccountServerTest : public ::testing::Test {
 protected:
  // A fixed password, not demoPassword(), which may be random on each call: the login bodies below
  // contain "pw" literally.
  void SetUp() override { seedDemo(server, "pw"); }

  // Uses a new client for each call. An empty token sends no Authorization header at all, which is
  // how the 401 cases are made. When the connection itself fails, the Result holds no response and
  // tests false, so check it before reading the status or body.
  httplib::Result post(const std::string& path, const std::string& body,
                       const std::string& token = {}) {
    httplib::Client client(server.url());
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return client.Post(path, headers, body, "application/json");
  }
  // Gives the empty string alike for a body that is not a JSON object, a missing key, a value that
  // is not a string and a string that is empty. It reads the body directly, so the result must
  // hold a response.
  static std::string member(const httplib::Result& result, const char* key) {
    const auto parsed = zel::json::parse(result->body);
    const auto* found = parsed && parsed->is_object() ? parsed->find(key) : nullptr;
    return found && found->is_string() ? found->as_string() : std::string();
  }

  StandInAccountServer server;
};

TEST_F(AccountServerTest, PasswordLoginHandsOutATokenTheCurrentUserRequestAccepts) {
  // A refused login is still a complete HTTP answer: the transport succeeds, the status is 401 and
  // "error" carries a text.
  auto wrong = post("/api/login", R"({"username":"demo","password":"nope","type":"account"})");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_FALSE(member(wrong, "error").empty());

  auto login = post("/api/login", R"({"username":"demo","password":"pw","type":"account"})");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  EXPECT_EQ(member(login, "type"), "access_token");
  const std::string token = member(login, "access_token");
  EXPECT_TRUE(server.tokenValid(token));

  auto me = post("/api/currentUser", "{}", token);
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(member(me, "name"), "demo");

  // The same token that was just accepted must fail once revoked, and a request with no token must
  // fail the same way.
  server.revokeToken(token);
  EXPECT_EQ(post("/api/currentUser", "{}", token)->status, 401);
  EXPECT_EQ(post("/api/currentUser", "{}")->status, 401);
}

TEST_F(AccountServerTest, SecondFactorUsersVerifyWithTheCodeOfTheMailSink) {
  struct Case {
    const char* user;
    const char* tfaType;
    bool withTfaCode;
  };
  // Both users get "email_check" as the type of the first answer; only "tfa_type" tells them
  // apart.
  for (const Case& c :
       {Case{"demo-mail", "email_check", false}, Case{"demo-otp", "tfa_check", true}}) {
    SCOPED_TRACE(c.user);
    auto first = post("/api/login", std::string(R"({"username":")") + c.user +
                                        R"(","password":"pw","type":"account"})");
    EXPECT_EQ(member(first, "type"), "email_check");
    EXPECT_EQ(member(first, "tfa_type"), c.tfaType);
    EXPECT_TRUE(member(first, "access_token").empty());
    // The secret ties the second request to the first: the verifying bodies below name no user and
    // no password.
    const std::string secret = member(first, "secret");
    const std::string code = server.lastCodeFor(c.user);
    // Stops the test unless a code was sent: lastCodeFor is empty when there is none, and back()
    // needs at least one mail.
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(server.mails().back().code, code);

    // A wrong code must not use up the secret, because the correct attempt below sends the same
    // one again.
    auto bad = post("/api/login", R"({"type":"email_code","verificationCode":"000000","secret":")" +
                                      secret + R"("})");
    EXPECT_EQ(bad->status, 401);
    // The body is put together in pieces because only "demo-otp" needs "tfaCode". With the code
    // 123456 its body reads
    // {"type":"email_code","verificationCode":"123456","tfaCode":"123456","secret":"..."}, so the
    // one code goes out under both names.
    std::string body = R"({"type":"email_code","verificationCode":")" + code + "\"";
    if (c.withTfaCode) body += R"(,"tfaCode":")" + code + "\"";
    body += R"(,"secret":")" + secret + R"("})";
    auto good = post("/api/login", body);
    EXPECT_EQ(good->status, 200);
    EXPECT_TRUE(server.tokenValid(member(good, "access_token")));
  }
}

TEST_F(AccountServerTest, ListsArePagedAndLegacyModeHasNoPersonalBook) {
  const std::string token = server.issueToken("demo");
  httplib::Client client(server.url());
  // With one record per page, page 2 skips the first group and holds the second. "total" stays 2
  // because it counts the whole list, not the page.
  auto page = client.Get("/api/device-group/accessible?current=2&pageSize=1",
                         httplib::Headers{{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, R"({"total":2,"data":[{"name":"Lab"}]})");
  EXPECT_EQ(post("/api/ab/personal", "", token)->status, 200);
  server.setLegacyAddressBook(true);
  EXPECT_EQ(post("/api/ab/personal", "", token)->status, 404);
  EXPECT_EQ(client.Get("/api/users")->status, 401);
}

TEST_F(AccountServerTest, BookChangesApplyToTheBookOfTheirGuid) {
  const std::string token = server.issueToken("demo");
  httplib::Client client(server.url());
  const httplib::Headers auth{{"Authorization", "Bearer " + token}};
  // Gives the book "g" its first peer; the requests below name the book by this guid at the end of
  // their path or in "ab".
  server.setAbPeers("g", {R"({"id":"1","alias":"a"})"});
  EXPECT_EQ(client.Post("/api/ab/peer/add/g", auth, R"({"id":"2"})", "application/json")->status,
            200);
  EXPECT_EQ(client
                .Put("/api/ab/peer/update/g", auth, R"({"id":"1","alias":"b","note":"n"})",
                     "application/json")
                ->body,
            "");
  // An update changes only a peer that is already in the book: id 9 is unknown and gets 400, where
  // id 1 above succeeded.
  EXPECT_EQ(client.Put("/api/ab/peer/update/g", auth, R"({"id":"9"})", "application/json")->status,
            400);
  // The three tag requests depend on their order: "t" is added with colour 1, renamed to "u", then
  // recoloured under its new name. One record with name "u" and colour 2 must remain.
  EXPECT_EQ(client.Post("/api/ab/tag/add/g", auth, R"({"name":"t","color":1})", "application/json")
                ->status,
            200);
  EXPECT_EQ(
      client.Put("/api/ab/tag/rename/g", auth, R"({"old":"t","new":"u"})", "application/json")
          ->status,
      200);
  EXPECT_EQ(
      client.Put("/api/ab/tag/update/g", auth, R"({"name":"u","color":2})", "application/json")
          ->status,
      200);
  EXPECT_EQ(server.abTags("g"), std::vector<std::string>{R"({"name":"u","color":2})"});
  // Deletions name their targets in a JSON array in the body: ids for peers, names for tags.
  EXPECT_EQ(client.Delete("/api/ab/peer/g", auth, R"(["2"])", "application/json")->status, 200);
  EXPECT_EQ(client.Delete("/api/ab/tag/g", auth, R"(["u"])", "application/json")->status, 200);
  // Peer 2 is gone, and peer 1 shows the merge: "alias" replaced in its place, "note" added after
  // it.
  EXPECT_EQ(server.abPeers("g"), std::vector<std::string>{R"({"id":"1","alias":"b","note":"n"})"});
  EXPECT_TRUE(server.abTags("g").empty());
  auto page =
      client.Post("/api/ab/peers?current=1&pageSize=100&ab=g", auth, "", "application/json");
  EXPECT_EQ(page->body, R"({"total":1,"data":[{"id":"1","alias":"b","note":"n"}]})");
  EXPECT_EQ(client.Post("/api/ab/peer/add/g", "{}", "application/json")->status, 401);
}

TEST_F(AccountServerTest, TheLegacyDocumentIsStoredAndGzippedWhenAsked) {
  const std::string token = server.issueToken("demo");
  server.setLegacyAddressBook(true);
  server.setLicensedDevices(3);
  httplib::Client client(server.url());
  // Keeps the client from unpacking, so the packed answer stays as sent; the test looks only at
  // its Content-Encoding header.
  client.set_decompress(false);
  const httplib::Headers auth{{"Authorization", "Bearer " + token}};
  // "data" is a string that itself contains JSON text, hence the escaped quotes. The server stores
  // the unescaped text.
  EXPECT_EQ(
      client.Post("/api/ab", auth, R"({"data":"{\"tags\":[\"a\"]}"})", "application/json")->status,
      200);
  EXPECT_EQ(server.legacyDocument(), R"({"tags":["a"]})");
  // "nope" is a valid string but not a JSON document, so it is refused. The last GET below shows
  // that the earlier document survived.
  EXPECT_EQ(client.Post("/api/ab", auth, R"({"data":"nope"})", "application/json")->status, 400);
  // A copy, so that `auth` stays without Accept-Encoding for the plain request.
  httplib::Headers gzip = auth;
  gzip.emplace("Accept-Encoding", "gzip");
  const auto packed = client.Get("/api/ab", gzip);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->get_header_value("Content-Encoding"), "gzip");
  const auto plain = client.Get("/api/ab", auth);
  EXPECT_EQ(plain->body, R"({"data":"{\"tags\":[\"a\"]}","licensed_devices":3})");
}

TEST_F(AccountServerTest, RecordsRequestsAndAnswersOverriddenPaths) {
  server.setOverride("/api/login-options",
                     {.status = 500, .body = "<html>", .contentType = "text/html"});
  httplib::Client client(server.url());
  auto answer = client.Get("/api/login-options", httplib::Headers{{"X-Probe", "1"}});
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->body, "<html>");
  server.clearOverride("/api/login-options");
  EXPECT_EQ(client.Get("/api/login-options")->body, R"(["oidc/demo"])");
  // Overridden and built-in answers are recorded alike, hence two entries, oldest first. The
  // lookup of "x-probe" also shows that header names match regardless of case.
  const auto recorded = server.requestsTo("/api/login-options");
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].method, "GET");
  EXPECT_EQ(recorded[0].header("x-probe"), "1");

  server.stop();
  // No HTTP answer arrives at all, which is different from an error status.
  EXPECT_FALSE(client.Get("/api/login-options"));
}

// An outage: stopped, the server refuses; restarted, it answers on the same
// port with the same state (the token still valid).
TEST_F(AccountServerTest, RestartAfterStopServesTheSameStateOnTheSamePort) {
  const std::string token = server.issueToken("demo");
  const int port = server.port();
  server.stop();
  // Must fail as a connection: a 401 here would mean that the server was still answering.
  EXPECT_FALSE(post("/api/currentUser", "{}", token));
  ASSERT_TRUE(server.restart());
  EXPECT_EQ(server.port(), port);
  auto me = post("/api/currentUser", "{}", token);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(member(me, "name"), "demo");
  EXPECT_TRUE(server.restart());  // running already: nothing to do
}

// The audit GUID of a connection, asked with the query the App sends, and
// the note PUT for it at the end of the connection.
TEST_F(AccountServerTest, AuditGuidOfAConnectionAndItsNote) {
  const std::string token = server.issueToken("demo");
  httplib::Client client(server.url());
  const httplib::Headers headers{{"Authorization", "Bearer " + token}};
  // The body is a JSON string, so the quotes belong to it: session "conn-7" gives "audit-conn-7".
  auto guid =
      client.Get("/api/audit/conn/active?id=123456789&session_id=conn-7&conn_type=0", headers);
  ASSERT_TRUE(guid);
  EXPECT_EQ(guid->status, 200);
  EXPECT_EQ(guid->body, "\"audit-conn-7\"");
  // Without "session_id" and "conn_type" the query is incomplete and gets 400; the next request is
  // complete but has no token and gets 401.
  EXPECT_EQ(client.Get("/api/audit/conn/active?id=123456789", headers)->status, 400);
  EXPECT_EQ(client.Get("/api/audit/conn/active?id=1&session_id=2&conn_type=0")->status, 401);

  auto put =
      client.Put("/api/audit", headers, R"({"guid":"audit-conn-7","note":"fixed the printer"})",
                 "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200);
  // A note is accepted only for a GUID that was handed out before.
  EXPECT_EQ(client.Put("/api/audit", headers, R"({"guid":"nope","note":"x"})", "application/json")
                ->status,
            404);
  // audits() returns a copy, so it is kept in a variable for `record` to refer to. The count is
  // asserted first because at() throws on a missing key.
  const auto audits = server.audits();
  ASSERT_EQ(audits.count("audit-conn-7"), 1u);
  const auto& record = audits.at("audit-conn-7");
  EXPECT_EQ(record.peerId, "123456789");
  EXPECT_EQ(record.connType, "0");
  EXPECT_EQ(record.note, "fixed the printer");
}

// The demo devices are in the form the App reads: the owner under
// "user_name" and the system as "<name> / <version>".
TEST_F(AccountServerTest, DemoDevicesNameTheirOwnerAndSystem) {
  const std::string token = server.issueToken("demo");
  httplib::Client client(server.url());
  auto page = client.Get("/api/peers?current=1&pageSize=100&accessible=&status=1",
                         {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(page);
  const auto parsed = zel::json::parse(page->body);
  ASSERT_TRUE(parsed && parsed->is_object());
  const auto* data = parsed->find("data");
  ASSERT_TRUE(data && data->is_array());
  ASSERT_EQ(data->as_array().size(), 2u);
  // The size was asserted above, so this loop cannot pass by running over an empty list.
  for (const auto& device : data->as_array()) {
    const auto* owner = device.find("user_name");
    ASSERT_TRUE(owner && owner->is_string());
    EXPECT_EQ(owner->as_string(), "demo");
    const auto* info = device.find("info");
    ASSERT_TRUE(info && info->is_object());
    const auto* os = info->find("os");
    ASSERT_TRUE(os && os->is_string());
    EXPECT_NE(os->as_string().find(" / "), std::string::npos) << os->as_string();
  }
}

}  // namespace
}  // namespace standin
