// Reply ports: how messages the core posts from its own threads reach the
// event loop of the window that made the call.
//
// PortRegistry is process-wide (the core's posting callback carries no
// context): it hands out port numbers, unique across all windows and never
// reused, and routes each posted message to the PortInbox that opened the
// port. It is thread-safe.
//
// PortInbox belongs to one binding (one window). Its queue is locked, so any
// thread may push; everything else — opening and closing ports, running the
// handlers — happens on the thread that created the inbox, inside its Qt event
// loop. Messages are handled in the order they were pushed (so per port in
// posting order). Qt serves only to wake the loop.
#pragma once

#include "bridge/port_value.h"

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tellmora::bridge {

class PortInbox : public std::enable_shared_from_this<PortInbox> {
 public:
  using Handler = std::function<void(PortValue)>;

  // Create on the window's event-loop thread, always through make_shared.
  PortInbox();
  ~PortInbox();
  PortInbox(const PortInbox&) = delete;
  PortInbox& operator=(const PortInbox&) = delete;

  // Loop thread. Opens a port whose messages go to `handler`. A one-shot port
  // closes itself when its first message is handled; later ones are dropped.
  int64_t openPort(Handler handler, bool oneShot);
  // Loop thread. Stops delivery to `port`; messages still queued are dropped.
  void closePort(int64_t port);
  // Loop thread. Runs `job` after the messages queued so far.
  void postLocal(std::function<void()> job);
  // Loop thread, once, before the owner goes: closes every port, drops the
  // handlers (and with them any coroutine waiting on a reply), and refuses
  // every later push. Safe to call twice.
  void detach();

  // Any thread. Queues a message for `port`; false once detached.
  bool push(int64_t port, PortValue value);

  // Loop thread: handles everything queued now (the Qt wake-up does the same).
  void drain();

  std::size_t openPortCount() const { return handlers_.size(); }

 private:
  struct Item {
    int64_t port = 0;
    PortValue value;
    std::function<void()> job;
  };
  struct Entry {
    std::shared_ptr<Handler> handler;
    bool oneShot = false;
  };
  bool pushItem(Item item);

  std::mutex mutex_;
  std::deque<Item> queue_;
  bool wakePending_ = false;
  bool detached_ = false;
  std::unique_ptr<QObject> waker_;  // guarded by mutex_ against detach

  std::unordered_map<int64_t, Entry> handlers_;  // loop thread only
};

class PortRegistry {
 public:
  // The process's registry; lives until the process ends.
  static PortRegistry& instance();

  int64_t add(const std::shared_ptr<PortInbox>& inbox);
  void remove(int64_t port);
  // Routes to the port's inbox; false when the port is unknown or its window gone.
  bool post(int64_t port, PortValue value);
  std::size_t size() const;

  // The posting function registered with the core (UiPostMessageFn).
  static bool postMessage(int64_t port, UiPortMessage* message) noexcept;

 private:
  PortRegistry() = default;
  mutable std::mutex mutex_;
  int64_t nextPort_ = 1;
  std::unordered_map<int64_t, std::weak_ptr<PortInbox>> ports_;
};

}  // namespace tellmora::bridge
