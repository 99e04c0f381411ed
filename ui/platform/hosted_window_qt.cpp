/*
 * Lets a window controller drive a QWidget and hear about its changes. Commands go straight to the
 * widget; the events they or the user cause come back through eventFilter, which translates them
 * and passes them to the sink. The close flag and the host's title are set by commands and read in
 * the filter. The widget is held by a QPointer, so after its death the calls find null and do
 * nothing.
 */
#include "platform/hosted_window_qt.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindowStateChangeEvent>

namespace tellmora::platform {

using bridge::WindowEvent;
using bridge::WindowOp;

HostedWindowQt::HostedWindowQt(QWidget* window) : window_(window) {
  if (window_) window_->installEventFilter(this);
}

HostedWindowQt::~HostedWindowQt() {
  if (window_) window_->removeEventFilter(this);
}

std::optional<QRectF> HostedWindowQt::frame() const {
  if (!window_) return std::nullopt;
  // For a top-level widget pos() includes the window's border and size() does not. setFrame uses
  // move() and resize(), which follow the same split, so a frame read here can be set again
  // unchanged.
  return QRectF(window_->pos(), window_->size());
}

void HostedWindowQt::setFrame(const QRectF& frame) {
  if (!window_) return;
  const QRect rect = frame.toRect();
  window_->resize(rect.size());
  window_->move(rect.topLeft());
}

void HostedWindowQt::setTitle(const QString& title) {
  // Stored before the widget is changed: setWindowTitle sends its change event at once, and the
  // filter would put the old title back if it still found that here.
  hostTitle_ = title;
  if (window_) window_->setWindowTitle(title);
}

bridge::WindowStates HostedWindowQt::states() const {
  if (!window_) return {};
  return {window_->isVisible(), window_->isMaximized(), window_->isMinimized(),
          window_->isFullScreen()};
}

void HostedWindowQt::apply(WindowOp op) {
  if (!window_) return;
  QWidget& w = *window_;
  switch (op) {
    case WindowOp::show:
      w.show();
      break;
    case WindowOp::hide:
      w.hide();
      break;
    case WindowOp::focus:
      w.raise();
      w.activateWindow();
      break;
    case WindowOp::center: {
      const QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
      if (!screen) break;
      const QRect area = screen->availableGeometry();
      // On an area from 0 with width 1920, a window 800 wide goes to (1920 - 800) / 2 = 560. The
      // available area leaves out panels and docks.
      w.move(area.left() + (area.width() - w.width()) / 2,
             area.top() + (area.height() - w.height()) / 2);
      break;
    }
    case WindowOp::maximize:
      // Only one flag is changed in these state operations, so a minimized window that is
      // maximized keeps its minimized flag.
      w.setWindowState(w.windowState() | Qt::WindowMaximized);
      break;
    case WindowOp::unmaximize:
      w.setWindowState(w.windowState() & ~Qt::WindowMaximized);
      break;
    case WindowOp::minimize:
      w.setWindowState(w.windowState() | Qt::WindowMinimized);
      break;
    case WindowOp::restore:
      w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
      break;
    case WindowOp::enterFullScreen:
      w.setWindowState(w.windowState() | Qt::WindowFullScreen);
      break;
    case WindowOp::leaveFullScreen:
      w.setWindowState(w.windowState() & ~Qt::WindowFullScreen);
      break;
    case WindowOp::preventClose:
      preventClose_ = true;
      break;
    case WindowOp::allowClose:
      preventClose_ = false;
      break;
    // Windows move by dragging their own title area; Qt has no switch for the
    // system's moving, so it is kept for the window's own drag handling.
    case WindowOp::movable:
      movable_ = true;
      break;
    case WindowOp::unmovable:
      movable_ = false;
      break;
  }
}

void HostedWindowQt::setEventSink(std::function<void(WindowEvent)> sink) {
  sink_ = std::move(sink);
}

void HostedWindowQt::report(WindowEvent event) {
  if (sink_) sink_(event);
}

bool HostedWindowQt::eventFilter(QObject* watched, QEvent* event) {
  // Also covers a widget that is already gone, since window_ is null then and matches no sender.
  if (watched != window_) return false;
  switch (event->type()) {
    case QEvent::Close:
      // The sink runs before the flag is read, so a sink that applies allowClose during this call
      // lets the same close go through.
      report(WindowEvent::close);
      if (preventClose_) {
        // ignore() tells Qt the close was refused, and returning true keeps the widget from
        // handling the event and accepting it after all.
        event->ignore();
        return true;
      }
      break;
    case QEvent::WindowTitleChange:
      // Setting the title sends this event again; the nested one finds equal titles and stops
      // there. While the host has given no title, the widget's own titles stand.
      if (!hostTitle_.isEmpty() && window_->windowTitle() != hostTitle_)
        window_->setWindowTitle(hostTitle_);
      break;
    case QEvent::Move:
      report(WindowEvent::move);
      break;
    case QEvent::Resize:
      report(WindowEvent::resize);
      break;
    case QEvent::ActivationChange:
      report(window_->isActiveWindow() ? WindowEvent::focus : WindowEvent::blur);
      break;
    case QEvent::WindowStateChange: {
      const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
      const Qt::WindowStates now = window_->windowState();
      // Comparing old and new flags reports only what changed: going from maximized to maximized
      // plus full screen gives enterFullScreen alone. One event may report several changes, full
      // screen first.
      const auto changed = [&](Qt::WindowState flag) {
        return before.testFlag(flag) != now.testFlag(flag);
      };
      if (changed(Qt::WindowFullScreen)) {
        report(now.testFlag(Qt::WindowFullScreen) ? WindowEvent::enterFullScreen
                                                  : WindowEvent::leaveFullScreen);
      }
      if (changed(Qt::WindowMaximized)) {
        report(now.testFlag(Qt::WindowMaximized) ? WindowEvent::maximize : WindowEvent::unmaximize);
      }
      if (changed(Qt::WindowMinimized)) {
        report(now.testFlag(Qt::WindowMinimized) ? WindowEvent::minimize : WindowEvent::restore);
      }
      break;
    }
    default:
      break;
  }
  return false;
}

}  // namespace tellmora::platform
