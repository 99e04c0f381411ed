/*
 * Pins the writer's exact output for string escapes, comma placement, 32-bit floats and a whole
 * tree. Apart from the comma test, results are also parsed again to show that they read back to
 * the same value.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/reader.h"

namespace zel::json {
namespace {

TEST(JsonWriter, EscapesOnlyWhatTheWireEscapes) {
  std::string text = "\"\\\n\x01/\xC3\xA9\x7F\b\t\f\r\x1B";
  // Added separately because building the string from a literal stops at the first zero byte.
  text.push_back('\0');
  std::string out;
  Writer::append_string(out, text);
  EXPECT_EQ(out, "\"\\\"\\\\\\n\\u0001/\xC3\xA9\x7F\\b\\t\\f\\r\\u001b\\u0000\"");
  // Reads back to the same text.
  auto back = parse(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->as_string(), text);
}

TEST(JsonWriter, PlacesCommasAndNoWhiteSpace) {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.integer(-1);
  // This value exceeds the int64 range, so it must go through the unsigned path.
  w.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
  w.boolean(false);
  w.null();
  w.bytes({0, 1, 255});
  w.bytes({});
  w.begin_object();
  w.end_object();
  w.end_array();
  w.key("b");
  w.string("");
  w.key("c");
  w.raw("[1]");
  w.end_object();
  EXPECT_EQ(out, R"({"a":[-1,18446744073709551615,false,null,[0,1,255],[],{}],"b":"","c":[1]})");
}

// The pairs 1e12 and 1e13, and 0.000001 and 1e-7, sit on both sides of the switch between plain
// digits and exponent form.
TEST(JsonWriter, Float32ShortestForms) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {5.0f, "5.0"},
      {1.5f, "1.5"},
      {-123.25f, "-123.25"},
      {0.5f, "0.5"},
      {0.00123f, "0.00123"},
      {0.000001f, "0.000001"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {3.4028235e38f, "3.4028235e38"},
      {0.1f, "0.1"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {std::numeric_limits<float>::infinity(), "null"},
      {std::nanf(""), "null"},
  };
  for (const Case& c : cases) {
    std::string out;
    Writer::append_float32(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
    // Infinity and NaN are written as null, on which as_real() may not be called.
    if (std::isfinite(c.value)) {
      auto back = parse(out);
      ASSERT_TRUE(back);
      // Minus zero compares equal to zero here, so only the text comparison above checks its sign.
      EXPECT_EQ(static_cast<float>(back->as_real()), c.value);
    }
  }
}

TEST(JsonWriter, TreeRoundTripsExactly) {
  // The text is already in the writer's own form, with "b" ahead of "a", so a reordering of
  // members would show up.
  const std::string text = R"({"b":[1,-2,2.5,-0.0,"\u0001"],"a":{},"b":null,"e":1e+20})";
  auto v = parse(text);
  ASSERT_TRUE(v);
  std::string out;
  Writer(out).value(*v);
  EXPECT_EQ(out, R"({"b":[1,-2,2.5,-0.0,"\u0001"],"a":{},"b":null,"e":1e+20})");
  EXPECT_EQ(parse(out), v);
}

}  // namespace
}  // namespace zel::json
