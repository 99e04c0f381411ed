/*
 * Sorts a port message into success, failure or end of stream by the integer at its front. The
 * shape needed for each outcome is checked before its elements are read. A message that does not
 * fit becomes a Failure holding a CoreTypeError, so callers handle malformed replies and the
 * core's own errors along one path.
 */
#include "bridge/reply_message.h"

#include "bridge/core_errors.h"

namespace tellmora::bridge {

namespace {

ReplyMessage failure(std::exception_ptr error) {
  ReplyMessage reply;
  reply.action = ReplyMessage::Action::Failure;
  reply.error = std::move(error);
  return reply;
}

ReplyMessage typeFailure(const QString& text) {
  return failure(std::make_exception_ptr(CoreTypeError(text)));
}

}  // namespace

ReplyMessage transformReply(PortValue message) {
  const auto* list = message.get<PortValue::Array>();
  if (!list)
    return typeFailure(QStringLiteral("reply is not a list but %1").arg(message.kindName()));
  // Calling front() on an empty list is undefined, so emptiness is tested first; an empty list and
  // a non-integer action then share one error.
  const auto* action = list->empty() ? nullptr : list->front().get<int64_t>();
  if (!action)
    return typeFailure(QStringLiteral("reply without an action: %1").arg(message.toDebugText()));
  switch (*action) {
    case 0: {
      if (list->size() != 2)
        return typeFailure(
            QStringLiteral("malformed success reply: %1").arg(message.toDebugText()));
      ReplyMessage reply;
      reply.action = ReplyMessage::Action::Success;
      reply.payload = (*list)[1];
      return reply;
    }
    case 1: {
      // The size test guards the indexing: a list of 3 leaves both pointers null.
      const QString* code = list->size() == 4 ? (*list)[1].get<QString>() : nullptr;
      const QString* text = list->size() == 4 ? (*list)[2].get<QString>() : nullptr;
      if (!code || !text)
        return typeFailure(
            QStringLiteral("malformed failure reply: %1").arg(message.toDebugText()));
      return failure(std::make_exception_ptr(CoreCallError(*code, *text, (*list)[3])));
    }
    case 2: {
      ReplyMessage reply;
      reply.action = ReplyMessage::Action::End;
      return reply;
    }
    default:
      return typeFailure(
          QStringLiteral("unknown reply action %1: %2").arg(*action).arg(message.toDebugText()));
  }
}

}  // namespace tellmora::bridge
