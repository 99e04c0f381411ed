/*
 * Translates a ThemeData into a palette, a font and a style sheet. The functions keep no state:
 * the same theme gives the same result, and applying it is left to the caller. Optional colours
 * are resolved to a fallback first, then written as text by cssColor. The palette and the sheet
 * state many of the same colours, so a change to one usually needs the other. Within the sheet the
 * order of the rules matters, because of two equally specific rules the later one wins.
 */
#include "common/theme_style.h"

#include <QStringList>

namespace tellmora {

namespace {

// The text colour of a theme: its body style's, else the background's "on" colour.
QColor textColor(const ThemeData& t) {
  // The light theme sets a body colour, black at 87 %; the dark theme sets none and gets white
  // from onBackground.
  return t.text.bodyMedium.color.isValid() ? t.text.bodyMedium.color : t.colorScheme.onBackground;
}

// Validity marks an unset colour, not its alpha: a fully transparent colour is valid and is kept.
QColor orDefault(const QColor& color, const QColor& fallback) {
  return color.isValid() ? color : fallback;
}

// QString::number writes up to six significant digits without trailing zeros and with a point in
// every locale: 14 gives "14px" and 0.5 gives "0.5px".
QString px(double value) { return QString::number(value) + QStringLiteral("px"); }

// Matches labels by their textStyle property. An unset colour is left out so that the general
// QWidget colour applies: the dark titleLarge becomes QLabel[textStyle="titleLarge"] { font-size:
// 19px; }.
QString textStyleRule(const QString& name, const TextStyle& style) {
  QString rule =
      QStringLiteral("QLabel[textStyle=\"%1\"] { font-size: %2;").arg(name, px(style.size));
  if (style.color.isValid()) rule += QStringLiteral(" color: %1;").arg(cssColor(style.color));
  if (style.bold) rule += QStringLiteral(" font-weight: bold;");
  return rule + QStringLiteral(" }\n");
}

// Writes the normal, hovered and disabled rules of one kind of button. The states are appended to
// the selector, so it must be a single selector: in a comma-separated list only the last entry
// would get the state. `filled` chooses the hover colour and the fallback for the disabled
// background.
QString buttonRules(const QString& selector, const ButtonStyle& b, const ThemeData& t,
                    bool filled) {
  const QColor background = orDefault(b.background, QColor(Qt::transparent));
  const QColor text = orDefault(b.text, textColor(t));
  // Fallback for themes that set no disabled colour: onSurface at 38 %, which is alpha 97, so a
  // disabled light button gets the text #61000000.
  const QColor disabledText = orDefault(b.disabledText, withOpacity(t.colorScheme.onSurface, 38));
  const QColor disabledBackground =
      orDefault(b.disabledBackground,
                filled ? withOpacity(t.colorScheme.onSurface, 12) : QColor(Qt::transparent));
  // A width of 0 gives "none" and the border colour is not used. The light outlined button gets
  // "1px solid #1f000000", the dark one "0.5px solid #1fffffff".
  const QString border =
      b.borderWidth > 0 ? QStringLiteral("%1 solid %2").arg(px(b.borderWidth), cssColor(b.border))
                        : QStringLiteral("none");
  QString rules;
  rules +=
      QStringLiteral(
          "%1 { background-color: %2; color: %3; border: %4; border-radius: %5; padding: 6px 16px; "
          "min-height: 24px; }\n")
          .arg(selector, cssColor(background), cssColor(text), border, px(b.cornerRadius));
  // No splash: hovering only tints the surface.
  const QColor hover = filled ? background.lighter(110) : t.hoverColor;
  // Lightening keeps the alpha, so a transparent background would stay invisible under the
  // pointer; buttons that are not filled take the theme's hover colour instead.
  rules += QStringLiteral("%1:hover { background-color: %2; }\n").arg(selector, cssColor(hover));
  // Comes after the hover rule, so the disabled look wins if both states match.
  rules += QStringLiteral("%1:disabled { background-color: %2; color: %3; }\n")
               .arg(selector, cssColor(disabledBackground), cssColor(disabledText));
  return rules;
}

}  // namespace

// Gives #aarrggbb, the order Qt style sheets read, with alpha first and not last as on the web:
// black at 38 % is "#61000000". The text does not show that a colour was invalid, so optional
// colours need orDefault before this.
QString cssColor(const QColor& color) { return color.name(QColor::HexArgb); }

QPalette themePalette(const ThemeData& t) {
  const QColor text = textColor(t);
  QPalette p;
  // Without a group, setColor fills the active, inactive and disabled groups alike.
  p.setColor(QPalette::Window, t.scaffoldBackground);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, t.input.fill);
  p.setColor(QPalette::AlternateBase, t.hoverColor);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, t.cardColor);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, t.colorScheme.error);
  p.setColor(QPalette::Highlight, t.primaryColor);
  p.setColor(QPalette::HighlightedText, t.colorScheme.onPrimary);
  p.setColor(QPalette::Link, t.primaryColor);
  p.setColor(QPalette::LinkVisited, t.primaryColor);
  p.setColor(QPalette::PlaceholderText, t.hintColor);
  // Tooltips are inverted against the window: a light tip with black text in the dark theme, a
  // dark tip with white text in the light one.
  p.setColor(QPalette::ToolTipBase,
             t.isDark() ? QColor(0xE6, 0xE6, 0xE6) : QColor(0x61, 0x61, 0x61));
  p.setColor(QPalette::ToolTipText, t.isDark() ? QColor(Qt::black) : QColor(Qt::white));
  // The bevel shades are derived, not themed: lighter(130) multiplies the brightness by 1.3 and
  // darker(130) divides by it. A white card stays white.
  p.setColor(QPalette::Light, t.cardColor.lighter(130));
  p.setColor(QPalette::Midlight, t.cardColor.lighter(115));
  p.setColor(QPalette::Mid, t.colors.border);
  p.setColor(QPalette::Dark, t.colors.border.darker(130));
  p.setColor(QPalette::Shadow, t.colors.shadow);
  const QColor disabled = withOpacity(t.colorScheme.onSurface, 38);
  // Has to follow the calls above, which also wrote the disabled group and would otherwise
  // overwrite these three roles.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, disabled);
  }
  return p;
}

QFont themeFont(const ThemeData& t) {
  QFont font;
  // Families are tried in order, so the second is used when the bundled one is not installed.
  font.setFamilies(QStringList{t.fontFamily, t.fallbackFontFamily});
  // A pixel size, to agree with the sheet's font-size, which is written in px from the same field.
  font.setPixelSize(t.text.bodyMedium.size);
  return font;
}

// Joins the rules from general to particular. Widgets choose their look through the properties
// themeRole, buttonStyle and textStyle; Qt evaluates these when it polishes a widget, so a
// property changed later shows only after the widget is polished again.
QString themeStyleSheet(const ThemeData& t) {
  const QColor text = textColor(t);
  const QColor onSurface = t.colorScheme.onSurface;
  QString s;
  // Widgets made after the sheet was set do not inherit the top-level's
  // palette or font (a style sheet stops that), so text colour, selection
  // and font come from here.
  s += QStringLiteral(
           "QWidget { color: %1; font-family: \"%2\", \"%3\"; font-size: %4; "
           "selection-background-color: %5; selection-color: %6; }\n")
           .arg(cssColor(text), t.fontFamily, t.fallbackFontFamily, px(t.text.bodyMedium.size),
                cssColor(t.primaryColor), cssColor(t.colorScheme.onPrimary));
  // The star matches a page of any widget class; the other roles below apply to QFrame and its
  // subclasses only.
  s += QStringLiteral("*[themeRole=\"page\"] { background-color: %1; }\n")
           .arg(cssColor(t.scaffoldBackground));
  s += QStringLiteral(
           "QFrame[themeRole=\"card\"] { background-color: %1; border: none; border-radius: 4px; "
           "}\n")
           .arg(cssColor(t.cardColor));
  s += QStringLiteral(
           "QFrame[themeRole=\"dialog\"] { background-color: %1; border: %2 solid %3; "
           "border-radius: %4; }\n")
           .arg(cssColor(t.colorScheme.surface), px(t.dialog.borderWidth),
                cssColor(t.dialog.borderColor), px(t.dialog.cornerRadius));
  s += QStringLiteral("QFrame[themeRole=\"appBar\"] { background-color: %1; border: none; }\n")
           .arg(cssColor(t.appBarBackground));
  s += QStringLiteral(
           "QFrame[themeRole=\"bottomNavigation\"] { background-color: %1; border: none; }\n")
           .arg(cssColor(t.bottomNavigationBackground));

  // The filled look (white text on the accent) only for buttons that are
  // filled: a flat one shows its label in the text colour on the surface
  // beneath it.
  s += buttonRules(QStringLiteral("QPushButton:!flat"), t.filledButton, t, true);
  // The flat and !flat selectors exclude each other, so nothing of the filled look has to be
  // undone here. The padding equals that of the other buttons.
  s += QStringLiteral(
           "QPushButton:flat { background-color: transparent; color: %1; border: none; padding: "
           "6px 16px; }\n"
           "QPushButton:flat:hover { background-color: %2; }\n"
           "QPushButton:flat:disabled { color: %3; }\n")
           .arg(cssColor(text), cssColor(t.hoverColor), cssColor(withOpacity(onSurface, 38)));
  // QPushButton:!flat matches these buttons too and is equally specific, so the outlined and text
  // rules must come after it. buttonRules restates every state, which keeps the accent from
  // returning on hover or when disabled.
  s += buttonRules(QStringLiteral("QPushButton[buttonStyle=\"outlined\"]"), t.outlinedButton, t,
                   false);
  s += buttonRules(QStringLiteral("QPushButton[buttonStyle=\"text\"]"), t.textButton, t, false);

  const QString fieldBorder = cssColor(withOpacity(onSurface, 38));
  s += QStringLiteral(
           "QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QComboBox { background-color: %1; "
           "color: %2; "
           "border: 1px solid %3; border-radius: %4; padding: %5; }\n")
           .arg(cssColor(t.input.fill), cssColor(text), fieldBorder, px(t.input.cornerRadius),
                t.input.dense ? QStringLiteral("4px 8px") : QStringLiteral("8px 12px"));
  // Only the border's colour changes on focus; its width stays 1px, so the text does not shift.
  s +=
      QStringLiteral(
          "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus, QComboBox:focus "
          "{ border-color: %1; }\n")
          .arg(cssColor(t.primaryColor));

  // A drop-down's list is a window of its own, which takes its ground from
  // the application's palette (light) but its text from the sheet.
  s += QStringLiteral(
           "QComboBox QAbstractItemView { background-color: %1; color: %2; border: 1px solid %3; "
           "}\n")
           .arg(cssColor(t.input.fill), cssColor(text), fieldBorder);
  // Its rows are drawn with the combo box's own selection colours; the dark
  // theme's black on the accent reads badly there.
  s += QStringLiteral("QComboBox { selection-background-color: %1; selection-color: %2; }\n")
           .arg(cssColor(t.primaryColor), cssColor(QColor(Qt::white)));
  // An editable drop-down draws its rows with the list's own colours instead
  // (and its current row faded while the list is not the active window):
  // the same highlight for every drop-down, whatever draws its rows.
  s += QStringLiteral(
           "QComboBox QAbstractItemView { selection-background-color: %1; selection-color: %2; }\n"
           "QComboBox QAbstractItemView::item:selected { background-color: %1; color: %2; }\n")
           .arg(cssColor(t.primaryColor), cssColor(QColor(Qt::white)));

  // Check and radio indicators are filled from the palette's base, which a
  // widget under the sheet takes from the application, not from its window:
  // the field colour here keeps them dark in the dark theme.
  s += QStringLiteral("QCheckBox, QRadioButton { background-color: %1; }\n")
           .arg(cssColor(t.input.fill));

  // These colours do not pass through orDefault, so each theme must set the menu's background and
  // border.
  s += QStringLiteral(
           "QMenu { background-color: %1; color: %2; border: 1px solid %3; border-radius: %4; "
           "padding: 4px 0px; }\n")
           .arg(cssColor(t.popupMenu.background), cssColor(text), cssColor(t.popupMenu.border),
                px(t.popupMenu.cornerRadius));
  s += QStringLiteral("QMenu::item { padding: 6px 16px; background-color: transparent; }\n");
  s += QStringLiteral("QMenu::item:selected { background-color: %1; }\n")
           .arg(cssColor(t.hoverColor));
  s += QStringLiteral("QMenuBar { background-color: %1; color: %2; }\n")
           .arg(cssColor(t.menuBarBackground), cssColor(text));
  s += QStringLiteral("QTabBar::tab { color: %1; }\n").arg(cssColor(t.tabLabelColor));
  s += QStringLiteral("QListView::item, QTreeView::item { border-radius: %1; }\n")
           .arg(px(t.listTileCornerRadius));
  s += QStringLiteral("QListView::item:hover, QTreeView::item:hover { background-color: %1; }\n")
           .arg(cssColor(t.hoverColor));
  // Repeats the tooltip colours of themePalette; the two places must change together.
  s += QStringLiteral(
           "QToolTip { color: %1; background-color: %2; border: none; padding: 4px 8px; }\n")
           .arg(cssColor(t.isDark() ? QColor(Qt::black) : QColor(Qt::white)),
                cssColor(t.isDark() ? QColor(0xE6, 0xE6, 0xE6) : QColor(0x61, 0x61, 0x61)));

  const ScrollbarTheme& sb = t.scrollbar;
  // The bar is the thumb plus a margin on both sides: 6 + 2 * 4 = 14 px, of which the margins
  // below leave 6 for the thumb.
  const int across = sb.thickness + 2 * sb.crossAxisMargin;
  s += QStringLiteral("QScrollBar { background: transparent; border: none; }\n");
  s += QStringLiteral("QScrollBar:vertical { width: %1; margin: 0px %2; }\n")
           .arg(px(across), px(sb.crossAxisMargin));
  s += QStringLiteral("QScrollBar:horizontal { height: %1; margin: %2 0px; }\n")
           .arg(px(across), px(sb.crossAxisMargin));
  // Half the thickness rounds the ends fully, 3px for 6. Dividing by 2.0 keeps the half of an odd
  // thickness. Both minimum lengths are set because this one rule serves vertical and horizontal
  // bars.
  s += QStringLiteral(
           "QScrollBar::handle { background: %1; border-radius: %2; min-width: 24px; min-height: "
           "24px; }\n")
           .arg(cssColor(sb.thumb), px(sb.thickness / 2.0));
  s += QStringLiteral("QScrollBar::handle:hover { background: %1; }\n")
           .arg(cssColor(sb.thumbHovered));
  // A dragged thumb is normally under the pointer as well, so this rule must follow the hover rule
  // to win.
  s += QStringLiteral("QScrollBar::handle:pressed { background: %1; }\n")
           .arg(cssColor(sb.thumbDragged));
  // Removes the arrow buttons, so the thumb can use the whole length of the bar.
  s += QStringLiteral(
      "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; }\n");
  s += QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n");

  // The names are the values a label's textStyle property must hold, letter for letter; a label
  // with any other value keeps the general font size.
  s += textStyleRule(QStringLiteral("titleLarge"), t.text.titleLarge);
  s += textStyleRule(QStringLiteral("titleSmall"), t.text.titleSmall);
  s += textStyleRule(QStringLiteral("bodyMedium"), t.text.bodyMedium);
  s += textStyleRule(QStringLiteral("bodySmall"), t.text.bodySmall);
  s += textStyleRule(QStringLiteral("labelLarge"), t.text.labelLarge);
  return s;
}

}  // namespace tellmora
