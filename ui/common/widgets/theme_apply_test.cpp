/*
 * Checks that a theme put on a top-level widget stays with that widget and its child windows, and
 * that the spacing wrappers leave the right room on each side. The theme tests apply a theme
 * directly or through followWindowTheme and read the palette back, so nothing has to be shown or
 * drawn. The spacing test needs no window context: it lays out a bare box and compares the child's
 * geometry.
 */
#include "common/widgets/theme_apply.h"

#include "common/widgets/spacing.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "common/theme.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace tellmora {
namespace {

using bridge::DesktopType;
using bridge::testing::await;
using bridge::testing::startWindow;
using bridge::testing::TestWindowOptions;

class ThemeApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
  }
  void TearDown() override { standin::reset(); }

  std::unique_ptr<bridge::WindowContext> open(DesktopType type, int windowId) {
    auto window = startWindow(type, TestWindowOptions{.windowId = windowId});
    // Set before a test first asks for the window's theme, so the machine's own light or dark
    // setting has no part in the result.
    platform::setPlatformBrightness(*window, std::make_unique<platform::FixedBrightness>());
    return window;
  }
};

// Gives the full ARGB value, so expected colours are written with their alpha, as in 0xFF18191E.
QRgb pageOf(const QWidget& widget) { return widget.palette().color(QPalette::Window).rgba(); }

TEST_F(ThemeApplyTest, EachTopLevelFollowsItsOwnWindowsTheme) {
  // Stored before the windows open, so both roots are expected dark from the first
  // followWindowTheme on.
  standin::setOption(standin::OptionStore::Local, "theme", "dark");
  auto main = open(DesktopType::main, 0);
  auto remote = open(DesktopType::remote, 2);
  // Taken before a theme is applied; the comparison at the end shows that the application's
  // palette was left alone.
  const QRgb appPage = QApplication::palette().color(QPalette::Window).rgba();
  QWidget mainRoot;
  QWidget remoteRoot;
  followWindowTheme(&mainRoot, *main);
  followWindowTheme(&remoteRoot, *remote);
  followWindowTheme(&remoteRoot, *remote);  // a second call adds no second follower
  // Polished, as shown windows are: a later sheet must not bring back an old palette.
  mainRoot.ensurePolished();
  remoteRoot.ensurePolished();
  EXPECT_EQ(pageOf(mainRoot), 0xFF18191Eu);
  EXPECT_EQ(pageOf(remoteRoot), 0xFF18191Eu);

  // A "theme" event reaching only the session window changes only its root.
  auto event = bridge::EventMap::fromTexts({{QStringLiteral("name"), QStringLiteral("theme")},
                                            {QStringLiteral("dark"), QStringLiteral("light")}});
  // Only the session window's MyTheme gets the event. Its root turns light through the connection
  // followWindowTheme made, as the test does not call applyTheme again.
  await(MyTheme::of(*remote).onThemeEvent(event));
  EXPECT_EQ(pageOf(remoteRoot), 0xFFF2F3F5u);
  EXPECT_EQ(pageOf(mainRoot), 0xFF18191Eu);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window).rgba(), appPage);
  // Colours in the sheet are written alpha first, so 0xFFF2F3F5 appears as #fff2f3f5.
  EXPECT_TRUE(remoteRoot.styleSheet().contains(QStringLiteral("#fff2f3f5")));
}

TEST_F(ThemeApplyTest, ChildWindowsGetThePaletteAndWidgetsAddedLaterTheTextColour) {
  QWidget root;
  // The dialog must exist before applyTheme, which passes the palette on only to child windows it
  // finds at that moment. The Qt::Dialog flag makes it a window in spite of its parent.
  auto* dialog = new QWidget(&root, Qt::Dialog);
  applyTheme(&root, makeDarkTheme());
  EXPECT_EQ(pageOf(*dialog), 0xFF18191Eu);
  auto* layout = new QVBoxLayout(&root);
  auto* late = new QLabel(QStringLiteral("later"));
  layout->addWidget(late);
  // The label is never shown, so it is polished by hand to take up the style before its colour is
  // read.
  late->ensurePolished();
  EXPECT_EQ(late->palette().color(QPalette::WindowText).rgba(), 0xFFFFFFFFu);
}

TEST(SpacingTest, WrappersLeaveRoomOnEachSideWithStartFollowingTheDirection) {
  tellmora::testing::guiApp();
  struct Row {
    const char* what;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    QWidget* (*wrap)(QWidget*);
    QMargins room;  // start, top, end, bottom
  };
  const Row rows[] = {
      {"margOnly", [](QWidget* c) { return margOnly(c, 1, 2, 3, 4); }, {1, 2, 3, 4}},
      {"margOnly top", [](QWidget* c) { return margOnly(c, 0, 5); }, {0, 5, 0, 0}},
      {"margSymmetric", [](QWidget* c) { return margSymmetric(c, 6, 7); }, {6, 7, 6, 7}},
      {"margAll", [](QWidget* c) { return margAll(c, 8); }, {8, 8, 8, 8}},
      {"paddOnly", [](QWidget* c) { return paddOnly(c, 4, 3, 2, 1); }, {4, 3, 2, 1}},
      {"paddSymmetric", [](QWidget* c) { return paddSymmetric(c, 9); }, {9, 0, 9, 0}},
      {"paddAll", [](QWidget* c) { return paddAll(c, 10); }, {10, 10, 10, 10}},
  };
  for (const auto& row : rows) {
    for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
      auto* child = new QWidget;
      // The box becomes the child's parent and deletes it, so only the box is held here.
      std::unique_ptr<QWidget> box(row.wrap(child));
      box->setLayoutDirection(direction);
      box->resize(100, 100);
      // A box that is not shown gets no layout pass by itself; without this the child would keep
      // its initial geometry.
      box->layout()->activate();
      const QRect at = child->geometry();
      // Start is the left side only when the direction is left to right. For margOnly 1, 2, 3, 4
      // the child has 1 left and 3 right, and in right to left 3 left and 1 right.
      const int left = direction == Qt::LeftToRight ? row.room.left() : row.room.right();
      const int right = direction == Qt::LeftToRight ? row.room.right() : row.room.left();
      // A QRect made of two points includes both, so the last pixel of a 100 wide box is 99. With
      // 1, 2, 3, 4 from left to right the child runs from (1, 2) to (96, 95).
      EXPECT_EQ(at, QRect(QPoint(left, row.room.top()), QPoint(99 - right, 99 - row.room.bottom())))
          << row.what << (direction == Qt::RightToLeft ? " rtl" : "");
      EXPECT_EQ(child->parentWidget(), box.get());
    }
  }
}

}  // namespace
}  // namespace tellmora
