// Option rules and the boolean option shortcuts, in both kinds of build.
#include "common/option_rules.h"
#include "bridge/testing/event_loop.h"
#include "common/testing/core_window_fixture.h"

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using bridge::testing::await;
using testing::BothBuilds;
using testing::CoreWindowTest;

QString q(const char* text) { return QString::fromUtf8(text); }

// Keys for each path through the conversions: a plain "enable-" key, both punch keys, an "allow-"
// key, the three exact names and the last family. The final two are near misses that must not
// count as the second family.
const char* const kEveryFamily[] = {
    "enable-confirm-closing-tabs",
    "enable-udp-punch",
    "enable-ipv6-punch",
    "allow-ask-for-note",
    "stop-service",
    "direct-server",
    "force-always-relay",
    "keep-awake-during-outgoing-sessions",
    "stop-service-x",
    "allowed",
};

TEST(OptionRules, Option2boolByFamily) {
  struct Row {
    const char* key;
    const char* value;
    bool expected;
  };
  // The "n" and "y" rows pin the case-sensitive comparison: "n" is not "N", so the "enable-" key
  // stays true, and "y" is not "Y", so the "allow-" key stays false. The empty key matches no
  // family test and reads true.
  const Row rows[] = {
      {"enable-confirm-closing-tabs", "", true},
      {"enable-confirm-closing-tabs", "N", false},
      {"enable-confirm-closing-tabs", "Y", true},
      {"enable-confirm-closing-tabs", "n", true},
      {"enable-udp-punch", "", true},
      {"allow-ask-for-note", "", false},
      {"allow-ask-for-note", "Y", true},
      {"allow-ask-for-note", "y", false},
      {"allow-ask-for-note", "N", false},
      {"stop-service", "", false},
      {"stop-service", "Y", true},
      {"direct-server", "", false},
      {"force-always-relay", "", false},
      {"force-always-relay", "Y", true},
      {"keep-awake-during-outgoing-sessions", "", true},
      {"keep-awake-during-outgoing-sessions", "N", false},
      // Exact names only; "allow" needs its dash.
      {"stop-service-x", "", true},
      {"allowed", "", true},
      {"", "", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(option2bool(q(row.key), q(row.value)), row.expected)
        << row.key << " = '" << row.value << "'";
  }
}

TEST_P(BothBuilds, Bool2optionStoresDefaultsEmptyUnlessCustomClient) {
  auto& ctx = window(custom());
  struct Row {
    const char* key;
    bool value;
    const char* plainBuild;
    const char* customClient;
  };
  // The two text columns differ only where the value is its family's default: true for an
  // "enable-" key that is not a punch key, false for "allow-" and the three exact names. A plain
  // build stores "" there, and a custom client spells it out.
  const Row rows[] = {
      {"enable-udp-punch", true, "Y", "Y"},
      {"enable-udp-punch", false, "N", "N"},
      {"enable-ipv6-punch", true, "Y", "Y"},
      {"enable-confirm-closing-tabs", true, "", "Y"},
      {"enable-confirm-closing-tabs", false, "N", "N"},
      {"allow-ask-for-note", false, "", "N"},
      {"allow-ask-for-note", true, "Y", "Y"},
      {"stop-service", false, "", "N"},
      {"direct-server", true, "Y", "Y"},
      {"force-always-relay", false, "", "N"},
      {"keep-awake-during-outgoing-sessions", true, "Y", "Y"},
      {"keep-awake-during-outgoing-sessions", false, "N", "N"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(bool2option(ctx, q(row.key), row.value),
              q(custom() ? row.customClient : row.plainBuild))
        << row.key << " " << row.value;
  }
}

// Whatever text lies between, reading must give back the bool that was written. For
// "allow-ask-for-note" and false, a plain build stores "" and a custom client "N", and both read
// false. If only bool2option took a key such as "allowed" for the second family, a plain build
// would store "" for false and read it back as true.
TEST_P(BothBuilds, Option2boolUndoesBool2optionForEveryFamily) {
  auto& ctx = window(custom());
  for (const char* key : kEveryFamily) {
    for (const bool value : {true, false}) {
      EXPECT_EQ(option2bool(q(key), bool2option(ctx, q(key), value)), value) << key << " " << value;
    }
  }
}

TEST_P(BothBuilds, DefaultOptionValues) {
  auto& ctx = window(custom());
  struct Row {
    // A function pointer, so one loop can call all the getters through their shared signature.
    QString (*getter)(bridge::WindowContext&);
    const char* customClient;
  };
  const Row rows[] = {
      {defaultOptionYes, "Y"},
      {defaultOptionNo, "N"},
      {defaultOptionLang, "default"},
      {defaultOptionTheme, "system"},
      {defaultOptionWhitelist, ","},
      {defaultOptionApproveMode, "password-click"},
      {defaultOptionAccessMode, "custom"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(row.getter(ctx), custom() ? q(row.customClient) : QString()) << row.customClient;
}

TEST_P(BothBuilds, BoolOptionsGoThroughTheCoreStores) {
  auto& ctx = window(custom());
  // The first two writes choose their family's default, so the stored text depends on the build.
  // The two local writes choose the opposite, so "N" and "Y" are stored in both builds.
  await(mainSetBoolOption(ctx, q("allow-ask-for-note"), false));
  await(mainSetBoolOption(ctx, q("enable-confirm-closing-tabs"), true));
  await(mainSetLocalBoolOption(ctx, q("enable-open-new-connections-in-tabs"), false));
  await(mainSetLocalBoolOption(ctx, q("allow-remote-config-modification"), true));

  using standin::OptionStore;
  // Checks the raw text before any conversion, and with it which store each setter reached:
  // mainSetBoolOption the machine store, mainSetLocalBoolOption the local one.
  EXPECT_EQ(standin::option(OptionStore::Machine, "allow-ask-for-note"), custom() ? "N" : "");
  EXPECT_EQ(standin::option(OptionStore::Machine, "enable-confirm-closing-tabs"),
            custom() ? "Y" : "");
  EXPECT_EQ(standin::option(OptionStore::Local, "enable-open-new-connections-in-tabs"), "N");
  EXPECT_EQ(standin::option(OptionStore::Local, "allow-remote-config-modification"), "Y");

  // The asynchronous and synchronous reads must agree on the same keys. In a plain build both
  // texts are "", so the answers come from the families alone.
  EXPECT_FALSE(await(mainGetBoolOption(ctx, q("allow-ask-for-note"))));
  EXPECT_TRUE(await(mainGetBoolOption(ctx, q("enable-confirm-closing-tabs"))));
  EXPECT_FALSE(mainGetBoolOptionSync(ctx, q("allow-ask-for-note")));
  EXPECT_TRUE(mainGetBoolOptionSync(ctx, q("enable-confirm-closing-tabs")));
  EXPECT_FALSE(mainGetLocalBoolOptionSync(ctx, q("enable-open-new-connections-in-tabs")));
  EXPECT_TRUE(mainGetLocalBoolOptionSync(ctx, q("allow-remote-config-modification")));
  // Unset keys read as their family's default.
  EXPECT_TRUE(mainGetLocalBoolOptionSync(ctx, q("enable-never-set")));
  EXPECT_FALSE(mainGetLocalBoolOptionSync(ctx, q("allow-never-set")));
}

// Runs each BothBuilds test twice, with false for a plain build and true for a custom client. The
// lambda's text becomes the end of the test name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Builds, BothBuilds, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& build) {
                           return build.param ? "CustomClient" : "PlainBuild";
                         });

TEST_F(CoreWindowTest, BuildFixedAndBuiltInOptions) {
  auto& ctx = window();
  standin::setOptionFixed("enable-tunnel");
  EXPECT_TRUE(isOptionFixed(ctx, q("enable-tunnel")));
  EXPECT_FALSE(isOptionFixed(ctx, q("enable-audio")));

  // Before a value is set, both checks must say false, although option2bool would read an empty
  // "disable-" option as true.
  EXPECT_FALSE(isUnlockPinDisabled(ctx));
  EXPECT_FALSE(isChangePermanentPasswordDisabled(ctx));
  standin::setOption(standin::OptionStore::BuiltIn, "disable-unlock-pin", "Y");
  // Lower-case "y" is not the exact "Y", so this option still counts as off after being set.
  standin::setOption(standin::OptionStore::BuiltIn, "disable-change-permanent-password", "y");
  EXPECT_TRUE(isUnlockPinDisabled(ctx));
  EXPECT_FALSE(isChangePermanentPasswordDisabled(ctx));
}

TEST_F(CoreWindowTest, WhitelistCountsWhenNeitherEmptyNorAComma) {
  auto& ctx = window();
  // The list is compared, not parsed: ",," holds no address either, yet it counts as not empty
  // because it is neither "" nor ",".
  const std::pair<const char*, bool> rows[] = {
      {"", false}, {",", false}, {",,", true}, {"10.0.0.1", true}};
  for (const auto& [list, expected] : rows) {
    standin::setOption(standin::OptionStore::Machine, "whitelist", list);
    EXPECT_EQ(whitelistNotEmpty(ctx), expected) << "'" << list << "'";
  }
}

}  // namespace
}  // namespace tellmora::common
