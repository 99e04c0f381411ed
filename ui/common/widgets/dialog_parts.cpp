/*
 * Builds the shared pieces of a dialog and opens it on the window's global hub. showShellDialog
 * hands the builder to the hub's manager and spawns a coroutine that waits for the dialog to
 * close. The title helpers, progress bar and tinted icons return unparented or button-owned
 * objects that the caller places in its own layout. ShellDialogState ties its busy flag to one
 * lazily made bar, and FlowLayout runs the same arrange pass for measuring and for placing, so the
 * height it reports matches the rows it lays out.
 */
#include "common/widgets/dialog_parts.h"

#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/plain_text.h"
#include "common/widgets/widget_look.h"
#include "desktop/widgets/icons.h"
#include "models/model.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace tellmora::common {

namespace {
Q_LOGGING_CATEGORY(lcShellDialogs, "tellmora.dialogs", QtInfoMsg)

bridge::Task<void> untilClosed(bridge::Task<std::optional<bool>> dialog) {
  (void)co_await std::move(dialog);
}

// A label that elides its text to the width it gets.
class ElidedLabel : public QLabel {
 public:
  // Plain text format keeps markup in a title from being rendered.
  explicit ElidedLabel(QString text) : full_(std::move(text)) {
    setTextFormat(Qt::PlainText);
    setText(full_);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  // A zero minimum width lets a layout squeeze the label below its text's width; QLabel's own hint
  // would hold the row open and nothing would be elided.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  // Elides from full_, not from the current text, so a wider label gets the lost letters back. The
  // comparison avoids a new layout pass when the text is unchanged.
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, width());
    if (shown != text()) setText(shown);
  }

 private:
  QString full_;
};

}  // namespace

void showShellDialog(bridge::WindowContext& window, ShellDialogBuilder builder) {
  auto hub = models::globalFFI(window);
  if (!hub) {
    qCWarning(lcShellDialogs) << "no global hub to show a dialog on";
    return;
  }
  // The builder is moved away here, so it must not be used after this call. The yes or no result
  // is dropped by untilClosed, which takes the task by value so that its coroutine frame owns it.
  bridge::Task<std::optional<bool>> shown = hub->dialogManager().show<bool>(std::move(builder));
  bridge::spawn(untilClosed(std::move(shown)), "dialog");
}

QWidget* dialogTitleRow(bridge::WindowContext&, const QString& iconName, const QColor& color,
                        const QString& title) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("DialogTitleRow"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  // Equal stretches on both sides centre the icon and title together as one group.
  layout->addStretch(1);
  if (!iconName.isEmpty()) {
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("DialogTitleIcon"));
    icon->setAccessibleName(iconName);
    icon->setPixmap(desktop::iconPixmap(iconName, color, 24));
    icon->setFixedSize(24, 24);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
  }
  auto* text = new ElidedLabel(title);
  text->setObjectName(QStringLiteral("DialogTitle"));
  look::setText(text, 19);
  layout->addWidget(text, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  return row;
}

QWidget* dialogTitleText(bridge::WindowContext&, const QString& title) {
  auto* text = new QLabel(displayLine(title));  // may name a peer or a book
  text->setObjectName(QStringLiteral("DialogTitle"));
  text->setTextFormat(Qt::PlainText);
  look::setText(text, 19);
  return text;
}

QProgressBar* dialogProgressBar() {
  auto* bar = new QProgressBar;
  bar->setObjectName(QStringLiteral("DialogProgress"));
  // An empty range puts QProgressBar in its busy mode, with no percentage.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  look::setShown(bar, false);
  return bar;
}

QIcon dialogIcon(const QString& name, const QColor& color) {
  return desktop::icon(name, color, 18);
}

namespace {

// Event filter that lives as a child of its button, so the button deletes it and button_ stays
// valid for as long as events arrive.
class IconTint : public QObject {
 public:
  IconTint(QPushButton* button, QString name)
      : QObject(button), button_(button), name_(std::move(name)) {
    button->installEventFilter(this);
    retint();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Polish:
      case QEvent::PaletteChange:
      case QEvent::StyleChange:
      case QEvent::EnabledChange:
        retint();
        break;
      default:
        break;
    }
    // The event is passed on, so the button still reacts to it.
    return QObject::eventFilter(watched, event);
  }

 private:
  void retint() {
    const QColor ink = button_->palette().color(
        button_->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    // ink_ starts as an invalid colour, so the first call sets the icon; later calls with the same
    // colour skip the redraw.
    if (ink == ink_) return;
    ink_ = ink;
    button_->setIcon(dialogIcon(name_, ink));
  }

  QPushButton* button_;
  QString name_;
  QColor ink_;
};

}  // namespace

void tintIconWithText(QPushButton* button, const QString& name) {
  if (button) new IconTint(button, name);
}

ShellDialogState::ShellDialogState(bridge::WindowContext& window, ShellDialogScope scope)
    : window_(window), scope_(std::move(scope)) {}

// Calling this before progress() makes the bar too, so the flag and the bar agree from the start.
void ShellDialogState::setBusy(bool busy) {
  busy_ = busy;
  look::setShown(progress(), busy);
}

QProgressBar* ShellDialogState::progress() {
  if (!progress_) progress_ = dialogProgressBar();
  return progress_;
}

// ---- FlowLayout -------------------------------------------------------------------

FlowLayout::~FlowLayout() {
  // The layout owns its items, but deleting a widget's item leaves the widget to its parent.
  for (QLayoutItem* item : items_) delete item;
}

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

// Ownership of the item passes to the caller, and later items move down one index.
QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

// The preferred size is one unwrapped row: three items 40 wide with spacing 10 ask for 140, plus
// margins.
QSize FlowLayout::sizeHint() const {
  int width = 0;
  int height = 0;
  for (QLayoutItem* item : items_) {
    width += item->sizeHint().width() + (width > 0 ? spacing_ : 0);
    height = std::max(height, item->sizeHint().height());
  }
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

// Room for the largest single item, as rows can wrap down to one item each.
QSize FlowLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
  int x = area.x();
  int y = area.y();
  int rowHeight = 0;
  for (QLayoutItem* item : items_) {
    const QSize hint = item->sizeHint();
    // The first item of a row is placed even when too wide, which prevents empty rows.
    // QRect::right() is one less than the edge, hence the + 1. With width 100, spacing 10 and
    // three 40 by 20 items, the second ends at 90 and fits; the third would end at 140, so it
    // starts a row at y 30 and the height is 50.
    if (x > area.x() && x + hint.width() > area.right() + 1) {
      x = area.x();
      y += rowHeight + spacing_;
      rowHeight = 0;
    }
    if (place) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + spacing_;
    rowHeight = std::max(rowHeight, hint.height());
  }
  return y + rowHeight - rect.y() + m.bottom();
}

}  // namespace tellmora::common
