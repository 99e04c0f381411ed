#include "models/address_book.h"

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/window_context.h"
#include "common/helpers.h"
#include "common/translate.h"
#include "common/zels/login.h"
#include "common/zels/paged_fetch.h"
#include "models/user_model.h"

#include <QPointer>

#include <algorithm>
#include <stdexcept>

namespace tellmora::models {

namespace {

using common::AbProfile;
using common::AbTag;
using common::KeyedList;
using utils::HttpMethod;
using zel::json::Member;
using zel::json::Value;

void log(const QString& line) { qCWarning(bridge::lcBridge).noquote() << QStringLiteral("[Ab] ") + line; }

Value text(const QString& s) { return Value::string(s.toStdString()); }

Value textList(const QStringList& list) {
  Value::Array out;
  for (const QString& item : list) out.push_back(text(item));
  return Value::array(std::move(out));
}

// The authorisation header and the JSON content type; a request without a
// body states its empty length.
utils::HttpHeaders abHeaders(bridge::WindowContext& ctx, bool withBody) {
  utils::HttpHeaders headers = common::getHttpHeaders(ctx);
  headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
  if (!withBody) headers.insert(QStringLiteral("Content-Length"), QStringLiteral("0"));
  return headers;
}

// The action error of one change request ("" = done).
bridge::Task<QString> sendAction(bridge::WindowContext& ctx, HttpMethod method, QString url, std::optional<QString> body) {
  const utils::HttpHeaders headers = abHeaders(ctx, body.has_value());
  bridge::Task<utils::HttpResponse> sent = utils::HttpService(ctx).sendRequest(std::move(url), method, std::move(body), headers);
  const utils::HttpResponse response = co_await std::move(sent);
  co_return common::jsonDecodeActionResp(response);
}

// A map answer of the list requests: "error" and a status other than 200
// fail.
Value mapAnswer(const utils::HttpResponse& response) {
  Value answer = common::jsonDecodeRespMap(common::decode_http_response(response.bodyBytes), response.statusCode);
  if (const auto error = common::answerError(answer)) throw std::runtime_error(error->toStdString());
  if (response.statusCode != 200) throw std::runtime_error(QStringLiteral("HTTP %1").arg(response.statusCode).toStdString());
  return answer;
}

// A POST without a body to the server's `path`.
bridge::Task<utils::HttpResponse> postEmpty(bridge::WindowContext& ctx, QString path) {
  bridge::Task<QString> serverTask = ctx.bind().mainGetApiServer();
  const QString server = co_await std::move(serverTask);
  bridge::Task<utils::HttpResponse> sent = utils::post(ctx, server + path, abHeaders(ctx, false));
  utils::HttpResponse response = co_await std::move(sent);
  co_return response;
}

QString errorText(const std::exception_ptr& error) { return bridge::describe_error(error); }

}  // namespace

BaseAb::BaseAb(bridge::WindowContext& ctx, AbOwner& owner) : ctx_(ctx), owner_(owner) {}
BaseAb::~BaseAb() = default;

bool BaseAb::isPersonal() const {
  const QString bookName = name();
  return bookName == QLatin1String(kPersonalAbName) || bookName == QLatin1String(kLegacyAbName);
}

bridge::Task<void> BaseAb::pullAb(bool quiet) {
  if (pulling) co_return;
  const QPointer<BaseAb> self(this);
  pulling = true;
  if (!quiet) {
    abLoading.set(true);
    pullError.set(QString());
  }
  initialized = false;
  qCInfo(bridge::lcBridge).noquote() << QStringLiteral("pull ab \"%1\"").arg(name());
  bool done = false;
  try {
    bridge::Task<bool> impl = pullAbImpl(quiet);
    done = co_await std::move(impl);
  } catch (...) {
    if (self) log(QStringLiteral("Error occurred while pulling address book: ") + errorText(std::current_exception()));
  }
  if (!self) co_return;
  initialized = done;
  abLoading.set(false);
  pulling = false;
}

bool BaseAb::tagContainBy(const QString& tag) const { return tags.value().contains(tag); }

void BaseAb::removeNonExistentTags(Value& peerMap) const {
  try {
    if (!peerMap.is_object()) return;
    auto& members = peerMap.as_object();
    const auto found = std::find_if(members.begin(), members.end(), [](const Member& m) { return m.key == "tags"; });
    if (found == members.end()) return;
    Value old = std::move(found->value);
    members.erase(found);
    if (!old.is_array()) return;
    Value::Array kept;
    for (const Value& tag : old.as_array()) {
      if (tag.is_string() && tagContainBy(QString::fromStdString(tag.as_string()))) kept.push_back(tag);
    }
    members.push_back(Member{"tags", Value::array(std::move(kept))});
  } catch (const std::exception& e) {
    log(QStringLiteral("removeNonExistentTags: ") + QString::fromUtf8(e.what()));
  }
}

Ab::Ab(bridge::WindowContext& ctx, AbOwner& owner, AbProfile profile, bool personal)
    : BaseAb(ctx, owner), sharedProfile_(std::move(profile)), personal_(personal) {}

QString Ab::name() const { return personal_ ? QString::fromLatin1(kPersonalAbName) : sharedProfile_.name; }

bool Ab::canWrite() const {
  return personal_ || sharedProfile_.rule == common::ShareRule::readWrite || sharedProfile_.rule == common::ShareRule::fullControl;
}

void Ab::pullFailed(bool quiet, const QString& error) {
  if (quiet) return;
  pullError.set(common::translate(ctx_, QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + common::translate(ctx_, error));
}

bridge::Task<bool> Ab::pullAbImpl(bool quiet) {
  const QPointer<Ab> self(this);
  bridge::WindowContext& ctx = ctx_;
  bridge::Task<QString> serverTask = ctx.bind().mainGetApiServer();
  const QString server = co_await std::move(serverTask);
  if (!self) co_return false;
  const QString guid = sharedProfile_.guid;

  KeyedList<std::shared_ptr<Peer>> found;
  common::PagedFetch fetch;
  fetch.address = server;
  fetch.path = QStringLiteral("/api/ab/peers");
  fetch.query = {{QStringLiteral("ab"), guid}};
  fetch.method = HttpMethod::post;
  fetch.headers = [&ctx] { return abHeaders(ctx, false); };
  bridge::Task<common::PagedOutcome> peersTask = common::fetchPaged(ctx, std::move(fetch), [&found](const Value& record) {
    auto peer = std::make_shared<Peer>(Peer::fromJson(record));
    const QString key = peer->id;
    return found.put(key, std::move(peer));
  });
  const common::PagedOutcome peersOutcome = co_await std::move(peersTask);
  if (!self) co_return false;
  std::optional<int> lastStatus = peersOutcome.lastStatus;
  peers->set(found.take());
  if (peersOutcome.error) pullFailed(quiet, *peersOutcome.error);

  KeyedList<AbTag> tagList;
  bool tagsRead = false;
  QString tagsError;
  try {
    bridge::Task<utils::HttpResponse> sent = utils::post(ctx, server + QStringLiteral("/api/ab/tags/") + guid, abHeaders(ctx, false));
    const utils::HttpResponse response = co_await std::move(sent);
    lastStatus = response.statusCode;
    const Value list = common::jsonDecodeRespList(common::decode_http_response(response.bodyBytes), response.statusCode);
    if (response.statusCode != 200) throw std::runtime_error(QStringLiteral("HTTP %1").arg(response.statusCode).toStdString());
    for (const Value& entry : list.as_array()) {
      AbTag tag = AbTag::fromJson(entry);
      const QString key = tag.name;
      tagList.put(key, std::move(tag));
    }
    tagsRead = true;
  } catch (...) {
    tagsError = errorText(std::current_exception());
  }
  if (!self) co_return false;
  QStringList names;
  TagColors colors;
  for (const AbTag& tag : tagList.items()) {
    names << tag.name;
    colors << qMakePair(tag.name, tag.color);
  }
  tags.set(names);
  tagColors.set(colors);
  if (!tagsRead) pullFailed(quiet, tagsError);

  if (!pullError.value().isEmpty() && lastStatus == 401) {
    if (UserModel* user = owner_.userModel()) {
      bridge::Task<void> logout = user->reset(true);
      co_await std::move(logout);
    }
  }
  co_return !peersOutcome.error && tagsRead;
}

bridge::Task<bool> Ab::change(const char* operation, HttpMethod method, QString path, std::optional<QString> body) {
  const QPointer<Ab> self(this);
  bridge::WindowContext& ctx = ctx_;
  AbOwner& owner = owner_;
  QString error;
  try {
    bridge::Task<QString> serverTask = ctx.bind().mainGetApiServer();
    const QString server = co_await std::move(serverTask);
    if (!self) co_return false;
    bridge::Task<QString> sent = sendAction(ctx, method, server + path, std::move(body));
    error = co_await std::move(sent);
  } catch (...) {
    log(QString::fromLatin1(operation) + QStringLiteral(" err: ") + errorText(std::current_exception()));
    co_return false;
  }
  if (!self) co_return false;
  if (error.isEmpty()) co_return true;
  owner.showErrorToast(error);
  co_return false;
}

bridge::Task<std::optional<QString>> Ab::addPeers(std::vector<Value> peerMaps) {
  const QPointer<Ab> self(this);
  bridge::WindowContext& ctx = ctx_;
  try {
    bridge::Task<QString> serverTask = ctx.bind().mainGetApiServer();
    const QString server = co_await std::move(serverTask);
    if (!self) co_return std::nullopt;
    for (Value& map : peerMaps) {
      if (!map.is_object()) throw std::invalid_argument("the peer is not an object");
      const Value* id = map.find("id");
      const QString peerId = id && id->is_string() ? QString::fromStdString(id->as_string()) : QString();
      const auto& list = peers->value();
      if (std::any_of(list.begin(), list.end(), [&](const auto& peer) { return peer->id == peerId; })) continue;
      const int max = owner_.maxPeerOneAb();
      if (max > 0 && static_cast<int>(list.size()) >= max) co_return common::translate(ctx, QStringLiteral("exceed_max_devices"));
      const char* stripped = personal_ ? "password" : "hash";
      std::erase_if(map.as_object(), [&](const Member& m) { return m.key == stripped; });
      bridge::Task<QString> sent =
          sendAction(ctx, HttpMethod::post, server + QStringLiteral("/api/ab/peer/add/") + sharedProfile_.guid, common::jsonText(map));
      const QString error = co_await std::move(sent);
      if (!self) co_return std::nullopt;
      if (!error.isEmpty()) co_return error;
    }
  } catch (...) {
    co_return errorText(std::current_exception());
  }
  co_return std::nullopt;
}

bridge::Task<bool> Ab::deletePeers(QStringList ids) {
  return change("deletePeers", HttpMethod::delete_, QStringLiteral("/api/ab/peer/") + sharedProfile_.guid,
                common::jsonText(textList(ids)));
}

bridge::Task<bool> Ab::changeAlias(QString alias, QString id) {
  return change("changeAlias", HttpMethod::put, QStringLiteral("/api/ab/peer/update/") + sharedProfile_.guid,
                common::jsonText(Value::object({Member{"id", text(id)}, Member{"alias", text(alias)}})));
}

bridge::Task<bool> Ab::changeNote(QString id, QString note) {
  return change("changeNote", HttpMethod::put, QStringLiteral("/api/ab/peer/update/") + sharedProfile_.guid,
                common::jsonText(Value::object({Member{"id", text(id)}, Member{"note", text(note)}})));
}

bridge::Task<bool> Ab::changeTagForPeers(QStringList ids, QStringList tagNames) {
  const QPointer<Ab> self(this);
  const QString path = QStringLiteral("/api/ab/peer/update/") + sharedProfile_.guid;
  for (const QString& id : ids) {
    const QString body = common::jsonText(Value::object({Member{"id", text(id)}, Member{"tags", textList(tagNames)}}));
    bridge::Task<bool> sent = change("changeTagForPeers", HttpMethod::put, path, body);
    const bool done = co_await std::move(sent);
    if (!self || !done) co_return false;
  }
  co_return true;
}

bridge::Task<bool> Ab::updatePassword(Value body) {
  const QPointer<Ab> self(this);
  bridge::WindowContext& ctx = ctx_;
  AbOwner& owner = owner_;
  QString error;
  try {
    bridge::Task<QString> serverTask = ctx.bind().mainGetApiServer();
    const QString server = co_await std::move(serverTask);
    if (!self) co_return false;
    bridge::Task<QString> sent = sendAction(ctx, HttpMethod::put, server + QStringLiteral("/api/ab/peer/update/") + sharedProfile_.guid,
                                            common::jsonText(body));
    error = co_await std::move(sent);
  } catch (...) {
    log(QStringLiteral("changeSharedPassword err: ") + errorText(std::current_exception()));
    co_return false;
  }
  if (!self) co_return false;
  if (error.isEmpty()) co_return true;
  owner.showErrorToast(error);
  co_return false;
}

bridge::Task<bool> Ab::changeSharedPassword(QString id, QString password) {
  if (personal_) return bridge::readyTask(false);
  return updatePassword(Value::object({Member{"id", text(id)}, Member{"password", text(password)}}));
}

bridge::Task<bool> Ab::changePersonalHashPassword(QString id, QString hash) {
  if (!personal_) return bridge::readyTask(false);
  const auto& list = peers->value();
  if (std::none_of(list.begin(), list.end(), [&](const auto& peer) { return peer->id == id; })) return bridge::readyTask(true);
  return updatePassword(Value::object({Member{"id", text(id)}, Member{"hash", text(hash)}}));
}

bridge::Task<bool> Ab::addTags(QStringList tagNames, QMap<QString, std::int64_t> colors) {
  const QPointer<Ab> self(this);
  const QString path = QStringLiteral("/api/ab/tag/add/") + sharedProfile_.guid;
  for (const QString& tag : tagNames) {
    std::int64_t color = 0;
    if (const auto given = colors.constFind(tag); given != colors.cend()) {
      color = given.value();
    } else {
      QList<QRgb> used;
      for (const auto& [name, value] : tagColors.value()) used << static_cast<QRgb>(value);
      color = common::str2color2(tag, used).rgba();
    }
    const QString body = common::jsonText(Value::object({Member{"name", text(tag)}, Member{"color", Value::integer(color)}}));
    bridge::Task<bool> sent = change("addTags", HttpMethod::post, path, body);
    const bool done = co_await std::move(sent);
    if (!self || !done) co_return false;
  }
  co_return true;
}

bridge::Task<bool> Ab::renameTag(QString oldName, QString newName) {
  if (tags.value().contains(newName)) {
    owner_.showErrorToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
    return bridge::readyTask(false);
  }
  return change("renameTag", HttpMethod::put, QStringLiteral("/api/ab/tag/rename/") + sharedProfile_.guid,
                common::jsonText(Value::object({Member{"old", text(oldName)}, Member{"new", text(newName)}})));
}

bridge::Task<bool> Ab::setTagColor(QString tag, QColor color) {
  return change("setTagColor", HttpMethod::put, QStringLiteral("/api/ab/tag/update/") + sharedProfile_.guid,
                common::jsonText(Value::object({Member{"name", text(tag)}, Member{"color", Value::integer(color.rgba())}})));
}

bridge::Task<bool> Ab::deleteTag(QString tag) {
  return change("deleteTag", HttpMethod::delete_, QStringLiteral("/api/ab/tag/") + sharedProfile_.guid,
                common::jsonText(textList({tag})));
}

bridge::Task<void> Ab::syncFromRecent(std::vector<std::shared_ptr<Peer>> recent) {
  const QPointer<Ab> self(this);
  bridge::WindowContext& ctx = ctx_;
  try {
    bridge::Task<QString> serverTask = ctx.bind().mainGetApiServer();
    const QString server = co_await std::move(serverTask);
    if (!self) co_return;
    const QString url = server + QStringLiteral("/api/ab/peer/update/") + sharedProfile_.guid;
    bool sentAny = false;
    bool hashChanged = false;
    // A copy: the list may be replaced while a request runs.
    const std::vector<std::shared_ptr<Peer>> bookPeers = peers->value();
    for (const auto& peer : bookPeers) {
      const auto match = std::find_if(recent.begin(), recent.end(), [&](const auto& r) { return r && r->id == peer->id; });
      if (match == recent.end()) continue;
      const Peer& from = **match;
      Value::Object changes;
      if (peer->sameServer != true) {
        const auto take = [&](QString Peer::*field, const char* key) {
          const QString& value = from.*field;
          if (value.isEmpty() || value == (*peer).*field) return;
          (*peer).*field = value;
          changes.push_back(Member{key, text(value)});
        };
        take(&Peer::username, "username");
        take(&Peer::hostname, "hostname");
        take(&Peer::platform, "platform");
      }
      if (personal_ && !from.hash.isEmpty() && from.hash != peer->hash) {
        peer->hash = from.hash;
        changes.push_back(Member{"hash", text(from.hash)});
        hashChanged = true;
      }
      if (changes.empty()) continue;
      changes.insert(changes.begin(), Member{"id", text(peer->id)});
      bridge::Task<QString> sent = sendAction(ctx, HttpMethod::put, url, common::jsonText(Value::object(std::move(changes))));
      const QString error = co_await std::move(sent);
      if (!self) co_return;
      if (error.isEmpty()) {
        sentAny = true;
      } else {
        log(QStringLiteral("syncOnePeer errMsg: ") + error);
      }
    }
    if (sentAny && owner_.currentName() == sharedProfile_.name) Q_EMIT peers->changed();
    if (hashChanged) owner_.saveCache();
  } catch (...) {
    if (self) log(QStringLiteral("syncFromRecent err: ") + errorText(std::current_exception()));
  }
}

bridge::Task<bool> getAbSettings(bridge::WindowContext& ctx, std::shared_ptr<AbListPull> into) {
  try {
    bridge::Task<utils::HttpResponse> asked = postEmpty(ctx, QStringLiteral("/api/ab/settings"));
    const utils::HttpResponse response = co_await std::move(asked);
    if (response.statusCode == 404) {
      log(QStringLiteral("HTTP 404, api server doesn't support shared address book"));
      co_return false;
    }
    const Value answer = mapAnswer(response);
    const Value* max = answer.find("max_peer_one_ab");
    int value = 0;
    if (max && !max->is_null()) {
      const auto number = max->integer_as<int>();
      if (!number) throw std::invalid_argument("\"max_peer_one_ab\" is not an integer");
      value = *number;
    }
    into->maxPeerOneAb = value;
  } catch (...) {
    log(QStringLiteral("get ab settings err: ") + errorText(std::current_exception()));
    co_return false;
  }
  co_return true;
}

bridge::Task<bool> getPersonalAbGuid(bridge::WindowContext& ctx, std::shared_ptr<AbListPull> into) {
  try {
    bridge::Task<utils::HttpResponse> asked = postEmpty(ctx, QStringLiteral("/api/ab/personal"));
    const utils::HttpResponse response = co_await std::move(asked);
    if (response.statusCode == 404) {
      log(QStringLiteral("HTTP 404, current api server is legacy mode"));
      co_return false;
    }
    const Value answer = mapAnswer(response);
    const Value* guid = answer.find("guid");
    if (guid && !guid->is_null() && !guid->is_string()) throw std::invalid_argument("\"guid\" is not a text");
    into->personalAbGuid =
        guid && guid->is_string() ? std::optional<QString>(QString::fromStdString(guid->as_string())) : std::nullopt;
  } catch (...) {
    log(QStringLiteral("get personal ab err: ") + errorText(std::current_exception()));
    co_return false;
  }
  co_return true;
}

bridge::Task<bool> getSharedAbProfiles(bridge::WindowContext& ctx, std::shared_ptr<AbListPull> into) {
  bridge::Task<QString> serverTask = ctx.bind().mainGetApiServer();
  const QString server = co_await std::move(serverTask);
  auto merged = std::make_shared<KeyedList<AbProfile>>();
  for (const AbProfile& profile : into->profiles) merged->put(profile.name, profile);
  common::PagedFetch fetch;
  fetch.address = server;
  fetch.path = QStringLiteral("/api/ab/shared/profiles");
  fetch.method = HttpMethod::post;
  fetch.headers = [&ctx] { return abHeaders(ctx, false); };
  bridge::Task<common::PagedOutcome> fetching = common::fetchPaged(ctx, std::move(fetch), [merged](const Value& record) {
    AbProfile profile = AbProfile::fromJson(record);
    const QString key = profile.name;
    return merged->put(key, std::move(profile));
  });
  const common::PagedOutcome outcome = co_await std::move(fetching);
  into->profiles = merged->take();
  if (outcome.error) {
    log(QStringLiteral("_getSharedAbProfiles err: ") + *outcome.error);
    co_return false;
  }
  co_return true;
}

}  // namespace tellmora::models
