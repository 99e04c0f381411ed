// What the dialog-layer widgets draw with: texts through the window's
// translation and the colours and fonts of the window's theme.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common::look {

QString text(bridge::WindowContext& window, const QString& key);
inline QString text(bridge::WindowContext& window, const char* key) { return text(window, QString::fromUtf8(key)); }

struct Colors {
  bool dark = false;
  QColor accent;        // filled buttons, links
  QColor dialogBg;      // dialog surface
  QColor dialogBorder;
  QColor barrier;       // the dimming layer under a dialog
  QColor text;          // body text
  QColor outlineBg;     // outlined buttons
  QColor outlineText;
  QColor outlineBorder;
  QColor error;         // error lines of fields
  QColor errorBannerBg;
  QColor toastBg;
  QColor toastText;
  QColor fieldBg;
  QColor fieldBorder;
  QColor hint;
};
Colors colors(bridge::WindowContext& window);

// The bundled family at a pixel size and weight.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);

// Shows or hides a widget that may not have a parent yet: a parentless one
// never pops up as a window, it shows once a layout takes it.
void setShown(QWidget* widget, bool shown);

// A colour as a style-sheet value ("rgba(r, g, b, a)").
QString css(const QColor& color);

// The style sheet of a dialog button: filled (accent) or outlined.
QString buttonStyle(const Colors& c, bool outlined);

}  // namespace tellmora::common::look
