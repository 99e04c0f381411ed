// The two themes of every window (light and dark), the application's named
// colours they carry (those fixed in both: common/theme_colors.h), the
// theme-mode preference and its per-window state.
//
// Values: ThemeData holds what differs from the toolkit's defaults; the light
// and dark sets are constants. theme_style.h turns one into a palette and a
// style sheet; common/widgets/theme_apply.h puts that on a window's
// top-level widget.
//
// MyTheme: one per window (a WindowContext slot), on that window's loop
// only. It holds the mode of the window's view and says which theme is in
// force; its `changed` signal is the one notice that the window repaints.
#pragma once

#include "bridge/event_map.h"
#include "bridge/task.h"
#include "common/theme_colors.h"
#include "platform/platform_brightness.h"

#include <QColor>
#include <QMargins>
#include <QObject>
#include <QString>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora {

using platform::Brightness;

enum class ThemeMode { light, dark, system };

// "light", "dark" or "system".
QString themeModeName(ThemeMode mode);
// The stored "theme" option: "light" and "dark" name their modes, anything
// else (the empty text too) is the system mode.
ThemeMode themeModeFromOption(const QString& value);

// `color` at `percent` % opacity (alpha rounded to the nearest of 0..255).
QColor withOpacity(const QColor& color, int percent);
// Channel-wise interpolation of two colours at t (0: a, 1: b), rounded.
QColor lerpColor(const QColor& a, const QColor& b, double t);

// A set of extra theme values of its own type; interpolating with a set of
// another type keeps this one.
class ThemeExtension {
 public:
  virtual ~ThemeExtension() = default;
  bool operator==(const ThemeExtension&) const = default;
};

// The application's named colours.
class ColorThemeExtension : public ThemeExtension {
 public:
  static ColorThemeExtension light();
  static ColorThemeExtension dark();

  ColorThemeExtension lerp(const ThemeExtension* other, double t) const;
  bool operator==(const ColorThemeExtension&) const = default;

  QColor border;          // tabbed windows
  QColor comboBoxBorder;  // drop-down choosers
  QColor toolbarBorder;   // remote toolbar
  QColor highlight;       // selected entry of the group lists
  QColor dragIndicator;   // drag handle of the floating toolbar
  QColor shadow;          // shadow of the remote toolbar
  QColor errorBannerBg;
  QColor meBadge;  // the current user's badge in the group list
  QColor toastBg;
  QColor toastText;
  QColor divider;  // dividers of the remote toolbar
};

// The tab shell's colours.
class TabbarTheme : public ThemeExtension {
 public:
  static TabbarTheme light();
  static TabbarTheme dark();

  TabbarTheme lerp(const ThemeExtension* other, double t) const;
  bool operator==(const TabbarTheme&) const = default;

  QColor selectedTabIconColor;
  QColor unSelectedTabIconColor;
  QColor selectedTextColor;
  QColor unSelectedTextColor;
  QColor selectedIconColor;    // close mark of the selected tab
  QColor unSelectedIconColor;  // close mark of other tabs
  QColor dividerColor;
  QColor hoverColor;       // title-row icon buttons
  QColor closeHoverColor;  // behind a tab's close mark
  QColor selectedTabBackgroundColor;
};

struct ColorScheme {
  QColor primary, secondary, onPrimary, onSecondary, error, onError;
  QColor surface, onSurface, background, onBackground;
};

// An invalid colour means "the toolkit's default" wherever it appears below.
struct ButtonStyle {
  QColor background{};
  QColor text{};
  QColor disabledText{};
  QColor disabledBackground{};
  QColor border{};
  double borderWidth = 0;
  int cornerRadius = 0;
  bool splash = true;
};

struct TextStyle {
  int size = 14;
  QColor color{};
  double lineHeight = 0;  // 0: the font's own
  bool bold = false;
};

struct TextTheme {
  TextStyle titleLarge, titleSmall, bodyMedium, bodySmall, labelLarge;
};

struct ScrollbarTheme {
  int thickness = 6;
  int crossAxisMargin = 4;
  QColor thumbDragged{}, thumbHovered{}, thumb{};
};

struct DialogTheme {
  int elevation = 15;
  int cornerRadius = 18;
  QColor borderColor;
  int borderWidth = 1;
};

struct InputTheme {
  bool dense = true;
  QColor fill;
  int cornerRadius = 8;
};

struct PopupMenuTheme {
  QColor background{};
  QColor border{};
  int cornerRadius = 8;
};

struct ThemeData {
  Brightness brightness = Brightness::light;
  QColor primaryColor;
  ColorScheme colorScheme;
  QString fontFamily;          // the bundled family
  QString fallbackFontFamily;  // when the bundled one is missing
  QColor scaffoldBackground;   // page background
  QColor cardColor;
  QColor hoverColor;
  QColor hintColor;
  QColor splashColor;     // transparent: no touch feedback
  QColor highlightColor;  // transparent
  int tooltipWaitMs = 1500;
  DialogTheme dialog;
  InputTheme input;
  ButtonStyle filledButton, outlinedButton, textButton;
  PopupMenuTheme popupMenu;
  QColor menuBarBackground;
  int listTileCornerRadius = 5;
  int checkboxCornerRadius = 5;
  bool checkboxSplash = false;
  int radioSplashRadius = 0;
  int switchSplashRadius = 0;
  QColor tabLabelColor;
  QColor appBarBackground;
  bool appBarShadow = false;
  QColor bottomNavigationBackground;
  TextTheme text;
  ScrollbarTheme scrollbar;
  bool material3 = false;
  ColorThemeExtension colors;
  TabbarTheme tabbar;

  bool isDark() const { return brightness == Brightness::dark; }
};

inline constexpr char kBundledFontFamily[] = "Vazirmatn";
inline constexpr char kFallbackFontFamily[] = "DejaVu Sans";

ThemeData makeLightTheme();
ThemeData makeDarkTheme();

// The theme state of one window. Made on first use (MyTheme::of); reads the
// core's local option "theme" and the window's platform brightness.
//
// The view mode is what the window shows: light, dark, or system (following
// the platform's brightness). `changed` is emitted whenever the theme in
// force (theme()) switches between light and dark.
//
// In the main window a platform brightness change, while the preference is
// the system mode, also sets the view to that brightness, sends the
// title-bar appearance and tells the core ("dark" or "light"), so the other
// windows follow through their "theme" events.
class MyTheme : public QObject {
  Q_OBJECT
 public:
  explicit MyTheme(bridge::WindowContext& window);
  ~MyTheme() override;

  static MyTheme& of(bridge::WindowContext& window);

  const ThemeData& lightTheme() const { return light_; }
  const ThemeData& darkTheme() const { return dark_; }

  // The local option "theme": "light", "dark", anything else system. A
  // failed read is logged and counts as system.
  ThemeMode getThemeModePreference();
  // The preference, with system resolved by the platform's brightness.
  ThemeMode currentThemeMode();

  ThemeMode viewMode() const { return viewMode_; }
  bool isDark() const;
  const ThemeData& theme() const { return isDark() ? dark_ : light_; }
  const ColorThemeExtension& color() const { return theme().colors; }
  const TabbarTheme& tabbar() const { return theme().tabbar; }

  // The view's first mode: currentThemeMode(). Only the first call acts.
  void startView();
  // Switches the view at once (no core call, nothing stored).
  void setViewMode(ThemeMode mode);

  // Switches the view; in the main window then stores the option "theme"
  // (the system mode as "system" in a custom client, else as the empty
  // text), tells the core (main_change_theme with the mode's name) and,
  // without waiting, sends the title-bar appearance. Failed core calls are
  // logged; the later steps still run. Never throws.
  bridge::Task<void> changeDarkMode(ThemeMode mode);
  // The core's "theme" event of the other windows: its text "dark" chooses
  // the mode ("light", "dark", any other text system); without a text
  // "dark" nothing changes.
  bridge::Task<void> onThemeEvent(bridge::EventMap event);

  Q_SIGNAL void changed();

 private:
  void onPlatformBrightnessChanged();
  void setViewModeNotifying(ThemeMode mode, bool wasDark);
  QString systemOptionValue();

  bridge::WindowContext& window_;
  ThemeData light_;
  ThemeData dark_;
  platform::PlatformBrightness& brightness_;
  ThemeMode viewMode_ = ThemeMode::system;
  bool viewStarted_ = false;
};

// Sends the title-bar appearance of the preference to the host
// ("setWindowTheme" {"themeName": "light" or "dark"}); nothing for the
// system mode. The host's answer is not read. Never throws.
bridge::Task<void> updateSystemWindowTheme(bridge::WindowContext& window);

// Dialog spacings: before dialog buttons (24 at the start side), around a
// title, and around the content (bottom 20 with action buttons, 24 without).
// QMargins are left, top, right, bottom; start is left here (left-to-right).
inline QMargins dialogButtonPadding() { return {24, 0, 0, 0}; }
inline QMargins dialogTitlePadding() { return {24, 24, 24, 0}; }
inline QMargins dialogContentPadding(bool hasActions) { return {24, 24, 24, hasActions ? 20 : 24}; }

}  // namespace tellmora
