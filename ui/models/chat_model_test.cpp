#include "models/chat_model.h"

#include "models/blockable_overlay_state.h"
#include "models/server_model.h"
#include "models/testing/cm_hub_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tellmora::models {
namespace {

using bridge::testing::await;
using bridge::testing::LogCapture;
using bridge::testing::pumpUntil;
using testing::CmHubTest;

TEST(MessageKeys, EqualByPeerAndClientMode) {
  struct Case {
    MessageKey a, b;
    bool equal;
  } cases[] = {
      {{QStringLiteral("P"), 5}, {QStringLiteral("P"), 9}, true},
      {{QStringLiteral("P"), 5}, {QStringLiteral("P"), -1}, false},
      {{QStringLiteral("P"), -1}, {QStringLiteral("P"), -1}, true},
      {{QStringLiteral("P"), 5}, {QStringLiteral("Q"), 5}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.peerId.toStdString() << c.a.connId << c.b.connId;
    if (c.equal) {
      EXPECT_EQ(MessageKeyHash()(c.a), MessageKeyHash()(c.b));
    }
  }
}

class ChatModelCmTest : public CmHubTest {
 protected:
  void SetUp() override {
    CmHubTest::SetUp();
    chat().inConnectionManager = true;
    chat().inputNode.hasFocus = [this] { return inputFocused; };
    chat().inputNode.canFocus = [] { return true; };
    chat().inputNode.requestFocus = [this] { ++focusRequests; };
  }
  void receive(int32_t id, const std::string& text) {
    const std::size_t before = chat().body(MessageKey{peerOf(id), id})
                                   ? chat().body(MessageKey{peerOf(id), id})->chatMessages.size()
                                   : 0;
    standin::chatFromClient(id, text);
    ASSERT_TRUE(pumpUntil([&] {
      const auto* body = chat().body(MessageKey{peerOf(id), id});
      return body && body->chatMessages.size() == before + 1;
    }));
  }
  QString peerOf(int id) {
    return server().clientById(id) ? server().clientById(id)->peerId : QString();
  }
  void type(const QString& text) { chat().handleInputKey(Qt::Key_Return, Qt::NoModifier, text); }

  bool inputFocused = false;
  int focusRequests = 0;
};

TEST_F(ChatModelCmTest, AReconnectedPeerKeepsItsHistoryAndSendsReachTheNewId) {
  arrive(client(5, "P", true));
  receive(5, "hello");
  EXPECT_EQ(chat().currentKey().connId, 5);
  type(QStringLiteral("  hi P  "));
  type(QStringLiteral("   "));
  EXPECT_EQ(standin::chatSentTo(5), std::vector<std::string>{"hi P"});

  standin::disconnectClient(5);
  arrive(client(9, "P", true));
  EXPECT_EQ(chat().storedKey(MessageKey{QStringLiteral("P"), 9})->connId, 9);
  EXPECT_EQ(chat().currentKey().connId, 9);
  ASSERT_NE(chat().currentMessages(), nullptr);
  EXPECT_EQ(chat().currentMessages()->size(), 2u);
  EXPECT_EQ(chat().currentMessages()->at(0).text, QStringLiteral("hi P"));
  EXPECT_EQ(chat().currentUser()->firstName, QStringLiteral("user5"));
  type(QStringLiteral("again"));
  EXPECT_EQ(standin::chatSentTo(9), std::vector<std::string>{"again"});
  EXPECT_EQ(standin::chatSentTo(5), std::vector<std::string>{"hi P"});
}

TEST_F(ChatModelCmTest, EnterKeys) {
  arrive(client(5, "P", true));
  chat().changeCurrentKey(MessageKey{QStringLiteral("P"), 5});
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
    bool handled;
    std::size_t sent;
  } cases[] = {
      {Qt::Key_Return, Qt::NoModifier, "", true, 0},       // empty: nothing
      {Qt::Key_Return, Qt::ShiftModifier, "a", false, 0},  // a line break
      {Qt::Key_A, Qt::NoModifier, "a", false, 0},
      {Qt::Key_Return, Qt::NoModifier, "a", true, 1},
      {Qt::Key_Enter, Qt::KeypadModifier, "b", true, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chat().handleInputKey(c.key, c.modifiers, QString::fromUtf8(c.text)), c.handled)
        << c.key << c.text;
    EXPECT_EQ(standin::chatSentTo(5).size(), c.sent) << c.key << c.text;
  }
}

TEST_F(ChatModelCmTest, NoCurrentChatSendsNothing) {
  type(QStringLiteral("to no one"));
  EXPECT_EQ(calls("cm_send_chat") + calls("session_send_chat"), 0);
  EXPECT_EQ(chat().currentMessages(), nullptr);
}

TEST_F(ChatModelCmTest, AMessageForAnotherClientCountsWhileTypingElseSelectsIt) {
  arrive(client(1, "P", true));
  arrive(client(2, "Q", true));
  ASSERT_EQ(server().tabs().selectedKey(), QStringLiteral("2"));
  inputFocused = true;
  receive(1, "ping");
  EXPECT_EQ(server().clientById(1)->unreadChatMessageCount(), 1);
  EXPECT_EQ(server().tabs().selectedKey(), QStringLiteral("2"));
  inputFocused = false;
  receive(1, "ping again");
  EXPECT_EQ(server().clientById(1)->unreadChatMessageCount(), 1);
  EXPECT_EQ(server().tabs().selectedKey(), QStringLiteral("1"));
}

TEST_F(ChatModelCmTest, SidePageResizesAtTheTopRightAndIgnoresASecondToggle) {
  arrive(client(1, "P", true));
  server().clientById(1)->unreadChatMessageCount.set(3);
  hooks().resizeTopRight = [this](QSize size) {
    hooks().calls << QStringLiteral("resizeTopRight %1,%2").arg(size.width()).arg(size.height());
    return window().clock().delay(50);
  };
  auto first = chat().toggleCMChatPage(MessageKey{QStringLiteral("P"), 1});
  EXPECT_EQ(server().clientById(1)->unreadChatMessageCount(), 0);
  EXPECT_FALSE(await(chat().toggleCMSidePage()));
  EXPECT_FALSE(chat().isShowCMSidePage());
  advance(50);
  EXPECT_FALSE(await(first));
  EXPECT_TRUE(chat().isShowCMSidePage());
  advance(ChatModel::kFocusDelayMs);
  EXPECT_EQ(focusRequests, 1);
  auto closing = chat().toggleCMSidePage();
  EXPECT_FALSE(chat().isShowCMSidePage());
  advance(50);
  await(closing);
  EXPECT_EQ(hooks().calls.filter(QStringLiteral("resizeTopRight")),
            (QStringList{QStringLiteral("resizeTopRight 700,490"),
                         QStringLiteral("resizeTopRight 300,490")}));
}

TEST_F(ChatModelCmTest, ReceivingOpensTheSidePageAndNeverLogsTheText) {
  arrive(client(1, "P", true));
  LogCapture log;
  receive(1, "secret words");
  EXPECT_TRUE(chat().isShowCMSidePage());
  EXPECT_GE(hooks().count(QStringLiteral("showCmWindow")), 1);
  standin::chatFromClient(42, "more secret words");
  ASSERT_TRUE(pumpUntil(
      [&] { return log.contains(QStringLiteral("Failed to receive msg, peerId is null")); }));
  for (const auto& line : log.lines())
    EXPECT_FALSE(line.contains(QStringLiteral("secret"))) << line.toStdString();
}

TEST_F(ChatModelCmTest, VoiceCallStatusFollowsTheEvents) {
  chat().onVoiceCallIncoming();
  EXPECT_EQ(chat().voiceCallStatus(), VoiceCallStatus::incoming);
  chat().onVoiceCallClosed();
  chat().inConnectionManager = false;
  chat().onVoiceCallIncoming();
  EXPECT_EQ(chat().voiceCallStatus(), VoiceCallStatus::notStarted);
}

// A remote window's session with peer "p1".
class ChatModelRemoteTest : public CmHubTest {
 protected:
  void SetUp() override {
    CmHubTest::SetUp();
    session_ = std::make_unique<FFI>(window());
    session_->start(QStringLiteral("p1"));
    hooks().sessionTabIndex = [](const QString& key) {
      return key == QLatin1String("p1") ? 1 : -1;
    };
    hooks().selectedSessionTab = [this] { return selectedTab; };
    hooks().isMinimized = [this](std::optional<int>) { return bridge::readyTask(minimized); };
  }
  void TearDown() override {
    await(session_->close());
    session_.reset();
    CmHubTest::TearDown();
  }
  void receive(const char* text) {
    await(session_->chatModel->receive(kClientModeId, QString::fromUtf8(text)));
  }

  std::unique_ptr<FFI> session_;
  int selectedTab = 0;
  bool minimized = false;
};

TEST_F(ChatModelRemoteTest, MinimisedRaisesAndSelectsElseCountsOnAnotherTab) {
  int shown = 0;
  session_->chatModel->showChatWindowOverlay = [&](std::optional<QPointF>) {
    ++shown;
    session_->chatModel->chatWindowShown = true;
  };
  minimized = true;
  receive("one");
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(hooks().count(QStringLiteral("windowOnTop")), 1);
  EXPECT_EQ(hooks().calls.filter(QStringLiteral("selectSessionTab")),
            QStringList{QStringLiteral("selectSessionTab 1")});
  minimized = false;
  receive("two");
  EXPECT_EQ(hooks().calls.filter(QStringLiteral("raiseUnreadChat")),
            QStringList{QStringLiteral("raiseUnreadChat p1")});
  selectedTab = 1;
  receive("three");
  EXPECT_EQ(hooks().count(QStringLiteral("raiseUnreadChat")), 1);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(session_->chatModel->currentMessages()->size(), 3u);
  EXPECT_EQ(session_->chatModel->currentKey().connId, kClientModeId);
}

// The floating window: shown focused, inactive once the page took the
// pointer, focused again by a press on it; a press while hidden or focused
// changes nothing.
TEST_F(ChatModelRemoteTest, APressOnTheInactiveChatWindowFocusesItAgain) {
  auto& chat = *session_->chatModel;
  auto overlay = BlockableOverlayState::create();
  chat.setOverlayState(overlay);
  chat.showChatWindowOverlay = [&](std::optional<QPointF>) {
    chat.chatWindowShown = true;
    overlay->setMiddleBlocked(true);
  };
  chat.hideChatWindowOverlay = [&] {
    chat.chatWindowShown = false;
    overlay->setMiddleBlocked(false);
  };
  chat.onChatWindowPointerDown();  // hidden: nothing
  EXPECT_FALSE(overlay->middleBlocked());

  chat.toggleChatOverlay();
  EXPECT_TRUE(chat.isWindowFocus());
  overlay->setMiddleBlocked(false);
  EXPECT_FALSE(chat.isWindowFocus());
  chat.onChatWindowPointerDown();
  EXPECT_TRUE(chat.isWindowFocus());
  EXPECT_TRUE(overlay->middleBlocked());
  chat.onChatWindowPointerDown();  // focused already
  EXPECT_TRUE(overlay->middleBlocked());

  chat.toggleChatOverlay();
  EXPECT_FALSE(chat.chatWindowShown);
  chat.onChatWindowPointerDown();
  EXPECT_FALSE(overlay->middleBlocked());
}

}  // namespace
}  // namespace tellmora::models
