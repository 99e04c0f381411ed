// AddressBookTag: the chip of one address-book tag. Filled in the tag's
// colour when selected (white dot and text), else on the surface colour with
// a dot in the tag's colour. "Untagged" (peers without tags) shows its
// translation, no dot and never a menu. With the menu allowed, a right
// click or a long press opens Rename / Change Color / Delete for the tag of
// the current book.
//
// The chip reaches the book through addressBookTagServices(ctx): by default
// the window's AbModel; tests put fakes there. GUI thread only.
#pragma once

#include "bridge/clock.h"
#include "bridge/task.h"
#include "common/observable.h"

#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace tellmora::bridge {
class WindowContext;
}
namespace tellmora::desktop {
class MenuEntryBase;
}

namespace tellmora::common {

inline constexpr int kTagLongPressMs = 500;

// What the chip needs of the current address book.
struct AddressBookTagServices {
  std::function<QColor(const QString& tag)> color;
  std::function<QStringList()> tags;
  std::function<bridge::Task<bool>(QString oldName, QString newName)> renameTag;
  std::function<bridge::Task<bool>(QString tag, QColor color)> setTagColor;
  std::function<bridge::Task<bool>(QString tag)> deleteTag;
  // The colour picker; tests answer for it.
  std::function<void(QColor initial, std::function<void(QColor)> done)> pickColor;
};
// Filled from the window's AbModel where a test left a member unset.
AddressBookTagServices& addressBookTagServices(bridge::WindowContext& ctx);

// The rename field's check: "Can not be empty", or "Already exists" for a
// name other than `current` that the book has (translated); none: accepted.
std::optional<QString> validateTagName(bridge::WindowContext& ctx, const QString& current,
                                       const QStringList& tags, const QString& text);

// A menu button showing `text` that closes the menu before `action`.
std::shared_ptr<desktop::MenuEntryBase> getEntry(const QString& text, std::function<void()> action);

class AddressBookTag : public QWidget {
  Q_OBJECT
 public:
  AddressBookTag(bridge::WindowContext& ctx, QString name,
                 std::shared_ptr<Observable<QStringList>> selected, std::function<void()> onTap,
                 bool showActionMenu, QWidget* parent = nullptr);

  const QString& name() const { return name_; }
  bool isSelected() const;
  bool menuAllowed() const;
  QColor fill() const;
  QSize sizeHint() const override;

  // The action menu's entries (Rename, Change Color, Delete).
  std::vector<std::shared_ptr<desktop::MenuEntryBase>> menuEntries();
  void rename();
  void changeColor();
  void deleteTag();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString label() const;
  // Where the text goes: after the dot, inside the padding.
  QRectF textBox() const;
  // The full name as tooltip while the text is cut.
  void refreshToolTip();
  void openMenu();

  bridge::WindowContext& ctx_;
  QString name_;
  std::shared_ptr<Observable<QStringList>> selected_;
  // A selection the chip does not own may go first.
  QPointer<ObservableNotifier> selectedAlive_;
  std::function<void()> onTap_;
  bool showActionMenu_;
  QPoint lastPress_;
  bridge::TimerHandle longPress_;
  bool longPressed_ = false;
};

// The factory the address-book dialogs make their chips with.
QWidget* addressBookTagChip(bridge::WindowContext& window, const QString& name,
                            std::shared_ptr<Observable<QStringList>> selected,
                            std::function<void()> onTap, bool showActionMenu);

}  // namespace tellmora::common
