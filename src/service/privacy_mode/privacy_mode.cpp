// Keeps one connection's claim on privacy mode in step with the native layer, and serves whichever
// implementation the process currently uses. The free functions at the end go through the
// process-wide holder, which moves to the main thread, locks, builds the implementation on first
// use and then calls it. The registry supplies that object by key. The implementation checks
// ownership before it switches the native layer, and re-reads the native state first because the
// layer can go off without being asked.
#define ZEL_LOG_TARGET "service::privacy_mode"
#include "privacy_mode/privacy_mode.h"

#include "config/config.h"
#include "platform/system_platform.h"

namespace zel::privacy_mode {

// ---- MacPrivacyMode ----

MacPrivacyMode::MacPrivacyMode(std::string_view impl_key, NativePrivacySwitch& native)
    : impl_key_(impl_key), native_(native) {}

// Runs whether or not anybody owns the mode. The native switch is held by reference, so it must
// outlive this object.
MacPrivacyMode::~MacPrivacyMode() {
  native_.set_privacy_mode(false);
  owner_conn_id_ = 0;
}

// Called first by every operation that compares ids. With owner 5 and the native layer already
// off, the owner becomes 0, so connection 6 can then turn the mode on instead of getting
// kErrOccupied.
void MacPrivacyMode::forget_owner_if_native_off() {
  if (owner_conn_id_ != 0 && !native_.privacy_mode_active()) owner_conn_id_ = 0;
}

// Unlike turn_off_privacy, this asks for no connection id and drops the owner even when the native
// switch reports failure.
void MacPrivacyMode::clear_privacy() {
  native_.set_privacy_mode(false);
  owner_conn_id_ = 0;
}

PrivacyResult<bool> MacPrivacyMode::turn_on_privacy(ConnId conn_id) {
  // Connection 0 stands for nobody; nobody cannot own the mode.
  if (conn_id == 0) return PrivacyResult<bool>::fail(kErrTurnOn);
  forget_owner_if_native_off();
  // A repeated request from the owner succeeds without a second native call.
  if (conn_id == owner_conn_id_) return true;
  if (owner_conn_id_ != 0) return PrivacyResult<bool>::fail(kErrOccupied);
  if (!native_.set_privacy_mode(true)) return PrivacyResult<bool>::fail(kErrTurnOn);
  // Recorded after the native switch succeeds, so a failed attempt leaves the mode free.
  owner_conn_id_ = conn_id;
  return true;
}

PrivacyStatus MacPrivacyMode::turn_off_privacy(ConnId conn_id, std::optional<PrivacyModeState>) {
  forget_owner_if_native_off();
  // With owner 5, connection 6 is refused while 5 and 0 pass. With no owner, any id passes and the
  // native layer is still told to switch off.
  if (conn_id != owner_conn_id_ && conn_id != 0 && owner_conn_id_ != 0) {
    return PrivacyStatus::fail(kErrNotOwner);
  }
  // On failure the owner stays, so the same connection can try again.
  if (!native_.set_privacy_mode(false)) return PrivacyStatus::fail(kErrTurnOff);
  owner_conn_id_ = 0;
  return privacy_ok();
}

ConnId MacPrivacyMode::privacy_owner() {
  forget_owner_if_native_off();
  return owner_conn_id_;
}

// With owner 5, connection 5 gets true and 3 gets an error; with no owner, 3 gets a plain false.
PrivacyResult<bool> MacPrivacyMode::check_privacy_on(ConnId conn_id) {
  forget_owner_if_native_off();
  if (conn_id == owner_conn_id_) return true;
  if (owner_conn_id_ == 0) return false;
  return PrivacyResult<bool>::fail(kErrOccupied);
}

PrivacyStatus MacPrivacyMode::check_privacy_off(ConnId conn_id) {
  forget_owner_if_native_off();
  if (conn_id != owner_conn_id_ && conn_id != 0 && owner_conn_id_ != 0) {
    return PrivacyStatus::fail(kErrNotOwner);
  }
  return privacy_ok();
}

std::unique_ptr<PrivacyModeBackend> make_mac_privacy_mode(std::string_view key) {
  return std::make_unique<MacPrivacyMode>(key, native_privacy_layer());
}

// ---- Registry ----

std::unique_ptr<PrivacyModeBackend> PrivacyModeCreators::create(std::string_view key) const {
  // Held while the constructor runs, so a registered constructor must not call back into this
  // registry: the mutex is not recursive.
  std::lock_guard lock(mutex_);
  auto it = creators_.find(key);
  if (it == creators_.end()) return nullptr;
  return it->second(key);
}

bool PrivacyModeCreators::contains(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return creators_.find(key) != creators_.end();
}

PrivacyModeCreators& PRIVACY_MODE_CREATORS() {
  static PrivacyModeCreators creators(std::map<std::string, PrivacyModeCreator, std::less<>>{
      {std::string(PRIVACY_MODE_DEFAULT_KEY), make_mac_privacy_mode}});
  return creators;
}

// ---- Holder ----

PrivacyModeHolder::PrivacyModeHolder(platform::Platform& platform, PrivacyModeCreators& creators,
                                     OptionLookup options)
    : platform_(platform), creators_(creators), options_(std::move(options)) {}

void PrivacyModeHolder::on_main(const std::function<void()>& work) {
  // Work already on the main thread runs in place, since a synchronous dispatch from there would
  // wait for itself.
  if (platform_.is_main_thread()) {
    work();
  } else {
    platform_.dispatch_sync_main(work);
  }
}

// The caller must hold mutex_. A separate flag records the attempt, so a null result is kept and
// not retried.
PrivacyModeBackend* PrivacyModeHolder::current_locked() {
  if (!created_) {
    created_ = true;
    std::string key = options_ ? options_(kPrivacyModeImplOption) : std::string();
    // Any other option value falls back to the default, even a registered key; such a key is
    // reached through switch_privacy_mode_impl.
    if (key != PRIVACY_MODE_DEFAULT_KEY) key = std::string(PRIVACY_MODE_DEFAULT_KEY);
    current_ = creators_.create(key);
  }
  return current_.get();
}

std::optional<PrivacyStatus> PrivacyModeHolder::turn_off_current_privacy(
    ConnId conn_id, std::optional<PrivacyModeState> state) {
  return with_current([&](PrivacyModeBackend* current) -> std::optional<PrivacyStatus> {
    if (!current) return std::nullopt;
    return current->turn_off_privacy(conn_id, state);
  });
}

void PrivacyModeHolder::switch_privacy_mode_impl(std::string_view key) {
  with_current([&](PrivacyModeBackend* current) {
    if (current && current->privacy_impl_key() == key) return;
    // Built before the old object is dropped, so an unregistered key leaves the current
    // implementation and its owner untouched. A replacement starts with no owner.
    auto replacement = creators_.create(key);
    if (!replacement) return;
    // The old object goes first, so its native layer is off before the new one starts.
    current_.reset();
    current_ = std::move(replacement);
  });
}

PrivacyModeHolder& CURRENT_PRIVACY_MODE() {
  // The registry is built while this initializer runs, so it is destroyed after the holder that
  // refers to it.
  static PrivacyModeHolder holder(platform::system_platform(), PRIVACY_MODE_CREATORS(),
                                  [](std::string_view key) {
                                    // One snapshot of the merged options, at creation.
                                    const auto options = config::get_options();
                                    auto it = options.find(key);
                                    return it == options.end() ? std::string() : it->second;
                                  });
  return holder;
}

std::optional<PrivacyStatus> turn_off_current_privacy(ConnId conn_id,
                                                      std::optional<PrivacyModeState> state) {
  return CURRENT_PRIVACY_MODE().turn_off_current_privacy(conn_id, state);
}

void switch_privacy_mode_impl(std::string_view key) {
  CURRENT_PRIVACY_MODE().switch_privacy_mode_impl(key);
}

bool turn_off_privacy_on_close(PrivacyModeHolder& holder, bool runs_as_server) {
  if (!runs_as_server) return false;
  // Errors are dropped: the process ends right after.
  (void)holder.turn_off_current_privacy(0, std::nullopt);
  return true;
}

bool turn_off_privacy_on_close(bool runs_as_server) {
  return turn_off_privacy_on_close(CURRENT_PRIVACY_MODE(), runs_as_server);
}

}  // namespace zel::privacy_mode
