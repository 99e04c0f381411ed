#include "common/widgets/theme_apply.h"

#include "common/theme_style.h"
#include "common/widgets/app_fonts.h"
#include "window_hooks.h"

#include <QVariant>
#include <QWidget>

namespace tellmora {

namespace {
constexpr char kFollowsProperty[] = "tellmora.followsWindowTheme";
}  // namespace

void applyTheme(QWidget* topLevel, const ThemeData& theme) {
  if (!topLevel) return;
  ensureAppFonts();
  const QPalette palette = themePalette(theme);
  const QFont font = themeFont(theme);
  const QString styleSheet = themeStyleSheet(theme);
  // The sheet first: replacing a sheet puts back the palette the widget had
  // when the old one was polished, which would undo a palette set before.
  topLevel->setStyleSheet(styleSheet);
  topLevel->setAutoFillBackground(true);
  topLevel->setPalette(palette);
  topLevel->setFont(font);
  // The style sheet reaches child windows through the object tree; palette
  // and font stop at a window unless passed on.
  for (QWidget* child : topLevel->findChildren<QWidget*>()) {
    if (!child->isWindow()) continue;
    child->setPalette(palette);
    child->setFont(font);
  }
}

void followWindowTheme(QWidget* topLevel, bridge::WindowContext& window) {
  if (!topLevel) return;
  MyTheme& theme = MyTheme::of(window);
  theme.startView();
  applyTheme(topLevel, theme.theme());
  if (topLevel->property(kFollowsProperty).toBool()) return;
  topLevel->setProperty(kFollowsProperty, true);
  QObject::connect(&theme, &MyTheme::changed, topLevel, [topLevel, &theme] { applyTheme(topLevel, theme.theme()); });
}

void installThemeHooks(bridge::WindowContext& window) {
  auto& hooks = windowHooks(window);
  // The hooks live in the window's context, so the context outlives them.
  hooks.updateSystemWindowTheme = [&window] { return updateSystemWindowTheme(window); };
  hooks.changeDarkMode = [&window](QString mode) { return MyTheme::of(window).changeDarkMode(themeModeFromOption(mode)); };
  hooks.applyTheme = [&window](QWidget* topLevel) { followWindowTheme(topLevel, window); };
}

}  // namespace tellmora
