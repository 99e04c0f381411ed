// CachedPeerData: what a session has learned from its events that another
// window needs to take the session over without reconnecting (peer info,
// cursors, permissions, connection type), and its JSON text, the one format
// the windows exchange for it.
//
// The session model's record shares its permission map with the model (the
// same object, cleared in place), so the record always holds the live
// permissions. A copy of a record owns a copy of the map.
#pragma once

#include "json/value.h"

#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tellmora::models {

using PermissionMap = QMap<QString, bool>;

struct CachedPeerData {
  CachedPeerData() = default;
  CachedPeerData(const CachedPeerData& other);
  CachedPeerData& operator=(const CachedPeerData& other);
  CachedPeerData(CachedPeerData&&) noexcept = default;
  CachedPeerData& operator=(CachedPeerData&&) noexcept = default;

  zel::json::Value updatePrivacyMode = zel::json::Value::object();
  // The last "peer_info" event without its "resolutions", values as sent.
  zel::json::Value peerInfo = zel::json::Value::object();
  // Every "cursor_data" event, in arrival order; never trimmed.
  std::vector<zel::json::Value> cursorDataList;
  // The last "cursor_id" event, or an empty object.
  zel::json::Value lastCursorId = zel::json::Value::object();
  std::shared_ptr<PermissionMap> permissions = std::make_shared<PermissionMap>();
  bool secure = false;
  bool direct = false;
  QString streamType;

  // Exactly the eight keys, in this order: "updatePrivacyMode", "peerInfo",
  // "cursorDataList", "lastCursorId", "permissions", "secure", "direct",
  // "streamType".
  QString toString() const;
  // Every key required with its type; otherwise none, and "Failed to parse
  // CachedPeerData: " with the reason logged.
  static std::optional<CachedPeerData> fromString(const QString& text);

  bool operator==(const CachedPeerData& other) const;
};

}  // namespace tellmora::models
