// Peer cards: their texts, the menus as entry lists, and what the menu
// actions ask of the stand-in core.
#include "common/widgets/peer_card.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "common/shared_objects.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/testing/widget_test_window.h"
#include "desktop/widgets/popup_menu.h"
#include "models/ab_model.h"
#include "models/model.h"
#include "standin_core.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tellmora::common {
namespace {

using bridge::DesktopType;
using bridge::testing::await;
using bridge::testing::pumpPending;
using Ids = std::vector<PeerMenuId>;

// Fields beyond these three keep their defaults, so a test adds just the facts it is about.
Peer peerOf(QString id, QString alias = {}, QString platform = QStringLiteral("Linux")) {
  Peer peer;
  peer.id = std::move(id);
  peer.alias = std::move(alias);
  peer.platform = std::move(platform);
  return peer;
}

// Order, repeats and dividers are kept, so comparing the result with a full list pins down the
// layout of a menu as well as its content.
Ids idsOf(const std::vector<PeerMenuEntry>& entries) {
  Ids ids;
  for (const auto& e : entries) ids.push_back(e.id);
  return ids;
}

// Ignores position, for checks on one entry that should not break when the rest of the menu
// changes.
bool has(const std::vector<PeerMenuEntry>& entries, PeerMenuId id) {
  const Ids ids = idsOf(entries);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Calls of `name` with their text arguments.
std::vector<std::vector<std::string>> callsOf(const std::string& name) {
  // A call without text arguments still adds an empty list, so size() counts calls whatever they
  // carry.
  std::vector<std::vector<std::string>> out;
  for (const auto& entry : standin::journal()) {
    // The journal prefixes its symbols with wire_, so "main_store_fav" matches
    // "wire_main_store_fav". The whole name has to match, which keeps "main_load_fav_peers" out of
    // it.
    if (entry.symbol != "wire_" + name) continue;
    std::vector<std::string> args;
    for (const auto& arg : entry.args) {
      // Arguments of other kinds are skipped, and a list is flattened into its items: storing the
      // list 1, 3 comes out as {"1", "3"}, just as two separate texts would.
      if (const auto* text = std::get_if<std::string>(&arg.value)) args.push_back(*text);
      if (const auto* list = std::get_if<std::vector<std::string>>(&arg.value)) {
        args.insert(args.end(), list->begin(), list->end());
      }
    }
    out.push_back(args);
  }
  return out;
}

class PeerCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    standin::enableJournal(true);
    host = std::make_unique<testing::WidgetWindow>(DesktopType::main);
    window = host->context.get();
    sharedObjects(*window).registerPermanent<models::FFI>(QString(),
                                                          std::make_shared<models::FFI>(*window));
    // The hooks capture the fixture and append to its lists, so a test can check how many toasts
    // came and what they said.
    peerCardRegistry(*window).toast = [this](const QString& text) { toasts << text; };
    peerCardRegistry(*window).errorToast = [this](const QString& text) { errors << text; };
  }
  void TearDown() override {
    // Queued work has to run while the window still exists, so the queue is drained before the
    // host is destroyed. The core is reset last, as the window may still use it until then.
    pumpPending();
    host.reset();
    standin::reset();
  }

  std::unique_ptr<testing::WidgetWindow> host;
  // Borrowed from host, so it dangles once host is reset.
  bridge::WindowContext* window = nullptr;
  QStringList toasts;
  QStringList errors;
};

TEST(PeerCardTexts, NameHostNoteTagsKeyAndColour) {
  // An id without an alias is shown in groups of three digits; an alias replaces it altogether.
  EXPECT_EQ(peerCardName(peerOf(QStringLiteral("123456789"))), QStringLiteral("123 456 789"));
  EXPECT_EQ(peerCardName(peerOf(QStringLiteral("123456789"), QStringLiteral("Lab"))),
            QStringLiteral("Lab"));

  // One case of peerHostLine: hide leaves out the user name. With it set, alice on lab-pc gives
  // "lab-pc", and alice without a host gives an empty line, not the user name as a fallback.
  struct Row {
    const char* user;
    const char* host;
    bool hide;
    const char* line;
  };
  for (const Row& r : {Row{"", "lab-pc", false, "lab-pc"}, Row{"alice", "", false, "alice"},
                       Row{"alice", "lab-pc", false, "alice@lab-pc"}, Row{"", "", false, ""},
                       Row{"alice", "lab-pc", true, "lab-pc"}, Row{"alice", "", true, ""}}) {
    Peer peer = peerOf(QStringLiteral("1"));
    peer.username = QString::fromUtf8(r.user);
    peer.hostname = QString::fromUtf8(r.host);
    EXPECT_EQ(peerHostLine(peer, r.hide), QString::fromUtf8(r.line))
        << r.user << "/" << r.host << "/" << r.hide;
  }

  Peer noted = peerOf(QStringLiteral("1"));
  noted.note = QStringLiteral("rack 4");
  // These tabs hide the note even though the peer has one. The two tabs below show it, provided it
  // is not empty.
  for (auto tab : {PeerTabIndex::recent, PeerTabIndex::fav, PeerTabIndex::lan})
    EXPECT_FALSE(showPeerNote(noted, tab));
  EXPECT_TRUE(showPeerNote(noted, PeerTabIndex::ab));
  EXPECT_TRUE(showPeerNote(noted, PeerTabIndex::group));
  EXPECT_FALSE(showPeerNote(peerOf(QStringLiteral("1")), PeerTabIndex::ab));

  QStringList thirty;
  for (int i = 0; i < 30; ++i) thirty << QStringLiteral("t%1").arg(i);
  // At most 25 tags go on the card: 30 come back as 25, while a shorter list of 3 is left whole.
  EXPECT_EQ(frontTags(thirty).size(), 25);
  EXPECT_EQ(frontTags(thirty.mid(0, 3)).size(), 3);

  Peer keyed = peerOf(QStringLiteral("1"));
  keyed.password = QStringLiteral("x");
  // The three refusals below each change one thing in this accepted call: the second argument, the
  // first argument, or the peer's password.
  EXPECT_TRUE(shouldShowKeyMark(3, false, keyed));
  EXPECT_FALSE(shouldShowKeyMark(3, true, keyed));
  EXPECT_FALSE(shouldShowKeyMark(0, false, keyed));
  EXPECT_FALSE(shouldShowKeyMark(3, false, peerOf(QStringLiteral("1"))));

  // The value is read as alpha, red, green, blue, so its leading 7F means the colour is about half
  // transparent.
  EXPECT_EQ(peerPlatformColor(peerOf(QStringLiteral("123456789"))).rgba(), 0x7FE929BFu);
  // Alias, tags and online state leave the colour alone.
  Peer other = peerOf(QStringLiteral("123456789"), QStringLiteral("Lab"));
  other.online = true;
  other.tags = {QStringLiteral("work")};
  EXPECT_EQ(peerPlatformColor(other).rgba(), 0x7FE929BFu);

  EXPECT_EQ(peerUiTypeFromOption(QStringLiteral("0")), PeerUiType::grid);
  EXPECT_EQ(peerUiTypeFromOption(QStringLiteral("1")), PeerUiType::tile);
  // Text for no known layout gives the list. The fallback in the second argument applies when
  // there is no text, as the next check shows.
  EXPECT_EQ(peerUiTypeFromOption(QStringLiteral("7")), PeerUiType::list);
  EXPECT_EQ(peerUiTypeFromOption(QString(), PeerUiType::tile), PeerUiType::tile);
}

TEST_F(PeerCardTest, TagTooltipListsEveryTag) {
  Peer peer = peerOf(QStringLiteral("1"));
  for (int i = 0; i < 30; ++i) peer.tags << QStringLiteral("t%1").arg(i);
  // The tooltip is not cut at the 25 tags that frontTags allows: with 30 tags it still ends in
  // t29. A peer without tags gets an empty tooltip.
  const QString tip = peerTagTooltip(*window, peer);
  EXPECT_TRUE(tip.startsWith(QStringLiteral("Tags: t0, t1"))) << tip.toStdString();
  EXPECT_TRUE(tip.endsWith(QStringLiteral("t29")));
  EXPECT_EQ(peerTagTooltip(*window, peerOf(QStringLiteral("1"))), QString());
}

// composePeerMenu works from a peer and a set of facts alone, so these cases need neither a window
// nor the core.
TEST(PeerCardMenus, EntriesByKindAndFacts) {
  using I = PeerMenuId;
  const Peer linux = peerOf(QStringLiteral("123456789"));
  PeerMenuFacts facts;
  facts.loggedIn = true;
  facts.hasStoredPassword = true;
  // Being logged in brings addToAddressBook, and a stored password brings forgetPassword. Both
  // vanish in the next case, where the two facts are turned off.
  EXPECT_EQ(idsOf(composePeerMenu(PeerTabIndex::recent, linux, facts)),
            (Ids{I::connect, I::transferFile, I::tcpTunneling, I::divider, I::rename,
                 I::forgetPassword, I::addFavorite, I::addToAddressBook, I::divider, I::remove}));
  facts.isFavorite = true;
  facts.loggedIn = false;
  facts.hasStoredPassword = false;
  EXPECT_EQ(idsOf(composePeerMenu(PeerTabIndex::recent, linux, facts)),
            (Ids{I::connect, I::transferFile, I::tcpTunneling, I::divider, I::rename,
                 I::removeFavorite, I::divider, I::remove}));
  // With default facts the discovered peers still get wake-up and relay entries, but no rename.
  EXPECT_EQ(idsOf(composePeerMenu(PeerTabIndex::lan, linux, {})),
            (Ids{I::connect, I::transferFile, I::viewCamera, I::terminal, I::tcpTunneling,
                 I::alwaysRelay, I::wol, I::addFavorite, I::divider, I::remove}));

  // Android: no tunnelling in any menu.
  const Peer android = peerOf(QStringLiteral("1"), {}, QStringLiteral("Android"));
  for (auto kind : {PeerTabIndex::recent, PeerTabIndex::fav, PeerTabIndex::lan, PeerTabIndex::ab,
                    PeerTabIndex::group}) {
    // A writable book gives the address-book menu its longer form, so the check covers more
    // entries than the read-only one would.
    PeerMenuFacts writable;
    writable.bookWritable = true;
    EXPECT_FALSE(has(composePeerMenu(kind, android, writable), I::tcpTunneling));
  }

  // A read-only shared book.
  PeerMenuFacts readOnly;
  // bookWritable stays unset. The book has tags, yet no editTag appears, because editing entries
  // need a writable book. addToAddressBook depends on there being another book to write to.
  readOnly.otherWritableBook = true;
  readOnly.bookHasTags = true;
  EXPECT_EQ(idsOf(composePeerMenu(PeerTabIndex::ab, linux, readOnly)),
            (Ids{I::connect, I::transferFile, I::viewCamera, I::terminal, I::tcpTunneling,
                 I::alwaysRelay, I::addToAddressBook, I::existIn}));
  readOnly.otherWritableBook = false;
  EXPECT_FALSE(has(composePeerMenu(PeerTabIndex::ab, linux, readOnly), I::addToAddressBook));

  // Personal book: Forget Password only with a hash; no shared password.
  PeerMenuFacts personal;
  personal.bookWritable = true;
  personal.bookPersonal = true;
  Peer hashed = linux;
  hashed.hash = QStringLiteral("h");
  EXPECT_FALSE(has(composePeerMenu(PeerTabIndex::ab, linux, personal), I::forgetPassword));
  EXPECT_TRUE(has(composePeerMenu(PeerTabIndex::ab, hashed, personal), I::forgetPassword));
  EXPECT_FALSE(has(composePeerMenu(PeerTabIndex::ab, hashed, personal), I::sharedPassword));
  // bookHasTags was not set for this book, and without tags there is nothing to pick from, so
  // editTag is left out.
  EXPECT_FALSE(has(composePeerMenu(PeerTabIndex::ab, hashed, personal), I::editTag));
  // Shared writable book.
  PeerMenuFacts shared;
  shared.bookWritable = true;
  shared.bookHasTags = true;
  // Returns an empty text if the entry is missing, so a lost entry shows up as a failed comparison
  // of labels.
  auto label = [&](const Peer& p) {
    for (const auto& e : composePeerMenu(PeerTabIndex::ab, p, shared)) {
      if (e.id == I::sharedPassword) return e.label;
    }
    return QString();
  };
  Peer withPassword = linux;
  withPassword.password = QStringLiteral("pw");
  EXPECT_EQ(label(linux), QStringLiteral("Set shared password"));
  EXPECT_EQ(label(withPassword), QStringLiteral("Change Password"));
  // Compared with the read-only menu, a writable book adds the editing entries and remove, each
  // group behind a divider. addToAddressBook is gone here, as otherWritableBook is unset.
  EXPECT_EQ(idsOf(composePeerMenu(PeerTabIndex::ab, withPassword, shared)),
            (Ids{I::connect, I::transferFile, I::viewCamera, I::terminal, I::tcpTunneling,
                 I::alwaysRelay, I::divider, I::rename, I::sharedPassword, I::editTag, I::editNote,
                 I::existIn, I::divider, I::remove}));

  // Connect carries the id only with an alias.
  EXPECT_EQ(composePeerMenu(PeerTabIndex::group, linux, {}).front().label,
            QStringLiteral("Connect"));
  EXPECT_EQ(
      composePeerMenu(PeerTabIndex::group, peerOf(QStringLiteral("9"), QStringLiteral("Lab")), {})
          .front()
          .label,
      QStringLiteral("Connect 9"));
}

TEST_F(PeerCardTest, FactsComeFromTheCoreWhenTheMenuOpens) {
  // The answers must be in place before the facts are read, since readPeerMenuFacts asks the core
  // at that moment. The facts then go through composePeerMenu to show that they reach the menu.
  standin::answer("main_get_fav", standin::Value::strings({"123456789"}));
  standin::answer("main_peer_has_password", standin::Value(true));
  const auto facts =
      await(readPeerMenuFacts(*window, PeerTabIndex::recent, peerOf(QStringLiteral("123456789"))));
  EXPECT_TRUE(facts.isFavorite);
  EXPECT_TRUE(facts.hasStoredPassword);
  EXPECT_TRUE(has(composePeerMenu(PeerTabIndex::recent, peerOf(QStringLiteral("123456789")), facts),
                  PeerMenuId::removeFavorite));
}

TEST_F(PeerCardTest, RelaySwitchWritesItsOptionText) {
  await(setForceAlwaysRelay(*window, QStringLiteral("9"), true));
  await(setForceAlwaysRelay(*window, QStringLiteral("9"), false));
  const auto calls = callsOf("main_set_peer_option");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"9", "force-always-relay", "Y"}));
  // Off is written as empty text, not as "N".
  EXPECT_EQ(calls[1], (std::vector<std::string>{"9", "force-always-relay", ""}));
  EXPECT_EQ(toasts, (QStringList{QStringLiteral("Successful"), QStringLiteral("Successful")}));
  // The reading is a fixed answer and does not come from the writes above, so this checks just
  // that "Y" counts as on.
  standin::answer("main_get_peer_option", standin::Value(std::string("Y")));
  EXPECT_TRUE(await(isForceAlwaysRelay(*window, QStringLiteral("9"))));
}

TEST_F(PeerCardTest, RenameDoesNothingForTheSameNameAndClearsWithAnEmptyOne) {
  // The last two arguments are the old and the new name. When they are equal the rename ends
  // before it reaches the core, and no toast claims a success.
  await(renamePeer(*window, PeerTabIndex::recent, QStringLiteral("9"), QStringLiteral("Lab"),
                   QStringLiteral("Lab")));
  EXPECT_TRUE(callsOf("main_set_peer_alias").empty());
  EXPECT_TRUE(toasts.isEmpty());

  await(renamePeer(*window, PeerTabIndex::recent, QStringLiteral("9"), QStringLiteral("Lab"),
                   QString()));
  EXPECT_EQ(callsOf("main_set_peer_alias"), (std::vector<std::vector<std::string>>{{"9", ""}}));
  EXPECT_EQ(callsOf("main_load_recent_peers").size(), 1u);
  EXPECT_EQ(toasts, QStringList{QStringLiteral("Successful")});

  // The address-book tab (without a book here): still the core, no toast.
  await(
      renamePeer(*window, PeerTabIndex::ab, QStringLiteral("9"), QString(), QStringLiteral("New")));
  // The journal is not cleared between the steps, so the counts add up: one call from clearing the
  // alias and one from this rename. The toast count stays at the earlier one.
  EXPECT_EQ(callsOf("main_set_peer_alias").size(), 2u);
  EXPECT_EQ(toasts.size(), 1);
}

TEST_F(PeerCardTest, FavouritesStoreOnlyWhatChanged) {
  // This answer stays fixed whatever is stored later. That is why peer 1 can be removed twice
  // below, with a store each time, and still counts as a favourite when it is added again.
  standin::answer("main_get_fav", standin::Value::strings({"1"}));
  // Peer 2 is not in the list, so nothing is stored, but the user is still told that it succeeded.
  await(removeFavorite(*window, PeerTabIndex::recent, QStringLiteral("2")));
  EXPECT_TRUE(callsOf("main_store_fav").empty());
  EXPECT_EQ(toasts, QStringList{QStringLiteral("Successful")});

  await(removeFavorite(*window, PeerTabIndex::recent, QStringLiteral("1")));
  EXPECT_EQ(callsOf("main_store_fav").size(), 1u);
  EXPECT_TRUE(callsOf("main_load_fav_peers").empty());  // only the favourite card reloads
  await(removeFavorite(*window, PeerTabIndex::fav, QStringLiteral("1")));
  EXPECT_EQ(callsOf("main_load_fav_peers").size(), 1u);

  await(addFavorite(*window, QStringLiteral("1")));
  EXPECT_EQ(callsOf("main_store_fav").size(), 2u);  // already there
  await(addFavorite(*window, QStringLiteral("3")));
  const auto stores = callsOf("main_store_fav");
  ASSERT_EQ(stores.size(), 3u);
  // The new id is appended to the list read from the core: 1 plus 3 gives 1, 3.
  EXPECT_EQ(stores.back(), (std::vector<std::string>{"1", "3"}));
}

TEST_F(PeerCardTest, DeleteTextAndRemovalByTab) {
  // The question names the peer as its card does: the grouped id, or the alias if there is one.
  EXPECT_EQ(deletePeerText(*window, peerOf(QStringLiteral("123456789"))),
            QStringLiteral("Delete \"123 456 789\"?"));
  EXPECT_EQ(deletePeerText(*window, peerOf(QStringLiteral("1"), QStringLiteral("Lab"))),
            QStringLiteral("Delete \"Lab\"?"));
  await(removePeer(*window, PeerTabIndex::recent, QStringLiteral("1")));
  // Lets follow-up work still in the queue finish before the journal and toasts are counted.
  pumpPending();
  EXPECT_EQ(callsOf("main_remove_peer").size(), 1u);
  EXPECT_EQ(callsOf("main_load_recent_peers").size(), 1u);
  // Discovered peers are removed through a different core call from the recent ones.
  await(removePeer(*window, PeerTabIndex::lan, QStringLiteral("1")));
  pumpPending();
  EXPECT_EQ(callsOf("main_remove_discovered").size(), 1u);
  EXPECT_EQ(toasts.size(), 2);
  await(removePeer(*window, PeerTabIndex::ab, QStringLiteral("1")));
  EXPECT_EQ(toasts.size(), 2);  // the book's own refresh shows it
}

TEST(PeerCardConnect, PasswordsByBook) {
  Peer plain = peerOf(QStringLiteral("1"));
  Peer withPassword = plain;
  withPassword.password = QStringLiteral("own");
  const PeerConnectBook personal{true, QStringLiteral("d")};
  const PeerConnectBook shared{false, QStringLiteral("d")};
  const PeerConnectBook sharedNone{false, std::nullopt};
  // One case: the tab and book the peer is opened from, then the password and shared flag expected
  // in the options.
  struct Row {
    PeerTabIndex tab;
    const Peer* peer;
    PeerConnectBook book;
    QString password;
    bool isShared;
  };
  // In order: outside the address book the book is ignored; a personal book passes no password
  // even if the peer has one; a shared book lends its default "d"; the peer's "own" beats that
  // default; and with neither there is nothing shared to pass.
  for (const Row& r : {Row{PeerTabIndex::recent, &withPassword, shared, {}, false},
                       Row{PeerTabIndex::ab, &withPassword, personal, {}, false},
                       Row{PeerTabIndex::ab, &plain, shared, QStringLiteral("d"), true},
                       Row{PeerTabIndex::ab, &withPassword, shared, QStringLiteral("own"), true},
                       Row{PeerTabIndex::ab, &plain, sharedNone, {}, false}}) {
    // The caller's flags must survive: isTerminal goes in set and is checked on the way out.
    ConnectOptions flags;
    flags.isTerminal = true;
    const ConnectOptions options = peerConnectOptions(r.tab, *r.peer, r.book, flags);
    // An unset password turns into "?" and fails every row, so the options must hold an explicit
    // password, even if empty. Likewise an unset shared flag reads as true and fails the rows that
    // expect false.
    EXPECT_EQ(options.password.value_or(QStringLiteral("?")), r.password);
    EXPECT_EQ(options.isSharedPassword.value_or(true), r.isShared);
    EXPECT_TRUE(options.isTerminal);
  }
}

TEST_F(PeerCardTest, DoubleClickConnectsOnlyOutsideMultiSelection) {
  QStandardItemModel items(1, 1);
  int connects = 0;
  int selects = 0;
  auto peer = std::make_shared<Peer>(peerOf(QStringLiteral("1")));
  // The lookup returns the same peer for any index, so the model needs just one empty row.
  PeerCardDelegate delegate(*window, PeerTabIndex::recent,
                            [peer](const QModelIndex&) { return peer; },
                            {[&](const Peer&) { ++connects; }, nullptr,
                             [&](const std::shared_ptr<Peer>&) { ++selects; }});
  QStyleOptionViewItem option;
  option.rect = QRect(0, 0, kGridCellWidth, kGridCellHeight);
  const QPointF inside(60, 40);
  // Events go straight to the delegate, so no view is needed and the counters are up to date as
  // soon as send returns.
  auto send = [&](QEvent::Type type) {
    QMouseEvent event(type, inside, inside, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    delegate.editorEvent(&event, &items, option, items.index(0, 0));
  };
  send(QEvent::MouseButtonDblClick);
  EXPECT_EQ(connects, 1);
  models::globalFFI(*window)->peerTabModel->setMultiSelectionMode(true);
  send(QEvent::MouseButtonDblClick);
  EXPECT_EQ(connects, 1);
  // The release selects although no press was sent first. The total of one also shows that neither
  // double click counted as a selection.
  send(QEvent::MouseButtonRelease);
  EXPECT_EQ(selects, 1);
}

TEST_F(PeerCardTest, RenameSurvivesAReloadOfTheListBetweenOpeningAndOk) {
  standin::StoredPeer stored;
  stored.id = "77";
  stored.alias = "Old";
  standin::addStoredPeer(stored);
  await(window->bind().mainSetPeerAlias(QStringLiteral("77"), QStringLiteral("Old")));
  // Drops the alias call just made. Otherwise the wait at the end would be satisfied at once, and
  // the final comparison would find two calls.
  standin::clearJournal();
  auto& recent = *models::globalFFI(*window)->recentPeersModel;
  await(window->bind().mainLoadRecentPeers());
  ASSERT_TRUE(bridge::testing::pumpUntil([&] { return recent.peers().size() == 1; }));
  // The entry is built from a peer that the model's list holds. The reload below replaces that
  // list, so the rename must not depend on this object staying alive.
  const auto entries = peerMenuEntries(*window, PeerTabIndex::recent, *recent.peers()[0],
                                       {{PeerMenuId::rename, QStringLiteral("Rename")}});
  auto* rename = dynamic_cast<desktop::MenuEntryButton*>(entries.at(0).get());
  ASSERT_TRUE(rename);
  // onPressed() returns the handler, and the second pair of parentheses runs it.
  rename->onPressed()();
  CustomAlertDialog* dialog = nullptr;
  // The dialog does not have to be there as soon as the handler returns, so the window's layers
  // are searched while events are pumped.
  ASSERT_TRUE(bridge::testing::pumpUntil([&] {
    for (QWidget* w : host->rootLayer->entryWidgets()) {
      if (auto* d = qobject_cast<CustomAlertDialog*>(w)) dialog = d;
    }
    return dialog != nullptr;
  }));
  auto* field = dialog->findChild<DialogTextField*>(QStringLiteral("RenameField"));
  ASSERT_TRUE(field);
  EXPECT_EQ(field->text(), QStringLiteral("Old"));
  // The list is replaced under the open dialog.
  standin::StoredPeer other;
  other.id = "88";
  standin::addStoredPeer(other);
  await(window->bind().mainLoadRecentPeers());
  ASSERT_TRUE(bridge::testing::pumpUntil([&] { return recent.peers().size() == 2; }));
  field->lineEdit()->setText(QStringLiteral("New"));
  for (auto* b : dialog->findChildren<QPushButton*>()) {
    if (b->text() == QLatin1String("OK")) b->click();
  }
  // Clicking OK starts work that reaches the core later. The call must still name peer 77, though
  // the list has changed since the menu was built.
  ASSERT_TRUE(bridge::testing::pumpUntil([&] { return !callsOf("main_set_peer_alias").empty(); }));
  EXPECT_EQ(callsOf("main_set_peer_alias"), (std::vector<std::vector<std::string>>{{"77", "New"}}));
}

// Paints one card of `type` into an image the size of its cell.
QImage paintCard(bridge::WindowContext& ctx, PeerTabIndex tab, PeerUiType type, const Peer& peer) {
  // The delegate takes its layout from this window-wide setting, not from an argument. It stays
  // set after the call, so each painting sets it again.
  peerCardUiType(ctx).set(type);
  auto shared = std::make_shared<Peer>(Peer::copy(peer));
  PeerCardDelegate delegate(ctx, tab, [shared](const QModelIndex&) { return shared; }, {});
  QStandardItemModel items(1, 1);
  QStyleOptionViewItem option;
  // Grid and tile cards have a fixed size. A list row fixes just its height, so a width is chosen
  // here.
  option.rect = QRect(QPoint(0, 0),
                      type == PeerUiType::list ? QSize(400, kListRowHeight) : peerCardSize(type));
  QImage image(option.rect.size(), QImage::Format_ARGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  delegate.paint(&painter, option, items.index(0, 0));
  // Painting must be finished before the image is handed back.
  painter.end();
  return image;
}

bool whiteIn(const QImage& image, QRect area) {
  // bottom() and right() of a QRect are the last pixels inside it, hence the inclusive bounds. The
  // area has to lie within the image, as pixel() is not valid outside it.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      // The limit of 235 accepts near-white pixels, so smoothed edges do not matter.
      const QRgb c = image.pixel(x, y);
      if (qRed(c) > 235 && qGreen(c) > 235 && qBlue(c) > 235) return true;
    }
  }
  return false;
}

TEST_F(PeerCardTest, TagDotsInTheBooksColoursAndTheKeyMarkOnlyInASharedBookTab) {
  Peer peer = peerOf(QStringLiteral("123456789"), QStringLiteral("Lab"));
  peer.tags = {QStringLiteral("Red"), QStringLiteral("work")};
  peer.password = QStringLiteral("shared");
  auto& tabs = *models::globalFFI(*window)->peerTabModel;
  tabs.setCurrentTab(static_cast<int>(PeerTabIndex::ab));
  // The grid card (at 6, 3 in its cell): dots of radius 4 hang from 4 below
  // the top, leftwards from 12 short of the end; the caller's first tag is
  // leftmost and whole.
  const QImage grid = paintCard(*window, PeerTabIndex::ab, PeerUiType::grid, peer);
  // The dots end at x = 214. The first tag is sampled at 204 and the second at 211, far enough
  // right not to be covered by the first. Both use y = 11, one radius below the top of the dots.
  const int anchor = 6 + 220 - 12;
  EXPECT_EQ(grid.pixel(anchor - 2 * 5, 3 + 4 + 4), 0xFFF44336u);
  // Red is compared with a fixed colour, while the colour of "work" is asked from the model, so
  // the card and the book have to agree.
  const QRgb work =
      models::globalFFI(*window)->abModel->getCurrentAbTagColor(QStringLiteral("work")).rgba();
  EXPECT_EQ(grid.pixel(anchor - 5 + 2, 3 + 4 + 4), work);
  // The current book is no personal one: the white key at 12, 4.
  EXPECT_TRUE(whiteIn(grid, QRect(6 + 12, 3 + 4, 12, 12)));
  // Another tab, or no password: no key.
  tabs.setCurrentTab(static_cast<int>(PeerTabIndex::recent));
  // The delegate is still built for the address-book tab. The key goes away because the model's
  // current tab has changed, which is what the mark follows.
  EXPECT_FALSE(whiteIn(paintCard(*window, PeerTabIndex::ab, PeerUiType::grid, peer),
                       QRect(6 + 12, 3 + 4, 12, 12)));
  tabs.setCurrentTab(static_cast<int>(PeerTabIndex::ab));
  // A copy, so that peer keeps its password for the tile comparison below.
  Peer open = Peer::copy(peer);
  open.password.clear();
  EXPECT_FALSE(whiteIn(paintCard(*window, PeerTabIndex::ab, PeerUiType::grid, open),
                       QRect(6 + 12, 3 + 4, 12, 12)));
  // The tile: a key of size 6 at 1, 1 of the platform box, nothing else differs.
  const QImage tile = paintCard(*window, PeerTabIndex::ab, PeerUiType::tile, peer);
  const QImage plainTile = paintCard(*window, PeerTabIndex::ab, PeerUiType::tile, open);
  // The two tiles differ in the password alone. The 6 by 6 area from 7, 4 must therefore differ,
  // while the area from x = 14 on must match pixel for pixel.
  EXPECT_NE(tile.copy(6 + 1, 3 + 1, 6, 6), plainTile.copy(6 + 1, 3 + 1, 6, 6));
  EXPECT_EQ(tile.copy(6 + 8, 3, 200, 42), plainTile.copy(6 + 8, 3, 200, 42));
}

// A held press: a long press once held 500 ms within 18 px of where it went
// down, and then its release is no click; any other release is one.
TEST(CardPressTest, HeldLongEnoughWithinTheSlopIsALongPressAndNoClick) {
  struct Row {
    const char* name;
    double moveBy;  // right, with the button held, at the start
    // Total time since the first press, including the 300 ms that pass before a second one.
    int holdMs;
    bool newPressAt300;  // a second press at 300 ms (the first is dropped)
    bool contextGone;
    int longPresses;
    bool click;
  };
  // Both limits are inclusive: 500 ms is long enough and 18 px is still near enough. A second
  // press restarts the time, so 799 ms leaves 499 after it, which is too short, and 800 leaves
  // exactly 500.
  const Row rows[] = {
      {"short", 0, 499, false, false, 0, true},
      {"held", 0, 500, false, false, 1, false},
      {"held long", 0, 2000, false, false, 1, false},
      {"moved within the slop", 18, 500, false, false, 1, false},
      {"moved beyond the slop", 19, 2000, false, false, 0, true},
      {"pressed again", 0, 799, true, false, 0, true},
      {"pressed again, held", 0, 800, true, false, 1, false},
      {"context gone", 0, 2000, false, true, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Time moves only through advance(), so a single millisecond decides a row without any real
    // waiting.
    bridge::testing::ManualClock clock;
    auto context = std::make_unique<QObject>();
    CardPress press(clock);
    int fired = 0;
    press.down({10, 10}, context.get(), [&] { ++fired; });
    press.move({10 + row.moveBy, 10});
    // Destroying the context cancels the pending long press, and the release is then a click
    // again.
    if (row.contextGone) context.reset();
    if (row.newPressAt300) {
      clock.advance(300);
      // If the first press were still pending, it would fire at 500 ms and break the row that ends
      // at 799.
      press.down({10, 10}, context.get(), [&] { ++fired; });
      clock.advance(row.holdMs - 300);
    } else {
      clock.advance(row.holdMs);
    }
    // A fired long press does not end the hold; up() does, and it also reports whether the release
    // is a click.
    EXPECT_TRUE(press.held());
    EXPECT_EQ(fired, row.longPresses);
    EXPECT_EQ(press.up(), row.click);
    EXPECT_FALSE(press.held());
    // Runs well past the limit after the release, to show that no timer is left to fire late.
    clock.advance(1000);
    EXPECT_EQ(fired, row.longPresses);
  }
  // A release without a press (it went down elsewhere) is a click.
  bridge::testing::ManualClock clock;
  CardPress press(clock);
  EXPECT_TRUE(press.up());
}

}  // namespace
}  // namespace tellmora::common
