// Where the service keeps its state on disk, and the load and store cycles
// every persistent record goes through.
//
// Every path is computed afresh from `APP_NAME` and `ORG` on each call.
// Thread-safe: the names sit behind read-write locks.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zel::config {

inline constexpr std::string_view kInitialAppName = "Tellmora";
inline constexpr std::string_view kOrg = "com.vostrel";

// `APP_NAME`: replaced once at start-up by the custom-client loader.
std::string app_name();
void set_app_name(std::string name);
// `ORG`: never changes.
std::string org();

// HOME when set and not empty, else the real user's home from the user
// database; nothing when neither gives one.
std::optional<std::filesystem::path> home_dir();

// Replaces the user-database lookup (tests). Pass an empty function to restore.
using HomeLookup = std::function<std::optional<std::string>()>;
void set_user_database_home_lookup(HomeLookup lookup);

// <home>/Library/Preferences/<ORG>.<APP_NAME> joined with `name`, blanks of the
// names replaced by "-"; the empty path without a home directory.
std::filesystem::path config_dir_join(std::string_view name);

// Path of the configuration file for a suffix ("", "2", "_local", "_hwcodec").
std::filesystem::path config_file_path(std::string_view suffix);

// For start-up, before the first load: removes the temporary files that
// killed stores left beside the record files and their backups, and logs how
// many went.
void remove_leftover_record_temporaries();

// Socket path "/tmp/<APP_NAME>/ipc<postfix>". Creates the directory sticky and
// open to everybody (never through a symbolic link). Empty when not UTF-8.
std::string ipc_path(std::string_view postfix);

// "<home>/Library/Logs/<APP_NAME>", or "log" beside the configuration
// directory without a home directory (then the empty text).
std::string log_path();

}  // namespace zel::config
