// The soft keyboard of the touch-device remote page: its input field holds a
// filler of 1024 "1"s in front of what the user types, and every change of
// the field's text becomes key presses or typed text of the window's global
// session. translateSoftKeyboardInput is the pure rule; SoftKeyboardInput
// sends what it decides and resets the field.
//
// GUI thread of the window; timers on the window clock.
#pragma once

#include "bridge/clock.h"
#include "bridge/window_context.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace tellmora::mobile {

// 1024 characters "1".
const QString& softKeyboardInitText();

struct SoftKeyboardAction {
  enum class Kind { key, text, reset };
  Kind kind;
  QString value;  // the key name or the text; empty for reset
  friend bool operator==(const SoftKeyboardAction&, const SoftKeyboardAction&) = default;
};

// What a change of the field from `oldText` to `newText` sends, in order.
std::vector<SoftKeyboardAction> translateSoftKeyboardInput(const QString& oldText,
                                                           const QString& newText);

class SoftKeyboardInput : public QObject {
  Q_OBJECT
 public:
  static constexpr int kStepMs = 30;

  explicit SoftKeyboardInput(bridge::WindowContext& window, QObject* parent = nullptr);

  // The field's change hook.
  void handleSoftKeyboardInput(const QString& newText);
  void inputChar(const QString& character);
  // Resets the field, then shows it and focuses it two 30 ms steps later.
  void openKeyboard();

  const QString& softKeyboardText() const { return softKeyboardText_; }
  bool editShown() const { return editShown_; }
  // The view: the field's text was reset / the field should take the focus.
  std::function<void(const QString& text)> setFieldText;
  std::function<void()> focusField;

 private:
  bridge::WindowContext& window_;
  QString softKeyboardText_;
  bool editShown_ = true;
  bridge::TimerHandle softKeyboardTimer_;
};

}  // namespace tellmora::mobile
