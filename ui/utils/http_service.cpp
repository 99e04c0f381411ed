/*
 * Sends a window's HTTP requests by one of two routes and gives back a task for the answer. The
 * free functions fix the method and go through HttpService::sendRequest, which picks the core's
 * queue when a local option or the proxy status asks for it, else the window's own Qt client. Both
 * routes live in slots of the window, not in the service, so a request can outlast the service
 * object. The Qt client treats an HTTP error status as a normal response and fails the task only
 * when no status came or a gzip body is damaged.
 */
#include "utils/http_service.h"

#include "bridge/quorvex_impl.h"
#include "bridge/window_context.h"
#include "common/option_rules.h"

#include "json/value.h"
#include "json/writer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <zlib.h>

#include <map>
#include <memory>

namespace tellmora::utils {

namespace {

// The window's queue of requests through the core (one per window: the core
// tells requests apart by URL only).
struct CoreHttpSlot {
  explicit CoreHttpSlot(bridge::WindowContext& ctx) : http(ctx.bind(), ctx.clock()) {}
  bridge::CoreHttp http;
};

// A gzip body inflated; none when it is damaged.
std::optional<QByteArray> gunzip(const QByteArray& packed) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib accept gzip framing only; a body in another format
  // fails in inflate.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
  stream.avail_in = static_cast<uInt>(packed.size());
  QByteArray out;
  char chunk[16384];
  int result = Z_OK;
  // Each round yields at most 16384 bytes and appends only the filled part: 40000 bytes arrive as
  // 16384, 16384 and 7232. Input cut short ends the loop with Z_BUF_ERROR.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, static_cast<qsizetype>(sizeof chunk - stream.avail_out));
    if (result == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  // Only Z_STREAM_END shows that the whole body was read and its checksum matched, so partial
  // output is dropped.
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

// The window's own HTTP client. Every method goes out as a custom verb, so
// the client adds no content type of its own.
class DirectHttp : public QObject {
 public:
  explicit DirectHttp(bridge::WindowContext&) {}
  // The disconnects come first because manager_ is destroyed after this body, taking its running
  // replies along; none of them may call finish by then.
  ~DirectHttp() override {
    // Requests still running go with the window; their waiters with them.
    for (const auto& [reply, state] : pending_) QObject::disconnect(reply, nullptr, this, nullptr);
    pending_.clear();
  }
  DirectHttp(const DirectHttp&) = delete;
  DirectHttp& operator=(const DirectHttp&) = delete;

  // Starts the request and returns a task that finish settles later; pending_ ties the reply to
  // its promise in between.
  bridge::Task<HttpResponse> send(const QString& url, HttpMethod method,
                                  const std::optional<QString>& body, const HttpHeaders& headers) {
    QNetworkRequest request{QUrl(url)};
    for (auto it = headers.begin(); it != headers.end(); ++it)
      request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    // The verb is sent in upper case: delete_ becomes "delete", then "DELETE".
    const QByteArray verb = httpMethodText(method).toUpper().toLatin1();
    // Every method but get carries a body (an empty one at least), so that
    // its length is sent.
    QNetworkReply* reply =
        method == HttpMethod::get
            ? manager_.sendCustomRequest(request, verb)
            : manager_.sendCustomRequest(request, verb, body.value_or(QString()).toUtf8());
    const bridge::Promise<HttpResponse> state;
    pending_[reply] = state;
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
    return state.task();
  }

 private:
  void finish(QNetworkReply* reply) {
    const auto found = pending_.find(reply);
    if (found == pending_.end()) return;
    auto state = found->second;
    // The entry goes before the promise is settled, so code resumed by the answer no longer finds
    // this request pending. The copy in state keeps the promise usable.
    pending_.erase(found);
    // This runs inside the reply's own signal, so the reply must not be deleted directly; it stays
    // readable until control returns to the event loop.
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means no HTTP answer, as with a refused connection. A 404 has one and completes as
    // an ordinary response.
    if (!status.isValid()) {
      state.fail(std::make_exception_ptr(HttpTransportError(reply->errorString())));
      return;
    }
    HttpResponse response;
    response.statusCode = status.toInt();
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
      response.headers.insert(QString::fromUtf8(name), QString::fromUtf8(value));
    }
    response.bodyBytes = reply->readAll();
    // Qt leaves the body packed when the caller asked for gzip itself.
    if (reply->rawHeader("Content-Encoding").trimmed().toLower() == "gzip") {
      auto unpacked = gunzip(response.bodyBytes);
      if (!unpacked) {
        state.fail(
            std::make_exception_ptr(HttpTransportError(QStringLiteral("damaged gzip body"))));
        return;
      }
      response.bodyBytes = std::move(*unpacked);
    }
    // Decoded after unpacking, so body and bodyBytes hold the same content, though the headers
    // still name gzip.
    response.body = QString::fromUtf8(response.bodyBytes);
    state.complete(std::move(response));
  }

  // The replies belong to manager_ until finish releases them; here they serve as keys.
  std::map<QNetworkReply*, bridge::Promise<HttpResponse>> pending_;
  QNetworkAccessManager manager_;
};

// Builds the headers as one JSON object of strings for the core route; the writer does the
// escaping, so quotes in a value keep the text valid.
QString headersJson(const HttpHeaders& headers) {
  zel::json::Value::Object members;
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    members.push_back(zel::json::Member{it.key().toStdString(),
                                        zel::json::Value::string(it.value().toStdString())});
  }
  std::string out;
  zel::json::Writer(out).value(zel::json::Value::object(std::move(members)));
  return QString::fromStdString(out);
}

}  // namespace

QString httpMethodText(HttpMethod method) {
  switch (method) {
    case HttpMethod::get:
      return QStringLiteral("get");
    case HttpMethod::post:
      return QStringLiteral("post");
    case HttpMethod::put:
      return QStringLiteral("put");
    case HttpMethod::delete_:
      return QStringLiteral("delete");
  }
  // Reached only by a value outside the enum.
  return QStringLiteral("get");
}

// The base is initialised before the members, so error is still whole when the message is built
// and is moved only afterwards.
RequestException::RequestException(int statusCode, QString error)
    : BridgeError(
          QStringLiteral("RequestException, statusCode: %1, error: %2").arg(statusCode).arg(error)),
      statusCode_(statusCode),
      error_(std::move(error)) {}

bridge::Task<HttpResponse> HttpService::sendRequest(QString url, HttpMethod method,
                                                    std::optional<QString> body,
                                                    std::optional<HttpHeaders> headers) {
  // The service itself may go after this point: only the window is used.
  bridge::WindowContext& ctx = ctx_;
  // Headers given by the caller replace the default entirely: a caller who passes only an
  // authorization header sends no JSON content type from here.
  const HttpHeaders sent =
      headers ? *headers
              : HttpHeaders{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
  // A body passed with get is dropped, whichever route is taken.
  if (method == HttpMethod::get) body.reset();
  // The option wins at once; the core is asked for its proxy status only when the option is off.
  bool viaCore = common::mainGetLocalBoolOptionSync(ctx, QString::fromLatin1(kHttpOnCoreOption));
  if (!viaCore) {
    bridge::Task<bool> proxy = ctx.bind().mainGetProxyStatus();
    viaCore = co_await std::move(proxy);
  }
  // ctx is used again after a possible wait, so the window must outlive it. The core route takes
  // the method in lower case and the headers as text.
  if (viaCore) {
    bridge::Task<HttpResponse> request =
        ctx.slot<CoreHttpSlot>().http.request(url, httpMethodText(method), body, headersJson(sent));
    HttpResponse response = co_await std::move(request);
    co_return response;
  }
  bridge::Task<HttpResponse> request = ctx.slot<DirectHttp>().send(url, method, body, sent);
  HttpResponse response = co_await std::move(request);
  co_return response;
}

bridge::Task<HttpResponse> get(bridge::WindowContext& ctx, QString url,
                               std::optional<HttpHeaders> headers) {
  // The temporary service is gone when this returns, even if the request still runs; sendRequest
  // therefore takes its window reference before its first wait.
  return HttpService(ctx).sendRequest(std::move(url), HttpMethod::get, std::nullopt,
                                      std::move(headers));
}

bridge::Task<HttpResponse> post(bridge::WindowContext& ctx, QString url,
                                std::optional<HttpHeaders> headers, std::optional<QString> body) {
  return HttpService(ctx).sendRequest(std::move(url), HttpMethod::post, std::move(body),
                                      std::move(headers));
}

bridge::Task<HttpResponse> put(bridge::WindowContext& ctx, QString url, QString body,
                               HttpHeaders headers) {
  return HttpService(ctx).sendRequest(std::move(url), HttpMethod::put, std::move(body),
                                      std::move(headers));
}

// Unlike get and post, put and this one require headers, so the default content type never applies
// to them.
bridge::Task<HttpResponse> httpDelete(bridge::WindowContext& ctx, QString url, QString body,
                                      HttpHeaders headers) {
  return HttpService(ctx).sendRequest(std::move(url), HttpMethod::delete_, std::move(body),
                                      std::move(headers));
}

}  // namespace tellmora::utils
