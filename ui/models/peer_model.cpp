/*
 * Turns peer records between JSON maps and Peer structs, and keeps a window's peer list up to date
 * from two events. The Field enum and the kKeys table tie each key to its member, so reading and
 * the three written forms share one mapping. A load event replaces the list, carrying the known
 * online states over by id. An online query event flips flags in place on the Peer objects the
 * list shares with others. Both handlers check the kinds of the members they read before changing
 * anything, and set event_ before emitting changed(), so a listener can ask what happened.
 */
#include "models/peer_model.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/platform_ffi.h"
#include "json/reader.h"

#include <QHash>
#include <QPointer>
#include <QStringView>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace tellmora::models {

using bridge::EventMap;
using bridge::Task;
using zel::json::Kind;
using zel::json::Member;
using zel::json::Value;

namespace {

// The record's keys, in the order of the full form.
enum Field : std::size_t {
  // Values start at 0 and run without gaps because they index kKeys and the seen array in
  // fromJson. A new field needs its key at the same position in kKeys, and kFieldCount must stay
  // last.
  kId,
  kHash,
  kPassword,
  kUsername,
  kHostname,
  kPlatform,
  kAlias,
  kTags,
  kForceAlwaysRelay,
  kRdpPort,
  kRdpUsername,
  kLoginName,
  kDeviceGroupName,
  kNote,
  kSameServer,
  kFieldCount
};
// Too few keys here still compile: the remaining entries would be empty views, and those fields
// would be written under an empty key.
constexpr std::array<std::string_view, kFieldCount> kKeys = {"id",
                                                             "hash",
                                                             "password",
                                                             "username",
                                                             "hostname",
                                                             "platform",
                                                             "alias",
                                                             "tags",
                                                             "forceAlwaysRelay",
                                                             "rdpPort",
                                                             "rdpUsername",
                                                             "loginName",
                                                             "device_group_name",
                                                             "note",
                                                             "same_server"};

// Linear scan with an exact, case-sensitive match: "same_server" gives kSameServer, "sameServer"
// gives nothing.
std::optional<Field> fieldOf(std::string_view key) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kKeys[i] == key) return static_cast<Field>(i);
  }
  return std::nullopt;
}

// Kinds only: a value may be a password.
const char* kindName(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "boolean";
    case Kind::Integer:
      return "integer";
    case Kind::Real:
      return "real";
    case Kind::String:
      return "text";
    case Kind::Array:
      return "list";
    case Kind::Object:
      return "map";
  }
  // Reached only for a kind outside the cases above. Without a default label, a compiler that
  // checks switches can point out a Kind that was left out.
  return "value";
}

// Being noreturn lets the readers below go straight on to as_string() or as_array() after the
// check, with no return of their own.
[[noreturn]] void mistyped(std::string_view key, const Value& value, const char* expected) {
  throw PeerFormatError("peer field \"" + std::string(key) + "\": expected " + expected +
                        ", found " + kindName(value));
}

// Null reads like a missing key. Numbers and booleans are not converted to text; they raise.
QString text(std::string_view key, const Value& value) {
  if (value.is_null()) return {};
  if (!value.is_string()) mistyped(key, value, "text or null");
  return QString::fromStdString(value.as_string());
}

// Null stands for the whole list only: a null item inside the list raises, like an item of any
// other kind but text.
QStringList texts(std::string_view key, const Value& value) {
  if (value.is_null()) return {};
  if (!value.is_array()) mistyped(key, value, "list or null");
  QStringList list;
  list.reserve(static_cast<qsizetype>(value.as_array().size()));
  for (const auto& item : value.as_array()) {
    // The error carries the list's key but the item's kind, so ["a",7] reports "tags" with an
    // integer found.
    if (!item.is_string()) mistyped(key, item, "list of texts");
    list.push_back(QString::fromStdString(item.as_string()));
  }
  return list;
}

// A null QString and an empty one both become "", so a field read from null is written back as
// empty text, not as null.
Value textValue(const QString& s) { return Value::string(s.toStdString()); }

Value textsValue(const QStringList& list) {
  Value::Array items;
  items.reserve(static_cast<std::size_t>(list.size()));
  for (const auto& item : list) items.push_back(textValue(item));
  return Value::array(std::move(items));
}

// The text field a key names; null for the others.
template <typename P>
auto textField(P& peer, Field field) -> decltype(&peer.id) {
  // P is deduced as Peer or const Peer, and the return type follows it. One switch thus gives
  // fromJson a pointer to write through and valueOf a pointer to read from.
  switch (field) {
    case kId:
      return &peer.id;
    case kHash:
      return &peer.hash;
    case kPassword:
      return &peer.password;
    case kUsername:
      return &peer.username;
    case kHostname:
      return &peer.hostname;
    case kPlatform:
      return &peer.platform;
    case kAlias:
      return &peer.alias;
    case kRdpPort:
      return &peer.rdpPort;
    case kRdpUsername:
      return &peer.rdpUsername;
    case kLoginName:
      return &peer.loginName;
    case kDeviceGroupName:
      return &peer.deviceGroupName;
    case kNote:
      return &peer.note;
    default:
      return nullptr;
  }
}

Value valueOf(const Peer& peer, Field field) {
  // Text fields are settled here, so the switch below handles just the members of another type. A
  // new member that is not text needs a case there, or it is written as null.
  if (const QString* text = textField(peer, field)) return textValue(*text);
  switch (field) {
    case kTags:
      return textsValue(peer.tags);
    case kForceAlwaysRelay:
      // Written as text, not as a JSON boolean, because fromJson takes only the text "true" as
      // set; a boolean would read back as false.
      return Value::string(peer.forceAlwaysRelay ? "true" : "false");
    case kSameServer:
      // Three states survive the trip: unset is written as null, which fromJson leaves unset
      // again.
      return peer.sameServer ? Value::boolean(*peer.sameServer) : Value::null();
    default:
      return Value::null();
  }
}

// The order of the list is the order of the keys in the result, so reordering a caller's list
// changes the written form.
Value mapOf(const Peer& peer, std::initializer_list<Field> fields) {
  Value::Object members;
  members.reserve(fields.size());
  for (const Field field : fields)
    members.push_back(Member{std::string(kKeys[field]), valueOf(peer, field)});
  return Value::object(std::move(members));
}

}  // namespace

// All or nothing: the first mistyped value raises and the partly filled record is dropped.
Peer Peer::fromJson(const Value& map) {
  if (!map.is_object())
    throw PeerFormatError(std::string("peer: expected map, found ") + kindName(map));
  Peer peer;
  std::array<bool, kFieldCount> seen{};
  for (const auto& [key, value] : map.as_object()) {
    const auto field = fieldOf(key);
    // Unknown keys and later duplicates are skipped before their value is looked at, so a mistyped
    // value there does not raise.
    if (!field || seen[*field]) continue;
    // Marked before the value is read: in {"note":5,"note":"x"} the first one counts although it
    // sets nothing, and the note stays empty.
    seen[*field] = true;
    switch (*field) {
      case kTags:
        peer.tags = texts(key, value);
        break;
      case kForceAlwaysRelay:
        // This field does not raise: any other kind or text, even the boolean true, means false.
        peer.forceAlwaysRelay = value.is_string() && value.as_string() == "true";
        break;
      case kNote:
        // Another kind leaves the note empty instead of raising, which is why the note does not
        // take the default branch.
        if (value.is_string()) peer.note = QString::fromStdString(value.as_string());
        break;
      case kSameServer:
        if (value.is_bool()) {
          peer.sameServer = value.as_bool();
        } else if (!value.is_null()) {
          mistyped(key, value, "boolean or null");
        }
        break;
      // The pointer is never null here: the three fields for which textField returns null have
      // their own cases above. A new field that is not text must get one too.
      default:
        *textField(peer, *field) = text(key, value);
        break;
    }
  }
  return peer;
}

Value Peer::toJson() const {
  return mapOf(*this, {kId, kHash, kPassword, kUsername, kHostname, kPlatform, kAlias, kTags,
                       kForceAlwaysRelay, kRdpPort, kRdpUsername, kLoginName, kDeviceGroupName,
                       kNote, kSameServer});
}

Value Peer::toCustomJson(bool includingHash) const {
  // The hash comes last here, while the full form has it right after the id. Keys left out read
  // back as defaults.
  return includingHash ? mapOf(*this, {kId, kUsername, kHostname, kPlatform, kAlias, kTags, kHash})
                       : mapOf(*this, {kId, kUsername, kHostname, kPlatform, kAlias, kTags});
}

Value Peer::toGroupCacheJson() const {
  return mapOf(*this, {kId, kUsername, kHostname, kPlatform, kLoginName, kDeviceGroupName});
}

Peer Peer::copy(const Peer& other) {
  // QStringList copies on write: the copy's tags are its own.
  Peer peer = other;
  // online is the one member the plain copy must not keep; a copy starts offline like a freshly
  // read record.
  peer.online = false;
  return peer;
}

// ---- Peers ----------------------------------------------------------------------

namespace {

// The value of a text member, when there is one; raises for another kind.
const std::string* textMember(const EventMap& event, const char* key) {
  // The returned pointer refers to text held by the event, so it must not be kept beyond the
  // handler call. A missing member gives null, but a member holding JSON null raises, as it is not
  // text.
  const Value* value = event.value(QLatin1String(key));
  if (!value) return nullptr;
  if (!value->is_string()) {
    throw bridge::CoreTypeError(
        QStringLiteral("\"%1\" of %2: expected text, found %3")
            .arg(QLatin1String(key), event.name(), QLatin1String(kindName(*value))));
  }
  return &value->as_string();
}

// The non-empty pieces of a comma-separated text: "a,,b" and a trailing
// comma name no empty id.
template <typename Fn>
void forEachId(QStringView text, Fn fn) {
  // The pieces are views into the given text: the caller must keep it alive during the call and
  // copy any id it stores. Spaces are not trimmed, so "a, b" yields "a" and " b".
  for (const QStringView id : text.tokenize(u',', Qt::SkipEmptyParts)) fn(id);
}

// The peers of a list by id, built once per online event so that naming
// every id stays linear: open addressing on a hash of the id, each slot
// holding the first peer of its id, and a chain to the next peer of that id.
class IdIndex {
 public:
  // Keeps a reference to the list, not a copy, so the list must outlive the index and must not be
  // changed while it is in use.
  explicit IdIndex(const std::vector<std::shared_ptr<Peer>>& peers)
      : peers_(peers), next_(peers.size(), kNone) {
    // A power of two, so that a mask can replace the modulo, and at least twice the number of
    // peers: 8 peers get 16 slots, 10 get 32. At least half the slots stay free, which is what
    // ends the probing in slotOf.
    std::size_t size = 16;
    while (size < peers.size() * 2) size *= 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    // Backwards, so that each chain runs in list order.
    for (std::size_t i = peers.size(); i-- > 0;) {
      const QStringView id = peers[i]->id;
      const std::uint64_t hash = hashOf(id);
      Slot& slot = slots_[slotOf(id, hash)];
      // The peer is pushed in front of the chain for its id. For ids A, B, A the last peer goes in
      // first; then peer 0 gets next_ = 2 and becomes the slot's first, so A visits 0, then 2.
      next_[i] = slot.first;
      slot = Slot{hash, static_cast<std::uint32_t>(i)};
    }
  }

  template <typename Fn>
  void forEach(QStringView id, Fn fn) const {
    // An unknown id lands on a free slot, whose first is kNone, so the loop body never runs.
    for (std::uint32_t i = slots_[slotOf(id, hashOf(id))].first; i != kNone; i = next_[i])
      fn(*peers_[i]);
  }

 private:
  // Marks both a free slot and the end of a chain. It can never be a real position, so the list
  // has to stay below that many peers.
  static constexpr std::uint32_t kNone = 0xffffffffu;
  struct Slot {
    // Kept so that a probe compares the id texts only when the full hashes agree.
    std::uint64_t hash = 0;
    std::uint32_t first = kNone;
  };

  // FNV-1a over the UTF-16 units.
  static std::uint64_t hashOf(QStringView id) {
    std::uint64_t hash = 14695981039346656037ull;
    // The product wraps around at 64 bits, which is well defined for unsigned integers and part of
    // how this hash works.
    for (const QChar c : id) hash = (hash ^ c.unicode()) * 1099511628211ull;
    return hash;
  }

  // The slot holding the id, or the free one where it belongs.
  std::size_t slotOf(QStringView id, std::uint64_t hash) const {
    // Steps to the next slot on a collision, wrapping at the end. The kNone test comes first,
    // since a free slot has no position to look up in peers_.
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.first == kNone || (slot.hash == hash && QStringView(peers_[slot.first]->id) == id))
        return at;
    }
  }

  const std::vector<std::shared_ptr<Peer>>& peers_;
  // For each peer, the position of the next one with the same id, or kNone.
  std::vector<std::uint32_t> next_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// Never raises PeerFormatError: bad JSON, a value that is not a list or a single mistyped record
// gives an empty list and a warning. Empty text gives an empty list without one.
std::vector<std::shared_ptr<Peer>> decodePeers(const std::string& text) {
  if (text.empty()) return {};
  try {
    std::string why;
    const auto parsed = zel::json::parse(text, &why);
    // Thrown as the record error so that the one handler below covers parsing and reading alike.
    if (!parsed) throw PeerFormatError(why);
    if (!parsed->is_array())
      throw PeerFormatError(std::string("peers: expected list, found ") + kindName(*parsed));
    std::vector<std::shared_ptr<Peer>> list;
    list.reserve(parsed->as_array().size());
    for (const auto& item : parsed->as_array())
      list.push_back(std::make_shared<Peer>(Peer::fromJson(item)));
    return list;
  } catch (const PeerFormatError& e) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("peers(): ") + QString::fromStdString(e.what());
  }
  return {};
}

}  // namespace

Peers::Peers(bridge::WindowContext& window, QString name, QString loadEvent, InitPeers getInitPeers,
             QObject* parent)
    : ObservableNotifier(parent),
      name_(std::move(name)),
      loadEvent_(std::move(loadEvent)),
      getInitPeers_(std::move(getInitPeers)) {
  // After these two lines peers_ is never null, which peers() relies on when it dereferences it.
  if (getInitPeers_) peers_ = getInitPeers_();
  if (!peers_) peers_ = std::make_shared<PeerList>();
  auto& ffi = window.platformFfi();
  // The handlers stay registered after this object is gone; the wrapper then turns the call into
  // nothing instead of using a dead pointer.
  const auto onQuery =
      bridge::whileAlive(this, [this](const EventMap& event) { onQueryOnlines(event); });
  ffi.registerEventHandler(QStringLiteral("callback_query_onlines"), name_,
                           [onQuery](const EventMap& event) {
                             onQuery(event);
                             // The work is already done when the handler returns, so the task it
                             // hands back is a finished one.
                             return bridge::readyTask();
                           });
  const auto load = bridge::whileAlive(this, [this](const EventMap& event) { onLoad(event); });
  ffi.registerEventHandler(loadEvent_, name_, [load](const EventMap& event) {
    load(event);
    return bridge::readyTask();
  });
}

ListenerHandle Peers::addListener(std::function<void()> listener) {
  // The caller must keep the handle, since dropping it disconnects at once. With this as the
  // context object, the connection also ends when the Peers is destroyed.
  return ListenerHandle(connect(this, &Peers::changed, this, std::move(listener)));
}

void Peers::onLoad(const EventMap& event) {
  // Both kinds first: a failure must leave the list the views show.
  const std::string* peersText = getInitPeers_ ? nullptr : textMember(event, "peers");
  if (!getInitPeers_ && !peersText) {
    throw bridge::CoreTypeError(
        QStringLiteral("\"peers\" of %1: expected text, found nothing").arg(event.name()));
  }
  const std::string* idsText = textMember(event, "ids");

  // Each load replaces the rest ids, so an event without "ids" leaves them empty.
  restPeerIds_.clear();
  if (idsText) {
    const QString ids = QString::fromStdString(*idsText);
    // The views point into the local ids, so each one is copied before it is kept.
    forEachId(ids, [this](QStringView id) { restPeerIds_.push_back(id.toString()); });
  }

  // Collected by value before the list is replaced, since getInitPeers_ may hand back the very
  // object in use. A peer that was online under id 7 is online again after the reload, an id not
  // seen before starts offline, and for duplicate ids the last peer's state counts.
  QHash<QString, bool> onlineById;
  onlineById.reserve(static_cast<qsizetype>(peers().size()));
  for (const auto& peer : peers()) onlineById.insert(peer->id, peer->online);
  const auto carryStates = [&](const std::vector<std::shared_ptr<Peer>>& list) {
    for (const auto& peer : list) peer->online = onlineById.value(peer->id, false);
  };
  if (getInitPeers_) {
    auto list = getInitPeers_();
    // This branch swaps the PeerList object itself, so a pointer taken earlier from peerList() may
    // no longer be the current one.
    peers_ = list ? std::move(list) : std::make_shared<PeerList>();
    carryStates(peers_->value());
  } else {
    auto fresh = decodePeers(*peersText);
    // States are filled in before set(), so the shared list never holds fresh peers that look
    // offline by mistake. The PeerList object stays the same here and its holders keep following
    // it.
    carryStates(fresh);
    peers_->set(std::move(fresh));
  }
  event_ = UpdateEvent::load;
  Q_EMIT changed();
}

void Peers::onQueryOnlines(const EventMap& event) {
  const std::string* onlinesText = textMember(event, "onlines");
  const std::string* offlinesText = textMember(event, "offlines");
  const auto& list = peers();
  if (list.empty()) return;

  // Valid for the rest of the handler: the code below changes flags on the peers, not the list
  // itself.
  const IdIndex index(list);
  int changes = 0;
  const auto apply = [&](const std::string* text, bool online) {
    if (!text) return;
    const QString ids = QString::fromStdString(*text);
    forEachId(ids, [&](QStringView id) {
      index.forEach(id, [&](Peer& peer) {
        // Only real flips count, so a report that repeats known states causes no changed() and no
        // repaint.
        if (peer.online == online) return;
        peer.online = online;
        ++changes;
      });
    });
  };
  apply(onlinesText, true);
  // Runs second, so an id named in both texts ends up offline.
  apply(offlinesText, false);
  if (changes == 0) return;
  event_ = UpdateEvent::online;
  Q_EMIT changed();
}

}  // namespace tellmora::models
