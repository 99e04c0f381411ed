// Identifies the machine through a replaceable platform object, by default one built on Linux
// system calls. A UID request first runs a retry pass that happens once per process, then consults
// the cached value, then reads once more, and at last falls back to the key pair's public key. The
// platform pointer, the retry pass and the cached UID each have their own mutex in one shared
// state object, so callers can fetch or swap the platform while a retry pass sleeps. The hardware
// address lookup uses the same platform pointer but caches nothing.
#define ZEL_LOG_TARGET "zel_common::config"

#include "config/machine_identity.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "config/config.h"
#include "config/text_lossy.h"
#include "config/user_name.h"
#include "log/log.h"

namespace zel::config {
namespace {

constexpr const char* kMachineIdFile = "/etc/machine-id";
constexpr unsigned kUidFailureLogLimit = 30;

class SystemIdentityPlatform final : public IdentityPlatform {
 public:
  // A file that opens but holds nothing except blanks still succeeds, with an empty listing; the
  // parser then reports the missing UUID. The errno text is used just for a failed open.
  Fallible<std::string> platform_expert_listing() override {
    std::ifstream in(kMachineIdFile, std::ios::binary);
    if (!in)
      return Fallible<std::string>::fail(std::string("Failed to read ") + kMachineIdFile + ": " +
                                         std::strerror(errno));
    std::stringstream all;
    all << in.rdbuf();
    std::string id = all.str();
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    id.erase(id.begin(), std::find_if_not(id.begin(), id.end(), blank));
    // base() of the reverse iterator points one past the last non-blank character, so "abc\n"
    // loses its newline and keeps the c. An all-blank id is already empty at this step.
    id.erase(std::find_if_not(id.rbegin(), id.rend(), blank).base(), id.end());
    // The same line the platform's registry listing would carry.
    std::string listing;
    // An empty id must produce no line, or the parser would find the key and return an empty UUID
    // as a success.
    if (!id.empty()) listing = "  \"IOPlatformUUID\" = \"" + id + "\"\n";
    return Fallible<std::string>::ok(std::move(listing));
  }

  Fallible<std::vector<InterfaceAddress>> interface_addresses() override {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
      return Fallible<std::vector<InterfaceAddress>>::fail(std::strerror(errno));
    std::vector<InterfaceAddress> out;
    // Entries without a link-layer address are kept with link_layer false, because the choice of a
    // usable address belongs to first_mac_address.
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
      InterfaceAddress item;
      if (entry->ifa_name) item.name = entry->ifa_name;
      if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_PACKET) {
        item.link_layer = true;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        // The reported length can exceed the 8-byte sll_addr field, as with 20-byte InfiniBand
        // addresses. Clamping keeps the copy inside the field, and the resulting 8 bytes still
        // fail the later 6-byte test.
        const std::size_t length = std::min<std::size_t>(ll->sll_halen, sizeof ll->sll_addr);
        item.address.assign(ll->sll_addr, ll->sll_addr + length);
      }
      out.push_back(std::move(item));
    }
    ::freeifaddrs(list);
    return Fallible<std::vector<InterfaceAddress>>::ok(std::move(out));
  }

  Fallible<std::string> host_name() override {
    char buffer[256] = {};
    // One byte is held back from a zeroed buffer, so the name stays terminated even when it fills
    // the space given.
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
      return Fallible<std::string>::fail(std::strerror(errno));
    return Fallible<std::string>::ok(std::string(buffer, ::strnlen(buffer, 255)));
  }

  std::optional<std::string> effective_user_name() override {
    // The qualification matters: an unqualified call would find this member first and recurse.
    return config::effective_user_name();
  }

  void sleep_for(std::chrono::milliseconds duration) override {
    // sleep_for resumes after a signal for the time that is left.
    std::this_thread::sleep_for(duration);
  }
};

struct IdentityState {
  std::mutex platform_lock;
  std::shared_ptr<IdentityPlatform> platform;

  std::mutex retry_lock;  // held by the one caller that runs the retry loop
  // Guarded by retry_lock.
  bool retried = false;

  std::mutex cache_lock;
  std::optional<std::string> machine_uid;  // `MACHINE_UID_CACHE`

  std::atomic<unsigned> failure_log_count{0};  // `UID_FAILURE_LOG_COUNT`
};

// The function-local static is built on first use, which C++ makes thread-safe and which also
// works during another file's static initialisation.
IdentityState& state() {
  static IdentityState s;
  return s;
}

// The first value wins, so a slower thread cannot replace a UID that other callers have already
// received.
void cache_if_empty(const std::string& uid) {
  std::lock_guard lock(state().cache_lock);
  if (!state().machine_uid) state().machine_uid = uid;
}

// The lock is held through the sleeps, so callers arriving meanwhile wait for the outcome. The
// flag is set before the first attempt, which means a failed pass is not repeated. Each failure
// sleeps, the last one too: 8 failures cost about 400 ms, 16 about 800 ms.
void run_retry_loop_once() {
  std::lock_guard lock(state().retry_lock);
  if (state().retried) return;
  state().retried = true;
  auto platform = identity_platform();
  // Trailing NULs count in a std::string comparison, so they are trimmed before the name is
  // compared: "root\0\0" would otherwise get 8 tries. An absent name also gets 8.
  std::string user = platform->effective_user_name().value_or("Unknown");
  while (!user.empty() && user.back() == '\0') user.pop_back();
  const int tries = user == "root" ? 16 : 8;
  for (int i = 0; i < tries; ++i) {
    auto uuid = read_platform_uuid();
    if (uuid) {
      cache_if_empty(*uuid.value);
      return;
    }
    ZLOG_ERROR("Failed to get machine uid in macOS retry #{}: {}", i, uuid.error);
    platform->sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::shared_ptr<IdentityPlatform> system_identity_platform() {
  static const auto platform = std::make_shared<SystemIdentityPlatform>();
  return platform;
}

std::shared_ptr<IdentityPlatform> identity_platform() {
  std::lock_guard lock(state().platform_lock);
  // Null means that no replacement is set, so the real platform is filled in at the next request.
  if (!state().platform) state().platform = system_identity_platform();
  return state().platform;
}

void set_identity_platform(std::shared_ptr<IdentityPlatform> platform) {
  std::lock_guard lock(state().platform_lock);
  state().platform = std::move(platform);
}

Fallible<std::string> platform_uuid_from_listing(const std::string& listing) {
  // The views below point into this string; the result is copied out before it goes away.
  const std::string text = utf8_lossy(listing);
  std::size_t start = 0;
  // Using <= lets an empty listing or the empty tail after a final newline pass once as an empty
  // line. The next start is then size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.find("IOPlatformUUID") != std::string_view::npos) {
      // For a line ending in = "ABCD-1234", the part after the last equals sign still has a blank
      // and two quotes, which the loops below strip to ABCD-1234.
      const std::size_t eq = line.rfind('=');
      std::string_view value = eq == std::string_view::npos ? line : line.substr(eq + 1);
      auto strip = [](unsigned char c) { return std::isspace(c) || c == '"'; };
      while (!value.empty() && strip(static_cast<unsigned char>(value.front())))
        value.remove_prefix(1);
      while (!value.empty() && strip(static_cast<unsigned char>(value.back())))
        value.remove_suffix(1);
      return Fallible<std::string>::ok(std::string(value));
    }
    start = end + 1;
  }
  return Fallible<std::string>::fail(std::string(kNoPlatformUuid));
}

Fallible<std::string> read_platform_uuid() {
  auto listing = identity_platform()->platform_expert_listing();
  if (!listing) return Fallible<std::string>::fail(listing.error);
  return platform_uuid_from_listing(*listing.value);
}

std::string get_machine_uid() {
  run_retry_loop_once();
  {
    // The lock must end with this scope, because cache_if_empty below takes the same non-recursive
    // mutex.
    std::lock_guard lock(state().cache_lock);
    if (state().machine_uid) return *state().machine_uid;
  }
  auto uuid = read_platform_uuid();
  if (uuid) {
    cache_if_empty(*uuid.value);
    return *uuid.value;
  }
  unsigned count = state().failure_log_count.load();
  while (count < kUidFailureLogLimit) {
    // A failed exchange reloads count, so the limit is tested again and concurrent callers cannot
    // push the counter past 30. The weak form may also fail without a competing change, hence the
    // loop.
    if (state().failure_log_count.compare_exchange_weak(count, count + 1)) {
      ZLOG_ERROR("Failed to get machine uid: {}", uuid.error);
      break;
    }
  }
  const KeyPair pair = get_key_pair();
  return std::string(pair.public_key.begin(), pair.public_key.end());
}

MacLookup first_mac_address() {
  auto list = identity_platform()->interface_addresses();
  if (!list) return {std::nullopt, list.error};
  for (const InterfaceAddress& entry : *list.value) {
    if (!entry.link_layer || entry.address.size() != 6) continue;
    // The loopback interface reports six zero bytes, which would pass the length test but identify
    // nothing.
    if (std::all_of(entry.address.begin(), entry.address.end(), [](auto b) { return b == 0; }))
      continue;
    MacAddress mac{};
    std::copy(entry.address.begin(), entry.address.end(), mac.begin());
    return {mac, std::nullopt};
  }
  return {};
}

// The installed platform stays in place; a test that replaced it must restore it separately.
void reset_machine_identity_for_tests() {
  {
    std::lock_guard lock(state().retry_lock);
    state().retried = false;
  }
  {
    std::lock_guard lock(state().cache_lock);
    state().machine_uid.reset();
  }
  state().failure_log_count = 0;
}

}  // namespace zel::config
