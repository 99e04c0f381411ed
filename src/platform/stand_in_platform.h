// Recording stand-in for the desktop system on machines without it.
//
// Keeps displays with their gamma tables, event taps, posted events, keyboard
// layouts and the main queue in memory, records every call in a journal, and
// can be told to fail any step. Display hot-plug and hardware input are
// driven by the owner (a test, or nothing at all in the service).
//
// Clock: virtual by default; time moves only through `advance`, which also
// runs the main-queue work that falls due. With `Options::real_clock` the
// clocks follow the machine's and delayed work runs at the first drain after
// it is due.
//
// Main thread: the constructing thread unless `Options::is_main_thread` says
// otherwise. Queued work runs only on the main thread, inside
// `drain_main_queue`, `advance` or `serve_main_queue_until`.
//
// Callbacks (taps, display reconfiguration) run on the thread that drives
// the event, without any lock of the stand-in held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace zel::platform {

struct StandInDisplay {
  DisplayId id = 0;
  std::string uuid{};  // empty: the system gives no UUID for it
  std::uint32_t capacity = 256;
  // Entries a read reports; 0 means "the capacity".
  std::uint32_t sample_count = 0;
  int get_error = 0;          // returned by every table read
  int set_error = 0;          // returned by every table write
  int zero_set_error = 0;     // returned by writes of all-zero tables only
  int nonzero_set_error = 0;  // returned by every other write (restores)
};

struct StandInLayout {
  std::string id{};
  bool id_readable = true;
  bool has_unicode_data = true;
  // What each key code types without modifiers; absent keys type nothing.
  std::map<std::uint16_t, std::u16string> keys{};
};

struct PostedEvent {
  EventTapLocation location = EventTapLocation::HID;
  Event event{};
  bool delivered = true;  // false when a tap dropped it
};

class StandInPlatform final : public Platform {
 public:
  struct Options {
    bool real_clock = false;
    // Empty: the constructing thread is the main thread.
    std::function<bool()> is_main_thread{};
  };

  StandInPlatform();
  explicit StandInPlatform(Options options);
  ~StandInPlatform() override;
  StandInPlatform(const StandInPlatform&) = delete;
  StandInPlatform& operator=(const StandInPlatform&) = delete;

  // ---- Platform ----
  bool is_main_thread() const override;
  void dispatch_sync_main(std::function<void()> work) override;
  void dispatch_async_main(std::function<void()> work) override;
  void dispatch_after_main(std::chrono::milliseconds delay, std::function<void()> work) override;
  void drain_main_queue() override;
  void set_main_queue_wakeup(std::function<void(std::chrono::milliseconds)> wakeup) override;
  double absolute_time() const override;
  std::chrono::nanoseconds uptime() const override;
  void system_log(std::string_view line) override;
  DisplayList online_displays() override;
  std::string display_uuid(DisplayId display) override;
  std::uint32_t gamma_table_capacity(DisplayId display) override;
  GammaTables get_transfer_tables(DisplayId display, std::uint32_t capacity) override;
  int set_transfer_tables(DisplayId display, std::span<const float> red,
                          std::span<const float> green, std::span<const float> blue) override;
  void restore_color_sync_settings() override;
  ReconfigurationToken register_display_reconfiguration(ReconfigurationCallback callback) override;
  void remove_display_reconfiguration(ReconfigurationToken token) override;
  EventTapHandle create_event_tap(const EventTapRequest& request,
                                  EventTapCallback callback) override;
  RunLoopSourceHandle create_run_loop_source(EventTapHandle tap) override;
  void add_run_loop_source(RunLoopSourceHandle source) override;
  void remove_run_loop_source(RunLoopSourceHandle source) override;
  void enable_event_tap(EventTapHandle tap, bool enable) override;
  void release_event_tap(EventTapHandle tap) override;
  void release_run_loop_source(RunLoopSourceHandle source) override;
  EventSourceRef create_event_source(EventSourceState state) override;
  std::optional<Event> create_event(const EventSourceRef& source) override;
  std::optional<Event> create_keyboard_event(const EventSourceRef& source, std::uint16_t key_code,
                                             bool key_down) override;
  std::optional<Event> create_mouse_event(const EventSourceRef& source, EventType type,
                                          Point location, MouseButton button) override;
  std::optional<Event> create_scroll_wheel_event(const EventSourceRef& source, ScrollUnit unit,
                                                 std::uint32_t wheel_count, std::int32_t wheel1,
                                                 std::int32_t wheel2) override;
  void post_event(EventTapLocation location, const Event& event) override;
  InputSourceRef copy_input_source(InputSourceKind kind) override;
  std::optional<std::vector<std::uint8_t>> unicode_key_layout_data(
      const InputSourceRef& source) override;
  std::optional<std::string> input_source_id(const InputSourceRef& source) override;
  std::uint32_t keyboard_type() override;
  KeyTranslation translate_key(std::span<const std::uint8_t> layout_data, std::uint16_t key_code,
                               std::uint16_t key_action, std::uint32_t modifier_key_state,
                               std::uint32_t keyboard_type, std::uint32_t options,
                               std::uint32_t& dead_key_state, std::size_t max_length) override;
  std::optional<double> double_click_interval() override;
  // Recorded; runs the relaunch command when one is set (see below).
  void relaunch_application(const std::string& bundle_path) override;
  void terminate_application() override;

  // ---- Clock and main queue ----
  // Virtual clock only: moves time forward by `delta`, running on the way
  // every queued item that falls due, each at its own due time. Main thread.
  void advance(std::chrono::milliseconds delta);
  std::int64_t now_ms() const;
  // Serves the main queue until `done` holds. Main thread. Lets a test block
  // the main thread the way a run loop does while another thread waits on it.
  void serve_main_queue_until(const std::function<bool()>& done);
  std::size_t pending_main_work() const;

  // ---- Journal and system log ----
  std::vector<std::string> calls() const;
  std::size_t count_calls(std::string_view name) const;
  void clear_calls();
  std::vector<std::string> log_lines() const;
  void clear_log();

  // ---- Displays ----
  // Puts a display online without telling anybody (the state before a test).
  void add_display(StandInDisplay display);
  // Attaches, detaches or re-modes a display and runs the reconfiguration callbacks.
  void hot_plug(StandInDisplay display);
  void unplug(DisplayId display);
  void change_mode(DisplayId display);
  // Changes how a display behaves from now on.
  void script_display(DisplayId display, const std::function<void(StandInDisplay&)>& change);
  // The system puts a display's own tables back (as after a mode change).
  void system_restore_gamma(DisplayId display);
  GammaTables current_tables(DisplayId display) const;
  // The tables a display has on its own, before anybody changed them.
  GammaTables native_tables(DisplayId display) const;
  bool is_black(DisplayId display) const;
  void set_display_list_error(int error);
  // Whether restoring the ColorSync settings puts the displays' own tables back (default).
  void set_color_sync_restores_tables(bool restores);
  void set_reconfiguration_registration_fails(bool fails);
  std::size_t reconfiguration_callbacks() const;

  // ---- Event taps and input ----
  void set_event_tap_creation_fails(bool fails);
  // Taps that exist (created, not released).
  std::size_t live_taps() const;
  // Taps that see events: enabled, with their source on the run loop.
  std::size_t active_taps() const;
  // A hardware event (source state HID system unless the event names one);
  // true when every active tap let it through.
  bool inject_hardware_event(Event event);
  // The system disables every tap and tells them (`kEventTapDisabledBy...`).
  void disable_taps(EventType reason);

  // ---- Events ----
  void set_event_source_creation_fails(EventSourceState state, bool fails);
  void set_event_creation_fails(bool fails);
  // Flags that new keyboard events for this key code start with (default: non-coalesced).
  void set_key_creation_flags(std::uint16_t key_code, EventFlags flags);
  void set_pointer_location(Point location);
  std::vector<PostedEvent> posted() const;
  void clear_posted();

  // ---- Keyboard layouts and application services ----
  void set_input_source(InputSourceKind kind, std::optional<StandInLayout> layout);
  void set_keyboard_type(std::uint32_t type);
  void set_translate_status(int status);
  void set_double_click_interval(std::optional<double> seconds);
  // The program a relaunch starts, with the bundle path as its argument.
  // Empty (the default): a relaunch is only recorded and logged.
  void set_relaunch_command(std::string command);

 private:
  struct DisplayState {
    StandInDisplay setup;
    GammaTables native;
    GammaTables current;
  };
  struct Tap {
    EventTapRequest request;
    EventTapCallback callback;
    bool enabled = false;
  };
  struct Source {
    EventTapHandle tap = EventTapHandle::None;
    bool on_run_loop = false;
  };

  void record(std::string call);
  DisplayState* find_display(DisplayId display);
  const DisplayState* find_display(DisplayId display) const;
  std::vector<ReconfigurationCallback> reconfiguration_snapshot() const;
  void run_reconfiguration(DisplayId display, std::uint32_t flags);
  bool deliver_through_taps(EventType type, const Event& event);
  void enqueue(std::int64_t due_ms, std::function<void()> work);
  bool run_one_due(std::int64_t until_ms, bool move_clock);
  std::optional<Event> new_event(const EventSourceRef& source, EventType type);

  Options options_;
  std::thread::id main_thread_;
  std::chrono::steady_clock::time_point start_;
  std::atomic<std::int64_t> virtual_ms_{0};

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::string> log_;
  std::vector<DisplayState> displays_;
  int display_list_error_ = 0;
  bool color_sync_restores_ = true;
  bool reconfiguration_registration_fails_ = false;
  std::map<std::uintptr_t, ReconfigurationCallback> reconfiguration_;
  bool tap_creation_fails_ = false;
  std::map<std::uintptr_t, Tap> taps_;
  std::map<std::uintptr_t, Source> sources_;
  std::uintptr_t next_handle_ = 1;
  std::map<EventSourceState, bool> source_creation_fails_;
  bool event_creation_fails_ = false;
  std::map<std::uint16_t, EventFlags> key_creation_flags_;
  Point pointer_;
  std::vector<PostedEvent> posted_;
  std::map<InputSourceKind, StandInLayout> input_sources_;
  std::uint32_t keyboard_type_ = 40;
  int translate_status_ = 0;
  std::optional<double> double_click_interval_ = 0.5;
  std::string relaunch_command_;

  mutable std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::map<std::pair<std::int64_t, std::uint64_t>, std::function<void()>> queue_;
  std::uint64_t queue_seq_ = 0;
  std::function<void(std::chrono::milliseconds)> wakeup_;
};

}  // namespace zel::platform
