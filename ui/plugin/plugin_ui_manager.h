// The entries native code registered for the main window's home page, in
// the order of their first registration; one manager per window
// (pluginUiManager(ctx)). The home page builds a row per entry when it
// builds its left pane; registering notifies nobody, so a new entry shows
// at the page's next rebuild.
//
// Loop thread of the window only.
#pragma once

#include "bridge/window_context.h"

#include <QString>

#include <vector>

namespace tellmora::plugin {

struct PluginUiEntry {
  QString title;
  // The native tap callback and its user data as the request gave them:
  // opaque numbers, never called.
  qint64 onTapCb = 0;
  qint64 userData = 0;

  bool operator==(const PluginUiEntry&) const = default;
};

class PluginUiManager {
 public:
  // Stores the entry under its title; one with the same title is replaced
  // where it stands.
  void registerEntry(PluginUiEntry entry);
  const std::vector<PluginUiEntry>& entries() const { return entries_; }
  bool isEmpty() const { return entries_.empty(); }

 private:
  std::vector<PluginUiEntry> entries_;
};

inline PluginUiManager& pluginUiManager(bridge::WindowContext& ctx) {
  return ctx.slot<PluginUiManager>();
}

}  // namespace tellmora::plugin
