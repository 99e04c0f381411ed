// The session dialogs as the X server shows them over a session page: the
// password dialog with its account part, the second relay hint with its
// green "Connect via relay", and the note asked for when the user closes.
#include "bridge/spawn.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/testing/session_hub_window.h"
#include "models/session_note.h"
#include "models/session_settings_dialogs.h"
#include "testing/screenshot.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using testing::channelDistance;
using testing::iconInk;

// Adds to the hub window a screen window whose pictures the tests sample. Layout is checked
// through widget geometry, colours through pixels of the shot, as a widget may have the right size
// and still be painted wrongly.
class SessionDialogsScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because Qt widgets cannot be built without an application object.
    tellmora::testing::guiApp();
    w = std::make_unique<testing::SessionHubWindow>();
    ASSERT_TRUE(w->connected);
    screen = std::make_unique<testing::ScreenshotWindow>(*w->window);
    ASSERT_TRUE(screen->show(QStringLiteral("Session dialogs")));
  }
  void TearDown() override {
    // The screen window was built on `*w->window`, so it has to go before the hub window that owns
    // it.
    screen.reset();
    w.reset();
  }

  QImage shoot(const char* name) { return screen->shoot(name, 50); }
  // Looked up afresh at each call, so it belongs to the dialog on top at that moment. Null when
  // that dialog has no such child; top() itself must not be null.
  QWidget* content() {
    return w->top()->findChild<QWidget*>(QStringLiteral("SessionDialogContent"));
  }
  // The point is given in the widget's own coordinates, so a test can say "3 pixels below the
  // button's top" wherever the dialog stands.
  QRgb at(const QImage& shot, const QWidget* widget, QPoint p) {
    return screen->at(shot, widget, p);
  }

  // Lists the quality values sent since the journal was last cleared, in order. Each is read as
  // int64_t, and std::get would throw on a value recorded as another type.
  static std::vector<int64_t> sentQualities() {
    std::vector<int64_t> values;
    for (const auto& e : standin::journal()) {
      if (e.symbol != "wire_session_set_custom_image_quality") continue;
      for (const auto& a : e.args) {
        if (a.name == "value") values.push_back(std::get<int64_t>(a.value));
      }
    }
    return values;
  }

  std::unique_ptr<testing::SessionHubWindow> w;
  std::unique_ptr<testing::ScreenshotWindow> screen;
};

TEST_F(SessionDialogsScreenshotTest, PasswordDialogWithTheAccountPart) {
  w->msgbox(QStringLiteral("session-login-password"), QString(), QString());
  ASSERT_TRUE(pumpUntil([&] { return w->top() != nullptr; }));
  const QImage shot = shoot("session_password_dialog");
  ASSERT_NE(content(), nullptr);
  // An upper bound, not an exact width, so a narrower dialog passes as well.
  EXPECT_LE(content()->width(), 500);
  EXPECT_NE(content()->findChild<QWidget*>(QStringLiteral("OsUsernameField")), nullptr);
  EXPECT_NE(content()->findChild<QWidget*>(QStringLiteral("PasswordField")), nullptr);
  // The filled "OK" in the accent colour, white around the content.
  QPushButton* ok = w->button(QStringLiteral("OK"));
  // Sampled 3 pixels below the top edge in the middle, above the label and the icon, so that the
  // fill is read and not the text. A channel distance of up to 8 is allowed.
  EXPECT_LE(channelDistance(at(shot, ok, QPoint(ok->width() / 2, 3)), 0xFFF64908), 8);
  EXPECT_EQ(at(shot, w->top(), QPoint(w->top()->width() - 30, 30)), 0xFFFFFFFFu);
  // Its check mark in the button's white text; on a light button it turns dark.
  EXPECT_LE(channelDistance(iconInk(ok), 0xFFFFFFFF), 8);
  // Changes the button's colours after it was drawn, to show that the icon follows the current
  // text colour and is not fixed at white.
  ok->setStyleSheet(QStringLiteral("QPushButton { background: #EEEEEE; color: #202020; }"));
  // Lets the pending style and paint events run before the icon is read again.
  QCoreApplication::processEvents();
  EXPECT_LE(channelDistance(iconInk(ok), 0xFF202020), 8);
}

// The refusal of an empty user name reads as an error: its text is red.
TEST_F(SessionDialogsScreenshotTest, EmptyUsernameErrorShowsInTheErrorColour) {
  w->msgbox(QStringLiteral("session-login-password"), QString(), QString());
  ASSERT_TRUE(pumpUntil([&] { return w->top() != nullptr; }));
  QTest::mouseClick(w->button(QStringLiteral("OK")), Qt::LeftButton);
  auto* error = w->top()->findChild<QLabel*>(QStringLiteral("FieldError"));
  ASSERT_NE(error, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return error->isVisible(); }));
  const QImage shot = shoot("session_password_empty_username");
  // Glyph edges are blended with the background, so pixels are counted rather than one being
  // sampled. A pixel such as (200, 40, 40) counts as red and (60, 60, 60) as grey; the white
  // ground (255, 255, 255) is neither.
  int red = 0;
  int grey = 0;
  for (int y = 0; y < error->height(); ++y) {
    for (int x = 0; x < error->width(); ++x) {
      const QRgb c = at(shot, error, QPoint(x, y));
      if (qRed(c) > 120 && qRed(c) - qGreen(c) > 60)
        ++red;
      else if (qRed(c) < 150 && std::abs(qRed(c) - qGreen(c)) < 12)
        ++grey;
    }
  }
  EXPECT_GT(red, 10);
  // Not one dark neutral pixel may remain, which rules out a line drawn partly in the normal text
  // colour.
  EXPECT_EQ(grey, 0);
  // The dialog grew for the line: no bar, and the last check box is drawn
  // whole inside the dialog (its box in the text colour at its start).
  auto* scroll = w->top()->findChild<QScrollArea*>(QStringLiteral("DialogScroll"));
  ASSERT_NE(scroll, nullptr);
  EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
  const auto boxes = w->top()->findChildren<QCheckBox*>();
  ASSERT_FALSE(boxes.isEmpty());
  QCheckBox* last = boxes.back();
  // The box's rectangle in the viewport's coordinates; containing all of it means that no edge is
  // scrolled out or cut off.
  const QRect inViewport(last->mapTo(scroll->viewport(), QPoint()), last->size());
  EXPECT_TRUE(scroll->viewport()->rect().contains(inViewport));
  // Geometry cannot tell whether the box was painted, so its dark pixels are counted in the shot
  // too.
  int ink = 0;
  for (int y = 0; y < last->height(); ++y) {
    for (int x = 0; x < last->width(); ++x)
      ink += qGray(at(shot, last, QPoint(x, y))) < 140 ? 1 : 0;
  }
  EXPECT_GT(ink, 20);
}

// The elevation request's first choice carries a wrapped note under its
// title: the row grows to hold it rather than cutting its second line.
TEST_F(SessionDialogsScreenshotTest, ElevationChoicesShowTheirWholeTexts) {
  w->msgbox(QStringLiteral("on-uac"), QStringLiteral("Prompt"), QStringLiteral("blocked"));
  // Each step waits for a button of the dialog it needs, because clicking a null button would
  // crash the test instead of failing it.
  ASSERT_TRUE(pumpUntil([&] { return w->button(QStringLiteral("Request Elevation")) != nullptr; }));
  QTest::mouseClick(w->button(QStringLiteral("Request Elevation")), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return w->button(QStringLiteral("Cancel")) != nullptr; }));
  // The picture is taken but not sampled; the checks below rest on the widgets' geometry.
  shoot("session_request_elevation");
  const auto labels = w->top()->findChildren<QLabel*>();
  int checked = 0;
  for (QLabel* label : labels) {
    // Looks at visible, non-empty labels that wrap, as their height depends on the width they were
    // given.
    if (!label->isVisible() || label->text().isEmpty() || !label->wordWrap()) continue;
    ++checked;
    // The height the text takes when wrapped at the label's present width; a shorter label would
    // lose its last line.
    const int needed = label->heightForWidth(label->width());
    EXPECT_GE(label->height(), needed) << label->text().toStdString();
    // Nothing above clips it either.
    for (QWidget* up = label->parentWidget(); up && up != w->top(); up = up->parentWidget()) {
      // Uses the needed height and not the actual one, and repeats the check for each parent below
      // the dialog: a label can be tall enough itself and still be cut by a shorter row around it.
      const QRect inUp(label->mapTo(up, QPoint(0, 0)), QSize(label->width(), needed));
      EXPECT_TRUE(up->rect().contains(inUp))
          << label->text().toStdString() << " in " << up->metaObject()->className();
    }
  }
  // Keeps the test from passing on an empty loop if the labels were renamed, hidden or no longer
  // wrapped.
  EXPECT_GE(checked, 2);
}

TEST_F(SessionDialogsScreenshotTest, SecondRelayHintWithItsGreenButton) {
  w->msgbox(QStringLiteral("relay-hint2"), QStringLiteral("Connection Error"),
            QStringLiteral("Failed to connect to the peer directly"));
  const QImage shot = shoot("session_relay_hint2");
  EXPECT_LE(content()->width(), 500);
  QPushButton* relay = w->button(QStringLiteral("Connect via relay"));
  ASSERT_NE(relay, nullptr);
  // Read 6 pixels from the left edge at half height, beside the label, so that the green fill is
  // measured and not the white text.
  EXPECT_LE(channelDistance(at(shot, relay, QPoint(6, relay->height() / 2)), 0xFF4CAF50), 8);
  QPushButton* close = w->button(QStringLiteral("Close"));
  // Both positions are mapped to the dialog first, which keeps them comparable even if the buttons
  // have different parents.
  EXPECT_LT(close->mapTo(w->top(), QPoint()).x(), relay->mapTo(w->top(), QPoint()).x());
}

TEST_F(SessionDialogsScreenshotTest, NoteAskedForWhenTheUserCloses) {
  // The option and the canned answers have to be in place before clientClose runs, since they make
  // closing stop for a note first.
  standin::setOption(standin::OptionStore::Local, "allow-ask-for-note", "Y");
  standin::answer("session_get_audit_server_sync", "http://127.0.0.1:1/conn");
  standin::answer("session_get_audit_guid", "guid-1");
  standin::answer("will_session_close_close_session", true);
  models::clientClose(*w->hub, w->hub->sessionId());
  ASSERT_TRUE(pumpUntil([&] { return w->top() != nullptr; }));
  auto* note = w->top()->findChild<QWidget*>(QStringLiteral("NoteField"));
  ASSERT_NE(note, nullptr);
  // The typed text lets the picture show a filled field; it is short enough to leave the lower
  // right corner, sampled below, empty.
  QTest::keyClicks(note, QStringLiteral("Fixed the printer"));
  const QImage shot = shoot("session_close_note");
  EXPECT_EQ(note->width(), 350);
  EXPECT_LE(content()->width(), 500);
  std::vector<QString> labels;
  for (auto* b : w->buttons()) labels.push_back(b->text());
  // Checks the order as well as the labels: OK stands before Cancel here.
  EXPECT_EQ(labels, (std::vector<QString>{QStringLiteral("OK"), QStringLiteral("Cancel")}));
  EXPECT_EQ(at(shot, note, QPoint(note->width() - 10, note->height() - 10)), 0xFFFFFFFFu);
}

TEST_F(SessionDialogsScreenshotTest, CustomQualityWithItsTwoSliders) {
  standin::answer("main_is_using_public_server", false);
  // The quality arrives as a list holding the single number 70 and the frame rate as the text
  // "24"; both sliders must show these values below.
  standin::answer("session_get_custom_image_quality",
                  standin::Value(standin::Value::Int32List{{70}}));
  standin::answer("session_get_option", "24");
  // The dialog runs as a spawned task that nothing here awaits, hence the wait for its widget. The
  // task is given a HubRef rather than the bare hub.
  bridge::spawn(models::customImageQualityDialog(models::HubRef(w->hub.get()), w->hub->sessionId(),
                                                 QStringLiteral("p1")),
                "quality");
  ASSERT_TRUE(pumpUntil([&] { return w->top() != nullptr; }));
  const QImage shot = shoot("session_custom_quality");
  auto* quality = w->top()->findChild<QSlider*>(QStringLiteral("quality-slider"));
  auto* fps = w->top()->findChild<QSlider*>(QStringLiteral("fps-slider"));
  ASSERT_TRUE(quality && fps);
  EXPECT_EQ(quality->value(), 70);
  // Higher qualities are offered behind "More": up to 100 until it is on.
  EXPECT_EQ(quality->maximum(), 100);
  ASSERT_NE(w->top()->findChild<QCheckBox*>(QStringLiteral("quality-more")), nullptr);
  EXPECT_EQ(fps->value(), 24);
  EXPECT_LE(content()->width(), 500);
  EXPECT_EQ(at(shot, w->top(), QPoint(w->top()->width() - 30, 30)), 0xFFFFFFFFu);
  // A moved slider reports after a second of quiet.
  standin::clearJournal();
  // 80 differs from the shown 70, so the slider emits valueChanged just as it does for a drag.
  quality->setValue(80);
  // The clock is moved by hand, which makes the edge exact: nothing is sent at 999 ms, and one
  // more millisecond completes the second.
  w->window->clock->advance(999);
  pumpPending();
  EXPECT_TRUE(sentQualities().empty());
  w->window->clock->advance(1);
  pumpPending();
  // A single entry: the start value 70 is not reported, and 80 is not sent twice.
  EXPECT_EQ(sentQualities(), (std::vector<int64_t>{80}));
}

TEST_F(SessionDialogsScreenshotTest, PrintJobWithTwelvePrinters) {
  QStringList names;
  std::string json = "[";
  for (int i = 1; i <= 12; ++i) {
    // Writes the comma before each name but the first, giving ["Printer 1","Printer 2", ...]
    // without a trailing comma.
    json += (i > 1 ? "," : "") + std::string("\"Printer ") + std::to_string(i) + "\"";
  }
  json += "]";
  standin::answer("main_get_printer_names", json);
  // Presets the choice of a named printer, so the dialog must open with "Printer 3" already
  // selected.
  standin::setOption(standin::OptionStore::Local, "printer-incomming-job-action", "selected");
  standin::setOption(standin::OptionStore::Local, "printer-selected-name", "Printer 3");
  w->hub->ffiModel->handlePrinterRequest(
      bridge::EventMap::fromTexts({{QStringLiteral("id"), QStringLiteral("1")},
                                   {QStringLiteral("path"), QStringLiteral("/tmp/j.pdf")}}),
      w->hub->sessionId());
  const QImage shot = shoot("session_print_job");
  auto* list = w->top()->findChild<QListWidget*>(QStringLiteral("PrinterList"));
  ASSERT_NE(list, nullptr);
  // The list keeps this height although it holds twelve rows.
  EXPECT_EQ(list->height(), 240);
  EXPECT_EQ(list->count(), 12);
  EXPECT_LE(content()->width(), 500);
  // The selected printer's row is tinted with the accent, the others are not.
  QWidget* viewport = list->viewport();
  // Rows count from zero, so item 2 is "Printer 3".
  const QRect third = list->visualItemRect(list->item(2));
  // Taken near the row's right end, clear of the printer's name.
  const QRgb tinted = at(shot, viewport, QPoint(third.right() - 10, third.center().y()));
  const QRect first = list->visualItemRect(list->item(0));
  const QRgb plain = at(shot, viewport, QPoint(first.right() - 10, first.center().y()));
  // Compares channels rather than an exact colour: the orange accent has far more red than blue,
  // while on plain white the two are equal.
  EXPECT_GT(qRed(tinted), qBlue(tinted) + 40);
  EXPECT_LE(channelDistance(plain, 0xFFFFFFFF), 8);
}

}  // namespace
}  // namespace tellmora::common
