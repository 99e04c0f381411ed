#include "desktop/widgets/material_mod_popup_menu.h"

#include "bridge/window_context.h"
#include "common/widgets/widget_look.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tellmora::desktop {

RelativeRect RelativeRect::fromRect(const QRectF& anchor, const QSizeF& window) {
  return {anchor.left(), anchor.top(), window.width() - anchor.right(), window.height() - anchor.bottom()};
}

QPointF popupMenuPosition(const QRectF& window, const RelativeRect& anchor, const QSizeF& menuSize,
                          Qt::LayoutDirection direction) {
  const double width = window.width();
  const double height = window.height();
  const double w = std::min(menuSize.width(), width);
  const double h = std::min(menuSize.height(), height);
  double x = direction == Qt::RightToLeft ? width - anchor.right - w : anchor.left;
  double y = anchor.top;
  if (x < 0) {
    x = 0;
  } else if (x + w > width) {
    x = width - w;
  }
  if (y < 0) {
    y = 0;
  } else if (y + h > height) {
    y = height - h;
  }
  return window.topLeft() + QPointF(x, y);
}

// ---- PopupMenuItem ----------------------------------------------------------------

PopupMenuItem::PopupMenuItem(QWidget* child, std::function<void()> onTap, std::optional<QMargins> padding,
                             int height, QWidget* parent)
    : QWidget(parent), child_(child), onTap_(std::move(onTap)) {
  setObjectName(QStringLiteral("PopupMenuItem"));
  setMinimumHeight(height);
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(padding.value_or(defaultPadding()));
  row->setSpacing(0);
  if (child_) row->addWidget(child_, 1, Qt::AlignLeading | Qt::AlignVCenter);
}

void PopupMenuItem::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

void PopupMenuItem::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const bool tapped = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  if (!tapped) return;
  const QPointer<PopupMenuItem> self(this);
  if (onTap_) {
    auto tap = onTap_;
    tap();
  }
  if (!self) return;
  if (PopupMenu* menu = PopupMenu::of(this); menu && menu->canPop()) menu->pop();
}

// ---- PopupMenuDivider -------------------------------------------------------------

PopupMenuDivider::PopupMenuDivider(int height, QWidget* parent) : QWidget(parent), height_(height) {
  setObjectName(QStringLiteral("PopupMenuDivider"));
  setFixedHeight(height_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PopupMenuDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor line = palette().color(QPalette::WindowText);
  line.setAlphaF(0.12);
  p.fillRect(QRect(0, height_ / 2, width(), 1), line);
}

// ---- PopupMenu --------------------------------------------------------------------

PopupMenu::PopupMenu(bridge::WindowContext& window, std::vector<QWidget*> items, QWidget* parent)
    : QWidget(parent), window_(window) {
  setObjectName(QStringLiteral("PopupMenu"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  auto* inner = new QWidget;
  column_ = new QVBoxLayout(inner);
  column_->setContentsMargins(0, kVerticalPadding, 0, kVerticalPadding);
  column_->setSpacing(0);
  for (QWidget* item : items) {
    if (!item) continue;
    item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column_->addWidget(item);
    items_.emplace_back(item);
  }
  column_->addStretch(1);
  scroll->setWidget(inner);
  outer->addWidget(scroll);
}

QSize PopupMenu::sizeHint() const {
  int width = 0;
  int height = 2 * kVerticalPadding;
  for (const auto& item : items_) {
    if (!item) continue;
    const QSize hint = item->sizeHint().expandedTo(item->minimumSizeHint());
    width = std::max(width, hint.width());
    height += std::max(hint.height(), item->minimumHeight());
  }
  return {width, height};
}

std::vector<QSize> PopupMenu::itemSizes() const {
  std::vector<QSize> sizes;
  for (const auto& item : items_) sizes.push_back(item ? item->size() : QSize());
  return sizes;
}

void PopupMenu::pop() {
  if (auto pop = pop_) pop();
}

PopupMenu* PopupMenu::of(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* menu = qobject_cast<PopupMenu*>(const_cast<QWidget*>(w))) return menu;
  }
  return nullptr;
}

void PopupMenu::paintEvent(QPaintEvent*) {
  const PopupMenuTheme& menu = common::look::theme(window_).popupMenu;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(menu.border.isValid() ? QPen(menu.border, 1) : QPen(Qt::NoPen));
  p.setBrush(menu.background);
  const int radius = cornerRadius_.value_or(menu.cornerRadius);
  p.drawRoundedRect(box, radius, radius);
}

void PopupMenu::setCornerRadius(std::optional<int> radius) {
  cornerRadius_ = radius;
  update();
}

// ---- MenuPopup --------------------------------------------------------------------

namespace {

struct OpenMenus {
  QPointer<MenuPopup> last;
};

// The shadow of a popup, painted over the opener's window around the spot
// where the popup lies; it takes no pointer input.
class MenuShadow : public QWidget {
 public:
  MenuShadow(QWidget* window, int elevation, int radius) : QWidget(window), elevation_(elevation), radius_(radius) {
    setObjectName(QStringLiteral("MenuShadow"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(window->rect());
  }
  void setMenuRect(const QRect& inWindow) {
    menu_ = inWindow;
    setGeometry(parentWidget()->rect());
    raise();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Soft, falling slightly downwards.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF frame(menu_);
    const int drop = std::max(1, elevation_ / 3);
    for (int i = elevation_; i >= 1; --i) {
      QPainterPath ring;
      ring.addRoundedRect(frame.adjusted(-i, -i + drop, i, i + drop), radius_ + i, radius_ + i);
      p.fillPath(ring, QColor(0, 0, 0, 5));
    }
  }

 private:
  int elevation_;
  int radius_;
  QRect menu_;
};

}  // namespace

MenuPopup::MenuPopup(bridge::WindowContext& window, QWidget* opener, std::vector<QWidget*> items, double elevation,
                     std::optional<int> cornerRadius)
    : QWidget(opener ? opener->window() : nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      menu_(new PopupMenu(window, std::move(items), this)),
      elevation_(static_cast<int>(std::ceil(std::max(0.0, elevation)))),
      radius_(cornerRadius.value_or(common::look::theme(window).popupMenu.cornerRadius)) {
  setObjectName(QStringLiteral("MenuPopup"));
  menu_->setCornerRadius(radius_);
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(menu_);
  if (opener) {
    setLayoutDirection(opener->layoutDirection());
    setPalette(opener->window()->palette());
    setFont(opener->window()->font());
    if (elevation_ > 0) shadow_ = new MenuShadow(opener->window(), elevation_, radius_);
  }
  menu_->setPop([this] { close(); });
  window.slot<OpenMenus>().last = this;
}

MenuPopup::~MenuPopup() {
  delete shadow_.data();
  finish();
}

void MenuPopup::placeMenu(QPoint topLeft, QSize size) { setGeometry(QRect(topLeft, size)); }

bridge::Task<void> MenuPopup::closed() { return bridge::Task<void>(closed_); }

void MenuPopup::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void MenuPopup::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  placeShadow();
  if (shadow_) shadow_->show();
}

void MenuPopup::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // An outside click hides a popup without closing it.
  if (shadow_) shadow_->hide();
  finish();
  deleteLater();
}

void MenuPopup::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), radius_, radius_);
  setMask(QRegion(shape.toFillPolygon().toPolygon()));
  placeShadow();
}

void MenuPopup::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  placeShadow();
}

void MenuPopup::placeShadow() {
  auto* shadow = static_cast<MenuShadow*>(shadow_.data());
  if (!shadow) return;
  QWidget* under = shadow->parentWidget();
  shadow->setMenuRect(QRect(under->mapFromGlobal(geometry().topLeft()), size()));
}

void MenuPopup::finish() {
  if (finished_) return;
  finished_ = true;
  // Completed on the next turn, never inside the closing call.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [state = closed_] { state->complete(); }, Qt::QueuedConnection);
}

bridge::Task<void> showMenu(bridge::WindowContext& window, QWidget* opener, std::vector<QWidget*> items,
                            const RelativeRect& position, std::optional<double> elevation,
                            std::optional<int> cornerRadius) {
  auto* popup =
      new MenuPopup(window, opener, std::move(items), elevation.value_or(MenuPopup::kDefaultElevation), cornerRadius);
  QRect area;
  if (opener) {
    QWidget* top = opener->window();
    area = QRect(top->mapToGlobal(QPoint(0, 0)), top->size());
  } else if (const QScreen* screen = popup->screen()) {
    area = screen->geometry();
  }
  const QSize wanted = popup->menu()->sizeHint().boundedTo(area.size());
  const QPointF at = popupMenuPosition(area, position, wanted, popup->layoutDirection());
  popup->placeMenu(QPoint(qRound(at.x()), qRound(at.y())), wanted);
  bridge::Task<void> closed = popup->closed();
  popup->show();
  return closed;
}

MenuPopup* openMenuPopup(bridge::WindowContext& window) {
  auto* open = window.findSlot<OpenMenus>();
  return open && open->last && open->last->isVisible() ? open->last.data() : nullptr;
}

}  // namespace tellmora::desktop
