/*
 * Builds the row of buttons that switches between a peer's displays, alone or inside a popup menu
 * with a check box for separate windows. Display geometry becomes a small layout, the layout
 * becomes a pixmap, and the pixmap becomes the button for all displays. A click goes through
 * chooseMonitor, which opens the display elsewhere or switches the current tab and then the
 * session models. Callbacks hold the hub through a QPointer and do nothing once it is gone, but
 * they keep the window as a plain pointer, so the window must outlive them.
 */
#include "desktop/widgets/monitor_menu.h"

#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/connect.h"
#include "common/shared_state.h"
#include "common/theme_colors.h"
#include "common/translate.h"
#include "desktop/widgets/menu_items.h"
#include "desktop/widgets/toolbar_menu.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/model.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace tellmora::desktop {

namespace {

constexpr double kDrawingHeight = 32;

// Divides by the scale and drops the fraction: 1000 at scale 1.5 gives 666. A scale of 1 or less,
// zero included, leaves the size as it is, so there is no division by zero.
int scaledSize(int size, double scale) { return scale > 1 ? static_cast<int>(size / scale) : size; }

// Without a registered state the current display counts as 0, the first one.
int currentDisplay(bridge::WindowContext& window, const QString& peerId) {
  return common::CurrentDisplayState::isRegistered(window, peerId)
             ? common::CurrentDisplayState::find(window, peerId)()
             : 0;
}

// A display's button: the screen with its number, or the layout drawing.
class MonitorButton : public QToolButton {
 public:
  // The current mark is fixed here, so a row has to be built again to show another choice.
  MonitorButton(QString number, QPixmap drawing, bool current, int width)
      : number_(std::move(number)), drawing_(std::move(drawing)), current_(current) {
    setFixedSize(width, 32);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ButtonColors colors = toolbarButtonColors(ToolbarButtonKind::state, current_);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(underMouse() ? colors.hover : colors.color));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    // A button with a drawing never shows its number. The drawing is centred by its logical size,
    // which keeps it in place at any pixel ratio.
    if (!drawing_.isNull()) {
      const QSizeF size = drawing_.deviceIndependentSize();
      p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), drawing_);
      return;
    }
    // The screen in white, the number over it.
    const QRectF screen(6, 7, width() - 12, 15);
    p.setBrush(Qt::white);
    p.drawRoundedRect(screen, 2, 2);
    // The stand and foot follow from the screen's bottom edge. In a button 32 wide the screen
    // spans y 7 to 22, the stand 22 to 25 and the foot 25 to 27.
    p.drawRect(QRectF(width() / 2.0 - 1, screen.bottom(), 2, 3));
    p.drawRect(QRectF(width() / 2.0 - 5, screen.bottom() + 3, 10, 2));
    QFont font = p.font();
    font.setPixelSize(12);
    font.setBold(true);
    p.setFont(font);
    // The number takes the button's resting colour, so it looks cut out of the white screen.
    p.setPen(QColor::fromRgba(current_ ? kAccentColor : kMenuInactive));
    p.drawText(screen, Qt::AlignCenter, number_);
  }

 private:
  QString number_;
  QPixmap drawing_;
  bool current_;
};

}  // namespace

std::optional<MonitorLayout> monitorLayout(const std::vector<models::Display>& displays) {
  if (displays.empty()) return std::nullopt;
  double left = displays[0].x, top = displays[0].y, right = left, bottom = top;
  for (const auto& d : displays) {
    // The origin can be negative, as with a display left of the main one; subtracting left and top
    // below moves every box into the drawing.
    left = std::min(left, d.x);
    top = std::min(top, d.y);
    right = std::max(right, d.x + scaledSize(d.width, d.scale));
    bottom = std::max(bottom, d.y + scaledSize(d.height, d.scale));
  }
  // Displays without height would make the scale below divide by zero.
  if (bottom <= top) return std::nullopt;
  MonitorLayout layout;
  layout.scale = 24 / (bottom - top);
  layout.margin = (kDrawingHeight - (bottom - top) * layout.scale) / 2;
  layout.size = QSizeF((right - left) * layout.scale + 2 * layout.margin, kDrawingHeight);
  for (const auto& d : displays) {
    // One box per display in the same order, so a box's index is its display's index.
    layout.boxes.emplace_back(
        (d.x - left) * layout.scale + layout.margin, (d.y - top) * layout.scale + layout.margin,
        scaledSize(d.width, d.scale) * layout.scale, scaledSize(d.height, d.scale) * layout.scale);
  }
  return layout;
}

QPixmap monitorLayoutPixmap(const MonitorLayout& layout, int current, QColor highlight,
                            qreal devicePixelRatio) {
  // Rounded up so a fractional width is not cut off: 93.3 wide at ratio 2 needs 187 pixels.
  const QSize pixels(static_cast<int>(std::ceil(layout.size.width() * devicePixelRatio)),
                     static_cast<int>(std::ceil(layout.size.height() * devicePixelRatio)));
  QPixmap pixmap(pixels);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  // A new pixmap's content is undefined, so it has to be cleared before drawing.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  for (std::size_t i = 0; i < layout.boxes.size(); ++i) {
    const QRectF& box = layout.boxes[i];
    // A current of -1 matches no box, so none is highlighted.
    const bool on = static_cast<int>(i) == current;
    p.setPen(QPen(QColor(0x9E, 0x9E, 0x9E), 1));
    p.setBrush(on ? highlight : QColor(Qt::white));
    // Moved in by half the pen's width, which keeps the 1 px outline inside the box.
    p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    QFont font = p.font();
    font.setBold(true);
    // A 42.7x24 box gets a 15 px digit. The minimum of 1 is for tiny boxes, as Qt does not accept
    // a pixel size of 0.
    font.setPixelSize(std::max(1, static_cast<int>(0.65 * std::min(box.width(), box.height()))));
    p.setFont(font);
    p.setPen(on ? QColor(Qt::white) : QColor::fromRgba(kMenuInactive));
    p.drawText(box, Qt::AlignCenter, QString::number(i + 1));
  }
  return pixmap;
}

void chooseMonitor(bridge::WindowContext& window, models::FFI& hub, const QString& peerId,
                   int display, bool updateCursorPos) {
  if (display == currentDisplay(window, peerId)) return;
  const auto& pi = hub.ffiModel->peerInfo();
  const int count = static_cast<int>(pi.displayList().size());
  // With the peer's support and the option at "Y", the display opens in a tab or window of its own
  // and this session's image and models stay untouched.
  if (pi.isSupportMultiUiSession &&
      hub.bind().sessionGetDisplaysAsIndividualWindows(hub.sessionId()).value_or(QString()) ==
          QLatin1String("Y")) {
    tellmora::openMonitorInNewTabOrWindow(window, display, peerId, count);
    return;
  }
  // The tab showed every display and now shows one: its next frame is a first one.
  if (pi.currentDisplay == models::kAllDisplayValue && display != models::kAllDisplayValue)
    hub.imageModel->disposeImage();
  tellmora::openMonitorInTheSameTab(window, display, hub.sessionId(), count);
  // The session models follow at once: the canvas takes the new display's size.
  hub.ffiModel->switchToNewDisplay(display, hub.sessionId(), peerId, updateCursorPos);
}

QWidget* monitorList(bridge::WindowContext& window, models::FFI& hub, const QString& peerId,
                     std::function<void()> beforeChoice) {
  const QPointer<models::FFI> ref(&hub);
  bridge::WindowContext* ctx = &window;
  const auto& pi = hub.ffiModel->peerInfo();
  const auto& displays = pi.displayList();
  const bool multi = pi.isSupportMultiUiSession && displays.size() > 1;
  // A callback means the row sits in a menu; this decides margins, tooltips and whether the cursor
  // position is updated.
  const bool inMenu = static_cast<bool>(beforeChoice);
  const int current = currentDisplay(window, peerId);
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("MonitorList"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(inMenu ? 6 : 2, inMenu ? 12 : 0, inMenu ? 6 : 2, inMenu ? 12 : 0);
  line->setSpacing(4);
  auto add = [&](int index, QPixmap drawing, int width, const QString& tip) {
    auto* b =
        new MonitorButton(QString::number(index + 1), std::move(drawing), index == current, width);
    b->setObjectName(QStringLiteral("Monitor%1").arg(index));
    if (inMenu) b->setToolTip(tip);
    QObject::connect(b, &QToolButton::clicked, row,
                     [ref, ctx, peerId, index, beforeChoice, inMenu] {
                       if (!ref) return;
                       // Runs before the switch, so in a menu the pointer refresh and the close
                       // come first.
                       if (beforeChoice) beforeChoice();
                       // In the toolbar row the pointer stays where it is.
                       chooseMonitor(*ctx, *ref, peerId, index, inMenu);
                     });
    line->addWidget(b);
  };
  for (int i = 0; i < static_cast<int>(displays.size()); ++i) {
    add(i, QPixmap(), 32,
        common::translate(window, QStringLiteral("#")) + QString::number(i + 1) +
            common::translate(window, QStringLiteral(" monitor")));
  }
  if (multi) {
    if (const auto layout = monitorLayout(displays)) {
      // Index -1 stands for all displays and is marked current when the state holds -1. The button
      // is 8 px wider than the rounded-up drawing, 102 for a drawing of 93.3.
      add(-1,
          monitorLayoutPixmap(*layout, current, QColor::fromRgba(kAccentColor),
                              row->devicePixelRatioF()),
          static_cast<int>(std::ceil(layout->size.width())) + 8,
          common::translate(window, QStringLiteral("all monitors")));
    }
  }
  return row;
}

void openMonitorMenu(bridge::WindowContext& window, models::FFI& hub, const QString& peerId,
                     QWidget* opener) {
  const QPointer<models::FFI> ref(&hub);
  bridge::WindowContext* ctx = &window;
  bridge::spawn(
      openToolbarMenu(
          window, &hub, opener,
          [ref, ctx, peerId](ToolbarMenuBody&) {
            std::vector<ToolbarEntry> entries;
            if (!ref) return entries;
            const auto& pi = ref->ffiModel->peerInfo();
            entries.push_back(MenuWidgetItem{[ref, ctx, peerId](ToolbarMenuBody& menu) -> QWidget* {
              if (!ref) return nullptr;
              // The menu body may be gone by the time a button is clicked, so it is held weakly as
              // well.
              const QPointer<ToolbarMenuBody> body(&menu);
              return monitorList(*ctx, *ref, peerId, [ref, body] {
                if (ref) (void)ref->inputModel->refreshMousePos();
                if (body) body->close();
              });
            }});
            if (pi.isSupportMultiUiSession) {
              entries.push_back(MenuDividerItem{});
              const bool on = ref->bind()
                                  .sessionGetDisplaysAsIndividualWindows(ref->sessionId())
                                  .value_or(QString()) == QLatin1String("Y");
              entries.push_back(CheckMenuItem{
                  common::translate(*ctx, QStringLiteral("Show displays as individual windows")),
                  on, [ref](std::optional<bool> v) {
                    // A check box without a value changes nothing. Otherwise the option is stored
                    // as "Y" or "N", the form chooseMonitor compares with.
                    if (!v || !ref) return;
                    bridge::spawn(
                        ref->bind().sessionSetDisplaysAsIndividualWindows(
                            ref->sessionId(), *v ? QStringLiteral("Y") : QStringLiteral("N")),
                        "individual windows");
                  }});
            }
            return entries;
          }),
      "monitor menu");
}

}  // namespace tellmora::desktop
