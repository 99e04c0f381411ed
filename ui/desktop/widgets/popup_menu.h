// Menu entries: declarative descriptions of menu rows (buttons, check-box
// switches, dividers) that each turn into menu items for a MenuConfig.
// Callers make the entries for each opening of a menu, map every entry
// through build() with their config, join the lists in order and hand them
// to showMenu or PopupMenu (material_mod_popup_menu.h).
//
// Ownership: entries are shared. The items an entry builds keep it alive, and
// so does a switch's getter or setter still running, so such a call ends on
// a live entry even after the menu closed and its widgets went.
//
// GUI thread only. The window outlives every entry made for it.
#pragma once

#include "bridge/task.h"
#include "common/observable.h"
#include "common/theme_colors.h"

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QWidget;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::desktop {

struct MenuConfig {
  int height = 20;                             // buttons and switches
  int dividerHeight = 3;                       // dividers
  std::optional<int> boxWidth = std::nullopt;  // none: as wide as the content
  QColor accentColor = QColor::fromRgba(kAccentColor);
};

enum class SwitchType { scheckbox };
// "SwitchType." followed by the value's name.
QString switchTypeText(SwitchType type);

// The style a menu row's text is drawn in.
struct MenuTextStyle {
  QColor color;  // invalid: the window's text colour
  int size = 14;
  QFont::Weight weight = QFont::Normal;
  bool operator==(const MenuTextStyle&) const = default;
};

// A label in `style` (plain text).
QLabel* menuLabel(const QString& text, const MenuTextStyle& style);

using BoolObservable = Observable<bool>;

struct MenuEntryOptions {
  bool dismissOnClicked = false;
  std::function<void()> dismissCallback = nullptr;    // right after a tap closed the menu
  std::shared_ptr<BoolObservable> enabled = nullptr;  // none: enabled
  std::optional<QMargins> padding = std::nullopt;     // in reading direction
};

class MenuEntryBase : public std::enable_shared_from_this<MenuEntryBase> {
 public:
  explicit MenuEntryBase(MenuEntryOptions options) : options_(std::move(options)) {}
  virtual ~MenuEntryBase() = default;
  MenuEntryBase(const MenuEntryBase&) = delete;
  MenuEntryBase& operator=(const MenuEntryBase&) = delete;

  // The menu items of this entry (parentless widgets).
  virtual std::vector<QWidget*> build(bridge::WindowContext& window, const MenuConfig& config) = 0;

  // The theme's large-title text colour, size 14, normal weight.
  static MenuTextStyle enabledStyle(bridge::WindowContext& window);
  // Grey 0xFF9E9E9E, size 14, normal weight.
  static MenuTextStyle disabledStyle();

  bool dismissOnClicked() const { return options_.dismissOnClicked; }
  const std::shared_ptr<BoolObservable>& enabled() const { return options_.enabled; }
  bool isEnabled() const { return !options_.enabled || options_.enabled->value(); }
  QMargins padding() const { return options_.padding.value_or(QMargins()); }

  // After a tap from `from`: with dismissOnClicked, closes the menu `from`
  // is in (when it can be closed), then runs the dismiss callback.
  void tryPop(QWidget* from);

 protected:
  MenuEntryOptions options_;
};

class MenuEntryButton : public MenuEntryBase {
 public:
  using ChildBuilder = std::function<QWidget*(const MenuTextStyle& style)>;

  MenuEntryButton(ChildBuilder childBuilder, std::function<void()> onPressed,
                  MenuEntryOptions options = {});

  // One PopupMenuItem (no padding of its own, the config's height) around
  // buildChild().
  std::vector<QWidget*> build(bridge::WindowContext& window, const MenuConfig& config) override;
  // The button itself: `boxWidth` wide (when set), exactly the config's
  // height high, the child in the enabled or disabled style, made again when
  // `enabled` changes. Takes taps only while enabled: a tap closes the menu
  // (with dismissOnClicked), runs the dismiss callback, then onPressed. A
  // tap on a disabled button falls through to the item around it.
  QWidget* buildChild(bridge::WindowContext& window, const MenuConfig& config);

  const ChildBuilder& childBuilder() const { return childBuilder_; }
  const std::function<void()>& onPressed() const { return onPressed_; }

 private:
  ChildBuilder childBuilder_;
  std::function<void()> onPressed_;
};

// A text entry: the text as its child.
std::shared_ptr<MenuEntryButton> menuEntryText(const QString& text, std::function<void()> onPressed,
                                               MenuEntryOptions options = {});

class MenuEntryDivider : public MenuEntryBase {
 public:
  MenuEntryDivider() : MenuEntryBase({}) {}
  std::vector<QWidget*> build(bridge::WindowContext& window, const MenuConfig& config) override;
};

// A labelled check box. A tap on the row (when the entry was enabled as the
// row was made) or a change of the check box (while enabled) closes the menu
// with dismissOnClicked, then calls setOption with the new value. The check
// box shows the current value; the label keeps its style when disabled.
class MenuEntrySwitchBase : public MenuEntryBase {
 public:
  MenuEntrySwitchBase(QString text, MenuEntryOptions options,
                      SwitchType type = SwitchType::scheckbox);

  std::vector<QWidget*> build(bridge::WindowContext& window, const MenuConfig& config) override;

  virtual BoolObservable& currentValue() = 0;
  // Nothing for none.
  virtual bridge::Task<void> setOption(std::optional<bool> value) = 0;

  const QString& text() const { return text_; }
  SwitchType switchType() const { return type_; }
  // The label's style; set to the enabled style at the first build when not
  // given before.
  std::shared_ptr<Observable<MenuTextStyle>> textStyle;

 private:
  QString text_;
  SwitchType type_;
};

// A switch over asynchronous accessors (typically an option). It shows false
// until its first read (started when it is made) answers. setOption writes,
// then reads again and shows what the getter says, not what was asked for.
// A failing getter or setter leaves the shown value; the failure goes to the
// caller (spawn logs it).
class MenuEntrySwitch : public MenuEntrySwitchBase {
 public:
  using Getter = std::function<bridge::Task<bool>()>;
  using Setter = std::function<bridge::Task<void>(bool)>;

  static std::shared_ptr<MenuEntrySwitch> create(QString text, Getter getter, Setter setter,
                                                 MenuEntryOptions options = {});

  BoolObservable& currentValue() override { return optionValue_; }
  bridge::Task<void> setOption(std::optional<bool> value) override;

  // Use create(): the first read needs the shared owner.
  MenuEntrySwitch(QString text, Getter getter, Setter setter, MenuEntryOptions options);

 private:
  friend bridge::Task<void> readSwitchValue(std::shared_ptr<MenuEntrySwitch> entry);
  friend bridge::Task<void> writeSwitchValue(std::shared_ptr<MenuEntrySwitch> entry, bool value);
  Getter getter_;
  Setter setter_;
  BoolObservable optionValue_{false};
};

// A switch over a value the caller keeps: it starts at `current`; setOption
// waits for the setter, then shows the value written.
class MenuEntrySwitchSync : public MenuEntrySwitchBase {
 public:
  using Setter = std::function<bridge::Task<void>(bool)>;

  MenuEntrySwitchSync(QString text, bool current, Setter setter, MenuEntryOptions options = {});

  BoolObservable& currentValue() override { return optionValue_; }
  bridge::Task<void> setOption(std::optional<bool> value) override;

 private:
  friend bridge::Task<void> writeSyncSwitchValue(std::shared_ptr<MenuEntrySwitchSync> entry,
                                                 bool value);
  Setter setter_;
  BoolObservable optionValue_;
};

// Where a switch bound to an option keeps it.
enum class OptionStore { main, local };

// A switch bound to an option: it reads the option as a bool, writes it in
// its text form (option_rules.h), and is enabled exactly when the build does
// not fix the option.
std::shared_ptr<MenuEntrySwitch> optionMenuEntrySwitch(
    bridge::WindowContext& window, const QString& text, const QString& key,
    OptionStore store = OptionStore::main, bool dismissOnClicked = false,
    std::function<void()> dismissCallback = nullptr);

// Every entry's items, in order.
std::vector<QWidget*> buildMenuItems(bridge::WindowContext& window,
                                     const std::vector<std::shared_ptr<MenuEntryBase>>& entries,
                                     const MenuConfig& config);

}  // namespace tellmora::desktop
