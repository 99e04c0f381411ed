/*
 * Turns key events and named keys into core calls for one session and keeps the modifier state
 * that mouse input shares. An event passes the gates, then the relative mode, then
 * trackModifiers(), and leaves through newKeyboardMode(). held_ supplies the flags of inputKey()
 * and the extra fields of modify(), while pendingKeyUps_ remembers pressed modifier keys so that
 * releasePendingKeyUps() can replay their releases along the same path. Calls that send keys are
 * spawned, not awaited.
 */
#include "models/input_keyboard.h"

#include "bridge/alive.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "models/input_model.h"
#include "models/model.h"

namespace tellmora::models {

using bridge::Task;
using platform::ModifierKey;

InputKeyboard::InputKeyboard(InputModel& input) : input_(input) {}

bool InputKeyboard::handleKeyEvent(const KeyEventRec& event) {
  if (input_.isViewOnly() || input_.isViewCamera() || !input_.inputSourceUi()) return true;
  // Asked before trackModifiers(), so the relative mode sees the modifiers as they were before
  // this event. An event it takes is neither tracked nor sent below.
  if (RelativeMouseModel* relative = input_.relativeMouseIfAny();
      relative && relative->handleKeyEvent(event, held_.alt, held_.command, held_.ctrl)) {
    return true;
  }
  // trackModifiers() treats anything but a down as a release, so a repeat passed to it would clear
  // a modifier that is still held.
  if (event.type != KeyEventType::repeat) trackModifiers(event);
  // Keeps the low 16 bits of the usage: 0x70004 is sent as 4. A repeat goes out as another down.
  newKeyboardMode(event.character, static_cast<int>(event.usbHid & 0xFFFF),
                  event.type != KeyEventType::up);
  return true;
}

void InputKeyboard::trackModifiers(const KeyEventRec& event) {
  const bool down = event.type == KeyEventType::down;
  switch (event.modifier) {
    case ModifierKey::none:
      return;
    case ModifierKey::altLeft:
    case ModifierKey::altRight:
      held_.alt = down;
      break;
    case ModifierKey::controlLeft:
    case ModifierKey::controlRight:
      held_.ctrl = down;
      break;
    case ModifierKey::shiftLeft:
    case ModifierKey::shiftRight:
      held_.shift = down;
      break;
    case ModifierKey::metaLeft:
    case ModifierKey::metaRight:
    case ModifierKey::super:
      held_.command = down;
      break;
  }
  if (down) {
    pendingKeyUps_.set(event);
  } else {
    pendingKeyUps_.clear(event.modifier);
  }
}

// Tests the hub alone, so a direct caller such as InputMobile::tapHidKey() has to apply the other
// gates itself.
void InputKeyboard::newKeyboardMode(const QString& character, int usbHid, bool down) {
  FFI* h = input_.hub();
  if (!h) return;
  const int locks = platform::keyboardPlatform(h->window()).lockModes().bits();
  bridge::spawn(
      h->bind().sessionHandleUiKeyEvent(input_.sessionId(), character, usbHid, locks, down),
      "key event");
}

void InputKeyboard::inputKey(const QString& name, bool down, bool press) {
  FFI* h = input_.hub();
  if (!h || !input_.keyboardPerm() || input_.isViewCamera()) return;
  bridge::spawn(h->bind().sessionInputKey(input_.sessionId(), name, down, press, held_.alt,
                                          held_.ctrl, held_.shift, held_.command),
                "input key");
}

Task<void> InputKeyboard::updateKeyboardMode() {
  FFI* h = input_.hub();
  if (!h) co_return;
  // Tied to this object because a member is written after the wait.
  Task<std::optional<QString>> reply =
      bridge::alive(this, h->bind().sessionGetKeyboardMode(input_.sessionId()));
  const std::optional<QString> mode = co_await std::move(reply);
  sessionKeyboardMode_ = mode.value_or(QStringLiteral("legacy"));
}

void InputKeyboard::resetModifiers() { held_ = HeldModifiers{}; }

// A release swallowed by a gate leaves its flag in held_, which is why leaving the image also
// calls resetModifiers().
void InputKeyboard::releasePendingKeyUps() {
  pendingKeyUps_.release([this](const KeyEventRec& up) { handleKeyEvent(up); });
}

void InputKeyboard::releaseModifiersOnPeer() {
  if (FFI* h = input_.hub()) {
    // Sent directly, since inputKey() would attach the held flags and stop at a closed gate.
    for (const char* name :
         {"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R"}) {
      bridge::spawn(h->bind().sessionInputKey(input_.sessionId(), QString::fromLatin1(name), false,
                                              false, false, false, false, false),
                    "release key");
    }
  }
  resetModifiers();
}

std::string InputKeyboard::modify(std::string objectText) const {
  std::string extra;
  const auto add = [&extra](bool held, const char* key) {
    if (held) extra += std::string(",\"") + key + "\":\"true\"";
  };
  add(held_.ctrl, "ctrl");
  add(held_.shift, "shift");
  add(held_.alt, "alt");
  add(held_.command, "command");
  // The size test keeps the text non-empty after pop_back(), so the back() that follows is valid.
  if (extra.empty() || objectText.size() < 2 || objectText.back() != '}') return objectText;
  objectText.pop_back();
  // Each addition starts with a comma, which an empty object must not have: with ctrl held, {}
  // becomes {"ctrl":"true"}, and {"x":"1"} becomes {"x":"1","ctrl":"true"}.
  if (objectText.back() == '{') extra.erase(0, 1);
  return objectText + extra + "}";
}

}  // namespace tellmora::models
