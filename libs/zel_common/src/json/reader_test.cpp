/*
 * Tests the text parser and both pull readers, mostly by parsing a text, writing the tree back in
 * compact form and comparing strings. One template walk is run over both readers to show that they
 * report the same structure. Further tests cover lasting errors, values left unconsumed, values
 * held for later, and the exact wording of error messages.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/writer.h"

namespace zel::json {
namespace {

std::string compact(const Value& v) {
  std::string out;
  Writer w(out);
  w.value(v);
  return out;
}

// Builds depth empty arrays inside one another: nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct ParseCase {
  std::string text;
  const char* expected;  // compact re-write, or nullptr when the text is refused
};

// The written form shows which kind a number was given: 18446744073709551615 comes back unchanged
// as an integer, while one more comes back with ".0" as a real. Duplicate keys and member order
// must survive as well. Refused texts must also leave a non-empty error.
TEST(JsonParse, AcceptsAndRefusesAsTheWireNeeds) {
  const ParseCase cases[] = {
      {" {\"a\":1,\"b\":[true,false,null],\"a\":\"x\"} \r\n\t",
       R"({"a":1,"b":[true,false,null],"a":"x"})"},
      {R"({"z":1,"a":2})", R"({"z":1,"a":2})"},
      {"-0", "-0.0"},
      {"1.0", "1.0"},
      {"0", "0"},
      {"-1", "-1"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "18446744073709551616.0"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9223372036854775808.0"},
      {"1e2", "100.0"},
      {"1E-400", "0.0"},
      {"-0.0000e-99999999999999999999", "-0.0"},
      {R"("\ud83d\ude00\u00e9\/\b")", "\"\xF0\x9F\x98\x80\xC3\xA9/\\b\""},
      {"\"\xC3\xA9\x7F\"", "\"\xC3\xA9\x7F\""},
      {nested(kMaxDepth), nullptr},  // placeholder replaced below
      {"1e400", nullptr},
      {"-1e400", nullptr},
      {std::string(1, '1').append(400, '0').append(".0"), nullptr},
      {"\xEF\xBB\xBF{}", nullptr},
      {R"({"t":"Close"}x)", nullptr},
      {"{} {}", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"01", nullptr},
      {"1.", nullptr},
      {".5", nullptr},
      {"+1", nullptr},
      {"1e", nullptr},
      {"-", nullptr},
      {"[1,]", nullptr},
      {"[,1]", nullptr},
      {R"({"a":1,})", nullptr},
      {R"({"a" 1})", nullptr},
      {"{1:2}", nullptr},
      {"[1 2]", nullptr},
      {"nul", nullptr},
      {"True", nullptr},
      {R"("\ud800")", nullptr},
      {R"("\udc00")", nullptr},
      {R"("\ud800\u0041")", nullptr},
      {R"("\x")", nullptr},
      {R"("\u12")", nullptr},
      {"\"a\nb\"", nullptr},
      {"\"\xC3\"", nullptr},
      {"\"\xC0\xAF\"", nullptr},
      {"\"\xED\xA0\x80\"", nullptr},
      {"\"\xF4\x90\x80\x80\"", nullptr},
      {"\"abc", nullptr},
      {"[1", nullptr},
      {nested(kMaxDepth + 1), nullptr},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    std::string error;
    auto v = parse(c.text, &error);
    // The deepest permitted nesting has nullptr in the table but must be accepted, so it is
    // recognised by its text and compared with itself; the continue keeps it from the refusal
    // check below.
    if (c.text == nested(kMaxDepth)) {
      ASSERT_TRUE(v.has_value()) << error;
      EXPECT_EQ(compact(*v), c.text);
      continue;
    }
    if (c.expected == nullptr) {
      EXPECT_FALSE(v.has_value()) << compact(*v);
      EXPECT_FALSE(error.empty());
    } else {
      ASSERT_TRUE(v.has_value()) << error;
      EXPECT_EQ(compact(*v), c.expected);
    }
  }
}

// integer_as gives nothing when the value does not fit the type asked for: 255 fits uint8_t and
// 256 does not, and -1 is refused for uint64_t but not for int32_t. A real such as 1.0 is refused
// even though its value is whole.
TEST(JsonParse, TellsIntegersFromRealsAndBoundsRanges) {
  auto v = parse("[-0,1.0,255,256,-1,4294967295,-2147483648]");
  ASSERT_TRUE(v);
  const auto& a = v->as_array();
  EXPECT_TRUE(a[0].is_real());
  EXPECT_TRUE(std::signbit(a[0].as_real()));
  EXPECT_TRUE(a[1].is_real());
  EXPECT_FALSE(a[1].integer_as<std::int64_t>());
  EXPECT_EQ(a[2].integer_as<std::uint8_t>(), 255);
  EXPECT_FALSE(a[3].integer_as<std::uint8_t>());
  EXPECT_FALSE(a[4].integer_as<std::uint64_t>());
  EXPECT_EQ(a[4].integer_as<std::int32_t>(), -1);
  EXPECT_EQ(a[5].integer_as<std::uint32_t>(), 4294967295u);
  EXPECT_FALSE(a[5].integer_as<std::int32_t>());
  EXPECT_EQ(a[6].integer_as<std::int32_t>(), INT32_MIN);
}

TEST(JsonParse, ErrorNamesThePosition) {
  std::string error;
  EXPECT_FALSE(parse("{\"a\":1}\n  x", &error));
  EXPECT_EQ(error, "trailing characters at line 2 column 3");
}

// Walks {"k":[1,"s",{}],"k":null} member by member; both readers must agree.
template <typename R>
std::string walk(R& r) {
  // The log records what was seen: "n" and the number, "s" and the string, "?" for a skipped
  // value, ";" after each member. Results inside the loop are not checked, because any failure
  // persists and finish turns it into a "fail" text.
  std::string log;
  std::string_view key;
  if (!r.begin_object()) return "fail";
  while (r.next_key(key)) {
    log += std::string(key) + ":";
    if (r.peek() == Next::Array) {
      r.begin_array();
      while (r.next_element()) {
        switch (r.peek()) {
          case Next::Number: {
            Value n;
            r.read_number(n);
            log += 'n';
            log += std::to_string(*n.template integer_as<int>());
            break;
          }
          case Next::String: {
            std::string s;
            r.read_string(s);
            log += "s" + s;
            break;
          }
          default:
            r.skip_value();
            log += "?";
        }
      }
    } else {
      r.read_null();
      log += "null";
    }
    log += ";";
  }
  return r.finish() ? log : "fail: " + r.error();
}

TEST(JsonPullReaders, StraightAndTreeReadersWalkAlike) {
  const std::string text = R"({"k":[1,"s",{"x":[]}],"k":null})";
  Reader straight(text);
  auto tree = parse(text);
  ASSERT_TRUE(tree);
  TreeReader buffered(*tree);
  // In "k:n1ss?;" the parts are n1 for the number 1, ss for the string "s", and ? for the skipped
  // object.
  EXPECT_EQ(walk(straight), "k:n1ss?;k:null;");
  EXPECT_EQ(walk(buffered), "k:n1ss?;k:null;");
}

TEST(JsonPullReaders, FailuresAreStickyAndFirstWins) {
  Reader r(R"(["a",2])");
  ASSERT_TRUE(r.begin_array());
  ASSERT_TRUE(r.next_element());
  bool b;
  // A kind mismatch marks the reader as failed, so the later fail call must not replace the
  // message, and next_element must refuse although another element remains.
  EXPECT_FALSE(r.read_bool(b));
  const std::string first = r.error();
  r.fail("later");
  EXPECT_EQ(r.error(), first);
  EXPECT_FALSE(r.next_element());
  EXPECT_FALSE(r.finish());

  auto tree = parse(R"({"a":"x"})");
  TreeReader t(*tree);
  EXPECT_FALSE(t.begin_array());
  EXPECT_EQ(t.error(), "invalid type: map, expected a sequence");
  // After the mismatch the object is still unread, yet peek gives None because the error is tested
  // first.
  EXPECT_EQ(t.peek(), Next::None);
}

// The two readers notice the omission differently: Reader finds "1" where a comma or bracket
// should be, and TreeReader finds its current value still set.
TEST(JsonPullReaders, UnconsumedValueIsAnError) {
  Reader r("[1,2]");
  ASSERT_TRUE(r.begin_array());
  ASSERT_TRUE(r.next_element());
  EXPECT_FALSE(r.next_element());  // "1" was not consumed
  EXPECT_FALSE(r.ok());

  auto tree = parse("[1,2]");
  TreeReader t(*tree);
  ASSERT_TRUE(t.begin_array());
  ASSERT_TRUE(t.next_element());
  EXPECT_FALSE(t.next_element());
  EXPECT_FALSE(t.ok());
}

TEST(JsonPullReaders, HoldKeepsAValueForLater) {
  const std::string text = R"({"c":{"deep":[1]},"t":"x"})";
  Reader r(text);
  std::string_view key;
  ASSERT_TRUE(r.begin_object());
  ASSERT_TRUE(r.next_key(key));
  Reader::Held held;
  // Reader parses the held value into a tree of its own, so reading can go on to "t" and finish
  // before the held part is looked at.
  ASSERT_TRUE(r.hold(held));
  ASSERT_TRUE(r.next_key(key));
  EXPECT_EQ(key, "t");
  ASSERT_TRUE(r.skip_value());
  EXPECT_FALSE(r.next_key(key));
  EXPECT_TRUE(r.finish());
  // This reader borrows held, which must therefore stay alive while later is in use.
  TreeReader later(Reader::held_value(held));
  ASSERT_TRUE(later.begin_object());
  ASSERT_TRUE(later.next_key(key));
  EXPECT_EQ(key, "deep");
}

// Fixes the exact wording that TreeReader puts into its type errors: describe supplies the part
// after "invalid type:", and the caller names what was expected.
TEST(JsonValue, DescribesValuesForErrorTexts) {
  EXPECT_EQ(describe(Value()), "null");
  EXPECT_EQ(describe(Value::boolean(true)), "boolean `true`");
  EXPECT_EQ(describe(Value::integer(-5)), "integer `-5`");
  EXPECT_EQ(describe(Value::real(1.5)), "floating point `1.5`");
  EXPECT_EQ(describe(Value::string("ab")), "string \"ab\"");
  EXPECT_EQ(describe(Value::array()), "sequence");
  EXPECT_EQ(describe(Value::object()), "map");
  EXPECT_EQ(invalid_type("string \"x\"", "struct Config"),
            "invalid type: string \"x\", expected struct Config");
  EXPECT_EQ(invalid_length(0, "a tuple of size 2"), "invalid length 0, expected a tuple of size 2");
  EXPECT_EQ(duplicate_field("salt"), "duplicate field `salt`");
}

}  // namespace
}  // namespace zel::json
