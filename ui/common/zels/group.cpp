/*
 * Reads device groups and devices from the server's JSON and maps a device onto the Peer model. A
 * device can go two ways: fromJson keeps a record that toPeer converts later, while readPeer goes
 * straight from the JSON value to the Peer. Both ways share the field helpers, the checks and
 * devicePeer, but each lists the record's keys itself, so a change to a key has to be made in
 * both.
 */
#include "common/zels/group.h"

#include <QStringView>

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

// Keeps a missing text apart from an empty one: no key or null gives nullopt, "" gives an empty
// QString. Callers that need no difference fold them with value_or.
std::optional<QString> optionalText(const Value& object, std::string_view key) {
  const Value* found = present(object, key);
  if (!found) return std::nullopt;
  if (!found->is_string()) {
    std::string message = "\"";
    message.append(key).append("\" is not a text");
    throw std::invalid_argument(message);
  }
  return QString::fromStdString(found->as_string());
}

Value text(const QString& s) { return Value::string(s.toStdString()); }

}  // namespace

DeviceGroupPayload DeviceGroupPayload::fromJson(const Value& value) {
  if (!value.is_object()) throw std::invalid_argument("the device group is not an object");
  return DeviceGroupPayload{optionalText(value, "name").value_or(QString())};
}

Value DeviceGroupPayload::toGroupCacheJson() const {
  return Value::object({Member{"name", text(name)}});
}

namespace {

// The record's checks that keep no value.
void checkUnkept(const Value& value) {
  if (const Value* status = present(value, "status"); status && !status->is_integer()) {
    throw std::invalid_argument("\"status\" is not an integer");
  }
  // Called only for its throw; the text is dropped.
  optionalText(value, "user");
}

// The fallback is static so that the returned reference stays valid after the call. The other
// branch refers into `value`, which the caller must keep alive. An "info" of another kind counts
// as empty, not as an error.
const Value& infoOf(const Value& value) {
  static const Value empty = Value::object();
  const Value* info = value.find("info");
  return info && info->is_object() ? *info : empty;
}

// A text of the device's info as a peer field: missing or null give "".
QString infoText(const Value& info, std::string_view key, const char* field) {
  const Value* found = present(info, key);
  if (!found) return QString();
  // `field` is the Peer's name for the value, not the JSON key: a mistyped "device_name" is
  // reported as peer field "hostname".
  if (!found->is_string())
    throw models::PeerFormatError(std::string("peer field \"") + field + "\": expected text");
  return QString::fromStdString(found->as_string());
}

models::Peer devicePeer(QString id, QString userName, const Value& info,
                        const std::optional<QString>& deviceGroupName, QString note) {
  models::Peer peer;
  peer.id = std::move(id);
  // Two different names: the record's "user_name" becomes loginName, the "username" inside the
  // info becomes username.
  peer.loginName = std::move(userName);
  peer.username = infoText(info, "username", "username");
  // A mistyped "os" is tolerated, unlike the other info texts, and leaves the platform empty, as
  // an unrecognised one does.
  const Value* os = info.find("os");
  peer.platform =
      os && os->is_string()
          ? PeerPayload::platformOf(QString::fromStdString(os->as_string())).value_or(QString())
          : QString();
  peer.hostname = infoText(info, "device_name", "hostname");
  peer.deviceGroupName = deviceGroupName.value_or(QString());
  peer.note = std::move(note);
  return peer;
}

}  // namespace

PeerPayload PeerPayload::fromJson(const Value& value) {
  if (!value.is_object()) throw std::invalid_argument("the device is not an object");
  PeerPayload peer;
  peer.id = optionalText(value, "id").value_or(QString());
  peer.info = infoOf(value);
  peer.userName = optionalText(value, "user_name").value_or(QString());
  peer.deviceGroupName = optionalText(value, "device_group_name");
  peer.note = optionalText(value, "note").value_or(QString());
  checkUnkept(value);
  return peer;
}

models::Peer PeerPayload::readPeer(const Value& value) {
  if (!value.is_object()) throw std::invalid_argument("the device is not an object");
  QString id = optionalText(value, "id").value_or(QString());
  QString userName = optionalText(value, "user_name").value_or(QString());
  const std::optional<QString> group = optionalText(value, "device_group_name");
  QString note = optionalText(value, "note").value_or(QString());
  checkUnkept(value);
  return devicePeer(std::move(id), std::move(userName), infoOf(value), group, std::move(note));
}

std::optional<QString> PeerPayload::platformOf(const QString& os) {
  static const QString kSeparator = QStringLiteral(" / ");
  // "Windows / 11" is cut at 7, which leaves "Windows"; a plain "Windows" has no separator and
  // gives none.
  const qsizetype cut = os.indexOf(kSeparator);
  if (cut < 0) return std::nullopt;
  const QStringView first = QStringView(os).left(cut);
  const auto is = [&](QLatin1String name) { return first.compare(name, Qt::CaseInsensitive) == 0; };
  if (is(QLatin1String("windows"))) return QStringLiteral("Windows");
  if (is(QLatin1String("linux"))) return QStringLiteral("Linux");
  if (is(QLatin1String("macos"))) return QStringLiteral("Mac OS");
  if (is(QLatin1String("android"))) return QStringLiteral("Android");
  // Searches the whole text, not just the first part: "Ubuntu / Linux" gives "Linux", while
  // "Ubuntu / 22.04" gives none.
  if (os.contains(QLatin1String("linux"), Qt::CaseInsensitive)) return QStringLiteral("Linux");
  return std::nullopt;
}

models::Peer PeerPayload::toPeer() const {
  return devicePeer(id, userName, info, deviceGroupName, note);
}

}  // namespace tellmora::common
