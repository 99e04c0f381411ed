// The toolbar's monitor menu: one button per display of the peer (and one
// for all of them when the peer can show several UI sessions), the layout of
// the displays drawn as the menu button's icon, and the choice of a display
// in this tab or, as the user chose, in a tab or window of its own.
//
// Loop thread of the window only.
#pragma once

#include "models/peer_info.h"

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tellmora::bridge {
class WindowContext;
}
namespace tellmora::models {
class FFI;
}

class QWidget;

namespace tellmora::desktop {

inline constexpr QRgb kMonitorIconHighlight = 0x61000000;  // black at 38 %

// The displays' boxes in a drawing 32 high: scale 24 ÷ the height of the
// rectangle around them (sizes divided by a scale above 1), margin 4.
struct MonitorLayout {
  double scale = 0;
  double margin = 0;
  QSizeF size;
  std::vector<QRectF> boxes;
};
std::optional<MonitorLayout> monitorLayout(const std::vector<models::Display>& displays);
// The drawing: the current display's box filled with `highlight` and its
// number white, the others white with a grey number.
QPixmap monitorLayoutPixmap(const MonitorLayout& layout, int current, QColor highlight,
                            qreal devicePixelRatio = 1);

// A display (or -1 for all) chosen: nothing for the current one; else in a
// new tab or window when the peer supports several UI sessions and the
// session shows displays as individual windows, otherwise in this tab.
void chooseMonitor(bridge::WindowContext& window, models::FFI& hub, const QString& peerId,
                   int display, bool updateCursorPos = true);

// The display buttons in a row (and the all-displays one with several UI
// sessions). In a submenu `beforeChoice` refreshes the pointer and closes
// it; in the toolbar row (none) the buttons have no tooltip.
QWidget* monitorList(bridge::WindowContext& window, models::FFI& hub, const QString& peerId,
                     std::function<void()> beforeChoice = nullptr);

// Opens the monitor submenu under `opener`.
void openMonitorMenu(bridge::WindowContext& window, models::FFI& hub, const QString& peerId,
                     QWidget* opener);

}  // namespace tellmora::desktop
