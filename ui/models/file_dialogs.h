// The questions a file pane asks the user, behind an interface so the pane
// runs without widgets: overlay dialogs in the App, scripted ones in tests.
#pragma once

#include "bridge/task.h"

#include <QString>

#include <functional>
#include <optional>

namespace tellmora::models {

struct RemoveAnswer {
  std::optional<bool> ok;  // true OK, false Cancel, none: closed otherwise
  bool forAll = false;     // "Do this for all conflicts"
};

struct OverwriteAnswer {
  std::optional<bool> answer;  // true OK (overwrite), none Skip, false Cancel
  bool forAll = false;         // "Do this for all conflicts"
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Title with a red warning icon, the content, "This is irreversible!",
  // the checkbox when asked; only the buttons answer.
  virtual bridge::Task<RemoveAnswer> showRemoveDialog(QString title, QString content,
                                                      bool showCheckbox) = 0;
  // A text field prefilled with `name`. On OK, `check` gives the error to
  // show (the dialog stays) or "" (it closes with the text). None: Cancel.
  virtual bridge::Task<std::optional<QString>> showRenameDialog(
      QString title, QString name, std::function<QString(const QString&)> check) = 0;
  // A file that exists at the destination: the bold question, its path, the
  // identical-file tip when asked, the checkbox; Cancel, Skip, OK.
  virtual bridge::Task<OverwriteAnswer> showOverwriteDialog(QString title, QString path,
                                                            bool showIdenticalTip) = 0;
  virtual void showLoading(const QString& text) = 0;
  virtual void dismissAll() = 0;
  // A box with only a Close button.
  virtual void errorBox(const QString& title, const QString& text) = 0;
  virtual void toast(const QString& text) = 0;
};

}  // namespace tellmora::models
