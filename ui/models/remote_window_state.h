// What one remote-control window keeps for all its session pages: when a
// toolbar last toggled privacy mode, and which closing pages hand their core
// session to another window instead of closing it.
//
// Loop thread of the window; one per window (its context's slot).
#pragma once

#include "bridge/window_context.h"

#include <QString>

#include <map>
#include <optional>

namespace tellmora::models {

class RemoteWindowState {
 public:
  // Dialogs of a session stay when its first image comes this soon after a
  // privacy-mode toggle.
  static constexpr qint64 kPrivacyToggleQuietMs = 3000;

  explicit RemoteWindowState(bridge::WindowContext& window) : window_(window) {}

  // The clock time of the last toggle; an hour before the first read when
  // there was none.
  qint64 togglePrivacyModeTime() {
    if (!togglePrivacyModeTime_) togglePrivacyModeTime_ = window_.clock().nowMs() - 3600 * 1000;
    return *togglePrivacyModeTime_;
  }
  void setTogglePrivacyModeTime(qint64 ms) { togglePrivacyModeTime_ = ms; }
  void markPrivacyModeToggled() { togglePrivacyModeTime_ = window_.clock().nowMs(); }
  // Strictly more than the quiet time since the last toggle.
  bool privacyToggleSettled() {
    return window_.clock().nowMs() - togglePrivacyModeTime() > kPrivacyToggleQuietMs;
  }

  // Takes the entry of a peer: true (close the core session) when there was none.
  bool takeCloseSessionOnDispose(const QString& peerId) {
    const auto found = closeSessionOnDispose.find(peerId);
    if (found == closeSessionOnDispose.end()) return true;
    const bool close = found->second;
    closeSessionOnDispose.erase(found);
    return close;
  }
  std::map<QString, bool> closeSessionOnDispose;

 private:
  bridge::WindowContext& window_;
  std::optional<qint64> togglePrivacyModeTime_;
};

inline RemoteWindowState& remoteWindowState(bridge::WindowContext& ctx) {
  return ctx.slot<RemoteWindowState>();
}

}  // namespace tellmora::models
