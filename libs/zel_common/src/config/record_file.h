// The load and store cycles of the persistent records.
//
// A record type R supplies:
//   R{}                                               its default value
//   static std::optional<R> read_toml(const toml::table&, bool& lossy)
//       nothing when the document is fatal for the record ("Bad TOML data");
//       sets `lossy` when a field fell back to its default for a wrong form
//   void write_toml(TomlWriter&) const                its fields in file order
//   std::string debug_form() const                    never shows secrets
#pragma once

#include <toml++/toml.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/toml_writer.h"
#include "log/log.h"

namespace zel::config {

// A loaded record and whether the file held something the record could not
// keep; when set, the next store keeps the old file as "<file>.bak".
template <typename R>
struct LoadedRecord {
  R record{};
  bool keep_backup = false;
};

namespace detail {

struct RecordText {
  enum class Kind { Missing, Ok, Failed } kind = Kind::Missing;
  std::string text;   // without a leading byte-order mark
  std::string error;  // text of the failure when Failed
};

// Steps up to the TOML reading: open, read, check UTF-8, skip the BOM.
RecordText read_record_text(const std::filesystem::path& path);
void log_load_failure(const std::filesystem::path& path, std::string_view error);
// Creates a fresh temporary file beside `target` (mode 0600, never through a
// link), sets `temp` to its path and returns the open descriptor, or -1.
int create_temporary_file(const std::filesystem::path& target, std::filesystem::path& temp);

}  // namespace detail

inline constexpr std::string_view kBadToml = "Bad TOML data";

// Never fails: a missing file gives the default silently; any other problem
// logs one Error line and gives the default.
template <typename R>
LoadedRecord<R> load_record_file(const std::filesystem::path& path) {
  using detail::RecordText;
  RecordText text = detail::read_record_text(path);
  if (text.kind == RecordText::Kind::Missing) return {};
  std::string error = text.error;
  LoadedRecord<R> loaded;
  if (text.kind == RecordText::Kind::Ok) {
    try {
      toml::table table = toml::parse(text.text);
      bool lossy = false;
      if (auto record = R::read_toml(table, lossy)) {
        loaded.record = std::move(*record);
        loaded.keep_backup = lossy;
        ZLOG_TRACE("{}", loaded.record.debug_form());
        return loaded;
      }
    } catch (const toml::parse_error&) {
    }
    error = std::string(kBadToml);
  }
  detail::log_load_failure(path, error);
  loaded.keep_backup = true;
  ZLOG_TRACE("{}", loaded.record.debug_form());
  return loaded;
}

// Writes `text` through a temporary file beside `path` and a rename; 0600.
// With `keep_backup`, an existing file is first kept as "<file>.bak".
// Returns the error text, or nothing on success. Logs nothing.
std::optional<std::string> write_record_text(const std::filesystem::path& path,
                                             std::string_view text, bool keep_backup);

// The store cycle. Failures are logged ("Failed to store {} config: {}") and
// never reach the caller; memory keeps the new values either way.
// Returns true when the file now holds the record.
bool store_record_text(std::string_view suffix, const std::filesystem::path& path,
                       std::string_view text, bool keep_backup);

// Whether `name` (a file name, no directory) has the form of a temporary file
// that a store of `target` makes: "<stem>.<pid>_ThreadId(<n>)_<t>".
bool is_temporary_name_of(const std::filesystem::path& target, std::string_view name);

// Removes what stores of `targets` left behind when they were killed between
// writing their temporary file and renaming it: regular files of that name
// form only, never a link or a directory, and never the file of a live other
// process that may still be writing it. Returns how many were removed.
std::size_t remove_leftover_temporary_files(const std::vector<std::filesystem::path>& targets);

template <typename R>
bool store_record_file(std::string_view suffix, const std::filesystem::path& path, const R& record,
                       bool keep_backup = false) {
  TomlWriter writer;
  record.write_toml(writer);
  return store_record_text(suffix, path, writer.text(), keep_backup);
}

}  // namespace zel::config
