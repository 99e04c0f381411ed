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

  // Registers the merge with the recent and discovered lists and with the
  // address-book and group models.
  void init(Refresh refresh);
  void clear();
  // The first load: asks the core for empty lists, merges once and, when
  // the merge was quick, waits as long again on the window clock.
  bridge::Task<void> getAllPeers();
  // Linear: one map and one set.
  void merge();

 private:
  bridge::WindowContext& ctx_;
  Refresh refresh_;
  ListenerHandle recent_;
  ListenerHandle lan_;
};

}  // namespace tellmora::models
