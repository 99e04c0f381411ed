// Controls shared by the settings tabs and the session dialogs: the debounced
// value, the drop-down of the settings, the custom image quality sliders, the
// trackpad speed row, and the table of on/off defaults of new sessions.
//
// Loop thread of the window only. Timers run on the window's clock.
#pragma once

#include "bridge/clock.h"
#include "common/observable.h"
#include "common/simple_wrapper.h"

#include <QComboBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

// Keeps the last value set and reports it `delayMs` after the last change;
// setting the value it holds does nothing, nothing is reported at creation.
// A pending report outlives every owner (the handler must hold only values
// and the window), and is dropped when the window goes.
template <class T>
class Debounced : public std::enable_shared_from_this<Debounced<T>> {
  struct Private {};

 public:
  static constexpr int kDelayMs = 1000;

  Debounced(Private, bridge::Clock& clock, QObject* windowLife, T initial,
            std::function<void(T)> handler, int delayMs)
      : clock_(clock),
        windowLife_(windowLife),
        last_(std::move(initial)),
        handler_(std::move(handler)),
        delayMs_(delayMs) {}

  static std::shared_ptr<Debounced> make(bridge::Clock& clock, QObject* windowLife, T initial,
                                         std::function<void(T)> handler, int delayMs = kDelayMs) {
    return std::make_shared<Debounced>(Private{}, clock, windowLife, std::move(initial),
                                       std::move(handler), delayMs);
  }

  const T& value() const { return last_; }
  bool pending() const { return timer_.isActive(); }

  void set(T value) {
    if (value == last_) return;
    last_ = std::move(value);
    if (!windowLife_) return;
    // The timer's function holds the value alive until it fires.
    timer_ = clock_.singleShot(delayMs_, windowLife_, [self = this->shared_from_this()] {
      if (self->handler_) self->handler_(self->last_);
    });
  }

 private:
  bridge::Clock& clock_;
  QPointer<QObject> windowLife_;
  T last_;
  std::function<void(T)> handler_;
  int delayMs_;
  bridge::TimerHandle timer_;
};

// A number as the decimal text of a floating-point value: "100.0", "55.5".
QString floatText(double value);

// What a settings drop-down shows and reports: the shown entry starts at
// initialKey's index (the first when it is missing); a pick of another
// value reports its key.
class ComboBoxChoice {
 public:
  ComboBoxChoice(QStringList keys, QStringList values, const QString& initialKey);
  int shownIndex() const { return shown_; }
  const QStringList& values() const { return values_; }
  // The key to report for a pick of entry `index`; none for the shown value
  // or an index out of range.
  std::optional<QString> pick(int index);

 private:
  QStringList keys_;
  QStringList values_;
  int shown_ = 0;
};

// The drop-down of the settings tabs: 42 high, rounded border, 5 below.
class ComboBox : public QWidget {
  Q_OBJECT
 public:
  ComboBox(bridge::WindowContext& window, QStringList keys, QStringList values,
           const QString& initialKey, std::function<void(const QString&)> onChanged, bool enabled,
           QWidget* parent = nullptr);
  QComboBox* box() const { return box_; }
  const ComboBoxChoice& choice() const { return choice_; }
  // As a pick of the user's.
  void pick(int index);

 private:
  ComboBoxChoice choice_;
  std::function<void(const QString&)> onChanged_;
  QComboBox* box_;
};

// The default on/off options of new sessions: (label key, option key).
const std::vector<std::pair<QString, QString>>& otherDefaultSettings();

// Quality and frame rate of the custom image quality, corrected at creation
// and fed to one debounced number each (handlers absent: never reported).
class ImageQualityState {
 public:
  static constexpr double kMaxMore = 2000;
  static constexpr double kMax = 100;

  ImageQualityState(bridge::WindowContext& window, std::function<void(double)> onFps,
                    std::function<void(double)> onQuality, bool moreOffered, double fps,
                    double quality);

  double quality() const { return quality_.value(); }
  double fps() const { return fps_.value(); }
  bool more() const { return more_.value(); }
  bool moreOffered() const { return moreOffered_; }
  bool hasQualityHandler() const { return static_cast<bool>(qualityDebounced_); }
  bool hasFpsHandler() const { return static_cast<bool>(fpsDebounced_); }

  void setQuality(double value);
  void setFps(double value);
  void setMore(std::optional<bool> value);

  Observable<double>& qualityValue() { return quality_; }
  Observable<double>& fpsValue() { return fps_; }
  Observable<bool>& moreValue() { return more_; }

 private:
  bool moreOffered_;
  Observable<double> quality_;
  Observable<double> fps_;
  Observable<bool> more_;
  std::shared_ptr<Debounced<double>> qualityDebounced_;
  std::shared_ptr<Debounced<double>> fpsDebounced_;
};

// The quality row (slider, "N%", "Bitrate", "More") and, when asked, the
// frame-rate row (slider, "N", "FPS").
class CustomImageQualityWidget : public QWidget {
  Q_OBJECT
 public:
  CustomImageQualityWidget(bridge::WindowContext& window, std::function<void(double)> onFps,
                           std::function<void(double)> onQuality, bool showFps,
                           bool showMoreQuality, double initFps, double initQuality,
                           QWidget* parent = nullptr);
  ImageQualityState& state() { return state_; }
  QSlider* qualitySlider() const { return qualitySlider_; }
  QSlider* fpsSlider() const { return fpsSlider_; }
  QCheckBox* moreBox() const { return moreBox_; }
  QLabel* qualityText() const { return qualityText_; }

 private:
  void refresh();

  ImageQualityState state_;
  QSlider* qualitySlider_ = nullptr;
  QLabel* qualityText_ = nullptr;
  QCheckBox* moreBox_ = nullptr;
  QSlider* fpsSlider_ = nullptr;
  QLabel* fpsText_ = nullptr;
};

// The custom block of the image quality card: the user-default options
// "custom_image_quality" and "custom-fps" (50 and 30 when unreadable),
// written as floating-point text without waiting, unless fixed.
QWidget* customImageQualitySetting(bridge::WindowContext& window, QWidget* parent = nullptr);

// A slider (10..1000 in steps of 10, three quarters of the width) and a
// number field with "%"; value changes go to the holder and, debounced, to
// onDebouncer.
class TrackpadSpeedWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMin = 10;
  static constexpr int kMax = 1000;

  TrackpadSpeedWidget(bridge::WindowContext& window, std::shared_ptr<SimpleWrapper<int>> value,
                      std::function<void(int)> onDebouncer, QWidget* parent = nullptr);
  int value() const { return value_->value; }
  void setValue(int value) { value_->value = value; }
  // Clamped, kept, shown and fed to the debounced speed; valueChanged follows.
  void updateValue(int value);
  // The field's text read as an integer; anything else puts the kept value
  // back into the field. Runs on Enter and when the field loses the focus
  // (a press on a dialog's button).
  void submitField();
  Q_SIGNAL void valueChanged(int value);
  QSlider* slider() const { return slider_; }
  QLineEdit* field() const { return field_; }

 private:
  std::shared_ptr<SimpleWrapper<int>> value_;
  std::shared_ptr<Debounced<int>> debouncerSpeed_;
  QSlider* slider_;
  QLineEdit* field_;
};

}  // namespace tellmora::common
