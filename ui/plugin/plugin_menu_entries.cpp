/*
 * Turns the entries that plugins describe for a session's display menu into rows, either as a
 * widget that keeps itself current or as plain data with a callback per row. Both forms start from
 * a LocationItem, walk its plugins and their entries, and send a press through the window's
 * PluginUiModels with plugin id, peer id and key. The widget rebuilds when a model changes, while
 * the action list is a snapshot that the caller has to fetch again.
 */
#include "plugin/plugin_menu_entries.h"

#include <QCheckBox>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace tellmora::plugin {

PluginMenuEntries::PluginMenuEntries(bridge::WindowContext& ctx, LocationItem item, QWidget* parent)
    : QWidget(parent), ctx_(ctx), item_(std::move(item)) {
  setObjectName(QStringLiteral("plugin-menu-entries"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  connect(&item_.model(), &LocationModel::changed, this, [this] { rebuild(); });
  rebuild();
}

void PluginMenuEntries::rebuild() {
  for (const auto& connection : watched_) disconnect(connection);
  watched_.clear();
  auto* column = layout();
  while (auto* old = column->takeAt(0)) {
    if (auto* widget = old->widget()) widget->deleteLater();
    delete old;
  }
  auto& models = pluginUiModels(ctx_);
  for (const PluginItem& plugin : item_.pluginItems()) {
    watched_.push_back(
        connect(&plugin.model(), &PluginModel::changed, this, [this] { rebuild(); }));
    // Watches every check box the plugin describes, not just the rows shown: entries() leaves out
    // a box that has no value, and the first value reported for it must still cause a rebuild.
    for (const UiType& element : plugin.model().elements()) {
      if (element.kind == UiKind::checkbox) {
        auto& option = models.getOptionModel(plugin.pluginId(), plugin.peerId(), element.key);
        watched_.push_back(connect(&option, &OptionModel::changed, this, [this] { rebuild(); }));
      }
    }
    // The click handlers outlive this loop, so they capture copies of the ids and the key, not the
    // loop's references.
    const QString pluginId = plugin.pluginId();
    const QString peerId = plugin.peerId();
    for (const PluginMenuEntry& entry : plugin.entries(models)) {
      const QString key = entry.key;
      if (entry.kind == UiKind::button) {
        auto* button = new QPushButton(this);
        button->setObjectName(QStringLiteral("plugin-menu-button"));
        button->setFlat(true);
        button->setText(entry.label);  // QPushButton shows its text as it is
        connect(button, &QPushButton::clicked, this, [this, pluginId, peerId, key] {
          pluginUiModels(ctx_).sendEvent(pluginId, peerId, key, std::nullopt);
        });
        column->addWidget(button);
      } else {
        auto* box = new QCheckBox(this);
        box->setObjectName(QStringLiteral("plugin-menu-checkbox"));
        box->setText(entry.label);
        box->setChecked(entry.checked);
        const bool shown = entry.checked;
        // Uses clicked and not toggled, because setChecked() emits toggled and the reset below
        // would then send a second event. With false shown, a click arrives as true: the box goes
        // back to false and true is sent. The core's report changes the option model, and the
        // rebuild makes a new box that is checked.
        connect(box, &QCheckBox::clicked, this,
                [this, box, pluginId, peerId, key, shown](bool checked) {
                  // The box shows the plugin's value, not the click, until the core reports it.
                  box->setChecked(shown);
                  pluginUiModels(ctx_).sendEvent(pluginId, peerId, key, checked);
                });
        column->addWidget(box);
      }
    }
  }
}

std::vector<PluginMenuAction> pluginMenuActions(bridge::WindowContext& ctx, const QString& peerId) {
  std::vector<PluginMenuAction> actions;
  auto item = LocationItem::createLocationItem(pluginUiModels(ctx), peerId);
  if (!item) return actions;
  // The callbacks keep this pointer, so the actions must not be used after the window context is
  // gone.
  auto* context = &ctx;
  for (const PluginItem& plugin : item->pluginItems()) {
    const QString pluginId = plugin.pluginId();
    const QString peer = plugin.peerId();
    for (const PluginMenuEntry& entry : plugin.entries(pluginUiModels(ctx))) {
      const QString key = entry.key;
      const bool checkbox = entry.kind != UiKind::button;
      actions.push_back(
          PluginMenuAction{checkbox, entry.label, entry.checked,
                           [context, pluginId, peer, key, checkbox](std::optional<bool> value) {
                             // A button has no value, so whatever the caller passes is dropped; a
                             // check box passes its new value on.
                             pluginUiModels(*context).sendEvent(pluginId, peer, key,
                                                                checkbox ? value : std::nullopt);
                           }});
    }
  }
  return actions;
}

QWidget* buildPluginMenuEntries(bridge::WindowContext& ctx, const QString& peerId,
                                QWidget* parent) {
  auto item = LocationItem::createLocationItem(pluginUiModels(ctx), peerId);
  if (!item) return nullptr;
  return new PluginMenuEntries(ctx, std::move(*item), parent);
}

}  // namespace tellmora::plugin
