/*
 * Keeps what plugins describe and report, and turns it into menu entries. Reload events are parsed
 * into elements and merged by location, plugin and element key; option events write into option
 * models that already exist. A menu is read from LocationItem through PluginItem to getOption(),
 * which creates the option model as it asks, so a reported value is kept only after something has
 * asked for that option. Clicks go the other way through sendEvent(), which leaves the stored
 * value alone: a check box changes once a new value is reported.
 */
#include "plugin/plugin_ui_models.h"

#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "plugin/plugin_log.h"
#include "plugin/plugin_manager.h"

#include <algorithm>
#include <stdexcept>

namespace tellmora::plugin {

namespace {

using zel::json::Value;

[[noreturn]] void fail(const std::string& what, const Value& found, const char* expected) {
  throw std::runtime_error(what + ": " +
                           zel::json::invalid_type(zel::json::describe(found), expected));
}

// A text member of the content; empty when absent or null.
QString textField(const Value& content, const char* key) {
  const Value* value = content.find(key);
  if (!value || value->is_null()) return QString();
  if (!value->is_string()) fail(key, *value, "a string");
  return QString::fromStdString(value->as_string());
}

// Stricter than textField(): an absent field throws, and so does a null one, because null is not a
// string.
QString eventText(const bridge::EventMap& event, const char* key) {
  const Value* value = event.value(QString::fromLatin1(key));
  if (!value) throw std::runtime_error(std::string("missing field `") + key + "`");
  if (!value->is_string()) fail(key, *value, "a string");
  return QString::fromStdString(value->as_string());
}

}  // namespace

std::optional<UiType> createUiType(const Value& element) {
  if (!element.is_object()) fail("element", element, "a map");
  const Value* type = element.find("t");
  // A missing or non-text "t" counts as an unknown kind. This is decided before "c" is read, so an
  // element of an unknown kind may carry any content without an error.
  if (!type || !type->is_string()) return std::nullopt;
  UiType ui;
  if (type->as_string() == "Button") {
    ui.kind = UiKind::button;
  } else if (type->as_string() == "Checkbox") {
    ui.kind = UiKind::checkbox;
  } else {
    return std::nullopt;
  }
  const Value* content = element.find("c");
  if (!content) throw std::runtime_error("missing field `c`");
  if (!content->is_object()) fail("c", *content, "a map");
  // The result is dropped; the call is made for its throw, so a number as icon rejects the
  // element. Only buttons are checked for it, while tooltip and action below are checked for both
  // kinds.
  if (ui.kind == UiKind::button) textField(*content, "icon");
  ui.key = textField(*content, "key");
  ui.text = textField(*content, "text");
  textField(*content, "tooltip");
  textField(*content, "action");
  return ui;
}

void PluginModel::add(const std::vector<UiType>& elements) {
  // Elements are matched by key alone, also against those added earlier in the same call: [a, b]
  // plus [b2, c, c2], where c and c2 share a key, gives [a, b2, c2]. Elements without a key share
  // the empty one and replace each other. Stored elements that the new list lacks stay.
  for (const UiType& element : elements) {
    bool replaced = false;
    for (UiType& known : elements_) {
      if (known.key == element.key) {
        known = element;
        replaced = true;
      }
    }
    if (!replaced) elements_.push_back(element);
  }
  Q_EMIT changed();
}

void LocationModel::add(const QString& pluginId, const std::vector<UiType>& elements) {
  const auto found = std::find_if(plugins_.begin(), plugins_.end(),
                                  [&](const auto& p) { return p.first == pluginId; });
  if (found != plugins_.end()) {
    found->second->add(elements);
    return;
  }
  auto model = std::make_shared<PluginModel>();
  // The model is filled before it is appended and announced, so a listener of the location's
  // changed() finds the elements already in place.
  model->add(elements);
  plugins_.emplace_back(pluginId, std::move(model));
  Q_EMIT changed();
}

void OptionModel::setValue(QString value) {
  value_ = std::move(value);
  // Sent for an equal value too, as old and new are not compared.
  Q_EMIT changed();
}

QString optionKey(const QString& location, const QString& pluginId, const QString& peerId,
                  const QString& key) {
  // Meant for comparing whole keys, not for splitting: the location contains the separator itself
  // and nothing is escaped. Plugin "p" with key "k" and no peer gives
  // "client|remote|toolbar|display|p||k".
  return QStringList{location, pluginId, peerId, key}.join(u'|');
}

std::string MsgFromUi::toString() const {
  std::string out;
  zel::json::Writer writer(out);
  writer.begin_object();
  const std::pair<const char*, const QString*> fields[] = {
      {"id", &id},   {"name", &name},   {"location", &location},
      {"key", &key}, {"value", &value}, {"action", &action}};
  // All six fields are written even when empty, so a message without an action still carries
  // "action":"".
  for (const auto& [field, text] : fields) {
    writer.key(field);
    writer.string(text->toStdString());
  }
  writer.end_object();
  return out;
}

void PluginUiModels::handleReloading(const bridge::EventMap& event) {
  // Such an event is ignored without a log line, unlike a faulty "ui" below.
  if (!event.contains(QStringLiteral("id")) || !event.contains(QStringLiteral("location"))) return;
  try {
    const Value* ui = event.value(QStringLiteral("ui"));
    if (!ui) throw std::runtime_error("missing field `ui`");
    if (!ui->is_string()) fail("ui", *ui, "a string");
    std::string error;
    // "ui" is JSON inside a text field, so it needs a parse of its own after the event was
    // decoded.
    const auto list = zel::json::parse(ui->as_string(), &error);
    if (!list) throw std::runtime_error(error);
    if (!list->is_array()) fail("ui", *list, "a sequence");
    std::vector<UiType> elements;
    for (const Value& element : list->as_array()) {
      // Elements are collected first and stored after the loop, so a throw at the third one leaves
      // the models without the first two. An unknown kind is merely skipped and the others still
      // apply.
      if (auto made = createUiType(element)) elements.push_back(std::move(*made));
    }
    // A list with nothing usable, such as [] or only unknown kinds, creates no models and does not
    // clear earlier elements.
    if (!elements.empty())
      addLocationUi(event.text(QStringLiteral("location")), event.text(QStringLiteral("id")),
                    elements);
  } catch (const std::exception& e) {
    qCWarning(lcPlugin).noquote() << QStringLiteral(
                                         "Failed handleReloading, json decode of ui, %1 ")
                                         .arg(QString::fromStdString(e.what()));
  }
}

void PluginUiModels::handleOption(const bridge::EventMap& event) {
  const QString location = eventText(event, "location");
  const QString id = eventText(event, "id");
  // No "peer" means a shared option, stored under the empty peer id; a "peer" that is present must
  // be text.
  const QString peer =
      event.contains(QStringLiteral("peer")) ? eventText(event, "peer") : QString();
  const QString key = eventText(event, "key");
  const QString value = eventText(event, "value");
  updateOption(location, id, peer, key, value);
}

void PluginUiModels::addLocationUi(const QString& location, const QString& pluginId,
                                   const std::vector<UiType>& elements) {
  auto& model = locations_[location];
  if (!model) model = std::make_shared<LocationModel>();
  model->add(pluginId, elements);
}

void PluginUiModels::updateOption(const QString& location, const QString& pluginId,
                                  const QString& peerId, const QString& key, const QString& value) {
  // Only looks the model up. Models are created by getOptionModel() under the display location, so
  // a value reported for another location finds none.
  if (OptionModel* model = findOptionModel(optionKey(location, pluginId, peerId, key)))
    model->setValue(value);
}

OptionModel& PluginUiModels::getOptionModel(const QString& pluginId, const QString& peerId,
                                            const QString& key) {
  // The models sit on the heap and are not erased from the map, so the returned reference stays
  // valid as later options are added.
  auto& model = options_[optionKey(kDisplayLocation, pluginId, peerId, key)];
  if (!model) model = std::make_shared<OptionModel>();
  return *model;
}

std::shared_ptr<LocationModel> PluginUiModels::sharedLocationModel(const QString& location) const {
  const auto found = locations_.find(location);
  return found == locations_.end() ? nullptr : found->second;
}

OptionModel* PluginUiModels::findOptionModel(const QString& key) const {
  const auto found = options_.find(key);
  return found == options_.end() ? nullptr : found->second.get();
}

std::optional<QString> PluginUiModels::getOption(const QString& pluginId, const QString& peerId,
                                                 const QString& key) {
  // Asking creates the model, which lets later reports for this key be kept. A reported empty text
  // is still a value and is returned without asking the core.
  if (const auto& reported = getOptionModel(pluginId, peerId, key).value()) return reported;
  try {
    return peerId.isEmpty() ? ctx_.bind().pluginGetSharedOption(pluginId, key)
                            : ctx_.bind().pluginGetSessionOption(pluginId, peerId, key);
  } catch (...) {
    qCWarning(lcPlugin).noquote() << QStringLiteral("Failed to get option \"%1\", %2")
                                         .arg(key,
                                              bridge::describe_error(std::current_exception()));
    return std::nullopt;
  }
}

void PluginUiModels::sendEvent(const QString& pluginId, const QString& peerId, const QString& key,
                               std::optional<bool> value) {
  const PluginInfo* plugin = pluginManager(ctx_).getPlugin(pluginId);
  MsgFromUi message;
  message.id = pluginId;
  // A plugin the manager does not know still gets its event, with an empty name.
  message.name = plugin ? plugin->meta().name : QString();
  message.location = kDisplayLocation;
  message.key = key;
  message.value = value ? (*value ? QStringLiteral("1") : QStringLiteral("0")) : QString();
  const std::string text = message.toString();
  // The QByteArray copies the bytes, so the event does not depend on the local text after this
  // function returns.
  bridge::spawn(ctx_.bind().pluginEvent(
                    pluginId, peerId, QByteArray(text.data(), static_cast<qsizetype>(text.size()))),
                "plugin event");
}

std::vector<PluginMenuEntry> PluginItem::entries(PluginUiModels& models) const {
  std::vector<PluginMenuEntry> out;
  for (const UiType& element : model_->elements()) {
    PluginMenuEntry entry{element.kind, element.key, element.text, false};
    // Buttons skip the lookup, so no option model is made for their keys.
    if (element.kind == UiKind::checkbox) {
      const auto value = models.getOption(pluginId_, peerId_, element.key);
      if (!value) continue;
      entry.checked = configIsTrue(*value);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<LocationItem> LocationItem::createLocationItem(PluginUiModels& models,
                                                             const QString& peerId) {
  auto model = models.sharedLocationModel(kDisplayLocation);
  if (!model) return std::nullopt;
  return LocationItem(peerId, std::move(model));
}

std::vector<PluginItem> LocationItem::pluginItems() const {
  std::vector<PluginItem> out;
  // Each item shares ownership of its plugin's model: the list of plugins is fixed here, but
  // entries() reads the elements as they are when it is called.
  for (const auto& [id, model] : model_->plugins()) out.emplace_back(id, peerId_, model);
  return out;
}

}  // namespace tellmora::plugin
