// The group panel: what shows logged out and while the first pull runs,
// search and selection, and the avatars.
#include "common/widgets/my_group/my_group.h"

#include "bridge/testing/event_loop.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/theme_apply.h"
#include "models/group_model.h"
#include "models/model.h"
#include "models/user_model.h"
#include "standin_core.h"

#include <QLineEdit>
#include <QListView>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace tellmora::common {
namespace {

using bridge::DesktopType;
using bridge::testing::pumpPending;

QString q(const char* text) { return QString::fromUtf8(text); }

TEST(GroupAvatar, LetterAndColour) {
  EXPECT_EQ(avatarLetter(q("bob")), q("B"));
  // The top byte, 0xAF, is the alpha of 175; the rest pins the colour derived from the name.
  EXPECT_EQ(avatarColor(q("bob")).rgba(), 0xAF017DB5u);
  EXPECT_EQ(avatarLetter(QString()), QString());
  // One grapheme: a letter with its combining mark, a flag of two code points.
  EXPECT_EQ(avatarLetter(q("e\u0301mile")), q("E\u0301"));
  // The flag takes four UTF-16 units, so a cut after one unit would split a surrogate pair; the
  // "x" after it must not come along.
  EXPECT_EQ(avatarLetter(q("\U0001F1EB\U0001F1F7x")), q("\U0001F1EB\U0001F1F7"));
}

// Gives each test a window and a fresh set of models. Tests start logged out and set userName
// themselves to get to the panel.
class MyGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    host = std::make_unique<testing::WidgetWindow>(DesktopType::main, QSize(700, 400));
    ctx = host->context.get();
    hub = std::make_shared<models::FFI>(*ctx);
    // This has to come before panel(): the MyGroup constructor gives up for good when it finds no
    // models.
    sharedObjects(*ctx).registerPermanent<models::FFI>(QString(), hub);
    host->showActive();
  }
  void TearDown() override {
    // Queued work runs first, while the window and models it may refer to still exist.
    pumpPending();
    hub.reset();
    host.reset();
    standin::reset();
  }
  models::GroupModel& group() { return *hub->groupModel; }
  // Two groups and three users. "Lab" is there as both kinds to test same-named entries, and
  // "LABrat" tests that case is ignored.
  void fill() {
    group().deviceGroups.set({{q("Lab")}, {q("Office")}});
    common::UserPayload me;
    me.name = q("demo");
    common::UserPayload rat;
    rat.name = q("LABrat");
    common::UserPayload lab;
    lab.name = q("Lab");
    group().users.set({me, rat, lab});
  }
  // The page owns the panel and it is sized by hand. Pumping lets the list lay out its rows before
  // a test asks where they are.
  MyGroup* panel() {
    auto* view = new MyGroup(*ctx, host->page);
    view->setGeometry(host->page->rect());
    view->show();
    pumpPending();
    return view;
  }
  // Marks each name with its kind, as "g:Lab" and "u:Lab" would otherwise look alike.
  QStringList shown(MyGroup* view) {
    QStringList names;
    for (const auto& entry : view->entries()->entries())
      names << (entry.isDeviceGroup ? q("g:") : q("u:")) + entry.name;
    return names;
  }

  std::unique_ptr<testing::WidgetWindow> host;
  bridge::WindowContext* ctx = nullptr;
  std::shared_ptr<models::FFI> hub;
};

TEST_F(MyGroupTest, LoggedOutFirstPullAndLaterPulls) {
  fill();
  MyGroup* view = panel();
  // The lists are already filled, yet being logged out comes first.
  EXPECT_EQ(view->mode(), q("login"));
  // Emptied again because the ring needs a load with no lists.
  group().deviceGroups.set({});
  group().users.set({});
  hub->userModel->userName.set(q("demo"));
  group().groupLoading.set(true);
  pumpPending();
  EXPECT_EQ(view->mode(), q("progress"));
  fill();
  group().groupLoading.set(false);
  pumpPending();
  EXPECT_EQ(view->mode(), q("panel"));
  // A later pull keeps the lists on screen.
  group().groupLoading.set(true);
  pumpPending();
  EXPECT_EQ(view->mode(), q("panel"));
  // All entries are still there: 2 groups and 3 users.
  EXPECT_EQ(view->entries()->rowCount(), 5);
}

// The entries' names stand off the list in both themes (the dark theme drew
// them black on its dark surface).
TEST_F(MyGroupTest, NamesReadInBothThemes) {
  hub->userModel->userName.set(q("demo"));
  fill();
  MyGroup* view = panel();
  ASSERT_EQ(view->mode(), q("panel"));
  for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(mode == ThemeMode::dark ? "dark" : "light");
    bridge::testing::await(MyTheme::of(*ctx).changeDarkMode(mode));
    applyTheme(host->root.get(), MyTheme::of(*ctx).theme());
    view->list()->viewport()->update();
    pumpPending();
    // The whole window, so the list shows over the panel's ground as on screen.
    const QImage image = host->root->grab().toImage();
    QWidget* viewport = view->list()->viewport();
    // visualRect() is in viewport coordinates while the image is of the root widget, so the
    // rectangle is moved before pixels are read.
    const QRect row = view->list()
                          ->visualRect(view->entries()->index(0, 0))
                          .translated(viewport->mapTo(host->root.get(), QPoint()));
    ASSERT_FALSE(row.isEmpty());
    // The background is sampled near the right edge, where the short name "Lab" does not reach and
    // a device group has no badge.
    const QRgb ground = image.pixel(row.right() - 2, row.center().y());
    int ink = 0;
    // Right of the icon or avatar: the name.
    for (int x = row.left() + 8 + GroupEntryDelegate::kAvatarSize + 8; x < row.left() + 120; ++x) {
      // Stops before row.bottom(), where the divider is drawn, so that line is not taken for text.
      for (int y = row.top(); y < row.bottom(); ++y)
        ink = std::max(ink, std::abs(qGray(image.pixel(x, y)) - qGray(ground)));
    }
    // The strongest grey difference out of 255. Black text on a ground of grey 30 would reach only
    // 30 and fail.
    EXPECT_GT(ink, 120);
  }
}

TEST_F(MyGroupTest, TypingClearsTheSelectionAndFiltersIgnoringCase) {
  hub->userModel->userName.set(q("demo"));
  fill();
  MyGroup* view = panel();
  ASSERT_EQ(view->mode(), q("panel"));
  EXPECT_EQ(shown(view),
            (QStringList{q("g:Lab"), q("g:Office"), q("u:demo"), q("u:LABrat"), q("u:Lab")}));
  group().selectedAccessibleItemName.set(q("Office"));
  group().isSelectedDeviceGroup.set(true);
  // Real key presses emit textEdited, which the panel listens to; setText() would leave the model
  // untouched.
  QTest::keyClicks(view->searchField(), q("lab"));
  EXPECT_EQ(group().searchAccessibleItemNameText.value(), q("lab"));
  EXPECT_EQ(group().selectedAccessibleItemName.value(), QString());
  EXPECT_EQ(shown(view), (QStringList{q("g:Lab"), q("u:LABrat"), q("u:Lab")}));
}

TEST_F(MyGroupTest, TapsSelectDeselectAndSwitchKind) {
  hub->userModel->userName.set(q("demo"));
  fill();
  MyGroup* view = panel();
  auto tapRow = [&](int row) {
    const QRect box = view->list()->visualRect(view->entries()->index(row));
    // An item view gets its mouse events on the viewport, and visualRect() uses the same
    // coordinates.
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, box.center());
    pumpPending();
  };
  tapRow(4);  // the user "Lab"
  EXPECT_FALSE(group().isSelectedDeviceGroup.value());
  EXPECT_EQ(group().selectedAccessibleItemName.value(), q("Lab"));
  // Row 4 is the user and row 0 the device group, both named "Lab": only the one of the selected
  // kind may read as selected.
  EXPECT_TRUE(
      view->entries()->data(view->entries()->index(4), GroupEntryModel::selectedRole).toBool());
  EXPECT_FALSE(
      view->entries()->data(view->entries()->index(0), GroupEntryModel::selectedRole).toBool());
  tapRow(0);  // the device group "Lab": other kind, no selection
  EXPECT_TRUE(group().isSelectedDeviceGroup.value());
  EXPECT_EQ(group().selectedAccessibleItemName.value(), QString());
  tapRow(0);
  EXPECT_EQ(group().selectedAccessibleItemName.value(), q("Lab"));
  tapRow(0);  // a second tap deselects
  EXPECT_EQ(group().selectedAccessibleItemName.value(), QString());
  // The kind changes here too, but nothing is selected and the name differs, so one tap is enough.
  tapRow(2);  // a user of another name is simply selected
  EXPECT_FALSE(group().isSelectedDeviceGroup.value());
  EXPECT_EQ(group().selectedAccessibleItemName.value(), q("demo"));
  // "Me" only on the own entry.
  EXPECT_TRUE(view->entries()->data(view->entries()->index(2), GroupEntryModel::meRole).toBool());
  EXPECT_FALSE(view->entries()->data(view->entries()->index(3), GroupEntryModel::meRole).toBool());
}

}  // namespace
}  // namespace tellmora::common
