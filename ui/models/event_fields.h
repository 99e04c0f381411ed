// Reading the members of core events and of the JSON texts nested in them.
// A member of the wrong type is a failure of the event (EventFieldError),
// which ends the handling of that one event.
#pragma once

#include "bridge/event_map.h"

#include "json/value.h"

#include <QString>

#include <optional>
#include <stdexcept>
#include <string>

namespace tellmora::models {

class EventFieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The member as text; fails when it is absent or not a text.
QString requireText(const bridge::EventMap& event, const char* key);
// None when absent; fails when present but not a text.
std::optional<QString> optionalText(const bridge::EventMap& event, const char* key);
// A decimal integer (surrounding blanks allowed); fails otherwise.
int parseDecimal(const QString& text, const char* what);
std::optional<int> tryParseDecimal(const QString& text);
// One JSON value; fails when the text is not JSON.
zel::json::Value parseJsonText(const QString& text, const char* what);
QString writeJson(const zel::json::Value& value);

// Members of a decoded JSON object.
double realMember(const zel::json::Value& object, const char* key, double absent);
int integerMember(const zel::json::Value& object, const char* key, int absent);

// Sets (replacing the first of that key) or removes a member of an object.
void setMember(zel::json::Value& object, const std::string& key, zel::json::Value value);
void removeMember(zel::json::Value& object, const std::string& key);

}  // namespace tellmora::models
