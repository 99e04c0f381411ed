/*
 * Reads typed values out of core events and decoded JSON, and turns a wrong type or unreadable
 * text into EventFieldError. Callers chain the steps: requireText yields a text, which
 * parseDecimal or parseJsonText then decodes. The member readers separate an absent member, which
 * gives the caller's default, from one of an unfit type, which throws. No state is kept between
 * calls.
 */
#include "models/event_fields.h"

#include "json/reader.h"
#include "json/writer.h"

#include <algorithm>

namespace tellmora::models {

namespace {

std::string described(const zel::json::Value& value) { return zel::json::describe(value); }

}  // namespace

QString requireText(const bridge::EventMap& event, const char* key) {
  const auto* value = event.value(QLatin1String(key));
  if (!value) throw EventFieldError(std::string("missing \"") + key + "\"");
  if (!value->is_string())
    throw EventFieldError(std::string("\"") + key + "\" is " + described(*value) + ", not a text");
  return QString::fromStdString(value->as_string());
}

std::optional<QString> optionalText(const bridge::EventMap& event, const char* key) {
  if (!event.contains(QLatin1String(key))) return std::nullopt;
  return requireText(event, key);
}

std::optional<int> tryParseDecimal(const QString& text) {
  bool ok = false;
  // Trimming allows " 42 " as 42. An empty text, "4.5" or a number beyond int such as "2147483648"
  // leaves ok false and gives none.
  const int value = text.trimmed().toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

int parseDecimal(const QString& text, const char* what) {
  const auto value = tryParseDecimal(text);
  if (!value)
    throw EventFieldError(std::string(what) + " is not a decimal integer: " + text.toStdString());
  return *value;
}

zel::json::Value parseJsonText(const QString& text, const char* what) {
  std::string why;
  auto value = zel::json::parse(text.toStdString(), &why);
  if (!value) throw EventFieldError(std::string(what) + ": " + why);
  return std::move(*value);
}

QString writeJson(const zel::json::Value& value) {
  std::string out;
  zel::json::Writer(out).value(value);
  return QString::fromStdString(out);
}

double realMember(const zel::json::Value& object, const char* key, double absent) {
  const auto* value = object.find(key);
  if (!value) return absent;
  if (value->is_real()) return value->as_real();
  // Signed comes first; the unsigned try is for values above the int64 range, such as
  // 9223372036854775808. Beyond 2^53 the double may be rounded.
  if (const auto n = value->integer_as<int64_t>()) return static_cast<double>(*n);
  if (const auto n = value->integer_as<uint64_t>()) return static_cast<double>(*n);
  throw EventFieldError(std::string("\"") + key + "\" is " + described(*value) + ", not a number");
}

int integerMember(const zel::json::Value& object, const char* key, int absent) {
  const auto* value = object.find(key);
  if (!value) return absent;
  if (const auto n = value->integer_as<int>()) return *n;
  throw EventFieldError(std::string("\"") + key + "\" is " + described(*value) +
                        ", not an integer");
}

void setMember(zel::json::Value& object, const std::string& key, zel::json::Value value) {
  auto& members = object.as_object();
  const auto found =
      std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.key == key; });
  // Replacing in place keeps the member's position; a new key goes to the end.
  if (found != members.end()) {
    found->value = std::move(value);
  } else {
    members.push_back(zel::json::Member{key, std::move(value)});
  }
}

void removeMember(zel::json::Value& object, const std::string& key) {
  auto& members = object.as_object();
  // Unlike setMember, which touches the first match, this drops duplicates of the key too; an
  // absent key changes nothing.
  members.erase(
      std::remove_if(members.begin(), members.end(), [&](const auto& m) { return m.key == key; }),
      members.end());
}

}  // namespace tellmora::models
