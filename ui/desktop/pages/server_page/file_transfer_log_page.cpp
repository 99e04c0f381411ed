/*
 * Turns one client's job table into a list of painted cards, or a note while there are no rows.
 * FileTransferLogPage follows the file model's current table and hands it to CmFileLogRows, which
 * gathers the table's signals and passes them to the view in batches. For a row the view asks
 * CmFileLogDelegate for a height and a painting, and the delegate reads the log entry straight
 * from the rows object. sizeHint() and paint() work out the same layout separately, so their
 * numbers have to change together.
 */
#include "desktop/pages/server_page/file_transfer_log_page.h"

#include "common/helpers.h"
#include "common/plain_text.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/widgets/widget_look.h"
#include "desktop/pages/server_page/connection_card.h"

#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace tellmora::desktop {

using models::CmFileAction;
using models::CmFileLog;
using models::JobState;

// The same table again leaves the view as it is. For another one the old signals are cut first,
// then a model reset tells its present rows at once; a null table leaves the view with no rows and
// nothing connected.
void CmFileLogRows::setTable(std::shared_ptr<models::CmJobTable> table) {
  if (table == table_) return;
  disconnect(appended_);
  disconnect(changed_);
  disconnect(reset_);
  beginResetModel();
  table_ = std::move(table);
  // A range gathered from the old table would point at unrelated rows of the new one. A flush
  // still queued for the old table finds no range and tells just what the new table has gained
  // since.
  dirty_.reset();
  told_ = table_ ? table_->size() : 0;
  endResetModel();
  if (!table_) return;
  appended_ =
      connect(table_.get(), &models::CmJobTable::appended, this, [this](int) { schedule(); });
  changed_ = connect(table_.get(), &models::CmJobTable::rowChanged, this, [this](int row) {
    // Rows the view does not know yet are told whole.
    if (row >= told_) return;
    // Widens one range instead of keeping a set: changes to rows 7, 2 and 4 end as (2, 7), and the
    // view is told of 2 to 7 in one signal, untouched rows included.
    dirty_ = dirty_ ? std::make_pair(std::min(dirty_->first, row), std::max(dirty_->second, row))
                    : std::make_pair(row, row);
    schedule();
  });
  reset_ = connect(table_.get(), &models::CmJobTable::reset, this, [this] {
    dirty_.reset();
    beginResetModel();
    told_ = table_->size();
    endResetModel();
  });
}

void CmFileLogRows::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  // Queued even on the same thread, so a burst of signals ends in one flush after the current code
  // returns. With `this` as the context, Qt drops the call when the model is destroyed first.
  QMetaObject::invokeMethod(
      this, [this] { flush(); }, Qt::QueuedConnection);
}

void CmFileLogRows::flush() {
  // Cleared before anything is emitted: a change that a slot causes during the signals below can
  // then queue the next flush.
  scheduled_ = false;
  const auto rows = std::exchange(dirty_, std::nullopt);
  if (!table_) return;
  if (rows) {
    const int last = std::min(rows->second, told_ - 1);
    if (rows->first <= last) Q_EMIT dataChanged(index(rows->first), index(last));
  }
  if (table_->size() > told_) {
    // The view must learn of the growth while rowCount() still gives the old number, so told_
    // moves between begin and end. With 3 rows told and 5 in the table, rows 3 and 4 are inserted.
    beginInsertRows(QModelIndex(), told_, table_->size() - 1);
    told_ = table_->size();
    endInsertRows();
  }
}

const CmFileLog* CmFileLogRows::entry(int row) const {
  if (!table_ || row < 0 || row >= table_->size()) return nullptr;
  return &table_->entries()[static_cast<std::size_t>(row)];
}

// Rows the table has but flush() has not told yet are left out; otherwise the count would change
// without the begin and end calls Qt's views rely on.
int CmFileLogRows::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || !table_ ? 0 : told_;
}

QVariant CmFileLogRows::data(const QModelIndex& index, int role) const {
  const CmFileLog* e = entry(index.row());
  if (!e) return {};
  if (role == Qt::DisplayRole) return common::displayLine(e->fileName);
  return {};
}

namespace {

constexpr int kCardGap = 5;
constexpr int kIconColumn = 50;

struct ActionLook {
  const char* icon;
  const char* label;
  bool turned;
};

std::optional<ActionLook> lookOf(CmFileAction action) {
  switch (action) {
    case CmFileAction::remoteToLocal:
      return ActionLook{"arrow", "Send", false};
    case CmFileAction::localToRemote:
      return ActionLook{"arrow", "Receive", true};
    case CmFileAction::remove:
      return ActionLook{"delete", "Delete", false};
    case CmFileAction::createDir:
      return ActionLook{"create_folder", "Create Folder", false};
    case CmFileAction::rename:
      return ActionLook{"rename", "Rename", false};
    case CmFileAction::none:
      break;
  }
  return std::nullopt;
}

// The test of totalSize also guards the division in paint(), which draws the bar under this same
// condition.
bool showsProgress(const CmFileLog& e) {
  return e.totalSize > 0 && e.state == JobState::inProgress;
}

bool showsState(const CmFileLog& e) { return e.isTransfer() && e.state != JobState::inProgress; }

// How many lines lines() gives, without making their texts: the view asks
// every row's height at each layout.
int lineCount(const CmFileLog& e) {
  // Has to use the conditions of lines(), or the card's height no longer fits its text. A running
  // transfer of known size has two lines (total, speed), one that has ended also two (total,
  // state), and an entry that is no transfer and has no size has none.
  return (e.totalSize > 0 ? 1 : 0) + (showsProgress(e) ? 1 : 0) + (showsState(e) ? 1 : 0);
}

}  // namespace

QStringList CmFileLogDelegate::lines(const CmFileLog& e) const {
  QStringList out;
  if (e.totalSize > 0) {
    out << common::translate(ctx_, QStringLiteral("Total")) + QLatin1Char(' ') +
               common::readableFileSize(static_cast<double>(e.totalSize));
  }
  if (showsProgress(e)) {
    out << common::translate(ctx_, QStringLiteral("Speed")) + QLatin1Char(' ') +
               common::readableFileSize(e.speed) + QStringLiteral("/s");
  }
  if (showsState(e)) out << e.display(ctx_);
  return out;
}

// Keyed by name and colour, so a theme change adds pictures rather than reusing wrong ones. A
// std::map does not move its elements, which keeps a returned reference valid while others are
// added.
const QPixmap& CmFileLogDelegate::icon(const char* name, const QColor& color) const {
  const auto key = std::make_pair(QString::fromLatin1(name), color.rgba());
  auto found = icons_.find(key);
  if (found == icons_.end()) found = icons_.emplace(key, cmIcon(key.first, color, 20)).first;
  return found->second;
}

QSize CmFileLogDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  const CmFileLog* e = rows_.entry(index.row());
  if (!e) return {};
  // The view's metrics of its font: no metrics made for each row.
  const int line = option.fontMetrics.height();
  // 10 above and below the texts, the name's line, then the smaller lines at two pixels less. With
  // a line of 16, a running transfer of known size needs 20 + 16 + 2 * 14 = 64, the bar's 30 makes
  // 94, and the gap 99.
  int height = 20 + line + lineCount(*e) * (line - 2);
  if (showsProgress(*e)) height += 30;
  return QSize(option.rect.width(), height + kCardGap);
}

void CmFileLogDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const CmFileLog* e = rows_.entry(index.row());
  if (!e) return;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRect card = option.rect.adjusted(0, 0, 0, -kCardGap);
  painter->setPen(Qt::NoPen);
  painter->setBrush(option.palette.color(QPalette::Base));
  painter->drawRoundedRect(card, 6, 6);
  const QColor text = option.palette.color(QPalette::Text);
  if (const auto look = lookOf(e->action)) {
    const QRect column(card.left() + 15, card.top(), kIconColumn, card.height());
    const QPixmap& icon = this->icon(look->icon, text);
    painter->save();
    const QPointF centre(column.center().x(), column.center().y() - 8);
    painter->translate(centre);
    if (look->turned) painter->rotate(180);
    painter->drawPixmap(QPointF(-10, -10), icon);
    painter->restore();
    QFont small = option.font;
    small.setPixelSize(10);
    painter->setFont(small);
    painter->setPen(text);
    // The label may reach a little past its column ("Create Folder").
    painter->drawText(
        QRect(column.left() - 8, static_cast<int>(centre.y()) + 12, column.width() + 16, 16),
        Qt::AlignHCenter, common::translate(ctx_, QString::fromLatin1(look->label)));
  }
  const int left = card.left() + 15 + kIconColumn + 16;
  const int width = card.right() - 10 - left;
  int y = card.top() + 10;
  painter->setFont(option.font);
  painter->setPen(text);
  const QFontMetrics metrics(option.font);
  painter->drawText(QRect(left, y, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    metrics.elidedText(common::displayLine(e->fileName), Qt::ElideMiddle, width));
  y += metrics.height();
  QFont small = option.font;
  small.setPixelSize(12);
  painter->setFont(small);
  painter->setPen(QColor(0x9E, 0x9E, 0x9E));
  for (const auto& line : lines(*e)) {
    painter->drawText(QRect(left, y, width, metrics.height() - 2), Qt::AlignLeft | Qt::AlignVCenter,
                      line);
    // The step comes from the item's font though the text is drawn at 12 pixels, because
    // sizeHint() counts the lines with that same height.
    y += metrics.height() - 2;
  }
  if (showsProgress(*e)) {
    // Both sides are made double, or whole-number division would give 0 until the end. With 1 of 4
    // bytes done, a bar 308 wide is filled for 77 and reads 25%.
    const double share = static_cast<double>(e->finishedSize) / static_cast<double>(e->totalSize);
    const QRect bar(left, y + 15, width, 12);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0xE0, 0xE0, 0xE0));
    painter->drawRoundedRect(bar, 6, 6);
    painter->setBrush(QColor::fromRgba(kAccentColor));
    painter->drawRoundedRect(
        QRect(bar.left(), bar.top(), static_cast<int>(bar.width() * share), bar.height()), 6, 6);
    QFont tiny = option.font;
    tiny.setPixelSize(10);
    painter->setFont(tiny);
    painter->setPen(Qt::black);
    painter->drawText(bar, Qt::AlignCenter, QStringLiteral("%1%").arg(std::lround(share * 100)));
  }
  painter->restore();
}

FileTransferLogPage::FileTransferLogPage(bridge::WindowContext& ctx, models::CmFileModel& model,
                                         QWidget* parent)
    : QWidget(parent), ctx_(ctx), model_(model) {
  setObjectName(QStringLiteral("cm-file-log"));
  const auto& theme = MyTheme::of(ctx).theme();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  stack_ = new QStackedWidget(this);
  layout->addWidget(stack_);

  empty_ = new QWidget(stack_);
  empty_->setObjectName(QStringLiteral("cm-file-log-empty"));
  empty_->setAttribute(Qt::WA_StyledBackground);
  empty_->setStyleSheet(QStringLiteral("#cm-file-log-empty { background: %1; border-radius: 8px; }")
                            .arg(theme.cardColor.name()));
  auto* column = new QVBoxLayout(empty_);
  column->addStretch();
  const QColor labelColor =
      theme.tabLabelColor.isValid() ? theme.tabLabelColor : QColor(0x75, 0x75, 0x75);
  auto* picture = new QLabel(empty_);
  picture->setPixmap(cmIcon(QStringLiteral("transfer"), labelColor, 40));
  picture->setAlignment(Qt::AlignCenter);
  column->addWidget(picture);
  column->addSpacing(10);
  auto* note =
      new QLabel(common::translate(ctx, QStringLiteral("No transfers in progress")), empty_);
  note->setObjectName(QStringLiteral("cm-file-log-note"));
  note->setAlignment(Qt::AlignCenter);
  // Scaled from the size the window's sheet gives it.
  note->ensurePolished();
  common::look::setOwnFont(note, common::scaledFont(note->font(), 1.2),
                           QStringLiteral("color: %1;").arg(labelColor.name()));
  column->addWidget(note);
  column->addStretch();
  stack_->addWidget(empty_);

  rows_ = new CmFileLogRows(this);
  list_ = new QListView(stack_);
  list_->setObjectName(QStringLiteral("cm-file-log-list"));
  list_->setModel(rows_);
  list_->setItemDelegate(new CmFileLogDelegate(ctx, *rows_, list_));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // The cards take the list's width; names are cut to it, never scrolled.
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setFocusPolicy(Qt::NoFocus);
  QPalette pal = list_->palette();
  pal.setColor(QPalette::Base, theme.cardColor);
  pal.setColor(QPalette::Window, theme.scaffoldBackground);
  list_->setPalette(pal);
  // The delegate fills the cards with the Base colour set above; a viewport filled with the same
  // colour would hide the gaps between them.
  list_->viewport()->setAutoFillBackground(false);
  stack_->addWidget(list_);

  QObject::connect(&model_.currentJobTable, &ObservableNotifier::changed, this,
                   [this] { follow(); });
  QObject::connect(rows_, &QAbstractItemModel::rowsInserted, this,
                   [this] { stack_->setCurrentWidget(list_); });
  QObject::connect(rows_, &QAbstractItemModel::modelReset, this, [this] {
    stack_->setCurrentWidget(rows_->rowCount() > 0 ? static_cast<QWidget*>(list_) : empty_);
  });
  follow();
}

bool FileTransferLogPage::showsEmptyNote() const { return stack_->currentWidget() == empty_; }

// setTable() emits no reset when the table is unchanged, as on the constructor's call with no
// table yet, so the page is chosen here as well.
void FileTransferLogPage::follow() {
  rows_->setTable(model_.currentJobTable());
  stack_->setCurrentWidget(rows_->rowCount() > 0 ? static_cast<QWidget*>(list_) : empty_);
}

}  // namespace tellmora::desktop
