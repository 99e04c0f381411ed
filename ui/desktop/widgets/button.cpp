/*
 * Draws and drives three small click targets: a button that locks itself for a countdown after a
 * press, a fixed-width one that shrinks its text to fit, and an icon box with a delayed tooltip.
 * In the first, the press, the clock ticks and the redraw share one counting flag. The other two
 * paint themselves from a hover and a press flag set by the mouse handlers, and run their callback
 * on a left release inside the box that follows a left press. Leaving the box clears both flags,
 * which drops a pending tap.
 */
#include "desktop/widgets/button.h"

#include "bridge/window_context.h"
#include "common/theme.h"
#include "common/widgets/app_fonts.h"
#include "common/widgets/widget_look.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace tellmora::desktop {

// ---- CountdownButton ----------------------------------------------------------------

CountdownButton::CountdownButton(bridge::WindowContext& window, const QString& labelKey,
                                 std::function<void()> action, int seconds, QWidget* parent)
    : QPushButton(parent),
      window_(window),
      label_(common::look::text(window, labelKey)),
      action_(std::move(action)),
      seconds_(seconds),
      secondsLeft_(seconds) {
  setObjectName(QStringLiteral("CountdownButton"));
  common::look::styleButton(this, false);
  connect(this, &QPushButton::clicked, this, [this] { onPressed(); });
  render();
}

// Runs the action first, then starts the count. With seconds_ at 3 the button reads 3 s at once,
// then 2 s, 1 s and 0 s after one, two and three seconds, and its label after four. The guard
// keeps a second press from starting the count over.
void CountdownButton::onPressed() {
  if (counting_) return;
  if (action_) action_();
  counting_ = true;
  secondsLeft_ = seconds_;
  render();
  timer_ = window_.clock().periodic(1000, this, [this] { tick(); });
}

void CountdownButton::tick() {
  if (secondsLeft_ > 0) {
    --secondsLeft_;
  } else {
    counting_ = false;
    timer_.cancel();
  }
  render();
}

void CountdownButton::render() {
  setEnabled(!counting_);
  setText(counting_ ? QString::number(secondsLeft_) + QStringLiteral(" s") : label_);
}

// ---- FixedWidthButton ---------------------------------------------------------------

namespace {
constexpr int kPadding = 8;
constexpr int kTextMargin = 12;
constexpr int kLargest = 20;
constexpr int kSmallest = 12;
constexpr int kRadius = 10;
}  // namespace

FixedWidthButton::FixedWidthButton(bridge::WindowContext& window, const QString& textKey,
                                   std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), text_(common::look::text(window, textKey)), onTap_(std::move(onTap)) {
  setObjectName(QStringLiteral("FixedWidthButton"));
  ensureAppFonts();
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFixedWidth(kWidth);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(&hovered_, &ObservableNotifier::changed, this, [this] { update(); });
  connect(&pressed_, &ObservableNotifier::changed, this, [this] { update(); });
}

QFont FixedWidthButton::fontOfSize(int pixels) const {
  QFont f = font();
  f.setFamilies(
      {QString::fromLatin1(kBundledFontFamily), QString::fromLatin1(kFallbackFontFamily)});
  f.setPixelSize(pixels);
  return f;
}

// Tries 20 down to 13 and returns the first size at which the text fits in 150 - 2 * 8 - 2 * 12 =
// 110 pixels. 12 is returned without being measured, so the text can still be wider there;
// paintEvent() then cuts it with an ellipsis.
int FixedWidthButton::fontPixelSize() const {
  const int room = kWidth - 2 * kPadding - 2 * kTextMargin;
  for (int size = kLargest; size > kSmallest; --size) {
    if (QFontMetrics(fontOfSize(size)).horizontalAdvance(text_) <= room) return size;
  }
  return kSmallest;
}

// The height comes from the largest size, so it stays the same when a long text is drawn smaller.
QSize FixedWidthButton::sizeHint() const {
  return {kWidth, QFontMetrics(fontOfSize(kLargest)).height() + 2 * kPadding};
}

void FixedWidthButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor accent = QColor::fromRgba(kAccentColor);
  const QColor border = pressed()   ? accent
                        : hovered() ? QColor::fromRgba(kHoveredBorder)
                                    : QColor(Qt::white);
  p.setPen(QPen(border, 1));
  p.setBrush(pressed() ? QBrush(accent) : QBrush(Qt::NoBrush));
  // Half a pixel inwards on each side puts the 1-wide pen on pixel centres, so the border stays
  // sharp and inside the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  p.setPen(Qt::white);
  p.setFont(fontOfSize(fontPixelSize()));
  const QRect textBox =
      rect().adjusted(kPadding + kTextMargin, kPadding, -kPadding - kTextMargin, -kPadding);
  const QString shown = QFontMetrics(p.font()).elidedText(text_, Qt::ElideRight, textBox.width());
  p.drawText(textBox, Qt::AlignCenter, shown);
}

void FixedWidthButton::enterEvent(QEnterEvent*) { hovered_.set(true); }

void FixedWidthButton::leaveEvent(QEvent*) {
  hovered_.set(false);
  pressed_.set(false);
}

void FixedWidthButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_.set(true);
}

void FixedWidthButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed()) return;
  // Qt keeps sending mouse events to the widget that took the press, so the release may lie
  // outside the box; it ends the press there too, but doesn't tap.
  pressed_.set(false);
  if (rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

// ---- ActionIcon ---------------------------------------------------------------------

ActionIcon::ActionIcon(bridge::WindowContext& window, QIcon icon, ActionIconOptions options,
                       QWidget* parent)
    : QWidget(parent), window_(window), icon_(std::move(icon)), options_(std::move(options)) {
  setObjectName(QStringLiteral("ActionIcon"));
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(options_.boxSize, options_.boxSize);
  connect(&MyTheme::of(window_), &MyTheme::changed, this, [this] { update(); });
}

QColor ActionIcon::hoverColor() const {
  if (options_.isClose) return QColor::fromRgba(kCloseHover);
  return MyTheme::of(window_).tabbar().hoverColor;
}

QString ActionIcon::tooltipText() const {
  return options_.message ? common::look::text(window_, *options_.message) : QString();
}

void ActionIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (hovered_) p.fillRect(rect(), hoverColor());
  const int size = options_.iconSize;
  // Integer halves centre the icon: a 32 box with a 12 icon leaves 10 on each side.
  const QRect box((width() - size) / 2, (height() - size) / 2, size, size);
  icon_.paint(&p, box);
}

void ActionIcon::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  const QPoint at = event->globalPosition().toPoint();
  // The tooltip appears where the pointer entered, not where it is when the wait ends. Its text is
  // looked up only when the timer fires, and leaveEvent() cancels the wait.
  tooltipTimer_ = window_.clock().singleShot(kTooltipWaitMs, this, [this, at] {
    const QString text = tooltipText();
    if (!text.isEmpty() && hovered_) QToolTip::showText(at, text, this);
  });
}

void ActionIcon::leaveEvent(QEvent*) {
  hovered_ = false;
  pressed_ = false;
  tooltipTimer_.cancel();
  QToolTip::hideText();
  update();
}

void ActionIcon::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  if (options_.onTapDown) options_.onTapDown(event->globalPosition().toPoint());
}

void ActionIcon::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  if (rect().contains(event->position().toPoint()) && options_.onTap) {
    // The call goes through a copy, so the function object stays alive even if the tap destroys
    // this icon and its options.
    auto tap = options_.onTap;
    tap();
  }
}

}  // namespace tellmora::desktop
