/*
 * Defines the shell's log category, with debug messages off by default.
 */
#include "common/shell_log.h"

namespace tellmora {
Q_LOGGING_CATEGORY(lcShell, "tellmora.shell", QtInfoMsg)
}
