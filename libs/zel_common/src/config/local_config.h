// `LocalConfig`: this machine's user-interface options and a few pieces of
// interface data. The service only reads and changes `options`, for other
// processes of the product; every other field is loaded and written back as
// it is. `LOCAL_CONFIG` is created from its file at the first use and never
// read from the file again. Thread-safe.
#pragma once

#include <toml++/toml.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/record_file.h"
#include "config/toml_writer.h"

namespace zel::config {

struct LocalConfig {
  std::string remote_id;
  std::string kb_layout_type;
  std::array<std::int32_t, 4> size{};
  std::vector<std::string> fav;
  OptionMap options;
  OptionMap ui_options;

  friend bool operator==(const LocalConfig&, const LocalConfig&) = default;

  // Lenient field by field: a wrong form gives that field's default.
  static std::optional<LocalConfig> read_toml(const toml::table& table, bool& lossy);
  void write_toml(TomlWriter& writer) const;
  // Counts only: local options carry tokens.
  std::string debug_form() const;
};

LoadedRecord<LocalConfig> load_local_config();

// `OVERRIDE_LOCAL_SETTINGS`, else the stored local options, else
// `DEFAULT_LOCAL_SETTINGS`; the empty text when none holds the key.
std::string get_local_option(std::string_view key);
// Sets, changes or removes one local option; writes the file on a change.
// "lang" set to "default" is kept with the empty value (and always written),
// so reads do not fall through to the default settings.
void set_local_option(std::string key, std::string value);

}  // namespace zel::config
