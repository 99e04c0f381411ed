#include "bridge/core_errors.h"

namespace tellmora::bridge {

CoreCallError::CoreCallError(QString code, QString message, PortValue details)
    : BridgeError(QStringLiteral("%1: %2").arg(code, message)),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)) {}

}  // namespace tellmora::bridge
