/*
 * Checks the choice of rows as a plain function, then drives the real tab and its proxy dialog
 * with clicks and keys and reads what reached the core from the test core's journal. Options,
 * build flags and fixed answers are set before the tab they should affect is opened. Storing and
 * testing run as coroutines, so a test turns the loop after a click before it looks at later
 * effects or clicks the same switch again.
 */
#include "desktop/pages/settings_network.h"

#include "bridge/quorvex_impl.h"
#include "bridge/testing/log_capture.h"
#include "common/widgets/dialog_fields.h"
#include "desktop/pages/testing/settings_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using R = NetworkRow;

// The leading divider is there unless hideServer is set: with it, a private server's list starts
// at proxy and has three dividers between four rows. A pending answer (nullopt) gives the same
// rows as a public server, and outgoingOnly drops only disableUdp from a private server's rows.
TEST(NetworkRows, FollowTheHideOptionsTheServerAndTheBuild) {
  struct Case {
    NetworkBuild build;
    std::optional<bool> publicServer;
    std::vector<R> rows;
  };
  const Case cases[] = {
      {{.hideServer = true, .hideProxy = true, .hideWebsocket = true}, false, {}},
      {{.hideProxy = true}, true, {R::divider, R::websocket}},
      {{}, true, {R::divider, R::proxy, R::divider, R::websocket}},
      {{}, std::nullopt, {R::divider, R::proxy, R::divider, R::websocket}},
      {{.hideServer = true},
       false,
       {R::proxy, R::divider, R::websocket, R::divider, R::tlsFallback, R::divider, R::disableUdp}},
      {{.outgoingOnly = true},
       false,
       {R::divider, R::proxy, R::divider, R::websocket, R::divider, R::tlsFallback}},
  };
  for (const auto& c : cases) EXPECT_EQ(networkRows(c.build, c.publicServer), c.rows);
  EXPECT_EQ(proxyServerToTest(QStringLiteral("socks5://h:1080")), QStringLiteral("h:1080"));
  EXPECT_EQ(proxyServerToTest(QStringLiteral("h:1080")), QStringLiteral("h:1080"));
  // Two texts are not a triple, so the answer is dropped as a whole: the server is empty, not "a".
  EXPECT_EQ(proxySettingsOf({QStringLiteral("a"), QStringLiteral("b")}).server, QString());
  EXPECT_EQ(
      proxySettingsOf({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}).password,
      QStringLiteral("c"));
}

class NetworkTest : public testing::SettingsTest {
 protected:
  NetworkTab* open() {
    // The tab must be hosted before the loop is turned. The condition below never holds, so
    // pumpUntil runs its full limit and the core's answer about the server can arrive and add its
    // rows.
    auto* tab = host(new NetworkTab(ctx()));
    pumpUntil([] { return false; }, 20);
    return tab;
  }
  // Null when the row was left out, which is how the tests check that a row is absent.
  QCheckBox* toggle(const char* key) {
    return find<QCheckBox>(QStringLiteral("switch-") + QString::fromLatin1(key));
  }
  // Opens the proxy dialog from the tab's row.
  common::CustomAlertDialog* proxyDialog() {
    click(find("network-proxy"));
    // The dialog is shown only after the stored triple was read, so it cannot be expected right
    // after the click.
    pumpUntil([&] { return find("proxy-dialog") != nullptr; }, 2000);
    return dialog();
  }
  // A name can belong to a DialogTextField, whose line edit lies inside it, or to a bare
  // QLineEdit; the wrapper is tried first.
  QLineEdit* field(const char* name) {
    if (auto* f = find<common::DialogTextField>(name)) return f->lineEdit();
    return find<QLineEdit>(name);
  }
  // One flag for each recorded server test, in call order, so comparing the whole list also checks
  // how often the core was asked.
  static std::vector<bool> testedWithProxy() {
    std::vector<bool> flags;
    for (const auto& entry : standin::journal()) {
      if (entry.symbol != "wire_main_test_if_valid_server") continue;
      for (const auto& a : entry.args) {
        if (a.name == "testWithProxy") flags.push_back(std::get<bool>(a.value));
      }
    }
    return flags;
  }
};

TEST_F(NetworkTest, APrivateServerShowsItsRowsAndTheSwitchesStore) {
  open();
  EXPECT_TRUE(toggle("allow-websocket"));
  EXPECT_FALSE(toggle("allow-insecure-tls-fallback"));
  EXPECT_FALSE(toggle("disable-udp"));

  // A custom rendezvous server makes the server a private one. The first tab is deleted before the
  // second opens, so lookups by name reach the new tab's switches.
  standin::setOption(standin::OptionStore::Machine, "custom-rendezvous-server", "rs.example.org");
  delete find<NetworkTab>("settings-network");
  open();
  ASSERT_TRUE(toggle("allow-insecure-tls-fallback"));
  ASSERT_TRUE(toggle("disable-udp"));
  // The two switches differ when turned off: disable-udp stores "N", while allow-websocket goes
  // back to an empty text.
  click(toggle("disable-udp"));
  EXPECT_EQ(machine("disable-udp"), "Y");
  pumpUntil([] { return false; }, 20);
  click(toggle("disable-udp"));
  EXPECT_EQ(machine("disable-udp"), "N");
  pumpUntil([] { return false; }, 20);
  click(toggle("allow-websocket"));
  EXPECT_EQ(machine("allow-websocket"), "Y");
  pumpUntil([] { return false; }, 20);
  EXPECT_TRUE(toggle("allow-websocket")->isChecked());
  click(toggle("allow-websocket"));
  EXPECT_EQ(machine("allow-websocket"), "");

  // The custom server set above is still in force after start(): the TLS row stays and only the
  // UDP row goes.
  standin::setBuildFlag("is_outgoing_only", true);
  start();
  open();
  EXPECT_TRUE(toggle("allow-insecure-tls-fallback"));
  EXPECT_FALSE(toggle("disable-udp"));
}

TEST_F(NetworkTest, InstalledOpensLockedAndAllHiddenLeavesNoCard) {
  standin::LocalSystem local;
  local.installed = true;
  // Must come before open(), as the tab opens locked only when the program is already installed by
  // then.
  standin::setLocalSystem(local);
  auto* tab = open();
  EXPECT_TRUE(tab->locked());
  EXPECT_FALSE(toggle("allow-websocket")->isEnabled());
  // Both clicks must end without effect: the locked proxy row does not even read the stored
  // triple, and the switch writes nothing.
  click(find("network-proxy"));
  click(toggle("allow-websocket"));
  EXPECT_EQ(calls("main_get_socks"), 0);
  EXPECT_EQ(calls("main_set_option"), 0);

  for (const char* key :
       {"hide-server-settings", "hide-proxy-settings", "hide-websocket-settings"}) {
    standin::setOption(standin::OptionStore::BuiltIn, key, "Y");
  }
  // Unlocking builds the tab again, which reads the hide options set above; with no row left there
  // is no card either.
  tab->unlock();
  EXPECT_FALSE(find("settings-card-Network"));
}

TEST_F(NetworkTest, TheProxyIsTestedWithoutItsSchemeAndStoredWhole) {
  open();
  // Starts before the first dialog, so the check at the end covers both submissions.
  bridge::testing::LogCapture log;
  auto* d = proxyDialog();
  ASSERT_TRUE(d);
  field("proxy-server")->setText(QStringLiteral(" socks5://h:1080 "));
  field("proxy-username")->setText(QStringLiteral("me"));
  field("proxy-password")->setText(QStringLiteral("Hunter2Secret"));
  click(find("proxy-ok"));
  pumpUntil([] { return false; }, 20);
  EXPECT_EQ(sent("main_test_if_valid_server", "server"), std::vector<std::string>{"h:1080"});
  EXPECT_EQ(testedWithProxy(), std::vector<bool>{false});
  EXPECT_EQ(sent("main_set_socks", "proxy"), std::vector<std::string>{"socks5://h:1080"});
  EXPECT_EQ(sent("main_set_socks", "password"), std::vector<std::string>{"Hunter2Secret"});
  EXPECT_EQ(dialog(), nullptr);

  // An empty server is stored without a test; Enter submits.
  standin::clearJournal();
  d = proxyDialog();
  EXPECT_EQ(field("proxy-server")->text(), QStringLiteral("socks5://h:1080"));
  field("proxy-server")->clear();
  field("proxy-server")->setFocus();
  QTest::keyClick(field("proxy-server"), Qt::Key_Return);
  pumpUntil([] { return false; }, 20);
  EXPECT_EQ(calls("main_test_if_valid_server"), 0);
  EXPECT_EQ(sent("main_set_socks", "proxy"), std::vector<std::string>{""});
  // Clearing the server leaves the other fields alone, so the user name from the first round is
  // sent again.
  EXPECT_EQ(sent("main_set_socks", "username"), std::vector<std::string>{"me"});
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_FALSE(log.contains(QStringLiteral("Hunter2Secret")));
}

TEST_F(NetworkTest, ARefusedServerShowsTheMessageAndStoresNothing) {
  open();
  auto* d = proxyDialog();
  ASSERT_TRUE(d);
  field("proxy-server")->setText(QStringLiteral("bad host"));
  field("proxy-password")->setText(QStringLiteral("pw"));
  click(find("proxy-ok"));
  pumpUntil([] { return false; }, 20);
  EXPECT_EQ(find<common::DialogTextField>("proxy-server")->errorText(),
            QStringLiteral("Invalid server"));
  EXPECT_EQ(calls("main_set_socks"), 0);
  // The same dialog object is still open with the typed texts in it, so the user can correct the
  // server without starting over.
  EXPECT_EQ(dialog(), d);
  EXPECT_EQ(field("proxy-server")->text(), QStringLiteral("bad host"));
  EXPECT_EQ(field("proxy-password")->text(), QStringLiteral("pw"));
}

TEST_F(NetworkTest, AFixedProxyIsReadOnlyOddAnswersOpenEmptyAndThePasswordKeepsTheLimit) {
  // Stores a triple directly through the bridge, so that the read-only dialog has something to
  // show.
  bridge::testing::await(
      ctx().bind().mainSetSocks(QStringLiteral("s:1"), QStringLiteral("u"), QStringLiteral("p")));
  standin::setOptionFixed("proxy-url");
  open();
  auto* d = proxyDialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(field("proxy-server")->text(), QStringLiteral("s:1"));
  EXPECT_FALSE(field("proxy-server")->isEnabled());
  EXPECT_FALSE(field("proxy-password")->isEnabled());
  EXPECT_FALSE(find("proxy-ok"));
  click(find("proxy-cancel"));
  EXPECT_EQ(dialog(), nullptr);

  standin::reset();
  // Two texts instead of three: the dialog must open with empty fields, not with "a" and "b"
  // filled in. The limit of 8 cuts the ten typed digits to "01234567".
  standin::answer("main_get_socks", standin::Value::strings({"a", "b"}));
  standin::answer("main_max_encrypt_len", standin::Value(uint64_t{8}));
  start();
  open();
  ASSERT_TRUE(proxyDialog());
  EXPECT_EQ(field("proxy-server")->text(), QString());
  EXPECT_EQ(field("proxy-username")->text(), QString());
  EXPECT_TRUE(field("proxy-server")->isEnabled());
  QTest::keyClicks(field("proxy-password"), QStringLiteral("0123456789"));
  EXPECT_EQ(field("proxy-password")->text(), QStringLiteral("01234567"));
  EXPECT_EQ(field("proxy-password")->echoMode(), QLineEdit::Password);
}

}  // namespace
}  // namespace tellmora::desktop
