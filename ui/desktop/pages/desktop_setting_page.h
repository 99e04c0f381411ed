// The settings page of the main window, as far as the main window needs it
// before the settings tabs are built: the tab keys of this build, a page per
// key (Security holds "Set permanent password"), and switch2page.
// Loop thread of the window only.
#pragma once

#include "bridge/window_context.h"
#include "common/observable.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QStackedWidget;

namespace tellmora::desktop {

enum class SettingsTabKey { general, safety, network, display, about };

// "General", "Security", "Network", "Display", "About".
QString settingsTabLabel(SettingsTabKey key);

// The page index an open settings page shows, and its selected key.
struct SettingPageController {
  Observable<int> page{0};
};
using SettingPageTabKey = Observable<SettingsTabKey>;

class DesktopSettingPage : public QWidget {
  Q_OBJECT
 public:
  DesktopSettingPage(bridge::WindowContext& ctx, SettingsTabKey initialPage = SettingsTabKey::general,
                     QWidget* parent = nullptr);
  ~DesktopSettingPage() override;

  // The tabs this build shows, computed once per window.
  static const std::vector<SettingsTabKey>& tabKeys(bridge::WindowContext& ctx);
  // Opens the settings on `key`'s page; a key not among tabKeys does nothing.
  // Errors are logged.
  static void switch2page(bridge::WindowContext& ctx, SettingsTabKey key);

  SettingsTabKey selectedTab() const { return selected_->value(); }

 private:
  void select(int index);
  QWidget* buildPage(SettingsTabKey key);

  bridge::WindowContext& ctx_;
  std::shared_ptr<SettingPageController> controller_;
  std::shared_ptr<SettingPageTabKey> selected_;
  QStackedWidget* stack_ = nullptr;
};

}  // namespace tellmora::desktop
