// Keeps the list of trusted devices in two places: encrypted JSON in the Config2 record and a
// decoded copy in memory. The first read decrypts and parses the record, drops expired entries and
// fills the copy, which then answers later reads. A change goes the other way: expire, serialise,
// check the size, encrypt, then update record and copy together under the Config2 write lock.
// Removal is a read followed by such a change.
#define ZEL_LOG_TARGET "zel_common::config"

#include "config/trusted_devices.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "config/password_security.h"
#include "config/record_holders.h"
#include "json/reader.h"
#include "json/writer.h"
#include "log/log.h"

namespace zel::config {
namespace {

using json::Value;

// `lock` guards `devices` and `loaded`. An empty list with `loaded` set is a valid answer, while
// `loaded` unset sends the reader to the record. The clock has a mutex of its own, so reading the
// time does not involve the list lock.
struct TrustedCopy {
  std::shared_mutex lock;
  std::vector<TrustedDevice> devices;
  bool loaded = false;

  std::mutex clock_lock;
  std::function<std::int64_t()> clock;
};

TrustedCopy& copy() {
  static TrustedCopy c;
  return c;
}

std::int64_t now_ms() {
  std::function<std::int64_t()> clock;
  {
    std::lock_guard lock(copy().clock_lock);
    // The function is copied out and called after the mutex is released, so a clock that itself
    // replaces the clock cannot deadlock.
    clock = copy().clock;
  }
  if (clock) return clock();
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

// Written as "time < now - lifetime" so a time stamp near the largest value
// cannot overflow; the same rule as "time + lifetime < now".
bool drop_expired(std::vector<TrustedDevice>& devices) {
  // With now at 1,700,000,000,000 and a lifetime of 7,776,000,000 ms, `oldest` is
  // 1,692,224,000,000. A device with exactly that time stays; one millisecond less and it goes.
  // The result tells the caller whether the stored list needs rewriting.
  const std::int64_t oldest = now_ms() - kTrustedDeviceLifetimeMs;
  const auto before = devices.size();
  std::erase_if(devices, [&](const TrustedDevice& d) { return d.time < oldest; });
  return devices.size() != before;
}

// Accepts a string, whose bytes are taken as they are, or an array of integers that each fit in 0
// to 255. One unfit item rejects the whole identifier.
std::optional<Bytes> hwid_of(const Value& v) {
  if (v.is_string()) return Bytes(v.as_string().begin(), v.as_string().end());
  if (!v.is_array()) return std::nullopt;
  Bytes out;
  for (const Value& item : v.as_array()) {
    auto byte = item.integer_as<std::uint8_t>();
    if (!byte) return std::nullopt;
    out.push_back(*byte);
  }
  return out;
}

// `field` is an index into kKeys of device_of, which is also the order of the array form. The two
// have to be changed together.
bool set_field(TrustedDevice& d, int field, const Value& v) {
  switch (field) {
    case 0: {
      auto hwid = hwid_of(v);
      if (!hwid) return false;
      d.hwid = std::move(*hwid);
      return true;
    }
    case 1: {
      auto time = v.integer_as<std::int64_t>();
      if (!time) return false;
      d.time = *time;
      return true;
    }
    default: {
      if (!v.is_string()) return false;
      // Fields 2, 3 and 4 are the text ones, hence the offset: field 3 selects texts[1], the name.
      std::string* texts[] = {&d.id, &d.name, &d.platform};
      *texts[field - 2] = v.as_string();
      return true;
    }
  }
}

std::optional<TrustedDevice> device_of(const Value& v) {
  static constexpr std::string_view kKeys[] = {"hwid", "time", "id", "name", "platform"};
  TrustedDevice d;
  if (v.is_array()) {
    if (v.as_array().size() != 5) return std::nullopt;
    for (int i = 0; i < 5; ++i)
      if (!set_field(d, i, v.as_array()[static_cast<std::size_t>(i)])) return std::nullopt;
    return d;
  }
  if (!v.is_object()) return std::nullopt;
  bool seen[5] = {};
  for (const json::Member& m : v.as_object()) {
    const auto* key = std::find(std::begin(kKeys), std::end(kKeys), m.key);
    // Unknown keys are skipped without a look at their value.
    if (key == std::end(kKeys)) continue;
    const int field = static_cast<int>(key - std::begin(kKeys));
    // A repeated key fails here, before it could overwrite the first value.
    if (seen[field] || !set_field(d, field, m.value)) return std::nullopt;
    seen[field] = true;
  }
  if (!std::all_of(std::begin(seen), std::end(seen), [](bool s) { return s; })) return std::nullopt;
  return d;
}

// The plaintext of a stored list, or nothing when it is not in the stored
// form or does not open here.
std::optional<std::string> open_stored(std::string_view stored) {
  // The stored form is "00" followed by base64, so a text shorter than three characters has no
  // payload to decode.
  if (stored.size() < 3 || !stored.starts_with("00")) return std::nullopt;
  auto box = decode_base64(stored.substr(2));
  if (!box) return std::nullopt;
  return symmetric_crypt(*box, Crypt::Decrypt);
}

// Takes the list lock exclusively, so the caller must not hold it. Holding the Config2 lock is
// fine, as that one comes first in the lock order.
void set_copy(std::vector<TrustedDevice> devices) {
  std::unique_lock lock(copy().lock);
  copy().devices = std::move(devices);
  copy().loaded = true;
}

}  // namespace

std::string trusted_devices_to_json(const std::vector<TrustedDevice>& devices) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const TrustedDevice& d : devices) {
    w.begin_object();
    w.key("hwid");
    w.bytes(d.hwid);
    w.key("time");
    w.integer(d.time);
    w.key("id");
    w.string(d.id);
    w.key("name");
    w.string(d.name);
    w.key("platform");
    w.string(d.platform);
    w.end_object();
  }
  w.end_array();
  return out;
}

std::optional<std::vector<TrustedDevice>> trusted_devices_from_json(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<TrustedDevice> devices;
  devices.reserve(parsed->as_array().size());
  for (const Value& item : parsed->as_array()) {
    auto device = device_of(item);
    if (!device) return std::nullopt;
    devices.push_back(std::move(*device));
  }
  return devices;
}

std::vector<TrustedDevice> get_trusted_devices() {
  {
    std::shared_lock lock(copy().lock);
    // The shared lock ends with this block; set_copy further down needs the same mutex
    // exclusively.
    if (copy().loaded) return copy().devices;
  }
  std::string stored;
  {
    auto lock = detail::CONFIG2().read_lock();
    // The text is copied so that the read lock is gone before decryption starts and before
    // set_trusted_devices asks for the write lock.
    stored = detail::CONFIG2().record().trusted_devices;
  }
  auto plain = open_stored(stored);
  // `loaded` stays unset here, so the next call tries again. A list that decrypts but does not
  // parse is instead remembered as empty.
  if (!plain) return {};
  std::vector<TrustedDevice> devices =
      trusted_devices_from_json(*plain).value_or(std::vector<TrustedDevice>{});
  if (drop_expired(devices)) set_trusted_devices(devices);
  set_copy(devices);
  return devices;
}

void set_trusted_devices(std::vector<TrustedDevice> devices) {
  drop_expired(devices);
  const std::string text = trusted_devices_to_json(devices);
  // The check comes before record and copy are touched, so a refused list leaves both as they
  // were.
  if (text.size() > kTrustedDevicesMaxJson) {
    ZLOG_ERROR("Trusted devices too large: {}", text.size());
    return;
  }
  std::string stored = encrypt_or_keep(text, kTrustedDevicesLimit, "trusted devices");
  auto lock = detail::CONFIG2().write_lock();
  detail::CONFIG2().record().trusted_devices = std::move(stored);
  detail::store_current_config2();
  // Still under the Config2 write lock, so two concurrent calls cannot leave the record with one
  // list and the copy with the other.
  set_copy(std::move(devices));
}

void remove_trusted_devices(const std::vector<Bytes>& hwids) {
  std::vector<TrustedDevice> devices = get_trusted_devices();
  std::erase_if(devices, [&](const TrustedDevice& d) {
    return std::find(hwids.begin(), hwids.end(), d.hwid) != hwids.end();
  });
  set_trusted_devices(std::move(devices));
}

std::string get_trusted_devices_json() { return trusted_devices_to_json(get_trusted_devices()); }

void set_trusted_device_clock(std::function<std::int64_t()> now) {
  std::lock_guard lock(copy().clock_lock);
  copy().clock = std::move(now);
}

namespace detail {

// Makes the next get_trusted_devices read the record again, which is needed once the record has
// changed by another way than set_trusted_devices.
void forget_trusted_devices_copy() {
  std::unique_lock lock(copy().lock);
  copy().devices.clear();
  copy().loaded = false;
}

}  // namespace detail
}  // namespace zel::config
