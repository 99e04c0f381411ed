// Inside the configuration store: lenient readers of single TOML fields.
// A missing key leaves the field at its default; a value of the wrong form
// gives the default and sets `lossy`, so the next store keeps the old file.
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>

namespace zel::config::detail {

// A table of its own (a "[key]" header or dotted keys) rather than an inline one.
inline bool is_section(const toml::node& node) {
  const toml::table* table = node.as_table();
  return table && !table->is_inline();
}

inline void read_string(const toml::table& table, std::string_view key, std::string& out,
                        bool& lossy) {
  const toml::node* node = table.get(key);
  if (!node) return;
  if (const auto* s = node->as_string()) {
    out = s->get();
  } else {
    out.clear();
    lossy = true;
  }
}

inline void read_bool(const toml::table& table, std::string_view key, bool& out, bool& lossy) {
  const toml::node* node = table.get(key);
  if (!node) return;
  if (const auto* b = node->as_boolean()) {
    out = b->get();
  } else {
    out = false;
    lossy = true;
  }
}

// An integer within the signed 32-bit range, else 0.
inline std::optional<std::int32_t> as_i32(const toml::node& node) {
  const auto* i = node.as_integer();
  if (!i || i->get() < std::numeric_limits<std::int32_t>::min() ||
      i->get() > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(i->get());
}

inline void read_i32(const toml::table& table, std::string_view key, std::int32_t& out,
                     bool& lossy) {
  const toml::node* node = table.get(key);
  if (!node) return;
  if (auto value = as_i32(*node)) {
    out = *value;
  } else {
    out = 0;
    lossy = true;
  }
}

// A table whose values are all of one kind; anything else gives an empty map.
template <typename V, typename Map>
void read_map(const toml::table& table, std::string_view key, Map& out, bool& lossy) {
  const toml::node* node = table.get(key);
  if (!node) return;
  out.clear();
  const toml::table* entries = node->as_table();
  if (!entries) {
    lossy = true;
    return;
  }
  for (const auto& [name, value] : *entries) {
    const auto* typed = value.template as<V>();
    if (!typed) {
      out.clear();
      lossy = true;
      return;
    }
    out.insert_or_assign(std::string(name.str()), typed->get());
  }
}

}  // namespace zel::config::detail
