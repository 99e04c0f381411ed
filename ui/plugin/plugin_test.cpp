// The plugin framework without widgets: the plugin list, its events and the
// message boxes plugins ask for, the menu descriptions and option values,
// the events sent back, and the native UI requests.
#include "bridge/testing/event_loop.h"
#include "bridge/testing/log_capture.h"
#include "bridge/testing/test_window.h"
#include "json/writer.h"
#include "plugin/native_ui_handler.h"
#include "plugin/plugin_manager.h"
#include "plugin/plugin_ui_manager.h"
#include "plugin/plugin_ui_models.h"
#include "standin_core.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstring>

namespace tellmora::plugin {
namespace {

using bridge::EventMap;
using bridge::testing::LogCapture;

// Reads the literal as UTF-8, which keeps names such as "Démo" intact.
QString q(const char* text) { return QString::fromUtf8(text); }

// Bad JSON marks the test as failed but still returns an empty map, so the caller goes on.
EventMap event(const char* json) {
  auto parsed = EventMap::parse(q(json));
  EXPECT_TRUE(parsed) << json;
  return parsed ? *parsed : EventMap();
}

// A list entry of plugin `id`; `meta` adds members to the meta object.
std::string entry(const std::string& id, const std::string& installed = "",
                  const std::string& meta = R"("author":"a")") {
  // entry("a") gives id "a", name "N a", version "1.a" and an empty installed version, which means
  // not installed. Passing `meta` replaces the default author, so a caller can leave that field
  // out on purpose.
  return R"({"source":{"name":"s"},"meta":{"id":")" + id + R"(","name":"N )" + id +
         R"(","version":"1.)" + id + R"(",)" + meta + R"(},"installed_version":")" + installed +
         R"("})";
}

// The list travels as a JSON string inside the event, not as a nested array. The writer escapes
// it, so even a broken list sits in an event that parses, and the fault shows up only when the
// manager decodes the list.
QString listEvent(const std::string& list) {
  std::string text;
  zel::json::Writer writer(text);
  writer.begin_object();
  writer.key("plugin_list");
  writer.string(list);
  writer.end_object();
  return QString::fromStdString(text);
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge::testing::testApp();
    standin::reset();
    ctx = bridge::testing::startWindow(bridge::DesktopType::remote,
                                       bridge::testing::TestWindowOptions{.windowId = 1});
  }
  void TearDown() override {
    // Work still queued runs while the window exists; only then do the window and the core's state
    // go.
    bridge::testing::pumpPending();
    ctx.reset();
    standin::reset();
  }
  PluginManager& manager() { return pluginManager(*ctx); }
  PluginUiModels& models() { return pluginUiModels(*ctx); }
  QStringList ids() {
    QStringList out;
    for (const auto& p : manager().plugins()) out << p->meta().id;
    return out;
  }
  void list(const std::string& text) { manager().handleEvent(*EventMap::parse(listEvent(text))); }
  // The "event" bytes of every plugin_event the core received.
  std::vector<std::string> sentEvents() {
    // The journal has to be switched on before the calls are made, as the click test does.
    // std::get throws if the argument is held as anything but a string.
    std::vector<std::string> out;
    for (const auto& call : standin::journal()) {
      if (call.symbol != "wire_plugin_event") continue;
      for (const auto& arg : call.args) {
        if (arg.name == "event") out.push_back(std::get<std::string>(arg.value));
      }
    }
    return out;
  }
  // Feeds one UI description to the models as the core would: `ui` is JSON text carried as a
  // string, so it may be broken without breaking the event around it. By default it describes
  // plugin "p" at the display location.
  void describe(const char* ui, const char* id = "p", const QString& location = kDisplayLocation) {
    std::string text;
    zel::json::Writer writer(text);
    writer.begin_object();
    writer.key("id");
    writer.string(id);
    writer.key("location");
    writer.string(location.toStdString());
    writer.key("ui");
    writer.string(ui);
    writer.end_object();
    models().handleReloading(*EventMap::parse(QString::fromStdString(text)));
  }

  std::unique_ptr<bridge::WindowContext> ctx;
};

// ---- the plugin list -------------------------------------------------------------

TEST_F(PluginTest, ListDecodingKeepsWhatCameBeforeAFault) {
  struct Case {
    const char* name;
    std::string list;
    QStringList kept;
    const char* logged;  // part of the log line, or none
  };
  // An entry without source or without meta is skipped silently and decoding goes on. A missing
  // author, a wrong type or an element that is no object stops it: in the second case "c" is well
  // formed but comes after the fault, so only "a" is kept. A bad publish_info stops nothing.
  const Case cases[] = {
      {"skipped entries",
       "[" + std::string(R"({"meta":{"id":"x"}})") + "," + entry("a") +
           R"(,{"source":{"name":"s"}},)" + entry("b") + "]",
       {q("a"), q("b")},
       nullptr},
      {"no author stops the list",
       "[" + entry("a") + "," + entry("b", "", R"("home":"h")") + "," + entry("c") + "]",
       {q("a")},
       "Failed to decode meta.author: missing field `author`,  plugin list '["},
      {"no list", "x", {}, "Failed to decode "},
      {"an element no object", "[" + entry("a") + ",3]", {q("a")}, ",  plugin list '"},
      {"a mistyped kept field",
       "[" + entry("a") + R"(,{"source":{"name":"s"},"meta":{"id":7}})" + "]",
       {q("a")},
       "meta.id: invalid type: integer `7`, expected a string"},
      {"publish info never fails",
       "[" + entry("a", "", R"("author":"a","publish_info":5)") + "]",
       {q("a")},
       nullptr},
  };
  // All cases share one manager, so each list must also replace the one before: "x" leaves no
  // plugins although the previous case left "a".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    QSignalSpy changes(&manager(), &PluginManager::changed);
    list(c.list);
    EXPECT_EQ(ids(), c.kept);
    // One signal per list, even if decoding stopped early or gave nothing.
    EXPECT_EQ(changes.count(), 1);
    if (c.logged) {
      EXPECT_TRUE(log.contains(q(c.logged))) << log.lines().join(u'\n').toStdString();
    } else {
      EXPECT_FALSE(log.contains(q("Failed to decode")));
    }
  }
}

TEST_F(PluginTest, InstallProgressMarksPluginsAndInstalledOnesComeFirst) {
  // Only "c" has an installed version, so it moves to the front, while "a" and "b" keep the order
  // of the list.
  list("[" + entry("a") + "," + entry("b") + "," + entry("c", "0.9") + "]");
  EXPECT_EQ(ids(), (QStringList{q("c"), q("a"), q("b")}));
  // Builds an event such as {"plugin_install":"45%","id":"c"}; with `on` false the first key is
  // plugin_uninstall.
  auto install = [this](const char* id, const char* message, bool on = true) {
    std::string text;
    zel::json::Writer writer(text);
    writer.begin_object();
    writer.key(on ? "plugin_install" : "plugin_uninstall");
    writer.string(message);
    writer.key("id");
    writer.string(id);
    writer.end_object();
    manager().handleEvent(*EventMap::parse(QString::fromStdString(text)));
  };
  // "finished" takes the version from the plugin's own meta, "1.b", as the installed one. The list
  // is then sorted again, and "b" joins "c" ahead of "a".
  install("b", "finished");
  EXPECT_EQ(manager().getPlugin(q("b"))->installedVersion(), q("1.b"));
  EXPECT_EQ(ids().first(2), (QStringList{q("c"), q("b")}));
  // An empty install message counts as done, just as "finished" does.
  install("a", "");
  EXPECT_TRUE(manager().getPlugin(q("a"))->installed());
  QSignalSpy plugin(manager().getPlugin(q("c")), &PluginInfo::changed);
  // Progress texts leave the installed version alone, for installing and uninstalling alike, but
  // the plugin still signals each one so that views can follow.
  install("c", "45%");
  install("c", "downloading", false);
  EXPECT_EQ(plugin.count(), 2);  // notified although nothing changed
  EXPECT_EQ(manager().getPlugin(q("c"))->installedVersion(), q("0.9"));
  // An empty uninstall message clears the installed version. "a" and "b" are installed by now, so
  // "c" drops from first to last.
  install("c", "", false);
  EXPECT_FALSE(manager().getPlugin(q("c"))->installed());
  EXPECT_EQ(ids().last(), q("c"));

  LogCapture log;
  QSignalSpy changes(&manager(), &PluginManager::changed);
  // An unknown plugin and an event without a known key are only logged; the list does not change,
  // so the manager stays silent.
  install("nobody", "finished");
  manager().handleEvent(event(R"({"name":"plugin_manager","other":1})"));
  EXPECT_EQ(changes.count(), 0);
  EXPECT_TRUE(log.contains(q("Plugin 'nobody' install msg finished")));
  EXPECT_TRUE(
      log.contains(q(R"(Failed to handle manager event: {"name":"plugin_manager","other":1})")));
}

TEST_F(PluginTest, OnlyAMsgBoxWithAnObjectShowsAMessageBox) {
  std::vector<QString> shown;
  // Stands in for the real message box and records "title/text", so the one valid event below
  // leaves "T/hello".
  auto box = [&shown](const EventMap& c) {
    shown.push_back(c.text(q("title")) + u'/' + c.text(q("text")));
  };
  LogCapture log;
  handlePluginEvent(
      event(
          R"({"name":"plugin_event","content":"{\"t\":\"MsgBox\",\"c\":{\"type\":\"info\",\"title\":\"T\",\"text\":\"hello\"}}"})"),
      box);
  // None of the events from here on may open a box: `c` is a string, the content is an array, the
  // type is unknown, the content is a number. The array and the number count as decoding failures,
  // and their log lines are checked below.
  handlePluginEvent(
      event(R"({"name":"plugin_event","content":"{\"t\":\"MsgBox\",\"c\":\"text\"}"})"), box);
  handlePluginEvent(event(R"({"name":"plugin_event","content":"[1]"})"), box);
  handlePluginEvent(event(R"({"name":"plugin_event","content":"{\"t\":\"Other\",\"c\":{}}"})"),
                    box);
  handlePluginEvent(event(R"({"name":"plugin_event","content":5})"), box);
  EXPECT_EQ(shown, std::vector<QString>{q("T/hello")});
  EXPECT_TRUE(log.contains(
      q("Json decode plugin event content failed: invalid type: sequence, expected a map, [1]")));
  EXPECT_TRUE(log.contains(q(
      "Json decode plugin event content failed: invalid type: integer `5`, expected a string, 5")));
}

// ---- descriptions and options ---------------------------------------------------------

TEST_F(PluginTest, DescriptionsMergeByKeyAndBrokenOnesApplyNothing) {
  // A description made up only of an unknown element type does not create the location.
  describe(R"([{"t":"Slider","c":{"key":"s"}}])");
  EXPECT_FALSE(models().getLocationModel());

  describe(
      R"([{"t":"Button","c":{"key":"b","text":"Go","icon":"i"}},{"t":"Checkbox","c":{"key":"k","text":"Keep"}}])");
  LocationModel* location = models().getLocationModel();
  ASSERT_TRUE(location);
  ASSERT_EQ(location->plugins().size(), 1u);
  // Binds to the model behind the pointer, not to the list's element, because plugin "q" is added
  // to the same list further down.
  auto& plugin = *location->plugins()[0].second;
  QSignalSpy locationChanges(location, &LocationModel::changed);
  QSignalSpy pluginChanges(&plugin, &PluginModel::changed);
  // The merge goes by key: "b" gets its new text and keeps its place, "k" stays although it is not
  // mentioned, and "n" goes to the end although it was described first.
  describe(
      R"([{"t":"Checkbox","c":{"key":"n","text":"New"}},{"t":"Button","c":{"key":"b","text":"Go again"}}])");
  EXPECT_EQ(plugin.elements(), (std::vector<UiType>{{UiKind::button, q("b"), q("Go again")},
                                                    {UiKind::checkbox, q("k"), q("Keep")},
                                                    {UiKind::checkbox, q("n"), q("New")}}));
  // The plugin signals once for the whole description, not once per element. The location stays
  // silent because its set of plugins is the same.
  EXPECT_EQ(pluginChanges.count(), 1);
  EXPECT_EQ(locationChanges.count(), 0);
  // A plugin new to the location does change that set, so this time the location signals.
  describe(R"([{"t":"Button","c":{"key":"x"}}])", "q");
  EXPECT_EQ(locationChanges.count(), 1);

  LogCapture log;
  // The first button is valid, but the numeric key after it rejects the whole description, so "z"
  // is not added either. This differs from the plugin list, which keeps what came before a fault.
  describe(R"([{"t":"Button","c":{"key":"z"}},{"t":"Button","c":{"key":7}}])");
  describe("not json");
  describe(R"([{"t":"Button","c":[]}])");
  EXPECT_EQ(plugin.elements().size(), 3u);
  // Each of the three broken descriptions logs its own line.
  EXPECT_EQ(log.lines().filter(q("Failed handleReloading, json decode of ui, ")).size(), 3);
  EXPECT_TRUE(
      log.contains(q("Failed handleReloading, json decode of ui, key: invalid type: integer `7`, "
                     "expected a string ")));
}

TEST_F(PluginTest, OptionsReachOnlyTheirBoxAndFallBackToTheCore) {
  // The parts are joined with "|" in the order location, plugin, peer, key. The display location
  // contains that sign itself.
  EXPECT_EQ(optionKey(kDisplayLocation, q("p"), q("123"), q("k")),
            q("client|remote|toolbar|display|p|123|k"));
  describe(
      R"([{"t":"Checkbox","c":{"key":"k","text":"K"}},{"t":"Checkbox","c":{"key":"other","text":"O"}},{"t":"Button","c":{"key":"b","text":"B"}}])");
  auto item = LocationItem::createLocationItem(models(), q("123"));
  ASSERT_TRUE(item);
  const PluginItem plugin = item->pluginItems().at(0);
  // No value anywhere: the boxes are left out.
  auto entries = plugin.entries(models());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, UiKind::button);

  // These values exist only in the core. entries() asks the core when the option model has none,
  // which is why both boxes now appear.
  standin::setPluginSessionOption("p", "123", "k", "1");
  standin::setPluginSessionOption("p", "123", "other", "true");
  entries = plugin.entries(models());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(entries[0].checked);
  EXPECT_FALSE(entries[1].checked);                                         // only "1" is true
  EXPECT_FALSE(models().getOptionModel(q("p"), q("123"), q("k")).value());  // read, not stored

  // Reported values win; one for another location never reaches a box.
  models().handleOption(event(
      R"({"name":"plugin_option","location":"client|remote|toolbar|display","id":"p","peer":"123","key":"k","value":"0"})"));
  models().handleOption(event(
      R"({"name":"plugin_option","location":"client|other","id":"p","peer":"123","key":"other","value":"1"})"));
  models().handleOption(event(
      R"({"name":"plugin_option","location":"client|remote|toolbar|display","id":"p","peer":"123","key":"unseen","value":"1"})"));
  // For "k" the reported "0" wins over the core's "1". The report for "other" named a different
  // location, so that box still follows the core's "true", which does not count as checked.
  entries = plugin.entries(models());
  EXPECT_FALSE(entries[0].checked);
  EXPECT_FALSE(entries[1].checked);
  // A report reaches only a model that something has asked for and does not create one.
  // PluginMenuEntries therefore fetches the model of each check box before it can watch it.
  EXPECT_FALSE(
      models().findOptionModel(optionKey(kDisplayLocation, q("p"), q("123"), q("unseen"))));
  // A malformed option report throws to the caller, unlike a broken description, which is logged
  // and dropped.
  EXPECT_THROW(models().handleOption(event(
                   R"({"name":"plugin_option","location":"l","id":"p","key":"k","value":1})")),
               std::runtime_error);

  // A failing read hides the box and says why.
  standin::failSync("plugin_get_session_option", "no such plugin");
  LogCapture log;
  // Uses another peer because "k" of peer 123 already has a reported value and would not be read
  // from the core. The peer is part of the option key, so 456 starts without one.
  const PluginItem elsewhere =
      LocationItem::createLocationItem(models(), q("456"))->pluginItems().at(0);
  // The failed reads cost only the check boxes; the button needs no value and stays.
  entries = elsewhere.entries(models());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, UiKind::button);
  EXPECT_TRUE(log.contains(q("Failed to get option \"k\", ")))
      << log.lines().join(u'\n').toStdString();
}

TEST_F(PluginTest, ClicksSendTheEventAsUtf8JsonWithThePluginsName) {
  // Must come before the clicks, since sentEvents() reads the calls from the journal.
  standin::enableJournal(true);
  list(
      R"([{"source":{"name":"s"},"meta":{"id":"p","name":"Démo","version":"1","author":"a"},"installed_version":"1"}])");
  // The value goes out as text: true becomes "1", false becomes "0", and a button's nullopt
  // becomes an empty string.
  models().sendEvent(q("p"), q("123"), q("k"), true);
  models().sendEvent(q("p"), q("123"), q("b"), std::nullopt);
  // A plugin missing from the list still gets its event, with an empty name.
  models().sendEvent(q("unknown"), q("123"), q("k"), false);
  bridge::testing::pumpPending();
  EXPECT_EQ(
      sentEvents(),
      (std::vector<std::string>{
          R"({"id":"p","name":"Démo","location":"client|remote|toolbar|display","key":"k","value":"1","action":""})",
          R"({"id":"p","name":"Démo","location":"client|remote|toolbar|display","key":"b","value":"","action":""})",
          R"({"id":"unknown","name":"","location":"client|remote|toolbar|display","key":"k","value":"0","action":""})"}));
}

// ---- native UI requests ------------------------------------------------------------

TEST_F(PluginTest, NativeRequestsRegisterEntriesAndDropMalformedOnes) {
  auto& handler = nativeUiHandler(*ctx);
  auto& entries = pluginUiManager(*ctx);
  // False means the event was not handled here: first the name is a different one, then the action
  // is unknown. Neither counts as an error.
  EXPECT_FALSE(handler.onEvent(
      event(R"({"name":"other","action":"register_ui_entry","on_tap_cb":1,"title":"A"})")));
  EXPECT_FALSE(handler.onEvent(event(R"({"name":"native_ui","action":"explode","cb":1})")));
  // 12345 is no function address, so this relies on onEvent() accepting the request without
  // calling the callback.
  EXPECT_TRUE(handler.onEvent(
      event(R"({"name":"native_ui","action":"select_peers","cb":12345,"user_data":9})")));
  EXPECT_TRUE(handler.onEvent(
      event(R"({"name":"native_ui","action":"register_ui_entry","on_tap_cb":1,"title":"A"})")));
  EXPECT_TRUE(handler.onEvent(event(
      R"({"name":"native_ui","action":"register_ui_entry","on_tap_cb":2,"user_data":3,"title":"B"})")));
  EXPECT_TRUE(handler.onEvent(
      event(R"({"name":"native_ui","action":"register_ui_entry","on_tap_cb":4,"title":"A"})")));
  // The title identifies an entry: the second "A" replaces the first in its place, with callback 4
  // instead of 1. A missing user_data counts as 0.
  EXPECT_EQ(entries.entries(), (std::vector<PluginUiEntry>{{q("A"), 4, 0}, {q("B"), 2, 3}}));
  // In turn: a missing callback, one given as a string, a fractional one, user data that is a
  // string, and a title that is a number. A known action with bad fields throws, whereas an
  // unknown action just returns false.
  for (
      const char* bad :
      {R"({"name":"native_ui","action":"select_peers"})",
       R"({"name":"native_ui","action":"select_peers","cb":"1"})",
       R"({"name":"native_ui","action":"register_ui_entry","on_tap_cb":1.5,"title":"C"})",
       R"({"name":"native_ui","action":"register_ui_entry","on_tap_cb":1,"user_data":"u","title":"C"})",
       R"({"name":"native_ui","action":"register_ui_entry","on_tap_cb":1,"title":5})"}) {
    EXPECT_THROW(handler.onEvent(event(bad)), std::runtime_error) << bad;
  }
  // The rejected requests left nothing behind, so "A" and "B" are still the only entries.
  EXPECT_EQ(entries.entries().size(), 2u);
}

TEST(NativeAnswerTest, TheCallbackGetsTheSelectionAndItsUserData) {
  struct Seen {
    // The start values differ from what the checks below expect, so the test also fails if the
    // callback is never called.
    std::int32_t code = -1;
    std::string text;
    std::uint64_t length = 0;
    void* data = nullptr;
  } seen;
  answerSelectPeers(
      [&seen](std::int32_t code, const char* text, std::uint64_t length, void* data) {
        // The text is copied inside the callback, so the checks below do not depend on how long
        // the buffer lives.
        seen = {code, std::string(text), length, data};
        EXPECT_EQ(text[length], '\0');
        return true;
      },
      {q("a"), q("b")}, 19);
  EXPECT_EQ(seen.code, 0);
  EXPECT_EQ(seen.text, R"({"peers":["a","b"]})");
  // The length counts bytes without the terminator: {"peers":["a","b"]} is 19 long, and text[19]
  // is the closing zero.
  EXPECT_EQ(seen.length, seen.text.size());
  // The user data is a plain number on the way in and reaches the callback as a pointer with the
  // same value.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(seen.data), 19u);
}

}  // namespace
}  // namespace tellmora::plugin
