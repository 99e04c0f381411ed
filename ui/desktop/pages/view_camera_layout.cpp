/*
 * Works out the camera view's geometry and layer flags from plain values, without touching a
 * widget or a model. The paint plan picks the kind of content, its position and its box; its scale
 * and position then feed the texture placement, and its size feeds the scroll layout. Each result
 * depends on the arguments alone, so callers can recompute it whenever something changes.
 */
#include "desktop/pages/view_camera_layout.h"

#include <cmath>

namespace tellmora::desktop {

namespace {

CameraScrollAxis axis(double view, double painted) {
  // An 801 wide view over a 640 wide image gives 80.5, cut to 80. Equal sizes land here too, with
  // a box of 0.
  if (view >= painted) return {false, static_cast<int>(std::trunc((view - painted) / 2))};
  return {true, 0};
}

}  // namespace

CameraScrollLayout cameraScrollLayout(QSizeF view, QSizeF painted) {
  return {axis(view.width(), painted.width()), axis(view.height(), painted.height())};
}

CameraPaintPlan cameraPaintPlan(const CameraPaintInputs& in) {
  using Kind = CameraPaintPlan::Kind;
  const double s = in.scale;
  // Showing all displays forces textures even when texture rendering is off.
  const bool textures = in.useTextureRender || in.currentDisplay == models::kAllDisplayValue;
  CameraPaintPlan plan;
  plan.scale = s;
  if (!in.imageOverflow || in.scrollAuto) {
    // An empty view leaves the plan's kind at nothing, which tells the caller to hide the image.
    if (in.viewSize.width() <= 0 || in.viewSize.height() <= 0) return plan;
    plan.size = in.viewSize;
    if (textures) {
      plan.kind = Kind::textures;
      plan.at = QPointF(in.canvasX, in.canvasY);
    } else {
      plan.kind = Kind::image;
      // The image painter works in scaled units, so a canvas offset of 80 at scale 2 becomes 40.
      // Textures take the offset undivided.
      plan.at = QPointF(in.canvasX / s, in.canvasY / s);
    }
    return plan;
  }
  plan.scrollBars = true;
  plan.size = QSizeF(in.displaySize.width() * s, in.displaySize.height() * s);
  plan.kind = textures ? Kind::textures : Kind::image;
  plan.at = QPointF(0, 0);
  return plan;
}

std::vector<CameraTexturePlacement> cameraTexturePlacements(
    const std::vector<models::Display>& currentDisplays, const std::optional<QRectF>& displaysRect,
    int currentDisplay, double scale, QPointF offset) {
  std::vector<CameraTexturePlacement> out;
  if (!displaysRect) return out;
  for (std::size_t i = 0; i < currentDisplays.size(); ++i) {
    const auto& d = currentDisplays[i];
    const int index =
        currentDisplay == models::kAllDisplayValue ? static_cast<int>(i) : currentDisplay;
    // Positions are relative to the displays' rectangle: x 640 against left 0, at scale 0.5 with
    // offset 10, gives 330.
    out.push_back({index, QRectF((d.x - displaysRect->left()) * scale + offset.x(),
                                 (d.y - displaysRect->top()) * scale + offset.y(), d.width * scale,
                                 d.height * scale)});
  }
  return out;
}

CameraLayers cameraLayers(bool peerInfoReceived, bool waitingForFirstImage,
                          const QString& platform) {
  CameraLayers layers;
  layers.blockableContent = peerInfoReceived && !waitingForFirstImage;
  layers.waitingOverlay = peerInfoReceived && waitingForFirstImage;
  // Peer info is not required here, so an Android platform gets this layer even while connecting.
  layers.mobileActions = !layers.waitingOverlay && platform == QLatin1String("Android");
  layers.toolbarOverlay = peerInfoReceived;
  layers.connectingOverlay = !peerInfoReceived;
  return layers;
}

QString cameraFingerprintText(const QString& fingerprint) {
  if (fingerprint.isEmpty()) return QStringLiteral("N/A");
  if (fingerprint.size() <= 81) return fingerprint;
  QString out = fingerprint;
  out[39] = QLatin1Char('\n');
  return out;
}

}  // namespace tellmora::desktop
