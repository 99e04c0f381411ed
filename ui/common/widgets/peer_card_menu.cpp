// The card menus and their actions.
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/formatter/id_formatter.h"
#include "common/option_rules.h"
#include "common/theme_colors.h"
#include "common/translate.h"
#include "common/widgets/address_book_dialogs.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_parts.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/outside_text.h"
#include "common/widgets/peer_card.h"
#include "common/widgets/text_toast.h"
#include "common/widgets/toast.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/popup_menu.h"
#include "models/ab_model.h"
#include "models/model.h"
#include "models/user_model.h"

#include "desktop/widgets/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

namespace tellmora::common {

using bridge::Task;

namespace {

// isForceAlwaysRelay and setForceAlwaysRelay share this key, so the switch reads back the option
// it wrote.
const QString kRelayKey = QStringLiteral("force-always-relay");

// The label, then an icon at the row's end (0.8 of the 24-pixel icon size).
QWidget* labelWithTrailingIcon(const QString& text, const QString& icon,
                               const desktop::MenuTextStyle& style) {
  // The row is returned without a parent, so its owner is whoever asked for it.
  auto* row = new QWidget;
  row->setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(desktop::menuLabel(text, style), 0, Qt::AlignVCenter);
  layout->addStretch(1);
  auto* image = new QLabel;
  image->setObjectName(QStringLiteral("MenuTrailingIcon"));
  // 0.8 * 24 = 19.2, cut to whole pixels.
  const int size = 19;
  // An invalid style colour means none was chosen, and the icon then takes the row's palette text
  // colour. The "Delete" row passes red, which colours label and icon alike.
  image->setPixmap(desktop::iconPixmap(
      icon, style.color.isValid() ? style.color : row->palette().color(QPalette::WindowText),
      size));
  image->setFixedSize(size, size);
  layout->addWidget(image, 0, Qt::AlignVCenter);
  return row;
}

// Takes a translation key and translates it here, unlike errorToast below, which expects finished
// text. A hook in the card registry replaces the window's toast.
void toast(bridge::WindowContext& ctx, const QString& key) {
  const QString text = translate(ctx, key);
  if (auto& hook = peerCardRegistry(ctx).toast) {
    hook(text);
  } else {
    showToast(ctx, text);
  }
}

void errorToast(bridge::WindowContext& ctx, const QString& text) {
  if (auto& hook = peerCardRegistry(ctx).errorToast) {
    hook(text);
  } else {
    showErrorToast(ctx, text);
  }
}

// The pointer is borrowed: the local hub reference ends with this call, so the model lives only as
// long as others keep it. Callers fetch it again after a co_await or guard it with a QPointer.
// Null when the window has no hub or the hub no model.
models::AbModel* abModel(bridge::WindowContext& ctx) {
  const auto ffi = models::globalFFI(ctx);
  return ffi ? ffi->abModel.get() : nullptr;
}

AbDialogModel* addressBook(bridge::WindowContext& ctx) {
  return addressBookDialogServices(ctx).addressBook.get();
}

// False as well when the hub or its tab model does not exist yet.
bool abTabCurrent(bridge::WindowContext& ctx) {
  const auto ffi = models::globalFFI(ctx);
  return ffi && ffi->peerTabModel &&
         ffi->peerTabModel->currentTab() == static_cast<int>(PeerTabIndex::ab);
}

}  // namespace

// A pure function of its arguments: it reads no window state and calls nothing in the core, so
// every condition on outside state must arrive through the facts. The order of the add calls is
// the order of the menu, and peerMenuEntries turns each record into one popup entry.
std::vector<PeerMenuEntry> composePeerMenu(PeerTabIndex kind, const Peer& peer,
                                           const PeerMenuFacts& facts) {
  std::vector<PeerMenuEntry> out;
  auto add = [&out](PeerMenuId id, QString label) { out.push_back({id, std::move(label)}); };
  // Peer 123 with the alias "Desk" gives "Connect 123", without an alias plain "Connect". The
  // joined text is no translation key, so peerMenuEntries builds the translated label anew instead
  // of translating this one.
  add(PeerMenuId::connect, peer.alias.isEmpty()
                               ? QStringLiteral("Connect")
                               : QStringLiteral("Connect") + QLatin1Char(' ') + peer.id);
  add(PeerMenuId::transferFile, QStringLiteral("Transfer file"));
  // The recent tab has the shorter menu: camera and terminal are left out here, and the relay
  // switch below.
  if (kind != PeerTabIndex::recent) {
    add(PeerMenuId::viewCamera, QStringLiteral("View camera"));
    add(PeerMenuId::terminal, QStringLiteral("Terminal"));
  }
  // The match is exact, so a peer whose platform is unknown or empty keeps the entry.
  if (peer.platform != QLatin1String("Android"))
    add(PeerMenuId::tcpTunneling, QStringLiteral("TCP tunneling"));
  if (kind != PeerTabIndex::recent)
    add(PeerMenuId::alwaysRelay, QStringLiteral("Always connect via relay"));
  auto divider = [&add] { add(PeerMenuId::divider, {}); };
  // With `always` the entry removes without looking at the facts. The favourites tab needs that,
  // because readPeerMenuFacts does not ask the core for the favourites there and isFavorite stays
  // false.
  auto favourite = [&](bool always) {
    if (always || facts.isFavorite) {
      add(PeerMenuId::removeFavorite, QStringLiteral("Remove from Favorites"));
    } else {
      add(PeerMenuId::addFavorite, QStringLiteral("Add to Favorites"));
    }
  };
  // Used by all tabs but the address book's, which asks for another writable book instead of a
  // login.
  auto addToBook = [&] {
    if (facts.loggedIn) add(PeerMenuId::addToAddressBook, QStringLiteral("Add to address book"));
  };
  switch (kind) {
    case PeerTabIndex::recent:
    case PeerTabIndex::fav:
      divider();
      add(PeerMenuId::rename, QStringLiteral("Rename"));
      if (facts.hasStoredPassword)
        add(PeerMenuId::forgetPassword, QStringLiteral("Forget Password"));
      favourite(kind == PeerTabIndex::fav);
      addToBook();
      divider();
      add(PeerMenuId::remove, QStringLiteral("Delete"));
      break;
    // Discovered peers have no rename or password entries, so the facts leave hasStoredPassword
    // unread for this tab.
    case PeerTabIndex::lan:
      add(PeerMenuId::wol, QStringLiteral("WOL"));
      favourite(false);
      addToBook();
      divider();
      add(PeerMenuId::remove, QStringLiteral("Delete"));
      break;
    case PeerTabIndex::ab:
      // A read-only book offers no entry that would change it; "Exist in" stays, and "Add to
      // address book" too when another book can be written.
      if (facts.bookWritable) {
        divider();
        add(PeerMenuId::rename, QStringLiteral("Rename"));
        // The two kinds of book keep the password in different fields: a personal book in the
        // hash, which can only be forgotten, a shared one in the password, which can be set or
        // changed. At most one of the two entries therefore appears.
        if (facts.bookPersonal && !peer.hash.isEmpty()) {
          add(PeerMenuId::forgetPassword, QStringLiteral("Forget Password"));
        }
        if (!facts.bookPersonal) {
          add(PeerMenuId::sharedPassword, peer.password.isEmpty()
                                              ? QStringLiteral("Set shared password")
                                              : QStringLiteral("Change Password"));
        }
        if (facts.bookHasTags) add(PeerMenuId::editTag, QStringLiteral("Edit Tag"));
        add(PeerMenuId::editNote, QStringLiteral("Edit note"));
      }
      if (facts.otherWritableBook)
        add(PeerMenuId::addToAddressBook, QStringLiteral("Add to address book"));
      add(PeerMenuId::existIn, QStringLiteral("Exist in"));
      // Checked a second time so that "Delete" comes last, after the entries a read-only book
      // shows too.
      if (facts.bookWritable) {
        divider();
        add(PeerMenuId::remove, QStringLiteral("Delete"));
      }
      break;
    case PeerTabIndex::group:
      addToBook();
      break;
  }
  return out;
}

// Asks the core only for what composePeerMenu uses in this tab; facts that are not read keep their
// defaults. The peer comes by value because the coroutine goes on after the caller's card may be
// gone.
bridge::Task<PeerMenuFacts> readPeerMenuFacts(bridge::WindowContext& ctx, PeerTabIndex kind,
                                              Peer peer) {
  PeerMenuFacts facts;
  const auto ffi = models::globalFFI(ctx);
  facts.loggedIn = ffi && ffi->userModel && ffi->userModel->isLogin();
  if (kind == PeerTabIndex::recent || kind == PeerTabIndex::fav) {
    Task<bool> stored = ctx.bind().mainPeerHasPassword(peer.id);
    facts.hasStoredPassword = co_await std::move(stored);
  }
  if (kind == PeerTabIndex::recent || kind == PeerTabIndex::lan) {
    Task<QStringList> asked = ctx.bind().mainGetFav();
    const QStringList favs = co_await std::move(asked);
    facts.isFavorite = favs.contains(peer.id);
  }
  if (kind == PeerTabIndex::ab) {
    if (AbDialogModel* book = addressBook(ctx)) {
      const QStringList writable = book->addressBooksCanWrite();
      const QString current = book->currentName();
      facts.bookWritable = writable.contains(current);
      facts.bookPersonal = book->currentIsPersonal();
      facts.bookHasTags = !book->currentTags().isEmpty();
      // While the address-book tab is shown, the current book does not count as another one; from
      // elsewhere it does. With "A" as the only writable book and current, the result is false in
      // that tab and true outside it.
      facts.otherWritableBook =
          std::any_of(writable.begin(), writable.end(),
                      [&](const QString& name) { return name != current || !abTabCurrent(ctx); });
    }
    if (models::AbModel* ab = abModel(ctx))
      facts.existIn = ab->idExistIn(peer.id).join(QStringLiteral(", "));
  }
  co_return facts;
}

// Whatever password the caller's flags carry is dropped first, so only a shared book can supply
// one. The peer's own password wins over the book's default: with "x" on the peer and "y" as
// default, "x" is sent, and "y" only when the peer has none.
ConnectOptions peerConnectOptions(PeerTabIndex tab, const Peer& peer, const PeerConnectBook& book,
                                  ConnectOptions flags) {
  flags.password = QString();
  flags.isSharedPassword = false;
  if (tab != PeerTabIndex::ab || book.personal) return flags;
  if (!peer.password.isEmpty()) {
    flags.password = peer.password;
    flags.isSharedPassword = true;
  } else if (book.defaultSharedPassword) {
    flags.password = *book.defaultSharedPassword;
    flags.isSharedPassword = true;
  }
  return flags;
}

bridge::Task<void> connectInPeerTab(bridge::WindowContext& ctx, Peer peer, PeerTabIndex tab,
                                    ConnectOptions flags) {
  PeerConnectBook book;
  if (tab == PeerTabIndex::ab) {
    // Hands the book's alias to the core, but only where the core has none, so a name the user
    // gave this peer locally is not overwritten.
    if (!peer.alias.isEmpty()) {
      const QString key = QStringLiteral("alias");
      Task<QString> asked = ctx.bind().mainGetPeerOption(peer.id, key);
      const QString stored = co_await std::move(asked);
      if (stored.isEmpty()) {
        Task<void> set = ctx.bind().mainSetPeerAlias(peer.id, peer.alias);
        co_await std::move(set);
      }
    }
    // Book and model are looked up after the awaits above, since either could have gone in the
    // meantime. Without a book `personal` stays true and no shared password is used.
    if (AbDialogModel* ab = addressBook(ctx)) book.personal = ab->currentIsPersonal();
    if (models::AbModel* ab = abModel(ctx); ab && !book.personal)
      book.defaultSharedPassword = ab->getdefaultSharedPassword();
  }
  const ConnectOptions options = peerConnectOptions(tab, peer, book, flags);
  // The connection runs on its own, so this task ends once it has started and does not wait for
  // its outcome.
  bridge::spawn(connect(ctx, peer.id, options), "connect from a peer card");
}

bridge::Task<bool> isForceAlwaysRelay(bridge::WindowContext& ctx, QString id) {
  Task<QString> asked = ctx.bind().mainGetPeerOption(id, kRelayKey);
  const QString stored = co_await std::move(asked);
  co_return option2bool(kRelayKey, stored);
}

bridge::Task<void> setForceAlwaysRelay(bridge::WindowContext& ctx, QString id, bool on) {
  const QString text = bool2option(ctx, kRelayKey, on);
  Task<void> set = ctx.bind().mainSetPeerOption(id, kRelayKey, text);
  co_await std::move(set);
  toast(ctx, QStringLiteral("Successful"));
}

// In the address-book tab the alias comes from the book, elsewhere from the core's peer options.
// An unknown peer or a window without a model gives an empty text.
bridge::Task<QString> peerAliasToEdit(bridge::WindowContext& ctx, PeerTabIndex kind, QString id) {
  if (kind == PeerTabIndex::ab) {
    models::AbModel* ab = abModel(ctx);
    const std::shared_ptr<Peer> found = ab ? ab->find(id) : nullptr;
    co_return found ? found->alias : QString();
  }
  const QString key = QStringLiteral("alias");
  Task<QString> asked = ctx.bind().mainGetPeerOption(id, key);
  const QString alias = co_await std::move(asked);
  co_return alias;
}

// An unchanged alias ends here without a call or a toast. In the address-book tab the book is
// changed first and the core after it, without toast or reload; the other tabs change the core,
// report success and then reload their list.
bridge::Task<void> renamePeer(bridge::WindowContext& ctx, PeerTabIndex kind, QString id,
                              QString oldAlias, QString newAlias) {
  if (newAlias == oldAlias) co_return;
  if (kind == PeerTabIndex::ab) {
    if (models::AbModel* ab = abModel(ctx)) {
      // The model can be destroyed while the change is under way; the window is then taken to be
      // closing, and the core is left alone.
      const QPointer<models::AbModel> alive(ab);
      Task<bool> changed = ab->changeAlias(newAlias, id);
      co_await std::move(changed);
      if (!alive) co_return;
    }
    Task<void> stored = ctx.bind().mainSetPeerAlias(id, newAlias);
    co_await std::move(stored);
    co_return;
  }
  Task<void> stored = ctx.bind().mainSetPeerAlias(id, newAlias);
  co_await std::move(stored);
  toast(ctx, QStringLiteral("Successful"));
  Task<void> reloaded = reloadPeerList(ctx, kind);
  co_await std::move(reloaded);
}

// Only the recent and favourites lists are reloaded; for any other tab this does nothing.
bridge::Task<void> reloadPeerList(bridge::WindowContext& ctx, PeerTabIndex kind) {
  if (kind == PeerTabIndex::recent) {
    Task<void> loaded = ctx.bind().mainLoadRecentPeers();
    co_await std::move(loaded);
  }
  if (kind == PeerTabIndex::fav) {
    Task<void> loaded = ctx.bind().mainLoadFavPeers();
    co_await std::move(loaded);
  }
}

// The core stores the favourites as one list, so it is read, extended and written back whole. An
// id already in it is not added twice, and the toast still reports success.
bridge::Task<void> addFavorite(bridge::WindowContext& ctx, QString id) {
  Task<QStringList> asked = ctx.bind().mainGetFav();
  QStringList favs = co_await std::move(asked);
  if (!favs.contains(id)) {
    favs.append(id);
    Task<void> stored = ctx.bind().mainStoreFav(favs);
    co_await std::move(stored);
  }
  toast(ctx, QStringLiteral("Successful"));
}

bridge::Task<void> removeFavorite(bridge::WindowContext& ctx, PeerTabIndex kind, QString id) {
  Task<QStringList> asked = ctx.bind().mainGetFav();
  QStringList favs = co_await std::move(asked);
  // removeAll returns how many entries went, so a list that did not hold the id is neither stored
  // nor reloaded. Only the favourites tab shows this list and needs the reload.
  if (favs.removeAll(id) > 0) {
    Task<void> stored = ctx.bind().mainStoreFav(favs);
    co_await std::move(stored);
    if (kind == PeerTabIndex::fav) {
      Task<void> loaded = ctx.bind().mainLoadFavPeers();
      co_await std::move(loaded);
    }
  }
  toast(ctx, QStringLiteral("Successful"));
}

// Clears the password in the personal book and in the core, whichever tab it was called from. Only
// the book reports a result: a change there gives the success toast, no change gives an error in
// the address-book tab and nothing elsewhere.
bridge::Task<void> forgetPassword(bridge::WindowContext& ctx, PeerTabIndex kind, QString id) {
  bool changed = false;
  if (const auto ffi = models::globalFFI(ctx); ffi && ffi->abModel) {
    const QString none;
    Task<bool> cleared = ffi->abModel->changePersonalHashPassword(id, none);
    changed = co_await std::move(cleared);
  }
  Task<void> forgotten = ctx.bind().mainForgetPassword(id);
  co_await std::move(forgotten);
  if (changed) {
    toast(ctx, QStringLiteral("Successful"));
  } else if (kind == PeerTabIndex::ab) {
    // errorToast shows its text as it is, so the translation happens here.
    errorToast(ctx, translate(ctx, QStringLiteral("Failed")));
  }
}

// Only the verb is translated. A peer with the alias "Desk" gives `Delete "Desk"?`.
QString deletePeerText(bridge::WindowContext& ctx, const Peer& peer) {
  return translate(ctx, QStringLiteral("Delete")) + QStringLiteral(" \"") + peerCardName(peer) +
         QStringLiteral("\"?");
}

// What "Delete" means depends on the tab: it drops the peer from the core, from the favourites,
// from the discovered peers or from the book. Cases that break reach the success toast at the end;
// the address-book and group cases return before it.
bridge::Task<void> removePeer(bridge::WindowContext& ctx, PeerTabIndex kind, QString id) {
  switch (kind) {
    case PeerTabIndex::recent: {
      Task<void> removed = ctx.bind().mainRemovePeer(id);
      co_await std::move(removed);
      // The reload is spawned, not awaited, so the toast does not wait for the list.
      bridge::spawn(ctx.bind().mainLoadRecentPeers(), "reload the recent peers");
      break;
    }
    case PeerTabIndex::fav: {
      Task<QStringList> asked = ctx.bind().mainGetFav();
      QStringList favs = co_await std::move(asked);
      // Only the favourite mark goes; the core keeps the peer itself, which can still appear in
      // the recent tab.
      if (favs.removeAll(id) > 0) {
        Task<void> stored = ctx.bind().mainStoreFav(favs);
        co_await std::move(stored);
        Task<void> loaded = ctx.bind().mainLoadFavPeers();
        co_await std::move(loaded);
      }
      break;
    }
    case PeerTabIndex::lan: {
      Task<void> removed = ctx.bind().mainRemoveDiscovered(id);
      co_await std::move(removed);
      bridge::spawn(ctx.bind().mainLoadLanPeers(), "reload the discovered peers");
      break;
    }
    case PeerTabIndex::ab:
      if (models::AbModel* ab = abModel(ctx)) {
        Task<bool> deleted = ab->deletePeers({id});
        co_await std::move(deleted);
      }
      co_return;
    case PeerTabIndex::group:
      co_return;
  }
  toast(ctx, QStringLiteral("Successful"));
}

namespace {

// The dialogs get the id, the password and the whole peer as JSON, all taken from a copy, so
// nothing in them points back to the card's peer.
DialogPeer dialogPeer(const Peer& peer) {
  Peer copy = Peer::copy(peer);
  return DialogPeer{copy.id, copy.password, copy.toJson()};
}

// The current alias is read before the dialog opens and is also kept for its callback, where
// renamePeer compares it with the new name to skip an unchanged one.
bridge::Task<void> openRename(bridge::WindowContext* ctx, PeerTabIndex kind, QString id) {
  Task<QString> asked = peerAliasToEdit(*ctx, kind, id);
  const QString old = co_await std::move(asked);
  renameDialog(*ctx, old, [ctx, kind, id, old](QString name) {
    bridge::spawn(renamePeer(*ctx, kind, id, old, name), "rename a peer");
  });
}

bridge::Task<void> changePeerTags(bridge::WindowContext* ctx, QString id, QStringList tags) {
  if (models::AbModel* ab = abModel(*ctx)) {
    Task<bool> changed = ab->changeTagForPeers({id}, std::move(tags));
    co_await std::move(changed);
  }
}

// Menu callbacks are plain functions and cannot await, so their tasks are started here and run on
// their own.
void spawnAction(bridge::Task<void> task) { bridge::spawn(std::move(task), "peer card action"); }

}  // namespace

void existInDialog(bridge::WindowContext& ctx, QString books) {
  showShellDialog(ctx, [&ctx, books](const ShellDialogScope& scope) -> QWidget* {
    // Created before the dialog because the button and the submit handler both need it to close;
    // once the dialog exists it becomes the state's parent, so the two are destroyed together.
    auto* state = new ShellDialogState(ctx, scope);
    auto* text = new QLabel;
    text->setObjectName(QStringLiteral("ExistInText"));
    setOutsideText(text, books);  // names of address books
    AlertDialogFields fields;
    fields.title = dialogTitleText(ctx, translate(ctx, QStringLiteral("Exist in")));
    fields.content = text;
    fields.actions = {dialogButton(ctx, QStringLiteral("OK"), [state] { state->close(); })};
    fields.onSubmit = [state] { state->close(); };
    auto* dialog = new CustomAlertDialog(ctx, std::move(fields));
    state->setParent(dialog);
    return dialog;
  });
}

std::vector<std::shared_ptr<desktop::MenuEntryBase>> peerMenuEntries(
    bridge::WindowContext& ctx, PeerTabIndex kind, const Peer& source,
    const std::vector<PeerMenuEntry>& records, const QString& existIn) {
  std::vector<std::shared_ptr<desktop::MenuEntryBase>> out;
  bridge::WindowContext* window = &ctx;
  // The entries outlive this call and the card list may be reloaded while the menu is open, so the
  // callbacks hold this copy or just its id. For the same reason they capture the window as a
  // pointer and nothing by reference.
  const Peer peer = Peer::copy(source);
  desktop::MenuEntryOptions options;
  options.dismissOnClicked = true;
  options.padding = QMargins(12, 0, 3, 0);
  // Adds a plain text row. This lambda and withIcon capture by reference, which holds only because
  // they are used up before the function returns; the `act` passed in is kept by the entry.
  auto text = [&](const PeerMenuEntry& e, std::function<void()> act) {
    QString label = e.label;
    if (e.id == PeerMenuId::connect && !peer.alias.isEmpty()) {
      label = translate(ctx, QStringLiteral("Connect")) + QLatin1Char(' ') + peer.id;
    } else {
      label = translate(ctx, e.label);
      if (e.id == PeerMenuId::terminal) label += QStringLiteral(" (beta)");
    }
    out.push_back(desktop::menuEntryText(label, std::move(act), options));
  };
  // Favourites rows end with a star; "Delete" is red with a red bin.
  auto withIcon = [&](const PeerMenuEntry& e, QString icon, std::optional<QColor> colour,
                      std::function<void()> act) {
    // The label is translated now, but the row widget is built later, when the menu supplies its
    // text style; a given colour replaces the one in that style.
    out.push_back(std::make_shared<desktop::MenuEntryButton>(
        [label = translate(ctx, e.label), icon = std::move(icon),
         colour](const desktop::MenuTextStyle& style) {
          desktop::MenuTextStyle shown = style;
          if (colour) shown.color = *colour;
          return labelWithTrailingIcon(label, icon, shown);
        },
        std::move(act), options));
  };
  // The connect entries differ only in one flag. Passwords are not set here, as connectInPeerTab
  // works them out when the entry is clicked.
  auto connectWith = [window, kind, peer](ConnectOptions flags) {
    return
        [window, kind, peer, flags] { spawnAction(connectInPeerTab(*window, peer, kind, flags)); };
  };
  for (const auto& e : records) {
    switch (e.id) {
      case PeerMenuId::connect:
        text(e, connectWith({}));
        break;
      case PeerMenuId::transferFile:
        text(e, connectWith({.isFileTransfer = true}));
        break;
      case PeerMenuId::viewCamera:
        text(e, connectWith({.isViewCamera = true}));
        break;
      case PeerMenuId::terminal:
        text(e, connectWith({.isTerminal = true}));
        break;
      case PeerMenuId::tcpTunneling:
        text(e, connectWith({.isTcpTunneling = true}));
        break;
      case PeerMenuId::alwaysRelay: {
        const QString id = peer.id;
        // Both callbacks return tasks: the state is read from the core instead of being passed in
        // with the facts, and each switch writes it back.
        out.push_back(desktop::MenuEntrySwitch::create(
            translate(ctx, e.label), [window, id] { return isForceAlwaysRelay(*window, id); },
            [window, id](bool on) { return setForceAlwaysRelay(*window, id, on); }, options));
        break;
      }
      case PeerMenuId::wol:
        text(e, [window, id = peer.id] { spawnAction(window->bind().mainWol(id)); });
        break;
      case PeerMenuId::divider:
        out.push_back(std::make_shared<desktop::MenuEntryDivider>());
        break;
      case PeerMenuId::rename:
        text(e, [window, kind, id = peer.id] { spawnAction(openRename(window, kind, id)); });
        break;
      case PeerMenuId::forgetPassword:
        text(e, [window, kind, id = peer.id] { spawnAction(forgetPassword(*window, kind, id)); });
        break;
      case PeerMenuId::addFavorite:
        withIcon(e, QStringLiteral("star_outline"), std::nullopt,
                 [window, id = peer.id] { spawnAction(addFavorite(*window, id)); });
        break;
      case PeerMenuId::removeFavorite:
        withIcon(e, QStringLiteral("star"), std::nullopt,
                 [window, kind, id = peer.id] { spawnAction(removeFavorite(*window, kind, id)); });
        break;
      case PeerMenuId::addToAddressBook:
        text(e, [window, peer] { addPeersToAbDialog(*window, {dialogPeer(peer)}); });
        break;
      case PeerMenuId::sharedPassword:
        text(e, [window, peer] {
          // The book is looked up at the click, not when the menu was built, and without one no
          // dialog opens.
          if (AbDialogModel* ab = addressBook(*window))
            setSharedAbPasswordDialog(*window, ab->currentName(), dialogPeer(peer));
        });
        break;
      case PeerMenuId::editTag:
        text(e, [window, peer] {
          models::AbModel* ab = abModel(*window);
          // The tags come from the model at the click, so they can be newer than the card's copy,
          // which serves only when there is no model.
          editAbTagDialog(*window, ab ? ab->getPeerTags(peer.id) : peer.tags,
                          [window, id = peer.id](QStringList tags) {
                            return changePeerTags(window, id, tags);
                          });
        });
        break;
      case PeerMenuId::editNote:
        text(e, [window, id = peer.id] { editAbPeerNoteDialog(*window, id); });
        break;
      case PeerMenuId::existIn:
        text(e, [window, books = existIn] { existInDialog(*window, books); });
        break;
      case PeerMenuId::remove:
        withIcon(
            e, QStringLiteral("delete_forever"), QColor::fromRgba(kRedColor), [window, kind, peer] {
              // The click only opens the question; the removal is handed over as a callback for
              // the dialog to run, and the text names the peer by alias or formatted id.
              deleteConfirmDialog(
                  *window, [window, kind, id = peer.id] { return removePeer(*window, kind, id); },
                  deletePeerText(*window, peer));
            });
        break;
    }
  }
  return out;
}

bridge::Task<void> showPeerMenu(bridge::WindowContext& ctx, QPointer<QWidget> opener,
                                QPoint globalPos, PeerTabIndex kind, Peer peer) {
  Task<PeerMenuFacts> read = readPeerMenuFacts(ctx, kind, peer);
  const PeerMenuFacts facts = co_await std::move(read);
  // Reading the facts takes time, and the widget that asked for the menu may be destroyed
  // meanwhile; without it there is no window to open in.
  if (!opener) co_return;
  const auto records = composePeerMenu(kind, peer, facts);
  const auto entries = peerMenuEntries(ctx, kind, peer, records, facts.existIn);
  desktop::MenuConfig config;
  auto items = desktop::buildMenuItems(ctx, entries, config);
  QWidget* top = opener->window();
  // The position is given relative to the top-level window, as an empty rectangle at the click.
  // With the window's contents at (100, 50), a click at (300, 200) becomes (200, 150).
  const QPoint local = top->mapFromGlobal(globalPos);
  const auto position =
      desktop::RelativeRect::fromRect(QRectF(local, QSizeF(0, 0)), QSizeF(top->size()));
  co_await desktop::showMenu(ctx, opener, std::move(items), position, 8);
}

}  // namespace tellmora::common
