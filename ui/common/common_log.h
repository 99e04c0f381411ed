// Log category of the window-free helpers (plain debug lines in English).
#pragma once

#include <QLoggingCategory>

namespace tellmora::common {
Q_DECLARE_LOGGING_CATEGORY(lcCommon)
}
