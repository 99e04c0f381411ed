/*
 * Keeps the books of an account in step with its server. In an Ab a change goes out as a request
 * of its own and the lists follow at the next pull; in a LegacyAb the lists in memory are changed
 * first and pushAb then sends the whole book. Both share the pull of their base, which runs one
 * pull at a time and calls the pullAbImpl of the book's type. After a change, pullAfterChange has
 * to be used, or a pull already under way could leave older lists on show. The functions at the
 * end fetch the list of books into a shared AbListPull.
 */
#include "models/address_book.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/window_context.h"
#include "common/helpers.h"
#include "common/translate.h"
#include "common/zels/login.h"
#include "common/zels/paged_fetch.h"
#include "models/model.h"
#include "models/user_model.h"

#include "json/reader.h"
#include "json/writer.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace tellmora::models {

namespace {

using common::AbProfile;
using common::AbTag;
using common::KeyedList;
using utils::HttpMethod;
using zel::json::Member;
using zel::json::Value;

void log(const QString& line) {
  qCWarning(bridge::lcBridge).noquote() << QStringLiteral("[Ab] ") + line;
}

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
bridge::Task<QString> sendAction(bridge::WindowContext& ctx, HttpMethod method, QString url,
                                 std::optional<QString> body) {
  const utils::HttpHeaders headers = abHeaders(ctx, body.has_value());
  bridge::Task<utils::HttpResponse> sent =
      utils::HttpService(ctx).sendRequest(std::move(url), method, std::move(body), headers);
  const utils::HttpResponse response = co_await std::move(sent);
  co_return common::jsonDecodeActionResp(response);
}

// A map answer of the list requests: "error" and a status other than 200
// fail.
Value mapAnswer(const utils::HttpResponse& response) {
  Value answer = common::jsonDecodeRespMap(common::decode_http_response(response.bodyBytes),
                                           response.statusCode);
  // The server's own error text is looked for before the status, so a 500 that explains itself
  // isn't cut down to "HTTP 500".
  if (const auto error = common::answerError(answer))
    throw std::runtime_error(error->toStdString());
  if (response.statusCode != 200)
    throw std::runtime_error(QStringLiteral("HTTP %1").arg(response.statusCode).toStdString());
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

// Runs a pull, and further passes of it when pullAfterChange asks for them meanwhile. A call that
// finds a pull running returns at once and doesn't wait for it. What pullAbImpl throws ends in the
// log, not at the caller. A quiet pull neither raises the loading sign nor clears the banner, so a
// refresh behind a change isn't seen.
bridge::Task<void> BaseAb::pullAb(bool quiet) {
  if (pulling) co_return;
  pulling = true;
  if (!quiet) {
    abLoading.set(true);
    pullError.set(QString());
  }
  // Stays false while the pull runs, so half-read lists aren't taken for complete ones.
  initialized = false;
  qCInfo(bridge::lcBridge).noquote() << QStringLiteral("pull ab \"%1\"").arg(name());
  bool done = false;
  // Say a pass has read 123 and 456 when 456 is deleted on the server. pullAfterChange sets
  // pullAgain_, this pass ends with the old list, and the next one reads 123 alone. The flag is
  // cleared before a pass, not after it, or a wish made during the pass would be lost.
  do {
    pullAgain_ = false;
    try {
      bridge::Task<bool> impl = bridge::alive(this, pullAbImpl(quiet));
      done = co_await std::move(impl);
    } catch (...) {
      log(QStringLiteral("Error occurred while pulling address book: ") +
          errorText(std::current_exception()));
    }
  } while (pullAgain_);
  initialized = done;
  abLoading.set(false);
  pulling = false;
  // The waiters may start other work: nothing of this book is touched after.
  auto waiters = std::exchange(pullWaiters_, {});
  for (const auto& waiter : waiters) waiter.complete();
}

// Returns once a pass that began after the call has ended. With no pull running it starts a quiet
// one. Otherwise it asks for one more pass and waits on a promise, because the pass under way may
// have read the lists before the change.
bridge::Task<void> BaseAb::pullAfterChange() {
  if (!pulling) {
    bridge::Task<void> pull = pullAb(true);
    co_await std::move(pull);
    co_return;
  }
  pullAgain_ = true;
  const bridge::Promise<void> finished;
  pullWaiters_.push_back(finished);
  bridge::Task<void> waited = finished.task();
  co_await std::move(waited);
}

bool BaseAb::tagContainBy(const QString& tag) const { return tags.value().contains(tag); }

// Keeps those of the peer's tags that the book knows: with work and home in the book,
// ["home","nope"] becomes ["home"]. Without a "tags" member nothing happens, one that isn't a list
// is dropped, and a filtered one moves to the end of the object.
void BaseAb::removeNonExistentTags(Value& peerMap) const {
  try {
    if (!peerMap.is_object()) return;
    auto& members = peerMap.as_object();
    const auto found = std::find_if(members.begin(), members.end(),
                                    [](const Member& m) { return m.key == "tags"; });
    if (found == members.end()) return;
    Value old = std::move(found->value);
    members.erase(found);
    if (!old.is_array()) return;
    Value::Array kept;
    for (const Value& tag : old.as_array()) {
      if (tag.is_string() && tagContainBy(QString::fromStdString(tag.as_string())))
        kept.push_back(tag);
    }
    members.push_back(Member{"tags", Value::array(std::move(kept))});
  } catch (const std::exception& e) {
    log(QStringLiteral("removeNonExistentTags: ") + QString::fromUtf8(e.what()));
  }
}

Ab::Ab(bridge::WindowContext& ctx, AbOwner& owner, AbProfile profile, bool personal)
    : BaseAb(ctx, owner), sharedProfile_(std::move(profile)), personal_(personal) {}

QString Ab::name() const {
  return personal_ ? QString::fromLatin1(kPersonalAbName) : sharedProfile_.name;
}

// The rule counts for shared books alone: the personal one can be written even with the read rule
// that a restore from the cache gives it.
bool Ab::canWrite() const {
  return personal_ || sharedProfile_.rule == common::ShareRule::readWrite ||
         sharedProfile_.rule == common::ShareRule::fullControl;
}

// A quiet pull drops the error here and leaves an earlier banner as it is.
void Ab::pullFailed(bool quiet, const QString& error) {
  if (quiet) return;
  pullError.set(common::translate(ctx_, QStringLiteral("pull_ab_failed_tip")) +
                QStringLiteral(": ") + common::translate(ctx_, error));
}

// Reads the peers page by page, then the tags in one request, and replaces both lists. The two
// parts fail separately: an error with the peers doesn't keep the tags from being read. The result
// is true when both came through, and pullAb stores it in `initialized`.
bridge::Task<bool> Ab::pullAbImpl(bool quiet) {
  bridge::WindowContext& ctx = ctx_;
  bridge::Task<QString> serverTask = bridge::alive(this, ctx.bind().mainGetApiServer());
  const QString server = co_await std::move(serverTask);
  const QString guid = sharedProfile_.guid;

  KeyedList<std::shared_ptr<Peer>> found;
  common::PagedFetch fetch;
  fetch.address = server;
  fetch.path = QStringLiteral("/api/ab/peers");
  fetch.query = {{QStringLiteral("ab"), guid}};
  fetch.method = HttpMethod::post;
  fetch.headers = [&ctx] { return abHeaders(ctx, false); };
  bridge::Task<common::PagedOutcome> peersTask =
      bridge::alive(this, common::fetchPaged(ctx, std::move(fetch), [&found](const Value& record) {
                      auto peer = std::make_shared<Peer>(Peer::fromJson(record));
                      const QString key = peer->id;
                      return found.put(key, std::move(peer));
                    }));
  const common::PagedOutcome peersOutcome = co_await std::move(peersTask);
  std::optional<int> lastStatus = peersOutcome.lastStatus;
  peers->set(found.take());
  if (peersOutcome.error) pullFailed(quiet, *peersOutcome.error);

  KeyedList<AbTag> tagList;
  bool tagsRead = false;
  QString tagsError;
  try {
    bridge::Task<utils::HttpResponse> sent = bridge::alive(
        this,
        utils::post(ctx, server + QStringLiteral("/api/ab/tags/") + guid, abHeaders(ctx, false)));
    const utils::HttpResponse response = co_await std::move(sent);
    // Noted before the decoding, which may throw, so that a 401 is still known below.
    lastStatus = response.statusCode;
    const Value list = common::jsonDecodeRespList(common::decode_http_response(response.bodyBytes),
                                                  response.statusCode);
    if (response.statusCode != 200)
      throw std::runtime_error(QStringLiteral("HTTP %1").arg(response.statusCode).toStdString());
    for (const Value& entry : list.as_array()) {
      AbTag tag = AbTag::fromJson(entry);
      const QString key = tag.name;
      tagList.put(key, std::move(tag));
    }
    tagsRead = true;
  } catch (...) {
    tagsError = errorText(std::current_exception());
  }
  QStringList names;
  TagColors colors;
  for (const AbTag& tag : tagList.items()) {
    names << tag.name;
    colors << qMakePair(tag.name, tag.color);
  }
  tags.set(names);
  tagColors.set(colors);
  if (!tagsRead) pullFailed(quiet, tagsError);

  // A 401 with the banner set ends the login. This stands last because the line after it reads
  // nothing but locals, whatever the reset does to the book.
  if (!pullError.value().isEmpty() && lastStatus == 401) {
    if (UserModel* user = owner_.userModel()) {
      bridge::Task<void> logout = user->reset(true);
      co_await std::move(logout);
    }
  }
  co_return !peersOutcome.error && tagsRead;
}

// Sends one change request and tells whether the server took it. An error text from the server is
// shown as a toast, while an exception goes to the log alone. The lists in memory stay as they
// are. `operation` is a bare pointer kept over the waits, so pass a string literal.
bridge::Task<bool> Ab::change(const char* operation, HttpMethod method, QString path,
                              std::optional<QString> body) {
  // Taken out of the members up front, so the toast after the last wait doesn't go through `this`.
  bridge::WindowContext& ctx = ctx_;
  AbOwner& owner = owner_;
  QString error;
  try {
    bridge::Task<QString> serverTask = bridge::alive(this, ctx.bind().mainGetApiServer());
    const QString server = co_await std::move(serverTask);
    bridge::Task<QString> sent =
        bridge::alive(this, sendAction(ctx, method, server + path, std::move(body)));
    error = co_await std::move(sent);
  } catch (...) {
    log(QString::fromLatin1(operation) + QStringLiteral(" err: ") +
        errorText(std::current_exception()));
    co_return false;
  }
  if (error.isEmpty()) co_return true;
  owner.showErrorToast(error);
  co_return false;
}

// Sends the peers one by one and returns an error text, or nullopt when done. A peer the book
// already has is skipped without an error. The first error ends the run and what was sent before
// it stays on the server: of A, B and C with B refused, A is added and C isn't sent.
bridge::Task<std::optional<QString>> Ab::addPeers(std::vector<Value> peerMaps) {
  bridge::WindowContext& ctx = ctx_;
  try {
    bridge::Task<QString> serverTask = bridge::alive(this, ctx.bind().mainGetApiServer());
    const QString server = co_await std::move(serverTask);
    for (Value& map : peerMaps) {
      if (!map.is_object()) throw std::invalid_argument("the peer is not an object");
      const Value* id = map.find("id");
      const QString peerId =
          id && id->is_string() ? QString::fromStdString(id->as_string()) : QString();
      const auto& list = peers->value();
      if (std::any_of(list.begin(), list.end(),
                      [&](const auto& peer) { return peer->id == peerId; }))
        continue;
      const int max = owner_.maxPeerOneAb();
      if (max > 0 && static_cast<int>(list.size()) >= max)
        co_return common::translate(ctx, QStringLiteral("exceed_max_devices"));
      // A personal book takes the hash and a shared one the password. The other of the two is
      // removed here and isn't sent.
      const char* stripped = personal_ ? "password" : "hash";
      std::erase_if(map.as_object(), [&](const Member& m) { return m.key == stripped; });
      bridge::Task<QString> sent = bridge::alive(
          this, sendAction(ctx, HttpMethod::post,
                           server + QStringLiteral("/api/ab/peer/add/") + sharedProfile_.guid,
                           common::jsonText(map)));
      const QString error = co_await std::move(sent);
      if (!error.isEmpty()) co_return error;
    }
  } catch (...) {
    co_return errorText(std::current_exception());
  }
  co_return std::nullopt;
}

bridge::Task<bool> Ab::deletePeers(QStringList ids) {
  return change("deletePeers", HttpMethod::delete_,
                QStringLiteral("/api/ab/peer/") + sharedProfile_.guid,
                common::jsonText(textList(ids)));
}

bridge::Task<bool> Ab::changeAlias(QString alias, QString id) {
  return change(
      "changeAlias", HttpMethod::put, QStringLiteral("/api/ab/peer/update/") + sharedProfile_.guid,
      common::jsonText(Value::object({Member{"id", text(id)}, Member{"alias", text(alias)}})));
}

bridge::Task<bool> Ab::changeNote(QString id, QString note) {
  return change(
      "changeNote", HttpMethod::put, QStringLiteral("/api/ab/peer/update/") + sharedProfile_.guid,
      common::jsonText(Value::object({Member{"id", text(id)}, Member{"note", text(note)}})));
}

// Sends one request for each peer, with the full new tag list and not a difference. It stops at
// the first failure; the peers done before it stay changed on the server.
bridge::Task<bool> Ab::changeTagForPeers(QStringList ids, QStringList tagNames) {
  const QString path = QStringLiteral("/api/ab/peer/update/") + sharedProfile_.guid;
  for (const QString& id : ids) {
    const QString body = common::jsonText(
        Value::object({Member{"id", text(id)}, Member{"tags", textList(tagNames)}}));
    bridge::Task<bool> sent =
        bridge::alive(this, change("changeTagForPeers", HttpMethod::put, path, body));
    const bool done = co_await std::move(sent);
    if (!done) co_return false;
  }
  co_return true;
}

// Follows the course of change(). The body holds a password or a hash, so the log line names the
// step and the error but not the body.
bridge::Task<bool> Ab::updatePassword(Value body) {
  bridge::WindowContext& ctx = ctx_;
  AbOwner& owner = owner_;
  QString error;
  try {
    bridge::Task<QString> serverTask = bridge::alive(this, ctx.bind().mainGetApiServer());
    const QString server = co_await std::move(serverTask);
    bridge::Task<QString> sent = bridge::alive(
        this, sendAction(ctx, HttpMethod::put,
                         server + QStringLiteral("/api/ab/peer/update/") + sharedProfile_.guid,
                         common::jsonText(body)));
    error = co_await std::move(sent);
  } catch (...) {
    log(QStringLiteral("changeSharedPassword err: ") + errorText(std::current_exception()));
    co_return false;
  }
  if (error.isEmpty()) co_return true;
  owner.showErrorToast(error);
  co_return false;
}

bridge::Task<bool> Ab::changeSharedPassword(QString id, QString password) {
  if (personal_) return bridge::readyTask(false);
  return updatePassword(
      Value::object({Member{"id", text(id)}, Member{"password", text(password)}}));
}

bridge::Task<bool> Ab::changePersonalHashPassword(QString id, QString hash) {
  if (!personal_) return bridge::readyTask(false);
  const auto& list = peers->value();
  // A peer that isn't in this book needs no change, so this counts as done and sends nothing.
  if (std::none_of(list.begin(), list.end(), [&](const auto& peer) { return peer->id == id; }))
    return bridge::readyTask(true);
  return updatePassword(Value::object({Member{"id", text(id)}, Member{"hash", text(hash)}}));
}

// Sends one request for each tag and stops at the first failure. A colour in `colors` is used when
// the map has the tag, even if it is 0; otherwise str2color2 is given the tag and the book's
// present colours.
bridge::Task<bool> Ab::addTags(QStringList tagNames, QMap<QString, std::int64_t> colors) {
  const QString path = QStringLiteral("/api/ab/tag/add/") + sharedProfile_.guid;
  for (const QString& tag : tagNames) {
    // Needs 64 bits, because an opaque colour doesn't fit a signed 32-bit number: 0xFFF64908 is
    // 4294330632.
    std::int64_t color = 0;
    if (const auto given = colors.constFind(tag); given != colors.cend()) {
      color = given.value();
    } else {
      QList<QRgb> used;
      for (const auto& [name, value] : tagColors.value()) used << static_cast<QRgb>(value);
      color = common::str2color2(tag, used).rgba();
    }
    const QString body = common::jsonText(
        Value::object({Member{"name", text(tag)}, Member{"color", Value::integer(color)}}));
    bridge::Task<bool> sent = bridge::alive(this, change("addTags", HttpMethod::post, path, body));
    const bool done = co_await std::move(sent);
    if (!done) co_return false;
  }
  co_return true;
}

bridge::Task<bool> Ab::renameTag(QString oldName, QString newName) {
  if (tags.value().contains(newName)) {
    owner_.showErrorToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
    return bridge::readyTask(false);
  }
  return change("renameTag", HttpMethod::put,
                QStringLiteral("/api/ab/tag/rename/") + sharedProfile_.guid,
                common::jsonText(
                    Value::object({Member{"old", text(oldName)}, Member{"new", text(newName)}})));
}

bridge::Task<bool> Ab::setTagColor(QString tag, QColor color) {
  return change("setTagColor", HttpMethod::put,
                QStringLiteral("/api/ab/tag/update/") + sharedProfile_.guid,
                common::jsonText(Value::object(
                    {Member{"name", text(tag)}, Member{"color", Value::integer(color.rgba())}})));
}

bridge::Task<bool> Ab::deleteTag(QString tag) {
  return change("deleteTag", HttpMethod::delete_,
                QStringLiteral("/api/ab/tag/") + sharedProfile_.guid,
                common::jsonText(textList({tag})));
}

// Brings names and platforms, and in a personal book the hash, from recent peers into this book.
// Recent peers the book doesn't have are left out, whereas LegacyAb::syncFromRecent adds them. A
// peer without a difference costs no request.
bridge::Task<void> Ab::syncFromRecent(std::vector<std::shared_ptr<Peer>> recent) {
  bridge::WindowContext& ctx = ctx_;
  try {
    bridge::Task<QString> serverTask = bridge::alive(this, ctx.bind().mainGetApiServer());
    const QString server = co_await std::move(serverTask);
    const QString url = server + QStringLiteral("/api/ab/peer/update/") + sharedProfile_.guid;
    bool sentAny = false;
    bool hashChanged = false;
    // A copy: the list may be replaced while a request runs.
    const std::vector<std::shared_ptr<Peer>> bookPeers = peers->value();
    for (const auto& peer : bookPeers) {
      const auto match = std::find_if(recent.begin(), recent.end(),
                                      [&](const auto& r) { return r && r->id == peer->id; });
      if (match == recent.end()) continue;
      const Peer& from = **match;
      Value::Object changes;
      if (peer->sameServer != true) {
        // Takes a field over when the recent value is filled and differs, so an empty one can't
        // wipe a known one. With u, h and Linux in the book and new-user, an empty hostname and
        // Mac OS in the recent peer, username and platform are sent and h stays. The Peer objects
        // are shared with the book's list, which therefore changes as well.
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
      bridge::Task<QString> sent =
          bridge::alive(this, sendAction(ctx, HttpMethod::put, url,
                                         common::jsonText(Value::object(std::move(changes)))));
      const QString error = co_await std::move(sent);
      if (error.isEmpty()) {
        sentAny = true;
      } else {
        log(QStringLiteral("syncOnePeer errMsg: ") + error);
      }
    }
    if (sentAny && owner_.currentBookName() == sharedProfile_.name) Q_EMIT peers->changed();
    if (hashChanged) owner_.saveCache();
  } catch (...) {
    log(QStringLiteral("syncFromRecent err: ") + errorText(std::current_exception()));
  }
}

namespace {

// The UTF-8 of a text in `scratch`, which keeps its room from one text to
// the next: ASCII directly, anything else through Qt's encoder.
const std::string& utf8(const QString& text, std::string& scratch) {
  scratch.clear();
  for (const QChar c : text) {
    // A character beyond ASCII drops what was gathered and converts the whole text: in "Büro" the
    // B is discarded at the ü. The result is `scratch` itself, so it holds until the next call
    // with the same buffer.
    if (c.unicode() >= 0x80) return scratch = text.toStdString();
    scratch.push_back(static_cast<char>(c.unicode()));
  }
  return scratch;
}

// Peer::toCustomJson(true) written straight into the document: the same
// members in the same order, without building the tree of each peer.
void writeCustomPeer(zel::json::Writer& writer, const Peer& peer, std::string& scratch) {
  const auto text = [&](const char* key, const QString& value) {
    writer.key(key);
    writer.string(utf8(value, scratch));
  };
  writer.begin_object();
  text("id", peer.id);
  text("username", peer.username);
  text("hostname", peer.hostname);
  text("platform", peer.platform);
  text("alias", peer.alias);
  writer.key("tags");
  writer.begin_array();
  for (const QString& tag : peer.tags) writer.string(utf8(tag, scratch));
  writer.end_array();
  text("hash", peer.hash);
  writer.end_object();
}

// `into` takes what `from` knows; its alias stays when it has one.
void mergePeer(const Peer& from, Peer& into) {
  if (!from.hash.isEmpty()) into.hash = from.hash;
  if (!from.username.isEmpty()) into.username = from.username;
  if (!from.hostname.isEmpty()) into.hostname = from.hostname;
  if (!from.platform.isEmpty()) into.platform = from.platform;
  if (into.alias.isEmpty()) into.alias = from.alias;
}

}  // namespace

LegacyAb::LegacyAb(bridge::WindowContext& ctx, AbOwner& owner) : BaseAb(ctx, owner) {}

bool LegacyAb::isFull() const {
  // A licence of 0 means no limit; with 5 licensed devices the book is full at 5 peers.
  return licensedDevices > 0 && static_cast<int>(peers->value().size()) >= licensedDevices;
}

// Builds the whole book as one JSON document, the form in which pullAbImpl gets it back in "data".
// colourNewTags runs first, ahead of the reading of tagColors further down.
std::string LegacyAb::serialize() {
  colourNewTags();
  std::string out;
  zel::json::Writer writer(out);
  writer.begin_object();
  writer.key("tags");
  writer.value(textList(tags.value()));
  writer.key("peers");
  writer.begin_array();
  std::string scratch;
  for (const auto& peer : peers->value()) writeCustomPeer(writer, *peer, scratch);
  writer.end_array();
  writer.key("tag_colors");
  writer.string(encodeTagColors(tagColors.value()).toStdString());
  writer.end_object();
  return out;
}

// Gets the whole book in one request. The answer may be the bare word null, which empties the
// lists, or an object whose "data" is a text that is itself a JSON document and has to be parsed a
// second time. Errors become the banner, unless the pull is quiet.
bridge::Task<bool> LegacyAb::pullAbImpl(bool quiet) {
  bridge::WindowContext& ctx = ctx_;
  std::optional<int> status;
  bool done = false;
  QString failure;
  try {
    bridge::Task<QString> serverTask = bridge::alive(this, ctx.bind().mainGetApiServer());
    const QString server = co_await std::move(serverTask);
    utils::HttpHeaders headers = abHeaders(ctx, true);
    headers.insert(QStringLiteral("Accept-Encoding"), QStringLiteral("gzip"));
    bridge::Task<utils::HttpResponse> sent =
        bridge::alive(this, utils::get(ctx, server + QStringLiteral("/api/ab"), headers));
    const utils::HttpResponse response = co_await std::move(sent);
    status = response.statusCode;
    const QString body = common::decode_http_response(response.bodyBytes);
    if (body.toLower() == QLatin1String("null")) {
      tags.set({});
      tagColors.set({});
      peers->set({});
    } else if (!body.isEmpty()) {
      const Value answer = common::jsonDecodeRespMap(body, response.statusCode);
      if (const auto error = common::answerError(answer))
        throw std::runtime_error(error->toStdString());
      if (const Value* data = answer.find("data")) {
        if (const Value* licensed = answer.find("licensed_devices")) {
          if (const auto number = licensed->integer_as<int>()) licensedDevices = *number;
        }
        if (!data->is_string()) throw std::invalid_argument("\"data\" is not a text");
        std::string why;
        const auto document = zel::json::parse(data->as_string(), &why);
        if (!document) throw std::invalid_argument(why);
        if (!document->is_null()) deserialize(*document);
        done = true;
      }
    }
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (!failure.isEmpty() && !quiet) {
    pullError.set(common::translate(ctx, QStringLiteral("pull_ab_failed_tip")) +
                  QStringLiteral(": ") + common::translate(ctx, failure));
  }
  if (!pullError.value().isEmpty() && status == 401) {
    if (UserModel* user = owner_.userModel()) {
      bridge::Task<void> logout = user->reset(true);
      co_await std::move(logout);
    }
  }
  co_return done;
}

// Sends the whole book. Methods that alter the lists in memory end here, as a legacy book travels
// as one document. Without a login it sends nothing and returns false. A failure is kept in
// pushError, and toastIfFail decides whether it is shown as a toast too.
bridge::Task<bool> LegacyAb::pushAb(bool toastIfFail, bool toastIfSucc) {
  bridge::WindowContext& ctx = ctx_;
  qCInfo(bridge::lcBridge).noquote()
      << QStringLiteral("pushAb: toastIfFail:%1, toastIfSucc:%2").arg(toastIfFail).arg(toastIfSucc);
  UserModel* user = owner_.userModel();
  if (!user || !user->isLogin()) co_return false;
  pushError.set(QString());
  // Peers may have been changed in place without a set() on the list, as changeAlias does, so the
  // signal is sent by hand.
  Q_EMIT peers->changed();
  QString failure;
  try {
    bridge::Task<QString> serverTask = bridge::alive(this, ctx.bind().mainGetApiServer());
    const QString server = co_await std::move(serverTask);
    // serialize() gives a text that goes in as a JSON string, not as a nested object; pullAbImpl
    // undoes both layers.
    const QString body =
        common::jsonText(Value::object({Member{"data", Value::string(serialize())}}));
    bridge::Task<utils::HttpResponse> sent = bridge::alive(
        this, utils::post(ctx, server + QStringLiteral("/api/ab"), abHeaders(ctx, true), body));
    const utils::HttpResponse response = co_await std::move(sent);
    const QString answerText = common::decode_http_response(response.bodyBytes);
    // Status 200 with an empty body or null is a plain yes and isn't parsed, as neither is a JSON
    // object. Other answers are searched for an error text first and judged by status second, so
    // 200 with {"error":"x"} fails too.
    if (response.statusCode != 200 ||
        (!answerText.isEmpty() && answerText.toLower() != QLatin1String("null"))) {
      const Value answer = common::jsonDecodeRespMap(answerText, response.statusCode);
      if (const auto error = common::answerError(answer))
        throw std::runtime_error(error->toStdString());
      if (response.statusCode != 200)
        throw std::runtime_error(QStringLiteral("HTTP %1").arg(response.statusCode).toStdString());
    }
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (!failure.isEmpty()) {
    pushError.set(common::translate(ctx, QStringLiteral("push_ab_failed_tip")) +
                  QStringLiteral(": ") + common::translate(ctx, failure));
    if (toastIfFail) owner_.showErrorToast(pushError.value());
    co_return false;
  }
  if (toastIfSucc) owner_.showToast(common::translate(ctx, QStringLiteral("Successful")));
  co_return true;
}

// Fills empty fields from the group's device with the same id; filled ones stay. Without a hub or
// such a device nothing changes.
void LegacyAb::mergePeerFromGroup(Peer& peer) const {
  const std::shared_ptr<FFI> hub = globalFFI(ctx_);
  if (!hub) return;
  for (const auto& device : hub->groupModel->peers->value()) {
    if (device->id != peer.id) continue;
    if (peer.username.isEmpty()) peer.username = device->username;
    if (peer.hostname.isEmpty()) peer.hostname = device->hostname;
    if (peer.platform.isEmpty()) peer.platform = device->platform;
    return;
  }
}

// Adds new peers, merges known ones and pushes once. At the licence limit the loop stops, but what
// it took in is still pushed: with a limit of 3, two peers in the book and two new ones, the first
// is added and the second leads to exceed_max_devices. A failed push is reported ahead of the
// limit.
bridge::Task<std::optional<QString>> LegacyAb::addPeers(std::vector<Value> peerMaps) {
  bool full = false;
  try {
    // The vector is a copy but its Peer objects are shared: a merge shows in the book at once,
    // while an added peer waits for the set() below.
    std::vector<std::shared_ptr<Peer>> list = peers->value();
    for (Value& map : peerMaps) {
      if (licensedDevices > 0 && static_cast<int>(list.size()) >= licensedDevices) {
        full = true;
        break;
      }
      if (!map.is_object()) throw std::invalid_argument("the peer is not an object");
      std::erase_if(map.as_object(), [](const Member& m) { return m.key == "password"; });
      Peer added = Peer::fromJson(map);
      const auto known = std::find_if(list.begin(), list.end(),
                                      [&](const auto& peer) { return peer->id == added.id; });
      if (known == list.end()) {
        list.push_back(std::make_shared<Peer>(std::move(added)));
      } else {
        mergePeer(added, **known);
        mergePeerFromGroup(**known);
      }
    }
    peers->set(std::move(list));
  } catch (...) {
    co_return errorText(std::current_exception());
  }
  bridge::Task<bool> pushed = bridge::alive(this, pushAb());
  const bool ok = co_await std::move(pushed);
  if (!ok) co_return QStringLiteral("Failed to push to server");
  if (full) co_return common::translate(ctx_, QStringLiteral("exceed_max_devices"));
  co_return std::nullopt;
}

bridge::Task<bool> LegacyAb::deletePeers(QStringList ids) {
  std::vector<std::shared_ptr<Peer>> list = peers->value();
  std::erase_if(list, [&](const auto& peer) { return ids.contains(peer->id); });
  peers->set(std::move(list));
  return pushAb();
}

bridge::Task<bool> LegacyAb::changeAlias(QString alias, QString id) {
  for (const auto& peer : peers->value()) {
    if (peer->id != id) continue;
    peer->alias = alias;
    return pushAb();
  }
  return bridge::readyTask(false);
}

bridge::Task<bool> LegacyAb::changeNote(QString, QString) { return bridge::readyTask(false); }
bridge::Task<bool> LegacyAb::changeSharedPassword(QString, QString) {
  return bridge::readyTask(false);
}

bridge::Task<bool> LegacyAb::changeTagForPeers(QStringList ids, QStringList tagNames) {
  for (const auto& peer : peers->value()) {
    if (ids.contains(peer->id)) peer->tags = tagNames;
  }
  return pushAb();
}

// A peer that isn't in the book, or has this hash already, counts as done without a push.
// Otherwise the push shows no toast, whether it works or not.
bridge::Task<bool> LegacyAb::changePersonalHashPassword(QString id, QString hash) {
  for (const auto& peer : peers->value()) {
    if (peer->id != id) continue;
    if (peer->hash == hash) break;
    peer->hash = hash;
    return pushAb(false, false);
  }
  return bridge::readyTask(true);
}

// Names the book already has are passed over, so a repeated name makes no duplicate. The colour
// map has no name because it isn't read here.
bridge::Task<bool> LegacyAb::addTags(QStringList tagNames, QMap<QString, std::int64_t>) {
  QStringList names = tags.value();
  for (const QString& tag : tagNames) {
    if (!names.contains(tag)) names << tag;
  }
  tags.set(names);
  colourNewTags();
  return pushAb();
}

// A tag's name stands in the tag list, in the peers and in the colours, and all three are changed
// before the one push. Renaming home to house turns [work, home] into [work, house], and the
// colour entry (home, 255) is taken out and added at the end as (house, 255). A name already in
// use is refused.
bridge::Task<bool> LegacyAb::renameTag(QString oldName, QString newName) {
  if (tags.value().contains(newName)) {
    owner_.showErrorToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
    return bridge::readyTask(false);
  }
  QStringList names = tags.value();
  for (QString& tag : names) {
    if (tag == oldName) tag = newName;
  }
  tags.set(names);
  for (const auto& peer : peers->value()) {
    for (QString& tag : peer->tags) {
      if (tag == oldName) tag = newName;
    }
  }
  TagColors colors = tagColors.value();
  const auto found = std::find_if(colors.begin(), colors.end(),
                                  [&](const auto& entry) { return entry.first == oldName; });
  if (found != colors.end()) {
    const std::int64_t color = found->second;
    colors.erase(found);
    colors << qMakePair(newName, color);
    tagColors.set(colors);
  }
  return pushAb();
}

bridge::Task<bool> LegacyAb::setTagColor(QString tag, QColor color) {
  if (tags.value().contains(tag)) {
    TagColors colors = tagColors.value();
    const auto found = std::find_if(colors.begin(), colors.end(),
                                    [&](const auto& entry) { return entry.first == tag; });
    if (found != colors.end()) {
      found->second = color.rgba();
    } else {
      colors << qMakePair(tag, static_cast<std::int64_t>(color.rgba()));
    }
    tagColors.set(colors);
  }
  return pushAb();
}

bridge::Task<bool> LegacyAb::deleteTag(QString tag) {
  // The tag leaves the current selection too, or the selection would name a tag the book no longer
  // has.
  Observable<QStringList>& selected = owner_.currentSelectedTags();
  QStringList chosen = selected.value();
  chosen.removeAll(tag);
  selected.set(chosen);
  QStringList names = tags.value();
  names.removeAll(tag);
  tags.set(names);
  TagColors colors = tagColors.value();
  colors.removeIf([&](const auto& entry) { return entry.first == tag; });
  tagColors.set(colors);
  for (const auto& peer : peers->value()) peer->tags.removeAll(tag);
  return pushAb();
}

// Merges recent peers into the book and, unlike the version in Ab, adds those it doesn't know. The
// push follows only when something differs, and it shows no toasts.
bridge::Task<void> LegacyAb::syncFromRecent(std::vector<std::shared_ptr<Peer>> recent) {
  bool changed = false;
  std::vector<std::shared_ptr<Peer>> list = peers->value();
  for (const auto& from : recent) {
    if (!from) continue;
    const auto known = std::find_if(list.begin(), list.end(),
                                    [&](const auto& peer) { return peer->id == from->id; });
    if (known == list.end()) {
      // At the limit a new peer is passed over, but the loop goes on, because later entries may
      // still update known peers.
      if (licensedDevices > 0 && static_cast<int>(list.size()) >= licensedDevices) continue;
      list.push_back(std::make_shared<Peer>(Peer::copy(*from)));
      changed = true;
      continue;
    }
    // mergePeer writes into the shared Peer itself, so the old values are copied for the
    // comparison. The alias is compared too, since an empty one may have been filled.
    const Peer before = Peer::copy(**known);
    mergePeer(*from, **known);
    const Peer& after = **known;
    if (after.hash != before.hash || after.username != before.username ||
        after.platform != before.platform || after.hostname != before.hostname ||
        after.alias != before.alias) {
      changed = true;
    }
  }
  peers->set(std::move(list));
  if (!changed) co_return;
  bridge::Task<bool> pushed = bridge::alive(this, pushAb(false, false));
  co_await std::move(pushed);
  owner_.refreshTab();
}

// Reads the limit on peers in one book. False stands both for a 404 and for a failure; both go to
// the log and leave no error text in `into`. The shared pointer is held by the coroutine, so the
// result's place outlasts the waits.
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
    // A missing or null limit becomes 0, and Ab::addPeers applies a limit only above 0. A value of
    // another type is an error.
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

// Fetches the guid of the personal book with three outcomes. True means the answer was good,
// though the guid may be empty if the server named none. False after a 404 sets no error text and
// stands for a legacy server. False with an error text is a failure, on which the tests expect the
// books to stay.
bridge::Task<bool> getPersonalAbGuid(bridge::WindowContext& ctx, std::shared_ptr<AbListPull> into) {
  try {
    bridge::Task<utils::HttpResponse> asked = postEmpty(ctx, QStringLiteral("/api/ab/personal"));
    const utils::HttpResponse response = co_await std::move(asked);
    if (response.statusCode == 404) {
      log(QStringLiteral("HTTP 404, current api server is legacy mode"));
      co_return false;
    }
    // Stored before mapAnswer can throw, so a failure leaves it behind: 401 with {"error":"Invalid
    // token"} ends with errorStatus 401 beside the error text. Success sets it back to 0.
    into->errorStatus = response.statusCode;
    const Value answer = mapAnswer(response);
    const Value* guid = answer.find("guid");
    if (guid && !guid->is_null() && !guid->is_string())
      throw std::invalid_argument("\"guid\" is not a text");
    into->personalAbGuid = guid && guid->is_string()
                               ? std::optional<QString>(QString::fromStdString(guid->as_string()))
                               : std::nullopt;
    into->errorStatus = 0;
  } catch (...) {
    into->error = errorText(std::current_exception());
    log(QStringLiteral("get personal ab err: ") + into->error);
    co_return false;
  }
  co_return true;
}

// Adds the shared books, keyed by name, to the profiles already in `into`. Profiles read before an
// error are handed over as well, with the error and its status beside them and false as the
// result.
bridge::Task<bool> getSharedAbProfiles(bridge::WindowContext& ctx,
                                       std::shared_ptr<AbListPull> into) {
  bridge::Task<QString> serverTask = ctx.bind().mainGetApiServer();
  const QString server = co_await std::move(serverTask);
  auto merged = std::make_shared<KeyedList<AbProfile>>();
  for (const AbProfile& profile : into->profiles) merged->put(profile.name, profile);
  common::PagedFetch fetch;
  fetch.address = server;
  fetch.path = QStringLiteral("/api/ab/shared/profiles");
  fetch.method = HttpMethod::post;
  fetch.headers = [&ctx] { return abHeaders(ctx, false); };
  bridge::Task<common::PagedOutcome> fetching =
      common::fetchPaged(ctx, std::move(fetch), [merged](const Value& record) {
        AbProfile profile = AbProfile::fromJson(record);
        const QString key = profile.name;
        return merged->put(key, std::move(profile));
      });
  const common::PagedOutcome outcome = co_await std::move(fetching);
  into->profiles = merged->take();
  if (outcome.error) {
    into->error = *outcome.error;
    into->errorStatus = outcome.lastStatus.value_or(0);
    log(QStringLiteral("_getSharedAbProfiles err: ") + *outcome.error);
    co_return false;
  }
  co_return true;
}

}  // namespace tellmora::models
