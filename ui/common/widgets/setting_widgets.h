// Shared controls of the settings page and the session dialogs.
//
// Loop thread of the window only.
#pragma once

#include "bridge/clock.h"
#include "common/simple_wrapper.h"

#include <QComboBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QSlider;
class QSpinBox;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

// A drop-down showing `values`; it starts on the value at the position of
// `initialKey` (the first when the key is not listed). Choosing a different
// value calls onChanged with the key at the position of the first equal value.
class ComboBox : public QComboBox {
  Q_OBJECT
 public:
  ComboBox(QStringList keys, QStringList values, const QString& initialKey, std::function<void(const QString&)> onChanged,
           bool enabled = true, QWidget* parent = nullptr);
  QString currentKey() const;

 private:
  QStringList keys_;
  QStringList values_;
};

// The quality slider (10..100, or 10..2000 with higher qualities) and, when
// shown, the frame-rate slider (5..120); starting values outside become 50
// and 30. Each reports its value one second (window clock) after the last
// change.
class CustomImageQualityWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kReportDelayMs = 1000;
  CustomImageQualityWidget(bridge::WindowContext& window, int quality, int fps, std::function<void(double)> onQuality,
                           std::function<void(double)> onFps, bool showFps, bool higherQualities,
                           QWidget* parent = nullptr);
  QSlider* qualitySlider() const { return quality_; }
  QSlider* fpsSlider() const { return fps_; }

 private:
  bridge::WindowContext& window_;
  QSlider* quality_;
  QSlider* fps_ = nullptr;
  bridge::TimerHandle qualityTimer_, fpsTimer_;
};

// A slider from 10 to 1000 and a number field with "%"; each new value,
// limited to 10..1000, goes into the holder.
class TrackpadSpeedWidget : public QWidget {
  Q_OBJECT
 public:
  TrackpadSpeedWidget(bridge::WindowContext& window, std::shared_ptr<SimpleWrapper<int>> value, QWidget* parent = nullptr);
  QSlider* slider() const { return slider_; }
  QSpinBox* field() const { return field_; }

 private:
  std::shared_ptr<SimpleWrapper<int>> value_;
  QSlider* slider_;
  QSpinBox* field_;
};

}  // namespace tellmora::common
