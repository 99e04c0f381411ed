// The connection page's ID suggestions, focus and last remote ID, over the
// stand-in core.
#include "desktop/pages/connection_page.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/shared_objects.h"
#include "common/widgets/autocomplete/id_completions.h"
#include "common/widgets/testing/widget_test_window.h"
#include "models/all_peers_loader.h"
#include "models/model.h"
#include "standin_core.h"

#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using common::idCompletionMaxHeight;
using common::idCompletionOptions;
using common::PeerList;

// Only the fields passed in are set; the others stay empty strings, which lets the cases below
// check that a peer without a user, host or alias matches on its id alone.
std::shared_ptr<models::Peer> peer(const char* id, const char* user = "", const char* host = "",
                                   const char* alias = "") {
  auto p = std::make_shared<models::Peer>();
  p->id = QString::fromLatin1(id);
  p->username = QString::fromLatin1(user);
  p->hostname = QString::fromLatin1(host);
  p->alias = QString::fromLatin1(alias);
  return p;
}

// Keeps the list's order, so a comparison with the result checks the sequence of the options as
// well as which ones are there.
std::vector<std::string> ids(const PeerList& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p->id.toStdString());
  return out;
}

// Counts exact name matches in the core's journal. Recording must be on (SetUp does that), and a
// test that wants only the calls of one step clears the journal just before it.
int calls(const std::string& operation) {
  const auto names = standin::callNames();
  return static_cast<int>(std::count(names.begin(), names.end(), operation));
}

standin::StoredPeer stored(const char* id, const char* user, const char* host,
                           const char* alias = "") {
  standin::StoredPeer p;
  p.id = id;
  p.username = user;
  p.hostname = host;
  p.alias = alias;
  p.platform = "Linux";
  return p;
}

TEST(IdCompletionOptionsTest, MatchesIdUserHostOrAliasIgnoringCase) {
  const PeerList all{peer("123456789", "alice", "lab-pc"),
                     peer("555123400", "", "", "john doe's box"),
                     peer("987000000", "Bob", "Office"), peer("400000000", "", "", "")};
  struct Case {
    const char* typed;
    std::vector<std::string> want;
  };
  // The expected ids follow the order of `all`. "12 34" becomes "1234", which lies at the start of
  // 123456789 and inside 555123400. "JohnDoe" finds nothing because the alias keeps its space.
  // "00000" needs five zeros in a row: 987000000 has six and 400000000 eight, but 555123400 only
  // two.
  const Case cases[] = {
      {"", {}},
      {"12 34", {"123456789", "555123400"}},  // digits in groups: spaces dropped
      {"1 2", {"123456789", "555123400"}},
      {"John Doe", {"555123400"}},  // words: searched as typed, lower-cased
      {"JohnDoe", {}},
      {"ALI", {"123456789"}},
      {"office", {"987000000"}},
      {"bob", {"987000000"}},
      {"00000", {"987000000", "400000000"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(idCompletionOptions(all, true, QString::fromLatin1(c.typed))), c.want) << c.typed;
  }
  EXPECT_EQ(common::completionSearchText(QStringLiteral("12 34")), QStringLiteral("1234"));
  EXPECT_EQ(common::completionSearchText(QStringLiteral("John Doe")), QStringLiteral("john doe"));
  // Nothing has arrived yet: exactly one progress row.
  const PeerList waiting = idCompletionOptions({}, false, QStringLiteral("12"));
  // An assertion rather than an expectation, because the next check reads waiting[0].
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_TRUE(waiting[0]->id.isEmpty() && waiting[0]->alias.isEmpty() &&
              waiting[0]->hostname.isEmpty());
  // The same empty list with the flag true gives no row at all: the progress row stands only for
  // peers still to come, not for a search without a match.
  EXPECT_TRUE(idCompletionOptions({}, true, QStringLiteral("12")).empty());
  // Empty text wins over waiting, so no progress row shows before something is typed.
  EXPECT_TRUE(idCompletionOptions({}, false, QString()).empty());
  // Peers without names render and match on their id only.
  EXPECT_TRUE(idCompletionOptions({peer("111")}, true, QStringLiteral("x")).empty());
}

TEST(IdCompletionOptionsTest, MaxHeights) {
  // The heights are listed one by one because the steps are uneven: 52, then 48, 46 and 47 more.
  // From five rows on the height stays at 200, and the list has to scroll.
  const std::pair<int, int> table[] = {{0, 0},   {1, 52},  {2, 100}, {3, 146},
                                       {4, 193}, {5, 200}, {9, 200}};
  for (const auto& [n, height] : table) EXPECT_EQ(idCompletionMaxHeight(n), height) << n;
}

class ConnectionPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    standin::enableJournal(true);
  }
  void TearDown() override {
    // The page goes before the window: it is a child of window->page and holds the window's
    // context, so destroying the window first would leave `page` pointing at a deleted widget.
    page.reset();
    window.reset();
    standin::reset();
  }
  // Stored peers go in before the page asks for the last remote ID.
  void open() {
    // To open a second time, reset page and then window first, as the outgoing-only test does;
    // assigning here would otherwise destroy the old window under a live page.
    window = std::make_unique<common::testing::WidgetWindow>(bridge::DesktopType::main);
    auto& ctx = *window->context;
    sharedObjects(ctx).registerPermanent<models::FFI>(QString(),
                                                      std::make_shared<models::FFI>(ctx));
    // A plain lower area: no peers view that loads its own list.
    page = std::make_unique<ConnectionPage>(
        ctx, window->page,
        [](bridge::WindowContext&, QWidget* parent) { return new QWidget(parent); });
    page->setGeometry(window->page->rect());
    // Not the field: the page starts without focus in it.
    window->page->setFocusPolicy(Qt::StrongFocus);
    window->page->setFocus();
    ASSERT_TRUE(window->showActive());
    // Moving the clock by zero fires the timers that are already due and lets their answers in, so
    // a test can read the last remote ID right after open().
    advance(0);
  }
  // Moves the window's test clock, not real time, then runs the queued events, so whatever the
  // fired timers started has arrived before the test goes on.
  void advance(int ms) {
    window->clock->advance(ms);
    pumpPending();
  }
  void focusField() {
    // QLineEdit selects its text by itself on focus by Tab but not by mouse, so with this reason a
    // selection seen afterwards is the page's doing.
    page->field()->setFocus(Qt::MouseFocusReason);
    pumpPending();
  }
  QLineEdit& field() { return *page->field(); }
  common::IdCompletionList& list() { return *page->completions(); }

  std::unique_ptr<common::testing::WidgetWindow> window;
  std::unique_ptr<ConnectionPage> page;
};

TEST_F(ConnectionPageTest, FirstFocusLoadsAllPeersOnceAndSelectsTheText) {
  standin::addStoredPeer(stored("222333444", "alice", "lab"));
  open();
  EXPECT_EQ(field().text(), QStringLiteral("222 333 444"));  // the last remote ID
  EXPECT_FALSE(field().placeholderText().isEmpty());
  standin::clearJournal();
  focusField();
  EXPECT_EQ(calls("main_load_recent_peers"), 1);
  EXPECT_EQ(calls("main_load_lan_peers"), 1);
  EXPECT_EQ(field().selectedText(), QStringLiteral("222 333 444"));
  EXPECT_TRUE(field().placeholderText().isEmpty());
  advance(200);
  ASSERT_EQ(page->allPeers().peers.size(), 1u);
  field().clearFocus();
  EXPECT_FALSE(field().placeholderText().isEmpty());
  EXPECT_FALSE(list().isVisible());
  focusField();
  advance(200);
  // The journal was not cleared since before the first focus, so a count still at 1 means the
  // second focus loaded nothing.
  EXPECT_EQ(calls("main_load_recent_peers"), 1);
  EXPECT_EQ(calls("main_load_lan_peers"), 1);
}

TEST_F(ConnectionPageTest, ChoosingATileFillsTheFieldAndStartsNoSession) {
  standin::addStoredPeers({stored("123456789", "alice", "lab-pc"),
                           stored("912000000", "bob", "office", "Lab"),
                           stored("700000000", "carol", "home")});
  open();
  // With peers stored, open() has put the last remote ID into the field. Both the widget and the
  // controller that onConnect reads are emptied, so that the typed digits are the whole text.
  field().clear();
  page->idController().setText(QString());
  focusField();
  // "12" starts 123456789 and lies inside 912000000, while 700000000 does not have it, so two
  // options remain.
  QTest::keyClicks(&field(), QStringLiteral("12"));
  advance(200);
  ASSERT_TRUE(list().isVisible());
  EXPECT_EQ(ids(list().model().options()),
            (std::vector<std::string>{"912000000", "123456789"}));  // newest first
  EXPECT_EQ(list().height(), 100);
  EXPECT_LE(list().width(), common::kCompletionMaxWidth);
  // A merge while the list is shown keeps the keyboard in the field.
  page->allPeers().merge();
  EXPECT_TRUE(field().hasFocus());
  // A click beside the rows (the top padding) takes no focus either.
  QTest::mouseClick(&list(), Qt::LeftButton, {}, QPoint(20, 2));
  EXPECT_TRUE(field().hasFocus());

  standin::clearJournal();
  QListView* view = list().view();
  // Row 1 is 123456789, since the newest peer comes first.
  const QRect second = view->visualRect(view->model()->index(1, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, second.center());
  pumpPending();
  EXPECT_EQ(field().text(), QStringLiteral("123 456 789"));
  EXPECT_FALSE(field().hasFocus());
  EXPECT_FALSE(list().isVisible());
  const auto names = standin::callNames();
  EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) {
    return n == "main_handle_relay_id" || n == "session_add_sync";
  }));
}

// The suggestions lie over the Connect button: a click on it still connects
// with the field's text, and Enter does too.
TEST_F(ConnectionPageTest, ConnectWorksWhileTheSuggestionsAreShown) {
  standin::addStoredPeers(
      {stored("123456789", "alice", "lab-pc"), stored("123000000", "bob", "office")});
  open();
  field().clear();
  page->idController().setText(QString());
  focusField();
  QTest::keyClicks(&field(), QStringLiteral("123"));
  advance(200);
  ASSERT_TRUE(list().isVisible());
  auto* connect = page->findChild<QPushButton*>(QStringLiteral("connection-connect"));
  ASSERT_NE(connect, nullptr);
  const QPoint at = connect->mapTo(window->root.get(), connect->rect().center());
  // Guards the test itself: unless the button's centre lies within the list's rectangle, the click
  // below would prove nothing about overlap.
  ASSERT_TRUE(QRect(list().mapTo(window->root.get(), QPoint()), list().size()).contains(at));
  // Where the button lies, the pointer reaches the button, not a suggestion.
  EXPECT_EQ(window->root->childAt(at), connect);
  standin::clearJournal();
  QWindow* handle = window->root->windowHandle();
  ASSERT_NE(handle, nullptr);
  // The click goes to the native window, so Qt picks the widget under the pointer. Sent to the
  // button directly, it would arrive even if the list covered it.
  QTest::mouseClick(handle, Qt::LeftButton, {}, at);
  pumpPending();
  EXPECT_EQ(calls("main_handle_relay_id"), 1);
  EXPECT_EQ(field().text(), QStringLiteral("123"));
  EXPECT_FALSE(list().isVisible());
  // The rest of the suggestions still choose their peer; after the connect
  // they come back once the user types.
  focusField();
  EXPECT_FALSE(list().isVisible());
  // The focus selected the old text, so typing replaces it. Were it kept, the field would hold
  // "123123", which matches neither peer.
  QTest::keyClicks(&field(), QStringLiteral("123"));
  advance(200);
  ASSERT_TRUE(list().isVisible());
  QListView* view = list().view();
  const QRect first = view->visualRect(view->model()->index(0, 0));
  // Pressed near the row's left edge, because the Connect button takes the pointer where it
  // overlaps the list.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                    QPoint(first.left() + 20, first.center().y()));
  pumpPending();
  EXPECT_FALSE(field().text().isEmpty());
  EXPECT_NE(field().text(), QStringLiteral("123"));
}

TEST_F(ConnectionPageTest, AnEmptyFieldStartsNothing) {
  open();
  ASSERT_TRUE(field().text().isEmpty());
  focusField();
  EXPECT_FALSE(list().isVisible());
  standin::clearJournal();
  QTest::keyClick(&field(), Qt::Key_Return);
  page->onConnect();
  pumpPending();
  EXPECT_EQ(calls("main_handle_relay_id"), 0);
}

TEST_F(ConnectionPageTest, LastRemoteIdNeverOverwritesTypedText) {
  standin::addStoredPeer(stored("222333444", "a", "b"));
  // Built without open(), whose advance(0) would let the last remote ID in before anything is
  // typed.
  window = std::make_unique<common::testing::WidgetWindow>(bridge::DesktopType::main);
  page = std::make_unique<ConnectionPage>(*window->context, window->page);
  QTest::keyClicks(&field(), QStringLiteral("98"));
  advance(0);
  EXPECT_EQ(field().text(), QStringLiteral("98"));
  // An answer for a page that is gone does nothing.
  page = std::make_unique<ConnectionPage>(*window->context, window->page);
  // Uses the clock directly: advance() would also run the pending events and deliver the answer
  // while the page still lives. The test passes if the later pumpPending() does no harm.
  window->clock->advance(0);
  page.reset();
  pumpPending();
}

TEST_F(ConnectionPageTest, ConnectFromElsewhereShowsTheFormattedId) {
  open();
  // Starts the connection without going through the page, which must still show the ID, in groups
  // of three digits.
  bridge::spawn(tellmora::connect(*window->context, QStringLiteral("555666777")), "connect");
  pumpPending();
  EXPECT_EQ(field().text(), QStringLiteral("555 666 777"));
  EXPECT_EQ(page->idController().text(), QStringLiteral("555 666 777"));
}

TEST_F(ConnectionPageTest, OutgoingOnlyBuildHasNoStatusLine) {
  // Set before open(), as the page has to find the flag when it is built; the second half
  // therefore builds a new window and page after switching it back.
  standin::setBuildFlag("is_outgoing_only", true);
  open();
  EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("online-status")));
  EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("connection-bottom-divider")));
  page.reset();
  window.reset();
  standin::setBuildFlag("is_outgoing_only", false);
  open();
  EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("online-status")));
  EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("connection-bottom-divider")));
}

}  // namespace
}  // namespace tellmora::desktop
