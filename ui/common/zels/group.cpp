#include "common/zels/group.h"

#include <QStringList>

#include <stdexcept>
#include <string>

namespace tellmora::common {

namespace {

using zel::json::Member;
using zel::json::Value;

const Value* present(const Value& object, std::string_view key) {
  const Value* found = object.find(key);
  return found && !found->is_null() ? found : nullptr;
}

std::optional<QString> optionalText(const Value& object, std::string_view key) {
  const Value* found = present(object, key);
  if (!found) return std::nullopt;
  if (!found->is_string()) throw std::invalid_argument("\"" + std::string(key) + "\" is not a text");
  return QString::fromStdString(found->as_string());
}

Value text(const QString& s) { return Value::string(s.toStdString()); }

// The value under `key` of `object`, or `fallback`.
Value memberOr(const Value& object, std::string_view key, Value fallback) {
  const Value* found = object.is_object() ? object.find(key) : nullptr;
  return found ? *found : std::move(fallback);
}

}  // namespace

DeviceGroupPayload DeviceGroupPayload::fromJson(const Value& value) {
  if (!value.is_object()) throw std::invalid_argument("the device group is not an object");
  return DeviceGroupPayload{optionalText(value, "name").value_or(QString())};
}

Value DeviceGroupPayload::toGroupCacheJson() const { return Value::object({Member{"name", text(name)}}); }

PeerPayload PeerPayload::fromJson(const Value& value) {
  if (!value.is_object()) throw std::invalid_argument("the device is not an object");
  PeerPayload peer;
  peer.id = optionalText(value, "id").value_or(QString());
  const Value* info = value.find("info");
  peer.info = info && info->is_object() ? *info : Value::object();
  peer.userName = optionalText(value, "user_name").value_or(QString());
  peer.deviceGroupName = optionalText(value, "device_group_name");
  peer.note = optionalText(value, "note").value_or(QString());
  if (const Value* status = present(value, "status"); status && !status->is_integer()) {
    throw std::invalid_argument("\"status\" is not an integer");
  }
  optionalText(value, "user");
  return peer;
}

std::optional<QString> PeerPayload::platformOf(const QString& os) {
  const QStringList parts = os.split(QStringLiteral(" / "));
  if (parts.size() < 2) return std::nullopt;
  const QString first = parts.front().toLower();
  if (first == QLatin1String("windows")) return QStringLiteral("Windows");
  if (first == QLatin1String("linux")) return QStringLiteral("Linux");
  if (first == QLatin1String("macos")) return QStringLiteral("Mac OS");
  if (first == QLatin1String("android")) return QStringLiteral("Android");
  if (os.toLower().contains(QLatin1String("linux"))) return QStringLiteral("Linux");
  return std::nullopt;
}

models::Peer PeerPayload::toPeer() const {
  const Value* os = info.find("os");
  const std::optional<QString> platform =
      os && os->is_string() ? platformOf(QString::fromStdString(os->as_string())) : std::nullopt;
  return models::Peer::fromJson(Value::object({
      Member{"id", text(id)},
      Member{"loginName", text(userName)},
      Member{"username", memberOr(info, "username", Value::string(""))},
      Member{"platform", text(platform.value_or(QString()))},
      Member{"hostname", memberOr(info, "device_name", Value::null())},
      Member{"device_group_name", deviceGroupName ? text(*deviceGroupName) : Value::null()},
      Member{"note", text(note)},
  }));
}

}  // namespace tellmora::common
