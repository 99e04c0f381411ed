#include "config/toml_writer.h"

#include <fmt/format.h>

namespace zel::config {

std::string TomlWriter::key_text(std::string_view key) {
  bool bare = !key.empty();
  for (char c : key)
    bare = bare && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-');
  return bare ? std::string(key) : quoted(key);
}

std::string TomlWriter::quoted(std::string_view value) {
  std::string out = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

void TomlWriter::begin(std::string_view key) {
  out_ += key_text(key);
  out_ += " = ";
}

void TomlWriter::string(std::string_view key, std::string_view value) {
  begin(key);
  out_ += quoted(value);
  out_ += '\n';
}

void TomlWriter::integer(std::string_view key, std::int64_t value) {
  begin(key);
  out_ += std::to_string(value);
  out_ += '\n';
}

void TomlWriter::boolean(std::string_view key, bool value) {
  begin(key);
  out_ += value ? "true\n" : "false\n";
}

void TomlWriter::string_array(std::string_view key, const std::vector<std::string>& values) {
  begin(key);
  out_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out_ += ", ";
    out_ += quoted(values[i]);
  }
  out_ += "]\n";
}

void TomlWriter::integer_array(std::string_view key, const std::vector<std::int64_t>& values) {
  begin(key);
  out_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out_ += ", ";
    out_ += std::to_string(values[i]);
  }
  out_ += "]\n";
}

void TomlWriter::byte_arrays(std::string_view key,
                             const std::vector<std::vector<std::uint8_t>>& values) {
  begin(key);
  out_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out_ += ", ";
    out_ += '[';
    for (std::size_t j = 0; j < values[i].size(); ++j) {
      if (j) out_ += ", ";
      out_ += std::to_string(values[i][j]);
    }
    out_ += ']';
  }
  out_ += "]\n";
}

void TomlWriter::table(std::string_view name) {
  if (!out_.empty()) out_ += '\n';
  out_ += '[';
  out_ += key_text(name);
  out_ += "]\n";
}

}  // namespace zel::config
