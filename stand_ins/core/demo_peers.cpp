// Demo peers for an interactive run: eight recent peers, two favourites and
// three discovered peers, some of them online; each answers a session as its
// card shows it.
#include "standin_core.h"

#include <vector>

namespace {

standin::StoredPeer demoPeer(const char* id, const char* user, const char* host,
                             const char* platform, const char* alias = "",
                             bool remembered = false) {
  standin::StoredPeer peer;
  peer.id = id;
  peer.username = user;
  peer.hostname = host;
  peer.platform = platform;
  peer.alias = alias;
  peer.rememberedPassword = remembered;
  return peer;
}

// A demo peer answers a session as the card shows it (its user, host and
// platform, online or offline), with one display of a usual size and a few
// frames a second.
void simulateAsStored(const standin::StoredPeer& stored) {
  standin::SimulatedPeer peer;
  peer.username = stored.username;
  peer.hostname = stored.hostname;
  peer.platform = stored.platform;
  peer.displays = {standin::DisplaySize{1280, 720, 0, 0}};
  peer.framesPerSecond = 5;
  peer.outcomes.offlineWhenReported = true;
  standin::giveDemoCursors(peer);
  standin::setPeer(stored.id, std::move(peer));
}

}  // namespace

extern "C" void standin_seed_demo_peers() {
  // Listed newest first; the list's last is stored as the newest.
  std::vector<standin::StoredPeer> recent{
      demoPeer("123456789", "alice", "lab-pc", "Linux", "Lab"),
      demoPeer("234567891", "bob", "office-desk", "Windows", "", true),
      demoPeer("345678912", "carol", "carols-mbp", "Mac OS"),
      demoPeer("456789123", "", "pixel-7", "Android"),
      demoPeer("567891234", "dave", "build-01", "Linux", "Build box"),
      demoPeer("678912345", "erin", "", "Windows"),
      demoPeer("789123456", "frank", "studio", "Mac OS"),
      demoPeer("891234567", "", "", "Linux"),
  };
  standin::addStoredPeers({recent.rbegin(), recent.rend()});
  const std::vector<standin::StoredPeer> discovered{
      demoPeer("912345678", "gina", "printer-host", "Linux"),
      demoPeer("198765432", "", "nas", "Linux"),
      demoPeer("287654321", "henry", "living-room", "Windows"),
  };
  for (const auto& peer : discovered) standin::addDiscoveredPeer(peer);
  for (const auto& peer : recent) simulateAsStored(peer);
  for (const auto& peer : discovered) simulateAsStored(peer);
  standin::setOnlinePeers({"123456789", "345678912", "567891234", "912345678"});
  standin::setFavourites({"123456789", "789123456"});
}
