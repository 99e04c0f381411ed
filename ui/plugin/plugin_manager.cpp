/*
 * Decodes plugin events into a list of plugin objects and keeps the installed ones in front. A
 * full list rebuilds the objects, while install and uninstall events change one existing object
 * found by its id; either way the list is sorted before the manager emits changed(). Decoding
 * helpers throw with the path of the bad field, and the list handler catches this and logs it.
 * Messages from plugins take a separate route that touches no list and only forwards to a
 * callback.
 */
#include "plugin/plugin_manager.h"

#include "json/reader.h"
#include "json/value.h"
#include "plugin/plugin_log.h"

#include <algorithm>
#include <stdexcept>
#include <string>

// Info is the lowest level enabled by default, so the install progress lines below appear without
// extra logging rules.
Q_LOGGING_CATEGORY(lcPlugin, "tellmora.plugin", QtInfoMsg)

namespace tellmora::plugin {

namespace {

using zel::json::Kind;
using zel::json::Value;

// The path leads the message, so a number as the plugin's id is reported under "meta.id".
[[noreturn]] void fail(const std::string& path, const Value& found, const char* expected) {
  throw std::runtime_error(path + ": " +
                           zel::json::invalid_type(zel::json::describe(found), expected));
}

// The object under `key`, none when absent or null.
const Value* optionalObject(const Value& map, const char* key, const std::string& path) {
  const Value* value = map.find(key);
  if (!value || value->is_null()) return nullptr;
  if (!value->is_object()) fail(path + key, *value, "a map");
  return value;
}

// Null counts as missing, but an empty string passes. The installed version relies on this, as ""
// there means not installed.
QString requiredText(const Value& map, const char* key, const std::string& path) {
  const Value* value = map.find(key);
  if (!value || value->is_null())
    throw std::runtime_error(path + key + ": missing field `" + key + "`");
  if (!value->is_string()) fail(path + key, *value, "a string");
  return QString::fromStdString(value->as_string());
}

// Only checks the type; the value itself is not kept.
void optionalText(const Value& map, const char* key, const std::string& path) {
  const Value* value = map.find(key);
  if (value && !value->is_null() && !value->is_string()) fail(path + key, *value, "a string");
}

}  // namespace

PluginInfo::PluginInfo(PluginMeta meta, QString installedVersion)
    : meta_(std::move(meta)), installedVersion_(std::move(installedVersion)) {}

void PluginInfo::setInstall(const QString& message) {
  // installed() tests for a non-empty version, so copying the meta version is what marks the
  // plugin as installed. With an installed version of "1.0" and a meta version of "1.2",
  // "finished" moves it to "1.2", while a progress text leaves "1.0".
  if (message.isEmpty() || message == QLatin1String("finished")) installedVersion_ = meta_.version;
  Q_EMIT changed();
}

void PluginInfo::setUninstall(const QString& message) {
  if (message.isEmpty()) installedVersion_.clear();
  Q_EMIT changed();
}

std::shared_ptr<PluginInfo> pluginFromEntry(const Value& entry) {
  // The source is checked in full before the test for a missing meta, so a malformed source throws
  // even in an entry that would otherwise be skipped.
  const Value* source = optionalObject(entry, "source", "");
  if (source) {
    requiredText(*source, "name", "source.");
    optionalText(*source, "url", "source.");
    optionalText(*source, "description", "source.");
  }
  const Value* meta = optionalObject(entry, "meta", "");
  if (!source || !meta) return nullptr;
  // The publishing dates are informative only: never a reason to fail.
  PluginMeta kept;
  kept.id = requiredText(*meta, "id", "meta.");
  kept.name = requiredText(*meta, "name", "meta.");
  kept.version = requiredText(*meta, "version", "meta.");
  optionalText(*meta, "description", "meta.");
  // Required for a valid entry although it is not stored: an entry without an author throws, which
  // ends the decoding of the whole list.
  requiredText(*meta, "author", "meta.");
  optionalText(*meta, "home", "meta.");
  optionalText(*meta, "license", "meta.");
  optionalText(*meta, "source", "meta.");
  QString installed = requiredText(entry, "installed_version", "");
  optionalText(entry, "invalid_reason", "");
  return std::make_shared<PluginInfo>(std::move(kept), std::move(installed));
}

// The pointer is owned by the list and can dangle once the next "plugin_list" event replaces the
// objects. To keep a plugin longer, hold the shared_ptr from plugins().
PluginInfo* PluginManager::getPlugin(const QString& id) const {
  const auto found =
      std::find_if(plugins_.begin(), plugins_.end(),
                   [&](const std::shared_ptr<PluginInfo>& p) { return p->meta().id == id; });
  return found == plugins_.end() ? nullptr : found->get();
}

// The first matching key wins, so an event that also carries "plugin_list" is treated as a list.
// An install or uninstall without an "id" falls through to the warning.
void PluginManager::handleEvent(const bridge::EventMap& event) {
  if (event.contains(QStringLiteral("plugin_list"))) {
    handlePluginList(event.text(QStringLiteral("plugin_list")));
  } else if (event.contains(QStringLiteral("plugin_install")) &&
             event.contains(QStringLiteral("id"))) {
    handlePluginInstall(event.text(QStringLiteral("id")),
                        event.text(QStringLiteral("plugin_install")), true);
  } else if (event.contains(QStringLiteral("plugin_uninstall")) &&
             event.contains(QStringLiteral("id"))) {
    handlePluginInstall(event.text(QStringLiteral("id")),
                        event.text(QStringLiteral("plugin_uninstall")), false);
  } else {
    qCWarning(lcPlugin).noquote() << QStringLiteral("Failed to handle manager event: ") +
                                         event.toJson();
  }
}

void PluginManager::handlePluginList(const QString& text) {
  // Cleared before parsing, so text that cannot be decoded leaves an empty list, not the previous
  // one.
  plugins_.clear();
  try {
    std::string error;
    const auto list = zel::json::parse(text.toStdString(), &error);
    if (!list) throw std::runtime_error(error);
    if (!list->is_array()) fail("", *list, "a sequence");
    for (const Value& entry : list->as_array()) {
      if (!entry.is_object()) fail("", entry, "a map");
      // A null result means the entry lacks its source or meta object; it is skipped and decoding
      // goes on.
      if (auto plugin = pluginFromEntry(entry)) plugins_.push_back(std::move(plugin));
    }
  } catch (const std::exception& e) {
    qCWarning(lcPlugin).noquote() << QStringLiteral("Failed to decode %1,  plugin list '%2'")
                                         .arg(QString::fromStdString(e.what()), text);
  }
  // Reached after a decoding error too, so listeners also learn of a shortened or empty list.
  sortPlugins();
  Q_EMIT changed();
}

void PluginManager::handlePluginInstall(const QString& id, const QString& message, bool install) {
  qCInfo(lcPlugin).noquote() << QStringLiteral("Plugin '%1' %2 msg %3")
                                    .arg(id,
                                         install ? QStringLiteral("install")
                                                 : QStringLiteral("uninstall"),
                                         message);
  PluginInfo* plugin = getPlugin(id);
  // An id that is not in the list is logged above but changes nothing and emits no signal.
  if (!plugin) return;
  if (install) {
    plugin->setInstall(message);
  } else {
    plugin->setUninstall(message);
  }
  // The plugin may just have become installed or stopped being so, which moves it to the other
  // group.
  sortPlugins();
  Q_EMIT changed();
}

// Being stable, the sort keeps the existing order within each group: A, B, C, D with B and D
// installed becomes B, D, A, C. If B is then uninstalled, the result is D, B, A, C.
void PluginManager::sortPlugins() {
  std::stable_sort(plugins_.begin(), plugins_.end(),
                   [](const auto& a, const auto& b) { return a->installed() && !b->installed(); });
}

// Missing, non-text, unparsable and non-object content all end with an empty `decoded` and a
// reason in `error`, so one test below logs them all.
void handlePluginEvent(const bridge::EventMap& event,
                       const std::function<void(const bridge::EventMap&)>& msgBox) {
  const Value* content = event.value(QStringLiteral("content"));
  std::optional<Value> decoded;
  std::string error;
  if (!content || !content->is_string()) {
    error = content ? zel::json::invalid_type(zel::json::describe(*content), "a string")
                    : "missing field `content`";
  } else {
    decoded = zel::json::parse(content->as_string(), &error);
    if (decoded && !decoded->is_object()) {
      error = zel::json::invalid_type(zel::json::describe(*decoded), "a map");
      // The parse succeeded here, so the value must be dropped for the shared failure test to
      // catch it.
      decoded.reset();
    }
  }
  if (!decoded) {
    qCWarning(lcPlugin).noquote() << QStringLiteral(
                                         "Json decode plugin event content failed: %1, %2")
                                         .arg(QString::fromStdString(error),
                                              event.text(QStringLiteral("content")));
    return;
  }
  const Value* type = decoded->find("t");
  // Other message types are ignored without a log line; they are not errors.
  if (!type || !type->is_string() || type->as_string() != "MsgBox") return;
  const Value* box = decoded->find("c");
  if (!box || !box->is_object()) {
    qCWarning(lcPlugin).noquote() << QStringLiteral("Plugin event MsgBox without an object \"c\"");
    return;
  }
  // `box` points into `decoded`, which stays alive until this function returns. An empty `msgBox`
  // means the message is dropped.
  if (msgBox) msgBox(bridge::EventMap::fromJson(*box));
}

}  // namespace tellmora::plugin
