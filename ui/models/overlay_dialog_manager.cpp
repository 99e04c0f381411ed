/*
 * Puts dialogs on a window's overlay and brings their endings together in one place. Opening
 * records a dialog twice: in dialogs_, where its tag finds it, and in open_, which also keeps
 * displaced dialogs alive. Barrier clicks, back requests, dismissals and the close function all
 * meet in finish, whose done flag lets only the first of them complete the dialog. Results then go
 * through post, which queues them on the event loop while an application exists.
 */
#include "models/overlay_dialog_manager.h"

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/back_interceptors.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace tellmora::models {

namespace {
const QString kShowMobileActions = QStringLiteral("showMobileActions");
}

OverlayDialogManager::OverlayDialogManager(bridge::WindowContext& window)
    : window_(window), interceptors_(common::backInterceptorsHandle(window)) {}

// Walks open_ because a displaced dialog is no longer in dialogs_. The list is moved out first,
// since finish erases from open_ and would invalidate the loop. Completions hold the task state,
// not the manager, so they can run after it is gone.
OverlayDialogManager::~OverlayDialogManager() {
  dialogs_.clear();
  const auto open = std::exchange(open_, {});
  for (const auto& dialog : open) {
    if (finish(*dialog)) dialog->completeEmpty();
  }
}

bool OverlayDialogManager::open(const std::shared_ptr<Dialog>& dialog, const ShowOptions& options,
                                const ContentFactory& content) {
  common::Overlay* overlay = overlayKeyState_->state(window_);
  if (!overlay) return false;
  const bool automatic = !options.tag.has_value();
  dialog->tag = automatic ? QString::number(tagCount_) : *options.tag;

  // A strong reference in the callbacks could keep a closed record alive. With a weak one the lock
  // fails after the record is gone, and the manager is not touched.
  const std::weak_ptr<Dialog> weak = dialog;
  // Ends the dialog without a result (barrier click, back, its overlay gone).
  auto closeEmpty = [this, weak] {
    const auto record = weak.lock();
    if (!record || !finish(*record)) return;
    unregisterIfNamed(*record);
    record->completeEmpty();
  };
  common::OverlayEntryOptions entry;
  // Captures this call's parameters by reference, so it may run only during insert. The tag must
  // be set before that, because show copies it into the builder's scope.
  entry.build = [&content, overlay, &dialog] { return content(*overlay, dialog); };
  entry.barrier = true;
  if (options.clickMaskDismiss) entry.onBarrierClick = closeEmpty;
  entry.onGone = closeEmpty;
  dialog->entry = overlay->insert(std::move(entry));
  if (!dialog->entry) return false;
  // Counted only once the insert succeeded: with tagCount_ at 3, a failure leaves 3 for the next
  // dialog, a success uses "3" and moves on to 4.
  if (automatic) ++tagCount_;

  const auto found = std::find_if(dialogs_.begin(), dialogs_.end(),
                                  [&](const auto& d) { return d.first == dialog->tag; });
  if (found != dialogs_.end()) {
    found->second = dialog;  // the earlier one stays open, unregistered
  } else {
    dialogs_.emplace_back(dialog->tag, dialog);
  }
  open_.push_back(dialog);
  if (const auto interceptors = interceptors_.lock()) {
    const bool backDismiss = options.backDismiss;
    dialog->interceptorId = interceptors->add(dialog->tag, [closeEmpty, backDismiss] {
      if (backDismiss) closeEmpty();
      return true;
    });
  }
  return true;
}

// done is set before the entry is removed, so an onGone raised by the removal finds the dialog
// ended. Erasing from open_ can drop the manager's last reference, so callers must hold their own
// shared_ptr across the call.
bool OverlayDialogManager::finish(Dialog& dialog) {
  if (dialog.done) return false;
  dialog.done = true;
  if (dialog.entry) dialog.entry->remove();
  if (const auto interceptors = interceptors_.lock()) interceptors->remove(dialog.interceptorId);
  std::erase_if(open_, [&dialog](const auto& d) { return d.get() == &dialog; });
  return true;
}

// Compares records, not tags: if A and then B were shown under "x", closing A matches nothing and
// "x" still names B.
void OverlayDialogManager::unregisterIfNamed(const Dialog& dialog) {
  std::erase_if(dialogs_, [&dialog](const auto& d) { return d.second.get() == &dialog; });
}

std::shared_ptr<OverlayDialogManager::Dialog> OverlayDialogManager::registered(
    const QString& tag) const {
  for (const auto& [t, dialog] : dialogs_) {
    if (t == tag) return dialog;
  }
  return nullptr;
}

void OverlayDialogManager::post(std::function<void()> completion) {
  auto run = [completion = std::move(completion)] {
    try {
      completion();
    } catch (...) {
      qCWarning(bridge::lcBridge).noquote() << QStringLiteral("Dialog complete catch error: ") +
                                                   bridge::describe_error(std::current_exception());
    }
  };
  // Queueing keeps the waiting code from running inside the closing call; without an application
  // there is no loop, so it runs in place.
  if (auto* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, std::move(run), Qt::QueuedConnection);
  } else {
    run();
  }
}

std::optional<QString> OverlayDialogManager::showLoading(const QString& text,
                                                         std::function<void()> onCancel) {
  auto dialog = std::make_shared<TypedDialog<bool>>();
  // Given to open as an explicit tag, which open does not count, hence the separate increment
  // after success. Both dismiss options stay false, so back and mask clicks leave the dialog up.
  const QString tag = QString::number(tagCount_);
  ShowOptions options;
  options.tag = tag;
  const ContentFactory content = [this, text, onCancel = std::move(onCancel)](
                                     common::Overlay& overlay, std::shared_ptr<Dialog>) {
    return overlay.buildLoading(text, [this, onCancel] {
      dismissAll();
      if (onCancel) onCancel();
    });
  };
  if (!open(dialog, options, content)) return std::nullopt;
  ++tagCount_;
  return tag;
}

void OverlayDialogManager::dismissByTag(const QString& tag) {
  const auto dialog = registered(tag);
  if (!dialog) return;
  unregisterIfNamed(*dialog);
  if (finish(*dialog)) dialog->completeEmpty();
}

void OverlayDialogManager::dismissAll() {
  // Taken out first, so the loop runs over a list that callbacks cannot change. Displaced dialogs
  // are not in it and stay open.
  const auto registeredNow = std::exchange(dialogs_, {});
  for (const auto& [tag, dialog] : registeredNow) {
    if (finish(*dialog)) dialog->completeEmpty();
  }
}

bool OverlayDialogManager::existing(const QString& tag) const { return registered(tag) != nullptr; }

std::vector<QString> OverlayDialogManager::tags() const {
  std::vector<QString> tags;
  for (const auto& entry : dialogs_) tags.push_back(entry.first);
  return tags;
}

void OverlayDialogManager::setOverlayState(std::shared_ptr<common::OverlayKeyState> state) {
  // Ignoring null keeps overlayKeyState_ set, which open relies on when it dereferences it.
  if (state) overlayKeyState_ = std::move(state);
}

void OverlayDialogManager::setMobileActionsOverlayVisible(bool visible, bool store) {
  if (store) {
    const QString value = visible ? QStringLiteral("Y") : QStringLiteral("N");
    bridge::spawn(window_.bind().setLocalUiOption(kShowMobileActions, value),
                  "set showMobileActions");
  }
  mobileActionsOverlayVisible_.set(visible);
}

void OverlayDialogManager::loadMobileActionsOverlayVisible() {
  QString stored;
  try {
    stored = window_.bind().getLocalUiOption(kShowMobileActions);
  } catch (const bridge::BridgeError& e) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("get showMobileActions failed: ") + e.text();
  }
  // Anything but "N" means visible, so a failed read shows the actions.
  mobileActionsOverlayVisible_.set(stored != QLatin1String("N"));
}

void OverlayDialogManager::hideMobileActionsOverlay(bool store) {
  if (!mobileActionsOverlayEntry_) return;
  mobileActionsOverlayEntry_->remove();
  mobileActionsOverlayEntry_.reset();
  setMobileActionsOverlayVisible(false, store);
}

}  // namespace tellmora::models
