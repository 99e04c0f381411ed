/*
 * Gives widgets their texts, colours and fonts from the window they belong to. The font helpers
 * form a chain: setText builds a font from the bundled families and hands it to setOwnFont, which
 * sets it and repeats its size and weight in the widget's own sheet. Nothing is kept between
 * calls.
 */
#include "common/widgets/widget_look.h"

#include "bridge/window_context.h"
#include "common/theme_style.h"
#include "common/translate.h"
#include "common/widgets/app_fonts.h"

#include <QPushButton>
#include <QWidget>

namespace tellmora::common::look {

QString text(bridge::WindowContext& window, const QString& key) { return translate(window, key); }

const ThemeData& theme(bridge::WindowContext& window) { return MyTheme::of(window).theme(); }

QColor textInk(const ThemeData& theme, const TextStyle& style) {
  return style.color.isValid() ? style.color : theme.colorScheme.onSurface;
}

QColor barrier(const ThemeData& theme) {
  // The alpha does the dimming: 0x8A is 138 of 255, about 54% black, and 0x42 is 66, about 26%.
  return theme.isDark() ? QColor(0, 0, 0, 0x8A) : QColor(0, 0, 0, 0x42);
}

void setText(QWidget* widget, int pixelSize, QFont::Weight weight, const QString& extra) {
  ensureAppFonts();
  QFont font = widget->font();
  font.setFamilies(
      {QString::fromLatin1(kBundledFontFamily), QString::fromLatin1(kFallbackFontFamily)});
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  setOwnFont(widget, font, extra);
}

void setOwnFont(QWidget* widget, const QFont& font, const QString& sheet) {
  widget->setFont(font);
  // A font sized in points reports a pixel size of -1, so the unit follows how the font was sized:
  // setPixelSize(14) gives "14px".
  const QString size = font.pixelSize() > 0 ? QStringLiteral("%1px").arg(font.pixelSize())
                                            : QStringLiteral("%1pt").arg(font.pointSizeF());
  const QString declarations =
      QStringLiteral("font-size: %1; font-weight: %2;").arg(size).arg(int(font.weight()));
  // A sheet of rules takes no bare declarations beside them.
  widget->setStyleSheet(sheet.contains(QLatin1Char('{'))
                            ? sheet + QStringLiteral("\n* { %1 }").arg(declarations)
                            : declarations + QLatin1Char(' ') + sheet);
}

void styleButton(QPushButton* button, bool outlined) {
  if (outlined) button->setProperty(kButtonStyleProperty, QStringLiteral("outlined"));
  button->setCursor(Qt::PointingHandCursor);
  // Inside a QDialog a push button is auto-default unless told otherwise, and would then answer
  // Enter while it has the focus.
  button->setAutoDefault(false);
}

void setShown(QWidget* widget, bool shown) {
  if (!shown) {
    widget->hide();
  } else if (widget->parentWidget()) {
    widget->show();
  } else {
    // Clears the mark an earlier hide() left; with it set, the widget would stay hidden when its
    // parent is shown.
    widget->setAttribute(Qt::WA_WState_ExplicitShowHide, false);
  }
}

QString css(const QColor& c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(c.alpha());
}

}  // namespace tellmora::common::look
