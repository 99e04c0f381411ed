// What plugins put into a remote session's display menu: their element
// descriptions per location and plugin, the option values their check boxes
// show, and the events a click sends back to the plugin.
//
// The core sends descriptions as "plugin_reload" and option values as
// "plugin_option" session events. Models are per window
// (pluginUiModels(ctx)), live as long as the window and are never removed.
// Only the location "client|remote|toolbar|display" is ever shown; others
// are stored. Loop thread of the window only.
#pragma once

#include "bridge/event_map.h"
#include "bridge/window_context.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zel::json {
class Value;
}

namespace tellmora::plugin {

inline const QString kDisplayLocation = QStringLiteral("client|remote|toolbar|display");

enum class UiKind { button, checkbox };

// One element of a description: its key inside the plugin (also the option
// key of a check box) and its label, shown as plain text. Tooltip, action
// and icon are read for their form only.
struct UiType {
  UiKind kind = UiKind::button;
  QString key;
  QString text;

  bool operator==(const UiType&) const = default;
};

// None for a "t" other than "Button" and "Checkbox"; throws
// std::runtime_error for an element or content of the wrong form.
std::optional<UiType> createUiType(const zel::json::Value& element);

class PluginModel : public QObject {
  Q_OBJECT
 public:
  const std::vector<UiType>& elements() const { return elements_; }
  bool isEmpty() const { return elements_.empty(); }
  // Each element replaces those of its key in place, else goes to the end;
  // one notification.
  void add(const std::vector<UiType>& elements);
  Q_SIGNAL void changed();

 private:
  std::vector<UiType> elements_;
};

class LocationModel : public QObject {
  Q_OBJECT
 public:
  // Plugins in the order they first appeared.
  const std::vector<std::pair<QString, std::shared_ptr<PluginModel>>>& plugins() const {
    return plugins_;
  }
  bool isEmpty() const { return plugins_.empty(); }
  // A new plugin notifies the location; elements of a known one notify only
  // its plugin model.
  void add(const QString& pluginId, const std::vector<UiType>& elements);
  Q_SIGNAL void changed();

 private:
  std::vector<std::pair<QString, std::shared_ptr<PluginModel>>> plugins_;
};

class OptionModel : public QObject {
  Q_OBJECT
 public:
  // None until the core reports one.
  const std::optional<QString>& value() const { return value_; }
  void setValue(QString value);
  Q_SIGNAL void changed();

 private:
  std::optional<QString> value_;
};

// location|plugin id|peer id|key; a shared option has the empty peer id.
QString optionKey(const QString& location, const QString& pluginId, const QString& peerId,
                  const QString& key);

// A plugin option is true exactly when it is "1".
inline bool configIsTrue(const QString& value) { return value == QLatin1String("1"); }

// The event sent to a plugin.
struct MsgFromUi {
  QString id;
  QString name;
  QString location;
  QString key;
  QString value;
  QString action;

  // {"id","name","location","key","value","action"}, in this order.
  std::string toString() const;
};

class PluginUiModels {
 public:
  explicit PluginUiModels(bridge::WindowContext& ctx) : ctx_(ctx) {}

  // "plugin_reload" {"id","location","ui"}: a broken description is logged
  // and applies nothing.
  void handleReloading(const bridge::EventMap& event);
  // "plugin_option" {"location","id","peer","key","value"}; a value for a
  // key no check box has used is dropped. Throws for a missing or non-text
  // field.
  void handleOption(const bridge::EventMap& event);

  void addLocationUi(const QString& location, const QString& pluginId,
                     const std::vector<UiType>& elements);
  void updateOption(const QString& location, const QString& pluginId, const QString& peerId,
                    const QString& key, const QString& value);
  // The display location's option model, made on first use.
  OptionModel& getOptionModel(const QString& pluginId, const QString& peerId, const QString& key);
  LocationModel* getLocationModel() const { return locationModel(kDisplayLocation); }
  LocationModel* locationModel(const QString& location) const {
    return sharedLocationModel(location).get();
  }
  std::shared_ptr<LocationModel> sharedLocationModel(const QString& location) const;
  OptionModel* findOptionModel(const QString& key) const;

  // What a check box shows: the reported value, else the core's session (or,
  // without a peer, shared) option, not stored; a failing read is logged and
  // gives none.
  std::optional<QString> getOption(const QString& pluginId, const QString& peerId,
                                   const QString& key);
  // Sends the element's event: "value" "" without a value, "1"/"0" for a
  // check box's new state; the plugin's name from the plugin manager. The
  // bytes are the JSON text's UTF-8.
  void sendEvent(const QString& pluginId, const QString& peerId, const QString& key,
                 std::optional<bool> value);

 private:
  bridge::WindowContext& ctx_;
  std::map<QString, std::shared_ptr<LocationModel>> locations_;
  std::map<QString, std::shared_ptr<OptionModel>> options_;
};

inline PluginUiModels& pluginUiModels(bridge::WindowContext& ctx) {
  return ctx.slot<PluginUiModels>();
}

// One entry of a plugin in the display menu.
struct PluginMenuEntry {
  UiKind kind = UiKind::button;
  QString key;
  QString label;
  bool checked = false;  // check boxes
};

// One plugin's part of a session's display menu.
class PluginItem {
 public:
  PluginItem(QString pluginId, QString peerId, std::shared_ptr<PluginModel> model)
      : pluginId_(std::move(pluginId)), peerId_(std::move(peerId)), model_(std::move(model)) {}
  const QString& pluginId() const { return pluginId_; }
  const QString& peerId() const { return peerId_; }
  PluginModel& model() const { return *model_; }
  bool isEmpty() const { return model_->isEmpty(); }
  // In element order; a check box without a value is left out.
  std::vector<PluginMenuEntry> entries(PluginUiModels& models) const;

 private:
  QString pluginId_;
  QString peerId_;
  std::shared_ptr<PluginModel> model_;
};

// The display location's entries for one session: none while no plugin
// described that location.
class LocationItem {
 public:
  static std::optional<LocationItem> createLocationItem(PluginUiModels& models,
                                                        const QString& peerId);
  const QString& peerId() const { return peerId_; }
  LocationModel& model() const { return *model_; }
  bool isEmpty() const { return model_->isEmpty(); }
  std::vector<PluginItem> pluginItems() const;

 private:
  LocationItem(QString peerId, std::shared_ptr<LocationModel> model)
      : peerId_(std::move(peerId)), model_(std::move(model)) {}
  QString peerId_;
  std::shared_ptr<LocationModel> model_;
};

}  // namespace tellmora::plugin
