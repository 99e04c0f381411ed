#include "models/all_peers_loader.h"

#include "bridge/alive.h"
#include "bridge/clock.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "models/model.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSet>

namespace tellmora::models {

namespace {

constexpr qint64 kQuickMergeMs = 100;

}  // namespace

AllPeersLoader::AllPeersLoader(bridge::WindowContext& ctx) : ctx_(ctx) {}

AllPeersLoader::~AllPeersLoader() { clear(); }

void AllPeersLoader::init(Refresh refresh) {
  refresh_ = std::move(refresh);
  const std::shared_ptr<FFI> hub = globalFFI(ctx_);
  if (!hub) return;
  const auto again = bridge::whileAlive(this, [this] { merge(); });
  recent_ = hub->recentPeersModel->addListener(again);
  fav_ = hub->favoritePeersModel->addListener(again);
  lan_ = hub->lanPeersModel->addListener(again);
  hub->abModel->addPeerUpdateListener(again);
  hub->groupModel->addPeerUpdateListener(QString::fromLatin1(kListenerKey), again);
  // The model tells its listener after a pull's list step, which may end
  // before the current book's peers arrive (its pull runs on its own): the
  // books' own lists tell when they do.
  sources_.push_back(
      connect(&hub->abModel->addressBooks, &ObservableNotifier::changed, this, [this] {
        watchBooks();
        merge();
      }));
  sources_.push_back(connect(hub->groupModel->peers.get(), &ObservableNotifier::changed, this,
                             [this] { merge(); }));
  watchBooks();
}

void AllPeersLoader::watchBooks() {
  for (auto& connection : books_) disconnect(connection);
  books_.clear();
  const std::shared_ptr<FFI> hub = globalFFI(ctx_);
  if (!hub) return;
  for (const auto& book : hub->abModel->addressBooks.value()) {
    books_.push_back(
        connect(book->peers.get(), &ObservableNotifier::changed, this, [this] { merge(); }));
  }
}

void AllPeersLoader::clear() {
  for (auto& connection : books_) disconnect(connection);
  books_.clear();
  for (auto& connection : sources_) disconnect(connection);
  sources_.clear();
  recent_.reset();
  fav_.reset();
  lan_.reset();
  if (const std::shared_ptr<FFI> hub = globalFFI(ctx_)) {
    hub->abModel->removePeerUpdateListener();
    hub->groupModel->removePeerUpdateListener(QString::fromLatin1(kListenerKey));
  }
}

bridge::Task<void> AllPeersLoader::getAllPeers() {
  if (isPeersLoaded || isPeersLoading) co_return;
  const std::shared_ptr<FFI> hub = globalFFI(ctx_);
  if (!hub) co_return;
  isPeersLoading = true;
  if (hub->recentPeersModel->peers().empty())
    bridge::spawn(ctx_.bind().mainLoadRecentPeers(), "main_load_recent_peers");
  if (hub->lanPeersModel->peers().empty())
    bridge::spawn(ctx_.bind().mainLoadLanPeers(), "main_load_lan_peers");
  QElapsedTimer took;
  took.start();
  merge();
  const qint64 ms = took.elapsed();
  if (ms < kQuickMergeMs) {
    bridge::Task<void> waiting = ctx_.clock().delay(static_cast<int>(ms));
    co_await std::move(waiting);
  }
}

void AllPeersLoader::merge() {
  const std::shared_ptr<FFI> hub = globalFFI(ctx_);
  if (!hub) return;
  // Books first, then devices: the first entry of an id stays. They are
  // offline copies (what a round trip through their full form gives).
  std::vector<std::shared_ptr<Peer>> result;
  QSet<QString> ids;
  const auto keep = [&](Peer&& peer) {
    if (ids.contains(peer.id)) return;
    ids.insert(peer.id);
    result.push_back(std::make_shared<Peer>(std::move(peer)));
  };
  std::vector<Peer> books = hub->abModel->allPeers();
  const auto& devices = hub->groupModel->peers->value();
  result.reserve(books.size() + devices.size());
  ids.reserve(static_cast<qsizetype>(books.size() + devices.size()));
  for (Peer& peer : books) keep(std::move(peer));
  for (const auto& device : devices) keep(Peer::copy(*device));
  const auto append = [&](const std::vector<std::shared_ptr<Peer>>& list) {
    for (const auto& peer : list) {
      if (ids.contains(peer->id)) continue;
      ids.insert(peer->id);
      result.push_back(peer);
    }
  };
  append(hub->lanPeersModel->peers());
  append(hub->recentPeersModel->peers());
  for (const QString& id : hub->recentPeersModel->restPeerIds()) {
    if (ids.contains(id)) continue;
    ids.insert(id);
    auto peer = std::make_shared<Peer>();
    peer->id = id;
    result.push_back(std::move(peer));
  }
  peers = std::move(result);
  const auto done = [this] {
    // A source's change before the first load (a book pulled at start) has
    // not asked for the recent and discovered peers: not loaded yet.
    if (!isPeersLoading) return;
    isPeersLoading = false;
    isPeersLoaded = true;
  };
  if (refresh_) {
    refresh_(done);
  } else {
    done();
  }
}

}  // namespace tellmora::models
