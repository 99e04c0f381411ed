// The readers of the account server's answers: a list or map answer, its
// "error", a change request's answer and one page of a paged list.
#include "common/zels/paged_fetch.h"

#include "common/helpers.h"
#include "common/zels/login.h"

#include "json/reader.h"

#include <stdexcept>

namespace tellmora::common {

namespace {

using zel::json::Value;

// Serves both public decoders. A body of the wanted kind is returned whatever the status is, so
// callers have to look at the status themselves, as takePage does. Otherwise it throws: the body
// "Not found" with status 404 gives "HTTP 404, Not found".
Value decodeResp(const QString& body, int statusCode, bool wantList) {
  std::string why;
  auto parsed = zel::json::parse(body.toStdString(), &why);
  if (parsed && (wantList ? parsed->is_array() : parsed->is_object())) return std::move(*parsed);
  if (parsed) why = wantList ? "the answer is not a list" : "the answer is not an object";
  const QString message = !body.isEmpty() && body.size() < 128 ? body : QString::fromStdString(why);
  if (statusCode == 200) throw std::runtime_error(message.toStdString());
  throw std::runtime_error(
      QStringLiteral("HTTP %1, %2").arg(statusCode).arg(message).toStdString());
}

}  // namespace

Value jsonDecodeRespMap(const QString& body, int statusCode) {
  return decodeResp(body, statusCode, false);
}
Value jsonDecodeRespList(const QString& body, int statusCode) {
  return decodeResp(body, statusCode, true);
}

// The key's presence decides, not its value: null gives the text "null", and an empty text is
// still an error to takePage.
std::optional<QString> answerError(const Value& answer) {
  const Value* error = answer.is_object() ? answer.find("error") : nullptr;
  if (!error) return std::nullopt;
  return error->is_string() ? QString::fromStdString(error->as_string()) : jsonText(*error);
}

QString jsonDecodeActionResp(const utils::HttpResponse& response) {
  if (response.statusCode == 200 && response.body.isEmpty()) return QString();
  QString text;
  if (const auto parsed = zel::json::parse(response.body.toStdString());
      parsed && parsed->is_object()) {
    // An object without "error" also yields "null", so it is not taken for success. {"error": ""}
    // leaves `text` empty and falls through to the status and body below.
    text = answerError(*parsed).value_or(QStringLiteral("null"));
  }
  if (!text.isEmpty()) return text;
  // Status 500 gives "HTTP 500" for an empty body and "HTTP 500, busy" for the body "busy".
  if (response.statusCode != 200) text = QStringLiteral("HTTP %1").arg(response.statusCode);
  if (!response.body.isEmpty()) {
    if (!text.isEmpty()) text += QStringLiteral(", ");
    text += response.body;
  }
  return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

bool takePage(const Value& answer, int statusCode, const PagedFetch& fetch, PageState& state,
              const PageRecord& onRecord) {
  // Comes before the status check, so the server's own words win over a bare HTTP number.
  if (const auto error = answerError(answer)) {
    throw std::runtime_error((fetch.errorText ? fetch.errorText(*error) : *error).toStdString());
  }
  if (statusCode != 200)
    throw std::runtime_error(QStringLiteral("HTTP %1").arg(statusCode).toStdString());
  const Value* pageTotal = answer.find("total");
  if (!pageTotal) return false;
  // Once a non-zero total is known, later answers only have to carry the key; its value is not
  // read again.
  if (state.total == 0) {
    const auto number = pageTotal->integer_as<std::int64_t>();
    if (!number) throw std::runtime_error("\"total\" is not an integer");
    state.total = *number;
  }
  bool anyNew = false;
  if (const Value* data = answer.find("data"); data && data->is_array()) {
    // onRecord stands left of the || so that it runs for every record; the other way round, the
    // records after the first new one would be skipped.
    for (const Value& record : data->as_array()) anyNew = onRecord(record) || anyNew;
  }
  // With a total of 250, pages 1 and 2 reach 100 and 200 and go on, and page 3 reaches 300 and
  // stops. The cast keeps the product in 64 bits.
  if (static_cast<std::int64_t>(state.page) * kPageSize >= state.total || !anyNew) return false;
  ++state.page;
  return true;
}

}  // namespace tellmora::common
