// Reading the JSON arguments of inter-window calls: a required value missing
// or of another type throws std::runtime_error naming the call ("what") and
// the key, so the call fails and opens nothing.
#pragma once

#include "json/value.h"

#include <QString>

#include <optional>

namespace tellmora::call_args {

zel::json::Value parseObject(const QString& argument, const char* what);
const zel::json::Value& required(const zel::json::Value& map, const char* key, zel::json::Kind kind,
                                 const char* what);
int requiredInt(const zel::json::Value& map, const char* key, const char* what);
bool requiredBool(const zel::json::Value& map, const char* key, const char* what);
QString requiredText(const zel::json::Value& map, const char* key, const char* what);
// Missing or null: none; another type throws.
std::optional<QString> nullableText(const zel::json::Value& map, const char* key, const char* what);
std::optional<bool> nullableBool(const zel::json::Value& map, const char* key, const char* what);

}  // namespace tellmora::call_args
