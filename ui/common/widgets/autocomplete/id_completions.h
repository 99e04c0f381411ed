// The suggestions under the connection page's ID field: which peers match
// the field's text, how high their list may grow, and the list itself, a
// frameless child of the page (never a popup, never focusable, so the
// field keeps the keyboard while the list is shown or rebuilt).
//
// GUI thread only.
#pragma once

#include "common/widgets/autocomplete/autocomplete_peer_tile.h"
#include "models/peer_model.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QListView;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

using PeerList = std::vector<std::shared_ptr<models::Peer>>;

inline constexpr int kCompletionMaxWidth = 319;
inline constexpr int kCompletionTopPadding = 5;
inline constexpr int kCompletionProgressHeight = 80;

// The lower-cased search text: spaces dropped when what is left is a
// number, else the text as typed.
QString completionSearchText(const QString& text);
// The peers whose id, username, hostname or alias contains the search text
// (ignoring case), in the list's order. An empty text gives none; before
// the list has any peer or has loaded, one placeholder peer with empty
// texts (shown as progress).
PeerList idCompletionOptions(const PeerList& all, bool loaded, const QString& text);
// 52 for one option, 146 for three, 193 for four, else 50 per option;
// within 0 ... 200.
int idCompletionMaxHeight(int options);

// The options as rows; while loading, the one row is the progress row.
class IdCompletionModel : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit IdCompletionModel(bridge::WindowContext& ctx, QObject* parent = nullptr);

  void reset(PeerList options, bool loading);
  const PeerList& options() const { return options_; }
  bool loading() const { return loading_; }
  // Read once per row and kept until the next reset.
  const PeerTileLook& look(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  bridge::WindowContext& ctx_;
  PeerList options_;
  bool loading_ = false;
  mutable std::vector<std::optional<PeerTileLook>> looks_;
};

class IdCompletionDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit IdCompletionDelegate(const IdCompletionModel& model, QObject* parent = nullptr)
      : QStyledItemDelegate(parent), model_(model) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 private:
  const IdCompletionModel& model_;
};

// The panel: rounded, shadowed, at most 319 wide and idCompletionMaxHeight
// high; `onSelect` gets a copy of the chosen peer.
class IdCompletionList : public QFrame {
  Q_OBJECT
 public:
  IdCompletionList(bridge::WindowContext& ctx, std::function<void(const models::Peer&)> onSelect,
                   QWidget* parent = nullptr);

  // Shows the options (hidden when there are none) with their top left at
  // `topLeft` (parent coordinates), `width` wide at most.
  void showOptions(PeerList options, bool loading, QPoint topLeft, int width);
  // Clicks on the list leave the keyboard in `field` (Qt would otherwise
  // hand it to an ancestor that takes click focus).
  void keepFocusIn(QWidget* field) { setFocusProxy(field); }
  // A sibling control the list must not cover (the page's Connect button):
  // its rect, rounded by `cornerRadius` like the control, is cut out of the
  // list, so it shows and takes its clicks.
  void keepClear(QWidget* control, qreal cornerRadius = 0) {
    clear_ = control;
    clearRadius_ = cornerRadius;
  }
  IdCompletionModel& model() { return *model_; }
  QListView* view() const { return view_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  IdCompletionModel* model_ = nullptr;
  QListView* view_ = nullptr;
  std::function<void(const models::Peer&)> onSelect_;
  QPointer<QWidget> clear_;
  qreal clearRadius_ = 0;
  bridge::WindowContext&
      ctx_;  // its theme's surface goes under the tiles' half-transparent squares
};

}  // namespace tellmora::common
