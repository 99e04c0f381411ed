#include "bridge/core_http.h"

#include "json/reader.h"

#include <QTimer>

namespace tellmora::bridge {

namespace {

Task<void> timerDelay(int milliseconds) {
  auto state = std::make_shared<detail::TaskState<void>>();
  QTimer::singleShot(milliseconds, [state] { state->complete(); });
  return Task<void>(state);
}

HttpResponse parseResponse(const QString& text) {
  const auto parsed = zel::json::parse(text.toStdString());
  const auto* code = parsed && parsed->is_object() ? parsed->find("status_code") : nullptr;
  const auto status = code ? code->integer_as<int>() : std::nullopt;
  if (!status) throw HttpRequestError(QStringLiteral("Failed to parse response.") + text);
  HttpResponse response;
  response.statusCode = *status;
  if (const auto* headers = parsed->find("headers"); headers && headers->is_object()) {
    for (const auto& member : headers->as_object()) {
      if (member.value.is_string()) {
        response.headers.insert(QString::fromStdString(member.key), QString::fromStdString(member.value.as_string()));
      }
    }
  }
  if (const auto* body = parsed->find("body"); body && body->is_string()) {
    response.body = QString::fromStdString(body->as_string());
  }
  return response;
}

}  // namespace

CoreHttp::CoreHttp(QuorvexImpl& core, Delay delay) : core_(core), delay_(delay ? std::move(delay) : Delay(&timerDelay)) {}

CoreHttp::~CoreHttp() { *alive_ = false; }

Task<void> CoreHttp::waitTurn(const QString& url) {
  auto& queue = queues_[url];
  auto turn = std::make_shared<detail::TaskState<void>>();
  queue.push_back(turn);
  if (queue.size() == 1) turn->complete();
  return Task<void>(turn);
}

void CoreHttp::endTurn(const QString& url) {
  auto found = queues_.find(url);
  if (found == queues_.end()) return;
  found->second.pop_front();
  if (found->second.empty()) {
    queues_.erase(found);
    return;
  }
  auto next = found->second.front();
  next->complete();
}

Task<HttpResponse> CoreHttp::request(QString url, QString method, std::optional<QString> body, QString headerJson) {
  const auto alive = alive_;
  co_await waitTurn(url);
  // Ends this URL's turn on every path, unless the helper went meanwhile.
  struct TurnGuard {
    CoreHttp* self;
    std::shared_ptr<bool> alive;
    QString url;
    ~TurnGuard() {
      if (*alive) self->endTurn(url);
    }
  } guard{this, alive, url};
  if (headerJson.isEmpty()) headerJson = QStringLiteral(R"({"Content-Type":"application/json"})");
  co_await core_.mainHttpRequest(url, method, body, headerJson);
  for (;;) {
    const std::optional<QString> status = co_await core_.mainGetHttpStatus(url);
    if (!status) throw HttpRequestError(QStringLiteral("The HTTP request failed"));
    if (*status != QLatin1String(" ")) co_return parseResponse(*status);
    co_await delay_(kPollIntervalMs);
    if (!*alive) throw HttpRequestError(QStringLiteral("The HTTP request failed"));
  }
}

}  // namespace tellmora::bridge
