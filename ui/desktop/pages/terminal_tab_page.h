// TerminalTabPage: the tabs of a terminal window (one per remote shell, keyed
// peer id "_" terminal id) in the tabbed window shell, the window's
// inter-window calls, its keyboard shortcuts and the restore of the shells a
// peer kept. Its tab controller (kind terminal) is the window's shared
// DesktopTabController.
//
// Loop thread of the window. Its coroutines check that the page still lives
// after each wait.
#pragma once

#include "bridge/clock.h"
#include "bridge/host_channel.h"
#include "bridge/task.h"
#include "bridge/window_context.h"
#include "desktop/pages/terminal_page.h"
#include "desktop/widgets/tabbar_widget.h"

#include "json/value.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tellmora::platform {
class WindowManager;
}

namespace tellmora::desktop {

class DesktopTab;
class PopupMenu;

class TerminalTabPage : public QWidget {
  Q_OBJECT
 public:
  struct Tab {
    QString key;
    QString label;
    TerminalPage* page = nullptr;
  };

  // Without a window manager the window is moved through the host's window
  // controller, or a window manager of its own.
  TerminalTabPage(bridge::WindowContext& ctx, const zel::json::Value& args,
                  platform::WindowManager* windowManager = nullptr, QWidget* parent = nullptr);
  ~TerminalTabPage() override;

  DesktopTabController& controller() { return *controller_; }
  DesktopTab* tab() const { return tab_; }
  // The add button at the tail of the tab bar.
  QWidget* addButton() const { return addButton_; }
  std::vector<Tab> tabs() const;
  // -1 without a selected tab.
  int selectedIndex() const;
  std::optional<QString> selectedKey() const;
  int nextTerminalId() const { return nextTerminalId_; }
  TerminalPage* pageOf(const QString& key) const;

  // Adds the tab (or selects the one with that key).
  void addTab(const TerminalPageArgs& args);
  void addNewTerminal(const QString& peerId, std::optional<int> terminalId = std::nullopt);
  void addNewTerminalForCurrentPeer(std::optional<int> terminalId = std::nullopt);
  bridge::Task<void> restoreSessions(QString argumentsJson);
  void select(int index);
  void closeByKey(const QString& key);
  void removeAll();
  // The tab's close button: the audit dialog, closeTerminal, then the tab.
  bridge::Task<void> closeTabByButton(QString key);
  // The window's close button: true when the window may close (its tabs are
  // then gone). Several tabs ask first while "enable-confirm-closing-tabs"
  // holds.
  bridge::Task<bool> handleWindowCloseButton();
  // True when handled (the key then goes no further).
  bool handleKey(int key, Qt::KeyboardModifiers modifiers);
  bridge::Task<bridge::WindowCalls::Answer> handleWindowCall(QString method, QString argumentsJson,
                                                             int fromWindowId);
  // The tab menu of a key (empty for a key without "_"); `close` closes the
  // popup holding it.
  PopupMenu* tabMenu(const QString& key, std::function<void()> close = nullptr);

  // Until the close-audit dialog is here: true when the user cancelled.
  std::function<bridge::Task<bool>(const QString& key)> closeAuditCancelled;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void onSelected(const QString& keyOrPeer);
  void onRemoved();
  // Removes every tab without the window closing itself.
  void clearTabs();

  bridge::WindowContext& ctx_;
  std::shared_ptr<DesktopTabController> controller_;
  std::unique_ptr<platform::WindowManager> ownWindowManager_;
  DesktopTab* tab_ = nullptr;
  QWidget* addButton_ = nullptr;
  int nextTerminalId_ = 1;
  bool shown_ = false;
  bridge::TimerHandle restoreFrame_;
};

}  // namespace tellmora::desktop
