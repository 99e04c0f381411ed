// The peer lists at their largest: a load of 10,000 full-form peers (decode,
// refill, carry the online states) beside a plain zel::json parse of the same
// text into plain structs, and an online event naming all 10,000 ids beside a
// plain std::sort of those ids, each pair in the same run.
#include "bridge/testing/test_window.h"
#include "json/reader.h"
#include "json/writer.h"
#include "models/peer_model.h"
#include "ratio_reporter.h"
#include "standin_core.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tellmora;

namespace {

// The fixture builds a peer list and prepares its events in advance, so the timed loops do not pay
// for composing or parsing the outer event text. The load benchmark sends the same full list again
// and again, while the online benchmark alternates between two events naming every id. Their
// baselines work from the same peers text and the same ids. After its loop each list benchmark
// checks the resulting state, so a model that dropped work would be reported as an error rather
// than as fast.
constexpr int kPeers = 10000;

// Steps of 7919 from 1000000000 give ids up to 1079182081. All have ten digits, so sorting them as
// text gives number order.
std::string peerId(int i) { return std::to_string(1000000000 + i * 7919); }

// The "peers" text of a load: every field set, as the core sends it.
std::string peersText() {
  // Peers are written to the text one by one, so no JSON tree of the whole list is built. The
  // remainders mix the fields: peer 0 is a Mac with an alias and a forced relay, peer 1 a Linux
  // host with neither.
  std::string text;
  zel::json::Writer out(text);
  out.begin_array();
  for (int i = 0; i < kPeers; ++i) {
    const QString n = QString::number(i);
    const models::Peer peer{
        .id = QString::fromStdString(peerId(i)),
        .hash = QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90"),
        .username = QStringLiteral("user") + n,
        .hostname = QStringLiteral("host-") + n + QStringLiteral(".office.example"),
        .platform = i % 3 ? QStringLiteral("Linux") : QStringLiteral("Mac OS"),
        .alias = i % 4 ? QString() : QStringLiteral("desk ") + n,
        .tags = {QStringLiteral("work")},
        .forceAlwaysRelay = i % 5 == 0,
        .rdpPort = QStringLiteral("3389"),
        .loginName = QStringLiteral("admin")};
    out.value(peer.toJson());
  }
  out.end_array();
  return text;
}

// Joins with commas and no trailing one. Empty text marks the first id, which works because no id
// is empty.
std::string idsText(const std::vector<std::string>& ids) {
  std::string text;
  for (const auto& id : ids) {
    if (!text.empty()) text += ',';
    text += id;
  }
  return text;
}

// Goes through text and the event parser, so the fixture holds events in the form the window's
// handler accepts.
bridge::EventMap eventOf(const zel::json::Value::Object& members) {
  std::string text;
  zel::json::Writer(text).value(zel::json::Value::object(members));
  return *bridge::EventMap::parse(QString::fromStdString(text));
}

struct Bench {
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<models::Peers> list;
  // Filled by its initializer before the constructor body runs, which lets the load event use it
  // there.
  std::string peers = peersText();
  std::vector<std::string> ids;
  // Optional because the events can only be built in the constructor body, once the texts and ids
  // are there.
  std::optional<bridge::EventMap> load;
  std::optional<bridge::EventMap> allOnline;
  std::optional<bridge::EventMap> allOffline;
  std::optional<bridge::EventMap> halfOnline;

  Bench() {
    bridge::testing::testApp();
    standin::reset();
    window = bridge::testing::startWindow(bridge::DesktopType::main);
    list = std::make_unique<models::Peers>(*window, QStringLiteral("bench peer"),
                                           QStringLiteral("load_bench_peers"));
    for (int i = 0; i < kPeers; ++i) ids.push_back(peerId(i));
    using zel::json::Value;
    // The event name must equal the one given to the Peers list above, or the load would not be
    // meant for this list.
    load = eventOf({{"name", Value::string("load_bench_peers")}, {"peers", Value::string(peers)}});
    allOnline = eventOf({{"name", Value::string("callback_query_onlines")},
                         {"onlines", Value::string(idsText(ids))},
                         {"offlines", Value::string("")}});
    allOffline = eventOf({{"name", Value::string("callback_query_onlines")},
                          {"onlines", Value::string("")},
                          {"offlines", Value::string(idsText(ids))}});
    // Every other peer online, so each load carries states.
    std::vector<std::string> half;
    // Picks indexes 0, 2, 4 and so on, 5,000 ids in all; the odd ones are not named in the event.
    for (int i = 0; i < kPeers; i += 2) half.push_back(ids[static_cast<std::size_t>(i)]);
    halfOnline = eventOf({{"name", Value::string("callback_query_onlines")},
                          {"onlines", Value::string(idsText(half))},
                          {"offlines", Value::string("")}});
    startState();
  }

  // The list as every benchmark starts: loaded, every other peer online. Each
  // benchmark sets it up itself, so any order and repetition checks the same.
  void startState() {
    // The load comes first, because the online event needs peers in the list to apply to.
    handle(*load);
    handle(*halfOnline);
  }

  // The event must be handled by the time tryHandle() returns; a pending or refused one aborts,
  // since the timings would otherwise cover work that was not done.
  void handle(const bridge::EventMap& event) {
    auto handled = window->platformFfi().tryHandle(event);
    if (!handled.isReady() || !handled.result()) std::abort();
  }
};

Bench& bench() {
  // Kept until the process ends without being deleted, so the window and list are not destroyed
  // among other statics.
  static auto* b = new Bench();
  return *b;
}

// Plain counterpart of the peer record. The optional keeps an absent same_server apart from a
// false one.
struct PlainPeer {
  std::string id, hash, password, username, hostname, platform, alias;
  std::vector<std::string> tags;
  bool forceAlwaysRelay = false;
  std::string rdpPort, rdpUsername, loginName, deviceGroupName, note;
  std::optional<bool> sameServer;
};

// A value of another type leaves the field as it was, so a wrong type gives an empty string here,
// not an error.
void take(std::string& field, const zel::json::Value& value) {
  if (value.is_string()) field = value.as_string();
}

void BM_PlainParseIntoStructs(benchmark::State& state) {
  const std::string& text = bench().peers;
  for (auto _ : state) {
    const auto parsed = zel::json::parse(text);
    std::vector<PlainPeer> peers;
    // Room for all peers is taken at once, so emplace_back() does not move earlier entries.
    peers.reserve(parsed->as_array().size());
    for (const auto& item : parsed->as_array()) {
      PlainPeer& peer = peers.emplace_back();
      // Walks each object's members once and picks the field by key; a key with no branch is
      // ignored.
      for (const auto& [key, value] : item.as_object()) {
        if (key == "id")
          take(peer.id, value);
        else if (key == "hash")
          take(peer.hash, value);
        else if (key == "password")
          take(peer.password, value);
        else if (key == "username")
          take(peer.username, value);
        else if (key == "hostname")
          take(peer.hostname, value);
        else if (key == "platform")
          take(peer.platform, value);
        else if (key == "alias")
          take(peer.alias, value);
        else if (key == "tags") {
          // The element types are not tested, which relies on the text coming from peersText(),
          // where tags are strings.
          for (const auto& tag : value.as_array()) peer.tags.push_back(tag.as_string());
        } else if (key == "forceAlwaysRelay")
          peer.forceAlwaysRelay = value.is_string() && value.as_string() == "true";
        else if (key == "rdpPort")
          take(peer.rdpPort, value);
        else if (key == "rdpUsername")
          take(peer.rdpUsername, value);
        else if (key == "loginName")
          take(peer.loginName, value);
        else if (key == "device_group_name")
          take(peer.deviceGroupName, value);
        else if (key == "note")
          take(peer.note, value);
        else if (key == "same_server" && value.is_bool())
          peer.sameServer = value.as_bool();
      }
    }
    benchmark::DoNotOptimize(peers.data());
  }
}
BENCHMARK(BM_PlainParseIntoStructs)->Unit(benchmark::kMillisecond);

void BM_LoadTenThousandPeers(benchmark::State& state) {
  auto& b = bench();
  b.startState();
  for (auto _ : state) b.handle(*b.load);
  // Peer 1 must be offline and peer 2 online, which holds only if the reload kept the order and
  // carried over the states set by startState().
  if (b.list->peers().size() != kPeers || b.list->peers()[1]->online ||
      !b.list->peers()[2]->online) {
    state.SkipWithError("the load lost peers or their states");
  }
}
BENCHMARK(BM_LoadTenThousandPeers)->Unit(benchmark::kMillisecond);

void BM_SortTenThousandIds(benchmark::State& state) {
  const auto& ids = bench().ids;
  for (auto _ : state) {
    // The copy belongs to the timed work, because sorting in place would leave later passes with
    // sorted input.
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    benchmark::DoNotOptimize(sorted.data());
  }
}
BENCHMARK(BM_SortTenThousandIds)->Unit(benchmark::kMillisecond);

// Every event changes every peer: all online, then all offline.
void BM_OnlineEventForAllIds(benchmark::State& state) {
  auto& b = bench();
  b.startState();
  // Starts from the first peer's real state. That is online after startState(), so the first event
  // turns all offline, and each later one flips every peer.
  bool online = b.list->peers().front()->online;
  for (auto _ : state) {
    online = !online;
    b.handle(online ? *b.allOnline : *b.allOffline);
  }
  // The first peer chose the direction, so the last one is tested to show that the event reached
  // the end of the list.
  if (b.list->event() != models::UpdateEvent::online || b.list->peers().back()->online != online) {
    state.SkipWithError("the online event changed nothing");
  }
}
BENCHMARK(BM_OnlineEventForAllIds)->Unit(benchmark::kMillisecond);

}  // namespace

// The first name in each pair is the list operation, the second the plain work it is divided by.
int main(int argc, char** argv) {
  return bench::runWithRatios(
      argc, argv,
      bench::RatioReporter::Pairs{{"BM_LoadTenThousandPeers", "BM_PlainParseIntoStructs"},
                                  {"BM_OnlineEventForAllIds", "BM_SortTenThousandIds"}},
      "ratio to its plain baseline (target: at most 2x)");
}
