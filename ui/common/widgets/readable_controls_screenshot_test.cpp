// Buttons and drop-downs readable in both themes, as the X server shows them:
// the provider login's flat "Cancel" and the current row of the "Add to
// address book" drop-down, each in light and dark, with the theme set at
// start and switched live. Each is probed for the contrast between its text
// and the ground under it.
#include "account_server.h"
#include "bridge/core_http.h"
#include "bridge/testing/event_loop.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/web_link.h"
#include "common/widgets/address_book_dialogs.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/login.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/theme_apply.h"
#include "models/model.h"
#include "standin_core.h"
#include "testing/screenshot.h"
#include "testing/user_input.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace tellmora::common {
namespace {

using bridge::Task;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;

using tellmora::testing::readText;
using Reading = tellmora::testing::TextReading;

// The address book as the dialog sees it: two books to choose from.
class TwoBooks : public AbDialogModel {
 public:
  int addressBookCount() const override { return 2; }
  QString currentName() const override { return QStringLiteral("My address book"); }
  bool currentIsPersonal() const override { return true; }
  QStringList currentTags() const override { return {}; }
  QColor currentTagColor(const QString&) const override { return Qt::blue; }
  // The drop-down test relies on there being exactly two names: it finds the other row as 1 minus
  // the current one, and only "Team" matches the typed "tea".
  QStringList addressBooksCanWrite() const override {
    return {QStringLiteral("My address book"), QStringLiteral("Team")};
  }
  QString translatedName(const QString& name) const override { return name; }
  // The tasks here are already finished when returned, so the dialog never has to wait for an
  // answer.
  Task<std::optional<QString>> addPeersTo(std::vector<zel::json::Value>, QString) override {
    return bridge::readyTask(std::optional<QString>());
  }
  QString getPeerNote(const QString&) const override { return {}; }
  Task<bool> changeNote(QString, QString) override { return bridge::readyTask(true); }
  Task<bool> changeSharedPassword(QString, QString, QString) override {
    return bridge::readyTask(true);
  }
};

struct AddressBookTab : PeerTabDialogModel {
  int currentTab() const override { return 0; }  // the recent peers: every book is offered
};

// A live case shows the window in the opposite mode first and changes it once the widgets exist,
// which tests restyling and not just the first styling.
enum class Switch { atStart, live };

// The mode is the one the probes are taken in, not necessarily the one the window starts with. The
// name goes into both the test name and the screenshot name, so it must be unique and use only
// letters, digits and underscores.
struct Case {
  const char* name;
  ThemeMode mode;
  Switch when;
};

const Case kCases[] = {
    {"light_at_start", ThemeMode::light, Switch::atStart},
    {"dark_at_start", ThemeMode::dark, Switch::atStart},
    {"dark_live", ThemeMode::dark, Switch::live},
    {"light_live", ThemeMode::light, Switch::live},
};

class ReadableControlsTest : public ::testing::TestWithParam<Case> {
 protected:
  // The application object comes before any widget, and the server is seeded before its address is
  // given to the core. The theme mode is set before the window follows it, so the first frame
  // shown is already in the starting mode.
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
    standin::seedDemo(server, "pw");
    server.setLoginOptions({"oidc/github"});
    window = std::make_unique<testing::WidgetWindow>(bridge::DesktopType::main, QSize(900, 720));
    screen = std::make_unique<testing::ScreenshotWindow>(*window);
    standin::setOption(standin::OptionStore::Machine, "api-server", server.url());
    hub = std::make_shared<models::FFI>(ctx());
    sharedObjects(ctx()).registerPermanent<models::FFI>(QString(), hub);
    // Dialogs opened through the hub then appear over this window's page, where the tests find
    // them under the root widget.
    hub->dialogManager().setOverlayState(window->pageKey);
    setUrlOpener(ctx(), std::make_unique<platform::RecordingUrlOpener>());
    const Case& c = GetParam();
    // Live: the window starts in the other mode and switches once shown.
    const ThemeMode first = c.when == Switch::live
                                ? (c.mode == ThemeMode::dark ? ThemeMode::light : ThemeMode::dark)
                                : c.mode;
    MyTheme::of(ctx()).setViewMode(first);
    window->page->setProperty(kThemeRoleProperty, QStringLiteral("page"));
    // A custom QWidget subclass does not paint a style sheet background by itself; this attribute
    // makes it do so.
    window->page->setAttribute(Qt::WA_StyledBackground);
    followWindowTheme(window->root.get(), ctx());
    window->root->move(100, 100);
    // The window has to be active, because a later test checks keyboard focus and sends key
    // presses. If showing it fails, the test body does not run.
    ASSERT_TRUE(window->showActive());
  }
  // Each test calls this once the control it probes exists. The events are pumped in the other
  // cases too, so every case is settled before its shot.
  void switchIfLive() {
    if (GetParam().when == Switch::live) MyTheme::of(ctx()).setViewMode(GetParam().mode);
    pumpPending();
  }
  // An open popup is closed first, since a failed check may have left one behind. The screenshot
  // helper was built on the window, so it goes before it.
  void TearDown() override {
    if (auto* popup = tellmora::testing::activePopup()) popup->close();
    pumpPending();
    hub.reset();
    screen.reset();
    window.reset();
    standin::reset();
  }
  bridge::WindowContext& ctx() { return *window->context; }
  std::string shotName(const char* what) const { return std::string(what) + "_" + GetParam().name; }

  standin::StandInAccountServer server;
  std::unique_ptr<testing::WidgetWindow> window;
  std::unique_ptr<testing::ScreenshotWindow> screen;
  std::shared_ptr<models::FFI> hub;
};

TEST_P(ReadableControlsTest, TheProviderLoginsFlatCancelIsReadable) {
  // Every poll gets the same waiting answer, without a failure or a result, so the login stays
  // pending and its Cancel button stays up to be probed.
  standin::setHandler("main_account_auth_result", [](const standin::Call&) {
    return standin::Reply::of(standin::Value(std::string(
        R"({"state_msg":"Waiting for the browser","failed_msg":"","url":null,"url_launched":true})")));
  });
  // The clock is manual, so polling would stand still without this: each round moves it by one
  // poll interval before testing the condition.
  auto until = [&](const std::function<bool()>& done) {
    return pumpUntil([&] {
      window->clock->advance(bridge::CoreHttp::kPollIntervalMs);
      return done();
    });
  };
  auto task = loginDialog(ctx());
  // The provider button comes from the server's login options, so it appears only after their
  // answer has been fetched.
  ASSERT_TRUE(until([&] {
    return window->root->findChild<QWidget*>(QStringLiteral("LoginProvider_github")) != nullptr;
  }));
  auto* provider = window->root->findChild<QPushButton*>(QStringLiteral("LoginProvider_github"));
  provider->click();
  auto* cancel =
      window->root->findChild<QPushButton*>(QStringLiteral("LoginProviderCancel_github"));
  ASSERT_TRUE(until([&] { return cancel->isVisible(); }));
  switchIfLive();
  const QImage shot = screen->shoot(shotName("provider_cancel").c_str());
  // The button's corner is mapped to the root widget, because the shot is of the window and not of
  // the button.
  const QRect area(cancel->mapTo(window->root.get(), QPoint(0, 0)), cancel->size());
  const Reading r = readText(shot, area);
  EXPECT_GE(r.ratio(), 4.5) << std::hex << "ground " << r.ground << " ink " << r.ink;
  // The ground is the dialog's own surface, not a filled button's.
  EXPECT_LE(
      testing::channelDistance(r.ground, MyTheme::of(ctx()).theme().colorScheme.surface.rgb()), 8)
      << std::hex << r.ground;
  // The password field's lock, at the start of the field, follows the theme too.
  if (auto* password = window->root->findChild<PasswordWidget*>(QStringLiteral("LoginPassword"))) {
    QLineEdit* edit = password->lineEdit();
    // The probe starts 4 px inside the field and is 8 px shorter than it, which keeps the frame
    // out at top and bottom: a field 40 px high gives a probe of 32 px.
    const QRect lock(edit->mapTo(window->root.get(), QPoint(4, 4)), QSize(24, edit->height() - 8));
    EXPECT_GE(readText(shot, lock).ratio(), 3.0);
  } else {
    // This records the failure without leaving the test, so the dialog below is still cancelled
    // and dismissed.
    ADD_FAILURE() << "no password field";
  }
  tellmora::testing::click(cancel);
  pumpPending();
  hub->dialogManager().dismissAll();
  pumpPending();
}

TEST_P(ReadableControlsTest, TheBookDropDownsCurrentRowIsReadable) {
  auto book = std::make_shared<TwoBooks>();
  // Both services are set before the dialog is opened, so it finds the two books and the recent
  // tab when it is built.
  addressBookDialogServices(ctx()).addressBook = book;
  addressBookDialogServices(ctx()).peerTabs = std::make_shared<AddressBookTab>();
  addPeersToAbDialog(ctx(), {{QStringLiteral("1"), QString(),
                              zel::json::Value::object({{"id", zel::json::Value::string("1")}})}});
  pumpPending();
  auto* combo = window->root->findChild<QComboBox*>(QStringLiteral("AddressBookChoice"));
  ASSERT_NE(combo, nullptr);
  switchIfLive();
  // The arrow at the line's end opens the list.
  tellmora::testing::click(combo, QPoint(combo->width() - 10, combo->height() / 2));
  ASSERT_TRUE(pumpUntil([&] { return tellmora::testing::activePopup() != nullptr; }));
  QWidget* popup = tellmora::testing::activePopup();
  QAbstractItemView* view = combo->view();
  // This proves the popup belongs to this drop-down. The mapping below also needs it, as mapTo()
  // requires the target to be an ancestor.
  ASSERT_TRUE(popup->isAncestorOf(view));
  pumpPending();
  // The popup is a window of its own, so it is grabbed directly and not through the shot of the
  // main window.
  const QImage shot = tellmora::testing::grabWindow(popup);
  tellmora::testing::saveScreenshot(shot, QString::fromStdString(shotName("book_dropdown")));
  const QRect row = view->visualRect(view->currentIndex());
  // Inside the row, clear of the list's frame.
  auto inside = [&](const QRect& r) {
    // Row rectangles are in viewport coordinates and are mapped to the popup that was grabbed. A
    // row of 200 by 30 px is probed as 196 by 28.
    return QRect(view->viewport()->mapTo(popup, r.topLeft()), r.size()).adjusted(2, 1, -2, -1);
  };
  const Reading current = readText(shot, inside(row));
  // The same highlight as the settings drop-downs: white on the accent (the
  // brand's filled-button pair, 3.3 : 1).
  EXPECT_GE(current.ratio(), 3.0) << std::hex << "ground " << current.ground << " ink "
                                  << current.ink;
  // Contrast alone would accept any readable pair, so the ground is also held close to the accent
  // colour.
  EXPECT_LE(testing::channelDistance(current.ground, MyTheme::of(ctx()).theme().primaryColor.rgb()),
            30)
      << std::hex << current.ground;
  // The three channels must add up to 705 or more, an average of 235 out of 255, which leaves a
  // little room for ink that is not pure white.
  EXPECT_GE(qRed(current.ink) + qGreen(current.ink) + qBlue(current.ink), 3 * 235)
      << std::hex << current.ink;
  // The other row reads on the list's ground.
  const Reading other = readText(
      shot, inside(view->visualRect(view->model()->index(1 - view->currentIndex().row(), 0))));
  EXPECT_GE(other.ratio(), 4.5) << std::hex << "ground " << other.ground << " ink " << other.ink;
  popup->close();
  pumpPending();

  // Typing shows the matching books in a list of their own, in the theme too.
  ASSERT_TRUE(combo->lineEdit()->hasFocus());
  // Selecting all makes the typed text replace what is in the line. Otherwise "tea" would be added
  // to the text there and match no book.
  tellmora::testing::keyClick(window->root.get(), Qt::Key_A, Qt::ControlModifier);
  tellmora::testing::typeText(window->root.get(), QStringLiteral("tea"));
  // The popup must be the completer's own, not the drop-down's list opened earlier.
  ASSERT_TRUE(
      pumpUntil([&] { return tellmora::testing::activePopup() == combo->completer()->popup(); }));
  QAbstractItemView* matches = combo->completer()->popup();
  pumpPending();
  const QImage listed = tellmora::testing::grabWindow(matches);
  tellmora::testing::saveScreenshot(listed, QString::fromStdString(shotName("book_matches")));
  // With a single match the whole list can be read as one piece of text, less 2 px of frame on
  // each side.
  const Reading match =
      readText(listed, listed.rect().adjusted(2, 2, -2, -2));  // one match: "Team"
  EXPECT_GE(match.ratio(), 4.5) << std::hex << "ground " << match.ground << " ink " << match.ink;
  EXPECT_LE(testing::channelDistance(match.ground, MyTheme::of(ctx()).theme().input.fill.rgb()), 12)
      << std::hex << match.ground;
  matches->hide();
  pumpPending();
}

// Each test runs once per case, and the case name ends its full name, as in "/dark_live".
INSTANTIATE_TEST_SUITE_P(Themes, ReadableControlsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace tellmora::common
