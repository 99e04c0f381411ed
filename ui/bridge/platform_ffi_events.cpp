// PlatformFFI's global event stream: its start, the reading of each event
// and its dispatch to the registered handlers or the fallback.
#include "bridge/platform_ffi.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/spawn.h"

#include <exception>

namespace tellmora::bridge {

void PlatformFFI::startGlobalEventStream() {
  globalEvents_ =
      bind()
          .startGlobalEventStream(globalStreamKind())
          .listen(
              [this](QString text) {
                // Each event is its own task: the next one does not wait for it.
                spawn(handleGlobalEvent(std::move(text)), "global event");
              },
              [](std::exception_ptr error) {
                qCWarning(lcBridge).noquote()
                    << QStringLiteral("global event stream failed: ") + describe_error(error);
              });
}

Task<void> PlatformFFI::handleGlobalEvent(QString text) {
  std::exception_ptr failure;
  try {
    QString why;
    auto event = EventMap::parse(text, &why);
    if (!event) throw CoreTypeError(why);
    Task<bool> tried = bridge::alive(this, tryHandle(*event));
    const bool handled = co_await std::move(tried);
    if (!handled && fallback_) {
      Handler fallback = fallback_;
      Task<void> fellBack = fallback(*event);
      co_await std::move(fellBack);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure)
    qCWarning(lcBridge).noquote() << QStringLiteral("json.decode fail(): ") +
                                         describe_error(failure);
}

bool PlatformFFI::registerEventHandler(const QString& eventName, const QString& handlerName,
                                       Handler handler) {
  qCInfo(lcBridge).noquote() << QStringLiteral("registerEventHandler ") + eventName +
                                    QLatin1Char(' ') + handlerName;
  auto& entries = handlers_[eventName];
  for (const auto& entry : entries) {
    if (entry.first == handlerName) return false;
  }
  entries.emplace_back(handlerName, std::move(handler));
  return true;
}

Task<bool> PlatformFFI::tryHandle(EventMap evt) {
  const QString name = evt.name();
  const auto found = handlers_.find(name);
  if (name.isEmpty() || found == handlers_.end() || found->second.empty()) co_return false;
  // A handler may register more while an earlier one waits: run the ones
  // registered when the event came.
  const auto entries = found->second;
  for (const auto& entry : entries) {
    Task<void> handled = entry.second(evt);
    co_await std::move(handled);
  }
  co_return true;
}

Task<void> PlatformFFI::setEventCallback(Handler fn) {
  fallback_ = std::move(fn);
  return readyTask();
}

}  // namespace tellmora::bridge
