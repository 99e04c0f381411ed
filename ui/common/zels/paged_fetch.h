// The paged lists of the account server (device groups, users, devices,
// shared books, book peers): the URL of a page, the answer decoders, the
// page loop and the keyed merge of the records.
//
// A page answer is {"total": n, "data": [...]}: the first non-zero total
// counts, records are merged only from answers that carry "total", and the
// loop stops once page x 100 reaches the total. A page that brings no new
// key also ends the loop, so a server claiming a huge total with empty or
// repeated pages cannot keep the client asking.
#pragma once

#include "bridge/task.h"
#include "utils/http_service.h"

#include "json/value.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

inline constexpr int kPageSize = 100;

using QueryItems = QList<std::pair<QString, QString>>;

// `address` + `path`, rebuilt from its scheme, host, port and path, with the
// query "current" = page, "pageSize" = "100", then `extra` in order (an empty
// value keeps its "="). Anything else of the address is dropped.
QString pagedUrl(const QString& address, const QString& path, int page,
                 const QueryItems& extra = {});

// The body as a JSON object (list). A failure raises std::runtime_error with
// the body itself when it is not empty and shorter than 128 characters, else
// the decoder's text; with a status other than 200 prefixed "HTTP <status>, ".
zel::json::Value jsonDecodeRespMap(const QString& body, int statusCode);
zel::json::Value jsonDecodeRespList(const QString& body, int statusCode);

// The error text of a change request's answer; "" only for status 200 with
// an empty body.
QString jsonDecodeActionResp(const utils::HttpResponse& response);

// The text of an answer's "error": a text as it is, another value as JSON;
// none without the key.
std::optional<QString> answerError(const zel::json::Value& answer);

// Records in arrival order, one per key: a later record of a known key
// replaces the earlier one in its place.
template <class Record>
class KeyedList {
 public:
  // True when the key was new.
  bool put(const QString& key, Record record) {
    if (const auto at = index_.constFind(key); at != index_.cend()) {
      items_[at.value()] = std::move(record);
      return false;
    }
    index_.insert(key, items_.size());
    items_.push_back(std::move(record));
    return true;
  }
  const std::vector<Record>& items() const { return items_; }
  std::vector<Record> take() {
    index_.clear();
    return std::move(items_);
  }

 private:
  std::vector<Record> items_;
  QHash<QString, std::size_t> index_;
};

struct PagedFetch {
  QString address;
  QString path;
  QueryItems query;
  utils::HttpMethod method = utils::HttpMethod::get;
  // Read anew for every page (the token may change meanwhile).
  std::function<utils::HttpHeaders()> headers;
  // The failure text of an answer's "error" (default: the error itself).
  std::function<QString(const QString& error)> errorText;
};

struct PagedOutcome {
  std::optional<QString> error;   // none: every page was read
  std::optional<int> lastStatus;  // of the last answer received
  int pages = 0;
};

// Takes one record of a page; true when its key is new. A mistyped record
// raises (the fetch fails with its text).
using PageRecord = std::function<bool(const zel::json::Value& record)>;

// Where the page loop stands.
struct PageState {
  int page = 1;
  std::int64_t total = 0;  // 0: not known yet
};
// One decoded page answer: raises with the failure text; true when the next
// page is to be asked (`state.page` then counts it).
bool takePage(const zel::json::Value& answer, int statusCode, const PagedFetch& fetch,
              PageState& state, const PageRecord& onRecord);

// Never raises: every failure is in the outcome.
bridge::Task<PagedOutcome> fetchPaged(bridge::WindowContext& ctx, PagedFetch fetch,
                                      PageRecord onRecord);

}  // namespace tellmora::common
