// Peer: the record of one remote machine, as the recent, favourite and
// discovered lists, the address books and the device groups hold it, and its
// three map forms (full, compact address-book, device-group cache).
//
// Contract:
//  - A plain mutable record; lists share one object through shared_ptr, and
//    `copy` makes one that shares nothing.
//  - Every reader leaves `online` false; no map form carries it.
//  - fromJson raises PeerFormatError on a mistyped value. The forms carry
//    "password" and "hash": a Peer is never logged or shown whole, and the
//    error names the key and the kinds, never the value.
#pragma once

#include "json/value.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace tellmora::models {

class PeerFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Peer {
  QString id = {};
  QString hash = {};
  QString password = {};
  QString username = {};
  QString hostname = {};
  QString platform = {};
  QString alias = {};
  QStringList tags = {};
  bool forceAlwaysRelay = false;
  QString rdpPort = {};
  QString rdpUsername = {};
  bool online = false;
  QString loginName = {};
  QString deviceGroupName = {};
  QString note = {};
  std::optional<bool> sameServer = std::nullopt;

  // From a full-form map; missing and null values give the defaults. The
  // first of duplicate keys counts.
  static Peer fromJson(const zel::json::Value& map);
  // Every field but `online`, in the fixed key order.
  zel::json::Value toJson() const;
  // "id", "username", "hostname", "platform", "alias", "tags" (+ "hash").
  zel::json::Value toCustomJson(bool includingHash) const;
  // "id", "username", "hostname", "platform", "loginName", "device_group_name".
  zel::json::Value toGroupCacheJson() const;
  // Every field, offline.
  static Peer copy(const Peer& other);
  // The alias, or the id when there is none.
  const QString& getId() const { return alias.isEmpty() ? id : alias; }
};

}  // namespace tellmora::models
