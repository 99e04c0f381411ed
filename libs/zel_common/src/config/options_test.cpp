/*
 * Exercises the option, single-field, rendezvous server and proxy accessors on top of a common
 * store fixture. A test usually fills the override and default maps, puts a starting value into a
 * record, calls an accessor, and compares both the record in memory and the number of stores.
 * Starting values written directly under a record lock trigger no store, so the counts reflect the
 * accessors alone. Several tests call restart() before reading again, to check that a written
 * value comes back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "config/config.h"
#include "config/config_test_support.h"
#include "config/record_holders.h"

namespace zel::config::test {
namespace {

using detail::StoredRecord;

// Two stamps are compared to detect a rewrite: replacing the file shows up in the inode, writing
// in place shows up in the modification time.
struct FileStamp {
  ino_t inode = 0;
  long long mtime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// A failed stat gives the all-zero stamp, so two missing files compare equal; callers must rule
// that out first.
FileStamp stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  // Seconds and nanoseconds are joined into one number: 2 s and 5 ns become 2000000005. The LL
  // suffix keeps the product at least 64 bits wide.
  return {st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

// Adds to what the map already holds; a test that needs entries gone must clear the map first.
void fill(SettingsMap& map, const OptionMap& entries) {
  for (const auto& [key, value] : entries) map.insert(key, value);
}

class StoreTest : public ConfigStoreTest {
 protected:
  // With a readable UUID, get_machine_uid succeeds on its first attempt, so these tests avoid its
  // retry sleeps and error lines.
  StoreTest() { platform_->set_uuid("ABCD-1234"); }
  // Stores since the test began.
  int config2_stores() const { return detail::store_count(StoredRecord::Config2) - base2_; }
  int config_stores() const { return detail::store_count(StoredRecord::Config) - base_; }
  // Returns a copy made under the read lock, so assertions run without holding it and can call
  // setters afterwards.
  static Config2 current2() {
    auto lock = detail::CONFIG2().read_lock();
    return detail::CONFIG2().record();
  }
  // Replaces the whole map in memory without a store, which leaves config2_stores() unchanged.
  static void set_stored_options(OptionMap options) {
    auto lock = detail::CONFIG2().write_lock();
    detail::CONFIG2().record().options = std::move(options);
  }

 private:
  // Baselines are taken before the constructor body runs, so stores counted earlier are subtracted
  // out.
  int base_ = detail::store_count(StoredRecord::Config);
  int base2_ = detail::store_count(StoredRecord::Config2);
};

// ---- Options -------------------------------------------------------------------

class Options : public StoreTest {};

// Each key covers another mix of layers. "fixed" is in all three, and its empty override hides
// both "s" and "d"; "emptied" shows an empty stored value hiding the default.
TEST_F(Options, LookupOrderAndPresentEmptyValues) {
  fill(OVERRIDE_SETTINGS(), {{"fixed", ""}, {"both", "override"}});
  fill(DEFAULT_SETTINGS(), {{"fixed", "d"}, {"both", "d"}, {"preset", "d"}, {"emptied", "d"}});
  set_stored_options({{"fixed", "s"}, {"both", "s"}, {"stored", "s"}, {"emptied", ""}});
  const struct {
    const char* key;
    const char* value;
  } cases[] = {
      {"fixed", ""},   {"both", "override"}, {"stored", "s"},
      {"preset", "d"}, {"emptied", ""},      {"missing", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(get_option(c.key), c.value) << c.key;
  // "missing" reads as an empty string through get_option but has no entry here, so the merged map
  // can tell absent from empty.
  EXPECT_EQ(
      get_options(),
      (OptionMap{
          {"fixed", ""}, {"both", "override"}, {"stored", "s"}, {"preset", "d"}, {"emptied", ""}}));
}

// Each row starts from its own stored map and makes one call. Removing a key costs a store if it
// was there, so the same call appears with and without a stored entry, expecting 1 and 0.
TEST_F(Options, SetOptionStoresOnlyWhatIsWorthStoring) {
  fill(OVERRIDE_SETTINGS(), {{"fixed", "o"}});
  fill(DEFAULT_SETTINGS(), {{"preset", "d"}});
  const struct {
    OptionMap before;
    const char* key;
    const char* value;
    OptionMap after;
    int stores;
  } cases[] = {
      {{{"fixed", "s"}}, "fixed", "x", {}, 1},  // fixed by the build: removed
      {{}, "fixed", "x", {}, 0},
      {{{"preset", "x"}}, "preset", "d", {}, 1},  // equals the default: removed
      {{}, "preset", "d", {}, 0},
      {{{"a", "1"}}, "a", "", {}, 1},  // empty: removed
      {{}, "a", "", {}, 0},
      {{{"a", "1"}}, "a", "1", {{"a", "1"}}, 0},  // unchanged
      {{{"a", "1"}}, "a", "2", {{"a", "2"}}, 1},
      {{}, "preset", "other", {{"preset", "other"}}, 1},
  };
  for (const auto& c : cases) {
    set_stored_options(c.before);
    // Taken anew for each row, since the count runs on across the whole table.
    const int before = config2_stores();
    set_option(c.key, c.value);
    EXPECT_EQ(current2().options, c.after) << c.key << "=" << c.value;
    EXPECT_EQ(config2_stores() - before, c.stores) << c.key << "=" << c.value;
  }
  // The rejected writes of "x" left the override in force.
  EXPECT_EQ(get_option("fixed"), "o");
}

// In the first row the override drops "fixed" from the given map, and replacing the stored map
// removes its old value too. In the third, "preset" equals its default and is filtered out,
// leaving {"a": "1"}, which is already stored, so nothing is written.
TEST_F(Options, SetOptionsFiltersAndWritesOnlyOnChange) {
  fill(OVERRIDE_SETTINGS(), {{"fixed", "o"}});
  fill(DEFAULT_SETTINGS(), {{"preset", "d"}});
  const struct {
    OptionMap before;
    OptionMap given;
    OptionMap after;
    int stores;
  } cases[] = {
      {{{"fixed", "old"}}, {{"fixed", "x"}, {"a", "1"}}, {{"a", "1"}}, 1},
      {{}, {{"preset", ""}}, {{"preset", ""}}, 1},  // an empty value is stored here
      {{{"a", "1"}}, {{"a", "1"}, {"preset", "d"}}, {{"a", "1"}}, 0},
      {{{"a", "1"}, {"b", "2"}}, {{"a", "1"}}, {{"a", "1"}}, 1},
  };
  for (const auto& c : cases) {
    set_stored_options(c.before);
    const int before = config2_stores();
    set_options(c.given);
    EXPECT_EQ(current2().options, c.after);
    EXPECT_EQ(config2_stores() - before, c.stores);
  }
  // A stored empty value hides the default "d". set_option with an empty value would erase the key
  // and let the default show again.
  set_stored_options({{"preset", ""}});
  EXPECT_EQ(get_option("preset"), "");

  // The merged view given back changes nothing, unless a stored value now
  // equals its default.
  set_stored_options({{"a", "1"}});
  // The merged view here is a=1, fixed=o and preset=d. Filtering drops the last two, and what
  // remains equals the stored map.
  int before = config2_stores();
  set_options(get_options());
  EXPECT_EQ(config2_stores(), before);
  set_stored_options({{"a", "1"}, {"preset", "d"}});
  // The merged view is the same as before, but the stored map now holds preset=d as well. The
  // filtered map lacks it, so the two differ and one store follows.
  set_options(get_options());
  EXPECT_EQ(current2().options, (OptionMap{{"a", "1"}}));
  EXPECT_EQ(config2_stores(), before + 1);
}

// The override for "fixed" is empty on purpose, to show that presence alone blocks a value. "D"
// against "d" shows that the comparison respects case.
TEST_F(Options, StorableRule) {
  fill(OVERRIDE_SETTINGS(), {{"fixed", ""}});
  fill(DEFAULT_SETTINGS(), {{"preset", "d"}});
  EXPECT_FALSE(option_value_storable(OVERRIDE_SETTINGS(), "fixed", DEFAULT_SETTINGS(), "x"));
  EXPECT_FALSE(option_value_storable(OVERRIDE_SETTINGS(), "preset", DEFAULT_SETTINGS(), "d"));
  EXPECT_TRUE(option_value_storable(OVERRIDE_SETTINGS(), "preset", DEFAULT_SETTINGS(), "D"));
  EXPECT_TRUE(option_value_storable(OVERRIDE_SETTINGS(), "other", DEFAULT_SETTINGS(), ""));
}

TEST_F(Options, UnchangedWriteLeavesTheFileAloneAndAChangeRewritesItOnce) {
  set_option("a", "1");
  const FileStamp first = stamp(config2_path());
  // A zero inode would mean that no file exists, and the equality check below would then prove
  // nothing.
  ASSERT_NE(first.inode, 0u);
  set_option("a", "1");
  set_options({{"a", "1"}});
  EXPECT_EQ(stamp(config2_path()), first);
  const int before = config2_stores();
  set_option("a", "2");
  EXPECT_NE(stamp(config2_path()), first);
  EXPECT_EQ(config2_stores(), before + 1);
  restart();
  EXPECT_EQ(get_option("a"), "2");
}

// Comparing the shared pointers proves that the second request returned the same object, not an
// equal copy.
TEST_F(Options, SnapshotIsTakenOnceAndNeverRefreshed) {
  set_option("a", "1");
  auto snapshot = options_snapshot();
  set_option("a", "2");
  EXPECT_EQ(options_snapshot(), snapshot);
  // The options inside a snapshot are read under the snapshot's own lock.
  std::lock_guard lock(snapshot->lock);
  EXPECT_EQ(snapshot->options.at("a"), "1");
}

// ---- Single fields --------------------------------------------------------------

class Accessors : public StoreTest {};

// Each value passes through setter and getter together, so the table fixes the combined result,
// not which side applies the floor: -5 reads as 3, while 4 stays 4.
TEST_F(Accessors, SerialIsNeverBelowThree) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {0, 3}, {3, 3}, {-5, 3}, {4, 4}, {1000, 1000}};
  for (auto [stored, read] : cases) {
    set_serial(stored);
    EXPECT_EQ(get_serial(), read) << stored;
  }
}

TEST_F(Accessors, NumberSettersWriteOnlyOnChange) {
  set_serial(5);
  set_nat_type(1);
  // Counted after the first writes, which may themselves store, so the repeats alone are measured.
  const int before = config2_stores();
  set_serial(5);
  set_nat_type(1);
  EXPECT_EQ(config2_stores(), before);
  set_nat_type(2);
  EXPECT_EQ(config2_stores(), before + 1);
  restart();
  EXPECT_EQ(get_nat_type(), 2);
  EXPECT_EQ(get_serial(), 5);
}

// No row may store, for two different reasons: with the switch on, the new pin "9999" is refused;
// with it off, "1234" equals the stored pin.
TEST_F(Accessors, UnlockPinSwitchCountsOnlyExactlyY) {
  set_unlock_pin("1234");
  const struct {
    const char* value;
    bool disabled;
  } cases[] = {{"Y", true}, {"y", false}, {"Yes", false}, {"1", false}, {"", false}};
  for (const auto& c : cases) {
    // Cleared for each row so that no earlier switch value remains.
    BUILDIN_SETTINGS().clear();
    BUILDIN_SETTINGS().insert("disable-unlock-pin", c.value);
    EXPECT_EQ(is_unlock_pin_disabled(), c.disabled) << c.value;
    EXPECT_EQ(get_unlock_pin(), c.disabled ? "" : "1234") << c.value;
    const int before = config2_stores();
    set_unlock_pin(c.disabled ? "9999" : "1234");
    EXPECT_EQ(config2_stores(), before) << c.value;
  }
  BUILDIN_SETTINGS().insert("disable-unlock-pin", "Y");
  EXPECT_EQ(current2().unlock_pin, "1234");  // kept while disabled
  BUILDIN_SETTINGS().clear();
  // With the switch gone the same setter works again, and replacing "1234" by an empty pin is a
  // change worth one store.
  const int before = config2_stores();
  set_unlock_pin("");
  EXPECT_EQ(get_unlock_pin(), "");
  EXPECT_EQ(config2_stores(), before + 1);
}

// The map starts with an entry so that emptying it can be observed. Of the three calls, the first
// changes nothing and the other two store once each, giving before + 2.
TEST_F(Accessors, KeyConfirmation) {
  {
    auto lock = detail::CONFIG().write_lock();
    detail::CONFIG().record().keys_confirmed = {{"k", true}};
  }
  int before = config_stores();
  set_key_confirmed(false);  // already false: nothing, the map stays
  EXPECT_EQ(config_stores(), before);
  set_key_confirmed(true);
  EXPECT_TRUE(get_key_confirmed());
  set_key_confirmed(false);
  EXPECT_FALSE(get_key_confirmed());
  EXPECT_EQ(config_stores(), before + 2);
  auto lock = detail::CONFIG().read_lock();
  EXPECT_TRUE(detail::CONFIG().record().keys_confirmed.empty());
}

// Zero and negative latencies are recorded but do not choose a server. After that 5000 beats no
// measurement, and 3000 beats 5000.
TEST_F(Accessors, FastestPositiveLatencyBecomesTheRendezvousServer) {
  update_latency("bad", -1);
  update_latency("unmeasured", 0);
  EXPECT_EQ(current2().rendezvous_server, "");
  EXPECT_EQ(config2_stores(), 0);

  update_latency("a.example", 5000);
  EXPECT_EQ(current2().rendezvous_server, "a.example");
  // Drains earlier lines, so the text examined next comes from the update that switches to
  // b.example.
  log().take();
  update_latency("b.example", 3000);
  EXPECT_EQ(current2().rendezvous_server, "b.example");
  const std::string debug = log().take();
  EXPECT_NE(debug.find("Update rendezvous_server in config to b.example"), std::string::npos);
  EXPECT_NE(debug.find("\"a.example\": 5000"), std::string::npos);

  const int before = config2_stores();
  update_latency("b.example", 3000);
  EXPECT_EQ(config2_stores(), before);
  EXPECT_EQ(log().take().find("Update rendezvous_server"), std::string::npos);
  // The four entries are bad, unmeasured, a.example and b.example: repeating a server updates its
  // entry, and unusable latencies still count.
  EXPECT_EQ(get_rendezvous_latencies().size(), 4u);

  reset_online();
  EXPECT_TRUE(get_rendezvous_latencies().empty());
  // At 90000 this is far slower than the earlier 3000, yet it wins because the reset removed every
  // older measurement.
  update_latency("slow.example", 90000);
  EXPECT_EQ(current2().rendezvous_server, "slow.example");
}

// Eight threads add 20 distinct servers each, 160 in all, with latencies from 1000 to 1036.
// Whatever the interleaving, the last selection must match the complete latency map.
TEST_F(Accessors, ConcurrentLatencyUpdatesEndOnTheFastestServer) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i)
        update_latency(
            std::string(1, 's').append(std::to_string(t)).append(".").append(std::to_string(i)),
            1000 + (t * 20 + i) % 37);
    });
  for (auto& thread : threads) thread.join();
  std::string fastest;
  // Five servers share the minimum of 1000, among them s0.0 and s1.17 (1 * 20 + 17 = 37). The
  // strict comparison keeps the first in the map's order, so the accessor has to settle ties the
  // same way.
  std::int64_t bound = INT64_MAX;
  for (const auto& [server, latency] : get_rendezvous_latencies())
    if (latency < bound) bound = latency, fastest = server;
  EXPECT_EQ(current2().rendezvous_server, fastest);
}

// ---- Rendezvous servers ---------------------------------------------------------

class RendezvousServers : public StoreTest {};

// The list and the single server are checked separately, because a chosen server affects the
// second but not the first. A custom value is taken whole, even with a comma in it. The default
// port 21116 is added to a bare host or IPv4 address, while the bare IPv6 address comes back
// unchanged.
TEST_F(RendezvousServers, SourcesAndDefaultPort) {
  const std::vector<std::string> builtin(std::begin(kBuiltinRendezvousServers),
                                         std::end(kBuiltinRendezvousServers));
  const struct {
    const char* what;
    std::string custom;
    std::int32_t serial;
    std::string list;
    std::string chosen;
    std::vector<std::string> servers;
    std::string server;
  } cases[] = {
      {"nothing set", "", 0, "", "", builtin, "rs1.tellmora.invalid:21116"},
      {"custom with comma and colon",
       "a.example:1,b.example",
       9,
       "c.example",
       "",
       {"a.example:1,b.example"},
       "a.example:1,b.example"},
      {"bare custom host", "my.host", 0, "", "", {"my.host"}, "my.host:21116"},
      {"bare IPv6 custom", "fe80::1", 0, "", "", {"fe80::1"}, "fe80::1"},
      {"serial 3 ignores the list", "", 3, "c.example", "", builtin, "rs1.tellmora.invalid:21116"},
      {"serial 4 uses the list",
       "",
       4,
       "c.example,d.example:5",
       "",
       {"c.example", "d.example:5"},
       "c.example:21116"},
      {"pieces without dot or empty",
       "",
       4,
       "x.example, y.example,,nodot",
       "",
       {"x.example", " y.example"},
       "x.example:21116"},
      {"no piece with a dot", "", 4, "a,b,", "", builtin, "rs1.tellmora.invalid:21116"},
      {"chosen IPv4 with port", "", 0, "", "10.0.0.1:4000", builtin, "10.0.0.1:4000"},
      {"chosen IPv4 without port", "", 0, "", "10.0.0.1", builtin, "10.0.0.1:21116"},
      {"custom wins over chosen", "c.host", 0, "", "10.0.0.1", {"c.host"}, "c.host:21116"},
  };
  for (const auto& c : cases) {
    restart();
    {
      // Serial, chosen server and the whole option map are all assigned, so every input of a row
      // is explicit.
      auto lock = detail::CONFIG2().write_lock();
      Config2& r = detail::CONFIG2().record();
      r.serial = c.serial;
      r.rendezvous_server = c.chosen;
      r.options = {{"custom-rendezvous-server", c.custom}, {"rendezvous-servers", c.list}};
    }
    EXPECT_EQ(get_rendezvous_servers(), c.servers) << c.what;
    EXPECT_EQ(get_rendezvous_server(), c.server) << c.what;
  }
}

// ---- Proxy settings ---------------------------------------------------------------

class ProxySettings : public StoreTest {};

// The empty override still counts as a fixed proxy: the getter gives an empty server instead of
// the stored one, and neither removing nor replacing it changes the record.
TEST_F(ProxySettings, FixedProxyWinsAndCannotBeChanged) {
  fill(OVERRIDE_SETTINGS(), {{"proxy-url", ""}});
  {
    auto lock = detail::CONFIG2().write_lock();
    detail::CONFIG2().record().socks = Socks5Server{"stored", "u", "p"};
  }
  EXPECT_EQ(get_socks(), Socks5Server{});
  set_socks(std::nullopt);
  set_socks(Socks5Server{"other", "", ""});
  EXPECT_EQ(config2_stores(), 0);
  EXPECT_EQ(current2().socks, (Socks5Server{"stored", "u", "p"}));
}

TEST_F(ProxySettings, StoredThenPreset) {
  fill(DEFAULT_SETTINGS(), {{"proxy-url", "http://preset:8080"}, {"proxy-username", "pu"}});
  // The password has no preset, so it reads as empty.
  EXPECT_EQ(get_socks(), (Socks5Server{"http://preset:8080", "pu", ""}));
  set_socks(Socks5Server{"socks5://mine:1080", "me", "pw"});
  EXPECT_EQ(get_socks(), (Socks5Server{"socks5://mine:1080", "me", "pw"}));
  restart();
  EXPECT_EQ(get_socks(), (Socks5Server{"socks5://mine:1080", "me", "pw"}));
  int before = config2_stores();
  set_socks(Socks5Server{"socks5://mine:1080", "me", "pw"});
  EXPECT_EQ(config2_stores(), before);
  set_socks(std::nullopt);
  EXPECT_EQ(config2_stores(), before + 1);
  EXPECT_FALSE(current2().socks);
  // Removing the stored proxy uncovers the preset again.
  EXPECT_EQ(get_socks(), (Socks5Server{"http://preset:8080", "pu", ""}));
  // Nothing is stored any more, so a second removal must not write.
  set_socks(std::nullopt);
  EXPECT_EQ(config2_stores(), before + 1);
}

TEST_F(ProxySettings, ThePresetItselfIsNotCopiedIntoTheRecord) {
  fill(DEFAULT_SETTINGS(),
       {{"proxy-url", "http://preset:8080"}, {"proxy-username", "pu"}, {"proxy-password", "pp"}});
  // All three fields equal their presets, so storing them would add nothing.
  set_socks(Socks5Server{"http://preset:8080", "pu", "pp"});
  EXPECT_EQ(config2_stores(), 0);
  // Filling again would leave the old "proxy-password" in place, so the map is cleared to make
  // that preset truly absent.
  DEFAULT_SETTINGS().clear();
  fill(DEFAULT_SETTINGS(), {{"proxy-url", "http://preset:8080"}, {"proxy-username", "pu"}});
  set_socks(Socks5Server{"http://preset:8080", "pu", ""});  // no preset password: stored
  EXPECT_EQ(config2_stores(), 1);
  EXPECT_TRUE(current2().socks);
}

}  // namespace
}  // namespace zel::config::test
