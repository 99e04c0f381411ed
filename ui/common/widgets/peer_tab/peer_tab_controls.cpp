/*
 * Builds the row of small controls above a list of peers and the area that joins that row to the
 * list. The controls do not call each other: they meet in values held for the window (search text,
 * sort key, card look), which they write and which other widgets can watch. A press on a
 * drop-down's button records where the menu should open, the release opens it, and a choice
 * updates the shared value first and then starts storing it as a local option. PeerListArea loads
 * the stored look before it creates the controls, because the view button picks its first icon
 * from that value.
 */
#include "common/widgets/peer_tab/peer_tab_controls.h"

#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/option_rules.h"
#include "common/translate.h"
#include "common/widgets/peers_view/peers_view.h"
#include "common/widgets/radio_row.h"
#include "common/widgets/widget_look.h"
#include "desktop/widgets/icons.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/popup_menu.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tellmora::common {

namespace {

const QString kCardUiOption = QStringLiteral("peer-card-ui-type");
constexpr int kMenuRowHeight = 36;

QColor surfaceOf(bridge::WindowContext& ctx) { return look::theme(ctx).colorScheme.surface; }

// A theme may leave its hint colour unset; the icons then fall back to a mid grey, since an
// invalid colour would give them no usable tint.
QColor hintOf(bridge::WindowContext& ctx) {
  const QColor hint = look::theme(ctx).hintColor;
  return hint.isValid() ? hint : QColor(0x9E, 0x9E, 0x9E);
}

// Title row for the top of a menu. It is a plain label in the style of an enabled entry, so it
// cannot be chosen.
QLabel* header(bridge::WindowContext& ctx, const QString& key) {
  desktop::MenuTextStyle style = desktop::MenuEntryBase::enabledStyle(ctx);
  auto* label = desktop::menuLabel(translate(ctx, key), style);
  label->setContentsMargins(12, 6, 12, 6);
  return label;
}

// Turns a screen point into a zero-sized rectangle in the coordinates of the top-level window,
// paired with that window's size. With the window's content at (100, 50) on screen, a press at
// (300, 90) becomes (200, 40).
desktop::RelativeRect anchorAt(QWidget* from, QPoint globalPos) {
  QWidget* top = from->window();
  return desktop::RelativeRect::fromRect(QRectF(top->mapFromGlobal(globalPos), QSizeF(0, 0)),
                                         QSizeF(top->size()));
}

}  // namespace

// ---- hover action ---------------------------------------------------------------

HoverAction::HoverAction(bridge::WindowContext& ctx, QString iconName, int iconSize,
                         QString tooltip, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      icon_(std::move(iconName)),
      iconSize_(iconSize),
      onTap_(std::move(onTap)) {
  setToolTip(tooltip);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  // The size is fixed from the icon and padding, so whatever changes either of them has to set it
  // again, as setPadding() does.
  setFixedSize(sizeHint());
}

void HoverAction::setIcon(QString name) {
  icon_ = std::move(name);
  update();
}

// The two overloads exclude each other: this one drops the colour function, which paintEvent()
// would otherwise prefer. Passing an invalid colour brings back the theme's hint colour.
void HoverAction::setIconColor(QColor color) {
  iconColor_ = std::move(color);
  themedIconColor_ = nullptr;
  update();
}

void HoverAction::setIconColor(std::function<QColor()> color) {
  themedIconColor_ = std::move(color);
  iconColor_ = QColor();
  // The theme change only has to trigger a repaint, because the function is called again in
  // paintEvent(). The unique connection keeps repeated calls from stacking up repaints.
  connect(&MyTheme::of(ctx_), &MyTheme::changed, this, qOverload<>(&QWidget::update),
          Qt::UniqueConnection);
  update();
}

// The widget shares ownership of the flag, so the flag lives at least as long as it is painted
// from. Passing null leaves hovering as the sole reason for the background.
void HoverAction::setHoverableWhenFalse(std::shared_ptr<Observable<bool>> flag) {
  hoverableWhenFalse_ = std::move(flag);
  if (hoverableWhenFalse_)
    connect(hoverableWhenFalse_.get(), &ObservableNotifier::changed, this, [this] { update(); });
  update();
}

void HoverAction::setPadding(QMargins padding) {
  padding_ = padding;
  setFixedSize(sizeHint());
}

// The extra 2 is the one-pixel margin at the left and right that paintEvent() leaves free. An 18
// pixel icon with the default padding of 4 gives 18 + 4 + 4 + 2 = 28 wide and 18 + 4 + 4 = 26
// high.
QSize HoverAction::sizeHint() const {
  return {iconSize_ + padding_.left() + padding_.right() + 2,
          iconSize_ + padding_.top() + padding_.bottom()};
}

void HoverAction::tap() {
  if (onTap_) onTap_();
}

void HoverAction::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 0, -1, 0);
  if (hover_ || (hoverableWhenFalse_ && !hoverableWhenFalse_->value())) {
    p.setPen(Qt::NoPen);
    p.setBrush(surfaceOf(ctx_));
    p.drawRoundedRect(box, 6, 6);
  }
  // The icon starts one pixel further right than its padding, to match the inset of the box. Its
  // colour comes from the function if there is one, then from a valid fixed colour, then from the
  // theme's hint.
  p.drawPixmap(QPoint(1 + padding_.left(), padding_.top()),
               desktop::iconPixmap(icon_,
                                   themedIconColor_       ? themedIconColor_()
                                   : iconColor_.isValid() ? iconColor_
                                                          : hintOf(ctx_),
                                   iconSize_, devicePixelRatioF()));
}

void HoverAction::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  hover_ = true;
  update();
}

void HoverAction::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hover_ = false;
  update();
}

// Reports the press before the release can run the tap, so a tap handler can rely on the position
// being known. The base class is not called because QWidget's handler would ignore the event and
// pass it on to the parent.
void HoverAction::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && onTapDown_)
    onTapDown_(event->globalPosition().toPoint());
}

// Qt sends the release to the widget that was pressed even when the pointer has left it, so the
// bounds check lets a user cancel by dragging away.
void HoverAction::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
}

// ---- search bar ------------------------------------------------------------------

PeerSearchBar::PeerSearchBar(bridge::WindowContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("PeerSearchBar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  collapsed_ = new HoverAction(
      ctx, QStringLiteral("search"), 18, translate(ctx, QStringLiteral("Search")),
      [this] { expand(); }, this);
  collapsed_->setPadding({4, 4, 6, 4});
  row->addWidget(collapsed_);
}

// The box and its field are made at the first expansion: a collapsed bar
// holds no text field.
void PeerSearchBar::buildBox() {
  // The cast holds because the constructor installs a QHBoxLayout; using another layout there
  // means changing this line too.
  auto* row = static_cast<QHBoxLayout*>(layout());
  bridge::WindowContext& ctx = ctx_;
  box_ = new QWidget(this);
  box_->setObjectName(QStringLiteral("PeerSearchBox"));
  box_->setFixedWidth(140);
  box_->setAttribute(Qt::WA_StyledBackground);
  // The selector names the box, so the background and rounded corners do not spread to the widgets
  // inside it.
  box_->setStyleSheet(QStringLiteral("#PeerSearchBox{background:%1;border-radius:6px;}")
                          .arg(surfaceOf(ctx).name()));
  auto* inner = new QHBoxLayout(box_);
  inner->setContentsMargins(4, 2, 2, 2);
  inner->setSpacing(2);
  auto* icon = new QLabel(box_);
  icon->setPixmap(desktop::iconPixmap(QStringLiteral("search"), hintOf(ctx), 18));
  inner->addWidget(icon);
  field_ = new QLineEdit(box_);
  field_->setObjectName(QStringLiteral("PeerSearchField"));
  field_->setFrame(false);
  field_->setPlaceholderText(translate(ctx, QStringLiteral("Search ID")));
  field_->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;font-size:14px;}"));
  // Filled before textChanged is connected below, so restoring the current text is not written
  // back as if the user had typed it.
  field_->setText(peerSearchText(ctx).value());
  inner->addWidget(field_, 1);
  field_->installEventFilter(this);
  auto* closer = new HoverAction(
      ctx, QStringLiteral("close"), 16, translate(ctx, QStringLiteral("Close")),
      [this] { close(); }, box_);
  closer->setPadding({2, 2, 2, 2});
  inner->addWidget(closer);
  row->addWidget(box_);
  connect(field_, &QLineEdit::textChanged, this,
          [this](const QString& text) { peerSearchText(ctx_).set(text); });
}

// The hint shows only while the field is without the keyboard.
bool PeerSearchBar::eventFilter(QObject* watched, QEvent* event) {
  // Only the placeholder is changed here. The event then goes on to the base class, so the field
  // still handles its own focus change.
  if (watched == field_ &&
      (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    field_->setPlaceholderText(event->type() == QEvent::FocusIn
                                   ? QString()
                                   : translate(ctx_, QStringLiteral("Search ID")));
  }
  return QWidget::eventFilter(watched, event);
}

// Can be called again while expanded: it then reloads the shared text, takes the focus and selects
// everything. The box is shown before setFocus() because a hidden field cannot take the keyboard
// at once, and the selection lets the next keystroke replace the old search.
void PeerSearchBar::expand() {
  if (!box_) buildBox();
  expanded_ = true;
  collapsed_->hide();
  field_->setText(peerSearchText(ctx_).value());
  box_->show();
  field_->setFocus();
  field_->selectAll();
}

void PeerSearchBar::close() {
  if (field_) field_->clear();
  // Clearing the field already empties the shared text through textChanged, but not when the field
  // was never built or was empty already. Setting it here covers those cases, so closing ends the
  // filter either way.
  peerSearchText(ctx_).set(QString());
  expanded_ = false;
  // The box is hidden and kept, so the next expansion reuses it.
  if (box_) box_->hide();
  collapsed_->show();
}

// ---- sort drop-down --------------------------------------------------------------

PeerSortDropdown::PeerSortDropdown(bridge::WindowContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
  auto& sort = peerSort(ctx);
  // An unknown key, such as one left in the options, is replaced before a menu can open; otherwise
  // no row would show as selected.
  if (!peerSortKeys().contains(sort.value())) sort.set(validPeerSort(ctx, sort.value()));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  button_ = new HoverAction(
      ctx, QStringLiteral("sort"), 18, translate(ctx, QStringLiteral("Sort by")),
      [this] { openMenu(); }, this);
  button_->setOnTapDown([this](QPoint pos) { tapDown_ = pos; });
  row->addWidget(button_);
}

void PeerSortDropdown::openMenu() {
  std::vector<QWidget*> items{header(ctx_, QStringLiteral("Sort by"))};
  // The handlers share one list, so the first row's handler also sees the rows added after it. The
  // guarded pointers turn null when the menu deletes its rows, and the list itself owns none of
  // them.
  auto rows = std::make_shared<std::vector<QPointer<RadioRow>>>();
  for (const QString& key : peerSortKeys()) {
    auto* label = new QLabel(translate(ctx_, key));
    auto* radio = new RadioRow(label, peerSort(ctx_).value() == key, true, true);
    radio->setFixedHeight(kMenuRowHeight);
    radio->setProperty("sortKey", key);
    rows->push_back(radio);
    connect(radio, &RadioRow::chosen, radio, [this, key, rows] {
      choose(key);
      // The menu stays open after a choice, so the marks must be moved by hand: the row whose key
      // matches is selected and the others are cleared.
      for (const auto& r : *rows) {
        if (r) r->setSelected(r->property("sortKey").toString() == key);
      }
    });
    items.push_back(radio);
  }
  // A null point means that no press was recorded, as when openMenu() is called from code; the
  // menu then opens at the button's lower left corner.
  const QPoint at =
      tapDown_.isNull() ? button_->mapToGlobal(button_->rect().bottomLeft()) : tapDown_;
  bridge::spawn(desktop::showMenu(ctx_, this, std::move(items), anchorAt(this, at), 8),
                "peer sort menu");
}

// The key is stored untranslated, so the saved choice survives a change of language. The shared
// value changes at once, without waiting for the store to finish.
void PeerSortDropdown::choose(const QString& key) {
  peerSort(ctx_).set(key);
  bridge::spawn(ctx_.bind().setLocalUiOption(QStringLiteral("peer-sorting"), key),
                "store the peer sort key");
}

// ---- view drop-down --------------------------------------------------------------

QString PeerViewDropdown::iconOf(PeerUiType type) {
  switch (type) {
    case PeerUiType::grid:
      return QStringLiteral("grid_view");
    case PeerUiType::tile:
      return QStringLiteral("view_agenda");
    case PeerUiType::list:
      break;
  }
  return QStringLiteral("view_list");
}

PeerViewDropdown::PeerViewDropdown(bridge::WindowContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  button_ = new HoverAction(
      ctx, iconOf(peerCardUiType(ctx).value()), 18, translate(ctx, QStringLiteral("Change view")),
      [this] { openMenu(); }, this);
  button_->setOnTapDown([this](QPoint pos) { tapDown_ = pos; });
  row->addWidget(button_);
  // The button follows the shared value and not its own menu, so a look set from elsewhere changes
  // the icon too.
  connect(&peerCardUiType(ctx), &ObservableNotifier::changed, this,
          [this] { button_->setIcon(iconOf(peerCardUiType(ctx_).value())); });
}

void PeerViewDropdown::openMenu() {
  std::vector<QWidget*> items{header(ctx_, QStringLiteral("Change view"))};
  // Read at each opening. When the option is fixed the rows still show the current look but are
  // created disabled.
  const bool fixed = isOptionFixed(ctx_, kCardUiOption);
  const std::pair<PeerUiType, const char*> looks[] = {{PeerUiType::grid, "Big tiles"},
                                                      {PeerUiType::tile, "Small tiles"},
                                                      {PeerUiType::list, "List"}};
  for (const auto& [type, tip] : looks) {
    auto* icon = new QLabel;
    icon->setPixmap(desktop::iconPixmap(iconOf(type), hintOf(ctx_), 18));
    icon->setToolTip(translate(ctx_, QString::fromUtf8(tip)));
    auto* radio = new RadioRow(icon, peerCardUiType(ctx_).value() == type, !fixed, true);
    radio->setFixedHeight(kMenuRowHeight);
    radio->setProperty("look", static_cast<int>(type));
    // The init-capture copies the look, because a structured binding cannot be captured by name
    // before C++20.
    connect(radio, &RadioRow::chosen, radio, [this, look = type] { choose(look); });
    items.push_back(radio);
  }
  const QPoint at =
      tapDown_.isNull() ? button_->mapToGlobal(button_->rect().bottomLeft()) : tapDown_;
  bridge::spawn(desktop::showMenu(ctx_, this, std::move(items), anchorAt(this, at), 8),
                "peer view menu");
}

// The look is stored as the number of its enum value, so renumbering PeerUiType would change the
// meaning of options already saved. The popup may be absent when this is called from code.
void PeerViewDropdown::choose(PeerUiType type) {
  peerCardUiType(ctx_).set(type);
  bridge::spawn(
      ctx_.bind().setLocalUiOption(kCardUiOption, QString::number(static_cast<int>(type))),
      "store the card look");
  if (auto* popup = desktop::openMenuPopup(ctx_)) popup->close();
}

// ---- refresh ---------------------------------------------------------------------

RefreshWidget::RefreshWidget(bridge::WindowContext& ctx, std::function<void()> onPressed,
                             std::shared_ptr<Observable<bool>> loading, QWidget* parent)
    : QWidget(parent), ctx_(ctx), onPressed_(std::move(onPressed)), loading_(std::move(loading)) {
  setObjectName(QStringLiteral("RefreshWidget"));
  setToolTip(translate(ctx, QStringLiteral("Refresh")));
  setFixedSize(sizeHint());
  setCursor(Qt::PointingHandCursor);
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(200);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    angle_ = v.toDouble();
    update();
  });
  // The flag may be null; the button then turns on taps alone. A change to false starts nothing
  // and lets the running turn finish.
  if (loading_) {
    connect(loading_.get(), &ObservableNotifier::changed, this, [this] {
      if (loading_->value()) addTurn();
    });
  }
}

// The target is the total number of turns, and the start is the angle now drawn, so an interrupted
// turn continues without a jump. If a second tap comes at 90 degrees, the icon runs from 90 to 720
// in one 200 ms animation. Both ends are doubles, as QVariantAnimation needs equal types to
// interpolate.
void RefreshWidget::addTurn() {
  turns_ += 1;
  animation_->stop();
  animation_->setStartValue(angle_);
  animation_->setEndValue(turns_ * 360.0);
  animation_->start();
  // The turn ends on the window's clock; the animation only draws it.
  turnDone_ = ctx_.clock().singleShot(200, this, [this] {
    if (loading_ && loading_->value()) addTurn();
  });
}

// The turn is started first, so the tap is visible even when there is no callback.
void RefreshWidget::tap() {
  addTurn();
  if (onPressed_) onPressed_();
}

void RefreshWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hover_) {
    p.setPen(Qt::NoPen);
    p.setBrush(surfaceOf(ctx_));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 0, -1, 0), 6, 6);
  }
  // The origin moves to the middle of the widget after the background is drawn, so that only the
  // icon rotates. Drawing the 18 pixel icon at (-9, -9) puts its centre on the pivot.
  p.translate(QRectF(rect()).center());
  p.rotate(angle_);
  p.drawPixmap(QPoint(-9, -9), desktop::iconPixmap(QStringLiteral("refresh"), hintOf(ctx_), 18,
                                                   devicePixelRatioF()));
}

void RefreshWidget::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  hover_ = true;
  update();
}

void RefreshWidget::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hover_ = false;
  update();
}

void RefreshWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
}

// ---- area ------------------------------------------------------------------------

PeerListArea::PeerListArea(bridge::WindowContext& ctx, PeerTabIndex tab, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("PeerListArea"));
  const QString stored = ctx.bind().getLocalUiOption(kCardUiOption);
  peerCardUiType(ctx).set(peerUiTypeFromOption(stored, peerCardUiType(ctx).value()));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 0);
  auto* controls = new QHBoxLayout;
  controls->setContentsMargins(0, 0, 12, 0);
  controls->setSpacing(2);
  // The stretch takes the spare width and pushes the controls to the right edge.
  controls->addStretch(1);
  search_ = new PeerSearchBar(ctx, this);
  sort_ = new PeerSortDropdown(ctx, this);
  look_ = new PeerViewDropdown(ctx, this);
  // The local lists have nothing to pull; a tap loads them again.
  bridge::WindowContext* window = &ctx;
  // The loading flag passed here is made false and kept by nobody else, so this button turns once
  // per tap. For a tab other than the three tested, a tap turns the icon and loads nothing.
  refresh_ = new RefreshWidget(
      ctx,
      [window, tab] {
        if (tab == PeerTabIndex::recent)
          bridge::spawn(window->bind().mainLoadRecentPeers(), "reload the peers");
        if (tab == PeerTabIndex::fav)
          bridge::spawn(window->bind().mainLoadFavPeers(), "reload the peers");
        if (tab == PeerTabIndex::lan)
          bridge::spawn(window->bind().mainLoadLanPeers(), "reload the peers");
      },
      std::make_shared<Observable<bool>>(false), this);
  controls->addWidget(search_);
  controls->addWidget(sort_);
  controls->addWidget(look_);
  controls->addWidget(refresh_);
  column->addLayout(controls);
  // A tab without a local list gets no view, so view() returns null for it. The stretch then keeps
  // the controls at the top.
  if (models::Peers* list = localPeersOf(ctx, tab)) {
    view_ = new PeersView(ctx, tab, *list, {}, this);
    column->addWidget(view_, 1);
  } else {
    column->addStretch(1);
  }
}

}  // namespace tellmora::common
