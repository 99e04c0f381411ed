// QuorvexImpl: the binding of the core, one method per core operation.
//
// Call kinds (the operation table decides, not the name):
//  - asynchronous: returns Task<T> at once; the reply arrives through a
//    one-shot port on this window's event loop. A missing entry point throws
//    CoreSymbolError from the call itself; a core failure fails the task with
//    CoreCallError; a reply of the wrong kind fails it with CoreTypeError; a
//    stream end [2] fails it too. A call whose reply never comes stays pending
//    until the binding goes (see task.h for what happens to its waiters).
//  - synchronous: runs the core function on the calling thread and returns the
//    decoded result. Any failure is a CoreCallError (a missing entry point, a
//    false success flag with the core's text as message), except a payload of
//    the wrong kind (CoreTypeError). The result object goes back to the core
//    through free_WireSyncReturn exactly once, after its contents are copied.
//  - stream: returns CoreStream<T> at once; see core_stream.h.
// Every call resolves its entry point and allocators before it allocates an
// argument buffer, so a missing symbol leaks nothing; arguments are then
// marshalled in the core's order and owned by the core. Nothing is retried.
//
// Threading: one window's event-loop thread only. Arguments are never logged.
// Lifetime: as long as its window; tasks and streams must not outlive it.
#pragma once

#include "bridge/core_library.h"
#include "bridge/core_stream.h"
#include "bridge/core_task.h"
#include "bridge/event_to_ui.h"
#include "bridge/port_registry.h"
#include "bridge/quorvex_platform.h"
#include "bridge/quorvex_wire.h"
#include "bridge/reply_message.h"
#include "bridge/task.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

namespace tellmora::bridge {

class WindowContext;

class QuorvexImpl {
 public:
  // Creates the binding of `context`'s window and registers the posting
  // function with the core. Throws BindingError when the window already had a
  // binding, CoreSymbolError when the core lacks store_ui_post_message.
  QuorvexImpl(WindowContext& context, CoreLibrary library);
  ~QuorvexImpl();
  QuorvexImpl(const QuorvexImpl&) = delete;
  QuorvexImpl& operator=(const QuorvexImpl&) = delete;

  QuorvexWire& wire() { return wire_; }
  QuorvexPlatform& platform() { return platform_; }
  PortInbox& inbox() { return *inbox_; }

#include "quorvex_impl_methods.inc"

  // Result decoders; each throws CoreTypeError for a payload of another kind.
  static void _wire2api_unit(const PortValue& payload);
  static QString _wire2api_String(const PortValue& payload);
  static std::optional<QString> _wire2api_opt_String(const PortValue& payload);
  static bool _wire2api_bool(const PortValue& payload);
  static std::optional<bool> _wire2api_opt_box_autoadd_bool(const PortValue& payload);
  static qint32 _wire2api_i32(const PortValue& payload);
  static std::optional<qint32> _wire2api_opt_box_autoadd_i32(const PortValue& payload);
  static qint64 _wire2api_i64(const PortValue& payload);
  static quintptr _wire2api_usize(const PortValue& payload);
  static double _wire2api_f64(const PortValue& payload);
  static QStringList _wire2api_StringList(const PortValue& payload);
  static std::optional<QList<qint32>> _wire2api_opt_int_32_list(const PortValue& payload);
  // [0, text] event, [1, display] frame, [2, display, gpu] texture; any other
  // tag throws CoreTypeError("unreachable").
  static EventToUI _wire2api_event_to_ui(const PortValue& payload);

 private:
  template <WireEntry E>
  typename WireEntryTraits<E>::Fn prepareAsync(const CoreTaskMeta& meta, unsigned allocators);
  template <WireEntry E>
  typename WireEntryTraits<E>::Fn prepareSync(const CoreTaskMeta& meta, unsigned allocators);

  template <typename T, typename Callable>
  Task<T> callAsync(CoreTask<Callable, T> task);
  template <typename T, typename Callable>
  T callSync(CoreTask<Callable, T> task);
  template <typename T, typename Callable>
  CoreStream<T> callStream(CoreTask<Callable, T> task);

  static void logCall(const CoreTaskMeta& meta);
  // Copies the result, hands it back to the core, and checks [payload, flag].
  PortValue takeSyncReturn(WireSyncReturn ret, const CoreTaskMeta& meta);

  QuorvexWire wire_;
  QuorvexPlatform platform_;
  std::shared_ptr<PortInbox> inbox_;
};

template <WireEntry E>
typename WireEntryTraits<E>::Fn QuorvexImpl::prepareAsync(const CoreTaskMeta&,
                                                          unsigned allocators) {
  auto fn = wire_.resolve<E>();
  platform_.requireAllocators(allocators);
  return fn;
}

template <WireEntry E>
typename WireEntryTraits<E>::Fn QuorvexImpl::prepareSync(const CoreTaskMeta&, unsigned allocators) {
  try {
    auto fn = wire_.resolve<E>();
    platform_.requireAllocators(allocators);
    wire_.resolve<WireEntry::free_WireSyncReturn>();
    return fn;
  } catch (const CoreSymbolError& e) {
    throw CoreCallError(QString::fromLatin1(CoreCallError::kInvocationFailed), e.text());
  }
}

template <typename T, typename Callable>
Task<T> QuorvexImpl::callAsync(CoreTask<Callable, T> task) {
  logCall(task.constMeta);
  auto state = std::make_shared<detail::TaskState<T>>();
  const auto decode = task.parseSuccessData;
  const int64_t port = inbox_->openPort(
      [state, decode](PortValue message) {
        ReplyMessage reply = transformReply(std::move(message));
        switch (reply.action) {
          case ReplyMessage::Action::Success:
            if constexpr (std::is_void_v<T>) {
              try {
                decode(reply.payload);
              } catch (...) {
                state->fail(std::current_exception());
                return;
              }
              state->complete();
            } else {
              std::optional<T> value;
              try {
                value.emplace(decode(reply.payload));
              } catch (...) {
                state->fail(std::current_exception());
                return;
              }
              state->complete(std::move(*value));
            }
            return;
          case ReplyMessage::Action::Failure:
            state->fail(reply.error);
            return;
          case ReplyMessage::Action::End:
            state->fail(std::make_exception_ptr(
                CoreTypeError(QStringLiteral("stream end on an asynchronous call"))));
            return;
        }
      },
      true);
  task.callFfi(port);
  return Task<T>(std::move(state));
}

template <typename T, typename Callable>
T QuorvexImpl::callSync(CoreTask<Callable, T> task) {
  logCall(task.constMeta);
  PortValue payload = takeSyncReturn(task.callFfi(), task.constMeta);
  if constexpr (std::is_void_v<T>) {
    task.parseSuccessData(payload);
  } else {
    return task.parseSuccessData(payload);
  }
}

template <typename T, typename Callable>
CoreStream<T> QuorvexImpl::callStream(CoreTask<Callable, T> task) {
  const CoreTaskMeta* meta = &task.constMeta;
  return CoreStream<T>(
      inbox_,
      [meta, call = std::move(task.callFfi)](int64_t port) {
        logCall(*meta);
        call(port);
      },
      task.parseSuccessData);
}

}  // namespace tellmora::bridge
