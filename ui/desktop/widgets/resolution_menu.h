// The display menu's "Resolution" submenu: the peer's current display back
// to its original resolution, to the local main display's ("fit local"), to
// one the peer supports, or, on a virtual display, to a custom size; three
// seconds after a change the window is fitted when the display took it.
//
// Loop thread of the window only. The hub outlives the state (the page owns
// both).
#pragma once

#include "desktop/widgets/toolbar_menu.h"
#include "models/peer_info.h"
#include "platform/screen_geometry.h"

#include "bridge/clock.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tellmora::desktop {

class ScreenAdjustor;

inline constexpr int kResolutionFitDelayMs = 3000;

// The shown display's rectangle with its size divided by a scale above 1.
std::optional<QSize> scaledResolution(const std::optional<QRectF>& rect, double scale);
// The local resolution on a virtual display, else the supported one equal to it.
std::optional<models::Resolution> bestFitResolution(
    const std::optional<models::Resolution>& local, bool virtualDisplay,
    const std::vector<models::Resolution>& supported);
// "custom" when that was chosen last, else the scaled size as "WxH".
QString resolutionGroupValue(const std::optional<QString>& remembered,
                             const std::optional<QSize>& scaled);
// The size of a choice: "WxH", or "custom" with the two fields; none unless
// both are whole numbers.
std::optional<QSize> parseResolutionChoice(const QString& value, const QString& customWidth,
                                           const QString& customHeight);
// The local main display's "w" and "h"; none for an empty or unreadable text (logged).
std::optional<models::Resolution> parseMainDisplay(const QString& text);
// The local resolution: on Wayland the frame of the window's screen (none
// while the window is on none; the core cannot tell the main display there),
// else the core's main display text.
std::optional<models::Resolution> localResolution(bool wayland,
                                                  const std::optional<QRectF>& windowScreen,
                                                  const QString& mainDisplay);

// Reads the local resolution once, on the loop turn after it is made (the
// window's screen from `geometry` on Wayland), then rebuilds the menu it last
// built entries for.
class ResolutionsMenuState : public QObject {
  Q_OBJECT
 public:
  ResolutionsMenuState(bridge::WindowContext& window, QString peerId, models::FFI& hub,
                       ScreenAdjustor* adjustor,
                       std::unique_ptr<platform::ScreenGeometry> geometry = nullptr,
                       QObject* parent = nullptr);

  // Whether the submenu shows, and its entries.
  bool visible() const;
  std::vector<ToolbarEntry> entries(ToolbarMenuBody& menu);
  // A radio choice ("WxH" or "custom").
  void choose(const QString& value);
  void changeResolution(int width, int height);

  QString customWidth;
  QString customHeight;
  std::optional<models::Resolution> local;

 private:
  void readLocalResolution();
  const models::Display* currentDisplay() const;
  int displayIndex() const;
  std::optional<QSize> scaled() const;
  bool isVirtual() const;

  bridge::WindowContext& window_;
  QString peerId_;
  QPointer<models::FFI> hub_;
  QPointer<ScreenAdjustor> adjustor_;
  std::unique_ptr<platform::ScreenGeometry> geometry_;
  QPointer<ToolbarMenuBody> builtFor_;
  bool customInitialised_ = false;
  bridge::TimerHandle fitCheck_;
};

}  // namespace tellmora::desktop
