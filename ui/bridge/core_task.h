// One prepared core call.
#pragma once

#include "bridge/port_value.h"

#include <span>
#include <string_view>

namespace tellmora::bridge {

// The operation's name (without "wire_") and its argument names in the order
// the core receives them.
struct CoreTaskMeta {
  std::string_view constName;
  std::span<const std::string_view> argNames;
};

// `callFfi` invokes the wire function with arguments already marshalled (for
// the asynchronous and stream kinds it takes the port number);
// `parseSuccessData` decodes the payload of a successful reply.
template <typename Callable, typename Decoded>
struct CoreTask {
  Callable callFfi;
  Decoded (*parseSuccessData)(const PortValue&);
  const CoreTaskMeta& constMeta;
};

template <typename Callable, typename Decoded>
CoreTask(Callable, Decoded (*)(const PortValue&), const CoreTaskMeta&)
    -> CoreTask<Callable, Decoded>;

}  // namespace tellmora::bridge
