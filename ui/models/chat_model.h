// ChatModel: the text chats of one session hub and what shows them. In the
// connection manager's window one chat per incoming connection, shown in the
// window's side page (sent through the core's connection-manager chat); in a
// remote window the chat with that session's peer (client mode, connection id
// -1), shown in a floating chat window (sent through the session chat). It
// also keeps the hub's voice-call status.
//
// Loop thread of the hub's window only; every coroutine checks that the
// model still lives after each wait. Window effects go through
// cmWindowHooks(ctx); the page that shows the input sets `inputNode`.
#pragma once

#include "bridge/clock.h"
#include "bridge/task.h"
#include "common/observable.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tellmora::models {

class FFI;
class BlockableOverlayState;

inline constexpr int kClientModeId = -1;

// Two keys are equal when their peer ids are and either both or neither are
// client mode (-1): a peer's chat so survives a new connection id.
struct MessageKey {
  QString peerId;
  int connId = -2;

  bool isClientMode() const { return connId == kClientModeId; }
  friend bool operator==(const MessageKey& a, const MessageKey& b) {
    return a.peerId == b.peerId && a.isClientMode() == b.isClientMode();
  }
  // ("", -2): no chat.
  static MessageKey none() { return MessageKey{QString(), -2}; }
};

struct MessageKeyHash {
  std::size_t operator()(const MessageKey& key) const noexcept {
    return static_cast<std::size_t>(qHash(key.peerId)) * 31u + (key.isClientMode() ? 1u : 0u);
  }
};

struct ChatUser {
  QString id;
  QString firstName;
};

struct ChatMessage {
  QString text;
  ChatUser author;
  QDateTime createdAt;
};

struct MessageBody {
  ChatUser chatUser;
  std::vector<ChatMessage> chatMessages;  // newest first
  void insert(ChatMessage message) {
    chatMessages.insert(chatMessages.begin(), std::move(message));
  }
  void clear() { chatMessages.clear(); }
};

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };
enum class ChatPageType { desktopCM, mobileMain };

// The focus of the chat input, as the page that shows it reports it; unset
// functions mean no input is shown.
struct ChatInputNode {
  std::function<bool()> hasFocus;
  std::function<bool()> canFocus;
  std::function<void()> requestFocus;
  bool focused() const { return hasFocus && hasFocus(); }
};

class ChatModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kFocusDelayMs = 100;

  explicit ChatModel(QPointer<FFI> hub);

  // A local message of the current chat: trimmed, blanks not sent.
  void send(ChatMessage message);
  // An incoming text: id -1 from this session's peer, else from a client of
  // the connection manager. Empty texts are dropped.
  bridge::Task<void> receive(int id, QString text);
  void insertMessage(const MessageKey& key, ChatMessage message);
  // Moves a chat to the key's connection id; the key becomes current when it
  // equals the current one or there is no current chat.
  void updateConnIdOfKey(const MessageKey& key);
  void changeCurrentKey(const MessageKey& key);
  bridge::Task<void> showChatPage(MessageKey key);
  // The side page of the connection manager; a toggle while one runs
  // returns at once and changes nothing. The results are false.
  bridge::Task<bool> toggleCMChatPage(MessageKey key);
  bridge::Task<bool> toggleCMFilePage();
  bridge::Task<bool> toggleCMSidePage();
  void requestChatInputFocus();

  // The floating chat window of a remote window: the window that hosts it
  // sets show and hide; shown while `chatWindowShown`.
  void toggleChatOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
  std::function<void(std::optional<QPointF> position)> showChatWindowOverlay =
      [](std::optional<QPointF>) {};
  std::function<void()> hideChatWindowOverlay = [] {};
  bool chatWindowShown = false;
  Observable<bool> isWindowFocus{true};
  // A press on the shown chat window while it is not the active one makes
  // it active again and blocks the page under it.
  void onChatWindowPointerDown();
  QPointF chatWindowPosition{20, 80};
  void setChatWindowPosition(QPointF position);
  // The page overlay its floating window goes into; when the page is
  // unblocked the window is no longer the active one.
  void setOverlayState(const std::shared_ptr<BlockableOverlayState>& state);
  std::weak_ptr<BlockableOverlayState> overlayState;

  // The Enter key of the input: true when the event is handled (a send or an
  // empty input), false to let it through (other keys, Shift+Enter).
  bool handleInputKey(int key, Qt::KeyboardModifiers modifiers, const QString& text);

  void resetClientMode();
  void close();
  int closes = 0;

  // The partner of the current chat, or null.
  const ChatUser* currentUser() const;
  // The current chat's messages (newest first), or null.
  const std::vector<ChatMessage>* currentMessages() const;
  const MessageKey& currentKey() const { return currentKey_; }
  const MessageBody* body(const MessageKey& key) const;
  // The stored key equal to `key` (with its connection id), or none.
  std::optional<MessageKey> storedKey(const MessageKey& key) const;
  bool isShowCMSidePage() const { return isShowCMSidePage_; }
  // The owning hub, or null once it is gone.
  FFI* hub() const;
  bool togglingSidePage() const { return togglingSidePage_; }

  void onVoiceCallWaiting() { voiceCallStatus.set(VoiceCallStatus::waitingForResponse); }
  void onVoiceCallStarted() { voiceCallStatus.set(VoiceCallStatus::connected); }
  void onVoiceCallClosed() { voiceCallStatus.set(VoiceCallStatus::notStarted); }
  void onVoiceCallIncoming() {
    if (inConnectionManager) voiceCallStatus.set(VoiceCallStatus::incoming);
  }

  QUuid sessionId;
  ChatUser me;
  bool inConnectionManager = false;
  ChatInputNode inputNode;
  Observable<VoiceCallStatus> voiceCallStatus{VoiceCallStatus::notStarted};

  Q_SIGNAL void changed();

 private:
  QPointer<FFI> hub_;
  std::unordered_map<MessageKey, MessageBody, MessageKeyHash> messages_;
  // The keys as stored (their connection ids), beside the map's own.
  MessageKey currentKey_ = MessageKey::none();
  bool isShowCMSidePage_ = false;
  bool togglingSidePage_ = false;
  bridge::TimerHandle focusTimer_;
};

}  // namespace tellmora::models
