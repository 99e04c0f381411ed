// The session's message boxes and connection dialogs over the stand-in core
// and a manual clock, without widgets: which dialog each message opens, the
// reconnect schedule, the relay hint, the waiting-for-image dialog, toasts,
// and the effects of the dialogs' buttons.
#include "models/session_dialogs.h"
#include "account_server.h"
#include "models/connection_dialogs.h"
#include "models/model.h"
#include "models/printer_model.h"
#include "models/session_note.h"
#include "models/session_settings_dialogs.h"

#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "common/connect.h"
#include "common/shared_state.h"
#include "models/overlay_dialog_manager.h"
#include "models/testing/hub_testing.h"
#include "standin_core.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <mutex>
#include <thread>

namespace tellmora::models {
namespace {

using bridge::DesktopType;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using bridge::testing::startWindow;
using bridge::testing::TestWindowOptions;
using testing::bytesOf;

// Runs the hub of a session with peer "p1" on a window that has no presenter, so dialogs collect
// in `shown`, where the tests inspect them and press their buttons. What reaches the core is read
// back from the journal. Derived fixtures add an audit server on top of this setup.
class SessionDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::guiApp();
    standin::reset();
    standin::enableJournal(true);
    // A constant time source keeps the quality measurements independent of real time.
    standin::setQualityClock([] { return int64_t{0}; });
    clock = std::make_shared<bridge::testing::ManualClock>();
    window = startWindow(DesktopType::remote, TestWindowOptions{.windowId = 1, .clock = clock});
    testing::initSharedStates(*window, QStringLiteral("p1"));
    // Replaces the real closing of a tab with a record. A call without an id is noted as
    // "<current>", so tests can tell it from one that names a peer.
    windowActions(*window).closeConnection = [this](std::optional<QString> id) {
      closed.push_back(id.value_or(QStringLiteral("<current>")));
    };
    hub = std::make_unique<FFI>(*window);
    hub->start(QStringLiteral("p1"));
    // Tests start from a connected session. Some behaviour depends on it: an offline peer, for
    // instance, is retried only after its info has arrived.
    ASSERT_TRUE(pumpUntil([&] { return hub->ffiModel->peerInfo().infoReceived(); }));
    pumpPending();
    // Connecting may itself have opened dialogs and called the core. Emptying the records lets
    // tests use fixed positions such as msgBoxes[0] and exact call counts.
    dialogs().shown.clear();
    dialogs().msgBoxes.clear();
    dialogs().loadings.clear();
    standin::clearJournal();
  }
  void TearDown() override {
    // Queued work runs while hub and window still exist. The hub goes next because it was built on
    // a reference to the window, and the core is reset last, when neither uses it.
    pumpPending();
    hub.reset();
    window.reset();
    standin::reset();
  }

  SessionDialogs& dialogs() { return sessionDialogs(*window); }
  FfiModel& model() { return *hub->ffiModel; }
  // The prefix of this session's dialog tags: the blocked-session dialog, for example, is tagged
  // with this text followed by "-on-uac".
  QString sid() const { return sessionTag(hub->sessionId()); }
  // Feeds the model a message event in the form the core sends, where flags are texts too:
  // hasRetry is "true" or "false". Pending work is run before returning, so the caller can look at
  // the resulting dialog at once.
  void msgbox(const QString& type, const QString& title, const QString& text,
              const char* retry = "false") {
    model().handleMsgBox(
        bridge::EventMap::fromTexts({{QStringLiteral("type"), type},
                                     {QStringLiteral("title"), title},
                                     {QStringLiteral("text"), text},
                                     {QStringLiteral("link"), QString()},
                                     {QStringLiteral("hasRetry"), QLatin1String(retry)}}),
        hub->sessionId());
    pumpPending();
  }
  // Fires the timers that fall due and then runs the work they queued, so effects are visible on
  // return.
  void advance(qint64 ms) {
    clock->advance(ms);
    pumpPending();
  }
  // Takes the plain operation name. The journal entries read by texts() and flags() carry the same
  // name with "wire_" in front, which those two add themselves.
  static int calls(const std::string& op) {
    int n = 0;
    for (const auto& name : standin::callNames()) n += name == op;
    return n;
  }
  // Collects the values of one argument over all journalled calls of an operation, in call order.
  // The argument must be a text; flags() does the same for booleans. A call without such an
  // argument adds nothing, so the result can be shorter than calls(op).
  static std::vector<std::string> texts(const std::string& op, const std::string& arg) {
    std::vector<std::string> found;
    for (const auto& e : standin::journal()) {
      if (e.symbol != "wire_" + op) continue;
      for (const auto& a : e.args) {
        if (a.name == arg) found.push_back(std::get<std::string>(a.value));
      }
    }
    return found;
  }
  static std::vector<bool> flags(const std::string& op, const std::string& arg) {
    std::vector<bool> found;
    for (const auto& e : standin::journal()) {
      if (e.symbol != "wire_" + op) continue;
      for (const auto& a : e.args) {
        if (a.name == arg) found.push_back(std::get<bool>(a.value));
      }
    }
    return found;
  }
  // A second session, with a simulated peer of its own.
  std::unique_ptr<FFI> startPeer(const char* id, const standin::SimulatedPeer& peer) {
    // The simulated peer is registered before the session starts, so the connection meets it from
    // the beginning. The new hub shares the fixture's window and therefore its SessionDialogs:
    // top() and the recorded lists cover both sessions.
    standin::setPeer(id, peer);
    testing::initSharedStates(*window, QLatin1String(id));
    auto started = std::make_unique<FFI>(*window);
    started->start(QLatin1String(id));
    return started;
  }
  // With no open dialog the result is empty and compares unequal to every body, so it can be
  // polled in pumpUntil() without a null check.
  std::optional<DialogBody> topBody() {
    SessionDialog* top = dialogs().top();
    return top ? std::optional<DialogBody>(top->body) : std::nullopt;
  }
  std::optional<QString> topType() {
    SessionDialog* top = dialogs().top();
    return top ? std::optional<QString>(top->type) : std::nullopt;
  }
  // An unchecked cast: S has to be the state type that belongs to the dialog's body, and the
  // dialog must have a state. The reference stays usable after the dialog closes, because `shown`
  // still holds it.
  template <class S>
  S& stateOf(SessionDialog* dialog) {
    return static_cast<S&>(*dialog->state);
  }
  // Presses a button as a user could, so a disabled one fails the test. The ASSERT macros leave
  // this helper only, and the calling test goes on. The action may close the dialog, but `shown`
  // keeps it alive, so the button pointer stays valid meanwhile.
  void press(const char* label) {
    SessionDialog* top = dialogs().top();
    ASSERT_NE(top, nullptr);
    const DialogButton* b = top->button(QLatin1String(label));
    ASSERT_NE(b, nullptr) << label;
    ASSERT_TRUE(b->isEnabled()) << label;
    b->action();
    pumpPending();
  }
  // Allows the end-of-connection note for this session.
  void allowNote() {
    // Together these fulfil the conditions for the note: the local option is on, the audit server
    // has an address, the connection has a GUID, and closing the session would really end it. The
    // matrix test below withdraws some of them one at a time.
    standin::setOption(standin::OptionStore::Local, "allow-ask-for-note", "Y");
    standin::answer("session_get_audit_server_sync", "http://127.0.0.1:1/api/audit/conn");
    standin::answer("session_get_audit_guid", "guid-1");
    standin::answer("will_session_close_close_session", true);
  }

  std::shared_ptr<bridge::testing::ManualClock> clock;
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<FFI> hub;
  std::vector<QString> closed;
};

TEST_F(SessionDialogsTest, EachMessageTypeOpensItsDialog) {
  struct Row {
    const char* type;
    const char* title;
    const char* text;
    DialogBody body;
    const char* tagSuffix;  // "" for none
    const char* buttons;    // joined by "|"
  };
  const std::vector<Row> rows = {
      {"re-input-password", "Wrong Password", "Do you want to enter again?", DialogBody::message,
       "", "Cancel|Retry"},
      {"input-2fa", "2FA", "", DialogBody::twoFa, "", "Cancel|OK"},
      {"input-password", "Password Required", "", DialogBody::connect, "", "Cancel|OK"},
      {"session-login", "", "", DialogBody::connect, "", "Cancel|OK"},
      {"wait-remote-accept-nook", "Prompt", "Waiting", DialogBody::message, "", "Cancel"},
      {"on-uac", "Prompt", "Please wait", DialogBody::message, "-on-uac", "Wait|Request Elevation"},
      {"wait-uac", "", "", DialogBody::message, "-wait-uac", "OK"},
      {"elevation-error", "Elevation Error", "Failed", DialogBody::message, "-elevation-error",
       "Cancel|Retry"},
      {"relay-hint", "Connection Error", "Failed to connect", DialogBody::message, "-relay-hint",
       "Close|Connect via relay|Retry"},
      {"relay-hint2", "Connection Error", "Failed", DialogBody::message, "-relay-hint2",
       "Close|Retry|Connect via relay"},
      {"success", "Successful", "Connected, waiting for image...", DialogBody::message,
       "-waiting-for-image", "Cancel"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    // Closes the previous row's dialog. Otherwise a row that opened nothing would be checked
    // against its predecessor.
    dialogs().dismissAll(hub->dialogManager());
    // The "success" row opens its dialog only while the first image is outstanding, so the flag is
    // set again for every row.
    model().waitingForFirstImage.set(true);
    msgbox(QLatin1String(row.type), QLatin1String(row.title), QLatin1String(row.text));
    SessionDialog* top = dialogs().top();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->body, row.body);
    // The first character decides: an empty suffix expects no tag at all, while "-on-uac" expects
    // the session id followed by "-on-uac".
    EXPECT_EQ(top->tag, *row.tagSuffix
                            ? std::optional<QString>(sid() + QLatin1String(row.tagSuffix))
                            : std::nullopt);
    EXPECT_EQ(top->buttonLabels().join(QLatin1Char('|')), QLatin1String(row.buttons));
    EXPECT_LE(top->maxWidth, 500);
  }
  // The login rows pass their tip and whether the account may be remembered.
  const std::vector<std::tuple<const char*, bool, bool, const char*, bool>> logins = {
      {"session-login", false, true, "login_linux_tip", true},
      {"session-login-password", true, true, "login_linux_tip", true},
      {"terminal-admin-login", false, true, "terminal-admin-login-tip", false},
      {"terminal-admin-login-password", true, true, "terminal-admin-login-tip", false},
      {"input-password", true, false, "", true},
  };
  for (const auto& [type, password, account, tip, remember] : logins) {
    SCOPED_TRACE(type);
    msgbox(QLatin1String(type), QString(), QString());
    // These dialogs are not dismissed between rows; top() picks the newest one, which belongs to
    // the message just sent.
    const auto& f = stateOf<ConnectDialogState>(dialogs().top()).fields();
    EXPECT_EQ(f.password, password);
    EXPECT_EQ(f.osAccount, account);
    EXPECT_EQ(f.osAccountDescTip, QLatin1String(tip));
    EXPECT_EQ(f.canRememberAccount, remember);
  }
}

TEST_F(SessionDialogsTest, MessagesWithoutTheirDialogGoToTheMessageBoxAndErrorsEndRelativeMode) {
  // Switched on before each message, so the checks show which messages end the mode: "restarting"
  // does, "info" does not.
  hub->inputModel->relativeModeOn.set(true);
  msgbox(QStringLiteral("restarting"), QStringLiteral("Restarting remote device"),
         QStringLiteral("wait"));
  ASSERT_EQ(dialogs().msgBoxes.size(), 1u);
  // hasCancel is optional, and an unset one would not equal false. The check thus demands that the
  // box was explicitly told to have no cancel button.
  EXPECT_EQ(dialogs().msgBoxes[0].hasCancel, false);
  EXPECT_FALSE(hub->inputModel->relativeModeOn());

  hub->inputModel->relativeModeOn.set(true);
  msgbox(QStringLiteral("info"), QStringLiteral("Note"), QStringLiteral("fine"));
  ASSERT_EQ(dialogs().msgBoxes.size(), 2u);
  EXPECT_EQ(dialogs().msgBoxes[1].type, QStringLiteral("info"));
  EXPECT_EQ(dialogs().msgBoxes[1].reconnect, nullptr);
  EXPECT_TRUE(hub->inputModel->relativeModeOn());  // not an error

  // A message that lacks a member its row shows is dropped.
  model().handleMsgBox(
      bridge::EventMap::fromTexts({{QStringLiteral("type"), QStringLiteral("error")},
                                   {QStringLiteral("title"), QStringLiteral("x")}}),
      hub->sessionId());
  EXPECT_EQ(dialogs().msgBoxes.size(), 2u);

  // Privacy-mode failures wait 3 s.
  msgbox(QStringLiteral("error"), QStringLiteral("Privacy mode"), QStringLiteral("failed"));
  EXPECT_EQ(dialogs().msgBoxes.size(), 2u);
  // The delay is hit exactly: nothing after 2999 ms, the box at 3000 ms.
  advance(2999);
  EXPECT_EQ(dialogs().msgBoxes.size(), 2u);
  advance(1);
  EXPECT_EQ(dialogs().msgBoxes.size(), 3u);
}

TEST_F(SessionDialogsTest, RetriesReconnectAfterDoublingDelaysUntilAMessageWithoutRetry) {
  // Gathers the count-down of each box in seconds. Three failures in a row give 1, 2 and 4, as
  // each retry doubles the delay for the next.
  std::vector<int> timeouts;
  for (int i = 0; i < 3; ++i) {
    msgbox(QStringLiteral("error"), QStringLiteral("Connection Error"),
           QStringLiteral("Reset by peer"), "true");
    timeouts.push_back(dialogs().msgBoxes.back().reconnectTimeout.value_or(-1));
  }
  EXPECT_EQ(timeouts, (std::vector<int>{1, 2, 4}));
  // Each box cancelled the pending timer: one reconnect, 4 s after the last.
  advance(3999);
  // The timers of the first two boxes, 1 s and 2 s, would have fired within these 3999 ms had they
  // survived.
  EXPECT_EQ(calls("session_reconnect"), 0);
  advance(1);
  EXPECT_EQ(calls("session_reconnect"), 1);
  EXPECT_EQ(dialogs().loadings, (std::vector<QString>{QStringLiteral("Connecting...")}));

  msgbox(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("gone"));
  // A failure without retry puts the delay back to 1 s, so the next retryable one starts from 1
  // instead of going on to 8.
  EXPECT_EQ(model().reconnectDelay, 1);
  msgbox(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("again"),
         "true");
  EXPECT_EQ(dialogs().msgBoxes.back().reconnectTimeout, 1);

  // The delay stops doubling where its timer would overflow.
  model().reconnectDelay = 65536;
  msgbox(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("again"),
         "true");
  EXPECT_EQ(model().reconnectDelay, 65536);
}

TEST_F(SessionDialogsTest, AnOfflinePeerIsRetriedForThirtySecondsOnceItsInfoArrived) {
  // Reports whether the box offers a reconnect. The message itself carries hasRetry "false", so
  // the offer comes from how the model treats an offline peer.
  auto offline = [&] {
    msgbox(QStringLiteral("error"), QStringLiteral("Connection Error"),
           QStringLiteral("Remote desktop is offline"));
    model().reconnectTimer.cancel();  // a reconnect's new peer info would reopen the window
    return dialogs().msgBoxes.back().reconnect != nullptr;
  };
  // The first offline message starts the window. 29 s later the offer still stands; one more
  // second makes 30 and ends it.
  EXPECT_TRUE(offline());
  advance(29'000);
  EXPECT_TRUE(offline());
  advance(1'000);
  EXPECT_FALSE(offline());  // 30 s since the first; the window closes

  model().clear();  // a peer info not received yet
  EXPECT_FALSE(offline());
}

TEST_F(SessionDialogsTest, RelayHintTipAndButtons) {
  msgbox(QStringLiteral("relay-hint"), QStringLiteral("Connection Error"),
         QStringLiteral("os error 10054"));
  // Here the hint shows the error text alone. The "relay-hint2" message below appends a tip after
  // a blank line.
  EXPECT_EQ(dialogs().top()->text, QStringLiteral("os error 10054"));
  msgbox(QStringLiteral("relay-hint2"), QStringLiteral("Connection Error"),
         QStringLiteral("timeout"));
  SessionDialog* hint = dialogs().top();
  EXPECT_TRUE(hint->text.startsWith(QStringLiteral("timeout\n\n")));
  // The exact tip depends on the translation, so the test only requires that something follows the
  // blank line.
  EXPECT_GT(hint->text.size(), QStringLiteral("timeout\n\n").size());
  const DialogButton* relay = hint->button(QStringLiteral("Connect via relay"));
  EXPECT_FALSE(relay->outlined);
  // An opaque colour: the leading FF is the alpha byte of a QRgb value.
  EXPECT_EQ(relay->color, 0xFF4CAF50);
  press("Connect via relay");
  EXPECT_EQ(flags("session_reconnect", "forceRelay"), (std::vector<bool>{true}));

  msgbox(QStringLiteral("relay-hint"), QStringLiteral("Connection Error"), QStringLiteral("x"));
  press("Close");
  // The button closes the current connection without naming a peer, hence the placeholder that the
  // fixture records.
  EXPECT_EQ(closed, (std::vector<QString>{QStringLiteral("<current>")}));
  EXPECT_EQ(dialogs().top(), nullptr);
}

TEST_F(SessionDialogsTest, WaitingForImageAsksForTheOsPasswordOnlyWhileStillWaiting) {
  const QString waiting = QStringLiteral("Connected, waiting for image...");
  // Without an outstanding image the message is ignored; the dialog would have nothing to wait
  // for.
  model().waitingForFirstImage.set(false);
  msgbox(QStringLiteral("success"), QStringLiteral("Successful"), waiting);
  EXPECT_EQ(dialogs().top(), nullptr);

  model().waitingForFirstImage.set(true);
  msgbox(QStringLiteral("success"), QStringLiteral("Successful"), waiting);
  EXPECT_EQ(dialogs().top()->tag, sid() + QStringLiteral("-waiting-for-image"));
  EXPECT_TRUE(dialogs().top()->selectable);
  EXPECT_EQ(calls("session_on_waiting_for_image_dialog_show"), 1);
  advance(1499);
  // The password request is tied to a 1500 ms timer: none after 1499 ms, and one with an empty
  // value a millisecond later.
  EXPECT_EQ(calls("session_input_os_password"), 0);
  advance(1);
  EXPECT_EQ(texts("session_input_os_password", "value"), (std::vector<std::string>{""}));

  // Refreshing (a texture switch): no password at 1500 ms.
  model().refreshing = true;
  msgbox(QStringLiteral("success"), QStringLiteral("Successful"), waiting);
  advance(1500);
  // The total is still the one call from the first dialog, so the refresh added none.
  EXPECT_EQ(calls("session_input_os_password"), 1);

  // The first frame dismisses it.
  bridge::spawn(hub->onEvent2UIRgba(), "first image");
  pumpPending();
  EXPECT_EQ(dialogs().top(), nullptr);
}

TEST_F(SessionDialogsTest, ToastsAndCancelledMessages) {
  auto toast = [&](const char* json) {
    // The parse result is dereferenced unchecked, so the text handed in must be a valid JSON
    // object.
    model().handleToast(*bridge::EventMap::parse(QString::fromUtf8(json)));
    return dialogs().toasts.back();
  };
  const ToastRequest plain = toast(R"({"name":"toast","text":"Hello"})");
  EXPECT_EQ(plain.durationMs, 2000);
  EXPECT_FALSE(plain.error);
  EXPECT_EQ(plain.text, QStringLiteral("Hello"));
  // The type turns the toast into an error, and "dur_msec" replaces the default of 2000 ms.
  EXPECT_TRUE(toast(R"({"name":"toast","type":"custom-error","text":"Bad","dur_msec":500})").error);
  EXPECT_EQ(dialogs().toasts.back().durationMs, 500);
  // Without a text the request stays empty, which the dialog layer draws as the loading indicator.
  const ToastRequest loading = toast(R"({"name":"toast","type":"info"})");
  EXPECT_TRUE(loading.text.isEmpty());

  msgbox(QStringLiteral("on-uac"), QStringLiteral("Prompt"), QStringLiteral("wait"));
  // The event names the bare tag "on-uac", while the dialog is registered under the session id
  // plus "-on-uac". The model has to join the two to find it.
  model().cancelMsgBox(
      bridge::EventMap::fromTexts({{QStringLiteral("tag"), QStringLiteral("on-uac")}}),
      hub->sessionId());
  EXPECT_EQ(dialogs().top(), nullptr);
}

TEST_F(SessionDialogsTest, NoteAllowedErrorShowsTheNoteThenClosesEvenWhenCancelled) {
  // Set before the message arrives, because the model decides then between the note and the plain
  // error box.
  allowNote();
  msgbox(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Reset"));
  SessionDialog* note = dialogs().top();
  ASSERT_NE(note, nullptr);
  ASSERT_EQ(note->body, DialogBody::note);
  EXPECT_EQ(note->buttonLabels(), QStringList{QStringLiteral("OK")});  // error mode: no "Cancel"
  // The note takes the place of the error box; the two are not shown together.
  EXPECT_TRUE(dialogs().msgBoxes.empty());
  // Escape in the note field cancels the close; the error closes it anyway.
  stateOf<NoteDialogState>(note).onEscape();
  pumpPending();
  // Exactly one close, although the note was cancelled: an error leaves no connection to return
  // to.
  EXPECT_EQ(closed.size(), 1u);
}

TEST_F(SessionDialogsTest, NoteAllowedMatrixAndClientClose) {
  // A null hub is accepted and means "not allowed". The second call has a hub but none of the
  // conditions that allowNote() sets.
  EXPECT_FALSE(allowAskForNoteAtEndOfConnection(nullptr, false));
  EXPECT_FALSE(allowAskForNoteAtEndOfConnection(hub.get(), false));
  allowNote();
  EXPECT_TRUE(allowAskForNoteAtEndOfConnection(hub.get(), true));
  // The second argument decides whether this answer matters: with true the note is refused when
  // closing would not end the session, with false the answer is ignored.
  standin::answer("will_session_close_close_session", false);
  EXPECT_FALSE(allowAskForNoteAtEndOfConnection(hub.get(), true));
  EXPECT_TRUE(allowAskForNoteAtEndOfConnection(hub.get(), false));
  // A note already held for the connection prevents asking again.
  standin::answer("session_get_last_audit_note", "held");
  EXPECT_FALSE(allowAskForNoteAtEndOfConnection(hub.get(), false));
  // The held note is removed first, so the missing GUID is the sole reason for the next refusal.
  standin::answer("session_get_last_audit_note", "");
  standin::answer("session_get_audit_guid", "");
  EXPECT_FALSE(allowAskForNoteAtEndOfConnection(hub.get(), false));

  // Not allowed: the plain confirmation.
  clientClose(*hub, hub->sessionId());
  ASSERT_EQ(dialogs().msgBoxes.size(), 1u);
  EXPECT_EQ(dialogs().msgBoxes[0].text, QStringLiteral("Are you sure to close the connection?"));

  // Allowed: the note in closing mode; "Cancel" keeps the tab.
  allowNote();
  clientClose(*hub, hub->sessionId());
  ASSERT_EQ(dialogs().top()->buttonLabels(),
            (QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")}));
  press("Cancel");
  EXPECT_TRUE(closed.empty());
  // "OK" with an empty note sends nothing and closes.
  clientClose(*hub, hub->sessionId());
  press("OK");
  // Sending a note would begin by asking for the API server's address, so no such call means that
  // nothing was sent.
  EXPECT_EQ(calls("main_get_api_server"), 0);
  EXPECT_EQ(closed.size(), 1u);
}

// ---- the connection dialogs' effects ------------------------------------------------------

TEST_F(SessionDialogsTest, PasswordDialogSubmit) {
  msgbox(QStringLiteral("input-password"), QString(), QString());
  auto& state = stateOf<ConnectDialogState>(dialogs().top());
  // Blanks count as an empty password: the submit is ignored, and the dialog stays open for
  // another try.
  state.setPassword(QStringLiteral("   "));
  state.submit();
  pumpPending();
  EXPECT_EQ(calls("session_login"), 0);
  EXPECT_NE(dialogs().top(), nullptr);

  // The surrounding blanks are trimmed, so the core receives "secret".
  state.setPassword(QStringLiteral(" secret "));
  state.setRememberPassword(true);
  state.submit();
  pumpPending();
  EXPECT_EQ(texts("session_login", "password"), (std::vector<std::string>{"secret"}));
  // This dialog has no OS account fields, so there is nothing to store as a peer option, even with
  // the password remembered.
  EXPECT_EQ(calls("session_peer_option"), 0);
  EXPECT_EQ(dialogs().loadings, (std::vector<QString>{QStringLiteral("Logging in...")}));
  EXPECT_EQ(dialogs().top(), nullptr);
}

TEST_F(SessionDialogsTest, LoginDialogWithTheAccountStoresItBeforeLoggingIn) {
  msgbox(QStringLiteral("session-login-password"), QString(), QString());
  auto& state = stateOf<ConnectDialogState>(dialogs().top());
  // Submitting with the account fields empty reports an error, and typing a first character clears
  // it.
  state.submit();
  EXPECT_EQ(state.usernameError(), QStringLiteral("Empty Username"));
  state.setOsUsername(QStringLiteral("a"));
  EXPECT_TRUE(state.usernameError().isEmpty());
  state.setOsUsername(QStringLiteral(" admin "));
  state.setOsPassword(QStringLiteral(" pw "));
  state.setPassword(QStringLiteral("conn"));
  state.setRememberAccount(true);
  // Restarts the record right before the submit, so the order checked below holds the effects of
  // the submit alone.
  standin::clearJournal();
  state.submit();
  pumpPending();
  std::vector<std::string> order;
  for (const auto& e : standin::journal()) {
    // Translations are left out: the loading text needs them, but their position says nothing
    // about the login.
    if (e.symbol != "wire_translate") order.push_back(e.symbol);
  }
  // Both account values must be stored before the login is sent, the user name first. The values
  // arrive trimmed: " admin " becomes "admin" and " pw " becomes "pw".
  EXPECT_EQ(order, (std::vector<std::string>{"wire_session_peer_option", "wire_session_peer_option",
                                             "wire_session_login"}));
  EXPECT_EQ(texts("session_peer_option", "value"), (std::vector<std::string>{"admin", "pw"}));
  EXPECT_EQ(texts("session_login", "osUsername"), (std::vector<std::string>{"admin"}));
}

TEST_F(SessionDialogsTest, TwoFaReadyOnlyAtSixDigitsAndCancelCloses) {
  msgbox(QStringLiteral("input-2fa"), QString(), QString());
  auto& state = stateOf<TwoFaDialogState>(dialogs().top());
  // The pointer is fetched once and asked after every change, since isEnabled() evaluates the
  // button's condition anew on each call.
  const DialogButton* ok = dialogs().top()->button(QStringLiteral("OK"));
  // Five and seven digits are refused, six accepted: the length must match exactly, not just reach
  // a minimum.
  for (const auto& [code, ready] : std::vector<std::pair<const char*, bool>>{
           {"12345", false}, {"123456", true}, {"1234567", false}}) {
    state.setCode(QLatin1String(code));
    EXPECT_EQ(ok->isEnabled(), ready) << code;
  }
  press("Cancel");
  EXPECT_EQ(closed.size(), 1u);
}

TEST_F(SessionDialogsTest, BlockedSessionIsSilentWhileElevationIsUnderWay) {
  msgbox(QStringLiteral("on-uac"), QStringLiteral("Prompt"), QStringLiteral("blocked"));
  EXPECT_TRUE(dialogs().top()->text.startsWith(QStringLiteral("blocked\n")));
  // Here the extra text follows after a single line break, unlike the relay hint, which leaves a
  // blank line.
  EXPECT_FALSE(dialogs().top()->text.startsWith(QStringLiteral("blocked\n\n")));
  press("Request Elevation");
  ASSERT_EQ(dialogs().top()->tag, sid() + QStringLiteral("-request-elevation"));
  // `shown` keeps closed dialogs too, so an unchanged size proves that the message opened nothing,
  // not even briefly.
  const std::size_t before = dialogs().shown.size();
  msgbox(QStringLiteral("on-foreground-elevated"), QStringLiteral("Prompt"),
         QStringLiteral("blocked"));
  EXPECT_EQ(dialogs().shown.size(), before);

  // "logon" with blanks: sent untrimmed, always ending in the wait dialog.
  auto& elevation = stateOf<ElevationRequestState>(dialogs().top());
  elevation.setChoice(QLatin1String(ElevationRequestState::kLogon));
  // The checks run one after the other: an empty user name is reported first, and the password is
  // examined once a name is set.
  elevation.submit();
  EXPECT_EQ(elevation.usernameError(), QStringLiteral("Empty Username"));
  elevation.setUsername(QStringLiteral(" admin"));
  elevation.submit();
  EXPECT_EQ(elevation.passwordError(), QStringLiteral("Empty Password"));
  elevation.setPassword(QStringLiteral("pw "));
  elevation.submit();
  pumpPending();
  // The blanks survive here, in contrast to the login dialog, where account texts are trimmed.
  EXPECT_EQ(texts("session_elevate_with_logon", "username"), (std::vector<std::string>{" admin"}));
  EXPECT_EQ(texts("session_elevate_with_logon", "password"), (std::vector<std::string>{"pw "}));
  EXPECT_EQ(dialogs().top()->tag, sid() + QStringLiteral("-wait-uac"));
  // While the wait for the prompt is shown, another blocked message leaves it on top.
  msgbox(QStringLiteral("on-uac"), QStringLiteral("Prompt"), QStringLiteral("blocked"));
  EXPECT_EQ(dialogs().top()->tag, sid() + QStringLiteral("-wait-uac"));

  msgbox(QStringLiteral("elevation-error"), QStringLiteral("Elevation Error"),
         QStringLiteral("No permission"));
  // For the text "No permission" the dialog offers no retry, whereas the text "Failed" in the
  // table of the first test gets one.
  EXPECT_EQ(dialogs().top()->buttonLabels(), QStringList{QStringLiteral("Cancel")});
}

TEST_F(SessionDialogsTest, WindowsSessionsPreselectTheFirstAndIgnoreBadLists) {
  auto post = [&](const char* sessions) {
    model().handleMultipleWindowsSession(
        bridge::EventMap::fromTexts(
            {{QStringLiteral("windows_sessions"), QString::fromUtf8(sessions)}}),
        hub->sessionId());
  };
  // A text that is not JSON and an empty list are both ignored without a dialog, since there would
  // be nothing to choose.
  post("not json");
  post("[]");
  EXPECT_EQ(dialogs().top(), nullptr);
  post(R"([{"sid":"1","name":"Console"},{"sid":"2","name":"RDP"}])");
  auto& state = stateOf<WindowsSessionsState>(dialogs().top());
  EXPECT_EQ(state.names(), (QStringList{QStringLiteral("Console"), QStringLiteral("RDP")}));
  // The selection holds the session's "sid", not the name shown in the list, and that value is
  // sent on "Connect".
  EXPECT_EQ(state.selected(), QStringLiteral("1"));
  press("Connect");
  EXPECT_EQ(texts("session_send_selected_session_id", "sid"), (std::vector<std::string>{"1"}));
}

TEST_F(SessionDialogsTest, APeerAskingForPasswordCodeAndWindowsSessionIsAnsweredThroughTheDialogs) {
  // Three obstacles in a row: the peer demands the password, then the code, then the choice of a
  // Windows session. The test answers each dialog and waits for the next, as each appears only
  // after the peer has replied.
  standin::SimulatedPeer peer;
  peer.password = "pw";
  peer.twoFaCode = "123456";
  peer.windowsSessions = R"([{"sid":"3","name":"Console"},{"sid":"4","name":"RDP"}])";
  auto second = startPeer("p2", peer);
  ASSERT_TRUE(pumpUntil([&] { return topBody() == DialogBody::connect; }));
  stateOf<ConnectDialogState>(dialogs().top()).setPassword(QStringLiteral("pw"));
  press("OK");
  ASSERT_TRUE(pumpUntil([&] { return topBody() == DialogBody::twoFa; }));
  stateOf<TwoFaDialogState>(dialogs().top()).setCode(QStringLiteral("123456"));
  press("OK");
  ASSERT_TRUE(pumpUntil([&] { return topBody() == DialogBody::windowsSessions; }));
  press("Connect");
  ASSERT_TRUE(pumpUntil([&] { return second->ffiModel->peerInfo().infoReceived(); }));
  // Work queued by the connection is finished while the second hub still exists.
  pumpPending();
  second.reset();
}

TEST_F(SessionDialogsTest, APeerFailingOnceThenHintingAtTheRelayConnectsThroughIt) {
  standin::SimulatedPeer peer;
  // One scripted failure that permits a retry, followed by the relay hint for connections that do
  // not use the relay.
  peer.outcomes.failures = {{"Connection Error", "Failed to reach the rendezvous server", true}};
  peer.outcomes.relayHint = "relay-hint2";
  auto second = startPeer("p3", peer);
  ASSERT_TRUE(pumpUntil([&] { return !dialogs().msgBoxes.empty(); }));
  EXPECT_EQ(dialogs().msgBoxes.back().text,
            QStringLiteral("Failed to reach the rendezvous server"));
  EXPECT_EQ(dialogs().msgBoxes.back().reconnectTimeout, std::optional<int>(1));
  // The reconnect after 1 s gets as far as the hint; its retry only gets the hint again.
  advance(1000);
  ASSERT_TRUE(pumpUntil([&] { return topType() == QStringLiteral("relay-hint2"); }));
  // The hint after "Retry" has the same type as the current one, so the type alone cannot show
  // that it is new. A grown list does.
  const std::size_t hints = dialogs().shown.size();
  press("Retry");
  ASSERT_TRUE(pumpUntil([&] {
    return dialogs().shown.size() > hints && topType() == QStringLiteral("relay-hint2");
  }));
  press("Connect via relay");
  ASSERT_TRUE(pumpUntil([&] { return second->ffiModel->peerInfo().infoReceived(); }));
  // Three reconnects in order: the timer after 1 s, the "Retry" button, and the relay button,
  // which alone forces the relay.
  EXPECT_EQ(flags("session_reconnect", "forceRelay"), (std::vector<bool>{false, false, true}));
  pumpPending();
  second.reset();
}

TEST_F(SessionDialogsTest, APeerAskingForItsOsAccountAndAcceptanceConnectsOnceAccepted) {
  standin::SimulatedPeer peer;
  peer.password = "pw";
  peer.outcomes.osUsername = "user";
  peer.outcomes.osPassword = "os pw";
  peer.outcomes.waitForAccept = true;
  auto second = startPeer("p4", peer);
  // Both at once; a wrong account asks for the account alone.
  ASSERT_TRUE(pumpUntil([&] { return topBody() == DialogBody::connect; }));
  auto* both = &stateOf<ConnectDialogState>(dialogs().top());
  EXPECT_TRUE(both->fields().password && both->fields().osAccount);
  // The connection password is right and the OS password wrong, so the peer accepts the first and
  // asks again for the account only.
  both->setPassword(QStringLiteral("pw"));
  both->setOsUsername(QStringLiteral("user"));
  both->setOsPassword(QStringLiteral("wrong"));
  press("OK");
  // The answered dialog had the same body, so the wait also checks that the password field is
  // gone. This identifies the second question.
  ASSERT_TRUE(pumpUntil([&] {
    return topBody() == DialogBody::connect &&
           !stateOf<ConnectDialogState>(dialogs().top()).fields().password;
  }));
  auto& account = stateOf<ConnectDialogState>(dialogs().top());
  account.setOsUsername(QStringLiteral("user"));
  account.setOsPassword(QStringLiteral("os pw"));
  press("OK");
  ASSERT_TRUE(pumpUntil([&] { return topType() == QStringLiteral("wait-remote-accept-nook"); }));
  EXPECT_EQ(dialogs().top()->buttonLabels(), QStringList{QStringLiteral("Cancel")});
  EXPECT_FALSE(second->ffiModel->peerInfo().infoReceived());
  // The first call accepts the waiting session. The second finds none waiting and returns false.
  EXPECT_TRUE(standin::acceptWaitingSession(bytesOf(second->sessionId())));
  EXPECT_FALSE(standin::acceptWaitingSession(bytesOf(second->sessionId())));
  ASSERT_TRUE(pumpUntil([&] { return second->ffiModel->peerInfo().infoReceived(); }));
  pumpPending();
  second.reset();
}

TEST_F(SessionDialogsTest, APeerBehindAUacPromptAnswersTheElevationRequests) {
  standin::SimulatedPeer peer;
  peer.outcomes.blocked = "on-uac";
  // One answer per request: the first is refused with this text, the second, being empty, brings
  // no error.
  peer.outcomes.elevationAnswers = {"The remote user declined", ""};
  auto second = startPeer("p5", peer);
  const QString tag = sessionTag(second->sessionId());
  ASSERT_TRUE(pumpUntil([&] { return topType() == QStringLiteral("on-uac"); }));
  EXPECT_EQ(dialogs().top()->tag, tag + QStringLiteral("-on-uac"));
  // Each request shows the wait for the prompt, whatever the peer answers.
  auto requestAndWait = [&] {
    ASSERT_EQ(dialogs().top()->tag, tag + QStringLiteral("-request-elevation"));
    // Index of the next dialog to be opened. The wait dialog is read from there and not from
    // top(), because the peer's answer can arrive during press() and already cover it.
    const std::size_t before = dialogs().shown.size();
    press("OK");
    // Must hold before the list is indexed below.
    ASSERT_GT(dialogs().shown.size(), before);
    EXPECT_EQ(dialogs().shown[before].dialog->tag, tag + QStringLiteral("-wait-uac"));
  };
  press("Request Elevation");
  requestAndWait();
  ASSERT_TRUE(pumpUntil([&] { return topType() == QStringLiteral("elevation-error"); }));
  EXPECT_EQ(dialogs().top()->text, QStringLiteral("The remote user declined"));
  press("Retry");
  requestAndWait();
  pumpPending();
  // No error came this time, so the wait for the prompt remains on top.
  EXPECT_EQ(dialogs().top()->tag, tag + QStringLiteral("-wait-uac"));
  EXPECT_EQ(calls("session_elevate_direct"), 2);
  second.reset();
}

// ---- the toolbar's dialogs ------------------------------------------------------------------

TEST_F(SessionDialogsTest, CustomQualityLimitsAndStartingValues) {
  struct Row {
    bool isPublic;
    bool direct;
    std::vector<int32_t> stored;
    const char* fps;
    bool showFps, higher;
    int quality, startFps;
  };
  // Each row combines a connection with stored values. Higher qualities and the frame rate are
  // withheld only for the public server without a direct connection: there a stored 150 falls back
  // to 50, while the direct row keeps it. Missing or out-of-range qualities (2500, 9) start at 50,
  // and unusable frame rates ("abc", "4", empty) at 30.
  const std::vector<Row> rows = {
      {true, false, {150}, "abc", false, false, 50, 30},
      {true, true, {150}, "4", true, true, 150, 30},
      {false, false, {}, "120", true, true, 50, 120},
      {false, false, {2500}, "", true, true, 50, 30},
      {false, false, {9}, "60", true, true, 50, 60},
  };
  // A reference to the shared state that the fixture created for "p1". Changing it here is what
  // the dialog sees when it opens.
  auto& type = common::ConnectionTypeState::find(*window, QStringLiteral("p1"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.quality);
    standin::answer("main_is_using_public_server", row.isPublic);
    type.setDirect(row.direct);
    standin::answer("session_get_custom_image_quality",
                    standin::Value(standin::Value::Int32List{row.stored}));
    standin::answer("session_get_option", row.fps);
    // Opening is a task that first queries the core, so the pump is needed before the dialog's
    // state can be read.
    bridge::spawn(
        customImageQualityDialog(HubRef(hub.get()), hub->sessionId(), QStringLiteral("p1")),
        "quality");
    pumpPending();
    auto& state = stateOf<CustomQualityState>(dialogs().top());
    EXPECT_EQ(state.showFps(), row.showFps);
    EXPECT_EQ(state.higherQualities(), row.higher);
    EXPECT_EQ(state.quality(), row.quality);
    EXPECT_EQ(state.fps(), row.startFps);
    dialogs().dismissAll(hub->dialogManager());
  }
  // Closed untouched: the starting values; a reported quality goes alone.
  standin::answer("main_is_using_public_server", false);
  standin::answer("session_get_custom_image_quality",
                  standin::Value(standin::Value::Int32List{{70}}));
  standin::answer("session_get_option", "24");
  bridge::spawn(customImageQualityDialog(HubRef(hub.get()), hub->sessionId(), QStringLiteral("p1")),
                "quality");
  pumpPending();
  // Drops the calls made while opening, so the counts below belong to the button press alone.
  standin::clearJournal();
  press("Close");
  EXPECT_EQ(calls("session_set_custom_image_quality"), 1);
  EXPECT_EQ(calls("session_set_custom_fps"), 1);
  EXPECT_EQ(dialogs().top(), nullptr);
  bridge::spawn(customImageQualityDialog(HubRef(hub.get()), hub->sessionId(), QStringLiteral("p1")),
                "quality");
  pumpPending();
  standin::clearJournal();
  // An empty second value reports no frame rate, just a moved quality slider.
  stateOf<CustomQualityState>(dialogs().top()).setCustomValues(80.7, std::nullopt);
  pumpPending();
  EXPECT_EQ(calls("session_set_custom_image_quality"), 1);
  EXPECT_EQ(calls("session_set_custom_fps"), 1);  // the starting frame rate, not yet sent
}

TEST_F(SessionDialogsTest, TrackpadSpeedIsSentOnlyWhenChangedAndInRange) {
  // The starting value against which a change is judged: choosing 100 again sends nothing.
  hub->inputModel->trackpad().setTrackpadSpeedPercent(100);
  // 10 and 1000 are both accepted, so the range includes its ends; 5 and 1001 lie outside and are
  // not sent.
  for (const auto& [value, sentValue] : std::vector<std::pair<int, bool>>{
           {100, false}, {5, false}, {1001, false}, {10, true}, {1000, true}}) {
    SCOPED_TRACE(value);
    // Each round counts from zero; a call from an earlier value would otherwise be added.
    standin::clearJournal();
    trackpadSpeedDialog(*hub, hub->sessionId());
    stateOf<TrackpadSpeedState>(dialogs().top()).setValue(value);
    press("Close");
    EXPECT_EQ(calls("session_set_trackpad_speed"), sentValue ? 1 : 0);
    EXPECT_EQ(dialogs().top(), nullptr);
  }
}

TEST_F(SessionDialogsTest, OsPasswordAndAccountStoreTrimmedTextsInOrder) {
  int closedCallbacks = 0;
  // The blank password is trimmed to the empty text, which is still stored, but there is then
  // nothing to enter on the remote side.
  bridge::spawn(showSetOSPassword(HubRef(hub.get()), hub->sessionId(), true, QStringLiteral("  "),
                                  [&] { ++closedCallbacks; }),
                "os password");
  pumpPending();
  standin::clearJournal();
  press("OK");
  // The password option is written before the auto-login option, and the values below are in the
  // same order.
  EXPECT_EQ(texts("session_peer_option", "name"),
            (std::vector<std::string>{"os-password", "auto-login"}));
  EXPECT_EQ(texts("session_peer_option", "value"), (std::vector<std::string>{"", "Y"}));
  EXPECT_EQ(calls("session_input_os_password"), 0);
  // The callback runs once when the dialog closes, also when it is confirmed.
  EXPECT_EQ(closedCallbacks, 1);

  bridge::spawn(
      showSetOSPassword(HubRef(hub.get()), hub->sessionId(), true, QStringLiteral(" pw ")),
      "os password");
  pumpPending();
  standin::clearJournal();
  press("OK");
  // A non-empty password is entered right away, in its trimmed form.
  EXPECT_EQ(texts("session_input_os_password", "value"), (std::vector<std::string>{"pw"}));

  bridge::spawn(showSetOSAccount(HubRef(hub.get()), hub->sessionId()), "os account");
  pumpPending();
  auto& account = stateOf<OsAccountState>(dialogs().top());
  account.setUsername(QStringLiteral(" admin "));
  account.setPassword(QStringLiteral(" secret "));
  standin::clearJournal();
  press("OK");
  // The user name goes before the password. Both values arrive without their blanks.
  EXPECT_EQ(texts("session_peer_option", "name"),
            (std::vector<std::string>{"os-username", "os-password"}));
  EXPECT_EQ(texts("session_peer_option", "value"), (std::vector<std::string>{"admin", "secret"}));
}

// ---- the core's requests --------------------------------------------------------------------

TEST_F(SessionDialogsTest, RememberedPrinterAnswers) {
  standin::answer("main_get_printer_names", R"(["Laser","Ink"])");
  auto local = [](const char* key) { return standin::option(standin::OptionStore::Local, key); };
  standin::setOption(standin::OptionStore::Local, kPrinterActionOption, "selected");
  // The remembered printer is not among those the core lists, so loading has to replace it.
  standin::setOption(standin::OptionStore::Local, kPrinterNameOption, "Gone");
  const PrinterOptions loaded = PrinterOptions::load(*window);
  pumpPending();
  // With its printer gone, the remembered action no longer applies: it is emptied, and the first
  // listed printer becomes the choice. Both corrections are written back to the local options.
  EXPECT_TRUE(loaded.action.isEmpty());
  EXPECT_EQ(loaded.printerName, QStringLiteral("Laser"));
  EXPECT_EQ(local(kPrinterActionOption), "");
  EXPECT_EQ(local(kPrinterNameOption), "Laser");
  // The height does not simply grow with the count: no printer and one printer both give 90, and
  // twelve give 240.
  EXPECT_EQ((std::vector<int>{printerListHeight(0), printerListHeight(1), printerListHeight(12)}),
            (std::vector<int>{90, 90, 240}));

  // Opens the dialog for a print job and returns its state. The pointer outlives the closing of
  // the dialog, because the kept list still owns it.
  auto job = [&] {
    model().handlePrinterRequest(
        bridge::EventMap::fromTexts({{QStringLiteral("id"), QStringLiteral("5")},
                                     {QStringLiteral("path"), QStringLiteral("/tmp/a.pdf")}}),
        hub->sessionId());
    return &stateOf<PrintJobState>(dialogs().top());
  };
  // Cancel with "don't ask again" stores "dismiss"; the core is not answered.
  PrintJobState* state = job();
  // The tick box gives the cancel a lasting meaning. The core is not told about this one job,
  // which leaves it unprinted.
  state->setDontShowAgain(true);
  press("Cancel");
  EXPECT_EQ(local(kPrinterActionOption), "dismiss");
  EXPECT_EQ(calls("session_printer_response"), 0);
  // "dismiss" opens as the default printer; OK with saving stores the empty name and action.
  state = job();
  EXPECT_TRUE(state->choice().isEmpty());
  state->selectPrinter(QStringLiteral("Ink"));  // no effect while the default printer is chosen
  EXPECT_EQ(state->selectedPrinter(), QStringLiteral("Laser"));
  state->setSaveSettings(true);
  press("OK");
  // The default printer is sent as an empty name, and the same empty values are saved. That also
  // overwrites the "dismiss" stored a moment ago.
  EXPECT_EQ(texts("session_printer_response", "printerName"), (std::vector<std::string>{""}));
  EXPECT_EQ(local(kPrinterActionOption), "");
  EXPECT_EQ(local(kPrinterNameOption), "");
  EXPECT_EQ(local("allow-printer-dialog-save"), "Y");
  // The selected printer, not asking again.
  state = job();
  // The choice has to come first: as seen above, selectPrinter() has no effect while the default
  // printer is chosen.
  state->setChoice(QStringLiteral("selected"));
  state->selectPrinter(QStringLiteral("Ink"));
  state->setDontShowAgain(true);
  press("OK");
  // Answers of earlier jobs are still in the journal, so the last entry is the one for this job.
  EXPECT_EQ(texts("session_printer_response", "printerName").back(), "Ink");
  EXPECT_EQ(local(kPrinterActionOption), "selected");
  EXPECT_EQ(local("allow-printer-auto-print"), "Y");
}

TEST_F(SessionDialogsTest, ScreenshotActions) {
  // Stands for the time limit of a screenshot request. The arriving answer must cancel it, here
  // checked with an error answer.
  model().screenshotTimer = clock->singleShot(30'000, nullptr, [] {});
  model().handleScreenshot(
      bridge::EventMap::fromTexts({{QStringLiteral("msg"), QStringLiteral("No display")}}),
      hub->sessionId());
  EXPECT_FALSE(model().screenshotTimer.isActive());
  ASSERT_EQ(dialogs().msgBoxes.size(), 1u);
  EXPECT_EQ(dialogs().msgBoxes[0].text, QStringLiteral("No display"));
  // An answer with a message is shown as a box alone; the choice of what to do with a picture is
  // not offered.
  EXPECT_EQ(dialogs().top(), nullptr);

  // An event without a message means that the screenshot succeeded.
  auto shot = [&] { model().handleScreenshot(bridge::EventMap(), hub->sessionId()); };
  shot();
  // This tag is built from the dialog's type and texts and does not contain the session id, unlike
  // the session's other tags.
  EXPECT_EQ(dialogs().top()->tag,
            QStringLiteral("custom-nook-nocancel-hasclose-Take screenshot-Take screenshot"));
  press("Copy to clipboard");
  shot();
  press("Cancel");
  // The core receives the decision as a text: copying sends "1" and cancelling "2".
  EXPECT_EQ(texts("session_handle_screenshot", "action"), (std::vector<std::string>{"1", "2"}));

  // Save: a cancelled dialog discards; a chosen path saves, a failure is shown.
  shot();
  // The first button saves. No save-file callback is set yet, so the question is recorded and
  // answered as cancelled, which leads to the same "2" as "Cancel".
  dialogs().top()->buttons.front().action();
  pumpPending();
  ASSERT_EQ(dialogs().saveFileNames.size(), 1u);
  EXPECT_TRUE(dialogs().saveFileNames[0].startsWith(QStringLiteral("screenshot_")));
  EXPECT_EQ(texts("session_handle_screenshot", "action").back(), "2");
  // From here on a path is chosen at once, without a real dialog.
  dialogs().saveFile = [](QString, QString, QString) {
    return bridge::readyTask(std::optional<QString>(QStringLiteral("/x/s.png")));
  };
  // A non-empty reply from the core is an error text and ends up in a message box.
  standin::answer("session_handle_screenshot", "Permission denied");
  shot();
  dialogs().top()->buttons.front().action();
  pumpPending();
  // Saving is sent as "0:" followed by the chosen path in a single text.
  EXPECT_EQ(texts("session_handle_screenshot", "action").back(), "0:/x/s.png");
  EXPECT_EQ(dialogs().msgBoxes.back().type, QStringLiteral("custom-nook-nocancel-hasclose-error"));
  EXPECT_EQ(dialogs().msgBoxes.back().text, QStringLiteral("Permission denied"));
}

TEST_F(SessionDialogsTest, ASavedScreenshotIsThePeersFrameAsPngOnlyWhereAllowed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QString chosen;
  // The callback reads `chosen` by reference, so save() below can change the path for each attempt
  // without setting it again.
  dialogs().saveFile = [&](QString, QString, QString) {
    return bridge::readyTask(std::optional<QString>(chosen));
  };
  auto save = [&](const QString& path) {
    chosen = path;
    // Removes the box of the previous attempt. Without this a successful save would report the old
    // error.
    dialogs().msgBoxes.clear();
    model().handleScreenshot(bridge::EventMap(), hub->sessionId());
    dialogs().top()->buttons.front().action();
    pumpPending();
    return dialogs().msgBoxes.empty() ? QString() : dialogs().msgBoxes.back().text;
  };
  const QString good = dir.filePath(QStringLiteral("shot.png"));
  EXPECT_EQ(save(good), QString());
  const QImage image(good);
  ASSERT_FALSE(image.isNull());
  // "p1" was not given a peer of its own, so the default peer's first display tells the expected
  // size.
  const auto display = standin::SimulatedPeer().displays.front();
  EXPECT_EQ(image.size(), QSize(display.width, display.height));
  // The test pattern: green the column, red the row.
  EXPECT_EQ(qGreen(image.pixel(7, 3)), 7);
  EXPECT_EQ(qRed(image.pixel(7, 3)), 3);

  // The directory exists, so "sub/../x.png" would resolve to a valid place and is refused for the
  // step upwards alone.
  QDir(dir.path()).mkdir(QStringLiteral("sub"));
  // The link leads to the good picture saved above. It is refused although its target is a proper
  // PNG file.
  ASSERT_TRUE(QFile::link(good, dir.filePath(QStringLiteral("link.png"))));
  // Each path has one defect, paired with the message it must produce, so a check that is dropped
  // cannot be covered by another one.
  const std::vector<std::pair<QString, QString>> refused = {
      {QStringLiteral("shot.png"), QStringLiteral("The path is not absolute")},
      {dir.filePath(QStringLiteral("sub/../x.png")),
       QStringLiteral("The path steps out of its directory")},
      {dir.filePath(QStringLiteral("shot.txt")), QStringLiteral("The file is not a PNG file")},
      {dir.filePath(QStringLiteral("none/x.png")), QStringLiteral("The directory does not exist")},
      {dir.filePath(QStringLiteral("link.png")), QStringLiteral("The path is not a file")},
  };
  for (const auto& [path, why] : refused) EXPECT_EQ(save(path), why) << path.toStdString();
  // The refused path resolves to this file. Its absence shows that nothing was written before the
  // refusal.
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x.png"))));
}

TEST_F(SessionDialogsTest, RestartAndSwitchSidesAskFirst) {
  showRestartRemoteDevice(*hub, model().peerInfo(), QStringLiteral("p1"), hub->sessionId());
  // The question names the device as user@host(id), with user and host taken from the peer info.
  EXPECT_TRUE(dialogs().top()->text.endsWith(QStringLiteral(" \npeer-user@peer-host(p1) ?")));
  press("Cancel");
  // The first round proves that cancelling has no effect, the second that confirming restarts once
  // and closes the dialog.
  EXPECT_EQ(calls("session_restart_remote_device"), 0);
  showRestartRemoteDevice(*hub, model().peerInfo(), QStringLiteral("p1"), hub->sessionId());
  press("OK");
  EXPECT_EQ(calls("session_restart_remote_device"), 1);
  EXPECT_EQ(dialogs().top(), nullptr);

  showConfirmSwitchSidesDialog(*hub, hub->sessionId(), QStringLiteral("p1"));
  press("Cancel");
  EXPECT_EQ(calls("session_switch_sides"), 0);
  EXPECT_TRUE(closed.empty());
  showConfirmSwitchSidesDialog(*hub, hub->sessionId(), QStringLiteral("p1"));
  press("OK");
  EXPECT_EQ(calls("session_switch_sides"), 1);
  // The tab of the peer closes once the sides were switched.
  EXPECT_EQ(closed, (std::vector<QString>{QStringLiteral("p1")}));
}

TEST_F(SessionDialogsTest, LinksHandedToTheWindow) {
  // The blanks around the word are ignored. No window-closing callback is set, so the request
  // shows up as a count.
  model().onUrlSchemeReceived(
      bridge::EventMap::fromTexts({{QStringLiteral("url"), QStringLiteral(" close ")}}));
  pumpPending();
  EXPECT_EQ(dialogs().windowCloses, 1);
}

// An audit server on 127.0.0.1 that answers GUID queries from a script and
// records the notes it is sent.
class AuditServer {
 public:
  // The handlers run on the server's threads while the test reads the records on its own, so both
  // sides take the mutex.
  AuditServer() {
    http_.Get("/conn/active", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      queries_.push_back(req.target);
      const auto answer =
          answers_.empty() ? std::pair<int, std::string>{200, "null"} : answers_.front();
      // The last answer is kept, which makes it repeat; with no script at all the reply is 200
      // with "null".
      if (answers_.size() > 1) answers_.erase(answers_.begin());
      res.status = answer.first;
      res.set_content(answer.second, "application/json");
    });
    http_.Put("/api/audit", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      notes_.push_back({req.body, req.get_header_value("Authorization")});
      res.status = 200;
    });
    // Binding before the thread starts fixes the port, so base() is valid as soon as the
    // constructor returns.
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::yield();
  }
  ~AuditServer() {
    // Stopping makes the listening call return, and the join waits for that. Destroying a thread
    // that is still joinable would end the program.
    http_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Answers in turn; the last one repeats.
  void script(std::vector<std::pair<int, std::string>> answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
  }
  std::vector<std::string> queries() {
    // Returns a copy made under the lock, so the caller can examine it while requests go on
    // arriving. The list is not cleared by script(), so counts add up over a test.
    std::lock_guard lock(mutex_);
    return queries_;
  }
  std::vector<std::pair<std::string, std::string>> notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }

 private:
  httplib::Server http_;
  int port_ = 0;
  std::thread thread_;
  // Guards the three containers below.
  std::mutex mutex_;
  std::vector<std::pair<int, std::string>> answers_;
  std::vector<std::string> queries_;
  std::vector<std::pair<std::string, std::string>> notes_;
};

// Points the session's audit address at an AuditServer of its own. Requests take real time over a
// socket while polls and waits follow the manual clock, and runFor() keeps the two in step.
class AuditTest : public SessionDialogsTest {
 protected:
  void SetUp() override {
    SessionDialogsTest::SetUp();
    standin::setOption(standin::OptionStore::Local, "allow-ask-for-note", "Y");
    standin::setOption(standin::OptionStore::Local, "access_token", "tok");
    // The server is a member and already listening at this point, so its port can go into the
    // address.
    standin::answer("session_get_audit_server_sync", server.base() + "/conn/active");
    standin::answer("session_get_conn_session_id", "c1");
  }
  // Runs the clock (polls and waits) until `done` or about `ms` of fake time.
  void runFor(
      qint64 ms, const std::function<bool()>& done = [] { return false; }) {
    // Moves in steps of 100 ms and checks `done` before each one, so it stops at most one step
    // after the condition becomes true; 15'000 ms are at most 150 steps.
    for (qint64 t = 0; t < ms && !done(); t += 100) {
      // Each request reaches the server and back before the fake time moves on.
      ASSERT_TRUE(pumpUntil([] { return standin::runningHttpRequests() == 0; }));
      advance(100);
    }
  }
  // As a fixture member it outlives TearDown(), so the hub is gone before the server stops.
  AuditServer server;
};

TEST_F(AuditTest, GuidQueryAttemptsFollowTheAnswers) {
  // 404: one attempt only.
  server.script({{404, "gone"}});
  model().queryAuditGuid(QStringLiteral("p 1&x"));
  // The condition asks for a second query, which must not come. The clock therefore runs the full
  // 15 s, long enough for a retry to show itself.
  runFor(15'000, [&] { return server.queries().size() > 1; });
  ASSERT_EQ(server.queries().size(), 1u);
  // Values are percent-encoded.
  EXPECT_EQ(server.queries()[0], "/conn/active?id=p%201%26x&session_id=c1&conn_type=0");

  // null, a number, then a GUID: three attempts, the GUID goes to the core.
  server.script({{200, "null"}, {200, "7"}, {200, "\"g-1\""}});
  const qint64 start = clock->nowMs();
  model().queryAuditGuid(QStringLiteral("p1"));
  runFor(20'000, [&] { return calls("session_set_audit_guid") > 0; });
  // One query from the first part plus three from this one, since the server's list is not reset.
  EXPECT_EQ(server.queries().size(), 4u);
  EXPECT_EQ(texts("session_set_audit_guid", "guid"), (std::vector<std::string>{"g-1"}));
  EXPECT_GE(clock->nowMs() - start, 2000);
}

TEST_F(AuditTest, NullAnswersMakeSixAttemptsOverNineSecondsAndANewConnectionStops) {
  server.script({{200, "null"}});
  const qint64 start = clock->nowMs();
  model().queryAuditGuid(QStringLiteral("p1"));
  runFor(30'000, [&] { return server.queries().size() == 6; });
  // Further time after the sixth query shows that no seventh follows.
  runFor(2'000);
  EXPECT_EQ(server.queries().size(), 6u);
  EXPECT_GE(clock->nowMs() - start, 9000);

  model().queryAuditGuid(QStringLiteral("p1"));
  // The count goes on from six, so the seventh query is the first of the new round.
  runFor(5'000, [&] { return server.queries().size() == 7; });
  // The connection's session id changes from "c1" to "c2" while the poll is waiting. The poll
  // notices this and stops, even though 15 s would allow more attempts.
  standin::answer("session_get_conn_session_id", "c2");
  runFor(15'000);
  EXPECT_EQ(server.queries().size(), 7u);
}

TEST_F(AuditTest, EndOfConnectionNoteIsPutWithTheBearer) {
  standin::answer("session_get_audit_guid", "guid-1");
  standin::answer("will_session_close_close_session", true);
  standin::answer("main_get_api_server", server.base());
  clientClose(*hub, hub->sessionId());
  pumpPending();
  // Two blanks are a note, unlike the empty text: they are sent, and without trimming, as the body
  // below shows.
  stateOf<NoteDialogState>(dialogs().top()).setNote(QStringLiteral("  "));
  dialogs().top()->button(QStringLiteral("OK"))->action();
  // The close waits for the note to be delivered, so its arrival in `closed` also means that the
  // request is over.
  runFor(5'000, [&] { return !closed.empty(); });
  ASSERT_EQ(server.notes().size(), 1u);
  EXPECT_EQ(server.notes()[0].first, R"({"guid":"guid-1","note":"  "})");
  // The local option "access_token" is used as the bearer token.
  EXPECT_EQ(server.notes()[0].second, "Bearer tok");
  EXPECT_EQ(closed.size(), 1u);

  // "Retry" in a relay hint's note: closes with true (the tab stays) and reconnects without the
  // relay.
  model().showRelayHintDialog(hub->sessionId(), QStringLiteral("relay-hint"),
                              QStringLiteral("Connection Error"), QStringLiteral("x"),
                              hub->dialogManager());
  pumpPending();
  // In the relay hint the note's second button is "Retry", where the closing mode above has
  // "Cancel".
  ASSERT_EQ(dialogs().top()->buttonLabels(),
            (QStringList{QStringLiteral("OK"), QStringLiteral("Retry")}));
  dialogs().top()->button(QStringLiteral("Retry"))->action();
  runFor(1'000, [&] { return calls("session_reconnect") > 0; });
  EXPECT_EQ(flags("session_reconnect", "forceRelay"), (std::vector<bool>{false}));
  // Still the one close from the first part, so the retry did not close the tab again.
  EXPECT_EQ(closed.size(), 1u);
}

TEST_F(AuditTest, AHangingNoteLetsTheCloseGoOnAfterSixSeconds) {
  standin::answer("session_get_audit_guid", "guid-1");
  standin::answer("will_session_close_close_session", true);
  standin::answer("main_get_api_server", "http://127.0.0.1:9");  // nothing answers there
  // The reply is held back as well, so the outcome of the request cannot arrive in time and the
  // time limit has to act.
  standin::delayReplies("main_http_request");
  clientClose(*hub, hub->sessionId());
  pumpPending();
  stateOf<NoteDialogState>(dialogs().top()).setNote(QStringLiteral("note"));
  dialogs().top()->button(QStringLiteral("OK"))->action();
  pumpPending();
  // The clock is moved with advance() because runFor() would first wait for running requests to
  // end. 5900 ms are too few; the next 100 complete the six seconds.
  advance(5'900);
  EXPECT_TRUE(closed.empty());
  advance(100);
  EXPECT_EQ(closed.size(), 1u);
}

// The stand-in account server as the audit server, through the core's own
// audit address: the GUID of this connection comes back, and the note typed
// at the end of the connection reaches the server for that GUID.
class StandInAuditTest : public SessionDialogsTest {
 protected:
  // Unlike AuditTest this sets no audit address. The core derives it from the "api-server" option,
  // and the token is one the account server issued itself.
  void SetUp() override {
    SessionDialogsTest::SetUp();
    standin::seedDemo(account, "pw");
    standin::setOption(standin::OptionStore::Machine, "api-server", account.url());
    standin::setOption(standin::OptionStore::Local, "access_token", account.issueToken("demo"));
    standin::setOption(standin::OptionStore::Local, "allow-ask-for-note", "Y");
  }
  void runUntil(const std::function<bool()>& done) {
    // Gives up after 200 steps of 100 ms, that is 20 s of fake time. The caller's next checks then
    // fail instead of the test hanging.
    for (int t = 0; t < 200 && !done(); ++t) {
      ASSERT_TRUE(pumpUntil([] { return standin::runningHttpRequests() == 0; }));
      advance(100);
    }
  }
  standin::StandInAccountServer account;
};

TEST_F(StandInAuditTest, TheGuidOfTheConnectionAndTheNoteAtItsEnd) {
  model().queryAuditGuid(QStringLiteral("p1"));
  runUntil([&] { return calls("session_set_audit_guid") > 0; });
  // The GUID is created by the server, so it is taken from the server's records and then compared
  // with what the model handed to the core.
  const auto audits = account.audits();
  ASSERT_EQ(audits.size(), 1u);
  const std::string guid = audits.begin()->first;
  EXPECT_EQ(audits.begin()->second.peerId, "p1");
  EXPECT_EQ(texts("session_set_audit_guid", "guid"), std::vector<std::string>{guid});

  standin::answer("will_session_close_close_session", true);
  clientClose(*hub, hub->sessionId());
  pumpPending();
  // Without a dialog the lines below would dereference null, so the test stops here.
  ASSERT_NE(dialogs().top(), nullptr);
  stateOf<NoteDialogState>(dialogs().top()).setNote(QStringLiteral("fixed the printer"));
  dialogs().top()->button(QStringLiteral("OK"))->action();
  runUntil([&] { return !closed.empty(); });
  // Looked up by the GUID from the first half: the note must reach the entry of this very
  // connection.
  EXPECT_EQ(account.audits().at(guid).note, "fixed the printer");
  EXPECT_EQ(closed.size(), 1u);
}

}  // namespace
}  // namespace tellmora::models
