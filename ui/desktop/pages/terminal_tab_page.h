// TerminalTabPage: the tabs of a terminal window (one per remote shell, keyed
// peer id "_" terminal id), the window's inter-window calls, its keyboard
// shortcuts and the restore of the shells a peer kept.
//
// Loop thread of the window. Its coroutines check that the page still lives
// after each wait.
#pragma once

#include "bridge/clock.h"
#include "bridge/host_channel.h"
#include "bridge/task.h"
#include "bridge/window_context.h"
#include "desktop/pages/terminal_page.h"

#include "json/value.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QStackedWidget;
class QMenu;

namespace tellmora::desktop {

class TerminalTabBar;

class TerminalTabPage : public QWidget {
  Q_OBJECT
 public:
  struct Tab {
    QString key;
    QString label;
    TerminalPage* page = nullptr;
  };

  TerminalTabPage(bridge::WindowContext& ctx, const zel::json::Value& args, QWidget* parent = nullptr);
  ~TerminalTabPage() override;

  const std::vector<Tab>& tabs() const { return tabs_; }
  int selectedIndex() const { return selected_; }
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
  // True when handled (the key then goes no further).
  bool handleKey(int key, Qt::KeyboardModifiers modifiers);
  bridge::Task<bridge::WindowCalls::Answer> handleWindowCall(QString method, QString argumentsJson, int fromWindowId);
  // The tab menu of a key (empty for a key without "_").
  QMenu* tabMenu(const QString& key);

  // Until the close-audit dialog is here: true when the user cancelled.
  std::function<bridge::Task<bool>(const QString& key)> closeAuditCancelled;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void onSelected(const QString& keyOrPeer);
  void onRemoved();

  bridge::WindowContext& ctx_;
  int nextTerminalId_ = 1;
  std::vector<Tab> tabs_;
  int selected_ = -1;
  bool shown_ = false;
  TerminalTabBar* bar_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  bridge::TimerHandle restoreFrame_;
};

}  // namespace tellmora::desktop
