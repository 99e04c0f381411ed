// The application's own popup menu: compact items, no open or close
// animation, no fixed width range and no margin at the window's edges.
//
// Two ways to show it: showMenu() opens it as a popup window anchored in the
// window that opens it (an outside click or Escape closes it), or a caller
// places a PopupMenu widget itself. Menu items are widgets (PopupMenuItem,
// PopupMenuDivider, or what the menu entries of popup_menu.h build); the
// menu takes them over.
//
// GUI thread only.
#pragma once

#include "bridge/task.h"

#include <QMargins>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::desktop {

// The anchor of a menu: its distances from the window's left, top, right and
// bottom edges.
struct RelativeRect {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;

  // `anchor` in window coordinates, in a window of `window` size.
  static RelativeRect fromRect(const QRectF& anchor, const QSizeF& window);
  bool operator==(const RelativeRect&) const = default;
};

// Where the top-left corner of a menu of `menuSize` goes in `window` (both in
// the same coordinates). Left to right, the menu's left edge is the anchor's
// left distance; right to left, its right edge lies the anchor's right
// distance from the window's right edge. The top is the anchor's top
// distance. A menu running past an edge moves inwards until it touches it;
// one lying left of or above the window moves onto its edge (these win).
QPointF popupMenuPosition(const QRectF& window, const RelativeRect& anchor, const QSizeF& menuSize,
                          Qt::LayoutDirection direction);

class PopupMenu;

// One item: at least `height` high, its child at the start and vertically
// centred inside `padding`. A tap (press and release over it) that no child
// took runs onTap, then closes the menu when it can be closed.
class PopupMenuItem : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 20;
  static QMargins defaultPadding() { return {16, 0, 16, 0}; }

  PopupMenuItem(QWidget* child, std::function<void()> onTap = nullptr, std::optional<QMargins> padding = std::nullopt,
                int height = kHeight, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QWidget* child_;
  std::function<void()> onTap_;
  bool pressed_ = false;
};

// A line across the menu in the middle of `height`; takes no taps.
class PopupMenuDivider : public QWidget {
  Q_OBJECT

 public:
  explicit PopupMenuDivider(int height, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {0, height_}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int height_;
};

// The menu body: the items in one column with 8 above the first and below
// the last, as wide as the widest item wants (every item takes that width),
// on the theme's menu surface; the column scrolls when the menu is given less
// height than it wants. An empty menu is 0 wide and 16 high.
class PopupMenu : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kVerticalPadding = 8;

  PopupMenu(bridge::WindowContext& window, std::vector<QWidget*> items, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {sizeHint().width(), 0}; }
  const std::vector<QPointer<QWidget>>& items() const { return items_; }
  // Each item's laid-out size, by index (empty until laid out).
  std::vector<QSize> itemSizes() const;

  // Whether a tap inside may close the menu (a popup can; a placed menu can
  // when its owner gave a close function), and doing so.
  bool canPop() const { return static_cast<bool>(pop_); }
  void pop();
  void setPop(std::function<void()> pop) { pop_ = std::move(pop); }

  // The menu at or above `widget`; null when there is none.
  static PopupMenu* of(const QWidget* widget);

  // The corners' radius; none is the theme's.
  void setCornerRadius(std::optional<int> radius);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bridge::WindowContext& window_;
  std::optional<int> cornerRadius_;
  std::vector<QPointer<QWidget>> items_;
  QVBoxLayout* column_ = nullptr;
  std::function<void()> pop_;
};

// What showMenu opens: a popup window holding a PopupMenu, its corners cut
// round. Its elevation is drawn as a shadow on the opener's window, under the
// popup, so it needs no translucent window.
class MenuPopup : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kDefaultElevation = 8;

  // `cornerRadius`: none is the theme's.
  MenuPopup(bridge::WindowContext& window, QWidget* opener, std::vector<QWidget*> items, double elevation,
            std::optional<int> cornerRadius = std::nullopt);
  ~MenuPopup() override;

  PopupMenu* menu() const { return menu_; }
  int cornerRadius() const { return radius_; }
  // Places the popup at `topLeft` (global), `size` large.
  void placeMenu(QPoint topLeft, QSize size);
  // Completes once the popup closed.
  bridge::Task<void> closed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void finish();
  void placeShadow();

  PopupMenu* menu_;
  int elevation_;
  int radius_;
  QPointer<QWidget> shadow_;
  bool finished_ = false;
  std::shared_ptr<bridge::Task<void>::State> closed_ = std::make_shared<bridge::Task<void>::State>();
};

// Opens a menu of `items` at `position`, in the window of `opener`, and
// completes (without a value) when it closes. The menu takes the items.
// Callers pass elevation 8; none means 8. `cornerRadius`: none is the
// theme's popup radius.
bridge::Task<void> showMenu(bridge::WindowContext& window, QWidget* opener, std::vector<QWidget*> items,
                            const RelativeRect& position, std::optional<double> elevation = std::nullopt,
                            std::optional<int> cornerRadius = std::nullopt);

// The popup that showMenu opened last in the window while it is open (tests).
MenuPopup* openMenuPopup(bridge::WindowContext& window);

}  // namespace tellmora::desktop
