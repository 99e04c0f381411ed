// The controls the settings tabs are built from: a check box bound to one
// boolean option, a titled card, a radio row, a button, an indented labelled
// row, the "Set permanent password" button, the lock card, and the scrolling
// tab page that rebuilds itself.
//
// Each control reads its option when built and writes it through the core at
// once; a write the core refuses is logged and told in a toast, and the
// control shows what the core holds. Loop thread of the window only.
#pragma once

#include "bridge/task.h"
#include "common/observable.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::desktop {

// Logs a refused write of `key` (never its value) and tells the user.
void reportOptionWriteFailure(bridge::WindowContext& ctx, const QString& key,
                              const std::exception_ptr& error);

// Takes a built view out of its window and deletes it on the next loop turn
// (it may be running the handler that asked for the rebuild).
void retire(QWidget* old);

// "[Settings] <what> failed: <error>" in the debug log.
void logCoreFailure(const char* what, const std::exception_ptr& error);

struct OptionCheckBoxOptions {
  bool enabled = true;
  bool isServer = true;  // machine option; false: local option
  bool reverse = false;
  std::function<void(bool)> update = nullptr;  // the read-back value, not negated
  std::function<bool()> optGetter = nullptr;
  std::function<bridge::Task<void>(QString key, bool value)> optSetter = nullptr;
  std::optional<bool> fakeValue = std::nullopt;
};

// What a bound check box shows and writes. Shown value: the option (or the
// getter), negated with `reverse`, replaced by `fakeValue`. A tap asks for
// the opposite of the shown value, writes it (negated with `reverse`),
// awaits the write, reads back and shows what the core holds.
class OptionCheckBoxPresenter : public QObject {
  Q_OBJECT
 public:
  OptionCheckBoxPresenter(bridge::WindowContext& ctx, QString key, OptionCheckBoxOptions options);

  bool shown() const { return shown_.value(); }
  Observable<bool>& shownValue() { return shown_; }
  // Taps are taken (enabled, no fake value, not fixed by the build).
  bool active() const { return active_; }
  // The label is drawn in the disabled colour (a fixed key alone does not).
  bool labelGreyed() const { return !effectiveEnabled_; }
  void tap();
  bridge::Task<void> change(bool newShown);

 private:
  bool read();

  bridge::WindowContext& ctx_;
  QString key_;
  OptionCheckBoxOptions options_;
  bool effectiveEnabled_;
  bool active_;
  Observable<bool> shown_;
};

// Box, then the translated label filling the row, 10 from the start.
class OptionCheckBox : public QWidget {
  Q_OBJECT
 public:
  OptionCheckBox(bridge::WindowContext& ctx, const QString& label, const QString& key,
                 OptionCheckBoxOptions options = {}, QWidget* parent = nullptr);
  OptionCheckBoxPresenter& presenter() { return *presenter_; }
  QCheckBox* box() const { return box_; }
  QLabel* label() const { return label_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void showValue();

  std::unique_ptr<OptionCheckBoxPresenter> presenter_;
  QCheckBox* box_;
  QLabel* label_;
};

// The translated title (20 px) above the children, each 4 below the last
// and 15 from the end; 540 wide at most, 15 from the start and the top.
// Null children are skipped.
QWidget* settingsCard(bridge::WindowContext& ctx, const QString& title,
                      const std::vector<QWidget*>& children);

// A radio row: the radio (on when value is groupValue), the translated
// label (15 px), 10 from the start. A tap calls onChanged with the value;
// without it the row is inactive and its label greyed.
class SettingsRadio : public QWidget {
  Q_OBJECT
 public:
  SettingsRadio(bridge::WindowContext& ctx, const QString& value, const QString& groupValue,
                const QString& label, std::function<void(const QString&)> onChanged,
                QWidget* parent = nullptr);
  QRadioButton* radio() const { return radio_; }
  const QString& value() const { return value_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void choose();

  QString value_;
  std::function<void(const QString&)> onChanged_;
  QRadioButton* radio_;
};

struct SettingsButtonOptions {
  bool enabled = true;
  QString styleSheet = {};
  QString tip = {};  // translation key of the tooltip
};
// A raised button with the translated label, 15 from the start.
QPushButton* settingsButton(bridge::WindowContext& ctx, const QString& label,
                            std::function<void()> onPressed, SettingsButtonOptions options = {});
// Wraps a button (or any child) in a row `start` from the start; with
// `fill` the child takes the rest of the row, else its own width.
QWidget* indented(QWidget* child, int start = 15, bool fill = false);

// Underlined text (shown as plain text, never markup) that runs onTap when
// clicked; without an action it is plain text.
class LinkLabel : public QLabel {
  Q_OBJECT
 public:
  LinkLabel(const QString& text, std::function<void()> onTap, QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> onTap_;
};

// The translated label and ": ", 10 of room, then the child; 48 from the
// start; the label greyed when disabled.
QWidget* subLabeledWidget(bridge::WindowContext& ctx, const QString& label, QWidget* child,
                          bool enabled);
// "Set permanent password", 48 from the start; opens the main window's
// permanent-password dialog when enabled.
QWidget* subButton(bridge::WindowContext& ctx, bool enabled);

// Unlocking a protected tab: the PIN dialog when a PIN is set and not
// disabled by the build, else the administrator prompt (refused: nothing).
bridge::Task<void> unlockSettings(bridge::WindowContext& ctx, std::function<void()> onUnlock);
// The lock card: one button with the security icon and the translated
// label; hidden (no room) while `locked` is false.
class LockCard : public QWidget {
  Q_OBJECT
 public:
  LockCard(bridge::WindowContext& ctx, Observable<bool>& locked, const QString& label,
           std::function<void()> onUnlock, QWidget* parent = nullptr);
  QPushButton* button() const { return button_; }

 private:
  QPushButton* button_;
};

// A tab page: a scrolling column of cards, 15 above the bottom, built again
// by rebuild() (the old content goes on the next loop turn) at the scroll
// position the old content had.
class SettingsTabView : public QScrollArea {
  Q_OBJECT
 public:
  explicit SettingsTabView(bridge::WindowContext& ctx, QWidget* parent = nullptr);
  void rebuild();
  // Grows with every build (tests wait on it).
  int builds() const { return builds_; }
  QWidget* content() const { return content_; }

 protected:
  virtual void build(QVBoxLayout* column) = 0;
  bridge::WindowContext& ctx_;

 private:
  QPointer<QWidget> content_;
  int builds_ = 0;
};

}  // namespace tellmora::desktop
