// The remembered answer to incoming print jobs, and the print-job dialog's
// state.
//
// Loop thread of the window only.
#pragma once

#include "models/session_dialogs.h"
#include "models/session_models.h"

#include <QString>
#include <QStringList>
#include <QUuid>

namespace tellmora::models {

inline constexpr char kPrinterActionOption[] = "printer-incomming-job-action";
inline constexpr char kPrinterNameOption[] = "printer-selected-name";

struct PrinterOptions {
  QString action;  // "", "selected" or "dismiss"
  QStringList printerNames;
  QString printerName;

  // A remembered "selected" printer that is gone falls back to the default
  // printer and the first name, both stored.
  static PrinterOptions load(bridge::WindowContext& window);
};

// The list's height: 30 a printer, at least 3 and at most 8 rows.
int printerListHeight(int printers);

class PrintJobState : public DialogState {
  Q_OBJECT
 public:
  PrintJobState(HubRef hub, QUuid sessionId, int jobId, QString path, PrinterOptions options,
                bool saveSettings);
  const PrinterOptions& options() const { return options_; }
  const QString& choice() const { return choice_; }  // "" or "selected"
  const QString& selectedPrinter() const { return selected_; }
  bool saveSettings() const { return saveSettings_; }
  bool dontShowAgain() const { return dontShowAgain_; }
  void setChoice(const QString& choice);
  // Only while the choice is "selected".
  void selectPrinter(const QString& name);
  // Stored at once.
  void setSaveSettings(bool on);
  void setDontShowAgain(bool on);
  void ok();
  void cancel();
  std::shared_ptr<DialogHandle> handle;

 private:
  HubRef hub_;
  QUuid sessionId_;
  int jobId_;
  QString path_;
  PrinterOptions options_;
  QString choice_;
  QString selected_;
  bool saveSettings_;
  bool dontShowAgain_ = false;
};

}  // namespace tellmora::models
