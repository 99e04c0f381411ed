// The plugins the core reports, per window (pluginManager(ctx)): each
// plugin's identity and whether it is installed. The core sends the list and
// install and uninstall progress as "plugin_manager" events; "plugin_event"
// events of a plugin may ask for a message box on their session.
//
// Loop thread of the window only.
#pragma once

#include "bridge/event_map.h"
#include "bridge/window_context.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace zel::json {
class Value;
}

namespace tellmora::plugin {

struct PluginMeta {
  QString id;
  QString name;
  QString version;

  bool operator==(const PluginMeta&) const = default;
};

class PluginInfo : public QObject {
  Q_OBJECT
 public:
  PluginInfo(PluginMeta meta, QString installedVersion);

  const PluginMeta& meta() const { return meta_; }
  const QString& installedVersion() const { return installedVersion_; }
  bool installed() const { return !installedVersion_.isEmpty(); }

  // "finished" or "": installed at the meta version; any other message (a
  // progress or error text) changes nothing. Both notify either way.
  void setInstall(const QString& message);
  // "": not installed.
  void setUninstall(const QString& message);

  Q_SIGNAL void changed();

 private:
  PluginMeta meta_;
  QString installedVersion_;
};

// One entry of the list: none when it has no "source" or "meta" object (the
// entry is skipped); throws std::runtime_error when a field breaks its rule,
// the fields checked in the list's order ("source" before "meta").
std::shared_ptr<PluginInfo> pluginFromEntry(const zel::json::Value& entry);

class PluginManager : public QObject {
  Q_OBJECT
 public:
  const std::vector<std::shared_ptr<PluginInfo>>& plugins() const { return plugins_; }
  // The first plugin with that meta id, or null.
  PluginInfo* getPlugin(const QString& id) const;

  // "plugin_list" replaces the list (entries before a broken one stay);
  // "plugin_install"/"plugin_uninstall" with "id" change one plugin. After
  // each change the installed plugins come first. Other events are logged.
  void handleEvent(const bridge::EventMap& event);

  Q_SIGNAL void changed();

 private:
  void handlePluginList(const QString& text);
  void handlePluginInstall(const QString& id, const QString& message, bool install);
  void sortPlugins();

  std::vector<std::shared_ptr<PluginInfo>> plugins_;
};

inline PluginManager& pluginManager(bridge::WindowContext& ctx) {
  return ctx.slot<PluginManager>();
}

// A plugin's message: its "content" is the JSON text of an object; for
// {"t":"MsgBox","c":{...}} `msgBox` gets "c" (the fields of a "msgbox"
// session event). Undecodable content is logged; a "c" that is no object
// shows nothing.
void handlePluginEvent(const bridge::EventMap& event,
                       const std::function<void(const bridge::EventMap&)>& msgBox);

}  // namespace tellmora::plugin
