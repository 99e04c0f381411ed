// RelativeMouseModel: the captured-pointer mode of one session. While on, the
// host holds the pointer and reports raw deltas, which go to the peer as
// relative moves; buttons go as plain presses and releases; Command+G ends
// the mode.
//
// Contract:
//  - Loop thread of the hub's window. Built by its input model, which it
//    reaches only through the accessors it was given; it outlives none of them.
//  - While off every entry answers false or does nothing.
#pragma once

#include "bridge/task.h"
#include "common/observable.h"

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <string>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::models {

struct KeyEventRec;
struct PointerEventRec;

class RelativeMouseModel : public QObject {
  Q_OBJECT
 public:
  struct Accessors {
    std::function<bool()> getPointerInImage;
    std::function<void(bool)> setPointerInImage;
    std::function<bool()> isViewCamera;
    std::function<bool()> keyboardPerm;
    // The input model's modify: a JSON object text with the held modifiers added.
    std::function<std::string(std::string objectText)> modify;
    std::function<QString()> peerPlatform;
    std::function<QString()> peerVersion;
  };

  RelativeMouseModel(bridge::WindowContext& window, Observable<bool>& enabled, QUuid sessionId, Accessors accessors);
  ~RelativeMouseModel() override;

  bool isSupported() const;
  // False when refused; true when turning off, or when the turn-on is under way.
  bool setRelativeMouseMode(bool on);
  // True when the relative mode takes the move.
  bool handleRelativeMouseMove(QPointF localPosition);
  // The input model's mouse map: buttons mask, "mousedown" or "mouseup".
  bridge::Task<void> sendRelativeMouseButton(int buttons, QString type);
  void updatePointerRegionTopLeftGlobal(const PointerEventRec& event);
  void onEnterOrLeaveImage(bool entered);
  // True when the key is the exit shortcut (consumed).
  bool handleKeyEvent(const KeyEventRec& event, bool altDown, bool commandDown, bool ctrlDown);
  void updateImageWidgetSize(QSizeF size);
  bridge::Task<void> updatePointerLockCenter();
  void onWindowFocus();
  void onWindowBlur();
  void dispose();

  // Called whenever the mode goes off from here.
  std::function<void()> onDisabled;

  Observable<bool>& enabled;
  QUuid sessionId;

 protected:
  bridge::WindowContext& window_;
  Accessors accessors_;
  std::optional<QSizeF> imageWidgetSize_;
  bool disposed_ = false;
};

}  // namespace tellmora::models
