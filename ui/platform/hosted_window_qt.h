// A window's top-level widget as the host's window controller drives it (the
// in-process host has no native windows of its own): frames, states,
// operations, and its events reported to the controller's sink. With
// prevent-close on, a close request of the user only reports
// WindowEvent::close and the window stays. A title the host gave stays the
// window's title: the App's own root title does not replace it.
//
// GUI thread only. It watches the widget and may outlive it (then it does
// nothing and has no frame).
#pragma once

#include "bridge/host_channel.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace tellmora::platform {

class HostedWindowQt : public QObject, public bridge::HostedWindow {
 public:
  explicit HostedWindowQt(QWidget* window);
  ~HostedWindowQt() override;

  std::optional<QRectF> frame() const override;
  void setFrame(const QRectF& frame) override;
  void setTitle(const QString& title) override;
  bridge::WindowStates states() const override;
  void apply(bridge::WindowOp op) override;
  void setEventSink(std::function<void(bridge::WindowEvent)> sink) override;

  bool preventsClose() const { return preventClose_; }
  bool movable() const { return movable_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void report(bridge::WindowEvent event);

  QPointer<QWidget> window_;
  std::function<void(bridge::WindowEvent)> sink_;
  QString hostTitle_;
  bool preventClose_ = false;
  bool movable_ = true;
};

}  // namespace tellmora::platform
