// EventMap: one event of the core, a JSON object whose "name" selects its
// handlers. Members keep their text order; integers stay apart from reals.
// Immutable and cheap to copy.
#pragma once

#include "json/value.h"

#include <QString>

#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

namespace tellmora::bridge {

class EventMap {
 public:
  EventMap();

  // The text must hold one JSON object; otherwise nothing, with `error` set.
  static std::optional<EventMap> parse(const QString& text, QString* error = nullptr);
  // A local event made of text members, in order (e.g. {"name", "load_group_peers"}).
  static EventMap fromTexts(std::initializer_list<std::pair<QString, QString>> members);
  // An event of a decoded JSON object (another value gives an empty event).
  static EventMap fromJson(zel::json::Value object);

  // "name" when it is a text; empty otherwise.
  QString name() const;
  bool contains(const QString& key) const;
  // A text member as it is; another value as its JSON text; empty when absent.
  QString text(const QString& key) const;
  // The member's value, or null when absent (first member on duplicates).
  const zel::json::Value* value(const QString& key) const;
  const zel::json::Value& json() const { return *value_; }
  QString toJson() const;

 private:
  explicit EventMap(std::shared_ptr<const zel::json::Value> value) : value_(std::move(value)) {}
  std::shared_ptr<const zel::json::Value> value_;
};

}  // namespace tellmora::bridge
