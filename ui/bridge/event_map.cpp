/*
 * Holds a parsed JSON object behind a shared pointer to const, so copies of an event share one
 * object that none can change. The factories make sure the value is an object, and the readers
 * rely on that without checking again. Keys and texts cross to the JSON library as UTF-8.
 */
#include "bridge/event_map.h"

#include "json/reader.h"
#include "json/writer.h"

namespace tellmora::bridge {

namespace {
// Built on first use and shared by default-made events, so even an empty event has an object to
// search.
const std::shared_ptr<const zel::json::Value>& emptyObject() {
  static const auto empty = std::make_shared<const zel::json::Value>(zel::json::Value::object());
  return empty;
}
}  // namespace

EventMap::EventMap() : value_(emptyObject()) {}

std::optional<EventMap> EventMap::parse(const QString& text, QString* error) {
  std::string why;
  auto parsed = zel::json::parse(text.toStdString(), &why);
  if (!parsed) {
    if (error) *error = QString::fromStdString(why);
    return std::nullopt;
  }
  // Valid JSON such as [1] or 5 gets past the parser but has no members to look up.
  if (!parsed->is_object()) {
    if (error)
      *error = QStringLiteral("expected a JSON object, got %1")
                   .arg(QString::fromStdString(zel::json::describe(*parsed)));
    return std::nullopt;
  }
  return EventMap(std::make_shared<const zel::json::Value>(std::move(*parsed)));
}

EventMap EventMap::fromTexts(std::initializer_list<std::pair<QString, QString>> members) {
  zel::json::Value::Object object;
  for (const auto& [key, text] : members) {
    object.push_back(
        zel::json::Member{key.toStdString(), zel::json::Value::string(text.toStdString())});
  }
  return EventMap(
      std::make_shared<const zel::json::Value>(zel::json::Value::object(std::move(object))));
}

EventMap EventMap::fromJson(zel::json::Value object) {
  if (!object.is_object()) return EventMap();
  return EventMap(std::make_shared<const zel::json::Value>(std::move(object)));
}

// The pointer reaches into the shared object, so it is good only while some copy of this event
// lives.
const zel::json::Value* EventMap::value(const QString& key) const {
  return value_->find(key.toStdString());
}

bool EventMap::contains(const QString& key) const { return value(key) != nullptr; }

QString EventMap::name() const {
  const auto* v = value(QStringLiteral("name"));
  return v && v->is_string() ? QString::fromStdString(v->as_string()) : QString();
}

QString EventMap::text(const QString& key) const {
  const auto* v = value(key);
  // A missing member and an empty text look alike here; contains() tells them apart.
  if (!v) return {};
  if (v->is_string()) return QString::fromStdString(v->as_string());
  std::string out;
  zel::json::Writer(out).value(*v);
  return QString::fromStdString(out);
}

QString EventMap::toJson() const {
  std::string out;
  zel::json::Writer(out).value(*value_);
  return QString::fromStdString(out);
}

}  // namespace tellmora::bridge
