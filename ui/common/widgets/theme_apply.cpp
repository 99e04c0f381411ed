#include "common/widgets/theme_apply.h"

#include "common/theme_style.h"
#include "common/widgets/app_fonts.h"
#include "window_hooks.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QVariant>
#include <QWidget>

namespace tellmora {

namespace {
constexpr char kFollowsProperty[] = "tellmora.followsWindowTheme";

// The toolkit's own check and radio indicators take their ring from the
// window colour, which on a dark theme all but hides an unchecked one. This
// style draws them as before and then the ring again, half way between the
// widget's text and base colours, so it shows on any theme.
class IndicatorStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) return;
    // A keyboard-focused indicator keeps its highlighted ring.
    if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) return;
    const QColor text = option->palette.color(QPalette::Text);
    const QColor base = option->palette.color(QPalette::Base);
    QColor ring =
        QColor::fromRgbF((text.redF() + base.redF()) / 2, (text.greenF() + base.greenF()) / 2,
                         (text.blueF() + base.blueF()) / 2);
    if (!(option->state & State_Enabled)) ring.setAlphaF(0.5f);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(ring, 1));
    const QRect r = option->rect;
    if (element == PE_IndicatorCheckBox) {
      painter->translate(0.5, 0.5);
      painter->drawRect(r.adjusted(0, 0, -1, -1));
    } else {
      const QPointF centre = QPointF(r.center()) + QPointF(1, 1);
      const qreal radius = (r.width() + (r.width() + 1) % 2) / 2.0 - 1;
      painter->drawEllipse(centre, radius, radius);
    }
    painter->restore();
  }
};

void ensureIndicatorStyle() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  QStyle* current = QApplication::style();
  if (!current || dynamic_cast<IndicatorStyle*>(current)) return;
  // A fresh copy of the current style underneath: the application deletes
  // the one it replaces.
  QStyle* base = QStyleFactory::create(current->name());
  if (!base) return;
  QApplication::setStyle(new IndicatorStyle(base));
}

}  // namespace

void applyTheme(QWidget* topLevel, const ThemeData& theme) {
  if (!topLevel) return;
  ensureAppFonts();
  ensureIndicatorStyle();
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
  QObject::connect(&theme, &MyTheme::changed, topLevel,
                   [topLevel, &theme] { applyTheme(topLevel, theme.theme()); });
}

void installThemeHooks(bridge::WindowContext& window) {
  auto& hooks = windowHooks(window);
  // The hooks live in the window's context, so the context outlives them.
  hooks.updateSystemWindowTheme = [&window] { return updateSystemWindowTheme(window); };
  hooks.changeDarkMode = [&window](QString mode) {
    return MyTheme::of(window).changeDarkMode(themeModeFromOption(mode));
  };
  hooks.applyTheme = [&window](QWidget* topLevel) { followWindowTheme(topLevel, window); };
}

}  // namespace tellmora
