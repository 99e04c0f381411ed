/*
 * Exercises the dialog manager and the dialog frame in a test window: tags, results, stacking,
 * keyboard and back input, content sizing and teardown. The fixture's open() shows a dialog with
 * one text field and hands back its result task, its scope and guarded pointers, so a test can
 * close the dialog and watch what follows. Registration and visibility change at once on closing,
 * while results arrive on a later turn of the event loop, so tests call pumpPending before reading
 * them. The last test starts a full window to check its root overlay.
 */
#include "common/widgets/dialog.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "common/back_interceptors.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/toast.h"
#include "common/widgets/widget_look.h"
#include "main.h"
#include "models/overlay_dialog_manager.h"
#include "standin_core.h"

#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using bridge::Task;
using bridge::testing::LogCapture;
using bridge::testing::pumpPending;
using models::DialogScope;
using models::OverlayDialogManager;
using models::ShowOptions;

// A dialog with a text field, its scope kept for the test to close it.
template <class T>
struct Opened {
  // Holds the value given to close, or nullopt when the dialog is dismissed.
  Task<std::optional<T>> result;
  // Shared between this struct and the builder's lambda, and empty until the builder fills it in.
  // Tests go through it to close the dialog as its own buttons would.
  std::shared_ptr<std::optional<DialogScope<T>>> scope =
      std::make_shared<std::optional<DialogScope<T>>>();
  // Guarded pointers turn null when the dialog is deleted, so a test can ask about a dialog that
  // is already gone.
  QPointer<CustomAlertDialog> dialog;
  QPointer<QLineEdit> field;
};

// Fixture with a manager bound to the page's layer. The window is not shown here: tests that need
// visibility or focus show it themselves.
class DialogLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    window = std::make_unique<testing::WidgetWindow>();
    manager = std::make_unique<OverlayDialogManager>(*window->context);
    manager->setOverlayState(window->pageKey);
  }
  void TearDown() override {
    // The manager refers to the window's context, so it is destroyed first.
    manager.reset();
    window.reset();
    standin::reset();
  }

  template <class T = int>
  Opened<T> open(std::optional<QString> tag = std::nullopt,
                 std::function<void()> onSubmit = nullptr, bool backDismiss = false) {
    // The builder writes into this local through dialogRef and fieldRef, which requires show to
    // run it before open returns. Tests depend on the same order when they read the scope straight
    // after open.
    Opened<T> opened;
    auto scope = opened.scope;
    auto* dialogRef = &opened.dialog;
    auto* fieldRef = &opened.field;
    bridge::WindowContext& ctx = *window->context;
    opened.result = manager->show<T>(
        [&, scope, dialogRef, fieldRef](const DialogScope<T>& s) -> QWidget* {
          // Keeps a copy of the scope, so the dialog can be closed after the builder has returned.
          scope->emplace(s);
          auto* field = new QLineEdit;
          AlertDialogFields fields;
          fields.content = field;
          fields.onSubmit = onSubmit;
          auto* dialog = new CustomAlertDialog(ctx, std::move(fields));
          *dialogRef = dialog;
          *fieldRef = field;
          return dialog;
        },
        ShowOptions{.tag = std::move(tag), .backDismiss = backDismiss});
    return opened;
  }

  // isVisible also needs every ancestor to be shown, so tests that use this show the window's root
  // first.
  static bool onScreen(const QPointer<CustomAlertDialog>& dialog) {
    return dialog && dialog->isVisible();
  }

  std::unique_ptr<testing::WidgetWindow> window;
  std::unique_ptr<OverlayDialogManager> manager;
};

// The loading dialog draws its tag from the same counter, so it gets "1" between the two dialogs
// tagged "0" and "2".
TEST_F(DialogLayerTest, AutomaticTagsAreSharedWithTheLoadingDialog) {
  window->root->show();
  auto first = open();
  EXPECT_EQ(first.scope->value().tag(), QStringLiteral("0"));
  EXPECT_EQ(manager->showLoading(QStringLiteral("Connecting...")), QStringLiteral("1"));
  auto third = open();
  EXPECT_EQ(third.scope->value().tag(), QStringLiteral("2"));
  EXPECT_EQ(manager->tags(),
            (std::vector<QString>{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));
  // A given tag leaves the count alone.
  open(QStringLiteral("x"));
  // Three automatic tags were handed out and "x" took none. Its result task was dropped at once,
  // yet the dialog stays, which makes four entries.
  EXPECT_EQ(manager->tagCount(), 3);
  EXPECT_EQ(window->pageLayer->entryWidgets().size(), 4u);
}

TEST_F(DialogLayerTest, WithoutAnOverlayShowFailsWithTheExactText) {
  OverlayDialogManager lonely(*window->context);
  delete window->rootLayer;  // no page layer attached and no root layer left
  bool built = false;
  auto result = lonely.show<int>([&](const DialogScope<int>&) -> QWidget* {
    built = true;
    return new QLabel;
  });
  // The failure is stored in the task without a turn of the event loop, and result() rethrows it.
  ASSERT_TRUE(result.isReady());
  try {
    (void)result.result();
    FAIL() << "show did not fail";
  } catch (const models::OverlayError& e) {
    EXPECT_STREQ(e.what(),
                 "[OverlayDialogManager] Failed to show dialog, _overlayState is null, call "
                 "[setOverlayState] first");
  }
  // A failed show has no side effects: the builder isn't run, no automatic tag is used up and
  // nothing is registered.
  EXPECT_FALSE(built);
  EXPECT_EQ(lonely.tagCount(), 0);
  EXPECT_TRUE(lonely.tags().empty());
  // showLoading reports the same condition with an empty optional instead of an exception.
  EXPECT_FALSE(lonely.showLoading(QStringLiteral("x")).has_value());
  EXPECT_EQ(lonely.tagCount(), 0);
}

TEST_F(DialogLayerTest, WithoutAPageLayerDialogsGoToTheWindowRoot) {
  // This manager never gets setOverlayState, so its dialogs fall back to the window's root layer.
  OverlayDialogManager global(*window->context);
  auto opened = [&] {
    auto r = global.show<int>(
        [](const DialogScope<int>&) -> QWidget* { return new QLabel(QStringLiteral("hi")); });
    return r;
  }();
  EXPECT_EQ(window->rootLayer->entryWidgets().size(), 1u);
  EXPECT_TRUE(window->pageLayer->entryWidgets().empty());
  global.dismissAll();
}

// A second dialog under a tag takes over the registration, while the first stays open and can only
// be reached through its own scope.
TEST_F(DialogLayerTest, SameTagTwiceDisplacesOnlyTheRegistration) {
  window->root->show();
  auto first = open(QStringLiteral("T"));
  auto second = open(QStringLiteral("T"));
  EXPECT_TRUE(onScreen(first.dialog));
  EXPECT_TRUE(onScreen(second.dialog));
  EXPECT_EQ(manager->tags(), std::vector<QString>{QStringLiteral("T")});

  // Finds the newer dialog alone, since the tag now stands for that one.
  manager->dismissByTag(QStringLiteral("T"));
  EXPECT_FALSE(onScreen(second.dialog));
  EXPECT_TRUE(onScreen(first.dialog));
  EXPECT_FALSE(manager->existing(QStringLiteral("T")));
  pumpPending();
  ASSERT_TRUE(second.result.isReady());
  EXPECT_EQ(second.result.result(), std::nullopt);
  EXPECT_FALSE(first.result.isReady());

  // The displaced dialog still closes through its scope and delivers its value.
  first.scope->value().close(7);
  pumpPending();
  EXPECT_FALSE(onScreen(first.dialog));
  EXPECT_EQ(first.result.result(), 7);
}

TEST_F(DialogLayerTest, ClosingADisplacedDialogKeepsTheNewerRegistered) {
  window->root->show();
  auto first = open(QStringLiteral("T"));
  auto second = open(QStringLiteral("T"));
  // Closing the older dialog must not remove the tag, because the registration belongs to the
  // newer one by now.
  first.scope->value().close();
  pumpPending();
  EXPECT_TRUE(manager->existing(QStringLiteral("T")));
  EXPECT_TRUE(onScreen(second.dialog));
  manager->dismissAll();
  EXPECT_FALSE(onScreen(second.dialog));
  pumpPending();
  EXPECT_TRUE(second.result.isReady());
}

TEST_F(DialogLayerTest, CloseGivesItsResultOnceAndLaterClosesChangeNothing) {
  window->root->show();
  auto opened = open<QString>(QStringLiteral("A"));
  EXPECT_TRUE(manager->existing(QStringLiteral("A")));
  opened.scope->value().close(QStringLiteral("R"));
  // The result arrives on a later turn of the loop, never inside close.
  EXPECT_FALSE(opened.result.isReady());
  // The tag is free as soon as close returns, before the result has been delivered.
  EXPECT_FALSE(manager->existing(QStringLiteral("A")));
  // The first close decides the result. A second close and dismissals by known tag, unknown tag or
  // all at once leave "R" in place.
  opened.scope->value().close(QStringLiteral("S"));
  manager->dismissByTag(QStringLiteral("A"));
  manager->dismissByTag(QStringLiteral("unknown"));
  manager->dismissAll();
  pumpPending();
  EXPECT_EQ(opened.result.result(), QStringLiteral("R"));
  EXPECT_TRUE(window->pageLayer->entryWidgets().empty());
  // The layer hides itself once its last entry is gone.
  EXPECT_FALSE(window->pageLayer->isVisible());
}

TEST_F(DialogLayerTest, DismissAllEndsEveryDialogWithNothing) {
  window->root->show();
  manager->dismissAll();  // nothing open: nothing happens
  auto a = open();
  auto b = open(QStringLiteral("b"));
  auto c = open();
  manager->dismissAll();
  EXPECT_TRUE(manager->tags().empty());
  EXPECT_FALSE(onScreen(a.dialog) || onScreen(b.dialog) || onScreen(c.dialog));
  pumpPending();
  // Automatic and given tags are treated alike, and dismissal gives nullopt.
  for (auto* opened : {&a, &b, &c}) {
    ASSERT_TRUE(opened->result.isReady());
    EXPECT_EQ(opened->result.result(), std::nullopt);
  }
}

TEST_F(DialogLayerTest, LoadingCancelDismissesAllThenRunsOnCancel) {
  window->root->show();
  auto other = open();
  std::vector<std::string> order;
  const auto tag = manager->showLoading(QStringLiteral("Logging in..."), [&] {
    // Records whether the tags were already cleared when the callback ran. Comparing the whole
    // list afterwards also proves that it ran exactly once.
    order.push_back(manager->tags().empty() ? "cancel after dismissal" : "cancel before dismissal");
  });
  ASSERT_TRUE(tag);
  auto widgets = window->pageLayer->entryWidgets();
  // The dialog opened first and the loading dialog, which is last because it is newer.
  ASSERT_EQ(widgets.size(), 2u);
  auto* cancel = widgets.back()->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
  EXPECT_NE(widgets.back()->findChild<ProgressRing*>(), nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_EQ(order, std::vector<std::string>{"cancel after dismissal"});
  EXPECT_TRUE(manager->tags().empty());
  pumpPending();
  // Cancelling the loading dialog ends the unrelated dialog as well.
  EXPECT_TRUE(other.result.isReady());
}

TEST_F(DialogLayerTest, EscapeIsTakenWithoutClosingAndTabStaysInTheDialog) {
  auto* behind = new QLineEdit(window->page);
  behind->move(10, 10);
  ASSERT_TRUE(window->showActive());
  behind->setFocus();
  int pageEscapes = 0;
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window->page);
  // Counts Escapes that get past the dialog to the page behind it.
  QObject::connect(escape, &QShortcut::activated, escape, [&] { ++pageEscapes; });
  auto opened = open(QStringLiteral("E"));
  pumpPending();
  // The dialog took the focus from the page, for its first text field.
  EXPECT_EQ(QApplication::focusWidget(), opened.field.data());
  // Keys go to the native window, so Qt delivers them to whichever widget has the focus, as with
  // real typing.
  QTest::keyClick(window->root->windowHandle(), Qt::Key_Escape);
  // The field is the dialog's one control: Tab and Shift+Tab come back to it.
  QTest::keyClick(window->root->windowHandle(), Qt::Key_Tab);
  EXPECT_TRUE(opened.field->hasFocus());
  QTest::keyClick(window->root->windowHandle(), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_TRUE(opened.field->hasFocus());
  // Escape was used up by the dialog: the page's shortcut didn't fire, and the checks below show
  // that the dialog stayed open.
  EXPECT_EQ(pageEscapes, 0);
  EXPECT_TRUE(manager->existing(QStringLiteral("E")));
  EXPECT_TRUE(onScreen(opened.dialog));
}

TEST_F(DialogLayerTest, EnterReachesThePageWithoutSubmitAndSubmitsOncePerPressWithIt) {
  ASSERT_TRUE(window->showActive());
  int pageEnters = 0;
  auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), window->page);
  QObject::connect(enter, &QShortcut::activated, enter, [&] { ++pageEnters; });

  // Without onSubmit the dialog leaves Return alone, so the page's shortcut fires.
  auto plain = open(QStringLiteral("plain"));
  pumpPending();
  plain.field->setFocus();
  QTest::keyClick(plain.field, Qt::Key_Return);
  EXPECT_EQ(pageEnters, 1);
  // The first dialog is taken away so that the second part starts with one dialog open.
  manager->dismissAll();
  pumpPending();

  int submits = 0;
  auto submitting = open(QStringLiteral("submit"), [&] { ++submits; });
  pumpPending();
  submitting.field->setFocus();
  QTest::keyClick(submitting.field, Qt::Key_Return);
  QTest::keyClick(submitting.field, Qt::Key_Enter, Qt::KeypadModifier);
  // Holding the key: one press, then auto-repeats that submit nothing more.
  QTest::keyPress(submitting.field, Qt::Key_Return);
  // The last argument marks the event as an auto-repeat, which QTest::keyPress does not do.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(submitting.field, &repeat);
  QTest::keyRelease(submitting.field, Qt::Key_Return);
  // One for Return, one for the keypad's Enter and one for the held key; the repeat adds nothing.
  EXPECT_EQ(submits, 3);
  // Unchanged from the first part, so a dialog with onSubmit keeps its Enter presses from the
  // page.
  EXPECT_EQ(pageEnters, 1);
}

TEST_F(DialogLayerTest, BackRequestsAreTakenWhileADialogIsOpen) {
  ASSERT_TRUE(window->showActive());
  auto& interceptors = backInterceptors(*window->context);
  int pageBacks = 0;
  // Registered before any dialog opens, so it sees a request only when no dialog takes it first.
  interceptors.add(QStringLiteral("page"), [&] {
    ++pageBacks;
    return true;
  });
  // backDismiss is false here, so the dialog takes the back request but does not close.
  auto kept = open(QStringLiteral("kept"));
  QTest::keyClick(window->root.get(), Qt::Key_Back);
  EXPECT_EQ(pageBacks, 0);
  EXPECT_TRUE(onScreen(kept.dialog));

  auto dismissible = open(QStringLiteral("gone"), nullptr, /*backDismiss=*/true);
  // The mouse's back button counts as a back request too. The newest dialog handles it, so the
  // older one is untouched.
  QTest::mouseClick(window->root->windowHandle(), Qt::BackButton, {}, QPoint(5, 5));
  EXPECT_FALSE(onScreen(dismissible.dialog));
  EXPECT_TRUE(onScreen(kept.dialog));
  EXPECT_FALSE(interceptors.contains(QStringLiteral("gone")));

  kept.scope->value().close();
  // The interceptor leaves together with the dialog inside close, with no turn of the loop needed,
  // and the next request reaches the page.
  EXPECT_FALSE(interceptors.contains(QStringLiteral("kept")));
  QTest::keyClick(window->root.get(), Qt::Key_Back);
  EXPECT_EQ(pageBacks, 1);
}

TEST_F(DialogLayerTest, ClosedPageLayerEndsItsDialogsWithNothing) {
  window->root->show();
  auto a = open(QStringLiteral("a"));
  auto b = open();
  delete window->page;  // the page and its layer go with the dialogs open
  // The registrations go at once when the layer dies; the results follow after the loop has run.
  EXPECT_TRUE(manager->tags().empty());
  pumpPending();
  EXPECT_EQ(a.result.result(), std::nullopt);
  EXPECT_EQ(b.result.result(), std::nullopt);
  // Their close functions do nothing now; new dialogs go to the window's root.
  a.scope->value().close(1);
  auto c = open();
  // With its page layer gone, the manager falls back to the root layer instead of failing.
  EXPECT_EQ(window->rootLayer->entryWidgets().size(), 1u);
  manager->dismissAll();
}

TEST_F(DialogLayerTest, ManagerGoneEndsItsDialogsAndTakesThemAway) {
  window->root->show();
  auto a = open(QStringLiteral("a"));
  // This one loses its tag to the next dialog, so the check below proves that the manager also
  // ends dialogs it no longer lists by tag.
  auto displaced = open(QStringLiteral("b"));
  auto newer = open(QStringLiteral("b"));
  manager.reset();
  EXPECT_TRUE(window->pageLayer->entryWidgets().empty());
  pumpPending();
  for (auto* opened : {&a, &displaced, &newer}) EXPECT_EQ(opened->result.result(), std::nullopt);
  a.scope->value().close(3);  // nothing dangles
  // A leftover interceptor would keep taking back requests for a dialog that no longer exists.
  EXPECT_FALSE(backInterceptors(*window->context).contains(QStringLiteral("a")));
}

TEST_F(DialogLayerTest, AFailureWhileCompletingIsLoggedAndTheTagGoes) {
  window->root->show();
  auto opened = open(QStringLiteral("f"));
  // The listener runs when the result is delivered, so its exception surfaces inside the dialog's
  // completion.
  opened.result.onReady([] { throw std::runtime_error("listener broke"); });
  // Capture starts before close so that no message is missed.
  LogCapture log;
  opened.scope->value().close(1);
  pumpPending();
  EXPECT_TRUE(log.contains(QStringLiteral("Dialog complete catch error: listener broke")));
  EXPECT_FALSE(manager->existing(QStringLiteral("f")));
}

TEST_F(DialogLayerTest, ContentThatGrowsAfterTheDialogIsPlacedGrowsTheDialog) {
  ASSERT_TRUE(window->showActive());
  auto opened = open();
  pumpPending();
  ASSERT_TRUE(opened.dialog);
  // Measured after pumpPending, when the first layout has settled.
  const int before = opened.dialog->height();
  // A block added to the content later, as a list that a server sends.
  auto* content = opened.field->parentWidget();
  auto* late = new QWidget;
  late->setFixedSize(200, 150);
  content->layout()->addWidget(late);
  pumpPending();
  // At least the block's own 150, as the layout may add spacing around it.
  EXPECT_GE(opened.dialog->height(), before + 150);
  auto* scroll = opened.dialog->findChild<QScrollArea*>(QStringLiteral("DialogScroll"));
  ASSERT_NE(scroll, nullptr);
  EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
}

// The dialog follows its content both ways: it grows for an error line, a
// row shown or a block that arrives late, and shrinks back when they go.
// Only content taller than the window's room scrolls. The wrapped note makes
// the content's height depend on its width, as in the real dialogs.
TEST_F(DialogLayerTest, TheDialogFollowsItsContentsSizeBothWays) {
  ASSERT_TRUE(window->showActive());
  // With show, the widget is in the layout but hidden from the start; with add, it doesn't exist
  // until later and is deleted afterwards. The two reach the layout by different events.
  enum class Change { show, add };
  struct Case {
    const char* name;
    std::function<QWidget*()> build;
    Change change;
  };
  // Returns a function that makes the block, so that a widget is created only when its case runs.
  auto block = [](int height) {
    return [height] {
      auto* w = new QWidget;
      w->setFixedHeight(height);
      return w;
    };
  };
  const std::vector<Case> cases = {
      {"error line",
       [] {
         auto* error = new QLabel(
             QStringLiteral("The server is not valid: check its name and port and try again"));
         error->setWordWrap(true);
         return error;
       },
       Change::show},
      {"row shown", block(120), Change::show},
      {"late block", block(150), Change::add},
      {"taller than the window", block(2000), Change::show},
  };
  // The tallest a dialog may get: the page's height less 24 above and below. A page 600 high
  // leaves 552.
  const int room = window->page->height() - 2 * 24;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Guarded, because the dialog's widgets are deleted at the end of each round.
    QPointer<QWidget> changing;
    QPointer<QVBoxLayout> column;
    auto result = manager->show<int>([&](const DialogScope<int>&) -> QWidget* {
      auto* content = new QWidget;
      column = new QVBoxLayout(content);
      auto* note = new QLabel(
          QStringLiteral("A note long enough to wrap onto a second line inside the dialog's box, "
                         "so that the content is taller the narrower it gets."));
      note->setWordWrap(true);
      column->addWidget(note);
      column->addWidget(new QLineEdit);
      if (c.change == Change::show) {
        changing = c.build();
        // Hidden before it joins the layout, so it takes no space in the height measured first.
        changing->hide();
        column->addWidget(changing);
      }
      AlertDialogFields fields;
      fields.content = content;
      fields.actions = {new QPushButton(QStringLiteral("OK"))};
      return new CustomAlertDialog(*window->context, std::move(fields));
    });
    pumpPending();
    auto widgets = window->pageLayer->entryWidgets();
    // Exactly one entry also confirms that the dialog of the previous round is gone.
    ASSERT_EQ(widgets.size(), 1u);
    auto* dialog = widgets.back();
    auto* scroll = dialog->findChild<QScrollArea*>(QStringLiteral("DialogScroll"));
    ASSERT_NE(scroll, nullptr);
    // No scroll bar, no content cut off at the bottom, and a viewport as wide as the scroll area,
    // so nothing takes width from the content.
    auto fitsWhole = [&] {
      return !scroll->verticalScrollBar()->isVisible() &&
             scroll->widget()->height() <= scroll->viewport()->height() &&
             scroll->viewport()->width() == scroll->width();
    };
    const int before = dialog->height();
    EXPECT_TRUE(fitsWhole());

    if (c.change == Change::show) {
      changing->show();
    } else {
      changing = c.build();
      column->addWidget(changing);
    }
    pumpPending();
    // Read after the layout pass, since the height of the wrapped error line depends on the width
    // it was given.
    const int grown = changing->height();
    // With a room of 552, a dialog 200 high grows to at least 320 for the 120 block, while the
    // 2000 block stops it at exactly 552 and the content scrolls.
    if (before + grown <= room) {
      EXPECT_GE(dialog->height(), before + grown);
      EXPECT_TRUE(fitsWhole());
    } else {
      EXPECT_EQ(dialog->height(), room);
      EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    }

    if (c.change == Change::show) {
      changing->hide();
    } else {
      delete changing;
    }
    pumpPending();
    // Exact equality: any height left over from the larger content fails here.
    EXPECT_EQ(dialog->height(), before);
    EXPECT_TRUE(fitsWhole());
    manager->dismissAll();
    pumpPending();
  }
}

// The frame draws its surface whatever name its caller gives it.
TEST_F(DialogLayerTest, ARenamedDialogKeepsItsSurface) {
  // Focus and exposure are settled before the dialog is drawn.
  ASSERT_TRUE(window->showActive());
  const QColor surface = look::theme(*window->context).colorScheme.surface;
  for (const char* name : {"", "AddIdDialog"}) {
    SCOPED_TRACE(name);
    QPointer<CustomAlertDialog> dialog;
    auto result = manager->show<int>([&](const DialogScope<int>&) -> QWidget* {
      AlertDialogFields fields;
      fields.content = new QLabel(QStringLiteral("Content"));
      dialog = new CustomAlertDialog(*window->context, std::move(fields));
      if (*name) dialog->setObjectName(QString::fromLatin1(name));
      return dialog;
    });
    pumpPending();
    ASSERT_TRUE(dialog);
    const QImage shot = dialog->grab().toImage();
    // Probed 8 pixels in from the right edge at half height, away from the left-hand text, so the
    // pixel shows the frame's own surface.
    EXPECT_EQ(shot.pixelColor(shot.width() - 8, shot.height() / 2).rgb(), surface.rgb());
    manager->dismissAll();
    pumpPending();
  }
}

TEST_F(DialogLayerTest, StackedDialogsAreDrawnNewestOnTop) {
  ASSERT_TRUE(window->showActive());
  auto a = open();
  auto b = open();
  const auto widgets = window->pageLayer->entryWidgets();
  ASSERT_EQ(widgets.size(), 2u);
  // Entries are listed from the bottom up, in the order they were opened.
  EXPECT_EQ(widgets[0], a.dialog.data());
  EXPECT_EQ(widgets[1], b.dialog.data());
  const QPoint centre = window->root->rect().center();
  // The widget at the centre may be the newer dialog itself or something inside it; both mean that
  // it lies on top.
  EXPECT_TRUE(b.dialog->isAncestorOf(window->root->childAt(centre)) ||
              window->root->childAt(centre) == b.dialog);
  // The barrier takes the page's pointer input.
  auto* pageButton = new QPushButton(window->page);
  pageButton->setGeometry(0, 0, 30, 30);
  pageButton->show();
  QSignalSpy clicks(pageButton, &QPushButton::clicked);
  pumpPending();
  // Clicks go through the native window, so Qt picks the target by stacking order. Sent straight
  // to the button, they would bypass the barrier and prove nothing.
  QTest::mouseClick(window->root->windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(clicks.count(), 0);
  manager->dismissAll();
  QTest::mouseClick(window->root->windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
  // The same click now arrives, so the barriers went with the dialogs.
  EXPECT_EQ(clicks.count(), 1);
}

TEST_F(DialogLayerTest, MobileActionsFlagFollowsTheStoredOption) {
  // The flag is on before anything has been loaded.
  EXPECT_TRUE(manager->mobileActionsOverlayVisible().value());
  // Among these rows an N is what turns the flag off; an unknown value such as x leaves it on.
  const std::vector<std::pair<const char*, bool>> rows = {
      {"", true}, {"N", false}, {"Y", true}, {"x", true}};
  for (const auto& [stored, visible] : rows) {
    standin::setOption(standin::OptionStore::LocalUi, "showMobileActions", stored);
    manager->loadMobileActionsOverlayVisible();
    EXPECT_EQ(manager->mobileActionsOverlayVisible().value(), visible) << stored;
  }
  // Setting the flag also writes the option by default.
  manager->setMobileActionsOverlayVisible(false);
  pumpPending();
  EXPECT_EQ(standin::option(standin::OptionStore::LocalUi, "showMobileActions"), "N");
  manager->setMobileActionsOverlayVisible(true, /*store=*/false);
  pumpPending();
  EXPECT_TRUE(manager->mobileActionsOverlayVisible().value());
  // With store false the flag changed but the earlier N stayed, so the next load would turn the
  // flag off again.
  EXPECT_EQ(standin::option(standin::OptionStore::LocalUi, "showMobileActions"), "N");
  // No entry is ever held, so hiding changes neither flag nor option.
  manager->hideMobileActionsOverlay();
  EXPECT_TRUE(manager->mobileActionsOverlayVisible().value());
}

// Uses a window started the way the program starts one, instead of the fixture's test window.
TEST(WindowRootOverlayTest, EveryStartedWindowHasAnOverlayAtItsRoot) {
  testing::widgetApp();
  standin::reset();
  StartOptions options;
  options.clock = std::make_shared<bridge::testing::ManualClock>();
  auto started = startWindow(QStringList{QStringLiteral("--cm")}, std::move(options));
  // Startup finishes over several turns of the event loop, so the overlay is looked up only after
  // it is done.
  ASSERT_TRUE(bridge::testing::pumpUntil([&] { return started->startupDone(); }));
  Overlay* root = windowOverlay(started->context()).root.mounted();
  ASSERT_NE(root, nullptr);
  // The layer is a direct child of the root widget, so it can cover the whole window.
  EXPECT_EQ(static_cast<OverlayLayer*>(root)->parentWidget(), &started->root());
  showToast(started->context(), QStringLiteral("hello"));
  EXPECT_EQ(static_cast<OverlayLayer*>(root)->entryWidgets().size(), 1u);
  // Dialogs of the window's global hub go there too.
  OverlayDialogManager global(started->context());
  global.showLoading(QStringLiteral("Waiting"));
  EXPECT_EQ(static_cast<OverlayLayer*>(root)->entryWidgets().size(), 2u);
  // Dialogs are closed while the window and its layer still exist.
  global.dismissAll();
  started.reset();
  pumpPending();
  standin::reset();
}

}  // namespace
}  // namespace tellmora::common
