/*
 * Builds the mouse maps and key taps of touch gestures and mobile actions and sends them to the
 * core. The mouse calls check their gates, write a JSON text, let InputModel::modify() add the
 * held modifiers, and await sessionSendMouse. Actions are composed from these calls: run() picks a
 * button tap, a timed button hold or a HID key tap, the last going through the keyboard part
 * instead. The state kept between calls is relativeMoveRemainder_, the part of relative moves too
 * small to send.
 */
#include "models/input_mobile.h"

#include "bridge/alive.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/helpers.h"
#include "models/input_detail.h"
#include "models/input_model.h"
#include "models/model.h"

#include <cmath>

namespace tellmora::models {

using bridge::Task;
using input_detail::textObject;
using input_detail::truncText;
using input_detail::utf8;

InputMobile::InputMobile(InputModel& input) : input_(input) {}

Task<void> InputMobile::sendMouse(PointerEventType type, MouseButtons button) {
  FFI* h = input_.hub();
  if (!h || !input_.keyboardPerm() || input_.isViewCamera()) co_return;
  const std::string text = input_.modify(textObject(
      {{"type", std::string(coreName(type))}, {"buttons", utf8(mouseButtonsName(button))}}));
  Task<void> call = h->bind().sessionSendMouse(input_.sessionId(), QString::fromStdString(text));
  co_await std::move(call);
}

Task<void> InputMobile::tap(MouseButtons button) {
  // The release below uses this object after the wait, so the press is tied to its lifetime. The
  // second wait needs no such tie, as nothing follows it.
  Task<void> down = bridge::alive(this, sendMouse(PointerEventType::down, button));
  co_await std::move(down);
  Task<void> up = sendMouse(PointerEventType::up, button);
  co_await std::move(up);
}

Task<void> InputMobile::tapDown(MouseButtons button) {
  return sendMouse(PointerEventType::down, button);
}
Task<void> InputMobile::tapUp(MouseButtons button) {
  return sendMouse(PointerEventType::up, button);
}

Task<void> InputMobile::moveMouse(double x, double y) {
  FFI* h = input_.hub();
  // NaN and infinities are dropped here because they have no usable integer text.
  if (!h || !input_.keyboardPerm() || input_.isViewCamera() || !std::isfinite(x) ||
      !std::isfinite(y))
    co_return;
  const std::string text = input_.modify(textObject({{"x", truncText(x)}, {"y", truncText(y)}}));
  Task<void> call = h->bind().sessionSendMouse(input_.sessionId(), QString::fromStdString(text));
  co_await std::move(call);
}

Task<void> InputMobile::scroll(int steps) {
  FFI* h = input_.hub();
  if (!h || input_.isViewCamera()) co_return;
  // The step count is written unchanged as decimal text, sign included: -3 gives "-3".
  const std::string text = input_.modify(
      textObject({{"id", utf8(h->id())}, {"type", "wheel"}, {"y", std::to_string(steps)}}));
  Task<void> call = h->bind().sessionSendMouse(input_.sessionId(), QString::fromStdString(text));
  co_await std::move(call);
}

Task<void> InputMobile::sendMobileRelativeMouseMove(double dx, double dy) {
  FFI* h = input_.hub();
  if (!h || !input_.keyboardPerm() || input_.isViewCamera() ||
      !input_.isRelativeMouseModeSupported() || !input_.relativeModeOn()) {
    co_return;
  }
  // Tested before the sum: one NaN added to the remainder would stay there and spoil every later
  // move.
  if (!std::isfinite(dx) || !std::isfinite(dy)) co_return;
  relativeMoveRemainder_ += QPointF(dx, dy);
  // Whole pixels are sent and the fraction is kept. Two moves of 0.6 give 0.6, which sends
  // nothing, then 1.2, which sends 1 and keeps about 0.2. Truncation goes toward zero, so -1.5
  // sends -1 and keeps -0.5.
  const double x = std::trunc(relativeMoveRemainder_.x()),
               y = std::trunc(relativeMoveRemainder_.y());
  relativeMoveRemainder_ -= QPointF(x, y);
  if (x == 0 && y == 0) co_return;
  const std::string text = input_.modify(
      textObject({{"type", "move_relative"}, {"x", truncText(x)}, {"y", truncText(y)}}));
  Task<void> call = h->bind().sessionSendMouse(input_.sessionId(), QString::fromStdString(text));
  co_await std::move(call);
}

Task<void> InputMobile::tapHidKey(int usage) {
  // Gated like the direct mouse calls, and dropped in view-only sessions.
  bridge::WindowContext* w = input_.window();
  if (!w || !input_.keyboardPerm() || input_.isViewCamera() || input_.isViewOnly()) co_return;
  const QString marker = QString::fromLatin1(kHidTapMarker);
  // Calls newKeyboardMode() rather than handleKeyEvent(), so the tap skips the input source test,
  // the relative mode and modifier tracking. The gates above are read before the press only; a
  // permission lost during the wait does not hold back the release.
  input_.keyboard().newKeyboardMode(marker, usage, true);
  Task<void> wait = bridge::alive(this, w->clock().delay(100));
  co_await std::move(wait);
  input_.keyboard().newKeyboardMode(marker, usage, false);
}

Task<void> InputMobile::run(MobileAction action) {
  switch (action) {
    case MobileAction::home:
      // Home and apps use the same button: a short tap here, a 500 ms hold in mobileApps().
      return tap(MouseButtons::wheel);
    case MobileAction::back:
      return mobileBack();
    case MobileAction::apps:
      return mobileApps();
    case MobileAction::power:
      return tapHidKey(102);
    case MobileAction::volumeUp:
      return tapHidKey(128);
    case MobileAction::volumeDown:
      return tapHidKey(129);
  }
  // Reached only by a value outside the enumerators; the caller still gets a task it can await.
  return bridge::readyTask();
}

Task<void> InputMobile::mobileBack() {
  bridge::WindowContext* w = input_.window();
  // Without a hub the version equals the threshold, so the comparison is not below zero and the
  // back button is chosen; sendMouse() then sends nothing. With a hub, a peer at 1.3.7 gets the
  // right button and one at 1.3.8 the back button.
  const QString version = input_.hub() ? input_.peerVersion() : QStringLiteral("1.3.8");
  const bool old = w && common::versionCmp(*w, version, QStringLiteral("1.3.8")) < 0;
  Task<void> tapped = tap(old ? MouseButtons::right : MouseButtons::back);
  co_await std::move(tapped);
}

Task<void> InputMobile::mobileApps() {
  bridge::WindowContext* w = input_.window();
  if (!w) co_return;
  // Spawned rather than awaited, so the 500 ms run from the start of the press and not from the
  // core's reply.
  bridge::spawn(sendMouse(PointerEventType::down, MouseButtons::wheel), "mobile apps");
  Task<void> wait = bridge::alive(this, w->clock().delay(500));
  co_await std::move(wait);
  bridge::spawn(sendMouse(PointerEventType::up, MouseButtons::wheel), "mobile apps");
}

}  // namespace tellmora::models
