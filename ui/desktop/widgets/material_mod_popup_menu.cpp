/*
 * Works out where a popup menu goes on the screen, and shows it there. The placement is plain
 * arithmetic on the anchor, the menu's size and the window and screen areas, all in global
 * coordinates. Showing creates a popup window around a scrollable column of rows, places it
 * against its anchor and hands the caller a task. A tapped row runs its callback and then closes
 * the popup through the closer that the popup gave to the menu. Hiding the popup, for whatever
 * reason, completes the task and deletes the popup.
 */
#include "desktop/widgets/material_mod_popup_menu.h"

#include "bridge/alive.h"
#include "bridge/window_context.h"
#include "common/widgets/widget_look.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QStyle>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tellmora::desktop {

// The last two values are insets from the window's right and bottom edges, not coordinates: in a
// window 800 wide, an anchor from 100 to 300 gives left 100 and right 500.
RelativeRect RelativeRect::fromRect(const QRectF& anchor, const QSizeF& window) {
  return {anchor.left(), anchor.top(), window.width() - anchor.right(),
          window.height() - anchor.bottom()};
}

namespace {

// A start on one axis of an area [lo, hi) for a length that fits it: the
// wanted start, else the flipped one, when the whole length fits there.
std::optional<int> fitting(int lo, int hi, int want, int flip, int length) {
  if (length > hi - lo) return std::nullopt;
  // For an area 0 to 100, want 80, flip 20 and length 30, the wanted start would end at 110, so
  // the flipped one is taken, covering 20 to 50.
  if (want >= lo && want + length <= hi) return want;
  if (flip >= lo && flip + length <= hi) return flip;
  return std::nullopt;
}

struct Span {
  int start = 0;
  int length = 0;
};

// Moved inwards (no longer than the area) when neither start fits.
Span inside(int lo, int hi, int want, int flip, int length) {
  if (const auto start = fitting(lo, hi, want, flip, length)) return {*start, length};
  // Shortening first keeps hi - length from falling below lo, which std::clamp requires. With area
  // 0 to 100, want 90, flip -10 and length 30, the start becomes 70.
  length = std::min(length, hi - lo);
  return {std::clamp(want, lo, hi - length), length};
}

// Below [top, bottom) of the anchor or above it, on the side with more room,
// shortened to that room; a room too small for a few rows gives up the
// anchor's side and moves inwards.
Span besideVertically(int lo, int hi, int top, int bottom, int length) {
  constexpr int kFewRows = 3 * PopupMenuItem::kHeight + 2 * PopupMenu::kVerticalPadding;
  const int below = hi - std::clamp(bottom, lo, hi);
  const int above = std::clamp(top, lo, hi) - lo;
  // A menu shorter than a few rows needs only its own length, so it is not moved over the anchor
  // while that fits.
  if (std::max(below, above) < std::min(length, kFewRows))
    return inside(lo, hi, bottom, top - length, length);
  if (below >= above) {
    const int start = std::clamp(bottom, lo, hi);
    return {start, std::min(length, hi - start)};
  }
  // With area 0 to 1000, anchor 600 to 640 and length 700, above has 600 and below 360, so the
  // menu takes 0 to 600, provided that room holds the few rows.
  const int end = std::clamp(top, lo, hi);
  const int shortened = std::min(length, end - lo);
  return {end - shortened, shortened};
}

}  // namespace

// Each axis gets a wanted and a flipped start, tried first in the visible part of the window and
// then on the screen; an area is used only when both axes settle in it. Inside a window smaller
// than the screen the menu may flip or slide but is not shortened; that is left to the screen.
QRect menuGeometry(const QRect& anchor, QSize menuSize, const QRect& window, const QRect& screen,
                   Qt::LayoutDirection direction, MenuSide side) {
  const int w = std::max(0, menuSize.width());
  const int h = std::max(0, menuSize.height());
  // QRect's right() and bottom() are inclusive: ends are start + length here.
  const int left = anchor.x();
  const int right = anchor.x() + std::max(0, anchor.width());
  const int top = anchor.y();
  const int bottom = anchor.y() + std::max(0, anchor.height());
  const bool rtl = direction == Qt::RightToLeft;
  int wantX = 0;
  int flipX = 0;
  if (side == MenuSide::beside) {
    wantX = rtl ? left - w : right;
    flipX = rtl ? right : left - w;
  } else {
    wantX = rtl ? right - w : left;
    flipX = rtl ? left : right - w;
  }
  const bool under = side == MenuSide::below;
  const int wantY = under ? bottom : top;
  const int flipY = under ? top - h : bottom - h;

  const QRect windowPart = window.isValid() ? window.intersected(screen) : QRect();
  for (const QRect& area : {windowPart, screen}) {
    if (area.isEmpty()) continue;
    const bool last = area == screen;
    const int lo = area.x();
    const int hi = area.x() + area.width();
    const int loY = area.y();
    const int hiY = area.y() + area.height();
    std::optional<Span> x;
    if (w <= area.width() || last) x = inside(lo, hi, wantX, flipX, w);
    std::optional<Span> y;
    // A menu under its anchor is not slid over it inside the window. With a window 0 to 400 high,
    // a screen 0 to 1000, an anchor 350 to 380 and a height of 360, the menu would end at 740
    // below or start at -10 above, so the window is passed over and the screen takes 380 to 740.
    if (const auto start = fitting(loY, hiY, wantY, flipY, h)) {
      y = Span{*start, h};
    } else if (!under && (h <= area.height() || last)) {
      y = inside(loY, hiY, wantY, flipY, h);
    } else if (under && last) {
      y = besideVertically(loY, hiY, top, bottom, h);
    }
    if (x && y) return {x->start, y->start, x->length, y->length};
  }
  return {QPoint(wantX, wantY), QSize(w, h)};  // no screen at all
}

QRect menuScreenArea(const QRect& anchor) {
  const QPoint centre(anchor.x() + anchor.width() / 2, anchor.y() + anchor.height() / 2);
  // screenAt finds nothing when the centre lies in a gap between screens or beyond them; the
  // nearest screen is then used.
  if (QScreen* screen = QGuiApplication::screenAt(centre)) return screen->availableGeometry();
  QRect nearest;
  long long best = -1;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    // Zero while the centre is within the screen's width: for an area from 0 with width 1920 and a
    // centre at 2000, the distance is 2000 - 1919 = 81.
    const long long dx =
        std::max({0, area.x() - centre.x(), centre.x() - (area.x() + area.width() - 1)});
    const long long dy =
        std::max({0, area.y() - centre.y(), centre.y() - (area.y() + area.height() - 1)});
    const long long distance = dx * dx + dy * dy;
    if (best < 0 || distance < best) {
      best = distance;
      nearest = area;
    }
  }
  return nearest;
}

namespace {

// The opener's window as the area a menu prefers: none while minimised or hidden.
QRect preferredWindowArea(const QWidget* opener) {
  if (!opener) return {};
  const QWidget* top = opener->window();
  // An empty rectangle sends menuGeometry straight to the screen.
  if (!top->isVisible() || top->isMinimized()) return {};
  return {top->mapToGlobal(QPoint(0, 0)), top->size()};
}

}  // namespace

void placePopup(QWidget* popup, const QRect& anchor, const QWidget* opener, MenuSide side) {
  popup->ensurePolished();
  const QSize wanted = popup->sizeHint()
                           .expandedTo(popup->minimumSizeHint())
                           .expandedTo(popup->minimumSize())
                           .boundedTo(popup->maximumSize());
  popup->setGeometry(menuGeometry(anchor, wanted, preferredWindowArea(opener),
                                  menuScreenArea(anchor), popup->layoutDirection(), side));
}

// ---- PopupMenuItem ----------------------------------------------------------------

PopupMenuItem::PopupMenuItem(QWidget* child, std::function<void()> onTap,
                             std::optional<QMargins> padding, int height, QWidget* parent)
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

// A tap needs a left press and a left release, both on this item; letting go outside it cancels.
void PopupMenuItem::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const bool tapped =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  if (!tapped) return;
  // The tap may rebuild the menu and this item with it.
  if (onTap_ && !bridge::survives(this, [tap = onTap_] { tap(); })) return;
  // The menu is looked up only after the callback, through the item's parents at that moment, so a
  // rebuilt menu is not reached through an old pointer.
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
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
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

// Summed from the rows because a QScrollArea limits its own hint, which would shorten long menus.
// Rows of 100 by 40 and 160 by 48 give a width of 160 and a height of 88 plus both paddings. A
// null row adds nothing.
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
  // Called through a copy, which stays alive even if closing destroys this menu and its member.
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
  MenuShadow(QWidget* window, int elevation, int radius)
      : QWidget(window), elevation_(elevation), radius_(radius) {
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
    // Each step fills a whole rounded rectangle, so the faint layers add up and the shadow darkens
    // towards the menu. At elevation 8 the drop is 2, and the outermost layer reaches 6 pixels
    // above the menu and 10 below.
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

MenuPopup::MenuPopup(bridge::WindowContext& window, QWidget* opener, std::vector<QWidget*> items,
                     double elevation, std::optional<int> cornerRadius)
    : QWidget(opener ? opener->window() : nullptr,
              Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      menu_(new PopupMenu(window, std::move(items), this)),
      opener_(opener),
      elevation_(static_cast<int>(std::ceil(std::max(0.0, elevation)))),
      radius_(cornerRadius.value_or(common::look::theme(window).popupMenu.cornerRadius)) {
  setObjectName(QStringLiteral("MenuPopup"));
  menu_->setCornerRadius(radius_);
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(menu_);
  if (opener) {
    // A popup is a window of its own and does not take these from its parent by itself. The
    // direction also decides the side menuGeometry opens to.
    setLayoutDirection(opener->layoutDirection());
    setPalette(opener->window()->palette());
    setFont(opener->window()->font());
    if (elevation_ > 0) shadow_ = new MenuShadow(opener->window(), elevation_, radius_);
  }
  menu_->setPop([this] { close(); });
  // A row that comes or goes while the menu is open places it again.
  if (auto* scroll = menu_->findChild<QScrollArea*>(); scroll && scroll->widget()) {
    scroll->widget()->installEventFilter(this);
  }
  window.slot<OpenMenus>().last = this;
}

MenuPopup::~MenuPopup() {
  // The shadow is a child of the opener's window, not of the popup, so it would outlive the popup
  // if it were not deleted here.
  delete shadow_.data();
  finish();
}

void MenuPopup::setAnchor(const QRect& anchor, MenuSide side) {
  anchor_ = anchor;
  side_ = side;
  place();
}

void MenuPopup::place() {
  // Polished first, so that the rows' styles and fonts count before the first frame.
  ensurePolished();
  menu_->updateGeometry();
  const QSize wanted = menu_->sizeHint();
  const QRect window = preferredWindowArea(opener_);
  const QRect screen = menuScreenArea(anchor_);
  QRect at = menuGeometry(anchor_, wanted, window, screen, layoutDirection(), side_);
  // Only a loss of height calls for a bar. The whole placement then runs again with the wider
  // size, because the extra width can move the start: with a bar of 10, a menu 200 wide asks for
  // 210 and may have to flip.
  const bool scrolls = at.height() < wanted.height();
  if (scrolls) {
    // The bar takes its room beside the rows, not from them.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    at = menuGeometry(anchor_, wanted + QSize(bar, 0), window, screen, layoutDirection(), side_);
  }
  // A bar only when shortened: left to itself the scroll area keeps one from
  // a size the popup had before it was placed, for its first frames.
  if (auto* scroll = menu_->findChild<QScrollArea*>()) {
    scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  }
  setGeometry(at);
}

bool MenuPopup::eventFilter(QObject* watched, QEvent* event) {
  // Layout requests before the first show are skipped, since setAnchor does the placing then.
  if (event->type() == QEvent::LayoutRequest && isVisible()) place();
  return QWidget::eventFilter(watched, event);
}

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
  // Closing and an outside click both end here, so the popup serves once: the waiting task
  // completes and the popup is deleted, even when no close ran to trigger WA_DeleteOnClose.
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
  // The popup's position is global, while the shadow is painted in the coordinates of the window
  // it lies in.
  shadow->setMenuRect(QRect(under->mapFromGlobal(geometry().topLeft()), size()));
}

void MenuPopup::finish() {
  // Both hideEvent and the destructor come here, and the task may complete only once. The
  // application object carries the queued call and the state is captured by copy, so the
  // completion still arrives when the popup has been deleted.
  if (finished_) return;
  finished_ = true;
  // Completed on the next turn, never inside the closing call.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [state = closed_] { state->complete(); }, Qt::QueuedConnection);
}

bridge::Task<void> showMenuAt(bridge::WindowContext& window, QWidget* opener,
                              std::vector<QWidget*> items, const QRect& anchor, MenuSide side,
                              std::optional<double> elevation, std::optional<int> cornerRadius) {
  auto* popup = new MenuPopup(window, opener, std::move(items),
                              elevation.value_or(MenuPopup::kDefaultElevation), cornerRadius);
  popup->setAnchor(anchor, side);
  bridge::Task<void> closed = popup->closed();
  popup->show();
  return closed;
}

bridge::Task<void> showMenu(bridge::WindowContext& window, QWidget* opener,
                            std::vector<QWidget*> items, const RelativeRect& position,
                            std::optional<double> elevation, std::optional<int> cornerRadius) {
  QRect area;
  if (opener) {
    QWidget* top = opener->window();
    area = QRect(top->mapToGlobal(QPoint(0, 0)), top->size());
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->geometry();
  }
  // Turns the insets back into a global anchor. For a window at x 50 and 800 wide, left 100 and
  // right 500 give x 150 and width 200; insets that add up to more than the window give 0.
  const int left = area.x() + static_cast<int>(std::lround(position.left));
  const int top = area.y() + static_cast<int>(std::lround(position.top));
  const int width =
      std::max(0, area.width() - static_cast<int>(std::lround(position.left + position.right)));
  const int height =
      std::max(0, area.height() - static_cast<int>(std::lround(position.top + position.bottom)));
  return showMenuAt(window, opener, std::move(items), QRect(left, top, width, height), MenuSide::at,
                    elevation, cornerRadius);
}

MenuPopup* openMenuPopup(bridge::WindowContext& window) {
  auto* open = window.findSlot<OpenMenus>();
  // A popup that was hidden lives on until its deferred deletion, so being visible is tested as
  // well.
  return open && open->last && open->last->isVisible() ? open->last.data() : nullptr;
}

}  // namespace tellmora::desktop
