/*
 * Builds the address-book panel and its menu, book drop-down and tag list around the window's
 * address-book model. The panel listens to the user and book observables: most changes rebuild its
 * body, while changes of the tag selection or the filter mode only refresh the peers view. A
 * rebuild shows a login button, a network error or the full panel, and carries the one peers view
 * over from body to body. Lists, labels and checks that need no widgets are worked out in plain
 * functions, which the menu and the panel then turn into widgets.
 */
#include "common/widgets/address_book/address_book.h"

#include "bridge/alive.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/option_rules.h"
#include "common/plain_text.h"
#include "common/translate.h"
#include "common/widgets/address_book/address_book_tag.h"
#include "common/widgets/address_book_dialogs.h"
#include "common/widgets/banners.h"
#include "common/widgets/dialog_parts.h"
#include "common/widgets/login.h"
#include "common/widgets/outside_text.h"
#include "common/widgets/peer_tab/peer_tab_controls.h"
#include "common/widgets/peers_view/peers_view.h"
#include "common/widgets/widget_look.h"
#include "desktop/widgets/icons.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/popup_menu.h"
#include "models/ab_model.h"
#include "models/model.h"
#include "models/user_model.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tellmora::common {

namespace {

Q_LOGGING_CATEGORY(lcAbPanel, "tellmora.ab.panel", QtInfoMsg)

const QString kPersonalName = QStringLiteral("My address book");
// The names under which the options are stored: renaming one would leave the values already saved
// unread.
const QString kCurrentAbKey = QStringLiteral("current-ab-name");
const QString kSortTagsKey = QStringLiteral("sync-ab-tags");
const QString kSyncRecentKey = QStringLiteral("sync-ab-with-recent-sessions");
const QString kIntersectionKey = QStringLiteral("filter-ab-by-intersection");

// Kept in the window's slot, so the choice outlives any one panel. The shared pointer lets others
// hold the flag itself.
struct AbPanelFlags {
  std::shared_ptr<Observable<bool>> hideTags = std::make_shared<Observable<bool>>(false);
};

// Null without a hub or a model. The pointer is not owned, so menu actions and the drop-down call
// this again when they run.
models::AbModel* abOf(bridge::WindowContext& ctx) {
  const auto ffi = models::globalFFI(ctx);
  return ffi ? ffi->abModel.get() : nullptr;
}

QColor hintOf(bridge::WindowContext& ctx) {
  const QColor hint = look::theme(ctx).hintColor;
  // A theme may leave its hint colour unset, and an invalid QColor would not give the grey wanted
  // here.
  return hint.isValid() ? hint : QColor(0x9E, 0x9E, 0x9E);
}

QColor textOf(bridge::WindowContext& ctx) {
  const ThemeData& theme = look::theme(ctx);
  return look::textInk(theme, theme.text.titleSmall);
}

// The dialog's answer is dropped because the panel follows the user name instead and rebuilds when
// that changes.
bridge::Task<void> openLogin(bridge::WindowContext& ctx) {
  bridge::Task<std::optional<bool>> dialog = loginDialog(ctx);
  (void)co_await std::move(dialog);
}

bridge::Task<void> openWebConsole(bridge::WindowContext& ctx) {
  bridge::Task<QString> read = ctx.bind().mainGetApiServer();
  const QString address = co_await std::move(read);
  // The address comes from the core's settings and is checked before the desktop gets it. The log
  // line leaves the address itself out.
  if (!openableWebConsole(address)) {
    qCInfo(lcAbPanel) << "web console: not an absolute http or https address, not opened";
    co_return;
  }
  QDesktopServices::openUrl(QUrl(address));
}

// The rows' texts keep off the menu's edges.
const QMargins kPanelMenuPadding(12, 0, 12, 0);

// A popup-menu button that closes the menu before its action.
std::shared_ptr<desktop::MenuEntryBase> panelEntry(const QString& text,
                                                   std::function<void()> action) {
  desktop::MenuEntryOptions options;
  // The action may open a dialog, so the menu has to be gone first.
  options.dismissOnClicked = true;
  options.padding = kPanelMenuPadding;
  return desktop::menuEntryText(text, std::move(action), options);
}

// A switch over a local option of the panel; `after` runs with the new value
// once it is stored.
std::shared_ptr<desktop::MenuEntryBase> optionSwitch(
    bridge::WindowContext& ctx, const QString& text, QString key,
    std::function<bridge::Task<void>(bool)> setter) {
  // The closures below outlive this call, so they carry a pointer to the window and their own copy
  // of the key.
  bridge::WindowContext* window = &ctx;
  desktop::MenuEntryOptions options;
  options.padding = kPanelMenuPadding;
  // An option that is fixed stays visible in the menu but cannot be switched.
  options.enabled = std::make_shared<desktop::BoolObservable>(!isOptionFixed(ctx, key));
  return desktop::MenuEntrySwitch::create(
      text,
      [window, key]() {
        // The stored value is read anew each time the switch asks. Only "Y" is on; "N", an empty
        // value and anything else are off.
        return bridge::readyTask(window->bind().mainGetLocalOption(key) == QLatin1String("Y"));
      },
      std::move(setter), options);
}

// Writes the option first and raises the flag afterwards, so whoever reacts to the flag finds the
// new value stored. `flag` points into the object that `guard` watches; the key is a copy because
// the coroutine outlives the caller's arguments.
bridge::Task<void> storeSwitch(bridge::WindowContext* window, QString key, bool on,
                               Observable<bool>* flag, QPointer<QObject> guard) {
  const QString value = abSwitchValue(*window, on);
  bridge::Task<void> store = window->bind().mainSetLocalOption(key, value);
  co_await std::move(store);
  // The model may have been destroyed during the write, and `flag` would then point into freed
  // memory.
  if (guard && flag) flag->set(on);
}

}  // namespace

// The same flag that hideAbTagsPanelFlag hands out, so a change through either is seen by both.
Observable<bool>& hideAbTagsPanel(bridge::WindowContext& ctx) {
  return *ctx.slot<AbPanelFlags>().hideTags;
}
std::shared_ptr<Observable<bool>> hideAbTagsPanelFlag(bridge::WindowContext& ctx) {
  return ctx.slot<AbPanelFlags>().hideTags;
}

// Puts the personal book first, then an empty string that stands for the divider, then the others
// sorted without regard to case. From "zeta", "My address book" and "Alpha" it makes "My address
// book", "", "Alpha", "zeta". AbBookDropdown::open relies on the empty string to draw the divider.
QStringList abDropdownItems(const QStringList& names) {
  QStringList others;
  for (const QString& name : names) {
    if (name != kPersonalName) others << name;
  }
  // Names that differ only in case compare equal; the stable sort keeps them in the order given,
  // so the list does not jump between openings.
  std::stable_sort(others.begin(), others.end(),
                   [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
  QStringList items;
  if (names.contains(kPersonalName)) {
    items << kPersonalName;
    // No divider when the personal book stands alone, as there would be nothing below it.
    if (!others.isEmpty()) items << QString();
  }
  items << others;
  return items;
}

// Decides which entries appear and in what order. A writable legacy book gets addId, addTag,
// unselectAll, sortTags, syncRecent and intersection; a read-only book that is not legacy gets
// just unselectAll and intersection.
std::vector<AbMenuId> abMenuEntries(const AbMenuFacts& facts) {
  std::vector<AbMenuId> ids;
  if (facts.writable) {
    ids.push_back(AbMenuId::addId);
    ids.push_back(AbMenuId::addTag);
  }
  ids.push_back(AbMenuId::unselectAll);
  if (facts.legacy) ids.push_back(AbMenuId::sortTags);
  if (facts.writable) ids.push_back(AbMenuId::syncRecent);
  ids.push_back(AbMenuId::intersection);
  if (!facts.legacy && facts.writable) {
    // Added together with the entry below it, so the menu cannot end in a divider.
    ids.push_back(AbMenuId::divider);
    ids.push_back(AbMenuId::webConsole);
  }
  return ids;
}

// Works out the icons and the owner under the tags. A legacy book has none, a personal one has a
// single icon whatever its rule. For the others rules 1 to 3 choose an icon and other values give
// none: rule 2 with an owner gives "edit" and "person".
AbPermissionLine abPermissionLine(bool legacy, bool personal, int rule, const QString& owner) {
  AbPermissionLine line;
  if (legacy) return line;
  if (personal) {
    line.icons.emplace_back(QStringLiteral("cloud_off"), QStringLiteral("Personal"));
    return line;
  }
  if (rule == 1) line.icons.emplace_back(QStringLiteral("visibility"), QStringLiteral("Read-only"));
  if (rule == 2) line.icons.emplace_back(QStringLiteral("edit"), QStringLiteral("Read/Write"));
  if (rule == 3)
    line.icons.emplace_back(QStringLiteral("security"), QStringLiteral("Full Control"));
  // Independent of the rule, so an unknown rule still shows who owns the book.
  if (!owner.isEmpty()) {
    line.icons.emplace_back(QStringLiteral("person"), QStringLiteral("Owner"));
    line.owner = owner;
  }
  return line;
}

QStringList splitAbTags(const QString& text) {
  static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"));
  // A run of separators counts as one: "a, b;;c" gives a, b and c. Trimming removes blanks at the
  // ends, which would otherwise yield empty tags. An empty text still gives one empty string, so
  // callers test for it first.
  return text.trimmed().split(separators);
}

// Off is an explicit "N" in a custom client and an empty value elsewhere. The menu's switches read
// both as off.
QString abSwitchValue(bridge::WindowContext& ctx, bool on) {
  if (on) return QStringLiteral("Y");
  return isCustomClient(ctx) ? QStringLiteral("N") : QString();
}

bool openableWebConsole(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// ---- the panel menu ---------------------------------------------------------------------

std::vector<std::shared_ptr<desktop::MenuEntryBase>> abPanelMenu(bridge::WindowContext& ctx) {
  models::AbModel* ab = abOf(ctx);
  if (!ab) return {};
  // Taken once, so all entries of one menu agree even if the book changes while it is open.
  const AbMenuFacts facts{ab->current().canWrite(), ab->legacyMode.value()};
  bridge::WindowContext* window = &ctx;
  // The sort and filter switches write to the store and only then touch a flag inside the model,
  // so they need to know whether it still exists.
  const QPointer<QObject> guard(ab);
  std::vector<std::shared_ptr<desktop::MenuEntryBase>> entries;
  for (const AbMenuId id : abMenuEntries(facts)) {
    switch (id) {
      case AbMenuId::addId:
        entries.push_back(panelEntry(translate(ctx, QStringLiteral("Add ID")),
                                     [window] { addIdToCurrentAbDialog(*window); }));
        break;
      case AbMenuId::addTag:
        entries.push_back(panelEntry(translate(ctx, QStringLiteral("Add Tag")),
                                     [window] { abAddTagDialog(*window); }));
        break;
      case AbMenuId::unselectAll:
        entries.push_back(panelEntry(translate(ctx, QStringLiteral("Unselect all tags")), [window] {
          // Looked up at the click, since the menu may have stood open for a while.
          if (auto* model = abOf(*window)) model->unsetSelectedTags();
        }));
        break;
      case AbMenuId::sortTags:
        entries.push_back(optionSwitch(ctx, translate(ctx, QStringLiteral("Sort tags")),
                                       kSortTagsKey, [window, ab, guard](bool on) {
                                         return storeSwitch(window, kSortTagsKey, on, &ab->sortTags,
                                                            guard);
                                       }));
        break;
      case AbMenuId::syncRecent:
        entries.push_back(optionSwitch(ctx,
                                       translate(ctx, QStringLiteral("Sync with recent sessions")),
                                       kSyncRecentKey, [window](bool on) -> bridge::Task<void> {
                                         // This option goes through the model's own setter and not
                                         // through storeSwitch. Without a model the task is
                                         // finished at once and nothing is stored.
                                         if (auto* model = abOf(*window))
                                           return model->setShouldAsync(on);
                                         return bridge::readyTask();
                                       }));
        break;
      case AbMenuId::intersection:
        entries.push_back(optionSwitch(
            ctx, translate(ctx, QStringLiteral("Filter by intersection")), kIntersectionKey,
            [window, ab, guard](bool on) {
              return storeSwitch(window, kIntersectionKey, on, &ab->filterByIntersection, guard);
            }));
        break;
      case AbMenuId::divider:
        entries.push_back(std::make_shared<desktop::MenuEntryDivider>());
        break;
      case AbMenuId::webConsole:
        entries.push_back(panelEntry(
            translate(ctx, QStringLiteral("ab_web_console_tip")),
            [window] { bridge::spawn(openWebConsole(*window), "open the web console"); }));
        break;
    }
  }
  return entries;
}

void showAbPanelMenu(bridge::WindowContext& ctx, QWidget* opener, QPoint globalPos) {
  if (!opener) return;
  // The list is empty without a model, and then no menu opens.
  const auto entries = abPanelMenu(ctx);
  if (entries.empty()) return;
  desktop::MenuConfig config;
  auto items = desktop::buildMenuItems(ctx, entries, config);
  // The menu's position is expressed relative to the window, so the global point is mapped into
  // the window first. The rectangle has no size, which makes the menu open from a point instead of
  // along an edge.
  QWidget* top = opener->window();
  const auto position = desktop::RelativeRect::fromRect(
      QRectF(top->mapFromGlobal(globalPos), QSizeF(0, 0)), QSizeF(top->size()));
  // Not awaited: this function returns while the menu is still open.
  bridge::spawn(desktop::showMenu(ctx, opener, std::move(items), position, 8), "address book menu");
}

// ---- the book drop-down ------------------------------------------------------------------

AbBookDropdown::AbBookDropdown(bridge::WindowContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("AbBookDropdown"));
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(48);
  look::setText(this, 14);
}

QSize AbBookDropdown::sizeHint() const { return {200, 48}; }

void AbBookDropdown::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  models::AbModel* ab = abOf(ctx_);
  // Read at each paint, and empty without a model. The drop-down does not listen for a new name
  // itself; the panel's rebuild replaces it when the current book changes.
  const QString name = ab ? ab->translatedName(ab->currentName.value()) : QString();
  const int arrow = 20;
  // Leaves 8 at both sides and the arrow's width at the right. At a width of 200 the text gets 164
  // pixels from x = 8, and the arrow starts at x = 172.
  const QRect textBox = rect().adjusted(8, 0, -8 - arrow, 0);
  p.setPen(textOf(ctx_));
  p.drawText(textBox, Qt::AlignCenter, displayLine(name, fontMetrics(), textBox.width()));
  p.drawPixmap(QPoint(width() - 8 - arrow, (height() - arrow) / 2),
               desktop::iconPixmap(QStringLiteral("arrow_drop_down"), textOf(ctx_), arrow,
                                   devicePixelRatioF()));
}

void AbBookDropdown::mouseReleaseEvent(QMouseEvent* event) {
  // Acts on release inside the widget, so a press can be called off by dragging away.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open();
}

void AbBookDropdown::open() {
  models::AbModel* ab = abOf(ctx_);
  // One popup at a time, and none when the current book is fixed by an option, because choose
  // would refuse the pick anyway.
  if (!ab || popup_ || isOptionFixed(ctx_, kCurrentAbKey)) return;
  // A child of the drop-down, so it goes with the drop-down when the panel is rebuilt. As a
  // Qt::Popup window it closes on a click outside.
  auto* popup = new QFrame(this, Qt::Popup);
  popup->setObjectName(QStringLiteral("AbBookPopup"));
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(popup);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(0);
  auto* search = new QLineEdit(popup);
  search->setObjectName(QStringLiteral("AbBookSearch"));
  search->setPlaceholderText(translate(ctx_, QStringLiteral("Search")));
  search->setFixedHeight(kAbSearchHeight);
  search->addAction(desktop::icon(QStringLiteral("search"), hintOf(ctx_), 16),
                    QLineEdit::LeadingPosition);
  column->addWidget(search);
  auto* list = new QListWidget(popup);
  list->setObjectName(QStringLiteral("AbBookList"));
  list->setFrameShape(QFrame::NoFrame);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QFont itemFont = list->font();
  itemFont.setPixelSize(14);
  int height = 0;
  for (const QString& name : abDropdownItems(ab->addressBookNames())) {
    auto* item = new QListWidgetItem(list);
    // The divider is a list row with no name stored in it; filter and the click handler both
    // recognise it by that.
    if (name.isEmpty()) {
      // The divider after the personal book.
      item->setFlags(Qt::NoItemFlags);
      item->setSizeHint(QSize(0, kAbDividerHeight));
      item->setBackground(look::theme(ctx_).colors.divider.isValid()
                              ? look::theme(ctx_).colors.divider
                              : QColor(0xE0, 0xE0, 0xE0));
      height += kAbDividerHeight;
      continue;
    }
    const QString shown = displayLine(ab->translatedName(name));
    item->setText(shown);
    item->setToolTip(plainToolTip(shown));
    // The row shows a translated, display-ready text, but choosing needs the name as the model
    // knows it, so that is stored alongside.
    item->setData(Qt::UserRole, name);
    item->setFont(itemFont);
    item->setSizeHint(QSize(0, kAbItemHeight));
    height += kAbItemHeight;
  }
  // The list grows with its rows up to six item heights and scrolls beyond that: with ten books it
  // is still six items high, plus 2.
  list->setFixedHeight(std::min(height, 6 * kAbItemHeight) + 2);
  column->addWidget(list);
  connect(search, &QLineEdit::textChanged, this, [this](const QString& text) { filter(text); });
  connect(list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    // A copy, not a reference into the item, because choose closes the popup that owns the item.
    const QString name = item->data(Qt::UserRole).toString();
    if (!name.isEmpty()) choose(name);
  });
  popup_ = popup;
  search_ = search;
  list_ = list;
  // As wide as the drop-down, but never below 200, to leave the names room.
  popup->setFixedWidth(std::max(width(), 200));
  // Under the drop-down (above it where the screen has no room below).
  if (height > 0) {
    desktop::placePopup(popup, QRect(mapToGlobal(QPoint(0, 0)), size()), this,
                        desktop::MenuSide::below);
  } else {
    desktop::placePopup(popup, QRect(mapToGlobal(QPoint(0, 0)), QSize(0, 0)), this);
  }
  popup->show();
  // Comes after show so that typing goes straight into the search field.
  search->setFocus(Qt::PopupFocusReason);
}

// Hides rows instead of removing them, so clearing the search brings the whole list back. Typing
// "AL" folds to "al", keeps "Alpha" and hides both "zeta" and the divider.
void AbBookDropdown::filter(const QString& text) {
  if (!list_) return;
  const QString folded = text.toLower();
  for (int row = 0; row < list_->count(); ++row) {
    QListWidgetItem* item = list_->item(row);
    const QString name = item->data(Qt::UserRole).toString();
    // The divider shows only over the whole list.
    item->setHidden(name.isEmpty() ? !folded.isEmpty() : !name.toLower().contains(folded));
  }
}

void AbBookDropdown::choose(const QString& name) {
  if (popup_) popup_->close();
  models::AbModel* ab = abOf(ctx_);
  // Asked again after the popup closes, since the model or the option may have changed while it
  // was open.
  if (!ab || isOptionFixed(ctx_, kCurrentAbKey)) return;
  // The switch and the saving of the choice run side by side; neither waits for the other.
  bridge::spawn(ab->setCurrentName(name), "choose an address book");
  bridge::spawn(ctx_.bind().setLocalUiOption(kCurrentAbKey, name), "store the address book");
}

// ---- the panel --------------------------------------------------------------------------------

AddressBook::AddressBook(bridge::WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("AddressBook"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  const auto ffi = models::globalFFI(ctx);
  // Without these models the panel stays empty: nothing is connected, so nothing can fill it
  // later.
  if (!ffi || !ffi->abModel || !ffi->userModel) return;
  models::AbModel& ab = *ffi->abModel;
  // These changes affect which widgets exist, so each leads to a full rebuild.
  auto again = [this] { schedule(); };
  connect(&ffi->userModel->userName, &ObservableNotifier::changed, this, again);
  connect(&ffi->userModel->networkError, &ObservableNotifier::changed, this, again);
  connect(&ab.currentName, &ObservableNotifier::changed, this, again);
  connect(&ab.addressBooks, &ObservableNotifier::changed, this, again);
  connect(&ab.legacyMode, &ObservableNotifier::changed, this, again);
  connect(&ab.sortTags, &ObservableNotifier::changed, this, again);
  connect(&hideAbTagsPanel(ctx), &ObservableNotifier::changed, this, again);
  // The mode only changes which peers match, and the chips stay as they are, so refreshing the
  // view is enough.
  connect(&ab.filterByIntersection, &ObservableNotifier::changed, this, [this] {
    if (view_) view_->refresh();
  });
  rebuild();
}

AddressBook::~AddressBook() = default;

std::vector<AddressBookTag*> AddressBook::chips() const {
  // Null while the tags are hidden and in the login and network states.
  if (!tagsPanel_) return {};
  const auto found = tagsPanel_->findChildren<AddressBookTag*>();
  return {found.begin(), found.end()};
}

// Rebuilds at once, inside the notification that called it, so three changes in a row mean three
// rebuilds.
void AddressBook::schedule() { rebuild(); }

// Listens to the observables of the book that is current now. Each rebuild calls this again, so
// the old connections go first; otherwise they would pile up and a book no longer shown would keep
// rebuilding the panel.
void AddressBook::followCurrentBook() {
  for (const auto& c : bookConnections_) disconnect(c);
  bookConnections_.clear();
  models::AbModel* ab = abOf(ctx_);
  if (!ab) return;
  models::BaseAb& book = ab->current();
  auto again = [this] { schedule(); };
  bookConnections_.push_back(connect(&book.tags, &ObservableNotifier::changed, this, again));
  bookConnections_.push_back(connect(&book.tagColors, &ObservableNotifier::changed, this, again));
  bookConnections_.push_back(connect(&book.abLoading, &ObservableNotifier::changed, this, again));
  // A rebuild here would replace the chip just clicked. The chips share the same selection, so
  // only the peers view needs telling.
  bookConnections_.push_back(
      connect(&book.selectedTags, &ObservableNotifier::changed, this, [this] {
        if (view_) view_->refresh();
      }));
}

// Replaces the whole body. The peers view is moved out before the old body is dropped, then the
// login state is tested, then the network error, and only after both is the current book laid out.
// The first two states return early and leave the view hidden under the panel.
void AddressBook::rebuild() {
  const auto ffi = models::globalFFI(ctx_);
  if (!ffi || !ffi->abModel || !ffi->userModel) return;
  models::AbModel& ab = *ffi->abModel;
  models::UserModel& user = *ffi->userModel;
  followCurrentBook();
  if (view_) {
    // The peers view outlives the rebuilds.
    view_->hide();
    // The view sits inside the old body and would be destroyed along with it.
    view_->setParent(this);
  }
  if (body_) {
    body_->hide();
    // Not deleted at once, because the change may come from a widget inside this body whose
    // handler is still running. It is hidden first so that the old and new bodies do not show
    // together.
    body_->deleteLater();
  }
  // These point to children of the old body. They stay null unless the panel state below sets them
  // again.
  tagsPanel_ = nullptr;
  dropdown_ = nullptr;
  permission_ = nullptr;
  more_ = nullptr;
  body_ = new QWidget(this);
  layout()->addWidget(body_);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  bridge::WindowContext* window = &ctx_;

  if (!user.isLogin()) {
    mode_ = QStringLiteral("login");
    auto* login = new QPushButton(translate(ctx_, QStringLiteral("Login")), body_);
    login->setObjectName(QStringLiteral("AbLogin"));
    look::styleButton(login, false);
    connect(login, &QPushButton::clicked, this,
            [window] { bridge::spawn(openLogin(*window), "login"); });
    column->addStretch(1);
    column->addWidget(login, 0, Qt::AlignCenter);
    column->addStretch(1);
    body_->show();
    return;
  }
  if (!user.networkError.value().isEmpty()) {
    mode_ = QStringLiteral("network");
    column->addWidget(netWorkErrorWidget(ctx_, user));
    body_->show();
    return;
  }
  mode_ = QStringLiteral("panel");
  models::BaseAb& book = ab.current();
  // The bar shows only while there is nothing else to look at; reloading a book that has peers or
  // tags keeps its content without it. A range of 0 to 0 makes the bar run without a percentage.
  if (book.abLoading.value() && book.peers->value().empty() && book.tags.value().isEmpty()) {
    auto* bar = new QProgressBar(body_);
    bar->setObjectName(QStringLiteral("AbLoading"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    column->addWidget(bar);
  }
  // The closures below may run after the book has been replaced, so they check it first.
  const QPointer<models::BaseAb> bookGuard(&book);
  column->addWidget(buildErrorBanner(
      ctx_,
      [bookGuard] {
        if (bookGuard) bookGuard->pullError.set(QString());
      },
      book.pullError, book.abLoading));
  column->addWidget(buildErrorBanner(
      ctx_,
      [bookGuard] {
        if (bookGuard) bookGuard->pushError.set(QString());
      },
      book.pushError, book.abLoading));

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  const bool legacy = ab.legacyMode.value();
  // With the tags hidden the whole side panel goes, drop-down, menu button and permission line
  // included, and the peers view takes the full row.
  if (!hideAbTagsPanel(ctx_).value()) {
    auto* panel = new QFrame(body_);
    tagsPanel_ = panel;
    panel->setObjectName(QStringLiteral("AbTagsPanel"));
    panel->setFixedWidth(200);
    panel->setStyleSheet(QStringLiteral("#AbTagsPanel{border:1px solid %1;border-radius:12px;}")
                             .arg(look::css(look::theme(ctx_).colorScheme.surface)));
    auto* panelColumn = new QVBoxLayout(panel);
    panelColumn->setContentsMargins(2, 2, 2, 2);
    panelColumn->setSpacing(0);
    // A legacy book has no choice of books, and a current name that is not in the list has no row
    // to choose.
    if (!legacy && ab.addressBookNames().contains(ab.currentName.value())) {
      dropdown_ = new AbBookDropdown(ctx_, panel);
      panelColumn->addWidget(dropdown_);
    }
    // The tag header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, legacy ? 8 : 0, legacy ? 8 : 0, 0);
    auto* tagsLabel = new QLabel(translate(ctx_, QStringLiteral("Tags")), panel);
    look::setText(tagsLabel, 14);
    header->addWidget(tagsLabel);
    header->addStretch(1);
    // Pointer down records where; the menu opens there.
    auto pressedAt = std::make_shared<QPoint>();
    // The click handler is not given a position. The press stores it in the shared point and the
    // click reads it there, which is why the point lives on the heap.
    auto* more = new HoverAction(
        ctx_, QStringLiteral("more_vert"), 16, QString(),
        bridge::whileAlive(
            this, [this, window, pressedAt] { showAbPanelMenu(*window, this, *pressedAt); }),
        panel);
    more->setObjectName(QStringLiteral("AbMore"));
    more->setOnTapDown([pressedAt](QPoint pos) { *pressedAt = pos; });
    more_ = more;
    header->addWidget(more);
    panelColumn->addLayout(header);
    // The tags.
    auto* scroll = new QScrollArea(panel);
    scroll->setObjectName(QStringLiteral("AbTags"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("AbTagGrid"));
    grid->setAutoFillBackground(false);
    grid->setStyleSheet(QStringLiteral("#AbTagGrid{background:transparent;}"));
    auto* flow = new FlowLayout(grid);
    flow->setContentsMargins(4, 4, 4, 4);
    QStringList tags = book.tags.value();
    // Sorts a copy, so the book keeps its own order. The comparison is by code unit and puts "Zoo"
    // before "alpha".
    if (ab.sortTags.value()) std::sort(tags.begin(), tags.end());
    // Added after the sorting so that it stays first whatever the tags are called.
    tags.prepend(QString::fromLatin1(models::kUntagged));
    const bool writable = book.canWrite();
    // The book owns its selection; the chips only look at it.
    std::shared_ptr<Observable<QStringList>> selected(std::shared_ptr<void>(), &book.selectedTags);
    for (const QString& tag : tags) {
      auto* chip = new AddressBookTag(
          ctx_, tag, selected,
          [selected, bookGuard, tag] {
            // Has to come before any use of `selected`, which would dangle without the book.
            if (!bookGuard) return;
            QStringList next = selected->value();
            if (next.contains(tag)) {
              next.removeAll(tag);
            } else {
              next.append(tag);
            }
            // Setting the list notifies the connection made in followCurrentBook, and that
            // refreshes the peers view.
            selected->set(std::move(next));
          },
          writable, grid);
      chip->setMaximumWidth(220);
      flow->addWidget(chip);
    }
    scroll->setWidget(grid);
    panelColumn->addWidget(scroll, 1);
    // The permission line.
    auto* permission = new QWidget(panel);
    permission->setObjectName(QStringLiteral("AbPermission"));
    auto* permissionRow = new QHBoxLayout(permission);
    permissionRow->setContentsMargins(8, 4, 8, 6);
    permissionRow->setSpacing(4);
    permissionRow->addStretch(1);
    // Only models::Ab carries a shared profile. Any other kind of book passes rule 0 and no owner,
    // which adds no icon.
    const auto* shared = dynamic_cast<const models::Ab*>(&book);
    const AbPermissionLine line =
        abPermissionLine(legacy, book.isPersonal(), shared ? shared->sharedProfile().rule : 0,
                         shared ? shared->sharedProfile().owner : QString());
    for (const auto& [icon, tip] : line.icons) {
      auto* label = new QLabel(permission);
      label->setObjectName(QStringLiteral("AbPermission:") + tip);
      label->setPixmap(desktop::iconPixmap(icon, hintOf(ctx_), 12, devicePixelRatioF()));
      label->setToolTip(translate(ctx_, tip));
      permissionRow->addWidget(label);
    }
    if (!line.owner.isEmpty()) {
      auto* owner = new QLabel(permission);
      owner->setObjectName(QStringLiteral("AbOwner"));
      look::setText(owner, 12);
      setOutsideLine(owner, QStringLiteral(": ") + line.owner);
      permissionRow->addWidget(owner);
    }
    if (!line.icons.empty()) {
      permission_ = permission;
      panelColumn->addWidget(permission);
    } else {
      // An owner always comes with an icon, so no icons means an empty line. It is in no layout
      // yet and can be deleted directly.
      delete permission;
    }
    row->addWidget(panel);
  }
  // Made the first time the panel state is reached and kept from then on; later rebuilds only move
  // it.
  if (!view_) {
    models::AbModel* model = &ab;
    const QPointer<QObject> guard(model);
    // Asks for the current book at each call, so one filter serves whichever book is chosen later.
    // If the model is gone every peer passes, and the dead pointer is not touched.
    PeerFilter filter = [model, guard](const Peer& peer) {
      if (!guard) return true;
      return hitTag(model->current().selectedTags.value(), peer.tags,
                    model->filterByIntersection.value());
    };
    view_ = new PeersView(ctx_, PeerTabIndex::ab, *ab.peersModel, std::move(filter));
  }
  // QWidget::setParent hides the widget, hence the show below once it is in the row.
  view_->setParent(body_);
  row->addWidget(view_, 1);
  view_->show();
  // The book or its selection may have changed since the view last filtered its peers.
  view_->refresh();
  column->addLayout(row, 1);
  body_->show();
}

}  // namespace tellmora::common
