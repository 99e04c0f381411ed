// The session dialogs through their widgets: typing into the fields reaches
// the dialog's state, the buttons and Enter do its effects, tags are the
// overlay manager's, and the note field takes Enter and Escape itself.
#include "common/widgets/session_dialog_view.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/radio_row.h"
#include "common/widgets/setting_widgets.h"

#include "bridge/quorvex_impl.h"
#include "common/widgets/testing/session_hub_window.h"
#include "models/connection_dialogs.h"
#include "models/session_note.h"
#include "testing/user_input.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;

// Collects the text of one argument from each journal entry for `op`, in journal order. An empty
// result can mean that the call was not made or that it had no argument of that name. std::get
// throws when the recorded value is not a string, so this suits text arguments.
std::vector<std::string> sent(const std::string& op, const std::string& arg) {
  std::vector<std::string> values;
  for (const auto& e : standin::journal()) {
    if (e.symbol != "wire_" + op) continue;
    for (const auto& a : e.args) {
      if (a.name == arg) values.push_back(std::get<std::string>(a.value));
    }
  }
  return values;
}

// Gives each test its own connected, shown window. A failed ASSERT in SetUp keeps the test body
// from running, so the bodies use `w` without checking it.
class SessionDialogViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w = std::make_unique<testing::SessionHubWindow>();
    ASSERT_TRUE(w->connected);
    // Shown and active, not just built: QApplication::focusWidget() names a widget while one of
    // the application's windows is active, and the focus test reads it.
    ASSERT_TRUE(w->window->showActive());
  }
  void TearDown() override { w.reset(); }
  // Finds the line edit inside a named field of the top dialog, as the object name sits on the
  // wrapping widget. Returns null when the field or its edit is missing. A dialog must already be
  // open, because top() is dereferenced unchecked.
  QLineEdit* edit(const char* name) {
    QWidget* field = w->top()->findChild<QWidget*>(QLatin1String(name));
    return field ? field->findChild<QLineEdit*>() : nullptr;
  }
  std::unique_ptr<testing::SessionHubWindow> w;
};

TEST_F(SessionDialogViewTest, PasswordDialogTypedThroughItsFields) {
  w->msgbox(QStringLiteral("session-login-password"), QString(), QString());
  // A fatal check, because edit() below dereferences top().
  ASSERT_TRUE(pumpUntil([&] { return w->top() != nullptr; }));
  QLineEdit* user = edit("OsUsernameField");
  QLineEdit* password = edit("PasswordField");
  ASSERT_TRUE(user && password);
  // Empty user name: the error shows, and goes at the first change.
  QTest::mouseClick(w->button(QStringLiteral("OK")), Qt::LeftButton);
  auto* error = w->top()->findChild<QLabel*>(QStringLiteral("FieldError"));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), QStringLiteral("Empty Username"));
  // Typed with blanks around it on purpose: the login checked below must carry "me", not " me ".
  QTest::keyClicks(user, QStringLiteral(" me "));
  EXPECT_FALSE(error->isVisible());
  // A password of blanks: nothing happens.
  QTest::keyClicks(password, QStringLiteral("   "));
  // Return is pressed in the password field, so this goes the keyboard way to submit; the first
  // attempt above used the OK button.
  QTest::keyClick(password, Qt::Key_Return);
  pumpPending();
  EXPECT_TRUE(sent("session_login", "password").empty());
  // Removes the three blanks, or the next attempt would send "   pw".
  password->clear();
  QTest::keyClicks(password, QStringLiteral("pw"));
  QTest::keyClick(password, Qt::Key_Return);
  pumpPending();
  // Comparing the whole list also checks the count: a second login, or one sent by the refused
  // attempt, would add an entry.
  EXPECT_EQ(sent("session_login", "password"), (std::vector<std::string>{"pw"}));
  EXPECT_EQ(sent("session_login", "osUsername"), (std::vector<std::string>{"me"}));
  // The loading dialog replaced it.
  ASSERT_NE(w->top(), nullptr);
  // Reading a property that was never set gives an invalid QVariant, whose toBool() is false, so a
  // dialog without the mark passes here.
  EXPECT_FALSE(w->top()->property("sessionDialog").toBool());
}

// The first field has the focus as the dialog opens (or as the account part
// appears), and an invalid OK sends it back to the field in error. Clicks and
// keys go through the shown window.
TEST_F(SessionDialogViewTest, TheFirstFieldHasTheFocusAndAnErrorBringsItBack) {
  QWidget* root = w->window->root.get();
  // Accepts the field itself or a widget inside it, since a named field wraps the line edit that
  // really takes the keys. A null field, or no focus anywhere, counts as not focused.
  auto focusedIn = [](QWidget* field) {
    QWidget* focused = QApplication::focusWidget();
    return field && focused && (focused == field || field->isAncestorOf(focused));
  };
  auto named = [this](const char* name) {
    return w->top()->findChild<QWidget*>(QLatin1String(name));
  };

  // The OS account re-login: its Username is empty.
  w->msgbox(QStringLiteral("session-re-login"), QString(), QString());
  ASSERT_TRUE(pumpUntil([&] { return w->top() != nullptr && w->button(QStringLiteral("OK")); }));
  pumpPending();
  EXPECT_TRUE(focusedIn(named("OsUsernameField")));
  tellmora::testing::click(w->button(QStringLiteral("OK")));
  pumpPending();
  EXPECT_TRUE(focusedIn(named("OsUsernameField")));  // "Empty Username"
  // The text is sent to the window's root and not to the field, so it lands wherever the focus is;
  // finding "me" in the user name shows that the focus is real.
  tellmora::testing::typeText(root, QStringLiteral("me"));
  EXPECT_EQ(edit("OsUsernameField")->text(), QStringLiteral("me"));
  // Clears the first dialog, so that top() below refers to the elevation dialogs.
  w->hub->dialogManager().dismissAll();
  pumpPending();

  // The elevation request: the account's Username when "logon" is chosen.
  w->msgbox(QStringLiteral("on-uac"), QStringLiteral("Prompt"), QStringLiteral("blocked"));
  pumpPending();
  tellmora::testing::click(w->button(QStringLiteral("Request Elevation")));
  // Waits for the dialog by its tag, the session id plus "-request-elevation", because the button
  // opens it through pending work.
  ASSERT_TRUE(pumpUntil([&] {
    return w->hub->dialogManager().existing(w->sid() + QStringLiteral("-request-elevation"));
  }));
  pumpPending();
  const auto rows = w->top()->findChildren<RadioRow*>();
  ASSERT_EQ(rows.size(), 2);
  // The second row is the "logon" choice; picking it brings up the account fields looked up next.
  tellmora::testing::click(rows.at(1));
  pumpPending();
  auto fields = w->top()->findChildren<DialogTextField*>();
  ASSERT_EQ(fields.size(), 2);  // the user name, then the password's own
  EXPECT_TRUE(focusedIn(fields[0]));
  tellmora::testing::click(w->button(QStringLiteral("OK")));
  pumpPending();
  EXPECT_TRUE(focusedIn(fields[0]));  // "Empty Username"
  // With "admin" entered the user name is valid, so the next OK stops at the password and the
  // focus moves on to the second field.
  tellmora::testing::typeText(root, QStringLiteral("admin"));
  tellmora::testing::click(w->button(QStringLiteral("OK")));
  pumpPending();
  EXPECT_TRUE(focusedIn(fields[1]));  // "Empty Password"
  // Both refused OKs must have left the journal without an elevation call.
  EXPECT_TRUE(sent("session_elevate_with_logon", "username").empty());
}

// The code is typed in steps to pin both sides of the limit: OK is off at five digits, on at six
// and off again at seven. The second half checks the relay hint's button order and that Close ends
// the session view.
TEST_F(SessionDialogViewTest, TwoFaOkFollowsTheCodeAndRelayHintButtonsKeepTheirOrder) {
  w->msgbox(QStringLiteral("input-2fa"), QString(), QString());
  QWidget* field = w->top()->findChild<QWidget*>(QStringLiteral("TwoFaField"));
  ASSERT_NE(field, nullptr);
  QLineEdit* code = field->findChild<QLineEdit*>();
  QPushButton* ok = w->button(QStringLiteral("OK"));
  QTest::keyClicks(code, QStringLiteral("12345"));
  EXPECT_FALSE(ok->isEnabled());
  QTest::keyClicks(code, QStringLiteral("6"));
  EXPECT_TRUE(ok->isEnabled());
  QTest::keyClicks(code, QStringLiteral("7"));
  EXPECT_FALSE(ok->isEnabled());

  // Sent while the code dialog is still open; from here on the lookups through top() and buttons()
  // concern the relay hint.
  w->msgbox(QStringLiteral("relay-hint2"), QStringLiteral("Connection Error"),
            QStringLiteral("timeout"));
  std::vector<QString> labels;
  for (auto* b : w->buttons()) labels.push_back(b->text());
  EXPECT_EQ(labels, (std::vector<QString>{QStringLiteral("Close"), QStringLiteral("Retry"),
                                          QStringLiteral("Connect via relay")}));
  // The bound comes to 550 pixels for the whole dialog, frame and padding included.
  EXPECT_LE(w->top()->width(), 500 + 2 * 24 + 2);
  QTest::mouseClick(w->button(QStringLiteral("Close")), Qt::LeftButton);
  pumpPending();
  EXPECT_EQ(w->closed, 1);
}

// Sends the same "on-uac" message three times. The first opens its dialog, the second is dropped
// because the elevation request is registered, and the third opens again once that request is
// cancelled.
TEST_F(SessionDialogViewTest, BlockedSessionWaitsForTheRegisteredElevationDialogs) {
  auto& manager = w->hub->dialogManager();
  w->msgbox(QStringLiteral("on-uac"), QStringLiteral("Prompt"), QStringLiteral("blocked"));
  ASSERT_TRUE(manager.existing(w->sid() + QStringLiteral("-on-uac")));
  QTest::mouseClick(w->button(QStringLiteral("Request Elevation")), Qt::LeftButton);
  pumpPending();
  ASSERT_TRUE(manager.existing(w->sid() + QStringLiteral("-request-elevation")));
  // No pumping before the check: the message has to be turned away at once, not opened and closed
  // later.
  w->msgbox(QStringLiteral("on-uac"), QStringLiteral("Prompt"), QStringLiteral("blocked"));
  EXPECT_FALSE(manager.existing(w->sid() + QStringLiteral("-on-uac")));
  // Cancelling takes the request's tag out of the manager, which is what lets the next message
  // through.
  QTest::mouseClick(w->button(QStringLiteral("Cancel")), Qt::LeftButton);
  pumpPending();
  EXPECT_FALSE(manager.existing(w->sid() + QStringLiteral("-request-elevation")));
  w->msgbox(QStringLiteral("on-uac"), QStringLiteral("Prompt"), QStringLiteral("blocked"));
  EXPECT_TRUE(manager.existing(w->sid() + QStringLiteral("-on-uac")));
}

// Error lines and the account part make the session dialogs taller: the
// dialog grows to show them whole (no scrolling inside the old height) and
// shrinks back when they go.
TEST_F(SessionDialogViewTest, DialogsGrowForTheirErrorsAndPartsAndShrinkBack) {
  // One way to make a dialog taller and back: `open` brings it up, `reveal` adds the extra part,
  // and `conceal` must undo exactly that.
  struct Case {
    const char* name;
    std::function<void()> open;
    std::function<void()> reveal;
    std::function<void()> conceal;
  };
  auto click = [this](const char* label) {
    QTest::mouseClick(w->button(QString::fromLatin1(label)), Qt::LeftButton);
  };
  // The rows are looked up at each call, since they belong to whichever dialog is on top at that
  // moment.
  auto radio = [this](int index) {
    const auto rows = w->top()->findChildren<RadioRow*>();
    QTest::mouseClick(rows.at(index), Qt::LeftButton);
  };
  const std::vector<Case> cases = {
      {"empty user name",
       [this] { w->msgbox(QStringLiteral("session-login-password"), QString(), QString()); },
       [&] { click("OK"); },
       [this] { QTest::keyClicks(edit("OsUsernameField"), QStringLiteral("me")); }},
      {"elevation account part and its errors",
       [&] {
         // The elevation request is reached through the blocked-session dialog, so that one has to
         // be opened and pumped first.
         w->msgbox(QStringLiteral("on-uac"), QStringLiteral("Prompt"), QStringLiteral("blocked"));
         pumpPending();
         click("Request Elevation");
       },
       [&] {
         // Choosing the account shows its fields, and OK on the empty fields then adds an error.
         // Going back to row 0 has to remove both in one step.
         radio(1);
         pumpPending();
         click("OK");
       },
       [&] { radio(0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.open();
    ASSERT_TRUE(pumpUntil([&] { return w->top() != nullptr && w->button(QStringLiteral("OK")); }));
    pumpPending();
    QWidget* dialog = w->top();
    auto* scroll = dialog->findChild<QScrollArea*>(QStringLiteral("DialogScroll"));
    ASSERT_NE(scroll, nullptr);
    // Two conditions, because a hidden bar alone does not prove that everything is visible: the
    // content must also be no taller than the viewport.
    auto fitsWhole = [&] {
      return !scroll->verticalScrollBar()->isVisible() &&
             scroll->widget()->height() <= scroll->viewport()->height();
    };
    // Measured after pumping, so that the layout has settled; an early height would make the
    // comparison with the restored one meaningless.
    const int before = dialog->height();
    c.reveal();
    pumpPending();
    EXPECT_GT(dialog->height(), before);
    EXPECT_TRUE(fitsWhole());
    c.conceal();
    pumpPending();
    // Exact equality: even a few pixels left over after shrinking count as a failure.
    EXPECT_EQ(dialog->height(), before);
    EXPECT_TRUE(fitsWhole());
    w->hub->dialogManager().dismissAll();
    pumpPending();
  }
}

TEST_F(SessionDialogViewTest, WindowsSessionChoiceSendsTheChosenOne) {
  // Feeds the event as the core would, with the sessions as JSON text. The ids 7 and 9 differ from
  // the row numbers 0 and 1, so sending an index by mistake would show.
  w->hub->ffiModel->handleMultipleWindowsSession(
      bridge::EventMap::fromTexts(
          {{QStringLiteral("windows_sessions"),
            QStringLiteral(R"([{"sid":"7","name":"Console"},{"sid":"9","name":"RDP"}])")}}),
      w->hub->sessionId());
  pumpPending();
  auto* combo = w->top()->findChild<ComboBox*>(QStringLiteral("WindowsSessions"));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->box()->currentText(), QStringLiteral("Console"));
  // Goes through ComboBox::pick, since setCurrentIndex on the inner box does not emit `activated`
  // and the choice would go unnoticed. Row 1 is "RDP", hence "9" below.
  combo->pick(1);
  QTest::mouseClick(w->button(QStringLiteral("Connect")), Qt::LeftButton);
  pumpPending();
  EXPECT_EQ(sent("session_send_selected_session_id", "sid"), (std::vector<std::string>{"9"}));
  EXPECT_EQ(w->top(), nullptr);
}

// Opens the note dialog twice: once to try the keys and leave with Escape, once to send the text
// with OK.
TEST_F(SessionDialogViewTest, NoteFieldTakesEnterAndEscapeAndKeepsAtMost256Characters) {
  models::showAuditDialog(*w->hub);
  auto* note = w->top()->findChild<NoteTextField*>(QStringLiteral("NoteField"));
  ASSERT_NE(note, nullptr);
  note->setFocus();
  QTest::keyClicks(note, QStringLiteral("ab"));
  // Puts the caret between "a" and "b", so the break must land there and give "a\nb"; a break
  // added at the end would give "ab\n".
  QTest::keyClick(note, Qt::Key_Left);
  QTest::keyClick(note, Qt::Key_Return);
  EXPECT_EQ(note->toPlainText(), QStringLiteral("a\nb"));
  EXPECT_NE(w->top(), nullptr);  // Enter did not submit
  // Sets 300 characters in one go, bypassing the key handling, so the limit has to hold for
  // replaced text as well as typed text.
  note->setPlainText(QString(300, QLatin1Char('x')));
  EXPECT_EQ(note->toPlainText().size(), 256);
  QTest::keyClick(note, Qt::Key_Escape);
  pumpPending();
  EXPECT_EQ(w->top(), nullptr);
  // Escape drops the note: the 256 characters must not have been sent.
  EXPECT_TRUE(sent("session_send_note", "note").empty());

  models::showAuditDialog(*w->hub);
  // The second dialog has a field of its own, so the pointer from the closed one must be replaced
  // before use.
  note = w->top()->findChild<NoteTextField*>(QStringLiteral("NoteField"));
  note->setPlainText(QStringLiteral("  spaced "));
  QTest::mouseClick(w->button(QStringLiteral("OK")), Qt::LeftButton);
  pumpPending();
  // Blanks are kept as typed, unlike those around the user name in the login.
  EXPECT_EQ(sent("session_send_note", "note"), (std::vector<std::string>{"  spaced "}));
}

}  // namespace
}  // namespace tellmora::common
