// The notes of a session: the note sent through the core, and the note the
// user may write when a connection ends, sent to the account server with the
// connection's audit identifier.
//
// Loop thread of the hub's window. Effects do nothing once the hub is gone;
// a note request that hangs lets the close go on after 6 s.
#pragma once

#include "bridge/task.h"
#include "models/session_dialogs.h"
#include "models/session_models.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace tellmora::models {

class FFI;

inline constexpr int kNoteMaxLength = 256;
inline constexpr int kAuditNoteTimeoutMs = 6000;

class NoteDialogState : public DialogState {
  Q_OBJECT
 public:
  NoteDialogState(QString note, int width, int height)
      : note_(std::move(note)), width_(width), height_(height) {}
  void setNote(const QString& text) { note_ = text.left(kNoteMaxLength); }
  const QString& note() const { return note_; }
  bool inProgress() const { return inProgress_; }
  void setInProgress() {
    inProgress_ = true;
    Q_EMIT changed();
  }
  int width() const { return width_; }
  int height() const { return height_; }
  // Escape in the note field.
  std::function<void()> onEscape;

 private:
  QString note_;
  int width_;
  int height_;
  bool inProgress_ = false;
};

// The note may be asked for: "allow-ask-for-note" on, an audit server of kind
// "conn", an audit identifier and no note held; closing also needs the close
// to end the session.
bool allowAskForNoteAtEndOfConnection(FFI* hub, bool closing);

// The end-of-connection note. Without a type the user closes the connection
// ("Cancel" offered); with one the connection ended with that message. True
// when the user cancelled the close.
bridge::Task<bool> showConnEndAuditDialogCloseCanceled(HubRef hub,
                                                       std::optional<QString> type = std::nullopt,
                                                       std::optional<QString> title = std::nullopt,
                                                       std::optional<QString> text = std::nullopt);
bridge::Task<std::optional<bool>> showConnEndAuditDialog(HubRef hub, std::optional<QString> type,
                                                         std::optional<QString> title,
                                                         std::optional<QString> text);

// PUT <api server>/api/audit {"guid","note"}; logged only, never retried.
bridge::Task<void> updateAuditNoteByGuid(bridge::WindowContext& window, QString guid, QString note);

// The close button of a session: the note first when it may be asked for,
// else a plain confirmation.
void clientClose(FFI& hub, const QUuid& sessionId);

// The session note sent through the core.
void showAuditDialog(FFI& hub);

}  // namespace tellmora::models
