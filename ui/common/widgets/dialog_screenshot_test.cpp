// The dialog layer as the X server shows it: message boxes over a themed
// page, stacked dialogs, a toast, a two-factor field in error, the error
// banner and the preset-password warning.
#include "bridge/testing/event_loop.h"
#include "common/msgbox_rules.h"
#include "common/theme.h"
#include "common/theme_style.h"
#include "common/widgets/banners.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/theme_apply.h"
#include "common/widgets/toast.h"
#include "common/widgets/widget_look.h"
#include "models/overlay_dialog_manager.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

// The colours every check below expects, written out.
constexpr QRgb kMsgBoxGreen = 0xFF32BEA6;
constexpr QRgb kMsgBoxRed = 0xFFE04F5F;

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using tellmora::testing::grabWindow;
using tellmora::testing::probeAt;
using tellmora::testing::saveScreenshot;
using testing::channelDistance;

// The light page's undimmed colour, from which the expected dimmed values are computed.
constexpr QRgb kPage = 0xFFF2F3F5;

// `colour` seen through `layers` barriers of the light theme.
QRgb dimmed(QRgb colour, int layers, const ThemeData& theme = makeLightTheme()) {
  // The barrier is treated as black, so only its alpha matters and each layer scales the channels
  // by 1 - alpha. Rounding waits until the end so that layers don't add up rounding errors. At
  // alpha 0.5, a channel of 242 becomes 121 after one layer and 60.5, rounded to 61, after two.
  const QColor barrier = look::barrier(theme);
  double r = qRed(colour), g = qGreen(colour), b = qBlue(colour);
  for (int i = 0; i < layers; ++i) {
    const double keep = 1.0 - barrier.alphaF();
    r *= keep;
    g *= keep;
    b *= keep;
  }
  return qRgb(qRound(r), qRound(g), qRound(b));
}
// Whether some pixel of the widget's area has (about) the colour.
bool showsColour(const QImage& shot, const QWidget* window, const QWidget* widget, QRgb colour,
                 int tolerance = 24) {
  // Scans the widget's whole area and stops at the first match. It serves for text, where the
  // position of a fully inked pixel is not known and antialiasing blends the edges, hence the
  // tolerance.
  for (int y = 0; y < widget->height(); ++y) {
    for (int x = 0; x < widget->width(); ++x) {
      if (channelDistance(probeAt(shot, window, widget, QPoint(x, y)), colour) <= tolerance)
        return true;
    }
  }
  return false;
}

// Fixture with a themed page holding one card, shown as a real window so that tests can read
// pixels back. Dialogs opened through the manager land on the page's layer, toasts on the root
// layer.
class DialogScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
    window = std::make_unique<testing::WidgetWindow>(bridge::DesktopType::remote, QSize(900, 640));
    QWidget* root = window->root.get();
    root->setWindowTitle(QStringLiteral("Dialog layer"));
    window->page->setProperty(kThemeRoleProperty, QStringLiteral("page"));
    window->page->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(window->page);
    column->setContentsMargins(32, 32, 32, 32);
    card = new QFrame;
    card->setProperty(kThemeRoleProperty, QStringLiteral("card"));
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(24, 24, 24, 24);
    auto* title = new QLabel(QStringLiteral("Remote desktop"));
    title->setProperty(kTextStyleProperty, QStringLiteral("titleLarge"));
    inner->addWidget(title);
    inner->addWidget(new QLabel(QStringLiteral("The page behind the dialogs.")));
    inner->addWidget(new QPushButton(QStringLiteral("Connect")));
    column->addWidget(card);
    column->addStretch(1);
    // The theme is applied once the page, card and labels exist and carry their role and style
    // properties.
    applyTheme(root, makeLightTheme());
    root->move(100, 100);
    manager = std::make_unique<models::OverlayDialogManager>(*window->context);
    // Binds the manager to the page's layer; top() looks for dialogs there.
    manager->setOverlayState(window->pageKey);
    ASSERT_TRUE(window->showActive());
  }
  void TearDown() override {
    // The manager was built on the window's context, so it goes before the window does.
    manager.reset();
    window.reset();
    standin::reset();
  }

  // Lets pending layout and painting finish before the grab. The picture is saved before the
  // caller's checks run, so it exists even when one of them fails.
  QImage shoot(const char* name) {
    pumpPending();
    const QImage shot = grabWindow(window->root.get());
    saveScreenshot(shot, QString::fromLatin1(name));
    return shot;
  }
  // The newest entry of the page layer. The layer must hold at least one, since back() on an empty
  // list is undefined.
  QWidget* top() { return window->pageLayer->entryWidgets().back(); }
  // Matches the whole text and gives null when no button has it, which tests also use to prove
  // that a button is absent.
  QPushButton* buttonOf(QWidget* dialog, const QString& text) {
    for (auto* b : dialog->findChildren<QPushButton*>()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }
  QRgb at(const QImage& shot, const QWidget* widget, QPoint p) {
    return probeAt(shot, window->root.get(), widget, p);
  }

  std::unique_ptr<testing::WidgetWindow> window;
  std::unique_ptr<models::OverlayDialogManager> manager;
  QFrame* card = nullptr;
};

TEST_F(DialogScreenshotTest, ErrorBoxOverAPage) {
  msgBox(QStringLiteral("S"), QStringLiteral("error"), QStringLiteral("Connection Error"),
         QStringLiteral("Failed to connect via relay server: see https://example.test/help."), {},
         *manager);
  const QImage shot = shoot("msgbox_error");
  QWidget* dialog = top();
  auto* icon = dialog->findChild<QWidget*>(QStringLiteral("MsgBoxIcon"));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->size(), QSize(50, 50));
  // Halfway across and 18 pixels above the centre of the 50 pixel icon, so the probe meets the
  // disc and misses the cross in its middle.
  EXPECT_LE(channelDistance(at(shot, icon, QPoint(25, 7)), kMsgBoxRed), 3);
  // The cross is cut out of the disc: the dialog's surface shows through.
  EXPECT_LE(channelDistance(at(shot, icon, QPoint(25, 25)), 0xFFFFFFFF), 3);
  auto* title = dialog->findChild<QLabel*>(QStringLiteral("MsgBoxTitle"));
  EXPECT_EQ(QFontInfo(title->font()).pixelSize(), 21);
  EXPECT_EQ(QFontInfo(title->font()).family(), QStringLiteral("Vazirmatn"));
  QPushButton* ok = buttonOf(dialog, QStringLiteral("OK"));
  ASSERT_NE(ok, nullptr);
  // Probed 3 pixels below the top edge, above the label, so the fill is read and not a letter.
  EXPECT_EQ(at(shot, ok, QPoint(ok->width() / 2, 3)), 0xFFF64908u);
  // Bottom right of the dialog.
  const QRect okBox(ok->mapTo(dialog, QPoint()), ok->size());
  EXPECT_GT(okBox.left(), dialog->width() / 2);
  EXPECT_GT(okBox.top(), dialog->height() / 2);
  // QRect::right() is the last pixel inside, so this difference is one more than the real gap: a
  // gap of 24 reads as 25.
  EXPECT_LE(dialog->width() - okBox.right(), 40);
  EXPECT_LE(dialog->height() - okBox.bottom(), 40);
  // The dialog's surface, and the page dimmed around it.
  EXPECT_EQ(at(shot, dialog, QPoint(dialog->width() - 30, 30)), 0xFFFFFFFFu);
  // Two opposite corners are checked to show that the barrier covers the whole page. At 6 pixels
  // in, the probes lie in the page's 32 pixel margin, clear of the card.
  EXPECT_LE(channelDistance(at(shot, window->page, QPoint(6, 6)), dimmed(kPage, 1)), 2);
  EXPECT_LE(channelDistance(at(shot, window->page,
                               QPoint(window->page->width() - 6, window->page->height() - 6)),
                            dimmed(kPage, 1)),
            2);
}

TEST_F(DialogScreenshotTest, ErrorBoxInTheDarkTheme) {
  // Both the window's theme mode and the widgets already built are switched before the box is
  // opened.
  MyTheme::of(*window->context).setViewMode(ThemeMode::dark);
  applyTheme(window->root.get(), makeDarkTheme());
  msgBox(QStringLiteral("S"), QStringLiteral("error"), QStringLiteral("Connection Error"),
         QStringLiteral("The peer closed the connection."), {}, *manager);
  const QImage shot = shoot("msgbox_error_dark");
  QWidget* dialog = top();
  EXPECT_EQ(at(shot, dialog, QPoint(dialog->width() - 30, 30)), 0xFF24252Bu);
  // The dark theme is passed on because the barrier's alpha is read from the theme.
  EXPECT_LE(
      channelDistance(at(shot, window->page, QPoint(6, 6)), dimmed(0xFF18191E, 1, makeDarkTheme())),
      2);
  QPushButton* ok = buttonOf(dialog, QStringLiteral("OK"));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(at(shot, ok, QPoint(ok->width() / 2, 3)), 0xFFF64908u);
  auto* text = dialog->findChild<QLabel*>(QStringLiteral("DialogContentText"));
  // Lightness runs from 0 to 255, so this asks for text in the lighter half, readable on the dark
  // surface.
  EXPECT_GT(text->palette().color(QPalette::WindowText).lightness(), 128);
}

TEST_F(DialogScreenshotTest, SuccessBox) {
  msgBox(QStringLiteral("S"), QStringLiteral("success"), QStringLiteral("Successful"),
         QStringLiteral("Connected."), {}, *manager);
  const QImage shot = shoot("msgbox_success");
  QWidget* dialog = top();
  auto* icon = dialog->findChild<QWidget*>(QStringLiteral("MsgBoxIcon"));
  ASSERT_NE(icon, nullptr);
  EXPECT_LE(channelDistance(at(shot, icon, QPoint(25, 7)), kMsgBoxGreen), 3);
  // A success box offers Cancel and has no OK button, unlike the error box.
  ASSERT_NE(buttonOf(dialog, QStringLiteral("Cancel")), nullptr);
  EXPECT_EQ(buttonOf(dialog, QStringLiteral("OK")), nullptr);
}

TEST_F(DialogScreenshotTest, TwoStackedDialogsDimThePageTwice) {
  auto* below = new QLabel(QStringLiteral(
      "The dialog below stays open while the loading dialog covers it; the page behind "
      "both is dimmed by both barriers."));
  below->setWordWrap(true);
  // The manager gets this dialog first, so its own barrier lies beneath it and only the loading
  // dialog's barrier covers it.
  msgBoxCommon(*manager, QStringLiteral("First dialog"), below,
               {dialogButton(*window->context, QStringLiteral("OK"), [] {})});
  const auto tag = manager->showLoading(QStringLiteral("Logging in..."));
  ASSERT_TRUE(tag);
  const QImage shot = shoot("dialogs_stacked");
  EXPECT_EQ(window->pageLayer->entryWidgets().size(), 2u);
  EXPECT_LE(channelDistance(at(shot, window->page, QPoint(6, 6)), dimmed(kPage, 2)), 3);
  // The lower dialog's surface seen through the upper barrier.
  QWidget* lower = window->pageLayer->entryWidgets().front();
  // One layer here against two for the page: the first dialog sits above its own barrier.
  EXPECT_LE(channelDistance(at(shot, lower, QPoint(lower->width() - 24, 8)), dimmed(0xFFFFFFFF, 1)),
            3);
  QWidget* loading = top();
  // The top dialog has no barrier over it, so its surface must match exactly.
  EXPECT_EQ(at(shot, loading, QPoint(loading->width() / 2, 6)), 0xFFFFFFFFu);
}

TEST_F(DialogScreenshotTest, Toast) {
  showToast(*window->context, QStringLiteral("Copied to the clipboard"));
  const QImage shot = shoot("toast");
  // Toasts are entries of the root layer, not the page layer. The colour expected below follows
  // from the page's 242, 243, 245 times 1 - 60/255, which gives about 185.1, 185.8 and 187.4,
  // rounded to 185, 186 and 187.
  QWidget* toast = window->rootLayer->entryWidgets().back();
  // Black at alpha 60 over the page, white text, the page itself undimmed.
  EXPECT_LE(channelDistance(at(shot, toast, QPoint(toast->width() / 2, 2)), qRgb(185, 186, 187)),
            3);
  EXPECT_TRUE(showsColour(shot, window->root.get(), toast, 0xFFFFFFFF, 10));
  EXPECT_EQ(at(shot, window->page, QPoint(6, 6)), kPage);
  EXPECT_EQ(QFontInfo(toast->font()).family(), QStringLiteral("Vazirmatn"));
  EXPECT_EQ(toast->font().weight(), QFont::Light);
  // The window runs on a manual clock, so the toast's whole lifetime passes here without real
  // waiting.
  window->clock->advance(kToastMs);
  EXPECT_TRUE(window->rootLayer->entryWidgets().empty());
}

TEST_F(DialogScreenshotTest, TwoFactorFieldBannerAndPresetWarning) {
  // The flag and the option are set before the warning is built further down.
  standin::setBuildFlag("is_preset_password", true);
  standin::setOption(standin::OptionStore::BuiltIn, "remove-preset-password-warning", "N");
  // SetUp gave the card a QVBoxLayout, which is what makes this static_cast valid.
  auto* layout = static_cast<QVBoxLayout*>(card->layout());
  auto* code = new Dialog2FaField(*window->context, {});
  layout->addWidget(code);
  // The error starts non-empty and loading starts false, so the banner has a message to show from
  // the beginning.
  Observable<QString> error(QStringLiteral("Failed to pull the address book"));
  Observable<bool> loading(false);
  QWidget* banner = buildErrorBanner(
      *window->context, [] {}, error, loading);
  layout->insertWidget(0, banner);
  QWidget* warning = buildPresetPasswordWarning(*window->context);
  layout->addWidget(warning);
  // The warning's box is not there as soon as the widget is built, so the event loop is run until
  // it appears.
  ASSERT_TRUE(pumpUntil([&] {
    return warning->findChild<QWidget*>(QStringLiteral("PresetPasswordBox")) != nullptr;
  }));
  window->clock->advance(50);
  // Seven digits, one more than the code may have, to bring up the field's error line.
  QTest::keyClicks(code->codeField()->lineEdit(), QStringLiteral("1234567"));
  const QImage shot = shoot("fields_and_banners");

  QLabel* line = code->codeField()->field()->errorLabel();
  ASSERT_TRUE(line->isVisible());
  EXPECT_EQ(line->text(), QStringLiteral("2FA code must be 6 digits."));
  // Thin antialiased letters rarely reach the full ink colour, so the tolerance is wider than for
  // flat areas.
  EXPECT_TRUE(showsColour(shot, window->root.get(), line, 0xFFB00020, 40));
  auto* band = banner->findChild<QWidget*>(QStringLiteral("ErrorBannerBand"));
  ASSERT_NE(band, nullptr);
  // Flat fills are probed near an edge, away from icon and text, and compared exactly.
  EXPECT_EQ(at(shot, band, QPoint(2, band->height() / 2)), 0xFFFDEEEBu);
  auto* yellow = warning->findChild<QWidget*>(QStringLiteral("PresetPasswordBox"));
  EXPECT_EQ(at(shot, yellow, QPoint(3, 3)), 0xFFFFEB3Bu);
  EXPECT_TRUE(showsColour(shot, window->root.get(), yellow, 0xFFF44336, 40));
  EXPECT_TRUE(yellow->findChild<QLabel*>()->font().bold());
}

}  // namespace
}  // namespace tellmora::common
