// The settings page of the main window: a column of tab entries (the tabs
// this build shows) beside the shown tab's page, and switch2page to open it
// on a tab from anywhere in the window. While a remote peer that may not
// change this machine's settings views it, the page takes no input.
//
// Only the shown page is built; General, Display, Plugin and About go when
// another tab is shown, Security and Network stay while the page lives.
// Loop thread of the window only.
#pragma once

#include "bridge/clock.h"
#include "bridge/window_context.h"
#include "common/observable.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

class QStackedWidget;

namespace tellmora::common {
class PreventMouseKey;
}

namespace tellmora::desktop {

enum class SettingsTabKey { general, safety, network, display, plugin, about };

// "General", "Security", "Network", "Display", "Plugin", "About".
QString settingsTabLabel(SettingsTabKey key);

// What decides the tabs of a build.
struct SettingsBuild {
  bool outgoingOnly = false;
  bool incomingOnly = false;
  bool disableSettings = false;
  bool hideSecurity = false;  // built-in "hide-security-settings" "Y"
  bool hideNetwork = false;   // built-in "hide-network-settings" "Y"
};
std::vector<SettingsTabKey> settingsTabKeys(const SettingsBuild& build);

// The tab a page opens on: initialPage's index, or 0 when it is not shown.
int initialTabIndex(const std::vector<SettingsTabKey>& keys, SettingsTabKey initialPage);

// The whole page is covered while a remote peer that may be blocked views
// this machine.
inline bool settingsCovered(bool mayBeBlocked, int videoConnections) {
  return mayBeBlocked && videoConnections > 0;
}

// The page index an open settings page shows, and its selected key.
struct SettingPageController {
  Observable<int> page{0};
};
using SettingPageTabKey = Observable<SettingsTabKey>;

class SettingsTabEntry;

class DesktopSettingPage : public QWidget {
  Q_OBJECT
 public:
  DesktopSettingPage(bridge::WindowContext& ctx,
                     SettingsTabKey initialPage = SettingsTabKey::general,
                     QWidget* parent = nullptr);
  ~DesktopSettingPage() override;

  // The tabs this build shows, computed once per window.
  static const std::vector<SettingsTabKey>& tabKeys(bridge::WindowContext& ctx);
  // Opens the settings on `key`'s page; a key not among tabKeys does nothing.
  // Errors are logged.
  static void switch2page(bridge::WindowContext& ctx, SettingsTabKey key);

  SettingsTabKey selectedTab() const { return selected_->value(); }
  // The page shown now (null while none is built).
  QWidget* currentPage() const;
  bool covered() const { return covered_; }
  bool mayBeBlocked() const { return mayBeBlocked_.value(); }
  Observable<bool>& blockedFlag() { return blocked_; }
  // One run of the once-a-second canBeBlocked check.
  void checkMayBeBlocked();

 private:
  void tapEntry(SettingsTabKey key);
  void select(int index);
  void showPage(int index);
  QWidget* makePage(SettingsTabKey key);
  void updateCover();
  void onApplicationState(Qt::ApplicationState state);

  bridge::WindowContext& ctx_;
  // Gone with the window: a closed tab's page may be deleted after it.
  QPointer<QObject> windowLife_;
  std::shared_ptr<SettingPageController> controller_;
  std::shared_ptr<SettingPageTabKey> selected_;
  std::vector<SettingsTabEntry*> entries_;
  std::vector<QWidget*> slots_;  // one holder per tab in the stack
  std::map<SettingsTabKey, QPointer<QWidget>> pages_;
  QStackedWidget* stack_ = nullptr;
  common::PreventMouseKey* cover_ = nullptr;
  QWidget* dim_ = nullptr;
  Observable<bool> blocked_{false};
  Observable<bool> mayBeBlocked_{false};
  bool covered_ = false;
  bool checking_ = false;
  bridge::TimerHandle blockTimer_;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace tellmora::desktop
