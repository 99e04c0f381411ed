/*
 * Drives the dialogs and toasts through real widgets in a test window, with a scripted core and
 * fake address book models behind them. The fixture resets the core, makes the window, plugs in
 * the fakes and shows the window. A test then opens a dialog, finds its widgets by object name or
 * button text, presses, and reads the outcome from the core's journal, the fakes' records or the
 * window's root layer. Queued work runs when the helpers pump the event loop, and toast times pass
 * by advancing the window's clock.
 */
#include "bridge/testing/event_loop.h"
#include "bridge/testing/log_capture.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/widgets/address_book_dialogs.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/settings_dialogs.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/text_toast.h"
#include "common/widgets/toast.h"
#include "common/widgets/toast_box.h"
#include "common/widgets/widget_look.h"
#include "models/model.h"
#include "standin_core.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tellmora::common {
namespace {

// The colours every check below expects, written out.
constexpr QRgb kErrorToastColor = 0xFFF44336;

using bridge::Task;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;

// The address book as the dialogs see it; every call is recorded.
class FakeAddressBook : public AbDialogModel {
 public:
  // The number of books and the list of writable ones are separate fields, so a test can have
  // several books of which few or none accept peers.
  int addressBookCount() const override { return static_cast<int>(books.size()); }
  QString currentName() const override { return current; }
  // Decided by name alone: "Team" and "Ops" count as shared books in these tests.
  bool currentIsPersonal() const override {
    return current == QLatin1String("My address book") ||
           current == QLatin1String("Legacy address book");
  }
  QStringList currentTags() const override { return tags; }
  QColor currentTagColor(const QString&) const override { return QColor::fromRgba(0xFF2196F3); }
  QStringList addressBooksCanWrite() const override { return writable; }
  // One name has a translation that differs from it, so a test can tell the text a dialog shows
  // from the name it hands to the model.
  QString translatedName(const QString& name) const override {
    return name == QLatin1String("My address book") ? QStringLiteral("My book (translated)") : name;
  }
  // The call is recorded before it is answered, so a test sees it while the answer is still open.
  // With pendingAdd set, the task stays open until the test completes that state; otherwise it is
  // ready at once with addError.
  Task<std::optional<QString>> addPeersTo(std::vector<zel::json::Value> peers,
                                          QString name) override {
    added.push_back({std::move(peers), std::move(name)});
    if (pendingAdd) return Task<std::optional<QString>>(pendingAdd);
    return bridge::readyTask(addError);
  }
  // An id without a note gives an empty string.
  QString getPeerNote(const QString& id) const override { return notes.value(id); }
  Task<bool> changeNote(QString id, QString note) override {
    changedNotes.emplace_back(std::move(id), std::move(note));
    return bridge::readyTask(true);
  }
  // Recorded as (book, id, password), so element 2 is the password. The call is recorded even when
  // passwordOk makes it report failure.
  Task<bool> changeSharedPassword(QString book, QString id, QString password) override {
    passwords.push_back({std::move(book), std::move(id), std::move(password)});
    return bridge::readyTask(passwordOk);
  }

  // With these defaults there is one personal book that is both current and writable, the case in
  // which peers are added without a dialog.
  QStringList books{QStringLiteral("My address book")};
  QString current = QStringLiteral("My address book");
  QStringList writable{QStringLiteral("My address book")};
  QStringList tags;
  QMap<QString, QString> notes;
  // No value means the peers were added; a text is the error the dialog has to show.
  std::optional<QString> addError;
  // While null, addPeersTo answers at once.
  std::shared_ptr<Task<std::optional<QString>>::State> pendingAdd;
  bool passwordOk = true;

  struct Added {
    std::vector<zel::json::Value> peers;
    QString name;
  };
  std::vector<Added> added;
  std::vector<std::pair<QString, QString>> changedNotes;
  std::vector<QStringList> passwords;
};

struct FakePeerTabs : PeerTabDialogModel {
  int currentTab() const override { return tab; }
  int tab = 0;
};

// Carries both secret keys and a harmless "username", so a test can check that the secrets are
// removed and the rest is kept.
zel::json::Value peerMap(const char* id) {
  return zel::json::Value::object({{"id", zel::json::Value::string(id)},
                                   {"hash", zel::json::Value::string("secret-hash")},
                                   {"username", zel::json::Value::string("u")},
                                   {"password", zel::json::Value::string("secret")}});
}

class ShellDialogsTest : public ::testing::Test {
 protected:
  // The core is reset before the window is made, so options and handlers of an earlier test do not
  // reach the new window. The journal is turned on here because the tests count calls and read
  // their arguments from it.
  void SetUp() override {
    standin::reset();
    standin::enableJournal(true);
    window = std::make_unique<testing::WidgetWindow>(bridge::DesktopType::main, QSize(900, 640));
    sharedObjects(ctx()).registerPermanent<models::FFI>(QString(),
                                                        std::make_shared<models::FFI>(ctx()));
    // The fixture keeps its own pointers to the fakes, so a test can change their answers after
    // the window's services hold them.
    ab = std::make_shared<FakeAddressBook>();
    tabs = std::make_shared<FakePeerTabs>();
    addressBookDialogServices(ctx()).addressBook = ab;
    addressBookDialogServices(ctx()).peerTabs = tabs;
    // Qt gives the keyboard focus to widgets of the active window, which the tests that press
    // Return in a focused field need.
    ASSERT_TRUE(window->showActive());
  }
  void TearDown() override {
    // The window goes first, so its widgets are torn down while the core is still as the test left
    // it.
    window.reset();
    standin::reset();
  }
  bridge::WindowContext& ctx() { return *window->context; }

  // Runs the pending events before looking, so a dialog that is closing has left the layer and a
  // queued one has arrived. Calling it therefore moves the test forward; it is not a plain getter.
  std::vector<CustomAlertDialog*> dialogs() {
    pumpPending();
    std::vector<CustomAlertDialog*> found;
    for (QWidget* w : window->rootLayer->entryWidgets()) {
      if (auto* d = qobject_cast<CustomAlertDialog*>(w)) found.push_back(d);
    }
    return found;
  }
  // The last entry, so the one opened most recently. A null result is how the tests see that
  // everything has closed.
  CustomAlertDialog* dialog() {
    auto all = dialogs();
    return all.empty() ? nullptr : all.back();
  }
  // Compares with the text the button shows, not with a translation key, and returns null when no
  // button has it.
  static QPushButton* button(QWidget* d, const QString& text) {
    for (auto* b : d->findChildren<QPushButton*>()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }
  // The tests compare the whole list, so both the set of buttons and their order are fixed.
  static std::vector<QString> buttonTexts(QWidget* d) {
    std::vector<QString> texts;
    for (auto* b : d->findChildren<QPushButton*>()) texts.push_back(b->text());
    return texts;
  }
  // A failed ASSERT leaves this helper, not the test that called it. click() does nothing on a
  // disabled button. The pump afterwards lets ready tasks finish and a closing dialog go.
  void press(QWidget* d, const char* text) {
    QPushButton* b = button(d, QString::fromLatin1(text));
    ASSERT_NE(b, nullptr) << text;
    b->click();
    pumpPending();
  }
  // Toasts are the labels that lie directly in the root layer; labels inside a dialog are not
  // entries and do not count. Unlike dialogs(), this does not pump, so the caller has to.
  std::vector<QString> toasts() {
    std::vector<QString> texts;
    for (QWidget* w : window->rootLayer->entryWidgets()) {
      if (auto* label = qobject_cast<QLabel*>(w)) texts.push_back(label->text());
    }
    return texts;
  }
  // Takes the bare operation name, such as "main_set_option"; the journal read by sentTexts() has
  // "wire_" in front of it.
  static int calls(const std::string& operation) {
    int count = 0;
    for (const auto& name : standin::callNames()) count += name == operation ? 1 : 0;
    return count;
  }
  // Gives one string per call, its text arguments joined by "=": storing "," as the whitelist
  // gives "whitelist=,". Arguments of other types are left out.
  static std::vector<std::string> sentTexts(const std::string& operation) {
    std::vector<std::string> values;
    for (const auto& entry : standin::journal()) {
      if (entry.symbol != "wire_" + operation) continue;
      std::string joined;
      for (const auto& arg : entry.args) {
        // A sole empty argument gives one empty string, which differs from the empty list of a
        // call that was never made. The empty PIN test relies on that.
        if (const auto* text = std::get_if<std::string>(&arg.value))
          joined += (joined.empty() ? "" : "=") + *text;
      }
      values.push_back(joined);
    }
    return values;
  }

  std::unique_ptr<testing::WidgetWindow> window;
  std::shared_ptr<FakeAddressBook> ab;
  std::shared_ptr<FakePeerTabs> tabs;
};

// ---- the IP whitelist -----------------------------------------------------------

TEST(WhitelistCheckTest, EntriesSplitAtAnyMixOfSeparatorsAndCheckedInOrder) {
  // A row without a stored value expects a rejection that names the entry in `invalid`; in
  // accepted rows that text is empty.
  struct Row {
    const char* typed;
    std::optional<QString> stored;
    const char* invalid;
  };
  const std::vector<Row> rows = {
      {"1.1.1.1; 2.2.2.2  3.3.3.3", QStringLiteral("1.1.1.1,2.2.2.2,3.3.3.3"), ""},
      {" 10.0.0.1\n192.168.0.0/16,,10.0.0.1 ", QStringLiteral("10.0.0.1,192.168.0.0/16,10.0.0.1"),
       ""},
      {"fe80::1/64 ::1 2001:db8:: 1:2:3:4:5:6:7:8/128",
       QStringLiteral("fe80::1/64,::1,2001:db8::,1:2:3:4:5:6:7:8/128"), ""},
      {"0.0.0.0/32 255.255.255.255/1", QStringLiteral("0.0.0.0/32,255.255.255.255/1"), ""},
      {"   ", QString(), ""},
      {"1.2.3.04", std::nullopt, "1.2.3.04"},
      {"1.2.3.4/0", std::nullopt, "1.2.3.4/0"},
      {"1.2.3.4/33", std::nullopt, "1.2.3.4/33"},
      {"fe80::1/129", std::nullopt, "fe80::1/129"},
      {"1.1.1.1 256.1.1.1 x", std::nullopt, "256.1.1.1"},
      {"1:2:3", std::nullopt, "1:2:3"},
      {"example.com", std::nullopt, "example.com"},
  };
  for (const auto& row : rows) {
    const WhitelistCheck check = checkWhitelist(QString::fromLatin1(row.typed));
    EXPECT_EQ(check.value, row.stored) << row.typed;
    EXPECT_EQ(check.invalidEntry, QString::fromLatin1(row.invalid)) << row.typed;
  }
  EXPECT_EQ(whitelistFieldText(QStringLiteral("10.0.0.1,192.168.0.0/16"), QString()),
            QStringLiteral("10.0.0.1\n192.168.0.0/16"));
  // The stored "," equals the default and must show as nothing, not as the line break a split
  // would give.
  EXPECT_EQ(whitelistFieldText(QStringLiteral(","), QStringLiteral(",")), QString());
}

TEST_F(ShellDialogsTest, WhitelistOpensOneEntryPerLineAndStoresTheCheckedEntries) {
  // Stored before the dialog is opened, because the option is read at opening.
  standin::setOption(standin::OptionStore::Machine, "whitelist", "10.0.0.1,192.168.0.0/16");
  int saved = 0;
  changeWhiteList(ctx(), [&] { ++saved; });
  // The dialog appears after the core has answered the read, so one look may be too early; the
  // test pumps until it is there.
  ASSERT_TRUE(pumpUntil([&] { return dialog() != nullptr; }));
  auto* field = dialog()->findChild<QPlainTextEdit*>(QStringLiteral("WhitelistField"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->toPlainText(), QStringLiteral("10.0.0.1\n192.168.0.0/16"));
  EXPECT_TRUE(field->isEnabled());
  EXPECT_EQ(buttonTexts(dialog()),
            (std::vector<QString>{QStringLiteral("Cancel"), QStringLiteral("Clear"),
                                  QStringLiteral("OK")}));
  // Mixes "; " and a double blank, so the stored value shows that each run of separators became
  // one comma.
  field->setPlainText(QStringLiteral("1.1.1.1; 2.2.2.2  3.3.3.3"));
  standin::clearJournal();
  press(dialog(), "OK");
  ASSERT_TRUE(pumpUntil([&] { return saved == 1; }));
  EXPECT_EQ(standin::option(standin::OptionStore::Machine, "whitelist"), "1.1.1.1,2.2.2.2,3.3.3.3");
  EXPECT_EQ(dialog(), nullptr);
}

TEST_F(ShellDialogsTest, InvalidWhitelistEntryIsShownAndNothingIsStored) {
  int saved = 0;
  changeWhiteList(ctx(), [&] { ++saved; });
  ASSERT_TRUE(pumpUntil([&] { return dialog() != nullptr; }));
  auto* field = dialog()->findChild<QPlainTextEdit*>(QStringLiteral("WhitelistField"));
  auto* error = dialog()->findChild<QLabel*>(QStringLiteral("WhitelistError"));
  EXPECT_EQ(error->text(), QString());
  // A valid address stands before each bad one, so the message must pick out the bad entry, and
  // the valid one must not be stored alone. The same dialog serves all four rounds, which also
  // shows that a rejected entry does not lock it.
  for (const char* entry : {"1.2.3.04", "1.2.3.4/0", "1.2.3.4/33", "fe80::1/129"}) {
    field->setPlainText(QStringLiteral("10.0.0.1 ") + QString::fromLatin1(entry));
    // Cleared in every round, so the count of 0 below covers this press alone.
    standin::clearJournal();
    press(dialog(), "OK");
    EXPECT_EQ(error->text(),
              translate(ctx(), QStringLiteral("Invalid IP")) + u' ' + QString::fromLatin1(entry));
    EXPECT_EQ(calls("main_set_option"), 0);
    EXPECT_NE(dialog(), nullptr);
  }
  EXPECT_EQ(saved, 0);
}

// Runs with the custom client flag off and on, because the value stored for an empty whitelist
// depends on it.
class WhitelistBuilds : public ShellDialogsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WhitelistBuilds, EmptyFieldAndClearStoreTheBuildsEmptyValue) {
  const bool custom = GetParam();
  standin::setBuildFlag("is_custom_client", custom);
  const std::string empty = custom ? "," : "";
  // The two buttons get there by different ways: "OK" checks the blank text and replaces the empty
  // result, while "Clear" does not look at the field.
  for (const char* action : {"OK", "Clear"}) {
    // Set anew in each round, because the round before has stored the empty value.
    standin::setOption(standin::OptionStore::Machine, "whitelist", "10.0.0.1");
    changeWhiteList(ctx(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return dialog() != nullptr; }));
    dialog()
        ->findChild<QPlainTextEdit*>(QStringLiteral("WhitelistField"))
        ->setPlainText(QStringLiteral("  \n "));
    standin::clearJournal();
    press(dialog(), action);
    // The dialog closes after the write has come back, so its absence is the sign that the value
    // was sent.
    ASSERT_TRUE(pumpUntil([&] { return dialog() == nullptr; }));
    EXPECT_EQ(sentTexts("main_set_option"), std::vector<std::string>{"whitelist=" + empty})
        << action;
    // Reopened, the field is empty.
    changeWhiteList(ctx(), nullptr);
    // The reopened dialog reads back what was just stored, so this covers the way from the stored
    // "," to an empty field.
    ASSERT_TRUE(pumpUntil([&] { return dialog() != nullptr; }));
    EXPECT_EQ(dialog()->findChild<QPlainTextEdit*>(QStringLiteral("WhitelistField"))->toPlainText(),
              QString());
    // Leaves no dialog open for the next round, whose wait for a new one would otherwise end at
    // once.
    press(dialog(), "Cancel");
  }
}

INSTANTIATE_TEST_SUITE_P(CustomOrNot, WhitelistBuilds, ::testing::Bool());

TEST_F(ShellDialogsTest, FixedWhitelistIsReadOnlyWithOnlyCancel) {
  // Must come before the opening, since the dialog looks at it once and sets both the field and
  // the buttons by it.
  standin::setOptionFixed("whitelist");
  changeWhiteList(ctx(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return dialog() != nullptr; }));
  EXPECT_FALSE(dialog()->findChild<QPlainTextEdit*>(QStringLiteral("WhitelistField"))->isEnabled());
  EXPECT_EQ(buttonTexts(dialog()), std::vector<QString>{QStringLiteral("Cancel")});
  // Enter makes a line in the field, never a submit.
  EXPECT_FALSE(dialog()->hasSubmit());
}

// ---- the unlock PIN --------------------------------------------------------------

TEST_F(ShellDialogsTest, PinEntriesThatDifferNeverReachTheCore) {
  int successes = 0;
  changeUnlockPinDialog(ctx(), QStringLiteral("1234"), [&] { ++successes; });
  // This dialog waits for no reply from the core, so the pump inside dialog() is enough.
  CustomAlertDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  auto* pin = d->findChild<DialogTextField*>(QStringLiteral("PinField"));
  auto* confirm = d->findChild<DialogTextField*>(QStringLiteral("PinConfirmationField"));
  EXPECT_EQ(pin->titleLabel()->text(), QStringLiteral("PIN"));
  EXPECT_EQ(pin->text(), QStringLiteral("1234"));
  EXPECT_EQ(pin->lineEdit()->echoMode(), QLineEdit::Password);
  EXPECT_GT(pin->lineEdit()->maxLength(), 0);
  EXPECT_EQ(pin->lineEdit()->maxLength(), confirm->lineEdit()->maxLength());
  // One character longer than the "1234" still in the first field, so the two differ after
  // trimming as well.
  confirm->lineEdit()->setText(QStringLiteral("12345"));
  standin::clearJournal();
  press(d, "OK");
  EXPECT_EQ(confirm->errorText(),
            translate(ctx(), QStringLiteral("The confirmation is not identical.")));
  // The mismatch belongs to the second field; the first one stays without an error.
  EXPECT_EQ(pin->errorText(), std::nullopt);
  EXPECT_EQ(calls("main_set_unlock_pin"), 0);
  EXPECT_EQ(successes, 0);
  EXPECT_NE(dialog(), nullptr);
}

TEST_F(ShellDialogsTest, EmptyPinsClearThePinAndACoreErrorShowsUnderTheFirstField) {
  // Capturing starts before the dialog is opened, so the check at the end covers the failed
  // attempt as well as the successful one.
  bridge::testing::LogCapture log;
  int successes = 0;
  changeUnlockPinDialog(ctx(), QStringLiteral("98765"), [&] { ++successes; });
  CustomAlertDialog* d = dialog();
  auto* pin = d->findChild<DialogTextField*>(QStringLiteral("PinField"));
  auto* confirm = d->findChild<DialogTextField*>(QStringLiteral("PinConfirmationField"));
  // A reply with text is an error key for the dialog. Both fields still hold "98765" and agree, so
  // the press does reach the core.
  standin::setHandler("main_set_unlock_pin",
                      [](const standin::Call&) { return standin::Reply::of("Too short"); });
  press(d, "OK");
  EXPECT_EQ(pin->errorText(), translate(ctx(), QStringLiteral("Too short")));
  EXPECT_EQ(successes, 0);
  standin::setHandler("main_set_unlock_pin",
                      [](const standin::Call&) { return standin::Reply::of(""); });
  // Two blanks and an empty field are equal once trimmed, so the empty PIN is sent and not a
  // mismatch shown.
  pin->lineEdit()->setText(QStringLiteral("  "));
  confirm->lineEdit()->clear();
  standin::clearJournal();
  press(d, "OK");
  // The journal was cleared after the refused attempt, so this is the one call of the second
  // press.
  EXPECT_EQ(sentTexts("main_set_unlock_pin"), std::vector<std::string>{""});
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_FALSE(log.contains(QStringLiteral("98765")));
}

TEST_F(ShellDialogsTest, CheckingThePinShowsWrongPinUntilItMatches) {
  int passes = 0;
  checkUnlockPinDialog(ctx(), QStringLiteral("2468"), [&] { ++passes; });
  CustomAlertDialog* d = dialog();
  auto* field = d->findChild<PasswordWidget*>(QStringLiteral("CheckPinField"));
  ASSERT_NE(field, nullptr);
  field->lineEdit()->setText(QStringLiteral("1357"));
  press(d, "OK");
  EXPECT_EQ(field->field()->errorText(), translate(ctx(), QStringLiteral("Wrong PIN")));
  // A second press with the same wrong text shows that a failed attempt neither closes the dialog
  // nor runs the callback.
  press(d, "OK");
  EXPECT_EQ(passes, 0);
  // Tests two things at once: the blanks are trimmed before the comparison, and Return submits
  // without a click on the button.
  field->lineEdit()->setText(QStringLiteral(" 2468 "));
  field->lineEdit()->setFocus();
  QTest::keyClick(field->lineEdit(), Qt::Key_Return);
  pumpPending();
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(dialog(), nullptr);
}

// ---- adding peers to an address book ----------------------------------------------

TEST_F(ShellDialogsTest, OnePersonalBookAddsAtOnceWithoutSecrets) {
  // The peer carries its password twice, as a field of its own and in the map, and a hash in the
  // map as well; neither key may be in what the book receives.
  addPeersToAbDialog(ctx(), {{QStringLiteral("123"), QStringLiteral("secret"), peerMap("123")}});
  pumpPending();
  EXPECT_EQ(dialog(), nullptr);
  ASSERT_EQ(ab->added.size(), 1u);
  EXPECT_EQ(ab->added[0].name, QStringLiteral("My address book"));
  ASSERT_EQ(ab->added[0].peers.size(), 1u);
  const auto& map = ab->added[0].peers[0];
  EXPECT_EQ(map.find("password"), nullptr);
  EXPECT_EQ(map.find("hash"), nullptr);
  ASSERT_NE(map.find("id"), nullptr);
  EXPECT_EQ(map.find("username")->as_string(), "u");
  EXPECT_EQ(toasts(), std::vector<QString>{translate(ctx(), QStringLiteral("Successful"))});

  // Lets the success toast run out, so the toast found next belongs to the second call.
  window->clock->advance(kToastMs);
  // From here on the fake refuses the peers, and its text must appear unchanged in a toast with
  // the error background.
  ab->addError = QStringLiteral("no such addressbook: My address book");
  addPeersToAbDialog(ctx(), {{QStringLiteral("123"), QString(), peerMap("123")}});
  pumpPending();
  ASSERT_NE(currentTextToast(ctx()), nullptr);
  EXPECT_EQ(qobject_cast<QLabel*>(currentTextToast(ctx()))->text(), *ab->addError);
  auto* box = dynamic_cast<ToastBox*>(currentTextToast(ctx()));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->background(), QColor::fromRgba(kErrorToastColor));
}

TEST_F(ShellDialogsTest, AddressBookTabNeverOffersItsBookAndNoneLeftOpensNothing) {
  bridge::testing::LogCapture log;
  ab->books = {QStringLiteral("My address book"), QStringLiteral("Team")};
  ab->current = QStringLiteral("Team");
  // The only writable book is the current one. On the address book tab that book is left out, so
  // no candidate remains and a log line takes the place of a dialog.
  ab->writable = {QStringLiteral("Team")};
  tabs->tab = kAddressBookTab;
  addPeersToAbDialog(ctx(), {{QStringLiteral("1"), QString(), peerMap("1")}});
  pumpPending();
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_TRUE(ab->added.empty());
  EXPECT_TRUE(log.contains(QStringLiteral("no address book to add peers to, should not happen")));

  // Three writable books less the current "Team" leave two, in the order of the list.
  ab->writable = {QStringLiteral("My address book"), QStringLiteral("Team"), QStringLiteral("Ops")};
  addPeersToAbDialog(ctx(), {{QStringLiteral("1"), QString(), peerMap("1")}});
  ASSERT_NE(dialog(), nullptr);
  auto* combo = dialog()->findChild<QComboBox*>(QStringLiteral("AddressBookChoice"));
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->count(), 2);
  // The first entry shows the translated name, so the choice cannot be matched by the raw book
  // name alone.
  EXPECT_EQ(combo->itemText(0), QStringLiteral("My book (translated)"));
  EXPECT_EQ(combo->itemText(1), QStringLiteral("Ops"));
  // The current book is not offered: the first candidate is chosen.
  EXPECT_EQ(combo->currentText(), QStringLiteral("My book (translated)"));
  combo->setCurrentIndex(1);
  press(dialog(), "OK");
  ASSERT_EQ(ab->added.size(), 1u);
  EXPECT_EQ(ab->added[0].name, QStringLiteral("Ops"));
  EXPECT_EQ(dialog(), nullptr);
}

TEST_F(ShellDialogsTest, TypedBookNameNotOfferedGivesARedToastAndKeepsTheDialog) {
  ab->books = {QStringLiteral("My address book"), QStringLiteral("Team")};
  ab->writable = ab->books;
  addPeersToAbDialog(ctx(), {{QStringLiteral("1"), QString(), peerMap("1")}});
  ASSERT_NE(dialog(), nullptr);
  auto* combo = dialog()->findChild<QComboBox*>(QStringLiteral("AddressBookChoice"));
  EXPECT_EQ(combo->currentText(), QStringLiteral("My book (translated)"));
  // The choice can be edited, so the text may name a book that is not in the list. The add must
  // stop before the model is called.
  combo->lineEdit()->setText(QStringLiteral("Nobody's"));
  press(dialog(), "OK");
  EXPECT_TRUE(ab->added.empty());
  ASSERT_NE(currentTextToast(ctx()), nullptr);
  EXPECT_EQ(qobject_cast<QLabel*>(currentTextToast(ctx()))->text(),
            QStringLiteral("illegal address book name: Nobody's"));
  EXPECT_NE(dialog(), nullptr);
}

// The book choice is a line with an arrow at its end: its drop-down part
// draws no box of its own (a raised frame stood out at the line's end), and
// the arrow is in the theme's text colour, light or dark.
TEST_F(ShellDialogsTest, TheBookChoiceDrawsOnlyItsLineAndArrow) {
  ab->books = {QStringLiteral("My address book"), QStringLiteral("Team")};
  ab->writable = ab->books;
  for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    // Set before the dialog is opened, so it is built with the colours of this mode.
    MyTheme::of(ctx()).setViewMode(mode);
    const QColor text = look::theme(ctx()).colorScheme.onSurface;
    SCOPED_TRACE(text.name().toStdString());
    addPeersToAbDialog(ctx(), {{QStringLiteral("1"), QString(), peerMap("1")}});
    ASSERT_NE(dialog(), nullptr);
    auto* combo = dialog()->findChild<QComboBox*>(QStringLiteral("AddressBookChoice"));
    ASSERT_NE(combo, nullptr);
    const QImage shot = combo->grab().toImage();
    // A point near the top middle serves as the background colour, away from the arrow at the end
    // and the line at the bottom.
    const QColor background = shot.pixelColor(shot.width() / 2, 1);
    // Sum of the three channel differences, from 0 for equal colours to 765 for black against
    // white.
    auto distance = [](const QColor& a, const QColor& b) {
      return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
             std::abs(a.blue() - b.blue());
    };
    // Nothing but the arrow in the end part above the line: no frame edges.
    int edges = 0;
    int arrow = 0;
    // The bottom three rows are left out, because the line itself is drawn there.
    for (int y = 0; y < shot.height() - 3; ++y) {
      // A frame would show in the last three columns. The 27 columns before them are searched for
      // the arrow; pixels within 90 of the text colour count as part of it.
      for (int x = shot.width() - 3; x < shot.width(); ++x)
        edges += distance(shot.pixelColor(x, y), background) > 60;
      for (int x = shot.width() - 30; x < shot.width() - 3; ++x)
        arrow += distance(shot.pixelColor(x, y), text) < 90;
    }
    EXPECT_EQ(edges, 0);
    // The lower bound shows that an arrow is drawn at all, and in this mode's text colour.
    EXPECT_GE(arrow, 6);
    press(dialog(), "Cancel");
    ASSERT_EQ(dialog(), nullptr);
  }
}

TEST_F(ShellDialogsTest, PressesWhileAddingAreIgnoredAndAFailureKeepsTheDialog) {
  ab->books = {QStringLiteral("My address book"), QStringLiteral("Team")};
  ab->writable = ab->books;
  // Keeps the add open, so the second press arrives while the first is still running.
  ab->pendingAdd = std::make_shared<Task<std::optional<QString>>::State>();
  addPeersToAbDialog(ctx(), {{QStringLiteral("1"), QString(), peerMap("1")}});
  CustomAlertDialog* d = dialog();
  press(d, "OK");
  press(d, "OK");
  // The fake records a call on arrival, so a second add would already show here.
  EXPECT_EQ(ab->added.size(), 1u);
  EXPECT_TRUE(d->findChild<QWidget*>(QStringLiteral("DialogProgress"))->isVisible());
  // A text completes the add as a failure: the progress goes, the dialog stays for another try,
  // and the text becomes the toast.
  ab->pendingAdd->complete(QStringLiteral("the server refused"));
  pumpPending();
  EXPECT_NE(dialog(), nullptr);
  EXPECT_FALSE(d->findChild<QWidget*>(QStringLiteral("DialogProgress"))->isVisible());
  EXPECT_EQ(qobject_cast<QLabel*>(currentTextToast(ctx()))->text(),
            QStringLiteral("the server refused"));
}

// ---- shared password, rename, note, tags, delete ------------------------------------

TEST_F(ShellDialogsTest, SharedPasswordOkAndEnterAreInertWhileEmpty) {
  ab->current = QStringLiteral("Team");
  setSharedAbPasswordDialog(ctx(), QStringLiteral("Team"),
                            {QStringLiteral("77"), QString(), peerMap("77")});
  CustomAlertDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("DialogTitle"))->text(),
            translate(ctx(), QStringLiteral("Set shared password")));
  EXPECT_EQ(button(d, QStringLiteral("Remove")), nullptr);
  // Expected here, where the current book is the shared "Team"; the test with the personal book
  // current expects no such warning.
  EXPECT_NE(d->findChild<QWidget*>(QStringLiteral("ShareWarning")), nullptr);
  auto* field = d->findChild<QLineEdit*>(QStringLiteral("SharedPasswordField"));
  QPushButton* ok = button(d, QStringLiteral("OK"));
  EXPECT_FALSE(ok->isEnabled());
  field->setFocus();
  // Return does not go through the disabled button, so it needs this check of its own.
  QTest::keyClick(field, Qt::Key_Return);
  pumpPending();
  EXPECT_TRUE(ab->passwords.empty());
  // Typed key by key, as a user would, and the button must become enabled by that alone.
  QTest::keyClicks(field, QStringLiteral("n3w"));
  EXPECT_TRUE(ok->isEnabled());
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  QTest::keyClick(field, Qt::Key_Return);
  pumpPending();
  ASSERT_EQ(ab->passwords.size(), 1u);
  EXPECT_EQ(ab->passwords[0],
            (QStringList{QStringLiteral("Team"), QStringLiteral("77"), QStringLiteral("n3w")}));
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(toasts(), std::vector<QString>{translate(ctx(), QStringLiteral("Successful"))});
}

TEST_F(ShellDialogsTest, OkCheckMarkIsDrawnInTheButtonsTextColour) {
  setSharedAbPasswordDialog(ctx(), QStringLiteral("Team"),
                            {QStringLiteral("77"), QString(), peerMap("77")});
  CustomAlertDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  QPushButton* ok = button(d, QStringLiteral("OK"));
  ASSERT_NE(ok, nullptr);
  ASSERT_FALSE(ok->icon().isNull());
  // On a light button the mark turns dark, so it stays visible.
  ok->setStyleSheet(QStringLiteral("QPushButton { background: #EEEEEE; color: #202020; }"));
  // The button starts disabled because the password field is empty. It is enabled here so that the
  // mark is measured in its normal state.
  ok->setEnabled(true);
  // Lets the style change reach the button before the colour of its mark is read.
  QCoreApplication::processEvents();
  EXPECT_LE(testing::channelDistance(testing::iconInk(ok), 0xFF202020), 8);
  // The opposite case on the same button: the mark must follow a second change and not keep the
  // first colour.
  ok->setStyleSheet(QStringLiteral("QPushButton { background: #1565C0; color: #FFFFFF; }"));
  QCoreApplication::processEvents();
  EXPECT_LE(testing::channelDistance(testing::iconInk(ok), 0xFFFFFFFF), 8);
}

TEST_F(ShellDialogsTest, SharedPasswordRemoveSetsTheEmptyPasswordAndAFailureStillCloses) {
  // The model reports failure. The dialog must close all the same, but without the success toast.
  ab->passwordOk = false;
  setSharedAbPasswordDialog(ctx(), QStringLiteral("My address book"),
                            {QStringLiteral("5"), QStringLiteral("old"), peerMap("5")});
  CustomAlertDialog* d = dialog();
  EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("DialogTitle"))->text(),
            translate(ctx(), QStringLiteral("Change Password")));
  EXPECT_EQ(d->findChild<QWidget*>(QStringLiteral("ShareWarning")), nullptr);
  press(d, "Remove");
  ASSERT_EQ(ab->passwords.size(), 1u);
  // "Remove" is a change to the empty password, sent through the same model call as a new one.
  EXPECT_EQ(ab->passwords[0].at(2), QString());
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_TRUE(toasts().empty());
}

TEST_F(ShellDialogsTest, RenameKeepsARejectedNameAndCancelRunsOnCancelFirst) {
  std::vector<QString> submitted;
  std::vector<std::string> order;
  // This validator turns down blank text; the dialog further down is opened without one.
  renameDialog(
      ctx(), QStringLiteral("old"), [&](QString name) { submitted.push_back(name); },
      {.validator = [](const QString& text) -> std::optional<QString> {
         if (text.trimmed().isEmpty()) return QStringLiteral("Can not be empty");
         return std::nullopt;
       },
       .onCancel =
           [&] { order.push_back(dialogs().empty() ? "onCancel after close" : "onCancel"); }});
  CustomAlertDialog* d = dialog();
  auto* field = d->findChild<DialogTextField*>(QStringLiteral("RenameField"));
  EXPECT_EQ(field->text(), QStringLiteral("old"));
  field->lineEdit()->setText(QStringLiteral("   "));
  press(d, "OK");
  EXPECT_TRUE(submitted.empty());
  EXPECT_EQ(field->errorText(), QStringLiteral("Can not be empty"));
  EXPECT_NE(dialog(), nullptr);
  // The blanks at both ends are gone in the submitted name, while the one in the middle stays.
  field->lineEdit()->setText(QStringLiteral("  new name "));
  press(d, "OK");
  EXPECT_EQ(submitted, std::vector<QString>{QStringLiteral("new name")});
  EXPECT_EQ(dialog(), nullptr);

  renameDialog(ctx(), QStringLiteral("old"), [&](QString name) { submitted.push_back(name); },
               {.onCancel = [&] {
                 // dialogs() pumps first, so a close requested before the callback would already
                 // have taken effect and be recorded as "onCancel after close".
                 order.push_back(dialogs().empty() ? "onCancel after close" : "onCancel");
               }});
  press(dialog(), "Cancel");
  // A single entry also shows that the first dialog, closed with "OK", did not run its onCancel.
  EXPECT_EQ(order, std::vector<std::string>{"onCancel"});
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(submitted.size(), 1u);
}

TEST_F(ShellDialogsTest, NoteStopsAtThreeHundredCharacters) {
  ab->notes[QStringLiteral("42")] = QStringLiteral("first");
  editAbPeerNoteDialog(ctx(), QStringLiteral("42"));
  CustomAlertDialog* d = dialog();
  auto* edit = d->findChild<QPlainTextEdit*>(QStringLiteral("NoteEdit"));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->toPlainText(), QStringLiteral("first"));
  // The typed text must go behind "first", so its five characters count towards the limit.
  edit->moveCursor(QTextCursor::End);
  // 5 characters are there and 310 are typed; 295 fit, and the last 15 are dropped to stop at 300.
  QTest::keyClicks(edit, QString(310, u'x'));
  EXPECT_EQ(edit->toPlainText().size(), kNoteMaxLength);
  EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("NoteCounter"))->text(),
            QStringLiteral("300/300"));
  // Notes are stored as typed: unlike a new name, the outer blanks and the line break are kept.
  edit->setPlainText(QStringLiteral(" kept as typed \n"));
  press(d, "OK");
  ASSERT_EQ(ab->changedNotes.size(), 1u);
  EXPECT_EQ(ab->changedNotes[0],
            std::make_pair(QStringLiteral("42"), QStringLiteral(" kept as typed \n")));
  EXPECT_EQ(dialog(), nullptr);
}

// The note field is as tall as its lines, one to three, in the font the
// window's theme draws it in; a longer note scrolls.
TEST_F(ShellDialogsTest, NoteFieldGrowsFromOneToThreeLines) {
  // Applied before the dialog is opened, since the line height comes from the theme's font.
  applyTheme(window->root.get(), makeLightTheme());
  editAbPeerNoteDialog(ctx(), QStringLiteral("42"));
  CustomAlertDialog* d = dialog();
  auto* edit = d->findChild<QPlainTextEdit*>(QStringLiteral("NoteEdit"));
  ASSERT_NE(edit, nullptr);
  struct Row {
    const char* text;
    int shown;
    bool scrolls;
  };
  // Five lines show three and scroll. The empty text comes last, to check that the field shrinks
  // again to one line.
  const std::vector<Row> rows = {{"one", 1, false},
                                 {"one\ntwo", 2, false},
                                 {"one\ntwo\nthree", 3, false},
                                 {"1\n2\n3\n4\n5", 3, true},
                                 {"", 1, false}};
  std::vector<int> heights;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    edit->setPlainText(QString::fromLatin1(row.text));
    pumpPending();
    const int line = edit->fontMetrics().lineSpacing();
    // The height may exceed the lines shown, but by less than one more line: at a spacing of 16,
    // two lines allow 32 to 47.
    EXPECT_GE(edit->viewport()->height(), row.shown * line);
    EXPECT_LT(edit->viewport()->height(), (row.shown + 1) * line);
    EXPECT_EQ(edit->verticalScrollBar()->isVisible(), row.scrolls);
    heights.push_back(edit->height());
  }
  EXPECT_LT(heights[0], heights[1]);
  EXPECT_LT(heights[1], heights[2]);
  EXPECT_EQ(heights[2], heights[3]);
  EXPECT_EQ(heights[4], heights[0]);
}

TEST_F(ShellDialogsTest, TagChipsToggleTheSelectionAndOkSubmitsIt) {
  ab->tags = {QStringLiteral("work"), QStringLiteral("home"), QStringLiteral("lab")};
  std::vector<QStringList> submitted;
  // The submit task stays open until the test completes it, so the second press on "OK" falls into
  // the wait.
  auto pending = std::make_shared<Task<void>::State>();
  editAbTagDialog(ctx(), {QStringLiteral("home")}, [&, pending](QStringList tags) {
    submitted.push_back(tags);
    return Task<void>(pending);
  });
  CustomAlertDialog* d = dialog();
  const auto chips = d->findChildren<QWidget*>(QStringLiteral("TagChip"));
  ASSERT_EQ(chips.size(), 3);
  QTest::mouseClick(chips[2], Qt::LeftButton);  // lab on
  QTest::mouseClick(chips[1], Qt::LeftButton);  // home off
  QTest::mouseClick(chips[0], Qt::LeftButton);  // work on
  press(d, "OK");
  press(d, "OK");
  ASSERT_EQ(submitted.size(), 1u);
  // The selection goes from home to home, lab, then lab, then lab, work: the submitted order is
  // the order of selecting, not that of the tag list.
  EXPECT_EQ(submitted[0], (QStringList{QStringLiteral("lab"), QStringLiteral("work")}));
  EXPECT_NE(dialog(), nullptr);
  // Until this point the dialog was still open; it closes when the caller's task has finished.
  pending->complete();
  pumpPending();
  EXPECT_EQ(dialog(), nullptr);
}

TEST_F(ShellDialogsTest, DeleteConfirmationWaitsForTheActionThenCloses) {
  int deleted = 0;
  deleteConfirmDialog(
      ctx(),
      [&] {
        ++deleted;
        // Already finished when returned, so the pump inside press() is enough to see the dialog
        // close.
        return bridge::readyTask();
      },
      QStringLiteral("Delete \"Office Mac\"?"));
  CustomAlertDialog* d = dialog();
  EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("DialogTitle"))->text(),
            QStringLiteral("Delete \"Office Mac\"?"));
  EXPECT_EQ(buttonTexts(d), (std::vector<QString>{QStringLiteral("Cancel"), QStringLiteral("OK")}));
  press(d, "OK");
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(dialog(), nullptr);
}

// ---- the toast facility ----------------------------------------------------------------

TEST_F(ShellDialogsTest, OneTextToastAtATimeClosedByItsTimeOrAClick) {
  // Given a time of its own, so it would still be showing if the next toast did not replace it.
  showTextToast(ctx(), QStringLiteral("first"), {.durationMs = 3000});
  showErrorToast(ctx(), QStringLiteral("second"));
  pumpPending();
  EXPECT_EQ(toasts(), std::vector<QString>{QStringLiteral("second")});
  // The error toast was given no time, so the default one must end it.
  window->clock->advance(kTextToastMs);
  pumpPending();
  EXPECT_EQ(currentTextToast(ctx()), nullptr);
  EXPECT_TRUE(toasts().empty());

  // The clock is not advanced again, so the click alone can close this toast.
  showTextToast(ctx(), QStringLiteral("click me"));
  pumpPending();
  QWidget* toast = currentTextToast(ctx());
  ASSERT_NE(toast, nullptr);
  // The click lands on the page under the toast, where the toast shows.
  const QPoint onToast = window->page->mapFromGlobal(toast->mapToGlobal(toast->rect().center()));
  QTest::mouseClick(window->page, Qt::LeftButton, {}, onToast);
  pumpPending();
  EXPECT_EQ(currentTextToast(ctx()), nullptr);
}

TEST_F(ShellDialogsTest, LoadingToastBlocksUntilClosed) {
  auto close = showLoadingToast(ctx());
  pumpPending();
  ASSERT_FALSE(window->rootLayer->entryWidgets().empty());
  EXPECT_EQ(window->rootLayer->entryWidgets().back()->objectName(), QStringLiteral("LoadingToast"));
  // While the loading toast is up, the root layer takes the mouse events itself, which keeps them
  // from the page below.
  EXPECT_FALSE(window->rootLayer->testAttribute(Qt::WA_TransparentForMouseEvents));
  close();
  // Closing a second time must have no effect.
  close();
  pumpPending();
  EXPECT_TRUE(window->rootLayer->entryWidgets().empty());
}

}  // namespace
}  // namespace tellmora::common
