/*
 * Runs the tabs of a file-transfer window. JSON arguments come in at construction or through
 * handleWindowCall, fileManagerPageArgs turns them into page arguments, and addTab selects the
 * peer's tab or builds a page for it. Closing runs through one coroutine for a tab and one for the
 * window; both put their question to replaceable hooks before they take tabs out of the
 * controller. The tab view, window_ and these methods share that controller, in which the peer id
 * is the key. Callbacks handed out go through bridge::whileAlive, so they do not run on a
 * destroyed page.
 */
#include "desktop/pages/file_manager_tab_page.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/event_map.h"
#include "bridge/or_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/log_masking.h"
#include "common/option_rules.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/window_frame.h"
#include "consts.h"
#include "desktop/pages/peer_tab_window.h"
#include "desktop/pages/tab_window_parts.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/tab_strip.h"
#include "desktop/widgets/tab_window_route.h"
#include "desktop/widgets/tabbar_widget.h"
#include "platform/window_manager.h"
#include "window_hooks.h"

#include <QVBoxLayout>

namespace tellmora::desktop {

using bridge::Task;

namespace {

QIcon fileCopyIcon(const QColor& color) {
  return tintedTabIcon(QStringLiteral(":/assets/file_copy.svg"), color);
}

// The close button's answer as the tab view takes it.
Task<std::optional<bool>> asCloseAnswer(Task<bool> hide) {
  const bool value = co_await std::move(hide);
  co_return value;
}

}  // namespace

std::optional<FileManagerPageArgs> fileManagerPageArgs(const zel::json::Value& args) {
  const auto id = launchText(args, "id");
  // An empty id counts as missing, since the id becomes the key that finds the tab again.
  if (!id || id->isEmpty()) return std::nullopt;
  return FileManagerPageArgs{*id, launchText(args, "password"),
                             launchFlag(args, "isSharedPassword"), launchFlag(args, "forceRelay"),
                             launchText(args, "connToken")};
}

FileManagerTabPage::FileManagerTabPage(bridge::WindowContext& ctx, const zel::json::Value& args,
                                       QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      controller_(std::make_shared<DesktopTabController>(ctx, DesktopTabType::fileTransfer)),
      window_(ctx, this, controller_, WindowType::FileTransfer, "close file transfer window") {
  setObjectName(QStringLiteral("FileManagerTabPage"));
  // The tab goes into the controller before the tab view is made, so tab_ is still null while
  // addTab runs. Arguments without an id leave the window without a tab.
  if (const auto first = fileManagerPageArgs(args)) addTab(*first);

  DesktopTabOptions options;
  // The second function answers once the page is gone: an empty optional, which is neither a yes
  // nor a no to hiding.
  options.onWindowCloseButton = bridge::whileAlive(
      this, [this] { return asCloseAnswer(handleWindowCloseButton()); },
      [] { return bridge::readyTask(std::optional<bool>()); });
  tab_ =
      fillWithTabView(ctx_, this, *controller_, std::move(options), DesktopTabType::fileTransfer);
  // Only a default that callers may replace. With no tab view there is nowhere to ask, so the
  // close counts as confirmed.
  confirmClosingTabs = bridge::whileAlive(
      this, [this] { return tab_ ? tab_->shell().closeConfirmDialog() : bridge::readyTask(true); },
      [] { return bridge::readyTask(true); });
}

FileManagerTabPage::~FileManagerTabPage() { window_.endWindow(tab_); }

// Null when the controller's widget for the peer is not a FileManagerPage.
FileManagerPage* FileManagerTabPage::pageOf(const QString& peerId) const {
  return qobject_cast<FileManagerPage*>(controller_->widget(peerId));
}

void FileManagerTabPage::addTab(const FileManagerPageArgs& args) {
  // One tab per peer: a repeated request selects the open tab, and its password, relay flag and
  // token are not used.
  if (controller_->indexOf(args.id) >= 0) {
    controller_->jumpToByKey(args.id);
    return;
  }
  const auto& theme = MyTheme::of(ctx_).theme();
  const QString key = args.id;
  auto* page = new FileManagerPage(ctx_, args, *controller_);
  controller_->add(TabInfo{
      .key = key,
      .label = key,
      .selectedIcon = fileCopyIcon(theme.primaryColor),
      .unselectedIcon = fileCopyIcon(theme.tabLabelColor),
      .closable = true,
      .onTabCloseButton = bridge::whileAlive(
          this, [this, key] { bridge::spawn(closeTabByButton(key), "close file transfer tab"); }),
      .page = makeTabPage(page)});
}

// peerId is taken by value so that the coroutine still owns it after the wait. Without a hook the
// tab closes at once.
Task<void> FileManagerTabPage::closeTabByButton(QString peerId) {
  if (closeAuditCancelled) {
    Task<bool> asked = bridge::alive(this, closeAuditCancelled(peerId));
    const bool cancelled = co_await std::move(asked);
    if (cancelled) co_return;
  }
  controller_->closeBy(peerId);
}

Task<bool> FileManagerTabPage::handleWindowCloseButton() {
  const int count = controller_->length();
  // A single tab gets the same question as its own close button. With several tabs that hook is
  // passed over and the confirmation below is asked instead.
  if (count == 1 && closeAuditCancelled) {
    const QString key = controller_->state().tabs.front().key;
    Task<bool> asked = bridge::alive(this, closeAuditCancelled(key));
    const bool cancelled = co_await std::move(asked);
    if (cancelled) co_return false;
  }
  if (count <= 1) {
    controller_->clear();
    co_return true;
  }
  // Unread, the option keeps its default.
  const QString option = bridge::orLog("main_get_local_option", QString(), [this] {
    return ctx_.bind().mainGetLocalOption(QStringLiteral("enable-confirm-closing-tabs"));
  });
  // Stays true when the option is off or no hook is set, so the tabs then go without a question.
  bool answer = true;
  if (common::option2bool(QStringLiteral("enable-confirm-closing-tabs"), option) &&
      confirmClosingTabs) {
    Task<bool> confirmed = bridge::alive(this, confirmClosingTabs());
    answer = co_await std::move(confirmed);
  }
  // The tabs are emptied before the answer goes back, so a window that may hide has none left. A
  // declined question leaves all of them in place.
  if (answer) controller_->clear();
  co_return answer;
}

Task<bridge::WindowCalls::Answer> FileManagerTabPage::handleWindowCall(QString method,
                                                                       QString argumentsJson,
                                                                       int fromWindowId) {
  const QString tag = QStringLiteral("[FileTransfer]");
  // Has to come before the return below, which moves method and argumentsJson away.
  logTabWindowCall(tag, method, argumentsJson, fromWindowId, ctx_.windowId().value_or(0));
  TabWindowCall call = openTabCall(tag, QStringLiteral("new_file_transfer"), &fileManagerPageArgs,
                                   [this](const FileManagerPageArgs& args) { addTab(args); });
  return answerTabWindowCall(ctx_, this, *controller_, std::move(call), std::move(method),
                             std::move(argumentsJson));
}

void FileManagerTabPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt sends a show event each time the widget is shown, so pageShown can be reached more than
  // once for one page.
  window_.pageShown(std::bind_front(&FileManagerTabPage::handleWindowCall, this));
}

}  // namespace tellmora::desktop
