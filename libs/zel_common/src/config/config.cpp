// Loads, stores and hands out the device's identity. The in-memory record is filled by
// `first_load_config` and holds the ID and password in plain text; `store_config` encrypts them on
// a copy on the way to the file. The key pair has a second path: `get_key_pair` reads the file
// itself and keeps the result in a cache with its own mutex, so its caller never waits for the
// record's lock. A newly made pair reaches the record later, through a detached thread that
// `wait_for_key_pair_stores` can wait for.
#define ZEL_LOG_TARGET "zel_common::config"

#include "config/config.h"

#include <fmt/format.h>
#include <sodium.h>

#include <condition_variable>
#include <system_error>
#include <thread>

#include "config/config_paths.h"
#include "config/machine_identity.h"
#include "config/password_security.h"
#include "config/record_holders.h"
#include "config/settings_maps.h"
#include "config/toml_fields.h"
#include "config/utf8.h"
#include "log/log.h"

namespace zel::config {
namespace {

// One item that is not an integer from 0 to 255 rejects the whole array: [1, 256] gives nothing,
// not one byte. An empty array gives an empty vector.
std::optional<Bytes> byte_array(const toml::node& node) {
  const toml::array* items = node.as_array();
  if (!items) return std::nullopt;
  Bytes out;
  out.reserve(items->size());
  for (const toml::node& item : *items) {
    const auto* n = item.as_integer();
    if (!n || n->get() < 0 || n->get() > 255) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(n->get()));
  }
  return out;
}

// The secret half comes first, as `write_toml` writes it. Two empty arrays are accepted and give
// the empty pair, which `get_key_pair` treats as no pair.
std::optional<KeyPair> key_pair_from(const toml::node& node) {
  const toml::array* halves = node.as_array();
  if (!halves || halves->size() != 2) return std::nullopt;
  auto secret = byte_array(*halves->get(0));
  auto pub = byte_array(*halves->get(1));
  if (!secret || !pub) return std::nullopt;
  return KeyPair{std::move(*secret), std::move(*pub)};
}

std::string bytes_debug(const Bytes& bytes) { return fmt::format("{}", fmt::join(bytes, ", ")); }

// The loader of the lazy record. It hands its local record to `store_config` instead of going
// through `CONFIG()`, whose record is what this call is still producing.
LoadedRecord<Config> first_load_config() {
  LoadedRecord<Config> loaded = load_config();
  Config& c = loaded.record;
  const Decrypted password = decrypt_or_keep(c.password);
  c.password = password.value;
  // Only remembered here: the branches below may store the file for the ID's sake anyway, and one
  // store then covers both secrets.
  const bool store_password = password.store_again;

  const Decrypted id = decrypt_or_keep(c.enc_id);
  // A decrypted `enc_id` wins over a plain `id` in the same file.
  if (id.decrypted) {
    c.id = id.value;
    if (store_password) detail::store_config(c, loaded.keep_backup);
    return loaded;
  }
  // A plain "id" from an older file: keep it and store it encrypted.
  if (!c.id.empty() && c.enc_id.empty() && !decrypt_or_keep(c.id).decrypted) {
    // An `id` that itself decrypts does not count as plain and falls through to a new ID. The
    // store moves the text into `enc_id` in the file, while `c.id` stays usable in memory.
    detail::store_config(c, loaded.keep_backup);
    return loaded;
  }
  ZLOG_WARN("ID is invalid, generating new one");
  // When all three attempts fail, the record keeps the `id` it was read with, and `get_id` tries
  // again later if that is empty.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto fresh = generate_device_id()) {
      c.id = std::move(*fresh);
      detail::store_config(c, loaded.keep_backup);
      return loaded;
    }
    ZLOG_ERROR("Failed to generate new id");
  }
  if (store_password) detail::store_config(c, loaded.keep_backup);
  return loaded;
}

// `lock` guards the pair and `pending_lock` the count of store threads. Where both are held,
// `lock` is taken first; a finishing store thread needs just the second, so it never waits for a
// caller that is reading the file under `lock`.
struct KeyPairCache {
  std::mutex lock;
  std::optional<KeyPair> pair;  // `KEY_PAIR_CACHE`

  // Detached store threads still running (tests wait for them).
  std::mutex pending_lock;
  std::condition_variable pending_done;
  int pending = 0;
};

KeyPairCache& key_pair_cache() {
  static KeyPairCache cache;
  return cache;
}

// The count changes under the mutex the waiter's condition is checked with, so the wake-up cannot
// be lost.
void key_pair_store_finished() {
  auto& cache = key_pair_cache();
  std::lock_guard lock(cache.pending_lock);
  --cache.pending;
  cache.pending_done.notify_all();
}

// Called with the cache's mutex held, so the store runs on a thread of its
// own: it needs `Config`'s lock, which is taken before that mutex.
void store_new_key_pair(KeyPair pair) {
  auto& cache = key_pair_cache();
  {
    std::lock_guard lock(cache.pending_lock);
    // Counted before the thread exists; otherwise a waiter arriving early could see zero and
    // return ahead of the store.
    ++cache.pending;
  }
  try {
    std::thread([pair = std::move(pair)]() mutable {
      {
        // The inner scope gives this lock back before the count drops, so a woken waiter finds the
        // store attempt over and the lock released.
        auto lock = detail::CONFIG().write_lock();
        detail::CONFIG().record().key_pair = std::move(pair);
        detail::store_current_config();
      }
      key_pair_store_finished();
    }).detach();
  } catch (const std::system_error& e) {
    // The pair is cached for this process; the next start makes another.
    ZLOG_ERROR("Failed to start the thread that stores the new key pair: {}", e.what());
    // No thread will do it, so the count raised above is taken back here; without this,
    // `wait_for_key_pair_stores` would block for good.
    key_pair_store_finished();
  }
}

}  // namespace

std::optional<Config> Config::read_toml(const toml::table& table, bool& lossy) {
  // A section under one of these keys rejects the whole record. A malformed `key_pair` is milder:
  // the pair stays empty and `lossy` is set.
  for (std::string_view key : {"id", "enc_id", "password", "salt", "key_confirmed"}) {
    const toml::node* node = table.get(key);
    if (node && detail::is_section(*node)) return std::nullopt;
  }
  Config c;
  detail::read_string(table, "id", c.id, lossy);
  detail::read_string(table, "enc_id", c.enc_id, lossy);
  detail::read_string(table, "password", c.password, lossy);
  detail::read_string(table, "salt", c.salt, lossy);
  if (const toml::node* node = table.get("key_pair")) {
    if (auto pair = key_pair_from(*node))
      c.key_pair = std::move(*pair);
    else
      lossy = true;
  }
  detail::read_bool(table, "key_confirmed", c.key_confirmed, lossy);
  detail::read_map<bool>(table, "keys_confirmed", c.keys_confirmed, lossy);
  return c;
}

void Config::write_toml(TomlWriter& writer) const {
  if (!id.empty()) writer.string("id", id);
  writer.string("enc_id", enc_id);
  writer.string("password", password);
  writer.string("salt", salt);
  writer.pretty_byte_arrays("key_pair", {key_pair.secret_key, key_pair.public_key});
  writer.boolean("key_confirmed", key_confirmed);
  // The table has to come last: in TOML, keys after a table header belong to that table.
  writer.table("keys_confirmed");
  for (const auto& [key, confirmed] : keys_confirmed) writer.boolean(key, confirmed);
}

std::string Config::debug_form() const {
  std::string confirmations;
  for (const auto& [key, confirmed] : keys_confirmed)
    confirmations += fmt::format("{}{:?}: {}", confirmations.empty() ? "" : ", ", key, confirmed);
  return fmt::format(
      "Config {{ id: {:?}, enc_id: {:?}, salt: {:?}, public_key: [{}], key_confirmed: {}, "
      "keys_confirmed: {{{}}} }}",
      id, enc_id, salt, bytes_debug(key_pair.public_key), key_confirmed, confirmations);
}

LoadedRecord<Config> load_config() { return load_record_file<Config>(config_file_path("")); }

namespace detail {

LazyRecord<Config>& CONFIG() {
  static LazyRecord<Config> record(&first_load_config);
  return record;
}

// Encrypts a copy, so the caller's record keeps its plain text. The attempt is counted before its
// outcome is known. `keep_backup` is cleared only after a successful write, so a failed store
// leaves the request standing for the next one.
void store_config(const Config& record, bool& keep_backup) {
  count_store(StoredRecord::Config);
  Config copy = record;
  copy.password = encrypt_or_keep(copy.password, kStoredSecretLimit, "password");
  // Made from `id`, whatever `enc_id` held before, and therefore ahead of the line that clears
  // `id`.
  copy.enc_id = encrypt_or_keep(copy.id, kStoredSecretLimit, "id");
  copy.id.clear();
  if (store_record_file("", config_file_path(""), copy, keep_backup)) keep_backup = false;
}

namespace {
// Indexed by the number behind `StoredRecord`, so its values must stay within 0 to 2.
std::atomic<int> store_counts[3];
}  // namespace

int store_count(StoredRecord record) { return store_counts[static_cast<int>(record)].load(); }
void count_store(StoredRecord record) { ++store_counts[static_cast<int>(record)]; }

// True only when a different pair was cached and has been dropped. The next `get_key_pair` then
// reads the file, so the new pair must be stored by that time to be seen.
bool invalidate_key_pair_cache_unless(const KeyPair& pair) {
  auto& cache = key_pair_cache();
  std::lock_guard lock(cache.lock);
  if (!cache.pair || *cache.pair == pair) return false;
  cache.pair.reset();
  return true;
}

void reset_key_pair_cache() {
  auto& cache = key_pair_cache();
  std::lock_guard lock(cache.lock);
  cache.pair.reset();
}

void wait_for_key_pair_stores() {
  auto& cache = key_pair_cache();
  std::unique_lock lock(cache.pending_lock);
  cache.pending_done.wait(lock, [&] { return cache.pending == 0; });
}

}  // namespace detail

std::string get_id() {
  std::string id;
  {
    // Released before `set_id` is called, because that takes the write lock of the same record.
    auto lock = detail::CONFIG().read_lock();
    id = detail::CONFIG().record().id;
  }
  if (!id.empty()) return id;
  auto fresh = generate_device_id();
  if (!fresh) return {};
  set_id(*fresh);
  return *fresh;
}

void set_id(std::string id) {
  auto lock = detail::CONFIG().write_lock();
  if (detail::CONFIG().record().id == id) return;
  detail::CONFIG().record().id = std::move(id);
  detail::store_current_config();
}

std::optional<std::string> generate_device_id() {
  if (BUILDIN_SETTINGS().is_switch_set("allow-hostname-as-id")) {
    auto host = identity_platform()->host_name();
    std::string error = host.error;
    if (host && is_valid_utf8(*host.value)) {
      std::string name = std::move(*host.value);
      // Replaces spaces and nothing else: "my pc" becomes "my-pc".
      for (char& c : name)
        if (c == ' ') c = '-';
      return name;
    }
    if (host) error = "Hostname not valid UTF-8";
    ZLOG_WARN("Failed to get hostname, \"{}\", fallback to auto id", error);
  }
  const MacLookup mac = first_mac_address();
  if (!mac.address) return std::nullopt;
  const auto& b = *mac.address;
  // Takes the low 29 bits of the last four address bytes, so the number is at most 536870911. For
  // 00:11:22:33:44:55, 0x22 & 0x1F is 0x02, which gives 0x02334455, the ID "36914261". The same
  // address gives the same ID again.
  const std::uint32_t number = (static_cast<std::uint32_t>(b[2] & 0x1F) << 24) |
                               (static_cast<std::uint32_t>(b[3]) << 16) |
                               (static_cast<std::uint32_t>(b[4]) << 8) | b[5];
  ZLOG_INFO("Generated id {}", number);
  return std::to_string(number);
}

KeyPair get_key_pair() {
  auto& cache = key_pair_cache();
  // Held from the check to the filling of the cache, so two first callers cannot generate
  // different pairs.
  std::lock_guard lock(cache.lock);
  if (cache.pair) return *cache.pair;
  LoadedRecord<Config> file = load_config();
  KeyPair result;
  if (!file.record.key_pair.secret_key.empty()) {
    result = std::move(file.record.key_pair);
  } else {
    ZLOG_INFO("Generated new keypair for id: {}", file.record.id);
    unsigned char public_key[crypto_sign_ed25519_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_ed25519_SECRETKEYBYTES];
    // `sodium_init` returns 1 when the library is already initialised, so only a negative result
    // is a failure.
    if (sodium_init() < 0 || crypto_sign_ed25519_keypair(public_key, secret_key) != 0) {
      // Cannot happen with a working libsodium; an empty pair is never cached.
      ZLOG_ERROR("Failed to generate a key pair");
      return {};
    }
    result.secret_key.assign(secret_key, secret_key + sizeof secret_key);
    result.public_key.assign(public_key, public_key + sizeof public_key);
    // Wipes the stack copy once the vector has the bytes; unlike a plain `memset`, this call is
    // not optimised away.
    sodium_memzero(secret_key, sizeof secret_key);
    store_new_key_pair(result);
  }
  cache.pair = result;
  return result;
}

// When the file has no pair, the cache stays empty, so a later `get_key_pair` still generates one.
std::optional<KeyPair> stored_key_pair_for_fallback() {
  auto& cache = key_pair_cache();
  std::lock_guard lock(cache.lock);
  if (!cache.pair) {
    LoadedRecord<Config> file = load_config();
    if (file.record.key_pair.secret_key.empty()) return std::nullopt;
    cache.pair = std::move(file.record.key_pair);
  }
  return *cache.pair;
}

}  // namespace zel::config
