#include "desktop/widgets/kb_layout_type_chooser.h"

#include "common/platform_profile.h"

namespace tellmora::desktop {

QString getLocalPlatformForKBLayoutType(const QString& peerPlatform) {
  if (peerPlatform != QLatin1String("Mac OS")) return {};
  if (common::isWindows) return QStringLiteral("Windows");
  if (common::isLinux) return QStringLiteral("Linux");
  return {};
}

bridge::Task<void> showKBLayoutTypeChooserIfNeeded(const QString&, models::OverlayDialogManager&) {
  // getLocalPlatformForKBLayoutType is empty for every peer on this build:
  // there is nothing to ask.
  return bridge::readyTask();
}

}  // namespace tellmora::desktop
