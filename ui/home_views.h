// Home pages by window kind: the main window's home page; for the kinds
// whose layer has not put its own page in WindowHooks::homeView yet, a page
// that names the kind, in the window's theme.
#pragma once

#include "json/value.h"

#include <QString>

class QWidget;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora {

// The window's homeView: the kinds built so far, else the placeholder page.
void installHomeViews(bridge::WindowContext& ctx);

// What the page of a kind shows ("connection manager" for "cm", ...).
QString windowKindTitle(const QString& kind);

QWidget* placeholderHomeView(const QString& kind, const zel::json::Value& args);

// A light palette for a top-level widget until the theme layer applies its own.
void applyPlaceholderTheme(QWidget* topLevel);

}  // namespace tellmora
