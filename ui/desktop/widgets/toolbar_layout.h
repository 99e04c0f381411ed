// The floating toolbar's rules apart from its widgets: which items the row
// shows, where the handle sits and where a drag leaves it, the stored
// position and bounds, and the auto-hide countdown.
//
// Loop thread of the window only.
#pragma once

#include "bridge/clock.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tellmora::desktop {

inline constexpr char kDragXOption[] = "remote-menubar-drag-x";
inline constexpr char kDragLeftOption[] = "remote-menubar-drag-left";
inline constexpr char kDragRightOption[] = "remote-menubar-drag-right";
inline constexpr int kAutoHideMs = 5000;

struct ToolbarPeer {
  QString platform;
  QString privacyMode;  // empty: off
  int displayCount = 1;
  bool remoteControl = true;  // a remote-control session (not a camera view)
  bool recording = false;
  bool recordingGranted = true;  // "recording" not denied
};

struct ToolbarItems {
  bool mobileActions = false;
  bool monitor = false;
  bool keyboard = false;
  bool record = false;
  // Always there: pin, control actions, display, chat, voice call, close.
};

ToolbarItems toolbarItems(const ToolbarPeer& peer);

// The handle's left edge: fraction × (page width − handle width); a page
// narrower than the handle puts it at 0.
double handleLeft(double fraction, double pageWidth, double handleWidth);

// Where a drag ends: fraction + moved ÷ (page width − handle width), kept to
// [left, right] (the right bound wins when they cross). None while that
// divisor is not positive or the result is not finite: nothing is stored.
std::optional<double> dragEndFraction(double fraction, double movedX, double pageWidth,
                                      double handleWidth, double left, double right);

// A stored position: absent, unparsable or not finite → 0.5.
double parseDragFraction(const std::optional<QString>& text);
// The decimal text stored, always with a fractional digit ("1.0", "0.5").
QString fractionText(double value);

struct DragBounds {
  double left = 0.0;
  double right = 1.0;
  bool writeLeft = false;  // the default's text is to be written back
  bool writeRight = false;
};
DragBounds loadDragBounds(const QString& left, const QString& right);

// The auto-hide countdown: each trigger restarts a 5 s timer on the window's
// clock; when it runs out, collapse() is called if not pinned, not collapsed,
// the pointer is over the image and no drag runs. Gone with its owner.
class AutoHide : public QObject {
  Q_OBJECT
 public:
  struct Reads {
    std::function<bool()> pinned;
    std::function<bool()> collapsed;
    std::function<bool()> dragging;
    std::function<void()> collapse;
  };
  AutoHide(bridge::Clock& clock, Reads reads, QObject* parent = nullptr);
  void trigger();
  void setPointerOverImage(bool over);  // entering triggers too
  int count() const { return count_; }
  bool pending() const { return timer_.isActive(); }

 private:
  void check();
  bridge::Clock& clock_;
  Reads reads_;
  int count_ = 0;
  bool overImage_ = false;
  bridge::TimerHandle timer_;
};

}  // namespace tellmora::desktop
