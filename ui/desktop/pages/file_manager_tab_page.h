// FileManagerTabPage: the tab area of a file-transfer window: one tab per
// peer (key and label the peer id), each a FileManagerPage; the window's
// inter-window calls; what the window's and the tabs' close buttons do.
//
// Loop thread of the window. Its coroutines check that the page still lives
// after each wait.
#pragma once

#include "bridge/clock.h"
#include "bridge/host_channel.h"
#include "bridge/task.h"
#include "bridge/window_context.h"
#include "desktop/pages/file_manager_page.h"
#include "desktop/pages/peer_tab_window.h"

#include "json/value.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace tellmora::desktop {

class DesktopTab;
class DesktopTabController;

// The page arguments of a window's or a call's JSON object; none without "id".
std::optional<FileManagerPageArgs> fileManagerPageArgs(const zel::json::Value& args);

class FileManagerTabPage : public QWidget {
  Q_OBJECT
 public:
  FileManagerTabPage(bridge::WindowContext& ctx, const zel::json::Value& args,
                     QWidget* parent = nullptr);
  ~FileManagerTabPage() override;

  DesktopTabController& controller() { return *controller_; }
  DesktopTab* tabView() const { return tab_; }
  FileManagerPage* pageOf(const QString& peerId) const;

  void addTab(const FileManagerPageArgs& args);
  bridge::Task<bridge::WindowCalls::Answer> handleWindowCall(QString method, QString argumentsJson,
                                                             int fromWindowId);
  // The window's close button: true when the window may hide.
  bridge::Task<bool> handleWindowCloseButton();
  // A tab's close button: the end-of-connection note, then the tab.
  bridge::Task<void> closeTabByButton(QString peerId);

  // Until the end-of-connection note dialog is here: true when the user
  // cancelled the close.
  std::function<bridge::Task<bool>(const QString& peerId)> closeAuditCancelled;
  // The close confirmation of several tabs (the shell's, by default).
  std::function<bridge::Task<bool>()> confirmClosingTabs;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bridge::WindowContext& ctx_;
  std::shared_ptr<DesktopTabController> controller_;
  DesktopTab* tab_ = nullptr;
  PeerTabWindow window_;
};

}  // namespace tellmora::desktop
