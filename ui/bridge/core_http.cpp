#include "bridge/core_http.h"

#include "bridge/quorvex_impl.h"

#include "json/reader.h"

#include <QPointer>

namespace tellmora::bridge {

namespace {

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

CoreHttp::CoreHttp(QuorvexImpl& core, Clock& clock) : core_(core), clock_(clock) {}

CoreHttp::~CoreHttp() = default;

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
  const QPointer<CoreHttp> self(this);
  Task<void> turn = waitTurn(url);
  co_await std::move(turn);
  if (!self) throw HttpRequestError(QStringLiteral("The HTTP request failed"));
  // Ends this URL's turn on every path, unless the helper went meanwhile.
  struct TurnGuard {
    QPointer<CoreHttp> owner;
    QString url;
    ~TurnGuard() {
      if (owner) owner->endTurn(url);
    }
  } guard{self, url};
  if (headerJson.isEmpty()) headerJson = QStringLiteral(R"({"Content-Type":"application/json"})");
  Task<void> sent = core_.mainHttpRequest(url, method, body, headerJson);
  co_await std::move(sent);
  if (!self) throw HttpRequestError(QStringLiteral("The HTTP request failed"));
  for (;;) {
    Task<std::optional<QString>> polled = core_.mainGetHttpStatus(url);
    const std::optional<QString> status = co_await std::move(polled);
    if (!self || !status) throw HttpRequestError(QStringLiteral("The HTTP request failed"));
    if (*status != QLatin1String(" ")) co_return parseResponse(*status);
    Task<void> wait = clock_.delay(kPollIntervalMs);
    co_await std::move(wait);
    if (!self) throw HttpRequestError(QStringLiteral("The HTTP request failed"));
  }
}

}  // namespace tellmora::bridge
