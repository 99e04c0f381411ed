// Touch gesture recognition over plain pointer records: a gesture arena that
// decides between competing recognisers per pointer, a router that hands a
// pointer's events to the recognisers tracking it, and the recognisers the
// touch region of a remote image uses. Qt appears only in the adapter that
// turns QTouchEvents into pointer records (remote_input).
//
// Arena rules (per pointer):
//  - Members join while the pointer goes down; the arena closes once the
//    down reached every member.
//  - An accept wins at once and rejects the rest (while open, it wins at the
//    close); a reject removes the member.
//  - In a closed arena the last member not rejected wins.
//  - On up (or cancel) a held arena waits for its release; otherwise the
//    first member still in it wins.
//
// Timers run on the window clock given to the GestureContext. Loop thread
// of the window only.
#pragma once

#include "bridge/clock.h"
#include "models/input_records.h"

#include <QPointF>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tellmora::common {

// Standard timings and distances (logical pixels, ms).
inline constexpr double kTouchSlop = 18;
inline constexpr double kPanSlop = 2 * kTouchSlop;
inline constexpr double kScaleSlop = kTouchSlop;
inline constexpr double kDoubleTapSlop = 100;
inline constexpr int kDoubleTapTimeoutMs = 300;
inline constexpr int kDoubleTapMinTimeMs = 40;
inline constexpr int kPressTimeoutMs = 100;
inline constexpr int kLongPressTimeoutMs = 500;
inline constexpr int kPrimaryButton = 1;
inline constexpr int kSecondaryButton = 2;

// What a pointer is, as the input model names it.
using PointerKind = models::PointerKind;
enum class PointerPhase { down, move, up, cancel };

struct PointerRecord {
  int pointer = 0;
  PointerPhase phase = PointerPhase::down;
  QPointF position;       // global
  QPointF localPosition;  // in the region
  QPointF delta;          // since the pointer's previous record
  int buttons = kPrimaryButton;
  PointerKind kind = PointerKind::touch;
};

class GestureArenaMember {
 public:
  virtual ~GestureArenaMember() = default;
  virtual void acceptGesture(int pointer) = 0;
  virtual void rejectGesture(int pointer) = 0;
};

class GestureArena;

// A member's place in one pointer's arena.
class ArenaEntry {
 public:
  ArenaEntry() = default;
  void accept();
  void reject();

 private:
  friend class GestureArena;
  ArenaEntry(GestureArena* arena, int pointer, GestureArenaMember* member)
      : arena_(arena), pointer_(pointer), member_(member) {}
  GestureArena* arena_ = nullptr;
  int pointer_ = 0;
  GestureArenaMember* member_ = nullptr;
};

class GestureArena {
 public:
  ArenaEntry add(int pointer, GestureArenaMember* member);
  void close(int pointer);
  void sweep(int pointer);
  void hold(int pointer);
  void release(int pointer);
  // A member going away leaves every arena without a say.
  void forget(GestureArenaMember* member);
  bool has(int pointer) const { return arenas_.count(pointer) > 0; }

 private:
  friend class ArenaEntry;
  struct Arena {
    std::vector<GestureArenaMember*> members;
    bool open = true;
    bool held = false;
    bool pendingSweep = false;
    GestureArenaMember* eagerWinner = nullptr;
  };
  void resolve(int pointer, GestureArenaMember* member, bool accepted);
  void tryToResolve(int pointer);
  void resolveInFavourOf(int pointer, GestureArenaMember* member);
  std::map<int, Arena> arenas_;
};

class PointerRouter {
 public:
  using Route = std::function<void(const PointerRecord&)>;
  void add(int pointer, const void* owner, Route route);
  void remove(int pointer, const void* owner);
  void forget(const void* owner);
  void dispatch(const PointerRecord& record);

 private:
  std::map<int, std::map<const void*, std::shared_ptr<Route>>> routes_;
};

struct GestureContext {
  explicit GestureContext(bridge::Clock& c) : clock(c) {}
  bridge::Clock& clock;
  GestureArena arena;
  PointerRouter router;
};

// Details handed to the callbacks.
struct TapDetails {
  QPointF globalPosition;
  QPointF localPosition;
  std::optional<PointerKind> kind;
};
struct DragDetails {
  QPointF globalPosition;
  QPointF localPosition;
  QPointF delta;
  QPointF velocity;
  std::optional<PointerKind> kind;
};
struct ScaleDetails {
  QPointF focalPoint;
  QPointF localFocalPoint;
  QPointF focalPointDelta;
  double scale = 1;
  int pointerCount = 0;
  QPointF velocity;  // at the end
};

class GestureRecognizer : public GestureArenaMember {
 public:
  explicit GestureRecognizer(GestureContext& context) : context_(context) {}
  ~GestureRecognizer() override;
  // None: every kind.
  std::optional<std::set<PointerKind>> supportedDevices;
  void addPointer(const PointerRecord& down) {
    if (isPointerAllowed(down)) {
      addAllowedPointer(down);
    } else {
      handleNonAllowedPointer(down);
    }
  }
  virtual bool isPointerAllowed(const PointerRecord& down) const;
  virtual void addAllowedPointer(const PointerRecord& down) = 0;
  virtual void handleNonAllowedPointer(const PointerRecord&) {}
  void acceptGesture(int) override {}
  void rejectGesture(int) override {}

 protected:
  GestureContext& context_;
};

// The standard tap: down (after 100 ms or on winning), up and tap on a win.
class TapGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  std::function<void(const TapDetails&)> onTapDown, onTapUp;
  std::function<void()> onTap, onTapCancel;
  bool isPointerAllowed(const PointerRecord& down) const override;
  void addAllowedPointer(const PointerRecord& down) override;
  // A second finger: no tap.
  void handleNonAllowedPointer(const PointerRecord& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;

 private:
  void handle(const PointerRecord& record);
  void rejectTap();
  void checkDown();
  void checkUp();
  void reset();
  std::optional<PointerRecord> down_;
  std::optional<PointerRecord> up_;
  ArenaEntry entry_;
  bool won_ = false;
  bool sentDown_ = false;
  bridge::TimerHandle deadline_;
};

// One tracked pointer of the tap recognisers.
struct TapTracker {
  int pointer = 0;
  ArenaEntry entry;
  QPointF initialPosition;
  int initialButtons = 0;
  qint64 downMs = 0;
  bool tracking = false;
};

// The standard double tap: two taps within 300 ms and 100 apart.
class DoubleTapGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  std::function<void(const TapDetails&)> onDoubleTapDown;
  std::function<void()> onDoubleTap;
  bool isPointerAllowed(const PointerRecord& down) const override;
  void addAllowedPointer(const PointerRecord& down) override;
  void rejectGesture(int pointer) override;
  ~DoubleTapGestureRecognizer() override;

 private:
  void handle(const PointerRecord& record);
  void reject(TapTracker tracker);
  void reset();
  std::optional<TapTracker> firstTap_;
  std::map<int, TapTracker> trackers_;
  bridge::TimerHandle timer_;
};

// The standard long press: down at once, the press after 500 ms held within
// 18, then moves and the up.
class LongPressGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  std::function<void(const TapDetails&)> onLongPressDown;
  std::function<void()> onLongPress, onLongPressCancel;
  std::function<void(const DragDetails&)> onLongPressMoveUpdate;
  std::function<void()> onLongPressUp;
  void addAllowedPointer(const PointerRecord& down) override;
  // A second finger before the press is recognised: no long press.
  void handleNonAllowedPointer(const PointerRecord& down) override;
  bool isPointerAllowed(const PointerRecord& down) const override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;

 private:
  void handle(const PointerRecord& record);
  void reset();
  std::optional<PointerRecord> down_;
  ArenaEntry entry_;
  bool accepted_ = false;
  bool up_ = false;
  bridge::TimerHandle deadline_;
};

// A tap followed by a held or moving second touch.
class HoldTapMoveGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  ~HoldTapMoveGestureRecognizer() override;
  std::function<void(const DragDetails&)> onHoldDragStart, onHoldDragUpdate, onHoldDragEnd;
  std::function<void()> onHoldDragCancel;
  bool isPointerAllowed(const PointerRecord& down) const override;
  void addAllowedPointer(const PointerRecord& down) override;
  void rejectGesture(int pointer) override;
  bool dragStarted() const { return dragStarted_; }

 private:
  void trackTap(const PointerRecord& down);
  void handle(const PointerRecord& record);
  void registerFirstTap(TapTracker tracker);
  void registerSecondTap(TapTracker tracker);
  void resolve();
  void reject(TapTracker tracker);
  void checkCancel();
  void reset();
  void clearTrackers();
  void stopTracking(int pointer);
  bool dragStarted_ = false;
  bridge::TimerHandle firstTapUpTimer_;
  bridge::TimerHandle secondTapDownTimer_;
  std::optional<TapTracker> firstTap_;
  std::optional<TapTracker> secondTap_;
  std::optional<PointerRecord> lastDown_;
  std::map<int, TapTracker> trackers_;
};

// A tap of two fingers at once, told 300 ms after the first went down.
class DoubleFinerTapGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  ~DoubleFinerTapGestureRecognizer() override;
  std::function<void(const TapDetails&)> onDoubleFinerTapDown, onDoubleFinerTap;
  bool isPointerAllowed(const PointerRecord& down) const override;
  void addAllowedPointer(const PointerRecord& down) override;
  void rejectGesture(int pointer) override;

 private:
  void handle(const PointerRecord& record);
  void timeoutCheck();
  void resolve();
  void reset();
  void reject(int pointer);
  bridge::TimerHandle windowTimer_;
  std::optional<PointerRecord> firstDown_;
  bool windowOpen_ = false;
  std::set<int> lifted_;
  std::map<int, TapTracker> trackers_;
};

// The pointers of a scale gesture: focal point (their mean), span (mean
// distance to it), scale (span over the span at the start or at the last
// change of pointers). Accepts past the pan or scale slop; a change of the
// pointer count ends a started gesture, the next move starts it again.
class ScaleGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  std::function<void(const ScaleDetails&)> onUpdate, onEnd;
  void addAllowedPointer(const PointerRecord& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;
  int pointerCount() const { return static_cast<int>(pointers_.size()); }

 private:
  enum class State { ready, possible, accepted, started };
  void handle(const PointerRecord& record);
  // False when a started gesture ended.
  bool reconfigure();
  void update();
  void advance(bool startIfAccepted);
  struct Pointer {
    QPointF position;
    QPointF local;
    ArenaEntry entry;
  };
  std::map<int, Pointer> pointers_;
  State state_ = State::ready;
  QPointF focal_, localFocal_, lastFocal_, initialFocal_;
  double span_ = 0, initialSpan_ = 0;
  QPointF delta_;
  QPointF velocity_;
  qint64 lastMoveMs_ = 0;
};

enum class GestureState { none, oneFingerPan, twoFingerScale, threeFingerVerticalDrag };
// "GestureState." followed by the value's name.
QString gestureStateText(GestureState state);

// One-finger pans, two-finger pinches and three-finger vertical drags told
// apart by the number of fingers, with 200 ms waits between some states.
class CustomTouchGestureRecognizer : public ScaleGestureRecognizer {
 public:
  static constexpr int kDebounceMs = 200;
  explicit CustomTouchGestureRecognizer(GestureContext& context);
  std::function<void(const DragDetails&)> onOneFingerPanStart, onOneFingerPanUpdate,
      onOneFingerPanEnd;
  std::function<void()> onOneFingerPanCancel;
  std::function<void(const ScaleDetails&)> onTwoFingerScaleStart, onTwoFingerScaleUpdate,
      onTwoFingerScaleEnd;
  std::function<void(const DragDetails&)> onThreeFingerVerticalDragUpdate;
  void rejectGesture(int pointer) override;
  GestureState state() const { return state_; }

 private:
  void scaleUpdate(const ScaleDetails& details);
  void scaleEnd(const ScaleDetails& details);
  void oneFingerStartDebounce(const ScaleDetails& details);
  void twoFingerStartDebounce(const ScaleDetails& details);
  GestureState state_ = GestureState::none;
  bridge::TimerHandle debounce_;
};

// Feeds pointer records to a set of recognisers and their arena.
class GestureDispatcher {
 public:
  explicit GestureDispatcher(bridge::Clock& clock) : context_(clock) {}
  GestureContext& context() { return context_; }
  void add(std::unique_ptr<GestureRecognizer> recognizer) {
    recognizers_.push_back(std::move(recognizer));
  }
  void handle(const PointerRecord& record);

 private:
  GestureContext context_;
  std::vector<std::unique_ptr<GestureRecognizer>> recognizers_;
};

}  // namespace tellmora::common
