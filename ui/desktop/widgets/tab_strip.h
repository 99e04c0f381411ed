// The tab bar of a tabbed window: the horizontal tab strip (one painted tab
// per record, scrolled without bars), the overflow button and its list of
// the tabs scrolled out of sight, the add button, and the label getter of
// session tabs. Also the two title-row pieces of the connection manager
// (AppIcon, CloseButton).
//
// The rules the widgets follow are the free functions below, so tests check
// them without painting. Colours come from the window's TabbarTheme.
//
// Loop thread of the window only; the shell outlives its strip.
#pragma once

#include "common/observable.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/tabbar_widget.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::desktop {

inline constexpr double kVisibleEnough = 0.75;
inline constexpr int kDefaultMaxLabelWidth = 200;
inline constexpr int kOverflowRowHeight = 32;

// A tab reported `fraction` visible: at 0.75 or more its key leaves the
// invisible keys; below, it joins them (once) and keys of tabs that are gone
// leave.
void onVisibilityChanged(Observable<QStringList>& invisible, const DesktopTabController& controller,
                         const QString& key, double fraction);
// The invisible keys that still belong to a tab.
QStringList existingInvisibleTabs(const DesktopTabController& controller,
                                  const QStringList& invisible);
// No divider after the selected tab and after the one just before it.
bool tabDividerShown(int index, int selected);
// The icon of a tab: only when both icons are set.
std::optional<QIcon> tabIcon(const TabInfo& tab, bool selected);
// The strip shows nothing for the installer, nor for the main window with a
// single tab.
bool tabStripHidden(DesktopTabType type, int tabCount);
// The label a tab shows: the getter's value, else the record's label
// (translated for the main window).
QString tabLabelText(bridge::WindowContext& window, DesktopTabType type, const LabelGetter& getter,
                     const QString& label);

struct OverflowItem {
  QString key;
  QString text;           // "3. alias@host"
  bool closable = false;  // the tab has its own close action
};
// The getter's value for the key, else the record's label, else the key.
QString overflowLabel(const DesktopTabController& controller, const QString& key,
                      const LabelGetter& getter);
// One item per tab whose key is among the existing invisible keys, in tab order.
std::vector<OverflowItem> overflowItems(const DesktopTabController& controller,
                                        const QStringList& existingInvisible,
                                        const LabelGetter& getter);

// DesktopTab.tablabelGetter: the peer's alias or id (with its host name), read once.
std::shared_ptr<Observable<QString>> tablabelGetter(bridge::WindowContext& window,
                                                    const QString& peerId);

// One tab of the strip, painted.
class TabItem : public QWidget {
  Q_OBJECT
 public:
  TabItem(bridge::WindowContext& window, DesktopTabShell& shell, int index,
          QWidget* parent = nullptr);

  int index() const { return index_; }
  const QString& key() const { return key_; }
  QString labelText() const { return label_ ? label_->value() : QString(); }
  bool isSelected() const;
  bool hasDivider() const;
  bool hasIcon() const { return icon_.has_value(); }
  bool hovered() const { return hover_; }
  void setHovered(bool hover);
  QRect closeMarkRect() const;
  QSize sizeHint() const override;
  // `r`, laid out from the start edge, where the layout direction puts it.
  QRect visual(const QRect& r) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int labelWidth() const;
  void placeCustom();
  void tap();
  void close();

  bridge::WindowContext& window_;
  DesktopTabShell& shell_;
  int index_;
  QString key_;
  std::shared_ptr<Observable<QString>> label_;
  std::optional<QIcon> icon_;
  bool closable_ = false;
  bool hover_ = false;
  bool pressed_ = false;
  int maxLabelWidth_ = kDefaultMaxLabelWidth;
  // The shell's tabBuilder content, in place of the painted icon and label.
  QWidget* custom_ = nullptr;
};

class TabStrip : public QScrollArea, private TabScrollTarget {
  Q_OBJECT
 public:
  static constexpr int kWheelDebounceMs = 50;
  static constexpr int kWheelAnimationMs = 200;

  TabStrip(bridge::WindowContext& window, DesktopTabShell& shell, QWidget* parent = nullptr);
  ~TabStrip() override;

  const std::vector<TabItem*>& items() const { return items_; }
  // Reports every tab's visible fraction against the viewport.
  void reportVisibility();
  // A wheel turn (angle in eighths of a degree, positive away from the
  // user): 50 ms after the last one, the strip moves 2.5 x the turn's degrees
  // towards later tabs for a turn towards the user.
  void scrollByWheel(int angleY);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return QSize(0, height()); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void revealIndex(int index) override;
  void rebuild();
  void animateTo(int offset, int ms);
  // The part of the row the viewport shows, in the row's coordinates.
  QRect shownPart() const;

  bridge::WindowContext& window_;
  DesktopTabShell& shell_;
  QWidget* content_ = nullptr;
  std::vector<TabItem*> items_;
  bridge::TimerHandle wheelDebounce_;
  double pendingWheel_ = 0;
};

// An icon button of the title row (the glyph drawn here): icon size 12 in a
// square of 27, the theme's hover colour behind it.
class TabbarIconButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Glyph { add, dropDown, close };
  TabbarIconButton(bridge::WindowContext& window, Glyph glyph, int iconSize, int square,
                   bool hoverColour, QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(square_, square_); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bridge::WindowContext& window_;
  Glyph glyph_;
  int iconSize_;
  int square_;
  bool hoverColour_;
  bool hover_ = false;
};

// _TabDropDownButton: opens the overflow list.
class TabDropDownButton : public TabbarIconButton {
  Q_OBJECT
 public:
  explicit TabDropDownButton(bridge::WindowContext& window, QWidget* parent = nullptr)
      : TabbarIconButton(window, Glyph::dropDown, 12, 27, true, parent) {
    setObjectName(QStringLiteral("tab-drop-down"));
  }
};

// Brings the main window forward ("main_window_on_top") for a new connection.
class AddButton : public TabbarIconButton {
  Q_OBJECT
 public:
  explicit AddButton(bridge::WindowContext& window, QWidget* parent = nullptr);
};

// The connection manager's title-row pieces: the logo 30 square with 4
// around it, and the close glyph (18, no hover colour) that asks the window
// to close.
QWidget* makeAppIcon(QWidget* parent = nullptr);
QAbstractButton* makeCloseButton(bridge::WindowContext& window, QWidget* parent = nullptr);

// The overflow list at a global position: one 32-high row per invisible tab;
// a row's close mark (tabs with their own close action, shown on hover)
// turns red under the pointer. Until the window's popup menu takes this
// over, the list is a popup of its own. Returns the popup (it deletes itself
// when closed).
QWidget* showTabOverflowList(bridge::WindowContext& window, DesktopTabShell& shell,
                             QPoint globalPos, QWidget* parent);

}  // namespace tellmora::desktop
