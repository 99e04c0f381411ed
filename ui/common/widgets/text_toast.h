// The toast facility of the window's root layer: one text toast at a time
// (a later one replaces it) with its own duration and colour, closed early by
// a click on it, and a loading toast that dims the window and takes every
// click until it is closed.
//
// GUI thread only. Nothing without the root layer (a window not started).
// Texts are shown as given: callers translate them.
#pragma once

#include <QColor>
#include <QString>

#include <functional>

class QWidget;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

inline constexpr int kTextToastMs = 2000;
inline constexpr QRgb kTextToastColor = 0x8A000000;  // black at 54 %

struct TextToastOptions {
  int durationMs = kTextToastMs;
  QColor color = QColor::fromRgba(kTextToastColor);
};

void showTextToast(bridge::WindowContext& window, const QString& text,
                   TextToastOptions options = {});
// A text toast on red, for error texts.
void showErrorToast(bridge::WindowContext& window, const QString& text);
// The text toast shown now, if any (tests).
QWidget* currentTextToast(bridge::WindowContext& window);

// Returns the function that closes it (harmless once it is closed).
std::function<void()> showLoadingToast(bridge::WindowContext& window);

}  // namespace tellmora::common
