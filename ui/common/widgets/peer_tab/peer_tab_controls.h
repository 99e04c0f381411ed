// The small controls beside the peer tabs: the hover button they are made
// of, the search bar, the sort and view drop-downs and the refresh button;
// and PeerListArea, the controls above one peers view.
//
// The search text, sort key and card look are the window's (peers_view.h,
// peer_card.h); the controls write them and store sort and look in the UI
// local options. Loop thread of the window only.
#pragma once

#include "bridge/clock.h"
#include "common/observable.h"
#include "common/widgets/peer_card.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
class QVariantAnimation;

namespace tellmora::desktop {
class MenuPopup;
}

namespace tellmora::common {

class PeersView;

// An icon in a tappable box (padding 4 unless given, 1 of margin left and
// right) with a rounded background while hovered, or while `hoverableWhenFalse`
// is given and false.
class HoverAction : public QWidget {
  Q_OBJECT
 public:
  HoverAction(bridge::WindowContext& ctx, QString iconName, int iconSize, QString tooltip,
              std::function<void()> onTap, QWidget* parent = nullptr);
  void setIcon(QString name);
  // In place of the theme's hint colour.
  void setIconColor(QColor color);
  // The same, read from the window's theme at each paint (so it follows a
  // live theme switch).
  void setIconColor(std::function<QColor()> color);
  void setOnTapDown(std::function<void(QPoint globalPos)> onTapDown) {
    onTapDown_ = std::move(onTapDown);
  }
  void setHoverableWhenFalse(std::shared_ptr<Observable<bool>> flag);
  void setPadding(QMargins padding);
  bool hovered() const { return hover_; }
  void tap();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bridge::WindowContext& ctx_;
  QString icon_;
  int iconSize_;
  std::function<void()> onTap_;
  std::function<void(QPoint)> onTapDown_;
  std::shared_ptr<Observable<bool>> hoverableWhenFalse_;
  QMargins padding_{4, 4, 4, 4};
  QColor iconColor_;
  std::function<QColor()> themedIconColor_;
  bool hover_ = false;
};

class PeerSearchBar : public QWidget {
  Q_OBJECT
 public:
  explicit PeerSearchBar(bridge::WindowContext& ctx, QWidget* parent = nullptr);
  bool expanded() const { return expanded_; }
  QLineEdit* field() const { return field_; }
  void expand();
  void close();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildBox();

  bridge::WindowContext& ctx_;
  bool expanded_ = false;
  HoverAction* collapsed_ = nullptr;
  QWidget* box_ = nullptr;
  QLineEdit* field_ = nullptr;
};

class PeerSortDropdown : public QWidget {
  Q_OBJECT
 public:
  explicit PeerSortDropdown(bridge::WindowContext& ctx, QWidget* parent = nullptr);
  HoverAction* button() const { return button_; }
  // Opens the menu at the button's last tap-down position.
  void openMenu();
  // What choosing a key in the menu does: the menu stays open.
  void choose(const QString& key);

 private:
  bridge::WindowContext& ctx_;
  HoverAction* button_ = nullptr;
  QPoint tapDown_;
};

class PeerViewDropdown : public QWidget {
  Q_OBJECT
 public:
  explicit PeerViewDropdown(bridge::WindowContext& ctx, QWidget* parent = nullptr);
  HoverAction* button() const { return button_; }
  void openMenu();
  // Sets and stores the look, then closes the menu.
  void choose(PeerUiType type);
  static QString iconOf(PeerUiType type);

 private:
  bridge::WindowContext& ctx_;
  HoverAction* button_ = nullptr;
  QPoint tapDown_;
};

// A child that turns while `loading` is true, one turn per 200 ms, and once
// per tap.
class RefreshWidget : public QWidget {
  Q_OBJECT
 public:
  RefreshWidget(bridge::WindowContext& ctx, std::function<void()> onPressed,
                std::shared_ptr<Observable<bool>> loading, QWidget* parent = nullptr);
  double turns() const { return turns_; }
  void tap();
  QSize sizeHint() const override { return {26, 26}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void addTurn();

  bridge::WindowContext& ctx_;
  std::function<void()> onPressed_;
  std::shared_ptr<Observable<bool>> loading_;
  QVariantAnimation* animation_ = nullptr;
  bridge::TimerHandle turnDone_;
  double turns_ = 0;
  double angle_ = 0;
  bool hover_ = false;
};

// The four controls over one peers view (until the peer tab page holds them).
class PeerListArea : public QWidget {
  Q_OBJECT
 public:
  PeerListArea(bridge::WindowContext& ctx, PeerTabIndex tab, QWidget* parent = nullptr);
  PeersView* view() const { return view_; }
  PeerSearchBar* searchBar() const { return search_; }
  PeerSortDropdown* sortDropdown() const { return sort_; }
  PeerViewDropdown* viewDropdown() const { return look_; }
  RefreshWidget* refresh() const { return refresh_; }

 private:
  PeersView* view_ = nullptr;
  PeerSearchBar* search_ = nullptr;
  PeerSortDropdown* sort_ = nullptr;
  PeerViewDropdown* look_ = nullptr;
  RefreshWidget* refresh_ = nullptr;
};

}  // namespace tellmora::common
