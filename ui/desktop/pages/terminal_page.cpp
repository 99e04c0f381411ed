/*
 * Ties a terminal view to a model and a shared hub, and puts that work off from construction to
 * the first show. start makes hub, model and view in that order, and release lets them go in
 * reverse, so each outlives what uses it. Zero-delay timers move the first frame's steps and the
 * padding after a new cell height out of the current call. release can run before the destructor,
 * which calls it again, so it has to bear a second call.
 */
#include "desktop/pages/terminal_page.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/spawn.h"
#include "common/translate.h"
#include "common/widgets/terminal/terminal_view.h"
#include "desktop/pages/terminal_connection_manager.h"
#include "desktop/pages/terminal_tab_rules.h"
#include "models/model.h"
#include "models/session_dialogs.h"
#include "models/terminal_model.h"

#include <QPointer>
#include <QVBoxLayout>

namespace tellmora::desktop {

TerminalPage::TerminalPage(bridge::WindowContext& ctx, TerminalPageArgs args,
                           std::function<void(const QString&)> onSelected,
                           std::function<void()> onConnectCancelled, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      args_(std::move(args)),
      onSelected_(std::move(onSelected)),
      onConnectCancelled_(std::move(onConnectCancelled)) {
  setObjectName(QStringLiteral("terminal-page"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

TerminalPage::~TerminalPage() { release(); }

void TerminalPage::release() {
  // Set even for a page that was not shown yet, so that a later show does not take a hub.
  released_ = true;
  firstFrame_.cancel();
  relayout_.cancel();
  // Without a model, start has not run or release has already done its work. There is no share to
  // give back, and another release would take one from a different page.
  if (!model_) return;
  // Unregistered first, so the hub routes no more events to a model that is being disposed.
  if (ffi) ffi->unregisterTerminalModel(args_.terminalId);
  model_->dispose();
  delete view_;  // before the engine it draws
  view_ = nullptr;
  model_.reset();
  ffi.reset();
  TerminalConnectionManager::releaseConnection(ctx_, args_.id);
}

void TerminalPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A page can be hidden and shown again; the model check keeps it from taking a second share of
  // the hub.
  if (!model_ && !released_) start();
}

void TerminalPage::start() {
  ffi = TerminalConnectionManager::getConnection(
      ctx_, args_.id, args_.password, args_.isSharedPassword, args_.forceRelay, args_.connToken);
  model_ = std::make_shared<models::TerminalModel>(*ffi, args_.terminalId);
  qCInfo(bridge::lcBridge).noquote()
      << QStringLiteral("[TerminalPage] Terminal model created for terminal %1")
             .arg(args_.terminalId);
  // Only the cell height is used. The padding waits for the timer, so it does not change inside
  // the call that reports the size.
  model_->sizeListener = [this](int, int, int, int cellHeight) {
    cellHeight_ = cellHeight;
    relayout_ = ctx_.clock().singleShot(0, this, [this] {
      if (isVisible()) applyPadding();
    });
  };
  ffi->registerTerminalModel(args_.terminalId, model_);
  view_ = new terminal::TerminalView(*model_->emulator(), model_->terminalController, this);
  view_->setObjectName(QStringLiteral("terminal-view"));
  view_->setFrameClock(&ctx_.clock());
  layout()->addWidget(view_);
  applyPadding();
  view_->show();
  view_->setFocus(Qt::OtherFocusReason);
  firstFrame_ = ctx_.clock().singleShot(0, this, [this] { afterFirstFrame(); });
}

void TerminalPage::afterFirstFrame() {
  if (onSelected_) onSelected_(args_.id);
  // This page's own share is already counted, so the first page sees 1 and waits for onReady,
  // while a second page sees 2 and opens its shell now.
  if (TerminalConnectionManager::hasConnection(ctx_, args_.id) &&
      TerminalConnectionManager::getTerminalCount(ctx_, args_.id) > 1) {
    bridge::spawn(model_->openTerminal(), "openTerminal");
    return;
  }
  // The first page of a peer opens when the session is ready (onReady). When
  // its peer info came before this frame, onReady ran already and nothing
  // would dismiss a dialog shown now.
  if (ffi->ffiModel && !ffi->ffiModel->peerInfo().version.isEmpty()) return;
  // A session dialog shown already (a password prompt) stays on top: its
  // answer brings its own loading dialog.
  if (models::sessionDialogs(ctx_).anyShown(ffi->dialogManager())) return;
  (void)ffi->dialogManager().showLoading(common::translate(ctx_, QStringLiteral("Connecting...")),
                                         bridge::whileAlive(this, [this] {
                                           if (onConnectCancelled_) onConnectCancelled_();
                                         }));
}

void TerminalPage::applyPadding() {
  // A resize can come before the first show or after release, when there is no view to pad.
  if (!view_) return;
  const TerminalPadding padding = terminalPadding(height(), cellHeight_);
  view_->setPadding(padding.left, padding.top, padding.right, padding.bottom);
}

void TerminalPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyPadding();
}

}  // namespace tellmora::desktop
