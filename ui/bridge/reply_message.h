// The reply lists the core posts to a port: [0, payload] success,
// [1, code, message, details] failure, [2] end of stream.
#pragma once

#include "bridge/port_value.h"

#include <exception>

namespace tellmora::bridge {

struct ReplyMessage {
  enum class Action { Success, Failure, End };
  Action action = Action::Failure;
  PortValue payload;         // Success
  std::exception_ptr error;  // Failure: CoreCallError from the core, CoreTypeError when malformed
};

// Never throws: a malformed message becomes a Failure naming what was wrong.
ReplyMessage transformReply(PortValue message);

}  // namespace tellmora::bridge
