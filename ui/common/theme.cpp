/*
 * Builds the light and dark value sets and runs the per-window state that picks between them. A
 * mode starts as the text of the local option, is parsed into a ThemeMode, resolved against the
 * platform's brightness where it says system, and stored as the view mode; isDark() then decides
 * which set is in force. Changes come from a direct call, from the core's event or from the
 * platform. Each path updates the view before anything is sent, and only the main window goes on
 * to the core and the host. The core's calls and the host's answer may fail without undoing the
 * view.
 */
#include "common/theme.h"

#include "bridge/alive.h"
#include "bridge/host_channel.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QtGlobal>

#include <exception>

namespace tellmora {

namespace {

Q_LOGGING_CATEGORY(lcTheme, "tellmora.theme", QtInfoMsg)

constexpr char kThemeOption[] = "theme";

// fromRgba keeps the alpha byte. QColor's constructor from a QRgb ignores it, which would turn
// kTransparent into opaque black.
QColor argb(QRgb value) { return QColor::fromRgba(value); }

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;
// Alpha 0 is still a valid QColor, so it counts as a chosen colour and not as the invalid one that
// stands for the toolkit's default.
constexpr QRgb kTransparent = 0x00000000;

// Named palette entries the themes use.
constexpr QRgb kGrey100 = 0xFFF5F5F5;
constexpr QRgb kGrey300 = 0xFFE0E0E0;
constexpr QRgb kGrey500 = 0xFF9E9E9E;
constexpr QRgb kGrey700 = 0xFF616161;
constexpr QRgb kGrey800 = 0xFF424242;
constexpr QRgb kGrey900 = 0xFF212121;
constexpr QRgb kGreenAccent200 = 0xFF69F0AE;

// Rounds to nearest and clamps, so a t outside 0..1 cannot leave the channel range: from 204 to 85
// at t 0.5 is 144.5, giving 145; from 0 to 200 at t 1.5 is 300, giving 255.
int lerpChannel(int a, int b, double t) { return qBound(0, qRound(a + (b - a) * t), 255); }

}  // namespace

// The system mode leaves the switch and shares the final return. With no default label, compilers
// that check enum switches can report a newly added mode.
QString themeModeName(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::light:
      return QStringLiteral("light");
    case ThemeMode::dark:
      return QStringLiteral("dark");
    case ThemeMode::system:
      break;
  }
  return QStringLiteral("system");
}

// The comparison is exact and case-sensitive: "Dark" is read as system. The names are those
// themeModeName writes, so a stored mode reads back as itself.
ThemeMode themeModeFromOption(const QString& value) {
  if (value == QLatin1String("light")) return ThemeMode::light;
  if (value == QLatin1String("dark")) return ThemeMode::dark;
  return ThemeMode::system;
}

// Replaces the alpha and does not multiply the one the colour had. 87 % is 221.85, so alpha 222;
// 12 % is 30.6, so 31. Percentages outside 0..100 end at 0 or 255.
QColor withOpacity(const QColor& color, int percent) {
  QColor result = color;
  result.setAlpha(qBound(0, qRound(percent * 255 / 100.0), 255));
  return result;
}

// Each channel moves on its own, without weighting the colour by its alpha: the light and dark
// toast backgrounds at t 0.5 give grey 128 with alpha 60. The result is a valid colour even when
// an input was not, so "toolkit's default" does not survive interpolation.
QColor lerpColor(const QColor& a, const QColor& b, double t) {
  return QColor(lerpChannel(a.red(), b.red(), t), lerpChannel(a.green(), b.green(), t),
                lerpChannel(a.blue(), b.blue(), t), lerpChannel(a.alpha(), b.alpha(), t));
}

ColorThemeExtension ColorThemeExtension::light() {
  ColorThemeExtension c;
  c.border = argb(0xFFCCCCCC);
  c.comboBoxBorder = argb(0xFFBBBBBB);
  c.toolbarBorder = withOpacity(argb(kBlack), 26);
  c.highlight = argb(0xFFE5E5E5);
  c.dragIndicator = argb(kGrey800);
  c.shadow = argb(kBlack);
  c.errorBannerBg = argb(0xFFFDEEEB);
  c.meBadge = argb(kGreenColor);
  // The fourth argument is an alpha of 0..255, not a percentage as in withOpacity: 60 is about 24
  // % opaque.
  c.toastBg = QColor(0, 0, 0, 60);
  c.toastText = argb(kWhite);
  c.divider = withOpacity(argb(kBlack), 38);
  return c;
}

// Overlays and dividers swap black for white here, so that they still stand out on dark surfaces.
ColorThemeExtension ColorThemeExtension::dark() {
  ColorThemeExtension c;
  c.border = argb(0xFF555555);
  c.comboBoxBorder = argb(0xFFE5E5E5);
  c.toolbarBorder = withOpacity(argb(kWhite), 24);
  c.highlight = argb(0xFF3F3F3F);
  c.dragIndicator = argb(kGrey500);
  c.shadow = argb(kGrey500);
  c.errorBannerBg = argb(0xFF470F2D);
  c.meBadge = argb(kGreenAccent200);
  c.toastBg = QColor(255, 255, 255, 60);
  c.toastText = argb(kBlack);
  c.divider = withOpacity(argb(kWhite), 38);
  return c;
}

// A null `other` fails the cast just as a set of another type does, and both give a copy of this
// set whatever t is. The result starts with invalid colours, so a colour added to the class needs
// a line here, in light() and in dark().
ColorThemeExtension ColorThemeExtension::lerp(const ThemeExtension* other, double t) const {
  const auto* to = dynamic_cast<const ColorThemeExtension*>(other);
  if (!to) return *this;
  ColorThemeExtension c;
  c.border = lerpColor(border, to->border, t);
  c.comboBoxBorder = lerpColor(comboBoxBorder, to->comboBoxBorder, t);
  c.toolbarBorder = lerpColor(toolbarBorder, to->toolbarBorder, t);
  c.highlight = lerpColor(highlight, to->highlight, t);
  c.dragIndicator = lerpColor(dragIndicator, to->dragIndicator, t);
  c.shadow = lerpColor(shadow, to->shadow, t);
  c.errorBannerBg = lerpColor(errorBannerBg, to->errorBannerBg, t);
  c.meBadge = lerpColor(meBadge, to->meBadge, t);
  c.toastBg = lerpColor(toastBg, to->toastBg, t);
  c.toastText = lerpColor(toastText, to->toastText, t);
  c.divider = lerpColor(divider, to->divider, t);
  return c;
}

TabbarTheme TabbarTheme::light() {
  TabbarTheme c;
  c.selectedTabIconColor = argb(kAccentColor);
  c.unSelectedTabIconColor = argb(0xFFA2CBF1);
  c.selectedTextColor = argb(0xFF000000);
  c.unSelectedTextColor = argb(0xFF707070);
  c.selectedIconColor = argb(0xFF1A1A1A);
  c.unSelectedIconColor = argb(0xFF606060);
  c.dividerColor = argb(0xFFEEEEEE);
  // Alpha 138 of 255, about 54 % white, so the title row behind shows through. The selected tab
  // uses the same tint.
  c.hoverColor = QColor(255, 255, 255, 138);
  c.closeHoverColor = argb(0xFFFFFFFF);
  c.selectedTabBackgroundColor = QColor(255, 255, 255, 138);
  return c;
}

TabbarTheme TabbarTheme::dark() {
  TabbarTheme c;
  c.selectedTabIconColor = argb(kAccentColor);
  c.unSelectedTabIconColor = argb(0xFF1E4162);
  c.selectedTextColor = argb(0xFFFFFFFF);
  c.unSelectedTextColor = argb(0xFFC0C0C0);
  c.selectedIconColor = argb(0xFFC0C0C0);
  c.unSelectedIconColor = argb(0xFFFFFFFF);
  c.dividerColor = argb(0xFF404040);
  // Alpha 66 of 255 is about 26 % black, a weaker tint than the light theme's 54 % white.
  c.hoverColor = QColor(0, 0, 0, 66);
  c.closeHoverColor = argb(0xFF000000);
  c.selectedTabBackgroundColor = QColor(0, 0, 0, 66);
  return c;
}

// Follows the rules of ColorThemeExtension::lerp. The two sets do not mix: given a
// ColorThemeExtension, this returns its own colours unchanged.
TabbarTheme TabbarTheme::lerp(const ThemeExtension* other, double t) const {
  const auto* to = dynamic_cast<const TabbarTheme*>(other);
  if (!to) return *this;
  TabbarTheme c;
  c.selectedTabIconColor = lerpColor(selectedTabIconColor, to->selectedTabIconColor, t);
  c.unSelectedTabIconColor = lerpColor(unSelectedTabIconColor, to->unSelectedTabIconColor, t);
  c.selectedTextColor = lerpColor(selectedTextColor, to->selectedTextColor, t);
  c.unSelectedTextColor = lerpColor(unSelectedTextColor, to->unSelectedTextColor, t);
  c.selectedIconColor = lerpColor(selectedIconColor, to->selectedIconColor, t);
  c.unSelectedIconColor = lerpColor(unSelectedIconColor, to->unSelectedIconColor, t);
  c.dividerColor = lerpColor(dividerColor, to->dividerColor, t);
  c.hoverColor = lerpColor(hoverColor, to->hoverColor, t);
  c.closeHoverColor = lerpColor(closeHoverColor, to->closeHoverColor, t);
  c.selectedTabBackgroundColor =
      lerpColor(selectedTabBackgroundColor, to->selectedTabBackgroundColor, t);
  return c;
}

ThemeData makeLightTheme() {
  ThemeData t;
  t.brightness = Brightness::light;
  t.primaryColor = argb(kAccentColor);
  // Filled by position, so the order must match ColorScheme: primary, secondary, onPrimary,
  // onSecondary, error, onError, surface, onSurface, background, onBackground. All are QColor, so
  // a swapped pair still compiles.
  t.colorScheme = {argb(kAccentColor), argb(kAccentColor), argb(kWhite), argb(kBlack),
                   argb(0xFFB00020),   argb(kWhite),       argb(kWhite), argb(kBlack),
                   argb(kWhite),       argb(kBlack)};
  t.fontFamily = QString::fromLatin1(kBundledFontFamily);
  t.fallbackFontFamily = QString::fromLatin1(kFallbackFontFamily);
  t.scaffoldBackground = argb(0xFFF2F3F5);
  t.cardColor = argb(kWhite);
  t.hoverColor = argb(0xFFE0E0E0);
  t.hintColor = argb(0xFFAAAAAA);
  t.splashColor = argb(kTransparent);
  t.highlightColor = argb(kTransparent);
  t.dialog.borderColor = argb(kWhite);
  t.input.fill = argb(kWhite);
  // The disabled colours are left invalid on purpose of the default: buttonRules then derives them
  // from onSurface, here black at 38 % for the text and at 12 % for the background.
  t.filledButton = {.background = argb(kAccentColor), .text = argb(kWhite), .cornerRadius = 8};
  t.outlinedButton = {.background = argb(kWhite),
                      .text = withOpacity(argb(kBlack), 87),
                      .border = withOpacity(argb(kBlack), 12),
                      .borderWidth = 1,
                      .cornerRadius = 8};
  t.textButton = {.text = argb(kAccentColor), .cornerRadius = 18, .splash = false};
  t.popupMenu = {.background = argb(kWhite), .border = argb(0xFFECECEC), .cornerRadius = 8};
  t.menuBarBackground = argb(kWhite);
  t.tabLabelColor = withOpacity(argb(kBlack), 87);
  t.appBarBackground = argb(kAccentColor);
  t.bottomNavigationBackground = argb(kWhite);
  // bodyMedium's colour is more than a label colour: the style sheet and the palette take their
  // general text colour from it.
  const QColor body = withOpacity(argb(kBlack), 87);
  t.text.titleLarge = {.size = 19, .color = body};
  t.text.titleSmall = {.size = 14, .color = body};
  t.text.bodyMedium = {.size = 14, .color = body, .lineHeight = 1.25};
  t.text.bodySmall = {.size = 12, .color = body, .lineHeight = 1.25};
  // The mask drops the accent's alpha byte and puts 0xAA in its place: 0xFFF64908 becomes
  // 0xAAF64908, about two thirds opaque.
  t.text.labelLarge = {.size = 16, .color = argb((kAccentColor & 0x00FFFFFFu) | 0xAA000000u)};
  // The thumb darkens from idle to hovered to dragged; the dark theme runs the other way, towards
  // white.
  t.scrollbar = {
      .thumbDragged = argb(kGrey900), .thumbHovered = argb(kGrey700), .thumb = argb(kGrey500)};
  t.colors = ColorThemeExtension::light();
  t.tabbar = TabbarTheme::light();
  return t;
}

ThemeData makeDarkTheme() {
  ThemeData t;
  t.brightness = Brightness::dark;
  t.primaryColor = argb(kAccentColor);
  // One colour for cards, dialogs, input fields, menus and outlined buttons. The dialog border
  // uses it too, so the border does not show against its dialog.
  const QColor surface = argb(0xFF24252B);
  // Same positional order as in the light theme. onPrimary is black here, which makes selected
  // text black on the accent wherever the style takes it from the scheme.
  t.colorScheme = {argb(kAccentColor), argb(kAccentColor), argb(kBlack), argb(kBlack),
                   argb(0xFFCF6679),   argb(kBlack),       surface,      argb(kWhite),
                   argb(0xFF121212),   argb(kWhite)};
  t.fontFamily = QString::fromLatin1(kBundledFontFamily);
  t.fallbackFontFamily = QString::fromLatin1(kFallbackFontFamily);
  t.scaffoldBackground = argb(0xFF18191E);
  t.cardColor = surface;
  t.hoverColor = argb(0xFF2D2E35);
  t.hintColor = argb(kRedColor);
  t.splashColor = argb(kTransparent);
  t.highlightColor = argb(kTransparent);
  t.dialog.borderColor = surface;
  t.input.fill = surface;
  // 70 % is 178.5 and rounds up to alpha 179. Disabled outlined and text buttons use it as well,
  // so their labels look the same enabled or disabled.
  const QColor white70 = withOpacity(argb(kWhite), 70);
  t.filledButton = {.background = argb(kAccentColor),
                    .text = argb(kWhite),
                    .disabledText = white70,
                    .disabledBackground = withOpacity(argb(kWhite), 10),
                    .cornerRadius = 8};
  t.outlinedButton = {.background = surface,
                      .text = white70,
                      .disabledText = white70,
                      .border = withOpacity(argb(kWhite), 12),
                      .borderWidth = 0.5,
                      .cornerRadius = 8};
  t.textButton = {.text = white70, .disabledText = white70, .cornerRadius = 18, .splash = false};
  t.popupMenu = {.background = surface, .border = withOpacity(argb(kWhite), 24), .cornerRadius = 8};
  t.menuBarBackground = argb(0xFF121212);
  t.tabLabelColor = white70;
  t.appBarBackground = argb(kAccentColor);
  t.bottomNavigationBackground = argb(0xFF2D2E35);
  // The text styles set no colour, so general text falls back to onBackground, white. Setting
  // bodyMedium's colour here would recolour the palette and the whole style sheet.
  t.text.titleLarge = {.size = 19};
  t.text.titleSmall = {.size = 14};
  t.text.bodyMedium = {.size = 14, .lineHeight = 1.25};
  t.text.bodySmall = {.size = 12, .lineHeight = 1.25};
  t.text.labelLarge = {.size = 16, .bold = true};
  t.scrollbar = {
      .thumbDragged = argb(kGrey100), .thumbHovered = argb(kGrey300), .thumb = argb(kGrey500)};
  t.colors = ColorThemeExtension::dark();
  t.tabbar = TabbarTheme::dark();
  return t;
}

// Both sets are built once and kept for the object's life, so references from theme(), color() and
// tabbar() stay valid while it lives, though after a switch they still point to the earlier set.
// Until startView or setViewMode runs, the view mode is system and isDark() follows the platform.
MyTheme::MyTheme(bridge::WindowContext& window)
    : window_(window),
      light_(makeLightTheme()),
      dark_(makeDarkTheme()),
      brightness_(platform::platformBrightness(window)) {
  connect(&brightness_, &platform::PlatformBrightness::brightnessChanged, this,
          &MyTheme::onPlatformBrightnessChanged);
}

MyTheme::~MyTheme() = default;

MyTheme& MyTheme::of(bridge::WindowContext& window) { return window.slot<MyTheme>(); }

// Asks the core on every call and caches nothing, so a newly stored option is seen at the next
// call. The try also covers bind().
ThemeMode MyTheme::getThemeModePreference() {
  try {
    return themeModeFromOption(
        window_.bind().mainGetLocalOption(QString::fromLatin1(kThemeOption)));
  } catch (const std::exception& e) {
    qCWarning(lcTheme) << "reading the theme option failed:" << e.what();
    return ThemeMode::system;
  }
}

// Never returns system: with the option empty and a dark platform the result is dark, while an
// option "light" wins over that same platform.
ThemeMode MyTheme::currentThemeMode() {
  const ThemeMode preference = getThemeModePreference();
  if (preference != ThemeMode::system) return preference;
  return brightness_.brightness() == Brightness::light ? ThemeMode::light : ThemeMode::dark;
}

bool MyTheme::isDark() const {
  if (viewMode_ == ThemeMode::system) return brightness_.brightness() == Brightness::dark;
  return viewMode_ == ThemeMode::dark;
}

// setViewMode raises the same flag, so a mode chosen before the first start is not overwritten by
// the preference. The stored mode is already resolved; from then on isDark() no longer reads the
// platform's brightness.
void MyTheme::startView() {
  if (viewStarted_) return;
  viewStarted_ = true;
  setViewMode(currentThemeMode());
}

void MyTheme::setViewMode(ThemeMode mode) {
  viewStarted_ = true;
  // isDark() is evaluated before the call replaces the mode, so it describes the old view. Going
  // from system to dark on a dark platform changes the mode but emits nothing.
  setViewModeNotifying(mode, isDark());
}

// The caller supplies wasDark because after a platform change isDark() would already answer with
// the new brightness and the switch would go unnoticed.
void MyTheme::setViewModeNotifying(ThemeMode mode, bool wasDark) {
  viewMode_ = mode;
  if (isDark() != wasDark) Q_EMIT changed();
}

// The answer is cached on the window only after a successful call. A failure returns the empty
// text, as for an ordinary build, and the next call asks again.
QString MyTheme::systemOptionValue() {
  if (!window_.cachedIsCustomClient) {
    try {
      window_.cachedIsCustomClient = window_.bind().isCustomClient();
    } catch (const std::exception& e) {
      qCWarning(lcTheme) << "is_custom_client failed:" << e.what();
      return {};
    }
  }
  return *window_.cachedIsCustomClient ? themeModeName(ThemeMode::system) : QString();
}

bridge::Task<void> MyTheme::changeDarkMode(ThemeMode mode) {
  setViewMode(mode);
  // Other windows stop here with only their view changed. This also keeps onThemeEvent from
  // sending the mode back to the core from those windows.
  if (window_.desktopType() != bridge::DesktopType::main) co_return;
  // The stored text and the name sent below can differ: for the system mode an ordinary build
  // stores the empty text but sends "system". Both are read back as system.
  const QString stored = mode == ThemeMode::system ? systemOptionValue() : themeModeName(mode);
  try {
    bridge::Task<void> store = bridge::alive(
        this, window_.bind().mainSetLocalOption(QString::fromLatin1(kThemeOption), stored));
    co_await std::move(store);
  } catch (const std::exception& e) {
    qCWarning(lcTheme) << "storing the theme failed:" << e.what();
  }
  // A separate try, so the core is told of the mode even when storing it failed.
  try {
    bridge::Task<void> tell =
        bridge::alive(this, window_.bind().mainChangeTheme(themeModeName(mode)));
    co_await std::move(tell);
  } catch (const std::exception& e) {
    qCWarning(lcTheme) << "main_change_theme failed:" << e.what();
  }
  // Must come after the store: updateSystemWindowTheme reads the preference again, and started
  // earlier it could send the previous one.
  bridge::spawn(updateSystemWindowTheme(window_), "updateSystemWindowTheme");
}

bridge::Task<void> MyTheme::onThemeEvent(bridge::EventMap event) {
  const zel::json::Value* dark = event.value(QStringLiteral("dark"));
  // A missing value and one that is not text, such as a JSON true, are both ignored.
  if (!dark || !dark->is_string()) co_return;
  bridge::Task<void> change =
      changeDarkMode(themeModeFromOption(QString::fromStdString(dark->as_string())));
  co_await std::move(change);
}

void MyTheme::onPlatformBrightnessChanged() {
  const bool dark = brightness_.brightness() == Brightness::dark;
  // Before the change a view that follows the system showed the other one.
  const bool wasDark = viewMode_ == ThemeMode::system ? !dark : isDark();
  // Asks for the stored preference and not the view mode, because startView has already turned a
  // system preference into light or dark.
  if (window_.desktopType() == bridge::DesktopType::main &&
      getThemeModePreference() == ThemeMode::system) {
    // If the view was light and the platform turns dark, wasDark is false and the new mode is
    // dark, so `changed` fires. viewStarted_ stays as it was, so a later startView still acts.
    setViewModeNotifying(dark ? ThemeMode::dark : ThemeMode::light, wasDark);
    bridge::spawn(updateSystemWindowTheme(window_), "updateSystemWindowTheme");
    // Covers bind() and starting the call. Nothing is awaited, so a later failure of the task does
    // not reach this catch.
    try {
      bridge::spawn(
          window_.bind().mainChangeTheme(themeModeName(dark ? ThemeMode::dark : ThemeMode::light)),
          "main_change_theme");
    } catch (const std::exception& e) {
      qCWarning(lcTheme) << "main_change_theme failed:" << e.what();
    }
    return;
  }
  // A view fixed to light or dark is unaffected by the platform; only one still in the system mode
  // has to repaint.
  if (viewMode_ == ThemeMode::system) Q_EMIT changed();
}

// Goes by the stored preference, not by what the view shows. The window is held by reference
// across the await, so it must outlive the task.
bridge::Task<void> updateSystemWindowTheme(bridge::WindowContext& window) {
  const ThemeMode preference = MyTheme::of(window).getThemeModePreference();
  if (preference == ThemeMode::system) co_return;
  const auto theme = preference == ThemeMode::dark ? bridge::SystemWindowTheme::Dark
                                                   : bridge::SystemWindowTheme::Light;
  bridge::Task<void> send = window.hostChannel().changeSystemWindowTheme(theme);
  try {
    co_await std::move(send);
  } catch (const std::exception& e) {
    qCWarning(lcTheme) << "setWindowTheme failed:" << e.what();
  }
}

}  // namespace tellmora
