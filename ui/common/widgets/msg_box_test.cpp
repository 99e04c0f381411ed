#include "common/widgets/msg_box.h"

#include "bridge/testing/event_loop.h"
#include "common/connect.h"
#include "common/msgbox_rules.h"
#include "common/web_link.h"
#include "common/widgets/dialog.h"
#include "common/widgets/testing/widget_test_window.h"
#include "models/overlay_dialog_manager.h"
#include "standin_core.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>

namespace tellmora::common {
namespace {

// The colours every check below expects, written out.
constexpr QRgb kMsgBoxGreen = 0xFF32BEA6;
// In the table below success is the only type expected in green; info and the waiting types that
// have an icon are red as well.
constexpr QRgb kMsgBoxRed = 0xFFE04F5F;

using bridge::DesktopType;
using bridge::testing::pumpPending;

class MsgBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { build(DesktopType::remote); }
  void TearDown() override {
    manager.reset();
    window.reset();
    standin::reset();
  }
  // Also called in the middle of a test to change the desktop type. It tears down in the same
  // order as TearDown, and everything obtained from the old window, including opened, is replaced.
  void build(DesktopType type) {
    manager.reset();
    window.reset();
    standin::reset();
    window = std::make_unique<testing::WidgetWindow>(type);
    manager = std::make_unique<models::OverlayDialogManager>(*window->context);
    // Dialogs go to the page layer under this key, which is where topDialog looks for them.
    manager->setOverlayState(window->pageKey);
    auto opener = std::make_unique<platform::RecordingUrlOpener>();
    // The raw pointer is taken before ownership moves away, and may be used only until the window
    // is rebuilt.
    opened = opener.get();
    setUrlOpener(*window->context, std::move(opener));
    closedConnections = 0;
    // Counts the calls and checks that none names a connection: a box acts on the current one.
    windowActions(*window->context).closeConnection = [this](std::optional<QString> id) {
      EXPECT_EQ(id, std::nullopt);  // the current tab
      ++closedConnections;
    };
    window->root->show();
  }

  // The last entry is the topmost; null when no dialog is open.
  QWidget* topDialog() {
    const auto widgets = window->pageLayer->entryWidgets();
    return widgets.empty() ? nullptr : widgets.back();
  }
  // The action buttons of the top dialog, left to right.
  std::vector<QPushButton*> buttons() {
    QWidget* dialog = topDialog();
    if (!dialog) return {};
    auto found = dialog->findChildren<QPushButton*>();
    std::vector<QPushButton*> list(found.begin(), found.end());
    // findChildren follows the object tree, not the screen, so the buttons are sorted by position.
    // mapTo brings them to the dialog's coordinates, as x() alone is relative to each button's own
    // parent.
    std::sort(list.begin(), list.end(), [dialog](QPushButton* a, QPushButton* b) {
      return a->mapTo(dialog, QPoint()).x() < b->mapTo(dialog, QPoint()).x();
    });
    return list;
  }
  std::vector<QString> labels() {
    std::vector<QString> texts;
    for (auto* b : buttons()) texts.push_back(b->text());
    return texts;
  }
  // Matches the whole text, so a count-down button is found only under its present number. Returns
  // null if nothing matches.
  QPushButton* button(const QString& text) {
    for (auto* b : buttons()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }
  // The body's text label.
  QLabel* bodyText() {
    return topDialog() ? topDialog()->findChild<QLabel*>(QStringLiteral("DialogContentText"))
                       : nullptr;
  }

  std::unique_ptr<testing::WidgetWindow> window;
  std::unique_ptr<models::OverlayDialogManager> manager;
  platform::RecordingUrlOpener* opened = nullptr;
  int closedConnections = 0;
};

// One expected outcome per message type. The colour is compared only where icon is true, so rows
// without an icon carry 0.
struct BoxRow {
  const char* type;
  std::vector<const char*> buttons;
  bool icon;
  QRgb color;
  bool enterSubmits;
};

TEST_F(MsgBoxTest, EachTypeShowsItsButtonsIconAndEnterRule) {
  // The rows show how parts of a type add up: "custom-nocancel" has only "OK" and no icon, a
  // trailing "-info" adds the icon, and "nook" with "hasclose" swaps "OK" for "Close". Enter
  // submits in exactly the rows that list "OK".
  const std::vector<BoxRow> rows = {
      {"error", {"OK"}, true, kMsgBoxRed, true},
      {"success", {"Cancel"}, true, kMsgBoxGreen, false},
      {"info", {"Cancel", "OK"}, true, kMsgBoxRed, true},
      {"connecting", {"Cancel"}, false, 0, false},
      {"restarting", {"OK"}, false, 0, true},
      {"input-password", {"Cancel", "OK"}, false, 0, true},
      {"re-input-password", {"Cancel", "OK"}, true, kMsgBoxRed, true},
      {"wait-uac", {"Cancel", "OK"}, true, kMsgBoxRed, true},
      {"wait-remote-accept-nook", {"Cancel"}, true, kMsgBoxRed, false},
      {"on-uac", {"Cancel", "OK"}, true, kMsgBoxRed, true},
      {"custom-nocancel", {"OK"}, false, 0, true},
      {"custom-nocancel-info", {"OK"}, true, kMsgBoxRed, true},
      {"custom-nook-nocancel-hasclose", {"Close"}, false, 0, false},
      {"custom-nook-nocancel-hasclose-info", {"Close"}, true, kMsgBoxRed, false},
      {"custom-error-nook-nocancel-hasclose", {"Close"}, true, kMsgBoxRed, false},
  };
  // The key press below goes to the application's focus widget, which exists only while a window
  // is active.
  ASSERT_TRUE(window->showActive());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    const QString type = QString::fromLatin1(row.type);
    msgBox(QStringLiteral("S"), type, QStringLiteral("Title"), QStringLiteral("Text"), {},
           *manager);
    std::vector<QString> expected;
    for (const char* b : row.buttons) expected.push_back(QString::fromLatin1(b));
    EXPECT_EQ(labels(), expected);
    auto* icon = topDialog()->findChild<QWidget*>(QStringLiteral("MsgBoxIcon"));
    ASSERT_EQ(icon != nullptr, row.icon);
    if (icon) {
      icon->resize(icon->size());
      // At a device pixel ratio of 1 this point is in the filled shape but clear of the glyph. The
      // disc starts at y = 4, and the highest cut, the dot of the "i", is centred on y = 16 with a
      // radius of 2.25.
      EXPECT_EQ(icon->grab().toImage().pixelColor(25, 7).rgba(), row.color);
    }
    pumpPending();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // A submit dismisses the box and its tag with it, so the tag survives exactly when Enter did
    // nothing.
    EXPECT_EQ(manager->existing(msgBoxTag(QStringLiteral("S"), type, QStringLiteral("Title"),
                                          QStringLiteral("Text"), {})),
              !row.enterSubmits);
    manager->dismissAll();
  }
}

// All three boxes close on "OK"; only the counter tells whether the connection was closed too.
TEST_F(MsgBoxTest, OkClosesTheConnectionUnlessCustomOrPortForward) {
  msgBox(QStringLiteral("S"), QStringLiteral("error"), QStringLiteral("T"), QStringLiteral("X"), {},
         *manager);
  // The tag ends in a dash because the link after it is empty.
  EXPECT_TRUE(manager->existing(QStringLiteral("S-error-T-X-")));
  QTest::mouseClick(button(QStringLiteral("OK")), Qt::LeftButton);
  EXPECT_EQ(closedConnections, 1);
  EXPECT_TRUE(manager->tags().empty());

  msgBox(QStringLiteral("S"), QStringLiteral("custom-nocancel"), QStringLiteral("T"),
         QStringLiteral("X"), {}, *manager);
  QTest::mouseClick(button(QStringLiteral("OK")), Qt::LeftButton);
  // Still 1 from the first box: the custom type added nothing.
  EXPECT_EQ(closedConnections, 1);
  EXPECT_TRUE(manager->tags().empty());

  // Rebuilding sets the counter back to 0, hence the 0 expected below for a type that closed the
  // connection in a remote window.
  build(DesktopType::portForward);
  msgBox(QStringLiteral("S"), QStringLiteral("error"), QStringLiteral("T"), QStringLiteral("X"), {},
         *manager);
  QTest::mouseClick(button(QStringLiteral("OK")), Qt::LeftButton);
  EXPECT_EQ(closedConnections, 0);
  EXPECT_TRUE(manager->tags().empty());
}

TEST_F(MsgBoxTest, CancelAndCloseOnlyCloseTheDialogs) {
  // By itself "error" offers only "OK", as in the table; the explicit hasCancel adds the second
  // button.
  msgBox(QStringLiteral("S"), QStringLiteral("error"), QStringLiteral("T"), QStringLiteral("X"), {},
         *manager, {.hasCancel = true});
  EXPECT_EQ(labels(), (std::vector<QString>{QStringLiteral("Cancel"), QStringLiteral("OK")}));
  QTest::mouseClick(button(QStringLiteral("Cancel")), Qt::LeftButton);
  msgBox(QStringLiteral("S"), QStringLiteral("custom-nook-nocancel-hasclose"), QStringLiteral("T"),
         QStringLiteral("X"), {}, *manager);
  QTest::mouseClick(button(QStringLiteral("Close")), Qt::LeftButton);
  EXPECT_EQ(closedConnections, 0);
  EXPECT_TRUE(manager->tags().empty());
  pumpPending();
  EXPECT_TRUE(window->pageLayer->entryWidgets().empty());
}

TEST_F(MsgBoxTest, ASecondBoxReplacesEveryOpenDialog) {
  // A dialog with another result type and no message box tag, to show that the replacement is not
  // limited to message boxes.
  auto other =
      manager->show<int>([](const models::DialogScope<int>&) -> QWidget* { return new QLabel; });
  msgBox(QStringLiteral("S"), QStringLiteral("info"), QStringLiteral("T"), QStringLiteral("one"),
         {}, *manager);
  msgBox(QStringLiteral("S"), QStringLiteral("info"), QStringLiteral("T"), QStringLiteral("two"),
         {}, *manager);
  EXPECT_EQ(manager->tags(), std::vector<QString>{QStringLiteral("S-info-T-two-")});
  EXPECT_EQ(window->pageLayer->entryWidgets().size(), 1u);
  pumpPending();
  // The dismissed dialog's caller is not left waiting: its task has finished.
  EXPECT_TRUE(other.isReady());
  // The core cancelling the replaced box finds nothing.
  manager->dismissByTag(QStringLiteral("S-info-T-one-"));
  // The late dismissal names the replaced box, whose text is part of its tag, so the newer box
  // stays.
  EXPECT_EQ(manager->tags().size(), 1u);
}

TEST_F(MsgBoxTest, LinkReconnectAndTimeOutGiveFourButtonsAndACountDown) {
  std::vector<bool> reconnects;
  // "info" brings "Cancel" and "OK"; the link and the reconnect action each add a button in front
  // of them.
  msgBox(QStringLiteral("S"), QStringLiteral("info"), QStringLiteral("Connection Error"),
         QStringLiteral("X"), QStringLiteral("https://a.b/help"), *manager,
         {.reconnect =
              [&](models::OverlayDialogManager& m, const QString& session, bool forceRelay) {
                EXPECT_EQ(&m, manager.get());
                EXPECT_EQ(session, QStringLiteral("S"));
                reconnects.push_back(forceRelay);
              },
          .reconnectTimeout = 3});
  EXPECT_EQ(labels(),
            (std::vector<QString>{QStringLiteral("JumpLink"), QStringLiteral("Reconnect (3s)"),
                                  QStringLiteral("Cancel"), QStringLiteral("OK")}));
  // Kept as a pointer, since the label changes with every tick and a search by text would lose the
  // button.
  QPushButton* reconnect = buttons()[1];
  std::vector<QString> shown;
  // Five ticks from 3 run past the end: the fourth stops the timer, and the label stays at 0.
  for (int i = 0; i < 5; ++i) {
    window->clock->advance(1000);
    shown.push_back(reconnect->text());
  }
  EXPECT_EQ(shown, (std::vector<QString>{
                       QStringLiteral("Reconnect (2s)"), QStringLiteral("Reconnect (1s)"),
                       QStringLiteral("Reconnect (0s)"), QStringLiteral("Reconnect (0s)"),
                       QStringLiteral("Reconnect (0s)")}));

  // The first click takes the action away before running it, so the second meets a disabled
  // button. One entry, false for forceRelay, is the result.
  QTest::mouseClick(reconnect, Qt::LeftButton);
  QTest::mouseClick(reconnect, Qt::LeftButton);
  EXPECT_EQ(reconnects, std::vector<bool>{false});
  EXPECT_FALSE(reconnect->isEnabled());

  QTest::mouseClick(button(QStringLiteral("JumpLink")), Qt::LeftButton);
  ASSERT_EQ(opened->opened.size(), 1);
  EXPECT_EQ(opened->opened.front(), QUrl(QStringLiteral("https://a.b/help")));
  // Neither reconnecting nor following the link closes the box.
  EXPECT_TRUE(manager->existing(QStringLiteral("S-info-Connection Error-X-https://a.b/help")));
}

TEST_F(MsgBoxTest, CountDownFromZeroStaysAtZero) {
  ReconnectCountdownButton zero(
      *window->context, QStringLiteral("Reconnect"), [] {}, 0);
  EXPECT_EQ(zero.text(), QStringLiteral("Reconnect (0s)"));
  window->clock->advance(5000);
  EXPECT_EQ(zero.text(), QStringLiteral("Reconnect (0s)"));
  // The first tick at 0 cancels the timer, so none is left pending. The second button comes after
  // this check because it starts a timer of its own.
  EXPECT_EQ(window->clock->pendingTimers(), 0u);
  ReconnectCountdownButton none(*window->context, QStringLiteral("Reconnect"), nullptr, 2);
  EXPECT_FALSE(none.isEnabled());
}

TEST_F(MsgBoxTest, JumpLinkOpensOnlyWebLinks) {
  // The scheme begins like "http" but is not a web scheme, so a test for the prefix alone would
  // let it through. The button is still shown; the refusal comes on the click.
  msgBox(QStringLiteral("S"), QStringLiteral("info"), QStringLiteral("T"), QStringLiteral("X"),
         QStringLiteral("httpx://a"), *manager);
  QTest::mouseClick(button(QStringLiteral("JumpLink")), Qt::LeftButton);
  EXPECT_TRUE(opened->opened.isEmpty());
}

TEST_F(MsgBoxTest, BodyTextIsTranslatedByTheBodysRule) {
  std::vector<std::string> asked;
  // Echoes each key back except the one with a translation, and records the order in which the
  // keys are asked for.
  standin::setHandler("translate", [&](const standin::Call& call) {
    asked.push_back(call.text("name"));
    if (call.text("name") == "login_linux_tip")
      return standin::Reply::of(standin::Value(std::string("Tip, translated at length")));
    return standin::Reply::of(standin::Value(call.text("name")));
  });
  auto bodyOf = [&](const char* text) {
    asked.clear();
    // The empty title is never sent for translation, so asked holds the body's keys alone. The
    // body has no parent and is deleted after reading.
    QWidget* body = msgboxContent(*window->context, QStringLiteral("info"), QString(),
                                  QString::fromLatin1(text));
    const QString shown = body->findChild<QLabel*>(QStringLiteral("DialogContentText"))->text();
    delete body;
    return shown;
  };
  // The parts between the ": " separators are looked up one by one and joined again with the same
  // separators.
  EXPECT_EQ(bodyOf("Failed to open: file: x"), QStringLiteral("Failed to open: file: x"));
  EXPECT_EQ(asked, (std::vector<std::string>{"Failed to open", "file", "x"}));
  // Here the leading key is translated by itself, and the rest of the text is looked up as one
  // piece.
  EXPECT_EQ(bodyOf("login_linux_tip foo bar"), QStringLiteral("Tip, translated at length foo bar"));
  EXPECT_EQ(asked, (std::vector<std::string>{"login_linux_tip", "foo bar"}));
}

TEST_F(MsgBoxTest, LinksOpenWithoutTrailingPunctuationAndMarkupStaysText) {
  msgBox(QStringLiteral("S"), QStringLiteral("info"), QStringLiteral("T"),
         QStringLiteral("see https://a.b/c."), {}, *manager);
  QLabel* text = bodyText();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->textFormat(), Qt::RichText);
  // Shown as written, dot included.
  QTextDocument shown;
  // text() returns the label's markup source. Loading it into a document gives the characters a
  // reader sees.
  shown.setHtml(text->text());
  EXPECT_EQ(shown.toPlainText(), QStringLiteral("see https://a.b/c."));
  // The text splits into "see " as span 0 and the link as span 1, and the anchor is that index.
  // The address opens without the full stop.
  Q_EMIT text->linkActivated(QStringLiteral("1"));
  ASSERT_EQ(opened->opened.size(), 1);
  EXPECT_EQ(opened->opened.front().toString(), QStringLiteral("https://a.b/c"));
  Q_EMIT text->linkActivated(QStringLiteral("0"));  // a plain span: nothing
  // Not a number, so the handler drops it before it looks up a span.
  Q_EMIT text->linkActivated(QStringLiteral("javascript:x"));
  EXPECT_EQ(opened->opened.size(), 1);

  msgBox(QStringLiteral("S"), QStringLiteral("info"), QStringLiteral("<i>T</i>"),
         QStringLiteral("<b>x</b>"), {}, *manager);
  // Without a link the label stays in plain text mode, which shows tags as typed.
  EXPECT_EQ(bodyText()->textFormat(), Qt::PlainText);
  EXPECT_EQ(bodyText()->text(), QStringLiteral("<b>x</b>"));
  auto* title = topDialog()->findChild<QLabel*>(QStringLiteral("MsgBoxTitle"));
  EXPECT_EQ(title->textFormat(), Qt::PlainText);

  msgBox(QStringLiteral("S"), QStringLiteral("info"), QStringLiteral("T"),
         QStringLiteral("<b>x</b> https://a.b <img src=y>"), {}, *manager);
  // The link makes this label rich text, so the tags around it have to be escaped. If they were
  // not, they would be missing from the plain text compared here.
  shown.setHtml(bodyText()->text());
  EXPECT_EQ(shown.toPlainText(), QStringLiteral("<b>x</b> https://a.b <img src=y>"));
}

TEST_F(MsgBoxTest, AFailingOpenerIsLogged) {
  // Makes the recording opener report failure, so openWebLink returns false and writes a log line.
  // That line names the host, while the query must not appear in it.
  opened->failing = true;
  bridge::testing::LogCapture log;
  EXPECT_FALSE(
      openWebLink(*window->context, QStringLiteral("https://example.test/secret?token=1")));
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to open link to example.test")));
  EXPECT_FALSE(log.contains(QStringLiteral("token")));
}

TEST_F(MsgBoxTest, LongTextsScrollWithinTheWidth) {
  QString text;
  // Far more text than the window can show at this width, so the box has to scroll instead of
  // growing beyond the window.
  for (int i = 0; i < 400; ++i) text += QStringLiteral("word%1 ").arg(i);
  msgBox(QStringLiteral("S"), QStringLiteral("info"), QStringLiteral("T"), text, {}, *manager);
  pumpPending();
  QWidget* dialog = topDialog();
  // The limit is the contentMaxWidth that msgBox sets.
  EXPECT_LE(bodyText()->width(), 500);
  EXPECT_LE(dialog->height(), window->root->height());
  auto* scroll = dialog->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
}

// A core's or server's error: a direction override is dropped (with and
// without a link), and a long unbroken run wraps inside the box's width.
TEST_F(MsgBoxTest, ErrorTextsDropDirectionControlsAndWrapLongRuns) {
  msgBox(QStringLiteral("S"), QStringLiteral("error"), QStringLiteral("T"),
         QString::fromUtf16(u"report\u202Etxt.exe failed"), {}, *manager);
  EXPECT_EQ(bodyText()->textFormat(), Qt::PlainText);
  // The expected text is joined at the spot where the override character stood.
  EXPECT_EQ(bodyText()->text(), QStringLiteral("report") + QStringLiteral("txt.exe failed"));
  msgBox(QStringLiteral("S"), QStringLiteral("error"), QStringLiteral("T"),
         QString::fromUtf16(u"see https://a.b \u202Eexe.txt"), {}, *manager);
  QTextDocument shown;
  shown.setHtml(bodyText()->text());
  EXPECT_EQ(shown.toPlainText(), QStringLiteral("see https://a.b exe.txt"));

  // With no space to break at, ordinary word wrapping would let this run widen the label past its
  // limit.
  msgBox(QStringLiteral("S"), QStringLiteral("error"), QStringLiteral("T"), QString(3000, u'x'), {},
         *manager);
  pumpPending();
  EXPECT_LE(bodyText()->width(), 500);
  EXPECT_LE(topDialog()->width(), window->root->width());
}

TEST_F(MsgBoxTest, MsgBoxCommonKeepsTheOpenDialogs) {
  msgBox(QStringLiteral("S"), QStringLiteral("info"), QStringLiteral("T"), QStringLiteral("X"), {},
         *manager);
  msgBoxCommon(*manager, QStringLiteral("Title"), new QLabel(QStringLiteral("content")),
               {dialogButton(*window->context, QStringLiteral("OK"), [] {})});
  EXPECT_EQ(window->pageLayer->entryWidgets().size(), 2u);
  // msgBoxCommon passes no tag, yet the manager lists two, so an untagged dialog gets an entry as
  // well.
  EXPECT_EQ(manager->tags().size(), 2u);
  EXPECT_NE(topDialog()->findChild<QLabel*>(QStringLiteral("MsgBoxTitle")), nullptr);
  // The cast holds because the builder returns a CustomAlertDialog as the entry's own widget. No
  // submit handler is set, so Enter has nothing to run here.
  EXPECT_FALSE(static_cast<CustomAlertDialog*>(topDialog())->hasSubmit());
}

}  // namespace
}  // namespace tellmora::common
