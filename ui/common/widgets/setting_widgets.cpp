#include "common/widgets/setting_widgets.h"

#include "bridge/window_context.h"
#include "common/translate.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>

namespace tellmora::common {

ComboBox::ComboBox(QStringList keys, QStringList values, const QString& initialKey,
                   std::function<void(const QString&)> onChanged, bool enabled, QWidget* parent)
    : QComboBox(parent), keys_(std::move(keys)), values_(std::move(values)) {
  addItems(values_);
  setCurrentIndex(std::max<qsizetype>(0, keys_.indexOf(initialKey)));
  setEnabled(enabled);
  connect(this, &QComboBox::currentIndexChanged, this, [this, onChanged = std::move(onChanged)](int index) {
    // Equal values share the key of the first of them.
    const qsizetype first = values_.indexOf(values_.value(index));
    if (onChanged && first >= 0 && first < keys_.size()) onChanged(keys_[first]);
  });
}

QString ComboBox::currentKey() const {
  const qsizetype first = values_.indexOf(currentText());
  return first >= 0 ? keys_.value(first) : QString();
}

namespace {

QSlider* makeSlider(int low, int high, int value) {
  auto* s = new QSlider(Qt::Horizontal);
  s->setRange(low, high);
  s->setValue(value);
  s->setMinimumWidth(200);
  return s;
}

}  // namespace

CustomImageQualityWidget::CustomImageQualityWidget(bridge::WindowContext& window, int quality, int fps,
                                                   std::function<void(double)> onQuality,
                                                   std::function<void(double)> onFps, bool showFps,
                                                   bool higherQualities, QWidget* parent)
    : QWidget(parent), window_(window) {
  const int upper = higherQualities ? 2000 : 100;
  if (quality < 10 || quality > upper) quality = 50;
  if (fps < 5 || fps > 120) fps = 30;
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  auto row = [&](int at, const QString& key, QSlider* s, const QString& unit) {
    auto* value = new QLabel;
    value->setMinimumWidth(56);
    auto show = [value, unit](int v) { value->setText(QString::number(v) + unit); };
    show(s->value());
    connect(s, &QSlider::valueChanged, value, show);
    grid->addWidget(new QLabel(translate(window, key)), at, 0);
    grid->addWidget(s, at, 1);
    grid->addWidget(value, at, 2);
  };
  quality_ = makeSlider(10, upper, quality);
  quality_->setObjectName(QStringLiteral("QualitySlider"));
  row(0, QStringLiteral("Bitrate"), quality_, QStringLiteral("%"));
  connect(quality_, &QSlider::valueChanged, this, [this, onQuality](int v) {
    qualityTimer_ = window_.clock().singleShot(kReportDelayMs, this, [onQuality, v] {
      if (onQuality) onQuality(v);
    });
  });
  if (showFps) {
    fps_ = makeSlider(5, 120, fps);
    fps_->setObjectName(QStringLiteral("FpsSlider"));
    row(1, QStringLiteral("FPS"), fps_, QStringLiteral(" fps"));
    connect(fps_, &QSlider::valueChanged, this, [this, onFps](int v) {
      fpsTimer_ = window_.clock().singleShot(kReportDelayMs, this, [onFps, v] {
        if (onFps) onFps(v);
      });
    });
  }
}

TrackpadSpeedWidget::TrackpadSpeedWidget(bridge::WindowContext&, std::shared_ptr<SimpleWrapper<int>> value,
                                         QWidget* parent)
    : QWidget(parent), value_(std::move(value)) {
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  slider_ = makeSlider(10, 1000, std::clamp(value_->value, 10, 1000));
  slider_->setObjectName(QStringLiteral("TrackpadSlider"));
  field_ = new QSpinBox;
  field_->setObjectName(QStringLiteral("TrackpadField"));
  field_->setRange(10, 1000);
  field_->setSuffix(QStringLiteral("%"));
  field_->setValue(slider_->value());
  line->addWidget(slider_, 1);
  line->addWidget(field_);
  auto take = [this](int v) {
    value_->value = std::clamp(v, 10, 1000);
    if (slider_->value() != value_->value) slider_->setValue(value_->value);
    if (field_->value() != value_->value) field_->setValue(value_->value);
  };
  connect(slider_, &QSlider::valueChanged, this, take);
  connect(field_, &QSpinBox::valueChanged, this, take);
}

}  // namespace tellmora::common
