// The one rule for a page's hand-placed overlays (widgets over the page that
// its layout does not place, such as the quality monitor over the remote
// image): an overlay's geometry follows its own changes, not only the
// page's resize. `place` (the page's placing of its overlays) runs when the
// container resizes, when a followed overlay or any widget inside it is
// shown or hidden (at once, so it is there in the next frame), and when the
// container is asked for a new layout because a child's size hint changed.
//
// GUI thread only. Lives as a child of the container; `place` may show,
// hide, move and resize the overlays (a run does not start another).
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace tellmora::common {

class OverlayPlacement : public QObject {
  Q_OBJECT

 public:
  OverlayPlacement(QWidget* container, std::function<void()> place);

  // Follows `overlay` (a child of the container) and every widget inside it,
  // also those added later.
  void follow(QWidget* overlay);
  // Runs `place` now.
  void place();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchTree(QWidget* widget);

  QPointer<QWidget> container_;
  std::function<void()> place_;
  bool placing_ = false;
};

}  // namespace tellmora::common
