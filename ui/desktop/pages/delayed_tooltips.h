// Tooltips of a widget (or of the rows of an item view's viewport) shown
// after a delay of our own on the window's clock, in place of the
// application-wide wake-up delay, and hidden when the pointer leaves or
// presses.
#pragma once

#include "bridge/clock.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>

class QAbstractItemView;
class QWidget;

namespace tellmora::desktop {

class DelayedToolTips : public QObject {
 public:
  DelayedToolTips(bridge::Clock& clock, int delayMs, QObject* parent);

  // A widget's own tooltip.
  void watch(QWidget* widget);
  // The tooltip role of the row under the pointer, or what `textAt` says
  // for a point of the viewport.
  void watch(QAbstractItemView* view, std::function<QString(QPoint)> textAt = {});

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void arm(QWidget* widget, QPoint local);
  void show();

  bridge::Clock& clock_;
  int delayMs_;
  bridge::TimerHandle timer_;
  QPointer<QWidget> target_;
  QPoint at_;                                                        // in target_'s coordinates
  std::map<const QObject*, std::function<QString(QPoint)>> textAt_;  // by viewport
};

}  // namespace tellmora::desktop
