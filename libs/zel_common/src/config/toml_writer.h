// Writer of the configuration files' TOML layout: plain keys first, in the
// order the record gives them, then one section per table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel::config {

class TomlWriter {
 public:
  void string(std::string_view key, std::string_view value);
  void integer(std::string_view key, std::int64_t value);
  void boolean(std::string_view key, bool value);
  void string_array(std::string_view key, const std::vector<std::string>& values);
  void integer_array(std::string_view key, const std::vector<std::int64_t>& values);
  // [[1, 2], [3]]: one inner array per byte string.
  void byte_arrays(std::string_view key, const std::vector<std::vector<std::uint8_t>>& values);
  // The pretty layout: an array of two or more elements one element a line,
  // indented four spaces, each line ending with a comma; shorter arrays stay
  // on one line. Nested byte strings stay on one line each.
  void pretty_string_array(std::string_view key, const std::vector<std::string>& values);
  void pretty_integer_array(std::string_view key, const std::vector<std::int64_t>& values);
  void pretty_byte_arrays(std::string_view key,
                          const std::vector<std::vector<std::uint8_t>>& values);
  // Starts a "[name]" section; the keys that follow belong to it.
  void table(std::string_view name);

  const std::string& text() const { return out_; }

  // Bare key when it is made of A-Z a-z 0-9 _ -, quoted otherwise.
  static std::string key_text(std::string_view key);
  // Basic string with the escapes TOML requires.
  static std::string quoted(std::string_view value);

 private:
  void begin(std::string_view key);
  void pretty_array(std::string_view key, const std::vector<std::string>& elements);
  std::string out_;
};

}  // namespace zel::config
