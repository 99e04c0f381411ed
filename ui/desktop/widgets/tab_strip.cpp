/*
 * Draws a window's tabs in a strip that scrolls sideways, and lists the tabs that don't fit in a
 * popup. The shell's controller owns the tab state; a change to it makes TabStrip throw away its
 * TabItems and build new ones, so an item's index holds for one build only. Clicks go back through
 * the controller, which starts that cycle again. Rebuilding, scrolling and resizing each measure
 * how much of every tab shows and update the shell's list of invisible keys, from which the
 * overflow popup is filled. Geometry is worked out left to right and mirrored at the end.
 */
#include "desktop/widgets/tab_strip.h"

#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/connect.h"
#include "common/plain_text.h"
#include "common/shell_log.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/widgets/banners.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "utils/multi_window_manager.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tellmora::desktop {

using bridge::Task;

namespace {

// A tooltip that shows outside text as it is (no markup), on one line.
QString plainToolTip(const QString& text) {
  // Empty text must stay empty, because Qt shows no tooltip for it, while an empty span would
  // count as text.
  if (text.isEmpty()) return text;
  // The span makes Qt treat the tooltip as rich text, which is why the label has to be escaped;
  // white-space:pre stops Qt from wrapping it.
  return QStringLiteral("<span style=\"white-space:pre\">%1</span>")
      .arg(common::displayLine(text).toHtmlEscaped());
}

// The widest text of an overflow row: a label and its number.
constexpr int kOverflowTextWidth = kDefaultMaxLabelWidth + 40;

constexpr int kTabPaddingStart = 10;
constexpr int kTabPaddingEnd = 5;
constexpr int kIconSize = 18;
constexpr int kIconGap = 5;
constexpr int kCloseMarkWidth = 18;
constexpr int kCloseMarkGap = 10;
constexpr int kDividerInset = 10;

// The strip and its items both take their height from here, so a tab fills the strip exactly.
int tabHeight(DesktopTabType type) {
  return type == DesktopTabType::main || type == DesktopTabType::install ? 27 : 28;
}

const TabbarTheme& tabbar(bridge::WindowContext& window) { return MyTheme::of(window).tabbar(); }

void drawCross(QPainter& p, const QRectF& box, const QColor& colour, double width) {
  p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
  // The lines stay 30% clear of each edge: in an 18 pixel box they run from 5.4 to 12.6.
  const QRectF r =
      box.adjusted(box.width() * 0.3, box.height() * 0.3, -box.width() * 0.3, -box.height() * 0.3);
  p.drawLine(r.topLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomLeft());
}

}  // namespace

// Works on a copy and sets the list once at the end. Keys of closed tabs are dropped only when
// some tab is reported as hidden, so the list may hold stale keys for a while;
// existingInvisibleTabs() filters them out for readers.
void onVisibilityChanged(Observable<QStringList>& invisible, const DesktopTabController& controller,
                         const QString& key, double fraction) {
  QStringList keys = invisible.value();
  if (fraction >= kVisibleEnough) {
    keys.removeAll(key);
  } else {
    if (!keys.contains(key)) keys << key;
    keys.removeIf([&controller](const QString& k) { return controller.indexOf(k) < 0; });
  }
  invisible.set(keys);
}

QStringList existingInvisibleTabs(const DesktopTabController& controller,
                                  const QStringList& invisible) {
  QStringList keys;
  for (const QString& key : invisible) {
    if (controller.indexOf(key) >= 0) keys << key;
  }
  return keys;
}

// The divider sits at a tab's right edge, so both the selected tab and the one before it go
// without, which clears both sides of the selection. With tab 2 selected, tabs 1 and 2 have none.
bool tabDividerShown(int index, int selected) { return index != selected && index != selected - 1; }

std::optional<QIcon> tabIcon(const TabInfo& tab, bool selected) {
  // One icon without the other counts as none, so a tab doesn't gain or lose its icon, and with it
  // its width, when the selection moves.
  if (!tab.selectedIcon || !tab.unselectedIcon) return std::nullopt;
  return selected ? tab.selectedIcon : tab.unselectedIcon;
}

// A main window with a single tab has nothing to switch to. Other types keep the strip even for
// one tab.
bool tabStripHidden(DesktopTabType type, int tabCount) {
  return type == DesktopTabType::install || (type == DesktopTabType::main && tabCount == 1);
}

// Labels are translated in the main window only; elsewhere the text is shown as it stands.
QString tabLabelText(bridge::WindowContext& window, DesktopTabType type, const LabelGetter& getter,
                     const QString& label) {
  const QString text = getter ? getter(label)->value() : label;
  return type == DesktopTabType::main ? common::translate(window, text) : text;
}

QString overflowLabel(const DesktopTabController& controller, const QString& key,
                      const LabelGetter& getter) {
  if (getter) return getter(key)->value();
  const int index = controller.indexOf(key);
  // A tab that was closed in the meantime has no label left to read, so its key is shown.
  return index < 0 ? key : controller.state().tabs[static_cast<size_t>(index)].label;
}

// The number is the tab's place in the whole strip, not in this list: if the second and fifth tabs
// are hidden, the rows start with "2." and "5.".
std::vector<OverflowItem> overflowItems(const DesktopTabController& controller,
                                        const QStringList& existingInvisible,
                                        const LabelGetter& getter) {
  std::vector<OverflowItem> items;
  const auto& tabs = controller.state().tabs;
  for (size_t i = 0; i < tabs.size(); ++i) {
    if (!existingInvisible.contains(tabs[i].key)) continue;
    // The label is inserted last, so a "%1" inside it isn't taken for a placeholder.
    items.push_back(OverflowItem{.key = tabs[i].key,
                                 .text = QStringLiteral("%1. %2").arg(i + 1).arg(
                                     overflowLabel(controller, tabs[i].key, getter)),
                                 .closable = static_cast<bool>(tabs[i].onTabCloseButton)});
  }
  return items;
}

std::shared_ptr<Observable<QString>> tablabelGetter(bridge::WindowContext& window,
                                                    const QString& peerId) {
  QString alias;
  // A failed lookup is logged and leaves the alias empty, so the tab still gets a label.
  try {
    alias = window.bind().mainGetPeerOptionSync(peerId, QStringLiteral("alias"));
  } catch (...) {
    qCWarning(lcShell).noquote() << QStringLiteral("Failed to get alias: ") +
                                        bridge::describe_error(std::current_exception());
  }
  return std::make_shared<Observable<QString>>(getDesktopTabLabel(window, peerId, alias));
}

// ---- TabItem ---------------------------------------------------------------

TabItem::TabItem(bridge::WindowContext& window, DesktopTabShell& shell, int index, QWidget* parent)
    : QWidget(parent), window_(window), shell_(shell), index_(index) {
  const auto& controller = shell_.controller();
  // The index must be valid here. What is needed later is copied into members, since the
  // controller's list may change while this item is waiting to be deleted.
  const TabInfo& tab = controller.state().tabs[static_cast<size_t>(index)];
  key_ = tab.key;
  closable_ = tab.closable;
  icon_ = tabIcon(tab, isSelected());
  const auto& getter = shell_.options().labelGetter;
  const DesktopTabType type = controller.tabType();
  // Without a getter the item makes an observable of its own, so the rest of the class can treat
  // both cases alike.
  label_ = getter ? getter(tab.label) : std::make_shared<Observable<QString>>(tab.label);
  maxLabelWidth_ = shell_.options().maxLabelWidth.value_or(kDefaultMaxLabelWidth);
  setObjectName(QStringLiteral("tab-") + key_);
  setMouseTracking(true);
  // The drawn label may be cut to the maximum width; the tooltip gives it in full.
  setToolTip(type == DesktopTabType::main ? QString() : plainToolTip(label_->value()));
  if (const auto& builder = shell_.options().tabBuilder) {
    const auto& theme = tabbar(window_);
    const bool selected = isSelected();
    QLabel* iconView = nullptr;
    if (icon_) {
      QPixmap pixmap = icon_->pixmap(kIconSize, kIconSize);
      QPainter tint(&pixmap);
      // SourceIn keeps the transparency of the icon and replaces its colours, so an icon serves as
      // a shape that takes the theme's colour.
      tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
      tint.fillRect(pixmap.rect(),
                    selected ? theme.selectedTabIconColor : theme.unSelectedTabIconColor);
      // Painting has to end before the label takes a copy of the pixmap.
      tint.end();
      iconView = new QLabel;
      iconView->setPixmap(pixmap);
      // The label is wider than its pixmap by the gap, so a builder can put the two views side by
      // side without adding space.
      iconView->setFixedSize(kIconSize + kIconGap, kIconSize);
    }
    // Plain text, at most the label width, cut with "…".
    auto* labelView = new QLabel;
    labelView->setObjectName(QStringLiteral("tab-label"));
    labelView->setTextFormat(Qt::PlainText);
    labelView->setMaximumWidth(maxLabelWidth_);
    labelView->setText(common::displayLine(tabLabelText(window_, type, nullptr, labelText()),
                                           QFontMetrics(labelView->font()), maxLabelWidth_));
    QPalette palette = labelView->palette();
    palette.setColor(QPalette::WindowText,
                     selected ? theme.selectedTextColor : theme.unSelectedTextColor);
    labelView->setPalette(palette);
    custom_ = builder(key_, iconView, labelView, TabThemeConf{kIconSize});
    // A builder that returns a widget is expected to have placed the views it uses inside it. One
    // that returns null must not have kept them, because both are deleted below.
    if (custom_) {
      custom_->setParent(this);
      custom_->installEventFilter(this);
    } else {
      delete iconView;
      delete labelView;
    }
  }
  // The size comes first, because placeCustom() reads the item's width and height.
  setFixedSize(sizeHint());
  placeCustom();
  connect(label_.get(), &ObservableNotifier::changed, this, [this] { update(); });
}

void TabItem::placeCustom() {
  if (!custom_) return;
  // Room kept free at the end: 33 pixels with a close mark (10 + 18 + 5), otherwise 5. sizeHint()
  // adds the same amounts, so the content gets the width it asked for.
  const int end = closable_ ? kCloseMarkGap + kCloseMarkWidth + kTabPaddingEnd : kTabPaddingEnd;
  custom_->setGeometry(
      visual(QRect(kTabPaddingStart, 0, width() - kTabPaddingStart - end, height())));
}

bool TabItem::eventFilter(QObject* watched, QEvent* event) {
  // Qt posts a LayoutRequest when the content's own size hint changes. The new size has to travel
  // outwards in order: this item, the row that holds it, then the scroll area, whose hint depends
  // on the row.
  if (watched == custom_ && event->type() == QEvent::LayoutRequest) {
    setFixedSize(sizeHint());
    placeCustom();
    if (QWidget* content = parentWidget()) content->adjustSize();
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
      if (auto* area = qobject_cast<QScrollArea*>(w)) {
        area->updateGeometry();
        break;
      }
    }
  }
  // The event is passed on, so the content's own layout still handles it.
  return QWidget::eventFilter(watched, event);
}

bool TabItem::isSelected() const { return shell_.controller().state().selected == index_; }

bool TabItem::hasDivider() const {
  return tabDividerShown(index_, shell_.controller().state().selected);
}

void TabItem::setHovered(bool hover) {
  if (hover_ == hover) return;
  hover_ = hover;
  update();
}

int TabItem::labelWidth() const {
  // No getter is given because label_ was already resolved through it in the constructor.
  const QString text = common::displayLine(
      tabLabelText(window_, shell_.controller().tabType(), nullptr, labelText()));
  // The label gets one pixel more than its measured width, up to the maximum; paintEvent cuts the
  // text to this same value.
  return std::min(QFontMetrics(font()).horizontalAdvance(text) + 1, maxLabelWidth_);
}

// A closable tab with an icon and a 100 pixel label is 10 + 100 + 5, plus 23 for the icon and 28
// for the mark, 166 in all. Custom content already includes its icon, so none is added for it.
QSize TabItem::sizeHint() const {
  int width = kTabPaddingStart + labelWidth() + kTabPaddingEnd;
  if (custom_) {
    width = kTabPaddingStart + custom_->sizeHint().width() + kTabPaddingEnd;
  } else if (icon_) {
    width += kIconSize + kIconGap;
  }
  if (closable_) width += kCloseMarkGap + kCloseMarkWidth;
  return QSize(width, tabHeight(shell_.controller().tabType()));
}

// The empty rectangle of a tab that can't be closed contains no point, so hit tests on it fail by
// themselves. In a tab 166 wide and 28 high the mark starts at x 143, y 5.
QRect TabItem::closeMarkRect() const {
  if (!closable_) return {};
  const int x = width() - kTabPaddingEnd - kCloseMarkWidth;
  return visual(QRect(x, (height() - kCloseMarkWidth) / 2, kCloseMarkWidth, kCloseMarkWidth));
}

// Mirrors a left-to-right rectangle when the layout runs right to left: the 18 pixel mark at x 143
// of a 166 pixel tab moves to x 5. Painting and hit tests both use it, so they agree.
QRect TabItem::visual(const QRect& r) const {
  return QStyle::visualRect(layoutDirection(), rect(), r);
}

void TabItem::paintEvent(QPaintEvent*) {
  const auto& theme = tabbar(window_);
  const bool selected = isSelected();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The background goes first, since it would cover anything drawn before it. The border takes the
  // bottom pixel row.
  if (selected) {
    p.fillRect(rect(), theme.selectedTabBackgroundColor);
    if (const auto& border = shell_.options().selectedBorderColor)
      p.fillRect(0, height() - 1, width(), 1, *border);
  }
  if (hasDivider())
    p.fillRect(visual(QRect(width() - 1, kDividerInset, 1, height() - 2 * kDividerInset)),
               theme.dividerColor);
  int x = kTabPaddingStart;
  if (custom_) {
    // The builder's content shows icon and label.
  } else if (icon_) {
    const QRect box = visual(QRect(x, (height() - kIconSize) / 2, kIconSize, kIconSize));
    QPixmap pixmap = icon_->pixmap(kIconSize, kIconSize);
    QPainter tint(&pixmap);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(pixmap.rect(),
                  selected ? theme.selectedTabIconColor : theme.unSelectedTabIconColor);
    tint.end();
    p.drawPixmap(box, pixmap);
    // The label starts after the icon and its gap; without an icon it starts right at the padding.
    x += kIconSize + kIconGap;
  }
  if (!custom_) {
    const int width = labelWidth();
    const QString text = tabLabelText(window_, shell_.controller().tabType(), nullptr, labelText());
    p.setPen(selected ? theme.selectedTextColor : theme.unSelectedTextColor);
    p.drawText(visual(QRect(x, 0, width, height())), Qt::AlignCenter,
               common::displayLine(text, QFontMetrics(font()), width));
  }
  if (hover_ && closable_) {
    const QRect mark = closeMarkRect();
    // The pointer is read at paint time: hover_ covers the whole tab, while the round backing
    // belongs to the mark alone.
    if (mark.contains(mapFromGlobal(QCursor::pos()))) {
      p.setPen(Qt::NoPen);
      p.setBrush(theme.closeHoverColor);
      p.drawEllipse(mark);
    }
    drawCross(p, mark, selected ? theme.selectedIconColor : theme.unSelectedIconColor, 1.4);
  }
}

void TabItem::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The content is a child widget with a fixed place, so it has to be moved. The painted parts are
  // mirrored on each paint.
  if (event->type() == QEvent::LayoutDirectionChange) placeCustom();
}

// The wheel over a tab scrolls the strip (Qt does not pass it on from here
// to the strip's viewport).
void TabItem::wheelEvent(QWheelEvent* event) {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* strip = qobject_cast<TabStrip*>(w)) {
      event->accept();
      strip->scrollByWheel(event->angleDelta().y());
      return;
    }
  }
  // Outside a strip the event is left for the parent widgets.
  event->ignore();
}

void TabItem::enterEvent(QEnterEvent*) { setHovered(true); }
void TabItem::leaveEvent(QEvent*) { setHovered(false); }

void TabItem::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    if (const auto& builder = shell_.options().tabMenuBuilder) {
      const QPoint at = event->globalPosition().toPoint();
      // The popup has no parent, so a rebuild that deletes this tab doesn't take the open menu
      // with it. It deletes itself on closing.
      auto* holder = new QWidget(nullptr, Qt::Popup);
      holder->setAttribute(Qt::WA_DeleteOnClose);
      // A window of its own: it would take the application's direction.
      holder->setLayoutDirection(layoutDirection());
      auto* layout = new QVBoxLayout(holder);
      layout->setContentsMargins(0, 0, 0, 0);
      // The builder gets a function that closes the popup. The guard makes a late call harmless,
      // after the popup has deleted itself.
      layout->addWidget(builder(key_, [guard = QPointer<QWidget>(holder)] {
        if (guard) guard->close();
      }));
      // Below the pointer, as every menu opened at a pointer, kept on the screen.
      placePopup(holder, QRect(at, QSize(0, 0)), this, MenuSide::at);
      holder->show();
    }
    return;
  }
  // Pressing a tab never starts a window drag.
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

void TabItem::mouseReleaseEvent(QMouseEvent* event) {
  // A release counts only if the press began on this tab. Releasing outside it does nothing, so a
  // press can be called off by moving away.
  if (!pressed_ || event->button() != Qt::LeftButton) return;
  pressed_ = false;
  event->accept();
  // The mark is tested first because it lies inside the tab, and a click on it would otherwise
  // select the tab.
  if (hover_ && closable_ && closeMarkRect().contains(event->position().toPoint())) {
    close();
  } else if (rect().contains(event->position().toPoint())) {
    tap();
  }
}

void TabItem::tap() {
  auto& controller = shell_.controller();
  if (index_ >= controller.length()) return;
  // The handler is copied out first: jumpTo() may change the state and replace the list entry it
  // lives in. This item outlasts the rebuild that follows, because rebuild() deletes items later.
  const auto onTap = controller.state().tabs[static_cast<size_t>(index_)].onTap;
  controller.jumpTo(index_);
  if (onTap) onTap();
}

void TabItem::close() {
  auto& controller = shell_.controller();
  if (index_ >= controller.length()) return;
  // A close handler takes the place of the removal, so it decides whether and when the tab goes.
  // Without one the tab is removed directly.
  if (const auto onClose = controller.state().tabs[static_cast<size_t>(index_)].onTabCloseButton) {
    onClose();
  } else {
    controller.remove(index_);
  }
}

// ---- TabStrip --------------------------------------------------------------

TabStrip::TabStrip(bridge::WindowContext& window, DesktopTabShell& shell, QWidget* parent)
    : QScrollArea(parent), window_(window), shell_(shell) {
  setObjectName(QStringLiteral("tab-strip"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The row keeps its full width instead of being squeezed into the viewport; the part that sticks
  // out is what can be scrolled.
  setWidgetResizable(false);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setFixedHeight(tabHeight(shell.controller().tabType()));
  content_ = new QWidget;
  content_->setAutoFillBackground(false);
  auto* row = new QHBoxLayout(content_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->setSizeConstraint(QLayout::SetFixedSize);
  setWidget(content_);
  // setWidget turns the fill on; the strip shows the title row behind it.
  content_->setAutoFillBackground(false);
  auto& controller = shell_.controller();
  // The scroll controller is reached through the unobserved state, so attaching the strip doesn't
  // notify the listeners that would rebuild it.
  controller.state.unobserved().scrollController.attach(this);
  connect(&controller.state, &ObservableNotifier::changed, this, [this] { rebuild(); });
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { reportVisibility(); });
  rebuild();
}

// Detaching needs the shell and its controller, so both must outlive the strip.
TabStrip::~TabStrip() { shell_.controller().state.unobserved().scrollController.detach(this); }

QSize TabStrip::sizeHint() const { return QSize(content_->sizeHint().width(), height()); }

void TabStrip::rebuild() {
  auto* row = static_cast<QHBoxLayout*>(content_->layout());
  // Later (a tap on an item may have started this), but out of sight at once
  // (a hidden item takes no room in the row): else each tab shows twice until
  // the loop deletes them.
  for (auto* item : items_) {
    item->hide();
    item->deleteLater();
  }
  // The list is emptied at once, so later measuring and revealing see only the new items, though
  // the old ones still exist until the loop deletes them.
  items_.clear();
  auto& controller = shell_.controller();
  const bool hidden = tabStripHidden(controller.tabType(), controller.length());
  if (!hidden) {
    for (int i = 0; i < controller.length(); ++i) {
      auto* item = new TabItem(window_, shell_, i, content_);
      row->addWidget(item);
      // Now, not on the queued show of the row: the row's size below counts it.
      item->show();
      items_.push_back(item);
    }
  }
  // The order matters from here: the row takes its new size, the parent layout is told, and
  // visibility is measured last against the new geometry.
  content_->adjustSize();
  // Shown only once it holds its tabs, so the row lays it out at their width.
  setVisible(!hidden);
  updateGeometry();
  reportVisibility();
}

void TabStrip::reportVisibility() {
  // A strip that was hidden on purpose has no tabs to measure, so the list of invisible keys stays
  // as it is.
  if (isHidden()) return;
  const QRect view = shownPart();
  for (auto* item : items_) {
    const QRect box = item->geometry();
    // QRect's right edge is the last pixel inside, hence the +1. A tab from 250 to 349 in a view
    // from 0 to 299 shows 50 of its 100 pixels, a fraction of 0.5. A tab wholly outside gives a
    // negative overlap, which is raised to 0.
    const int shown =
        std::max(0, std::min(box.right(), view.right()) - std::max(box.left(), view.left()) + 1);
    // A tab without width counts as fully visible, which also avoids dividing by zero.
    const double fraction = box.width() > 0 ? static_cast<double>(shown) / box.width() : 1.0;
    onVisibilityChanged(shell_.invisibleTabKeys, shell_.controller(), item->key(), fraction);
  }
}

void TabStrip::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  reportVisibility();
}

void TabStrip::wheelEvent(QWheelEvent* event) {
  event->accept();
  scrollByWheel(event->angleDelta().y());
}

void TabStrip::scrollByWheel(int angleY) {
  // When all tabs fit there is nothing to scroll, and no timer is started.
  if (horizontalScrollBar()->maximum() <= 0) return;
  // A notch towards the user (a negative angle) scrolls towards later tabs,
  // as the wheel scrolls everywhere else.
  pendingWheel_ = -angleY / 8.0;
  wheelDebounce_ = window_.clock().singleShot(kWheelDebounceMs, this, [this] {
    // The target is based on the position when the timer fires, which may have moved since the
    // notch.
    animateTo(horizontalScrollBar()->value() + static_cast<int>(std::lround(2.5 * pendingWheel_)),
              kWheelAnimationMs);
  });
}

// Scrolls just far enough to bring the tab in, and not at all when it is in full view. In a view
// from 0 to 299 a tab ending at 349 gives a shift of 50. The left edge is tested first, so it wins
// when a tab is cut on both sides. An index outside the built items is ignored.
void TabStrip::revealIndex(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  const QRect box = items_[static_cast<size_t>(index)]->geometry();
  const QRect view = shownPart();
  int shift = 0;  // how far the shown part moves right, in content pixels
  if (box.left() < view.left()) {
    shift = box.left() - view.left();
  } else if (box.right() > view.right()) {
    shift = box.right() - view.right();
  }
  // Right to left, a larger value shows a part further left.
  const int value = horizontalScrollBar()->value();
  if (shift != 0)
    animateTo(value + (isRightToLeft() ? -shift : shift), TabScrollController::kAnimationMs);
}

// Mapping the viewport's corner into the row gives the shown part in the items' own coordinates
// for either layout direction, without working from the scroll value.
QRect TabStrip::shownPart() const {
  return QRect(content_->mapFrom(viewport(), QPoint(0, 0)), viewport()->size());
}

void TabStrip::animateTo(int offset, int ms) {
  auto* bar = horizontalScrollBar();
  // No start value is set, so the motion begins wherever the bar is. Starting it makes Qt stop an
  // earlier animation of the same property, so two don't pull against each other.
  auto* animation = new QPropertyAnimation(bar, "value", this);
  animation->setDuration(ms);
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  // Callers may pass an offset beyond the ends; clamping here keeps the easing from running on
  // against a stop.
  animation->setEndValue(std::clamp(offset, bar->minimum(), bar->maximum()));
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- buttons ---------------------------------------------------------------

TabbarIconButton::TabbarIconButton(bridge::WindowContext& window, Glyph glyph, int iconSize,
                                   int square, bool hoverColour, QWidget* parent)
    : QAbstractButton(parent),
      window_(window),
      glyph_(glyph),
      iconSize_(iconSize),
      square_(square),
      hoverColour_(hoverColour) {
  setFixedSize(square, square);
  setCursor(Qt::PointingHandCursor);
}

void TabbarIconButton::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}

void TabbarIconButton::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

void TabbarIconButton::paintEvent(QPaintEvent*) {
  const auto& theme = tabbar(window_);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hover_ && hoverColour_) p.fillRect(rect(), theme.hoverColor);
  const QColor colour = theme.unSelectedIconColor;
  // The glyph is centred in the button: 12 pixels in a 27 pixel square leave 7.5 on each side.
  const QRectF box((width() - iconSize_) / 2.0, (height() - iconSize_) / 2.0, iconSize_, iconSize_);
  p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  switch (glyph_) {
    case Glyph::add:
      p.drawLine(QPointF(box.center().x(), box.top()), QPointF(box.center().x(), box.bottom()));
      p.drawLine(QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
      break;
    case Glyph::dropDown: {
      QPainterPath path;
      path.moveTo(box.left() + 1, box.top() + box.height() * 0.35);
      path.lineTo(box.center().x(), box.top() + box.height() * 0.7);
      path.lineTo(box.right() - 1, box.top() + box.height() * 0.35);
      p.drawPath(path);
      break;
    }
    case Glyph::close:
      drawCross(p, box, colour, 1.5);
      break;
  }
}

AddButton::AddButton(bridge::WindowContext& window, QWidget* parent)
    : TabbarIconButton(window, Glyph::add, 12, 27, true, parent) {
  setObjectName(QStringLiteral("add-button"));
  setToolTip(common::translate(window, QStringLiteral("New Connection")));
  connect(this, &QAbstractButton::clicked, this, [&window] {
    bridge::spawn(
        [](bridge::WindowContext* ctx) -> Task<void> {
          Task<MultiWindowCallResult> called = quorvexWinManager(*ctx).call(
              WindowType::Main, QStringLiteral("main_window_on_top"), QString());
          co_await std::move(called);
        }(&window),
        "main_window_on_top");
  });
}

QWidget* makeAppIcon(QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("app-icon"));
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(common::loadIcon(30));
  return box;
}

QAbstractButton* makeCloseButton(bridge::WindowContext& window, QWidget* parent) {
  auto* button =
      new TabbarIconButton(window, TabbarIconButton::Glyph::close, 18, 27, false, parent);
  button->setObjectName(QStringLiteral("close-button"));
  QObject::connect(button, &QAbstractButton::clicked, button, [button] {
    // This asks the whole window to close through its normal close event, so the window can still
    // refuse or tidy up first.
    if (QWidget* top = button->window()) top->close();
  });
  return button;
}

// ---- the overflow list -----------------------------------------------------

namespace {

// One line of the overflow list. It remembers its tab by key and looks it up on the click, because
// tabs may be closed or moved while the list is open.
class OverflowRow : public QWidget {
 public:
  OverflowRow(bridge::WindowContext& window, DesktopTabShell& shell, OverflowItem item,
              QWidget* popup)
      : window_(window), shell_(shell), item_(std::move(item)), popup_(popup) {
    setObjectName(QStringLiteral("overflow-") + item_.key);
    setFixedHeight(kOverflowRowHeight);
    setMinimumWidth(160);
    setMouseTracking(true);
  }
  const OverflowItem& item() const { return item_; }
  // The text's width, up to the label width and its number.
  QSize sizeHint() const override {
    const int text = QFontMetrics(font()).horizontalAdvance(common::displayLine(item_.text)) + 1;
    // The text starts at 12, and 32 are kept at the end for the 16 pixel mark with 8 on either
    // side. paintEvent() and markRect() rely on the same numbers.
    return QSize(12 + std::min(text, kOverflowTextWidth) + 32, kOverflowRowHeight);
  }
  QRect markRect() const { return QRect(width() - 8 - 16, (height() - 16) / 2, 16, 16); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hover_) p.fillRect(rect(), tabbar(window_).hoverColor);
    p.setPen(palette().color(QPalette::WindowText));
    const QRect box = rect().adjusted(12, 0, -32, 0);
    p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft,
               common::displayLine(item_.text, QFontMetrics(font()), box.width()));
    if (hover_ && item_.closable) {
      const bool onMark = markRect().contains(mapFromGlobal(QCursor::pos()));
      drawCross(p, markRect(), onMark ? QColor(Qt::red) : palette().color(QPalette::WindowText),
                1.4);
    }
  }
  void enterEvent(QEnterEvent*) override {
    hover_ = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    hover_ = false;
    update();
  }
  // The mark turns red under the pointer, so each move needs a repaint. Moves without a pressed
  // button arrive because the constructor turns mouse tracking on.
  void mouseMoveEvent(QMouseEvent*) override { update(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    auto& controller = shell_.controller();
    if (item_.closable && markRect().contains(event->position().toPoint())) {
      const int index = controller.indexOf(item_.key);
      // The tab may have gone since the list was filled; the click then just closes the list.
      if (index >= 0) {
        if (auto onClose = controller.state().tabs[static_cast<size_t>(index)].onTabCloseButton)
          onClose();
      }
    } else {
      controller.jumpToByKey(item_.key);
    }
    // The popup is held weakly because the handler or the jump above may already have closed it.
    if (popup_) popup_->close();
  }

 private:
  bridge::WindowContext& window_;
  DesktopTabShell& shell_;
  OverflowItem item_;
  QPointer<QWidget> popup_;
  bool hover_ = false;
};

}  // namespace

// The rows are a snapshot taken at opening and don't follow later changes to the tabs. The popup
// deletes itself on closing, so a caller that keeps the returned pointer has to guard it.
QWidget* showTabOverflowList(bridge::WindowContext& window, DesktopTabShell& shell,
                             QPoint globalPos, QWidget* parent) {
  auto* popup = new QFrame(parent, Qt::Popup);
  popup->setObjectName(QStringLiteral("tab-overflow-list"));
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setFrameShape(QFrame::StyledPanel);
  popup->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(popup);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(0);
  const auto& controller = shell.controller();
  const QStringList existing = existingInvisibleTabs(controller, shell.invisibleTabKeys());
  for (auto& item : overflowItems(controller, existing, shell.options().labelGetter)) {
    column->addWidget(new OverflowRow(window, shell, std::move(item), popup));
  }
  // At the point, kept on the screen as every menu.
  placePopup(popup, QRect(globalPos, QSize(0, 0)), parent, MenuSide::at);
  // Shown after it has its rows and its place, so it doesn't appear empty or jump.
  popup->show();
  return popup;
}

}  // namespace tellmora::desktop
