/*
 * Shows a dialog for choosing a colour from preset swatches, a round hue and saturation area, or a
 * brightness slider. All three inputs go through one local function that stores the colour and
 * brings the preview, wheel and slider into line, so none of them holds a choice of its own. The
 * wheel turns points into colours and back with the same geometry it paints with. The result
 * leaves through a shared callback holder that is emptied on first use, so whichever ending comes
 * first decides the colour.
 */
#include "common/widgets/color_picker_dialog.h"

#include "common/theme.h"
#include "common/translate.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_parts.h"
#include "common/widgets/msg_box.h"

#include <QConicalGradient>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <numbers>

namespace tellmora::common {

namespace {

constexpr int kWheelSize = 160;
constexpr int kSwatch = 28;

// HexRgb leaves out alpha, so a translucent colour is previewed as opaque.
QString css(const QColor& c) { return c.name(QColor::HexRgb); }

}  // namespace

// ---- wheel ------------------------------------------------------------------------

HsvWheel::HsvWheel(QWidget* parent) : QWidget(parent), color_(Qt::red) {
  setObjectName(QStringLiteral("HsvWheel"));
  setFixedSize(kWheelSize, kWheelSize);
  setCursor(Qt::CrossCursor);
}

// The 2 pixel margin keeps the disc's edge inside the widget: a side of 160 gives a radius of 78.
double HsvWheel::radius() const { return std::min(width(), height()) / 2.0 - 2; }

// Stores the HSV form, so hue and saturation are still there when the value is 0. It does not emit
// picked, which lets the dialog push colours in without a signal coming back.
void HsvWheel::setColor(const QColor& color) {
  color_ = color.toHsv();
  update();
}

// Inverse of pointOf. Screen y grows downwards, so it is negated: a point straight above the
// centre gives 90 degrees, and one straight below gives -90, which becomes 270.
std::optional<QColor> HsvWheel::colorAt(QPointF point) const {
  const QPointF d = point - QRectF(rect()).center();
  const double distance = std::hypot(d.x(), d.y());
  // Half a pixel of tolerance at the rim. With a radius of 78, a point 78.4 away still counts, and
  // its saturation is capped at 1 below.
  if (distance > radius() + 0.5) return std::nullopt;
  // Hue 0 to the right, growing counter-clockwise on screen.
  double degrees = std::atan2(-d.y(), d.x()) * 180 / std::numbers::pi;
  if (degrees < 0) degrees += 360;
  const double saturation = std::min(1.0, distance / radius());
  // Adding 360 to a tiny negative angle can round to exactly 360, which fmod turns back into 0.
  // The value is taken from the current colour, since a position only gives hue and saturation.
  return QColor::fromHsvF(static_cast<float>(std::fmod(degrees, 360.0) / 360.0),
                          static_cast<float>(saturation), color_.valueF());
}

QPointF HsvWheel::pointOf(const QColor& color) const {
  const QColor hsv = color.toHsv();
  // Qt reports hue -1 for greys. Using 0 instead is harmless, because their saturation of 0 puts
  // the mark at the centre whatever the angle.
  const double hue = std::max(0.0, static_cast<double>(hsv.hsvHueF())) * 2 * std::numbers::pi;
  const double r = hsv.hsvSaturationF() * radius();
  return QRectF(rect()).center() + QPointF(std::cos(hue) * r, -std::sin(hue) * r);
}

void HsvWheel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  const double r = radius();
  // A conical gradient starts at three o'clock and runs counter-clockwise, the same direction
  // colorAt measures. The seventh stop wraps to hue 0, so red meets red without a seam.
  QConicalGradient hues(centre, 0);
  for (int i = 0; i <= 6; ++i)
    hues.setColorAt(i / 6.0, QColor::fromHsvF(static_cast<float>(i % 6) / 6.0f, 1, 1));
  p.setPen(Qt::NoPen);
  p.setBrush(hues);
  p.drawEllipse(centre, r, r);
  // Saturation is painted as white over the hues: opaque in the middle, fully transparent at the
  // rim.
  QRadialGradient white(centre, r);
  white.setColorAt(0, Qt::white);
  white.setColorAt(1, QColor(255, 255, 255, 0));
  p.setBrush(white);
  p.drawEllipse(centre, r, r);
  // The value darkens the whole wheel.
  p.setBrush(QColor(0, 0, 0, static_cast<int>(std::lround((1 - color_.valueF()) * 255))));
  p.drawEllipse(centre, r, r);
  const QPointF mark = pointOf(color_);
  p.setBrush(Qt::NoBrush);
  // Two rings, white inside black, keep the mark visible on light and dark colours alike.
  p.setPen(QPen(Qt::white, 2));
  p.drawEllipse(mark, 5, 5);
  p.setPen(QPen(Qt::black, 1));
  p.drawEllipse(mark, 6.5, 6.5);
}

// The colour is stored before picked is emitted, so listeners that read color() see the new one.
// Points outside the disc are ignored.
void HsvWheel::mousePressEvent(QMouseEvent* event) {
  if (const auto c = colorAt(event->position())) {
    setColor(*c);
    Q_EMIT picked(color_);
  }
}

void HsvWheel::mouseMoveEvent(QMouseEvent* event) {
  // Dragging repeats the press handling. Once the pointer leaves the disc, the last colour inside
  // it stays.
  if (event->buttons() & Qt::LeftButton) mousePressEvent(event);
}

// ---- dialog -----------------------------------------------------------------------

void colorPickerDialog(bridge::WindowContext& window, QColor initial,
                       std::function<void(QColor)> done) {
  // Runs `done` once, whichever way the dialog ends.
  auto finish = std::make_shared<std::function<void(QColor)>>(std::move(done));
  showShellDialog(window, [&window, initial, finish](const ShellDialogScope& scope) -> QWidget* {
    auto* state = new ShellDialogState(window, scope);
    // Shared by the lambdas below, which run long after this builder has returned.
    auto chosen = std::make_shared<QColor>(initial);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("ColorPicker"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* preview = new QLabel;
    preview->setObjectName(QStringLiteral("ColorPreview"));
    preview->setFixedHeight(24);
    auto* wheel = new HsvWheel;
    auto* value = new QSlider(Qt::Horizontal);
    value->setObjectName(QStringLiteral("ColorValue"));
    value->setRange(0, 255);
    // The single path for a colour change. With fromWheel set, the wheel is left alone because it
    // already holds the colour it reported.
    auto show = [preview, wheel, value, chosen](const QColor& c, bool fromWheel) {
      *chosen = c;
      preview->setStyleSheet(
          QStringLiteral("QLabel { background: %1; border-radius: 4px; }").arg(css(c)));
      if (!fromWheel) wheel->setColor(c);
      // Without the blocker, setValue would emit valueChanged and run this function again from the
      // slider's handler.
      const QSignalBlocker quiet(value);
      value->setValue(c.toHsv().value());
    };

    auto* primaryTitle = new QLabel(translate(window, QStringLiteral("Primary Color")));
    primaryTitle->setObjectName(QStringLiteral("PrimaryColorTitle"));
    column->addWidget(primaryTitle);
    auto* grid = new QGridLayout;
    grid->setSpacing(6);
    for (std::size_t i = 0; i < kPrimaryColors.size(); ++i) {
      const QColor c = QColor::fromRgba(kPrimaryColors[i]);
      auto* swatch = new QPushButton;
      swatch->setObjectName(QStringLiteral("PrimaryColor%1").arg(i));
      swatch->setFixedSize(kSwatch, kSwatch);
      swatch->setCursor(Qt::PointingHandCursor);
      swatch->setStyleSheet(
          QStringLiteral("QPushButton { background: %1; border: none; border-radius: %2px; }")
              .arg(css(c))
              .arg(kSwatch / 2));
      QObject::connect(swatch, &QPushButton::clicked, swatch, [show, c] { show(c, false); });
      // Six swatches to a row: index 7 lands in row 1, column 1.
      grid->addWidget(swatch, static_cast<int>(i / 6), static_cast<int>(i % 6));
    }
    column->addLayout(grid);

    auto* hsvTitle = new QLabel(translate(window, QStringLiteral("HSV Color")));
    hsvTitle->setObjectName(QStringLiteral("HsvColorTitle"));
    column->addWidget(hsvTitle);
    column->addWidget(wheel, 0, Qt::AlignHCenter);
    column->addWidget(value);
    column->addWidget(preview);
    QObject::connect(wheel, &HsvWheel::picked, wheel, [show](const QColor& c) { show(c, true); });
    // Keeps hue, saturation and alpha and replaces only the value. The colour stays in HSV form,
    // so dragging to 0 and back up restores the hue.
    QObject::connect(value, &QSlider::valueChanged, value, [show, chosen](int v) {
      const QColor hsv = chosen->toHsv();
      show(QColor::fromHsv(std::max(0, hsv.hsvHue()), hsv.hsvSaturation(), v, hsv.alpha()), false);
    });
    // Gives the preview, wheel and slider their first state, so OK without a choice returns the
    // initial colour.
    show(initial, false);

    const QColor textColor = MyTheme::of(window).theme().colorScheme.primary;
    const QString textButton =
        QStringLiteral(
            "QPushButton { background: transparent; border: none; padding: 4px 12px; color: %1; }")
            .arg(css(textColor.isValid() ? textColor : QColor::fromRgba(kAccentColor)));
    auto* cancel = dialogButton(window, QStringLiteral("Cancel"),
                                [state, finish, initial] {
                                  // The holder is emptied before the callback runs, so the
                                  // destroyed handler further down finds nothing left to call. An
                                  // empty callback is skipped.
                                  if (*finish) std::exchange(*finish, nullptr)(initial);
                                  state->close();
                                },
                                {.buttonStyle = textButton});
    cancel->setObjectName(QStringLiteral("ColorCancel"));
    auto* ok = dialogButton(window, QStringLiteral("OK"),
                            [state, finish, chosen] {
                              if (*finish) std::exchange(*finish, nullptr)(*chosen);
                              state->close();
                            },
                            {.buttonStyle = textButton});
    ok->setObjectName(QStringLiteral("ColorOk"));

    AlertDialogFields fields;
    fields.content = content;
    fields.actions = {cancel, ok};
    auto* dialog = new CustomAlertDialog(window, std::move(fields));
    // Ties the state's lifetime to the dialog, since the button handlers use it to close.
    state->setParent(dialog);
    // Closed some other way (the window going): the starting colour.
    QObject::connect(dialog, &QObject::destroyed, [finish, initial] {
      if (*finish) std::exchange(*finish, nullptr)(initial);
    });
    return dialog;
  });
}

}  // namespace tellmora::common
