// SessionDialogs: how the session models show their dialogs without knowing
// widgets. A model describes a dialog (SessionDialog: tag, body, buttons and
// their effects) and hands it to present(); the window's dialog layer sets the
// presenter that draws it in the session's overlay. Without a presenter the
// dialog is kept in `shown` (tests press its buttons there), with its tag
// counting as registered until it is closed.
//
// Also the generic message box (with its reconnect count-down) and the
// session toasts, both drawn by the dialog layer; unset, they are recorded.
//
// Loop thread of the window only. A dialog's actions hold the window, never
// the hub; the window outlives every dialog.
#pragma once

#include "bridge/task.h"
#include "bridge/window_context.h"
#include "common/observable.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tellmora::models {

class OverlayDialogManager;

// What a dialog's body shows besides (or in place of) the message body.
enum class DialogBody {
  message,           // icon, title, text
  connect,           // password and OS account fields (ConnectDialogState)
  twoFa,             // the verification code (TwoFaDialogState)
  requestElevation,  // the two choices and the account (ElevationRequestState)
  windowsSessions,   // the message and a drop-down (WindowsSessionsState)
  note,              // the message (if any) and the note field (NoteDialogState)
  customQuality,     // quality and frame-rate sliders (CustomQualityState)
  trackpadSpeed,     // the speed slider (TrackpadSpeedState)
  osPassword,        // the OS password and auto-login (OsPasswordState)
  osAccount,         // the OS user name and password (OsAccountState)
  printJob,          // the printer choice (PrintJobState)
};

// The part of a dialog that changes while it is shown; a view redraws on
// changed().
class DialogState : public QObject {
  Q_OBJECT
 public:
  ~DialogState() override = default;
  Q_SIGNAL void changed();
};

struct DialogButton {
  QString label;  // translation key
  bool outlined = false;
  QString icon = {};  // "close", "check" or empty
  std::optional<QRgb> color = std::nullopt;
  std::function<void()> action;             // none: disabled
  std::function<bool()> enabled = nullptr;  // none: enabled while it has an action
  bool isEnabled() const { return action && (!enabled || enabled()); }
};

// Closes its dialog; harmless once the dialog is gone. Each listener runs
// once, at the close, in the order added.
class DialogHandle {
 public:
  void close() {
    if (closed_) return;
    closed_ = true;
    const auto listeners = std::exchange(onClose_, {});
    for (const auto& fn : listeners) fn();
  }
  bool closed() const { return closed_; }
  void onClose(std::function<void()> fn) { onClose_.push_back(std::move(fn)); }

 private:
  bool closed_ = false;
  std::vector<std::function<void()>> onClose_;
};

struct SessionDialog {
  DialogBody body = DialogBody::message;
  std::optional<QString> tag = std::nullopt;
  bool replace = true;        // dismisses the manager's open dialogs first
  QString dialogTitle = {};   // a title row above the content (translation key)
  QString titleIcon = {};     // "password", "warning" or empty
  QString type, title, text;  // the message body
  bool selectable = false;
  int maxWidth = 500;
  std::vector<DialogButton> buttons;
  std::function<void()> onSubmit = nullptr;
  std::shared_ptr<DialogState> state = nullptr;
  std::shared_ptr<DialogHandle> handle = std::make_shared<DialogHandle>();

  const DialogButton* button(const QString& label) const;
  QStringList buttonLabels() const;
};

// The generic message box of the dialog layer.
struct MsgBoxRequest {
  QString sessionId;  // text form, without braces
  QString type, title, text, link;
  std::optional<bool> hasCancel = std::nullopt;
  // With the reconnect button and its count-down (seconds).
  std::function<void(OverlayDialogManager& dialogs, const QString& sessionId, bool forceRelay)>
      reconnect = nullptr;
  std::optional<int> reconnectTimeout = std::nullopt;
};

struct ToastRequest {
  QString text;  // already translated; empty: the loading indicator
  int durationMs = 2000;
  bool error = false;
};

class SessionDialogs {
 public:
  explicit SessionDialogs(bridge::WindowContext& window) : window_(window) {}

  // Set by the dialog layer: draws the dialog in the manager's overlay and
  // wires its handle to close it.
  std::function<void(std::shared_ptr<SessionDialog> dialog, OverlayDialogManager& dialogs)>
      presenter;
  std::function<void(const MsgBoxRequest& request, OverlayDialogManager& dialogs)> msgBox;
  std::function<void(const ToastRequest& request)> toast;
  // The save-file dialog: the chosen path, none when cancelled.
  std::function<bridge::Task<std::optional<QString>>(QString title, QString suggestedName,
                                                     QString extension)>
      saveFile;
  // Closes this window (after its sub-windows).
  std::function<void()> closeThisWindow;

  // Shows the dialog (replacing the open ones when it says so).
  void present(std::shared_ptr<SessionDialog> dialog, OverlayDialogManager& dialogs);
  void showMsgBox(MsgBoxRequest request, OverlayDialogManager& dialogs);
  void showToast(ToastRequest request);
  // Unset: recorded, answered as cancelled.
  bridge::Task<std::optional<QString>> askSaveFile(QString title, QString suggestedName,
                                                   QString extension);
  void closeWindow();

  // Whether a dialog of that tag is registered with the manager (or, without
  // a presenter, kept open here).
  bool existing(const OverlayDialogManager& dialogs, const QString& tag) const;
  // Whether any dialog is registered with the manager or kept open here for it.
  bool anyShown(const OverlayDialogManager& dialogs) const;
  // Dismisses the manager's dialogs, kept ones too.
  void dismissAll(OverlayDialogManager& dialogs);
  void dismissByTag(OverlayDialogManager& dialogs, const QString& tag);

  struct Kept {
    std::shared_ptr<SessionDialog> dialog;
    const OverlayDialogManager* manager;
  };
  // Without a presenter: every dialog presented, in order (closed ones too).
  std::vector<Kept> shown;
  std::vector<MsgBoxRequest> msgBoxes;
  std::vector<ToastRequest> toasts;
  std::vector<QString> loadings;       // the loading dialogs' texts, always
  std::vector<QString> saveFileNames;  // suggested names asked without a dialog
  int windowCloses = 0;
  // The newest kept dialog still open, or null.
  SessionDialog* top() const;

 private:
  bridge::WindowContext& window_;
};

inline SessionDialogs& sessionDialogs(bridge::WindowContext& ctx) {
  return ctx.slot<SessionDialogs>();
}

// The standard parts of a dialog's effects.
QString sessionTag(const QUuid& sessionId);  // the id's text, without braces
// The loading dialog "Logging in..."/"Connecting..." whose cancel closes the connection.
void showLoadingClosing(OverlayDialogManager& dialogs, const QString& textKey);

}  // namespace tellmora::models
