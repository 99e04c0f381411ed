/*
 * Turns the JSON text of a call into checked, typed values. parseObject accepts only an object;
 * the typed readers then take one key each, going through required for keys that must be there and
 * nullable for keys that may be absent, before converting to a Qt or plain type. Those two return
 * references into the parsed object, so it must outlive them, while the typed readers return
 * copies.
 */
#include "utils/call_args.h"

#include "json/reader.h"

#include <stdexcept>
#include <string>

namespace tellmora::call_args {

namespace {

// A key that may be missing or null, else of one type.
const zel::json::Value* nullable(const zel::json::Value& map, const char* key, zel::json::Kind kind,
                                 const char* what) {
  const zel::json::Value* value = map.find(key);
  // Missing and null count as the same; a value of the wrong type still throws below, so a
  // caller's mistake is not taken for an absent value.
  if (!value || value->is_null()) return nullptr;
  if (value->kind() != kind)
    throw std::runtime_error(std::string(what) + ": \"" + key + "\" of another type");
  return value;
}

}  // namespace

zel::json::Value parseObject(const QString& argument, const char* what) {
  std::string error;
  auto value = zel::json::parse(argument.toStdString(), &error);
  // Valid JSON that is no object, such as [1], fails here too; the parser's reason is added only
  // when it gave one.
  if (!value || !value->is_object()) {
    throw std::runtime_error(std::string(what) + ": not a JSON object" +
                             (error.empty() ? "" : ": " + error));
  }
  return std::move(*value);
}

// The reference points into map, so never pass a temporary and keep the result.
const zel::json::Value& required(const zel::json::Value& map, const char* key, zel::json::Kind kind,
                                 const char* what) {
  const zel::json::Value* value = map.find(key);
  if (!value || value->kind() != kind) {
    throw std::runtime_error(std::string(what) + ": \"" + key + "\" missing or of another type");
  }
  return *value;
}

int requiredInt(const zel::json::Value& map, const char* key, const char* what) {
  const auto n = required(map, key, zel::json::Kind::Integer, what).integer_as<int>();
  // An integer that does not fit an int is refused rather than cut down: 3000000000 throws "out of
  // range".
  if (!n) throw std::runtime_error(std::string(what) + ": \"" + key + "\" out of range");
  return *n;
}

bool requiredBool(const zel::json::Value& map, const char* key, const char* what) {
  return required(map, key, zel::json::Kind::Bool, what).as_bool();
}

QString requiredText(const zel::json::Value& map, const char* key, const char* what) {
  return QString::fromStdString(required(map, key, zel::json::Kind::String, what).as_string());
}

std::optional<QString> nullableText(const zel::json::Value& map, const char* key,
                                    const char* what) {
  const auto* value = nullable(map, key, zel::json::Kind::String, what);
  return value ? std::optional<QString>(QString::fromStdString(value->as_string())) : std::nullopt;
}

std::optional<bool> nullableBool(const zel::json::Value& map, const char* key, const char* what) {
  const auto* value = nullable(map, key, zel::json::Kind::Bool, what);
  // A present false stays distinct from none, so callers must test the optional before its value.
  return value ? std::optional<bool>(value->as_bool()) : std::nullopt;
}

}  // namespace tellmora::call_args
