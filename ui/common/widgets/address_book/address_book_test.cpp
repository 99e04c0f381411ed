// The address-book panel against the stand-in account server: what shows
// logged out and offline, the book drop-down, legacy and read-only books,
// the options it writes, and the Add Tag and Add ID dialogs.
#include "common/widgets/address_book/address_book.h"
#include "common/widgets/address_book/address_book_tag.h"
#include "common/widgets/color_picker_dialog.h"

#include "account_server.h"
#include "bridge/core_http.h"
#include "bridge/testing/event_loop.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/widgets/ab_dialog_services.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/peer_tab/peer_tab_controls.h"
#include "common/widgets/peer_tab/peer_tab_page.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/text_toast.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/popup_menu.h"
#include "models/ab_model.h"
#include "models/model.h"
#include "models/peer_tab_model.h"
#include "models/user_model.h"
#include "standin_core.h"
#include "testing/user_input.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

namespace tellmora::common {
namespace {

using bridge::DesktopType;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using standin::OptionStore;

QString q(const char* text) { return QString::fromUtf8(text); }

TEST(AddressBookRules, DropdownItemsMenuRecordsAndSplits) {
  // The personal book leads and an empty string stands for the divider; the others follow sorted.
  // The divider needs both sides: with the personal book alone, or without it, there is none.
  EXPECT_EQ(abDropdownItems({q("My address book"), q("b"), q("A")}),
            (QStringList{q("My address book"), QString(), q("A"), q("b")}));
  EXPECT_EQ(abDropdownItems({q("My address book")}), QStringList{q("My address book")});
  EXPECT_EQ(abDropdownItems({q("b"), q("A")}), (QStringList{q("A"), q("b")}));

  using Id = AbMenuId;
  // A book that cannot be written keeps just the two entries that leave its contents alone.
  EXPECT_EQ(abMenuEntries({.writable = false, .legacy = false}),
            (std::vector<Id>{Id::unselectAll, Id::intersection}));
  EXPECT_EQ(abMenuEntries({.writable = true, .legacy = false}),
            (std::vector<Id>{Id::addId, Id::addTag, Id::unselectAll, Id::syncRecent,
                             Id::intersection, Id::divider, Id::webConsole}));
  // Legacy mode gains sortTags, placed before syncRecent, and loses the web console together with
  // its divider.
  EXPECT_EQ(abMenuEntries({.writable = true, .legacy = true}),
            (std::vector<Id>{Id::addId, Id::addTag, Id::unselectAll, Id::sortTags, Id::syncRecent,
                             Id::intersection}));

  // The first flag, legacy mode, wins over the rule and the owner. The second marks the personal
  // book, which shows "Personal" whatever the rule number.
  EXPECT_TRUE(abPermissionLine(true, false, 3, q("carol")).icons.empty());
  EXPECT_EQ(abPermissionLine(false, true, 0, {}).icons.front().second, q("Personal"));
  const AbPermissionLine shared = abPermissionLine(false, false, 1, q("carol"));
  ASSERT_EQ(shared.icons.size(), 2u);
  EXPECT_EQ(shared.icons[0].second, q("Read-only"));
  EXPECT_EQ(shared.icons[1].second, q("Owner"));
  EXPECT_EQ(shared.owner, q("carol"));
  // A rule number without a meaning here gives no icon, and without an owner the line stays empty.
  EXPECT_TRUE(abPermissionLine(false, false, 7, {}).icons.empty());

  // Commas, semicolons and white space all separate, and a run of them counts once. Leading
  // separators leave one empty part: ",;a  b,c" gives "", "a", "b", "c".
  EXPECT_EQ(splitAbTags(q(",;a  b,c")), (QStringList{QString(), q("a"), q("b"), q("c")}));
  // Outer white space is trimmed before the split, so unlike a leading comma it leaves no empty
  // part.
  EXPECT_EQ(splitAbTags(q(" x\n\ny ")), (QStringList{q("x"), q("y")}));

  for (const char* good : {"http://127.0.0.1:21114", "https://ab.example.com/console"}) {
    EXPECT_TRUE(openableWebConsole(q(good))) << good;
  }
  // Refused are addresses without a scheme or host and those with a scheme other than http or
  // https.
  for (const char* bad : {"", "127.0.0.1:21114", "/relative", "file:///etc/passwd",
                          "javascript:alert(1)", "ftp://x"}) {
    EXPECT_FALSE(openableWebConsole(q(bad))) << bad;
  }
}

class AddressBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    standin::enableJournal(true);
    standin::seedDemo(server, "pw");
  }
  void TearDown() override {
    // Null when a test did not call start(), as in a test that fails before it.
    if (ctx) {
      if (auto* popup = desktop::openMenuPopup(*ctx)) popup->close();
    }
    pumpPending();
    // The model refers to the window's context, so the fixture lets go of it before the window.
    // `ctx` points into `host` and must not be used after this.
    hub.reset();
    host.reset();
    standin::reset();
  }
  // The server address is stored before the window and model exist, so they find it from the
  // start. Logging in skips the login form: a token issued by the server and the user name are set
  // directly.
  void start(bool login = true) {
    standin::setOption(OptionStore::Machine, "api-server", server.url());
    host = std::make_unique<testing::WidgetWindow>(DesktopType::main, QSize(900, 520));
    ctx = host->context.get();
    hub = std::make_shared<models::FFI>(*ctx);
    sharedObjects(*ctx).registerPermanent<models::FFI>(QString(), hub);
    // Collects the errors the models report through this hook. Toasts shown as widgets in the
    // window are read by redToast() instead.
    models::accountHooks(*ctx).showErrorToast = [this](const QString& text) { toasts << text; };
    if (login) {
      standin::setOption(OptionStore::Local, "access_token", server.issueToken("demo"));
      hub->userModel->userName.set(q("demo"));
    }
    host->showActive();
  }
  models::AbModel& ab() { return *hub->abModel; }
  // Waits until neither the book list nor a single book is being pulled. One idle moment is not
  // enough, since events handled after it may start the next pull, so the wait is repeated for
  // four turns.
  void settle() {
    for (int turn = 0; turn < 4; ++turn) {
      ASSERT_TRUE(pumpUntil([&] {
        host->clock->advance(bridge::CoreHttp::kPollIntervalMs);
        bool busy = ab().pullBusy;
        for (const auto& book : ab().addressBooks.value()) busy = busy || book->pulling;
        return !busy;
      }));
      QCoreApplication::processEvents();
    }
  }
  // For changes that need the server: advances the poll clock on each check, without which no
  // reply would be read. False when pumpUntil gives up.
  template <class Pred>
  bool waitFor(Pred pred) {
    return pumpUntil([&] {
      host->clock->advance(bridge::CoreHttp::kPollIntervalMs);
      return pred();
    });
  }
  void pull() {
    // spawn() just starts the pull; settle() is what waits for it and for the pulls that follow.
    bridge::spawn(ab().pullAb(models::ForcePullAb::listAndCurrent), "pull");
    settle();
  }
  // The page owns the panel. A second call puts a new panel over the earlier one, which stays
  // alive, so a test that calls it again should use the new pointer.
  AddressBook* panel() {
    auto* view = new AddressBook(*ctx, host->page);
    view->setGeometry(host->page->rect());
    view->show();
    pumpPending();
    return view;
  }
  std::vector<CustomAlertDialog*> dialogs() {
    pumpPending();
    std::vector<CustomAlertDialog*> found;
    for (QWidget* w : host->rootLayer->entryWidgets()) {
      if (auto* d = qobject_cast<CustomAlertDialog*>(w)) found.push_back(d);
    }
    return found;
  }
  QPushButton* button(QWidget* in, const char* text) {
    for (auto* b : in->findChildren<QPushButton*>()) {
      if (b->text() == q(text)) return b;
    }
    return nullptr;
  }
  // Empty when no toast is up, so comparing it with an empty string checks that none was shown.
  QString redToast() {
    auto* label = qobject_cast<QLabel*>(currentTextToast(*ctx));
    return label ? label->text() : QString();
  }

  // Declared first and so destroyed last, after the window and the model that talk to it.
  standin::StandInAccountServer server;
  std::unique_ptr<testing::WidgetWindow> host;
  // Borrowed from `host`, and null until start().
  bridge::WindowContext* ctx = nullptr;
  std::shared_ptr<models::FFI> hub;
  QStringList toasts;
};

TEST_F(AddressBookTest, LoggedOutShowsOnlyLoginAndANetworkErrorItsView) {
  start(false);
  AddressBook* view = panel();
  EXPECT_EQ(view->mode(), q("login"));
  EXPECT_EQ(view->tagsPanel(), nullptr);
  EXPECT_EQ(view->peersView(), nullptr);
  // A user name is enough to count as logged in. The network error then takes the place of the
  // panel, and clearing it brings the panel back in the same view, without building a new one.
  hub->userModel->userName.set(q("demo"));
  hub->userModel->networkError.set(q("connection refused"));
  pumpPending();
  EXPECT_EQ(view->mode(), q("network"));
  hub->userModel->networkError.set(QString());
  pumpPending();
  EXPECT_EQ(view->mode(), q("panel"));
}

TEST_F(AddressBookTest, BooksAreListedPersonalDividerThenSortedAndChoosingStoresTheName) {
  // Sent in the order b, A, so the list below shows that the panel sorts. Rule 1 makes A
  // read-only, and its owner appears in the permission line.
  server.setSharedProfiles({R"({"guid":"g-b","name":"b","rule":2})",
                            R"({"guid":"g-a","name":"A","rule":1,"owner":"carol"})"});
  start();
  pull();
  AddressBook* view = panel();
  ASSERT_NE(view->dropdown(), nullptr);
  view->dropdown()->open();
  ASSERT_NE(view->dropdown()->list(), nullptr);
  QListWidget* list = view->dropdown()->list();
  // Personal book, divider, A and b.
  ASSERT_EQ(list->count(), 4);
  EXPECT_EQ(list->item(0)->text(), q("My address book"));
  EXPECT_EQ(list->item(1)->sizeHint().height(), kAbDividerHeight);
  // The divider is a row of the list like the others, so it has to be disabled to keep it from
  // being chosen.
  EXPECT_FALSE(list->item(1)->flags() & Qt::ItemIsEnabled);
  EXPECT_EQ(list->item(2)->text(), q("A"));
  EXPECT_EQ(list->item(3)->text(), q("b"));
  EXPECT_EQ(list->item(2)->sizeHint().height(), kAbItemHeight);
  EXPECT_EQ(view->dropdown()->searchField()->height(), 50);
  // The search matches the book name.
  QTest::keyClicks(view->dropdown()->searchField(), q("B"));
  // Typing "B" keeps "b" and hides "A", so case does not matter. Hidden rows keep their index.
  EXPECT_TRUE(list->item(2)->isHidden());
  EXPECT_FALSE(list->item(3)->isHidden());
  view->dropdown()->choose(q("A"));
  // Choosing a book also loads it, and the checks below need that to be over.
  settle();
  EXPECT_EQ(standin::option(OptionStore::LocalUi, "current-ab-name"), "A");
  EXPECT_EQ(ab().currentName.value(), q("A"));

  // A read-only book: only two menu entries, and chips without a menu.
  view = panel();
  const auto entries = abPanelMenu(*ctx);
  EXPECT_EQ(entries.size(), 2u);
  // Without this the loop would pass on an empty list.
  ASSERT_FALSE(view->chips().empty());
  for (AddressBookTag* chip : view->chips())
    EXPECT_FALSE(chip->menuAllowed()) << chip->name().toStdString();
  ASSERT_NE(view->permissionLine(), nullptr);
  EXPECT_NE(view->permissionLine()->findChild<QLabel*>(q("AbPermission:Read-only")), nullptr);
  EXPECT_EQ(view->permissionLine()->findChild<QLabel*>(q("AbOwner"))->text(), q(": carol"));
}

TEST_F(AddressBookTest, OnlyThePersonalBookHasNoDivider) {
  start();
  pull();
  AddressBook* view = panel();
  ASSERT_NE(view->dropdown(), nullptr);
  view->dropdown()->open();
  // The divider is left out when no other book follows it.
  ASSERT_EQ(view->dropdown()->list()->count(), 1);
  EXPECT_NE(view->permissionLine()->findChild<QLabel*>(q("AbPermission:Personal")), nullptr);
}

TEST_F(AddressBookTest, LegacyModeHasNoDropdownNoPermissionAndSortsTags) {
  server.setLegacyAddressBook(true);
  // The tags are stored out of order on purpose, to tell the book's own order from the sorted one.
  server.setLegacyDocument(R"({"tags":["zeta","Alpha"],"peers":[]})");
  start();
  pull();
  ASSERT_TRUE(ab().legacyMode.value());
  AddressBook* view = panel();
  EXPECT_EQ(view->dropdown(), nullptr);
  EXPECT_EQ(view->permissionLine(), nullptr);
  // Whether the book can be written comes from the model, so this also covers how legacy books
  // report it.
  const AbMenuFacts facts{ab().current().canWrite(), true};
  const auto ids = abMenuEntries(facts);
  EXPECT_NE(std::find(ids.begin(), ids.end(), AbMenuId::sortTags), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), AbMenuId::webConsole), ids.end());
  auto names = [&] {
    QStringList out;
    for (AddressBookTag* chip : view->chips()) out << chip->name();
    return out;
  };
  // "Untagged" is put in front by the panel, since the document does not have it. Sorting leaves
  // it there and reorders the rest.
  EXPECT_EQ(names(), (QStringList{q("Untagged"), q("zeta"), q("Alpha")}));
  ab().sortTags.set(true);
  pumpPending();
  EXPECT_EQ(names(), (QStringList{q("Untagged"), q("Alpha"), q("zeta")}));
}

TEST_F(AddressBookTest, IntersectionSwitchWritesItsOwnRule) {
  // Set before start(), so the switch begins in the on state and turning it off is a real change.
  standin::setOption(OptionStore::Local, "filter-ab-by-intersection", "Y");
  start();
  pull();
  const auto entries = abPanelMenu(*ctx);
  desktop::MenuEntrySwitch* intersection = nullptr;
  // The entries carry no id to search for, but the intersection switch comes after the other one,
  // so the last match is it. The plain pointer stays valid as long as `entries` holds the entry.
  for (const auto& entry : entries) {
    if (auto* s = dynamic_cast<desktop::MenuEntrySwitch*>(entry.get()))
      intersection = s;  // the last switch
  }
  ASSERT_NE(intersection, nullptr);
  bridge::spawn(intersection->setOption(false), "switch");
  settle();
  // Off is stored as an empty value, not as "N".
  EXPECT_EQ(standin::option(OptionStore::Local, "filter-ab-by-intersection"), "");
  EXPECT_FALSE(ab().filterByIntersection.value());
  bridge::spawn(intersection->setOption(true), "switch");
  settle();
  EXPECT_EQ(standin::option(OptionStore::Local, "filter-ab-by-intersection"), "Y");
}

// The menu is as wide as its widest row: texts keep off its start edge and
// the check boxes keep a gap to their texts.
TEST_F(AddressBookTest, PanelMenuRowsAreInsetAndBoxesKeepOffTheirTexts) {
  start();
  pull();
  // The rows are laid out without the popup, in a column with no margins or spacing, so the insets
  // measured below come from the rows themselves.
  auto items = desktop::buildMenuItems(*ctx, abPanelMenu(*ctx), desktop::MenuConfig{});
  QWidget menu;
  auto* column = new QVBoxLayout(&menu);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (QWidget* item : items) column->addWidget(item);
  menu.adjustSize();
  menu.show();
  pumpPending();
  int switches = 0;
  for (QWidget* item : items) {
    for (auto* label : item->findChildren<QLabel*>()) {
      if (label->text().isEmpty()) continue;
      const QRect text = QRect(label->mapTo(&menu, QPoint(0, 0)), label->size());
      EXPECT_GE(text.left(), 8) << label->text().toStdString();
      // The box sits after the text, so the gap is the box's left edge less the text's right edge:
      // a text ending at 100 needs its box at 108 or later.
      for (auto* box : item->findChildren<QAbstractButton*>()) {
        ++switches;
        EXPECT_GE(box->mapTo(&menu, QPoint(0, 0)).x() - text.right(), 8)
            << label->text().toStdString();
      }
    }
  }
  // Shows that the loop did meet the switches; with none found, no gap would have been checked.
  EXPECT_GE(switches, 2);
}

TEST_F(AddressBookTest, AddTagRefusesUntaggedAndHandsTheRestToTheModel) {
  start();
  pull();
  abAddTagDialog(*ctx);
  auto open = dialogs();
  ASSERT_EQ(open.size(), 1u);
  auto* field = open[0]->findChild<QPlainTextEdit*>(q("AddTagField"));
  // One refused name stops the whole input: "good" is not added either, and the dialog stays open
  // for a correction.
  field->setPlainText(q("good Untagged"));
  button(open[0], "OK")->click();
  EXPECT_EQ(redToast(), q("Tag name cannot be \"Untagged\""));
  EXPECT_EQ(dialogs().size(), 1u);
  field->setPlainText(q(",;a  b,c"));
  button(open[0], "OK")->click();
  EXPECT_TRUE(dialogs().empty());
  // The dialog closes before the server has answered, so the tags arrive some polls later.
  ASSERT_TRUE(waitFor([&] { return ab().current().tags.value().size() >= 3; }));
  settle();
  // The leading empty part reaches the model, which keeps only named tags.
  EXPECT_EQ(ab().current().tags.value(), (QStringList{q("a"), q("b"), q("c")}));
}

// Both dialogs open with the focus in their first field, so typing goes
// there; Add Tag's refused name sends the focus back from OK to the field.
TEST_F(AddressBookTest, AddDialogsOpenWithTheFocusInTheirFirstField) {
  start();
  pull();
  // Both functions have the same signature, so one loop can run the same steps on each dialog.
  const std::pair<const char*, void (*)(bridge::WindowContext&)> cases[] = {
      {"AddTagField", abAddTagDialog}, {"AddIdField", addIdToCurrentAbDialog}};
  for (const auto& [name, open] : cases) {
    SCOPED_TRACE(name);
    open(*ctx);
    auto shown = dialogs();
    ASSERT_EQ(shown.size(), 1u);
    pumpPending();
    QWidget* field = shown[0]->findChild<QWidget*>(q(name));
    ASSERT_NE(field, nullptr);
    QWidget* focused = QApplication::focusWidget();
    // A field may wrap the line edit that really takes the focus, so a focused child counts too.
    EXPECT_TRUE(focused && (focused == field || field->isAncestorOf(focused)));
    // Typed at the window and not at the field: the text arrives there only if the focus is right.
    tellmora::testing::typeText(host->root.get(), q("Untagged"));
    // The Add ID field is no QPlainTextEdit, so the refusal steps run for Add Tag alone.
    if (auto* tags = qobject_cast<QPlainTextEdit*>(field)) {
      EXPECT_EQ(tags->toPlainText(), q("Untagged"));
      // QPushButton::click() would leave the focus where it is. A click made as user input can
      // move it to OK, which gives the check below its meaning.
      tellmora::testing::click(button(shown[0], "OK"));
      EXPECT_EQ(redToast(), q("Tag name cannot be \"Untagged\""));
      EXPECT_TRUE(field->hasFocus());
    }
    // Leaves no dialog behind, as the next round expects to find exactly one.
    hub->dialogManager().dismissAll();
    pumpPending();
  }
}

// Both dialogs keep the dialog's surface (a name of their own made the
// dialog's sheet miss them: fields floated over the dimmed page).
TEST_F(AddressBookTest, AddDialogsShowTheDialogSurface) {
  start();
  pull();
  // Done before the dialogs open, so they are built and painted with the dark colours that are
  // read below.
  bridge::testing::await(MyTheme::of(*ctx).changeDarkMode(ThemeMode::dark));
  const std::pair<const char*, void (*)(bridge::WindowContext&)> cases[] = {
      {"Add Tag", abAddTagDialog}, {"Add ID", addIdToCurrentAbDialog}};
  for (const auto& [name, open] : cases) {
    SCOPED_TRACE(name);
    open(*ctx);
    auto shown = dialogs();
    ASSERT_EQ(shown.size(), 1u);
    CustomAlertDialog* dialog = shown[0];
    const QImage image = dialog->grab().toImage();
    // Inside the border, right of the title.
    const QColor seen = image.pixelColor(image.width() - 12, 12);
    const QColor surface = MyTheme::of(*ctx).theme().colorScheme.surface;
    EXPECT_EQ(seen.alpha(), 255);
    // The differences of the three channels are added up and may reach 12, so being off by 4 in
    // each still passes while another surface colour should not.
    EXPECT_LE(std::abs(seen.red() - surface.red()) + std::abs(seen.green() - surface.green()) +
                  std::abs(seen.blue() - surface.blue()),
              12)
        << seen.name().toStdString();
    button(dialog, "Cancel")->click();
    EXPECT_TRUE(dialogs().empty());
  }
}

TEST_F(AddressBookTest, PanelChipsOpenTheTagMenuAndChangeTheBookThroughThePicker) {
  // No fakes here: the chips work on the window's AbModel, and the results are read back from the
  // server.
  server.setAbTags("personal-demo", {R"({"name":"work","color":4283215696})"});
  start();
  pull();
  AddressBook* view = panel();
  const auto chips = view->chips();
  // "Untagged" comes first, then the single tag of the book.
  ASSERT_EQ(chips.size(), 2u);
  AddressBookTag* untagged = chips[0];
  AddressBookTag* work = chips[1];
  ASSERT_EQ(work->name(), q("work"));
  QTest::mouseClick(untagged, Qt::RightButton);
  pumpPending();
  EXPECT_EQ(desktop::openMenuPopup(*ctx), nullptr);
  QTest::mouseClick(work, Qt::RightButton);
  pumpPending();
  ASSERT_NE(desktop::openMenuPopup(*ctx), nullptr);
  // The menu is closed because the test calls the actions on the chip directly.
  desktop::openMenuPopup(*ctx)->close();
  pumpPending();

  work->changeColor();
  auto open = dialogs();
  ASSERT_EQ(open.size(), 1u);
  ASSERT_NE(open[0]->findChild<QLabel*>(q("PrimaryColorTitle")), nullptr);
  open[0]->findChild<QPushButton*>(q("PrimaryColor4"))->click();
  button(open[0], "OK")->click();
  // The server holds colours as decimal ARGB numbers, like the 4283215696 above, so the picked one
  // is searched for as decimal text.
  const std::string picked = std::to_string(kPrimaryColors[4]);
  ASSERT_TRUE(waitFor([&] {
    const auto tags = server.abTags("personal-demo");
    return tags.size() == 1u && tags[0].find(picked) != std::string::npos;
  }));
  settle();

  // A new panel gives chips built from the book as pulled after the change, in place of the
  // pointers kept from before.
  view = panel();
  ASSERT_EQ(view->chips().size(), 2u);
  view->chips()[1]->deleteTag();
  ASSERT_TRUE(waitFor([&] { return ab().current().tags.value().isEmpty(); }));
  EXPECT_TRUE(server.abTags("personal-demo").empty());
  // The book's pull after the change may still run: it ends with the test.
  settle();
}

TEST_F(AddressBookTest, AddIdStoresThePlainIdOnceAndAFullBookOpensNothing) {
  start();
  pull();
  // Adds one id through the dialog and returns that dialog, or null if none opened. After a
  // successful add it has closed, so the pointer is good for use only when the id was refused.
  auto addId = [&](const char* typed) {
    addIdToCurrentAbDialog(*ctx);
    auto open = dialogs();
    if (open.size() != 1u) return static_cast<CustomAlertDialog*>(nullptr);
    // Lives inside the dialog, so the wait below asks first whether the dialog is gone and reads
    // the error text only if it is not.
    auto* field = open[0]->findChild<DialogTextField*>(q("AddIdField"));
    QTest::keyClicks(field->lineEdit(), q(typed));
    button(open[0], "OK")->click();
    // The add runs on the account server: until the dialog closes or says why not.
    EXPECT_TRUE(waitFor([&] { return dialogs().empty() || field->errorText().has_value(); }));
    settle();
    return open[0];
  };
  addId("123 456 789");
  EXPECT_TRUE(dialogs().empty());
  ASSERT_EQ(server.abPeers("personal-demo").size(), 1u);
  // The spaces typed between the groups are dropped before the id is stored.
  EXPECT_NE(server.abPeers("personal-demo")[0].find(R"("id":"123456789")"), std::string::npos);
  // The model must know the id by now, or the next add would not meet a duplicate.
  ASSERT_TRUE(ab().idContainByCurrent(q("123456789")));

  CustomAlertDialog* again = addId("123456789");
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(again->findChild<DialogTextField*>(q("AddIdField"))->errorText(),
            q("ID already exists"));
  button(again, "Cancel")->click();
  pumpPending();

  // An empty id closes the dialog without an error.
  addId("");
  EXPECT_TRUE(dialogs().empty());

  // The book holds one peer, so a limit of 1 makes it full. The model learns the new limit from
  // the pull.
  server.setMaxPeerOneAb(1);
  pull();
  ASSERT_TRUE(ab().isCurrentAbFull()) << ab().maxPeerOneAb();
  toasts.clear();
  addIdToCurrentAbDialog(*ctx);
  // The full book is reported through the toast hook before a dialog is made.
  EXPECT_TRUE(dialogs().empty());
  EXPECT_EQ(toasts, QStringList{translate(*ctx, q("exceed_max_devices"))});
}

TEST_F(AddressBookTest, DeletingOnTheAbTabGoesThroughTheModelWithoutAToast) {
  server.setAbPeers("personal-demo",
                    {R"({"id":"111","username":"u","hostname":"h","platform":"Linux"})",
                     R"({"id":"222","username":"u","hostname":"h","platform":"Linux"})"});
  start();
  pull();
  auto& tabs = *hub->peerTabModel;
  // Tab 3 is the address book. No tab page exists in this test to fill the peer cache, so it is
  // filled by hand.
  tabs.setCurrentTab(3);
  tabs.setCurrentTabCachedPeers(ab().peersModel->peers());
  // Moves no time, but runs the timers that are already due.
  host->clock->advance(0);
  tabs.setMultiSelectionMode(true);
  tabs.selectAll();
  ASSERT_EQ(tabs.selectedPeers().size(), 2u);
  bridge::spawn(deleteSelectedPeers(*ctx), "delete");
  // Leaving the multi-selection mode is the sign that the deletion has finished.
  ASSERT_TRUE(waitFor([&] { return !tabs.isMultiSelectionMode(); }));
  settle();
  // Two peers but one request: they are deleted together, not one by one.
  EXPECT_EQ(server.requestsTo("/api/ab/peer/personal-demo").size(), 1u);
  EXPECT_TRUE(server.abPeers("personal-demo").empty());
  EXPECT_FALSE(tabs.isMultiSelectionMode());
  EXPECT_EQ(redToast(), QString());
}

TEST_F(AddressBookTest, EditTagOnTheAbTabTagsTheSelectedPeers) {
  server.setAbTags("personal-demo", {R"({"name":"work","color":4283215696})"});
  server.setAbPeers("personal-demo",
                    {R"({"id":"111","username":"u","hostname":"h","platform":"Linux","tags":[]})",
                     R"({"id":"222","username":"u","hostname":"h","platform":"Linux","tags":[]})"});
  start();
  // Has to come before Edit Tag is tapped, as the dialog works through these services.
  installAbDialogServices(*ctx);
  pull();
  // The stored tab and the model's tab are both set before the page is built, so it opens on the
  // address book.
  standin::setOption(OptionStore::LocalUi, "peer-tab-index", "3");
  hub->peerTabModel->setCurrentTab(3);
  auto* page = new PeerTabPage(*ctx, host->page);
  page->setGeometry(host->page->rect());
  page->show();
  settle();
  host->clock->advance(0);
  pumpPending();
  auto& tabs = *hub->peerTabModel;
  // Here the page filled the cache itself, unlike in the deletion test.
  ASSERT_EQ(tabs.currentTabCachedPeers().size(), 2u);
  tabs.setMultiSelectionMode(true);
  tabs.selectAll();
  auto* edit = qobject_cast<HoverAction*>(page->barButton(q("Edit Tag")));
  ASSERT_NE(edit, nullptr);
  edit->tap();
  auto open = dialogs();
  ASSERT_EQ(open.size(), 1u);
  QWidget* chip = open[0]->findChild<QWidget*>(q("TagChip"));
  ASSERT_NE(chip, nullptr);
  // The book has one tag, so the chip found is "work", and the click selects it for both peers.
  QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
  button(open[0], "OK")->click();
  ASSERT_TRUE(waitFor([&] { return !tabs.isMultiSelectionMode(); }));
  settle();
  // Both records began with an empty tag list, so "work" can only have come from the dialog.
  for (const auto& record : server.abPeers("personal-demo")) {
    EXPECT_NE(record.find(R"("tags":["work"])"), std::string::npos) << record;
  }
}

}  // namespace
}  // namespace tellmora::common
