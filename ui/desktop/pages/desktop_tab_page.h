// The main window's whole content: the tabbed window shell with the
// permanent "Home" tab and, on demand, a closable "Settings" tab. Its tab
// controller (kind main) is the window's shared DesktopTabController.
// Loop thread of the window only.
#pragma once

#include "bridge/window_context.h"
#include "desktop/pages/desktop_setting_page.h"
#include "desktop/widgets/tabbar_widget.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace tellmora::desktop {

class ConnectionPage;
class DesktopTab;

inline constexpr QSize kSettingsWindowSize{768, 600};

class DesktopTabPage : public QWidget {
  Q_OBJECT
 public:
  explicit DesktopTabPage(bridge::WindowContext& ctx, QWidget* parent = nullptr);
  ~DesktopTabPage() override;

  // Adds the "Settings" tab on `initialPage`, or selects the one open (its
  // page stays where it is). A failure is logged.
  static void onAddSetting(bridge::WindowContext& ctx,
                           SettingsTabKey initialPage = SettingsTabKey::general);

  DesktopTabController& controller() { return *controller_; }
  DesktopTab* tab() const { return tab_; }
  // The settings icon at the end of the tab bar (hidden in incoming-only
  // builds and with settings disabled).
  QWidget* settingsButton() const { return settingsButton_; }
  QSize sizeHint() const override { return {1000, 640}; }
  bool hasHeightForWidth() const override { return false; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bridge::WindowContext& ctx_;
  std::shared_ptr<DesktopTabController> controller_;
  DesktopTab* tab_ = nullptr;
  QWidget* settingsButton_ = nullptr;
  // The page whose ID field takes the keyboard at the first show.
  QPointer<ConnectionPage> startFocus_;
};

}  // namespace tellmora::desktop
