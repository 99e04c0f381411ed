// Log category of the application shell: window start-up, the multi-window
// manager, window frames and links.
#pragma once

#include <QLoggingCategory>

namespace tellmora {
Q_DECLARE_LOGGING_CATEGORY(lcShell)
}
