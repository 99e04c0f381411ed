// Reads and writes single fields of the CONFIG and CONFIG2 records and picks the rendezvous server
// from measured latencies. The setters take the record's write lock, return early when nothing
// changes, and otherwise store the record before releasing the lock. Latencies stay in memory in a
// separate table with its own mutex; update_latency feeds that table and writes the fastest server
// into CONFIG2. Where both locks are needed, the record lock is taken before the table's mutex.
#define ZEL_LOG_TARGET "zel_common::config"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "config/config.h"
#include "config/record_holders.h"
#include "config/settings_maps.h"
#include "log/log.h"

namespace zel::config {
namespace {

struct LatencyTable {
  std::mutex lock;
  std::map<std::string, std::int64_t> latencies;  // `RENDEZVOUS_LATENCIES`
};

LatencyTable& latency_table() {
  static LatencyTable table;
  return table;
}

// The fastest server with a positive latency; the caller holds the table's mutex.
std::optional<std::string> best_server_locked() {
  // Points at a key inside the map, so it is valid only while the mutex is held; the return copies
  // the text.
  const std::string* best = nullptr;
  std::int64_t bound = std::numeric_limits<std::int64_t>::max();
  for (const auto& [server, latency] : latency_table().latencies) {
    // Zero and negative latencies are passed over, and a tie goes to the name that sorts first:
    // with a = 0, b = 40, c = 25 and d = 25 the result is c.
    if (latency > 0 && latency < bound) {
      bound = latency;
      best = &server;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<std::string> best_server() {
  std::lock_guard lock(latency_table().lock);
  return best_server_locked();
}

}  // namespace

std::int32_t get_serial() {
  auto lock = detail::CONFIG2().read_lock();
  // The floor of 3 applies to the returned value only. After set_serial(1) the record holds 1 and
  // this returns 3.
  return std::max<std::int32_t>(detail::CONFIG2().record().serial, 3);
}

void set_serial(std::int32_t serial) {
  auto lock = detail::CONFIG2().write_lock();
  if (detail::CONFIG2().record().serial == serial) return;
  detail::CONFIG2().record().serial = serial;
  detail::store_current_config2();
}

std::int32_t get_nat_type() {
  auto lock = detail::CONFIG2().read_lock();
  return detail::CONFIG2().record().nat_type;
}

void set_nat_type(std::int32_t nat_type) {
  auto lock = detail::CONFIG2().write_lock();
  if (detail::CONFIG2().record().nat_type == nat_type) return;
  detail::CONFIG2().record().nat_type = nat_type;
  detail::store_current_config2();
}

bool is_unlock_pin_disabled() { return BUILDIN_SETTINGS().is_switch_set("disable-unlock-pin"); }

std::string get_unlock_pin() {
  // A PIN already in the record stays there while the switch is on; it is just not reported.
  if (is_unlock_pin_disabled()) return {};
  auto lock = detail::CONFIG2().read_lock();
  return detail::CONFIG2().record().unlock_pin;
}

void set_unlock_pin(std::string pin) {
  if (is_unlock_pin_disabled()) return;
  auto lock = detail::CONFIG2().write_lock();
  if (detail::CONFIG2().record().unlock_pin == pin) return;
  detail::CONFIG2().record().unlock_pin = std::move(pin);
  detail::store_current_config2();
}

bool get_key_confirmed() {
  auto lock = detail::CONFIG().read_lock();
  return detail::CONFIG().record().key_confirmed;
}

void set_key_confirmed(bool confirmed) {
  auto lock = detail::CONFIG().write_lock();
  Config& c = detail::CONFIG().record();
  if (c.key_confirmed == confirmed) return;
  c.key_confirmed = confirmed;
  // Confirmations in keys_confirmed do not outlast the general one. They are cleared only on the
  // change from true to false, as a repeated false returns above.
  if (!confirmed) c.keys_confirmed.clear();
  detail::store_current_config();
}

std::map<std::string, std::int64_t> get_rendezvous_latencies() {
  std::lock_guard lock(latency_table().lock);
  return latency_table().latencies;
}

// Only the measurements go; the server already chosen in CONFIG2 stays until a later
// update_latency replaces it.
void reset_online() {
  std::lock_guard lock(latency_table().lock);
  latency_table().latencies.clear();
}

void update_latency(std::string server, std::int64_t latency) {
  {
    // Released before the record lock is requested, because the choice below takes the two locks
    // in the opposite order and holding this one could deadlock.
    std::lock_guard lock(latency_table().lock);
    latency_table().latencies.insert_or_assign(std::move(server), latency);
  }
  // A first look that avoids the write lock when no server has a positive latency.
  auto candidate = best_server();
  if (!candidate || candidate->empty()) return;

  auto record_lock = detail::CONFIG2().write_lock();
  // Choose again under the write lock, so a concurrent update that saw an
  // older table cannot store a slower server after a faster one.
  std::optional<std::string> chosen;
  std::string table_text;
  {
    std::lock_guard lock(latency_table().lock);
    chosen = best_server_locked();
    // The table is put into text only if debug logging will show it, and under the mutex because
    // another thread could change the map during the loop.
    if (chosen && log::enabled(log::Level::Debug, ZEL_LOG_TARGET)) {
      for (const auto& [name, value] : latency_table().latencies)
        table_text += fmt::format("{}{:?}: {}", table_text.empty() ? "" : ", ", name, value);
    }
  }
  // The table may have been cleared by reset_online since the first look.
  if (!chosen || chosen->empty()) return;
  Config2& c = detail::CONFIG2().record();
  if (c.rendezvous_server == *chosen) return;
  ZLOG_DEBUG("Update rendezvous_server in config to {}", *chosen);
  ZLOG_DEBUG("{{{}}}", table_text);
  // Moved only after the log line above has used the name.
  c.rendezvous_server = std::move(*chosen);
  detail::store_current_config2();
}

namespace detail {

void reset_latencies() { reset_online(); }

}  // namespace detail
}  // namespace zel::config
