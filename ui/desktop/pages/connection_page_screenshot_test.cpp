// The main window with "12" typed into the ID field and its two suggestions,
// and a row of tag chips, under a virtual X server. PNGs go to
// ZEL_SCREENSHOT_DIR.
#include "main.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "common/helpers.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/widgets/address_book/address_book_tag.h"
#include "common/widgets/autocomplete/id_completions.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/testing/widget_test_window.h"
#include "desktop/pages/connection_page.h"
#include "models/model.h"
#include "recording_host.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace tellmora {
namespace {

using tellmora::testing::grabWindow;
using tellmora::testing::probeAt;
using tellmora::testing::saveScreenshot;

using tellmora::common::testing::channelDistance;

QRgb over(const QColor& top, const QColor& under) {
  const double a = top.alphaF();
  const auto mix = [&](int t, int u) { return static_cast<int>(std::lround(t * a + u * (1 - a))); };
  return qRgb(mix(top.red(), under.red()), mix(top.green(), under.green()),
              mix(top.blue(), under.blue()));
}

standin::StoredPeer stored(const char* id, const char* user, const char* host, const char* platform,
                           const char* alias = "") {
  standin::StoredPeer p;
  p.id = id;
  p.username = user;
  p.hostname = host;
  p.platform = platform;
  p.alias = alias;
  return p;
}

// The main window on the stand-ins at 1000x640, shown once it started; its
// end resets the stand-in core.
struct ShownMainWindow {
  standin::host::RecordingHost host;
  std::unique_ptr<AppWindow> window;
  QWidget* root = nullptr;

  // active: the window also has the focus.
  ::testing::AssertionResult show(bool active) {
    StartOptions options;
    options.host = &host;
    options.device = std::make_unique<bridge::testing::FixedDeviceInfo>();
    window = startWindow({}, std::move(options));
    if (!bridge::testing::pumpUntil([&] { return window->startupDone(); })) {
      return ::testing::AssertionFailure() << "the window did not start";
    }
    root = &window->root();
    root->resize(1000, 640);
    root->show();
    if (active) root->activateWindow();
    if (!(active ? QTest::qWaitForWindowActive(root) : QTest::qWaitForWindowExposed(root))) {
      return ::testing::AssertionFailure() << "the window was not shown";
    }
    return ::testing::AssertionSuccess();
  }
  ~ShownMainWindow() {
    window.reset();
    bridge::testing::pumpPending();
    standin::reset();
  }
};

TEST(ConnectionPageScreenshot, TwelveTypedShowsTwoTilesUnderTheField) {
  tellmora::testing::guiApp();
  standin::reset();
  standin::addStoredPeers({stored("123456789", "alice", "lab-pc", "Linux", "Lab"),
                           stored("555000111", "carol", "home", "Mac OS"),
                           stored("812345670", "bob", "office", "Windows")});
  ShownMainWindow shown;
  ASSERT_TRUE(shown.show(true));
  QWidget* root = shown.root;
  auto& window = shown.window;
  auto* page = root->findChild<desktop::ConnectionPage*>();
  ASSERT_TRUE(page);
  QLineEdit* field = page->field();
  field->setFocus(Qt::MouseFocusReason);
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("12"));
  common::IdCompletionList* list = page->completions();
  ASSERT_TRUE(bridge::testing::pumpUntil(
      [&] { return list->isVisible() && list->model().options().size() == 2; }));
  bridge::testing::pumpUntil([] { return false; }, 300);
  const QImage image = grabWindow(root);
  saveScreenshot(image, QStringLiteral("connection_page_typed_12"));

  EXPECT_EQ(field->text(), QStringLiteral("12"));
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(list->height(), 100);
  QListView* view = list->view();
  const ThemeData& theme = MyTheme::of(window->context()).theme();
  int index = 0;
  for (const auto& peer : list->model().options()) {
    const QRect row = view->visualRect(view->model()->index(index++, 0));
    const QRgb expected =
        over(common::str2color(peer->id + peer->platform, 0x7F), theme.colorScheme.surface);
    EXPECT_LE(channelDistance(probeAt(image, root, view->viewport(), row.topLeft() + QPoint(3, 3)),
                              expected),
              4)
        << peer->id.toStdString();
    // The right part of the tile (left of the Connect button) is the surface colour.
    EXPECT_LE(channelDistance(
                  probeAt(image, root, view->viewport(), QPoint(row.right() - 120, row.top() + 36)),
                  theme.colorScheme.surface.rgb()),
              4);
  }
  // The Connect button stays visible (and pressable) through the list.
  auto* connect = page->findChild<QPushButton*>(QStringLiteral("connection-connect"));
  ASSERT_NE(connect, nullptr);
  EXPECT_GT(channelDistance(probeAt(image, root, connect, QPoint(8, connect->height() / 2)),
                            theme.colorScheme.surface.rgb()),
            60);
  EXPECT_EQ(root->childAt(connect->mapTo(root, connect->rect().center())), connect);
  // The cut-out is rounded like the button: its corners show the list, not
  // the page behind it.
  for (const QPoint corner :
       {QPoint(1, connect->height() - 2), QPoint(connect->width() - 2, connect->height() - 2)}) {
    const QRgb seen = probeAt(image, root, connect, corner);
    EXPECT_LE(channelDistance(seen, theme.colorScheme.surface.rgb()), 4) << std::hex << seen;
  }
}

// The ID box's border and the dividers follow a change of theme: in the dark
// theme they are faint lines, not the light theme's (white) ones.
TEST(ConnectionPageScreenshot, BoxBorderAndDividersFollowTheTheme) {
  tellmora::testing::guiApp();
  standin::reset();
  ShownMainWindow shown;
  ASSERT_TRUE(shown.show(false));
  QWidget* root = shown.root;
  auto& window = shown.window;
  auto* page = root->findChild<desktop::ConnectionPage*>();
  ASSERT_TRUE(page);
  for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    const char* name = mode == ThemeMode::dark ? "dark" : "light";
    SCOPED_TRACE(name);
    bridge::testing::await(MyTheme::of(window->context()).changeDarkMode(mode));
    bridge::testing::pumpUntil([] { return false; }, 200);
    const QImage image = grabWindow(root);
    saveScreenshot(image, QStringLiteral("connection_page_") + QString::fromLatin1(name));
    const ThemeData& theme = MyTheme::of(window->context()).theme();
    const QRgb backdrop = theme.scaffoldBackground.rgb();
    // Each line is at most a faint step off the backdrop, yet drawn.
    for (const char* line :
         {"connection-id-box", "connection-divider", "connection-bottom-divider"}) {
      auto* frame = page->findChild<QFrame*>(QString::fromLatin1(line));
      ASSERT_TRUE(frame) << line;
      int most = 0;
      for (int y = 0; y < frame->height(); ++y) {
        most = std::max(most, channelDistance(probeAt(image, root, frame, QPoint(0, y)), backdrop));
      }
      EXPECT_GT(most, 2) << line;
      EXPECT_LT(most, 60) << line;
    }
  }
}

// The suggestions' panel follows a switch to the dark theme (it kept the
// light surface around the dark tiles).
TEST(ConnectionPageScreenshot, SuggestionsPanelFollowsTheTheme) {
  tellmora::testing::guiApp();
  standin::reset();
  standin::addStoredPeers({stored("123456789", "alice", "lab-pc", "Linux", "Lab")});
  ShownMainWindow shown;
  ASSERT_TRUE(shown.show(true));
  QWidget* root = shown.root;
  auto& window = shown.window;
  bridge::testing::await(MyTheme::of(window->context()).changeDarkMode(ThemeMode::dark));
  auto* page = root->findChild<desktop::ConnectionPage*>();
  ASSERT_TRUE(page);
  QLineEdit* field = page->field();
  field->setFocus(Qt::MouseFocusReason);
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("12"));
  common::IdCompletionList* list = page->completions();
  ASSERT_TRUE(bridge::testing::pumpUntil(
      [&] { return list->isVisible() && list->model().options().size() == 1; }));
  bridge::testing::pumpUntil([] { return false; }, 200);
  const QImage image = grabWindow(root);
  saveScreenshot(image, QStringLiteral("connection_page_typed_12_dark"));
  // The padding above the first tile is the panel's own surface.
  const QRgb seen = probeAt(image, root, list, QPoint(40, 2));
  EXPECT_LE(channelDistance(seen, MyTheme::of(window->context()).theme().colorScheme.surface.rgb()),
            6)
      << std::hex << seen;
}

TEST(ConnectionPageScreenshot, TagChipsSelectedAndNot) {
  tellmora::testing::guiApp();
  standin::reset();
  common::testing::WidgetWindow window(bridge::DesktopType::main, QSize(300, 60));
  auto& ctx = *window.context;
  sharedObjects(ctx).registerPermanent<models::FFI>(QString(), std::make_shared<models::FFI>(ctx));
  auto selected = std::make_shared<Observable<QStringList>>(
      QStringList{QStringLiteral("Untagged"), QStringLiteral("work")});
  auto* row = new QHBoxLayout(window.page);
  row->setContentsMargins(8, 8, 8, 8);
  row->setSpacing(0);
  std::vector<common::AddressBookTag*> chips;
  for (const char* name : {"Untagged", "work", "home"}) {
    chips.push_back(new common::AddressBookTag(
        ctx, QString::fromLatin1(name), selected, [] {}, true));
    row->addWidget(chips.back());
  }
  row->addStretch();
  ASSERT_TRUE(window.showActive());
  const QImage image = grabWindow(window.root.get());
  saveScreenshot(image, QStringLiteral("address_book_tag_chips"));

  QWidget* root = window.root.get();
  const QRgb surface = MyTheme::of(ctx).theme().colorScheme.surface.rgb();
  const QRgb work =
      models::globalFFI(ctx)->abModel->getCurrentAbTagColor(QStringLiteral("work")).rgb();
  // Fills, probed just inside each chip's box (margin 4).
  EXPECT_LE(channelDistance(probeAt(image, root, chips[0], QPoint(6, 6)), 0xFFF64908), 3);
  EXPECT_LE(channelDistance(probeAt(image, root, chips[1], QPoint(6, 6)), work), 3);
  EXPECT_LE(channelDistance(probeAt(image, root, chips[2], QPoint(6, 6)), surface), 3);
  // The selected chip's dot is white; the unselected chip's dot is in its colour.
  const int dotX = 4 + 6 + 4;
  EXPECT_LE(channelDistance(probeAt(image, root, chips[1], QPoint(dotX, chips[1]->height() / 2)),
                            0xFFFFFFFF),
            20);
  const QRgb home =
      models::globalFFI(ctx)->abModel->getCurrentAbTagColor(QStringLiteral("home")).rgb();
  EXPECT_LE(
      channelDistance(probeAt(image, root, chips[2], QPoint(dotX, chips[2]->height() / 2)), home),
      20);
  // White text somewhere on the selected "Untagged" chip (it has no dot).
  bool white = false;
  for (int x = 10; x < chips[0]->width() - 10 && !white; ++x) {
    for (int y = 6; y < chips[0]->height() - 6 && !white; ++y) {
      white = channelDistance(probeAt(image, root, chips[0], QPoint(x, y)), 0xFFFFFFFF) < 40;
    }
  }
  EXPECT_TRUE(white);
  standin::reset();
}

}  // namespace
}  // namespace tellmora
