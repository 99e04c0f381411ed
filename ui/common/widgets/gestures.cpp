/*
 * Turns pointer records into taps, presses, drags and scales by letting recognisers compete for
 * each pointer. GestureDispatcher offers a down to the recognisers, which join the arena and add a
 * route, then sends the record along the routes and closes the arena. Later records arrive through
 * the router; recognisers accept or reject through their entries, and the arena answers with
 * acceptGesture or rejectGesture, often inside the same call. On up or cancel the routes run
 * before the sweep, so a recogniser can still hold the arena.
 */
#include "common/widgets/gestures.h"

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"

#include <QLineF>

#include <algorithm>
#include <cmath>
#include <exception>

namespace tellmora::common {

namespace {

double distance(QPointF a, QPointF b) { return QLineF(a, b).length(); }

template <typename F>
void call(const F& f, auto&&... args) {
  // Calling an empty std::function throws, so unset callbacks are skipped here.
  if (f) f(std::forward<decltype(args)>(args)...);
}

}  // namespace

// ---- arena -------------------------------------------------------------------------------------

void ArenaEntry::accept() {
  // Does nothing once the arena is decided, because resolve() no longer finds the pointer.
  // Otherwise acceptGesture may run before this call returns.
  if (arena_) arena_->resolve(pointer_, member_, true);
}

void ArenaEntry::reject() {
  if (arena_) arena_->resolve(pointer_, member_, false);
}

ArenaEntry GestureArena::add(int pointer, GestureArenaMember* member) {
  // The first member creates the arena. The order of joining matters: sweep() gives the win to the
  // front member.
  arenas_[pointer].members.push_back(member);
  return ArenaEntry(this, pointer, member);
}

void GestureArena::close(int pointer) {
  const auto found = arenas_.find(pointer);
  if (found == arenas_.end()) return;
  // From here an acceptance decides at once instead of being kept as eagerWinner. A lone member
  // wins right here, before the pointer moves or lifts.
  found->second.open = false;
  tryToResolve(pointer);
}

void GestureArena::sweep(int pointer) {
  const auto found = arenas_.find(pointer);
  if (found == arenas_.end()) return;
  // A held arena only notes that the sweep came, and release() carries it out later.
  if (found->second.held) {
    found->second.pendingSweep = true;
    return;
  }
  // Copied and erased before the callbacks, since a member may call back into the arena; for this
  // pointer it then finds nothing and returns.
  const std::vector<GestureArenaMember*> members = found->second.members;
  arenas_.erase(found);
  if (members.empty()) return;
  members.front()->acceptGesture(pointer);
  for (std::size_t i = 1; i < members.size(); ++i) members[i]->rejectGesture(pointer);
}

void GestureArena::hold(int pointer) {
  // Holding postpones only the sweep. An explicit accept, or rejections that leave one member,
  // still decide a held arena.
  if (const auto found = arenas_.find(pointer); found != arenas_.end()) found->second.held = true;
}

void GestureArena::release(int pointer) {
  const auto found = arenas_.find(pointer);
  if (found == arenas_.end()) return;
  found->second.held = false;
  if (found->second.pendingSweep) sweep(pointer);
}

void GestureArena::forget(GestureArenaMember* member) {
  // The recogniser's destructor calls this, so the member goes without a rejectGesture call.
  // Pointers are collected first because tryToResolve() erases from arenas_, which would break the
  // loop over it.
  std::vector<int> touched;
  for (auto& [pointer, arena] : arenas_) {
    if (std::erase(arena.members, member) > 0) touched.push_back(pointer);
    if (arena.eagerWinner == member) arena.eagerWinner = nullptr;
  }
  for (int pointer : touched) {
    if (const auto found = arenas_.find(pointer); found != arenas_.end() && !found->second.open)
      tryToResolve(pointer);
  }
}

void GestureArena::resolve(int pointer, GestureArenaMember* member, bool accepted) {
  const auto found = arenas_.find(pointer);
  if (found == arenas_.end()) return;
  auto& arena = found->second;
  // A member that already left has no say, so a repeated reject or a late accept changes nothing.
  if (std::find(arena.members.begin(), arena.members.end(), member) == arena.members.end()) return;
  if (!accepted) {
    std::erase(arena.members, member);
    member->rejectGesture(pointer);
    // The callback may have changed arenas_, so the arena is looked up again. If a tap and a
    // double tap share a closed arena, the double tap's rejection leaves one member and the tap
    // wins here.
    if (const auto again = arenas_.find(pointer); again != arenas_.end() && !again->second.open)
      tryToResolve(pointer);
    return;
  }
  // While members are still joining, the first acceptance is only remembered for close(); later
  // ones do not replace it.
  if (arena.open) {
    if (!arena.eagerWinner) arena.eagerWinner = member;
    return;
  }
  resolveInFavourOf(pointer, member);
}

void GestureArena::tryToResolve(int pointer) {
  const auto found = arenas_.find(pointer);
  if (found == arenas_.end()) return;
  auto& arena = found->second;
  if (arena.members.size() == 1) {
    GestureArenaMember* only = arena.members.front();
    arenas_.erase(found);
    only->acceptGesture(pointer);
  } else if (arena.members.empty()) {
    arenas_.erase(found);
  } else if (arena.eagerWinner) {
    resolveInFavourOf(pointer, arena.eagerWinner);
  }
}

void GestureArena::resolveInFavourOf(int pointer, GestureArenaMember* member) {
  const auto found = arenas_.find(pointer);
  if (found == arenas_.end()) return;
  const std::vector<GestureArenaMember*> members = found->second.members;
  arenas_.erase(found);
  // Losers hear first, so their cancel callbacks come before whatever the winner sends on
  // acceptance.
  for (auto* other : members) {
    if (other != member) other->rejectGesture(pointer);
  }
  member->acceptGesture(pointer);
}

// ---- router ------------------------------------------------------------------------------------

void PointerRouter::add(int pointer, const void* owner, Route route) {
  // One route per pointer and owner; adding again replaces it. The shared_ptr lets dispatch() keep
  // a route alive and tell a replacement from the original.
  routes_[pointer][owner] = std::make_shared<Route>(std::move(route));
}

void PointerRouter::remove(int pointer, const void* owner) {
  const auto found = routes_.find(pointer);
  if (found == routes_.end()) return;
  found->second.erase(owner);
  if (found->second.empty()) routes_.erase(found);
}

void PointerRouter::forget(const void* owner) {
  for (auto it = routes_.begin(); it != routes_.end();) {
    it->second.erase(owner);
    it = it->second.empty() ? routes_.erase(it) : std::next(it);
  }
}

void PointerRouter::dispatch(const PointerRecord& record) {
  const auto found = routes_.find(record.pointer);
  if (found == routes_.end()) return;
  // Routes may come and go while they run: each still present gets the record once.
  const auto routes = found->second;
  for (const auto& [owner, route] : routes) {
    const auto now = routes_.find(record.pointer);
    if (now == routes_.end()) return;
    const auto still = now->second.find(owner);
    // Also skips a route replaced during this dispatch. The copied map keeps a running lambda
    // alive when its recogniser removes its own route, as the tap does on up.
    if (still == now->second.end() || still->second != route) continue;
    (*route)(record);
  }
}

// ---- recogniser base ---------------------------------------------------------------------------

GestureRecognizer::~GestureRecognizer() {
  // The derived part is already destroyed here, so both calls drop the pointer without calling
  // back into it. The context must outlive its recognisers.
  context_.arena.forget(this);
  context_.router.forget(this);
}

bool GestureRecognizer::isPointerAllowed(const PointerRecord& down) const {
  // Without a set every device kind passes; an empty set admits none.
  return !supportedDevices || supportedDevices->count(down.kind) > 0;
}

// ---- tap ---------------------------------------------------------------------------------------

bool TapGestureRecognizer::isPointerAllowed(const PointerRecord& down) const {
  if (down_) return false;
  if (down.buttons != kPrimaryButton) return false;
  // A tap without callbacks stays out of the arena, where it could win and shut out a recogniser
  // that has work to do.
  if (!onTapDown && !onTapUp && !onTap && !onTapCancel) return false;
  return GestureRecognizer::isPointerAllowed(down);
}

void TapGestureRecognizer::addAllowedPointer(const PointerRecord& down) {
  down_ = down;
  up_.reset();
  won_ = false;
  sentDown_ = false;
  entry_ = context_.arena.add(down.pointer, this);
  context_.router.add(down.pointer, this, [this](const PointerRecord& r) { handle(r); });
  // A press lasting kPressTimeoutMs sends onTapDown before the arena has decided. sentDown_
  // records this, so a later loss is answered with onTapCancel.
  deadline_ = context_.clock.singleShot(kPressTimeoutMs, nullptr, [this] { checkDown(); });
}

void TapGestureRecognizer::rejectTap() {
  // A copy: the rejection resets this recogniser.
  ArenaEntry entry = entry_;
  entry.reject();
}

void TapGestureRecognizer::handleNonAllowedPointer(const PointerRecord& down) {
  if (down_ && down.pointer != down_->pointer) rejectTap();
}

void TapGestureRecognizer::handle(const PointerRecord& record) {
  if (!down_ || record.pointer != down_->pointer) return;
  switch (record.phase) {
    case PointerPhase::down:
      return;
    case PointerPhase::move:
      // Measured from the down point, not from the previous record, so slow drift adds up.
      if (distance(record.position, down_->position) > kTouchSlop) rejectTap();
      return;
    case PointerPhase::cancel:
      rejectTap();
      return;
    case PointerPhase::up:
      // The up may come before the win. It is kept so that acceptGesture, called by the
      // dispatcher's sweep or by a later release of a held arena, can finish the tap.
      up_ = record;
      context_.router.remove(record.pointer, this);
      if (won_) {
        checkDown();
        checkUp();
      }
      return;
  }
}

void TapGestureRecognizer::acceptGesture(int pointer) {
  if (!down_ || pointer != down_->pointer) return;
  won_ = true;
  // A tap won before the deadline has sent no onTapDown yet; this puts it ahead of onTapUp.
  checkDown();
  if (up_) checkUp();
}

void TapGestureRecognizer::rejectGesture(int pointer) {
  if (!down_ || pointer != down_->pointer) return;
  if (sentDown_) call(onTapCancel);
  reset();
}

void TapGestureRecognizer::checkDown() {
  deadline_.cancel();
  if (!down_ || sentDown_) return;
  sentDown_ = true;
  call(onTapDown, TapDetails{down_->position, down_->localPosition, down_->kind});
}

void TapGestureRecognizer::checkUp() {
  if (!up_) return;
  // reset() clears up_, hence the copy. The recogniser is idle again by the time the callbacks
  // run.
  const PointerRecord up = *up_;
  reset();
  call(onTapUp, TapDetails{up.position, up.localPosition, up.kind});
  call(onTap);
}

void TapGestureRecognizer::reset() {
  if (down_) context_.router.remove(down_->pointer, this);
  deadline_.cancel();
  down_.reset();
  up_.reset();
  won_ = false;
  sentDown_ = false;
  entry_ = ArenaEntry();
}

// ---- double tap --------------------------------------------------------------------------------

DoubleTapGestureRecognizer::~DoubleTapGestureRecognizer() { timer_.cancel(); }

bool DoubleTapGestureRecognizer::isPointerAllowed(const PointerRecord& down) const {
  if (!firstTap_ && down.buttons != kPrimaryButton) return false;
  if (!onDoubleTapDown && !onDoubleTap) return false;
  return GestureRecognizer::isPointerAllowed(down);
}

void DoubleTapGestureRecognizer::addAllowedPointer(const PointerRecord& down) {
  // A second finger while the first is still down is no double tap.
  if (!firstTap_ && !trackers_.empty()) {
    reset();
    return;
  }
  if (firstTap_) {
    // Compares the two down points. A press too far away is ignored, and the first tap goes on
    // waiting.
    if (distance(down.position, firstTap_->initialPosition) > kDoubleTapSlop) return;
    // Downs too close in time, or with other buttons, drop the first tap. The code then falls
    // through and tracks this press as a new first one.
    if (context_.clock.nowMs() - firstTap_->downMs < kDoubleTapMinTimeMs ||
        down.buttons != firstTap_->initialButtons) {
      reset();
    } else {
      call(onDoubleTapDown, TapDetails{down.position, down.localPosition, down.kind});
    }
  }
  // The timer covers the gap from the first up to this down; the length of the second press is not
  // limited by it.
  timer_.cancel();
  TapTracker tracker{down.pointer,           context_.arena.add(down.pointer, this),
                     down.position,          down.buttons,
                     context_.clock.nowMs(), true};
  trackers_[down.pointer] = tracker;
  context_.router.add(down.pointer, this, [this](const PointerRecord& r) { handle(r); });
}

void DoubleTapGestureRecognizer::handle(const PointerRecord& record) {
  const auto found = trackers_.find(record.pointer);
  if (found == trackers_.end()) return;
  TapTracker tracker = found->second;
  switch (record.phase) {
    case PointerPhase::down:
      return;
    case PointerPhase::move:
      if (distance(record.position, tracker.initialPosition) > kTouchSlop) reject(tracker);
      return;
    case PointerPhase::cancel:
      reject(tracker);
      return;
    case PointerPhase::up:
      if (!firstTap_) {
        // The first tap: hold its arena for a second one.
        trackers_.erase(found);
        context_.router.remove(record.pointer, this);
        // The dispatcher sweeps right after this route returns. Without the hold that sweep would
        // give the win to the front member, for example a single tap.
        context_.arena.hold(record.pointer);
        firstTap_ = tracker;
        timer_ = context_.clock.singleShot(kDoubleTapTimeoutMs, nullptr, [this] { reset(); });
        return;
      }
      const TapTracker first = *firstTap_;
      trackers_.erase(found);
      context_.router.remove(record.pointer, this);
      // Cleared before the entries are used, so calls coming back from the arena find no first tap
      // to reject. Accepting both entries rejects the rivals still waiting in the two arenas
      // before onDoubleTap runs.
      firstTap_.reset();
      TapTracker firstEntry = first;
      firstEntry.entry.accept();
      context_.arena.release(first.pointer);
      tracker.entry.accept();
      call(onDoubleTap);
      reset();
      return;
  }
}

// Taken by value because a caller may pass an element of trackers_, which the first line erases.
// With it gone, the rejectGesture set off by entry.reject() finds no tracker to reject again.
void DoubleTapGestureRecognizer::reject(TapTracker tracker) {
  trackers_.erase(tracker.pointer);
  context_.router.remove(tracker.pointer, this);
  tracker.entry.reject();
  if (firstTap_ && firstTap_->pointer == tracker.pointer) firstTap_.reset();
  reset();
}

void DoubleTapGestureRecognizer::rejectGesture(int pointer) {
  if (const auto found = trackers_.find(pointer); found != trackers_.end()) {
    reject(found->second);
  } else if (firstTap_ && firstTap_->pointer == pointer) {
    TapTracker first = *firstTap_;
    firstTap_.reset();
    context_.arena.release(first.pointer);
    reset();
  }
}

void DoubleTapGestureRecognizer::reset() {
  timer_.cancel();
  if (firstTap_) {
    TapTracker first = *firstTap_;
    // Cleared first, because the rejection comes back through rejectGesture, which would otherwise
    // find the same first tap and call reset() again. Rejecting before releasing keeps this
    // recogniser out of the postponed sweep, so a waiting single tap can win.
    firstTap_.reset();
    first.entry.reject();
    context_.arena.release(first.pointer);
  }
  const auto trackers = trackers_;
  trackers_.clear();
  for (auto [pointer, tracker] : trackers) {
    context_.router.remove(pointer, this);
    tracker.entry.reject();
  }
}

// ---- long press --------------------------------------------------------------------------------

bool LongPressGestureRecognizer::isPointerAllowed(const PointerRecord& down) const {
  return !down_ && GestureRecognizer::isPointerAllowed(down);
}

void LongPressGestureRecognizer::handleNonAllowedPointer(const PointerRecord& down) {
  // A further finger ends a press that is still undecided, while an accepted one goes on.
  if (!down_ || accepted_ || down.pointer == down_->pointer) return;
  ArenaEntry entry = entry_;
  entry.reject();
}

void LongPressGestureRecognizer::addAllowedPointer(const PointerRecord& down) {
  if (down_) return;
  down_ = down;
  accepted_ = false;
  up_ = false;
  entry_ = context_.arena.add(down.pointer, this);
  context_.router.add(down.pointer, this, [this](const PointerRecord& r) { handle(r); });
  // The timer does not report the press itself. It claims the arena, and acceptGesture sends
  // onLongPress. The entry is copied because reset() may overwrite entry_ during the call.
  deadline_ = context_.clock.singleShot(kLongPressTimeoutMs, nullptr, [this] {
    ArenaEntry entry = entry_;
    entry.accept();
  });
  call(onLongPressDown, TapDetails{down.position, down.localPosition, down.kind});
}

void LongPressGestureRecognizer::handle(const PointerRecord& record) {
  if (!down_ || record.pointer != down_->pointer) return;
  switch (record.phase) {
    case PointerPhase::down:
      return;
    case PointerPhase::move:
      // Before acceptance, movement beyond the slop counts against the press; afterwards each move
      // is reported, however small.
      if (accepted_) {
        call(onLongPressMoveUpdate,
             DragDetails{record.position, record.localPosition, record.delta, {}, record.kind});
      } else if (distance(record.position, down_->position) > kTouchSlop) {
        ArenaEntry entry = entry_;
        entry.reject();
      }
      return;
    case PointerPhase::cancel:
    case PointerPhase::up:
      if (accepted_) {
        // The arena is already decided, so the press is closed here and not through the entry. A
        // cancel ends it without onLongPressUp.
        const bool wasUp = record.phase == PointerPhase::up;
        reset();
        if (wasUp) call(onLongPressUp);
        return;
      }
      up_ = true;
      {
        ArenaEntry entry = entry_;
        entry.reject();
      }
      return;
  }
}

void LongPressGestureRecognizer::acceptGesture(int pointer) {
  if (!down_ || pointer != down_->pointer || accepted_) return;
  deadline_.cancel();
  // Won before its time (the last member left): a press that already lifted is no long press.
  if (up_) {
    reset();
    return;
  }
  accepted_ = true;
  call(onLongPress);
}

void LongPressGestureRecognizer::rejectGesture(int pointer) {
  if (!down_ || pointer != down_->pointer) return;
  // onLongPressDown went out before the arena decided, so a loss needs this answer.
  if (!accepted_) call(onLongPressCancel);
  reset();
}

void LongPressGestureRecognizer::reset() {
  if (down_) context_.router.remove(down_->pointer, this);
  deadline_.cancel();
  down_.reset();
  accepted_ = false;
  up_ = false;
  entry_ = ArenaEntry();
}

// ---- hold, tap and move ------------------------------------------------------------------------

HoldTapMoveGestureRecognizer::~HoldTapMoveGestureRecognizer() {
  firstTapUpTimer_.cancel();
  secondTapDownTimer_.cancel();
}

bool HoldTapMoveGestureRecognizer::isPointerAllowed(const PointerRecord& down) const {
  // Buttons and callbacks are checked for a first press only; addAllowedPointer compares a second
  // one with the first.
  if (!firstTap_) {
    if (down.buttons != kPrimaryButton) return false;
    if (!onHoldDragStart && !onHoldDragUpdate && !onHoldDragCancel && !onHoldDragEnd) return false;
  }
  return GestureRecognizer::isPointerAllowed(down);
}

void HoldTapMoveGestureRecognizer::addAllowedPointer(const PointerRecord& down) {
  if (firstTap_) {
    if (distance(down.position, firstTap_->initialPosition) > kDoubleTapSlop) return;
    if (context_.clock.nowMs() - firstTap_->downMs < kDoubleTapMinTimeMs ||
        down.buttons != firstTap_->initialButtons) {
      // The press is still tracked below, now as a new first tap.
      reset();
    }
  }
  trackTap(down);
}

void HoldTapMoveGestureRecognizer::trackTap(const PointerRecord& down) {
  firstTapUpTimer_.cancel();
  secondTapDownTimer_.cancel();
  TapTracker tracker{down.pointer,           context_.arena.add(down.pointer, this),
                     down.position,          down.buttons,
                     context_.clock.nowMs(), false};
  lastDown_ = down;
  context_.router.add(down.pointer, this, [this](const PointerRecord& r) { handle(r); });
  tracker.tracking = true;
  trackers_[down.pointer] = tracker;
}

void HoldTapMoveGestureRecognizer::stopTracking(int pointer) {
  context_.router.remove(pointer, this);
}

void HoldTapMoveGestureRecognizer::handle(const PointerRecord& record) {
  const auto found = trackers_.find(record.pointer);
  if (found == trackers_.end()) return;
  const TapTracker tracker = found->second;
  switch (record.phase) {
    case PointerPhase::up:
      if (!firstTap_ && !secondTap_) {
        registerFirstTap(tracker);
      } else if (!secondTap_) {
        reject(tracker);
      } else if (record.pointer == secondTap_->pointer && onHoldDragEnd) {
        onHoldDragEnd(DragDetails{});
        secondTap_.reset();
        dragStarted_ = false;
      }
      return;
    case PointerPhase::down:
      // The dispatcher sends a down along the routes after trackTap() has added one, so a second
      // press is registered by its own down record. A first press finds firstTap_ empty and
      // passes.
      if (firstTap_ && !secondTap_) registerSecondTap(tracker);
      return;
    case PointerPhase::move:
      if (distance(record.position, tracker.initialPosition) <= kTouchSlop) return;
      if (secondTap_ && record.pointer == secondTap_->pointer) {
        // Movement beyond the slop starts the drag without waiting for secondTapDownTimer_. If the
        // timer came first, dragStarted_ is set and only updates follow.
        if (!dragStarted_) resolve();
        call(onHoldDragUpdate,
             DragDetails{record.position, record.localPosition, record.delta, {}, record.kind});
      }
      return;
    case PointerPhase::cancel:
      reject(tracker);
      return;
  }
}

void HoldTapMoveGestureRecognizer::registerFirstTap(TapTracker tracker) {
  if (!firstTapUpTimer_.isActive()) {
    firstTapUpTimer_ = context_.clock.singleShot(kDoubleTapTimeoutMs, nullptr, [this] { reset(); });
  }
  // Without the hold, the sweep after this up would decide the arena while a second press is still
  // awaited. If none comes, the timer's reset() rejects the tap and releases the arena.
  context_.arena.hold(tracker.pointer);
  stopTracking(tracker.pointer);
  trackers_.erase(tracker.pointer);
  firstTap_ = tracker;
}

void HoldTapMoveGestureRecognizer::registerSecondTap(TapTracker tracker) {
  if (firstTap_) {
    firstTapUpTimer_.cancel();
    stopTracking(firstTap_->pointer);
    firstTap_.reset();
  }
  // Holding still is enough: when this timer runs out, resolve() starts the drag without any
  // movement.
  if (!secondTapDownTimer_.isActive()) {
    secondTapDownTimer_ =
        context_.clock.singleShot(kDoubleTapTimeoutMs, nullptr, [this] { resolve(); });
  }
  context_.arena.hold(tracker.pointer);
  secondTap_ = tracker;
}

void HoldTapMoveGestureRecognizer::resolve() {
  // A move may get here before the timer, which must not start the drag a second time.
  secondTapDownTimer_.cancel();
  if (firstTap_) {
    TapTracker first = *firstTap_;
    first.entry.accept();
  }
  if (secondTap_) {
    TapTracker second = *secondTap_;
    second.entry.accept();
  }
  dragStarted_ = true;
  call(onHoldDragStart,
       DragDetails{{}, {}, {}, {}, lastDown_ ? std::optional(lastDown_->kind) : std::nullopt});
}

void HoldTapMoveGestureRecognizer::checkCancel() { call(onHoldDragCancel); }

void HoldTapMoveGestureRecognizer::reject(TapTracker tracker) {
  try {
    checkCancel();
    dragStarted_ = false;
    // Erased before entry.reject(), whose rejectGesture call would otherwise find the tracker and
    // reject it again.
    trackers_.erase(tracker.pointer);
    tracker.entry.reject();
    stopTracking(tracker.pointer);
    reset();
  } catch (...) {
    // A failing callback is logged and stops here, so the exception does not travel on through the
    // arena or the router.
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("Failed to _reject:") + bridge::describe_error(std::current_exception());
  }
}

void HoldTapMoveGestureRecognizer::reset() {
  dragStarted_ = false;
  firstTapUpTimer_.cancel();
  secondTapDownTimer_.cancel();
  if (firstTap_) {
    if (!trackers_.empty()) checkCancel();
    const TapTracker first = *firstTap_;
    // reject() ends in reset() again. The nested call must find no first tap, or the two would
    // call each other without end.
    firstTap_.reset();
    reject(first);
    context_.arena.release(first.pointer);
    if (secondTap_) {
      const TapTracker second = *secondTap_;
      secondTap_.reset();
      reject(second);
      context_.arena.release(second.pointer);
    }
  }
  firstTap_.reset();
  secondTap_.reset();
  clearTrackers();
}

void HoldTapMoveGestureRecognizer::clearTrackers() {
  // reject() erases from trackers_ and comes back here through reset(), so the loop needs its own
  // copy.
  const auto trackers = trackers_;
  for (const auto& [pointer, tracker] : trackers) reject(tracker);
}

void HoldTapMoveGestureRecognizer::rejectGesture(int pointer) {
  if (const auto found = trackers_.find(pointer); found != trackers_.end()) {
    reject(found->second);
  } else if (firstTap_ && firstTap_->pointer == pointer) {
    reject(*firstTap_);
  }
}

// ---- two-finger tap ----------------------------------------------------------------------------

DoubleFinerTapGestureRecognizer::~DoubleFinerTapGestureRecognizer() { windowTimer_.cancel(); }

bool DoubleFinerTapGestureRecognizer::isPointerAllowed(const PointerRecord& down) const {
  if (down.buttons != kPrimaryButton) return false;
  if (!onDoubleFinerTapDown && !onDoubleFinerTap) return false;
  return GestureRecognizer::isPointerAllowed(down);
}

void DoubleFinerTapGestureRecognizer::addAllowedPointer(const PointerRecord& down) {
  qCDebug(bridge::lcBridge) << "addAllowedPointer";
  // The first down opens a window of kDoubleTapTimeoutMs, and each further down inside it sends
  // onDoubleFinerTapDown. The tap itself is reported when the timer closes the window, not at the
  // last lift.
  if (!windowOpen_) {
    windowOpen_ = true;
    firstDown_ = down;
    if (!windowTimer_.isActive()) {
      windowTimer_ =
          context_.clock.singleShot(kDoubleTapTimeoutMs, nullptr, [this] { timeoutCheck(); });
    }
  } else {
    call(onDoubleFinerTapDown, TapDetails{down.position, down.localPosition, down.kind});
  }
  trackers_[down.pointer] =
      TapTracker{down.pointer,           context_.arena.add(down.pointer, this),
                 down.position,          down.buttons,
                 context_.clock.nowMs(), true};
  context_.router.add(down.pointer, this, [this](const PointerRecord& r) { handle(r); });
  // Keeps the sweep after a lift from giving the pointer away before the window ends. It must
  // follow add(), since hold() ignores a pointer without an arena.
  context_.arena.hold(down.pointer);
}

void DoubleFinerTapGestureRecognizer::handle(const PointerRecord& record) {
  const auto found = trackers_.find(record.pointer);
  if (found == trackers_.end()) return;
  switch (record.phase) {
    case PointerPhase::up:
      qCDebug(bridge::lcBridge) << "PointerUpEvent";
      lifted_.insert(record.pointer);
      return;
    case PointerPhase::move:
      if (distance(record.position, found->second.initialPosition) > kTouchSlop)
        reject(record.pointer);
      return;
    case PointerPhase::cancel:
      reject(record.pointer);
      return;
    case PointerPhase::down:
      return;
  }
}

void DoubleFinerTapGestureRecognizer::timeoutCheck() {
  windowOpen_ = false;
  // Exactly two lifts count. If pointers 1 and 2 go down and lift inside the window, lifted_ holds
  // both and resolve() runs; if 2 is still down, the size is 1 and reset() rejects them.
  if (lifted_.size() == 2) {
    resolve();
  } else {
    reset();
  }
  // reset() leaves lifted_ alone, so without this the old lifts would count in the next window.
  lifted_.clear();
}

void DoubleFinerTapGestureRecognizer::resolve() {
  call(onDoubleFinerTap,
       TapDetails{{}, {}, firstDown_ ? std::optional(firstDown_->kind) : std::nullopt});
  const auto trackers = trackers_;
  for (auto [pointer, tracker] : trackers) {
    tracker.entry.accept();
    context_.arena.release(pointer);
  }
  // Removes the routes and trackers. Its rejections have no effect on arenas that accept() has
  // already decided.
  reset();
}

void DoubleFinerTapGestureRecognizer::reset() {
  windowTimer_.cancel();
  const auto trackers = trackers_;
  for (const auto& [pointer, tracker] : trackers) reject(pointer);
}

void DoubleFinerTapGestureRecognizer::reject(int pointer) {
  const auto found = trackers_.find(pointer);
  if (found == trackers_.end()) return;
  TapTracker tracker = found->second;
  // Erased first, because entry.reject() leads through rejectGesture straight back here and must
  // find nothing. The release comes last, so a postponed sweep no longer includes this recogniser.
  trackers_.erase(found);
  context_.router.remove(pointer, this);
  tracker.entry.reject();
  context_.arena.release(pointer);
}

void DoubleFinerTapGestureRecognizer::rejectGesture(int pointer) { reject(pointer); }

// ---- scale -------------------------------------------------------------------------------------

void ScaleGestureRecognizer::addAllowedPointer(const PointerRecord& down) {
  pointers_[down.pointer] =
      Pointer{down.position, down.localPosition, context_.arena.add(down.pointer, this)};
  context_.router.add(down.pointer, this, [this](const PointerRecord& r) { handle(r); });
  // Only the first finger opens a gesture. Later ones take effect when their down record reaches
  // handle(), which sets new baselines.
  if (state_ == State::ready) {
    state_ = State::possible;
    initialSpan_ = span_ = 0;
    update();
    initialFocal_ = lastFocal_ = focal_;
  }
}

void ScaleGestureRecognizer::handle(const PointerRecord& record) {
  const auto found = pointers_.find(record.pointer);
  if (found == pointers_.end()) return;
  bool configChanged = false;
  bool startIfAccepted = false;
  switch (record.phase) {
    case PointerPhase::down:
      configChanged = true;
      startIfAccepted = true;
      break;
    case PointerPhase::move: {
      found->second.position = record.position;
      found->second.local = record.localPosition;
      const qint64 now = context_.clock.nowMs();
      // Converts to distance per second: a delta of 8 in 16 ms gives 8 * 1000 / 16 = 500. Records
      // within the same millisecond keep the previous velocity, which avoids a division by zero.
      if (now > lastMoveMs_)
        velocity_ = record.delta * (1000.0 / static_cast<double>(now - lastMoveMs_));
      lastMoveMs_ = now;
      startIfAccepted = true;
      break;
    }
    case PointerPhase::up:
    case PointerPhase::cancel:
      context_.router.remove(record.pointer, this);
      pointers_.erase(found);
      configChanged = true;
      break;
  }
  update();
  // A changed finger count needs new baselines before anything is measured. False from
  // reconfigure() means a running gesture has just ended, so this record must not advance it.
  if (!configChanged || reconfigure()) advance(startIfAccepted);
  if (pointers_.empty()) state_ = State::ready;
}

void ScaleGestureRecognizer::update() {
  // The focal point is the average position and the span the mean distance from it. Fingers at (0,
  // 0) and (100, 0) give (50, 0) and 50; a single finger has span 0, and no fingers give zeros.
  QPointF sum;
  for (const auto& [id, p] : pointers_) sum += p.position;
  QPointF localSum;
  for (const auto& [id, p] : pointers_) localSum += p.local;
  const double count = static_cast<double>(pointers_.size());
  const QPointF previous = focal_;
  focal_ = count > 0 ? sum / count : QPointF();
  localFocal_ = count > 0 ? localSum / count : QPointF();
  delta_ = focal_ - previous;
  double spread = 0;
  for (const auto& [id, p] : pointers_) spread += distance(focal_, p.position);
  span_ = count > 0 ? spread / count : 0;
}

bool ScaleGestureRecognizer::reconfigure() {
  // Measuring restarts from the present fingers, so adding or lifting one does not appear as a
  // jump in scale or position.
  initialFocal_ = focal_;
  lastFocal_ = focal_;
  initialSpan_ = span_;
  if (state_ == State::started) {
    // The accepted state set below lets the next move start again without another contest. After
    // the last finger has left, focal_ is already the zero point, so this end carries no real
    // position.
    call(onEnd, ScaleDetails{focal_, localFocal_, {}, 1, pointerCount(), velocity_});
    state_ = State::accepted;
    return false;
  }
  return true;
}

void ScaleGestureRecognizer::advance(bool startIfAccepted) {
  if (state_ == State::possible) {
    const double spanDelta = std::abs(span_ - initialSpan_);
    const double focalDelta = distance(focal_, initialFocal_);
    if (spanDelta > kScaleSlop || focalDelta > kPanSlop) {
      // accept() can run callbacks that change pointers_, hence the copy. When it wins,
      // acceptGesture sets the started state during the loop, and this same record goes on to send
      // the first update below.
      const auto pointers = pointers_;
      for (auto [id, p] : pointers) p.entry.accept();
    }
  }
  // A restart after reconfigure() begins with a zero delta. An up passes false, so lifting a
  // finger does not restart the gesture by itself.
  if (state_ == State::accepted && startIfAccepted) {
    state_ = State::started;
    lastFocal_ = focal_;
  }
  if (state_ == State::started) {
    const QPointF delta = focal_ - lastFocal_;
    lastFocal_ = focal_;
    // One finger has no span, so its scale stays 1. A baseline span of 50 and a present span of 75
    // give 1.5.
    const double scale = initialSpan_ > 0 ? span_ / initialSpan_ : 1.0;
    call(onUpdate, ScaleDetails{focal_, localFocal_, delta, scale, pointerCount(), {}});
  }
}

void ScaleGestureRecognizer::acceptGesture(int pointer) {
  if (!pointers_.count(pointer)) return;
  if (state_ == State::possible) {
    state_ = State::started;
    // The start point: the first update's delta runs from here.
    lastFocal_ = initialFocal_;
  }
}

void ScaleGestureRecognizer::rejectGesture(int pointer) {
  if (const auto found = pointers_.find(pointer); found != pointers_.end()) {
    context_.router.remove(pointer, this);
    pointers_.erase(found);
  }
  if (pointers_.empty()) state_ = State::ready;
}

// ---- one, two and three fingers ----------------------------------------------------------------

QString gestureStateText(GestureState state) {
  switch (state) {
    case GestureState::none:
      return QStringLiteral("GestureState.none");
    case GestureState::oneFingerPan:
      return QStringLiteral("GestureState.oneFingerPan");
    case GestureState::twoFingerScale:
      return QStringLiteral("GestureState.twoFingerScale");
    case GestureState::threeFingerVerticalDrag:
      return QStringLiteral("GestureState.threeFingerVerticalDrag");
  }
  // Reached only by a value outside the enumeration.
  return {};
}

CustomTouchGestureRecognizer::CustomTouchGestureRecognizer(GestureContext& context)
    : ScaleGestureRecognizer(context) {
  qCDebug(bridge::lcBridge) << "CustomTouchGestureRecognizer init";
  // Everything this class reports comes through these two base callbacks, so assigning onUpdate or
  // onEnd elsewhere would cut it off.
  onUpdate = [this](const ScaleDetails& d) { scaleUpdate(d); };
  onEnd = [this](const ScaleDetails& d) { scaleEnd(d); };
}

namespace {

DragDetails dragOf(const ScaleDetails& d) {
  return DragDetails{d.focalPoint, d.localFocalPoint, d.focalPointDelta, {}, std::nullopt};
}

}  // namespace

void CustomTouchGestureRecognizer::scaleUpdate(const ScaleDetails& d) {
  // The pending timer is either a delayed mode start or the return to none from scaleEnd(). A
  // delayed start therefore needs kDebounceMs without updates; until then the old mode's callback
  // receives the records.
  debounce_.cancel();
  if (d.pointerCount == 1 && state_ != GestureState::oneFingerPan) {
    oneFingerStartDebounce(d);
  } else if (d.pointerCount == 2 && state_ != GestureState::twoFingerScale) {
    twoFingerStartDebounce(d);
  } else if (d.pointerCount == 3 && state_ != GestureState::threeFingerVerticalDrag) {
    // Three fingers switch at once and have no start callback. Four or more match no branch and
    // continue in the present mode.
    state_ = GestureState::threeFingerVerticalDrag;
    qCDebug(bridge::lcBridge) << "start threeFingerScale";
  }
  switch (state_) {
    case GestureState::none:
      break;
    case GestureState::oneFingerPan:
      call(onOneFingerPanUpdate, dragOf(d));
      break;
    case GestureState::twoFingerScale:
      call(onTwoFingerScaleUpdate, d);
      break;
    case GestureState::threeFingerVerticalDrag:
      call(onThreeFingerVerticalDragUpdate, dragOf(d));
      break;
  }
}

void CustomTouchGestureRecognizer::oneFingerStartDebounce(const ScaleDetails& d) {
  const auto start = [this, d] {
    state_ = GestureState::oneFingerPan;
    call(onOneFingerPanStart, DragDetails{d.focalPoint, d.localFocalPoint, {}, {}, std::nullopt});
  };
  // From none the pan starts at once, and scaleUpdate() then sends the same record as its first
  // update. From another mode it waits, so a finger left behind after a scale does not begin a pan
  // immediately.
  if (state_ == GestureState::none) {
    start();
    qCDebug(bridge::lcBridge) << "start oneFingerPan";
    return;
  }
  debounce_ = context_.clock.singleShot(kDebounceMs, nullptr, [start] {
    start();
    qCDebug(bridge::lcBridge) << "debounce start oneFingerPan";
  });
}

void CustomTouchGestureRecognizer::twoFingerStartDebounce(const ScaleDetails& d) {
  const auto start = [this, d] {
    state_ = GestureState::twoFingerScale;
    call(onTwoFingerScaleStart, d);
  };
  // Only the step down from three fingers waits, so a drag whose fingers lift one after another
  // does not turn straight into a scale.
  if (state_ == GestureState::threeFingerVerticalDrag) {
    debounce_ = context_.clock.singleShot(kDebounceMs, nullptr, [start] {
      start();
      qCDebug(bridge::lcBridge) << "debounce start twoFingerScale";
    });
    return;
  }
  start();
  qCDebug(bridge::lcBridge) << "start twoFingerScale";
}

void CustomTouchGestureRecognizer::scaleEnd(const ScaleDetails& d) {
  qCDebug(bridge::lcBridge) << "ScaleGestureRecognizer onEnd";
  debounce_.cancel();
  switch (state_) {
    case GestureState::twoFingerScale:
      qCDebug(bridge::lcBridge) << "TwoFingerState.scale onEnd";
      call(onTwoFingerScaleEnd, d);
      break;
    case GestureState::oneFingerPan:
      qCDebug(bridge::lcBridge) << "OneFingerState.pan onEnd";
      call(onOneFingerPanEnd, DragDetails{{}, {}, {}, d.velocity, std::nullopt});
      break;
    case GestureState::threeFingerVerticalDrag:
      qCDebug(bridge::lcBridge) << "ThreeFingerState.vertical onEnd";
      break;
    case GestureState::none:
      break;
  }
  // The mode outlives the end because the base class also ends when the finger count changes. If
  // one of two fingers lifts, onTwoFingerScaleEnd runs but state_ stays twoFingerScale; a
  // one-finger update within the delay cancels this timer and takes the debounced start.
  debounce_ =
      context_.clock.singleShot(kDebounceMs, nullptr, [this] { state_ = GestureState::none; });
}

void CustomTouchGestureRecognizer::rejectGesture(int pointer) {
  ScaleGestureRecognizer::rejectGesture(pointer);
  // Losing a pointer drops the mode at once, without the delay of scaleEnd(), and only a pan
  // reports it.
  if (state_ == GestureState::oneFingerPan) call(onOneFingerPanCancel);
  state_ = GestureState::none;
}

// ---- dispatcher --------------------------------------------------------------------------------

void GestureDispatcher::handle(const PointerRecord& record) {
  if (record.phase == PointerPhase::down) {
    // This order is also the order of joining the arena, so an earlier recogniser wins the sweep
    // when nobody has claimed the pointer.
    for (const auto& recognizer : recognizers_) recognizer->addPointer(record);
  }
  // Comes after the joining, so a down reaches the routes just added, and before the close or
  // sweep, so a hold placed by a route is in force in time.
  context_.router.dispatch(record);
  if (record.phase == PointerPhase::down) {
    context_.arena.close(record.pointer);
  } else if (record.phase == PointerPhase::up || record.phase == PointerPhase::cancel) {
    context_.arena.sweep(record.pointer);
  }
}

}  // namespace tellmora::common
