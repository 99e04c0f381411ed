// The window manager of one window: the options applied when the window is
// ready to show, and the operations on the window itself (show, hide,
// focus, minimise, opacity, size and place, resizable, prevent close,
// title). WindowManagerQt works on the window's top-level widget;
// RecordingWindowManager keeps the state and a log of calls for tests.
//
// Loop thread of its window only. Every operation completes at once here;
// they are tasks because a platform may answer later.
#pragma once

#include "bridge/task.h"

#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace tellmora::platform {

enum class TitleBarStyle { normal, hidden };

// The record applied when the window is ready to show. A hidden title bar
// is a frameless window.
struct WindowOptions {
  std::optional<QSize> size;
  bool center = false;
  std::optional<bool> alwaysOnTop;
  std::optional<QColor> backgroundColor;  // transparent: alpha 0
  bool skipTaskbar = false;
  TitleBarStyle titleBarStyle = TitleBarStyle::normal;
  bool operator==(const WindowOptions&) const = default;
};

enum class WindowAlignment { center, topRight };

class WindowManager {
 public:
  virtual ~WindowManager() = default;

  virtual bridge::Task<void> ensureInitialized() = 0;
  // Applies the options; completes once the window may be shown.
  virtual bridge::Task<void> waitUntilReadyToShow(WindowOptions options) = 0;
  virtual bridge::Task<void> show() = 0;
  virtual bridge::Task<void> hide() = 0;
  virtual bridge::Task<void> focus() = 0;
  virtual bridge::Task<void> minimize() = 0;
  virtual bridge::Task<void> restore() = 0;
  virtual bridge::Task<void> setOpacity(double opacity) = 0;
  virtual bridge::Task<void> setSize(QSize size) = 0;
  // Places the window on its screen's available area.
  virtual bridge::Task<void> setAlignment(WindowAlignment alignment) = 0;
  virtual bridge::Task<void> setResizable(bool resizable) = 0;
  virtual bridge::Task<void> setPreventClose(bool prevent) = 0;
  virtual bridge::Task<void> setTitle(QString title) = 0;

  virtual double opacity() const = 0;
  virtual bool isVisible() const = 0;
  virtual bool isMinimized() const = 0;

  // The window's place and size on the screens (logical pixels), for the
  // stored frame; none while it has none.
  virtual std::optional<QRect> frame() const = 0;
  virtual bridge::Task<void> setPosition(QPoint position) = 0;
  virtual bridge::Task<void> maximize() = 0;
  virtual bool isMaximized() const = 0;
};

class WindowManagerQt : public WindowManager {
 public:
  explicit WindowManagerQt(QWidget* window);

  bridge::Task<void> ensureInitialized() override;
  bridge::Task<void> waitUntilReadyToShow(WindowOptions options) override;
  bridge::Task<void> show() override;
  bridge::Task<void> hide() override;
  bridge::Task<void> focus() override;
  bridge::Task<void> minimize() override;
  bridge::Task<void> restore() override;
  bridge::Task<void> setOpacity(double opacity) override;
  bridge::Task<void> setSize(QSize size) override;
  bridge::Task<void> setAlignment(WindowAlignment alignment) override;
  bridge::Task<void> setResizable(bool resizable) override;
  bridge::Task<void> setPreventClose(bool prevent) override;
  bridge::Task<void> setTitle(QString title) override;

  double opacity() const override;
  bool isVisible() const override;
  bool isMinimized() const override;
  std::optional<QRect> frame() const override;
  bridge::Task<void> setPosition(QPoint position) override;
  bridge::Task<void> maximize() override;
  bool isMaximized() const override;
  bool preventClose() const { return preventClose_; }

 private:
  QPointer<QWidget> window_;
  bool preventClose_ = false;
};

// Keeps what a window would show and logs each call ("show", "opacity 0",
// "size 300x490", "align topRight", ...), in order.
class RecordingWindowManager : public WindowManager {
 public:
  bridge::Task<void> ensureInitialized() override;
  bridge::Task<void> waitUntilReadyToShow(WindowOptions options) override;
  bridge::Task<void> show() override;
  bridge::Task<void> hide() override;
  bridge::Task<void> focus() override;
  bridge::Task<void> minimize() override;
  bridge::Task<void> restore() override;
  bridge::Task<void> setOpacity(double opacity) override;
  bridge::Task<void> setSize(QSize size) override;
  bridge::Task<void> setAlignment(WindowAlignment alignment) override;
  bridge::Task<void> setResizable(bool resizable) override;
  bridge::Task<void> setPreventClose(bool prevent) override;
  bridge::Task<void> setTitle(QString title) override;

  double opacity() const override { return opacity_; }
  bool isVisible() const override { return visible_; }
  bool isMinimized() const override { return minimized_; }
  std::optional<QRect> frame() const override;
  bridge::Task<void> setPosition(QPoint position) override;
  bridge::Task<void> maximize() override;
  bool isMaximized() const override { return maximized; }

  QStringList calls;
  std::optional<WindowOptions> options;
  std::optional<QSize> size;
  std::optional<WindowAlignment> alignment;
  bool focused = false;
  bool resizable = true;
  bool preventClose = false;
  QString title;
  std::optional<QPoint> position;
  bool maximized = false;

 private:
  bridge::Task<void> record(QString call);
  double opacity_ = 1.0;
  bool visible_ = false;
  bool minimized_ = false;
};

}  // namespace tellmora::platform
