// The peers views at 10,000 peers: matchPeers ("Remote Host", "12") beside a
// plain stable sort by lower-cased host and a copy_if substring filter over
// plain structs; a favourites view rebuilt from a 10,000-peer load (decode,
// match, cap, model reset, layout) in grid and in list beside a zel::json
// parse of the same text plus that plain sort and filter; one search
// keystroke beside the plain sort and filter. The viewport paint after each
// is its own row. Offscreen, in one run.
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "common/shared_objects.h"
#include "common/widgets/peers_view/peers_view.h"
#include "json/reader.h"
#include "json/writer.h"
#include "models/model.h"
#include "ratio_reporter.h"
#include "standin_core.h"

#include <QApplication>
#include <QListView>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

using namespace tellmora;

namespace {

// This count drives the generated list, both in-memory copies and the host-name modulus, so the
// plain and the app rows always work on the same number of peers.
constexpr int kPeers = 10000;

// Everything derives from the index, so each call with the same i gives the same peer and every
// row sees equal data. For i = 4 the id is 1000031676, the username "user4", the host
// "Host-148.office", the platform Linux and the alias "desk 4".
models::Peer peerAt(int i) {
  const QString n = QString::number(i);
  models::Peer peer;
  peer.id = QString::number(1000000000LL + i * 7919LL);
  peer.username = QStringLiteral("user") + n;
  // 37 shares no factor with 10000, so the numbers 0 to 9999 each occur once: hosts are unique but
  // arrive out of order, which gives the sort real work. For i = 271, 10027 wraps to 27.
  peer.hostname =
      QStringLiteral("Host-") + QString::number((i * 37) % kPeers) + QStringLiteral(".office");
  peer.platform = i % 3 ? QStringLiteral("Linux") : QStringLiteral("Mac OS");
  // Only multiples of 4 carry an alias; the rest leave it empty, so the filter also meets fields
  // with nothing to search.
  peer.alias = i % 4 ? QString() : QStringLiteral("desk ") + n;
  return peer;
}

std::string peersText() {
  std::string text;
  zel::json::Writer out(text);
  out.begin_array();
  for (int i = 0; i < kPeers; ++i) out.value(peerAt(i).toJson());
  out.end_array();
  return text;
}

// Holds just the fields the plain filter reads, which is why the platform is dropped.
struct PlainPeer {
  std::string id, username, hostname, alias;
};

std::string lower(std::string s) {
  // The cast matters because std::tolower is undefined for negative values, which a plain char may
  // hold. Folding goes byte by byte, enough for the ASCII names generated here.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The baseline: sort by lower-cased host, keep those whose fields hold "12".
std::vector<PlainPeer> plainMatch(const std::vector<PlainPeer>& peers) {
  std::vector<PlainPeer> sorted = peers;
  // Both hosts are lowered again at each comparison, with no cached keys, so that cost is part of
  // the baseline. Order is textual: "host-10.office" comes before "host-2.office".
  std::stable_sort(sorted.begin(), sorted.end(), [](const PlainPeer& a, const PlainPeer& b) {
    return lower(a.hostname) < lower(b.hostname);
  });
  std::vector<PlainPeer> out;
  std::copy_if(sorted.begin(), sorted.end(), std::back_inserter(out), [](const PlainPeer& p) {
    // The id is searched as it stands because it holds digits only. The tests stop at the first
    // hit, so a peer matched by id costs no lowering at all.
    return p.id.find("12") != std::string::npos ||
           lower(p.hostname).find("12") != std::string::npos ||
           lower(p.username).find("12") != std::string::npos ||
           lower(p.alias).find("12") != std::string::npos;
  });
  return out;
}

// One fixture serves all the rows. The view is a child of root, which owns it, so the pointer here
// is only borrowed; root is declared after window so that the widgets would be destroyed before
// the context they use.
struct Bench {
  std::shared_ptr<bridge::testing::ManualClock> clock =
      std::make_shared<bridge::testing::ManualClock>();
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<QWidget> root;
  bridge::WindowContext* ctx = nullptr;
  std::string text = peersText();
  std::vector<PlainPeer> plain;
  common::PeerRefs refs;
  std::optional<bridge::EventMap> load;
  common::PeersView* view = nullptr;

  Bench() {
    standin::reset();
    window = bridge::testing::startWindow(bridge::DesktopType::main, {.clock = clock});
    ctx = window.get();
    root = std::make_unique<QWidget>();
    root->resize(900, 640);
    sharedObjects(*ctx).registerPermanent<models::FFI>(QString(),
                                                       std::make_shared<models::FFI>(*ctx));
    for (int i = 0; i < kPeers; ++i) {
      const auto peer = peerAt(i);
      // Both copies come from the same peer in the same order, so matchPeers and the plain filter
      // start from equal input.
      plain.push_back({peer.id.toStdString(), peer.username.toStdString(),
                       peer.hostname.toStdString(), peer.alias.toStdString()});
      refs.push_back(std::make_shared<models::Peer>(peer));
    }
    std::string event;
    // The peer list travels as a string inside the event, JSON within JSON. The outer event is
    // parsed once here, so a timed load starts from the parsed map with the list still as text.
    zel::json::Writer(event).value(
        zel::json::Value::object({{"name", zel::json::Value::string("load_fav_peers")},
                                  {"peers", zel::json::Value::string(text)}}));
    load = *bridge::EventMap::parse(QString::fromStdString(event));
    view = new common::PeersView(*ctx, common::PeerTabIndex::fav,
                                 *common::localPeersOf(*ctx, common::PeerTabIndex::fav), {},
                                 root.get());
    view->setGeometry(root->rect());
    root->show();
    // The sort order is set once and no benchmark changes it; prepare() resets only the look, the
    // search and the list.
    common::peerSort(*ctx).set(QStringLiteral("Remote Host"));
    bridge::testing::pumpPending();
  }
  void handleLoad() {
    auto handled = ctx->platformFfi().tryHandle(*load);
    // The load has to finish within the call. A pending or refused event would leave the row
    // timing work that never happened, so the run aborts instead.
    if (!handled.isReady() || !handled.result()) std::abort();
  }
  // Each benchmark's own state, whatever ran before it: the look, the
  // search, the list loaded and laid out.
  void prepare(common::PeerUiType look, const QString& search) {
    common::peerCardUiType(*ctx).set(look);
    common::peerSearchText(*ctx).set(search);
    handleLoad();
    bridge::testing::pumpPending();
    // Lays the items out at once, so that a following paint or timed pass does not pay for a
    // layout left over from set-up.
    view->listView()->doItemsLayout();
  }
  void paint() {
    // A new pixmap is made on each call, so its allocation is part of the paint figure.
    QPixmap target(view->listView()->viewport()->size());
    view->listView()->viewport()->render(&target);
    benchmark::DoNotOptimize(target);
  }
};

Bench& bench() {
  // Built on first use, by which time main has created the QApplication that widgets need. It is
  // never deleted, so no widget is torn down during static destruction.
  static auto* b = new Bench();
  return *b;
}

void BM_PlainSortAndFilter(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) benchmark::DoNotOptimize(plainMatch(b.plain));
}
BENCHMARK(BM_PlainSortAndFilter)->Unit(benchmark::kMillisecond);

void BM_MatchPeers(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    benchmark::DoNotOptimize(common::matchPeers(QStringLiteral("12"), QStringLiteral("Remote Host"),
                                                QStringLiteral("load_fav_peers"),
                                                common::PeerTabIndex::fav, b.refs));
  }
}
BENCHMARK(BM_MatchPeers)->Unit(benchmark::kMillisecond);

void BM_PlainParseSortAndFilter(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    const auto parsed = zel::json::parse(b.text);
    // Parsing sits inside the loop because the favourites rows decode their list on each pass too.
    if (!parsed) std::abort();
    std::vector<PlainPeer> peers;
    auto text = [](const zel::json::Value& item, const char* key) {
      const auto* v = item.find(key);
      // A missing or non-string field becomes empty text, so the peer is kept and simply cannot
      // match on that field.
      return v && v->is_string() ? v->as_string() : std::string();
    };
    for (const auto& item : parsed->as_array()) {
      peers.push_back(
          {text(item, "id"), text(item, "username"), text(item, "hostname"), text(item, "alias")});
    }
    benchmark::DoNotOptimize(plainMatch(peers));
  }
}
BENCHMARK(BM_PlainParseSortAndFilter)->Unit(benchmark::kMillisecond);

void rebuild(benchmark::State& state, common::PeerUiType look) {
  auto& b = bench();
  // The first load and layout happen before timing starts; the loop then measures repeated loads
  // of the same list.
  b.prepare(look, QStringLiteral("12"));
  for (auto _ : state) {
    b.handleLoad();
    b.view->listView()->doItemsLayout();
  }
  // Shows how many rows the view ended up with, which helps to tell whether two runs did
  // comparable work.
  state.counters["rows"] = b.view->model().rowCount();
}

void BM_FavouritesRebuildGrid(benchmark::State& state) { rebuild(state, common::PeerUiType::grid); }
BENCHMARK(BM_FavouritesRebuildGrid)->Unit(benchmark::kMillisecond);
void BM_FavouritesRebuildList(benchmark::State& state) { rebuild(state, common::PeerUiType::list); }
BENCHMARK(BM_FavouritesRebuildList)->Unit(benchmark::kMillisecond);

void BM_SearchKeystroke(benchmark::State& state) {
  auto& b = bench();
  b.prepare(common::PeerUiType::grid, QStringLiteral("1"));
  bool flip = true;
  for (auto _ : state) {
    // prepare() left "1", so the first pass sets "12" and the next goes back. No pass sets the
    // text already there, and the figure averages narrowing and widening the search.
    common::peerSearchText(*b.ctx).set(flip ? QStringLiteral("12") : QStringLiteral("1"));
    flip = !flip;
  }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

void BM_ViewportPaintGrid(benchmark::State& state) {
  auto& b = bench();
  b.prepare(common::PeerUiType::grid, QStringLiteral("12"));
  for (auto _ : state) b.paint();
}
BENCHMARK(BM_ViewportPaintGrid)->Unit(benchmark::kMillisecond);

void BM_ViewportPaintList(benchmark::State& state) {
  auto& b = bench();
  b.prepare(common::PeerUiType::list, QStringLiteral("12"));
  for (auto _ : state) b.paint();
}
BENCHMARK(BM_ViewportPaintList)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Has to precede the QApplication, which picks its platform plugin while being constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps a reference to argc and the argv pointers, so they are static to last as
  // long as the application, which is never deleted.
  static int appArgc = 1;
  static char name[] = "bench_peers_view";
  static char* appArgv[] = {name, nullptr};
  static auto* app = new QApplication(appArgc, appArgv);
  (void)app;
  // These names must equal the registered ones; a pair with either side absent from the run, for
  // instance after a filter, prints no ratio.
  return bench::runWithRatios(
      argc, argv,
      bench::RatioReporter::Pairs{{"BM_MatchPeers", "BM_PlainSortAndFilter"},
                                  {"BM_FavouritesRebuildGrid", "BM_PlainParseSortAndFilter"},
                                  {"BM_FavouritesRebuildList", "BM_PlainParseSortAndFilter"},
                                  {"BM_SearchKeystroke", "BM_PlainSortAndFilter"},
                                  {"BM_ViewportPaintGrid", "BM_PlainSortAndFilter"},
                                  {"BM_ViewportPaintList", "BM_PlainSortAndFilter"}},
      "ratio to its plain baseline (target: at most 2x; paint rows for reference)");
}
