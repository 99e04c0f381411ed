// The session's control entries as tables over the peer, the permissions,
// view-only and the core's answers, and the effects of the entries.
#include "common/widgets/toolbar.h"

#include "common/shared_state.h"
#include "common/widgets/testing/session_hub_window.h"
#include "models/session_dialogs.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using bridge::testing::pumpPending;

class ToolbarControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w = std::make_unique<testing::SessionHubWindow>();
    ASSERT_TRUE(w->connected);
    standin::answer("session_get_common_sync", "true");
    standin::answer("peer_get_sessions_count", 1);
    peer("Windows", "1.4.6", false);
    model().setPermissions({});
  }
  void TearDown() override { w.reset(); }

  models::FfiModel& model() { return *w->hub->ffiModel; }
  void peer(const char* platform, const char* version, bool sas) {
    auto& pi = model().peerInfo();
    pi.platform = QLatin1String(platform);
    pi.version = QLatin1String(version);
    pi.sasEnabled = sas;
    pi.currentDisplay = 0;
    w->hub->elevationModel->onPeerInfo(pi);
  }
  std::vector<TTextMenu> entries() { return toolbarControls(*w->window->context, QStringLiteral("p1"), *w->hub); }
  // The labels, the divider as "-".
  QStringList labels() {
    QStringList out;
    for (const auto& e : entries()) out << (e.divider ? QStringLiteral("-") : e.label);
    return out;
  }
  const TTextMenu* entry(const QString& label) {
    static std::vector<TTextMenu> kept;
    kept = entries();
    for (const auto& e : kept) {
      if (e.label == label) return &e;
    }
    return nullptr;
  }
  static int calls(const std::string& op) {
    int n = 0;
    for (const auto& name : standin::callNames()) n += name == op;
    return n;
  }

  std::unique_ptr<testing::SessionHubWindow> w;
};

TEST_F(ToolbarControlsTest, EntriesFollowThePeerPermissionsAndViewOnly) {
  const QStringList all = {QStringLiteral("Request Elevation"), QStringLiteral("OS Password"),
                           QStringLiteral("Send clipboard keystrokes"), QStringLiteral("Transfer file"),
                           QStringLiteral("View camera"), QStringLiteral("Terminal (beta)"),
                           QStringLiteral("TCP tunneling"), QStringLiteral("Note"), QStringLiteral("-"),
                           QStringLiteral("Restart remote device"), QStringLiteral("Insert Lock"),
                           QStringLiteral("Block user input"), QStringLiteral("Switch Sides"),
                           QStringLiteral("Refresh"), QStringLiteral("Take screenshot")};
  EXPECT_EQ(labels(), all);

  // View-only: no Ctrl+Alt+Del (not listed anyway without SAS) and no Lock; block input stays.
  model().setViewOnly(QStringLiteral("p1"), true);
  QStringList viewOnly = all;
  viewOnly.removeAll(QStringLiteral("Insert Lock"));
  EXPECT_EQ(labels(), viewOnly);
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
  standin::answer("peer_get_sessions_count", 2);
  EXPECT_FALSE(labels().contains(QStringLiteral("Switch Sides")));
  standin::answer("peer_get_sessions_count", 1);

  // Denied keyboard drops the keyboard entries; a missing key counts as granted.
  model().setPermissions({{QStringLiteral("keyboard"), false}});
  EXPECT_EQ(labels(), (QStringList{QStringLiteral("Transfer file"), QStringLiteral("View camera"),
                                   QStringLiteral("Terminal (beta)"), QStringLiteral("TCP tunneling"),
                                   QStringLiteral("Note"), QStringLiteral("-"), QStringLiteral("Restart remote device"),
                                   QStringLiteral("Refresh"), QStringLiteral("Take screenshot")}));
}

TEST_F(ToolbarControlsTest, BlockInputSendsItsToggleAndFlipsTheSharedState) {
  auto& state = BlockInputState::find(*w->window->context, QStringLiteral("p1"));
  const TTextMenu* block = entry(QStringLiteral("Block user input"));
  ASSERT_NE(block, nullptr);
  block->onPressed();
  EXPECT_TRUE(state());
  EXPECT_EQ(block->liveLabel(), QStringLiteral("Unblock user input"));
  entry(QStringLiteral("Unblock user input"))->onPressed();
  pumpPending();
  EXPECT_FALSE(state());
  std::vector<std::string> sent;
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
  EXPECT_EQ(calls("session_take_screenshot"), 1);
  const TTextMenu* pending = entry(QStringLiteral("Taking screenshot ..."));
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->onPressed, nullptr);
  // The result (the stand-in answers at once) enables it again.
  pumpPending();
  EXPECT_NE(entry(QStringLiteral("Take screenshot")), nullptr);
  w->hub->dialogManager().dismissAll();
  pumpPending();

  model().peerInfo().currentDisplay = models::kAllDisplayValue;
  entry(QStringLiteral("Take screenshot"))->onPressed();
  pumpPending();
  EXPECT_EQ(calls("session_take_screenshot"), 1);
  ASSERT_NE(w->top(), nullptr);  // the message box
}

TEST_F(ToolbarControlsTest, ClipboardWithoutTextSendsNothing) {
  QGuiApplication::clipboard()->clear();
  entry(QStringLiteral("Send clipboard keystrokes"))->onPressed();
  QGuiApplication::clipboard()->setText(QStringLiteral("typed"));
  entry(QStringLiteral("Send clipboard keystrokes"))->onPressed();
  pumpPending();
  EXPECT_EQ(calls("session_input_string"), 1);
}

}  // namespace
}  // namespace tellmora::common
