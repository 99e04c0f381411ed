// The remote-control window's tab page and remote page over the stand-in
// core and a recording window controller: inbound calls, tab look and menu,
// closing, the page's session start and end and the re-centre debounce; the
// privacy-toggle quiet time and the close loop as in session_tab_page_fixture.h.
#include "desktop/pages/remote_tab_page.h"

#include "bridge/testing/event_loop.h"
#include "common/shared_state.h"
#include "common/widgets/session_dialog_view.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/session_tab_page_fixture.h"
#include "desktop/widgets/tab_strip.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/remote_window_state.h"
#include "models/state_model.h"
#include "standin_core.h"
#include "testing/user_input.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

namespace tellmora::desktop {
namespace {

using bridge::testing::await;
using bridge::testing::LogCapture;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using testing::coreCalls;
using testing::SessionTabPageTest;

// Drives the tab page of a remote-control window through its inbound window calls and its public
// methods, then compares the answers with the tab controller, the recorded host log and the core's
// call journal. RemoteTabs plugs the page into a shared fixture, whose start(), call() and
// settle() open the window, send a call and let posted work finish. Tests that need a connected
// peer go through waitRunning() after start(). Where calls are counted, the journal or log is
// cleared just before the step in question. A separate table test covers the cursor choice and
// needs no window, and the same traits feed the shared typed suite at the end.
QString joined(const std::vector<QString>& lines) {
  QStringList out(lines.begin(), lines.end());
  return out.join(QLatin1Char('\n'));
}

// Traits read at compile time, so the members are static. They serve twice: as the base fixture's
// parameter for the tests here and as the type of the shared suite instantiated at the end.
struct RemoteTabs {
  using TabPage = ConnectionTabPage;
  static constexpr bridge::DesktopType type = bridge::DesktopType::remote;
  // The window id 3 has to agree with the host log lines the tests expect, such as "setTitle 3",
  // "setFrame 3" and the failing "frame 3".
  static constexpr const char* firstArgs = R"({"id":"111","windowId":3})";
  static constexpr const char* newTab = "new_remote_desktop";
  static void prepare(bridge::WindowContext&) {}
};

class RemoteTabPageTest : public SessionTabPageTest<RemoteTabs> {
 protected:
  // The tab for the key must already be open, since the page pointer is used without a check.
  // ASSERT_TRUE leaves this helper only, so after a time-out the calling test records the failure
  // and goes on.
  void waitRunning(const QString& key) {
    auto* remote = page->pageOf(key);
    ASSERT_TRUE(pumpUntil([&] { return remote->ffi()->ffiModel->peerInfo().infoReceived(); }));
    settle();
  }
};

// Peer 222 opens second and takes the selection, index 1. An unknown id answers "false" and must
// leave that index alone, while a known one answers "true" and moves it to 0.
TEST_F(RemoteTabPageTest, ActiveSessionSelectsAKnownPeerOnly) {
  start();
  ASSERT_EQ(call(QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"id":"222"})")),
            std::nullopt);
  waitRunning(QStringLiteral("222"));
  EXPECT_EQ(call(QStringLiteral("active_session"), QStringLiteral("999")), QStringLiteral("false"));
  EXPECT_EQ(page->controller().state().selected, 1);
  // A count of 2 is planted so that the 0 checked at the end shows that selecting the tab cleared
  // it.
  common::UnreadChatCountState::find(*ctx, QStringLiteral("111")).set(2);
  // Opening the two tabs also leaves traces, so the journal and the log are emptied here; the
  // single set_cur_session_id then belongs to the switch alone.
  standin::clearJournal();
  host.log.clear();
  EXPECT_EQ(call(QStringLiteral("active_session"), QStringLiteral("111")), QStringLiteral("true"));
  EXPECT_EQ(page->controller().state().selected, 0);
  EXPECT_EQ(coreCalls("set_cur_session_id"), 1);
  // "@peer-host" joins the id once the core knows the connected peer.
  const QStringList titles = host.logged(QStringLiteral("setTitle 3 "));
  // Only 222 was waited for, so 111 may or may not have its host name by now, and both titles are
  // accepted.
  EXPECT_TRUE(
      titles.contains(QStringLiteral("setTitle 3 111 - Remote Desktop - Tellmora")) ||
      titles.contains(QStringLiteral("setTitle 3 111@peer-host - Remote Desktop - Tellmora")))
      << host.logged(QStringLiteral("setTitle")).join(QLatin1Char('|')).toStdString()
      << joined(host.log).toStdString();
  EXPECT_EQ(common::UnreadChatCountState::find(*ctx, QStringLiteral("111"))(), 0);
}

TEST_F(RemoteTabPageTest, ListsAndDuplicatesAndBadArguments) {
  start();
  EXPECT_EQ(call(QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"id":"222"})")),
            std::nullopt);
  EXPECT_EQ(call(QStringLiteral("get_remote_list"), QString()), QStringLiteral("111,222"));
  const QString sessions = *call(QStringLiteral("get_session_id_list"), QString());
  const QString s111 =
      page->pageOf(QStringLiteral("111"))->ffi()->sessionId().toString(QUuid::WithoutBraces);
  const QString s222 =
      page->pageOf(QStringLiteral("222"))->ffi()->sessionId().toString(QUuid::WithoutBraces);
  // Both lists follow the tab order. The session list pairs each peer with its session id by a
  // comma and parts the pairs with semicolons, with the UUIDs written without braces.
  EXPECT_EQ(sessions, QStringLiteral("111,%1;222,%2").arg(s111, s222));
  EXPECT_EQ(RemoteCountState::find(*ctx)(), 2);

  // A duplicate adds nothing and leaves that peer's states alone.
  common::BlockInputState::find(*ctx, QStringLiteral("111")).set(true);
  // The flag set above is a marker: registering the peer's states afresh would lose it. The
  // duplicate still has an effect, as it moves the selection from 222 back to index 0.
  call(QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"id":"111"})"));
  EXPECT_EQ(keys(), (QStringList{QStringLiteral("111"), QStringLiteral("222")}));
  EXPECT_TRUE(common::BlockInputState::find(*ctx, QStringLiteral("111"))());
  EXPECT_EQ(page->controller().state().selected, 0);

  // One case for each way to be refused: text that is not JSON, no id, an id that is a number, a
  // flag given as text, a session id that is not a UUID, and a list with one element of the wrong
  // type. None may add a tab, so the length stays 2 throughout.
  for (const char* bad :
       {"not json", R"({"password":"x"})", R"({"id":5})", R"({"id":"333","forceRelay":"yes"})",
        R"({"id":"333","session_id":"nope"})", R"({"id":"333","displays":[1,"2"]})"}) {
    SCOPED_TRACE(bad);
    call(QStringLiteral("new_remote_desktop"), QString::fromUtf8(bad));
    EXPECT_EQ(page->controller().length(), 2);
  }
  // Null counts as absent.
  call(QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"id":"333","password":null})"));
  EXPECT_EQ(page->controller().length(), 3);

  // The repeats run with no tabs left and must do no harm. Afterwards the list call still answers,
  // with an empty text rather than with no answer.
  for (int i = 0; i < 3; ++i) call(QStringLiteral("onDestroy"), QString());
  EXPECT_EQ(call(QStringLiteral("get_remote_list"), QString()), QString());
}

TEST_F(RemoteTabPageTest, APasswordNeverReachesTheLog) {
  // The capture starts before the window does, so that lines written while it opens are searched
  // as well.
  LogCapture log;
  start();
  call(QStringLiteral("new_remote_desktop"),
       QStringLiteral(
           R"({"id":"222","password":"hunter2","switch_uuid":"s3cr3t","connToken":"t0ken"})"));
  // Finding the masked member shows that the call was logged at all; without it the searches for
  // the secrets below would also pass on an empty log.
  EXPECT_TRUE(log.contains(QStringLiteral(R"("password":"***")")));
  for (const char* secret : {"hunter2", "s3cr3t", "t0ken"})
    EXPECT_FALSE(log.contains(QString::fromUtf8(secret))) << secret;
}

// Handing a session over removes the tab but keeps the session alive in the core, unlike an
// ordinary close, which sends one session_close.
TEST_F(RemoteTabPageTest, CachedSessionDataHandsTheSessionOver) {
  start();
  call(QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"id":"222"})"));
  waitRunning(QStringLiteral("111"));
  // Known peer, but no "close" member: there is no answer. The next call has "close" but an
  // unknown peer, with the same result, and neither may cost a tab.
  EXPECT_EQ(call(QStringLiteral("get_cached_session_data"), QStringLiteral(R"({"id":"111"})")),
            std::nullopt);
  EXPECT_EQ(call(QStringLiteral("get_cached_session_data"),
                 QStringLiteral(R"({"id":"999","close":true})")),
            std::nullopt);
  EXPECT_EQ(page->controller().length(), 2);
  standin::clearJournal();
  const auto cached = call(QStringLiteral("get_cached_session_data"),
                           QStringLiteral(R"({"id":"111","close":true})"));
  ASSERT_TRUE(cached);
  // The answer has to survive a round trip: the text must parse back into the cached peer data.
  EXPECT_TRUE(models::CachedPeerData::fromString(*cached).has_value());
  settle();
  EXPECT_EQ(keys(), QStringList{QStringLiteral("222")});
  // Zero calls is the point of the handover, as a session_close here would end the session that is
  // being passed on.
  EXPECT_EQ(coreCalls("session_close"), 0);
  EXPECT_EQ(coreCalls("session_enter_or_leave"), 0);
  // The tab's removal must leave no mark for the peer behind, neither in this set nor among the
  // states registered under its id.
  EXPECT_TRUE(models::remoteWindowState(*ctx).closeSessionOnDispose.empty());
  EXPECT_FALSE(common::ConnectionTypeState::isRegistered(*ctx, QStringLiteral("111")));
  EXPECT_FALSE(common::KeyboardEnabledState::isRegistered(*ctx, QStringLiteral("111")));
}

TEST_F(RemoteTabPageTest, RemoteWindowCoordsOrNone) {
  start();
  waitRunning(QStringLiteral("111"));
  const auto coords = call(QStringLiteral("remote_window_coords"), QString());
  ASSERT_TRUE(coords);
  const int canvas = coords->indexOf(QStringLiteral("\"canvas\""));
  const int cursor = coords->indexOf(QStringLiteral("\"cursor\""));
  const int window = coords->indexOf(QStringLiteral("\"windowRect\""));
  const int remote = coords->indexOf(QStringLiteral("\"remoteRect\""));
  // indexOf gives -1 for a member that is not there. With the first index at least 0 and each
  // later one greater than the one before, the chain proves both presence and order.
  EXPECT_TRUE(canvas >= 0 && canvas < cursor && cursor < window && window < remote)
      << coords->toStdString();
  // The rectangle is compared as text, so the member order l, t, w, h and the ".0" of whole
  // numbers are part of what is checked.
  EXPECT_TRUE(
      coords->contains(QStringLiteral(R"("windowRect":{"l":100.0,"t":50.0,"w":1280.0,"h":720.0})")))
      << coords->toStdString();

  LogCapture log;
  // From here on the host fails when asked for the frame of window 3. The call must then give no
  // answer and log the reason instead of sending coordinates without a window rectangle.
  host.failures.insert(QStringLiteral("frame 3"));
  EXPECT_EQ(call(QStringLiteral("remote_window_coords"), QString()), std::nullopt);
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to get frame of window 3, it may be hidden")));
}

TEST_F(RemoteTabPageTest, FingerprintAndConnectionTexts) {
  struct Case {
    QString in;
    QString out;
  };
  const QString a39(39, QLatin1Char('a'));
  const QString b39(39, QLatin1Char('b'));
  // The break belongs at index 39 and only past 40 characters. In 39 + space + 39 the space
  // becomes the break; exactly 40 stay whole; in the 41 of 39 + "xy" the break goes in before the
  // "x", which is kept.
  const Case cases[] = {{QString(), QStringLiteral("N/A")},
                        {a39 + QLatin1Char(' ') + b39, a39 + QLatin1Char('\n') + b39},
                        {QString(40, QLatin1Char('c')), QString(40, QLatin1Char('c'))},
                        {a39 + QStringLiteral("xy"), a39 + QStringLiteral("\nxy")}};
  for (const auto& c : cases) EXPECT_EQ(fingerprintDisplayText(c.in), c.out) << c.in.toStdString();
  // The three cases cover a type that is renamed, "Relay" to "TCP", an empty type that drops the
  // parentheses, and a type shown as it is.
  EXPECT_EQ(connectionText(*ctx, true, false, QStringLiteral("Relay")),
            QStringLiteral("Relayed and encrypted connection (TCP)"));
  EXPECT_EQ(connectionText(*ctx, true, true, QString()),
            QStringLiteral("Direct and encrypted connection"));
  EXPECT_EQ(connectionText(*ctx, false, true, QStringLiteral("UDP")),
            QStringLiteral("Direct and unencrypted connection (UDP)"));
}

TEST_F(RemoteTabPageTest, MenuEntriesFollowTabsPermissionsAndPlatform) {
  start();
  waitRunning(QStringLiteral("111"));
  // The entries are built anew on each call, so the same lambda shows the menu before and after
  // the state changes. The close callback may be null because the entry that would use it is not
  // run.
  const auto texts = [&] {
    QStringList out;
    for (const auto& entry : page->tabMenuEntries(QStringLiteral("111"), nullptr))
      out << entry.text;
    return out;
  };
  // The stand-in peer is a Mac without SAS: no Ctrl + Alt + Del.
  EXPECT_EQ(texts(),
            (QStringList{QStringLiteral("Hide Toolbar"), QStringLiteral("Restart remote device"),
                         QStringLiteral("Insert Lock"), QString(),
                         QStringLiteral("Copy Fingerprint"), QStringLiteral("Close")}));
  // A second tab brings in "Move tab to new window", which a lone tab does not offer. Taking away
  // the two permissions below removes the restart and lock entries.
  call(QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"id":"222"})"));
  auto& model = *page->pageOf(QStringLiteral("111"))->ffi()->ffiModel;
  model.setPermissions(models::PermissionMap{{QStringLiteral("keyboard"), false},
                                             {QStringLiteral("restart"), false}});
  EXPECT_EQ(texts(),
            (QStringList{QStringLiteral("Hide Toolbar"), QStringLiteral("Move tab to new window"),
                         QString(), QStringLiteral("Copy Fingerprint"), QStringLiteral("Close")}));
  for (auto& entry : page->tabMenuEntries(QStringLiteral("111"), nullptr)) {
    if (entry.text == QLatin1String("Move tab to new window")) entry.action();
  }
  settle();
  const QString sid =
      page->pageOf(QStringLiteral("111"))->ffi()->sessionId().toString(QUuid::WithoutBraces);
  // The move is not done by this window itself: it goes as a call to window 0 and carries this
  // window's id, the peer, its session id and the window type.
  EXPECT_TRUE(joined(host.log).contains(
      QStringLiteral("call 0 move_tab_to_new_window 3,111,%1,RemoteDesktop").arg(sid)))
      << joined(host.log).toStdString();
}

// The texts a user sees in a widget and below it.
QStringList shownTexts(QWidget* widget) {
  QStringList out;
  for (auto* label : widget->findChildren<QLabel*>()) {
    // isVisible() is also false when a parent is hidden, so labels inside a closed dialog or menu
    // are left out.
    if (label->isVisible()) out << label->text();
  }
  return out;
}

// A right click on the tab opens its menu; its "Restart remote device" asks
// the same question as the toolbar's entry (it only noted a pending call).
TEST_F(RemoteTabPageTest, TheTabMenusRestartAsksItsQuestion) {
  common::installSessionDialogs(*ctx);  // as every window has them
  start();
  waitRunning(QStringLiteral("111"));
  auto* tab = page->findChild<TabItem*>(QStringLiteral("tab-111"));
  ASSERT_NE(tab, nullptr);
  tellmora::testing::click(tab, tab->rect().center(), Qt::RightButton);
  settle();
  QWidget* menu = tellmora::testing::activePopup();
  ASSERT_NE(menu, nullptr);
  QLabel* restart = nullptr;
  for (auto* label : menu->findChildren<QLabel*>()) {
    if (label->text() == QLatin1String("Restart remote device")) restart = label;
  }
  ASSERT_NE(restart, nullptr) << shownTexts(menu).join(u'|').toStdString();
  tellmora::testing::click(restart);
  settle();
  // The menu must have closed by itself on the click. The question is then searched among the
  // labels of the root widget, since it is not a popup.
  EXPECT_EQ(tellmora::testing::activePopup(), nullptr);
  const auto asked = [&] {
    for (const QString& text : shownTexts(root.get())) {
      if (text.contains(QLatin1String("Are you sure you want to restart"))) return true;
    }
    return false;
  };
  // The question may come some turns of the event loop after the click, hence the pumping instead
  // of a single look.
  EXPECT_TRUE(pumpUntil(asked)) << shownTexts(root.get()).join(u'|').toStdString();
}

// An alias of 80 letters with markup: the tab shows it as written, cut to
// 200 with "…" (the whole tab stayed 787 wide), its tooltip as written too.
TEST_F(RemoteTabPageTest, ALongAliasWithMarkupIsPlainAndCutInItsTab) {
  // The markup counts 11 characters and the filling 69, which makes 80.
  const QString alias = QStringLiteral("<b>bold</b>") + QString(69, u'x');
  ASSERT_EQ(alias.size(), 80);
  // Stored and awaited before the window starts, so that the tab is built with the alias.
  await(ctx->bind().mainSetPeerOption(QStringLiteral("111"), QStringLiteral("alias"), alias));
  start();
  waitRunning(QStringLiteral("111"));
  auto* tab = page->findChild<TabItem*>(QStringLiteral("tab-111"));
  ASSERT_NE(tab, nullptr);
  auto* label = tab->findChild<QLabel*>(QStringLiteral("tab-label"));
  ASSERT_NE(label, nullptr);
  // With its automatic format a QLabel would take the tags for rich text and show "bold" in bold
  // type.
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_LE(label->width(), 200);
  EXPECT_TRUE(label->text().startsWith(QStringLiteral("<b>bold</b>")))
      << label->text().toStdString();
  EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
  EXPECT_LT(tab->width(), 320);
  // A tooltip is drawn as rich text when it looks like markup, so here the tags must arrive
  // escaped to be shown as written.
  EXPECT_TRUE(tab->toolTip().contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;")))
      << tab->toolTip().toStdString();
}

// With one tab the audit hook decides, with several the confirmation does. The answer false keeps
// the window open, true lets it close.
TEST_F(RemoteTabPageTest, ClosingTheWindowAsksAsTheTabsSay) {
  start();
  bool cancel = true;
  int notes = 0;
  page->closeAuditCancelled = [&](const QString&) {
    ++notes;
    return bridge::readyTask(cancel);
  };
  EXPECT_EQ(await(page->handleWindowCloseButton()), std::optional<bool>(false));
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(page->controller().length(), 1);

  call(QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"id":"222"})"));
  int confirms = 0;
  page->closeConfirm = [&] {
    ++confirms;
    return bridge::readyTask(false);
  };
  EXPECT_EQ(await(page->handleWindowCloseButton()), std::optional<bool>(false));
  EXPECT_EQ(confirms, 1);
  // With the option at "N" the confirmation is skipped, so its count stays 1. The audit hook would
  // still cancel, yet the window closes: with two tabs it has no say. All tabs are gone
  // afterwards.
  standin::setOption(standin::OptionStore::Local, "enable-confirm-closing-tabs", "N");
  EXPECT_EQ(await(page->handleWindowCloseButton()), std::optional<bool>(true));
  EXPECT_EQ(confirms, 1);
  EXPECT_EQ(page->controller().length(), 0);
}

TEST_F(RemoteTabPageTest, PageStartsAndClosesItsSession) {
  start();
  waitRunning(QStringLiteral("111"));
  bool found = false;
  for (const auto& entry : standin::journal()) {
    if (entry.symbol != "wire_session_add_sync") continue;
    found = true;
    for (const auto& arg : entry.args) {
      // The start arguments named no mode and no relay, so the flags whose names begin with "is"
      // and forceRelay must all be false; the missing token must arrive as no value, not as an
      // empty text.
      if (arg.name.rfind("is", 0) == 0 || arg.name == "forceRelay") {
        EXPECT_EQ(std::get<bool>(arg.value), false) << arg.name;
      }
      if (arg.name == "connToken") {
        EXPECT_TRUE(std::holds_alternative<std::monostate>(arg.value));
      }
    }
  }
  EXPECT_TRUE(found);
  standin::clearJournal();
  page->controller().closeBy(QStringLiteral("111"));
  settle();
  EXPECT_EQ(coreCalls("session_close"), 1);
  EXPECT_EQ(coreCalls("session_set_flutter_option"), 0);
  // Together with the zero count above, this checks that closing stores no option and that no text
  // argument of a call equals "canvas".
  for (const auto& entry : standin::journal()) {
    for (const auto& arg : entry.args) {
      if (const auto* textValue = std::get_if<std::string>(&arg.value)) {
        EXPECT_NE(*textValue, "canvas") << entry.symbol;
      }
    }
  }
}

// Once shown, a new window takes the frame saved for its first peer; one
// that takes a tab moved out of another window keeps the place its start
// gave it beside that window. The saved frame (the old window's, written
// for every peer in it) put it back on top of the window it came from.
TEST_F(RemoteTabPageTest, AWindowTakingAMovedTabKeepsThePlaceItWasGiven) {
  ctx->bind().mainSetPeerUiOptionSync(
      QStringLiteral("111"), QStringLiteral("wm_RemoteDesktop"),
      QStringLiteral(R"({"width":400.0,"height":300.0,"offsetWidth":40.0,)"
                     R"("offsetHeight":30.0,"isMaximized":false,"isFullscreen":false})"));
  // The two argument sets differ in what a moved tab brings along, "tab_window_id" and the session
  // id. The saved frame is logged as left, top, width, height: 40,30,400,300.
  const struct {
    const char* what;
    const char* args;
    const char* frames;
  } cases[] = {
      {"a new window", R"({"id":"111","windowId":3})", "setFrame 3 40,30,400,300"},
      {"a moved tab's window",
       R"({"id":"111","windowId":3,"tab_window_id":1,"session_id":"8ac952b6-f624-4cb4-86b7-09a2bcc12c75"})",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh window: the old widget tree goes first and is given time to clean
    // up, then the overlay layer is installed on the new root before start().
    root.reset();
    settle();
    root = std::make_unique<QWidget>();
    root->resize(1000, 640);
    common::OverlayLayer::installAtRoot(*ctx, root.get());
    host.log.clear();
    start(c.args);
    // The frame is applied some time after the start, so the clock is moved on before the log is
    // read; otherwise the empty expectation would prove nothing.
    clock->advance(1000);
    settle();
    EXPECT_EQ(host.logged(QStringLiteral("setFrame 3 ")).join(u'|').toStdString(), c.frames)
        << joined(host.log).toStdString();
  }
}

TEST_F(RemoteTabPageTest, ResizesInRelativeModeRecentreOnce) {
  start();
  waitRunning(QStringLiteral("111"));
  auto* remote = page->pageOf(QStringLiteral("111"));
  remote->ffi()->inputModel->relativeModeOn.set(true);
  remote->onWindowEvent(bridge::WindowEvent::resize);
  // The wait is 100 ms and each resize starts it again: resizes at 0 and 50 make it due at 150, so
  // it is still pending at 149 and done at 150.
  clock->advance(50);
  remote->onWindowEvent(bridge::WindowEvent::resize);
  clock->advance(99);
  EXPECT_TRUE(remote->recentrePending());
  clock->advance(1);
  EXPECT_FALSE(remote->recentrePending());
  // A third resize leaves a re-centre pending while its page is closed; the clock then runs past
  // the due time with the page gone.
  remote->onWindowEvent(bridge::WindowEvent::resize);
  page->controller().closeBy(QStringLiteral("111"));
  settle();
  clock->advance(200);  // no re-centre after disposal
  pumpPending();
}

// The relative mode switched off drops a pending re-centre; the page hears
// of it from the input model for as long as it lives.
TEST_F(RemoteTabPageTest, RelativeModeOffDropsThePendingRecentre) {
  start();
  waitRunning(QStringLiteral("111"));
  auto* remote = page->pageOf(QStringLiteral("111"));
  models::InputModel& input = *remote->ffi()->inputModel;
  input.relativeModeOn.set(true);
  remote->onWindowEvent(bridge::WindowEvent::resize);
  EXPECT_TRUE(remote->recentrePending());
  // The pending re-centre must be gone as soon as this returns, with no pumping in between, so the
  // page has to hear of the change synchronously.
  EXPECT_TRUE(input.setRelativeMouseMode(false));
  EXPECT_FALSE(remote->recentrePending());
  clock->advance(200);
  pumpPending();
}

TEST(ImageCursorChoiceTest, TheCursorOverTheImageFollowsTheTable) {
  using Kind = ImageCursorChoice::Kind;
  // The base case is a visible cursor image over the remote image, adaptive style, canvas at half
  // size. Each check changes one input, so a differing result is due to that input alone.
  const auto with = [](auto change) {
    ImageCursorInputs in{.overImage = true,
                         .hasCursorImage = true,
                         .viewStyle = QStringLiteral("adaptive"),
                         .canvasScale = 0.5};
    change(in);
    return imageCursorChoice(in);
  };
  EXPECT_EQ(with([](auto& in) { in.overImage = false; }).kind, Kind::defer);
  EXPECT_EQ(with([](auto& in) { in.cursorEmbedded = true; }).kind, Kind::none);
  EXPECT_EQ(with([](auto& in) { in.relativeMode = true; }).kind, Kind::none);
  EXPECT_EQ(with([](auto& in) { in.remoteCursorMoved = true; }).kind, Kind::none);
  EXPECT_EQ(with([](auto& in) { in.keyboardEnabled = false; }).kind, Kind::forbidden);
  EXPECT_EQ(with([](auto& in) { in.hasCursorImage = false; }).kind, Kind::defaultCursor);
  // In the adaptive style the cursor keeps its full size although the canvas is at 0.5. Zooming
  // the cursor, or the "original" style, makes it follow the canvas scale.
  EXPECT_EQ(with([](auto&) {}), (ImageCursorChoice{Kind::cursorImage, 1.0}));
  EXPECT_EQ(with([](auto& in) { in.zoomCursor = true; }).scale, 0.5);
  EXPECT_EQ(with([](auto& in) { in.viewStyle = QStringLiteral("original"); }).scale, 0.5);
}

}  // namespace

namespace testing {
// This must stand in the namespace that holds the typed suite, because the macro refers to names
// generated there.
INSTANTIATE_TYPED_TEST_SUITE_P(Remote, SessionTabPagesTest, RemoteTabs);
}  // namespace testing
}  // namespace tellmora::desktop
