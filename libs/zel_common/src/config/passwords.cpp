/*
 * Manages the one-time password, the permanent password and the salt. The one-time password lives
 * only in memory behind its own lock, while the other two belong to the CONFIG record and are
 * stored while its write lock is held. Getters that may have to create a value look under a shared
 * lock first, then look again under the exclusive lock, so concurrent first callers agree on one
 * result.
 */
#include <sodium.h>

#include <mutex>
#include <shared_mutex>

#include "config/config.h"
#include "config/record_holders.h"
#include "config/settings_maps.h"
#include "config/trusted_devices.h"

namespace zel::config {
namespace {

// The value is empty until a password is first asked for, and again after
// reset_temporary_password.
struct TemporaryPassword {
  std::shared_mutex lock;
  std::optional<std::string> value;
};

TemporaryPassword& temporary() {
  static TemporaryPassword t;
  return t;
}

}  // namespace

// The alphabet must not be empty, because its size is the divisor below.
std::string random_text(std::size_t length, std::string_view alphabet) {
  // The system generator works without it; a failure only costs speed.
  [[maybe_unused]] static const bool initialised = sodium_init() >= 0;
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    std::uint64_t draw = 0;
    randombytes_buf(&draw, sizeof draw);
    // With a 64-bit draw the remainder favours the first characters by a negligible amount for an
    // alphabet of this kind of size.
    out += alphabet[draw % alphabet.size()];
  }
  return out;
}

std::string generate_temporary_password() {
  const std::string length_option = get_option("temporary-password-length");
  // Only the exact texts "10" and "8" count; "12", "08" and " 8" all give 6.
  const std::size_t length = length_option == "10" ? 10 : length_option == "8" ? 8 : 6;
  const bool numeric = get_option("allow-numeric-one-time-password") == "Y";
  return random_text(length, numeric ? kNumericAlphabet : kDefaultAlphabet);
}

std::string get_temporary_password() {
  {
    std::shared_lock lock(temporary().lock);
    if (temporary().value) return *temporary().value;
  }
  // Generated before the exclusive lock is taken, so the option reads do not run under it. If
  // another thread got there first, this password is discarded and the other one returned.
  std::string fresh = generate_temporary_password();
  std::unique_lock lock(temporary().lock);
  if (!temporary().value) temporary().value = std::move(fresh);
  return *temporary().value;
}

// Replaces the value even when one exists, which is how changed length or alphabet options take
// effect.
void update_temporary_password() {
  std::string fresh = generate_temporary_password();
  std::unique_lock lock(temporary().lock);
  temporary().value = std::move(fresh);
}

std::string get_permanent_password() {
  {
    auto lock = detail::CONFIG().read_lock();
    if (!detail::CONFIG().record().password.empty()) return detail::CONFIG().record().password;
  }
  // An empty stored password means none was set, so the preset applies, or the empty text when
  // there is no preset.
  return HARD_SETTINGS().get("password").value_or("");
}

// Setting the empty text clears the stored password, which brings a preset back into force.
void set_permanent_password(std::string password) {
  if (BUILDIN_SETTINGS().is_switch_set("disable-change-permanent-password")) return;
  // A preset equal to the new password is skipped only while nothing is stored. If "mine" is
  // stored, setting "preset" is a real change and goes on to be written.
  if (auto preset = HARD_SETTINGS().get("password"); preset && *preset == password) {
    auto lock = detail::CONFIG().read_lock();
    // The preset is already the password in force.
    if (detail::CONFIG().record().password.empty()) return;
  }
  auto lock = detail::CONFIG().write_lock();
  Config& c = detail::CONFIG().record();
  if (c.password == password) return;
  c.password = std::move(password);
  detail::store_current_config();
  // Devices trusted under the old password must be trusted again.
  set_trusted_devices({});
}

bool can_hide_cm() {
  return get_option("approve-mode") == "password" &&
         get_option("verification-method") == "use-permanent-password" &&
         get_option("allow-hide-cm") == "Y";
}

std::string get_salt() {
  {
    auto lock = detail::CONFIG().read_lock();
    if (!detail::CONFIG().record().salt.empty()) return detail::CONFIG().record().salt;
  }
  auto lock = detail::CONFIG().write_lock();
  Config& c = detail::CONFIG().record();
  // Another thread may have made the salt between the two locks; replacing it would leave that
  // caller with a salt that no longer matches the record.
  if (c.salt.empty()) {
    c.salt = random_text(6, kDefaultAlphabet);
    detail::store_current_config();
  }
  return c.salt;
}

void set_salt(std::string salt) {
  auto lock = detail::CONFIG().write_lock();
  if (detail::CONFIG().record().salt == salt) return;
  detail::CONFIG().record().salt = std::move(salt);
  detail::store_current_config();
}

namespace detail {

void reset_temporary_password() {
  std::unique_lock lock(temporary().lock);
  temporary().value.reset();
}

}  // namespace detail
}  // namespace zel::config
