// InputKeyboard: the keyboard part of a session's InputModel. Keys with their
// HID usages and lock modes, keys by name, the held modifiers (which every
// mouse map carries, see modify()) and the releases of held modifier keys
// replayed when the pointer leaves or enters.
//
// Contract: owned by its InputModel and used on its loop thread; it reads the
// hub and the gates through the model. Nothing is sent once the hub is gone.
#pragma once

#include "bridge/task.h"
#include "models/input_records.h"

#include <QObject>
#include <QString>

#include <string>

namespace tellmora::models {

class InputModel;

// The modifier keys held, as the key events left them.
struct HeldModifiers {
  bool shift = false, ctrl = false, alt = false, command = false;
};

class InputKeyboard : public QObject {
 public:
  explicit InputKeyboard(InputModel& input);

  // Gated (view-only, camera view, another input source), then offered to
  // the relative mode, then tracked and sent. Always true: the key is handled.
  bool handleKeyEvent(const KeyEventRec& event);
  void newKeyboardMode(const QString& character, int usbHid, bool down);
  void inputKey(const QString& name, bool down, bool press);
  bridge::Task<void> updateKeyboardMode();
  // Forgets the held modifiers (sends nothing).
  void resetModifiers();
  // Each held modifier key's release, through handleKeyEvent; then none held.
  void releasePendingKeyUps();
  // Tells the core every modifier key is up and forgets the held ones.
  void releaseModifiersOnPeer();
  // Appends the held modifiers to a JSON object text ("{...}"): "ctrl",
  // "shift", "alt", "command", each "true".
  std::string modify(std::string objectText) const;

  const HeldModifiers& held() const { return held_; }
  // As the key events would leave them (for a caller that knows better).
  void setHeld(HeldModifiers held) { held_ = held; }
  const ToReleaseKeys& pendingKeyUps() const { return pendingKeyUps_; }
  void setPendingKeyUps(ToReleaseKeys keys) { pendingKeyUps_ = std::move(keys); }
  // The core's keyboard mode as last read ("legacy" when it has none).
  const QString& sessionKeyboardMode() const { return sessionKeyboardMode_; }

 private:
  void trackModifiers(const KeyEventRec& event);

  InputModel& input_;
  HeldModifiers held_;
  ToReleaseKeys pendingKeyUps_;
  QString sessionKeyboardMode_;
};

}  // namespace tellmora::models
