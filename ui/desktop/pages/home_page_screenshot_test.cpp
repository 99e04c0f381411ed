// The main window as the host opens it, under a virtual X server: the home
// page with the own ID, the one-time password and the status line, with a
// missing permission, and with the service stopped. PNGs go to
// ZEL_SCREENSHOT_DIR.
#include "main.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "common/widgets/testing/screenshot_window.h"
#include "desktop/pages/connection_page.h"
#include "desktop/pages/desktop_home_page.h"
#include "desktop/widgets/tab_strip.h"
#include "plugin/plugin_ui_manager.h"
#include "recording_host.h"
#include "standin_core.h"
#include "testing/raw_keys.h"
#include "testing/screenshot.h"
#include "testing/user_input.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace tellmora {
namespace {

using tellmora::testing::probeAt;

using tellmora::common::testing::channelDistance;

// Colours differ by at most `tolerance` per channel.
bool near(QRgb a, QRgb b, int tolerance = 6) { return channelDistance(a, b) <= tolerance; }

// Some pixel of the widget's area differs clearly from its top-left corner.
bool hasInk(const QImage& image, QWidget* root, QWidget* widget, int tolerance = 60) {
  const QRgb background = probeAt(image, root, widget, QPoint(1, 1));
  for (int y = 2; y < widget->height() - 2; ++y) {
    for (int x = 2; x < widget->width() - 2; ++x) {
      if (!near(probeAt(image, root, widget, QPoint(x, y)), background, tolerance)) return true;
    }
  }
  return false;
}

class HomeScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
  }
  void TearDown() override {
    window.reset();
    bridge::testing::pumpPending();
    standin::reset();
  }

  template <class T = QWidget>
  T* child(const char* name) {
    return window->root().findChild<T*>(QString::fromLatin1(name));
  }

  // Starts the main window for real, waits until its ID and password show.
  QImage startAndGrab(const QString& name, const QString& password = QString()) {
    StartOptions options;
    options.host = &host;
    options.device = std::make_unique<bridge::testing::FixedDeviceInfo>();
    window = startWindow({}, std::move(options));
    EXPECT_TRUE(bridge::testing::pumpUntil([&] { return window->startupDone(); }));
    window->root().resize(1000, 640);
    EXPECT_TRUE(bridge::testing::pumpUntil([&] {
      auto* id = child<QLineEdit>("home-id-field");
      auto* shown = child<QLineEdit>("home-password-field");
      auto* status = child<QWidget>("online-status-text");
      return id && id->text() == QStringLiteral("100 200 300") && shown && status &&
             (password.isEmpty() ? shown->text() != QStringLiteral("Generating ...")
                                 : shown->text() == password);
    }));
    // One poll of the status line has run.
    bridge::testing::pumpUntil([] { return false; }, 1200);
    const QImage image = tellmora::testing::grabWindow(&window->root());
    tellmora::testing::saveScreenshot(image, name);
    return image;
  }

  // The main window shown and active, as a user has it in front of them.
  bool showActive() {
    QWidget* root = &window->root();
    root->show();
    root->activateWindow();
    return QTest::qWaitForWindowActive(root);
  }

  standin::host::RecordingHost host;
  std::unique_ptr<AppWindow> window;
};

TEST_F(HomeScreenshotTest, AtStartTheIdPasswordAndAGreenStatusShow) {
  const QImage image = startAndGrab(QStringLiteral("main_home"));
  QWidget* root = &window->root();
  auto* bar = child("home-accent-bar");
  ASSERT_TRUE(bar);
  EXPECT_EQ(probeAt(image, root, bar, QPoint(1, 8)), 0xFFF64908u);
  auto* status = child<desktop::OnlineStatusWidget>("online-status");
  ASSERT_TRUE(status);
  EXPECT_EQ(probeAt(image, root, status, QPoint(18, status->height() / 2)), 0xFF32BEA6u);
  auto* divider = child("home-divider");
  ASSERT_TRUE(divider);
  EXPECT_EQ(divider->mapTo(root, QPoint(0, 0)).x(), 200);
  EXPECT_NE(probeAt(image, root, divider, QPoint(0, 300)),
            probeAt(image, root, divider, QPoint(-3, 300)));
  EXPECT_FALSE(child("home-card"));
  // Only the home tab: the tab strip is not shown.
  auto* strip = window->root().findChild<desktop::TabStrip*>();
  EXPECT_TRUE(!strip || !strip->isVisible());
}

// A ten-character one-time password shows whole on the board: the field is
// as wide as its text, none of it scrolled out of sight.
TEST_F(HomeScreenshotTest, ATenCharacterPasswordShowsWhole) {
  standin::setOption(standin::OptionStore::Machine, "temporary-password-length", "10");
  startAndGrab(QStringLiteral("main_home_password_10"));
  auto* field = child<QLineEdit>("home-password-field");
  ASSERT_NE(field, nullptr);
  ASSERT_EQ(field->text().size(), 10);
  const QImage image = tellmora::testing::grabWindow(&window->root());
  tellmora::testing::saveScreenshot(image, QStringLiteral("main_home_password_10"));
  // The whole text fits in the field's own width, drawn from its start.
  EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(field->text()));
  // Ink runs from near the field's start to near the width the text needs.
  const QRgb ground = probeAt(image, &window->root(), field, QPoint(field->width() - 1, 1));
  int first = -1, last = -1;
  for (int x = 0; x < field->width(); ++x) {
    for (int y = 0; y < field->height(); ++y) {
      if (channelDistance(probeAt(image, &window->root(), field, QPoint(x, y)), ground) > 80) {
        if (first < 0) first = x;
        last = x;
      }
    }
  }
  EXPECT_GE(first, 0);
  EXPECT_LT(first, 8);
  EXPECT_GT(last - first, field->fontMetrics().horizontalAdvance(field->text()) * 8 / 10);
}

TEST_F(HomeScreenshotTest, RegisteredPluginEntryShowsAsARowWithAChevron) {
  startAndGrab(QStringLiteral("main_home_before_entry"));
  plugin::pluginUiManager(window->context()).registerEntry({QStringLiteral("Demo entry"), 1, 0});
  auto* home = window->root().findChild<desktop::DesktopHomePage*>();
  ASSERT_TRUE(home);
  Q_EMIT home->state().rebuildRequested();
  QWidget* row = nullptr;
  ASSERT_TRUE(bridge::testing::pumpUntil(
      [&] { return (row = child("plugin-entry")) && row->isVisible(); }));
  bridge::testing::pumpUntil([] { return false; }, 200);
  const QImage image = tellmora::testing::grabWindow(&window->root());
  tellmora::testing::saveScreenshot(image, QStringLiteral("main_home_plugin_entry"));
  EXPECT_EQ(row->height(), 25);
  auto* chevron = row->findChild<QWidget*>(QStringLiteral("plugin-entry-chevron"));
  ASSERT_TRUE(chevron);
  EXPECT_EQ(chevron->mapTo(row, QPoint(chevron->width(), 0)).x(), row->width());
  EXPECT_TRUE(hasInk(image, &window->root(), chevron));
  EXPECT_TRUE(hasInk(image, &window->root(),
                     row->findChild<QWidget*>(QStringLiteral("plugin-entry-title"))));
}

TEST_F(HomeScreenshotTest, OutgoingOnlyHasNoBoardsAndAGearAtTheBottomStart) {
  standin::setBuildFlag("is_outgoing_only", true);
  StartOptions options;
  options.host = &host;
  options.device = std::make_unique<bridge::testing::FixedDeviceInfo>();
  window = startWindow({}, std::move(options));
  ASSERT_TRUE(bridge::testing::pumpUntil([&] { return window->startupDone(); }));
  window->root().resize(1000, 640);
  QToolButton* gear = nullptr;
  ASSERT_TRUE(bridge::testing::pumpUntil(
      [&] { return (gear = child<QToolButton>("home-outgoing-settings")) && gear->isVisible(); }));
  bridge::testing::pumpUntil([] { return false; }, 300);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  gear = child<QToolButton>("home-outgoing-settings");  // the pane was rebuilt meanwhile
  ASSERT_TRUE(gear);
  QWidget* root = &window->root();
  const QImage image = tellmora::testing::grabWindow(root);
  tellmora::testing::saveScreenshot(image, QStringLiteral("main_home_outgoing_only"));
  EXPECT_FALSE(child("home-id-board"));
  EXPECT_FALSE(child("online-status"));
  auto* pane = child("home-left-pane");
  ASSERT_TRUE(pane);
  const QPoint at = gear->mapTo(pane, QPoint(0, gear->height()));
  EXPECT_EQ(at.x(), 12);
  EXPECT_EQ(pane->height() - at.y(), 6);
  EXPECT_TRUE(hasInk(image, root, gear, 30));  // half-transparent grey until hovered
}

TEST_F(HomeScreenshotTest, MissingScreenRecordingShowsTheGradientCard) {
  standin::LocalSystem local;
  local.canScreenRecording = false;
  standin::setLocalSystem(local);
  const QImage image = startAndGrab(QStringLiteral("main_home_permission"));
  // The start-up pop-up over the page, and the page's own card behind it.
  auto* popup = child("home-startup-card");
  ASSERT_TRUE(popup);
  auto* card = popup->findChild<QWidget*>(QStringLiteral("home-card"));
  ASSERT_TRUE(card);
  EXPECT_EQ(popup->size(), QSize(450, 220));
  EXPECT_TRUE(child("home-left-column")->findChild<QWidget*>(QStringLiteral("home-card")));
  QWidget* root = &window->root();
  // Centred on the window, not on the page it covers.
  const QRect shown(popup->mapTo(root, QPoint(0, 0)), popup->size());
  EXPECT_LE(std::abs(shown.center().x() - root->rect().center().x()), 1)
      << shown.x() << "," << shown.y();
  EXPECT_LE(std::abs(shown.center().y() - root->rect().center().y()), 1)
      << shown.x() << "," << shown.y();
  // Corners rounded with radius 24: the corner pixel shows the dimmed page
  // behind, a point on the diagonal just inside the curve shows the card.
  EXPECT_EQ(card->mapTo(popup, QPoint(0, 0)), QPoint(0, 0));
  EXPECT_EQ(card->size(), popup->size());
  const QRgb behind = probeAt(image, root, popup, QPoint(-3, 3));
  for (const QPoint corner : {QPoint(2, 2), QPoint(447, 2), QPoint(2, 217), QPoint(447, 217)}) {
    EXPECT_TRUE(near(probeAt(image, root, popup, corner), behind))
        << corner.x() << "," << corner.y() << " " << std::hex
        << probeAt(image, root, popup, corner);
  }
  // 24 - 24/sqrt(2) = 7: a point at (9, 9) from a corner is inside the curve;
  // with a small radius (6, 6) is inside too, so probe just outside at (5, 5).
  for (const QPoint outside : {QPoint(5, 5), QPoint(444, 5), QPoint(5, 214), QPoint(444, 214)}) {
    EXPECT_TRUE(near(probeAt(image, root, popup, outside), behind, 40))
        << outside.x() << "," << outside.y();
  }
  EXPECT_FALSE(near(probeAt(image, root, popup, QPoint(10, 10)), behind, 40));
  const int y = card->height() / 2;
  EXPECT_TRUE(near(probeAt(image, root, card, QPoint(3, y)), 0xFFE242BC))
      << std::hex << probeAt(image, root, card, QPoint(3, y));
  EXPECT_TRUE(near(probeAt(image, root, card, QPoint(card->width() - 4, y)), 0xFFF4727C))
      << std::hex << probeAt(image, root, card, QPoint(card->width() - 4, y));
}

TEST_F(HomeScreenshotTest, StoppedServiceShowsOrangeAndADash) {
  standin::setOption(standin::OptionStore::Machine, "stop-service", "Y");
  const QImage image = startAndGrab(QStringLiteral("main_home_stopped"), QStringLiteral("-"));
  auto* status = child<desktop::OnlineStatusWidget>("online-status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(bridge::testing::pumpUntil([&] { return status->state().serviceStopped(); }));
  const QImage again = tellmora::testing::grabWindow(&window->root());
  tellmora::testing::saveScreenshot(again, QStringLiteral("main_home_stopped"));
  EXPECT_EQ(probeAt(again, &window->root(), status, QPoint(18, status->height() / 2)), 0xFFF5853Bu);
  EXPECT_TRUE(child("online-status-start")->isVisible());
  (void)image;
}

TEST_F(HomeScreenshotTest, PasswordDialogChipsTurnGreenWithAGoodPassword) {
  startAndGrab(QStringLiteral("main_home_before_dialog"));
  auto* change = child<QToolButton>("home-password-change");
  ASSERT_TRUE(change);
  change->click();  // the settings tab, on its Security page
  QPushButton* set = nullptr;
  ASSERT_TRUE(bridge::testing::pumpUntil([&] {
    return (set = child<QPushButton>("settings-set-permanent-password")) && set->isVisible();
  }));
  const QImage two = tellmora::testing::grabWindow(&window->root());
  tellmora::testing::saveScreenshot(two, QStringLiteral("main_settings_security"));
  // Two tabs: the strip shows both labels.
  auto* strip = window->root().findChild<desktop::TabStrip*>();
  ASSERT_TRUE(strip);
  EXPECT_TRUE(strip->isVisible());
  for (const char* name : {"tab-Home", "tab-Settings"}) {
    auto* tab = child(name);
    ASSERT_TRUE(tab) << name;
    EXPECT_GE(strip->width(), tab->x() + tab->width()) << name;
    EXPECT_TRUE(hasInk(two, &window->root(), tab)) << name;
  }
  set->click();
  QWidget* dialog = nullptr;
  ASSERT_TRUE(bridge::testing::pumpUntil(
      [&] { return (dialog = child("set-password-content")) && dialog->isVisible(); }));
  bridge::testing::pumpUntil([] { return false; }, 300);
  auto chips = dialog->findChildren<QLabel*>(QStringLiteral("password-rule"));
  ASSERT_EQ(chips.size(), 4);
  QImage empty = tellmora::testing::grabWindow(&window->root());
  tellmora::testing::saveScreenshot(empty, QStringLiteral("password_dialog_empty"));
  for (auto* chip : chips)
    EXPECT_EQ(probeAt(empty, &window->root(), chip, QPoint(3, chip->height() / 2)), 0xFFF7CDE8u);

  auto* field =
      dialog->findChild<QWidget*>(QStringLiteral("password-field"))->findChild<QLineEdit*>();
  ASSERT_TRUE(field);
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  field->setText(QStringLiteral("Abcdefg1"));
  bridge::testing::pumpUntil([] { return false; }, 300);
  QImage good = tellmora::testing::grabWindow(&window->root());
  tellmora::testing::saveScreenshot(good, QStringLiteral("password_dialog_good"));
  for (auto* chip : chips)
    EXPECT_EQ(probeAt(good, &window->root(), chip, QPoint(3, chip->height() / 2)), 0xFFD0F7EDu);
}

// At start the keys go to the ID field: a typed blank does not press the
// title row's gear (it opened Settings).
TEST_F(HomeScreenshotTest, TypingAtStartGoesToTheIdField) {
  startAndGrab(QStringLiteral("home_start_focus"));
  QWidget* root = &window->root();
  ASSERT_TRUE(showActive());
  auto* page = root->findChild<desktop::ConnectionPage*>();
  ASSERT_TRUE(page);
  EXPECT_EQ(QApplication::focusWidget(), page->field());
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" 12"));
  bridge::testing::pumpPending();
  EXPECT_EQ(page->field()->text().remove(QLatin1Char(' ')), QStringLiteral("12"));
  EXPECT_EQ(child<QWidget>("settings-tab-General"), nullptr);
}

// The core's error text is outside text: markup shows as written, the line
// break stays a break, a direction override is dropped, the card stays in its
// column.
TEST_F(HomeScreenshotTest, CoreErrorCardShowsItsTextPlain) {
  standin::setCoreError("<b>x</b>\nreport\u202Etxt.exe");
  startAndGrab(QStringLiteral("main_home_error_card_before"));
  QLabel* content = nullptr;
  ASSERT_TRUE(bridge::testing::pumpUntil(
      [&] { return (content = child<QLabel>("home-card-content")) && content->isVisible(); }));
  bridge::testing::pumpUntil([] { return false; }, 300);
  content = child<QLabel>("home-card-content");  // rebuilt meanwhile
  QWidget* root = &window->root();
  const QImage image = tellmora::testing::grabWindow(root);
  tellmora::testing::saveScreenshot(image, QStringLiteral("main_home_error_card"));
  EXPECT_EQ(content->textFormat(), Qt::PlainText);
  EXPECT_EQ(content->text(), QStringLiteral("<b>x</b>\nreporttxt.exe"));
  // Drawn: the first line is the literal "<b>x</b>" in white, as wide as
  // its characters (markup would draw a bold "x" followed by the next words).
  const QFontMetrics metrics = content->fontMetrics();
  const QRect first(content->contentsRect().left(), content->contentsRect().top(),
                    content->contentsRect().width(), metrics.lineSpacing());
  int left = content->width(), right = -1;
  for (int y = first.top(); y <= first.bottom(); ++y) {
    for (int x = 0; x < content->width(); ++x) {
      const QRgb p = probeAt(image, root, content, QPoint(x, y));
      if (std::min({qRed(p), qGreen(p), qBlue(p)}) > 200) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  ASSERT_GE(right, left);
  EXPECT_NEAR(right - left + 1, metrics.horizontalAdvance(QStringLiteral("<b>x</b>")), 6);
  // Two lines, inside the card, inside the left column.
  EXPECT_GE(content->height(), 2 * metrics.lineSpacing());
  auto* card = child("home-card");
  auto* column = child("home-left-column");
  ASSERT_TRUE(card && column);
  EXPECT_LE(content->mapTo(card, QPoint(content->width(), 0)).x(), card->width());
  EXPECT_LE(card->mapTo(column, QPoint(card->width(), 0)).x(), column->width());
}

// Dark chosen in the settings and back on Home: the left pane is dark like
// the rest of the window, so its light text reads.
TEST_F(HomeScreenshotTest, TheLeftPaneFollowsTheThemeChosenInTheSettings) {
  startAndGrab(QStringLiteral("main_home_light"));
  QWidget* root = &window->root();
  ASSERT_TRUE(showActive());
  const auto paneGround = [&](const QImage& image) {
    QWidget* pane = child("home-left-pane");
    return pane ? probeAt(image, root, pane, QPoint(pane->width() - 4, 4)) : 0u;
  };
  EXPECT_GT(qGray(paneGround(tellmora::testing::grabWindow(root))), 200);

  auto* change = child<QToolButton>("home-password-change");
  ASSERT_TRUE(change);
  tellmora::testing::click(change);
  ASSERT_TRUE(bridge::testing::pumpUntil([&] { return child("settings-tab-General") != nullptr; }));
  tellmora::testing::click(child("settings-tab-General"));
  QLabel* dark = nullptr;
  ASSERT_TRUE(bridge::testing::pumpUntil([&] {
    for (auto* label : root->findChildren<QLabel*>()) {
      if (label->text() == QLatin1String("Dark") && label->isVisible()) dark = label;
    }
    return dark != nullptr;
  }));
  tellmora::testing::click(dark);
  desktop::TabItem* home = nullptr;
  for (auto* tab : root->findChildren<desktop::TabItem*>()) {
    if (tab->index() == 0) home = tab;
  }
  ASSERT_TRUE(home);
  tellmora::testing::click(home);
  ASSERT_TRUE(bridge::testing::pumpUntil([&] {
    QWidget* pane = child("home-left-pane");
    return pane && pane->isVisible();
  }));
  bridge::testing::pumpUntil([] { return false; }, 100);
  const QImage image = tellmora::testing::grabWindow(root);
  tellmora::testing::saveScreenshot(image, QStringLiteral("main_home_dark"));
  EXPECT_LT(qGray(paneGround(image)), 60) << std::hex << paneGround(image);
  auto* id = child<QLineEdit>("home-id-field");
  ASSERT_TRUE(id);
  EXPECT_GT(qGray(id->palette().color(QPalette::Text).rgb()), 150);
  // The empty recent list's tip is drawn light as well.
  auto* tip = child<QLabel>("EmptyTip");
  ASSERT_TRUE(tip && tip->isVisible());
  int brightest = 0;
  for (int y = 0; y < tip->height(); ++y) {
    for (int x = 0; x < tip->width(); ++x)
      brightest = std::max(brightest, qGray(probeAt(image, root, tip, QPoint(x, y))));
  }
  EXPECT_GT(brightest, 150);
}

// Every key the main window and its settings pages translate has an English
// text: none shows as a raw key. A key looks like one (an underscore, or a
// small first letter); English text passes through as it stands.
TEST_F(HomeScreenshotTest, NoRawKeysInTheMainWindowAndTheSettingsPages) {
  standin::enableJournal(true);
  startAndGrab(QStringLiteral("raw_keys_home"));
  QWidget* root = &window->root();
  ASSERT_TRUE(showActive());
  auto* change = child<QToolButton>("home-password-change");
  ASSERT_TRUE(change);
  tellmora::testing::click(change);
  ASSERT_TRUE(bridge::testing::pumpUntil([&] { return child("settings-tab-General") != nullptr; }));
  QStringList tabs;
  for (QWidget* tab : root->findChildren<QWidget*>()) {
    if (tab->objectName().startsWith(QStringLiteral("settings-tab-")) &&
        tab->objectName() != QStringLiteral("settings-tab-column")) {
      tabs << tab->objectName();
    }
  }
  ASSERT_GE(tabs.size(), 4);
  for (const QString& name : tabs) {
    QWidget* tab = root->findChild<QWidget*>(name);
    ASSERT_TRUE(tab) << name.toStdString();
    tellmora::testing::click(tab);
    bridge::testing::pumpUntil([] { return false; }, 200);
    tellmora::testing::saveScreenshot(tellmora::testing::grabWindow(root),
                                      QStringLiteral("raw_keys_") + name);
  }
  const tellmora::testing::TranslateCalls calls = tellmora::testing::translateCalls();
  EXPECT_TRUE(calls.raw.empty()) << calls.rawList();
  // The pages were there: their keys were asked for.
  EXPECT_TRUE(calls.asked.count("Security") && calls.asked.count("About")) << calls.asked.size();
  EXPECT_GT(calls.asked.size(), 100u);
}

}  // namespace
}  // namespace tellmora
