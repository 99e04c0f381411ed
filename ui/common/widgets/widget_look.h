// What the dialog-layer widgets draw with: texts through the window's
// translation, and the window's theme (its style sheet styles buttons, frames
// and fields by role; sizes of our own go on the widget's own sheet, which
// wins over the window's).
#pragma once

#include "common/theme.h"

#include <QColor>
#include <QFont>
#include <QString>

class QPushButton;
class QWidget;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common::look {

QString text(bridge::WindowContext& window, const QString& key);
inline QString text(bridge::WindowContext& window, const char* key) {
  return text(window, QString::fromUtf8(key));
}

// The theme in force in the window (views made later, or re-reading their
// colours when the window rebuilds, follow a switch).
const ThemeData& theme(bridge::WindowContext& window);

// The dimming layer under a dialog: lighter in the light theme.
QColor barrier(const ThemeData& theme);

// The colour `style` draws in; the dark theme leaves it to the toolkit,
// whose texts are then the surface's "on" colour (never black).
QColor textInk(const ThemeData& theme, const TextStyle& style);

// Text size and weight of a widget, whatever the window's sheet says;
// `extra` is appended to the widget's own sheet.
void setText(QWidget* widget, int pixelSize, QFont::Weight weight = QFont::Normal,
             const QString& extra = {});

// Sets `font` on the widget and puts its size and weight into the widget's
// own sheet, as the window's sheet sizes every widget's text and would undo a
// size set by setFont alone. `sheet` is the widget's own sheet otherwise:
// declarations ("color: red;") or rules ("QLabel { color: red; }").
void setOwnFont(QWidget* widget, const QFont& font, const QString& sheet = {});

// A filled (default) or outlined button of the theme.
void styleButton(QPushButton* button, bool outlined);

// Shows or hides a widget that may not have a parent yet: a parentless one
// never pops up as a window, it shows once a layout takes it.
void setShown(QWidget* widget, bool shown);

// A colour as a style-sheet value ("rgba(r, g, b, a)").
QString css(const QColor& color);

}  // namespace tellmora::common::look
