/*
 * Implements two pull parsers with the same calls: one moves a byte offset through JSON text, the
 * other a pointer through a parsed tree. Both keep a stack of open containers and an error string
 * whose being non-empty is itself the failed state. A caller peeks, consumes one value, and steps
 * containers with next_element or next_key; these return false both at the end and on failure, so
 * loops must check ok() afterwards. The recursive read_value and skip_value are built from those
 * calls, and parse joins read_value with finish.
 */
#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace zel::json {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Spreads the code point over one to four bytes: U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 =
// A9. Surrogates are not checked here; lex_string joins or refuses them before calling.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the valid UTF-8 sequence at p (first byte >= 0x80), 0 if invalid.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  unsigned char c = *p;
  std::size_t extra;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // The lead byte and all its continuation bytes must lie before end, or the loop below would read
  // past the text. A C3 as the last byte leaves 1 byte for extra = 1 and is refused.
  if (static_cast<std::size_t>(end - p) <= extra) return 0;
  for (std::size_t i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // The lead and continuation tests alone let some bad values through: ED A0 80 decodes to 0xD800,
  // a surrogate, and F4 90 80 80 to 0x110000, past the last code point.
  if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return extra + 1;
}

}  // namespace

Reader::Reader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

void Reader::fail(std::string message) {
  // An empty message is replaced because ok() tests error_ for emptiness; storing it as given
  // would leave the reader looking healthy.
  if (error_.empty()) error_ = message.empty() ? std::string("read failed") : std::move(message);
}

// Returns false in every case, so callers can write `return syntax(...)`. Line and column are
// counted from the start of the text only when a first error is recorded, which keeps normal
// reading free of that work. Columns count bytes, so a two-byte character advances the column by
// 2.
bool Reader::syntax(std::string_view message) {
  if (!error_.empty()) return false;
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  error_ = std::string(message) + " at line " + std::to_string(line) + " column " +
           std::to_string(column);
  return false;
}

void Reader::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Skips white space but leaves the value itself, so after success pos_ is at its first byte and a
// second peek gives the same answer. The kind is judged from that byte alone: "nul" counts as Null
// here and fails later in expect_literal.
Next Reader::peek() {
  if (!ok()) return Next::None;
  skip_ws();
  if (pos_ >= text_.size()) {
    syntax("EOF while parsing a value");
    return Next::None;
  }
  switch (text_[pos_]) {
    case 'n':
      return Next::Null;
    case 't':
    case 'f':
      return Next::Bool;
    case '"':
      return Next::String;
    case '[':
      return Next::Array;
    case '{':
      return Next::Object;
    case '-':
      return Next::Number;
    default:
      if (is_digit(text_[pos_])) return Next::Number;
      syntax("expected value");
      return Next::None;
  }
}

bool Reader::expect_literal(std::string_view word) {
  // substr shortens at the end of the text, so a cut-off word compares unequal instead of reading
  // past the end. What follows the word is not looked at: in "nullx" the x is left for
  // next_element, next_key or finish to refuse.
  if (text_.substr(pos_, word.size()) != word) return syntax("expected value");
  pos_ += word.size();
  return true;
}

bool Reader::read_null() {
  // When peek returns None it has already recorded an error, so only a mismatch of kind is
  // reported here. The other typed reads of this class follow the same pattern.
  if (peek() != Next::Null) return ok() ? syntax("expected null") : false;
  return expect_literal("null");
}

bool Reader::read_bool(bool& out) {
  if (peek() != Next::Bool) return ok() ? syntax("expected a boolean") : false;
  if (text_[pos_] == 't') {
    out = true;
    return expect_literal("true");
  }
  out = false;
  return expect_literal("false");
}

// Checks the JSON number grammar by hand before converting, because from_chars is laxer and would
// take forms such as "01" or "1.". Plain integers are tried first as 64-bit values; whatever does
// not fit goes on to the double conversion.
bool Reader::read_number(Value& out) {
  if (peek() != Next::Number) return ok() ? syntax("expected a number") : false;
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= text_.size() || !is_digit(text_[pos_])) return syntax("invalid number");
  // Leading digits: a lone 0 or 1-9 followed by digits.
  const std::size_t int_start = pos_;
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < text_.size() && is_digit(text_[pos_])) return syntax("invalid number");
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  const std::size_t int_end = pos_;
  bool is_real = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_real = true;
    ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return syntax("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_real = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return syntax("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (!is_real) {
    std::uint64_t magnitude = 0;
    // The digits are parsed without their sign, so the whole uint64 range is available.
    // 18446744073709551616 is one too large, makes from_chars fail and falls through to a real.
    auto [ptr, ec] = std::from_chars(text_.data() + int_start, text_.data() + int_end, magnitude);
    if (ec == std::errc() && ptr == text_.data() + int_end) {
      if (!negative) {
        out = Value::unsigned_integer(magnitude);
        return true;
      }
      // "-0" keeps its sign as a real, so integer fields refuse it.
      if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
        // The negation is done in unsigned arithmetic because a magnitude of 2^63 has no positive
        // int64 counterpart to negate. So -9223372036854775808 stays an integer, while
        // -9223372036854775809 fails the bound above and becomes a real.
        out = Value::integer(static_cast<std::int64_t>(0 - magnitude));
        return true;
      }
    }
  }
  double d = 0;
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  // Converts from start, sign included, since from_chars accepts a leading minus.
  auto [ptr, ec] = std::from_chars(first, last, d);
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the decimal exponent of the first
    // significant digit.
    long long exponent = 0;
    std::size_t e =
        std::string_view(first, static_cast<std::size_t>(last - first)).find_first_of("eE");
    if (e != std::string_view::npos) {
      long long parsed = 0;
      const char* ebegin = first + e + 1;
      // from_chars does not accept a leading plus in an exponent, so it is stepped over; a minus
      // is left for it to read.
      if (*ebegin == '+') ++ebegin;
      auto res = std::from_chars(ebegin, last, parsed);
      // An exponent too long even for long long is replaced by a large one of the same sign, since
      // only the sign of the sum below matters.
      exponent = res.ec == std::errc() ? parsed : (*ebegin == '-' ? -100000 : 100000);
    }
    std::size_t int_digits = int_end - int_start;
    bool int_zero = int_digits == 1 && text_[int_start] == '0';
    // lead places the first significant digit relative to the decimal point: 1 for "1", 3 for
    // "123", and for "0.001" it starts at 0 and drops to -2 over the two zeros.
    long long lead = int_zero ? 0 : static_cast<long long>(int_digits);
    if (int_zero) {
      std::size_t i = int_end + 1;
      while (i < pos_ && text_[i] == '0') {
        --lead;
        ++i;
      }
    }
    // "1e400" gives 400 + 1 = 401 and is refused as overflow; "1E-400" gives -400 + 1 = -399 and
    // becomes zero. A 401-digit integer part without an exponent gives 401 and is refused too.
    if (exponent + lead > 0) return syntax("number out of range");
    // Underflow is accepted as zero but keeps the sign of the text.
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != last || !std::isfinite(d)) {
    return syntax("number out of range");
  }
  out = Value::real(d);
  return true;
}

// Without escapes the result is a view straight into text_, with no copy. The first backslash
// switches to scratch_, where plain runs and decoded escapes are joined. scratch_ is reused, so a
// later string with escapes overwrites an earlier result.
bool Reader::lex_string(std::string_view& out) {
  // pos_ is at the opening quotation mark.
  ++pos_;
  const auto* base = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* end = base + text_.size();
  std::size_t run_start = pos_;
  bool escaped = false;
  while (true) {
    // Fast scan of plain bytes.
    const unsigned char* p = base + pos_;
    while (p < end && *p >= 0x20 && *p != '"' && *p != '\\' && *p < 0x80) ++p;
    pos_ = static_cast<std::size_t>(p - base);
    if (p >= end) return syntax("EOF while parsing a string");
    unsigned char c = *p;
    if (c == '"') {
      if (escaped) {
        // Adds the plain bytes after the last escape, which have not been copied yet.
        scratch_.append(text_.data() + run_start, pos_ - run_start);
        out = scratch_;
      } else {
        out = text_.substr(run_start, pos_ - run_start);
      }
      ++pos_;
      return true;
    }
    if (c >= 0x80) {
      std::size_t n = utf8_sequence(p, end);
      if (n == 0) return syntax("invalid UTF-8 in string");
      // A valid multi-byte sequence is only stepped over; run_start stays put, so the sequence is
      // copied with the surrounding run or covered by the view.
      pos_ += n;
      continue;
    }
    if (c < 0x20) return syntax("control character (\\u0000-\\u001F) found while parsing a string");
    // Backslash.
    if (!escaped) {
      // Cleared only at the first escape of this string; clearing at later ones would lose what
      // was already decoded.
      scratch_.clear();
      escaped = true;
    }
    // The run before the backslash must go in before the decoded character to keep the order of
    // the text.
    scratch_.append(text_.data() + run_start, pos_ - run_start);
    ++pos_;
    if (pos_ >= text_.size()) return syntax("EOF while parsing a string");
    char e = text_[pos_++];
    switch (e) {
      case '"':
        scratch_.push_back('"');
        break;
      case '\\':
        scratch_.push_back('\\');
        break;
      case '/':
        scratch_.push_back('/');
        break;
      case 'b':
        scratch_.push_back('\b');
        break;
      case 'f':
        scratch_.push_back('\f');
        break;
      case 'n':
        scratch_.push_back('\n');
        break;
      case 'r':
        scratch_.push_back('\r');
        break;
      case 't':
        scratch_.push_back('\t');
        break;
      case 'u': {
        auto hex4 = [&](char32_t& cp) {
          // pos_ never exceeds the text size here, so the subtraction cannot wrap. pos_ moves only
          // once all four digits are good, which leaves a reported error at the start of the
          // digits.
          if (text_.size() - pos_ < 4) return false;
          cp = 0;
          for (int i = 0; i < 4; ++i) {
            int h = hex_value(text_[pos_ + static_cast<std::size_t>(i)]);
            if (h < 0) return false;
            cp = (cp << 4) | static_cast<char32_t>(h);
          }
          pos_ += 4;
          return true;
        };
        char32_t cp;
        if (!hex4(cp)) return syntax("invalid escape");
        // A low surrogate is valid only as the second half of a pair, which is consumed below, so
        // meeting one first is an error.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u") return syntax("lone leading surrogate in hex escape");
          pos_ += 2;
          char32_t low;
          if (!hex4(low)) return syntax("invalid escape");
          if (low < 0xDC00 || low > 0xDFFF) return syntax("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(scratch_, cp);
        break;
      }
      default:
        return syntax("invalid escape");
    }
    // The next plain run starts after the escape, so the raw escape text never reaches scratch_.
    run_start = pos_;
  }
}

bool Reader::read_string_view(std::string_view& out) {
  if (peek() != Next::String) return ok() ? syntax("expected a string") : false;
  return lex_string(out);
}

bool Reader::read_string(std::string& out) {
  std::string_view view;
  if (!read_string_view(view)) return false;
  out.assign(view);
  return true;
}

bool Reader::open(Frame frame) {
  // Checked before the push, so max_depth_ containers may be open at once and the next one fails.
  // This also bounds the recursion of read_value and skip_value.
  if (frames_.size() >= max_depth_) return syntax("recursion limit exceeded");
  ++pos_;
  frames_.push_back(frame);
  return true;
}

bool Reader::begin_array() {
  if (peek() != Next::Array) return ok() ? syntax("expected an array") : false;
  return open(Frame::ArrayFirst);
}

bool Reader::begin_object() {
  if (peek() != Next::Object) return ok() ? syntax("expected an object") : false;
  return open(Frame::ObjectFirst);
}

// Returns true with the reader before an element, but does not check that one is there: "[,1]"
// passes here and fails in the peek that follows. An element left unconsumed shows up on the next
// call, because its first byte stands where a comma or bracket is expected.
bool Reader::next_element() {
  if (!ok()) return false;
  if (frames_.empty() || (frames_.back() != Frame::Array && frames_.back() != Frame::ArrayFirst)) {
    fail("reader misuse: next_element outside an array");
    return false;
  }
  skip_ws();
  if (pos_ >= text_.size()) return syntax("EOF while parsing a list");
  char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    frames_.pop_back();
    return false;
  }
  // The first element has no comma before it; changing the frame to Array makes every later one
  // need it.
  if (frames_.back() == Frame::ArrayFirst) {
    frames_.back() = Frame::Array;
    return true;
  }
  if (c != ',') return syntax("expected `,` or `]`");
  ++pos_;
  skip_ws();
  // Gives "[1,]" its own message. If the text ends after the comma, this returns true and the next
  // peek reports the end.
  if (pos_ < text_.size() && text_[pos_] == ']') return syntax("trailing comma");
  return true;
}

// On success pos_ is just past the colon. The key may be a view of scratch_, so a caller that
// needs it after reading the value must copy it first.
bool Reader::next_key(std::string_view& key) {
  if (!ok()) return false;
  if (frames_.empty() ||
      (frames_.back() != Frame::Object && frames_.back() != Frame::ObjectFirst)) {
    fail("reader misuse: next_key outside an object");
    return false;
  }
  skip_ws();
  if (pos_ >= text_.size()) return syntax("EOF while parsing an object");
  char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    frames_.pop_back();
    return false;
  }
  if (frames_.back() == Frame::ObjectFirst) {
    frames_.back() = Frame::Object;
  } else {
    if (c != ',') return syntax("expected `,` or `}`");
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == '}') return syntax("trailing comma");
  }
  if (pos_ >= text_.size()) return syntax("EOF while parsing an object");
  if (text_[pos_] != '"') return syntax("key must be a string");
  if (!lex_string(key)) return false;
  skip_ws();
  if (pos_ >= text_.size() || text_[pos_] != ':') return syntax("expected `:`");
  ++pos_;
  return true;
}

// Goes through the ordinary read calls, so skipped text is checked as strictly as text that is
// kept.
bool Reader::skip_value() {
  switch (peek()) {
    case Next::None:
      return false;
    case Next::Null:
      return read_null();
    case Next::Bool: {
      bool b;
      return read_bool(b);
    }
    case Next::Number: {
      Value v;
      return read_number(v);
    }
    case Next::String: {
      std::string_view s;
      return read_string_view(s);
    }
    case Next::Array:
      if (!begin_array()) return false;
      while (next_element())
        if (!skip_value()) return false;
      return ok();
    case Next::Object: {
      if (!begin_object()) return false;
      std::string_view key;
      while (next_key(key))
        if (!skip_value()) return false;
      return ok();
    }
  }
  return false;
}

// Containers are built in a local and moved into out only after their closing bracket, so a
// failure leaves out as it was.
bool Reader::read_value(Value& out) {
  switch (peek()) {
    case Next::None:
      return false;
    case Next::Null:
      if (!read_null()) return false;
      out = Value();
      return true;
    case Next::Bool: {
      bool b;
      if (!read_bool(b)) return false;
      out = Value::boolean(b);
      return true;
    }
    case Next::Number:
      return read_number(out);
    case Next::String: {
      std::string_view s;
      if (!read_string_view(s)) return false;
      out = Value::string(std::string(s));
      return true;
    }
    case Next::Array: {
      if (!begin_array()) return false;
      Value::Array items;
      while (next_element()) {
        items.emplace_back();
        if (!read_value(items.back())) return false;
      }
      if (!ok()) return false;
      out = Value::array(std::move(items));
      return true;
    }
    case Next::Object: {
      if (!begin_object()) return false;
      Value::Object members;
      std::string_view key;
      while (next_key(key)) {
        // The key is copied before the value is read, since reading may overwrite scratch_.
        // Members are appended without a lookup, which keeps text order and duplicates.
        members.push_back(Member{std::string(key), Value()});
        if (!read_value(members.back().value)) return false;
      }
      if (!ok()) return false;
      out = Value::object(std::move(members));
      return true;
    }
  }
  return false;
}

bool Reader::finish() {
  if (!ok()) return false;
  if (!frames_.empty()) {
    fail("reader misuse: finish inside a container");
    return false;
  }
  skip_ws();
  if (pos_ != text_.size()) return syntax("trailing characters");
  return true;
}

// ---------------------------------------------------------------------------

void TreeReader::fail(std::string message) {
  if (error_.empty()) error_ = message.empty() ? std::string("read failed") : std::move(message);
}

Next TreeReader::peek() {
  if (!ok()) return Next::None;
  // current_ is null once a value is consumed, so reading it twice, or reading before next_element
  // or next_key supplies another, becomes a lasting error.
  if (current_ == nullptr) {
    fail("reader misuse: no value at the position");
    return Next::None;
  }
  switch (current_->kind()) {
    case Kind::Null:
      return Next::Null;
    case Kind::Bool:
      return Next::Bool;
    case Kind::Integer:
    case Kind::Real:
      return Next::Number;
    case Kind::String:
      return Next::String;
    case Kind::Array:
      return Next::Array;
    case Kind::Object:
      return Next::Object;
  }
  return Next::None;
}

// The common step of the typed reads: checks the kind, then clears current_ to mark the value
// consumed, while the returned pointer still refers to the tree. Asking for Real also accepts
// Integer, which is how read_number takes both.
const Value* TreeReader::take(Kind kind, std::string_view expected) {
  if (peek() == Next::None) return nullptr;
  const Value* v = current_;
  bool match = v->kind() == kind || (kind == Kind::Real && v->kind() == Kind::Integer);
  if (!match) {
    fail(invalid_type(describe(*v), expected));
    return nullptr;
  }
  current_ = nullptr;
  return v;
}

bool TreeReader::read_null() { return take(Kind::Null, "null") != nullptr; }

bool TreeReader::read_bool(bool& out) {
  const Value* v = take(Kind::Bool, "a boolean");
  if (v == nullptr) return false;
  out = v->as_bool();
  return true;
}

bool TreeReader::read_number(Value& out) {
  const Value* v = take(Kind::Real, "a number");
  if (v == nullptr) return false;
  out = *v;
  return true;
}

bool TreeReader::read_string_view(std::string_view& out) {
  const Value* v = take(Kind::String, "a string");
  if (v == nullptr) return false;
  out = v->as_string();
  return true;
}

bool TreeReader::read_string(std::string& out) {
  std::string_view view;
  if (!read_string_view(view)) return false;
  out.assign(view);
  return true;
}

bool TreeReader::begin_array() {
  const Value* v = take(Kind::Array, "a sequence");
  if (v == nullptr) return false;
  frames_.push_back(Frame{v, 0});
  return true;
}

bool TreeReader::begin_object() {
  const Value* v = take(Kind::Object, "a map");
  if (v == nullptr) return false;
  frames_.push_back(Frame{v, 0});
  return true;
}

bool TreeReader::next_element() {
  if (!ok()) return false;
  // A current_ that is not null means the previous element was never consumed; without this check
  // it would be skipped silently.
  if (frames_.empty() || !frames_.back().container->is_array() || current_ != nullptr) {
    fail("reader misuse: next_element");
    return false;
  }
  Frame& f = frames_.back();
  const auto& items = f.container->as_array();
  if (f.index >= items.size()) {
    frames_.pop_back();
    return false;
  }
  // The index moves on as the element is handed out, so it already names the next one when this is
  // called again.
  current_ = &items[f.index++];
  return true;
}

bool TreeReader::next_key(std::string_view& key) {
  if (!ok()) return false;
  if (frames_.empty() || !frames_.back().container->is_object() || current_ != nullptr) {
    fail("reader misuse: next_key");
    return false;
  }
  Frame& f = frames_.back();
  const auto& members = f.container->as_object();
  if (f.index >= members.size()) {
    frames_.pop_back();
    return false;
  }
  const Member& m = members[f.index++];
  key = m.key;
  current_ = &m.value;
  return true;
}

bool TreeReader::skip_value() {
  if (peek() == Next::None) return false;
  // Dropping the pointer passes over the whole subtree; no frame is pushed and nothing is walked.
  current_ = nullptr;
  return true;
}

bool TreeReader::read_value(Value& out) {
  if (peek() == Next::None) return false;
  out = *current_;
  current_ = nullptr;
  return true;
}

bool TreeReader::hold(Held& out) {
  if (peek() == Next::None) return false;
  out = current_;
  current_ = nullptr;
  return true;
}

bool TreeReader::finish() {
  if (!ok()) return false;
  if (!frames_.empty() || current_ != nullptr) {
    fail("reader misuse: finish before the value was read");
    return false;
  }
  return true;
}

std::optional<Value> parse(std::string_view text, std::string* error) {
  Reader reader(text);
  Value value;
  // Both calls are needed: "{} {}" yields a complete first value, and only finish notices the
  // rest. On success error is left untouched.
  if (reader.read_value(value) && reader.finish()) return value;
  if (error != nullptr) *error = reader.error();
  return std::nullopt;
}

}  // namespace zel::json
