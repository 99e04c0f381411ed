/*
 * Keeps the address books of one window and runs their pulls, edits and syncs as coroutines. A
 * pull goes from pullAb through pullProper to listPull, which rebuilds the book list and then
 * fills the current book. A typical edit calls the book, pulls it again and then writes the cache.
 * pullBusy and syncFromRecentLock turn away a second run while the first is active, and
 * listInitialized has to be set before the periodic sync does anything. A book can leave the list
 * during a co_await, so operations that touch one afterwards hold a QPointer or shared_ptr to it.
 */
#include "models/ab_model.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/event_map.h"
#include "bridge/platform_ffi.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/helpers.h"
#include "common/theme_colors.h"
#include "common/translate.h"
#include "common/zels/login.h"
#include "models/group_model.h"
#include "models/model.h"
#include "models/user_model.h"

#include "json/reader.h"

#include <QPointer>

#include <algorithm>
#include <stdexcept>

namespace tellmora::models {

namespace {

using zel::json::Member;
using zel::json::Value;

constexpr int kTickMs = 500;
// A sync is tried on every sixth tick: ticks 0, 6, 12 and so on, which is 6 x 500 ms = 3 s apart.
constexpr int kTicksPerSync = 6;
constexpr int kReaddedCheckMs = 2000;

void log(const QString& line) {
  qCWarning(bridge::lcBridge).noquote() << QStringLiteral("[AbModel] ") + line;
}
void info(const QString& line) {
  qCInfo(bridge::lcBridge).noquote() << QStringLiteral("[AbModel] ") + line;
}

QString localOption(bridge::WindowContext& ctx, const char* key) {
  return ctx.bind().mainGetLocalOption(QString::fromLatin1(key));
}

Value text(const QString& s) { return Value::string(s.toStdString()); }

Value textList(const QStringList& list) {
  Value::Array out;
  for (const QString& item : list) out.push_back(text(item));
  return Value::array(std::move(out));
}

// Drops the bool result so that the task can be handed to spawn as a Task<void>. The parameter is
// taken by value, so the coroutine frame owns the inner task until it ends.
bridge::Task<void> awaitHandled(bridge::Task<bool> handled) { co_await std::move(handled); }

}  // namespace

QString forcePullAbText(std::optional<ForcePullAb> force) {
  if (!force) return QStringLiteral("null");
  return *force == ForcePullAb::listAndCurrent ? QStringLiteral("ForcePullAb.listAndCurrent")
                                               : QStringLiteral("ForcePullAb.current");
}

// Just the exact text "Y" switches the option on; an option that is empty or "N" counts as off.
// The two readers below follow the same rule.
bool shouldSyncAb(bridge::WindowContext& ctx) {
  return localOption(ctx, "sync-ab-with-recent-sessions") == QLatin1String("Y");
}
bool shouldSortTags(bridge::WindowContext& ctx) {
  return localOption(ctx, "sync-ab-tags") == QLatin1String("Y");
}
bool filterAbTagByIntersection(bridge::WindowContext& ctx) {
  return localOption(ctx, "filter-ab-by-intersection") == QLatin1String("Y");
}

// The two tag options are read once, here. The placeholder is made before anything can call
// current(), which has to return a reference even while there are no books.
AbModel::AbModel(bridge::WindowContext& ctx)
    : sortTags(shouldSortTags(ctx)),
      filterByIntersection(filterAbTagByIntersection(ctx)),
      ctx_(ctx),
      placeholder_(std::make_unique<DummyAb>(ctx, *this)) {
  // The getter asks current() at each call instead of holding a book, so the peers model follows a
  // switch of books.
  peersModel = std::make_unique<Peers>(ctx, QStringLiteral("address book peer"),
                                       QStringLiteral("load_address_book_peers"),
                                       [this] { return current().peers; });
  if (ctx.desktopType() == bridge::DesktopType::main)
    timer_ = ctx.clock().periodic(kTickMs, this, [this] { tick(); });
}

AbModel::~AbModel() = default;

// The pointer stays owned by addressBooks. A caller that suspends must guard it, since a pull or
// reset can drop the book meanwhile.
BaseAb* AbModel::book(const QString& name) const {
  for (const auto& ab : addressBooks.value()) {
    if (ab->name() == name) return ab.get();
  }
  return nullptr;
}

// Looks the name up anew on each call, so two calls around a co_await can return different books.
// Compare the address with placeholder_.get() to tell that no book is chosen.
BaseAb& AbModel::current() const {
  BaseAb* found = book(currentName.value());
  return found ? *found : *placeholder_;
}

// A book that has tags but no peers does not count as empty.
bool AbModel::currentAbEmpty() const {
  return current().peers->value().empty() && current().tags.value().isEmpty();
}

// Null once the window's hub is gone, so callers check it. The shared_ptr ends with this call and
// does not keep the user model alive: ask again after a wait instead of storing the pointer.
UserModel* AbModel::userModel() {
  const std::shared_ptr<FFI> hub = globalFFI(ctx_);
  return hub ? hub->userModel.get() : nullptr;
}

// The hook may be unset, in which case the message is dropped. showToast works the same way.
void AbModel::showErrorToast(const QString& text) {
  if (const auto& toast = accountHooks(ctx_).showErrorToast) toast(text);
}

void AbModel::showToast(const QString& text) {
  if (const auto& toast = accountHooks(ctx_).showToast) toast(text);
}

void AbModel::refreshTab() {
  // The event name is the one peersModel was built with in the constructor; that is how the event
  // reaches it. The task is spawned, so the caller does not wait for the refill.
  bridge::Task<bool> handled = ctx_.platformFfi().tryHandle(bridge::EventMap::fromTexts(
      {{QStringLiteral("name"), QStringLiteral("load_address_book_peers")}}));
  bridge::spawn(awaitHandled(std::move(handled)), "refresh address book tab");
}

void AbModel::callbackPeerUpdate() {
  // Iterates over a copy, because a listener may add or remove a listener while it runs, and that
  // would invalidate an iterator into the member map.
  const auto listeners = peerUpdateListeners_;
  for (const auto& [key, listener] : listeners) {
    if (listener) listener();
  }
}

void AbModel::addPeerUpdateListener(std::function<void()> listener) {
  // The key is fixed, so there is one slot: a second listener replaces the first, and removal
  // needs no argument.
  peerUpdateListeners_[QStringLiteral("AllPeersLoader")] = std::move(listener);
}

void AbModel::removePeerUpdateListener() {
  peerUpdateListeners_.erase(QStringLiteral("AllPeersLoader"));
}

void AbModel::tick() {
  // The old value is tested, so with timerTicks at 0 the very next tick tries a sync.
  // setShouldAsync relies on this when it sets the counter back to 0.
  const int n = timerTicks++;
  if (n % kTicksPerSync != 0) return;
  UserModel* user = userModel();
  if (!user || !user->isLogin() || !listInitialized) return;
  BaseAb& ab = current();
  // These checks avoid a request that would be of no use. syncFromRecent repeats them after its
  // wait, since the current book can change in between.
  if (&ab == placeholder_.get() || !ab.initialized || !ab.canWrite()) return;
  bridge::spawn(syncFromRecent(), "sync from recent");
}

bridge::Task<std::vector<std::shared_ptr<Peer>>> AbModel::getRecentPeers() {
  bridge::WindowContext& ctx = ctx_;
  std::vector<std::shared_ptr<Peer>> out;
  try {
    Value::Array ids;
    if (syncAllFromRecent) {
      // Cleared before the request, so that an edit which sets the flag during the wait is not
      // lost and leads to another full pass. The id list stays empty in this branch.
      syncAllFromRecent = false;
    } else {
      // alive() ties the wait to this object: the code after the co_await does not go on once the
      // model is gone.
      bridge::Task<QString> stored = bridge::alive(this, ctx.bind().mainGetNewStoredPeers());
      const QString storedText = co_await std::move(stored);
      if (storedText.isEmpty()) co_return out;
      const auto parsed = zel::json::parse(storedText.toStdString());
      if (!parsed || !parsed->is_array())
        throw std::invalid_argument("the new stored peers are not a list");
      // An id that is not a string is passed on as its JSON text, so the number 123 becomes "123".
      for (const Value& id : parsed->as_array())
        ids.push_back(
            text(id.is_string() ? QString::fromStdString(id.as_string()) : common::jsonText(id)));
      // Must return here: an empty id list is what the full pass above sends, so going on would
      // ask for something else than "no new peers".
      if (ids.empty()) co_return out;
    }
    bridge::Task<QString> loading = bridge::alive(
        this, ctx.bind().mainLoadRecentPeersForAb(common::jsonText(Value::array(std::move(ids)))));
    const QString loaded = co_await std::move(loading);
    if (loaded.isEmpty()) co_return out;
    const auto parsed = zel::json::parse(loaded.toStdString());
    if (!parsed || !parsed->is_array())
      throw std::invalid_argument("the recent peers are not a list");
    for (const Value& item : parsed->as_array()) {
      if (item.is_object()) out.push_back(std::make_shared<Peer>(Peer::fromJson(item)));
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("getRecentPeers: ") + QString::fromUtf8(e.what()));
    // A failure halfway through the list gives no peers at all instead of a partial list.
    out.clear();
  }
  co_return out;
}

bridge::Task<void> AbModel::syncFromRecent() {
  if (syncFromRecentLock) co_return;
  syncFromRecentLock = true;
  // Clears the flag on each way out, including the exception path. Without it one early exit would
  // block later syncs.
  const bridge::AtExit unlock(this, [this] { syncFromRecentLock = false; });
  try {
    if (shouldSyncAb(ctx_)) {
      bridge::Task<std::vector<std::shared_ptr<Peer>>> asked =
          bridge::alive(this, getRecentPeers());
      std::vector<std::shared_ptr<Peer>> recent = co_await std::move(asked);
      if (!recent.empty()) {
        info(QStringLiteral("sync from recent, len: %1").arg(recent.size()));
        // The book is looked up after the wait, not before it, because the user may have switched
        // books or a pull may have dropped the old one.
        BaseAb& ab = current();
        if (ab.canWrite() && ab.initialized && &ab != placeholder_.get()) {
          bridge::Task<void> syncing = bridge::alive(this, ab.syncFromRecent(std::move(recent)));
          co_await std::move(syncing);
        }
      }
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("_syncFromRecentWithoutLock: ") + QString::fromUtf8(e.what()));
  }
}

bridge::Task<void> AbModel::pullAb(std::optional<ForcePullAb> force) {
  // A call during a running pull returns at once. It is not queued, and its force value is lost.
  if (pullBusy) co_return;
  pullBusy = true;
  const bridge::AtExit idle(this, [this] { pullBusy = false; });
  try {
    bridge::Task<void> proper = bridge::alive(this, pullProper(force));
    co_await std::move(proper);
  } catch (const std::exception& e) {
    log(QStringLiteral("pullAb: ") + QString::fromUtf8(e.what()));
  }
  // Also reached when pullProper failed or returned early, so the tab reloads in those cases too.
  refreshTab();
}

bridge::Task<void> AbModel::pullProper(std::optional<ForcePullAb> force) {
  if (ctx_.bind().isDisableAb()) co_return;
  UserModel* user = userModel();
  if (!user || !user->isLogin() || !user->networkError.value().isEmpty()) co_return;
  // Without force, a pull does nothing once both the list and the current book are filled.
  if (!force && listInitialized && current().initialized) co_return;
  info(QStringLiteral("pullAb, force: %1, quiet: false").arg(forcePullAbText(force)));
  // The list comes first whenever it is missing. For example, force = current with listInitialized
  // false takes this branch, and listPull then pulls the current book itself. An empty optional
  // compares unequal to both values.
  if (!listInitialized || force == ForcePullAb::listAndCurrent) {
    bridge::Task<void> list = bridge::alive(this, listPull());
    co_await std::move(list);
  } else if (!current().initialized || force == ForcePullAb::current) {
    // Caught here rather than in pullAb, so that the listeners below are still told after a failed
    // pull.
    try {
      bridge::Task<void> pulling = bridge::alive(this, current().pullAb());
      co_await std::move(pulling);
    } catch (const std::exception& e) {
      log(QStringLiteral("pull current Ab error: ") + QString::fromUtf8(e.what()));
    }
  }
  callbackPeerUpdate();
  // The cache is written just when both parts are filled; otherwise a failed first pull would
  // replace the stored books with an empty or partial set.
  if (listInitialized && current().initialized) saveCache();
}

bridge::Task<void> AbModel::listPull() {
  bridge::WindowContext& ctx = ctx_;
  try {
    // One result object is shared by the requests below, which leave their answers and errors in
    // it.
    auto lists = std::make_shared<AbListPull>();
    lists->maxPeerOneAb = maxPeerOneAb_;
    // The guid is unset while the server is asked; the old value is kept here so that a failed
    // request can put it back.
    const std::optional<QString> previousGuid = personalAbGuid;
    personalAbGuid.reset();
    bridge::Task<bool> personal = bridge::alive(this, getPersonalAbGuid(ctx, lists));
    co_await std::move(personal);
    // Only a "Not found" answer says the server keeps no books (legacy
    // mode); a request that failed otherwise leaves the books as they are.
    if (!lists->error.isEmpty()) {
      personalAbGuid = previousGuid;
      bridge::Task<void> failed = listFailed(lists->error, lists->errorStatus);
      co_await std::move(failed);
      co_return;
    }
    personalAbGuid = lists->personalAbGuid;
    legacyMode.set(!personalAbGuid.has_value());
    // The limit is asked for just while it is 0. Once the server has given a value, later list
    // pulls reuse it.
    if (!legacyMode.value() && maxPeerOneAb_ == 0) {
      bridge::Task<bool> settings = bridge::alive(this, getAbSettings(ctx, lists));
      co_await std::move(settings);
      maxPeerOneAb_ = lists->maxPeerOneAb;
    }
    // Changes are made on a copy and published by one set() further down, so observers do not see
    // a half-built list.
    Books books = addressBooks.value();
    if (legacyMode.value()) {
      // Drops the server books but keeps an existing legacy book object together with its
      // contents.
      std::erase_if(books,
                    [](const auto& ab) { return ab->name() != QLatin1String(kLegacyAbName); });
      if (books.empty()) books.push_back(std::make_shared<LegacyAb>(ctx, *this));
    } else {
      info(QStringLiteral("pull ab list"));
      // The personal book gets a profile made by hand, so that it goes through the same matching
      // by name as the shared books.
      common::AbProfile mine;
      mine.guid = *personalAbGuid;
      mine.name = QString::fromLatin1(kPersonalAbName);
      mine.owner = userModel() ? userModel()->userName.value() : QString();
      mine.rule = common::ShareRule::read;
      lists->profiles = {mine};
      bridge::Task<bool> shared = bridge::alive(this, getSharedAbProfiles(ctx, lists));
      co_await std::move(shared);
      // A partial list of the shared books would drop the others.
      if (!lists->error.isEmpty()) {
        bridge::Task<void> failed = listFailed(lists->error, lists->errorStatus);
        co_await std::move(failed);
        co_return;
      }
      // Read again, because the list may have changed during the requests above.
      books = addressBooks.value();
      // Books are matched by name, not guid: a shared book renamed on the server is dropped here
      // and added below as a new one.
      std::erase_if(books, [&](const auto& ab) {
        return std::none_of(lists->profiles.begin(), lists->profiles.end(),
                            [&](const auto& p) { return p.name == ab->name(); });
      });
      for (const common::AbProfile& profile : lists->profiles) {
        const auto known = std::find_if(books.begin(), books.end(),
                                        [&](const auto& ab) { return ab->name() == profile.name; });
        // A known server book keeps its object and just gets the new profile. The cast gives null
        // for a book of the same name but another type, which is then replaced.
        Ab* server = known == books.end() ? nullptr : qobject_cast<Ab*>(known->get());
        if (server) {
          server->setSharedProfile(profile);
        } else {
          if (known != books.end()) books.erase(known);
          books.push_back(
              std::make_shared<Ab>(ctx, *this, profile, profile.guid == personalAbGuid));
        }
      }
    }
    addressBooks.set(std::move(books));
    // The stored choice is restored on the first list alone; later pulls keep the book the user is
    // on.
    if (!listInitialized) {
      listInitialized = true;
      trySetCurrentToLast();
    }
    // True when no book was chosen yet or the chosen one left the list. setCurrentName also pulls
    // the new book if it is not filled.
    if (!book(currentName.value())) {
      bridge::spawn(
          setCurrentName(QString::fromLatin1(legacyMode.value() ? kLegacyAbName : kPersonalAbName)),
          "set current ab");
    }
    // The shared_ptr keeps the book alive through its own pull, even if it is taken out of the
    // list meanwhile.
    std::shared_ptr<BaseAb> now;
    for (const auto& ab : addressBooks.value()) {
      if (ab->name() == currentName.value()) now = ab;
    }
    if (now) {
      bridge::Task<void> pulling = bridge::alive(this, now->pullAb());
      co_await std::move(pulling);
      // With another book current, the personal book is filled here once; saveCache writes both of
      // them.
      if (!now->isPersonal()) {
        if (BaseAb* mineBook = book(QString::fromLatin1(kPersonalAbName));
            mineBook && !mineBook->initialized) {
          bridge::Task<void> personalPull = mineBook->pullAb();
          co_await std::move(personalPull);
        }
      }
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("pull ab list error: ") + QString::fromUtf8(e.what()));
  }
}

// The text is taken by value, so the coroutine has its own copy while it waits.
bridge::Task<void> AbModel::listFailed(QString error, int status) {
  log(QStringLiteral("pull ab list failed, the books are kept: ") + error);
  current().pullError.set(common::translate(ctx_, QStringLiteral("pull_ab_failed_tip")) +
                          QStringLiteral(": ") + common::translate(ctx_, error));
  if (status == 401) {
    if (UserModel* user = userModel()) {
      bridge::Task<void> logout = user->reset(true);
      co_await std::move(logout);
    }
  }
}

// Needs addressBooks to be filled. A stored name without a book leaves currentName as it is.
void AbModel::trySetCurrentToLast() {
  const QString last = ctx_.bind().getLocalUiOption(QStringLiteral("current-ab-name"));
  if (book(last)) currentName.set(last);
}

bridge::Task<void> AbModel::setCurrentName(QString name) {
  const QString old = currentName.value();
  // Falls back from the wanted book to the personal one, then the legacy one, then an empty name,
  // for which current() gives the placeholder.
  if (book(name)) {
    currentName.set(name);
  } else if (book(QString::fromLatin1(kPersonalAbName))) {
    currentName.set(QString::fromLatin1(kPersonalAbName));
  } else if (book(QString::fromLatin1(kLegacyAbName))) {
    currentName.set(QString::fromLatin1(kLegacyAbName));
  } else {
    currentName.set(QString());
  }
  if (!current().initialized) {
    bridge::Task<void> pulling = bridge::alive(this, current().pullAb());
    co_await std::move(pulling);
  }
  refreshTab();
  // Compares the outcome, not the request: asking for an unknown book while the personal one is
  // current ends on the personal one, so nothing is saved. After a real switch the cache must be
  // rewritten, since it holds the current book.
  if (currentName.value() != old) {
    syncAllFromRecent = true;
    saveCache();
  }
}

bridge::Task<void> AbModel::setShouldAsync(bool on) {
  // Off is stored as "N" in a custom client and as an empty text otherwise; shouldSyncAb reads
  // both as off.
  const QString value =
      on ? QStringLiteral("Y") : (common::isCustomClient(ctx_) ? QStringLiteral("N") : QString());
  bridge::Task<void> stored = bridge::alive(
      this, ctx_.bind().mainSetLocalOption(QStringLiteral("sync-ab-with-recent-sessions"), value));
  co_await std::move(stored);
  // Set after the option is stored, so that the next tick, at most 500 ms away, already sees the
  // new value and starts with a full pass.
  syncAllFromRecent = true;
  timerTicks = 0;
}

void AbModel::saveCache() {
  try {
    Value::Array entries;
    for (const auto& ab : addressBooks.value()) {
      // Keeps the personal books and the current one. With a personal book and shared books A and
      // B, and B current, A is left out.
      if (!ab->isPersonal() && ab->name() != current().name()) continue;
      const auto* server = qobject_cast<const Ab*>(ab.get());
      Value::Array peers;
      for (const auto& peer : ab->peers->value())
        peers.push_back(peer->toCustomJson(ab->isPersonal()));
      entries.push_back(Value::object(
          {Member{"guid", text(server ? server->sharedProfile().guid : QString())},
           Member{"name", text(ab->name())}, Member{"tags", textList(ab->tags.value())},
           Member{"peers", Value::array(std::move(peers))},
           Member{"tag_colors", text(encodeTagColors(ab->tagColors.value()))}}));
    }
    // The digest ties the cache to the login that wrote it; loadCache ignores a cache whose digest
    // does not match the present token.
    const Value cache =
        Value::object({Member{"access_token", text(tokenDigest(localOption(ctx_, "access_token")))},
                       Member{"ab_entries", Value::array(std::move(entries))}});
    bridge::spawn(ctx_.bind().mainSaveAb(common::jsonText(cache)), "save ab cache");
  } catch (const std::exception& e) {
    log(QStringLiteral("ab save:") + QString::fromUtf8(e.what()));
  }
}

bridge::Task<void> AbModel::loadCache() {
  bridge::WindowContext& ctx = ctx_;
  if (cacheLoadStarted || current().abLoading.value()) co_return;
  cacheLoadStarted = true;
  try {
    const QString token = localOption(ctx, "access_token");
    if (token.isEmpty()) co_return;
    bridge::Task<QString> loading = bridge::alive(this, ctx.bind().mainLoadAb());
    const QString cacheText = co_await std::move(loading);
    // Asked again after the wait: a pull may have started meanwhile, and old cached books must not
    // overwrite its result.
    if (current().abLoading.value() || cacheText.isEmpty()) co_return;
    std::string why;
    const auto cache = zel::json::parse(cacheText.toStdString(), &why);
    if (!cache) throw std::invalid_argument(why);
    if (!cache->is_object()) throw std::invalid_argument("the cache is not an object");
    const Value* stored = cache->find("access_token");
    if (!stored || !stored->is_string() ||
        QString::fromStdString(stored->as_string()) != tokenDigest(token))
      co_return;
    // Has to come first, as the next two steps look up books by name.
    restore(*cache);
    legacyMode.set(book(QString::fromLatin1(kLegacyAbName)) != nullptr);
    trySetCurrentToLast();
  } catch (const std::exception& e) {
    log(QStringLiteral("load ab cache: ") + QString::fromUtf8(e.what()));
  }
}

bridge::Task<void> AbModel::reset() {
  info(QStringLiteral("reset ab model"));
  // The books are emptied before the wait, so views stop showing them at once.
  addressBooks.set({});
  currentName.set(QString());
  bridge::Task<void> clearing = bridge::alive(this, ctx_.bind().mainClearAb());
  co_await std::move(clearing);
  // Makes the next pullAb fetch the list again, even without force.
  listInitialized = false;
}

// Without a name it takes the current book. An unknown name, the placeholder and the legacy book
// are passed over.
bridge::Task<void> AbModel::pullNonLegacyAfterChange(std::optional<QString> name) {
  BaseAb* ab = name ? book(*name) : &current();
  if (!ab || ab == placeholder_.get() || ab->name() == QLatin1String(kLegacyAbName)) co_return;
  bridge::Task<void> pulling = ab->pullAfterChange();
  co_await std::move(pulling);
}

bridge::Task<std::optional<QString>> AbModel::addIdToCurrent(QString id, QString alias,
                                                             QString password, QStringList tags,
                                                             QString note) {
  // The result is an error text; nullopt means that the peer was added.
  if (idContainByCurrent(id))
    co_return id + QStringLiteral(" already exists in address book ") + currentName.value();
  Value::Object map{Member{"id", text(id)}, Member{"alias", text(alias)},
                    Member{"tags", textList(tags)}};
  // An empty password or note is left out of the map, so the book sees no such key instead of an
  // empty value.
  if (!password.isEmpty()) map.push_back(Member{"password", text(password)});
  if (!note.isEmpty()) map.push_back(Member{"note", text(note)});
  bridge::Task<std::optional<QString>> adding =
      bridge::alive(this, addPeersTo({Value::object(std::move(map))}, currentName.value()));
  std::optional<QString> error = co_await std::move(adding);
  syncAllFromRecent = true;
  co_return error;
}

bridge::Task<std::optional<QString>> AbModel::addPeersTo(std::vector<Value> peerMaps,
                                                         QString bookName) {
  BaseAb* ab = book(bookName);
  if (!ab) co_return QStringLiteral("no such addressbook: ") + bookName;
  // Must run before the maps are moved into addPeers.
  for (Value& map : peerMaps) ab->removeNonExistentTags(map);
  const QPointer<BaseAb> target(ab);
  bridge::Task<std::optional<QString>> adding =
      bridge::alive(this, ab->addPeers(std::move(peerMaps)));
  std::optional<QString> error = co_await std::move(adding);
  // If the book was dropped during the request, the re-pull and the cache write are skipped, but
  // the caller still gets the result.
  if (!target) co_return error;
  bridge::Task<void> again = bridge::alive(this, pullNonLegacyAfterChange(bookName));
  co_await std::move(again);
  if (bookName == currentName.value()) refreshTab();
  syncAllFromRecent = true;
  saveCache();
  co_return error;
}

bridge::Task<bool> AbModel::changeCurrent(std::function<bridge::Task<bool>(BaseAb&)> call,
                                          Follow follow) {
  BaseAb& ab = current();
  const QPointer<BaseAb> target(&ab);
  // call lives in this coroutine's frame, and the lambdas passed in capture their arguments by
  // value, so these stay valid through the wait.
  bridge::Task<bool> changing = bridge::alive(this, call(ab));
  const bool done = co_await std::move(changing);
  bridge::Task<void> again = bridge::alive(this, pullNonLegacyAfterChange());
  co_await std::move(again);
  // Signals the book that was changed, which need not be the current one any more, and does so
  // after the re-pull so that views read the fresh peers.
  if (follow.signalPeers && target) Q_EMIT target->peers->changed();
  if (follow.save) saveCache();
  co_return done;
}

bridge::Task<bool> AbModel::changeAlias(QString alias, QString id) {
  return changeCurrent([alias, id](BaseAb& ab) { return ab.changeAlias(alias, id); },
                       Follow{.signalPeers = true});
}

// Unlike the other users of changeCurrent, this one does not rewrite the cache.
bridge::Task<bool> AbModel::changeNote(QString id, QString note) {
  return changeCurrent([id, note](BaseAb& ab) { return ab.changeNote(id, note); },
                       Follow{.signalPeers = true, .save = false});
}

bridge::Task<bool> AbModel::changeTagForPeers(QStringList ids, QStringList tags) {
  return changeCurrent([ids, tags](BaseAb& ab) { return ab.changeTagForPeers(ids, tags); },
                       Follow{.signalPeers = true});
}

bridge::Task<bool> AbModel::addTags(QStringList tags) {
  // "Untagged" is a reserved name with its own colour in getCurrentAbTagColor, so it cannot be
  // added as a tag: {"a", "", "Untagged"} becomes {"a"}.
  tags.removeAll(QString::fromLatin1(kUntagged));
  // A split text can start or end with a separator; a tag needs a name.
  tags.removeIf([](const QString& tag) { return tag.isEmpty(); });
  return changeCurrent([tags](BaseAb& ab) { return ab.addTags(tags, {}); }, Follow{});
}

bridge::Task<bool> AbModel::setTagColor(QString tag, QColor color) {
  return changeCurrent([tag, color](BaseAb& ab) { return ab.setTagColor(tag, color); }, Follow{});
}

bridge::Task<bool> AbModel::deleteTag(QString tag) {
  return changeCurrent([tag](BaseAb& ab) { return ab.deleteTag(tag); }, Follow{});
}

bridge::Task<bool> AbModel::renameTag(QString oldName, QString newName) {
  BaseAb& ab = current();
  const QPointer<BaseAb> target(&ab);
  bridge::Task<bool> changing = bridge::alive(this, ab.renameTag(oldName, newName));
  const bool done = co_await std::move(changing);
  bridge::Task<void> again = bridge::alive(this, pullNonLegacyAfterChange());
  co_await std::move(again);
  if (target) {
    // The selection holds tags by name, so a renamed tag has to be swapped there too: with a
    // renamed to c, [a, b] becomes [c, b].
    QStringList selected = target->selectedTags.value();
    for (QString& tag : selected) {
      if (tag == oldName) tag = newName;
    }
    target->selectedTags.set(selected);
  }
  saveCache();
  co_return done;
}

bridge::Task<bool> AbModel::deletePeers(QStringList ids) {
  BaseAb& ab = current();
  const QPointer<BaseAb> target(&ab);
  bridge::Task<bool> changing = bridge::alive(this, ab.deletePeers(ids));
  const bool done = co_await std::move(changing);
  bridge::Task<void> again = bridge::alive(this, pullNonLegacyAfterChange());
  co_await std::move(again);
  if (target) Q_EMIT target->peers->changed();
  refreshTab();
  saveCache();
  // With the sync on, a deleted peer can come back from the recent sessions. The check 2 s later
  // looks for that, with its own copy of the ids.
  if (legacyMode.value() && target && target->isPersonal()) {
    followUps_.push_back(ctx_.clock().singleShot(
        kReaddedCheckMs, this, [this, ids] { bridge::spawn(readdedCheck(ids), "readded check"); }));
  }
  callbackPeerUpdate();
  co_return done;
}

bridge::Task<void> AbModel::readdedCheck(QStringList ids) {
  // The option is read when the timer fires, not at the time of the delete.
  if (!shouldSyncAb(ctx_)) co_return;
  for (const QString& id : ids) {
    bridge::Task<bool> asking = bridge::alive(this, ctx_.bind().mainPeerExists(id));
    const bool exists = co_await std::move(asking);
    if (!exists) continue;
    if (const auto& toast = accountHooks(ctx_).showInfoToast)
      toast(common::translate(ctx_, QStringLiteral("synced_peer_readded_tip")));
    syncAllFromRecent = true;
    // Stops at the first peer found, so there is one toast however many came back: for ids 1, 2, 3
    // with 2 and 3 known, 3 is not asked about.
    co_return;
  }
}

bridge::Task<bool> AbModel::changeSharedPassword(QString bookName, QString id, QString password) {
  BaseAb* ab = book(bookName);
  if (!ab) co_return false;
  const QPointer<BaseAb> target(ab);
  bridge::Task<bool> changing = bridge::alive(this, ab->changeSharedPassword(id, password));
  const bool done = co_await std::move(changing);
  if (!target) co_return done;
  bridge::Task<void> again = target->pullAb(true);
  co_await std::move(again);
  co_return done;
}

bridge::Task<bool> AbModel::changePersonalHashPassword(QString id, QString hash) {
  bool done = false;
  // The personal book goes first and is pulled again afterwards; the legacy book is the fallback
  // and is not pulled here. With neither, the result is false.
  if (BaseAb* mine = book(QString::fromLatin1(kPersonalAbName))) {
    const QPointer<BaseAb> target(mine);
    bridge::Task<bool> changing = bridge::alive(this, mine->changePersonalHashPassword(id, hash));
    done = co_await std::move(changing);
    if (target) {
      bridge::Task<void> again = bridge::alive(this, target->pullAb(true));
      co_await std::move(again);
    }
  } else if (BaseAb* legacy = book(QString::fromLatin1(kLegacyAbName))) {
    bridge::Task<bool> changing = bridge::alive(this, legacy->changePersonalHashPassword(id, hash));
    done = co_await std::move(changing);
  }
  saveCache();
  co_return done;
}

bool AbModel::isCurrentAbFull() {
  BaseAb& ab = current();
  bool full = false;
  if (auto* legacy = qobject_cast<LegacyAb*>(&ab)) {
    full = legacy->isFull();
  } else if (qobject_cast<Ab*>(&ab)) {
    // A limit of 0 means that none is known, so the book does not count as full. With a limit of
    // 100, 99 peers still leave room and 100 do not.
    full = maxPeerOneAb_ > 0 && static_cast<int>(ab.peers->value().size()) >= maxPeerOneAb_;
  }
  if (full) showErrorToast(common::translate(ctx_, QStringLiteral("exceed_max_devices")));
  return full;
}

bool AbModel::idContainByCurrent(const QString& id) const { return find(id) != nullptr; }

// Names each book that holds the id, once per book.
QStringList AbModel::idExistIn(const QString& id) const {
  QStringList names;
  for (const auto& ab : addressBooks.value()) {
    const auto& list = ab->peers->value();
    if (std::any_of(list.begin(), list.end(), [&](const auto& peer) { return peer->id == id; }))
      names << ab->name();
  }
  return names;
}

// Returns the book's own Peer object, not a copy, so a change made through it shows in the book.
std::shared_ptr<Peer> AbModel::find(const QString& id) const {
  for (const auto& peer : current().peers->value()) {
    if (peer->id == id) return peer;
  }
  return nullptr;
}

QString AbModel::getPeerNote(const QString& id) const {
  const auto peer = find(id);
  return peer ? peer->note : QString();
}

QStringList AbModel::getPeerTags(const QString& id) const {
  const auto peer = find(id);
  return peer ? peer->tags : QStringList();
}

QColor AbModel::getCurrentAbTagColor(const QString& tag) const {
  if (tag == QLatin1String(kUntagged)) return QColor::fromRgba(kAccentColor);
  QList<QRgb> used;
  // Collects the colours while searching. If the tag is not found, the loop has run to the end and
  // str2color2 gets the full list of the colours in use.
  for (const auto& [name, color] : current().tagColors.value()) {
    if (name == tag) return QColor::fromRgba(static_cast<QRgb>(color));
    used << static_cast<QRgb>(color);
  }
  return common::str2color2(tag, used);
}

std::optional<QString> AbModel::getdefaultSharedPassword() const {
  // The cast fails for the legacy book and the placeholder, which therefore give no password, as
  // does a personal book.
  const auto* ab = qobject_cast<const Ab*>(&current());
  if (!ab || ab->personal()) return std::nullopt;
  const Value& profileInfo = ab->sharedProfile().info;
  const Value* password = profileInfo.is_object() ? profileInfo.find("password") : nullptr;
  if (!password || !password->is_string() || password->as_string().empty()) return std::nullopt;
  return QString::fromStdString(password->as_string());
}

QStringList AbModel::addressBookNames() const {
  QStringList names;
  for (const auto& ab : addressBooks.value()) names << ab->name();
  return names;
}

QStringList AbModel::addressBooksCanWrite() const {
  QStringList names;
  for (const auto& ab : addressBooks.value()) {
    if (ab->canWrite()) names << ab->name();
  }
  return names;
}

// For display alone: book() needs the untranslated name. Names of shared books are returned
// unchanged.
QString AbModel::translatedName(const QString& name) const {
  if (name == QLatin1String(kPersonalAbName) || name == QLatin1String(kLegacyAbName))
    return common::translate(ctx_, name);
  return name;
}

void AbModel::unsetSelectedTags() { current().selectedTags.set({}); }

// A peer that is in two books appears twice.
std::vector<Peer> AbModel::allPeers() const {
  std::vector<Peer> out;
  for (const auto& ab : addressBooks.value()) {
    for (const auto& peer : ab->peers->value()) out.push_back(Peer::copy(*peer));
  }
  return out;
}

}  // namespace tellmora::models
