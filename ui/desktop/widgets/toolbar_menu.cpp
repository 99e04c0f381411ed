#include "desktop/widgets/toolbar_menu.h"

#include "bridge/alive.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/plain_text.h"
#include "common/theme.h"
#include "common/widgets/outside_text.h"
#include "desktop/widgets/icons.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/popup_menu.h"
#include "models/input_model.h"
#include "models/model.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace tellmora::desktop {

namespace {

constexpr int kMarkBox = 16;
constexpr int kTrailingBox = 24;
// The edit icon, 0.8 of the 20 an icon has in a row.
constexpr int kTrailingIcon = 16;
// The widest label a row shows in full; the menu grows with its rows up to
// it, longer labels are elided and shown whole in the row's tooltip.
constexpr int kMaxLabelWidth = 400;

struct OpenMenus {
  explicit OpenMenus(bridge::WindowContext&) {}
  QPointer<ToolbarMenuBody> last;
};

enum class Mark { none, check, radio, submenu };

// The icon button at a row's end; its press is its own, not the row's.
class TrailingIcon : public QToolButton {
 public:
  TrailingIcon(const QString& name, const QColor& color, std::function<void()> onTap) {
    setObjectName(QStringLiteral("TrailingIcon"));
    setFixedSize(kTrailingBox, kTrailingBox);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setIcon(desktop::icon(name, color, kTrailingIcon));
    setIconSize(QSize(kTrailingIcon, kTrailingIcon));
    connect(this, &QToolButton::clicked, this, [onTap = std::move(onTap)] {
      if (onTap) onTap();
    });
  }
};

// A row: an optional mark, the label, an optional trailing icon; taps go to
// `onTap` while enabled.
class ToolbarMenuRow : public QWidget {
 public:
  ToolbarMenuRow(const ToolbarTheme& theme, const QString& label, Mark mark, bool on, bool enabled,
                 std::function<void()> onTap)
      : theme_(theme), mark_(mark), on_(on), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("ToolbarMenuRow"));
    setAccessibleName(label);
    setEnabled(enabled);
    setMinimumSize(theme.entryMinimumSize);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Moves over the row reach the pointer tracker.
    setMouseTracking(true);
    line_ = new QHBoxLayout(this);
    const bool marked = mark_ == Mark::check || mark_ == Mark::radio;
    line_->setContentsMargins(marked ? 12 + kMarkBox + 8 : 12, 0, mark_ == Mark::submenu ? 28 : 12,
                              0);
    const QFont::Weight weight = static_cast<QFont::Weight>(theme.entryWeight);
    label_ = menuLabel(label, MenuTextStyle{enabled ? theme.text : theme.disabledText, 14, weight});
    const QFontMetrics metrics(label_->font());
    if (metrics.horizontalAdvance(label) > kMaxLabelWidth) {
      label_->setText(common::displayLine(label, metrics, kMaxLabelWidth));
      setToolTip(common::plainToolTip(label));
    }
    label_->setMaximumWidth(kMaxLabelWidth);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    line_->addWidget(label_, 1, Qt::AlignVCenter);
  }
  // The trailing icon stays pressable when the entry itself is disabled.
  void setTrailing(const QString& iconName, std::function<void()> onTap) {
    auto* button = new TrailingIcon(iconName, theme_.text, std::move(onTap));
    line_->setContentsMargins(line_->contentsMargins().left(), 0, 6, 0);
    line_->addSpacing(8);
    line_->addWidget(button, 0, Qt::AlignVCenter);
    if (!isEnabled()) {
      // A disabled row would disable its child: the row stays enabled and
      // ignores its own taps instead.
      setEnabled(true);
      entryEnabled_ = false;
      setCursor(Qt::ArrowCursor);
    }
  }
  QString text() const { return label_->text(); }
  void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
  // Mark and label moved in from the start by `px`.
  void setIndent(int px) {
    const QMargins m = line_->contentsMargins();
    line_->setContentsMargins(m.left() - indent_ + px, m.top(), m.right(), m.bottom());
    indent_ = px;
    update();
  }
  bool on() const { return on_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    const bool tapped = pressed_ && event->button() == Qt::LeftButton &&
                        rect().contains(event->position().toPoint());
    pressed_ = false;
    if (tapped && isEnabled() && entryEnabled_ && onTap_) {
      auto tap = onTap_;
      tap();
    }
  }
  void enterEvent(QEnterEvent*) override {
    // A row left for a nested menu gets no leave once that menu closes:
    // entering a row ends the hover of its siblings.
    if (QWidget* body = parentWidget()) {
      for (QObject* child : body->children()) {
        auto* sibling = dynamic_cast<ToolbarMenuRow*>(child);
        if (sibling && sibling != this && sibling->hovered_) {
          sibling->hovered_ = false;
          sibling->update();
        }
      }
    }
    hovered_ = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    hovered_ = false;
    update();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled() && entryEnabled_;
    if (hovered_ && enabled) {
      QColor hover = QColor::fromRgba(theme_.accent);
      hover.setAlphaF(0.08);
      p.setPen(Qt::NoPen);
      p.setBrush(hover);
      p.drawRoundedRect(QRectF(rect()), theme_.entryCornerRadius, theme_.entryCornerRadius);
    }
    const QColor ink = enabled ? QColor::fromRgba(theme_.accent) : theme_.disabledText;
    const QRectF box(12 + indent_, (height() - kMarkBox) / 2.0, kMarkBox, kMarkBox);
    switch (mark_) {
      case Mark::check:
        p.setPen(QPen(ink, 2));
        p.setBrush(on_ ? QBrush(ink) : QBrush(Qt::NoBrush));
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
        if (on_) {
          p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
          const QPointF a(box.left() + 4, box.center().y()), b(box.left() + 7, box.bottom() - 4),
              c(box.right() - 3, box.top() + 4);
          p.drawPolyline(std::vector<QPointF>{a, b, c}.data(), 3);
        }
        break;
      case Mark::radio:
        p.setPen(QPen(ink, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(box.adjusted(1, 1, -1, -1));
        if (on_) {
          p.setPen(Qt::NoPen);
          p.setBrush(ink);
          p.drawEllipse(box.center(), 4, 4);
        }
        break;
      case Mark::submenu: {
        p.setPen(QPen(theme_.text, 2, Qt::SolidLine, Qt::RoundCap));
        const double x = width() - 16, y = height() / 2.0;
        p.drawLine(QPointF(x - 3, y - 5), QPointF(x + 2, y));
        p.drawLine(QPointF(x + 2, y), QPointF(x - 3, y + 5));
        break;
      }
      case Mark::none:
        break;
    }
  }

 private:
  ToolbarTheme theme_;
  Mark mark_;
  bool on_;
  bool entryEnabled_ = true;
  std::function<void()> onTap_;
  QHBoxLayout* line_ = nullptr;
  int indent_ = 0;
  QLabel* label_ = nullptr;
  bool pressed_ = false;
  bool hovered_ = false;
};

}  // namespace

ToolbarMenuBody::ToolbarMenuBody(bridge::WindowContext& window, models::FFI* hub,
                                 ToolbarEntries entries, QWidget* parent)
    : QWidget(parent),
      window_(window),
      hub_(hub),
      entries_(std::move(entries)),
      theme_(ToolbarTheme::of(MyTheme::of(window).theme())) {
  setObjectName(QStringLiteral("ToolbarMenuBody"));
  auto* column = new QVBoxLayout(this);
  // The menu style's padding, of which the popup itself gives 8 vertically.
  const int vertical = std::max(0, theme_.menuPaddingY - PopupMenu::kVerticalPadding);
  column->setContentsMargins(theme_.menuPaddingX, vertical, theme_.menuPaddingX, vertical);
  column->setSpacing(0);
  window_.slot<OpenMenus>().last = this;
  rebuild();
}

MenuItemContext ToolbarMenuBody::itemContext() {
  const QPointer<models::FFI> hub = hub_;
  return MenuItemContext{.refreshPointer =
                             [hub] {
                               if (hub) (void)hub->inputModel->refreshMousePos();
                             },
                         .closeMenu = bridge::whileAlive(this, [this] { close(); })};
}

void ToolbarMenuBody::setPointerWindow(QWidget* window) { pointerWindow_ = window; }

void ToolbarMenuBody::track(QWidget* row) {
  row->installEventFilter(this);
  for (QWidget* child : row->findChildren<QWidget*>()) child->installEventFilter(this);
}

bool ToolbarMenuBody::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::Enter || type == QEvent::MouseMove || type == QEvent::HoverMove) {
    // A bare QEvent may stand for an Enter: only events with a position count.
    const auto* pointer = dynamic_cast<const QSinglePointEvent*>(event);
    models::FFI* hub = hub_;
    // The session's pointer in its window's coordinates, as the image gives them.
    if (pointer && hub && pointerWindow_) {
      hub->inputModel->setLastPointerPos(
          QPointF(pointerWindow_->mapFromGlobal(pointer->globalPosition())));
    }
  }
  return QWidget::eventFilter(watched, event);
}

QWidget* ToolbarMenuBody::buildRow(const ToolbarEntry& entry) {
  if (const auto* button = std::get_if<MenuButtonItem>(&entry)) {
    auto* row = new ToolbarMenuRow(
        theme_, button->label, Mark::none, false, button->enabled(),
        bridge::whileAlive(this, [this, item = *button] { item.activate(itemContext()); }));
    if (button->trailing) {
      row->setTrailing(button->trailingIcon, bridge::whileAlive(this, [this, item = *button] {
                         item.activateTrailing(itemContext());
                       }));
    }
    row->setIndent(button->indent);
    return row;
  }
  if (const auto* check = std::get_if<CheckMenuItem>(&entry)) {
    const bool on = check->value.value_or(false);
    auto* row = new ToolbarMenuRow(
        theme_, check->label, Mark::check, on, check->enabled(),
        bridge::whileAlive(this, [this, item = *check, on] { item.activate(itemContext(), !on); }));
    row->setIndent(check->indent);
    return row;
  }
  if (const auto* radio = std::get_if<RadioMenuItem>(&entry)) {
    return new ToolbarMenuRow(theme_, radio->label, Mark::radio, radio->selected(),
                              radio->enabled(), bridge::whileAlive(this, [this, item = *radio] {
                                // The item may close the menu while it runs.
                                const QPointer<ToolbarMenuBody> open(this);
                                item.activate(itemContext());
                                // Left open: it shows the new choice.
                                if (open && !item.closeOnActivate) rebuild();
                              }));
  }
  if (std::holds_alternative<MenuDividerItem>(entry))
    return new PopupMenuDivider(theme_.dividerSpacing);
  if (const auto* custom = std::get_if<MenuWidgetItem>(&entry))
    return custom->build ? custom->build(*this) : nullptr;
  const auto& sub = std::get<SubmenuItem>(entry);
  auto* row = new ToolbarMenuRow(theme_, sub.label, Mark::submenu, false,
                                 static_cast<bool>(sub.children), nullptr);
  const QPointer<QWidget> opener(row);
  row->setOnTap(bridge::whileAlive(this, [this, opener, children = sub.children] {
    if (!opener) return;
    // The nested menu opens beside its row.
    auto* body = new ToolbarMenuBody(window_, hub_, children);
    body->setPointerWindow(pointerWindow_);
    // Across the whole menu, so that flipped it opens at the menu's other side.
    const QWidget* menu = opener->window();
    const QRect anchor(menu->mapToGlobal(QPoint(0, 0)).x(), opener->mapToGlobal(QPoint(0, 0)).y(),
                       menu->width(), opener->height());
    body->openedFrom_ = this;
    bridge::spawn(showMenuAt(window_, nullptr, {body}, anchor, MenuSide::beside, std::nullopt,
                             theme_.menuCornerRadius),
                  "submenu");
  }));
  return row;
}

void ToolbarMenuBody::rebuild() {
  for (QWidget* row : rows_) {
    row->hide();
    row->deleteLater();
  }
  rows_.clear();
  if (!entries_) return;
  for (const ToolbarEntry& entry : entries_(*this)) {
    QWidget* row = buildRow(entry);
    if (!row) continue;
    rows_.push_back(row);
    layout()->addWidget(row);
    track(row);
    // Shown now, so an open menu measures its new rows.
    if (isVisible()) row->show();
  }
  fitPopup();
}

void ToolbarMenuBody::fitPopup() {
  layout()->activate();
  adjustSize();
  // A popup already open takes the new size, placed again to stay on the screen.
  if (auto* popup = qobject_cast<MenuPopup*>(window()); popup && popup->isVisible()) popup->place();
}

void ToolbarMenuBody::close() {
  const QPointer<ToolbarMenuBody> from = openedFrom_;
  if (PopupMenu* menu = PopupMenu::of(this); menu && menu->canPop()) menu->pop();
  // A choice in a nested menu ends the whole menu.
  if (from) from->close();
}

QWidget* ToolbarMenuBody::row(const QString& label) const {
  for (QWidget* row : rows_) {
    if (row->accessibleName() == label) return row;
  }
  return nullptr;
}

bridge::Task<void> openToolbarMenu(bridge::WindowContext& window, models::FFI* hub, QWidget* opener,
                                   ToolbarEntries entries) {
  auto* body = new ToolbarMenuBody(window, hub, std::move(entries));
  body->setPointerWindow(opener->window());
  // Under its button, or above it where the screen has no room below.
  const QRect anchor(opener->mapToGlobal(QPoint(0, 0)), opener->size());
  return showMenuAt(window, opener, {body}, anchor, MenuSide::below, std::nullopt,
                    body->theme().menuCornerRadius);
}

ToolbarMenuBody* openToolbarMenuBody(bridge::WindowContext& window) {
  return window.slot<OpenMenus>().last;
}

}  // namespace tellmora::desktop
