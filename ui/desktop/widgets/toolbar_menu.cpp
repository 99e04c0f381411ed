#include "desktop/widgets/toolbar_menu.h"

#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/popup_menu.h"
#include "models/input_model.h"
#include "models/model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace tellmora::desktop {

namespace {

constexpr int kRowHeight = 32;
constexpr int kMarkBox = 16;

struct OpenMenus {
  explicit OpenMenus(bridge::WindowContext&) {}
  QPointer<ToolbarMenuBody> last;
};

enum class Mark { none, check, radio, submenu };

// A row: an optional mark, the label; taps go to `onTap` while enabled.
class ToolbarMenuRow : public QWidget {
 public:
  ToolbarMenuRow(bridge::WindowContext& window, const QString& label, Mark mark, bool on, bool enabled,
                 std::function<void()> onTap)
      : mark_(mark), on_(on), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("ToolbarMenuRow"));
    setAccessibleName(label);
    setEnabled(enabled);
    setMinimumSize(64, kRowHeight);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    auto* line = new QHBoxLayout(this);
    const bool marked = mark_ == Mark::check || mark_ == Mark::radio;
    line->setContentsMargins(marked ? 12 + kMarkBox + 8 : 12, 0, mark_ == Mark::submenu ? 28 : 12, 0);
    label_ = menuLabel(label, enabled ? MenuEntryBase::enabledStyle(window) : MenuEntryBase::disabledStyle());
    label_->setMaximumWidth(250);
    line->addWidget(label_, 1, Qt::AlignVCenter);
  }
  QString text() const { return label_->text(); }
  void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
  bool on() const { return on_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    const bool tapped = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (tapped && isEnabled() && onTap_) {
      auto tap = onTap_;
      tap();
    }
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() && isEnabled()) {
      QColor hover = QColor::fromRgba(kMenuAccent);
      hover.setAlphaF(0.08);
      p.fillRect(rect(), hover);
    }
    const QColor ink = isEnabled() ? QColor::fromRgba(kMenuAccent) : QColor::fromRgba(0xFF9E9E9E);
    const QRectF box(12, (height() - kMarkBox) / 2.0, kMarkBox, kMarkBox);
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
        p.setPen(QPen(palette().color(QPalette::WindowText), 2, Qt::SolidLine, Qt::RoundCap));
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
  Mark mark_;
  bool on_;
  std::function<void()> onTap_;
  QLabel* label_ = nullptr;
  bool pressed_ = false;
};

}  // namespace

ToolbarMenuBody::ToolbarMenuBody(bridge::WindowContext& window, models::FFI* hub, ToolbarEntries entries,
                                 QWidget* parent)
    : QWidget(parent), window_(window), hub_(hub), entries_(std::move(entries)) {
  setObjectName(QStringLiteral("ToolbarMenuBody"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  window_.slot<OpenMenus>().last = this;
  rebuild();
}

MenuItemContext ToolbarMenuBody::itemContext() {
  const QPointer<ToolbarMenuBody> self(this);
  const QPointer<models::FFI> hub = hub_;
  return MenuItemContext{.refreshPointer =
                             [hub] {
                               if (hub) (void)hub->inputModel->refreshMousePos();
                             },
                         .closeMenu =
                             [self] {
                               if (self) self->close();
                             }};
}

QWidget* ToolbarMenuBody::buildRow(const ToolbarEntry& entry) {
  const QPointer<ToolbarMenuBody> self(this);
  if (const auto* button = std::get_if<MenuButtonItem>(&entry)) {
    return new ToolbarMenuRow(window_, button->label, Mark::none, false, button->enabled(),
                              [self, item = *button] {
                                if (self) item.activate(self->itemContext());
                              });
  }
  if (const auto* check = std::get_if<CheckMenuItem>(&entry)) {
    const bool on = check->value.value_or(false);
    return new ToolbarMenuRow(window_, check->label, Mark::check, on, check->enabled(), [self, item = *check, on] {
      if (self) item.activate(self->itemContext(), !on);
    });
  }
  if (const auto* radio = std::get_if<RadioMenuItem>(&entry)) {
    return new ToolbarMenuRow(window_, radio->label, Mark::radio, radio->selected(), radio->enabled(),
                              [self, item = *radio] {
                                if (!self) return;
                                item.activate(self->itemContext());
                                // Left open: it shows the new choice.
                                if (self && !item.closeOnActivate) self->rebuild();
                              });
  }
  if (std::holds_alternative<MenuDividerItem>(entry)) return new PopupMenuDivider(14);
  if (const auto* custom = std::get_if<MenuWidgetItem>(&entry)) return custom->build ? custom->build(*this) : nullptr;
  const auto& sub = std::get<SubmenuItem>(entry);
  auto* row = new ToolbarMenuRow(window_, sub.label, Mark::submenu, false, static_cast<bool>(sub.children), nullptr);
  const QPointer<QWidget> opener(row);
  row->setOnTap([self, opener, children = sub.children] {
    if (!self || !opener) return;
    // The nested menu opens beside its row.
    auto* body = new ToolbarMenuBody(self->window_, self->hub_, children);
    const QScreen* screen = opener->screen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1, 1);
    const QRect anchor(opener->mapToGlobal(QPoint(opener->width(), 0)), QSize(0, opener->height()));
    body->openedFrom_ = self;
    bridge::spawn(showMenu(self->window_, nullptr, {body},
                           RelativeRect::fromRect(QRectF(anchor.translated(-area.topLeft())), QSizeF(area.size()))),
                  "submenu");
  });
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
    // Shown now, so an open menu measures its new rows.
    if (isVisible()) row->show();
  }
  fitPopup();
}

void ToolbarMenuBody::fitPopup() {
  layout()->activate();
  adjustSize();
  // A popup already open takes the new size.
  if (auto* popup = qobject_cast<MenuPopup*>(window()); popup && popup->isVisible()) {
    popup->menu()->updateGeometry();
    popup->placeMenu(popup->geometry().topLeft(), popup->menu()->sizeHint());
  }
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
  QWidget* top = opener->window();
  const QRect anchor(opener->mapTo(top, QPoint(0, opener->height())), QSize(opener->width(), 0));
  return showMenu(window, opener, {body}, RelativeRect::fromRect(QRectF(anchor), QSizeF(top->size())));
}

ToolbarMenuBody* openToolbarMenuBody(bridge::WindowContext& window) { return window.slot<OpenMenus>().last; }

}  // namespace tellmora::desktop
