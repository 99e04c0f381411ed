// Toasts as the X server shows them over a page: rounded corners of radius
// 20 with the page showing through, red error toasts as wide as their text
// up to the window less its margins, and the account hooks' error toasts red.
#include "bridge/testing/event_loop.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/widgets/login.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/text_toast.h"
#include "common/widgets/theme_apply.h"
#include "common/widgets/toast.h"
#include "common/widgets/toast_box.h"
#include "models/ab_model.h"
#include "models/address_book.h"
#include "models/model.h"
#include "models/user_model.h"
#include "standin_core.h"

#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

// The colours every check below expects, written out.
constexpr QRgb kErrorToastColor = 0xFFF44336;

using testing::channelDistance;

// The light theme's page colour, which must show through at the corners.
constexpr QRgb kPage = 0xFFF2F3F5;

// Shows a real window with a page and puts toasts over it. Toasts are judged by pixels read from
// the screenshots, and time moves for them only when a test advances the window's clock.
class ToastScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    window = std::make_unique<testing::WidgetWindow>(bridge::DesktopType::main, QSize(700, 480));
    auto* column = new QVBoxLayout(window->page);
    column->addWidget(new QLabel(QStringLiteral("The page behind the toasts.")));
    column->addStretch(1);
    // Registered as a shared object of the window; the test keeps its own reference to reach the
    // address book model.
    hub = std::make_shared<models::FFI>(ctx());
    sharedObjects(ctx()).registerPermanent<models::FFI>(QString(), hub);
    shot = std::make_unique<testing::ScreenshotWindow>(*window);
    ASSERT_TRUE(shot->show(QStringLiteral("Toasts")));
  }
  // Goes backwards through SetUp: the screenshot window was made from the widget window and the
  // hub from its context, so both are let go before the window.
  void TearDown() override {
    shot.reset();
    hub.reset();
    window.reset();
    standin::reset();
  }
  bridge::WindowContext& ctx() { return *window->context; }
  // Later entries lie on top, so the last one is the newest. The result is null when no entry is
  // up.
  QWidget* newestToast() {
    const auto entries = window->rootLayer->entryWidgets();
    return entries.empty() ? nullptr : entries.back();
  }
  // The four corner pixels and a pixel 3 in from each corner show the page;
  // the middle of each edge shows the toast's fill.
  void expectRoundedCorners(const QImage& image, const QWidget* toast, QRgb fill,
                            const char* what) {
    const int w = toast->width(), h = toast->height();
    // Below 40 the box would use a smaller radius and the points below would no longer lie outside
    // the curve. A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_GE(h, 2 * kToastRadius) << what;
    // The points 3 pixels in are what tells a round corner from a square one. The corner's circle
    // has its centre at (20, 20), and the middle of pixel (3, 3) is about 23.3 away from it, more
    // than the radius of 20.
    for (const QPoint p :
         {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1), QPoint(3, 3),
          QPoint(w - 4, 3), QPoint(3, h - 4), QPoint(w - 4, h - 4)}) {
      EXPECT_LE(channelDistance(shot->at(image, toast, p), kPage), 2)
          << what << " at " << p.x() << "," << p.y();
    }
    // One pixel in from the middle of each edge the fill must be there already, so the box reaches
    // its full width and height and is not merely surrounded by page.
    for (const QPoint p :
         {QPoint(w / 2, 1), QPoint(1, h / 2), QPoint(w - 2, h / 2), QPoint(w / 2, h - 2)}) {
      EXPECT_LE(channelDistance(shot->at(image, toast, p), fill), 4)
          << what << " at " << p.x() << "," << p.y();
    }
  }

  std::unique_ptr<testing::WidgetWindow> window;
  std::shared_ptr<models::FFI> hub;
  std::unique_ptr<testing::ScreenshotWindow> shot;
};

TEST_F(ToastScreenshotTest, EveryToastHasRoundCornersWithThePageShowingThrough) {
  // Black at alpha 60 over the page.
  const QRgb grey = qRgb(185, 186, 187);
  showToast(ctx(), QStringLiteral("Copied"));
  QImage image = shot->shoot("toast_corners_plain");
  expectRoundedCorners(image, newestToast(), grey, "plain toast");
  // Runs the plain toast's full time so that it is gone; it would otherwise stay up beside the
  // next one and mix into its pixels.
  window->clock->advance(kToastMs);

  showTextToast(ctx(), QStringLiteral("Successful"));
  image = shot->shoot("toast_corners_text");
  // Each channel keeps the share of the page that the black lets through: 1 - 138 / 255 is about
  // 0.459, so 242, 243 and 245 become 111, 111 and 112.
  const QRgb black54 = qRgb(qRound(0xF2 * (1 - 0x8A / 255.0)), qRound(0xF3 * (1 - 0x8A / 255.0)),
                            qRound(0xF5 * (1 - 0x8A / 255.0)));
  expectRoundedCorners(image, currentTextToast(ctx()), black54, "text toast");

  // Replaces the text toast, so the clock need not be advanced here.
  showErrorToast(ctx(), QStringLiteral("HTTP 500"));
  image = shot->shoot("toast_corners_error");
  expectRoundedCorners(image, currentTextToast(ctx()), kErrorToastColor, "error toast");
}

TEST_F(ToastScreenshotTest, InTheDarkThemeTheCornersShowTheDarkPage) {
  // Waited for, so that theme() already returns the dark theme when it is applied to the root on
  // the next line.
  bridge::testing::await(MyTheme::of(ctx()).changeDarkMode(ThemeMode::dark));
  applyTheme(window->root.get(), MyTheme::of(ctx()).theme());
  showToast(ctx(), QStringLiteral("Copied"));
  const QImage image = shot->shoot("toast_corners_dark");
  QWidget* toast = newestToast();
  ASSERT_NE(toast, nullptr);
  // The page colour is read from the same image, near the top right corner of the page and far
  // from the toast, which sits low in the window.
  const QRgb page = shot->at(image, window->page, QPoint(window->page->width() - 3, 3));
  const int w = toast->width(), h = toast->height();
  for (const QPoint p :
       {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1), QPoint(3, 3)}) {
    EXPECT_LE(channelDistance(shot->at(image, toast, p), page), 2) << p.x() << "," << p.y();
  }
  // White at alpha 60 over the dark page: lighter than the page.
  EXPECT_GT(qGray(shot->at(image, toast, QPoint(w / 2, 1))), qGray(page) + 20);
}

TEST_F(ToastScreenshotTest, ARedErrorToastIsAsWideAsItsTextUpToTheWindowLessMargins) {
  showErrorToast(ctx(), QStringLiteral("HTTP 500"));
  QWidget* shortToast = currentTextToast(ctx());
  ASSERT_NE(shortToast, nullptr);
  // Copied now, because the next error toast replaces this one and the pointer must not be used
  // after that.
  const int shortWidth = shortToast->width();
  EXPECT_LT(shortWidth, 200);

  const QString longText = QStringLiteral(
      "The account server refused the request because the address book was changed by another "
      "device "
      "while this one was offline; reload the address book and try again.");
  showErrorToast(ctx(), longText);
  // As a QLabel it gives the font metrics and the height its text needs at a given width.
  auto* toast = qobject_cast<QLabel*>(currentTextToast(ctx()));
  ASSERT_NE(toast, nullptr);
  const QImage image = shot->shoot("toast_error_wrapped");
  // The width the box may take at most: a root 700 wide less 20 on each side leaves 660.
  const int room = window->root->width() - 2 * kToastMargin;
  EXPECT_LE(toast->width(), room);
  EXPECT_GE(toast->width(), room - 4);  // as wide as the window allows, not a narrow column
  // The toast is centred, so the left margin stands for both; 2 pixels are allowed for rounding.
  EXPECT_GE(toast->geometry().left(), kToastMargin - 2);
  // Wrapped over a few lines, all of them inside the box.
  EXPECT_GE(toast->height(), 2 * toast->fontMetrics().lineSpacing());
  // At its actual width the text needs no more height than the box has, so no line is cut off.
  EXPECT_GE(toast->height(), toast->heightForWidth(toast->width()));
  EXPECT_LE(toast->geometry().bottom(), window->root->height());
  expectRoundedCorners(image, toast, kErrorToastColor, "wrapped error toast");
}

TEST_F(ToastScreenshotTest, TheAddressBookQuotaToastIsRed) {
  // Connects the models' error reports to the window's toasts, so it has to come before the check
  // that raises one.
  installAccountHooks(ctx());
  auto legacy = std::make_shared<models::LegacyAb>(ctx(), *hub->abModel);
  // One licensed device and one peer in the book below: the limit is reached exactly, which
  // already counts as full.
  legacy->licensedDevices = 1;
  auto peer = std::make_shared<models::Peer>();
  peer->id = QStringLiteral("123456789");
  legacy->peers->set({peer});
  hub->abModel->addressBooks.set({legacy});
  hub->abModel->currentName.set(QStringLiteral("Legacy address book"));
  // The toast must be up by the time this returns, as nothing is waited for before it is looked
  // up.
  ASSERT_TRUE(hub->abModel->isCurrentAbFull());
  QWidget* toast = currentTextToast(ctx());
  ASSERT_NE(toast, nullptr);
  // Compared with the translated text, since the toast shows what it is given and the translation
  // has to happen before it.
  EXPECT_EQ(qobject_cast<QLabel*>(toast)->text(),
            translate(ctx(), QStringLiteral("exceed_max_devices")));
  // Shot before the second error, which takes this toast's place.
  const QImage image = shot->shoot("toast_quota_red");
  EXPECT_LE(
      channelDistance(shot->at(image, toast, QPoint(toast->width() / 2, 2)), kErrorToastColor), 4);
  EXPECT_TRUE(window->rootLayer->entryWidgets().size() == 1);  // not a grey toast beside it

  // The user model's failures take the same hook.
  models::accountHooks(ctx()).showErrorToast(QStringLiteral("HTTP 500"));
  const QImage again = shot->shoot("toast_http_500_red");
  // Looked up again, as the new error replaced the earlier toast and the old pointer no longer
  // names the one on screen.
  toast = currentTextToast(ctx());
  EXPECT_LE(
      channelDistance(shot->at(again, toast, QPoint(toast->width() / 2, 2)), kErrorToastColor), 4);
}

}  // namespace
}  // namespace tellmora::common
