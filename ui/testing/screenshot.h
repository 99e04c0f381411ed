// Test helpers for screenshot tests (run through zel_add_screenshot_test):
// the widgets application, grabbing a top-level window as the X server
// shows it, saving PNGs into the build tree and probing pixels.
#pragma once

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPoint>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QWidget>

#include <stdexcept>

namespace tellmora::testing {

// The process's QApplication, made on first use (before anything makes a
// plain QCoreApplication) and kept to the end.
inline QApplication& guiApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  if (QCoreApplication::instance()) throw std::logic_error("a non-widget application already exists");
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
inline QRgb probeAt(const QImage& image, const QWidget* window, const QWidget* widget, QPoint inWidget) {
  const QPoint at = widget->mapTo(window, inWidget);
  const qreal ratio = image.devicePixelRatio();
  return image.pixel(QPoint(qRound(at.x() * ratio), qRound(at.y() * ratio)));
}

}  // namespace tellmora::testing
