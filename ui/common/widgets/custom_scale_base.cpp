/*
 * Lets the user set a custom zoom percentage with a slider and two step buttons, and applies it to
 * the session. The slider's travel is split so that its first third covers 5 to 100 percent and
 * the rest goes up to 1000. A change updates the shown state at once, while the session is written
 * after a delay, by one coroutine at a time. A value that falls due during a running apply waits
 * in a single slot. The row passes slider moves to the controls and redraws itself from their
 * changed signal.
 */
#include "common/widgets/custom_scale_base.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/theme_colors.h"
#include "common/translate.h"
#include "desktop/widgets/edge_thickness.h"
#include "desktop/widgets/icons.h"
#include "models/canvas_model.h"
#include "models/model.h"
#include "utils/scale.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace tellmora::common {

using bridge::Task;

namespace {
constexpr double kThird = 1.0 / 3.0;
constexpr double kSnap = 0.006;
}  // namespace

// Linear on each side of 100: 5 gives 0, 100 gives 1/3, 550 gives 2/3 and 1000 gives 1.
double mapPercentToPos(int percent) {
  const int p = utils::clampCustomScalePercent(percent);
  if (p > 100) return kThird + (p - 100) / 900.0 * (2.0 / 3.0);
  return (p - 5) / 95.0 * kThird;
}

int mapPosToPercent(double x) {
  // NaN and both infinities give the minimum. They are caught first because rounding them to an
  // integer has no meaningful result.
  if (!std::isfinite(x) || x <= 0) return utils::kMinCustomScalePercent;
  if (x >= 1) return utils::kMaxCustomScalePercent;
  // Inverse of mapPercentToPos: 0.5 is a quarter of the way through the upper part, so it gives
  // 100 + 225 = 325.
  const double p = x > kThird ? 100 + (x - kThird) / (2.0 / 3.0) * 900 : 5 + x / kThird * 95;
  return utils::clampCustomScalePercent(static_cast<int>(std::lround(p)));
}

// Makes exactly 100 percent easy to hit. Position 0.33 would otherwise map to 99, but it lies
// within 0.006 of a third and snaps to it.
double snapNormalizedPos(double x) {
  if (std::abs(x - kThird) <= kSnap) return kThird;
  if (x < 0) return 0;
  if (x > 1) return 1;
  return x;
}

CustomScaleControls::CustomScaleControls(bridge::WindowContext& window, models::FFI& hub,
                                         std::function<void(int)> onChanged, QObject* parent)
    : QObject(parent), window_(window), hub_(&hub), onChanged_(std::move(onChanged)) {}

CustomScaleControls::~CustomScaleControls() = default;

// Loads the stored percentage for display only: it neither calls onChanged_ nor writes back. If
// reading fails, the error is logged and the current percentage and position stay.
Task<void> CustomScaleControls::init() {
  models::FFI* hub = hub_;
  if (!hub) co_return;
  bridge::WindowContext* window = &window_;
  int stored = 100;
  try {
    Task<int> asked =
        bridge::alive(this, utils::getSessionCustomScalePercent(*window, hub->sessionId()));
    stored = co_await std::move(asked);
  } catch (...) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("[CustomScale] Failed to get initial value: ") +
               bridge::describe_error(std::current_exception());
    co_return;
  }
  percent_ = stored;
  position_ = mapPercentToPos(stored);
  Q_EMIT changed();
}

void CustomScaleControls::onSliderChanged(double position) {
  const double x = snapNormalizedPos(position);
  const int p = mapPosToPercent(x);
  // Both must match to stop here, so a move too small to change the percentage still updates the
  // position.
  if (p == percent_ && x == position_) return;
  position_ = x;
  percent_ = p;
  Q_EMIT changed();
  // Called at once with the percentage not yet stored. applyCustomScale calls it again when the
  // apply has succeeded.
  if (onChanged_) onChanged_(p);
  write(p);
}

// Steps from the percentage, not the slider position, so rounding of the thumb does not build up.
// At a limit the clamped value is still announced and written.
void CustomScaleControls::nudgeScale(int delta) {
  const int p = utils::clampCustomScalePercent(percent_ + delta);
  percent_ = p;
  position_ = mapPercentToPos(p);
  Q_EMIT changed();
  if (onChanged_) onChanged_(p);
  write(p);
}

void CustomScaleControls::write(int percent) {
  // The timer callback reads this field when it fires, so it delivers the latest percentage, not
  // the one that started it.
  debounced_ = percent;
  debounce_ = window_.clock().singleShot(kCustomScaleDebounceMs, this, [this] { deliver(); });
}

void CustomScaleControls::deliver() {
  // One slot is enough because only the newest value matters: if 130 and then 140 fall due while
  // 120 is being applied, just 140 follows.
  if (applying_) {
    // Applied once the running apply ends, so shown and stored agree.
    queued_ = debounced_;
    return;
  }
  startApply(debounced_);
}

// Stores the percentage first, then makes sure the view style is custom, and refreshes the canvas
// last, so the refresh comes after both settings. The hub can disappear during any wait, so its
// pointer is checked again after each one before the work goes on.
Task<void> applyCustomScale(CustomScaleControls* controls, QPointer<models::FFI> hub,
                            bridge::WindowContext* window, int percent) {
  try {
    if (!hub) throw std::runtime_error("session gone");
    const QUuid session = hub->sessionId();
    Task<void> stored = bridge::alive(
        controls, window->bind().sessionSetUiOption(
                      session, QLatin1String(utils::kCustomScaleOption), QString::number(percent)));
    co_await std::move(stored);
    if (!hub) throw std::runtime_error("session gone");
    Task<std::optional<QString>> style =
        bridge::alive(controls, window->bind().sessionGetViewStyle(session));
    const std::optional<QString> current = co_await std::move(style);
    if (!hub) throw std::runtime_error("session gone");
    // Sets the style only when it differs, which saves a call on repeated changes.
    if (current.value_or(QString()) != QLatin1String("custom")) {
      Task<void> set = bridge::alive(
          controls, window->bind().sessionSetViewStyle(session, QStringLiteral("custom")));
      co_await std::move(set);
      if (!hub) throw std::runtime_error("session gone");
    }
    Task<void> updated = bridge::alive(controls, hub->canvasModel->updateViewStyle());
    co_await std::move(updated);
    if (controls->onChanged_) controls->onChanged_(percent);
  } catch (...) {
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("[CustomScale] Apply failed: ") +
                                                 bridge::describe_error(std::current_exception());
  }
  // Runs after success and after a caught failure. If the flag stayed set, every later value would
  // be queued and none applied.
  controls->applying_ = false;
  // The slot is emptied before the next apply starts, so a queued value is used once.
  if (auto next = std::exchange(controls->queued_, std::nullopt)) controls->startApply(*next);
}

void CustomScaleControls::startApply(int percent) {
  const int p = utils::clampCustomScalePercent(percent);
  // Set before the coroutine is spawned, because the coroutine clears it at its end. Setting it
  // afterwards could leave it stuck if the work finished straight away.
  applying_ = true;
  if (percent_ != p) {
    percent_ = p;
    position_ = mapPercentToPos(p);
    Q_EMIT changed();
  }
  bridge::spawn(applyCustomScale(this, hub_, &window_, p), "custom scale");
}

// ---- the row ----------------------------------------------------------------------------

CustomScaleRow::CustomScaleRow(bridge::WindowContext& window, models::FFI& hub,
                               std::function<void(int)> onChanged, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("CustomScaleRow"));
  controls_ = new CustomScaleControls(window, hub, std::move(onChanged), this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* line = new QHBoxLayout;
  line->setContentsMargins(12, 0, 12, 0);
  // The untranslated tip doubles as the object name, so that name stays the same in every
  // language.
  auto button = [&](const char* icon, const char* tip, int delta) {
    auto* b = new QToolButton;
    b->setObjectName(QLatin1String(tip));
    b->setIcon(QIcon(desktop::iconPixmap(QLatin1String(icon), QColor::fromRgba(0xFF424242), 16,
                                         devicePixelRatioF())));
    b->setIconSize(QSize(16, 16));
    b->setMinimumSize(28, 28);
    b->setAutoRaise(true);
    b->setToolTip(translate(window, QLatin1String(tip)));
    connect(b, &QToolButton::clicked, this, [this, delta] { controls_->nudgeScale(delta); });
    return b;
  };
  slider_ = new desktop::RectValueSlider(0, kCustomScaleDivisions, QStringLiteral("%"),
                                         QColor::fromRgba(kAccentColor));
  slider_->setObjectName(QStringLiteral("CustomScaleSlider"));
  slider_->setAccessibleName(translate(window, QStringLiteral("Custom scale slider")));
  // Gives the label a mapping from slider steps to percent. follow() replaces it with the
  // controls' exact percentage.
  slider_->setValueText(
      [](int v) { return mapPosToPercent(static_cast<double>(v) / kCustomScaleDivisions); });
  line->addWidget(button("remove", "Decrease", -1));
  line->addWidget(slider_, 1);
  line->addWidget(button("add", "Increase", +1));
  column->addLayout(line);
  connect(slider_, &QSlider::valueChanged, this, [this](int v) {
    // Ignores changes made by follow(). Otherwise its rounded position would come back as a user
    // move and be written to the session.
    if (!following_) controls_->onSliderChanged(static_cast<double>(v) / kCustomScaleDivisions);
  });
  connect(controls_, &CustomScaleControls::changed, this, [this] { follow(); });
  // Shows the controls' starting state until the stored percentage arrives.
  follow();
  // The stored percentage once the row has been drawn.
  firstFrame_ = window.clock().singleShot(
      0, this, [this] { bridge::spawn(controls_->init(), "custom scale"); });
}

void CustomScaleRow::follow() {
  // Must be set around setValue, which emits valueChanged before it returns.
  following_ = true;
  // The shown percentage, not the slider's rounding, is what the thumb says.
  const int percent = controls_->percent();
  slider_->setValue(static_cast<int>(std::lround(controls_->position() * kCustomScaleDivisions)));
  slider_->setValueText([percent](int) { return percent; });
  slider_->setAccessibleDescription(QString::number(percent) + QStringLiteral("%"));
  following_ = false;
}

}  // namespace tellmora::common
