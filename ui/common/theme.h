// The two themes of every window (light and dark), the application's named
// colours they carry, the theme-mode preference and its per-window state.
//
// Values: ThemeData holds what differs from the toolkit's defaults; the light
// and dark sets are constants. theme_style.h turns one into a palette and a
// style sheet; the widgets layer applies that to a window's top-level widgets.
//
// MyTheme: one per window (WindowContext slot), on that window's loop only.
// It holds the mode of the window's view and says which theme is in force.
// Its `changed` signal is the one notice that the window must repaint.
#pragma once

#include "bridge/event_map.h"
#include "bridge/host_channel.h"
#include "bridge/task.h"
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
  QColor meBadge;         // the current user's badge in the group list
  QColor toastBg;
  QColor toastText;
  QColor divider;         // dividers of the remote toolbar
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
  QColor hoverColor;           // title-row icon buttons
  QColor closeHoverColor;      // behind a tab's close mark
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

// Dialog spacings: before dialog buttons (24 at the start side), around a
// title, and around the content (bottom 20 with action buttons, 24 without).
// QMargins are left, top, right, bottom; start is left here (left-to-right).
inline QMargins dialogButtonPadding() { return {24, 0, 0, 0}; }
inline QMargins dialogTitlePadding() { return {24, 24, 24, 0}; }
inline QMargins dialogContentPadding(bool hasActions) { return {24, 24, 24, hasActions ? 20 : 24}; }

}  // namespace tellmora
