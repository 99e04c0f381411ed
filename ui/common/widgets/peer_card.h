// Peer cards of the main window's peer tabs: the texts a card shows, the
// delegate that paints the three looks (grid, tile, list) in a peers view,
// and the card menus, composed as entry records each time a menu opens.
//
// Per window: the card look and the hide-username flag live in the window's
// registry. Menus and dialogs hold a copy of their peer, never a reference
// into a list a reload replaces. Loop thread of the window only.
#pragma once

#include "bridge/task.h"
#include "common/connect.h"
#include "common/helpers.h"
#include "common/observable.h"
#include "common/widgets/peer_card/card_press.h"
#include "models/peer_model.h"
#include "models/peer_tab_model.h"

#include <QAbstractItemView>
#include <QColor>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSvgRenderer;

namespace tellmora::bridge {
class WindowContext;
}
namespace tellmora::desktop {
class MenuEntryBase;
}

namespace tellmora::common {

using models::Peer;

enum class PeerUiType { grid = 0, tile = 1, list = 2 };
// The stored decimal index: 0 grid, 1 tile, any other number list; an empty
// or unparsable text keeps `fallback`.
PeerUiType peerUiTypeFromOption(const QString& text, PeerUiType fallback = PeerUiType::grid);

// The window's card state.
struct PeerCardRegistry {
  Observable<PeerUiType> uiType{PeerUiType::grid};
  std::optional<bool> hideUsername = std::nullopt;  // read once
  // Toasts of card actions; none: the window's toast.
  std::function<void(const QString& text)> toast = nullptr;
  std::function<void(const QString& text)> errorToast = nullptr;
};
PeerCardRegistry& peerCardRegistry(bridge::WindowContext& ctx);
Observable<PeerUiType>& peerCardUiType(bridge::WindowContext& ctx);
// The built-in option "hide-username-on-card" is "Y"; read at the first call.
bool hideUsernameOnCard(bridge::WindowContext& ctx);

inline constexpr int kMaxTagDots = 25;

// The alias, else the formatted id.
QString peerCardName(const Peer& peer);
// "user@host", "user", "host" or ""; the hostname alone when hiding users.
QString peerHostLine(const Peer& peer, bool hideUsername);
bool showPeerNote(const Peer& peer, PeerTabIndex tab);
// "Tags: a, b" (translated label), "" without tags.
QString peerTagTooltip(bridge::WindowContext& ctx, const Peer& peer);
QStringList frontTags(const QStringList& tags, int n = kMaxTagDots);
// Only in a shared book while the address-book tab is current.
bool shouldShowKeyMark(int currentTab, bool currentBookPersonal, const Peer& peer);
// From the id followed by the platform text, half transparent.
QColor peerPlatformColor(const Peer& peer);

// ---- card menus ---------------------------------------------------------------

enum class PeerMenuId {
  connect,
  transferFile,
  viewCamera,
  terminal,
  tcpTunneling,
  alwaysRelay,
  wol,
  divider,
  rename,
  forgetPassword,
  addFavorite,
  removeFavorite,
  addToAddressBook,
  sharedPassword,
  editTag,
  editNote,
  existIn,
  remove,
};

struct PeerMenuEntry {
  PeerMenuId id;
  QString label;  // a translation key, or the Connect text with the id
  bool operator==(const PeerMenuEntry&) const = default;
};

// What a menu depends on, read when it opens.
struct PeerMenuFacts {
  bool hasStoredPassword = false;  // the core remembers one
  bool isFavorite = false;
  bool loggedIn = false;
  // Address-book tab: the current book.
  bool bookWritable = false;
  bool bookPersonal = false;
  bool otherWritableBook = false;  // besides the current one
  bool bookHasTags = false;
  QString existIn;  // book names joined by ", "
};

std::vector<PeerMenuEntry> composePeerMenu(PeerTabIndex kind, const Peer& peer,
                                           const PeerMenuFacts& facts);
// Reads the favourites, the stored password and the login from the core.
bridge::Task<PeerMenuFacts> readPeerMenuFacts(bridge::WindowContext& ctx, PeerTabIndex kind,
                                              Peer peer);

// The password and shared flag of a connection from a card.
struct PeerConnectBook {
  bool personal = true;
  std::optional<QString> defaultSharedPassword = std::nullopt;
};
ConnectOptions peerConnectOptions(PeerTabIndex tab, const Peer& peer, const PeerConnectBook& book,
                                  ConnectOptions flags = {});
bridge::Task<void> connectInPeerTab(bridge::WindowContext& ctx, Peer peer, PeerTabIndex tab,
                                    ConnectOptions flags = {});

// Menu actions; each takes its peer by value.
bridge::Task<bool> isForceAlwaysRelay(bridge::WindowContext& ctx, QString id);
bridge::Task<void> setForceAlwaysRelay(bridge::WindowContext& ctx, QString id, bool on);
bridge::Task<QString> peerAliasToEdit(bridge::WindowContext& ctx, PeerTabIndex kind, QString id);
bridge::Task<void> renamePeer(bridge::WindowContext& ctx, PeerTabIndex kind, QString id,
                              QString oldAlias, QString newAlias);
bridge::Task<void> addFavorite(bridge::WindowContext& ctx, QString id);
bridge::Task<void> removeFavorite(bridge::WindowContext& ctx, PeerTabIndex kind, QString id);
bridge::Task<void> forgetPassword(bridge::WindowContext& ctx, PeerTabIndex kind, QString id);
// `Delete "<alias or formatted id>"?`
QString deletePeerText(bridge::WindowContext& ctx, const Peer& peer);
bridge::Task<void> removePeer(bridge::WindowContext& ctx, PeerTabIndex kind, QString id);
// Reloads the list the card belongs to (after a rename).
bridge::Task<void> reloadPeerList(bridge::WindowContext& ctx, PeerTabIndex kind);

// The popup entries of the records, each acting on `peer`; "Exist in"
// shows `existIn` (the books holding the peer, read when the menu opened).
std::vector<std::shared_ptr<desktop::MenuEntryBase>> peerMenuEntries(
    bridge::WindowContext& ctx, PeerTabIndex kind, const Peer& peer,
    const std::vector<PeerMenuEntry>& records, const QString& existIn = {});
// A dialog "Exist in" with the book names and "OK".
void existInDialog(bridge::WindowContext& ctx, QString books);
// Reads the facts, composes and opens the menu at `globalPos` in `opener`'s
// window.
bridge::Task<void> showPeerMenu(bridge::WindowContext& ctx, QPointer<QWidget> opener,
                                QPoint globalPos, PeerTabIndex kind, Peer peer);

// ---- the card delegate --------------------------------------------------------

// Cell sizes of the looks (the list look takes the view's width).
QSize peerCardSize(PeerUiType type);
inline constexpr int kGridCellWidth = 232;
inline constexpr int kGridCellHeight = 146;
inline constexpr int kTileCellHeight = 48;
inline constexpr int kListRowHeight = 45;

class PeerCardDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using PeerAt = std::function<std::shared_ptr<Peer>(const QModelIndex&)>;
  struct Actions {
    std::function<void(const Peer&)> connect;
    std::function<void(const Peer&, QPoint globalPos)> more;
    std::function<void(const std::shared_ptr<Peer>&)> select;
  };

  PeerCardDelegate(bridge::WindowContext& ctx, PeerTabIndex tab, PeerAt peerAt, Actions actions,
                   QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  // A card held down for the long-press time is selected as a click would
  // select it (in multi-selection mode; nothing otherwise), and its release
  // selects nothing more. Moves of the held pointer come from the view's
  // viewport, which the delegate watches from the first press on.
  bool eventFilter(QObject* watched, QEvent* event) override;

  // The card inside a cell, and its more button or check box.
  QRect cardRect(const QRect& cell) const;
  QRect moreRect(const QRect& cell) const;
  QRect dotRect(const QRect& cell) const;

 private:
  void paintGrid(QPainter* p, const QRect& card, const Peer& peer, bool hover) const;
  void paintTile(QPainter* p, const QRect& card, const Peer& peer, bool hover) const;
  void paintMoreOrCheck(QPainter* p, const QRect& r, const Peer& peer, bool hover) const;
  bool multiSelection() const;
  // The platform's image, parsed on first use and kept by the delegate.
  QSvgRenderer* platformRenderer(const QString& platform) const;

  bridge::WindowContext& ctx_;
  PeerTabIndex tab_;
  PeerAt peerAt_;
  Actions actions_;
  mutable QHash<QString, QSvgRenderer*> renderers_;
  CardPress press_;
  QPointer<const QAbstractItemView> watchedView_;
};

}  // namespace tellmora::common
