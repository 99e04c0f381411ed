// Inside the configuration store: the process-wide records and their locks.
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "config/config.h"
#include "config/record_file.h"

namespace zel::config::detail {

// A record created by its loader at first use, behind a read-write lock.
// `keep_backup` travels from the load to the first successful store.
template <typename R>
class LazyRecord {
 public:
  using Loader = LoadedRecord<R> (*)();
  explicit LazyRecord(Loader loader) : loader_(loader) {}

  std::shared_lock<std::shared_mutex> read_lock() {
    ensure();
    return std::shared_lock(lock_);
  }
  std::unique_lock<std::shared_mutex> write_lock() {
    ensure();
    return std::unique_lock(lock_);
  }
  // Only while a lock from above is held.
  R& record() { return record_; }
  bool& keep_backup() { return keep_backup_; }

  // Tests only: the next use loads the file again.
  void reset() {
    std::lock_guard guard(init_);
    std::unique_lock lock(lock_);
    record_ = R{};
    keep_backup_ = false;
    ready_.store(false, std::memory_order_release);
  }

 private:
  void ensure() {
    if (ready_.load(std::memory_order_acquire)) return;
    // Concurrent first users wait for the one load.
    std::lock_guard guard(init_);
    if (ready_.load(std::memory_order_relaxed)) return;
    LoadedRecord<R> loaded = loader_();
    std::unique_lock lock(lock_);
    record_ = std::move(loaded.record);
    keep_backup_ = loaded.keep_backup;
    ready_.store(true, std::memory_order_release);
  }

  Loader loader_;
  std::mutex init_;
  std::atomic<bool> ready_{false};
  std::shared_mutex lock_;
  R record_{};
  bool keep_backup_ = false;
};

LazyRecord<Config>& CONFIG();
LazyRecord<Config2>& CONFIG2();

// The stores: encrypt the secrets of a copy and write it; `keep_backup` is
// cleared once the file holds the record. The caller holds the write lock
// (or is the first load).
void store_config(const Config& record, bool& keep_backup);
void store_config2(const Config2& record, bool& keep_backup);

// Shorthands for the process-wide records under their write lock.
inline void store_current_config() { store_config(CONFIG().record(), CONFIG().keep_backup()); }
inline void store_current_config2() { store_config2(CONFIG2().record(), CONFIG2().keep_backup()); }

// Empties `KEY_PAIR_CACHE` when it holds a pair other than `pair`; true when
// it did.
bool invalidate_key_pair_cache_unless(const KeyPair& pair);
// The next read of the trusted devices takes them from `Config2` again.
void forget_trusted_devices_copy();

// Tests only: how many stores of each record were attempted since start.
enum class StoredRecord { Config, Config2, Local };
int store_count(StoredRecord record);
void count_store(StoredRecord record);

// Tests only.
void reset_key_pair_cache();
void wait_for_key_pair_stores();
void reset_options_snapshot();
void reset_latencies();
void reset_local_config();
void reset_temporary_password();

}  // namespace zel::config::detail
