/*
 * Defines the bridge's log category, with debug messages off by default.
 */
#include "bridge/bridge_log.h"

namespace tellmora::bridge {
Q_LOGGING_CATEGORY(lcBridge, "tellmora.bridge", QtInfoMsg)
}
