/*
 * Defines the category that the header declares, named "tellmora.common".
 */
#include "common/common_log.h"

namespace tellmora::common {
Q_LOGGING_CATEGORY(lcCommon, "tellmora.common")
}
