// The home page's row of one registered plugin entry: 25 high, the title
// as plain text taking the free width and a chevron (12) at its end. It
// reacts to the pointer like a button but does nothing when clicked.
#pragma once

#include "plugin/plugin_ui_manager.h"

#include <QWidget>

namespace tellmora::plugin {

QWidget* buildPluginUiEntry(const PluginUiEntry& entry, QWidget* parent = nullptr);

// The column of every entry in order; hidden while there is none.
QWidget* buildPluginEntryColumn(const PluginUiManager& manager, QWidget* parent = nullptr);

}  // namespace tellmora::plugin
