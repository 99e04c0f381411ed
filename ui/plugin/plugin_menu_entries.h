// The plugins' entries of a session's display menu, until the toolbar's
// menu buttons take them: a column of one row per entry of a LocationItem,
// in plugin order. A button row sends its event when pressed; a check-box
// row sends the new value and keeps showing the model's value until the
// core reports the change ("plugin_option"). Labels are plain text.
//
// Rebuilt whenever the location, a plugin or a shown option changes.
#pragma once

#include "plugin/plugin_ui_models.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace tellmora::plugin {

class PluginMenuEntries : public QWidget {
  Q_OBJECT
 public:
  PluginMenuEntries(bridge::WindowContext& ctx, LocationItem item, QWidget* parent = nullptr);

 private:
  void rebuild();

  bridge::WindowContext& ctx_;
  LocationItem item_;
  std::vector<QMetaObject::Connection> watched_;
};

// None while no plugin described the display location.
QWidget* buildPluginMenuEntries(bridge::WindowContext& ctx, const QString& peerId,
                                QWidget* parent = nullptr);

// The same entries as rows a menu draws itself (the toolbar's display menu,
// in its own button and switch look): a button's press sends its event, a
// check box's sends the new value; the shown value is the plugin's.
struct PluginMenuAction {
  bool checkbox = false;
  QString label;  // plain text
  bool checked = false;
  std::function<void(std::optional<bool> value)> press;
};
std::vector<PluginMenuAction> pluginMenuActions(bridge::WindowContext& ctx, const QString& peerId);

}  // namespace tellmora::plugin
