#include "models/file_model/job_state.h"

#include "common/translate.h"

#include <stdexcept>
#include <string>

namespace tellmora::models {
namespace {

using zel::json::Value;

const Value* present(const Value& map, const char* key) {
  const Value* value = map.find(key);
  return value && !value->is_null() ? value : nullptr;
}

[[noreturn]] void mistyped(const char* key, const Value& value, const char* expected) {
  throw std::runtime_error(std::string("field `") + key + "`: " + zel::json::invalid_type(zel::json::describe(value), expected));
}

qint64 optInt(const Value& map, const char* key) {
  const Value* value = present(map, key);
  if (!value) return 0;
  if (const auto n = value->integer_as<qint64>()) return *n;
  mistyped(key, *value, "an integer");
}

bool optBool(const Value& map, const char* key) {
  const Value* value = present(map, key);
  if (!value) return false;
  if (!value->is_bool()) mistyped(key, *value, "a boolean");
  return value->as_bool();
}

QString optText(const Value& map, const char* key) {
  const Value* value = present(map, key);
  if (!value) return {};
  if (!value->is_string()) mistyped(key, *value, "a string");
  return QString::fromStdString(value->as_string());
}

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
    case JobState::paused:
      break;
  }
  return {};
}

TransferJobSerdeData TransferJobSerdeData::fromJson(const Value& map) {
  if (!map.is_object()) throw std::runtime_error("expected a map, found " + zel::json::describe(map));
  TransferJobSerdeData data;
  data.connId = optInt(map, "connId");
  bool ok = false;
  const qint64 id = optText(map, "id").toLongLong(&ok);
  data.id = ok ? id : 0;
  data.dataSource = optText(map, "dataSource");
  data.isRemote = optBool(map, "isRemote");
  data.totalSize = optInt(map, "totalSize");
  data.finishedSize = optInt(map, "finishedSize");
  data.transferred = optInt(map, "transferred");
  data.done = optBool(map, "done");
  data.cancel = optBool(map, "cancel");
  data.error = optText(map, "error");
  return data;
}

}  // namespace tellmora::models
