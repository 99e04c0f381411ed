// Privacy mode: every local display blacked out and local input blocked while
// one remote connection owns the mode.
//
// A registry maps implementation keys to constructors; one current
// implementation per process sits in a holder behind a mutex. Ownership is by
// connection id (0: nobody): one connection at a time may own the mode, and
// only the owner, or a caller naming no connection, may end it.
//
// Entry points for the request handler:
//  - "Close" in the server process: `turn_off_privacy_on_close` (or
//    `turn_off_current_privacy` with connection id 0);
//  - an options update carrying "privacy-mode-impl-key": `switch_privacy_mode_impl`.
//
// Threads: the holder's operations run on the platform's main thread; a call
// from another thread is carried over to the main queue and waits for it,
// holding no lock meanwhile.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/platform.h"
#include "privacy_mode/native_privacy_layer.h"

namespace zel::privacy_mode {

using ConnId = std::int32_t;

enum class PrivacyModeState { OffSucceeded, OffByPeer, OffUnknown };

inline constexpr std::string_view PRIVACY_MODE_DEFAULT_KEY = "privacy_mode_impl_macos";
inline constexpr std::string_view kPrivacyModeImplOption = "privacy-mode-impl-key";

inline constexpr std::string_view kErrOccupied = "Privacy occupied by another one.";
inline constexpr std::string_view kErrTurnOn = "Failed to turn on privacy mode";
inline constexpr std::string_view kErrTurnOff = "Failed to turn off privacy mode";
inline constexpr std::string_view kErrNotOwner =
    "Failed to turn off privacy mode that belongs to someone else.";

struct PrivacyError {
  std::string message;
  bool operator==(const PrivacyError&) const = default;
};

// A value or the error that replaced it.
template <typename T = std::monostate>
class PrivacyResult {
 public:
  PrivacyResult(T value) : v_(std::move(value)) {}             // NOLINT: implicit by design
  PrivacyResult(PrivacyError error) : v_(std::move(error)) {}  // NOLINT
  static PrivacyResult fail(std::string_view message) {
    return PrivacyResult(PrivacyError{std::string(message)});
  }
  bool ok() const { return std::holds_alternative<T>(v_); }
  const T& value() const { return std::get<T>(v_); }
  // The empty text for a success.
  std::string error() const { return ok() ? std::string() : std::get<PrivacyError>(v_).message; }

 private:
  std::variant<T, PrivacyError> v_;
};
using PrivacyStatus = PrivacyResult<>;
inline PrivacyStatus privacy_ok() { return PrivacyStatus(std::monostate{}); }

// One privacy-mode implementation. Called with the holder's mutex held.
class PrivacyModeBackend {
 public:
  virtual ~PrivacyModeBackend() = default;
  // Whether turning on completes later rather than within the call.
  virtual bool is_async() const = 0;
  // Prepares the implementation before its first use.
  virtual PrivacyStatus init() = 0;
  virtual void clear_privacy() = 0;
  virtual PrivacyResult<bool> turn_on_privacy(ConnId conn_id) = 0;
  virtual PrivacyStatus turn_off_privacy(ConnId conn_id, std::optional<PrivacyModeState> state) = 0;
  virtual ConnId privacy_owner() = 0;
  virtual std::string privacy_impl_key() const = 0;
  virtual PrivacyResult<bool> check_privacy_on(ConnId conn_id) = 0;
  virtual PrivacyStatus check_privacy_off(ConnId conn_id) = 0;
};

// The macOS implementation over the native blackout and input-lock layer.
class MacPrivacyMode final : public PrivacyModeBackend {
 public:
  MacPrivacyMode(std::string_view impl_key, NativePrivacySwitch& native);
  // Switches the native layer off (result ignored).
  ~MacPrivacyMode() override;

  bool is_async() const override { return false; }
  PrivacyStatus init() override { return privacy_ok(); }
  void clear_privacy() override;
  PrivacyResult<bool> turn_on_privacy(ConnId conn_id) override;
  // `state` is accepted and not used.
  PrivacyStatus turn_off_privacy(ConnId conn_id, std::optional<PrivacyModeState> state) override;
  ConnId privacy_owner() override;
  std::string privacy_impl_key() const override { return impl_key_; }
  PrivacyResult<bool> check_privacy_on(ConnId conn_id) override;
  PrivacyStatus check_privacy_off(ConnId conn_id) override;

 private:
  // A deferred shutdown ends the native mode behind our back; forget the owner then.
  void forget_owner_if_native_off();

  std::string impl_key_;
  ConnId owner_conn_id_ = 0;
  NativePrivacySwitch& native_;
};

using PrivacyModeCreator = std::function<std::unique_ptr<PrivacyModeBackend>(std::string_view key)>;

// Over the process's native layer. Touches nothing native.
std::unique_ptr<PrivacyModeBackend> make_mac_privacy_mode(std::string_view key);

// Key to constructor, behind a mutex.
class PrivacyModeCreators {
 public:
  PrivacyModeCreators() = default;
  explicit PrivacyModeCreators(std::map<std::string, PrivacyModeCreator, std::less<>> creators)
      : creators_(std::move(creators)) {}
  // A new object for the key, or null when no constructor is registered.
  std::unique_ptr<PrivacyModeBackend> create(std::string_view key) const;
  bool contains(std::string_view key) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, PrivacyModeCreator, std::less<>> creators_;
};

// The process-wide registry: "privacy_mode_impl_macos" only.
PrivacyModeCreators& PRIVACY_MODE_CREATORS();

// Looks up one option of the merged option map; the empty text when unset.
using OptionLookup = std::function<std::string(std::string_view key)>;

// Holder of the current implementation. Created empty; the implementation is
// made at the first operation from the option "privacy-mode-impl-key" (an
// unknown key gives the default).
class PrivacyModeHolder {
 public:
  PrivacyModeHolder(platform::Platform& platform, PrivacyModeCreators& creators,
                    OptionLookup options);

  // With an implementation: true and its `turn_off_privacy` result; without:
  // nothing.
  std::optional<PrivacyStatus> turn_off_current_privacy(ConnId conn_id,
                                                        std::optional<PrivacyModeState> state);
  // Replaces the implementation when `key` names a registered one other than
  // the current; the old one is destroyed (its native layer switched off).
  void switch_privacy_mode_impl(std::string_view key);

  // Runs `work` with the current implementation (null when none), under the
  // holder's mutex, on the main thread.
  template <typename F>
  auto with_current(F&& work) {
    using R = decltype(work(static_cast<PrivacyModeBackend*>(nullptr)));
    if constexpr (std::is_void_v<R>) {
      on_main([&] {
        std::lock_guard lock(mutex_);
        work(current_locked());
      });
    } else {
      std::optional<R> result;
      on_main([&] {
        std::lock_guard lock(mutex_);
        result.emplace(work(current_locked()));
      });
      return std::move(*result);
    }
  }

 private:
  void on_main(const std::function<void()>& work);
  PrivacyModeBackend* current_locked();

  platform::Platform& platform_;
  PrivacyModeCreators& creators_;
  OptionLookup options_;
  std::mutex mutex_;
  bool created_ = false;
  std::unique_ptr<PrivacyModeBackend> current_;
};

// The process-wide holder; it reads "privacy-mode-impl-key" from the merged
// options of the configuration store.
PrivacyModeHolder& CURRENT_PRIVACY_MODE();

std::optional<PrivacyStatus> turn_off_current_privacy(ConnId conn_id,
                                                      std::optional<PrivacyModeState> state);
void switch_privacy_mode_impl(std::string_view key);

// The "Close" step: in the server process, turns the mode off for nobody in
// particular (connection id 0) and drops any error. Returns whether it tried.
bool turn_off_privacy_on_close(PrivacyModeHolder& holder, bool runs_as_server);
bool turn_off_privacy_on_close(bool runs_as_server);

}  // namespace zel::privacy_mode
