// Records of the account server's device-group lists: a device group and a
// device, and the device's form as a Peer.
//
// Readers throw std::invalid_argument (or PeerFormatError) on a mistyped
// value; the fetch that reads them fails with that text.
#pragma once

#include "models/peer_model.h"

#include "json/value.h"

#include <QString>

#include <optional>

namespace tellmora::common {

struct DeviceGroupPayload {
  QString name;

  // "name" text; missing or null give "".
  static DeviceGroupPayload fromJson(const zel::json::Value& value);
  // {"name": name}
  zel::json::Value toGroupCacheJson() const;
  friend bool operator==(const DeviceGroupPayload&, const DeviceGroupPayload&) = default;
};

struct PeerPayload {
  QString id;
  zel::json::Value info;  // an object (empty when "info" is not one)
  QString userName;
  std::optional<QString> deviceGroupName;
  QString note;

  // Also checks that "status" is an integer and "user" a text when present.
  static PeerPayload fromJson(const zel::json::Value& value);
  // The platform of an "os" text: its first " / " part decides ("windows",
  // "linux", "macos", "android", any case); another first part is "Linux"
  // when the text mentions linux. None for fewer than two parts.
  static std::optional<QString> platformOf(const QString& os);
  models::Peer toPeer() const;
  // fromJson and toPeer in one step, without copying the record.
  static models::Peer readPeer(const zel::json::Value& value);
};

}  // namespace tellmora::common
