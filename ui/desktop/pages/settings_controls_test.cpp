/*
 * Clicks settings controls whose core the tests steer through standin::, then compares what the
 * control shows with what was sent and what the option store holds. The journal behind calls() and
 * sent() also records setup traffic, so the lock tests clear it after setting the PIN and before
 * the click under test. Replies can be held back and the window's clock moved by hand, which lets
 * the tests look at the moments between a tap, its write and the read-back.
 */
#include "desktop/pages/settings_controls.h"

#include "bridge/quorvex_impl.h"
#include "bridge/testing/log_capture.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/setting_widgets.h"
#include "desktop/pages/testing/settings_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;

class OptionControlsTest : public testing::SettingsTest {
 protected:
  // Options, fixed keys and armed failures must be in place before this is called, because the
  // control reads its option while it is being constructed.
  OptionCheckBox* box(const char* key, OptionCheckBoxOptions options = {},
                      const char* label = "Some option") {
    return host(new OptionCheckBox(ctx(), QString::fromUtf8(label), QString::fromUtf8(key),
                                   std::move(options)));
  }
};

// A fixed key and a disabled option both make the box inactive, but only the latter greys the
// label; the empty style sheet pins that difference. Both the box and the label are clicked, since
// either can start a tap.
TEST_F(OptionControlsTest, AFixedKeyShowsItsValueIgnoresTapsAndKeepsItsLabelColour) {
  standin::setOption(standin::OptionStore::Machine, "enable-abr", "N");
  standin::setOptionFixed("enable-abr");
  auto* row = box("enable-abr");
  EXPECT_FALSE(row->box()->isChecked());
  EXPECT_FALSE(row->box()->isEnabled());
  EXPECT_TRUE(row->label()->styleSheet().isEmpty());
  click(row->box());
  click(row->label());
  EXPECT_EQ(calls("main_set_option"), 0);
  EXPECT_FALSE(row->box()->isChecked());
}

TEST_F(OptionControlsTest, AFakeValueShowsTickedInactiveGreyedAndNeverWrites) {
  standin::setOption(standin::OptionStore::Machine, "enable-abr", "N");
  auto* row = box("enable-abr", {.fakeValue = true});
  EXPECT_TRUE(row->box()->isChecked());
  EXPECT_FALSE(row->box()->isEnabled());
  EXPECT_FALSE(row->label()->styleSheet().isEmpty());
  click(row->label());
  // Calling tap() directly skips the disabled widgets and shows that the presenter itself refuses
  // to write while a fake value is set.
  row->presenter().tap();
  pumpPending();
  EXPECT_EQ(calls("main_set_option"), 0);
  EXPECT_EQ(machine("enable-abr"), "N");
}

// Traces the double negation: stored "N" reads as false and shows ticked. The click asks for
// unticked, which is negated again and written as true. The update callback gets the read-back
// value without negation, hence true while the box shows false.
TEST_F(OptionControlsTest, ReverseShowsTheNegationAndWritesItBack) {
  standin::setOption(standin::OptionStore::Machine, "enable-lan-discovery", "N");
  std::vector<bool> updates;
  auto* row =
      box("enable-lan-discovery",
          {.reverse = true, .update = [&](bool v) { updates.push_back(v); }}, "Deny LAN discovery");
  EXPECT_TRUE(row->box()->isChecked());
  click(row->box());
  EXPECT_EQ(machine("enable-lan-discovery"), "");  // true, the family's default
  EXPECT_FALSE(row->box()->isChecked());
  EXPECT_EQ(updates, std::vector<bool>{true});
}

// Each tap asks for the opposite of the shown value, and that value moves only after the
// read-back. Both taps therefore send "Y", and the second one does not undo the first once the
// replies are released.
TEST_F(OptionControlsTest, TwoTapsWhileTheWriteIsHeldToggleOnce) {
  auto* row = box("allow-auto-record-incoming");
  EXPECT_FALSE(row->box()->isChecked());
  standin::delayReplies("main_set_option");
  click(row->label());
  click(row->box());
  EXPECT_FALSE(row->box()->isChecked());  // the core has not taken it yet
  EXPECT_EQ(sent("main_set_option", "value"), (std::vector<std::string>{"Y", "Y"}));
  standin::releaseDelayed();
  pumpPending();
  EXPECT_TRUE(row->box()->isChecked());
  EXPECT_EQ(machine("allow-auto-record-incoming"), "Y");
}

TEST_F(OptionControlsTest, ARefusedWriteIsToldAndTheBoxShowsWhatTheCoreHolds) {
  bridge::testing::LogCapture log;
  // Only the write is armed to fail, so the read-back after the refusal still works and returns
  // the box to unticked.
  standin::fail("main_set_option", "denied", "no");
  auto* row = box("allow-auto-record-incoming");
  click(row->box());
  EXPECT_FALSE(row->box()->isChecked());
  EXPECT_TRUE(
      log.contains(QStringLiteral("[Settings] writing \"allow-auto-record-incoming\" failed")));
}

TEST_F(OptionControlsTest, AComboBoxWithAMissingKeyShowsTheFirstEntryAndReportsOnlyALaterPick) {
  QStringList reported;
  auto* combo = host(new common::ComboBox(
      ctx(), {QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("A"), QStringLiteral("B")},
      QStringLiteral("zz"), [&](const QString& key) { reported << key; }, true));
  EXPECT_EQ(combo->box()->currentText(), QStringLiteral("A"));
  // Entry 0 is already the one displayed, so picking it is no change and reports nothing, even
  // though the key given was "zz". The repeated pick(1) below is silent for the same reason.
  combo->pick(0);
  EXPECT_TRUE(reported.isEmpty());
  combo->pick(1);
  combo->pick(1);
  EXPECT_EQ(reported, QStringList{QStringLiteral("b")});
  EXPECT_EQ(combo->box()->currentText(), QStringLiteral("B"));

  auto* off = host(new common::ComboBox(
      ctx(), {QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("A"), QStringLiteral("B")},
      QStringLiteral("a"), [&](const QString& key) { reported << key; }, false));
  off->pick(1);
  // The list still holds the "b" from the first combo box; a size of 1 means the disabled one
  // added nothing.
  EXPECT_EQ(reported.size(), 1);
}

class LockTest : public OptionControlsTest {
 protected:
  LockCard* lock() {
    // Unlocking goes through the same observable that the card watches, so a granted unlock also
    // hides the card.
    return host(new LockCard(ctx(), locked, QStringLiteral("Unlock Security Settings"),
                             [this] { locked.set(false); }));
  }
  Observable<bool> locked{true};
};

TEST_F(LockTest, WithoutAPinOrWithThePinDisabledTheAdministratorIsAsked) {
  struct Case {
    const char* pin;
    const char* disabled;
    bool granted;
  };
  // The third case has a PIN set but disabled by the built-in option, so it must take the
  // administrator route just as an empty PIN does. The first case is the refusal, which has to
  // leave the card locked and visible.
  for (const Case c : {Case{"", "", false}, Case{"", "", true}, Case{"2468", "Y", true}}) {
    // A granted pass leaves this false, so each pass locks again before it builds its card.
    locked.set(true);
    ctx().bind().mainSetUnlockPin(QString::fromLatin1(c.pin));
    standin::setOption(standin::OptionStore::BuiltIn, "disable-unlock-pin", c.disabled);
    standin::LocalSystem local;
    local.superUser = c.granted;
    standin::setLocalSystem(local);
    standin::clearJournal();
    auto* card = lock();
    EXPECT_TRUE(card->isVisible());
    click(card->button());
    EXPECT_EQ(calls("main_check_super_user_permission"), 1) << c.pin;
    EXPECT_EQ(locked.value(), !c.granted) << c.pin;
    EXPECT_EQ(card->isVisible(), !c.granted);
    EXPECT_EQ(dialog(), nullptr);
    delete card;
  }
}

TEST_F(LockTest, WithAPinThePinDialogUnlocks) {
  ctx().bind().mainSetUnlockPin(QStringLiteral("2468"));
  standin::clearJournal();
  auto* card = lock();
  click(card->button());
  auto* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(calls("main_check_super_user_permission"), 0);
  auto* field = d->findChild<common::PasswordWidget*>(QStringLiteral("CheckPinField"));
  ASSERT_NE(field, nullptr);
  field->lineEdit()->setText(QStringLiteral("1357"));
  // A wrong PIN must leave the dialog open with its error, because the same field is used again
  // for the right one.
  click(button(d, QStringLiteral("OK")));
  EXPECT_EQ(field->field()->errorText(), QStringLiteral("Wrong PIN"));
  EXPECT_TRUE(locked.value());
  field->lineEdit()->setText(QStringLiteral("2468"));
  click(button(d, QStringLiteral("OK")));
  EXPECT_FALSE(locked.value());
  EXPECT_FALSE(card->isVisible());
}

TEST_F(OptionControlsTest, ADebouncedWriteOutlivesItsControlButNotItsWindow) {
  std::vector<double> reported;
  auto* widget = host(new common::CustomImageQualityWidget(
      ctx(), nullptr, [&](double v) { reported.push_back(v); }, true, true, 30, 50));
  widget->qualitySlider()->setValue(60);
  // The second change replaces the pending 60, so a single report of 70 is due 1000 after it:
  // nothing at 999, then the value one step later, although the widget has already been deleted.
  widget->qualitySlider()->setValue(70);
  delete widget;
  advance(999);
  EXPECT_TRUE(reported.empty());
  advance(1);
  EXPECT_EQ(reported, std::vector<double>{70});

  widget = host(new common::CustomImageQualityWidget(
      ctx(), nullptr, [&](double v) { reported.push_back(v); }, true, true, 30, 50));
  widget->qualitySlider()->setValue(80);
  // The clock is kept apart from the window so that time can still advance after the reset; the
  // count staying at 1 shows that the pending 80 was dropped.
  auto keepClock = window->clock;
  window.reset();  // the window goes with the pending write
  keepClock->advance(2000);
  EXPECT_EQ(reported.size(), 1u);
}

}  // namespace
}  // namespace tellmora::desktop
