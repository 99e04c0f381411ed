/*
 * Registers entries through a linear search by title, so titles stay unique and a repeat brings
 * its new callback numbers into the old position.
 */
#include "plugin/plugin_ui_manager.h"

#include <algorithm>

namespace tellmora::plugin {

void PluginUiManager::registerEntry(PluginUiEntry entry) {
  const auto found =
      std::find_if(entries_.begin(), entries_.end(),
                   [&](const PluginUiEntry& known) { return known.title == entry.title; });
  if (found != entries_.end()) {
    *found = std::move(entry);
  } else {
    entries_.push_back(std::move(entry));
  }
}

}  // namespace tellmora::plugin
