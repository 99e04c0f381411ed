/*
 * Draws one tag as a clickable chip and carries out what its menu offers. Reads and changes go
 * through a per-window set of replaceable functions, which by default look up the window's address
 * book model at each call. A tap runs the owner's callback; a right click or a long press opens
 * the menu, whose actions start a model change without waiting for it. The chip never alters the
 * selection itself: it reads a shared observable list and repaints when that list changes.
 */
#include "common/widgets/address_book/address_book_tag.h"

#include "bridge/alive.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/helpers.h"
#include "common/plain_text.h"
#include "common/theme_colors.h"
#include "common/translate.h"
#include "common/widgets/address_book_dialogs.h"
#include "common/widgets/color_picker_dialog.h"
#include "common/widgets/widget_look.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/popup_menu.h"
#include "models/ab_model.h"
#include "models/model.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace tellmora::common {

namespace {

// kMargin is the empty band outside the painted box, while the kPad values lie inside it.
// sizeHint, textBox and paintEvent all build on these numbers, so a change in one of the three
// must be matched in the others.
constexpr int kMargin = 4;
constexpr int kPadH = 6;
constexpr int kPadV = 2;
constexpr int kDot = 8;
constexpr int kDotGap = 4;

bool isUntagged(const QString& name) { return name == QLatin1String(models::kUntagged); }

models::AbModel* abModel(bridge::WindowContext& ctx) {
  const auto hub = models::globalFFI(ctx);
  return hub ? hub->abModel.get() : nullptr;
}

// Drops the bool so that the change can be spawned as a Task<void>. The task is taken by value,
// which keeps it in the coroutine's frame until it finishes.
bridge::Task<void> settle(bridge::Task<bool> task) { co_await std::move(task); }

// A change the chip starts and does not wait for; the model reports it.
void fireAndForget(bridge::Task<bool> task, const char* what) {
  bridge::spawn(settle(std::move(task)), what);
}

}  // namespace

// Fills only the entries that are still empty, so a function set beforehand survives every later
// call. The defaults hold the window rather than the model, so a model that appears or goes away
// later is noticed at the next use.
AddressBookTagServices& addressBookTagServices(bridge::WindowContext& ctx) {
  auto& services = ctx.slot<AddressBookTagServices>();
  bridge::WindowContext* window = &ctx;
  if (!services.color) {
    services.color = [window](const QString& tag) {
      if (isUntagged(tag)) return QColor::fromRgba(kAccentColor);
      if (models::AbModel* ab = abModel(*window)) return ab->getCurrentAbTagColor(tag);
      // With no address book model, the dialogs' model supplies the colour, and failing that the
      // colour is derived from the tag's text alone.
      if (AbDialogModel* dialogs = addressBookDialogServices(*window).addressBook.get()) {
        return dialogs->currentTagColor(tag);
      }
      return str2color2(tag);
    };
  }
  if (!services.tags) {
    services.tags = [window] {
      if (models::AbModel* ab = abModel(*window)) return ab->current().tags.value();
      AbDialogModel* dialogs = addressBookDialogServices(*window).addressBook.get();
      return dialogs ? dialogs->currentTags() : QStringList();
    };
  }
  // The three changes, unlike the two reads, have no fallback: without a model they finish at once
  // with false.
  if (!services.renameTag) {
    services.renameTag = [window](QString oldName, QString newName) -> bridge::Task<bool> {
      models::AbModel* ab = abModel(*window);
      return ab ? ab->renameTag(std::move(oldName), std::move(newName)) : bridge::readyTask(false);
    };
  }
  if (!services.setTagColor) {
    services.setTagColor = [window](QString tag, QColor color) -> bridge::Task<bool> {
      models::AbModel* ab = abModel(*window);
      return ab ? ab->setTagColor(std::move(tag), std::move(color)) : bridge::readyTask(false);
    };
  }
  if (!services.deleteTag) {
    services.deleteTag = [window](QString tag) -> bridge::Task<bool> {
      models::AbModel* ab = abModel(*window);
      return ab ? ab->deleteTag(std::move(tag)) : bridge::readyTask(false);
    };
  }
  if (!services.pickColor) {
    services.pickColor = [window](QColor initial, std::function<void(QColor)> done) {
      colorPickerDialog(*window, std::move(initial), std::move(done));
    };
  }
  return services;
}

// Returns the message to show, or nullopt when the name is acceptable. The tag's own name passes
// although it is in the list. With tags "work" and "home", renaming "work" to "home" is refused,
// while "work" and "Work" both pass, since the comparison is case-sensitive.
std::optional<QString> validateTagName(bridge::WindowContext& ctx, const QString& current,
                                       const QStringList& tags, const QString& text) {
  if (text.isEmpty()) return translate(ctx, QStringLiteral("Can not be empty"));
  if (text != current && tags.contains(text))
    return translate(ctx, QStringLiteral("Already exists"));
  return std::nullopt;
}

// The rows' texts keep off the menu's edges, as in the panel's menu.
std::shared_ptr<desktop::MenuEntryBase> getEntry(const QString& text,
                                                 std::function<void()> action) {
  desktop::MenuEntryOptions options;
  options.dismissOnClicked = true;
  options.padding = QMargins(12, 0, 12, 0);
  return desktop::menuEntryText(text, std::move(action), options);
}

// ---- chip -------------------------------------------------------------------------

AddressBookTag::AddressBookTag(bridge::WindowContext& ctx, QString name,
                               std::shared_ptr<Observable<QStringList>> selected,
                               std::function<void()> onTap, bool showActionMenu, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      name_(std::move(name)),
      selected_(std::move(selected)),
      selectedAlive_(selected_.get()),
      onTap_(std::move(onTap)),
      showActionMenu_(showActionMenu) {
  setObjectName(QStringLiteral("TagChip"));
  setCursor(Qt::PointingHandCursor);
  look::setText(this, 14);
  // Must follow setText, because the tooltip depends on the font's metrics.
  refreshToolTip();
  if (selected_) connect(selected_.get(), &ObservableNotifier::changed, this, [this] { update(); });
}

// A chip built without a selection list counts as unselected.
bool AddressBookTag::isSelected() const {
  return selectedAlive_ && selected_->value().contains(name_);
}

// The untagged entry stands for the absence of a tag, so there is nothing to rename, recolour or
// delete.
bool AddressBookTag::menuAllowed() const { return showActionMenu_ && !isUntagged(name_); }

QColor AddressBookTag::fill() const {
  return isSelected() ? addressBookTagServices(ctx_).color(name_)
                      : look::theme(ctx_).colorScheme.surface;
}

// Only the shown text is translated; name_ keeps the raw value that the selection list and the
// services are matched against.
QString AddressBookTag::label() const { return isUntagged(name_) ? translate(ctx_, name_) : name_; }

QSize AddressBookTag::sizeHint() const {
  const QFontMetrics metrics(font());
  const int dot = isUntagged(name_) ? 0 : kDot + kDotGap;
  // The extra pixel keeps rounding from cutting a text that just fits. A 50-pixel label with a dot
  // asks for 8 + 12 + 12 + 50 + 1 = 83, and textBox then leaves it 83 - 8 - 12 - 12 = 51.
  return {2 * kMargin + 2 * kPadH + dot + metrics.horizontalAdvance(label()) + 1,
          2 * kMargin + 2 * kPadV + metrics.height()};
}

QRectF AddressBookTag::textBox() const {
  const QRectF box = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
  const double textLeft = box.left() + kPadH + (isUntagged(name_) ? 0 : kDot + kDotGap);
  return {textLeft, box.top(), box.right() - kPadH - textLeft, box.height()};
}

// The full name appears as a tooltip only when the chip is too narrow for it, so this has to run
// again whenever the width or the font changes.
void AddressBookTag::refreshToolTip() {
  const QString text = label();
  const bool cut =
      fontMetrics().elidedText(text, Qt::ElideRight, static_cast<int>(textBox().width())) != text;
  setToolTip(cut ? text : QString());
}

void AddressBookTag::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refreshToolTip();
}

void AddressBookTag::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) refreshToolTip();
}

void AddressBookTag::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool on = isSelected();
  const QColor colour = addressBookTagServices(ctx_).color(name_);
  const QRectF box = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
  p.setPen(Qt::NoPen);
  // Selection swaps the colours: a selected chip is filled with the tag's colour and has a white
  // dot and text, an unselected one has the surface colour and a coloured dot.
  p.setBrush(on ? colour : look::theme(ctx_).colorScheme.surface);
  p.drawRoundedRect(box, 4, 4);
  const QRectF text = textBox();
  if (!isUntagged(name_)) {
    const QRectF dot(box.left() + kPadH, box.center().y() - kDot / 2.0, kDot, kDot);
    p.setBrush(on ? QColor(Qt::white) : colour);
    p.drawEllipse(dot);
  }
  QColor ink = look::theme(ctx_).text.titleSmall.color;
  // Falls back to the palette when the theme's text style carries no colour.
  if (!ink.isValid()) ink = palette().color(QPalette::WindowText);
  p.setPen(on ? QColor(Qt::white) : ink);
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
             displayLine(label(), fontMetrics(), static_cast<int>(text.width())));
}

void AddressBookTag::mousePressEvent(QMouseEvent* event) {
  if (!menuAllowed()) return;
  if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
  // Kept in global coordinates for openMenu, so the menu appears where the button went down, even
  // if the pointer moves before release.
  lastPress_ = event->globalPosition().toPoint();
  // Cleared at each new press, so a long press whose release never reached the chip cannot swallow
  // the next tap.
  longPressed_ = false;
  if (event->button() == Qt::LeftButton) {
    longPress_ = ctx_.clock().singleShot(kTagLongPressMs, this, [this] {
      longPressed_ = true;
      openMenu();
    });
  }
}

void AddressBookTag::mouseReleaseEvent(QMouseEvent* event) {
  // Comes before every early return, so a short press or a release outside the chip cannot open
  // the menu later.
  longPress_.cancel();
  const bool inside = rect().contains(event->position().toPoint());
  if (event->button() == Qt::RightButton) {
    if (inside && menuAllowed()) openMenu();
    return;
  }
  if (event->button() != Qt::LeftButton || !inside) return;
  // The release that ends a long press is used up here; otherwise opening the menu would also
  // count as a tap.
  if (std::exchange(longPressed_, false)) return;
  if (onTap_) onTap_();
}

// The actions use the chip itself, so each is tied to its lifetime in case the menu is still open
// when the chip is destroyed.
std::vector<std::shared_ptr<desktop::MenuEntryBase>> AddressBookTag::menuEntries() {
  return {
      getEntry(translate(ctx_, QStringLiteral("Rename")),
               bridge::whileAlive(this, [this] { rename(); })),
      getEntry(translate(ctx_, QStringLiteral("Change Color")),
               bridge::whileAlive(this, [this] { changeColor(); })),
      getEntry(translate(ctx_, QStringLiteral("Delete")),
               bridge::whileAlive(this, [this] { deleteTag(); })),
  };
}

void AddressBookTag::openMenu() {
  desktop::MenuConfig config;
  auto items = desktop::buildMenuItems(ctx_, menuEntries(), config);
  QWidget* top = window();
  // The menu is placed within the top-level window, so the press point is converted to that
  // window's coordinates and passed as an empty rectangle.
  const QPoint local = top->mapFromGlobal(lastPress_);
  const auto position =
      desktop::RelativeRect::fromRect(QRectF(local, QSizeF(0, 0)), QSizeF(top->size()));
  bridge::spawn(desktop::showMenu(ctx_, this, std::move(items), position, 8), "tag menu");
}

// The dialog's callbacks copy the window pointer and the old name instead of using the chip, which
// may be gone before the user confirms. The validator fetches the tags at each check, so it sees
// ones added while the dialog is open.
void AddressBookTag::rename() {
  bridge::WindowContext* window = &ctx_;
  const QString old = name_;
  RenameOptions options;
  options.validator = [window, old](const QString& text) {
    return validateTagName(*window, old, addressBookTagServices(*window).tags(), text);
  };
  renameDialog(
      ctx_, old,
      [window, old](QString name) {
        if (name == old) return;
        fireAndForget(addressBookTagServices(*window).renameTag(old, name), "rename a tag");
      },
      std::move(options));
}

void AddressBookTag::changeColor() {
  bridge::WindowContext* window = &ctx_;
  const QString tag = name_;
  const QColor initial = addressBookTagServices(ctx_).color(tag);
  addressBookTagServices(ctx_).pickColor(initial, [window, tag, initial](QColor chosen) {
    // Comparing rgba values treats the same colour in another QColor representation as unchanged,
    // and no change is started.
    if (chosen.rgba() == initial.rgba()) return;
    fireAndForget(addressBookTagServices(*window).setTagColor(tag, chosen),
                  "change a tag's colour");
  });
}

void AddressBookTag::deleteTag() {
  fireAndForget(addressBookTagServices(ctx_).deleteTag(name_), "delete a tag");
}

QWidget* addressBookTagChip(bridge::WindowContext& window, const QString& name,
                            std::shared_ptr<Observable<QStringList>> selected,
                            std::function<void()> onTap, bool showActionMenu) {
  return new AddressBookTag(window, name, std::move(selected), std::move(onTap), showActionMenu);
}

}  // namespace tellmora::common
