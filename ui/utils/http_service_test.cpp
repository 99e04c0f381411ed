#include "utils/http_service.h"

#include "account_server.h"
#include "bridge/quorvex_impl.h"
#include "bridge/testing/log_capture.h"
#include "bridge/testing/manual_clock.h"
#include "common/testing/core_window_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tellmora::utils {
namespace {

using bridge::testing::pumpUntil;
using Recorded = standin::StandInAccountServer::Request;

enum class Route { direct, core };

class HttpServiceTest : public common::testing::CoreWindowTest {
 protected:
  // Only the direct route needs an option: with nothing set, requests go through the core. The
  // clock must exist before the window, which is given it and which `finish` later advances.
  bridge::WindowContext& start(Route route) {
    clock = std::make_shared<bridge::testing::ManualClock>();
    auto& ctx = window(false, clock);
    if (route == Route::direct)
      standin::setOption(standin::OptionStore::Local, kHttpOnCoreOption, "N");
    return ctx;
  }
  // Runs the loop (moving the virtual clock one poll on each turn) until the
  // request is done.
  HttpResponse finish(bridge::Task<HttpResponse> task) {
    // The clock moves before the readiness check, so a request waiting on the core's poll timer
    // gets a full interval on each turn without real waiting. A failed request surfaces from
    // `task.result()`, which is why tests wrap `finish` in their try blocks.
    if (!pumpUntil([&] {
          clock->advance(bridge::CoreHttp::kPollIntervalMs);
          return task.isReady();
        })) {
      throw std::runtime_error("request did not complete");
    }
    return task.result();
  }
  QString url(const char* path) const {
    return QString::fromStdString(server.url()) + QString::fromLatin1(path);
  }
  Recorded last() const {
    const auto all = server.requests();
    // `back()` on an empty list is undefined, so a request that never arrived becomes a plain test
    // error instead.
    if (all.empty()) throw std::runtime_error("no request reached the server");
    return all.back();
  }

  standin::StandInAccountServer server;
  std::shared_ptr<bridge::testing::ManualClock> clock;
};

TEST_F(HttpServiceTest, RouteFollowsTheLocalOptionAndTheProxy) {
  struct Case {
    const char* option;
    bool proxy;
    bool viaCore;
  };
  // The last case is the one where the rules meet: the option says "N", yet a proxy still forces
  // the core. An empty option counts as not "N", so it goes through the core as "Y" does.
  for (const Case& c : {Case{"N", false, false}, Case{"", false, true}, Case{"Y", false, true},
                        Case{"N", true, true}}) {
    SCOPED_TRACE(std::string("option '") + c.option + "' proxy " + (c.proxy ? "on" : "off"));
    auto& ctx = window(false, clock = std::make_shared<bridge::testing::ManualClock>());
    standin::setOption(standin::OptionStore::Local, kHttpOnCoreOption, c.option);
    if (c.proxy)
      bridge::testing::await(ctx.bind().mainSetSocks(QStringLiteral("127.0.0.1:1080"), {}, {}));
    // Cleared after the option and proxy are set, so the count below covers the request alone.
    standin::clearJournal();
    const auto response = finish(get(ctx, url("/api/login-options")));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, QStringLiteral(R"([])"));
    EXPECT_EQ(calls("main_http_request"), c.viaCore ? 1 : 0);
    closeWindows();
    standin::reset();
    standin::enableJournal(true);
  }
}

class HttpRouteTest : public HttpServiceTest, public ::testing::WithParamInterface<Route> {};

TEST_P(HttpRouteTest, HeadersAreSentExactlyAsGiven) {
  auto& ctx = start(GetParam());
  finish(post(ctx, url("/api/login"), std::nullopt, QStringLiteral("{}")));
  EXPECT_EQ(last().header("Content-Type"), "application/json");
  EXPECT_EQ(last().body, "{}");

  // Giving any headers drops the default, so Content-Type must be absent here, unlike in the
  // request above.
  finish(post(ctx, url("/api/currentUser"),
              HttpHeaders{{QStringLiteral("Authorization"), QStringLiteral("Bearer t")}},
              QStringLiteral("{}")));
  EXPECT_EQ(last().header("Authorization"), "Bearer t");
  EXPECT_EQ(last().header("Content-Type"), std::nullopt);

  // `{}` is an empty header map, not a missing one, so no default Content-Type is added; the PUT
  // below checks this.
  finish(httpDelete(ctx, url("/api/ab/peer/g"), QStringLiteral("[\"1\"]"), {}));
  EXPECT_EQ(last().method, "DELETE");
  // The core is given the lower-case method text, while the server sees upper case on both routes.
  // The direct route makes no core call to look at.
  if (GetParam() == Route::core) {
    EXPECT_EQ(sent("main_http_request", "method").back(), "delete");
  }
  finish(put(ctx, url("/api/audit"), QStringLiteral("{}"), {}));
  EXPECT_EQ(last().method, "PUT");
  EXPECT_EQ(last().header("Content-Type"), std::nullopt);
}

TEST_P(HttpRouteTest, ErrorStatusesAreResponsesAndAClosedPortRaises) {
  auto& ctx = start(GetParam());
  const auto refused = finish(post(ctx, url("/api/currentUser")));
  EXPECT_EQ(refused.statusCode, 401);
  EXPECT_EQ(refused.body, QStringLiteral(R"({"error":"Invalid token"})"));
  server.setOverride("/api/x", {.status = 404, .body = "gone", .contentType = "text/plain"});
  const auto missing = finish(get(ctx, url("/api/x")));
  EXPECT_EQ(missing.statusCode, 404);
  EXPECT_EQ(missing.bodyBytes, QByteArray("gone"));

  // With the port closed there is no status to return, so the request has to raise. The exception
  // type depends on the route, and each handler checks that it belongs to the route under test.
  server.stop();
  try {
    finish(get(ctx, url("/api/login-options")));
    ADD_FAILURE() << "a closed port gave a response";
  } catch (const HttpTransportError&) {
    EXPECT_EQ(GetParam(), Route::direct);
  } catch (const bridge::HttpRequestError& e) {
    EXPECT_EQ(GetParam(), Route::core);
    EXPECT_EQ(e.text(), QStringLiteral("The HTTP request failed"));
  }
}

TEST_P(HttpRouteTest, MalformedBodyBytesArriveReplaced) {
  auto& ctx = start(GetParam());
  // The literal is split because a hex escape takes every hex digit that follows: `\xffb` would be
  // read as one escape. The bytes are a, 0xFF, b, and the invalid one becomes U+FFFD.
  server.setOverride("/api/bin", {.status = 200,
                                  .body = "a\xff"
                                          "b",
                                  .contentType = "text/plain"});
  const auto response = finish(get(ctx, url("/api/bin")));
  EXPECT_EQ(response.body, QStringLiteral("a\uFFFDb"));
}

INSTANTIATE_TEST_SUITE_P(Routes, HttpRouteTest, ::testing::Values(Route::direct, Route::core),
                         [](const ::testing::TestParamInfo<Route>& route) {
                           return route.param == Route::direct ? "Direct" : "Core";
                         });

// The core's answers, scripted: each poll takes the next one.
class CoreAnswersTest : public HttpServiceTest {
 protected:
  // Starting a request does nothing here, so no server is contacted and the URL is irrelevant. The
  // handler outlives this call, hence the shared queue; once it is used up, polls get an empty
  // value. Each call starts a new queue, but `polledAt` keeps growing.
  void script(std::vector<standin::Value> answers) {
    auto queue = std::make_shared<std::vector<standin::Value>>(std::move(answers));
    standin::setHandler("main_http_request",
                        [](const standin::Call&) { return standin::Reply::of(standin::Value()); });
    standin::setHandler("main_get_http_status", [queue, this](const standin::Call&) {
      polledAt.push_back(clock->nowMs());
      standin::Value next = queue->empty() ? standin::Value() : queue->front();
      if (!queue->empty()) queue->erase(queue->begin());
      return standin::Reply::of(next);
    });
  }
  std::vector<qint64> polledAt;
};

TEST_F(CoreAnswersTest, PollsEvery100msWhileRunning) {
  auto& ctx = start(Route::core);
  // A single space means still running. Three of them and then the answer make four polls with
  // three 100 ms gaps, so 300 ms of virtual time between first and last.
  script({" ", " ", " ", R"({"body":"ok","headers":{"a":"b"},"status_code":201})"});
  const auto response = finish(get(ctx, QStringLiteral("http://127.0.0.1:1/x")));
  EXPECT_EQ(response.statusCode, 201);
  EXPECT_EQ(response.body, QStringLiteral("ok"));
  EXPECT_EQ(response.headers.value(QStringLiteral("a")), QStringLiteral("b"));
  ASSERT_EQ(polledAt.size(), 4u);
  EXPECT_EQ(polledAt.back() - polledAt.front(), 300);
}

TEST_F(CoreAnswersTest, EmptyBodyWorksAndBadAnswersFailWithTheirText) {
  auto& ctx = start(Route::core);
  script({R"({"body":"","headers":{},"status_code":204})"});
  const auto empty = finish(get(ctx, QStringLiteral("http://127.0.0.1:1/x")));
  EXPECT_EQ(empty.statusCode, 204);
  EXPECT_TRUE(empty.body.isEmpty());

  struct Case {
    standin::Value answer;
    QString error;
  };
  // No answer at all gives the general failure text. The others are answers that cannot be used:
  // not JSON, no status, a numeric body, a numeric header value, and a status given as text. The
  // last also shows that the token is masked in the error text.
  const std::vector<Case> cases{
      {standin::Value(), QStringLiteral("The HTTP request failed")},
      {"oops", QStringLiteral("Failed to parse response.\noops")},
      {R"({"body":"","headers":{}})",
       QStringLiteral("Failed to parse response.\n{\"body\":\"\",\"headers\":{}}")},
      {R"({"body":1,"headers":{},"status_code":200})",
       QStringLiteral(
           "Failed to parse response.\n{\"body\":1,\"headers\":{},\"status_code\":200}")},
      {R"({"body":"","headers":{"a":1},"status_code":200})",
       QStringLiteral(
           "Failed to parse response.\n{\"body\":\"\",\"headers\":{\"a\":1},\"status_code\":200}")},
      {R"({"access_token":"tok","status_code":"x"})",
       QStringLiteral(
           "Failed to parse response.\n{\"access_token\":\"***\",\"status_code\":\"x\"}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.toStdString());
    script({c.answer});
    // Made anew for each case, before the request, so the last captured entry belongs to this
    // case.
    bridge::testing::LogCapture log;
    try {
      finish(get(ctx, QStringLiteral("http://127.0.0.1:1/x")));
      ADD_FAILURE() << "no failure";
    } catch (const bridge::HttpRequestError& e) {
      EXPECT_EQ(e.text(), c.error);
    }
    if (c.error.startsWith(QLatin1String("Failed to parse"))) {
      ASSERT_FALSE(log.lines().isEmpty());
      // One log entry holds four lines: title, masked answer, "Error:" and the reason. `section`
      // drops the first line of the expected text, so "Failed to parse response.\noops" is
      // compared as "oops".
      const QStringList lines = log.lines().back().split(QLatin1Char('\n'));
      ASSERT_EQ(lines.size(), 4);
      EXPECT_EQ(lines[0], QStringLiteral("Failed to parse response"));
      EXPECT_EQ(lines[1], c.error.section(QLatin1Char('\n'), 1));
      EXPECT_EQ(lines[2], QStringLiteral("Error:"));
      EXPECT_FALSE(lines[3].isEmpty());
    }
  }
}

TEST(MaskAnswer, HidesSecretsAtAnyDepthAndCutsLongAnswers) {
  // The token contains an escaped quote, so masking must run on to the real closing quote;
  // stopping at the first would leave `b"` behind. `name` is left as it is.
  EXPECT_EQ(
      bridge::maskAnswer(QStringLiteral(R"({"access_token":"a\"b","name":"x","tfaCode":"1"})")),
      QStringLiteral(R"({"access_token":"***","name":"x","tfaCode":"***"})"));
  // Here the body is JSON inside a JSON string, so its keys and values are delimited by escaped
  // quotes, and the escaping must survive the masking.
  EXPECT_EQ(bridge::maskAnswer(QStringLiteral(R"({"body":"{\"secret\":\"s\",\"hash\":\"h\"}"})")),
            QStringLiteral(R"({"body":"{\"secret\":\"***\",\"hash\":\"***\"}"})"));
  EXPECT_EQ(bridge::maskAnswer(QString(1500, QLatin1Char('x'))).size(), 1000);
}

TEST(RequestExceptionText, NamesStatusAndError) {
  EXPECT_EQ(RequestException(0, QStringLiteral("bad")).text(),
            QStringLiteral("RequestException, statusCode: 0, error: bad"));
}

}  // namespace
}  // namespace tellmora::utils
