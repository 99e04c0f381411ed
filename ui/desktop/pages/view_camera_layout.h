// The camera view's layout as plain values: what its image view paints (the
// decoded image or the display textures, in the view or in scroll views),
// where each display texture goes, how the cross scroll view centres or
// scrolls the painted image, and which layers the page shows in each state.
//
// Pure functions; any thread.
#pragma once

#include "models/peer_info.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

namespace tellmora::desktop {

// One direction of the cross scroll view: an empty box of half the
// difference (cut to a whole number) before the child, or a scroll view.
struct CameraScrollAxis {
  bool scrolls = false;
  int box = 0;
  friend bool operator==(const CameraScrollAxis&, const CameraScrollAxis&) = default;
};
struct CameraScrollLayout {
  static constexpr int kBarThickness = 12;
  CameraScrollAxis horizontal;
  CameraScrollAxis vertical;
  friend bool operator==(const CameraScrollLayout&, const CameraScrollLayout&) = default;
};
CameraScrollLayout cameraScrollLayout(QSizeF view, QSizeF painted);

struct CameraPaintInputs {
  QSizeF viewSize;
  bool imageOverflow = false;
  bool scrollAuto = true;
  bool useTextureRender = false;
  int currentDisplay = 0;
  double canvasX = 0;
  double canvasY = 0;
  double scale = 1;
  // The current display's width and height.
  QSizeF displaySize;
};
struct CameraPaintPlan {
  enum class Kind { nothing, image, textures };
  Kind kind = Kind::nothing;
  // Inside the cross scroll view, over the painted size.
  bool scrollBars = false;
  // Image: the painter's position in scaled units; textures: the view offset.
  QPointF at;
  // The box painted in: the view size, or the painted size with scroll bars.
  QSizeF size;
  double scale = 1;
  friend bool operator==(const CameraPaintPlan&, const CameraPaintPlan&) = default;
};
CameraPaintPlan cameraPaintPlan(const CameraPaintInputs& in);

struct CameraTexturePlacement {
  int textureIndex = 0;
  QRectF rect;
  friend bool operator==(const CameraTexturePlacement&, const CameraTexturePlacement&) = default;
};
// One texture per current display, placed against the displays' rectangle:
// index i of the list with all displays shown (-1), else the current display.
// None without the rectangle.
std::vector<CameraTexturePlacement> cameraTexturePlacements(
    const std::vector<models::Display>& currentDisplays, const std::optional<QRectF>& displaysRect,
    int currentDisplay, double scale, QPointF offset);

// The layers over the image in a page state, bottom to top.
struct CameraLayers {
  // Running: the content sits in the page's blockable overlay.
  bool blockableContent = false;
  // Peer info here, first image awaited: an empty blockable overlay under the toolbar.
  bool waitingOverlay = false;
  // Otherwise, for an Android peer.
  bool mobileActions = false;
  // The toolbar in an overlay of its own once the peer info is here.
  bool toolbarOverlay = false;
  // No peer info yet: an empty blockable overlay on top.
  bool connectingOverlay = false;
  friend bool operator==(const CameraLayers&, const CameraLayers&) = default;
};
CameraLayers cameraLayers(bool peerInfoReceived, bool waitingForFirstImage,
                          const QString& platform);

// A fingerprint longer than 81 characters has its character at index 39
// replaced by a line break; an empty one shows as "N/A".
QString cameraFingerprintText(const QString& fingerprint);

}  // namespace tellmora::desktop
