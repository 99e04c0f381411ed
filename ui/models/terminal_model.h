// TerminalModel: one remote shell of a peer's session hub. It owns the
// terminal engine, opens the shell through the core, carries what the user
// types out and the shell's output in, reports size changes, and keeps what
// is typed before the shell is open (sent in order once it is).
//
// Contract:
//  - Loop thread of the hub's window. Holds its hub weakly (the hub's
//    terminal map holds the model); calls on a gone hub do nothing.
//  - The open and close calls are bounded (5 s, 3 s) on the window's clock.
//  - Input typed while the buffer is being sent joins the buffer, so typed
//    order always holds.
//  - Listeners hear changed() when the opened state changes.
#pragma once

#include "bridge/event_map.h"
#include "bridge/task.h"
#include "common/terminal/terminal_emulator.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>

namespace tellmora::models {

class FFI;

// A core call that did not answer in time.
class TimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TerminalModel : public QObject {
  Q_OBJECT
 public:
  using SizeListener = std::function<void(int columns, int rows, int cellWidth, int cellHeight)>;

  // Without an engine: the libvterm one, 80 by 24.
  TerminalModel(FFI& parent, int terminalId,
                std::unique_ptr<terminal::TerminalEngine> engine = nullptr);
  ~TerminalModel() override;

  // "terminal_id" as an integer or a decimal text; 0 (logged) otherwise.
  static int getTerminalIdFromEvt(const bridge::EventMap& evt);
  // "success" as a boolean or a text "true" in any case; false (logged) otherwise.
  static bool getSuccessFromEvt(const bridge::EventMap& evt);

  bridge::Task<void> openTerminal();
  bridge::Task<void> closeTerminal();
  void handleTerminalResponse(const bridge::EventMap& evt);
  // The session's peer information arrived: drop the hub's dialogs, open.
  void onReady();
  void dispose();

  int terminalId() const { return terminalId_; }
  bool isOpened() const { return opened_; }
  bool isDisposed() const { return disposed_; }
  terminal::TerminalEngine& terminal() { return *terminal_; }
  // The libvterm engine, or null under a fake one.
  terminal::TerminalEmulator* emulator() {
    return dynamic_cast<terminal::TerminalEmulator*>(terminal_.get());
  }
  terminal::TerminalController terminalController;
  // Told after every valid size change (set by the terminal page).
  SizeListener sizeListener;
  const QStringList& inputBuffer() const { return inputBuffer_; }

 Q_SIGNALS:
  void changed();

 private:
  void handleOpened(const bridge::EventMap& evt);
  void handleData(const bridge::EventMap& evt);
  void handleClosed(const bridge::EventMap& evt);
  void handleError(const bridge::EventMap& evt);
  void handleInput(const QString& data);
  void handleResize(int columns, int rows, int cellWidth, int cellHeight);
  bridge::Task<void> sendInput(QString data);
  bridge::Task<void> processBufferedInput();
  bridge::Task<void> resizeRemote(int rows, int columns);
  void notify();

  QPointer<FFI> parent_;
  int terminalId_;
  std::unique_ptr<terminal::TerminalEngine> terminal_;
  bool opened_ = false;
  bool disposed_ = false;
  bool flushing_ = false;
  QStringList inputBuffer_;
  // The size the shell was opened with (columns, rows).
  QSize openedSize_;
};

}  // namespace tellmora::models
