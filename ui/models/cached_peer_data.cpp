/*
 * Copies, compares, writes and reads the record that one window hands to another with a session.
 * Writing streams the fields in a fixed order. Reading parses the text, then checks each key and
 * its type before filling a new record, so a caller gets a complete record or none. The checks
 * report by throwing ParseError, which fromString turns into a logged warning and an empty result.
 */
#include "models/cached_peer_data.h"

#include "bridge/bridge_log.h"

#include "json/reader.h"
#include "json/writer.h"

#include <stdexcept>
#include <string>

namespace tellmora::models {

namespace {

using zel::json::Value;

// A type of its own, so that fromString catches only the failures found by its checks and lets
// other exceptions through.
struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const Value& member(const Value& root, const char* key) {
  const auto* value = root.find(key);
  if (!value) throw ParseError(std::string("missing \"") + key + "\"");
  return *value;
}

// Returns a reference into `root`, which must outlive its use. Values are not converted: the text
// "true" is refused where a boolean is expected.
const Value& typed(const Value& root, const char* key, zel::json::Kind kind, const char* expected) {
  const Value& value = member(root, key);
  if (value.kind() != kind) {
    throw ParseError(std::string("\"") + key +
                     "\": " + zel::json::invalid_type(zel::json::describe(value), expected));
  }
  return value;
}

}  // namespace

// The permission map is cloned, not shared, because the session model changes its map in place and
// would otherwise alter every copy. `other.permissions` must not be null, so a record that has
// been moved from can't be copied.
CachedPeerData::CachedPeerData(const CachedPeerData& other)
    : updatePrivacyMode(other.updatePrivacyMode),
      peerInfo(other.peerInfo),
      cursorDataList(other.cursorDataList),
      lastCursorId(other.lastCursorId),
      permissions(std::make_shared<PermissionMap>(*other.permissions)),
      secure(other.secure),
      direct(other.direct),
      streamType(other.streamType) {}

// Builds a full copy and then moves it in, so a copy that throws leaves this record as it was. The
// record ends up with a new map: a holder of the former map no longer sees this record's
// permissions. Self-assignment is skipped, which keeps the map the same object.
CachedPeerData& CachedPeerData::operator=(const CachedPeerData& other) {
  if (this != &other) *this = CachedPeerData(other);
  return *this;
}

// Permissions are compared by content, not by pointer; a copy equals its source although their
// maps are different objects.
bool CachedPeerData::operator==(const CachedPeerData& other) const {
  return updatePrivacyMode == other.updatePrivacyMode && peerInfo == other.peerInfo &&
         cursorDataList == other.cursorDataList && lastCursorId == other.lastCursorId &&
         *permissions == *other.permissions && secure == other.secure && direct == other.direct &&
         streamType == other.streamType;
}

QString CachedPeerData::toString() const {
  std::string text;
  zel::json::Writer out(text);
  out.begin_object();
  out.key("updatePrivacyMode");
  out.value(updatePrivacyMode);
  out.key("peerInfo");
  out.value(peerInfo);
  out.key("cursorDataList");
  out.begin_array();
  for (const auto& entry : cursorDataList) out.value(entry);
  out.end_array();
  out.key("lastCursorId");
  out.value(lastCursorId);
  out.key("permissions");
  out.begin_object();
  // QMap iterates in key order, so equal permissions give equal text whatever order they were
  // inserted in.
  for (auto it = permissions->cbegin(); it != permissions->cend(); ++it) {
    out.key(it.key().toStdString());
    out.boolean(it.value());
  }
  out.end_object();
  out.key("secure");
  out.boolean(secure);
  out.key("direct");
  out.boolean(direct);
  out.key("streamType");
  out.string(streamType.toStdString());
  out.end_object();
  return QString::fromStdString(text);
}

// Fills a local record and returns it only after the last check, so a failure halfway leaves
// nothing behind. Keys beyond the required ones are ignored.
std::optional<CachedPeerData> CachedPeerData::fromString(const QString& text) {
  try {
    std::string why;
    const auto root = zel::json::parse(text.toStdString(), &why);
    if (!root) throw ParseError(why);
    if (!root->is_object())
      throw ParseError(zel::json::invalid_type(zel::json::describe(*root), "a map"));
    using zel::json::Kind;
    CachedPeerData data;
    data.updatePrivacyMode = typed(*root, "updatePrivacyMode", Kind::Object, "a map");
    data.peerInfo = typed(*root, "peerInfo", Kind::Object, "a map");
    // The elements are checked one by one: [{}, 1] passes the array check and fails at its second
    // entry. The content of each cursor object is kept unread.
    for (const auto& entry : typed(*root, "cursorDataList", Kind::Array, "a sequence").as_array()) {
      if (!entry.is_object())
        throw ParseError("\"cursorDataList\": " +
                         zel::json::invalid_type(zel::json::describe(entry), "a map"));
      data.cursorDataList.push_back(entry);
    }
    data.lastCursorId = typed(*root, "lastCursorId", Kind::Object, "a map");
    for (const auto& granted : typed(*root, "permissions", Kind::Object, "a map").as_object()) {
      if (!granted.value.is_bool()) {
        throw ParseError("\"permissions\": " +
                         zel::json::invalid_type(zel::json::describe(granted.value), "a boolean"));
      }
      data.permissions->insert(QString::fromStdString(granted.key), granted.value.as_bool());
    }
    data.secure = typed(*root, "secure", Kind::Bool, "a boolean").as_bool();
    data.direct = typed(*root, "direct", Kind::Bool, "a boolean").as_bool();
    data.streamType =
        QString::fromStdString(typed(*root, "streamType", Kind::String, "a string").as_string());
    return data;
  } catch (const ParseError& e) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("Failed to parse CachedPeerData: ") + QString::fromUtf8(e.what());
    return std::nullopt;
  }
}

}  // namespace tellmora::models
