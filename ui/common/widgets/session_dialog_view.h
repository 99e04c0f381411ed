// The views of the session dialogs: draws a SessionDialog as a standard
// dialog in its manager's overlay (message body, the password and login
// fields, the two-factor code, the elevation request, the Windows-session
// drop-down, the note field) and wires its buttons and state. Also the
// window's generic message box and session toasts.
//
// Loop thread of the window only.
#pragma once

#include "models/session_dialogs.h"

#include <QPlainTextEdit>

#include <functional>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

// Sets the window's session-dialog presenter, message box and toasts.
void installSessionDialogs(bridge::WindowContext& window);

// The widget of one dialog (the presenter puts it into the overlay).
QWidget* buildSessionDialog(bridge::WindowContext& window,
                            const std::shared_ptr<models::SessionDialog>& dialog);

// A multi-line note of at most 256 characters, at least five lines high.
// Enter inserts a line break at the start of the selection (it never submits
// the dialog); Escape runs onEscape; other keys pass on.
class NoteTextField : public QPlainTextEdit {
  Q_OBJECT
 public:
  NoteTextField(bridge::WindowContext& window, QWidget* parent = nullptr);
  std::function<void()> onEscape;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void cap();
};

}  // namespace tellmora::common
