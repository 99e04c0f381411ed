// The desktop-system calls the service runtime makes: displays and their gamma
// tables, event taps, event creation and posting, keyboard layouts, the main
// thread's queue, the system log and the clocks.
//
// One implementation per platform is linked, chosen by the build; callers hold
// a `Platform&` and never ask which one they have. Numeric values (event
// types, fields, flags, locations) are the desktop system's own.
//
// Threads: every call may come from any thread unless its comment says
// otherwise. Callbacks (event taps, display reconfiguration) run on the main
// thread in a real system; an implementation never invokes one while it holds
// a lock of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zel::platform {

using DisplayId = std::uint32_t;

// Display reconfiguration flags.
inline constexpr std::uint32_t kDisplayBeginConfigurationFlag = 1;
inline constexpr std::uint32_t kDisplayMovedFlag = 2;
inline constexpr std::uint32_t kDisplaySetMainFlag = 4;
inline constexpr std::uint32_t kDisplaySetModeFlag = 8;
inline constexpr std::uint32_t kDisplayAddFlag = 16;
inline constexpr std::uint32_t kDisplayRemoveFlag = 32;
inline constexpr std::uint32_t kDisplayEnabledFlag = 256;
inline constexpr std::uint32_t kDisplayDisabledFlag = 512;

// Event types.
using EventType = std::uint32_t;
inline constexpr EventType kEventNull = 0;
inline constexpr EventType kEventLeftMouseDown = 1;
inline constexpr EventType kEventLeftMouseUp = 2;
inline constexpr EventType kEventRightMouseDown = 3;
inline constexpr EventType kEventRightMouseUp = 4;
inline constexpr EventType kEventMouseMoved = 5;
inline constexpr EventType kEventLeftMouseDragged = 6;
inline constexpr EventType kEventRightMouseDragged = 7;
inline constexpr EventType kEventKeyDown = 10;
inline constexpr EventType kEventKeyUp = 11;
inline constexpr EventType kEventFlagsChanged = 12;
inline constexpr EventType kEventScrollWheel = 22;
inline constexpr EventType kEventTabletPointer = 23;
inline constexpr EventType kEventTabletProximity = 24;
inline constexpr EventType kEventOtherMouseDown = 25;
inline constexpr EventType kEventOtherMouseUp = 26;
inline constexpr EventType kEventOtherMouseDragged = 27;
inline constexpr EventType kEventTapDisabledByTimeout = 0xFFFFFFFEu;
inline constexpr EventType kEventTapDisabledByUserInput = 0xFFFFFFFFu;

using EventMask = std::uint64_t;
constexpr EventMask event_mask_bit(EventType type) { return EventMask{1} << type; }

// Integer fields of an event.
using EventField = std::uint32_t;
inline constexpr EventField kEventSourceUserData = 42;
inline constexpr EventField kEventSourceStateID = 45;

// Event flags.
using EventFlags = std::uint64_t;
inline constexpr EventFlags kEventFlagMaskAlphaShift = 0x00010000;
inline constexpr EventFlags kEventFlagMaskShift = 0x00020000;
inline constexpr EventFlags kEventFlagMaskControl = 0x00040000;
inline constexpr EventFlags kEventFlagMaskAlternate = 0x00080000;
inline constexpr EventFlags kEventFlagMaskCommand = 0x00100000;
inline constexpr EventFlags kEventFlagMaskNumericPad = 0x00200000;
inline constexpr EventFlags kEventFlagMaskHelp = 0x00400000;
inline constexpr EventFlags kEventFlagMaskSecondaryFn = 0x00800000;
inline constexpr EventFlags kEventFlagMaskNonCoalesced = 0x00000100;

// Where an event is posted or a tap sits.
enum class EventTapLocation : std::uint32_t { HID = 0, Session = 1, AnnotatedSession = 2 };
enum class EventTapPlacement : std::uint32_t { HeadInsert = 0, TailAppend = 1 };
enum class EventTapOptions : std::uint32_t { Default = 0, ListenOnly = 1 };

// Event source states.
enum class EventSourceState : std::int32_t { Private = -1, CombinedSession = 0, HIDSystem = 1 };

enum class MouseButton : std::uint32_t { Left = 0, Right = 1, Center = 2 };
enum class ScrollUnit : std::uint32_t { Pixel = 0, Line = 1 };

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// An event source. Shared ownership stands for the system's reference count:
// copying takes a reference, dropping the last copy releases it.
struct EventSource {
  EventSourceState state = EventSourceState::CombinedSession;
};
using EventSourceRef = std::shared_ptr<const EventSource>;

// One input event. A native implementation builds the system's event object
// from these values when the event is posted.
struct Event {
  EventType type = kEventNull;
  EventFlags flags = 0;
  Point location{};
  // Keyboard events.
  std::uint16_t key_code = 0;
  // Mouse events.
  MouseButton button = MouseButton::Left;
  // Scroll-wheel events.
  ScrollUnit scroll_unit = ScrollUnit::Pixel;
  std::uint32_t wheel_count = 0;
  std::int32_t wheel1 = 0;
  std::int32_t wheel2 = 0;
  // Integer fields set on the event (source user data, source state id, ...).
  std::map<EventField, std::int64_t> fields{};

  std::int64_t integer_field(EventField field) const {
    auto it = fields.find(field);
    return it == fields.end() ? 0 : it->second;
  }
  void set_integer_field(EventField field, std::int64_t value) { fields[field] = value; }
  bool operator==(const Event&) const = default;
};

// Opaque handles; `None` (0) means no object.
enum class EventTapHandle : std::uintptr_t { None = 0 };
enum class RunLoopSourceHandle : std::uintptr_t { None = 0 };
enum class ReconfigurationToken : std::uintptr_t { None = 0 };

// Returns true to let the event through, false to drop it. `type` is the
// event's type, or one of the tap-disabled notifications (then `event` is a
// null event).
using EventTapCallback = std::function<bool(EventType type, const Event& event)>;
using ReconfigurationCallback = std::function<void(DisplayId display, std::uint32_t flags)>;

struct EventTapRequest {
  EventTapLocation location = EventTapLocation::HID;
  EventTapPlacement placement = EventTapPlacement::HeadInsert;
  EventTapOptions options = EventTapOptions::Default;
  EventMask mask = 0;
};

struct DisplayList {
  int error = 0;  // 0: success
  std::vector<DisplayId> ids{};
};

// A display's transfer tables: red, green and blue with `sample_count` entries each.
struct GammaTables {
  int error = 0;  // 0: success; the tables are valid only then
  std::uint32_t sample_count = 0;
  std::vector<float> red{};
  std::vector<float> green{};
  std::vector<float> blue{};
};

// Keyboard input sources.
enum class InputSourceKind {
  CurrentKeyboard,
  CurrentKeyboardLayout,
  CurrentAsciiCapableKeyboardLayout,
};
// Each implementation derives its own; the last copy releases it.
struct InputSource {
  virtual ~InputSource() = default;
};
using InputSourceRef = std::shared_ptr<const InputSource>;

inline constexpr std::uint16_t kKeyActionDisplay = 3;
inline constexpr std::uint32_t kKeyTranslateNoDeadKeysMask = 0x80000000u;

struct KeyTranslation {
  int status = 0;  // 0: success
  std::u16string units{};
};

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Main thread and main dispatch queue ---
  virtual bool is_main_thread() const = 0;
  // Runs `work` on the main thread and waits for it. Called on the main thread
  // it runs `work` at once (a real queue would dead-lock there).
  virtual void dispatch_sync_main(std::function<void()> work) = 0;
  virtual void dispatch_async_main(std::function<void()> work) = 0;
  virtual void dispatch_after_main(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  // Runs the queued work that is due. Main thread only. A main thread that
  // serves no run loop of its own (the service's IPC runtime) calls it.
  virtual void drain_main_queue() = 0;
  // Called from any thread whenever work is queued for the main thread, with
  // the time until it is due; lets a main thread that runs a loop of its own
  // schedule `drain_main_queue` there.
  virtual void set_main_queue_wakeup(std::function<void(std::chrono::milliseconds)> wakeup) = 0;

  // --- Clocks ---
  // Seconds since the reference date 2001-01-01 00:00:00 UTC.
  virtual double absolute_time() const = 0;
  // Monotonic uptime; does not advance while the machine sleeps.
  virtual std::chrono::nanoseconds uptime() const = 0;

  // --- System log ---
  virtual void system_log(std::string_view line) = 0;

  // --- Displays and gamma ---
  virtual DisplayList online_displays() = 0;
  // Canonical UUID text of the display; empty when it has none.
  virtual std::string display_uuid(DisplayId display) = 0;
  virtual std::uint32_t gamma_table_capacity(DisplayId display) = 0;
  virtual GammaTables get_transfer_tables(DisplayId display, std::uint32_t capacity) = 0;
  // The three spans have the same length. Returns 0 on success, else an error code.
  virtual int set_transfer_tables(DisplayId display, std::span<const float> red,
                                  std::span<const float> green, std::span<const float> blue) = 0;
  virtual void restore_color_sync_settings() = 0;
  // None when registration failed.
  virtual ReconfigurationToken register_display_reconfiguration(
      ReconfigurationCallback callback) = 0;
  virtual void remove_display_reconfiguration(ReconfigurationToken token) = 0;

  // --- Event taps (main thread) ---
  // None when the tap cannot be created (no permission).
  virtual EventTapHandle create_event_tap(const EventTapRequest& request,
                                          EventTapCallback callback) = 0;
  virtual RunLoopSourceHandle create_run_loop_source(EventTapHandle tap) = 0;
  // Adds to or removes from the main run loop, in the common modes.
  virtual void add_run_loop_source(RunLoopSourceHandle source) = 0;
  virtual void remove_run_loop_source(RunLoopSourceHandle source) = 0;
  virtual void enable_event_tap(EventTapHandle tap, bool enable) = 0;
  virtual void release_event_tap(EventTapHandle tap) = 0;
  virtual void release_run_loop_source(RunLoopSourceHandle source) = 0;

  // --- Events ---
  // Null when the source cannot be created.
  virtual EventSourceRef create_event_source(EventSourceState state) = 0;
  // An empty event (for reading the pointer position). Nothing on failure.
  virtual std::optional<Event> create_event(const EventSourceRef& source) = 0;
  virtual std::optional<Event> create_keyboard_event(const EventSourceRef& source,
                                                     std::uint16_t key_code, bool key_down) = 0;
  virtual std::optional<Event> create_mouse_event(const EventSourceRef& source, EventType type,
                                                  Point location, MouseButton button) = 0;
  virtual std::optional<Event> create_scroll_wheel_event(const EventSourceRef& source,
                                                         ScrollUnit unit, std::uint32_t wheel_count,
                                                         std::int32_t wheel1,
                                                         std::int32_t wheel2) = 0;
  virtual void post_event(EventTapLocation location, const Event& event) = 0;

  // --- Keyboard layouts ---
  virtual InputSourceRef copy_input_source(InputSourceKind kind) = 0;
  // The source's Unicode key-layout data; nothing when it has none.
  virtual std::optional<std::vector<std::uint8_t>> unicode_key_layout_data(
      const InputSourceRef& source) = 0;
  // The source's id as UTF-8; nothing when it cannot be read.
  virtual std::optional<std::string> input_source_id(const InputSourceRef& source) = 0;
  virtual std::uint32_t keyboard_type() = 0;
  virtual KeyTranslation translate_key(std::span<const std::uint8_t> layout_data,
                                       std::uint16_t key_code, std::uint16_t key_action,
                                       std::uint32_t modifier_key_state,
                                       std::uint32_t keyboard_type, std::uint32_t options,
                                       std::uint32_t& dead_key_state, std::size_t max_length) = 0;

  // --- Application services ---
  // The double-click interval in seconds; nothing when the system offers none.
  virtual std::optional<double> double_click_interval() = 0;
  // Starts a new instance of the application bundle at `bundle_path`, without
  // waiting for it; failures are ignored.
  virtual void relaunch_application(const std::string& bundle_path) = 0;
  // Asks the application object to terminate; may end the process.
  virtual void terminate_application() = 0;
};

}  // namespace zel::platform
