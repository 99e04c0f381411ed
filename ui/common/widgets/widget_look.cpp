#include "common/widgets/widget_look.h"

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/window_context.h"

#include <QWidget>

namespace tellmora::common::look {

QString text(bridge::WindowContext& window, const QString& key) {
  try {
    return window.bind().translate(key, window.deviceInfo().localeName());
  } catch (const bridge::BridgeError& e) {
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("translate failed: ") + e.text();
    return key;
  }
}

Colors colors(bridge::WindowContext&) {
  Colors c;
  c.dark = false;
  c.accent = QColor(0xFFF64908u);
  c.dialogBg = Qt::white;
  c.dialogBorder = Qt::white;
  c.barrier = QColor(0, 0, 0, 0x42);
  c.text = QColor(0, 0, 0, 222);
  c.outlineBg = Qt::white;
  c.outlineText = QColor(0, 0, 0, 222);
  c.outlineBorder = QColor(0, 0, 0, 31);
  c.error = QColor(0xFFB00020u);
  c.errorBannerBg = QColor(0xFFFDEEEBu);
  c.toastBg = QColor(0, 0, 0, 60);
  c.toastText = Qt::white;
  c.fieldBg = Qt::white;
  c.fieldBorder = QColor(0, 0, 0, 97);
  c.hint = QColor(0xFFAAAAAAu);
  return c;
}

QFont font(int pixelSize, QFont::Weight weight) {
  QFont f(QStringLiteral("Vazirmatn"));
  f.setPixelSize(pixelSize);
  f.setWeight(weight);
  return f;
}

void setShown(QWidget* widget, bool shown) {
  if (!shown) {
    widget->hide();
  } else if (widget->parentWidget()) {
    widget->show();
  } else {
    widget->setAttribute(Qt::WA_WState_ExplicitShowHide, false);
  }
}

QString css(const QColor& c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QString buttonStyle(const Colors& c, bool outlined) {
  if (outlined) {
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 8px; padding: 8px 16px; }"
               "QPushButton:disabled { color: %4; }")
        .arg(css(c.outlineBg), css(c.outlineText), css(c.outlineBorder), css(QColor(0, 0, 0, 97)));
  }
  return QStringLiteral(
             "QPushButton { background: %1; color: white; border: none; border-radius: 8px; padding: 8px 16px; }"
             "QPushButton:disabled { background: %2; color: rgba(255, 255, 255, 179); }")
      .arg(css(c.accent), css(QColor(0, 0, 0, 31)));
}

}  // namespace tellmora::common::look
