#include "bridge/port_registry.h"

#include "bridge/bridge_log.h"

#include <QCoreApplication>
#include <QEvent>

namespace tellmora::bridge {

namespace {

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class InboxWaker : public QObject {
 public:
  explicit InboxWaker(PortInbox* inbox) : inbox_(inbox) {}
  bool event(QEvent* event) override {
    if (event->type() == kWakeEvent) {
      inbox_->drain();
      return true;
    }
    return QObject::event(event);
  }

 private:
  PortInbox* inbox_;
};

}  // namespace

PortInbox::PortInbox() : waker_(std::make_unique<InboxWaker>(this)) {}

PortInbox::~PortInbox() { detach(); }

int64_t PortInbox::openPort(Handler handler, bool oneShot) {
  const int64_t port = PortRegistry::instance().add(shared_from_this());
  handlers_[port] = Entry{std::make_shared<Handler>(std::move(handler)), oneShot};
  return port;
}

void PortInbox::closePort(int64_t port) {
  PortRegistry::instance().remove(port);
  handlers_.erase(port);
}

void PortInbox::postLocal(std::function<void()> job) {
  Item item;
  item.job = std::move(job);
  pushItem(std::move(item));
}

void PortInbox::detach() {
  std::unique_ptr<QObject> waker;
  std::deque<Item> dropped;
  {
    std::lock_guard lock(mutex_);
    if (detached_) return;
    detached_ = true;
    // Deleted under the lock: a concurrent push is either done posting to it
    // or sees detached_ and posts nothing.
    waker_.reset();
    dropped.swap(queue_);
  }
  auto handlers = std::move(handlers_);
  handlers_.clear();
  for (const auto& [port, entry] : handlers) PortRegistry::instance().remove(port);
  // Handlers (and what they keep alive) go here, on the loop thread.
  handlers.clear();
  dropped.clear();
}

bool PortInbox::push(int64_t port, PortValue value) {
  Item item;
  item.port = port;
  item.value = std::move(value);
  return pushItem(std::move(item));
}

bool PortInbox::pushItem(Item item) {
  std::lock_guard lock(mutex_);
  if (detached_) return false;
  queue_.push_back(std::move(item));
  if (!wakePending_) {
    wakePending_ = true;
    QCoreApplication::postEvent(waker_.get(), new QEvent(kWakeEvent));
  }
  return true;
}

void PortInbox::drain() {
  // Keep ourselves alive: a handler may drop the binding that owns us.
  auto self = shared_from_this();
  {
    std::lock_guard lock(mutex_);
    // Cleared before handling, so a handler that runs a nested event loop
    // still gets later messages (one at a time, in order).
    wakePending_ = false;
  }
  for (;;) {
    Item item;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || detached_) return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    if (item.job) {
      item.job();
      continue;
    }
    auto found = handlers_.find(item.port);
    if (found == handlers_.end()) continue;  // closed port, or a second reply to a one-shot port
    auto handler = found->second.handler;
    if (found->second.oneShot) {
      handlers_.erase(found);
      PortRegistry::instance().remove(item.port);
    }
    (*handler)(std::move(item.value));
  }
}

PortRegistry& PortRegistry::instance() {
  // Never destroyed: core threads may still post while the process exits.
  static PortRegistry* registry = new PortRegistry();
  return *registry;
}

int64_t PortRegistry::add(const std::shared_ptr<PortInbox>& inbox) {
  std::lock_guard lock(mutex_);
  const int64_t port = nextPort_++;
  ports_.emplace(port, inbox);
  return port;
}

void PortRegistry::remove(int64_t port) {
  std::lock_guard lock(mutex_);
  ports_.erase(port);
}

bool PortRegistry::post(int64_t port, PortValue value) {
  std::shared_ptr<PortInbox> inbox;
  {
    std::lock_guard lock(mutex_);
    auto found = ports_.find(port);
    if (found == ports_.end()) return false;
    inbox = found->second.lock();
  }
  if (!inbox) return false;
  return inbox->push(port, std::move(value));
}

std::size_t PortRegistry::size() const {
  std::lock_guard lock(mutex_);
  return ports_.size();
}

bool PortRegistry::postMessage(int64_t port, UiPortMessage* message) noexcept {
  try {
    // Converted (and external bytes taken over) before routing, so a refused
    // post still releases what the core handed over.
    return instance().post(port, PortValue::fromPosted(message));
  } catch (const std::exception& e) {
    qCWarning(lcBridge) << "post to port" << port << "failed:" << e.what();
    return false;
  }
}

}  // namespace tellmora::bridge
