/*
 * Builds the drop-down, image-quality, frame-rate and trackpad-speed controls and carries their
 * changes to callbacks or to the stored user defaults. Each control keeps its value apart from the
 * Qt widgets and sets them from it, in ways that do not count as a new change by the user. A move
 * updates that value at once, while the slider callbacks run later through a Debounced value. For
 * the stored settings, text is read from the core, checked first as a number and then for its
 * range, and written back as text with a decimal point.
 */
#include "common/widgets/setting_widgets.h"

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/platform_ffi.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/option_rules.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/widgets/banners.h"
#include "common/widgets/widget_look.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tellmora::common {

namespace {

// A stored number, or `fallback` when the text is not one.
double numberOr(const QString& text, double fallback) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  return ok && std::isfinite(value) ? value : fallback;
}

// Reads one stored default. A failure is logged and returned as empty text, which numberOr turns
// into its fallback, so the settings still open when the core cannot answer.
QString userDefault(bridge::WindowContext& window, const QString& key) {
  try {
    return window.bind().mainGetUserDefaultOption(key);
  } catch (...) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("main_get_user_default_option failed: ") +
               bridge::describe_error(std::current_exception());
    return {};
  }
}

// Not awaited: the value goes to the core when the debounced number fires.
void writeUserDefault(bridge::WindowContext& window, const QString& key, const QString& value) {
  // The catch covers what is thrown while the call is made and handed to spawn. A failure later in
  // the spawned work does not come back through here.
  try {
    bridge::spawn(window.bind().mainSetUserDefaultOption(key, value),
                  "main_set_user_default_option");
  } catch (...) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("main_set_user_default_option failed: ") +
               bridge::describe_error(std::current_exception());
  }
}

// Uses one step for both the arrow keys and page moves. Dragging is not held to it: with a step of
// 5 a drag can still stop at 73. The parent owns the slider.
QSlider* makeSlider(int min, int max, int step, QWidget* parent) {
  auto* s = new QSlider(Qt::Horizontal, parent);
  s->setRange(min, max);
  s->setSingleStep(step);
  s->setPageStep(step);
  return s;
}

}  // namespace

// Formats with up to 15 significant digits and keeps a decimal point on whole numbers: 50 becomes
// "50.0" and 12.5 stays "12.5". Text in exponent form, such as "1e+20", is left as it is.
QString floatText(double value) {
  QString text = QString::number(value, 'g', 15);
  if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
    text += QStringLiteral(".0");
  return text;
}

// An unknown initial key makes indexOf return -1, which is raised to 0, so the first entry is
// shown.
ComboBoxChoice::ComboBoxChoice(QStringList keys, QStringList values, const QString& initialKey)
    : keys_(std::move(keys)), values_(std::move(values)) {
  shown_ = std::max<int>(0, static_cast<int>(keys_.indexOf(initialKey)));
}

// Returns the key to report, or nothing when the index is out of range or the picked text is
// already shown. Entries are compared by text: with keys a, b, c and values X, Y, Y, going from X
// to index 2 reports "b", the first key showing Y, and moving from index 1 to 2 reports nothing
// and keeps index 1.
std::optional<QString> ComboBoxChoice::pick(int index) {
  if (index < 0 || index >= values_.size() || index >= keys_.size()) return std::nullopt;
  // The size check on `shown_` matters when there are fewer values than keys, where the initial
  // key may lie beyond the last value.
  if (shown_ < values_.size() && values_[index] == values_[shown_]) return std::nullopt;
  shown_ = index;
  // The key of the first entry showing the picked value.
  return keys_[values_.indexOf(values_[index])];
}

ComboBox::ComboBox(bridge::WindowContext& window, QStringList keys, QStringList values,
                   const QString& initialKey, std::function<void(const QString&)> onChanged,
                   bool enabled, QWidget* parent)
    : QWidget(parent),
      choice_(std::move(keys), std::move(values), initialKey),
      onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("settings-combo"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 5);
  box_ = new QComboBox(this);
  box_->addItems(choice_.values());
  // Set before the signal is connected and taken from `choice_`, so the box and the choice start
  // on the same entry.
  box_->setCurrentIndex(choice_.shownIndex());
  box_->setFixedHeight(42);
  box_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Keeps a long entry from dictating the box's width; the expanding policy above lets the layout
  // decide it.
  box_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  box_->setEnabled(enabled);
  const auto& theme = look::theme(window);
  const QColor border = enabled ? theme.colors.comboBoxBorder : QColor(0xFFCCCCCC);
  const auto disabled = disabledTextColor(window, enabled);
  // The rule is left open here, so that the optional disabled text colour can be added inside it;
  // the last piece closes it and styles the arrow.
  QString sheet = QStringLiteral(
                      "QComboBox { border: 1px solid %1; border-radius: 8px; padding-left: 15px; "
                      "padding-right: 15px; font-size: 15px;")
                      .arg(look::css(border));
  if (disabled) sheet += QStringLiteral(" color: %1;").arg(look::css(*disabled));
  sheet += QStringLiteral(
      " } QComboBox::drop-down { border: none; width: 30px; subcontrol-position: center right; "
      "margin-right: 15px; } QComboBox::down-arrow { image: url(:/icons/keyboard_arrow_down.svg); "
      "width: 18px; height: 18px; }");
  box_->setStyleSheet(sheet);
  layout->addWidget(box_);
  // `activated` is emitted for a choice made by the user, not for setCurrentIndex, so the
  // correction in pick() cannot call itself. It also comes when the same entry is chosen again,
  // which ComboBoxChoice filters out.
  connect(box_, &QComboBox::activated, this, [this](int index) { pick(index); });
}

// Serves both the user's choice and calls from code, which is why it checks for a disabled box
// itself.
void ComboBox::pick(int index) {
  if (!box_->isEnabled()) return;
  const auto key = choice_.pick(index);
  // After a refused pick the box may already stand on the new entry and is put back; after an
  // accepted pick from code it is moved forward. This precedes the callback, so the handler finds
  // the box and the choice in agreement.
  if (box_->currentIndex() != choice_.shownIndex()) box_->setCurrentIndex(choice_.shownIndex());
  if (key && onChanged_) onChanged_(*key);
}

// Pairs the text to translate with its option key. The keys mix underscores and hyphens and must
// stay exactly as written, since they are names to look up. The table is built at the first call
// and lives until the program ends, so the reference may be kept.
const std::vector<std::pair<QString, QString>>& otherDefaultSettings() {
  static const std::vector<std::pair<QString, QString>> table{
      {QStringLiteral("View Mode"), QStringLiteral("view_only")},
      {QStringLiteral("show_monitors_tip"), QStringLiteral("show_monitors_toolbar")},
      {QStringLiteral("Collapse toolbar"), QStringLiteral("collapse_toolbar")},
      {QStringLiteral("Show remote cursor"), QStringLiteral("show_remote_cursor")},
      {QStringLiteral("Follow remote cursor"), QStringLiteral("follow_remote_cursor")},
      {QStringLiteral("Follow remote window focus"), QStringLiteral("follow_remote_window")},
      {QStringLiteral("Zoom cursor"), QStringLiteral("zoom-cursor")},
      {QStringLiteral("Show quality monitor"), QStringLiteral("show_quality_monitor")},
      {QStringLiteral("Mute"), QStringLiteral("disable_audio")},
      {QStringLiteral("Enable file copy and paste"), QStringLiteral("enable-file-copy-paste")},
      {QStringLiteral("Disable clipboard"), QStringLiteral("disable_clipboard")},
      {QStringLiteral("Lock after session end"), QStringLiteral("lock_after_session_end")},
      {QStringLiteral("Privacy mode"), QStringLiteral("privacy_mode")},
      {QStringLiteral("True color (4:4:4)"), QStringLiteral("i444")},
      {QStringLiteral("Reverse mouse wheel"), QStringLiteral("reverse_mouse_wheel")},
      {QStringLiteral("swap-left-right-mouse"), QStringLiteral("swap-left-right-mouse")},
      {QStringLiteral("Show displays as individual windows"),
       QStringLiteral("displays_as_individual_windows")},
      {QStringLiteral("Use all my displays for the remote session"),
       QStringLiteral("use_all_my_displays_for_the_remote_session")},
      {QStringLiteral("Keep terminal sessions on disconnect"),
       QStringLiteral("terminal-persistent")},
  };
  return table;
}

// Takes the start values and prepares a debouncer for each callback given. A value out of range is
// replaced, not moved to the nearest limit: a quality of 5 becomes 50 and a frame rate of 200
// becomes 30.
ImageQualityState::ImageQualityState(bridge::WindowContext& window,
                                     std::function<void(double)> onFps,
                                     std::function<void(double)> onQuality, bool moreOffered,
                                     double fps, double quality)
    : moreOffered_(moreOffered) {
  // The upper limit depends on whether "More" is offered: without it, a stored quality above kMax
  // is out of range and falls back to 50.
  const double top = moreOffered ? kMaxMore : kMax;
  if (quality < 10 || quality > top) quality = 50;
  if (fps < 5 || fps > 120) fps = 30;
  quality_.set(quality);
  fps_.set(fps);
  // A start value above kMax needs the longer range, so "More" begins switched on for it.
  more_.set(quality > kMax);
  // The debouncers are tied to the window's FFI object and not to a widget, so a pending value
  // does not depend on the control still being there.
  QObject* life = &window.platformFfi();
  if (onQuality)
    qualityDebounced_ =
        Debounced<double>::make(window.clock(), life, quality, std::move(onQuality));
  if (onFps) fpsDebounced_ = Debounced<double>::make(window.clock(), life, fps, std::move(onFps));
}

// The value changes at once for display, and the callback follows through the debouncer. Without a
// callback there is no debouncer, and the value still changes.
void ImageQualityState::setQuality(double value) {
  quality_.set(value);
  if (qualityDebounced_) qualityDebounced_->set(value);
}

void ImageQualityState::setFps(double value) {
  fps_.set(value);
  if (fpsDebounced_) fpsDebounced_->set(value);
}

// An unset value leaves everything as it is.
void ImageQualityState::setMore(std::optional<bool> value) {
  if (!value) return;
  more_.set(*value);
  // Has to precede the debouncer call below, so that the number reported after switching "More"
  // off is the capped one and not the old higher one.
  if (!*value && quality_.value() > kMax) quality_.set(kMax);
  if (qualityDebounced_) qualityDebounced_->set(quality_.value());
}

// `state_` is built before the body runs, so the sliders are filled from checked values. The final
// refresh() sets ranges, positions and texts together.
CustomImageQualityWidget::CustomImageQualityWidget(bridge::WindowContext& window,
                                                   std::function<void(double)> onFps,
                                                   std::function<void(double)> onQuality,
                                                   bool showFps, bool showMoreQuality,
                                                   double initFps, double initQuality,
                                                   QWidget* parent)
    : QWidget(parent),
      state_(window, std::move(onFps), std::move(onQuality), showMoreQuality, initFps,
             initQuality) {
  setObjectName(QStringLiteral("custom-image-quality"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);

  auto* qualityRow = new QHBoxLayout;
  // A first range only; refresh() sets the one that matches "More" before the widget is used.
  qualitySlider_ = makeSlider(10, 100, 5, this);
  qualitySlider_->setObjectName(QStringLiteral("quality-slider"));
  qualitySlider_->setEnabled(state_.hasQualityHandler());
  qualityText_ = new QLabel(this);
  qualityText_->setMinimumWidth(50);
  qualityRow->addWidget(qualitySlider_, 1);
  qualityRow->addWidget(qualityText_);
  qualityRow->addWidget(new QLabel(translate(window, QStringLiteral("Bitrate")), this));
  if (showMoreQuality) {
    moreBox_ = new QCheckBox(translate(window, QStringLiteral("More")), this);
    moreBox_->setObjectName(QStringLiteral("quality-more"));
    qualityRow->addWidget(moreBox_);
    // Uses `clicked`, which setChecked does not emit, so refresh() can set the box without
    // starting this again. The refresh is needed because switching may change the range, the steps
    // and the value.
    connect(moreBox_, &QCheckBox::clicked, this, [this](bool checked) {
      state_.setMore(checked);
      refresh();
    });
  }
  column->addLayout(qualityRow);
  // Connected before the first refresh(), which blocks the slider's signals, so filling in the
  // start value is not taken for a change.
  connect(qualitySlider_, &QSlider::valueChanged, this, [this](int value) {
    state_.setQuality(value);
    qualityText_->setText(QString::number(std::lround(state_.quality())) + QLatin1Char('%'));
  });

  // Without this row `fpsSlider_` is not created, which is why refresh() tests it first.
  if (showFps) {
    auto* fpsRow = new QHBoxLayout;
    fpsSlider_ = makeSlider(5, 120, 5, this);
    fpsSlider_->setObjectName(QStringLiteral("fps-slider"));
    fpsSlider_->setEnabled(state_.hasFpsHandler());
    fpsText_ = new QLabel(this);
    fpsText_->setMinimumWidth(50);
    fpsRow->addWidget(fpsSlider_, 1);
    fpsRow->addWidget(fpsText_);
    fpsRow->addWidget(new QLabel(translate(window, QStringLiteral("FPS")), this));
    column->addLayout(fpsRow);
    connect(fpsSlider_, &QSlider::valueChanged, this, [this](int value) {
      state_.setFps(value);
      fpsText_->setText(QString::number(std::lround(state_.fps())));
    });
  }
  refresh();
}

// Shows the state without feeding anything back.
void CustomImageQualityWidget::refresh() {
  // Needed for the range as well as the value: a smaller maximum can move the slider by itself,
  // and that would call setQuality. It stays in force until the method returns, so the text has to
  // be set here by hand.
  const QSignalBlocker quiet(qualitySlider_);
  if (state_.more()) {
    qualitySlider_->setRange(10, static_cast<int>(ImageQualityState::kMaxMore));
    qualitySlider_->setSingleStep(10);
    qualitySlider_->setPageStep(10);
  } else {
    qualitySlider_->setRange(10, static_cast<int>(ImageQualityState::kMax));
    qualitySlider_->setSingleStep(5);
    qualitySlider_->setPageStep(5);
  }
  // Comes after the range, because setValue cuts the number to the current limits: a quality above
  // the old maximum would be shown as that maximum.
  qualitySlider_->setValue(static_cast<int>(std::lround(state_.quality())));
  qualityText_->setText(QString::number(std::lround(state_.quality())) + QLatin1Char('%'));
  if (moreBox_) moreBox_->setChecked(state_.more());
  if (fpsSlider_) {
    const QSignalBlocker quietFps(fpsSlider_);
    fpsSlider_->setValue(static_cast<int>(std::lround(state_.fps())));
    fpsText_->setText(QString::number(std::lround(state_.fps())));
  }
}

// Joins the control to the stored defaults. numberOr handles text that is no number, and
// ImageQualityState handles the range: a stored frame rate of "abc" gives 30 here, while "200"
// passes here and becomes 30 there.
QWidget* customImageQualitySetting(bridge::WindowContext& window, QWidget* parent) {
  const QString qualityKey = QStringLiteral("custom_image_quality");
  const QString fpsKey = QStringLiteral("custom-fps");
  const double quality = numberOr(userDefault(window, qualityKey), 50);
  const double fps = numberOr(userDefault(window, fpsKey), 30);
  std::function<void(double)> onQuality;
  std::function<void(double)> onFps;
  // The handlers keep only the window: they may fire after the tab is gone.
  auto* ctx = &window;
  // A fixed option gets no handler, so no debouncer is made for it and nothing is written back.
  if (!isOptionFixed(window, qualityKey)) {
    // The key is captured by value because the handler outlives this function. A slider at 80 is
    // stored as "80.0".
    onQuality = [ctx, qualityKey](double value) {
      writeUserDefault(*ctx, qualityKey, floatText(value));
    };
  }
  if (!isOptionFixed(window, fpsKey)) {
    onFps = [ctx, fpsKey](double value) { writeUserDefault(*ctx, fpsKey, floatText(value)); };
  }
  return new CustomImageQualityWidget(window, onFps, onQuality, true, true, fps, quality, parent);
}

// Edits a number shared with the caller through `value`, which must not be null: it is read here
// and written at each change. The callback is optional.
TrackpadSpeedWidget::TrackpadSpeedWidget(bridge::WindowContext& window,
                                         std::shared_ptr<SimpleWrapper<int>> value,
                                         std::function<void(int)> onDebouncer, QWidget* parent)
    : QWidget(parent), value_(std::move(value)) {
  setObjectName(QStringLiteral("trackpad-speed"));
  if (onDebouncer) {
    debouncerSpeed_ = Debounced<int>::make(window.clock(), &window.platformFfi(), value_->value,
                                           std::move(onDebouncer));
  }
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  slider_ = makeSlider(kMin, kMax, 10, this);
  slider_->setObjectName(QStringLiteral("trackpad-slider"));
  // Limits what the slider shows; the shared value stays as given until the first change. Nothing
  // is connected yet, so no change is announced.
  slider_->setValue(std::clamp(value_->value, kMin, kMax));
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("trackpad-field"));
  field_->setFixedWidth(56);
  field_->setAlignment(Qt::AlignCenter);
  field_->setInputMethodHints(Qt::ImhDigitsOnly);
  look::setText(field_, 13);
  if (field_->text().isEmpty()) field_->setText(QString::number(value_->value));
  auto* end = new QWidget(this);
  auto* endRow = new QHBoxLayout(end);
  endRow->setContentsMargins(0, 0, 0, 0);
  endRow->addWidget(field_);
  endRow->addWidget(new QLabel(QStringLiteral("%"), end));
  endRow->addStretch(1);
  row->addWidget(slider_, 3);
  row->addWidget(end, 1);
  connect(slider_, &QSlider::valueChanged, this, [this](int v) { updateValue(v); });
  // editingFinished comes with Return or when the field loses the focus, so a half-typed number,
  // such as the "1" of "150", is not applied.
  connect(field_, &QLineEdit::editingFinished, this, [this] { submitField(); });
}

// The one path for slider moves and typed numbers. It limits the value and stores it before
// anything is shown or announced, so a listener reading the shared value finds the new one.
void TrackpadSpeedWidget::updateValue(int value) {
  value = std::clamp(value, kMin, kMax);
  value_->value = value;
  field_->setText(QString::number(value));
  {
    // Without the blocker a typed number would move the slider, whose signal would run this method
    // a second time and announce the change twice.
    const QSignalBlocker quiet(slider_);
    slider_->setValue(value);
  }
  if (debouncerSpeed_) debouncerSpeed_->set(value);
  // Sent at once and even for an unchanged number, while the callback given to the constructor
  // waits for the debouncer.
  Q_EMIT valueChanged(value);
}

void TrackpadSpeedWidget::submitField() {
  bool ok = false;
  // Accepts whole numbers with blanks around them. A number out of range is limited by
  // updateValue, which also rewrites the field; "12.5", "abc" or an empty field is refused, and
  // the last value is put back.
  const int value = field_->text().trimmed().toInt(&ok);
  if (ok) {
    updateValue(value);
  } else {
    field_->setText(QString::number(value_->value));
  }
}

}  // namespace tellmora::common
