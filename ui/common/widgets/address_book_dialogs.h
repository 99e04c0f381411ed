// The dialogs of the address-book peers (tags, adding to a book, deleting,
// renaming, notes, shared passwords), shown on the window's global hub's
// dialog manager without a tag.
//
// They reach the address book and the peer tabs through the narrow
// interfaces below, which the window's address-book layer puts into
// addressBookDialogServices(ctx) (tests put fakes there). Each function
// returns at once; the dialog reports back only through the callbacks it was
// given and the models it changes. While a dialog's operation runs, further
// presses of its buttons (and Enter) are ignored.
//
// GUI thread only. Shared passwords never reach a log.
#pragma once

#include "bridge/task.h"
#include "common/observable.h"
#include "json/value.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

// What the dialogs need of the address-book model: the current book and the
// operations they call.
class AbDialogModel {
 public:
  virtual ~AbDialogModel() = default;
  // The number of address books.
  virtual int addressBookCount() const = 0;
  virtual QString currentName() const = 0;
  // The current book is "My address book" or "Legacy address book".
  virtual bool currentIsPersonal() const = 0;
  // The current book's tags, in their order.
  virtual QStringList currentTags() const = 0;
  virtual QColor currentTagColor(const QString& tag) const = 0;
  virtual QStringList addressBooksCanWrite() const = 0;
  // "My address book" and "Legacy address book" translated, others as they are.
  virtual QString translatedName(const QString& name) const = 0;
  // Nothing on success, else the error text.
  virtual bridge::Task<std::optional<QString>> addPeersTo(std::vector<zel::json::Value> peers,
                                                          QString name) = 0;
  virtual QString getPeerNote(const QString& id) const = 0;
  virtual bridge::Task<bool> changeNote(QString id, QString note) = 0;
  // An empty password removes it.
  virtual bridge::Task<bool> changeSharedPassword(QString book, QString id, QString password) = 0;
};

// What the dialogs need of the peer tabs: the tab shown (3: the address book).
class PeerTabDialogModel {
 public:
  virtual ~PeerTabDialogModel() = default;
  virtual int currentTab() const = 0;
};

inline constexpr int kAddressBookTab = 3;

// A peer as the dialogs take it: its id, its password (empty: none) and its
// map form (Peer.toJson).
struct DialogPeer {
  QString id;
  QString password;
  zel::json::Value json;
};

using TagSelection = Observable<QStringList>;

// Makes one tag chip: its name, the selection it shows itself against, the
// tap action and whether its action menu may open.
using TagChipFactory = std::function<QWidget*(bridge::WindowContext& window, const QString& name,
                                              std::shared_ptr<TagSelection> selected,
                                              std::function<void()> onTap, bool showActionMenu)>;

// The address-book tag chip (address_book/address_book_tag.h).
QWidget* defaultTagChip(bridge::WindowContext& window, const QString& name,
                        std::shared_ptr<TagSelection> selected, std::function<void()> onTap,
                        bool showActionMenu);

struct AddressBookDialogServices {
  std::shared_ptr<AbDialogModel> addressBook;
  std::shared_ptr<PeerTabDialogModel> peerTabs;
  TagChipFactory tagChip = defaultTagChip;
};
AddressBookDialogServices& addressBookDialogServices(bridge::WindowContext& window);

// The current book's tags as chips; a tap toggles a tag in the selection
// (appended when it was not in it). "OK" and Enter wait for `submit` with
// the selection, then close.
void editAbTagDialog(bridge::WindowContext& window, QStringList selectedTags,
                     std::function<bridge::Task<void>(QStringList)> submit);

// With one address book that is personal, adds at once (no dialog).
// Otherwise a drop-down of the writable books (without the one of the
// address-book tab when that tab is shown); none left: logged, no dialog.
// Adding sends the peers' maps without "password" and "hash"; success shows
// "Successful", an error its text on red.
void addPeersToAbDialog(bridge::WindowContext& window, std::vector<DialogPeer> peers);

// `title` is shown as given. "OK" waits for `submit`, then closes.
void deleteConfirmDialog(bridge::WindowContext& window, std::function<bridge::Task<void>()> submit,
                         QString title);

struct RenameOptions {
  // A message keeps the dialog open and shows under the field; checked only
  // when submitting, against the text as typed.
  std::function<std::optional<QString>(const QString& text)> validator = nullptr;
  std::function<void()> onCancel = nullptr;  // run before the dialog closes
};
// "OK" hands the trimmed text to `submit` (not waited for) and closes.
void renameDialog(bridge::WindowContext& window, QString oldName,
                  std::function<void(QString)> submit, RenameOptions options = {});

inline constexpr int kNoteMaxLength = 300;
// The peer's note, at most 300 characters; "OK" waits for the model's
// changeNote with the text as typed, then closes.
void editAbPeerNoteDialog(bridge::WindowContext& window, QString id);

// "OK" (and Enter) only with a text; "Remove" when the peer has a password.
// Closes once the model answered, telling "Successful" only on success.
void setSharedAbPasswordDialog(bridge::WindowContext& window, QString bookName, DialogPeer peer);

}  // namespace tellmora::common
