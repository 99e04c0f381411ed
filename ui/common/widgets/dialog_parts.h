// Pieces the address-book and settings dialogs share: showing a dialog on
// the window's global hub, the centred title row, the progress bar, the
// state object that owns a dialog's coroutines, and a layout that wraps its
// items into rows.
//
// GUI thread only.
#pragma once

#include "models/overlay_dialog_manager.h"

#include <QColor>
#include <QLayout>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QProgressBar;
class QPushButton;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

using ShellDialogScope = models::DialogScope<bool>;
using ShellDialogBuilder = std::function<QWidget*(const ShellDialogScope& scope)>;

// On the global hub's dialog manager, without a tag; logged when the window
// has no global hub or no overlay.
void showShellDialog(bridge::WindowContext& window, ShellDialogBuilder builder);

// Centred: the icon (none for an empty name) in `color`, then `title` 10
// after it, elided when it does not fit.
QWidget* dialogTitleRow(bridge::WindowContext& window, const QString& iconName, const QColor& color,
                        const QString& title);
// The plain title of a dialog without an icon.
QWidget* dialogTitleText(bridge::WindowContext& window, const QString& title);

// A linear bar that runs while shown; hidden at first.
QProgressBar* dialogProgressBar();

// The state of one open dialog: owned by the dialog's widget (so it goes
// with it), it keeps the close function and the busy flag that the progress
// bar follows, and is the owner its coroutines check after each wait.
class ShellDialogState : public QObject {
  Q_OBJECT

 public:
  ShellDialogState(bridge::WindowContext& window, ShellDialogScope scope);
  bridge::WindowContext& window() const { return window_; }
  void close() const { scope_.close(); }
  bool busy() const { return busy_; }
  void setBusy(bool busy);
  // The progress bar that follows busy(); made on first use.
  QProgressBar* progress();

 private:
  bridge::WindowContext& window_;
  ShellDialogScope scope_;
  bool busy_ = false;
  QProgressBar* progress_ = nullptr;
};

// Icons before labels, as the dialogs' buttons have them.
QIcon dialogIcon(const QString& name, const QColor& color);
// Gives a filled button the icon `name` in the button's own text colour, and
// keeps it so when the palette, style or enabled state changes, so it
// contrasts with whatever background the window's style gives the button.
void tintIconWithText(QPushButton* button, const QString& name);

// Items side by side, wrapped into as many rows as the width needs.
class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int spacing = 0)
      : QLayout(parent), spacing_(spacing) {}
  ~FlowLayout() override;
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;

 private:
  int arrange(const QRect& rect, bool place) const;
  std::vector<QLayoutItem*> items_;
  int spacing_;
};

}  // namespace tellmora::common
