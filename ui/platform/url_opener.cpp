/*
 * Opens addresses through QDesktopServices; true means the desktop took the request, not that the
 * page was shown.
 */
#include "platform/url_opener.h"

#include <QDesktopServices>

namespace tellmora::platform {

namespace {
class DesktopUrlOpener : public UrlOpener {
 public:
  bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};
}  // namespace

std::unique_ptr<UrlOpener> systemUrlOpener() { return std::make_unique<DesktopUrlOpener>(); }

}  // namespace tellmora::platform
