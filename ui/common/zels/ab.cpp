/*
 * Turns parsed JSON about address books into plain records and gives a share rule its display
 * text. Both readers first insist on an object, then fetch their keys through small helpers that
 * raise std::invalid_argument naming the key when a value has the wrong kind. A caller therefore
 * gets either a whole record or an exception.
 */
#include "common/zels/ab.h"

#include "common/translate.h"

#include <stdexcept>
#include <string>

namespace tellmora::common {

namespace {

using zel::json::Value;

std::invalid_argument mistyped(std::string_view key, std::string_view expected) {
  std::string message = "\"";
  message.append(key).append("\" is not ").append(expected);
  return std::invalid_argument(message);
}

// Folds an explicit null into absence, so callers test one pointer.
const Value* present(const Value& object, std::string_view key) {
  const Value* found = object.find(key);
  return found && !found->is_null() ? found : nullptr;
}

QString textOr(const Value& object, std::string_view key) {
  const Value* found = present(object, key);
  if (!found) return QString();
  if (!found->is_string()) throw mistyped(key, "a text");
  return QString::fromStdString(found->as_string());
}

}  // namespace

AbProfile AbProfile::fromJson(const Value& value) {
  if (!value.is_object()) throw std::invalid_argument("the address book profile is not an object");
  AbProfile profile;
  profile.guid = textOr(value, "guid");
  profile.name = textOr(value, "name");
  profile.owner = textOr(value, "owner");
  profile.note = textOr(value, "note");
  if (const Value* rule = present(value, "rule")) {
    const auto number = rule->integer_as<int>();
    if (!number) throw mistyped("rule", "an integer");
    profile.rule = *number;
  }
  // Uses find, not present: an explicit null is copied as it stands.
  if (const Value* info = value.find("info")) profile.info = *info;
  return profile;
}

AbTag AbTag::fromJson(const Value& value) {
  if (!value.is_object()) throw std::invalid_argument("the tag is not an object");
  AbTag tag;
  tag.name = textOr(value, "name");
  // Unlike the texts, the colour has no fallback: a missing key leaves `number` empty and ends in
  // the same throw as a mistyped value.
  const Value* color = value.find("color");
  const auto number = color ? color->integer_as<std::int64_t>() : std::nullopt;
  if (!number) throw mistyped("color", "an integer");
  tag.color = *number;
  return tag;
}

QString ShareRule::desc(bridge::WindowContext& ctx, int rule) {
  switch (rule) {
    case read:
      return translate(ctx, QStringLiteral("Read-only"));
    case readWrite:
      return translate(ctx, QStringLiteral("Read/Write"));
    case fullControl:
      return translate(ctx, QStringLiteral("Full Control"));
    default:
      // A profile read without "rule" keeps 0 and so shows as "0".
      return QString::number(rule);
  }
}

}  // namespace tellmora::common
