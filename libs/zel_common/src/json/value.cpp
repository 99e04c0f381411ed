/*
 * Works out which JSON kind a value holds, finds object members by key and builds error texts.
 * describe() branches on kind(), so each accessor it calls matches the alternative held; the
 * functions after it only fill fixed patterns.
 */
#include "json/value.h"

#include <fmt/format.h>

namespace zel::json {

// The case numbers are positions in Storage, so reordering its alternatives means changing them
// here too. Positions 2 and 3 are the signed and unsigned integers.
Kind Value::kind() const {
  switch (v_.index()) {
    case 0:
      return Kind::Null;
    case 1:
      return Kind::Bool;
    case 2:
    case 3:
      return Kind::Integer;
    case 4:
      return Kind::Real;
    case 5:
      return Kind::String;
    case 6:
      return Kind::Array;
    default:
      return Kind::Object;
  }
}

// The pointer leads into this object's own member vector, so adding or removing members can leave
// it dangling.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const Member& m : as_object())
    if (m.key == key) return &m.value;
  return nullptr;
}

// Integer 1 and real 1.0 are unequal, because they sit in different variant alternatives.
bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Integer:
      if (value.is_negative_integer())
        return fmt::format("integer `{}`", *value.integer_as<std::int64_t>());
      return fmt::format("integer `{}`", *value.integer_as<std::uint64_t>());
    case Kind::Real:
      return fmt::format("floating point `{}`", value.as_real());
    case Kind::String:
      return fmt::format("string \"{}\"", value.as_string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

}  // namespace zel::json
