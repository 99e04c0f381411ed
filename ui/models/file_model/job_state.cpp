/*
 * Builds a transfer record from a parsed JSON object and gives a job state its shown text.
 * fromJson first sorts the members into one slot per known key, then reads the slots in the order
 * of the Field enum, so the first mistyped field in that order decides the error, whatever order
 * the members came in. Unknown keys are passed over. The slots and optString's result point into
 * the parsed value; the record's texts are copies and outlive it.
 */
#include "models/file_model/job_state.h"

#include "common/translate.h"
#include "models/file_model.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>

namespace tellmora::models {
namespace {

using zel::json::Value;

// A present value: not absent and not null.
const Value* present(const Value* value) { return value && !value->is_null() ? value : nullptr; }

[[noreturn]] void mistyped(const char* key, const Value& value, const char* expected) {
  throw FileFormatError(std::string("field `") + key +
                        "`: " + zel::json::invalid_type(zel::json::describe(value), expected));
}

// Null reads like a missing key and gives 0. A value that integer_as cannot give as qint64 throws
// instead of being replaced by 0.
qint64 optInt(const Value* found, const char* key) {
  const Value* value = present(found);
  if (!value) return 0;
  if (const auto n = value->integer_as<qint64>()) return *n;
  mistyped(key, *value, "an integer");
}

bool optBool(const Value* found, const char* key) {
  const Value* value = present(found);
  if (!value) return false;
  if (!value->is_bool()) mistyped(key, *value, "a boolean");
  return value->as_bool();
}

// nullptr means absent or null, while an empty text still gives a pointer, so the two stay
// distinguishable.
const std::string* optString(const Value* found, const char* key) {
  const Value* value = present(found);
  if (!value) return nullptr;
  if (!value->is_string()) mistyped(key, *value, "a string");
  return &value->as_string();
}

QString optText(const Value* found, const char* key) {
  const std::string* text = optString(found, key);
  return text ? QString::fromStdString(*text) : QString();
}

// A job id text as a number, 0 when it is none. Plain digits are read in
// place; anything else takes the toolkit's reading (signs, blanks).
qint64 idNumber(const std::string* text) {
  if (!text || text->empty()) return 0;
  qint64 id = 0;
  const char* end = text->data() + text->size();
  const auto [at, error] = std::from_chars(text->data(), end, id);
  // The whole text must be consumed: "42" returns here, while "+42" and " 42" go on to toLongLong,
  // which accepts them. "12x" and numbers beyond 64 bits fail both readings and end as 0.
  if (error == std::errc() && at == end) return id;
  bool ok = false;
  id = QString::fromStdString(*text).toLongLong(&ok);
  return ok ? id : 0;
}

// The fields of a transfer record, in the order their errors are reported.
enum class Field {
  connId,
  id,
  dataSource,
  isRemote,
  totalSize,
  finishedSize,
  transferred,
  done,
  cancel,
  error
};
// Must match the number of enumerators, because slot() uses them as indexes into an array of this
// size.
constexpr std::size_t kFields = 10;

// The length picks at most two candidates, which keeps unknown keys cheap. A new key has to stand
// under its exact length, as "finishedSize" does under 12, or it is never found.
std::optional<Field> fieldOf(std::string_view key) {
  switch (key.size()) {
    case 2:
      if (key == "id") return Field::id;
      break;
    case 4:
      if (key == "done") return Field::done;
      break;
    case 5:
      if (key == "error") return Field::error;
      break;
    case 6:
      if (key == "connId") return Field::connId;
      if (key == "cancel") return Field::cancel;
      break;
    case 8:
      if (key == "isRemote") return Field::isRemote;
      break;
    case 9:
      if (key == "totalSize") return Field::totalSize;
      break;
    case 10:
      if (key == "dataSource") return Field::dataSource;
      break;
    case 11:
      if (key == "transferred") return Field::transferred;
      break;
    case 12:
      if (key == "finishedSize") return Field::finishedSize;
      break;
    default:
      break;
  }
  return std::nullopt;
}

std::size_t slot(Field field) { return static_cast<std::size_t>(field); }

}  // namespace

QString JobStateDisplay::display(bridge::WindowContext& ctx, JobState state) {
  switch (state) {
    case JobState::none:
      return common::translate(ctx, QStringLiteral("Waiting"));
    case JobState::inProgress:
      return common::translate(ctx, QStringLiteral("Transfer file"));
    case JobState::done:
      return common::translate(ctx, QStringLiteral("Finished"));
    case JobState::error:
      return common::translate(ctx, QStringLiteral("Error"));
    // Paused has no text; JobProgress::getStatus drops the empty part from its line.
    case JobState::paused:
      break;
  }
  return {};
}

TransferJobSerdeData TransferJobSerdeData::fromJson(const Value& map) {
  if (!map.is_object()) throw FileFormatError("expected a map, found " + zel::json::describe(map));
  // One pass over the members (thousands of records arrive at a time); the
  // first of repeated keys counts.
  std::array<const Value*, kFields> found{};
  for (const auto& member : map.as_object()) {
    // The slot is taken by a null too: with "id" first null and then "7", the second is ignored
    // and the id reads as 0.
    if (const auto field = fieldOf(member.key); field && !found[slot(*field)])
      found[slot(*field)] = &member.value;
  }
  TransferJobSerdeData data;
  data.connId = optInt(found[slot(Field::connId)], "connId");
  // The id must come as text: "7" is read as 7, but a bare JSON number 7 throws, the reverse of
  // connId.
  data.id = idNumber(optString(found[slot(Field::id)], "id"));
  data.dataSource = optText(found[slot(Field::dataSource)], "dataSource");
  data.isRemote = optBool(found[slot(Field::isRemote)], "isRemote");
  data.totalSize = optInt(found[slot(Field::totalSize)], "totalSize");
  data.finishedSize = optInt(found[slot(Field::finishedSize)], "finishedSize");
  data.transferred = optInt(found[slot(Field::transferred)], "transferred");
  data.done = optBool(found[slot(Field::done)], "done");
  data.cancel = optBool(found[slot(Field::cancel)], "cancel");
  data.error = optText(found[slot(Field::error)], "error");
  return data;
}

}  // namespace tellmora::models
