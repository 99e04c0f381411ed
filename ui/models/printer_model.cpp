/*
 * Keeps the remembered answer to print jobs and applies what the user decides in the dialog.
 * PrinterOptions::load reads the stored action and printer and settles them against the printers
 * present now. PrintJobState starts from that result, holds the edits and emits changed() for the
 * view. ok() answers the core and may store the choice, while cancel() stores at most a dismissal.
 * Both close the dialog even when the hub is gone.
 */
#include "models/printer_model.h"

#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/helpers.h"
#include "common/option_rules.h"
#include "models/model.h"

#include <algorithm>

namespace tellmora::models {

namespace {

void storeLocal(bridge::WindowContext& window, const char* key, const QString& value) {
  bridge::spawn(window.bind().mainSetLocalOption(QLatin1String(key), value),
                "store printer option");
}

}  // namespace

PrinterOptions PrinterOptions::load(bridge::WindowContext& window) {
  auto& core = window.bind();
  PrinterOptions options;
  options.action = core.mainGetLocalOption(QLatin1String(kPrinterActionOption));
  // A stored value other than these two counts as no remembered action.
  if (options.action != QLatin1String("dismiss") && options.action != QLatin1String("selected"))
    options.action.clear();
  options.printerNames = common::getPrinterNames(window);
  options.printerName = core.mainGetLocalOption(QLatin1String(kPrinterNameOption));
  // With "selected" and "A" stored but only "B" and "C" present, the action becomes "" and the
  // name "B". With no printers value(0) yields an empty name. Under another action the missing
  // name is kept.
  if (!options.printerNames.contains(options.printerName) &&
      options.action == QLatin1String("selected")) {
    options.action.clear();
    options.printerName = options.printerNames.value(0);
    storeLocal(window, kPrinterActionOption, QString());
    storeLocal(window, kPrinterNameOption, options.printerName);
  }
  return options;
}

// 2 printers give 90, 5 give 150 and 12 give 240.
int printerListHeight(int printers) { return 30 * std::clamp(printers, 3, 8); }

// A remembered "dismiss" opens as the empty choice, since the dialog's choice is only "" or
// "selected".
PrintJobState::PrintJobState(HubRef hub, QUuid sessionId, int jobId, QString path,
                             PrinterOptions options, bool saveSettings)
    : handle(std::make_shared<DialogHandle>()),
      hub_(std::move(hub)),
      sessionId_(sessionId),
      jobId_(jobId),
      path_(std::move(path)),
      options_(std::move(options)),
      choice_(options_.action == QLatin1String("dismiss") ? QString() : options_.action),
      selected_(options_.printerName),
      saveSettings_(saveSettings) {}

void PrintJobState::setChoice(const QString& choice) {
  choice_ = choice;
  Q_EMIT changed();
}

void PrintJobState::selectPrinter(const QString& name) {
  if (choice_ != QLatin1String("selected")) return;
  selected_ = name;
  Q_EMIT changed();
}

void PrintJobState::setSaveSettings(bool on) {
  saveSettings_ = on;
  if (FFI* hub = hubOf(hub_)) {
    bridge::spawn(common::mainSetLocalBoolOption(hub->window(),
                                                 QStringLiteral("allow-printer-dialog-save"), on),
                  "store allow-printer-dialog-save");
  }
  Q_EMIT changed();
}

void PrintJobState::setDontShowAgain(bool on) {
  dontShowAgain_ = on;
  Q_EMIT changed();
}

void PrintJobState::ok() {
  if (FFI* hub = hubOf(hub_)) {
    bridge::WindowContext& window = hub->window();
    // An empty choice sends an empty printer name, whatever name is still held in selected_.
    const QString printer = choice_.isEmpty() ? QString() : selected_;
    bridge::spawn(hub->bind().sessionPrinterResponse(sessionId_, jobId_, path_, printer),
                  "session_printer_response");
    // "Don't show again" stores the answer even with saving switched off, so the auto-print option
    // set below has an answer to go with it.
    if (saveSettings_ || dontShowAgain_) {
      storeLocal(window, kPrinterNameOption, printer);
      storeLocal(window, kPrinterActionOption, choice_);
    }
    if (dontShowAgain_) {
      bridge::spawn(
          common::mainSetLocalBoolOption(window, QStringLiteral("allow-printer-auto-print"), true),
          "store allow-printer-auto-print");
    }
  }
  handle->close();
}

void PrintJobState::cancel() {
  // The core is not answered.
  if (FFI* hub = hubOf(hub_); hub && dontShowAgain_)
    storeLocal(hub->window(), kPrinterActionOption, QStringLiteral("dismiss"));
  handle->close();
}

}  // namespace tellmora::models
