// The one way to the account server: every request goes either through the
// core (which applies the machine's proxy and network stack, see CoreHttp) or
// directly with the window's own HTTP client, and both give the same kind of
// response. Error statuses are responses; only a failed transport raises.
//
// The route is chosen per request: through the core unless the local option
// "enable-ui-http-on-core" is "N"; then still through the core while the
// core reports a proxy; otherwise directly.
//
// Loop thread of the window only. A request still running when its window
// goes is dropped with the window (its awaiting coroutine is destroyed, see
// bridge/task.h). Neither headers nor bodies are ever logged.
#pragma once

#include "bridge/core_errors.h"
#include "bridge/core_http.h"
#include "bridge/task.h"

#include <QMap>
#include <QString>

#include <optional>
#include <stdexcept>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::utils {

inline constexpr char kHttpOnCoreOption[] = "enable-ui-http-on-core";

enum class HttpMethod { get, post, put, delete_ };
// "get", "post", "put", "delete": the method text the core takes.
QString httpMethodText(HttpMethod method);

using HttpHeaders = QMap<QString, QString>;
using HttpResponse = bridge::HttpResponse;

// A failure the account server reported. Text form: "RequestException,
// statusCode: <code>, error: <error>".
class RequestException : public bridge::BridgeError {
 public:
  RequestException(int statusCode, QString error);
  int statusCode() const { return statusCode_; }
  const QString& error() const { return error_; }

 private:
  int statusCode_;
  QString error_;
};

// The direct client could not carry the request out (refused, no route, ...).
class HttpTransportError : public bridge::BridgeError {
 public:
  using BridgeError::BridgeError;
};

// Stateless: every call of the operations below makes a new one.
class HttpService {
 public:
  explicit HttpService(bridge::WindowContext& ctx) : ctx_(ctx) {}

  // No headers: {"Content-Type": "application/json"}. Given headers are sent
  // as they are, nothing added. A `get` carries no body.
  bridge::Task<HttpResponse> sendRequest(QString url, HttpMethod method,
                                         std::optional<QString> body = std::nullopt,
                                         std::optional<HttpHeaders> headers = std::nullopt);

 private:
  bridge::WindowContext& ctx_;
};

bridge::Task<HttpResponse> get(bridge::WindowContext& ctx, QString url,
                               std::optional<HttpHeaders> headers = std::nullopt);
bridge::Task<HttpResponse> post(bridge::WindowContext& ctx, QString url,
                                std::optional<HttpHeaders> headers = std::nullopt,
                                std::optional<QString> body = std::nullopt);
bridge::Task<HttpResponse> put(bridge::WindowContext& ctx, QString url, QString body,
                               HttpHeaders headers);
bridge::Task<HttpResponse> httpDelete(bridge::WindowContext& ctx, QString url, QString body,
                                      HttpHeaders headers);

}  // namespace tellmora::utils
