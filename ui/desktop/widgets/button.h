// Small buttons several screens share: the settings page's test button that
// counts down after a press, the fixed-width call-to-action button of the
// home page's cards, and the hover icon button of title rows and tab bars.
//
// GUI thread only. Timers run on the window's clock.
#pragma once

#include "bridge/clock.h"
#include "common/observable.h"

#include <QColor>
#include <QIcon>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::desktop {

// A filled button with the translated label. A press runs the action and
// starts a count of `seconds`: the button is disabled and shows the seconds
// left and " s", one less each second; one second after 0 it shows its label
// again and takes presses. The count stops when the button goes.
class CountdownButton : public QPushButton {
  Q_OBJECT

 public:
  CountdownButton(bridge::WindowContext& window, const QString& labelKey,
                  std::function<void()> action, int seconds, QWidget* parent = nullptr);

  bool counting() const { return counting_; }
  int secondsLeft() const { return secondsLeft_; }

 private:
  void onPressed();
  void tick();
  void render();

  bridge::WindowContext& window_;
  QString label_;
  std::function<void()> action_;
  int seconds_;
  int secondsLeft_;
  bool counting_ = false;
  bridge::TimerHandle timer_;
};

// A box 150 wide with 8 of padding, corners of radius 10 and a 1-wide
// border: the accent colour (and an accent fill) while pressed, 0xFF999999
// while hovered, white otherwise. The translated text is white, centred, at
// 20 px or smaller (down to 12, in steps of 1) to fit within 12 of margin on
// each side. A tap runs onTap.
class FixedWidthButton : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 150;
  static constexpr QRgb kHoveredBorder = 0xFF999999;

  FixedWidthButton(bridge::WindowContext& window, const QString& textKey,
                   std::function<void()> onTap, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  bool hovered() const { return hovered_.value(); }
  bool pressed() const { return pressed_.value(); }
  // The text size that fits.
  int fontPixelSize() const;
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QFont fontOfSize(int pixels) const;

  QString text_;
  std::function<void()> onTap_;
  Observable<bool> hovered_{false};
  Observable<bool> pressed_{false};
};

struct ActionIconOptions {
  std::optional<QString> message = std::nullopt;  // the tooltip's translation key
  std::function<void()> onTap = nullptr;
  std::function<void(QPoint globalPos)> onTapDown = nullptr;
  bool isClose = false;
  int iconSize = 12;
  int boxSize = 32;
};

// A box of boxSize with the icon at iconSize in its middle; hovered, the box
// fills with 0xFFC42B1C for a close button and with the tab bar's hover
// colour otherwise. The translated message shows as a tooltip once the
// pointer rested on it for 1 second.
class ActionIcon : public QWidget {
  Q_OBJECT

 public:
  static constexpr QRgb kCloseHover = 0xFFC42B1C;
  static constexpr int kTooltipWaitMs = 1000;

  ActionIcon(bridge::WindowContext& window, QIcon icon, ActionIconOptions options,
             QWidget* parent = nullptr);

  QSize sizeHint() const override { return {options_.boxSize, options_.boxSize}; }
  bool hovered() const { return hovered_; }
  QColor hoverColor() const;
  // The translated message ("" without one).
  QString tooltipText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bridge::WindowContext& window_;
  QIcon icon_;
  ActionIconOptions options_;
  bool hovered_ = false;
  bool pressed_ = false;
  bridge::TimerHandle tooltipTimer_;
};

}  // namespace tellmora::desktop
