/*
 * Shows one of four views, login button, network error, progress ring or the list-and-peers panel,
 * picked by rebuild() from the user and group models. Selection, search text and lists live in the
 * GroupModel: clicks and typing write there, and its change notifications come back to reload the
 * entries and refresh the peers. The row model copies names and kinds into a flat list but works
 * out selection and "Me" when asked, and the delegate paints from those roles. A change that keeps
 * the same view refreshes it in place; a change of view replaces the whole widget tree and its
 * pointers.
 */
#include "common/widgets/my_group/my_group.h"

#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/helpers.h"
#include "common/plain_text.h"
#include "common/theme_colors.h"
#include "common/translate.h"
#include "common/widgets/banners.h"
#include "common/widgets/dialog.h"
#include "common/widgets/login.h"
#include "common/widgets/peers_view/peers_view.h"
#include "common/widgets/widget_look.h"
#include "desktop/widgets/icons.h"
#include "models/group_model.h"
#include "models/model.h"
#include "models/user_model.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace tellmora::common {

namespace {

// Falls back to a mid grey when the theme leaves the hint colour unset, so icons are not tinted
// with an invalid colour.
QColor hintOf(bridge::WindowContext& ctx) {
  const QColor hint = look::theme(ctx).hintColor;
  return hint.isValid() ? hint : QColor(0x9E, 0x9E, 0x9E);
}

// The dialog's answer is dropped on purpose: the panel notices a login through the userName
// notification, which runs rebuild(). The task refers to the window context and not to the panel,
// so the login button may be deleted while the dialog is still finishing.
bridge::Task<void> openLogin(bridge::WindowContext& ctx) {
  bridge::Task<std::optional<bool>> dialog = loginDialog(ctx);
  (void)co_await std::move(dialog);
}

bool containsFolded(const QString& name, const QString& search) {
  return search.isEmpty() || name.toLower().contains(search.toLower());
}

}  // namespace

QString avatarLetter(const QString& name) {
  if (name.isEmpty()) return {};
  // Cutting by grapheme keeps what reads as one letter together: "e" plus a combining accent is
  // two UTF-16 units, and taking one unit would lose the accent. If no boundary is found the
  // result is -1, and one unit is taken instead.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
  const qsizetype end = finder.toNextBoundary();
  return name.left(end > 0 ? end : 1).toUpper();
}

QColor avatarColor(const QString& name) { return str2color(name, 175); }

std::vector<GroupEntry> groupEntries(const QStringList& deviceGroups, const QStringList& users,
                                     const QString& searchText) {
  // Row numbers in the list are positions in this vector. A device group and a user of the same
  // name both stay, told apart only by the flag.
  std::vector<GroupEntry> entries;
  for (const QString& name : deviceGroups) {
    if (containsFolded(name, searchText)) entries.push_back({true, name});
  }
  for (const QString& name : users) {
    if (containsFolded(name, searchText)) entries.push_back({false, name});
  }
  return entries;
}

void tapGroupEntry(models::GroupModel& model, const GroupEntry& entry) {
  // The kind first: a same-named entry of the other kind then clears too.
  model.isSelectedDeviceGroup.set(entry.isDeviceGroup);
  // The name is compared with the old selection after the kind has changed. With the user "Lab"
  // selected, a tap on the device group "Lab" sets the kind to true, finds the same name and
  // clears it; one more tap selects the group.
  model.selectedAccessibleItemName.set(
      model.selectedAccessibleItemName.value() == entry.name ? QString() : entry.name);
}

void searchGroupEntries(models::GroupModel& model, const QString& text) {
  // Dropping the selection keeps an entry that the search hides from narrowing the peers further:
  // with "Office" selected and "lab" typed, its row is gone and could not be tapped off.
  model.searchAccessibleItemNameText.set(text);
  model.selectedAccessibleItemName.set(QString());
}

// ---- the left list ------------------------------------------------------------------------

GroupEntryModel::GroupEntryModel(bridge::WindowContext& ctx, models::GroupModel& model,
                                 QObject* parent)
    : QAbstractListModel(parent), ctx_(ctx), model_(model) {
  reload();
}

// Takes a fresh copy of the names from the model. It also runs when only the selection changed:
// the entries are then the same, but the reset makes the view ask for selectedRole again and
// repaint.
void GroupEntryModel::reload() {
  QStringList groups;
  for (const auto& group : model_.deviceGroups.value()) groups << group.name;
  QStringList users;
  for (const auto& user : model_.users.value()) users << user.name;
  // The entries may change only between these two calls, because the view drops its old indexes on
  // a reset.
  beginResetModel();
  entries_ = groupEntries(groups, users, model_.searchAccessibleItemNameText.value());
  endResetModel();
}

int GroupEntryModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant GroupEntryModel::data(const QModelIndex& index, int role) const {
  // An index kept from before a reload can point past the end of a list that a search has
  // shortened.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const GroupEntry& entry = entries_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return entry.name;
    case kindRole:
      return entry.isDeviceGroup;
    case selectedRole:
      // Both kind and name must match, or selecting the user "Lab" would light up the device group
      // "Lab" as well.
      return model_.isSelectedDeviceGroup.value() == entry.isDeviceGroup &&
             model_.selectedAccessibleItemName.value() == entry.name;
    case meRole: {
      if (entry.isDeviceGroup) return false;
      const auto ffi = models::globalFFI(ctx_);
      // The check for an empty name keeps a nameless entry from counting as the own one while
      // userName is empty too.
      return ffi && ffi->userModel && !entry.name.isEmpty() &&
             ffi->userModel->userName.value() == entry.name;
    }
    default:
      return {};
  }
}

GroupEntryDelegate::GroupEntryDelegate(bridge::WindowContext& ctx, QObject* parent)
    : QStyledItemDelegate(parent), ctx_(ctx) {}

QSize GroupEntryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width(), kRowHeight};
}

void GroupEntryDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const ThemeData& theme = look::theme(ctx_);
  // The view hands the same painter to row after row, so pen, brush, font and render hint are put
  // back by the restore() at the end.
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const QRect row = option.rect;
  if (index.data(GroupEntryModel::selectedRole).toBool()) {
    const QColor highlight =
        theme.colors.highlight.isValid() ? theme.colors.highlight : QColor(0xE0, 0xE0, 0xE0);
    p->fillRect(row, highlight);
  }
  const QString name = index.data(Qt::DisplayRole).toString();
  const int mid = row.center().y();
  int x = row.left() + 8;
  if (index.data(GroupEntryModel::kindRole).toBool()) {
    // The 16 pixel icon is centred in the 20 pixel avatar slot, hence 2 pixels in from x and 8
    // above the middle.
    p->drawPixmap(QPoint(x + 2, mid - 8),
                  desktop::iconPixmap(QStringLiteral("device_group"), hintOf(ctx_), 16));
  } else {
    const QRectF circle(x, mid - kAvatarSize / 2.0, kAvatarSize, kAvatarSize);
    p->setPen(Qt::NoPen);
    p->setBrush(avatarColor(name));
    p->drawEllipse(circle);
    QFont letterFont = option.font;
    letterFont.setPixelSize(12);
    p->setFont(letterFont);
    p->setPen(Qt::white);
    p->drawText(circle, Qt::AlignCenter, avatarLetter(name));
  }
  // Both kinds move on by the same 28 pixels, so group and user names line up.
  x += kAvatarSize + 8;
  QFont font = option.font;
  font.setPixelSize(14);
  p->setFont(font);
  const QColor text = look::textInk(theme, theme.text.titleSmall);
  p->setPen(text);
  const bool me = index.data(GroupEntryModel::meRole).toBool();
  const QFontMetrics metrics(font);
  const int badgeWidth = me ? metrics.horizontalAdvance(QStringLiteral("Me")) + 10 : 0;
  // Space left for the name. In a row from 0 to 147, x is 36 and the room is 147 - 8 - 36 = 103;
  // an own entry with a 30 pixel badge loses 36 more and keeps 67. The lower bound of 0 covers
  // rows narrower than their fixed parts.
  const int room = std::max(0, row.right() - 8 - x - (me ? badgeWidth + 6 : 0));
  const QString shown = displayLine(name, metrics, room);
  p->drawText(QRect(x, row.top(), room, row.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
  if (me) {
    // Placed after the text as shown, not after the full name, so the badge follows a shortened
    // name closely.
    const QRect badge(x + metrics.horizontalAdvance(shown) + 6, mid - 9, badgeWidth, 18);
    p->setPen(Qt::NoPen);
    p->setBrush(theme.colors.meBadge.isValid() ? theme.colors.meBadge
                                               : QColor::fromRgba(kGreenColor));
    p->drawRoundedRect(badge, 5, 5);
    QFont small = font;
    small.setPixelSize(11);
    p->setFont(small);
    p->setPen(Qt::white);
    p->drawText(badge, Qt::AlignCenter, QStringLiteral("Me"));
  }
  // A thin divider under every entry.
  p->setPen(
      QPen(theme.colors.divider.isValid() ? theme.colors.divider : QColor(0xE0, 0xE0, 0xE0), 1));
  // bottom() is the last pixel line inside the row, so the next row's highlight does not paint
  // over it; drawn last, it also shows on a selected row.
  p->drawLine(row.left(), row.bottom(), row.right(), row.bottom());
  p->restore();
}

// ---- the panel --------------------------------------------------------------------------------

MyGroup::MyGroup(bridge::WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("MyGroup"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  const auto ffi = models::globalFFI(ctx);
  // Without the models nothing is connected and nothing is built: mode() stays empty, the
  // accessors return null, and no later change wakes this panel.
  if (!ffi || !ffi->groupModel || !ffi->userModel) return;
  models::GroupModel& group = *ffi->groupModel;
  auto again = [this] { rebuild(); };
  connect(&ffi->userModel->userName, &ObservableNotifier::changed, this, again);
  connect(&ffi->userModel->networkError, &ObservableNotifier::changed, this, again);
  connect(&group.groupLoading, &ObservableNotifier::changed, this, again);
  connect(&group.deviceGroups, &ObservableNotifier::changed, this, again);
  connect(&group.users, &ObservableNotifier::changed, this, again);
  // Selection and search text cannot change which view shows, so these skip rebuild(). The
  // pointers are null in every view but the panel.
  auto reselect = [this] {
    if (entries_) entries_->reload();
    if (view_) view_->refresh();
  };
  connect(&group.isSelectedDeviceGroup, &ObservableNotifier::changed, this, reselect);
  connect(&group.selectedAccessibleItemName, &ObservableNotifier::changed, this, reselect);
  connect(&group.searchAccessibleItemNameText, &ObservableNotifier::changed, this, reselect);
  rebuild();
}

MyGroup::~MyGroup() = default;

void MyGroup::schedule() { rebuild(); }

void MyGroup::rebuild() {
  const auto ffi = models::globalFFI(ctx_);
  if (!ffi || !ffi->groupModel || !ffi->userModel) return;
  models::GroupModel& group = *ffi->groupModel;
  models::UserModel& user = *ffi->userModel;
  QString mode;
  // The order of the tests decides: logged out wins even when the lists are filled, and a network
  // error wins over loading.
  if (!user.isLogin()) {
    mode = QStringLiteral("login");
  } else if (!user.networkError.value().isEmpty()) {
    mode = QStringLiteral("network");
  } else if (group.groupLoading.value() && group.deviceGroups.value().empty() &&
             group.users.value().empty() && group.peers->value().empty()) {
    // The ring is only for a load with nothing to show yet. Once groups, users or peers are there,
    // a later load leaves the panel up.
    mode = QStringLiteral("progress");
  } else {
    mode = QStringLiteral("panel");
  }
  // Keeping the widgets when the view stays the same preserves the search field with its cursor
  // and focus while new lists arrive.
  if (mode == mode_ && shown_) {
    if (entries_) entries_->reload();
    if (view_) view_->refresh();
    return;
  }
  mode_ = mode;
  if (shown_) {
    // Deletion waits for the event loop, so a child whose own signal led here is not destroyed
    // while it runs. Hiding at once takes the old view out of the layout until then.
    shown_->hide();
    shown_->deleteLater();
  }
  // These point into the tree just given up; only the panel branch sets them again.
  search_ = nullptr;
  list_ = nullptr;
  entries_ = nullptr;
  view_ = nullptr;
  shown_ = new QWidget(this);
  layout()->addWidget(shown_);
  auto* column = new QVBoxLayout(shown_);
  column->setContentsMargins(0, 0, 0, 0);
  bridge::WindowContext* window = &ctx_;

  if (mode == QLatin1String("login")) {
    auto* login = new QPushButton(translate(ctx_, QStringLiteral("Login")), shown_);
    login->setObjectName(QStringLiteral("GroupLogin"));
    look::styleButton(login, false);
    connect(login, &QPushButton::clicked, this,
            [window] { bridge::spawn(openLogin(*window), "login"); });
    column->addStretch(1);
    column->addWidget(login, 0, Qt::AlignCenter);
    column->addStretch(1);
  } else if (mode == QLatin1String("network")) {
    column->addWidget(netWorkErrorWidget(ctx_, user));
  } else if (mode == QLatin1String("progress")) {
    column->addStretch(1);
    column->addWidget(new ProgressRing(ctx_, 36, shown_), 0, Qt::AlignCenter);
    column->addStretch(1);
  } else {
    column->addWidget(buildErrorBanner(
        ctx_,
        [window] {
          if (const auto f = models::globalFFI(*window); f && f->groupModel)
            f->groupModel->groupLoadError.set(QString());
        },
        group.groupLoadError, group.groupLoading));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* left = new QFrame(shown_);
    left->setObjectName(QStringLiteral("GroupList"));
    left->setFixedWidth(150);
    const QColor border = look::theme(ctx_).colorScheme.surface;
    // The id selector limits the border to this frame. A bare declaration would pass down to the
    // list and the search field inside it.
    left->setStyleSheet(QStringLiteral("#GroupList{border:1px solid %1;border-radius:8px;}")
                            .arg(look::css(border)));
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(1, 1, 1, 1);
    leftColumn->setSpacing(0);
    search_ = new QLineEdit(left);
    search_->setObjectName(QStringLiteral("GroupSearch"));
    search_->setFrame(false);
    search_->setPlaceholderText(translate(ctx_, QStringLiteral("Search")));
    search_->addAction(desktop::icon(QStringLiteral("search"), hintOf(ctx_), 16),
                       QLineEdit::LeadingPosition);
    // Brings back the search text when the panel returns after another view. setText() does not
    // emit textEdited, so the handler below runs for typing only and the stored selection
    // survives.
    search_->setText(group.searchAccessibleItemNameText.value());
    search_->setStyleSheet(
        QStringLiteral("QLineEdit{border:none;background:transparent;padding:6px 2px;}"));
    connect(search_, &QLineEdit::textEdited, this, [window](const QString& text) {
      if (const auto f = models::globalFFI(*window); f && f->groupModel)
        searchGroupEntries(*f->groupModel, text);
    });
    leftColumn->addWidget(search_);
    list_ = new QListView(left);
    list_->setObjectName(QStringLiteral("GroupEntries"));
    list_->setFrameShape(QFrame::NoFrame);
    // Qt's own selection is off because the selected entry lives in the GroupModel and is painted
    // through selectedRole.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setMouseTracking(true);
    list_->setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
    // Neither setModel() nor setItemDelegate() takes ownership, so the list is made parent of both
    // and they go with it.
    entries_ = new GroupEntryModel(ctx_, group, list_);
    list_->setModel(entries_);
    list_->setItemDelegate(new GroupEntryDelegate(ctx_, list_));
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
      const auto f = models::globalFFI(ctx_);
      if (!f || !f->groupModel || !entries_ || index.row() >= entries_->rowCount()) return;
      // A copy, not a reference: tapGroupEntry() first sets the kind, which can reload entries_
      // and free the vector while the name is still to be read.
      const GroupEntry entry = entries_->entries()[static_cast<std::size_t>(index.row())];
      tapGroupEntry(*f->groupModel, entry);
    });
    leftColumn->addWidget(list_, 1);
    row->addWidget(left);
    // The peers narrowed by the selection and the search.
    models::GroupModel* model = &group;
    // The filter may outlive the model, so the raw pointer is used only after the guard; with the
    // model gone every peer passes. It captures no state but reads it on each call, which is why
    // refresh() is enough after a selection or search change.
    PeerFilter filter = [model, guard = QPointer<QObject>(model)](const Peer& peer) {
      if (!guard) return true;
      GroupFilterState state;
      state.searchText = model->searchAccessibleItemNameText.value();
      state.selectedName = model->selectedAccessibleItemName.value();
      state.isSelectedDeviceGroup = model->isSelectedDeviceGroup.value();
      // The name lists are copied for each peer tested, so this is done only while there is a
      // search text.
      if (!state.searchText.isEmpty()) {
        for (const auto& u : model->users.value()) state.userNames << u.name;
        for (const auto& g : model->deviceGroups.value()) state.deviceGroupNames << g.name;
      }
      return groupFilter(peer, state);
    };
    view_ = new PeersView(ctx_, PeerTabIndex::group, *group.peersModel, std::move(filter), shown_);
    row->addWidget(view_, 1);
    column->addLayout(row, 1);
  }
  shown_->show();
}

}  // namespace tellmora::common
