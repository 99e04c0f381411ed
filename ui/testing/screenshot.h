// Test helpers for screenshot tests (run through zel_add_screenshot_test):
// the widgets application, grabbing a top-level window as the X server
// shows it, saving PNGs into the build tree and probing pixels.
#pragma once

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tellmora::testing {

// The process's QApplication, made on first use (before anything makes a
// plain QCoreApplication) and kept to the end.
inline QApplication& guiApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  if (QCoreApplication::instance())
    throw std::logic_error("a non-widget application already exists");
  static int argc = 1;
  static char name[] = "screenshot_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QApplication(argc, argv);
  return *app;
}

// ZEL_SCREENSHOT_DIR, else the working directory.
inline QString screenshotDir() {
  const QString dir = qEnvironmentVariable("ZEL_SCREENSHOT_DIR");
  return dir.isEmpty() ? QDir::currentPath() : dir;
}

// Shows the window when hidden, waits until it is on the screen and painted,
// and returns its pixels: read back from the display server, or rendered by
// the widget itself on a platform without one.
inline QImage grabWindow(QWidget* window) {
  if (!window->isVisible()) window->show();
  if (!QTest::qWaitForWindowExposed(window)) throw std::runtime_error("window not exposed");
  window->repaint();
  QCoreApplication::processEvents();
  QScreen* screen = window->screen();
  QImage image;
  if (screen && QGuiApplication::platformName() == QLatin1String("xcb")) {
    image = screen->grabWindow(window->winId()).toImage();
  }
  if (image.isNull()) image = window->grab().toImage();
  return image.convertToFormat(QImage::Format_ARGB32);
}

// Saves the image as <dir>/<name>.png and returns the path.
inline QString saveScreenshot(const QImage& image, const QString& name) {
  const QString path = QDir(screenshotDir()).filePath(name + QStringLiteral(".png"));
  if (!image.save(path, "PNG")) throw std::runtime_error("cannot write " + path.toStdString());
  return path;
}

// The pixel at a point of the image, as 0xAARRGGBB.
inline QRgb probe(const QImage& image, QPoint point) { return image.pixel(point); }

// The pixel at `inWidget` (widget coordinates) of a widget shown in `window`'s image.
inline QRgb probeAt(const QImage& image, const QWidget* window, const QWidget* widget,
                    QPoint inWidget) {
  const QPoint at = widget->mapTo(window, inWidget);
  const qreal ratio = image.devicePixelRatio();
  return image.pixel(QPoint(qRound(at.x() * ratio), qRound(at.y() * ratio)));
}

// The contrast ratio of two colours (1 to 21; text wants 4.5, large text and
// controls 3).
inline double contrastRatio(QRgb a, QRgb b) {
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  auto luminance = [&](QRgb c) {
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A text's colours in an area of an image: the ground (its most common
// colour) and the ink (the colour that stands out most from the ground).
struct TextReading {
  QRgb ground = 0;
  QRgb ink = 0;
  double ratio() const { return contrastRatio(ground, ink); }
};

inline TextReading readText(const QImage& image, QRect area) {
  area = area.intersected(image.rect());
  QMap<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
  }
  TextReading r;
  int most = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > most) {
      most = it.value();
      r.ground = it.key();
    }
  }
  double best = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    const double c = contrastRatio(it.key(), r.ground);
    if (c > best) {
      best = c;
      r.ink = it.key();
    }
  }
  return r;
}

// The same for a widget shown in `window`'s image.
inline TextReading readTextOf(const QImage& image, const QWidget* window, const QWidget* widget) {
  const qreal ratio = image.devicePixelRatio();
  const QPoint at = widget->mapTo(window, QPoint(0, 0));
  return readText(image, QRect(qRound(at.x() * ratio), qRound(at.y() * ratio),
                               qRound(widget->width() * ratio), qRound(widget->height() * ratio)));
}

}  // namespace tellmora::testing
