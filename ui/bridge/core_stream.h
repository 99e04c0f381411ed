// CoreStream<T>: the result of a stream operation.
//
// Nothing reaches the core until listen(): only then is a lasting port opened,
// the arguments marshalled and the wire function called with the port. Each
// [0, payload] message is decoded and handed to onItem, in posting order, on
// the window's event loop. The stream ends exactly once:
//  - [2]: onDone;
//  - [1, code, message, details]: onError with a CoreCallError;
//  - a message that is not a reply list, or a payload the decoder refuses:
//    onError with a CoreTypeError;
//  - a missing entry point: onError with a CoreSymbolError, delivered on the
//    loop after listen() returns.
// The port is closed when the stream ends and when the subscription is
// cancelled or destroyed; nothing is delivered after that. A stream can be
// listened to once and must not be listened to after its binding is gone.
#pragma once

#include "bridge/core_errors.h"
#include "bridge/port_registry.h"
#include "bridge/reply_message.h"

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace tellmora::bridge {

namespace detail {
struct StreamLife {
  bool active = true;
};
}  // namespace detail

// Keeps a listened stream open; cancels it on destruction. Move-only.
class StreamSubscription {
 public:
  StreamSubscription() = default;
  StreamSubscription(std::weak_ptr<PortInbox> inbox, int64_t port,
                     std::shared_ptr<detail::StreamLife> life)
      : inbox_(std::move(inbox)), port_(port), life_(std::move(life)) {}
  ~StreamSubscription() { cancel(); }
  StreamSubscription(StreamSubscription&& other) noexcept { *this = std::move(other); }
  StreamSubscription& operator=(StreamSubscription&& other) noexcept {
    if (this != &other) {
      cancel();
      inbox_ = std::move(other.inbox_);
      port_ = std::exchange(other.port_, 0);
      life_ = std::move(other.life_);
    }
    return *this;
  }
  StreamSubscription(const StreamSubscription&) = delete;
  StreamSubscription& operator=(const StreamSubscription&) = delete;

  // True until the stream ended or was cancelled.
  bool isActive() const { return life_ && life_->active; }
  int64_t port() const { return port_; }

  void cancel() {
    if (!life_ || !life_->active) return;
    life_->active = false;
    if (auto inbox = inbox_.lock()) inbox->closePort(port_);
  }

 private:
  std::weak_ptr<PortInbox> inbox_;
  int64_t port_ = 0;
  std::shared_ptr<detail::StreamLife> life_;
};

template <typename T>
class CoreStream {
 public:
  using OnItem = std::function<void(T)>;
  using OnError = std::function<void(std::exception_ptr)>;
  using OnDone = std::function<void()>;
  using Start = std::function<void(int64_t port)>;
  using Decode = T (*)(const PortValue&);

  CoreStream(std::weak_ptr<PortInbox> inbox, Start start, Decode decode)
      : inbox_(std::move(inbox)), start_(std::move(start)), decode_(decode) {}
  CoreStream(CoreStream&&) noexcept = default;
  CoreStream& operator=(CoreStream&&) noexcept = default;
  CoreStream(const CoreStream&) = delete;
  CoreStream& operator=(const CoreStream&) = delete;

  StreamSubscription listen(OnItem onItem, OnError onError = {}, OnDone onDone = {}) {
    auto inbox = inbox_.lock();
    if (!inbox || !start_)
      throw BindingError(QStringLiteral("stream listened to twice or after its binding"));
    auto life = std::make_shared<detail::StreamLife>();
    auto listener = std::make_shared<Listener>(
        Listener{std::move(onItem), std::move(onError), std::move(onDone)});
    std::weak_ptr<PortInbox> weakInbox = inbox;
    const auto decode = decode_;
    auto port = std::make_shared<int64_t>(0);
    *port = inbox->openPort(
        [life, listener, weakInbox, decode, port](PortValue message) {
          if (!life->active) return;
          auto end = [&] {
            life->active = false;
            if (auto in = weakInbox.lock()) in->closePort(*port);
          };
          ReplyMessage reply = transformReply(std::move(message));
          switch (reply.action) {
            case ReplyMessage::Action::Success: {
              std::optional<T> item;
              try {
                item.emplace(decode(reply.payload));
              } catch (...) {
                end();
                listener->error(std::current_exception());
                return;
              }
              if (listener->onItem) listener->onItem(std::move(*item));
              return;
            }
            case ReplyMessage::Action::Failure:
              end();
              listener->error(reply.error);
              return;
            case ReplyMessage::Action::End:
              end();
              if (listener->onDone) listener->onDone();
              return;
          }
        },
        false);
    Start start = std::exchange(start_, {});
    try {
      start(*port);
    } catch (...) {
      // Resolution failed before anything reached the core: end on the loop.
      inbox->closePort(*port);
      auto error = std::current_exception();
      inbox->postLocal([life, listener, error] {
        if (!life->active) return;
        life->active = false;
        listener->error(error);
      });
    }
    return StreamSubscription(weakInbox, *port, life);
  }

 private:
  struct Listener {
    OnItem onItem;
    OnError onError;
    OnDone onDone;
    void error(std::exception_ptr e) const {
      if (onError) onError(std::move(e));
    }
  };

  std::weak_ptr<PortInbox> inbox_;
  Start start_;
  Decode decode_;
};

}  // namespace tellmora::bridge
