// CoreHttp: HTTP requests carried out by the core (main_http_request), their
// response polled with main_get_http_status for the same URL: at once, then
// again 100 ms after each " " (still running).
//
// The core tells requests apart only by URL, so requests to one URL are sent
// one after another, first in first out; requests to other URLs run beside
// them. Loop thread of the binding's window only; the binding and the clock
// outlive it. A request still running when the helper goes is dropped (its
// awaiting coroutine is destroyed, see task.h).
#pragma once

#include "bridge/clock.h"
#include "bridge/core_errors.h"
#include "bridge/task.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tellmora::bridge {

class QuorvexImpl;

struct HttpResponse {
  int statusCode = 0;
  QMap<QString, QString> headers;
  QString body;
  // The body as received (from the core: the UTF-8 of `body`).
  QByteArray bodyBytes;
};

// An account-server answer as a log line or an error text may show it: the
// values of "access_token", "secret", "password", "hash", "verificationCode"
// and "tfaCode" (also inside JSON held as text) become "***", and the whole
// is cut at 1,000 characters.
QString maskAnswer(const QString& answer);

// "The HTTP request failed", or "Failed to parse response.", a line break and
// the (masked) answer.
class HttpRequestError : public BridgeError {
 public:
  using BridgeError::BridgeError;
};

// The core's final answer: an object with "body" (text), "headers" (an
// object of texts) and "status_code" (an integer); anything else is logged
// and fails with HttpRequestError.
HttpResponse parseCoreAnswer(const QString& text);

class CoreHttp : public QObject {
  Q_OBJECT
 public:
  static constexpr int kPollIntervalMs = 100;

  CoreHttp(QuorvexImpl& core, Clock& clock);
  ~CoreHttp() override;
  CoreHttp(const CoreHttp&) = delete;
  CoreHttp& operator=(const CoreHttp&) = delete;

  // `method` is "get", "post", "put" or "delete"; `headerJson` a JSON object
  // of header texts ({"Content-Type":"application/json"} when empty).
  Task<HttpResponse> request(QString url, QString method,
                             std::optional<QString> body = std::nullopt, QString headerJson = {});

 private:
  Task<void> waitTurn(const QString& url);
  void endTurn(const QString& url);

  QuorvexImpl& core_;
  Clock& clock_;
  // Per URL: waiting requests, oldest first; the URL is busy while listed.
  std::map<QString, std::deque<std::shared_ptr<detail::TaskState<void>>>> queues_;
};

}  // namespace tellmora::bridge
