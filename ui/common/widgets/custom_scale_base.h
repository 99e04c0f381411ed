// The custom scale control of a session: a slider with decrease and increase
// buttons from 5 % to 1000 %. The slider's position maps to the percentage in
// two linear pieces meeting at 100 % = 1/3. Each change shows at once and is
// applied 300 ms after the last one (window clock): stored as the session's
// "custom_scale_percent", the view style switched to "custom" and the canvas
// updated. One apply runs at a time; a value that arrives meanwhile is
// applied when it ends.
//
// Loop thread of the window only. The hub outlives the control (the page
// owns both); an apply that outlives the control finishes without it.
#pragma once

#include "bridge/clock.h"
#include "bridge/task.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tellmora::bridge {
class WindowContext;
}
namespace tellmora::models {
class FFI;
}
namespace tellmora::desktop {
class RectValueSlider;
}

namespace tellmora::common {

inline constexpr int kCustomScaleDebounceMs = 300;
inline constexpr int kCustomScaleDivisions = 995;

double mapPercentToPos(int percent);
int mapPosToPercent(double position);
double snapNormalizedPos(double position);

class CustomScaleControls : public QObject {
  Q_OBJECT
 public:
  CustomScaleControls(bridge::WindowContext& window, models::FFI& hub,
                      std::function<void(int)> onChanged = nullptr, QObject* parent = nullptr);
  ~CustomScaleControls() override;

  int percent() const { return percent_; }
  double position() const { return position_; }
  bool applying() const { return applying_; }

  // Reads the stored percentage (after the first frame).
  bridge::Task<void> init();
  void onSliderChanged(double position);
  void nudgeScale(int delta);

  Q_SIGNAL void changed();

 private:
  friend bridge::Task<void> applyCustomScale(CustomScaleControls* controls,
                                             QPointer<models::FFI> hub,
                                             bridge::WindowContext* window, int percent);
  void write(int percent);
  void deliver();
  void startApply(int percent);

  bridge::WindowContext& window_;
  QPointer<models::FFI> hub_;
  std::function<void(int)> onChanged_;
  int percent_ = 100;
  double position_ = 0;
  int debounced_ = 100;
  bool applying_ = false;
  std::optional<int> queued_;
  bridge::TimerHandle debounce_;
};

// The control's row: "Decrease", the slider (labelled "Custom scale slider",
// its value text the percentage and "%"), "Increase".
class CustomScaleRow : public QWidget {
  Q_OBJECT
 public:
  CustomScaleRow(bridge::WindowContext& window, models::FFI& hub,
                 std::function<void(int)> onChanged = nullptr, QWidget* parent = nullptr);
  CustomScaleControls& controls() { return *controls_; }
  desktop::RectValueSlider* slider() const { return slider_; }

 private:
  void follow();

  CustomScaleControls* controls_;
  desktop::RectValueSlider* slider_;
  bool following_ = false;
  bridge::TimerHandle firstFrame_;
};

}  // namespace tellmora::common
