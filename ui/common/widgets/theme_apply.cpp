#include "common/widgets/theme_apply.h"

#include "common/theme_style.h"
#include "common/widgets/app_fonts.h"

#include <QWidget>

namespace tellmora {

void applyTheme(QWidget* topLevel, const ThemeData& theme) {
  if (!topLevel) return;
  ensureAppFonts();
  const QPalette palette = themePalette(theme);
  const QFont font = themeFont(theme);
  const QString styleSheet = themeStyleSheet(theme);
  topLevel->setAutoFillBackground(true);
  topLevel->setPalette(palette);
  topLevel->setFont(font);
  topLevel->setStyleSheet(styleSheet);
  // The style sheet reaches child windows through the object tree; palette
  // and font stop at a window unless passed on.
  for (QWidget* child : topLevel->findChildren<QWidget*>()) {
    if (!child->isWindow()) continue;
    child->setPalette(palette);
    child->setFont(font);
  }
}

}  // namespace tellmora
