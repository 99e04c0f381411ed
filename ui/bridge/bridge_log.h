// Log categories of the core bridge. Operation arguments are never logged,
// only operation names: passwords travel as arguments.
#pragma once

#include <QLoggingCategory>

namespace tellmora::bridge {
Q_DECLARE_LOGGING_CATEGORY(lcBridge)
}
