// The plugin framework end to end on the stand-in core: a remote session's
// display-menu entries from the simulated plugin with their round trips, the
// main window's plugin list and home-page entry, and the plugins page.
#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "common/widgets/testing/widget_test_window.h"
#include "main.h"
#include "models/model.h"
#include "models/session_dialogs.h"
#include "models/testing/hub_testing.h"
#include "plugin/plugin_hooks.h"
#include "plugin/plugin_manager.h"
#include "plugin/plugin_manager_page.h"
#include "plugin/plugin_menu_entries.h"
#include "plugin/plugin_ui_manager.h"
#include "recording_host.h"
#include "standin_core.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tellmora::plugin {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;

// The expected event texts below spell this id out, so both must change together.
const QString kPeer = QStringLiteral("987654321");

std::vector<std::string> received() {
  std::vector<std::string> out;
  // Puts peer and JSON into one string, so a single comparison checks the receiver, the field
  // order and the exact bytes.
  for (const auto& e : standin::receivedPluginEvents()) out.push_back(e.peer + " " + e.bytes);
  return out;
}

class PluginViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::testing::widgetApp();
    standin::reset();
    standin::setSimulatedPlugins({standin::demoPlugin()});
  }
  void TearDown() override {
    entries.reset();
    hub.reset();
    window.reset();
    app.reset();
    pumpPending();
    standin::reset();
  }
  // A remote window's session with the simulated peer, the plugins synced.
  void connect() {
    window = bridge::testing::startWindow(bridge::DesktopType::remote,
                                          bridge::testing::TestWindowOptions{.windowId = 1});
    installPluginHooks(*window);
    models::testing::initSharedStates(*window, kPeer);
    hub = std::make_unique<models::FFI>(*window);
    hub->start(kPeer, {});
    // ASSERT_TRUE returns from the function it stands in, so this helper must return void. The
    // plugin sync is requested only once the peer's information has arrived.
    ASSERT_TRUE(pumpUntil([&] { return hub->ffiModel->peerInfo().infoReceived(); }));
    bridge::testing::await(window->bind().pluginSyncUi(QStringLiteral("remote")));
    // Handles what the sync queued, so the descriptions are in the models before a test builds its
    // menu.
    pumpPending();
  }
  template <class T>
  T* only(const char* name) {
    const auto found = entries->findChildren<T*>(QString::fromLatin1(name));
    // Null for no match and for several, so a check of the pointer also proves that exactly one
    // such widget exists.
    return found.size() == 1 ? found[0] : nullptr;
  }
  void settle() {
    pumpPending();
    // Ordinary event processing outside a running event loop leaves deleteLater() objects alive.
    // Sending their delete events here keeps replaced widgets from being counted by only().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<models::FFI> hub;
  std::unique_ptr<QWidget> entries;
  std::unique_ptr<AppWindow> app;
  standin::host::RecordingHost host;
};

TEST_F(PluginViewsTest, DisplayMenuEntriesSendTheirEventsAndFollowTheReportedValue) {
  connect();
  entries.reset(buildPluginMenuEntries(*window, kPeer));
  ASSERT_TRUE(entries);
  auto* button = only<QPushButton>("plugin-menu-button");
  auto* box = only<QCheckBox>("plugin-menu-checkbox");
  ASSERT_TRUE(button && box);
  EXPECT_EQ(button->text(), QStringLiteral("Say hello"));
  EXPECT_EQ(box->text(), QStringLiteral("Keep awake"));
  EXPECT_FALSE(box->isChecked());

  // The click asks for the opposite of the shown state, so the event below carries "1" while the
  // box itself stays unchecked.
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_FALSE(box->isChecked());  // until the plugin reports it
  settle();
  EXPECT_EQ(
      received(),
      std::vector<std::string>{
          "987654321 "
          R"({"id":"p","name":"Demo","location":"client|remote|toolbar|display","key":"k","value":"1","action":""})"});
  // Looked up again, because the entries may have been rebuilt during settle() and the earlier
  // pointer may be gone.
  box = only<QCheckBox>("plugin-menu-checkbox");
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->isChecked());

  QTest::mouseClick(only<QPushButton>("plugin-menu-button"), Qt::LeftButton);
  settle();
  // The list keeps growing through the test: index 0 is still the check box's event and index 1
  // the button's, whose value is empty because a button has no state.
  ASSERT_EQ(received().size(), 2u);
  EXPECT_EQ(
      received()[1],
      "987654321 "
      R"({"id":"p","name":"Demo","location":"client|remote|toolbar|display","key":"b","value":"","action":""})");
  // The plugin's answer: a message box on this session.
  const auto& boxes = models::sessionDialogs(*window).msgBoxes;
  // One box in total after both clicks, so they did not each raise one.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, QStringLiteral("Demo"));
  EXPECT_EQ(boxes[0].sessionId, hub->sessionId().toString(QUuid::WithoutBraces));
}

TEST_F(PluginViewsTest, NoDescriptionGivesNoEntries) {
  // Replaces the demo plugin from SetUp() before connect() syncs, so no description arrives.
  standin::setSimulatedPlugins({});
  connect();
  // Without a described location the builder returns null, not an empty widget.
  EXPECT_FALSE(buildPluginMenuEntries(*window, kPeer));
}

TEST_F(PluginViewsTest, MainWindowListsThePluginAndShowsItsEntry) {
  StartOptions options;
  // The options hold a pointer to the fixture's host, which outlives the app because TearDown()
  // resets the app first.
  options.host = &host;
  app = startWindow({}, std::move(options));
  ASSERT_TRUE(pumpUntil([&] { return app->startupDone(); }));
  auto& ctx = app->context();
  // The plugin list and the home page entry are each waited for on their own, as the end of
  // startup does not promise either. getPlugin() gives null until the plugin is known, which keeps
  // the pump going.
  ASSERT_TRUE(pumpUntil([&] { return pluginManager(ctx).getPlugin(QStringLiteral("p")); }));
  EXPECT_TRUE(pluginManager(ctx).getPlugin(QStringLiteral("p"))->installed());
  ASSERT_TRUE(pumpUntil([&] { return !pluginUiManager(ctx).isEmpty(); }));
  EXPECT_EQ(pluginUiManager(ctx).entries().front().title, QStringLiteral("Demo"));

  // Built only after the plugin is known, so its row can be checked at once without pumping
  // events.
  PluginManagerPage page(ctx);
  const auto names = page.findChildren<QLabel*>(QStringLiteral("plugin-name"));
  ASSERT_EQ(names.size(), 1);
  EXPECT_EQ(names[0]->text(), QStringLiteral("Demo"));
  EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("plugin-installed"))->text(),
            QStringLiteral("Installed 1.0"));
}

}  // namespace
}  // namespace tellmora::plugin
