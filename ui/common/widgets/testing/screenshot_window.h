// Test helpers for the screenshot tests of dialogs: a widget window shown as
// the user sees it (light theme over the page backdrop), shots saved by
// name, and colour probes in its pixels.
#pragma once

#include "bridge/testing/event_loop.h"
#include "common/theme.h"
#include "common/theme_style.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/theme_apply.h"
#include "testing/screenshot.h"

#include <QAbstractButton>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <cstdlib>

namespace tellmora::common::testing {

inline int channelDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                   std::abs(qBlue(a) - qBlue(b))});
}

// The colour of a button icon's most opaque pixel.
inline QRgb iconInk(const QAbstractButton* button) {
  const QImage image = button->icon().pixmap(QSize(18, 18)).toImage();
  QRgb ink = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) > qAlpha(ink)) ink = image.pixel(x, y);
    }
  }
  return ink;
}

struct ScreenshotWindow {
  explicit ScreenshotWindow(WidgetWindow& shown) : window(shown) {}

  // Titled, light-themed over the styled page, at (100, 100), active.
  bool show(const QString& title) {
    QWidget* root = window.root.get();
    root->setWindowTitle(title);
    window.page->setProperty(kThemeRoleProperty, QStringLiteral("page"));
    window.page->setAttribute(Qt::WA_StyledBackground);
    applyTheme(root, makeLightTheme());
    root->move(100, 100);
    return window.showActive();
  }
  // `settleMs`: a wait for the X server's paint of a just-opened overlay.
  QImage shoot(const char* name, int settleMs = 0) {
    bridge::testing::pumpPending();
    if (settleMs > 0) QTest::qWait(settleMs);
    const QImage shot = tellmora::testing::grabWindow(window.root.get());
    tellmora::testing::saveScreenshot(shot, QString::fromLatin1(name));
    return shot;
  }
  QRgb at(const QImage& shot, const QWidget* widget, QPoint p) const {
    return tellmora::testing::probeAt(shot, window.root.get(), widget, p);
  }
  // Whether some pixel of the widget has (about) the colour.
  bool shows(const QImage& shot, const QWidget* widget, QRgb colour, int tolerance = 12) const {
    for (int y = 0; y < widget->height(); ++y) {
      for (int x = 0; x < widget->width(); ++x) {
        if (channelDistance(at(shot, widget, QPoint(x, y)), colour) <= tolerance) return true;
      }
    }
    return false;
  }

  WidgetWindow& window;
};

}  // namespace tellmora::common::testing
