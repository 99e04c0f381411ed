/*
 * Checks the theme values and the toolkit objects built from them. The colour sets are tested
 * through tables that pair a field's name with a getter, so one template can run the same
 * interpolation checks on both set types and name the field that fails. The remaining tests
 * compare chosen colours, dialog margins and option texts with literal values. Tests that build a
 * palette or a font call guiApp first; the others work on plain values and need no application
 * object.
 */
#include "common/theme.h"
#include "common/theme_style.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace tellmora {
namespace {

// Fonts and palettes need the GUI application.
void guiApp() {
  // Qt allows one application object per process, so a second call returns early and the tests can
  // run in any order or alone. QGuiApplication keeps references to argc and argv, which must stay
  // valid as long as it exists; hence the statics. The object is never deleted and serves later
  // tests too.
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "app_theme_test";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);
}

TEST(ThemeModeTest, OptionTextsAndNames) {
  struct Row {
    const char* option;
    ThemeMode mode;
  };
  // Matching is exact: a capital letter or a trailing space makes the text unknown, and unknown
  // texts read as system, just as the empty one does.
  const std::vector<Row> rows = {{"light", ThemeMode::light}, {"dark", ThemeMode::dark},
                                 {"", ThemeMode::system},     {"system", ThemeMode::system},
                                 {"Dark", ThemeMode::system}, {"dark ", ThemeMode::system}};
  for (const auto& row : rows) {
    EXPECT_EQ(themeModeFromOption(QString::fromLatin1(row.option)), row.mode) << row.option;
  }
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark, ThemeMode::system}) {
    EXPECT_EQ(themeModeFromOption(themeModeName(mode)), mode);
  }
  // The round trip above can't pin this name: since unknown texts also read as system, a misspelt
  // name for it would still come back as the same mode.
  EXPECT_EQ(themeModeName(ThemeMode::system), QStringLiteral("system"));
}

// Every named colour of a set, for checks that must cover each field.
template <class Set>
using Fields = std::vector<std::pair<const char*, std::function<QColor(const Set&)>>>;

// A field is only checked if it has a row here, so a colour added to the set needs one too. The
// generic lambdas fit the std::function signature of Fields, which lets sets of either type share
// the checks below.
Fields<ColorThemeExtension> colorFields() {
  return {{"border", [](const auto& c) { return c.border; }},
          {"comboBoxBorder", [](const auto& c) { return c.comboBoxBorder; }},
          {"toolbarBorder", [](const auto& c) { return c.toolbarBorder; }},
          {"highlight", [](const auto& c) { return c.highlight; }},
          {"dragIndicator", [](const auto& c) { return c.dragIndicator; }},
          {"shadow", [](const auto& c) { return c.shadow; }},
          {"errorBannerBg", [](const auto& c) { return c.errorBannerBg; }},
          {"meBadge", [](const auto& c) { return c.meBadge; }},
          {"toastBg", [](const auto& c) { return c.toastBg; }},
          {"toastText", [](const auto& c) { return c.toastText; }},
          {"divider", [](const auto& c) { return c.divider; }}};
}

Fields<TabbarTheme> tabbarFields() {
  return {
      {"selectedTabIconColor", [](const auto& c) { return c.selectedTabIconColor; }},
      {"unSelectedTabIconColor", [](const auto& c) { return c.unSelectedTabIconColor; }},
      {"selectedTextColor", [](const auto& c) { return c.selectedTextColor; }},
      {"unSelectedTextColor", [](const auto& c) { return c.unSelectedTextColor; }},
      {"selectedIconColor", [](const auto& c) { return c.selectedIconColor; }},
      {"unSelectedIconColor", [](const auto& c) { return c.unSelectedIconColor; }},
      {"dividerColor", [](const auto& c) { return c.dividerColor; }},
      {"hoverColor", [](const auto& c) { return c.hoverColor; }},
      {"closeHoverColor", [](const auto& c) { return c.closeHoverColor; }},
      {"selectedTabBackgroundColor", [](const auto& c) { return c.selectedTabBackgroundColor; }}};
}

// Half a step of tolerance accepts rounding either way. For toastBg, black and white at alpha 60,
// the exact middle is 127.5 in red, green and blue, so 127 and 128 both pass, while alpha must
// stay 60.
void expectMidpoint(const QColor& mid, const QColor& a, const QColor& b, const char* field) {
  const int channels[][3] = {{mid.red(), a.red(), b.red()},
                             {mid.green(), a.green(), b.green()},
                             {mid.blue(), a.blue(), b.blue()},
                             {mid.alpha(), a.alpha(), b.alpha()}};
  for (const auto& c : channels) {
    EXPECT_LE(std::abs(c[0] - (c[1] + c[2]) / 2.0), 0.5) << field;
  }
}

// Interpolates once at 0.5 and reads each listed field from the result, then asks for both ends. A
// field that lerp forgets or takes from another member misses its own midpoint, and the name in
// the message tells which one it was.
template <class Set>
void expectLerpCoversEveryField(const Set& light, const Set& dark, const Fields<Set>& fields) {
  const Set mid = light.lerp(&dark, 0.5);
  for (const auto& [name, get] : fields) {
    expectMidpoint(get(mid), get(light), get(dark), name);
    // The two ends are the sets themselves.
    EXPECT_EQ(get(light.lerp(&dark, 0.0)).rgba(), get(light).rgba()) << name;
    EXPECT_EQ(get(light.lerp(&dark, 1.0)).rgba(), get(dark).rgba()) << name;
    // Each field differs between the sets, so a swapped field shows.
    if (get(light) != get(dark)) {
      // The guard is needed because a colour that is the same in both sets has that same colour as
      // its midpoint, and this check would then fail on correct code.
      EXPECT_NE(get(mid).rgba(), get(light).rgba()) << name;
    }
  }
}

TEST(ColorThemeExtensionTest, LerpGivesEachFieldsMidpoint) {
  expectLerpCoversEveryField(ColorThemeExtension::light(), ColorThemeExtension::dark(),
                             colorFields());
}

TEST(TabbarThemeTest, LerpGivesEachFieldsMidpoint) {
  expectLerpCoversEveryField(TabbarTheme::light(), TabbarTheme::dark(), tabbarFields());
}

// lerp takes a pointer that may be null or point to the other set type. In both cases the receiver
// comes back unchanged, whatever the fraction, and the check runs in both directions between the
// two types.
TEST(ColorThemeExtensionTest, LerpWithAnotherKindOfSetKeepsThisOne) {
  const auto light = ColorThemeExtension::light();
  const auto tabbar = TabbarTheme::dark();
  EXPECT_EQ(light.lerp(&tabbar, 0.5), light);
  EXPECT_EQ(light.lerp(nullptr, 0.5), light);
  EXPECT_EQ(TabbarTheme::light().lerp(&light, 0.7), TabbarTheme::light());
}

TEST(ThemeValuesTest, ColoursThatCarryMeaning) {
  const ThemeData light = makeLightTheme();
  const ThemeData dark = makeDarkTheme();
  struct Row {
    const char* what;
    QColor actual;
    QRgb expected;
  };
  // Expected values are QRgb in the order alpha, red, green, blue. 0x3C000000 is black at alpha
  // 60, not opaque black, so a row fixes the translucency as well as the hue.
  const std::vector<Row> rows = {
      {"light page", light.scaffoldBackground, 0xFFF2F3F5},
      {"dark page", dark.scaffoldBackground, 0xFF18191E},
      {"light card", light.cardColor, 0xFFFFFFFF},
      {"dark card", dark.cardColor, 0xFF24252B},
      {"light filled button", light.filledButton.background, 0xFFF64908},
      {"dark filled button", dark.filledButton.background, 0xFFF64908},
      {"dark primary", dark.primaryColor, 0xFFF64908},
      {"light large label", light.text.labelLarge.color, 0xAAF64908},
      {"light me badge", light.colors.meBadge, 0xFF4CAF50},
      // The title-row hover: white at alpha 138 in light, black at 66 in dark.
      {"light tab-bar hover", light.tabbar.hoverColor, 0x8AFFFFFF},
      {"dark tab-bar hover", dark.tabbar.hoverColor, 0x42000000},
      {"light toast", light.colors.toastBg, 0x3C000000},
      {"dark toast", dark.colors.toastBg, 0x3CFFFFFF},
      {"light toolbar border", light.colors.toolbarBorder, 0x42000000},
      {"dark divider", dark.colors.divider, 0x61FFFFFF},
  };
  for (const auto& row : rows) {
    // rgba() keeps the alpha channel, whereas rgb() would report each colour as opaque and miss a
    // wrong alpha. The message prints the actual colour in the same channel order as the table.
    EXPECT_EQ(row.actual.rgba(), row.expected)
        << row.what << " " << row.actual.name(QColor::HexArgb).toStdString();
  }
  EXPECT_FALSE(light.isDark());
  EXPECT_TRUE(dark.isDark());
  EXPECT_EQ(light.fontFamily, QStringLiteral("Vazirmatn"));
  EXPECT_EQ(dark.fontFamily, QStringLiteral("Vazirmatn"));
}

TEST(ThemeValuesTest, DialogSpacings) {
  // QMargins takes left, top, right, bottom. The flag changes the bottom margin only, 20 instead
  // of 24.
  EXPECT_EQ(dialogContentPadding(true), QMargins(24, 24, 24, 20));
  EXPECT_EQ(dialogContentPadding(false), QMargins(24, 24, 24, 24));
  EXPECT_EQ(dialogTitlePadding(), QMargins(24, 24, 24, 0));
  EXPECT_EQ(dialogButtonPadding(), QMargins(24, 0, 0, 0));
}

TEST(ThemeStyleTest, PaletteCarriesThePageAndTextColours) {
  guiApp();
  for (const ThemeData& theme : {makeLightTheme(), makeDarkTheme()}) {
    const QPalette palette = themePalette(theme);
    EXPECT_EQ(palette.color(QPalette::Window), theme.scaffoldBackground);
    EXPECT_EQ(palette.color(QPalette::Highlight), theme.primaryColor);
    EXPECT_EQ(palette.color(QPalette::PlaceholderText), theme.hintColor);
    // Text must stand out from the page it is drawn on.
    const int textLightness = palette.color(QPalette::WindowText).lightness();
    // Lightness runs from 0 to 255, so a gap above 128 forces text and page into opposite halves.
    // The dark page 0xFF18191E has a lightness of about 27, so its text needs at least 156.
    const int pageLightness = palette.color(QPalette::Window).lightness();
    EXPECT_GT(std::abs(textLightness - pageLightness), 128) << theme.isDark();
  }
}

TEST(ThemeStyleTest, FontFallsBackToTheSecondFamily) {
  guiApp();
  const QFont font = themeFont(makeDarkTheme());
  // The order matters, as Qt tries the families from first to last. The size is checked in pixels,
  // since pixelSize() returns -1 for a font that was sized in points.
  EXPECT_EQ(font.families(),
            (QStringList{QStringLiteral("Vazirmatn"), QStringLiteral("DejaVu Sans")}));
  EXPECT_EQ(font.pixelSize(), 14);
}

TEST(ThemeStyleTest, StyleSheetColoursKeepTheirAlpha) {
  // "#AARRGGBB" keeps the alpha of a translucent colour.
  EXPECT_EQ(cssColor(QColor(0, 0, 0, 66)), QStringLiteral("#42000000"));
}

}  // namespace
}  // namespace tellmora
