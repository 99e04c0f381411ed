// The group model's readers: a device record the account server serves, and
// the group cache the core keeps.
#include "models/group_model.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/window_context.h"

#include "json/reader.h"

#include <stdexcept>
#include <string>

namespace tellmora::models {

namespace {

using common::DeviceGroupPayload;
using common::KeyedList;
using common::PeerPayload;
using common::UserPayload;
using zel::json::Value;

void log(const QString& line) {
  qCWarning(bridge::lcBridge).noquote() << QStringLiteral("[GroupModel] ") + line;
}

QString accessToken(bridge::WindowContext& ctx) {
  return ctx.bind().mainGetLocalOption(QStringLiteral("access_token"));
}

}  // namespace

// The peer is shared by pointer, so the list and the peers model can work on one object. The
// result passes on whether the id was new, which the paging uses to decide if a page brought
// anything.
bool takeDevice(const Value& record, KeyedList<std::shared_ptr<Peer>>& into) {
  auto peer = std::make_shared<Peer>(PeerPayload::readPeer(record));
  const QString key = peer->id;
  return into.put(key, std::move(peer));
}

bridge::Task<void> GroupModel::loadCache() {
  bridge::WindowContext& ctx = ctx_;
  if (cacheLoadOnce || groupLoading.value() || initialized) co_return;
  // Set before the await, so a second call made while the core is still reading returns at once.
  // An empty token or a foreign cache uses up the load too.
  cacheLoadOnce = true;
  try {
    const QString token = accessToken(ctx);
    if (token.isEmpty()) co_return;
    bridge::Task<QString> loading = bridge::alive(this, ctx.bind().mainLoadGroup());
    const QString text = co_await std::move(loading);
    if (groupLoading.value() || initialized || text.isEmpty()) co_return;
    std::string why;
    const auto cache = zel::json::parse(text.toStdString(), &why);
    if (!cache) throw std::invalid_argument(why);
    // A JSON null counts as no cache and ends quietly, while a number, text or array is logged as
    // an error.
    if (cache->is_null()) co_return;
    if (!cache->is_object()) throw std::invalid_argument("the cache is not an object");
    const Value* stored = cache->find("access_token");
    // A digest that is absent, not a text or of another token is no error: the lists just stay as
    // they are until a pull.
    if (!stored || !stored->is_string() ||
        QString::fromStdString(stored->as_string()) != tokenDigest(token))
      co_return;

    std::vector<DeviceGroupPayload> groups;
    std::vector<UserPayload> userList;
    std::vector<std::shared_ptr<Peer>> devices;
    // A list that is absent or not an array counts as empty, and the other two are still taken.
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
    // `initialized` is left false, so the first pull still fetches, forced or not, and replaces
    // these lists.
    deviceGroups.set(std::move(groups));
    users.set(std::move(userList));
    peers->set(std::move(devices));
    tellPeerListeners();
  } catch (const std::exception& e) {
    log(QStringLiteral("load group cache: ") + QString::fromUtf8(e.what()));
  }
}

}  // namespace tellmora::models
