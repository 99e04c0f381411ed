// AllPeersLoader: one list of every peer the window knows (all address
// books, the accessible devices, the discovered and the recent peers), each
// once, for the suggestions of the connection page's ID field. Built on the
// first focus of the field and again whenever a source changes.
//
// Loop thread of its window only; the window outlives it. Book and group
// peers are copies and offline; discovered and recent peers are the lists'
// own objects, so their online states show through.
#pragma once

#include "bridge/task.h"
#include "models/peer_model.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::models {

class AllPeersLoader : public QObject {
  Q_OBJECT
 public:
  static constexpr char kListenerKey[] = "AllPeersLoader";
  // The owning view's refresh: runs the change, then rebuilds the view.
  using Refresh = std::function<void(const std::function<void()>& change)>;

  explicit AllPeersLoader(bridge::WindowContext& ctx);
  ~AllPeersLoader() override;

  std::vector<std::shared_ptr<Peer>> peers;
  bool isPeersLoading = false;
  // The first load's merge has completed.
  bool isPeersLoaded = false;

  // Registers the merge with every source: the recent, favourite and
  // discovered lists, the address-book model and each of its books (a book
  // pulled after the list, the current one set without waiting, a book
  // added later), and the group model's devices. Any change merges again.
  void init(Refresh refresh);
  void clear();
  // The first load: asks the core for empty lists, merges once and, when
  // the merge was quick, waits as long again on the window clock.
  bridge::Task<void> getAllPeers();
  // Linear: one map and one set.
  void merge();

 private:
  // Follows the books now listed (their peer lists).
  void watchBooks();

  bridge::WindowContext& ctx_;
  Refresh refresh_;
  ListenerHandle recent_;
  ListenerHandle fav_;
  ListenerHandle lan_;
  // The book list, each book's peers and the group's devices.
  std::vector<QMetaObject::Connection> sources_;
  std::vector<QMetaObject::Connection> books_;
};

}  // namespace tellmora::models
