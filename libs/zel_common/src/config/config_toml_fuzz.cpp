// Any configuration file either fails to load or gives records that write
// and read back equal.
#include <toml++/toml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.h"
#include "config/local_config.h"
#include "config/toml_writer.h"

namespace {

// Reads a record, writes it, and reads the written text back. A refused table is a valid outcome.
template <typename R>
void check(const toml::table& table) {
  bool lossy = false;
  auto record = R::read_toml(table, lossy);
  if (!record) return;
  zel::config::TomlWriter writer;
  record->write_toml(writer);
  toml::table again;
  try {
    again = toml::parse(writer.text());
  } catch (const toml::parse_error&) {
    // The writer must produce valid TOML for every record the reader accepts.
    std::abort();
  }
  bool lossy_again = false;
  auto back = R::read_toml(again, lossy_again);
  // The first read may lose data, but the second may not, since whatever did not fit is already
  // gone.
  if (!back || !(*back == *record) || lossy_again) std::abort();
  (void)record->debug_form();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  toml::table table;
  try {
    table = toml::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const toml::parse_error&) {
    return 0;
  }
  // All three readers get the same table, so each also meets foreign keys.
  check<zel::config::Config>(table);
  check<zel::config::Config2>(table);
  check<zel::config::LocalConfig>(table);
  return 0;
}
