/*
 * Sends HTTP requests through the core and polls for their answers. Requests for the same URL take
 * turns in a queue, because the status poll names only the URL; different URLs do not wait for
 * each other. When its turn comes, a request is sent, polled until the status is no longer a
 * single space, and its answer parsed into a response. A malformed answer is logged and thrown
 * with the values of listed keys masked.
 */
#include "bridge/core_http.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"

#include "json/reader.h"

#include <QPointer>
#include <QRegularExpression>

namespace tellmora::bridge {

HttpResponse parseCoreAnswer(const QString& text) {
  HttpResponse response;
  QString error;
  std::string parseError;
  const auto parsed = zel::json::parse(text.toStdString(), &parseError);
  if (!parsed) {
    error = QString::fromStdString(parseError);
  } else if (!parsed->is_object()) {
    error = QStringLiteral("the answer is not an object");
  } else {
    const auto* code = parsed->find("status_code");
    const auto* headers = parsed->find("headers");
    const auto* body = parsed->find("body");
    const auto status = code ? code->integer_as<int>() : std::nullopt;
    if (!status) {
      error = QStringLiteral("\"status_code\" is missing or not an integer");
    } else if (!headers || !headers->is_object()) {
      error = QStringLiteral("\"headers\" is missing or not an object");
    } else if (!body || !body->is_string()) {
      error = QStringLiteral("\"body\" is missing or not a text");
    } else {
      for (const auto& member : headers->as_object()) {
        if (!member.value.is_string()) {
          error =
              QStringLiteral("header \"%1\" is not a text").arg(QString::fromStdString(member.key));
          // Headers inserted so far do no harm: a set error makes the function throw instead of
          // returning the response.
          break;
        }
        response.headers.insert(QString::fromStdString(member.key),
                                QString::fromStdString(member.value.as_string()));
      }
      response.statusCode = *status;
      // The raw bytes are kept beside the text, since decoding as UTF-8 replaces invalid
      // sequences.
      response.bodyBytes = QByteArray::fromStdString(body->as_string());
      response.body = QString::fromUtf8(response.bodyBytes);
    }
  }
  if (error.isEmpty()) return response;
  const QString shown = maskAnswer(text);
  qCWarning(lcBridge).noquote() << QStringLiteral("Failed to parse response\n") + shown +
                                       QStringLiteral("\nError:\n") + error;
  throw HttpRequestError(QStringLiteral("Failed to parse response.\n") + shown);
}

QString maskAnswer(const QString& answer) {
  const QString keys = QStringLiteral("access_token|secret|password|hash|verificationCode|tfaCode");
  // A member at the top level, then one inside JSON that is held as a text.
  const QRegularExpression plain(
      QStringLiteral(R"re(("(?:%1)"\s*:\s*)"(?:[^"\\]|\\.)*")re").arg(keys));
  // Group 2 captures the opening quote with its backslashes, and the value ends at the same
  // sequence: \"hash\":\"ab\" becomes \"hash\":\"***\".
  const QRegularExpression nested(
      QStringLiteral(R"re((\\+"(?:%1)\\+"\s*:\s*)(\\+")(.*?)\2)re").arg(keys));
  QString masked = answer;
  masked.replace(plain, QStringLiteral(R"re(\1"***")re"));
  masked.replace(nested, QStringLiteral(R"re(\1\2***\2)re"));
  // Cut only after masking: a value cut off before its closing quote would match neither pattern
  // and stay readable.
  return masked.left(1000);
}

CoreHttp::CoreHttp(QuorvexImpl& core, Clock& clock) : core_(core), clock_(clock) {}

CoreHttp::~CoreHttp() = default;

Task<void> CoreHttp::waitTurn(const QString& url) {
  auto& queue = queues_[url];
  auto turn = std::make_shared<detail::TaskState<void>>();
  queue.push_back(turn);
  // Alone in the queue means nobody is ahead, so the turn starts at once; otherwise endTurn()
  // completes it later.
  if (queue.size() == 1) turn->complete();
  return Task<void>(turn);
}

void CoreHttp::endTurn(const QString& url) {
  auto found = queues_.find(url);
  if (found == queues_.end()) return;
  // The front entry is the finishing request's own, as it stays queued while it runs.
  found->second.pop_front();
  if (found->second.empty()) {
    queues_.erase(found);
    return;
  }
  // A copy of the pointer, so the state outlives complete() even if the queue changes meanwhile.
  auto next = found->second.front();
  next->complete();
}

Task<HttpResponse> CoreHttp::request(QString url, QString method, std::optional<QString> body,
                                     QString headerJson) {
  // If the helper goes during a wait, the caller gets this error rather than a coroutine that ends
  // quietly.
  Task<void> turn = bridge::aliveOr(this, waitTurn(url),
                                    HttpRequestError(QStringLiteral("The HTTP request failed")));
  co_await std::move(turn);
  // Ends this URL's turn on every path, unless the helper went meanwhile.
  const AtExit turnEnds(this, [this, url] { endTurn(url); });
  if (headerJson.isEmpty()) headerJson = QStringLiteral(R"({"Content-Type":"application/json"})");
  Task<void> sent = bridge::aliveOr(this, core_.mainHttpRequest(url, method, body, headerJson),
                                    HttpRequestError(QStringLiteral("The HTTP request failed")));
  co_await std::move(sent);
  for (;;) {
    Task<std::optional<QString>> polled =
        bridge::aliveOr(this, core_.mainGetHttpStatus(url),
                        HttpRequestError(QStringLiteral("The HTTP request failed")));
    const std::optional<QString> status = co_await std::move(polled);
    // No status is a failure, a single space means still running, and any other text is the final
    // answer.
    if (!status) throw HttpRequestError(QStringLiteral("The HTTP request failed"));
    if (*status != QLatin1String(" ")) co_return parseCoreAnswer(*status);
    Task<void> wait = bridge::aliveOr(this, clock_.delay(kPollIntervalMs),
                                      HttpRequestError(QStringLiteral("The HTTP request failed")));
    co_await std::move(wait);
  }
}

}  // namespace tellmora::bridge
