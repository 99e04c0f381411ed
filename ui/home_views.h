// Home pages by window kind, until the layer that builds a kind's page puts
// its own in WindowHooks::homeView: a page that names the kind, in the
// window's theme.
#pragma once

#include "json/value.h"

#include <QString>

class QWidget;

namespace tellmora::bridge {
class WindowContext;
}
namespace tellmora::platform {
class WindowManager;
}

namespace tellmora {

// The home page of a window kind: the pages built so far ("main", "install", "terminal"),
// otherwise the placeholder.
QWidget* homeViewOf(bridge::WindowContext& window, platform::WindowManager& windowManager,
                    const QString& kind, const zel::json::Value& args);

// What the page of a kind shows ("connection manager" for "cm", ...).
QString windowKindTitle(const QString& kind);

QWidget* placeholderHomeView(const QString& kind, const zel::json::Value& args);

// A light palette for a top-level widget until the theme layer applies its own.
void applyPlaceholderTheme(QWidget* topLevel);

}  // namespace tellmora
