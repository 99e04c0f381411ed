// Opening web links shown in message texts and on the main window, through
// the window's URL opener (replaceable in tests).
//
// Loop thread of the window only.
#pragma once

#include "platform/url_opener.h"

#include <QString>

#include <memory>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

platform::UrlOpener& urlOpener(bridge::WindowContext& window);
void setUrlOpener(bridge::WindowContext& window, std::unique_ptr<platform::UrlOpener> opener);

// Opens an http or https link; anything else opens nothing. False when nothing
// was opened; the opener's failures are logged.
bool openWebLink(bridge::WindowContext& window, const QString& link);

}  // namespace tellmora::common
