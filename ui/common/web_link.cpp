/*
 * Checks a link, then hands it to the opener kept in the window's slot. The link must pass
 * isOpenableLink, parse strictly and name a host before the opener sees it.
 */
#include "common/web_link.h"

#include "bridge/bridge_log.h"
#include "bridge/window_context.h"
#include "common/msgbox_rules.h"

#include <QUrl>

namespace tellmora::common {

namespace {
struct WindowUrlOpener {
  // Set from the start, so urlOpener has something to dereference before any setUrlOpener call.
  std::unique_ptr<platform::UrlOpener> opener = platform::systemUrlOpener();
};
}  // namespace

platform::UrlOpener& urlOpener(bridge::WindowContext& window) {
  return *window.slot<WindowUrlOpener>().opener;
}

void setUrlOpener(bridge::WindowContext& window, std::unique_ptr<platform::UrlOpener> opener) {
  // Null is ignored to keep the stored opener non-null. Replacing it destroys the old one, which
  // ends references taken earlier.
  if (opener) window.slot<WindowUrlOpener>().opener = std::move(opener);
}

bool openWebLink(bridge::WindowContext& window, const QString& link) {
  if (!isOpenableLink(link)) return false;
  const QUrl url(link, QUrl::StrictMode);
  // Only the host goes to the log: a link's path or query may carry a token.
  if (!url.isValid() || url.host().isEmpty()) {
    qCWarning(bridge::lcBridge) << "Failed to open a link that is not a valid web address";
    return false;
  }
  if (!urlOpener(window).openUrl(url)) {
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("Failed to open link to ") + url.host();
    return false;
  }
  return true;
}

}  // namespace tellmora::common
