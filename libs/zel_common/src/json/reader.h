// Pull readers of JSON for the wire texts: `Reader` works straight on a text,
// `TreeReader` on an already parsed `Value`. Both offer the same calls, so a
// content reader written once as a template serves both roads; `buffered`
// tells them apart where the accepted forms differ.
//
// Reading model. The reader stands before one value. `peek` tells its kind;
// exactly one of the read calls then consumes it:
//   read_null, read_bool, read_number, read_string(_view), skip_value,
//   read_value, hold, or begin_array / begin_object.
// After begin_array, call next_element() before each element; it returns
// false at the closing bracket. After begin_object, next_key() reads the key
// (and the colon) of each member, then the member's value must be consumed;
// it returns false at the closing brace. Members and elements come in text
// order; duplicate keys are reported as often as they occur.
//
// Errors are sticky: the first failure is kept (`error()`), `ok()` turns
// false, and every later call returns false without reading. Content readers
// report their own failures with `fail`. Nothing throws except allocation.
//
// Text rules of `Reader`: strict JSON (RFC 8259) over UTF-8. White space is
// space, tab, line feed and carriage return only; a byte-order mark is not
// white space and is refused. Strings must be valid UTF-8 with no raw control
// characters; \u escapes must pair surrogates. Arrays and objects nested
// `kMaxDepth` + 1 or more levels deep fail. A number without fraction or
// exponent is an integer when it fits int64 (negative) or uint64 (otherwise);
// "-0", integers beyond those ranges and every other number are reals; a real
// that overflows a double fails ("number out of range"). `finish` checks that
// only white space follows the value.
//
// Threads: a reader belongs to one thread. `Reader` borrows the text and
// `TreeReader` the tree; both must outlive the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace zel::json {

// Deepest nesting of arrays and objects that a text may have.
inline constexpr std::size_t kMaxDepth = 127;

// Kind of the value the reader stands before; numbers are not yet split into
// integers and reals. `None` after a failure or where no value can start.
enum class Next : std::uint8_t { None, Null, Bool, Number, String, Array, Object };

class Reader {
 public:
  static constexpr bool buffered = false;
  using Held = Value;

  explicit Reader(std::string_view text, std::size_t max_depth = kMaxDepth);

  Next peek();
  bool read_null();
  bool read_bool(bool& out);
  // Gives a Value of kind Integer or Real.
  bool read_number(Value& out);
  bool read_string(std::string& out);
  // The view stays valid until the next call on this reader.
  bool read_string_view(std::string_view& out);
  bool begin_array();
  bool next_element();
  bool begin_object();
  // The view stays valid until the next call on this reader.
  bool next_key(std::string_view& key);
  bool skip_value();
  bool read_value(Value& out);
  // Takes the value out for reading later (see TreeReader); here a parse.
  bool hold(Held& out) { return read_value(out); }
  static const Value& held_value(const Held& held) { return held; }
  // Only white space may follow the value read.
  bool finish();

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // Keeps the first failure; "at line L column C" is added to reader errors.
  void fail(std::string message);

 private:
  enum class Frame : std::uint8_t { ArrayFirst, Array, ObjectFirst, Object };

  void skip_ws();
  bool expect_literal(std::string_view word);
  bool lex_string(std::string_view& out);
  bool syntax(std::string_view message);
  bool open(Frame frame);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t max_depth_;
  std::vector<Frame> frames_;
  std::string scratch_;
  std::string error_;
};

class TreeReader {
 public:
  static constexpr bool buffered = true;
  using Held = const Value*;

  // Stands before `root`, which must outlive the reader.
  explicit TreeReader(const Value& root) : current_(&root) {}

  Next peek();
  bool read_null();
  bool read_bool(bool& out);
  bool read_number(Value& out);
  bool read_string(std::string& out);
  bool read_string_view(std::string_view& out);
  bool begin_array();
  bool next_element();
  bool begin_object();
  bool next_key(std::string_view& key);
  bool skip_value();
  bool read_value(Value& out);
  // Points into the tree: no copy.
  bool hold(Held& out);
  static const Value& held_value(const Held& held) { return *held; }
  bool finish();

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  void fail(std::string message);

 private:
  struct Frame {
    const Value* container;
    std::size_t index;
  };
  const Value* take(Kind kind, std::string_view expected);

  std::vector<Frame> frames_;
  const Value* current_;  // the value at the position; null once consumed
  std::string error_;
};

// Parses a whole text into a tree by the rules of `Reader`, trailing text
// refused. On failure gives nothing and, when `error` is given, its text.
std::optional<Value> parse(std::string_view text, std::string* error = nullptr);

}  // namespace zel::json
