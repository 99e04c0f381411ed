// The shell's own vector icons (ui/desktop/widgets/icons/*.svg, kept as Qt
// resources under ":/icons/"), drawn in one colour at a size.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace tellmora::desktop {

// The icon `name` ("close", "add", "arrow_drop_down", "chat_bubble_outline",
// "arrow_back", "home", "recent_apps", "keyboard_arrow_down", "keyboard_arrow_up", "bolt",
// "address_book", "delete", "delete_outline", "edit", "key", "done", "info", "visibility",
// "visibility_off", and the settings tabs' "settings", "lock", "link",
// "desktop", "info" with their "_outline" forms and "security") in `color`, `size` logical pixels
// square; an empty pixmap for an unknown name.
QPixmap iconPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 2);
QIcon icon(const QString& name, const QColor& color, int size);

}  // namespace tellmora::desktop
