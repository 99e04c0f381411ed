/*
 * Builds TOML text by appending to one string, out_, in the order of the calls. The key writers
 * share begin() for the "key = " part, and the pretty writers render their elements first and
 * leave the layout to pretty_array. Since a section header claims the keys after it, top-level
 * keys have to be written before the first call of table().
 */
#include "config/toml_writer.h"

#include <fmt/format.h>

namespace zel::config {

// An empty key is not bare and comes out as "". A dot also forces quotes: a.b written bare would
// mean key b inside table a, whereas "a.b" is one key.
std::string TomlWriter::key_text(std::string_view key) {
  bool bare = !key.empty();
  for (char c : key)
    bare = bare && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-');
  return bare ? std::string(key) : quoted(key);
}

std::string TomlWriter::quoted(std::string_view value) {
  std::string out = "\"";
  // The unsigned type matters: as signed char, bytes from 0x80 up would be negative and fall under
  // the control character test below. They are copied unchanged, so the output is valid UTF-8 only
  // if the value is.
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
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
    // The separator goes before every element but the first, so an empty array gives "[]" and no
    // comma trails.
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

// The elements must already be TOML text, with strings quoted, because they are inserted as they
// are.
void TomlWriter::pretty_array(std::string_view key, const std::vector<std::string>& elements) {
  begin(key);
  // Zero or one element stays on the key's line: the results are "[]" and "[x]".
  if (elements.size() < 2) {
    out_ += '[';
    if (!elements.empty()) out_ += elements.front();
    out_ += "]\n";
    return;
  }
  out_ += "[\n";
  for (const std::string& element : elements) {
    out_ += "    ";
    out_ += element;
    // The comma after the last element is valid, since TOML allows a trailing comma in arrays.
    out_ += ",\n";
  }
  out_ += "]\n";
}

void TomlWriter::pretty_string_array(std::string_view key, const std::vector<std::string>& values) {
  std::vector<std::string> elements;
  elements.reserve(values.size());
  for (const std::string& value : values) elements.push_back(quoted(value));
  pretty_array(key, elements);
}

void TomlWriter::pretty_integer_array(std::string_view key,
                                      const std::vector<std::int64_t>& values) {
  std::vector<std::string> elements;
  elements.reserve(values.size());
  for (std::int64_t value : values) elements.push_back(std::to_string(value));
  pretty_array(key, elements);
}

void TomlWriter::pretty_byte_arrays(std::string_view key,
                                    const std::vector<std::vector<std::uint8_t>>& values) {
  std::vector<std::string> elements;
  elements.reserve(values.size());
  for (const auto& bytes : values) {
    // An inner array is rendered as a single element, so {{1, 2}, {3}} puts "[1, 2]," and "[3],"
    // on lines of their own.
    std::string element = "[";
    for (std::size_t j = 0; j < bytes.size(); ++j) {
      if (j) element += ", ";
      element += std::to_string(bytes[j]);
    }
    element += ']';
    elements.push_back(std::move(element));
  }
  pretty_array(key, elements);
}

void TomlWriter::table(std::string_view name) {
  // A blank line separates the section from what precedes it, but a file that starts with a
  // section gets none at the top.
  if (!out_.empty()) out_ += '\n';
  out_ += '[';
  out_ += key_text(name);
  out_ += "]\n";
}

}  // namespace zel::config
