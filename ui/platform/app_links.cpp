/*
 * Hands the host's links to one callback and takes that callback back on cancel or destruction.
 */
#include "platform/app_links.h"

#include "bridge/host_channel.h"

namespace tellmora::platform {

AppLinks::~AppLinks() { cancel(); }

QString AppLinks::initialLink() const { return host_ ? host_->openingLink() : QString(); }

void AppLinks::listen(std::function<void(const QString&)> onLink) {
  if (!host_) return;
  listening_ = static_cast<bool>(onLink);
  host_->setLinkHandler(std::move(onLink));
}

void AppLinks::cancel() {
  // An object that is not listening must leave the host's handler alone, as another may have set
  // it.
  if (!host_ || !listening_) return;
  listening_ = false;
  host_->setLinkHandler({});
}

}  // namespace tellmora::platform
