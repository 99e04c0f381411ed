/*
 * Appends compact JSON to a borrowed string while the caller walks its data. Values pass through
 * before_value(), which decides on a comma from a stack holding one flag per open container. key()
 * places the comma of a member itself and sets after_key_, so that the value after the colon gets
 * none. value() writes a whole tree by recursing through these same calls.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zel::json {

// For [1,2], begin_array() pushes false; the 1 finds false, writes no comma and sets true; the 2
// finds true and writes one. At top level the stack is empty and no comma is placed.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) {
    if (has_items_.back()) out_.push_back(',');
    has_items_.back() = true;
  }
}

void Writer::null() {
  before_value();
  out_.append("null");
}

void Writer::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
}

void Writer::integer(std::int64_t n) {
  before_value();
  // The longest 64-bit integer text has 20 characters, so the conversion cannot run out of room.
  // to_chars adds no terminator; r.ptr marks the end.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::unsigned_integer(std::uint64_t n) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::float32(float f) {
  before_value();
  append_float32(out_, f);
}

void Writer::string(std::string_view text) {
  before_value();
  append_string(out_, text);
}

// The whole list counts as one value of the enclosing container, so its inner commas come from the
// index and not from the stack.
void Writer::bytes(const std::vector<std::uint8_t>& data) {
  before_value();
  out_.push_back('[');
  char buf[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i != 0) out_.push_back(',');
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(data[i]));
    out_.append(buf, r.ptr);
  }
  out_.push_back(']');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  // Pushed only after before_value(), which must still see and mark the flag of the parent
  // container.
  has_items_.push_back(false);
}

void Writer::end_array() {
  out_.push_back(']');
  if (!has_items_.empty()) has_items_.pop_back();
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  has_items_.push_back(false);
}

void Writer::key(std::string_view name) {
  if (!has_items_.empty()) {
    if (has_items_.back()) out_.push_back(',');
    has_items_.back() = true;
  }
  append_string(out_, name);
  out_.push_back(':');
  after_key_ = true;
}

void Writer::end_object() {
  out_.push_back('}');
  if (!has_items_.empty()) has_items_.pop_back();
}

void Writer::raw(std::string_view json) {
  before_value();
  out_.append(json);
}

// Recursion goes as deep as the tree is nested.
void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      null();
      return;
    case Kind::Bool:
      boolean(v.as_bool());
      return;
    case Kind::Integer:
      if (v.is_negative_integer())
        integer(*v.integer_as<std::int64_t>());
      else
        unsigned_integer(*v.integer_as<std::uint64_t>());
      return;
    case Kind::Real: {
      before_value();
      double d = v.as_real();
      // JSON has no text for infinity or NaN.
      if (!std::isfinite(d)) {
        out_.append("null");
        return;
      }
      char buf[32];
      // Without a format argument to_chars takes the shorter of fixed and scientific notation: 2.0
      // gives "2" and then needs the ".0" below, while 1e20 gives "1e+20" and stays as it is.
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
      out_.append(text);
      // Keep a real a real when read back.
      if (text.find_first_of(".eE") == std::string_view::npos) out_.append(".0");
      return;
    }
    case Kind::String:
      string(v.as_string());
      return;
    case Kind::Array:
      begin_array();
      for (const Value& item : v.as_array()) value(item);
      end_array();
      return;
    case Kind::Object:
      begin_object();
      for (const Member& m : v.as_object()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      return;
  }
}

// Bytes that need no escape are copied in whole runs; `run` is the start of the part not yet
// copied.
void Writer::append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and pass for control
    // characters.
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

// Takes the shortest digits from to_chars and sets the decimal point itself. 123.25 arrives as
// "1.2325e+02", so digits is "12325", the exponent 2 and n 3, which gives "123.25".
void Writer::append_float32(std::string& out, float f) {
  if (!std::isfinite(f)) {
    out.append("null");
    return;
  }
  if (f == 0.0f) {
    out.append(std::signbit(f) ? "-0.0" : "0.0");
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  int n = exponent + 1;  // position of the decimal point after the first digit
  if (negative) out.push_back('-');
  const auto size = static_cast<int>(digits.size());
  if (n >= 1 && n <= 13) {
    // All digits lie before the point, so zeros fill the gap: 1e12 has one digit and n 13, hence
    // twelve zeros and ".0".
    if (size <= n) {
      out.append(digits);
      out.append(static_cast<std::size_t>(n - size), '0');
      out.append(".0");
    } else {
      out.append(digits, 0, static_cast<std::size_t>(n));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(n));
    }
  } else if (n >= -5 && n <= 0) {
    // 0.00123 has n -2, so two zeros come before "123". The lower bound -5 is 0.000001; 1e-7 has n
    // -6 and takes the exponent form.
    out.append("0.");
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (size > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    // to_string() gives neither a plus sign nor padding, so the result is "1e13" and "1e-7", not
    // "1e+13" and "1e-07".
    out.append(std::to_string(n - 1));
  }
}

}  // namespace zel::json
