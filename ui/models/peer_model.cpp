#include "models/peer_model.h"

#include <array>
#include <string_view>

namespace tellmora::models {

using zel::json::Kind;
using zel::json::Member;
using zel::json::Value;

namespace {

// The record's keys, in the order of the full form.
enum Field : std::size_t {
  kId, kHash, kPassword, kUsername, kHostname, kPlatform, kAlias, kTags, kForceAlwaysRelay,
  kRdpPort, kRdpUsername, kLoginName, kDeviceGroupName, kNote, kSameServer, kFieldCount
};
constexpr std::array<std::string_view, kFieldCount> kKeys = {
    "id", "hash", "password", "username", "hostname", "platform", "alias", "tags", "forceAlwaysRelay",
    "rdpPort", "rdpUsername", "loginName", "device_group_name", "note", "same_server"};

std::optional<Field> fieldOf(std::string_view key) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kKeys[i] == key) return static_cast<Field>(i);
  }
  return std::nullopt;
}

// Kinds only: a value may be a password.
const char* kindName(const Value& value) {
  switch (value.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    case Kind::Integer: return "integer";
    case Kind::Real: return "real";
    case Kind::String: return "text";
    case Kind::Array: return "list";
    case Kind::Object: return "map";
  }
  return "value";
}

[[noreturn]] void mistyped(std::string_view key, const Value& value, const char* expected) {
  throw PeerFormatError("peer field \"" + std::string(key) + "\": expected " + expected + ", found " +
                        kindName(value));
}

QString text(std::string_view key, const Value& value) {
  if (value.is_null()) return {};
  if (!value.is_string()) mistyped(key, value, "text or null");
  return QString::fromStdString(value.as_string());
}

QStringList texts(std::string_view key, const Value& value) {
  if (value.is_null()) return {};
  if (!value.is_array()) mistyped(key, value, "list or null");
  QStringList list;
  list.reserve(static_cast<qsizetype>(value.as_array().size()));
  for (const auto& item : value.as_array()) {
    if (!item.is_string()) mistyped(key, item, "list of texts");
    list.push_back(QString::fromStdString(item.as_string()));
  }
  return list;
}

Value textValue(const QString& s) { return Value::string(s.toStdString()); }

Value textsValue(const QStringList& list) {
  Value::Array items;
  items.reserve(static_cast<std::size_t>(list.size()));
  for (const auto& item : list) items.push_back(textValue(item));
  return Value::array(std::move(items));
}

Member member(Field field, Value value) { return Member{std::string(kKeys[field]), std::move(value)}; }

}  // namespace

Peer Peer::fromJson(const Value& map) {
  if (!map.is_object()) throw PeerFormatError(std::string("peer: expected map, found ") + kindName(map));
  Peer peer;
  std::array<bool, kFieldCount> seen{};
  for (const auto& [key, value] : map.as_object()) {
    const auto field = fieldOf(key);
    if (!field || seen[*field]) continue;
    seen[*field] = true;
    switch (*field) {
      case kId: peer.id = text(key, value); break;
      case kHash: peer.hash = text(key, value); break;
      case kPassword: peer.password = text(key, value); break;
      case kUsername: peer.username = text(key, value); break;
      case kHostname: peer.hostname = text(key, value); break;
      case kPlatform: peer.platform = text(key, value); break;
      case kAlias: peer.alias = text(key, value); break;
      case kTags: peer.tags = texts(key, value); break;
      case kForceAlwaysRelay: peer.forceAlwaysRelay = value.is_string() && value.as_string() == "true"; break;
      case kRdpPort: peer.rdpPort = text(key, value); break;
      case kRdpUsername: peer.rdpUsername = text(key, value); break;
      case kLoginName: peer.loginName = text(key, value); break;
      case kDeviceGroupName: peer.deviceGroupName = text(key, value); break;
      case kNote:
        if (value.is_string()) peer.note = QString::fromStdString(value.as_string());
        break;
      case kSameServer:
        if (value.is_bool()) {
          peer.sameServer = value.as_bool();
        } else if (!value.is_null()) {
          mistyped(key, value, "boolean or null");
        }
        break;
      case kFieldCount: break;
    }
  }
  return peer;
}

Value Peer::toJson() const {
  Value::Object members;
  members.reserve(kFieldCount);
  members.push_back(member(kId, textValue(id)));
  members.push_back(member(kHash, textValue(hash)));
  members.push_back(member(kPassword, textValue(password)));
  members.push_back(member(kUsername, textValue(username)));
  members.push_back(member(kHostname, textValue(hostname)));
  members.push_back(member(kPlatform, textValue(platform)));
  members.push_back(member(kAlias, textValue(alias)));
  members.push_back(member(kTags, textsValue(tags)));
  members.push_back(member(kForceAlwaysRelay, Value::string(forceAlwaysRelay ? "true" : "false")));
  members.push_back(member(kRdpPort, textValue(rdpPort)));
  members.push_back(member(kRdpUsername, textValue(rdpUsername)));
  members.push_back(member(kLoginName, textValue(loginName)));
  members.push_back(member(kDeviceGroupName, textValue(deviceGroupName)));
  members.push_back(member(kNote, textValue(note)));
  members.push_back(member(kSameServer, sameServer ? Value::boolean(*sameServer) : Value::null()));
  return Value::object(std::move(members));
}

Value Peer::toCustomJson(bool includingHash) const {
  Value::Object members;
  members.reserve(7);
  members.push_back(member(kId, textValue(id)));
  members.push_back(member(kUsername, textValue(username)));
  members.push_back(member(kHostname, textValue(hostname)));
  members.push_back(member(kPlatform, textValue(platform)));
  members.push_back(member(kAlias, textValue(alias)));
  members.push_back(member(kTags, textsValue(tags)));
  if (includingHash) members.push_back(member(kHash, textValue(hash)));
  return Value::object(std::move(members));
}

Value Peer::toGroupCacheJson() const {
  return Value::object({member(kId, textValue(id)), member(kUsername, textValue(username)),
                        member(kHostname, textValue(hostname)), member(kPlatform, textValue(platform)),
                        member(kLoginName, textValue(loginName)),
                        member(kDeviceGroupName, textValue(deviceGroupName))});
}

Peer Peer::copy(const Peer& other) {
  // QStringList copies on write: the copy's tags are its own.
  Peer peer = other;
  peer.online = false;
  return peer;
}

}  // namespace tellmora::models
