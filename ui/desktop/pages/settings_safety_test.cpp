#include "desktop/pages/settings_safety.h"

#include "bridge/quorvex_impl.h"
#include "bridge/testing/log_capture.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/setting_widgets.h"
#include "desktop/pages/testing/settings_fixture.h"
#include "models/server_model.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;

TEST(SafetyRules, AccessModesChoicesAndPasswordControls) {
  EXPECT_EQ(accessModeOf(QStringLiteral("full")), AccessMode::full);
  EXPECT_EQ(accessModeOf(QStringLiteral("view")), AccessMode::view);
  // The match is exact and case-sensitive, so "FULL" counts as custom just like an empty or
  // unknown value.
  for (const char* other : {"", "custom", "FULL", "x"})
    EXPECT_EQ(accessModeOf(QString::fromLatin1(other)), AccessMode::custom);
  EXPECT_EQ(permissionFakeValue(AccessMode::full), true);
  EXPECT_EQ(permissionFakeValue(AccessMode::view), false);
  EXPECT_EQ(permissionFakeValue(AccessMode::custom), std::nullopt);
  EXPECT_EQ(accessModeChoice(AccessMode::custom, QStringLiteral("custom")).keys.first(),
            QStringLiteral("custom"));
  // The key list starts with "custom" here, yet the initial key stays empty, so the two must not
  // be assumed equal in custom mode.
  EXPECT_EQ(accessModeChoice(AccessMode::custom, QStringLiteral("custom")).initialKey,
            QString());  // shows "Custom"
  EXPECT_EQ(accessModeChoice(AccessMode::view, QString()).initialKey, QStringLiteral("view"));

  // With an empty both key the list holds "password", "click" and "", so a stored "password-click"
  // matches none of them and falls back to "".
  EXPECT_EQ(approveModeChoice(QStringLiteral("password-click"), QString()).initialKey, QString());
  EXPECT_EQ(approveModeChoice(QStringLiteral("click"), QString()).initialKey,
            QStringLiteral("click"));
  // The reverse case: nothing is stored and the both key is "password-click", so the default is
  // that key and not the empty string.
  EXPECT_EQ(approveModeChoice(QString(), QStringLiteral("password-click")).initialKey,
            QStringLiteral("password-click"));

  // The arguments after the method are unlocked, numericFixed and changePermanentDisabled. Length
  // and numeric belong to the one-time password, so the permanent method turns both off and leaves
  // only the set-password button.
  const auto permanent = passwordControls(kUsePermanentPassword, true, false, false);
  EXPECT_FALSE(permanent.length);
  EXPECT_FALSE(permanent.numeric);
  EXPECT_TRUE(permanent.subButton);
  const auto temporary = passwordControls(kUseTemporaryPassword, true, false, false);
  EXPECT_TRUE(temporary.length);
  EXPECT_TRUE(temporary.numeric);
  EXPECT_FALSE(temporary.subButton);
  // A fixed numeric setting disables that box even where the method allows it.
  EXPECT_FALSE(passwordControls(kUseBothPasswords, true, true, false).numeric);
  // When changing the permanent password is disabled, the button is hidden, not merely greyed out.
  EXPECT_FALSE(passwordControls(kUseBothPasswords, true, false, true).showSubButton);
  // The lock overrides the method: using both passwords would otherwise enable all four.
  // showSubButton is not checked, since it concerns visibility.
  const auto locked = passwordControls(kUseBothPasswords, false, false, false);
  EXPECT_FALSE(locked.methods || locked.length || locked.numeric || locked.subButton);

  EXPECT_TRUE(permanentPasswordFirst(QString(), false));
  EXPECT_FALSE(permanentPasswordFirst(QString(), true));
  EXPECT_FALSE(permanentPasswordFirst(QStringLiteral("Abcdefg1"), false));

  for (const char* good : {"0", "7", "21118", "65535", "60000"}) {
    EXPECT_TRUE(portPattern().match(QString::fromLatin1(good)).hasMatch()) << good;
  }
  // These cover one past the top of the range, leading zeros, the empty string, a sign, a letter
  // and a sixth digit.
  for (const char* bad : {"65536", "01", "00", "", "-1", "1a", "100000"}) {
    EXPECT_FALSE(portPattern().match(QString::fromLatin1(bad)).hasMatch()) << bad;
  }
  ApplyField field(QStringLiteral("21118"));
  EXPECT_FALSE(field.applyEnabled(true));
  // Emptying the field is an edit like any other: it sets the flag, and apply() then returns the
  // empty text and clears the flag.
  field.edit(QString());
  EXPECT_TRUE(field.applyEnabled(true));
  EXPECT_FALSE(field.applyEnabled(false));
  EXPECT_EQ(field.apply(), QString());
  EXPECT_FALSE(field.dirty());
}

class SafetyTest : public testing::SettingsTest {
 protected:
  SafetyTab* open() {
    auto* tab = host(new SafetyTab(ctx()));
    // The condition is never true, so this runs the event loop for the whole time given and lets
    // the new tab settle.
    pumpUntil([] { return false; }, 20);
    return tab;
  }
  models::ServerModel& server() { return *models::globalFFI(ctx())->serverModel; }
  // The server model reads the stored password state, as its tick would.
  void reread() {
    // Waits for the model's update to finish, then runs what is still pending, so that the
    // password card has caught up before a test looks at it.
    bridge::testing::await(server().updatePasswordModel());
    pumpPending();
  }
  void installed(bool on) {
    standin::LocalSystem local;
    local.installed = on;
    standin::setLocalSystem(local);
  }
  OptionCheckBox* option(const char* key) {
    return find<OptionCheckBox>(QStringLiteral("option-") + QString::fromLatin1(key));
  }
  SettingsRadio* radio(const QString& value) {
    return find<SettingsRadio>(QStringLiteral("radio-") + value);
  }
};

TEST_F(SafetyTest, AnInstalledProgramOpensLockedUntilTheUnlockSucceeds) {
  installed(true);
  auto* tab = open();
  EXPECT_TRUE(tab->locked());
  for (auto* box : find("settings-safety-cards")->findChildren<QCheckBox*>())
    EXPECT_FALSE(box->isEnabled());
  for (auto* combo : find("settings-safety-cards")->findChildren<QComboBox*>())
    EXPECT_FALSE(combo->isEnabled());
  // A disabled box is not the only way in, so the label and the keyboard are tried too; neither
  // may reach main_set_option.
  click(option("enable-keyboard")->label());
  QTest::keyClick(find("settings-safety-cards"), Qt::Key_Space);
  EXPECT_EQ(calls("main_set_option"), 0);

  click(find("settings-unlock"));  // no PIN: the administrator prompt, granted
  EXPECT_FALSE(tab->locked());
  EXPECT_FALSE(find("settings-lock")->isVisible());
  // An unset permission counts as on, so the first click after unlocking turns it off and stores
  // "N".
  click(option("enable-keyboard")->box());
  EXPECT_EQ(machine("enable-keyboard"), "N");

  installed(false);
  delete tab;
  EXPECT_FALSE(open()->locked());
}

TEST_F(SafetyTest, AccessModesFakeThePermissionsAndLeaveThemStored) {
  // Stored as off, so the ticks shown under full access can only come from the mode, and the value
  // can be checked again at the end.
  standin::setOption(standin::OptionStore::Machine, "enable-keyboard", "N");
  standin::setOption(standin::OptionStore::Machine, "access-mode", "full");
  auto* tab = open();
  auto boxes = find("settings-card-Permissions")->findChildren<OptionCheckBox*>();
  // The fixed count also keeps the loop below from passing on an empty list.
  ASSERT_EQ(boxes.size(), 10);
  for (auto* b : boxes) {
    EXPECT_TRUE(b->box()->isChecked()) << b->objectName().toStdString();
    EXPECT_FALSE(b->box()->isEnabled());
  }
  auto* combo = find<common::ComboBox>("settings-access-mode");
  EXPECT_EQ(combo->box()->currentText(), QStringLiteral("Full Access"));
  // The entries are custom, full, view, so index 2 is view and index 0, picked later, is custom.
  combo->pick(2);
  pumpPending();
  EXPECT_EQ(machine("access-mode"), "view");
  for (auto* b : find("settings-card-Permissions")->findChildren<OptionCheckBox*>()) {
    EXPECT_FALSE(b->box()->isChecked());
    EXPECT_FALSE(b->box()->isEnabled());
  }
  find<common::ComboBox>("settings-access-mode")->pick(0);
  pumpPending();
  // Outside a custom client the custom mode is stored as the empty string.
  EXPECT_EQ(machine("access-mode"), "");
  EXPECT_EQ(machine("enable-keyboard"), "N");
  EXPECT_FALSE(option("enable-keyboard")->box()->isChecked());
  // Never stored, so it shows its default, on, while enable-keyboard shows its own stored "N".
  EXPECT_TRUE(option("enable-clipboard")->box()->isChecked());
  EXPECT_TRUE(option("enable-clipboard")->box()->isEnabled());
  (void)tab;

  for (const char* stored : {"custom", "weird"}) {
    standin::reset();
    // The flag has to be set after reset() and before start(), so that the window comes up as a
    // custom client.
    standin::setBuildFlag("is_custom_client", true);
    standin::setOption(standin::OptionStore::Machine, "access-mode", stored);
    start();
    open();
    EXPECT_EQ(find<common::ComboBox>("settings-access-mode")->box()->currentText(),
              QStringLiteral("Custom"))
        << stored;
  }
}

TEST_F(SafetyTest, ClickApprovalHidesThePasswordControlsUntilTheModelRereads) {
  standin::setOption(standin::OptionStore::Machine, "approve-mode", "password-click");
  reread();
  open();
  EXPECT_EQ(find<common::ComboBox>("settings-approve-mode")->box()->currentText(),
            QStringLiteral("Accept sessions via both"));
  ASSERT_TRUE(radio(kUseTemporaryPassword));
  // Index 1 is "click" and index 0 "password". Picking writes the store only; the password
  // controls change once the model has read it.
  find<common::ComboBox>("settings-approve-mode")->pick(1);
  pumpPending();
  EXPECT_EQ(machine("approve-mode"), "click");
  reread();
  EXPECT_FALSE(radio(kUseTemporaryPassword));
  EXPECT_FALSE(find("settings-set-permanent-password"));

  find<common::ComboBox>("settings-approve-mode")->pick(0);
  pumpPending();
  EXPECT_FALSE(radio(kUseTemporaryPassword));  // not before the model's next read
  // This time the model's own timer does the reading instead of reread(): it is started, and the
  // clock is then moved on to its next tick.
  server().start();
  advance(0);
  pumpUntil([] { return false; }, 20);
  advance(500);
  ASSERT_TRUE(pumpUntil([&] { return radio(kUseTemporaryPassword) != nullptr; }, 2000));
  EXPECT_TRUE(radio(kUseBothPasswords));
}

TEST_F(SafetyTest, TheMethodEnablesItsControlsAndAPermanentPasswordComesFirst) {
  standin::setOption(standin::OptionStore::Machine, "verification-method",
                     "use-permanent-password");
  reread();
  open();
  EXPECT_FALSE(find<SettingsRadio>("length-6")->radio()->isEnabled());
  EXPECT_FALSE(option("allow-numeric-one-time-password")->box()->isEnabled());
  EXPECT_TRUE(find("settings-set-permanent-password")->isEnabled());

  // Changing the store and rereading updates the open card, with no need to open the tab again.
  standin::setOption(standin::OptionStore::Machine, "verification-method",
                     "use-temporary-password");
  reread();
  EXPECT_TRUE(find<SettingsRadio>("length-6")->radio()->isEnabled());
  EXPECT_FALSE(find("settings-set-permanent-password")->isEnabled());

  // None stored: the dialog first; cancelling changes nothing.
  click(radio(kUsePermanentPassword));
  ASSERT_TRUE(pumpUntil([&] { return find("set-password-content") != nullptr; }, 2000));
  click(find("password-cancel"));
  pumpPending();
  EXPECT_EQ(machine("verification-method"), "use-temporary-password");

  // Capturing starts before the password is typed, so the check covers the whole path from the
  // dialog to the stored method.
  bridge::testing::LogCapture log;
  click(radio(kUsePermanentPassword));
  ASSERT_TRUE(pumpUntil([&] { return find("set-password-content") != nullptr; }, 2000));
  for (const char* name : {"password-field", "confirmation-field"}) {
    find<common::DialogTextField>(name)->lineEdit()->setText(QStringLiteral("Secret4Me"));
  }
  click(find("password-ok"));
  ASSERT_TRUE(
      pumpUntil([&] { return machine("verification-method") == "use-permanent-password"; }, 2000));
  EXPECT_FALSE(log.contains(QStringLiteral("Secret4Me")));

  // A stored password: the method at once.
  click(radio(kUseBothPasswords));
  // Moves away from the permanent method first; otherwise the wait after the next click would
  // already be satisfied and prove nothing.
  ASSERT_TRUE(
      pumpUntil([&] { return machine("verification-method") == "use-both-passwords"; }, 2000));
  click(radio(kUsePermanentPassword));
  ASSERT_TRUE(
      pumpUntil([&] { return machine("verification-method") == "use-permanent-password"; }, 2000));
}

TEST_F(SafetyTest, ALengthRenewsTheOneTimePasswordOnce) {
  standin::setOption(standin::OptionStore::Machine, "verification-method",
                     "use-temporary-password");
  standin::setOption(standin::OptionStore::Machine, "temporary-password-length", "6");
  reread();
  open();
  // Drops the calls made while opening, so the count below belongs to the click alone.
  standin::clearJournal();
  click(find<SettingsRadio>("length-8")->radio());
  pumpUntil([] { return false; }, 30);
  EXPECT_EQ(machine("temporary-password-length"), "8");
  EXPECT_EQ(calls("main_update_temporary_password"), 1);
  EXPECT_TRUE(find<SettingsRadio>("length-8")->radio()->isChecked());
}

TEST_F(SafetyTest, PortFieldsTakeOnlyPortsAndApplyStoresTheTextUnchanged) {
  standin::setOption(standin::OptionStore::Machine, "direct-server", "Y");
  standin::setOption(standin::OptionStore::Machine, "direct-access-port", "21118");
  open();
  auto* field = find<QLineEdit>("field-direct-access-port");
  auto* apply = find<QPushButton>("apply-direct-access-port");
  ASSERT_TRUE(field && apply);
  EXPECT_FALSE(apply->isEnabled());
  // Each pair is the keys typed and the text left. Keys are refused one at a time: "65536" stops
  // at "6553" because the last 6 would pass 65535, and "01" stops at "0". Real key presses matter
  // here, as setText() on a line edit bypasses its validator.
  const std::pair<const char*, const char*> typed[] = {
      {"65536", "6553"}, {"01", "0"}, {"0", "0"}, {"65535", "65535"}};
  for (const auto& [keys, shown] : typed) {
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QString::fromLatin1(keys));
    EXPECT_EQ(field->text(), QString::fromLatin1(shown)) << keys;
  }
  EXPECT_TRUE(apply->isEnabled());
  click(apply);
  EXPECT_EQ(machine("direct-access-port"), "65535");
  EXPECT_FALSE(apply->isEnabled());
  // The empty text is not a port by the pattern, but the field can still be cleared and applied,
  // which stores an empty option.
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  click(apply);
  EXPECT_EQ(machine("direct-access-port"), "");

  // A rebuild refills from the store and clears the flag.
  click(option("allow-auto-disconnect")->box());
  EXPECT_FALSE(find<QPushButton>("apply-direct-access-port")->isEnabled());
  // Ticking the option brings in its time-out field, which shows that the cards were really
  // rebuilt.
  EXPECT_TRUE(find<QLineEdit>("field-auto-disconnect-timeout"));
  EXPECT_EQ(find<QLineEdit>("field-direct-access-port")->text(), QString());
}

TEST_F(SafetyTest, LanDiscoveryWhitelistAndUnlockPinRows) {
  open();
  click(option("enable-lan-discovery")->box());
  EXPECT_EQ(machine("enable-lan-discovery"), "N");
  EXPECT_FALSE(find("settings-unlock-pin"));  // not installed

  auto* whitelist = find("settings-whitelist");
  ASSERT_TRUE(whitelist);
  EXPECT_FALSE(whitelist->findChild<QCheckBox*>()->isChecked());
  click(whitelist);
  auto* d = dialog();
  ASSERT_TRUE(d);
  d->findChild<QPlainTextEdit*>(QStringLiteral("WhitelistField"))
      ->setPlainText(QStringLiteral("10.0.0.1"));
  click(button(d, QStringLiteral("OK")));
  pumpUntil([] { return false; }, 20);
  EXPECT_EQ(machine("whitelist"), "10.0.0.1");
  EXPECT_TRUE(find("settings-whitelist")->findChild<QCheckBox*>()->isChecked());

  installed(true);
  // The old tab goes first, so that lookups by name find the widgets of the new one, opened as an
  // installed program.
  delete find<SafetyTab>("settings-safety");
  auto* tab = open();
  // Unlocks directly, without going through the lock card's prompt.
  tab->unlock();
  EXPECT_TRUE(find("settings-unlock-pin"));
  // The PIN row needs an installed program and this built-in option not set to "Y"; rebuild()
  // makes the cards again with the new value.
  standin::setOption(standin::OptionStore::BuiltIn, "disable-unlock-pin", "Y");
  tab->rebuild();
  EXPECT_FALSE(find("settings-unlock-pin"));
}

}  // namespace
}  // namespace tellmora::desktop
