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

namespace tellmora {

// What the page of a kind shows ("connection manager" for "cm", ...).
QString windowKindTitle(const QString& kind);

QWidget* placeholderHomeView(const QString& kind, const zel::json::Value& args);

// The home page of a kind in a window: the kind's own screen where one is
// built ("terminal"), else the placeholder.
QWidget* homeViewOf(bridge::WindowContext& ctx, const QString& kind, const zel::json::Value& args);

// A light palette for a top-level widget until the theme layer applies its own.
void applyPlaceholderTheme(QWidget* topLevel);

}  // namespace tellmora
