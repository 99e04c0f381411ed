// ChatPage: the chat view over a ChatModel: the current chat's messages as
// bubbles under one separator per day (a QListView whose delegate paints
// only the rows in sight), text selectable inside a bubble through a
// read-only editor opened over the pressed bubble, and an input line whose
// Enter sends (Shift+Enter breaks the line). Only the newest messages are
// laid out; scrolling to the top brings in earlier ones.
//
// Read-only (no input) in the connection manager while the current client is
// disconnected, from the server model's news of it on; for the mobile page
// type when the chat has no partner. A word wider than a bubble breaks
// inside the bubble; a bubble shows at most the first 10,000 characters.
#pragma once

#include "bridge/window_context.h"
#include "models/chat_model.h"

#include <QAbstractListModel>
#include <QDate>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>
#include <vector>

class QListView;
class QToolButton;

namespace tellmora::common {

inline constexpr QRgb kChatBubbleColor = 0xFF607D8B;  // blue-grey
inline constexpr int kChatBatchSize = 100;

// The rows of the shown chat, oldest at the top: a separator before the
// first message of each day, then the messages.
class ChatListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { kindRole = Qt::UserRole + 1, timeRole, mineRole, dayRole };
  enum class Kind { day, message };

  explicit ChatListModel(models::ChatModel& chat, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Follows the chat model: new messages of the same chat are appended,
  // anything else starts over with the newest batch.
  void sync();
  // Brings in up to one more batch of earlier messages; the number of rows
  // added at the top.
  int loadEarlier();
  int loadedMessages() const { return loaded_; }
  const models::ChatMessage* messageAt(int row) const;

 private:
  struct Row {
    Kind kind;
    int message;  // index into the newest-first list
    QDate day;
  };
  std::vector<Row> rowsFor(int newest, int oldest) const;

  models::ChatModel& chat_;
  std::optional<models::MessageKey> key_;
  int loaded_ = 0;         // newest messages laid out
  std::size_t known_ = 0;  // messages of the chat when last synced
  std::vector<Row> rows_;
};

class ChatBubbleDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

  // The bubble and its text within a row of `rect`, for the view's font.
  static QRect bubbleRect(const QRect& rect, const QString& text, bool mine, const QFont& font);
  static QRect textRect(const QRect& bubble, const QFont& font);
};

class ChatInput : public QPlainTextEdit {
  Q_OBJECT
 public:
  ChatInput(models::ChatModel& chat, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  models::ChatModel& chat_;
};

class ChatPage : public QWidget {
  Q_OBJECT
 public:
  ChatPage(bridge::WindowContext& ctx, models::ChatModel& chat,
           std::optional<models::ChatPageType> type = std::nullopt, QWidget* parent = nullptr);
  ~ChatPage() override;

  QListView* list() const { return list_; }
  ChatListModel* rows() const { return rows_; }
  ChatInput* input() const { return input_; }
  QToolButton* sendButton() const { return send_; }
  bool readOnly() const;

 private:
  void rebuild();
  void sendInput();
  // The page, list and input colours; again whenever the window's theme switches.
  void readTheme();

  bridge::WindowContext& ctx_;
  models::ChatModel& chat_;
  std::optional<models::ChatPageType> type_;
  QListView* list_ = nullptr;
  ChatListModel* rows_ = nullptr;
  ChatInput* input_ = nullptr;
  QToolButton* send_ = nullptr;
  QWidget* inputRow_ = nullptr;
};

}  // namespace tellmora::common
