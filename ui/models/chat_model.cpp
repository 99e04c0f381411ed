#include "models/chat_model.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/spawn.h"
#include "common/translate.h"
#include "models/blockable_overlay_state.h"
#include "models/cm_window_hooks.h"
#include "models/model.h"
#include "models/server_model.h"

namespace tellmora::models {

using bridge::Task;

namespace {

void log(const QString& line) {
  qCWarning(bridge::lcBridge).noquote() << QStringLiteral("[ChatModel] ") + line;
}

constexpr QSize kSideClosedSize{300, 490};
constexpr QSize kSideOpenSize{700, 490};

}  // namespace

ChatModel::ChatModel(QPointer<FFI> hub) : hub_(std::move(hub)) {
  if (hub_) sessionId = hub_->sessionId();
  const QString meName = QStringLiteral("Me");
  me = ChatUser{QUuid::createUuid().toString(QUuid::WithoutBraces),
                hub_ ? common::translate(hub_->window(), meName) : meName};
}

FFI* ChatModel::hub() const { return hub_.data(); }

void ChatModel::send(ChatMessage message) {
  message.text = message.text.trimmed();
  if (message.text.isEmpty()) return;
  const QString text = message.text;
  const MessageKey key = currentKey_;
  // Without a current chat there is no one to send to.
  if (key.connId == -2 && key.peerId.isEmpty()) return;
  insertMessage(key, std::move(message));
  if (hub_) {
    if (!key.isClientMode()) {
      bridge::spawn(hub_->bind().cmSendChat(key.connId, text), "cm_send_chat");
    } else {
      bridge::spawn(hub_->bind().sessionSendChat(sessionId, text), "session_send_chat");
    }
  }
  Q_EMIT changed();
  if (inputNode.requestFocus) inputNode.requestFocus();
}

bool ChatModel::handleInputKey(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  if (enter && text.isEmpty()) return true;
  if (!enter || modifiers.testFlag(Qt::ShiftModifier)) return false;
  send(ChatMessage{text, me, QDateTime::currentDateTime()});
  return true;
}

void ChatModel::insertMessage(const MessageKey& key, ChatMessage message) {
  updateConnIdOfKey(key);
  auto found = messages_.find(key);
  if (found == messages_.end())
    found = messages_.emplace(key, MessageBody{message.author, {}}).first;
  found->second.insert(std::move(message));
}

void ChatModel::updateConnIdOfKey(const MessageKey& key) {
  const auto found = messages_.find(key);
  if (found != messages_.end() && found->first.connId != key.connId) {
    auto node = messages_.extract(found);
    node.key() = key;
    messages_.insert(std::move(node));
  }
  if (currentKey_ == key || currentKey_.peerId.isEmpty()) currentKey_ = key;
}

void ChatModel::changeCurrentKey(const MessageKey& key) {
  updateConnIdOfKey(key);
  QString name;
  if (hub_) {
    if (key.isClientMode()) {
      name = hub_->ffiModel->peerInfo().username;
    } else {
      for (const auto& client : hub_->serverModel->clients()) {
        if (client->peerId == key.peerId) {
          name = client->name;
          break;
        }
      }
    }
  }
  const auto found = messages_.find(key);
  if (found == messages_.end()) {
    messages_.emplace(key, MessageBody{ChatUser{key.peerId, name}, {}});
  } else if (!name.isEmpty()) {
    found->second.chatUser.firstName = name;
  }
  currentKey_ = key;
  Q_EMIT changed();
}

Task<void> ChatModel::receive(int id, QString text) {
  if (!hub_) {
    log(QStringLiteral("Failed to receive msg, session state is null"));
    co_return;
  }
  if (text.isEmpty()) co_return;
  auto& window = hub_->window();
  if (inConnectionManager) {
    Task<void> shown = bridge::alive(this, cmWindowHooks(window).callShowCmWindow());
    co_await std::move(shown);
    if (!hub_) co_return;
  }
  QString peerId;
  if (id == kClientModeId) {
    peerId = hub_->id();
  } else if (const auto client = hub_->serverModel->clientById(id)) {
    peerId = client->peerId;
  }
  if (peerId.isEmpty()) {
    log(QStringLiteral("Failed to receive msg, peerId is null"));
    co_return;
  }
  const MessageKey key{peerId, id};
  Task<void> page = bridge::alive(this, showChatPage(key));
  co_await std::move(page);
  if (!hub_) co_return;

  auto& hooks = cmWindowHooks(window);
  ChatUser author;
  if (id == kClientModeId) {
    author = ChatUser{peerId, hub_->ffiModel->peerInfo().username};
    const int tab = hooks.callSessionTabIndex(peerId);
    const bool otherTab = tab >= 0 && tab != hooks.callSelectedSessionTab();
    Task<bool> minimizedCall = bridge::alive(this, hooks.callIsMinimized(window.windowId()));
    const bool minimized = co_await std::move(minimizedCall);
    if (!hub_) co_return;
    if (minimized) {
      bridge::spawn(hooks.callWindowOnTop(window.windowId()), "window on top");
      if (otherTab) hooks.callSelectSessionTab(tab);
    } else if (otherTab) {
      hooks.callRaiseUnreadChat(peerId);
    }
  } else {
    const auto client = hub_->serverModel->clientById(id);
    if (!client) {
      log(QStringLiteral("Failed to receive msg, client is null"));
      co_return;
    }
    bridge::spawn(hooks.callWindowOnTop(), "window on top");
    auto& tabs = hub_->serverModel->tabs();
    const QString selected = tabs.selectedKey();
    const bool elsewhere = !selected.isEmpty() && selected != QString::number(id);
    if (elsewhere && inputNode.focused()) {
      client->unreadChatMessageCount.set(client->unreadChatMessageCount.value() + 1);
    } else {
      hub_->serverModel->jumpTo(id);
    }
    author = ChatUser{client->peerId, client->name};
  }
  insertMessage(key, ChatMessage{text, author, QDateTime::currentDateTime()});
  if (id == kClientModeId || currentKey_.peerId.isEmpty()) currentKey_ = key;
  Q_EMIT changed();
}

Task<void> ChatModel::showChatPage(MessageKey key) {
  if (inConnectionManager) {
    if (!isShowCMSidePage_) {
      Task<bool> toggled = toggleCMChatPage(std::move(key));
      co_await std::move(toggled);
    }
    co_return;
  }
  if (!chatWindowShown) toggleChatOverlay();
}

Task<bool> ChatModel::toggleCMChatPage(MessageKey key) {
  if (!hub_) co_return false;
  if (auto global = globalFFI(hub_->window())) {
    if (!(global->chatModel->currentKey() == key) ||
        global->chatModel->currentKey().connId != key.connId) {
      global->chatModel->changeCurrentKey(key);
    }
  }
  Task<bool> toggled = toggleCMSidePage();
  const bool result = co_await std::move(toggled);
  co_return result;
}

Task<bool> ChatModel::toggleCMFilePage() {
  Task<bool> toggled = toggleCMSidePage();
  const bool result = co_await std::move(toggled);
  co_return result;
}

Task<bool> ChatModel::toggleCMSidePage() {
  if (togglingSidePage_ || !hub_) co_return false;
  togglingSidePage_ = true;
  const bridge::AtExit idle(this, [this] { togglingSidePage_ = false; });
  auto& hooks = cmWindowHooks(hub_->window());
  if (isShowCMSidePage_) {
    isShowCMSidePage_ = false;
    Q_EMIT changed();
    Task<void> resized = bridge::alive(this, hooks.callResizeTopRight(kSideClosedSize));
    co_await std::move(resized);
  } else {
    const int index = hub_->serverModel->tabs().selected();
    const auto& clients = hub_->serverModel->clients();
    if (index >= 0 && index < static_cast<int>(clients.size()))
      clients[static_cast<std::size_t>(index)]->unreadChatMessageCount.set(0);
    requestChatInputFocus();
    Task<void> resized = bridge::alive(this, hooks.callResizeTopRight(kSideOpenSize));
    co_await std::move(resized);
    isShowCMSidePage_ = true;
    Q_EMIT changed();
  }
  co_return false;
}

void ChatModel::requestChatInputFocus() {
  if (!hub_) return;
  focusTimer_ = hub_->window().clock().singleShot(kFocusDelayMs, this, [this] {
    if (inputNode.canFocus && inputNode.canFocus() && inputNode.requestFocus)
      inputNode.requestFocus();
  });
}

void ChatModel::toggleChatOverlay(std::optional<QPointF> chatInitPos) {
  if (!chatWindowShown) {
    isWindowFocus.set(true);
    showChatWindowOverlay(chatInitPos);
    requestChatInputFocus();
  } else {
    hideChatWindowOverlay();
  }
}

void ChatModel::onChatWindowPointerDown() {
  if (!chatWindowShown || isWindowFocus()) return;
  isWindowFocus.set(true);
  if (const auto overlay = overlayState.lock()) overlay->setMiddleBlocked(true);
}

void ChatModel::setOverlayState(const std::shared_ptr<BlockableOverlayState>& state) {
  overlayState = state;
  if (!state) return;
  state->addMiddleBlockedListener(&isWindowFocus, [this](bool blocked) {
    if (!blocked) isWindowFocus.set(false);
  });
}

void ChatModel::setChatWindowPosition(QPointF position) {
  chatWindowPosition = position;
  Q_EMIT changed();
}

void ChatModel::resetClientMode() {
  for (auto& [key, body] : messages_) {
    if (key.isClientMode()) body.clear();
  }
}

void ChatModel::close() {
  ++closes;
  if (chatWindowShown) hideChatWindowOverlay();
  Q_EMIT changed();
}

const ChatUser* ChatModel::currentUser() const {
  const auto found = messages_.find(currentKey_);
  return found == messages_.end() ? nullptr : &found->second.chatUser;
}

const std::vector<ChatMessage>* ChatModel::currentMessages() const {
  const auto found = messages_.find(currentKey_);
  return found == messages_.end() ? nullptr : &found->second.chatMessages;
}

const MessageBody* ChatModel::body(const MessageKey& key) const {
  const auto found = messages_.find(key);
  return found == messages_.end() ? nullptr : &found->second;
}

std::optional<MessageKey> ChatModel::storedKey(const MessageKey& key) const {
  const auto found = messages_.find(key);
  if (found == messages_.end()) return std::nullopt;
  return found->first;
}

}  // namespace tellmora::models
