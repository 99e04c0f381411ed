// The signed custom-client file: renames the application and presets options.
//
// Read once at start-up, before the log starts and before anything derives a
// path from the application name. Nothing is changed unless every check
// (file, Base64, key, signature, JSON) passes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zel::runtime {

// The build's public key (standard Base64 of 32 bytes): a build setting,
// defined by the executable that links this library.
std::string_view custom_client_public_key();

// Errors found before the log was running; start-up logs them once it is.
using PendingErrors = std::vector<std::string>;

// "../Resources/custom.txt" beside the directory of `executable`.
std::filesystem::path custom_client_file_path(const std::filesystem::path& executable);

// Reads the file next to the running executable and applies it.
PendingErrors load_custom_client_file();
PendingErrors load_custom_client_file_at(const std::filesystem::path& executable,
                                         std::string_view public_key_base64);

// Decodes, verifies, parses and applies an already trimmed text.
PendingErrors apply_custom_client_text(std::string_view text, std::string_view public_key_base64);

// Strict standard Base64: canonical padding, zero unused bits, no white space.
bool strict_base64_decode(std::string_view text, std::vector<unsigned char>& out);

// Removes leading and trailing Unicode white space from UTF-8 text.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace zel::runtime
