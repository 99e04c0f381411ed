/*
 * Fetches the device groups, users and devices from the account server and keeps a copy of them in
 * the core's cache. A pull goes through pullProper, which gathers the three lists in turn and
 * publishes them together at the end, then refills the peers model and either logs out or saves
 * the cache. loadCache fills the same lists from the saved text at start-up and gives way to a
 * pull. The two share the groupLoading and initialized flags, which have to be tested again after
 * an await because the other may have run meanwhile.
 */
#include "models/group_model.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/event_map.h"
#include "bridge/platform_ffi.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/helpers.h"
#include "common/translate.h"
#include "common/zels/paged_fetch.h"
#include "models/model.h"

#include "json/reader.h"

#include <QPointer>
#include <QSet>

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace tellmora::models {

namespace {

using common::DeviceGroupPayload;
using common::KeyedList;
using common::PeerPayload;
using common::UserPayload;
using zel::json::Member;
using zel::json::Value;

void log(const QString& line) {
  qCWarning(bridge::lcBridge).noquote() << QStringLiteral("[GroupModel] ") + line;
}

// The pointer is borrowed: the hub owns the model, and the reference held here ends on return.
// Callers test for null and look it up again after an await instead of keeping it.
UserModel* userModelOf(bridge::WindowContext& ctx) {
  const std::shared_ptr<FFI> hub = globalFFI(ctx);
  return hub ? hub->userModel.get() : nullptr;
}

QString accessToken(bridge::WindowContext& ctx) {
  return ctx.bind().mainGetLocalOption(QStringLiteral("access_token"));
}

// The device group request passes false and so goes without the two extra query items. The headers
// are a callable, built when the fetch asks for them; it holds ctx by reference, so the window has
// to outlive the fetch.
common::PagedFetch groupFetch(bridge::WindowContext& ctx, const QString& server, const char* path,
                              bool accessible) {
  common::PagedFetch fetch;
  fetch.address = server;
  fetch.path = QString::fromLatin1(path);
  if (accessible)
    fetch.query = {{QStringLiteral("accessible"), QString()},
                   {QStringLiteral("status"), QStringLiteral("1")}};
  fetch.method = utils::HttpMethod::get;
  fetch.headers = [&ctx] { return common::getHttpHeaders(ctx); };
  return fetch;
}

}  // namespace

// The id is copied before the call because the same call gives the pointer away; reading peer->id
// among its arguments would depend on the order in which they are evaluated.
bool takeDevice(const Value& record, KeyedList<std::shared_ptr<Peer>>& into) {
  auto peer = std::make_shared<Peer>(PeerPayload::readPeer(record));
  const QString key = peer->id;
  return into.put(key, std::move(peer));
}

// Writes the state of each peer in `after`, so an online value that came with the record is
// overwritten. With a online and b offline before, a new list c, a, b ends as false, true, false.
void keepOnlineStates(const std::vector<std::shared_ptr<Peer>>& before,
                      const std::vector<std::shared_ptr<Peer>>& after) {
  QSet<QString> online;
  online.reserve(static_cast<qsizetype>(before.size()));
  for (const auto& peer : before) {
    if (peer->online) online.insert(peer->id);
  }
  for (const auto& peer : after) peer->online = online.contains(peer->id);
}

// An unkeyed BLAKE2b hash of the UTF-8 text, 32 bytes at libsodium's default size, so 64 hex
// characters. The same token gives the same digest in a later run, which is what lets loadCache
// match it.
QString tokenDigest(const QString& token) {
  // sodium_init returns 0 the first time and 1 when it was already done, so only a negative result
  // is a failure. The callers here catch the exception and log it.
  if (sodium_init() < 0) throw std::runtime_error("libsodium unavailable");
  const QByteArray bytes = token.toUtf8();
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof digest,
                     reinterpret_cast<const unsigned char*>(bytes.constData()),
                     static_cast<unsigned long long>(bytes.size()), nullptr, 0);
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

GroupModel::GroupModel(bridge::WindowContext& ctx) : ctx_(ctx) {
  // The getter captures the shared list itself, not this model. `peers` is const and only its
  // content is replaced, so the getter sees the devices of the latest pull or cache load.
  peersModel =
      std::make_unique<Peers>(ctx, QStringLiteral("group peer"), QStringLiteral("load_group_peers"),
                              [list = peers] { return list; });
}

GroupModel::~GroupModel() = default;

// A second listener under the same key replaces the first.
void GroupModel::addPeerUpdateListener(const QString& key, std::function<void()> listener) {
  peerUpdateListeners_[key] = std::move(listener);
}

void GroupModel::removePeerUpdateListener(const QString& key) { peerUpdateListeners_.erase(key); }

void GroupModel::tellPeerListeners() {
  // A listener may remove itself (or another) while it is told.
  const auto listeners = peerUpdateListeners_;
  // Listeners run in key order. One that is removed by an earlier listener in this round is still
  // called, since the copy holds it.
  for (const auto& [key, listener] : listeners) {
    if (listener) listener();
  }
}

bridge::Task<void> GroupModel::pull(bool force) {
  bridge::WindowContext& ctx = ctx_;
  if (ctx.bind().isDisableGroupPanel()) co_return;
  UserModel* user = userModelOf(ctx);
  if (!user || !user->isLogin() || groupLoading.value() || !user->networkError.value().isEmpty())
    co_return;
  // `force` lifts only this check; the conditions above stop a forced pull too.
  if (!force && initialized) co_return;
  // Set before the first await, so that a second pull started while this one is suspended turns
  // back at the check above.
  groupLoading.set(true);
  groupLoadError.set(QString());
  {
    // Clears the flag when the block ends, also when pullProper throws. The block closes before
    // the refill and the save, so groupLoading is already false while they run.
    const bridge::AtExit idle(this, [this] { groupLoading.set(false); });
    try {
      bridge::Task<void> proper = bridge::alive(this, pullProper());
      co_await std::move(proper);
      // Looks through the whole tip in lower case, so a server error "Account DISABLED" matches.
      // Other failures keep the old lists; this one empties them, as the account may no longer see
      // them.
      if (groupLoadError.value().toLower().contains(QLatin1String("disabled"))) {
        users.set({});
        peers->set({});
        deviceGroups.set({});
      }
    } catch (const std::exception& e) {
      log(QStringLiteral("pull accessibles error: ") + QString::fromUtf8(e.what()));
    }
  }
  // Set after a failed pull as well: from then on an unforced pull does nothing and loadCache is
  // shut out.
  initialized = true;
  // Raises the event name peersModel was built with, which makes it read `peers` again. It comes
  // after the lists are settled, whether they were replaced, kept or emptied.
  bridge::Task<bool> refill =
      bridge::alive(this, ctx.platformFfi().tryHandle(bridge::EventMap::fromTexts(
                              {{QStringLiteral("name"), QStringLiteral("load_group_peers")}})));
  co_await std::move(refill);
  // Holds the status of the last fetch that got one, whichever of the three it was. The logout
  // returns before saveCache, so nothing is stored for a refused token.
  if (lastStatusCode == 401) {
    if (UserModel* current = userModelOf(ctx)) {
      bridge::Task<void> logout = current->reset(true);
      co_await std::move(logout);
    }
    co_return;
  }
  // Also reached after a failed pull; the lists that were kept are then written again.
  saveCache();
}

// Results collect in locals, which stay alive in the coroutine frame while the record callbacks
// fill them by reference. An error in the users or devices returns early and leaves all the
// published lists as they were.
bridge::Task<void> GroupModel::pullProper() {
  bridge::WindowContext& ctx = ctx_;
  bridge::Task<QString> serverTask = bridge::alive(this, ctx.bind().mainGetApiServer());
  const QString server = co_await std::move(serverTask);
  auto fail = [&](const QString& error) {
    groupLoadError.set(common::translate(ctx, QStringLiteral("pull_group_failed_tip")) +
                       QStringLiteral(": ") + common::translate(ctx, error));
  };

  KeyedList<DeviceGroupPayload> groups;
  common::PagedFetch groupsFetch = groupFetch(ctx, server, "/api/device-group/accessible", false);
  bridge::Task<common::PagedOutcome> groupsTask = bridge::alive(
      this, common::fetchPaged(ctx, std::move(groupsFetch), [&groups](const Value& record) {
        DeviceGroupPayload group = DeviceGroupPayload::fromJson(record);
        const QString key = group.name;
        return groups.put(key, std::move(group));
      }));
  const common::PagedOutcome groupsOutcome = co_await std::move(groupsTask);
  // A fetch without any status leaves the earlier code in place. A failed group fetch is only
  // logged: the pull goes on with the groups gathered so far, possibly none.
  if (groupsOutcome.lastStatus) lastStatusCode = *groupsOutcome.lastStatus;
  if (groupsOutcome.error)
    log(QStringLiteral("get accessible device groups: ") + *groupsOutcome.error);
  std::vector<DeviceGroupPayload> newGroups = groups.take();
  // QString's `<` compares UTF-16 code units, so capitals come first: "Zoo" sorts before "attic".
  std::stable_sort(
      newGroups.begin(), newGroups.end(),
      [](const DeviceGroupPayload& a, const DeviceGroupPayload& b) { return a.name < b.name; });

  KeyedList<UserPayload> newUsers;
  common::PagedFetch usersFetch = groupFetch(ctx, server, "/api/users", true);
  usersFetch.errorText = [&ctx](const QString& error) {
    // A server too old for this request.
    if (error == QLatin1String("Admin required!") ||
        error.contains(QLatin1String("ambiguous column name: status"))) {
      return common::translate(ctx, QStringLiteral("upgrade_quorvex_server_pro_to_{1.1.10}_tip"));
    }
    return error;
  };
  bridge::Task<common::PagedOutcome> usersTask = bridge::alive(
      this, common::fetchPaged(ctx, std::move(usersFetch), [&newUsers](const Value& record) {
        UserPayload user = UserPayload::fromJson(record);
        const QString key = user.name;
        return newUsers.put(key, std::move(user));
      }));
  const common::PagedOutcome usersOutcome = co_await std::move(usersTask);
  if (usersOutcome.lastStatus) lastStatusCode = *usersOutcome.lastStatus;
  // Returns before the devices are asked for, so one failing request is enough to end the pull.
  if (usersOutcome.error) {
    log(QStringLiteral("get accessible users: ") + *usersOutcome.error);
    fail(*usersOutcome.error);
    co_return;
  }

  KeyedList<std::shared_ptr<Peer>> devices;
  common::PagedFetch devicesFetch = groupFetch(ctx, server, "/api/peers", true);
  bridge::Task<common::PagedOutcome> devicesTask = bridge::alive(
      this, common::fetchPaged(ctx, std::move(devicesFetch), [&devices](const Value& record) {
        return takeDevice(record, devices);
      }));
  const common::PagedOutcome devicesOutcome = co_await std::move(devicesTask);
  if (devicesOutcome.lastStatus) lastStatusCode = *devicesOutcome.lastStatus;
  if (devicesOutcome.error) {
    log(QStringLiteral("get accessible peers: ") + *devicesOutcome.error);
    fail(*devicesOutcome.error);
    co_return;
  }

  // Nothing is awaited from here on, so no other coroutine of this thread can slip in between the
  // lists at an await. The selection check below reads the published values and so has to follow
  // both set calls.
  deviceGroups.set(std::move(newGroups));
  std::vector<UserPayload> userList = newUsers.take();
  if (UserModel* user = userModelOf(ctx)) {
    const QString me = user->userName.value();
    const auto mine = std::find_if(userList.begin(), userList.end(),
                                   [&](const UserPayload& u) { return u.name == me; });
    // Moves one entry to the front and keeps the order of the rest: alice, demo, bob becomes demo,
    // alice, bob for demo. If the user is not listed, the order stays.
    if (mine != userList.end()) std::rotate(userList.begin(), mine, mine + 1);
  }
  users.set(std::move(userList));
  const QString selected = selectedAccessibleItemName.value();
  const bool selectedUser = std::any_of(users.value().begin(), users.value().end(),
                                        [&](const UserPayload& u) { return u.name == selected; });
  const bool selectedGroup =
      std::any_of(deviceGroups.value().begin(), deviceGroups.value().end(),
                  [&](const DeviceGroupPayload& g) { return g.name == selected; });
  // One name serves for both kinds of item, so the selection is dropped only when neither list has
  // it.
  if (!selectedUser && !selectedGroup) selectedAccessibleItemName.set(QString());

  std::vector<std::shared_ptr<Peer>> newPeers = devices.take();
  // Has to precede the set below, which replaces the list the old states are read from.
  keepOnlineStates(peers->value(), newPeers);
  peers->set(std::move(newPeers));
  groupLoadError.set(QString());
  tellPeerListeners();
}

// Users are stored by name alone, devices in their group cache form. The digest is taken from the
// token in force at the time of saving.
void GroupModel::saveCache() {
  try {
    Value::Array groups, userNames, devices;
    for (const auto& group : deviceGroups.value()) groups.push_back(group.toGroupCacheJson());
    for (const auto& user : users.value())
      userNames.push_back(Value::object({Member{"name", Value::string(user.name.toStdString())}}));
    for (const auto& peer : peers->value()) devices.push_back(peer->toGroupCacheJson());
    const Value cache = Value::object(
        {Member{"access_token", Value::string(tokenDigest(accessToken(ctx_)).toStdString())},
         Member{"device_groups", Value::array(std::move(groups))},
         Member{"users", Value::array(std::move(userNames))},
         Member{"peers", Value::array(std::move(devices))}});
    // Not awaited: the pull can finish before the core has written the text. The catch below
    // covers building the text.
    bridge::spawn(ctx_.bind().mainSaveGroup(common::jsonText(cache)), "save group cache");
  } catch (const std::exception& e) {
    log(QStringLiteral("group save:") + QString::fromUtf8(e.what()));
  }
}

bridge::Task<void> GroupModel::loadCache() {
  bridge::WindowContext& ctx = ctx_;
  // A refused call returns before cacheLoadOnce is set and so does not use up the one load.
  if (cacheLoadOnce || groupLoading.value() || initialized) co_return;
  cacheLoadOnce = true;
  try {
    const QString token = accessToken(ctx);
    if (token.isEmpty()) co_return;
    bridge::Task<QString> loading = bridge::alive(this, ctx.bind().mainLoadGroup());
    const QString text = co_await std::move(loading);
    // A pull may have started or ended while the core was reading; its lists are newer, so the
    // cached text is dropped.
    if (groupLoading.value() || initialized || text.isEmpty()) co_return;
    std::string why;
    const auto cache = zel::json::parse(text.toStdString(), &why);
    if (!cache) throw std::invalid_argument(why);
    if (cache->is_null()) co_return;
    if (!cache->is_object()) throw std::invalid_argument("the cache is not an object");
    const Value* stored = cache->find("access_token");
    if (!stored || !stored->is_string() ||
        QString::fromStdString(stored->as_string()) != tokenDigest(token))
      co_return;

    // All three lists are read before any is published, so a record that throws halfway leaves the
    // model unchanged.
    std::vector<DeviceGroupPayload> groups;
    std::vector<UserPayload> userList;
    std::vector<std::shared_ptr<Peer>> devices;
    if (const Value* list = cache->find("device_groups"); list && list->is_array()) {
      for (const Value& item : list->as_array())
        groups.push_back(DeviceGroupPayload::fromJson(item));
    }
    if (const Value* list = cache->find("users"); list && list->is_array()) {
      for (const Value& item : list->as_array()) userList.push_back(UserPayload::fromJson(item));
    }
    if (const Value* list = cache->find("peers"); list && list->is_array()) {
      for (const Value& item : list->as_array())
        devices.push_back(std::make_shared<Peer>(Peer::fromJson(item)));
    }
    deviceGroups.set(std::move(groups));
    users.set(std::move(userList));
    peers->set(std::move(devices));
    tellPeerListeners();
  } catch (const std::exception& e) {
    log(QStringLiteral("load group cache: ") + QString::fromUtf8(e.what()));
  }
}

// The lists are emptied before the await, so the view need not wait for the core. `initialized`
// stays as it is: after an earlier pull, only a forced one fetches again.
bridge::Task<void> GroupModel::reset() {
  groupLoadError.set(QString());
  selectedAccessibleItemName.set(QString());
  users.set({});
  peers->set({});
  deviceGroups.set({});
  bridge::Task<void> clearing = ctx_.bind().mainClearGroup();
  co_await std::move(clearing);
}

}  // namespace tellmora::models
