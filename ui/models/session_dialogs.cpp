/*
 * Routes a session's dialogs, message boxes, toasts and save-file questions to callbacks of the
 * dialog layer, and records them when a callback is unset. Queries and dismissals therefore look
 * in two places: the OverlayDialogManager and the kept dialogs in `shown`. Kept entries stay in
 * the list after closing, so their handle decides whether they count as open. One SessionDialogs
 * serves the whole window, which is why entries are matched by manager.
 */
#include "models/session_dialogs.h"

#include "common/connect.h"
#include "common/translate.h"
#include "models/overlay_dialog_manager.h"

#include <algorithm>

namespace tellmora::models {

// The pointer refers into `buttons`, so it lasts while the dialog lives and the vector is
// unchanged. With equal labels the first wins.
const DialogButton* SessionDialog::button(const QString& label) const {
  for (const auto& b : buttons) {
    if (b.label == label) return &b;
  }
  return nullptr;
}

QStringList SessionDialog::buttonLabels() const {
  QStringList labels;
  for (const auto& b : buttons) labels << b.label;
  return labels;
}

void SessionDialogs::present(std::shared_ptr<SessionDialog> dialog, OverlayDialogManager& dialogs) {
  // Dismissing comes first; done after the push, it would close the new dialog too.
  if (dialog->replace) dismissAll(dialogs);
  if (presenter) return presenter(std::move(dialog), dialogs);
  shown.push_back(Kept{std::move(dialog), &dialogs});
}

void SessionDialogs::showMsgBox(MsgBoxRequest request, OverlayDialogManager& dialogs) {
  if (msgBox) return msgBox(request, dialogs);
  dismissAll(dialogs);
  msgBoxes.push_back(std::move(request));
}

void SessionDialogs::showToast(ToastRequest request) {
  if (toast) return toast(request);
  toasts.push_back(std::move(request));
}

bridge::Task<std::optional<QString>> SessionDialogs::askSaveFile(QString title,
                                                                 QString suggestedName,
                                                                 QString extension) {
  if (saveFile) return saveFile(std::move(title), std::move(suggestedName), std::move(extension));
  saveFileNames.push_back(std::move(suggestedName));
  return bridge::readyTask(std::optional<QString>());
}

void SessionDialogs::closeWindow() {
  if (closeThisWindow) return closeThisWindow();
  ++windowCloses;
}

bool SessionDialogs::existing(const OverlayDialogManager& dialogs, const QString& tag) const {
  if (dialogs.existing(tag)) return true;
  return std::any_of(shown.begin(), shown.end(), [&](const Kept& k) {
    return k.manager == &dialogs && !k.dialog->handle->closed() && k.dialog->tag == tag;
  });
}

bool SessionDialogs::anyShown(const OverlayDialogManager& dialogs) const {
  if (!dialogs.tags().empty()) return true;
  return std::any_of(shown.begin(), shown.end(), [&](const Kept& k) {
    return k.manager == &dialogs && !k.dialog->handle->closed();
  });
}

void SessionDialogs::dismissAll(OverlayDialogManager& dialogs) {
  dialogs.dismissAll();
  for (auto& k : shown) {
    if (k.manager == &dialogs) k.dialog->handle->close();
  }
}

void SessionDialogs::dismissByTag(OverlayDialogManager& dialogs, const QString& tag) {
  dialogs.dismissByTag(tag);
  for (auto& k : shown) {
    if (k.manager == &dialogs && k.dialog->tag == tag) k.dialog->handle->close();
  }
}

// Searches from the newest entry and across all managers, so a second session's dialog can be the
// top one.
SessionDialog* SessionDialogs::top() const {
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    if (!it->dialog->handle->closed()) return it->dialog.get();
  }
  return nullptr;
}

QString sessionTag(const QUuid& sessionId) { return sessionId.toString(QUuid::WithoutBraces); }

void showLoadingClosing(OverlayDialogManager& dialogs, const QString& textKey) {
  bridge::WindowContext& window = dialogs.window();
  const QString text = common::translate(window, textKey);
  // Recorded before showing, whether or not a presenter is set.
  sessionDialogs(window).loadings.push_back(text);
  (void)dialogs.showLoading(text, [&window] { closeConnection(window); });
}

}  // namespace tellmora::models
