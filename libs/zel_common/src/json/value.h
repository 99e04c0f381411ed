// A parsed JSON value that keeps what the wire texts depend on: members in
// text order with duplicate keys kept, integers apart from reals (a negative
// integer is an int64, a non-negative one an uint64, "-0" and anything with a
// fraction or an exponent a real).
//
// A Value owns all its contents. Values are plain data: copyable, movable,
// comparable; no operation on them throws except on allocation failure.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zel::json {

enum class Kind : std::uint8_t { Null, Bool, Integer, Real, String, Array, Object };

struct Member;

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;  // text order, duplicates kept

  // Copies, moves and factories are defined after `Member`: building or
  // destroying an Object needs the member type complete, which some
  // compilers check at the class's end.
  Value() = default;  // null
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();
  static Value null();
  static Value boolean(bool b);
  static Value integer(std::int64_t n);
  static Value unsigned_integer(std::uint64_t n);
  static Value real(double d);
  static Value string(std::string s);
  static Value array(Array a);
  static Value array();
  static Value object(Object o);
  static Value object();

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_integer() const { return kind() == Kind::Integer; }
  bool is_real() const { return kind() == Kind::Real; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Each accessor requires the matching kind.
  bool as_bool() const { return std::get<bool>(v_); }
  double as_real() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // An integer of the value when it is one and lies in T's range; never a
  // conversion from a real.
  template <typename T>
  std::optional<T> integer_as() const {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    if (const auto* neg = std::get_if<std::int64_t>(&v_)) {
      if constexpr (std::is_signed_v<T>) {
        if (*neg >= std::numeric_limits<T>::min()) return static_cast<T>(*neg);
      }
      return std::nullopt;
    }
    if (const auto* pos = std::get_if<std::uint64_t>(&v_)) {
      if (*pos <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return static_cast<T>(*pos);
    }
    return std::nullopt;
  }
  // True for a negative integer (only int64 range can be negative).
  bool is_negative_integer() const { return std::holds_alternative<std::int64_t>(v_); }

  // First member with this key, or null when there is none.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
                               std::string, Array, Object>;
  explicit Value(Storage v);
  Storage v_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) = default;
};

inline Value::Value(Storage v) : v_(std::move(v)) {}
inline Value::Value(const Value& other) = default;
inline Value::Value(Value&& other) noexcept = default;
inline Value& Value::operator=(const Value& other) = default;
inline Value& Value::operator=(Value&& other) noexcept = default;
inline Value::~Value() = default;
inline Value Value::null() { return Value(); }
inline Value Value::boolean(bool b) { return Value(Storage(b)); }
inline Value Value::integer(std::int64_t n) {
  return n < 0 ? Value(Storage(n)) : Value(Storage(static_cast<std::uint64_t>(n)));
}
inline Value Value::unsigned_integer(std::uint64_t n) { return Value(Storage(n)); }
inline Value Value::real(double d) { return Value(Storage(d)); }
inline Value Value::string(std::string s) { return Value(Storage(std::move(s))); }
inline Value Value::array(Array a) { return Value(Storage(std::move(a))); }
inline Value Value::array() { return Value(Storage(Array{})); }
inline Value Value::object(Object o) { return Value(Storage(std::move(o))); }
inline Value Value::object() { return Value(Storage(Object{})); }

// Short description of a value for error texts: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe(const Value& value);

// Error texts shared by the record readers of both roads.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string duplicate_field(std::string_view key);

}  // namespace zel::json
