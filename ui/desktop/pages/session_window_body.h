// The body of a session window (remote control, camera view): its content
// inside a border of the window's border width in the theme's border colour.
// The session canvas subtracts that width on each side, so the painted image
// sits centred only with the border drawn.
#pragma once

#include "bridge/window_context.h"

#include <QWidget>

class QVBoxLayout;

namespace tellmora::desktop {

class SessionWindowBody : public QWidget {
 public:
  SessionWindowBody(bridge::WindowContext& ctx, const QString& objectName, QWidget* parent);
  // The content goes here.
  QVBoxLayout* body() const { return layout_; }
  int borderWidth() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();

  bridge::WindowContext& ctx_;
  QVBoxLayout* layout_ = nullptr;
};

}  // namespace tellmora::desktop
