// Demo peers for an interactive run: eight recent peers, two favourites and
// three discovered peers, some of them online.
#include "standin_core.h"

namespace {

standin::StoredPeer demoPeer(const char* id, const char* user, const char* host, const char* platform,
                             const char* alias = "", bool remembered = false) {
  standin::StoredPeer peer;
  peer.id = id;
  peer.username = user;
  peer.hostname = host;
  peer.platform = platform;
  peer.alias = alias;
  peer.rememberedPassword = remembered;
  return peer;
}

}  // namespace

extern "C" void standin_seed_demo_peers() {
  using standin::addStoredPeer;
  addStoredPeer(demoPeer("123456789", "alice", "lab-pc", "Linux", "Lab"));
  addStoredPeer(demoPeer("234567891", "bob", "office-desk", "Windows", "", true));
  addStoredPeer(demoPeer("345678912", "carol", "carols-mbp", "Mac OS"));
  addStoredPeer(demoPeer("456789123", "", "pixel-7", "Android"));
  addStoredPeer(demoPeer("567891234", "dave", "build-01", "Linux", "Build box"));
  addStoredPeer(demoPeer("678912345", "erin", "", "Windows"));
  addStoredPeer(demoPeer("789123456", "frank", "studio", "Mac OS"));
  addStoredPeer(demoPeer("891234567", "", "", "Linux"));
  standin::addDiscoveredPeer(demoPeer("912345678", "gina", "printer-host", "Linux"));
  standin::addDiscoveredPeer(demoPeer("198765432", "", "nas", "Linux"));
  standin::addDiscoveredPeer(demoPeer("287654321", "henry", "living-room", "Windows"));
  standin::setOnlinePeers({"123456789", "345678912", "567891234", "912345678"});
  standin::setFavourites({"123456789", "789123456"});
}
