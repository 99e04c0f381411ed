// A hand-placed overlay in regions of its own (as the quality monitor sits in
// pointer regions) follows its own show, hide and size hint, not only the
// page's resize: shown, it has its size at once; hidden, its regions take no
// room at once; a longer text widens it once the loop ran.
#include "common/widgets/overlay_placement.h"

#include "testing/screenshot.h"
#include "testing/user_input.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>

namespace tellmora::common {
namespace {

QWidget* region(QWidget* child) {
  auto* wrapper = new QWidget;
  auto* layout = new QVBoxLayout(wrapper);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child);
  return wrapper;
}

TEST(OverlayPlacement, AnOverlayFollowsItsShowHideAndSizeHint) {
  tellmora::testing::guiApp();
  QWidget page;
  page.resize(400, 300);
  auto* label = new QLabel(QStringLiteral("six rows"));
  label->hide();
  QWidget* outer = region(region(label));
  outer->setParent(&page);
  auto* placement = new OverlayPlacement(&page, [&] {
    const QSize hint = outer->sizeHint();
    outer->setGeometry(page.width() - 10 - hint.width(), 10, hint.width(), hint.height());
  });
  placement->follow(outer);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  ASSERT_TRUE(outer->size().isEmpty());

  // No turn of the loop in between: what the next frame paints.
  label->show();
  EXPECT_EQ(outer->size(), label->sizeHint());
  EXPECT_EQ(label->size(), label->sizeHint());
  EXPECT_EQ(outer->geometry().right(), page.width() - 11);

  label->hide();
  EXPECT_TRUE(outer->size().isEmpty());

  label->show();
  const int before = outer->width();
  label->setText(QStringLiteral("six rows, and a longer value"));
  EXPECT_TRUE(tellmora::testing::waitUntil([&] { return outer->width() > before; }));
  EXPECT_EQ(outer->size(), label->sizeHint());
  EXPECT_EQ(outer->geometry().right(), page.width() - 11);

  page.resize(600, 300);
  EXPECT_EQ(outer->geometry().right(), page.width() - 11);
}

}  // namespace
}  // namespace tellmora::common
