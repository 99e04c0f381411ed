// The main window driven as a user drives it, under a virtual X server: real
// presses into the ID field, typed keys and Enter, with the session windows
// the stand-in host opens. PNGs go to ZEL_SCREENSHOT_DIR.
#include "main.h"

#include "account_server.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "common/helpers.h"
#include "common/theme.h"
#include "common/widgets/address_book/address_book.h"
#include "common/widgets/autocomplete/id_completions.h"
#include "common/widgets/my_group/my_group.h"
#include "common/widgets/peer_card.h"
#include "common/widgets/peer_tab/peer_tab_controls.h"
#include "common/widgets/peer_tab/peer_tab_page.h"
#include "common/widgets/peers_view/peers_view.h"
#include "common/widgets/radio_row.h"
#include "common/widgets/testing/screenshot_window.h"
#include "desktop/pages/connection_page.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/tab_strip.h"
#include "models/ab_model.h"
#include "models/all_peers_loader.h"
#include "models/group_model.h"
#include "models/model.h"
#include "models/peer_tab_model.h"
#include "recording_host.h"
#include "standin_core.h"
#include "testing/screenshot.h"
#include "testing/user_input.h"
#include "utils/shell_windows_fixture.h"
#include "window_host.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace tellmora {
namespace {

using bridge::testing::pumpUntil;
using tellmora::testing::clickAt;
using tellmora::testing::inWindow;
using tellmora::testing::keyClick;
using tellmora::testing::typeText;

standin::StoredPeer stored(const char* id, const char* user, const char* host,
                           const char* platform) {
  standin::StoredPeer p;
  p.id = id;
  p.username = user;
  p.hostname = host;
  p.platform = platform;
  return p;
}

extern "C" void standin_seed_demo_peers();

// Peer ids of the sessions the core was asked to add.
std::vector<std::string> sessionIds() {
  std::vector<std::string> out;
  for (const auto& entry : standin::journal()) {
    if (entry.symbol != "wire_session_add_sync") continue;
    for (const auto& arg : entry.args) {
      if (arg.name == "id") out.push_back(std::get<std::string>(arg.value));
    }
  }
  return out;
}

// The main window and the session windows of one process, as the stand-in
// host runs them; the main window shown at 1000 x 640 with the focus.
class MainWindowInputTest : public tellmora::testing::ShellWindowsTest {
 protected:
  void TearDown() override {
    ShellWindowsTest::TearDown();
    account.reset();
  }
  // `withPage`: the connection page is there (not in an incoming-only build).
  void start(bool withPage = true) {
    StartOptions options;
    options.host = &host;
    options.device = std::make_unique<bridge::testing::FixedDeviceInfo>();
    options.clock = clock;
    main = tellmora::startWindow({}, std::move(options));
    ASSERT_TRUE(settle([&] { return main->startupDone(); }));
    root = &main->root();
    root->resize(1000, 640);
    root->show();
    root->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(root));
    page = root->findChild<desktop::ConnectionPage*>();
    ASSERT_EQ(page != nullptr, withPage);
  }
  QLineEdit* field() const { return page->field(); }
  common::IdCompletionList* list() const { return page->completions(); }
  // Runs the loop (and the manual clock's timers due now) until `done`.
  bool settle(const std::function<bool()>& done, int ms = 10000) {
    return pumpUntil(
        [&] {
          if (clock) clock->advance(0);
          return done();
        },
        ms);
  }
  AppWindow* session() {
    for (auto& [raw, window] : open) {
      if (window->context().windowId() != main->context().windowId()) return raw;
    }
    return nullptr;
  }
  // The shown recent-peers view.
  common::PeersView* recentView() {
    for (auto* view : root->findChildren<common::PeersView*>()) {
      if (view->isVisible()) return view;
    }
    return nullptr;
  }

  // The stand-in account server as the core's API server, with demo
  // logged in and the demo books; `book` the book chosen last time.
  void withAccount(const char* book) {
    account = std::make_unique<standin::StandInAccountServer>();
    standin::seedDemo(*account, "pw");
    standin::seedDemoBooks(*account, "demo");
    standin::setOption(standin::OptionStore::Machine, "api-server", account->url());
    standin::setOption(standin::OptionStore::Local, "access_token", account->issueToken("demo"));
    standin::setOption(standin::OptionStore::Local, "user_info", R"({"name":"demo","status":1})");
    standin::setOption(standin::OptionStore::LocalUi, "current-ab-name", book);
  }
  models::AbModel& books() { return *models::globalFFI(main->context())->abModel; }
  // The books are listed and the current one and the personal one pulled.
  bool booksSettled() {
    models::AbModel& ab = books();
    models::BaseAb* personal = ab.book(QStringLiteral("My address book"));
    return ab.listInitialized && !ab.pullBusy && ab.current().initialized &&
           !ab.current().pulling && personal && personal->initialized && !personal->pulling;
  }

  std::unique_ptr<standin::StandInAccountServer> account;
  // Set before start(): the main window's timers run on it, time moving only
  // when the test says so.
  std::shared_ptr<bridge::testing::ManualClock> clock;
  QWidget* root = nullptr;
  desktop::ConnectionPage* page = nullptr;
};

// At start the field shows the last ID selected (it has the keyboard), or
// the hint; the suggestions stay closed over "Connect".
TEST_F(MainWindowInputTest, AtStartTheLastIdIsSelectedAndNoSuggestionsShow) {
  standin::addStoredPeers({stored("123000111", "bob", "office", "Windows"),
                           stored("123456789", "alice", "lab-pc", "Linux")});
  start();
  ASSERT_TRUE(pumpUntil([&] { return field()->text() == QStringLiteral("123 456 789"); }));
  bridge::testing::pumpUntil([] { return false; }, 300);
  const QImage image = tellmora::testing::grabWindow(root);
  tellmora::testing::saveScreenshot(image, QStringLiteral("main_window_start"));
  EXPECT_FALSE(list()->isVisible());
  if (field()->hasFocus()) {
    EXPECT_EQ(field()->selectedText(), QStringLiteral("123 456 789"));
    // The selection is drawn: the middle of the ID is on the highlight.
    const QRgb highlight = field()->palette().color(QPalette::Highlight).rgb();
    bool drawn = false;
    for (int dx = -20; dx <= 20 && !drawn; ++dx) {
      const QRgb seen = tellmora::testing::probeAt(image, root, field(),
                                                   field()->rect().center() + QPoint(dx, 0));
      drawn = common::testing::channelDistance(seen, highlight) <= 8;
    }
    EXPECT_TRUE(drawn);
  } else {
    EXPECT_FALSE(field()->placeholderText().isEmpty());
  }
  // The window losing and regaining the keyboard opens nothing either.
  root->clearFocus();
  field()->setFocus(Qt::ActiveWindowFocusReason);
  bridge::testing::pumpPending();
  EXPECT_FALSE(list()->isVisible());
}

// The window shown and active, before any input or further loop turn: the
// ID field has the keyboard. Once the last ID arrives it is selected, and
// digits typed without a click replace it; Enter connects to them.
TEST_F(MainWindowInputTest, TheIdFieldHasTheKeyboardAtStartWithoutInput) {
  standin::addStoredPeers({stored("123456789", "alice", "lab-pc", "Linux")});
  start();
  EXPECT_EQ(QApplication::focusWidget(), field())
      << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                      : "none");
  ASSERT_TRUE(pumpUntil([&] { return field()->text() == QStringLiteral("123 456 789"); }));
  EXPECT_EQ(field()->selectedText(), QStringLiteral("123 456 789"));
  EXPECT_FALSE(list()->isVisible());
  field()->repaint();
  const QImage image = tellmora::testing::grabWindow(root);
  tellmora::testing::saveScreenshot(image, QStringLiteral("main_window_start_keyboard"));
  const QRgb highlight = field()->palette().color(QPalette::Highlight).rgb();
  const QRgb seen =
      tellmora::testing::probeAt(image, root, field(), field()->rect().center() + QPoint(0, 6));
  EXPECT_LE(common::testing::channelDistance(seen, highlight), 8) << std::hex << seen;
  standin::enableJournal(true);
  typeText(root, QStringLiteral("987654321"));
  EXPECT_EQ(field()->text(), QStringLiteral("987 654 321"));
  keyClick(root, Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return session() && session()->root().isVisible(); }));
  EXPECT_EQ(sessionIds(), std::vector<std::string>{"987654321"});
}

// The suggestions open as the user types; a popup menu that closes over the
// field does not bring them back, the next typed key does.
TEST_F(MainWindowInputTest, SuggestionsFollowTypingNotPopups) {
  standin::addStoredPeers({stored("123000111", "bob", "office", "Windows"),
                           stored("123456789", "alice", "lab-pc", "Linux")});
  start();
  ASSERT_TRUE(pumpUntil([&] { return field()->text() == QStringLiteral("123 456 789"); }));
  clickAt(root, inWindow(field(), field()->rect().center()));
  EXPECT_FALSE(list()->isVisible());
  typeText(root, QStringLiteral("12"));
  ASSERT_TRUE(
      pumpUntil([&] { return list()->isVisible() && list()->model().options().size() == 2; }));
  clickAt(root, inWindow(field(), field()->rect().center()), Qt::RightButton);
  ASSERT_TRUE(pumpUntil([] { return tellmora::testing::activePopup() != nullptr; }));
  EXPECT_FALSE(list()->isVisible());
  QTest::keyClick(tellmora::testing::activePopup(), Qt::Key_Escape);
  ASSERT_TRUE(pumpUntil([&] { return !tellmora::testing::activePopup() && field()->hasFocus(); }));
  bridge::testing::pumpPending();
  EXPECT_FALSE(list()->isVisible());
  typeText(root, QStringLiteral("3"));
  EXPECT_EQ(field()->text(), QStringLiteral("123"));
  EXPECT_TRUE(pumpUntil([&] { return list()->isVisible(); }));
}

// A press into the middle of the last ID, the typed ID and Enter connect to
// exactly the typed ID, also after a click on a peer card.
class ClickTypeEnterTest : public MainWindowInputTest,
                           public ::testing::WithParamInterface<bool> {};

TEST_P(ClickTypeEnterTest, ConnectsToExactlyTheTypedId) {
  standin::addStoredPeers({stored("123456789", "alice", "lab-pc", "Linux")});
  start();
  ASSERT_TRUE(pumpUntil([&] { return field()->text() == QStringLiteral("123 456 789"); }));
  standin::enableJournal(true);
  if (GetParam()) {
    ASSERT_TRUE(pumpUntil([&] { return recentView() && recentView()->model().rowCount() == 1; }));
    QListView* cards = recentView()->listView();
    const QRect card = cards->visualRect(cards->model()->index(0, 0));
    clickAt(root, inWindow(cards->viewport(), card.center()));
  }
  clickAt(root, inWindow(field(), field()->rect().center()));
  EXPECT_TRUE(field()->hasFocus());
  EXPECT_EQ(field()->selectedText(), QStringLiteral("123 456 789"));
  typeText(root, QStringLiteral("987654321"));
  EXPECT_EQ(field()->text(), QStringLiteral("987 654 321"));
  keyClick(root, Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return session() && session()->root().isVisible(); }));
  EXPECT_EQ(sessionIds(), std::vector<std::string>{"987654321"});
  EXPECT_TRUE(session()->root().windowTitle().startsWith(QStringLiteral("987654321")))
      << session()->root().windowTitle().toStdString();
}

INSTANTIATE_TEST_SUITE_P(CardFirst, ClickTypeEnterTest, ::testing::Bool());

// The last id asked for with main_handle_relay_id ("" when none).
std::string lastRelayId() {
  std::string id;
  for (const auto& entry : standin::journal()) {
    if (entry.symbol != "wire_main_handle_relay_id") continue;
    for (const auto& arg : entry.args) {
      if (arg.name == "id") id = std::get<std::string>(arg.value);
    }
  }
  return id;
}

// Odd input typed or pasted over the last ID replaces it whole: grouped
// only when it is a number, connected to without its blanks.
TEST_F(MainWindowInputTest, OddInputReplacesTheLastIdWhole) {
  // No session windows: the main window keeps the keyboard.
  host.setWindowHost(nullptr);
  standin::addStoredPeers({stored("123456789", "alice", "lab-pc", "Linux")});
  start();
  ASSERT_TRUE(pumpUntil([&] { return field()->text() == QStringLiteral("123 456 789"); }));
  standin::enableJournal(true);
  struct Case {
    const char* input;
    bool paste;
    const char* shown;
    const char* connected;
  };
  const Case cases[] = {
      {"987 654 321", false, "987 654 321", "987654321"},
      {"abc 12", false, "abc 12", "abc12"},
      {"Lab PC", false, "Lab PC", "LabPC"},
      {"123456789012345678901234567890", false, "123 456 789 012 345 678 901 234 567 890",
       "123456789012345678901234567890"},
      {"555000111", true, "555 000 111", "555000111"},
      // connect() drops every blank, the line break too.
      {"555000111\n222", true, "555000111\n222", "555000111222"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    clickAt(root, inWindow(field(), field()->rect().center()));
    ASSERT_TRUE(field()->hasFocus());
    EXPECT_EQ(field()->selectedText(), field()->text());
    if (c.paste) {
      QGuiApplication::clipboard()->setText(QString::fromUtf8(c.input));
      keyClick(root, Qt::Key_V, Qt::ControlModifier);
    } else {
      typeText(root, QString::fromUtf8(c.input));
    }
    const QString shown = field()->text();
    keyClick(root, Qt::Key_Return);
    EXPECT_EQ(shown.toStdString(), c.shown);
    EXPECT_EQ(lastRelayId(), c.connected);
  }
}

// Peers of the address books are suggested with their alias and tag dots
// once the books have arrived, with the personal book chosen and with a
// shared one; the field was first used before any book was there.
struct Suggested {
  const char* typed;
  const char* id;
  const char* alias;
  QStringList tags;
};
struct BookCase {
  const char* chosen;  // "current-ab-name"
  const char* current;
  std::vector<Suggested> suggested;
};
void PrintTo(const BookCase& c, std::ostream* out) { *out << c.current; }

class BookSuggestionsTest : public MainWindowInputTest,
                            public ::testing::WithParamInterface<BookCase> {};

TEST_P(BookSuggestionsTest, AddressBookPeersAreSuggested) {
  withAccount(GetParam().chosen);
  start();
  clickAt(root, inWindow(field(), field()->rect().center()));
  ASSERT_TRUE(pumpUntil([&] { return booksSettled(); }));
  ASSERT_EQ(books().currentName.value(), QString::fromLatin1(GetParam().current));
  for (const auto& c : GetParam().suggested) {
    SCOPED_TRACE(c.typed);
    keyClick(root, Qt::Key_A, Qt::ControlModifier);
    typeText(root, QString::fromLatin1(c.typed));
    ASSERT_TRUE(pumpUntil([&] { return list()->isVisible() && !list()->model().loading(); }));
    const auto& options = list()->model().options();
    const auto found = std::find_if(options.begin(), options.end(), [&](const auto& p) {
      return p->id == QString::fromLatin1(c.id);
    });
    ASSERT_NE(found, options.end());
    EXPECT_EQ((*found)->alias, QString::fromLatin1(c.alias));
    EXPECT_EQ((*found)->tags, c.tags);
    const int row = static_cast<int>(found - options.begin());
    EXPECT_EQ(list()->model().look(row).tagColors.size(), c.tags.size());
    if (c.tags.isEmpty()) continue;
    bridge::testing::pumpUntil([] { return false; }, 200);
    const QImage image = tellmora::testing::grabWindow(root);
    tellmora::testing::saveScreenshot(
        image, QStringLiteral("main_window_book_suggestion_") + QString::fromLatin1(c.typed));
    // The tag dot (radius 3, 5 from the top, 10 from the end edge) in the
    // tag's colour.
    QListView* view = list()->view();
    const QRect rect = view->visualRect(view->model()->index(row, 0));
    const QRgb want = list()->model().look(row).tagColors.front().rgb();
    bool dot = false;
    for (int dx = 8; dx <= 18 && !dot; ++dx) {
      for (int dy = 3; dy <= 12 && !dot; ++dy) {
        const QPoint at(rect.right() - dx, rect.top() + dy);
        dot = common::testing::channelDistance(
                  tellmora::testing::probeAt(image, root, view->viewport(), at), want) <= 24;
      }
    }
    EXPECT_TRUE(dot);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Books, BookSuggestionsTest,
    ::testing::Values(BookCase{"",
                               "My address book",
                               {{"555", "555000111", "", {}},
                                {"123", "123456789", "Lab", {QStringLiteral("work")}}}},
                      BookCase{"Team",
                               "Team",
                               {{"222", "222333444", "", {QStringLiteral("build")}},
                                {"555", "555000111", "", {}}}}),
    [](const ::testing::TestParamInfo<BookCase>& param) {
      return *param.param.chosen ? "Shared" : "Personal";
    });

// The looks switched live through the view menu, with the demo peers: the
// list is one column of rows as wide as the view, never scrolled sideways;
// the grid and the tiles wrap into rows of cards.
TEST_F(MainWindowInputTest, LooksSwitchLiveAndTheListIsOneColumn) {
  standin_seed_demo_peers();
  start();
  ASSERT_TRUE(pumpUntil([&] { return recentView() && recentView()->model().rowCount() == 8; }));
  const auto choose = [&](common::PeerUiType type) {
    // The button the pointer reaches (the bar is built again as the peers arrive).
    QPoint at;
    ASSERT_TRUE(pumpUntil([&] {
      for (auto* dropdown : root->findChildren<common::PeerViewDropdown*>()) {
        if (!dropdown->isVisible()) continue;
        at = inWindow(dropdown->button(), dropdown->button()->rect().center());
        if (tellmora::testing::widgetUnder(root, at) == dropdown->button()) return true;
      }
      return false;
    }));
    clickAt(root, at);
    ASSERT_TRUE(pumpUntil([] { return tellmora::testing::activePopup() != nullptr; }));
    QWidget* menu = tellmora::testing::activePopup();
    common::RadioRow* row = nullptr;
    for (auto* candidate : menu->findChildren<common::RadioRow*>()) {
      if (candidate->property("look").toInt() == static_cast<int>(type)) row = candidate;
    }
    ASSERT_TRUE(row);
    clickAt(menu, inWindow(row, row->rect().center()));
    ASSERT_TRUE(pumpUntil([] { return tellmora::testing::activePopup() == nullptr; }));
    bridge::testing::pumpPending();
  };
  const std::pair<common::PeerUiType, const char*> steps[] = {
      {common::PeerUiType::grid, "grid"},
      {common::PeerUiType::list, "list"},
      {common::PeerUiType::tile, "tile"},
      {common::PeerUiType::list, "list_again"}};
  // The grid is the look at start.
  for (const auto& [type, name] : steps) {
    SCOPED_TRACE(name);
    if (type != common::PeerUiType::grid) choose(type);
    QListView* view = recentView()->listView();
    const QImage image = tellmora::testing::grabWindow(root);
    tellmora::testing::saveScreenshot(
        image, QStringLiteral("main_window_look_") + QString::fromLatin1(name));
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    std::set<int> columns;
    for (int row = 0; row < view->model()->rowCount(); ++row) {
      columns.insert(view->visualRect(view->model()->index(row, 0)).x());
    }
    const QRect first = view->visualRect(view->model()->index(0, 0));
    if (type == common::PeerUiType::list) {
      EXPECT_EQ(columns.size(), 1u);
      EXPECT_EQ(first.width(), view->viewport()->width());
      EXPECT_EQ(first.height(), 45);
      // The row's card reaches the view's end: its surface is drawn there,
      // not the page behind the view.
      const QRgb surface = MyTheme::of(main->context()).theme().colorScheme.surface.rgb();
      EXPECT_LE(common::testing::channelDistance(
                    tellmora::testing::probeAt(image, root, view->viewport(),
                                               QPoint(first.right() - 60, first.top() + 6)),
                    surface),
                6);
    } else {
      EXPECT_GT(columns.size(), 1u);
    }
  }
}

// An outage of the account server: the refresh while it is down keeps the
// four books and the chosen one with the banner; once it is back the next
// refresh clears the banner, still on the same book.
TEST_F(MainWindowInputTest, AddressBooksOutliveAnOutageOfTheServer) {
  withAccount("Team");
  start();
  ASSERT_TRUE(pumpUntil([&] { return booksSettled(); }));
  auto* tabs = root->findChild<common::PeerTabPage*>();
  ASSERT_TRUE(tabs);
  // The address-book tab, with a click on its icon.
  clickAt(root, inWindow(tabs->switcher(), tabs->switcher()->itemRect(3).center()));
  ASSERT_TRUE(pumpUntil([&] {
    auto* panel = qobject_cast<common::AddressBook*>(tabs->content());
    return panel && panel->mode() == QStringLiteral("panel") &&
           tabs->barButton(QStringLiteral("AbRefresh"));
  }));
  const QStringList four{QStringLiteral("My address book"), QStringLiteral("Team"),
                         QStringLiteral("Lab"), QStringLiteral("Ops")};
  QStringList sorted = four;
  sorted.sort();
  const auto refresh = [&] {
    QWidget* button = tabs->barButton(QStringLiteral("AbRefresh"));
    ASSERT_TRUE(button);
    account->clearRequests();
    clickAt(root, inWindow(button, button->rect().center()));
    ASSERT_TRUE(pumpUntil([&] { return !books().pullBusy && !books().current().pulling; }));
    bridge::testing::pumpPending();
  };
  // The books the drop-down lists, opened with a click and closed again.
  const auto listed = [&] {
    QStringList names;
    auto* panel = qobject_cast<common::AddressBook*>(tabs->content());
    if (!panel || !panel->dropdown()) return names;
    clickAt(root, inWindow(panel->dropdown(), panel->dropdown()->rect().center()));
    if (!pumpUntil([&] { return panel->dropdown()->list() != nullptr; })) return names;
    QListWidget* list = panel->dropdown()->list();
    for (int i = 0; i < list->count(); ++i) {
      const QString name = list->item(i)->data(Qt::UserRole).toString();
      if (!name.isEmpty()) names << name;
    }
    QTest::keyClick(tellmora::testing::activePopup(), Qt::Key_Escape);
    pumpUntil([&] { return tellmora::testing::activePopup() == nullptr; });
    names.sort();  // the drop-down's own order
    return names;
  };

  account->stop();
  refresh();
  EXPECT_EQ(books().addressBookNames(), four);
  EXPECT_EQ(books().currentName.value(), QStringLiteral("Team"));
  EXPECT_FALSE(books().legacyMode.value());
  EXPECT_FALSE(books().current().pullError.value().isEmpty());
  // The book's peer is still shown.
  auto* panel = qobject_cast<common::AddressBook*>(tabs->content());
  ASSERT_TRUE(panel && panel->peersView());
  EXPECT_EQ(panel->peersView()->model().rowCount(), 1);
  bridge::testing::pumpUntil([] { return false; }, 200);
  tellmora::testing::saveScreenshot(tellmora::testing::grabWindow(root),
                                    QStringLiteral("main_window_books_outage"));
  EXPECT_EQ(listed(), sorted);

  ASSERT_TRUE(account->restart());
  refresh();
  EXPECT_EQ(books().addressBookNames(), four);
  EXPECT_EQ(books().currentName.value(), QStringLiteral("Team"));
  EXPECT_TRUE(books().current().pullError.value().isEmpty());
  EXPECT_EQ(listed(), sorted);
}

// The accessible devices of the stand-in server: choosing the user "demo"
// with a click lists its two devices, each with its platform.
TEST_F(MainWindowInputTest, ChoosingAUserListsItsDevicesWithTheirPlatforms) {
  withAccount("");
  start();
  auto* tabs = root->findChild<common::PeerTabPage*>();
  ASSERT_TRUE(tabs);
  clickAt(root, inWindow(tabs->switcher(), tabs->switcher()->itemRect(4).center()));
  common::MyGroup* panel = nullptr;
  models::GroupModel& group = *models::globalFFI(main->context())->groupModel;
  ASSERT_TRUE(pumpUntil([&] {
    panel = qobject_cast<common::MyGroup*>(tabs->content());
    return panel && panel->mode() == QStringLiteral("panel") && group.peers->value().size() == 2 &&
           !group.groupLoading.value();
  }));
  int row = -1;
  const auto& entries = panel->entries()->entries();
  for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
    if (entries[i].name == QStringLiteral("demo") && !entries[i].isDeviceGroup) row = i;
  }
  ASSERT_GE(row, 0);
  QListView* list = panel->list();
  clickAt(root,
          inWindow(list->viewport(), list->visualRect(list->model()->index(row, 0)).center()));
  ASSERT_TRUE(pumpUntil(
      [&] { return group.selectedAccessibleItemName.value() == QStringLiteral("demo"); }));
  ASSERT_TRUE(pumpUntil([&] { return panel->peersView()->model().rowCount() == 2; }));
  QStringList platforms;
  for (const auto& peer : panel->peersView()->model().peers()) platforms << peer->platform;
  platforms.sort();
  EXPECT_EQ(platforms, (QStringList{QStringLiteral("Linux"), QStringLiteral("Windows")}));
  bridge::testing::pumpUntil([] { return false; }, 200);
  const QImage image = tellmora::testing::grabWindow(root);
  tellmora::testing::saveScreenshot(image, QStringLiteral("main_window_group_demo"));
  // Each card's upper part carries its platform colour (id and platform).
  QListView* cards = panel->peersView()->listView();
  const QRgb surface = MyTheme::of(main->context()).theme().colorScheme.surface.rgb();
  for (int i = 0; i < 2; ++i) {
    const auto peer = panel->peersView()->model().peers()[static_cast<std::size_t>(i)];
    const QRect card = cards->visualRect(cards->model()->index(i, 0));
    const QColor square = common::str2color(peer->id + peer->platform, 0x7F);
    const double a = square.alphaF();
    const QColor under = QColor::fromRgb(surface);
    const QRgb want = qRgb(qRound(square.red() * a + under.red() * (1 - a)),
                           qRound(square.green() * a + under.green() * (1 - a)),
                           qRound(square.blue() * a + under.blue() * (1 - a)));
    const QRgb seen =
        tellmora::testing::probeAt(image, root, cards->viewport(), card.topLeft() + QPoint(20, 12));
    EXPECT_LE(common::testing::channelDistance(seen, want), 40)
        << peer->id.toStdString() << std::hex << " " << seen;
  }
}

// An incoming-only build under the real window manager of Qt: the window
// takes the home column's size at start, 768 x 600 for Settings (opened
// with the ID board's button) and the home size again for Home.
TEST_F(MainWindowInputTest, IncomingOnlyWindowFollowsTheSelectedTab) {
  standin::setBuildFlag("is_incoming_only", true);
  start(false);
  // The column is built again as the polls arrive: looked up each time.
  const auto homeSize = [&] {
    auto* column = root->findChild<QWidget*>(QStringLiteral("home-left-column"));
    return column && column->width() == 280 ? QSize(282, column->sizeHint().height() + 38)
                                            : QSize();
  };
  ASSERT_TRUE(pumpUntil([&] { return root->size() == homeSize(); }))
      << root->width() << "x" << root->height();
  tellmora::testing::saveScreenshot(tellmora::testing::grabWindow(root),
                                    QStringLiteral("main_window_incoming_only_home"));
  const QSize home = root->size();

  auto* more = root->findChild<QWidget*>(QStringLiteral("home-id-settings"));
  ASSERT_TRUE(more);
  clickAt(root, inWindow(more, more->rect().center()));
  ASSERT_TRUE(pumpUntil([&] { return root->size() == QSize(768, 600); }))
      << root->width() << "x" << root->height();
  bridge::testing::pumpUntil([] { return false; }, 200);
  tellmora::testing::saveScreenshot(tellmora::testing::grabWindow(root),
                                    QStringLiteral("main_window_incoming_only_settings"));
  // Resizable there: the user can make it larger.
  EXPECT_GT(root->maximumWidth(), 768);

  // Back to Home with a click on its tab.
  auto* tab = root->findChild<desktop::DesktopTab*>();
  ASSERT_TRUE(tab);
  ASSERT_FALSE(tab->strip().items().empty());
  QWidget* homeTab = tab->strip().items().front();
  clickAt(root, inWindow(homeTab, homeTab->rect().center()));
  ASSERT_TRUE(pumpUntil([&] { return root->size() == home; }))
      << root->width() << "x" << root->height();
  EXPECT_EQ(root->minimumSize(), home);
  EXPECT_EQ(root->maximumSize(), home);
}

// Multi-selection with real clicks: "Select", then a card; its box is
// filled and shows the white tick, an unselected box has none.
TEST_F(MainWindowInputTest, ACheckedCardBoxShowsItsTick) {
  standin_seed_demo_peers();
  start();
  ASSERT_TRUE(pumpUntil([&] { return recentView() && recentView()->model().rowCount() == 8; }));
  auto* tabs = root->findChild<common::PeerTabPage*>();
  ASSERT_TRUE(tabs);
  QWidget* select = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    select = tabs->barButton(QStringLiteral("Select"));
    return select && tellmora::testing::widgetUnder(
                         root, inWindow(select, select->rect().center())) == select;
  }));
  clickAt(root, inWindow(select, select->rect().center()));
  QListView* cards = recentView()->listView();
  const QRect first = cards->visualRect(cards->model()->index(0, 0));
  clickAt(root, inWindow(cards->viewport(), first.center()));
  ASSERT_TRUE(pumpUntil([&] {
    return models::globalFFI(main->context())->peerTabModel->selectedPeers().size() == 1;
  }));
  cards->viewport()->repaint();
  const QImage image = tellmora::testing::grabWindow(root);
  tellmora::testing::saveScreenshot(image, QStringLiteral("main_window_card_checked"));
  const auto* delegate = recentView()->delegate();
  const auto whites = [&](const QRect& cell) {
    const QRect box = delegate->moreRect(cell).adjusted(7, 7, -7, -7);
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
      for (int x = box.left(); x <= box.right(); ++x) {
        if (common::testing::channelDistance(
                tellmora::testing::probeAt(image, root, cards->viewport(), QPoint(x, y)),
                0xFFFFFFFF) < 40)
          ++count;
      }
    }
    return count;
  };
  EXPECT_GT(whites(first), 4);  // the tick
  const QRect second = cards->visualRect(cards->model()->index(1, 0));
  const QRgb fill = tellmora::testing::probeAt(image, root, cards->viewport(),
                                               delegate->moreRect(first).topLeft() + QPoint(8, 8));
  EXPECT_LE(common::testing::channelDistance(fill, 0xFFF64908), 30) << std::hex << fill;
  const QRgb empty = tellmora::testing::probeAt(
      image, root, cards->viewport(), delegate->moreRect(second).topLeft() + QPoint(10, 10));
  EXPECT_GT(common::testing::channelDistance(empty, 0xFFF64908), 60) << std::hex << empty;
}

// Multi-selection as the user sees it, with the eight demo peers as grid
// cards: what a card's box shows in the window's pixels.
class CardSelectTest : public MainWindowInputTest {
 protected:
  void SetUp() override {
    MainWindowInputTest::SetUp();
    standin_seed_demo_peers();
  }
  void startWithCards() {
    start();
    ASSERT_TRUE(settle([&] { return recentView() && recentView()->model().rowCount() == 8; }));
    cards = recentView()->listView();
  }
  models::PeerTabModel& tabs() { return *models::globalFFI(main->context())->peerTabModel; }
  void clickSelect() {
    auto* tabPage = root->findChild<common::PeerTabPage*>();
    ASSERT_TRUE(tabPage);
    QWidget* select = nullptr;
    ASSERT_TRUE(settle([&] {
      select = tabPage->barButton(QStringLiteral("Select"));
      return select && tellmora::testing::widgetUnder(
                           root, inWindow(select, select->rect().center())) == select;
    }));
    clickAt(root, inWindow(select, select->rect().center()));
    ASSERT_TRUE(tabs().isMultiSelectionMode());
  }
  QRect cell(int row) const { return cards->visualRect(cards->model()->index(row, 0)); }
  // A point of card `row` away from its box, in the window.
  QPoint cardPoint(int row) const {
    return inWindow(cards->viewport(), cell(row).topLeft() + QPoint(60, 50));
  }
  QString idAt(int row) { return recentView()->model().peerAt(cards->model()->index(row, 0))->id; }
  std::set<QString> selectedIds() {
    std::set<QString> ids;
    for (const auto& peer : tabs().selectedPeers()) ids.insert(peer->id);
    return ids;
  }
  std::set<QString> idsOfRows(std::initializer_list<int> rows) {
    std::set<QString> ids;
    for (int row : rows) ids.insert(idAt(row));
    return ids;
  }

  // What card `row`'s corner control shows in the shown window now.
  struct Box {
    bool filled = false;  // the box in the accent colour
    int tick = 0;         // white pixels inside it
    int ring = 0;         // accent pixels of the anchor's border left of it
    bool more = false;    // the three dots of the more button instead
  };
  Box boxOf(int row) {
    cards->viewport()->repaint();
    const QImage image = tellmora::testing::grabWindow(root);
    const QRect r = recentView()->delegate()->moreRect(cell(row));
    const auto at = [&](int x, int y) {
      return tellmora::testing::probeAt(image, root, cards->viewport(), r.topLeft() + QPoint(x, y));
    };
    const auto near = [](QRgb seen, QRgb want, int within) {
      return common::testing::channelDistance(seen, want) <= within;
    };
    Box box;
    box.filled = near(at(8, 8), 0xFFF64908, 30);
    for (int y = 7; y <= 20; ++y) {
      for (int x = 7; x <= 20; ++x) box.tick += near(at(x, y), 0xFFFFFFFF, 40) ? 1 : 0;
      for (int x = 2; x <= 3; ++x) box.ring += near(at(x, y), 0xFFF64908, 90) ? 1 : 0;
    }
    // The middle dot of the more button, dark on the light bar.
    box.more = qGray(at(14, 14)) < 160 && !box.filled;
    return box;
  }
  void shot(const char* name) {
    cards->viewport()->repaint();
    tellmora::testing::saveScreenshot(tellmora::testing::grabWindow(root),
                                      QString::fromLatin1(name));
  }

  QListView* cards = nullptr;
};

// A card pressed and held for the long-press time: outside multi-selection
// nothing happens (no selection, no session, no menu); in it the card is
// selected while still held, with its tick, and the release keeps it; held
// again it is unselected, as a click would; a press that moved away first
// is no long press.
TEST_F(CardSelectTest, AHeldCardIsSelectedAsAClickWouldSelectIt) {
  clock = std::make_shared<bridge::testing::ManualClock>();
  startWithCards();
  standin::clearJournal();
  using tellmora::testing::pressAt;
  using tellmora::testing::releaseAt;
  pressAt(root, cardPoint(0));
  clock->advance(600);
  releaseAt(root, cardPoint(0));
  settle([] { return true; });
  EXPECT_FALSE(tabs().isMultiSelectionMode());
  EXPECT_TRUE(tabs().selectedPeers().empty());
  EXPECT_EQ(tellmora::testing::activePopup(), nullptr);
  EXPECT_TRUE(boxOf(0).more);
  EXPECT_TRUE(sessionIds().empty());

  clickSelect();
  pressAt(root, cardPoint(1));
  clock->advance(499);
  EXPECT_FALSE(boxOf(1).filled) << "selected before the long-press time";
  clock->advance(1);
  const Box held = boxOf(1);
  shot("main_window_card_long_press");
  EXPECT_TRUE(held.filled);
  EXPECT_GT(held.tick, 4);
  EXPECT_EQ(selectedIds(), idsOfRows({1}));
  releaseAt(root, cardPoint(1));
  EXPECT_TRUE(boxOf(1).filled) << "the release undid the long press";
  EXPECT_EQ(selectedIds(), idsOfRows({1}));

  pressAt(root, cardPoint(1));
  clock->advance(500);
  EXPECT_FALSE(boxOf(1).filled);
  releaseAt(root, cardPoint(1));
  EXPECT_FALSE(boxOf(1).filled);
  EXPECT_TRUE(selectedIds().empty());

  pressAt(root, cardPoint(2));
  tellmora::testing::moveTo(root, cardPoint(2) + QPoint(30, 0));
  clock->advance(600);
  EXPECT_FALSE(boxOf(2).filled) << "a moved press became a long press";
  EXPECT_TRUE(selectedIds().empty());
  releaseAt(root, cardPoint(2) + QPoint(30, 0));  // a click after all
  EXPECT_TRUE(boxOf(2).filled);
  EXPECT_EQ(selectedIds(), idsOfRows({2}));
  EXPECT_TRUE(sessionIds().empty());
  EXPECT_TRUE(tabs().isMultiSelectionMode());
}

// Shift held with the Left Shift key, then shift-clicks: the range from the
// last card selected is selected (or, from a selected card, unselected),
// and while Shift is held the last card selected carries the anchor's
// border, which goes with the key.
TEST_F(CardSelectTest, AShiftClickSelectsARangeAndTheAnchorIsMarkedWhileShiftIsHeld) {
  startWithCards();
  clickSelect();
  clickAt(root, cardPoint(0));
  EXPECT_EQ(selectedIds(), idsOfRows({0}));
  EXPECT_EQ(boxOf(0).ring, 0) << "an anchor border without Shift";
  tellmora::testing::nativeKey(root, true, Qt::Key_Shift, 0xffe1, Qt::ShiftModifier);
  ASSERT_TRUE(tabs().isShiftDown());
  EXPECT_GT(boxOf(0).ring, 4);
  EXPECT_EQ(boxOf(1).ring, 0);

  clickAt(root, cardPoint(3), Qt::LeftButton, Qt::ShiftModifier);
  shot("main_window_card_shift_range");
  EXPECT_EQ(selectedIds(), idsOfRows({0, 1, 2, 3}));
  for (int row = 0; row < 6; ++row) {
    SCOPED_TRACE(row);
    const Box box = boxOf(row);
    EXPECT_EQ(box.filled, row <= 3);
    EXPECT_EQ(box.ring > 4, row == 3);
  }

  clickAt(root, cardPoint(1), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(selectedIds(), idsOfRows({0}));
  for (int row = 0; row < 6; ++row) {
    SCOPED_TRACE(row);
    const Box box = boxOf(row);
    EXPECT_EQ(box.filled, row == 0);
    EXPECT_EQ(box.ring > 4, row == 1);
  }

  tellmora::testing::nativeKey(root, false, Qt::Key_Shift, 0xffe1);
  EXPECT_FALSE(tabs().isShiftDown());
  EXPECT_EQ(boxOf(1).ring, 0);
  EXPECT_TRUE(boxOf(0).filled);
  // Without Shift a click toggles one card only.
  clickAt(root, cardPoint(4));
  EXPECT_EQ(selectedIds(), idsOfRows({0, 4}));
}

// A real click on the collapsed search icon opens the field with the
// keyboard: typed keys reach it, not the ID field, and its "Search ID" hint
// is not drawn while it has the focus; it shows again once the focus leaves.
TEST_F(MainWindowInputTest, ClickedSearchFieldTakesTheKeysAndHidesItsHint) {
  standin_seed_demo_peers();
  start();
  ASSERT_TRUE(pumpUntil([&] { return recentView() && recentView()->model().rowCount() == 8; }));
  common::PeerSearchBar* bar = nullptr;
  for (auto* candidate : root->findChildren<common::PeerSearchBar*>()) {
    if (candidate->isVisible()) bar = candidate;
  }
  ASSERT_TRUE(bar);
  ASSERT_TRUE(pumpUntil([&] { return !field()->text().isEmpty(); }));  // the last ID
  const QString idBefore = field()->text();
  clickAt(root, inWindow(bar, bar->rect().center()));
  ASSERT_TRUE(
      pumpUntil([&] { return bar->expanded() && bar->field() && bar->field()->isVisible(); }));
  QLineEdit* search = bar->field();
  EXPECT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == search; }))
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                      : "none");
  search->repaint();
  const QImage focused = tellmora::testing::grabWindow(root);
  tellmora::testing::saveScreenshot(focused, QStringLiteral("main_window_search_focused"));
  // Hint text would be drawn in the field's left part: dark pixels there.
  const auto inked = [&](const QImage& image) {
    int count = 0;
    const QRect r = search->rect().adjusted(4, 3, -4, -3);
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); x += 1) {
        const QRgb px = tellmora::testing::probeAt(image, root, search, QPoint(x, y));
        if (qGray(px) < 190) ++count;
      }
    }
    return count;
  };
  EXPECT_LT(inked(focused), 40)
      << "the hint shows while the field has the keyboard";  // the caret only
  typeText(root, QStringLiteral("555"));
  EXPECT_EQ(search->text(), QStringLiteral("555"));
  EXPECT_EQ(field()->text(), idBefore);
  EXPECT_EQ(common::peerSearchText(main->context()).value(), QStringLiteral("555"));
  // Emptied and the keyboard back in the ID field: the hint shows.
  for (int i = 0; i < 3; ++i) keyClick(root, Qt::Key_Backspace);
  clickAt(root, inWindow(field(), field()->rect().center()));
  ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == field(); }));
  search->repaint();
  const QImage left = tellmora::testing::grabWindow(root);
  tellmora::testing::saveScreenshot(left, QStringLiteral("main_window_search_unfocused"));
  EXPECT_GT(inked(left), 10) << "the hint is gone for good";
}

// A long core error makes the left column taller than the 1000 x 640
// window: the column scrolls with the wheel, its first line is not cut.
TEST_F(MainWindowInputTest, TheLeftColumnScrollsWhenLowerThanItsCards) {
  std::string error = "The service could not start:";
  for (int i = 0; i < 40; ++i) error += " a long line of the core's error text";
  standin::setCoreError(error);
  start();
  // The column is built again as the core's state arrives: looked up anew.
  const auto scroll = [&]() -> QScrollArea* {
    for (auto* area : root->findChildren<QScrollArea*>(QStringLiteral("home-left-scroll"))) {
      if (area->isVisible()) return area;
    }
    return nullptr;
  };
  ASSERT_TRUE(pumpUntil([&] { return scroll() && scroll()->verticalScrollBar()->maximum() > 0; }))
      << root->height() << " " << (scroll() ? scroll()->widget()->height() : -1);
  QLabel* title = scroll()->findChild<QLabel*>(QStringLiteral("home-tip-title"));
  ASSERT_TRUE(title);
  EXPECT_GE(title->mapTo(scroll()->viewport(), QPoint(0, 0)).y(), 0);  // the first line whole
  const QPoint middle = inWindow(scroll()->viewport(), scroll()->viewport()->rect().center());
  tellmora::testing::wheelAt(root, middle, -3);
  EXPECT_TRUE(pumpUntil([&] { return scroll() && scroll()->verticalScrollBar()->value() > 0; }));
  tellmora::testing::saveScreenshot(tellmora::testing::grabWindow(root),
                                    QStringLiteral("main_window_left_scrolled"));
  // The end of the column is reachable.
  tellmora::testing::wheelAt(root, middle, -30);
  EXPECT_TRUE(pumpUntil([&] {
    QScrollBar* bar = scroll() ? scroll()->verticalScrollBar() : nullptr;
    return bar && bar->value() == bar->maximum();
  }));
}

// The Home and Settings tabs carry their icons, filled on the selected tab
// and outlined on the other; a real click on a tab swaps them.
TEST_F(MainWindowInputTest, TheSelectedTabShowsTheFilledIcon) {
  start();
  desktop::DesktopTabPage::onAddSetting(main->context());
  // The strip builds its tabs anew on changes: the shown one of each key.
  const auto tab = [&](const char* name) -> QWidget* {
    for (auto* widget : root->findChildren<QWidget*>(QString::fromLatin1(name))) {
      if (widget->isVisible()) return widget;
    }
    return nullptr;
  };
  ASSERT_TRUE(pumpUntil([&] { return tab("tab-Home") && tab("tab-Settings"); }));
  // Ink of a tab's icon: the pixels of the 18 px square left of its label
  // that differ from the tab's own background.
  const auto ink = [&](const char* name) {
    QWidget* shown = tab(name);
    if (!shown) return -1;
    const QImage image = tellmora::testing::grabWindow(root);
    const QRgb background = tellmora::testing::probeAt(image, root, shown, QPoint(1, 1));
    // Counted against the icon's own strongest ink, so that the paler
    // colour of an unselected tab alone does not make the difference.
    std::vector<int> distances;
    for (int y = 0; y < shown->height(); ++y) {
      for (int x = 0; x < std::min(shown->width(), 40); ++x) {
        const QRgb seen = tellmora::testing::probeAt(image, root, shown, QPoint(x, y));
        distances.push_back(common::testing::channelDistance(seen, background));
      }
    }
    const int strongest = *std::max_element(distances.begin(), distances.end());
    return static_cast<int>(std::count_if(distances.begin(), distances.end(),
                                          [&](int d) { return d * 2 > strongest; }));
  };
  pumpUntil([] { return false; }, 100);
  const int homeOutlined = ink("tab-Home");
  const int wrenchFilled = ink("tab-Settings");
  tellmora::testing::saveScreenshot(tellmora::testing::grabWindow(root),
                                    QStringLiteral("main_window_tabs_settings"));
  tellmora::testing::click(tab("tab-Home"));
  ASSERT_TRUE(pumpUntil([&] { return ink("tab-Home") > homeOutlined + 20; }))
      << homeOutlined << " " << ink("tab-Home");
  EXPECT_LT(ink("tab-Settings") + 20, wrenchFilled) << wrenchFilled << " " << ink("tab-Settings");
  const int homeFilled = ink("tab-Home");
  const int wrenchOutlined = ink("tab-Settings");
  tellmora::testing::saveScreenshot(tellmora::testing::grabWindow(root),
                                    QStringLiteral("main_window_tabs_home"));
  tellmora::testing::click(tab("tab-Settings"));
  EXPECT_TRUE(pumpUntil([&] { return ink("tab-Settings") > wrenchOutlined + 20; }))
      << wrenchOutlined << " " << ink("tab-Settings");
  EXPECT_LT(ink("tab-Home") + 20, homeFilled) << homeFilled << " " << ink("tab-Home");
}

}  // namespace
}  // namespace tellmora
