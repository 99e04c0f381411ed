/*
 * Tries out the small shared widgets in a test window whose clock moves only when a test advances
 * it, against a scripted core whose options, flags and replies the tests set first. A typical test
 * sets the core, builds a widget, changes an observable or sends an event, and then looks up child
 * widgets by object name. Answers from the core come through the event loop, so those tests pump
 * it until the expected state shows. Widgets put on the page belong to the window, the others to a
 * unique_ptr in the test.
 */
#include "common/widgets/banners.h"
#include "common/widgets/outside_text.h"

#include "bridge/testing/event_loop.h"
#include "common/helpers.h"
#include "common/input_block.h"
#include "common/translate.h"
#include "common/web_link.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/toast.h"
#include "models/session_models.h"
#include "standin_core.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;

// Gives each test a new window and a reset core, so an option or a failure set by one test does
// not reach the next.
class SharedPiecesTest : public ::testing::Test {
 protected:
  // The core is reset before the window is built, so that nothing read during construction comes
  // from an earlier test.
  void SetUp() override {
    standin::reset();
    window = std::make_unique<testing::WidgetWindow>();
  }
  // Widgets on the page go here, after the locals of the test body. They therefore outlive any
  // observable or model a test declared, and rely on their guarded pointers for it.
  void TearDown() override {
    window.reset();
    standin::reset();
  }
  // Picks the toasts out of the root overlay by type and object name, in the overlay's own order.
  // It reads rootLayer, so it cannot be used once a test has deleted that layer.
  std::vector<QLabel*> toasts() {
    std::vector<QLabel*> list;
    for (QWidget* w : window->rootLayer->entryWidgets()) {
      if (auto* label = qobject_cast<QLabel*>(w);
          label && label->objectName() == QStringLiteral("Toast"))
        list.push_back(label);
    }
    return list;
  }
  // Puts a widget on the page and lays it out.
  template <class W>
  W* onPage(W* widget) {
    // The page becomes the owner, so the caller must not delete the result or put it in a
    // unique_ptr.
    widget->setParent(window->page);
    // The height is the size hint of this moment; later changes of the content do not pass through
    // here again.
    widget->setGeometry(20, 20, 400, widget->sizeHint().height());
    return widget;
  }

  std::unique_ptr<testing::WidgetWindow> window;
};

// On the test clock the first toast starts at 0 and the second at 1000, so they are due to go at
// 3000 and 4000.
TEST_F(SharedPiecesTest, ToastsStackAndEachGoesAfterThreeSeconds) {
  ASSERT_TRUE(window->showActive());
  auto* pageButton = new QPushButton(QStringLiteral("below"), window->page);
  // The button fills the page, so a click at the toast's centre lands on it unless the toast takes
  // the click.
  pageButton->setGeometry(0, 0, window->page->width(), window->page->height());
  pageButton->show();
  QSignalSpy clicks(pageButton, &QPushButton::clicked);

  showToast(*window->context, QStringLiteral("first"));
  window->clock->advance(1000);
  showToast(*window->context, QStringLiteral("second"));
  auto shown = toasts();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]->text(), QStringLiteral("first"));
  EXPECT_EQ(shown[1]->text(), QStringLiteral("second"));  // later, on top
  EXPECT_EQ(shown[1]->font().weight(), QFont::Light);
  // Centred across, 0.8 of the way from the centre to the bottom.
  const QRect g = shown[1]->geometry();
  EXPECT_NEAR(g.center().x(), window->root->width() / 2, 1);
  // An offset of 0.8 from the centre is (1 + 0.8) / 2 = 0.9 of the free height: with a root 600
  // high and a toast 40 high, y is 0.9 * 560 = 504.
  EXPECT_NEAR(g.y(), 0.9 * (window->root->height() - g.height()), 1);

  // The pointer goes through to the page.
  pumpPending();
  // Sent to the native window and not to the button, so that Qt's own search for the widget under
  // the pointer decides who gets it.
  QTest::mouseClick(window->root->windowHandle(), Qt::LeftButton, {}, g.center());
  EXPECT_EQ(clicks.count(), 1);

  // The clock reaches 3000: the first toast is due, the second is only 2000 old.
  window->clock->advance(2000);
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_EQ(toasts()[0]->text(), QStringLiteral("second"));
  // At 3999 the second toast is one millisecond short of its time; the next step reaches it.
  window->clock->advance(999);
  EXPECT_EQ(toasts().size(), 1u);
  window->clock->advance(1);
  EXPECT_TRUE(toasts().empty());
  // The layer hides along with its last entry.
  EXPECT_FALSE(window->rootLayer->isVisible());
}

TEST_F(SharedPiecesTest, ToastWithoutARootOverlayIsDropped) {
  delete window->rootLayer;
  showToast(*window->context, QStringLiteral("nowhere"));
  EXPECT_TRUE(window->pageLayer->entryWidgets().empty());
  // A pending timer would mean that a toast had been set up after all, only without a place to
  // show it.
  EXPECT_EQ(window->clock->pendingTimers(), 0u);
}

TEST_F(SharedPiecesTest, CopyingAFingerprintFillsTheClipboardAndTells) {
  onCopyFingerprint(*window->context, QStringLiteral("ab:cd"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ab:cd"));
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_EQ(toasts()[0]->text(), QStringLiteral("ab:cd\nCopied"));
  // A marker text: an empty fingerprint that was copied anyway would replace it.
  QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
  onCopyFingerprint(*window->context, QString());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
  // The clock has not moved, so the earlier toast is still up and the new one is the last in the
  // list.
  EXPECT_EQ(toasts().back()->text(), QStringLiteral("No fingerprints"));
}

TEST_F(SharedPiecesTest, ErrorBannerShowsOnlyAnErrorWhileNotLoading) {
  Observable<QString> error;
  Observable<bool> loading(false);
  int closes = 0;
  QWidget* banner = onPage(buildErrorBanner(
      *window->context, [&] { ++closes; }, error, loading));
  window->root->show();
  EXPECT_FALSE(banner->isVisible());
  error.set(QStringLiteral("Failed to pull"));
  EXPECT_TRUE(banner->isVisible());
  auto* text = banner->findChild<QLabel*>(QStringLiteral("ErrorBannerText"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), QStringLiteral("Failed to pull"));
  EXPECT_EQ(text->toolTip(), plainToolTip(QStringLiteral("Failed to pull")));
  loading.set(true);
  // The error text is still set while loading hides the banner, so ending the load is enough to
  // bring it back.
  EXPECT_FALSE(banner->isVisible());
  loading.set(false);
  QTest::mouseClick(banner->findChild<QToolButton*>(QStringLiteral("ErrorBannerClose")),
                    Qt::LeftButton);
  // The callback only counts here; the error stays set until the test empties it.
  EXPECT_EQ(closes, 1);
  error.set(QString());
  EXPECT_FALSE(banner->isVisible());
}

TEST_F(SharedPiecesTest, NetworkErrorPanelRetriesAndFollowsTheError) {
  // A local that goes before the panel does, since the page keeps the panel until TearDown.
  models::UserModel user(*window->context);
  user.networkError.set(QStringLiteral("timed out"));
  QWidget* panel = onPage(netWorkErrorWidget(*window->context, user));
  window->root->show();
  auto* error = panel->findChild<QLabel*>(QStringLiteral("NetworkErrorText"));
  EXPECT_EQ(error->text(), QStringLiteral("timed out"));
  user.networkError.set(QStringLiteral("refused"));
  EXPECT_EQ(error->text(), QStringLiteral("refused"));
  // Retry refreshes the user, which starts by clearing the error.
  QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("NetworkErrorRetry")),
                    Qt::LeftButton);
  // Read straight after the click without pumping events, so the error has to be cleared within
  // the click itself.
  EXPECT_EQ(error->text(), QString());
}

TEST_F(SharedPiecesTest, ABlockedChildGetsNoClickAndNoFocus) {
  ASSERT_TRUE(window->showActive());
  Observable<bool> block(false);
  auto* content = new QWidget;
  auto* button = new QPushButton(QStringLiteral("Press"), content);
  button->setGeometry(0, 0, 120, 30);
  auto* field = new QLineEdit(content);
  field->setGeometry(0, 40, 120, 30);
  content->setMinimumSize(200, 80);
  QWidget* blocked = buildRemoteBlock(*window->context, block, content, /*mask=*/true);
  blocked->setParent(window->page);
  blocked->setGeometry(100, 100, 200, 80);
  blocked->show();
  QSignalSpy clicks(button, &QPushButton::clicked);
  auto* mask = blocked->findChild<QWidget*>(QStringLiteral("RemoteBlockMask"));
  ASSERT_NE(mask, nullptr);

  block.set(true);
  EXPECT_TRUE(mask->isVisible());
  // Both points are taken in root coordinates now and used after unblocking, for clicks that go
  // through the native window.
  const QPoint buttonAt = button->mapTo(window->root.get(), QPoint(10, 10));
  const QPoint fieldAt = field->mapTo(window->root.get(), QPoint(10, 10));
  // Straight to the widgets, as the pointer over the block would send them.
  QTest::mouseClick(button, Qt::LeftButton);
  QTest::mouseClick(field, Qt::LeftButton);
  EXPECT_EQ(clicks.count(), 0);
  EXPECT_FALSE(field->hasFocus());
  // Focus asked for by code is tried as well as focus by click, and the pumping lets a delayed
  // focus change show up.
  field->setFocus(Qt::TabFocusReason);
  pumpPending();
  EXPECT_FALSE(field->hasFocus());

  block.set(false);
  EXPECT_FALSE(mask->isVisible());
  // These clicks go through the window, so a mask still lying over the child would swallow them.
  QTest::mouseClick(window->root->windowHandle(), Qt::LeftButton, {}, buttonAt);
  QTest::mouseClick(window->root->windowHandle(), Qt::LeftButton, {}, fieldAt);
  // Exactly one: the click made while blocked was dropped, not kept for later.
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_TRUE(field->hasFocus());
}

TEST_F(SharedPiecesTest, EnteringABlockChecksRecentRemoteInputAndLeavingClearsIt) {
  // Declared before the widget, so the widget is destroyed first.
  Observable<bool> block(false);
  std::unique_ptr<QWidget> blocked(
      buildRemoteBlock(*window->context, block, new QLabel(QStringLiteral("x")), false));
  standin::LocalSystem local;
  // Puts the last mouse input at the present moment, which makes it recent when the pointer
  // enters.
  local.mouseTime = static_cast<double>(wallTimeMs(*window->context));
  standin::setLocalSystem(local);
  // The widget is not shown, so the enter and leave events are built by hand and sent directly.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(blocked.get(), &enter);
  pumpPending();
  window->clock->advance(kMouseTimeWindowMs);
  EXPECT_TRUE(pumpUntil([&] { return block.value(); }));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(blocked.get(), &leave);
  // Leaving clears the flag at once, with no wait for the event loop.
  EXPECT_FALSE(block.value());
}

// One case: the core's answer, the option's value, and whether the yellow box is expected.
struct PresetRow {
  bool preset;
  const char* option;
  bool warning;
};

// Only a true answer together with "N" warns; an empty option counts as no warning, just as "Y"
// does.
TEST_F(SharedPiecesTest, PresetPasswordWarningOnlyForAPresetPasswordAndOptionN) {
  const std::vector<PresetRow> rows = {
      {true, "N", true}, {true, "", false}, {true, "Y", false}, {false, "N", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.option) + (row.preset ? " preset" : " not preset"));
    standin::setBuildFlag("is_preset_password", row.preset);
    standin::setOption(standin::OptionStore::BuiltIn, "remove-preset-password-warning", row.option);
    std::unique_ptr<QWidget> warning(buildPresetPasswordWarning(*window->context));
    // The ring going away marks the answer's arrival. Without this wait the rows that expect no
    // box would pass while the question is still open.
    ASSERT_TRUE(pumpUntil([&] { return warning->findChild<ProgressRing*>() == nullptr; }));
    EXPECT_EQ(warning->findChild<QWidget*>(QStringLiteral("PresetPasswordBox")) != nullptr,
              row.warning);
    if (row.warning) {
      auto labels = warning->findChildren<QLabel*>();
      ASSERT_EQ(labels.size(), 2);
      EXPECT_EQ(labels[0]->text(), translate(*window->context, QStringLiteral("Security Alert")));
      EXPECT_EQ(labels[1]->text(),
                translate(*window->context, QStringLiteral("preset_password_warning")));
      // Equal translations could both be the bare key; this shows that the key has a text of its
      // own.
      EXPECT_NE(labels[1]->text(), QStringLiteral("preset_password_warning"));
    }
  }
}

TEST_F(SharedPiecesTest, AFailingPresetCheckShowsTheError) {
  standin::fail("is_preset_password", "E", "no such thing");
  std::unique_ptr<QWidget> warning(buildPresetPasswordWarning(*window->context));
  // Nothing has been pumped since the widget was built, so the ring must be there from the start.
  EXPECT_NE(warning->findChild<ProgressRing*>(), nullptr);  // while waiting
  ASSERT_TRUE(pumpUntil([&] { return warning->findChild<ProgressRing*>() == nullptr; }));
  auto* error = warning->findChild<QLabel*>(QStringLiteral("PresetPasswordError"));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->text().startsWith(QStringLiteral("Error: "))) << error->text().toStdString();
  EXPECT_TRUE(error->text().contains(QStringLiteral("no such thing")));
}

TEST_F(SharedPiecesTest, AWarningClosedWhileAskingTouchesNothing) {
  // Holds the reply back so that the widget can be deleted between question and answer. Pumping
  // then delivers the answer with no widget left, and getting past that is the whole check.
  standin::delayReplies("is_preset_password");
  auto* warning = buildPresetPasswordWarning(*window->context);
  delete warning;
  standin::releaseDelayed();
  pumpPending();
  SUCCEED();
}

TEST_F(SharedPiecesTest, BadgeShowsOneAndMore) {
  std::unique_ptr<QWidget> absent(unreadMessageCountBuilder(nullptr));
  EXPECT_TRUE(absent->isHidden());
  Observable<int> count(0);
  QWidget* badge = onPage(unreadMessageCountBuilder(&count, 20));
  window->root->show();
  EXPECT_FALSE(badge->isVisible());
  count.set(1);
  EXPECT_TRUE(badge->isVisible());
  EXPECT_EQ(static_cast<QLabel*>(badge)->text(), QStringLiteral("1"));
  EXPECT_EQ(badge->size(), QSize(20, 20));
  // Two digits are shown in full, without a cap.
  count.set(12);
  EXPECT_EQ(static_cast<QLabel*>(badge)->text(), QStringLiteral("12"));
  count.set(-1);
  EXPECT_FALSE(badge->isVisible());
}

TEST_F(SharedPiecesTest, PicturesComeFromTheResources) {
  for (const char* platform : {"Mac OS", "Linux", "Android", "Windows"}) {
    std::unique_ptr<QWidget> image(getPlatformImage(QString::fromLatin1(platform)));
    auto* label = static_cast<QLabel*>(image.get());
    EXPECT_EQ(label->size(), QSize(50, 50));
    const QImage drawn = label->pixmap().toImage();
    // Something was drawn: not every pixel is transparent.
    bool painted = false;
    // Stops at the first pixel with any alpha; a picture that failed to load would leave every
    // pixel transparent.
    for (int y = 0; y < drawn.height() && !painted; ++y) {
      for (int x = 0; x < drawn.width() && !painted; ++x) painted = qAlpha(drawn.pixel(x, y)) > 0;
    }
    EXPECT_TRUE(painted) << platform;
  }
  std::unique_ptr<QWidget> none(getPlatformImage(QString(), 30));
  EXPECT_EQ(none->size(), QSize(30, 30));
  EXPECT_TRUE(static_cast<QLabel*>(none.get())->pixmap().isNull());

  std::unique_ptr<QWidget> logo(loadLogo());
  auto* logoLabel = logo->findChild<QLabel*>();
  ASSERT_NE(logoLabel, nullptr);
  EXPECT_LE(logoLabel->pixmap().width(), 300);
  // The height is the limiting side: 60 exactly, with the width anywhere up to 300.
  EXPECT_EQ(logoLabel->pixmap().height(), 60);
  std::unique_ptr<QWidget> icon(loadIcon(32));
  EXPECT_EQ(static_cast<QLabel*>(icon.get())->pixmap().size(), QSize(32, 32));

  const QImage& drive = iconHardDrive(*window->context);
  EXPECT_EQ(drive.size(), QSize(200, 200));
  // Compares addresses, not pixels: the same object comes back.
  EXPECT_EQ(&iconHardDrive(*window->context), &drive);  // decoded once
}

TEST_F(SharedPiecesTest, PoweredByHidesByOptionAndOpensNothingWithoutASite) {
  auto opener = std::make_unique<platform::RecordingUrlOpener>();
  // Ownership moves to the window's context in the next line; this pointer is kept to read what
  // was opened.
  auto* opened = opener.get();
  setUrlOpener(*window->context, std::move(opener));
  standin::setOption(standin::OptionStore::BuiltIn, "hide-powered-by-me", "Y");
  std::unique_ptr<QWidget> hidden(loadPowered(*window->context));
  EXPECT_EQ(hidden->findChild<QLabel*>(), nullptr);
  // The option is changed between two builds, and each widget is judged by the value in force when
  // it was built.
  standin::setOption(standin::OptionStore::BuiltIn, "hide-powered-by-me", "");
  QWidget* powered = onPage(loadPowered(*window->context));
  window->root->show();
  auto* label = powered->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("Powered by Tellmora"));
  QTest::mouseClick(label, Qt::LeftButton);
  EXPECT_TRUE(opened->opened.isEmpty());
}

TEST_F(SharedPiecesTest, DisabledTextIsTheTitleColourAtAlpha60) {
  EXPECT_FALSE(disabledTextColor(*window->context, true).has_value());
  const auto colour = disabledTextColor(*window->context, false);
  ASSERT_TRUE(colour.has_value());
  EXPECT_EQ(colour->alpha(), 60);
}

}  // namespace
}  // namespace tellmora::common
