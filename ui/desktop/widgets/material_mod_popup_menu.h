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

// How a menu sits against its anchor rectangle. `at`: its start corner at the
// anchor's (its top-left left to right, its top-right right to left), as a
// menu opened at a pointer; `below`: under the anchor, its start edges
// aligned (a button's drop-down), never over it; `beside`: at the anchor's
// end edge, its top at the anchor's top (a submenu next to its row).
enum class MenuSide { at, below, beside };

// Where a menu of `menuSize` goes (all in global coordinates) so that it lies
// wholly on `screen` (a screen's available area): inside `window`'s part of
// the screen when it fits there whole (an invalid `window` skips this), else
// anywhere on the screen. In each area it takes its wanted place when it
// fits, else the place flipped to the anchor's other side (above it, or
// ending at its end edge), else it moves inwards until it fits. A `below`
// menu that fits on neither side of its anchor keeps the side with more room
// and gets less height (it scrolls), so it never covers the anchor; any menu
// taller or wider than the screen gets the screen's height or width.
QRect menuGeometry(const QRect& anchor, QSize menuSize, const QRect& window, const QRect& screen,
                   Qt::LayoutDirection direction, MenuSide side = MenuSide::at);

// The available area of the screen that holds the anchor's centre, else of
// the nearest screen (a window minimised or moved off the screens).
QRect menuScreenArea(const QRect& anchor);

// Places a popup (a menu the caller made) by menuGeometry at its size hint,
// against `anchor` (global), in the window of `opener` (may be null).
void placePopup(QWidget* popup, const QRect& anchor, const QWidget* opener,
                MenuSide side = MenuSide::at);

class PopupMenu;

// One item: at least `height` high, its child at the start and vertically
// centred inside `padding`. A tap (press and release over it) that no child
// took runs onTap, then closes the menu when it can be closed.
class PopupMenuItem : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 20;
  static QMargins defaultPadding() { return {16, 0, 16, 0}; }

  PopupMenuItem(QWidget* child, std::function<void()> onTap = nullptr,
                std::optional<QMargins> padding = std::nullopt, int height = kHeight,
                QWidget* parent = nullptr);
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
  MenuPopup(bridge::WindowContext& window, QWidget* opener, std::vector<QWidget*> items,
            double elevation, std::optional<int> cornerRadius = std::nullopt);
  ~MenuPopup() override;

  PopupMenu* menu() const { return menu_; }
  int cornerRadius() const { return radius_; }
  // Where the popup opens from: `anchor` in global coordinates (the window of
  // the opener, while it lives and is not minimised, is the area it prefers).
  // Places it.
  void setAnchor(const QRect& anchor, MenuSide side);
  // Places the popup again at the menu's size hint (menuGeometry). Runs by
  // itself when the menu asks for a new layout (a row came or went).
  void place();
  // Completes once the popup closed.
  bridge::Task<void> closed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void finish();
  void placeShadow();

  PopupMenu* menu_;
  QPointer<QWidget> opener_;
  QRect anchor_;
  MenuSide side_ = MenuSide::at;
  int elevation_;
  int radius_;
  QPointer<QWidget> shadow_;
  bool finished_ = false;
  std::shared_ptr<bridge::Task<void>::State> closed_ =
      std::make_shared<bridge::Task<void>::State>();
};

// Opens a menu of `items` at `position` (distances from the edges of the
// window of `opener`; of the screen without an opener), placed by
// menuGeometry with MenuSide::at, and completes (without a value) when it
// closes. The menu takes the items. Callers pass elevation 8; none means 8.
// `cornerRadius`: none is the theme's popup radius.
bridge::Task<void> showMenu(bridge::WindowContext& window, QWidget* opener,
                            std::vector<QWidget*> items, const RelativeRect& position,
                            std::optional<double> elevation = std::nullopt,
                            std::optional<int> cornerRadius = std::nullopt);
// The same, opened from `anchor` in global coordinates on `side` of it.
bridge::Task<void> showMenuAt(bridge::WindowContext& window, QWidget* opener,
                              std::vector<QWidget*> items, const QRect& anchor, MenuSide side,
                              std::optional<double> elevation = std::nullopt,
                              std::optional<int> cornerRadius = std::nullopt);

// The popup that showMenu opened last in the window while it is open (tests).
MenuPopup* openMenuPopup(bridge::WindowContext& window);

}  // namespace tellmora::desktop
