// Exact writer of compact JSON for the wire texts.
//
// Output: no white space anywhere; strings escape only the quotation mark,
// the backslash and the characters below U+0020 (\b \t \n \f \r by name, the
// others as \u00xx with lower-case hex digits); "/", U+007F and everything
// non-ASCII are copied as their UTF-8 bytes. Texts handed in must be UTF-8;
// the writer copies other bytes unchanged and the peer's reader refuses them.
// Integers in plain decimal; `float32` in the shortest form that reads back
// to the same 32-bit value (see append_float32), not-finite values as null.
//
// Call order: values, with begin/end around arrays and objects and `key`
// before every member value; commas are placed by the writer. Writing cannot
// fail; misuse (a value where a key belongs) produces invalid JSON and is a
// programming error. A writer appends to a buffer it borrows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace zel::json {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void null();
  void boolean(bool b);
  void integer(std::int64_t n);
  void unsigned_integer(std::uint64_t n);
  void float32(float f);
  void string(std::string_view text);
  // A byte string: an array of numbers 0 to 255.
  void bytes(const std::vector<std::uint8_t>& data);
  void begin_array();
  void end_array();
  void begin_object();
  void key(std::string_view name);
  void end_object();
  // Writes a whole tree, members in their order, duplicates included.
  void value(const Value& v);
  // Appends an already written JSON value as one value.
  void raw(std::string_view json);

  std::string& buffer() { return out_; }

  static void append_string(std::string& out, std::string_view text);
  // Plain digits for decimal exponents 1..13 of the leading digit ("5.0",
  // "123.25"), "0.000ddd" down to five zeros, otherwise "d.ddde-7" style.
  static void append_float32(std::string& out, float f);

 private:
  void before_value();

  std::string& out_;
  std::vector<bool> has_items_;  // per open container
  bool after_key_ = false;
};

}  // namespace zel::json
