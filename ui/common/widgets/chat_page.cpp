/*
 * Shows a chat as a scrolling list of bubbles above an input line. When the chat or server model
 * changes, the page syncs its row model, which turns the newest-first message list into rows
 * running oldest first with a row opening each day. Rows hold indices into that list, not
 * messages, so they must be synced after every change to it. Measuring, painting, the selection
 * editor and the press test share one bubble geometry and must go on doing so to line up. The page
 * also lends its input field to the chat model through callbacks, which it withdraws when
 * destroyed.
 */
#include "common/widgets/chat_page.h"

#include "common/plain_text.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/widgets/outside_text.h"
#include "models/model.h"
#include "models/server_model.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tellmora::common {

using models::ChatMessage;
using models::ChatModel;

namespace {

constexpr int kTextPixelSize = 14;
constexpr int kTimePixelSize = 8;
constexpr int kBubblePadX = 10;
constexpr int kBubblePadY = 7;
constexpr int kTimeGap = 3;
// Split in two, half above the bubble and half below it.
constexpr int kRowSpacing = 6;
constexpr int kSideMargin = 10;
constexpr int kDayRowHeight = 30;
// Share of the row's width a bubble may take: in a row 400 wide that is 280, which leaves 260 for
// the text after padding.
constexpr double kBubbleWidthShare = 0.7;

QFont withPixelSize(QFont font, int size) {
  font.setPixelSize(size);
  return font;
}

// The hour is not padded but the minute is, so five past nine reads "9:05".
QString timeText(const QDateTime& at) {
  const QTime time = at.time();
  return QString::number(time.hour()) + QLatin1Char(':') +
         QStringLiteral("%1").arg(time.minute(), 2, 10, QLatin1Char('0'));
}

// Lays `text` out in lines at most `maxWidth` wide: at word boundaries, and
// inside a word that is wider than a line (a long link, a token), so nothing
// is cut at the bubble's edge. Returns the size the lines take.
// A bubble (and its selection editor) shows at most this many characters of
// a message, then "…": a megabyte-long message would take the window minutes
// to lay out.
constexpr qsizetype kBubbleTextLimit = 10000;

// A text of exactly 10000 characters stays whole; one of 10001 keeps its first 10000 and gets the
// ellipsis.
QString bubbleText(const QString& text) {
  return text.size() > kBubbleTextLimit ? text.left(kBubbleTextLimit) + QChar(0x2026) : text;
}

// The caller owns the layout and can draw it afterwards, which is how paint uses it; textSize
// keeps only the returned size.
QSize layOut(QTextLayout& layout, const QFont& font, const QString& text, int maxWidth) {
  QString lines = bubbleText(text);
  // A text layout does not break at a newline character, only at a line separator. One replaces
  // the other without changing the length.
  lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
  layout.setText(lines);
  layout.setFont(withPixelSize(font, kTextPixelSize));
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  qreal height = 0;
  qreal width = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // A very narrow row leaves no room after padding: 28 wide gives a bubble of 19 and a text
    // width of -1, which is raised to 1 here.
    line.setLineWidth(std::max(1, maxWidth));
    line.setPosition(QPointF(0, height));
    height += line.height();
    // The widest line counts, not the width allowed, so a short message gets a small bubble.
    width = std::max(width, line.naturalTextWidth());
  }
  layout.endLayout();
  // Rounded up because paint lays the text out again in this very width; a lost fraction could
  // push the last word onto a line that was not measured.
  return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

QSize textSize(const QFont& font, const QString& text, int maxWidth) {
  QTextLayout layout;
  return layOut(layout, font, text, maxWidth);
}

int timeHeight(const QFont& font) {
  return QFontMetrics(withPixelSize(font, kTimePixelSize)).height();
}

}  // namespace

// ---- rows ---------------------------------------------------------------------------------

ChatListModel::ChatListModel(ChatModel& chat, QObject* parent)
    : QAbstractListModel(parent), chat_(chat) {
  // Fills the first batch at once, so a view finds its rows as soon as the model is set.
  sync();
}

// A flat list: no row has children, so a valid parent gets 0.
int ChatListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Null for a row out of range, for a day row, and for an index past the end of the present list,
// as can happen between a change of the chat and the next sync. The pointer leads into the chat's
// own list, so use it at once and do not keep it.
const ChatMessage* ChatListModel::messageAt(int row) const {
  if (row < 0 || row >= rowCount()) return nullptr;
  const Row& r = rows_[static_cast<std::size_t>(row)];
  const auto* messages = chat_.currentMessages();
  if (r.kind != Kind::message || !messages || r.message >= static_cast<int>(messages->size()))
    return nullptr;
  return &(*messages)[static_cast<std::size_t>(r.message)];
}

QVariant ChatListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& r = rows_[static_cast<std::size_t>(index.row())];
  // Kind and day come from the row itself and are answered before the message lookup, since a day
  // row has no message.
  if (role == kindRole) return static_cast<int>(r.kind);
  if (role == dayRole) return r.day;
  const ChatMessage* message = messageAt(index.row());
  if (!message) return {};
  switch (role) {
    // The peer's text as drawn: plain, direction controls dropped (the
    // bubble's layout wraps long runs); the stored message stays as it came.
    case Qt::DisplayRole:
    case Qt::EditRole:
      return displayText(message->text);
    case timeRole:
      return timeText(message->createdAt);
    case mineRole:
      return message->author.id == chat_.me.id;
    default:
      return {};
  }
}

// ListWatcher also reads the editable flag, to tell a bubble from a day row.
Qt::ItemFlags ChatListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const bool message = rows_[static_cast<std::size_t>(index.row())].kind == Kind::message;
  // Editable only so that a read-only editor can open for selecting text.
  return message ? Qt::ItemIsEnabled | Qt::ItemIsEditable : Qt::ItemIsEnabled;
}

// The caller keeps both indices inside the list; they are not checked here. With index 2 and 1 on
// Monday and 0 on Tuesday, the rows are Monday, 2, 1, Tuesday, 0.
std::vector<ChatListModel::Row> ChatListModel::rowsFor(int newest, int oldest) const {
  // Messages newest..oldest (indices into the newest-first list), as rows
  // oldest first; a day row opens each day, the first one included.
  std::vector<Row> rows;
  const auto* messages = chat_.currentMessages();
  if (!messages) return rows;
  // Starts as a null date, which equals no valid one, so the first message opens a day row.
  QDate day;
  for (int i = oldest; i >= newest; --i) {
    const QDate date = (*messages)[static_cast<std::size_t>(i)].createdAt.date();
    if (date != day) {
      // A day row carries the index of the message it precedes, so sync can shift it like the
      // others.
      rows.push_back(Row{Kind::day, i, date});
      day = date;
    }
    rows.push_back(Row{Kind::message, i, date});
  }
  return rows;
}

// Brings the rows in line with the chat in one of three ways: nothing to do when the same chat has
// no new messages, appending when it has up to one batch more, and otherwise a full reset, as for
// another chat or a list that has shrunk.
void ChatListModel::sync() {
  const auto* messages = chat_.currentMessages();
  const std::size_t count = messages ? messages->size() : 0;
  const auto key = messages ? std::optional<models::MessageKey>(chat_.currentKey()) : std::nullopt;
  // Two absent keys count as the same chat, but appending also needs a message list. The size
  // comparison has to come before the subtraction, because both counts are unsigned and a shorter
  // list would wrap round to a huge number.
  const bool sameChat = key_.has_value() == key.has_value() && (!key || (*key_ == *key));
  // A few new messages are appended; many start over with the newest batch.
  if (sameChat && count >= known_ && count - known_ <= kChatBatchSize && messages) {
    const int added = static_cast<int>(count - known_);
    if (added == 0) return;
    // Rows keep message indices into the newest-first list: shift them.
    for (auto& row : rows_) row.message += added;
    // New messages sit at the front of the newest-first list, hence indices 0 to added - 1.
    std::vector<Row> fresh = rowsFor(0, added - 1);
    // A batch opens with its own day row, which would repeat a heading already shown. If the last
    // row is on Monday and one message each for Monday and Tuesday arrives, four fresh rows become
    // three.
    if (!fresh.empty() && !rows_.empty() && fresh.front().kind == Kind::day &&
        fresh.front().day == rows_.back().day) {
      fresh.erase(fresh.begin());
    }
    const int first = rowCount();
    // At least one message row is left even after the day row is dropped, so the range announced
    // to the view is never empty.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(fresh.size()) - 1);
    rows_.insert(rows_.end(), fresh.begin(), fresh.end());
    // Counts messages, not rows: it is also the index at which loadEarlier goes on.
    loaded_ += added;
    known_ = count;
    endInsertRows();
    return;
  }
  // A reset also lets go of the earlier batches loaded so far; only the newest batch is shown
  // again.
  beginResetModel();
  key_ = key;
  known_ = count;
  loaded_ = static_cast<int>(std::min<std::size_t>(count, kChatBatchSize));
  rows_ = loaded_ > 0 ? rowsFor(0, loaded_ - 1) : std::vector<Row>{};
  endResetModel();
}

// Puts the next older batch in front and returns by how many rows the list has grown, which
// ListWatcher needs to keep the view in place.
int ChatListModel::loadEarlier() {
  const auto* messages = chat_.currentMessages();
  const int count = messages ? static_cast<int>(messages->size()) : 0;
  if (loaded_ >= count) return 0;
  // Were the batch 50, then with 70 messages and 50 loaded this is min(70, 100) - 1 = 69, and
  // indices 50 to 69 are added.
  const int oldest = std::min(count, loaded_ + kChatBatchSize) - 1;
  std::vector<Row> earlier = rowsFor(loaded_, oldest);
  // The old first day row goes when the earlier batch ends on that day.
  const bool mergeDay =
      !rows_.empty() && !earlier.empty() && rows_.front().day == earlier.back().day;
  if (mergeDay) {
    // Removal and insertion are announced separately, each with the rows matching what the view
    // has been told so far. The earlier batch brings its own heading for the shared day.
    beginRemoveRows(QModelIndex(), 0, 0);
    rows_.erase(rows_.begin());
    endRemoveRows();
  }
  beginInsertRows(QModelIndex(), 0, static_cast<int>(earlier.size()) - 1);
  rows_.insert(rows_.begin(), earlier.begin(), earlier.end());
  loaded_ = oldest + 1;
  endInsertRows();
  // The removed heading is taken off: 22 earlier rows with a merged day make the list 21 longer.
  return static_cast<int>(earlier.size()) - (mergeDay ? 1 : 0);
}

// ---- bubbles ------------------------------------------------------------------------------

QRect ChatBubbleDelegate::bubbleRect(const QRect& rect, const QString& text, bool mine,
                                     const QFont& font) {
  // The one source of a bubble's place, used for the row height, the painting, the editor and the
  // press test. It uses the row's width, edges and top but not its height, so it can be called
  // before the height is known.
  const int maxBubble = static_cast<int>(rect.width() * kBubbleWidthShare);
  const QSize size = textSize(font, text, maxBubble - 2 * kBubblePadX);
  const QFontMetrics timeMetrics(withPixelSize(font, kTimePixelSize));
  // Never narrower than a four-digit time, so the time under a one-letter message is not cut.
  const int width = std::max(size.width(), timeMetrics.horizontalAdvance(QStringLiteral("00:00"))) +
                    2 * kBubblePadX;
  const int height = size.height() + kTimeGap + timeHeight(font) + 2 * kBubblePadY;
  // QRect::right() is the last column inside, hence the + 1. In a row from 0 to 399, a bubble 100
  // wide starts at 290 and ends at 389, leaving the margin of 10.
  const int x = mine ? rect.right() - kSideMargin - width + 1 : rect.left() + kSideMargin;
  // The cap matters in very narrow rows, where the padding and the time alone take more than the
  // share.
  return QRect(x, rect.top() + kRowSpacing / 2, std::min(width, maxBubble), height);
}

// Takes off exactly what bubbleRect added, which gives back the measured text area, with the
// time's line left out at the bottom.
QRect ChatBubbleDelegate::textRect(const QRect& bubble, const QFont& font) {
  return bubble.adjusted(kBubblePadX, kBubblePadY, -kBubblePadX,
                         -kBubblePadY - kTimeGap - timeHeight(font));
}

QSize ChatBubbleDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  // The view may ask before it has a width; 300 stands in until then.
  const int width = option.rect.width() > 0 ? option.rect.width() : 300;
  if (index.data(ChatListModel::kindRole).toInt() == static_cast<int>(ChatListModel::Kind::day)) {
    return QSize(width, kDayRowHeight);
  }
  const QRect bubble = bubbleRect(QRect(0, 0, width, 0), index.data().toString(),
                                  index.data(ChatListModel::mineRole).toBool(), option.font);
  return QSize(width, bubble.height() + kRowSpacing);
}

void ChatBubbleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  // The view uses one painter for many rows, so both ways out of this method restore it.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QFont base = option.font;
  if (index.data(ChatListModel::kindRole).toInt() == static_cast<int>(ChatListModel::Kind::day)) {
    // The C locale keeps the month names in English whatever the system's language is.
    const QString text = QLocale::c().toString(index.data(ChatListModel::dayRole).toDate(),
                                               QStringLiteral("MMM d, yyyy"));
    const QFont font = withPixelSize(base, 12);
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(text) + 20;
    // 5 is left free above and below: a row 30 high gives a pill 20 high, and a radius of half
    // that makes its ends round.
    const QRect pill(option.rect.center().x() - width / 2, option.rect.top() + 5, width,
                     option.rect.height() - 10);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0x9E, 0x9E, 0x9E, 60));
    painter->drawRoundedRect(pill, pill.height() / 2.0, pill.height() / 2.0);
    painter->setPen(option.palette.color(QPalette::WindowText));
    painter->setFont(font);
    painter->drawText(pill, Qt::AlignCenter, text);
    painter->restore();
    return;
  }
  const QString text = index.data().toString();
  const QRect bubble =
      bubbleRect(option.rect, text, index.data(ChatListModel::mineRole).toBool(), base);
  painter->setPen(Qt::NoPen);
  painter->setBrush(QColor::fromRgba(kChatBubbleColor));
  painter->drawRoundedRect(bubble, 10, 10);
  painter->setPen(Qt::white);
  painter->setFont(withPixelSize(base, kTextPixelSize));
  // Has the measured width, so the lines break here where they broke when the row's height was
  // worked out.
  const QRect body = textRect(bubble, base);
  QTextLayout layout;
  layOut(layout, base, text, body.width());
  // Intersecting keeps the clip the view has already set; replacing it could paint outside the
  // exposed area.
  painter->setClipRect(bubble, Qt::IntersectClip);
  layout.draw(painter, body.topLeft());
  painter->setFont(withPixelSize(base, kTimePixelSize));
  // bottom() is the last line inside the text area, so + 1 is the first one below it.
  const QRect time(body.left(), body.bottom() + 1 + kTimeGap, body.width(), timeHeight(base));
  painter->drawText(time, Qt::AlignLeft | Qt::AlignTop,
                    index.data(ChatListModel::timeRole).toString());
  painter->restore();
}

// The editor serves only for selecting text with mouse or keyboard. Without frame, document margin
// or scroll bars its text lies over the painted text, in the same pixel size.
QWidget* ChatBubbleDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex&) const {
  auto* editor = new QPlainTextEdit(parent);
  editor->setObjectName(QStringLiteral("chat-bubble-selection"));
  editor->setReadOnly(true);
  editor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  editor->setFrameShape(QFrame::NoFrame);
  editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  editor->document()->setDocumentMargin(0);
  editor->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background: transparent; color: white; }"));
  editor->setFont(withPixelSize(parent->font(), kTextPixelSize));
  return editor;
}

void ChatBubbleDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  // Cut like the painted text, so an over-long message does not have to be laid out in full by the
  // editor either.
  if (auto* text = qobject_cast<QPlainTextEdit*>(editor))
    text->setPlainText(bubbleText(index.data(Qt::EditRole).toString()));
}

void ChatBubbleDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const {
  const QRect bubble = bubbleRect(option.rect, index.data().toString(),
                                  index.data(ChatListModel::mineRole).toBool(), option.font);
  // Slightly wider and taller than the painted text, so that a line which just fits there has room
  // here too.
  editor->setGeometry(textRect(bubble, option.font).adjusted(0, 0, 4, 2));
}

// ---- input --------------------------------------------------------------------------------

ChatInput::ChatInput(ChatModel& chat, QWidget* parent) : QPlainTextEdit(parent), chat_(chat) {}

void ChatInput::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter) {
    const QString text = toPlainText();
    // The model decides: true means the key is used up and no newline goes into the field, even if
    // the field was empty. When it declines, the key falls through to the text edit below.
    if (chat_.handleInputKey(event->key(), event->modifiers(), text)) {
      // Sent (or nothing to send): the line is cleared when it was sent.
      if (!text.isEmpty()) clear();
      event->accept();
      return;
    }
  }
  QPlainTextEdit::keyPressEvent(event);
}

// ---- page ---------------------------------------------------------------------------------

namespace {

// The send mark: a paper plane in white.
QIcon sendIcon() {
  // 40 pixels at a ratio of 2 make a picture of 20 x 20 units, the scale of the path below and the
  // icon size of the button.
  QPixmap pixmap(QSize(40, 40));
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  QPainterPath plane;
  plane.moveTo(3, 3);
  plane.lineTo(18, 10);
  plane.lineTo(3, 17);
  plane.lineTo(5, 11);
  plane.lineTo(12, 10);
  plane.lineTo(5, 9);
  plane.closeSubpath();
  painter.drawPath(plane);
  return QIcon(pixmap);
}

// Opens the selection editor over a pressed bubble; brings in earlier
// messages when the list is scrolled to its top.
class ListWatcher : public QObject {
 public:
  // Parented to the list and so destroyed with it; nobody else needs to keep the pointer.
  ListWatcher(QListView* list, ChatListModel* rows) : QObject(list), list_(list), rows_(rows) {
    // Mouse presses in an item view arrive at its viewport, not at the view itself.
    list->viewport()->installEventFilter(this);
    QObject::connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
      if (value != list_->verticalScrollBar()->minimum() || rows_->rowCount() == 0) return;
      // The row at the top is noted before loading, because rows put in front change its number.
      // If row 0 was on top and the list grows by 21, row 21 is scrolled to the top.
      const QModelIndex first = list_->indexAt(QPoint(1, 1));
      const int added = rows_->loadEarlier();
      if (added > 0 && first.isValid())
        list_->scrollTo(rows_->index(first.row() + added), QAbstractItemView::PositionAtTop);
    });
  }

 protected:
  // Only watches: it returns false on every path, so the press still goes its normal way.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonPress) return false;
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    const QModelIndex index = list_->indexAt(at);
    if (!index.isValid() || !(index.flags() & Qt::ItemIsEditable)) return false;
    // The item's rectangle spans the whole row, so the bubble is worked out again to ignore
    // presses beside it. The font must be the one the delegate paints with.
    const QRect bubble =
        ChatBubbleDelegate::bubbleRect(list_->visualRect(index), index.data().toString(),
                                       index.data(ChatListModel::mineRole).toBool(), list_->font());
    if (!bubble.contains(at)) return false;
    list_->edit(index);
    return false;
  }

 private:
  QListView* list_;
  ChatListModel* rows_;
};

}  // namespace

// The widgets come first, because the callbacks, readTheme and rebuild at the end all use them.
// Every connection has the page as its context and so ends with it.
ChatPage::ChatPage(bridge::WindowContext& ctx, ChatModel& chat,
                   std::optional<models::ChatPageType> type, QWidget* parent)
    : QWidget(parent), ctx_(ctx), chat_(chat), type_(type) {
  setObjectName(QStringLiteral("chat-page"));
  const ThemeData& theme = MyTheme::of(ctx).theme();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 8);
  column->setSpacing(4);

  rows_ = new ChatListModel(chat, this);
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("chat-messages"));
  list_->setModel(rows_);
  list_->setItemDelegate(new ChatBubbleDelegate(list_));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  // No click or key opens an editor by itself; ListWatcher calls edit() directly, which works all
  // the same.
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lays the rows out again when the width changes, since wrapping and so the row heights depend
  // on it.
  list_->setResizeMode(QListView::Adjust);
  list_->setFocusPolicy(Qt::NoFocus);
  QFont font = list_->font();
  if (!theme.fontFamily.isEmpty()) font.setFamily(theme.fontFamily);
  // The delegate gets this font through its style option and ListWatcher reads it from the list,
  // so both work out the same bubbles.
  list_->setFont(font);
  new ListWatcher(list_, rows_);
  column->addWidget(list_, 1);

  inputRow_ = new QWidget(this);
  auto* row = new QHBoxLayout(inputRow_);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(6);
  input_ = new ChatInput(chat, inputRow_);
  input_->setObjectName(QStringLiteral("chat-input"));
  input_->setPlaceholderText(translate(ctx, QStringLiteral("Write a message")));
  input_->setFixedHeight(40);
  input_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  input_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  row->addWidget(input_, 1);
  send_ = new QToolButton(inputRow_);
  send_->setObjectName(QStringLiteral("chat-send"));
  send_->setIcon(sendIcon());
  send_->setIconSize(QSize(20, 20));
  send_->setFixedSize(40, 40);
  send_->setToolTip(translate(ctx, QStringLiteral("Send")));
  send_->setStyleSheet(
      QStringLiteral("QToolButton { background: %1; border: none; border-radius: 10px; }")
          .arg(QColor::fromRgba(kAccentColor).name()));
  // Pressing the button leaves the keyboard focus in the input, so typing can go on after a send.
  send_->setFocusPolicy(Qt::NoFocus);
  QObject::connect(send_, &QToolButton::clicked, this, [this] { sendInput(); });
  row->addWidget(send_);
  column->addWidget(inputRow_);

  // The callbacks are stored in the chat model and hold guarded pointers: once the input is gone
  // they answer false or do nothing.
  chat.inputNode.hasFocus = [input = QPointer<ChatInput>(input_)] {
    return input && input->hasFocus();
  };
  chat.inputNode.canFocus = [input = QPointer<ChatInput>(input_)] {
    return input && input->isVisible() && input->isEnabled();
  };
  chat.inputNode.requestFocus = [input = QPointer<ChatInput>(input_)] {
    if (input) input->setFocus(Qt::OtherFocusReason);
  };
  QObject::connect(&chat, &ChatModel::changed, this, [this] { rebuild(); });
  // A client's disconnection is the server model's news: the input goes with
  // it, before anything more can be sent to the ended connection.
  if (auto* hub = chat.hub())
    QObject::connect(hub->serverModel.get(), &models::ServerModel::changed, this,
                     [this] { rebuild(); });
  readTheme();
  QObject::connect(&MyTheme::of(ctx), &MyTheme::changed, this, [this] { readTheme(); });
  // Sets whether the input is shown and enabled for the present chat, without waiting for a first
  // signal.
  rebuild();
}

void ChatPage::readTheme() {
  const ThemeData& theme = MyTheme::of(ctx_).theme();
  // A sheet, not a palette: the window's sheet, replaced on a theme switch,
  // puts back the palettes its widgets had when first polished.
  setAttribute(Qt::WA_StyledBackground);
  // The selectors name the page and the list, so the background does not spread to other child
  // widgets such as the selection editor.
  setStyleSheet(QStringLiteral("#chat-page, QListView#chat-messages { background: %1; color: %2; }")
                    .arg(theme.scaffoldBackground.name(), theme.colorScheme.onSurface.name()));
  // The border falls back to grey when the theme has no valid hint colour.
  input_->setStyleSheet(
      QStringLiteral(
          "QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 10px;"
          " font-size: 14px; padding: 4px 6px; }")
          .arg(theme.colorScheme.surface.name(), theme.colorScheme.onSurface.name(),
               theme.hintColor.isValid() ? theme.hintColor.name() : QStringLiteral("#9e9e9e")));
}

// The chat is held by reference and written to here, so it must outlive the page.
ChatPage::~ChatPage() {
  // The input goes with this page; the model must not ask it any more.
  chat_.inputNode = models::ChatInputNode{};
}

bool ChatPage::readOnly() const {
  const auto* hub = chat_.hub();
  const models::MessageKey& key = chat_.currentKey();
  // An unknown client leaves the input open here; only one that is known and marked as
  // disconnected closes it.
  if (type_ == models::ChatPageType::desktopCM) {
    if (!hub) return false;
    const auto client = hub->serverModel->clientById(key.connId);
    return client && client->disconnected;
  }
  // The other way round: the input is open only while the client is found. Client mode, a missing
  // current user and a missing hub all close it.
  if (type_ == models::ChatPageType::mobileMain) {
    if (key.connId == models::kClientModeId || !chat_.currentUser()) return true;
    return !hub || !hub->serverModel->clientById(key.connId);
  }
  // Other page types, and a page without a type, can be written to at any time.
  return false;
}

void ChatPage::rebuild() {
  // Read before the sync, because new rows move the maximum. Within 4 pixels still counts as the
  // bottom: with a maximum of 500, a value of 496 does.
  const bool wasAtBottom =
      list_->verticalScrollBar()->value() >= list_->verticalScrollBar()->maximum() - 4;
  const int before = rows_->rowCount();
  rows_->sync();
  // Follows new messages only for a reader who was at the bottom, or when the list was empty; one
  // reading further up stays there.
  if (rows_->rowCount() != before && (wasAtBottom || before == 0)) list_->scrollToBottom();
  const bool ended = readOnly();
  input_->setEnabled(!ended);
  send_->setEnabled(!ended);
  inputRow_->setVisible(!ended);
}

void ChatPage::sendInput() {
  // Checked again at the moment of sending, as the connection may have ended since the last
  // rebuild.
  if (readOnly()) return;
  const QString text = input_->toPlainText();
  chat_.send(ChatMessage{text, chat_.me, QDateTime::currentDateTime()});
  // The text is handed over untrimmed, and trimming only decides about clearing: a line of nothing
  // but blanks stays in the field.
  if (!text.trimmed().isEmpty()) input_->clear();
}

}  // namespace tellmora::common
