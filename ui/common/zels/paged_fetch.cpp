/*
 * Asks for a paged list one page after another and reports how the run ended. Each round builds
 * the page's URL, awaits the request and hands the decoded answer to takePage, which passes the
 * records to the callback and either advances the shared page state or ends the loop. Sending and
 * reading have separate catches, and both put their text in the outcome; records passed on before
 * a failure stay with the caller.
 */
#include "common/zels/paged_fetch.h"

#include "bridge/core_errors.h"
#include "common/helpers.h"
#include "common/zels/login.h"

#include "json/reader.h"

#include <QUrl>
#include <QUrlQuery>

#include <stdexcept>

namespace tellmora::common {

namespace {

using zel::json::Value;

}  // namespace

QString pagedUrl(const QString& address, const QString& path, int page, const QueryItems& extra) {
  const QUrl parsed(address + path);
  QUrl url;
  url.setScheme(parsed.scheme());
  url.setHost(parsed.host());
  // QUrl gives -1 for an address without a port, and setPort takes -1 as unset.
  url.setPort(parsed.port());
  url.setPath(parsed.path());
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("current"), QString::number(page));
  query.addQueryItem(QStringLiteral("pageSize"), QString::number(kPageSize));
  for (const auto& [key, value] : extra)
    query.addQueryItem(key, value.isNull() ? QStringLiteral("") : value);
  url.setQuery(query);
  return url.toString(QUrl::FullyEncoded);
}

// `fetch` and `onRecord` are taken by value so that the coroutine keeps them across its awaits;
// `ctx` is a reference and must outlive the task.
bridge::Task<PagedOutcome> fetchPaged(bridge::WindowContext& ctx, PagedFetch fetch,
                                      PageRecord onRecord) {
  PagedOutcome outcome;
  PageState state;
  for (;;) {
    const QString url = pagedUrl(fetch.address, fetch.path, state.page, fetch.query);
    const utils::HttpHeaders headers = fetch.headers ? fetch.headers() : utils::HttpHeaders{};
    utils::HttpResponse response;
    try {
      bridge::Task<utils::HttpResponse> sent =
          utils::HttpService(ctx).sendRequest(url, fetch.method, std::nullopt, headers);
      response = co_await std::move(sent);
    } catch (...) {
      outcome.error = bridge::describe_error(std::current_exception());
      co_return outcome;
    }
    // Counted before decoding, so an unreadable answer still shows in `pages` and `lastStatus`,
    // while a request that failed does not.
    ++outcome.pages;
    outcome.lastStatus = response.statusCode;
    try {
      const Value answer =
          jsonDecodeRespMap(decode_http_response(response.bodyBytes), response.statusCode);
      if (!takePage(answer, response.statusCode, fetch, state, onRecord)) co_return outcome;
    } catch (const std::exception& e) {
      outcome.error = QString::fromUtf8(e.what());
      co_return outcome;
    }
  }
}

}  // namespace tellmora::common
