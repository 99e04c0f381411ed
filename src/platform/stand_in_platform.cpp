// Simulates the desktop system in memory behind the Platform interface, with extra methods that
// script failures, inject input and read back what was called. Displays, taps, layouts and the
// call record share mutex_; the main-thread queue and its wakeup use queue_mutex_. Tap and display
// callbacks and queued work run after these locks are released, so they may call back in. Queued
// work waits for drain_main_queue, serve_main_queue_until or advance, and falls due by a virtual
// clock or, by option, the steady clock. To receive events, a tap must be created, enabled and
// have a source added to the run loop.
#define ZEL_LOG_TARGET "service::platform"
#include "platform/stand_in_platform.h"

#include <fmt/format.h>
#include <spawn.h>

#include <algorithm>
#include <cmath>
#include <future>

#include "log/log.h"

// POSIX leaves the declaration of environ to the program; relaunch_application passes it on, so
// the child inherits this environment.
extern char** environ;

namespace zel::platform {
namespace {

// Where the virtual clocks start: an absolute time in 2026 and an uptime of
// an hour, so that nothing reads as "before the epoch".
constexpr double kVirtualAbsoluteStart = 820'000'000.0;
constexpr std::int64_t kVirtualUptimeStartMs = 3'600'000;
// Seconds between the Unix epoch and the reference date of absolute time.
constexpr double kReferenceDateUnixSeconds = 978'307'200.0;

// encode_layout writes these four bytes first and decode_key refuses data that does not begin with
// them.
constexpr std::uint8_t kLayoutMagic[4] = {'S', 'I', 'K', 'L'};
// Both the encoder and the decoder walk exactly this many keys, since the format stores no key
// count of its own.
constexpr std::uint16_t kLayoutKeys = 128;

// Holds its own copy of the layout. The type also serves as the test, by dynamic_cast, that a
// source came from this implementation.
struct StandInInputSource final : InputSource {
  explicit StandInInputSource(StandInLayout l) : layout(std::move(l)) {}
  StandInLayout layout;
};

// Builds the tables a display starts with and returns to on a restore. For count 5, red runs 0,
// 0.25, 0.5, 0.75, 1, while green ends at 0.96 and blue at 0.92.
GammaTables make_native_tables(std::uint32_t count) {
  GammaTables tables;
  tables.sample_count = count;
  for (std::uint32_t i = 0; i < count; ++i) {
    // A single entry would divide by zero, so it gets full brightness instead.
    const float v = count > 1 ? static_cast<float>(i) / static_cast<float>(count - 1) : 1.0f;
    // Three distinct curves, so a restore that mixes them up shows.
    tables.red.push_back(v);
    tables.green.push_back(v * 0.95f + 0.01f);
    tables.blue.push_back(v * 0.9f + 0.02f);
  }
  return tables;
}

// True for an empty span as well, which is why is_black also asks for a sample count above zero.
bool all_zero(std::span<const float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; });
}

// Key-layout bytes: the magic, then per key code 0..127 a unit count and the
// UTF-16 units, little-endian.
std::vector<std::uint8_t> encode_layout(const StandInLayout& layout) {
  std::vector<std::uint8_t> bytes(std::begin(kLayoutMagic), std::end(kLayoutMagic));
  // Keys missing from the layout still take one zero count byte, so a layout without keys encodes
  // to 4 + 128 = 132 bytes. Entries for key codes of 128 and up are left out.
  for (std::uint16_t code = 0; code < kLayoutKeys; ++code) {
    auto it = layout.keys.find(code);
    const std::u16string units = it == layout.keys.end() ? std::u16string() : it->second;
    // The count has to fit one byte, and the loop below stops at the same 255 units; if the two
    // limits differed, decode_key would lose its place for the keys that follow.
    bytes.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(units.size(), 255)));
    for (std::size_t i = 0; i < units.size() && i < 255; ++i) {
      // Low byte first: a key that gives "a" (0x0061) is stored as 01 61 00, count included.
      bytes.push_back(static_cast<std::uint8_t>(units[i] & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(units[i] >> 8));
    }
  }
  return bytes;
}

// Walks the variable-length entries up to the wanted key, as there is no index to jump by. Nothing
// means malformed data, while an empty string means the key produces no text. Data cut off after
// the wanted key goes unnoticed, because the walk ends there.
std::optional<std::u16string> decode_key(std::span<const std::uint8_t> bytes,
                                         std::uint16_t key_code) {
  if (bytes.size() < 4 || !std::equal(bytes.begin(), bytes.begin() + 4, kLayoutMagic)) {
    return std::nullopt;
  }
  std::size_t pos = 4;
  for (std::uint16_t code = 0; code < kLayoutKeys; ++code) {
    if (pos >= bytes.size()) return std::nullopt;
    const std::size_t count = bytes[pos++];
    // Checked before any unit is read or skipped, so a count that runs past the end of the data is
    // reported as malformed.
    if (pos + count * 2 > bytes.size()) return std::nullopt;
    if (code == key_code) {
      std::u16string units;
      for (std::size_t i = 0; i < count; ++i) {
        units.push_back(static_cast<char16_t>(bytes[pos + 2 * i] | (bytes[pos + 2 * i + 1] << 8)));
      }
      return units;
    }
    pos += count * 2;
  }
  // Reached for key codes of 128 and up when all entries are well formed: such a key has no text,
  // which is not an error.
  return std::u16string();
}

}  // namespace

StandInPlatform::StandInPlatform() : StandInPlatform(Options{}) {}

// The constructing thread is taken as the main thread, and start_ becomes the zero point of the
// real clock.
StandInPlatform::StandInPlatform(Options options)
    : options_(std::move(options)),
      main_thread_(std::this_thread::get_id()),
      start_(std::chrono::steady_clock::now()) {}

StandInPlatform::~StandInPlatform() = default;

// Takes mutex_ itself, so methods already holding that lock append to calls_ directly instead of
// calling this.
void StandInPlatform::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

// ---- Main thread and queue ----

bool StandInPlatform::is_main_thread() const {
  // A supplied predicate overrides the thread recorded at construction.
  if (options_.is_main_thread) return options_.is_main_thread();
  return std::this_thread::get_id() == main_thread_;
}

// Puts work in the queue ordered by due time, then by sequence number, so items due at the same
// millisecond run in the order they were queued. It runs nothing itself.
void StandInPlatform::enqueue(std::int64_t due_ms, std::function<void()> work) {
  std::function<void(std::chrono::milliseconds)> wakeup;
  std::int64_t now = 0;
  {
    std::lock_guard lock(queue_mutex_);
    queue_.emplace(std::make_pair(due_ms, queue_seq_++), std::move(work));
    // Copied under the lock and called after it, so the wakeup may use the queue without a
    // deadlock.
    wakeup = wakeup_;
  }
  queue_cv_.notify_all();
  now = now_ms();
  // Work due at 250 when the clock reads 100 announces 150 ms; overdue work announces 0, not a
  // negative delay.
  if (wakeup) wakeup(std::chrono::milliseconds(std::max<std::int64_t>(0, due_ms - now)));
}

// Off the main thread this blocks until some thread runs the queue through one of the serving
// methods. An exception thrown by the work comes out here in either case: directly on the main
// thread, otherwise carried by the promise.
void StandInPlatform::dispatch_sync_main(std::function<void()> work) {
  record("dispatch_sync_main");
  if (is_main_thread()) {
    work();
    return;
  }
  // std::function needs a copyable callable and a promise can only be moved, hence the shared
  // pointer.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  enqueue(now_ms(), [work = std::move(work), done] {
    try {
      work();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  finished.get();
}

void StandInPlatform::dispatch_async_main(std::function<void()> work) {
  record("dispatch_async_main");
  enqueue(now_ms(), std::move(work));
}

void StandInPlatform::dispatch_after_main(std::chrono::milliseconds delay,
                                          std::function<void()> work) {
  // The delay is recorded as the caller gave it, even when negative; the due time below treats a
  // negative delay as zero.
  record(fmt::format("dispatch_after_main {}", delay.count()));
  enqueue(now_ms() + std::max<std::int64_t>(0, delay.count()), std::move(work));
}

// Runs the earliest item if it is due by until_ms, and reports whether it ran one so that callers
// can loop. With move_clock the virtual clock first steps forward to the item's due time, so the
// work sees the moment it was scheduled for.
bool StandInPlatform::run_one_due(std::int64_t until_ms, bool move_clock) {
  std::function<void()> work;
  {
    std::lock_guard lock(queue_mutex_);
    if (queue_.empty() || queue_.begin()->first.first > until_ms) return false;
    auto it = queue_.begin();
    // Only forward: an overdue item must not set the clock back.
    if (move_clock && it->first.first > virtual_ms_.load()) virtual_ms_.store(it->first.first);
    work = std::move(it->second);
    // The item leaves the queue before it runs, so work that drains the queue itself does not run
    // it a second time.
    queue_.erase(it);
  }
  work();
  return true;
}

void StandInPlatform::drain_main_queue() {
  // The time is read afresh on each pass, so work that queues more work due at once has it run in
  // the same drain. Work that keeps requeuing itself without delay therefore keeps this loop
  // going.
  while (run_one_due(now_ms(), false)) {
  }
}

// Steps the virtual clock through the due times instead of jumping. With the clock at 0 and items
// due at 30 and 50, advance(100 ms) runs them at 30 and 50 and ends at 100. If the first queues
// work with a delay of 40, that is due at 70 and runs in the same call.
void StandInPlatform::advance(std::chrono::milliseconds delta) {
  const std::int64_t target = virtual_ms_.load() + std::max<std::int64_t>(0, delta.count());
  while (run_one_due(target, true)) {
  }
  // Covers the stretch after the last item that ran, or the whole distance when nothing was due.
  virtual_ms_.store(target);
}

// Milliseconds since construction on the real clock, else the virtual time. It takes no lock,
// which lets the wait predicate in serve_main_queue_until call it while queue_mutex_ is held.
std::int64_t StandInPlatform::now_ms() const {
  if (options_.real_clock) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
  }
  return virtual_ms_.load();
}

// Alternates between running due work and testing done, which is called without a lock held. It
// does not move the virtual clock, so delayed work there has to wait until another thread or a
// work item calls advance.
void StandInPlatform::serve_main_queue_until(const std::function<bool()>& done) {
  for (;;) {
    drain_main_queue();
    if (done()) return;
    std::unique_lock lock(queue_mutex_);
    // Bounded wait: `done` may turn true without anything being queued.
    queue_cv_.wait_for(lock, std::chrono::milliseconds(2),
                       [&] { return !queue_.empty() && queue_.begin()->first.first <= now_ms(); });
  }
}

// Counts all queued items, including those not due yet.
std::size_t StandInPlatform::pending_main_work() const {
  std::lock_guard lock(queue_mutex_);
  return queue_.size();
}

// Work queued before this call is not announced to the new wakeup; an empty function turns the
// announcements off.
void StandInPlatform::set_main_queue_wakeup(std::function<void(std::chrono::milliseconds)> wakeup) {
  std::lock_guard lock(queue_mutex_);
  wakeup_ = std::move(wakeup);
}

// ---- Clocks and log ----

double StandInPlatform::absolute_time() const {
  if (options_.real_clock) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // The system clock counts from the Unix epoch, so the distance to the reference date is taken
    // off.
    return std::chrono::duration<double>(since_epoch).count() - kReferenceDateUnixSeconds;
  }
  // After advance(1500 ms) from the start this gives 820000001.5, and uptime gives 3,601,500 ms:
  // both virtual clocks move together.
  return kVirtualAbsoluteStart + static_cast<double>(virtual_ms_.load()) / 1000.0;
}

std::chrono::nanoseconds StandInPlatform::uptime() const {
  return std::chrono::milliseconds(kVirtualUptimeStartMs + now_ms());
}

// Keeps the line for log_lines and forwards it to the program's log once mutex_ is released.
void StandInPlatform::system_log(std::string_view line) {
  {
    std::lock_guard lock(mutex_);
    log_.emplace_back(line);
  }
  ZLOG_INFO("{}", line);
}

std::vector<std::string> StandInPlatform::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Counts records equal to the name or beginning with the name and a space. Thus "create_event"
// does not count "create_event_tap 0x400", and "display_uuid 7" does not count "display_uuid 71".
std::size_t StandInPlatform::count_calls(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const auto& c) {
    return c == name || (c.size() > name.size() && c.starts_with(name) && c[name.size()] == ' ');
  }));
}

void StandInPlatform::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<std::string> StandInPlatform::log_lines() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void StandInPlatform::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

// ---- Displays ----

StandInPlatform::DisplayState* StandInPlatform::find_display(DisplayId display) {
  auto it = std::find_if(displays_.begin(), displays_.end(),
                         [&](const DisplayState& d) { return d.setup.id == display; });
  return it == displays_.end() ? nullptr : &*it;
}

const StandInPlatform::DisplayState* StandInPlatform::find_display(DisplayId display) const {
  auto it = std::find_if(displays_.begin(), displays_.end(),
                         [&](const DisplayState& d) { return d.setup.id == display; });
  return it == displays_.end() ? nullptr : &*it;
}

DisplayList StandInPlatform::online_displays() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("online_displays");
  DisplayList list;
  list.error = display_list_error_;
  // A scripted error returns no ids, even when displays are present.
  if (list.error != 0) return list;
  for (const auto& d : displays_) list.ids.push_back(d.setup.id);
  return list;
}

std::string StandInPlatform::display_uuid(DisplayId display) {
  std::lock_guard lock(mutex_);
  calls_.push_back(fmt::format("display_uuid {}", display));
  const auto* d = find_display(display);
  return d ? d->setup.uuid : std::string();
}

std::uint32_t StandInPlatform::gamma_table_capacity(DisplayId display) {
  std::lock_guard lock(mutex_);
  calls_.push_back(fmt::format("gamma_table_capacity {}", display));
  const auto* d = find_display(display);
  return d ? d->setup.capacity : 0;
}

// Returns the tables in force, cut to the caller's capacity: 256 entries read with capacity 128
// give the first 128, not a resampled curve. On an error the tables stay empty.
GammaTables StandInPlatform::get_transfer_tables(DisplayId display, std::uint32_t capacity) {
  std::lock_guard lock(mutex_);
  calls_.push_back(fmt::format("get_transfer_tables {}", display));
  GammaTables result;
  const auto* d = find_display(display);
  if (!d) {
    result.error = 1001;  // illegal argument
    return result;
  }
  if (d->setup.get_error != 0) {
    result.error = d->setup.get_error;
    return result;
  }
  result = d->current;
  const std::uint32_t count = std::min(capacity, result.sample_count);
  result.sample_count = count;
  result.red.resize(count);
  result.green.resize(count);
  result.blue.resize(count);
  return result;
}

int StandInPlatform::set_transfer_tables(DisplayId display, std::span<const float> red,
                                         std::span<const float> green,
                                         std::span<const float> blue) {
  std::lock_guard lock(mutex_);
  calls_.push_back(fmt::format("set_transfer_tables {}", display));
  auto* d = find_display(display);
  // An unknown display and spans of unequal length share one error code.
  if (!d || red.size() != green.size() || red.size() != blue.size()) return 1001;
  if (d->setup.set_error != 0) return d->setup.set_error;
  // All-zero tables and others have separate scripted errors, so blanking a display can fail while
  // restoring it works, or the reverse. set_error above takes precedence over both, and each
  // failure leaves the current tables as they were.
  const bool zero = all_zero(red) && all_zero(green) && all_zero(blue);
  if (zero && d->setup.zero_set_error != 0) return d->setup.zero_set_error;
  if (!zero && d->setup.nonzero_set_error != 0) return d->setup.nonzero_set_error;
  // The new tables may differ in length from the old ones; the length of the spans becomes the
  // sample count.
  d->current.sample_count = static_cast<std::uint32_t>(red.size());
  d->current.red.assign(red.begin(), red.end());
  d->current.green.assign(green.begin(), green.end());
  d->current.blue.assign(blue.begin(), blue.end());
  return 0;
}

// Puts the native tables back on every display, unless set_color_sync_restores_tables turned that
// off; the call is recorded either way.
void StandInPlatform::restore_color_sync_settings() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("restore_color_sync_settings");
  if (!color_sync_restores_) return;
  for (auto& d : displays_) d.current = d.native;
}

ReconfigurationToken StandInPlatform::register_display_reconfiguration(
    ReconfigurationCallback callback) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("register_display_reconfiguration");
  if (reconfiguration_registration_fails_) return ReconfigurationToken::None;
  // Registrations, taps and run-loop sources draw from this one counter, so a number is not shared
  // between kinds of handle.
  const auto handle = next_handle_++;
  reconfiguration_.emplace(handle, std::move(callback));
  return ReconfigurationToken{handle};
}

void StandInPlatform::remove_display_reconfiguration(ReconfigurationToken token) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("remove_display_reconfiguration");
  reconfiguration_.erase(static_cast<std::uintptr_t>(token));
}

// Copies the callbacks out so run_reconfiguration can call them unlocked. A callback removed
// during a round is still called in that round, and one added during it waits for the next.
std::vector<ReconfigurationCallback> StandInPlatform::reconfiguration_snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<ReconfigurationCallback> callbacks;
  for (const auto& [handle, callback] : reconfiguration_) callbacks.push_back(callback);
  return callbacks;
}

void StandInPlatform::run_reconfiguration(DisplayId display, std::uint32_t flags) {
  for (const auto& callback : reconfiguration_snapshot()) callback(display, flags);
}

void StandInPlatform::add_display(StandInDisplay display) {
  std::lock_guard lock(mutex_);
  DisplayState state;
  // A sample count of zero falls back to the capacity: capacity 256 with no count gives 256
  // entries. It is read here because display is moved from below.
  const std::uint32_t count = display.sample_count ? display.sample_count : display.capacity;
  state.native = make_native_tables(count);
  state.current = state.native;
  state.setup = std::move(display);
  displays_.push_back(std::move(state));
}

// Callbacks run before and after the change: at the begin notification the display is not listed
// yet, at the add notification it is.
void StandInPlatform::hot_plug(StandInDisplay display) {
  // Saved first, because the display is moved away before the second notification.
  const DisplayId id = display.id;
  run_reconfiguration(id, kDisplayBeginConfigurationFlag);
  add_display(std::move(display));
  run_reconfiguration(id, kDisplayAddFlag | kDisplayEnabledFlag);
}

// The mirror of hot_plug: callbacks can still query the display at the begin notification, but by
// the remove notification its lookups fail. Every entry with this id is removed.
void StandInPlatform::unplug(DisplayId display) {
  run_reconfiguration(display, kDisplayBeginConfigurationFlag);
  {
    std::lock_guard lock(mutex_);
    std::erase_if(displays_, [&](const DisplayState& d) { return d.setup.id == display; });
  }
  run_reconfiguration(display, kDisplayRemoveFlag | kDisplayDisabledFlag);
}

// Sends the notifications only; the gamma tables are not touched.
void StandInPlatform::change_mode(DisplayId display) {
  run_reconfiguration(display, kDisplayBeginConfigurationFlag);
  run_reconfiguration(display, kDisplaySetModeFlag);
}

// The change runs with mutex_ held, so it must not call methods of this object that take the lock.
// It edits the setup alone: a new sample_count does not rebuild the tables made by add_display. An
// unknown display is ignored.
void StandInPlatform::script_display(DisplayId display,
                                     const std::function<void(StandInDisplay&)>& change) {
  std::lock_guard lock(mutex_);
  if (auto* d = find_display(display)) change(d->setup);
}

// Resets one display behind the caller's back: unlike restore_color_sync_settings it leaves no
// call record and ignores the color-sync switch.
void StandInPlatform::system_restore_gamma(DisplayId display) {
  std::lock_guard lock(mutex_);
  if (auto* d = find_display(display)) d->current = d->native;
}

GammaTables StandInPlatform::current_tables(DisplayId display) const {
  std::lock_guard lock(mutex_);
  const auto* d = find_display(display);
  return d ? d->current : GammaTables{};
}

GammaTables StandInPlatform::native_tables(DisplayId display) const {
  std::lock_guard lock(mutex_);
  const auto* d = find_display(display);
  return d ? d->native : GammaTables{};
}

bool StandInPlatform::is_black(DisplayId display) const {
  std::lock_guard lock(mutex_);
  const auto* d = find_display(display);
  return d && d->current.sample_count > 0 && all_zero(d->current.red) &&
         all_zero(d->current.green) && all_zero(d->current.blue);
}

void StandInPlatform::set_display_list_error(int error) {
  std::lock_guard lock(mutex_);
  display_list_error_ = error;
}

void StandInPlatform::set_color_sync_restores_tables(bool restores) {
  std::lock_guard lock(mutex_);
  color_sync_restores_ = restores;
}

void StandInPlatform::set_reconfiguration_registration_fails(bool fails) {
  std::lock_guard lock(mutex_);
  reconfiguration_registration_fails_ = fails;
}

std::size_t StandInPlatform::reconfiguration_callbacks() const {
  std::lock_guard lock(mutex_);
  return reconfiguration_.size();
}

// ---- Event taps ----

EventTapHandle StandInPlatform::create_event_tap(const EventTapRequest& request,
                                                 EventTapCallback callback) {
  std::lock_guard lock(mutex_);
  // The mask is recorded in hex; a tap for key-down events alone (type 10) shows as 0x400.
  calls_.push_back(fmt::format("create_event_tap {:#x}", request.mask));
  if (tap_creation_fails_) return EventTapHandle::None;
  const auto handle = next_handle_++;
  // A new tap starts disabled and needs enable_event_tap as well as a source on the run loop.
  taps_.emplace(handle, Tap{request, std::move(callback), false});
  return EventTapHandle{handle};
}

RunLoopSourceHandle StandInPlatform::create_run_loop_source(EventTapHandle tap) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("create_run_loop_source");
  // A source can be made only for a tap that still exists.
  if (!taps_.contains(static_cast<std::uintptr_t>(tap))) return RunLoopSourceHandle::None;
  const auto handle = next_handle_++;
  sources_.emplace(handle, Source{tap, false});
  return RunLoopSourceHandle{handle};
}

void StandInPlatform::add_run_loop_source(RunLoopSourceHandle source) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("add_run_loop_source");
  if (auto it = sources_.find(static_cast<std::uintptr_t>(source)); it != sources_.end()) {
    it->second.on_run_loop = true;
  }
}

// Takes the source off the loop but keeps it, so it can be added again until
// release_run_loop_source drops it.
void StandInPlatform::remove_run_loop_source(RunLoopSourceHandle source) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("remove_run_loop_source");
  if (auto it = sources_.find(static_cast<std::uintptr_t>(source)); it != sources_.end()) {
    it->second.on_run_loop = false;
  }
}

void StandInPlatform::enable_event_tap(EventTapHandle tap, bool enable) {
  std::lock_guard lock(mutex_);
  calls_.push_back(fmt::format("enable_event_tap {}", enable));
  if (auto it = taps_.find(static_cast<std::uintptr_t>(tap)); it != taps_.end()) {
    it->second.enabled = enable;
  }
}

void StandInPlatform::release_event_tap(EventTapHandle tap) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("release_event_tap");
  // Sources made for the tap stay until they are released themselves; their handle then matches no
  // tap.
  taps_.erase(static_cast<std::uintptr_t>(tap));
}

void StandInPlatform::release_run_loop_source(RunLoopSourceHandle source) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("release_run_loop_source");
  sources_.erase(static_cast<std::uintptr_t>(source));
}

void StandInPlatform::set_event_tap_creation_fails(bool fails) {
  std::lock_guard lock(mutex_);
  tap_creation_fails_ = fails;
}

std::size_t StandInPlatform::live_taps() const {
  std::lock_guard lock(mutex_);
  return taps_.size();
}

// Counts taps that are enabled and have a source on the run loop, the same condition
// deliver_through_taps uses apart from the event mask.
std::size_t StandInPlatform::active_taps() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [handle, tap] : taps_) {
    if (!tap.enabled) continue;
    for (const auto& [s, source] : sources_) {
      if (static_cast<std::uintptr_t>(source.tap) == handle && source.on_run_loop) {
        ++count;
        // A tap with several sources on the loop counts once.
        break;
      }
    }
  }
  return count;
}

// Collects the matching callbacks under the lock, then calls them without it. The first one that
// returns false drops the event, and the remaining taps do not see it. With no matching tap the
// event passes.
bool StandInPlatform::deliver_through_taps(EventType type, const Event& event) {
  std::vector<EventTapCallback> callbacks;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [handle, tap] : taps_) {
      // The mask has 64 bits and a shift by 64 or more is undefined, so types from 64 up, such as
      // the tap-disabled values, skip the mask test.
      if (!tap.enabled || (type < 64 && !(tap.request.mask & event_mask_bit(type)))) continue;
      for (const auto& [s, source] : sources_) {
        if (static_cast<std::uintptr_t>(source.tap) == handle && source.on_run_loop) {
          callbacks.push_back(tap.callback);
          break;
        }
      }
    }
  }
  for (const auto& callback : callbacks) {
    if (!callback(type, event)) return false;
  }
  return true;
}

// Marks the event as coming from the HID system unless the caller has set a source state, and
// returns whether the taps let it through. The event does not appear in posted().
bool StandInPlatform::inject_hardware_event(Event event) {
  if (!event.fields.contains(kEventSourceStateID)) {
    event.set_integer_field(kEventSourceStateID,
                            static_cast<std::int64_t>(EventSourceState::HIDSystem));
  }
  return deliver_through_taps(event.type, event);
}

// Disables every tap and tells each callback the reason, whatever its mask, earlier state or
// sources. The callbacks' results are ignored, and since the lock is released a callback may
// enable its tap again.
void StandInPlatform::disable_taps(EventType reason) {
  std::vector<EventTapCallback> callbacks;
  {
    std::lock_guard lock(mutex_);
    for (auto& [handle, tap] : taps_) {
      tap.enabled = false;
      callbacks.push_back(tap.callback);
    }
  }
  Event null_event;
  for (const auto& callback : callbacks) callback(reason, null_event);
}

// ---- Events ----

EventSourceRef StandInPlatform::create_event_source(EventSourceState state) {
  std::lock_guard lock(mutex_);
  calls_.push_back(fmt::format("create_event_source {}", static_cast<int>(state)));
  // Looking up a state that was never scripted inserts false, so creation succeeds by default.
  if (source_creation_fails_[state]) return nullptr;
  return std::make_shared<const EventSource>(EventSource{state});
}

// The common base of the create methods; the caller holds mutex_. Events start at the scripted
// pointer location, and one made without a source carries the Private state, -1.
std::optional<Event> StandInPlatform::new_event(const EventSourceRef& source, EventType type) {
  if (event_creation_fails_) return std::nullopt;
  Event event;
  event.type = type;
  event.flags = kEventFlagMaskNonCoalesced;
  event.location = pointer_;
  event.set_integer_field(
      kEventSourceStateID,
      static_cast<std::int64_t>(source ? source->state : EventSourceState::Private));
  return event;
}

std::optional<Event> StandInPlatform::create_event(const EventSourceRef& source) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("create_event");
  return new_event(source, kEventNull);
}

std::optional<Event> StandInPlatform::create_keyboard_event(const EventSourceRef& source,
                                                            std::uint16_t key_code, bool key_down) {
  std::lock_guard lock(mutex_);
  calls_.push_back(fmt::format("create_keyboard_event {} {}", key_code, key_down));
  auto event = new_event(source, key_down ? kEventKeyDown : kEventKeyUp);
  if (!event) return event;
  event->key_code = key_code;
  if (auto it = key_creation_flags_.find(key_code); it != key_creation_flags_.end()) {
    // Scripted flags replace the default ones, so the non-coalesced bit remains only if the script
    // includes it.
    event->flags = it->second;
  }
  return event;
}

std::optional<Event> StandInPlatform::create_mouse_event(const EventSourceRef& source,
                                                         EventType type, Point location,
                                                         MouseButton button) {
  std::lock_guard lock(mutex_);
  calls_.push_back(fmt::format("create_mouse_event {}", type));
  auto event = new_event(source, type);
  if (!event) return event;
  // Overrides the pointer location set by new_event; posting the event does not move the pointer.
  event->location = location;
  event->button = button;
  return event;
}

std::optional<Event> StandInPlatform::create_scroll_wheel_event(const EventSourceRef& source,
                                                                ScrollUnit unit,
                                                                std::uint32_t wheel_count,
                                                                std::int32_t wheel1,
                                                                std::int32_t wheel2) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("create_scroll_wheel_event");
  auto event = new_event(source, kEventScrollWheel);
  if (!event) return event;
  event->scroll_unit = unit;
  event->wheel_count = wheel_count;
  event->wheel1 = wheel1;
  // The second wheel's value counts only when two or more wheels are announced: wheel_count 1 with
  // wheel2 5 stores 0.
  event->wheel2 = wheel_count >= 2 ? wheel2 : 0;
  return event;
}

// Records the event even when a tap drops it, with the outcome beside it. Events for other
// locations bypass the taps and count as delivered.
void StandInPlatform::post_event(EventTapLocation location, const Event& event) {
  record("post_event");
  // Events posted at the HID level pass every tap there, like hardware input.
  const bool delivered =
      location == EventTapLocation::HID ? deliver_through_taps(event.type, event) : true;
  // Locked only after the taps have run. An event posted from inside a tap callback therefore
  // comes before the outer one in posted_, although calls_ lists the outer call first.
  std::lock_guard lock(mutex_);
  posted_.push_back(PostedEvent{location, event, delivered});
}

void StandInPlatform::set_event_source_creation_fails(EventSourceState state, bool fails) {
  std::lock_guard lock(mutex_);
  source_creation_fails_[state] = fails;
}

void StandInPlatform::set_event_creation_fails(bool fails) {
  std::lock_guard lock(mutex_);
  event_creation_fails_ = fails;
}

void StandInPlatform::set_key_creation_flags(std::uint16_t key_code, EventFlags flags) {
  std::lock_guard lock(mutex_);
  key_creation_flags_[key_code] = flags;
}

void StandInPlatform::set_pointer_location(Point location) {
  std::lock_guard lock(mutex_);
  pointer_ = location;
}

std::vector<PostedEvent> StandInPlatform::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

void StandInPlatform::clear_posted() {
  std::lock_guard lock(mutex_);
  posted_.clear();
}

// ---- Keyboard layouts ----

InputSourceRef StandInPlatform::copy_input_source(InputSourceKind kind) {
  std::lock_guard lock(mutex_);
  calls_.push_back(fmt::format("copy_input_source {}", static_cast<int>(kind)));
  auto it = input_sources_.find(kind);
  if (it == input_sources_.end()) return nullptr;
  // The layout is copied, so a later set_input_source does not change sources already handed out.
  return std::make_shared<const StandInInputSource>(it->second);
}

std::optional<std::vector<std::uint8_t>> StandInPlatform::unicode_key_layout_data(
    const InputSourceRef& source) {
  record("unicode_key_layout_data");
  // The cast yields null for a null source and for one from another implementation, and both are
  // answered with nothing.
  const auto* own = dynamic_cast<const StandInInputSource*>(source.get());
  if (!own || !own->layout.has_unicode_data) return std::nullopt;
  return encode_layout(own->layout);
}

std::optional<std::string> StandInPlatform::input_source_id(const InputSourceRef& source) {
  record("input_source_id");
  const auto* own = dynamic_cast<const StandInInputSource*>(source.get());
  if (!own || !own->layout.id_readable) return std::nullopt;
  return own->layout.id;
}

std::uint32_t StandInPlatform::keyboard_type() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("keyboard_type");
  return keyboard_type_;
}

// Looks the key up in the given layout bytes. The action, modifiers, keyboard type and options are
// recorded but do not affect the text, and dead_key_state is left unchanged.
KeyTranslation StandInPlatform::translate_key(std::span<const std::uint8_t> layout_data,
                                              std::uint16_t key_code, std::uint16_t key_action,
                                              std::uint32_t modifier_key_state,
                                              std::uint32_t keyboard_type, std::uint32_t options,
                                              std::uint32_t& dead_key_state,
                                              std::size_t max_length) {
  KeyTranslation result;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("translate_key {} {} {} {} {:#x} {}", key_code, key_action,
                                 modifier_key_state, keyboard_type, options, dead_key_state));
    result.status = translate_status_;
  }
  // A scripted status wins before the layout data is looked at.
  if (result.status != 0) return result;
  auto units = decode_key(layout_data, key_code);
  if (!units) {
    result.status = -25341;  // bad key-layout data
    return result;
  }
  // The limit counts UTF-16 units; a shorter text is returned whole.
  result.units = units->substr(0, max_length);
  return result;
}

// Passing no layout removes the source, after which copy_input_source returns null for that kind.
void StandInPlatform::set_input_source(InputSourceKind kind, std::optional<StandInLayout> layout) {
  std::lock_guard lock(mutex_);
  if (layout) {
    input_sources_[kind] = std::move(*layout);
  } else {
    input_sources_.erase(kind);
  }
}

void StandInPlatform::set_keyboard_type(std::uint32_t type) {
  std::lock_guard lock(mutex_);
  keyboard_type_ = type;
}

void StandInPlatform::set_translate_status(int status) {
  std::lock_guard lock(mutex_);
  translate_status_ = status;
}

// ---- Application services ----

std::optional<double> StandInPlatform::double_click_interval() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("double_click_interval");
  return double_click_interval_;
}

// Records the request and, if a relaunch command is set, starts it with the bundle path as its
// single argument, without waiting for it. With no command nothing is started.
void StandInPlatform::relaunch_application(const std::string& bundle_path) {
  std::string command;
  {
    std::lock_guard lock(mutex_);
    calls_.emplace_back("relaunch_application " + bundle_path);
    command = relaunch_command_;
  }
  ZLOG_INFO("Relaunch of {} requested", bundle_path);
  if (command.empty()) return;
  const std::string argument = bundle_path;
  // The array points into the two local strings, which must live until posix_spawn returns.
  char* argv[] = {const_cast<char*>(command.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  pid_t child = -1;
  // posix_spawn does not search PATH, so the command must be a path to the program. It returns an
  // error number directly, and a failure is only logged.
  if (::posix_spawn(&child, command.c_str(), nullptr, nullptr, argv, environ) != 0)
    ZLOG_DEBUG("Relaunch command could not start");
}

// Only recorded; the process keeps running so that the caller can inspect the call afterwards.
void StandInPlatform::terminate_application() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("terminate_application");
}

void StandInPlatform::set_relaunch_command(std::string command) {
  std::lock_guard lock(mutex_);
  relaunch_command_ = std::move(command);
}

void StandInPlatform::set_double_click_interval(std::optional<double> seconds) {
  std::lock_guard lock(mutex_);
  double_click_interval_ = seconds;
}

}  // namespace zel::platform
