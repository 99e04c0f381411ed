// The session's control entries as tables over the peer, the permissions,
// view-only and the core's answers, and the effects of the entries.
#include "common/widgets/toolbar.h"

#include "bridge/testing/log_capture.h"
#include "common/shared_state.h"
#include "common/widgets/testing/session_hub_window.h"
#include "models/input_model.h"
#include "models/quality_monitor_model.h"
#include "models/session_dialogs.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using bridge::testing::pumpPending;

class ToolbarControlsTest : public ::testing::Test {
 protected:
  // connect() holds a fatal assertion; when it fails here, GoogleTest skips the test body, so the
  // tests may use w without checking it.
  void SetUp() override { connect(windowsPeer()); }
  void TearDown() override { w.reset(); }

  // A Windows 1.4.6 peer with the platform additions (a JSON object text).
  static standin::SimulatedPeer windowsPeer(const char* additions = "") {
    standin::SimulatedPeer p;
    p.platform = "Windows";
    p.version = "1.4.6";
    p.platformAdditions = additions;
    return p;
  }
  // A new session window connected to `p` as "p1".
  void connect(standin::SimulatedPeer p) {
    // The old window goes before the new one is built. Assigning directly would construct the
    // second window while the first still exists, leaving two for "p1" at once.
    w.reset();
    w = std::make_unique<testing::SessionHubWindow>(QSize(900, 640), std::move(p));
    ASSERT_TRUE(w->connected);
    // These answers are set again on every connect, so a test that wants other values for them
    // must set its own after connecting.
    standin::answer("session_get_common_sync", "true");
    standin::answer("peer_get_sessions_count", 1);
    // An empty map grants everything, since a missing permission key counts as granted.
    model().setPermissions({});
  }

  models::FfiModel& model() { return *w->hub->ffiModel; }
  // Edits the peer info of the running session in place, without a reconnect. Whatever else the
  // peer sent, such as its platform additions, stays as it was.
  void peer(const char* platform, const char* version, bool sas) {
    auto& pi = model().peerInfo();
    pi.platform = QLatin1String(platform);
    pi.version = QLatin1String(version);
    pi.sasEnabled = sas;
    pi.currentDisplay = 0;
    // The fields above are written straight into the struct, so the elevation model has to be told
    // of the new values separately.
    w->hub->elevationModel->onPeerInfo(pi);
  }
  // The list is built anew on each call, so it shows the state at that moment and earlier results
  // do not change.
  std::vector<TTextMenu> entries() {
    return toolbarControls(*w->window->context, QStringLiteral("p1"), *w->hub);
  }
  // The labels, the divider as "-".
  QStringList labels() {
    QStringList out;
    for (const auto& e : entries()) out << (e.divider ? QStringLiteral("-") : e.label);
    return out;
  }
  // Returns the first entry with exactly this label, or null when none has it. The pointer leads
  // into a static list that the next call replaces, so it is valid just until entry() is called
  // again.
  const TTextMenu* entry(const QString& label) {
    static std::vector<TTextMenu> kept;
    kept = entries();
    for (const auto& e : kept) {
      if (e.label == label) return &e;
    }
    return nullptr;
  }
  // Counts the recorded calls whose whole name equals op. The record runs on through the test
  // until clearJournal(), so a later count includes earlier presses.
  static int calls(const std::string& op) {
    int n = 0;
    for (const auto& name : standin::callNames()) n += name == op;
    return n;
  }

  std::unique_ptr<testing::SessionHubWindow> w;
};

TEST_F(ToolbarControlsTest, EntriesFollowThePeerPermissionsAndViewOnly) {
  const QStringList all = {QStringLiteral("Request Elevation"),
                           QStringLiteral("OS Password"),
                           QStringLiteral("Send clipboard keystrokes"),
                           QStringLiteral("Transfer file"),
                           QStringLiteral("View camera"),
                           QStringLiteral("Terminal (beta)"),
                           QStringLiteral("TCP tunneling"),
                           QStringLiteral("Note"),
                           QStringLiteral("-"),
                           QStringLiteral("Restart remote device"),
                           QStringLiteral("Insert Lock"),
                           QStringLiteral("Block user input"),
                           QStringLiteral("Switch Sides"),
                           QStringLiteral("Refresh"),
                           QStringLiteral("Take screenshot")};
  // The comparison covers order as well as content: an entry that moves fails the test just like
  // one that is missing.
  EXPECT_EQ(labels(), all);

  // View-only: no Ctrl+Alt+Del (not listed anyway without SAS) and no Lock; block input stays.
  model().setViewOnly(QStringLiteral("p1"), true);
  QStringList viewOnly = all;
  viewOnly.removeAll(QStringLiteral("Insert Lock"));
  EXPECT_EQ(labels(), viewOnly);
  // The flag stays on the model, so it is taken back before the next checks, which expect their
  // differences to come from the platform alone.
  model().setViewOnly(QStringLiteral("p1"), false);

  // macOS: Ctrl+Alt+Del only with SAS; never "Switch Sides"; no elevation, no block input.
  peer("Mac OS", "1.4.6", false);
  EXPECT_FALSE(labels().contains(QStringLiteral("Insert Ctrl + Alt + Del")));
  EXPECT_FALSE(labels().contains(QStringLiteral("Switch Sides")));
  peer("Mac OS", "1.4.6", true);
  EXPECT_TRUE(labels().contains(QStringLiteral("Insert Ctrl + Alt + Del")));
  EXPECT_FALSE(labels().contains(QStringLiteral("Switch Sides")));

  // A second session of the kind: no "Switch Sides".
  peer("Windows", "1.4.6", false);
  // The peer is Windows again at this point; on macOS the entry would be absent anyway and the
  // session count would prove nothing.
  standin::answer("peer_get_sessions_count", 2);
  EXPECT_FALSE(labels().contains(QStringLiteral("Switch Sides")));
  // Back to one session, so that the missing "Switch Sides" in the last list comes from the denied
  // keyboard and not from the count.
  standin::answer("peer_get_sessions_count", 1);

  // Denied keyboard drops the keyboard entries; a missing key counts as granted.
  model().setPermissions({{QStringLiteral("keyboard"), false}});
  // Nine of the fifteen rows remain. Elevation, OS password, clipboard keystrokes, lock, block
  // input and switching sides go with the keyboard permission; restart stays because its own key
  // is missing from the map.
  EXPECT_EQ(labels(), (QStringList{QStringLiteral("Transfer file"), QStringLiteral("View camera"),
                                   QStringLiteral("Terminal (beta)"),
                                   QStringLiteral("TCP tunneling"), QStringLiteral("Note"),
                                   QStringLiteral("-"), QStringLiteral("Restart remote device"),
                                   QStringLiteral("Refresh"), QStringLiteral("Take screenshot")}));
}

TEST_F(ToolbarControlsTest, BlockInputSendsItsToggleAndFlipsTheSharedState) {
  auto& state = BlockInputState::find(*w->window->context, QStringLiteral("p1"));
  const TTextMenu* block = entry(QStringLiteral("Block user input"));
  ASSERT_NE(block, nullptr);
  block->onPressed();
  // Checked before any pumping: the press flips the shared state at once, and the lookup of
  // "Unblock user input" below relies on that.
  EXPECT_TRUE(state());
  // This is still the entry built as "Block user input". Its live label reads the state when
  // called, which lets an open menu follow without being rebuilt.
  EXPECT_EQ(block->liveLabel(), QStringLiteral("Unblock user input"));
  // This lookup replaces the kept list, so block must not be used from here on.
  entry(QStringLiteral("Unblock user input"))->onPressed();
  pumpPending();
  EXPECT_FALSE(state());
  std::vector<std::string> sent;
  // Journal symbols carry the "wire_" prefix that callNames() leaves out. The journal is read here
  // because the argument matters: both presses make the same call and differ just in its value.
  for (const auto& e : standin::journal()) {
    if (e.symbol != "wire_session_toggle_option") continue;
    for (const auto& a : e.args) {
      if (a.name == "value") sent.push_back(std::get<std::string>(a.value));
    }
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"block-input", "unblock-input"}));
}

TEST_F(ToolbarControlsTest, ScreenshotIsDisabledWhilePendingAndAllDisplaysGiveTheMessage) {
  entry(QStringLiteral("Take screenshot"))->onPressed();
  // Counted before pumping, so the request has gone out but its result has not been handled yet.
  // The pending label below can be seen only in this gap.
  EXPECT_EQ(calls("session_take_screenshot"), 1);
  const TTextMenu* pending = entry(QStringLiteral("Taking screenshot ..."));
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->onPressed, nullptr);
  // The result (the stand-in answers at once) enables it again.
  pumpPending();
  EXPECT_NE(entry(QStringLiteral("Take screenshot")), nullptr);
  // Clears any dialog the result opened, so that the top() check at the end finds the message box
  // and not a leftover.
  w->hub->dialogManager().dismissAll();
  pumpPending();

  model().peerInfo().currentDisplay = models::kAllDisplayValue;
  entry(QStringLiteral("Take screenshot"))->onPressed();
  pumpPending();
  // Still one, and the journal was not cleared: the count is the first press, so the press with
  // all displays shown sent nothing.
  EXPECT_EQ(calls("session_take_screenshot"), 1);
  ASSERT_NE(w->top(), nullptr);  // the message box
}

TEST_F(ToolbarControlsTest, ClipboardWithoutTextSendsNothing) {
  QGuiApplication::clipboard()->clear();
  entry(QStringLiteral("Send clipboard keystrokes"))->onPressed();
  QGuiApplication::clipboard()->setText(QStringLiteral("typed"));
  entry(QStringLiteral("Send clipboard keystrokes"))->onPressed();
  pumpPending();
  // Both presses are counted together. One call means that the press on the empty clipboard sent
  // nothing; otherwise there would be two.
  EXPECT_EQ(calls("session_input_string"), 1);
}

// ---- the display and keyboard settings -------------------------------------------------

using bridge::testing::await;

QStringList texts(const std::vector<const char*>& list) {
  QStringList out;
  for (const char* t : list) out << QString::fromUtf8(t);
  return out;
}

// Takes radio and toggle lists alike, as both have a label field.
QStringList labelsOf(const auto& entries) {
  QStringList out;
  for (const auto& e : entries) out << e.label;
  return out;
}

TEST_F(ToolbarControlsTest, CodecsFollowThePeersOfferAndThePreference) {
  struct Case {
    const char* offer;
    const char* preference;
    std::vector<const char*> labels;
  };
  // The offer is part of what the peer sends on connecting, so each case needs a new session. The
  // new hub knows no codec in use yet and is told AV1, the name that "Auto (AV1)" shows.
  auto offering = [this](const char* codecs) {
    standin::SimulatedPeer p = windowsPeer();
    p.alternativeCodecs = codecs;
    connect(p);
    w->hub->qualityMonitorModel->updateQualityStatus(
        bridge::EventMap::fromTexts({{QStringLiteral("codec_format"), QStringLiteral("AV1")}}));
  };
  // With every codec refused the list is empty, without even VP9. As soon as one alternative is
  // offered, VP9 is listed although the offer never names it. The codec in use is appended to
  // "Auto" just for the preference "auto"; "vp9" and an empty preference leave it plain.
  for (const Case& c : {Case{R"({"vp8":false,"av1":false,"h264":false,"h265":false})", "auto", {}},
                        Case{R"({"av1":true})", "auto", {"Auto (AV1)", "VP9", "AV1"}},
                        Case{R"({"av1":true})", "vp9", {"Auto", "VP9", "AV1"}},
                        Case{R"({"vp8":true,"h264":true,"h265":true})",
                             "",
                             {"Auto", "VP8", "VP9", "H264", "H265"}}}) {
    offering(c.offer);
    standin::answer("session_get_option", c.preference);
    EXPECT_EQ(labelsOf(await(toolbarCodec(*w->hub))), texts(c.labels))
        << c.offer << " " << c.preference;
  }
  offering("not json");
  bridge::testing::LogCapture log;
  EXPECT_TRUE(await(toolbarCodec(*w->hub)).empty());
  EXPECT_TRUE(log.contains(QStringLiteral("Show Codec Preference err=")));
  // Choosing stores the preference, then asks for the change.
  offering(R"({"av1":true})");
  auto codecs = await(toolbarCodec(*w->hub));
  ASSERT_EQ(codecs.size(), 3u);
  // Drops the calls made by connecting and by building the list, so that the exact comparison
  // below sees those of the choice alone.
  standin::clearJournal();
  // Index 2 is AV1, as the three entries are Auto, VP9 and AV1.
  codecs[2].onChanged(codecs[2].value);
  pumpPending();
  EXPECT_EQ(standin::callNames(),
            (std::vector<std::string>{"session_peer_option", "session_change_prefer_codec"}));
}

TEST_F(ToolbarControlsTest, ViewOnlyKeepsTheClipboardDisabledAndCustomQualityAlwaysAsks) {
  model().setViewOnly(QStringLiteral("p1"), true);
  // The core reports the toggle options as off, so the checked clipboard box below can come only
  // from view-only.
  standin::answer("session_get_toggle_option_sync", false);
  auto toggles = await(toolbarDisplayToggle(QStringLiteral("p1"), *w->hub));
  auto clipboard = std::find_if(toggles.begin(), toggles.end(), [](const auto& e) {
    return e.label == QLatin1String("Disable clipboard");
  });
  ASSERT_NE(clipboard, toggles.end());
  EXPECT_EQ(clipboard->value, std::optional<bool>(true));
  EXPECT_FALSE(clipboard->onChanged);

  standin::answer("session_get_image_quality", "custom");
  auto quality = await(toolbarImageQuality(QStringLiteral("p1"), *w->hub));
  EXPECT_EQ(labelsOf(quality),
            texts({"Good image quality", "Balanced", "Optimize reaction time", "Custom"}));
  // "custom" is already the group value here, so the call below chooses the current setting again,
  // which must still open the dialog.
  ASSERT_TRUE(quality[3].selected());
  quality[3].onChanged(quality[3].value);
  pumpPending();
  EXPECT_EQ(calls("session_set_image_quality"), 1);
  EXPECT_NE(w->top(), nullptr);  // the custom-quality dialog, although "custom" was selected
}

TEST_F(ToolbarControlsTest, PrivacyModeImplementationsOfThePeer) {
  connect(windowsPeer(R"({"supported_privacy_mode_impl":[]})"));
  EXPECT_TRUE(toolbarPrivacyMode(QString(), *w->hub).empty());
  standin::SimulatedPeer one =
      windowsPeer(R"({"supported_privacy_mode_impl":[["impl_a","Mode A"]]})");
  // Two displays, so that the step further down can move to the second one.
  one.displays = {standin::DisplaySize{}, standin::DisplaySize{64, 48, 64, 0}};
  connect(one);
  auto single = toolbarPrivacyMode(QString(), *w->hub);
  // A single implementation gets the general label; its own name "Mode A" is not shown. With two,
  // the names are needed to tell them apart.
  ASSERT_EQ(labelsOf(single), texts({"Privacy mode"}));
  single[0].onChanged(true);
  pumpPending();
  EXPECT_EQ(calls("session_toggle_privacy_mode"), 1);
  // Not on the first display: the message box and nothing sent.
  model().peerInfo().currentDisplay = 1;
  standin::clearJournal();
  // The entry was built while the first display was current. That it now refuses shows that it
  // reads the display when pressed, not when built.
  single[0].onChanged(true);
  pumpPending();
  EXPECT_EQ(calls("session_toggle_privacy_mode"), 0);
  ASSERT_NE(w->top(), nullptr);
  connect(
      windowsPeer(R"({"supported_privacy_mode_impl":[["impl_a","Mode A"],["impl_b","Mode B"]]})"));
  // The state names the active implementation, so "impl_b" checks the second box.
  auto two = toolbarPrivacyMode(QStringLiteral("impl_b"), *w->hub);
  EXPECT_EQ(labelsOf(two), texts({"Mode A", "Mode B"}));
  EXPECT_EQ(two[1].value, std::optional<bool>(true));
}

// The entries are built from the additions the peer sent, and again from the
// ones it answers a toggle with.
TEST_F(ToolbarControlsTest, VirtualDisplaysOfBothDriversFollowThePeer) {
  connect(windowsPeer(
      R"({"is_installed":true,"idd_impl":"quorvex_idd","quorvex_virtual_displays":[2]})"));
  auto own = virtualDisplayEntries(*w->hub);
  ASSERT_TRUE(own);
  ASSERT_EQ(own->displays.size(), 4u);
  // The peer counts its displays from 1 while the list starts at 0, so the 2 in the additions is
  // displays[1].
  EXPECT_EQ(own->displays[1].value, std::optional<bool>(true));
  EXPECT_EQ(own->displays[0].value, std::optional<bool>(false));
  standin::clearJournal();
  own->plugOutAll.onPressed();
  pumpPending();
  std::vector<std::pair<int64_t, bool>> toggles;
  for (const auto& e : standin::journal()) {
    if (e.symbol != "wire_session_toggle_virtual_display") continue;
    // The starting pair differs from the expected one in both parts, so a call without an index or
    // without "on" fails the comparison.
    std::pair<int64_t, bool> sent{0, true};
    for (const auto& a : e.args) {
      if (a.name == "index") sent.first = std::get<int64_t>(a.value);
      if (a.name == "on") sent.second = std::get<bool>(a.value);
    }
    toggles.push_back(sent);
  }
  // One call with index -1 and off removes all the displays; there is no call per display.
  EXPECT_EQ(toggles, (std::vector<std::pair<int64_t, bool>>{{-1, false}}));
  // The peer answers the toggle later. The entries are built again on each try because those in
  // own keep the values they were built with.
  EXPECT_TRUE(bridge::testing::pumpUntil([&] {
    const auto now = virtualDisplayEntries(*w->hub);
    return now && now->displays[1].value == std::optional<bool>(false);
  }));

  // The second driver counts: at 4 no plus, at 0 no minus and nothing to plug out.
  auto count = [this] {
    const auto now = virtualDisplayEntries(*w->hub);
    return now ? now->count : std::nullopt;
  };
  connect(
      windowsPeer(R"({"is_installed":true,"idd_impl":"amyuni_idd","amyuni_virtual_displays":4})"));
  auto full = virtualDisplayEntries(*w->hub);
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->plus);
  ASSERT_TRUE(full->minus);
  // From 4 the minus leads to 3, which is below kMaxVirtualDisplays, so the plus is back in the
  // list built next.
  full->minus();
  EXPECT_TRUE(bridge::testing::pumpUntil([&] { return count() == std::optional<int>(3); }));
  EXPECT_TRUE(virtualDisplayEntries(*w->hub)->plus);
  connect(
      windowsPeer(R"({"is_installed":true,"idd_impl":"amyuni_idd","amyuni_virtual_displays":0})"));
  auto none = virtualDisplayEntries(*w->hub);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->minus);
  EXPECT_FALSE(none->plugOutAll.onPressed);
  ASSERT_TRUE(none->plus);
  none->plus();
  EXPECT_TRUE(bridge::testing::pumpUntil([&] { return count() == std::optional<int>(1); }));
  peer("Mac OS", "1.4.6", false);
  // The additions still name the driver and a count, as peer() does not touch them; the platform
  // alone takes the entries away.
  EXPECT_FALSE(virtualDisplayEntries(*w->hub));
}

TEST_F(ToolbarControlsTest, KeyboardTogglesPerPlatform) {
  standin::answer("session_get_toggle_option_sync", false);
  EXPECT_TRUE(labelsOf(toolbarKeyboardToggles(*w->hub))
                  .contains(QStringLiteral("Swap control-command key")));
  // Refused while no image is shown: the box stays off.
  auto toggles = toolbarKeyboardToggles(*w->hub);
  auto relative = std::find_if(toggles.begin(), toggles.end(), [](const auto& e) {
    return e.label == QLatin1String("Relative mouse mode");
  });
  ASSERT_NE(relative, toggles.end());
  relative->onChanged(true);
  pumpPending();
  EXPECT_FALSE(w->hub->inputModel->relativeModeOn());
  peer("Mac OS", "1.4.6", false);
  EXPECT_FALSE(labelsOf(toolbarKeyboardToggles(*w->hub))
                   .contains(QStringLiteral("Swap control-command key")));
  model().setPermissions({{QStringLiteral("keyboard"), false}});
  EXPECT_TRUE(toolbarKeyboardToggles(*w->hub).empty());
}

TEST_F(ToolbarControlsTest, CursorEntriesFollowTheLockAndTheViewStyle) {
  auto& pi = model().peerInfo();
  pi.version = QStringLiteral("1.4.6");
  w->hub->ffiModel->handleSyncPeerInfo(
      bridge::EventMap::fromTexts(
          {{QStringLiteral("displays"),
            QStringLiteral(R"([{"width":64,"height":48},{"x":64,"width":64,"height":48}])")}}),
      w->hub->sessionId(), QStringLiteral("p1"));
  pi.currentDisplay = 0;
  standin::answer("session_is_multi_ui_session", false);
  // One answer serves every toggle option, so showing the cursor and following it are both on, the
  // combination that sets the lock.
  standin::answer("session_get_toggle_option_sync", true);  // following and showing
  standin::answer("session_get_view_style", "adaptive");
  auto entries = await(toolbarCursor(QStringLiteral("p1"), *w->hub));
  EXPECT_EQ(labelsOf(entries), texts({"Show remote cursor", "Follow remote cursor",
                                      "Follow remote window focus", "Zoom cursor"}));
  // Following the cursor locks showing it.
  EXPECT_TRUE(ShowRemoteCursorLockState::find(*w->window->context, QStringLiteral("p1"))());
  // The first build set the lock, so this second one finds it and leaves "Show remote cursor"
  // without an action.
  entries = await(toolbarCursor(QStringLiteral("p1"), *w->hub));
  EXPECT_FALSE(entries[0].onChanged);
  standin::answer("session_get_view_style", "original");
  pi.platform = QStringLiteral("Android");
  EXPECT_TRUE(await(toolbarCursor(QStringLiteral("p1"), *w->hub)).empty());
}

TEST_F(ToolbarControlsTest, IndividualWindowsToggleOnlyWithTheMonitorRowAndSeveralDisplays) {
  auto& pi = model().peerInfo();
  pi.isSupportMultiUiSession = true;
  w->hub->ffiModel->handleSyncPeerInfo(
      bridge::EventMap::fromTexts(
          {{QStringLiteral("displays"),
            QStringLiteral(R"([{"width":64,"height":48},{"x":64,"width":64,"height":48}])")}}),
      w->hub->sessionId(), QStringLiteral("p1"));
  standin::answer("session_get_toggle_option_sync", false);
  standin::answer("session_get_displays_as_individual_windows", "Y");
  const QString label = QStringLiteral("Show displays as individual windows");
  // Two displays and a peer that supports the feature are not enough while the monitor row is off.
  EXPECT_FALSE(
      labelsOf(await(toolbarDisplayToggle(QStringLiteral("p1"), *w->hub))).contains(label));
  standin::setOption(standin::OptionStore::UserDefault, "show_monitors_toolbar", "Y");
  auto toggles = await(toolbarDisplayToggle(QStringLiteral("p1"), *w->hub));
  auto found =
      std::find_if(toggles.begin(), toggles.end(), [&](const auto& e) { return e.label == label; });
  ASSERT_NE(found, toggles.end());
  // The value comes from the "Y" answered above, not from the toggle option, which is answered
  // with false.
  EXPECT_EQ(found->value, std::optional<bool>(true));
  standin::clearJournal();
  found->onChanged(false);
  pumpPending();
  EXPECT_EQ(calls("session_set_displays_as_individual_windows"), 1);
}

}  // namespace
}  // namespace tellmora::common
