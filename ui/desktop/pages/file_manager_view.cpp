/*
 * Builds one side's pane of a two-sided file browser, with a platform badge, a location bar, tool
 * buttons and the file list. The controller holds the directory, options and selection, and its
 * change signals drive rebuildLocation and updateActions, so handlers change the controller and
 * let the signals redraw. The location bar shows either crumbs or a text field, and location_.mode
 * decides which; code that changes the mode calls rebuildLocation afterwards. Menus, dialogs and
 * directory reads finish later, so their callbacks are tied to the pane's lifetime and hub_ is
 * tested before it is used.
 */
#include "desktop/pages/file_manager_view.h"

#include "bridge/alive.h"
#include "bridge/or_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/widgets/banners.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/msg_box.h"
#include "desktop/pages/delayed_tooltips.h"
#include "desktop/pages/file_list.h"
#include "desktop/widgets/icons.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "models/model.h"
#include "utils/path_util.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace tellmora::desktop {

using bridge::Task;

namespace {

QString text(bridge::WindowContext& ctx, const char* key) {
  return common::translate(ctx, QString::fromUtf8(key));
}

// "assets/<name>.svg" in one colour, turned by quarter turns.
QIcon svgIcon(const QString& name, const QColor& color, int quarterTurns = 0, int size = 20) {
  // Drawn at twice the asked size: size 20 gives a 40 by 40 pixmap. The pixel ratio of 2 is set
  // only after painting, so the painter works in raw pixels from 0 to 40 while the finished icon
  // still counts as 20 wide and stays sharp on dense screens.
  QPixmap pixmap(size * 2, size * 2);
  pixmap.fill(Qt::transparent);
  {
    QPainter p(&pixmap);
    // The rotation is wrapped in two shifts so that it turns about the centre, which is (size,
    // size) in a pixmap of twice that size. Quarter turns run clockwise, so 2 is half a turn and 3
    // is 270 degrees.
    p.translate(size, size);
    p.rotate(90.0 * quarterTurns);
    p.translate(-size, -size);
    QSvgRenderer(QStringLiteral(":/assets/") + name + QStringLiteral(".svg"))
        .render(&p, QRectF(0, 0, size * 2, size * 2));
    p.resetTransform();
    // SourceIn keeps the drawn shape's alpha and replaces its colour, so the SVG's own colours
    // don't matter. A translucent colour scales the shape's alpha as well, which is how the dimmed
    // icons are made.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), color);
  }
  pixmap.setDevicePixelRatio(2);
  return QIcon(pixmap);
}

// Dynamic properties that let readTheme redraw a button's icon without a table of buttons. A
// button that lacks the first one is left alone there.
constexpr char kIconProperty[] = "paneIcon";
constexpr char kTurnsProperty[] = "paneIconTurns";

QToolButton* toolButton(bridge::WindowContext& ctx, const char* tip, const QString& icon, int turns,
                        QWidget* parent) {
  auto* b = new QToolButton(parent);
  // The untranslated key serves as the object name, so a lookup by name works in whatever language
  // the tooltip is shown.
  b->setObjectName(QString::fromUtf8(tip));
  b->setToolTip(text(ctx, tip));
  b->setAutoRaise(true);
  // What readTheme tints again when the theme switches.
  b->setProperty(kIconProperty, icon);
  b->setProperty(kTurnsProperty, turns);
  b->setIcon(svgIcon(icon, MyTheme::of(ctx).theme().colorScheme.onSurface, turns));
  b->setIconSize(QSize(20, 20));
  return b;
}

}  // namespace

// Builds the three rows and the list first, then connects the signals, and fills in colours,
// crumbs and button states last, because readTheme, rebuildLocation and updateActions use the
// widgets made above without checking them.
FileManagerView::FileManagerView(bridge::WindowContext& ctx, models::FileController& controller,
                                 models::FFI& hub, QWidget* parent)
    : QWidget(parent), ctx_(ctx), controller_(controller), hub_(&hub) {
  setObjectName(isLocal() ? QStringLiteral("LocalPane") : QStringLiteral("RemotePane"));
  setToolTipDuration(-1);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 0);
  column->setSpacing(6);

  // First row: badge and side name.
  auto* first = new QHBoxLayout;
  badge_ = new QLabel(this);
  badge_->setObjectName(QStringLiteral("PlatformBadge"));
  badge_->setFixedSize(50, 50);
  badge_->setAlignment(Qt::AlignCenter);
  // The badge paints its palette's Window colour, which readTheme sets. Without auto fill that
  // colour would not show.
  badge_->setAutoFillBackground(true);
  // A spinner until the side's platform is known.
  auto* spinner = new common::ProgressRing(ctx_, 26, badge_);
  spinner->setObjectName(QStringLiteral("PlatformSpinner"));
  spinner->move((badge_->width() - spinner->width()) / 2,
                (badge_->height() - spinner->height()) / 2);
  first->addWidget(badge_);
  first->addSpacing(8);
  auto* name =
      new QLabel(isLocal() ? text(ctx_, "Local Computer") : text(ctx_, "Remote Computer"), this);
  name->setObjectName(QStringLiteral("SideName"));
  first->addWidget(name, 1);
  column->addLayout(first);

  // Second row: navigation and the location bar.
  auto* second = new QHBoxLayout;
  second->setSpacing(2);
  auto* back = toolButton(ctx_, "Back", QStringLiteral("arrow"), 2, this);
  connect(back, &QToolButton::clicked, this, [this] {
    // The selection is emptied before the move starts, so items of the directory being left can't
    // be sent or deleted from the next one.
    controller_.selectedItems().clear();
    bridge::spawn(controller_.goBack(), "goBack");
  });
  auto* parentDir = toolButton(ctx_, "Parent directory", QStringLiteral("arrow"), 3, this);
  connect(parentDir, &QToolButton::clicked, this, [this] {
    controller_.selectedItems().clear();
    bridge::spawn(controller_.goToParentDirectory(), "goToParentDirectory");
  });
  second->addWidget(back);
  second->addWidget(parentDir);
  locationRow_ = new QWidget(this);
  locationRow_->setObjectName(QStringLiteral("LocationBar"));
  locationRow_->setAutoFillBackground(true);
  locationRow_->setFixedHeight(32);
  locationRow_->installEventFilter(this);
  auto* bar = new QHBoxLayout(locationRow_);
  bar->setContentsMargins(4, 0, 0, 0);
  bar->setSpacing(0);
  locationStack_ = new QStackedWidget(locationRow_);
  crumbScroll_ = new QScrollArea(locationStack_);
  crumbScroll_->setFrameShape(QFrame::NoFrame);
  crumbScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  crumbScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  crumbScroll_->setWidgetResizable(true);
  // Mouse and wheel events of a scroll area arrive at its viewport, so the filter goes there and
  // not on the scroll area itself.
  crumbScroll_->viewport()->installEventFilter(this);
  crumbScroll_->viewport()->setAutoFillBackground(false);
  crumbs_ = new QWidget;
  crumbs_->setObjectName(QStringLiteral("CrumbRow"));
  new QHBoxLayout(crumbs_);
  crumbs_->layout()->setContentsMargins(0, 0, 0, 0);
  crumbs_->layout()->setSpacing(0);
  // setWidget takes ownership of the crumb row and turns its auto fill on, so the call that turns
  // it off has to come afterwards. The layout is already in place because a scroll area expects it
  // before setWidget.
  crumbScroll_->setWidget(crumbs_);
  // The scroll area fills what it holds with the default palette; the bar's
  // own card colour shows through instead.
  crumbs_->setAutoFillBackground(false);
  auto* crumbHolder = new QWidget(locationStack_);
  auto* holderRow = new QHBoxLayout(crumbHolder);
  holderRow->setContentsMargins(0, 0, 0, 0);
  holderRow->addWidget(crumbScroll_, 1);
  auto* dropDown = toolButton(ctx_, "", QStringLiteral("chevron_down"), 0, crumbHolder);
  dropDown->setObjectName(QStringLiteral("DriveDropDown"));
  dropDown->setToolTip(QString());
  dropDown->setFixedSize(27, 27);
  connect(dropDown, &QToolButton::clicked, this,
          [this] { bridge::spawn(openDriveMenu(), "drive menu"); });
  holderRow->addWidget(dropDown);
  // The path or search field behind its prefix icon. The icon's strip stays
  // tappable while the field fills the rest of the bar.
  auto* fieldHolder = new QWidget(locationStack_);
  auto* fieldRow = new QHBoxLayout(fieldHolder);
  fieldRow->setContentsMargins(0, 0, 0, 0);
  fieldRow->setSpacing(4);
  prefix_ = new QLabel(fieldHolder);
  prefix_->setObjectName(QStringLiteral("LocationPrefix"));
  prefix_->setFixedSize(24, 32);
  prefix_->setAlignment(Qt::AlignCenter);
  prefix_->setCursor(Qt::PointingHandCursor);
  prefix_->installEventFilter(this);
  fieldRow->addWidget(prefix_);
  field_ = new QLineEdit(fieldHolder);
  field_->setObjectName(QStringLiteral("LocationField"));
  field_->setFrame(false);
  field_->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; }"));
  fieldRow->addWidget(field_, 1);
  field_->installEventFilter(this);
  // textEdited fires for the user's typing but not for setText, so rebuildLocation can fill the
  // field without starting a search.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (location_.mode == LocationStatus::fileSearchBar) onSearchText(text);
  });
  connect(field_, &QLineEdit::returnPressed, this, [this] { submitLocation(); });
  // The order matters: rebuildLocation picks the page by index, 0 for the crumbs and 1 for the
  // field.
  locationStack_->addWidget(crumbHolder);
  locationStack_->addWidget(fieldHolder);
  bar->addWidget(locationStack_, 1);
  second->addWidget(locationRow_, 1);
  search_ = toolButton(ctx_, "Search", QStringLiteral("search"), 0, this);
  connect(search_, &QToolButton::clicked, this, [this] { pressSearchButton(); });
  second->addWidget(search_);
  auto* refresh = toolButton(ctx_, "Refresh File", QStringLiteral("refresh"), 0, this);
  connect(refresh, &QToolButton::clicked, this,
          [this] { bridge::spawn(controller_.refresh(), "refresh"); });
  second->addWidget(refresh);
  column->addLayout(second);

  // Third row: tools, and the transfer button at the inner edge.
  auto* third = new QHBoxLayout;
  third->setContentsMargins(0, 8, 0, 0);
  auto* home = toolButton(ctx_, "Home", QStringLiteral("home"), 0, this);
  connect(home, &QToolButton::clicked, this,
          [this] { bridge::spawn(controller_.goToHomeDirectory(), "home"); });
  auto* create = toolButton(ctx_, "Create Folder", QStringLiteral("folder_new"), 0, this);
  connect(create, &QToolButton::clicked, this, [this] { openCreateFolderDialog(); });
  delete_ = toolButton(ctx_, "Delete", QStringLiteral("trash"), 0, this);
  connect(delete_, &QToolButton::clicked, this, [this] {
    // Checked again at the click, against the selection as it is now, by the same test
    // updateActions uses to enable the button.
    if (!selectionActionsEnabled(controller_.selectedItems())) return;
    bridge::then<void>(
        controller_.removeAction(controller_.selectedItems()), this,
        [this](Task<void> done) {
          showActionFailure(ctx_, controller_, "removeAction", std::move(done));
          controller_.selectedItems().clear();
        },
        "removeAction");
  });
  more_ = toolButton(ctx_, "More", QStringLiteral("dots"), 0, this);
  more_->installEventFilter(this);
  connect(more_, &QToolButton::clicked, this, [this] {
    // Where the pointer went down; a click without one opens below the button.
    openMoreMenu(morePressedAt_.value_or(more_->mapToGlobal(QPoint(0, more_->height()))));
    // Forgotten after use. Otherwise a later click from the keyboard would open the menu at the
    // old pointer position instead of below the button.
    morePressedAt_.reset();
  });
  transfer_ = new QPushButton(this);
  transfer_->setObjectName(QStringLiteral("TransferButton"));
  transfer_->setText(isLocal() ? text(ctx_, "Send") : text(ctx_, "Receive"));
  // Send and Receive mirror each other: the local side shows the arrow unturned after its text,
  // the remote side shows it turned by 180 degrees before the text.
  transfer_->setIcon(svgIcon(QStringLiteral("arrow"), Qt::white, isLocal() ? 0 : 2));
  transfer_->setLayoutDirection(isLocal() ? Qt::RightToLeft : Qt::LeftToRight);
  transfer_->setFlat(true);
  transfer_->setFixedHeight(32);
  connect(transfer_, &QPushButton::clicked, this, [this] { sendSelection(); });
  QWidget* tools[] = {home, create, delete_, more_};
  if (isLocal()) {
    for (QWidget* t : tools) third->addWidget(t);
    third->addStretch(1);
    third->addWidget(transfer_);
  } else {
    third->addWidget(transfer_);
    third->addStretch(1);
    for (QWidget* t : tools) third->addWidget(t);
  }
  column->addLayout(third);

  list_ = new FileList(ctx_, controller_, this);
  // A callback rather than a value, so the list gets the peer's version as it stands when it asks,
  // and an empty string once hub_ is gone.
  list_->peerVersion = [this] { return hub_ ? hub_->ffiModel->peerInfo().version : QString(); };
  column->addWidget(list_, 1);

  connect(&controller_.directory, &ObservableNotifier::changed, this, [this] {
    rebuildLocation();
    // 200 ms later the crumb row scrolls to its end (200 ms, ease out).
    scrollRun_.cancel();
    scrollLater_ = ctx_.clock().singleShot(200, this, [this] {
      // The crumbs may have been hidden during the wait, by a switch to the text field or by a
      // path without crumbs.
      if (!crumbScroll_->isVisible()) return;
      const int from = crumbScroll_->horizontalScrollBar()->value();
      const qint64 start = ctx_.clock().nowMs();
      // The position follows from the time elapsed, not from the number of ticks, so a late tick
      // still lands where it should. The maximum is read anew each time because the row's width
      // can change while it scrolls. With a duration of 200 ms and punctual ticks, the one at 208
      // ms is the last, being the first multiple of 16 not below 200.
      scrollRun_ = ctx_.clock().periodic(16, this, [this, from, start] {
        QScrollBar* h = crumbScroll_->horizontalScrollBar();
        const qint64 elapsed = ctx_.clock().nowMs() - start;
        h->setValue(crumbScrollAt(from, h->maximum(), elapsed));
        if (elapsed >= kCrumbScrollMs) scrollRun_.cancel();
      });
    });
  });
  connect(&controller_.options, &ObservableNotifier::changed, this, [this] { rebuildLocation(); });
  connect(&MyTheme::of(ctx_), &MyTheme::changed, this, [this] {
    // readTheme comes first because it gives the search button its stored search icon again.
    // rebuildLocation then puts the close icon back if the bar is in one of the field modes, and
    // recolours the crumbs, which readTheme skips.
    readTheme();
    rebuildLocation();
    updateActions();
  });
  readTheme();
  connect(&controller_.selectedItems(), &ObservableNotifier::changed, this,
          [this] { updateActions(); });
  rebuildLocation();
  updateActions();
  // Tooltips after 500 ms: the tool buttons' and each row's name.
  auto* tips = new DelayedToolTips(ctx_.clock(), 500, this);
  // This covers the buttons that exist now. Crumbs built later are not watched, and they are given
  // no tooltip.
  for (QAbstractButton* b : findChildren<QAbstractButton*>()) tips->watch(b);
  tips->watch(list_->view());
  bridge::spawn(askPlatform(), "sessionGetPlatform");
}

FileManagerView::~FileManagerView() = default;

// Swaps the badge's spinner for the platform's picture once the session answers. The request is
// wrapped in alive because the lines after the wait use badge_. An empty answer leaves the spinner
// in place.
Task<void> FileManagerView::askPlatform() {
  Task<QString> asked =
      bridge::alive(this, ctx_.bind().sessionGetPlatform(controller_.sessionId(), !isLocal()));
  const QString platform = co_await std::move(asked);
  if (platform.isEmpty()) co_return;
  // Once the spinner is deleted readTheme no longer finds it by name and skips its colour. If
  // there is none, deleting null does nothing.
  delete badge_->findChild<common::ProgressRing*>(QStringLiteral("PlatformSpinner"));
  auto* image = common::getPlatformImage(platform, 32);
  image->setParent(badge_);
  image->move((badge_->width() - image->width()) / 2, (badge_->height() - image->height()) / 2);
  // A child added to a widget that is already visible stays hidden until it is shown explicitly.
  image->show();
}

void FileManagerView::readTheme() {
  const auto& theme = MyTheme::of(ctx_).theme();
  QPalette badgePalette = badge_->palette();
  badgePalette.setColor(QPalette::Window, theme.primaryColor);
  badgePalette.setColor(QPalette::WindowText, theme.tabLabelColor);
  badge_->setPalette(badgePalette);
  if (auto* spinner = badge_->findChild<common::ProgressRing*>(QStringLiteral("PlatformSpinner")))
    spinner->setColor(theme.tabLabelColor);
  QPalette barPalette = locationRow_->palette();
  barPalette.setColor(QPalette::Window, theme.cardColor);
  locationRow_->setPalette(barPalette);
  // The search is recursive and so meets the crumb buttons too. They carry no icon property and
  // are passed over, since rebuildCrumbs makes them anew in the current colours.
  for (QToolButton* b : findChildren<QToolButton*>()) {
    const QVariant icon = b->property(kIconProperty);
    if (icon.isValid())
      b->setIcon(svgIcon(icon.toString(), theme.colorScheme.onSurface,
                         b->property(kTurnsProperty).toInt()));
  }
}

// Two different tests are at work: valid decides whether Delete and the transfer button can be
// pressed, while any, a selection that isn't empty, decides only the transfer button's colours.
void FileManagerView::updateActions() {
  const bool valid = selectionActionsEnabled(controller_.selectedItems());
  const bool any = !controller_.selectedItems().items().isEmpty();
  delete_->setEnabled(valid);
  transfer_->setEnabled(valid);
  const auto& theme = MyTheme::of(ctx_).theme();
  QColor fill = theme.primaryColor;
  // 0xAA is 170 of 255, so with nothing selected the button is drawn at about two thirds of full
  // strength.
  if (!any) fill.setAlpha(0xAA);
  // Grey is used in one case out of four, a dark theme with nothing selected. The other three give
  // white.
  const QColor text = any || !theme.isDark() ? QColor(Qt::white) : QColor(Qt::gray);
  transfer_->setStyleSheet(
      QStringLiteral("QPushButton { background-color: rgba(%1,%2,%3,%4); color: %5; border: none;"
                     " border-radius: 4px; padding: 0 12px; }")
          .arg(fill.red())
          .arg(fill.green())
          .arg(fill.blue())
          .arg(fill.alpha())
          .arg(text.name()));
}

// Brings the whole bar in line with location_.mode and the current directory. It keeps no state of
// its own, so it can be called after any change to the mode, path, options or theme.
void FileManagerView::rebuildLocation() {
  const bool bread = location_.mode == LocationStatus::bread;
  locationStack_->setCurrentIndex(bread ? 0 : 1);
  const auto& theme = MyTheme::of(ctx_).theme();
  switch (location_.mode) {
    case LocationStatus::bread:
      search_->setIcon(svgIcon(QStringLiteral("search"), theme.colorScheme.onSurface));
      search_->setToolTip(text(ctx_, "Search"));
      break;
    case LocationStatus::pathLocation:
      search_->setIcon(svgIcon(QStringLiteral("close"), theme.hintColor));
      search_->setToolTip(QString());
      break;
    case LocationStatus::fileSearchBar:
      search_->setIcon(svgIcon(QStringLiteral("close"), theme.colorScheme.onSurface));
      search_->setToolTip(text(ctx_, "Clear"));
      break;
  }
  if (bread) {
    rebuildCrumbs();
  } else {
    const bool searching = location_.mode == LocationStatus::fileSearchBar;
    prefix_->setPixmap(svgIcon(searching ? QStringLiteral("search") : QStringLiteral("folder"),
                               withOpacity(theme.colorScheme.onSurface, 70), 0, 18)
                           .pixmap(18, 18));
    prefix_->setToolTip(searching ? text(ctx_, "Search") : QString());
    // The text comes from location_ and the current path, not from what the field held before, so
    // a change of directory while the field is open refreshes it.
    field_->setText(location_.fieldText(controller_.directory().path));
    field_->setCursorPosition(static_cast<int>(field_->text().size()));
    field_->setPlaceholderText(
        location_.mode == LocationStatus::fileSearchBar ? text(ctx_, "Search") : QString());
  }
}

void FileManagerView::rebuildCrumbs() {
  auto* row = static_cast<QHBoxLayout*>(crumbs_->layout());
  // Taking item 0 until none is left empties the row. A layout item doesn't own its widget, so
  // both are deleted. The trailing stretch has no widget, and deleting null is harmless.
  while (QLayoutItem* item = row->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const auto items =
      pathBreadCrumbItems(controller_.directory().path, controller_.options().isWindows);
  crumbScroll_->setVisible(!items.empty());
  const auto& theme = MyTheme::of(ctx_).theme();
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Chevrons go between crumbs, so three crumbs get two of them and a single crumb gets none.
    if (i > 0) {
      auto* chevron = new QLabel(crumbs_);
      chevron->setPixmap(
          svgIcon(QStringLiteral("chevron_right"), theme.hintColor, 0, 16).pixmap(16, 16));
      row->addWidget(chevron);
    }
    auto* b = new QToolButton(crumbs_);
    b->setObjectName(QStringLiteral("Crumb"));
    b->setAutoRaise(true);
    if (items[i].thisPC) {
      b->setIcon(svgIcon(QStringLiteral("computer"), withOpacity(theme.colorScheme.onSurface, 70)));
      b->setText(text(ctx_, "This PC"));
      b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    } else {
      b->setText(items[i].text);
    }
    // Copied into the handler because items is gone by the time a crumb is clicked.
    const QString path = items[i].path;
    connect(b, &QToolButton::clicked, this,
            [this, path] { bridge::spawn(controller_.openDirectory(path), "crumb"); });
    row->addWidget(b);
  }
  row->addStretch(1);
}

// The bar is rebuilt first so that the field's page is the visible one, and the focus follows from
// a zero-delay timer, once the event being handled is finished.
void FileManagerView::tapLocationBar() {
  const bool focus = location_.tapBar();
  rebuildLocation();
  if (focus)
    focusLater_ =
        ctx_.clock().singleShot(0, this, [this] { field_->setFocus(Qt::OtherFocusReason); });
}

void FileManagerView::pressSearchButton() {
  // Read before pressSearchButton, which may change the mode. If a search was open, its text is
  // cleared before rebuildLocation runs, so the field and the list don't keep the old filter.
  const bool wasSearching = location_.mode == LocationStatus::fileSearchBar;
  const bool focus = location_.pressSearchButton();
  if (wasSearching) onSearchText(QString());
  rebuildLocation();
  if (focus)
    focusLater_ =
        ctx_.clock().singleShot(0, this, [this] { field_->setFocus(Qt::OtherFocusReason); });
}

// The text goes to both location_, which feeds the field, and the list, which filters by it, and
// the two must stay equal. Dropping the selection on each edit keeps items chosen under the old
// filter from being sent or deleted under the new one.
void FileManagerView::onSearchText(const QString& text) {
  controller_.selectedItems().clear();
  location_.setSearchText(text);
  list_->setSearchText(text);
}

void FileManagerView::submitLocation() {
  bridge::spawn(controller_.openDirectory(field_->text()), "location");
}

namespace {

// An icon, a gap of 10 and a text, as one menu row's child.
QWidget* iconAndText(const QPixmap& icon, const QString& label, const MenuTextStyle& style) {
  // Made without a parent, so whoever calls this has to place the row in a parent that will own
  // it.
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(10);
  auto* image = new QLabel(row);
  image->setPixmap(icon);
  line->addWidget(image);
  line->addWidget(menuLabel(label, style), 1);
  return row;
}

QPixmap tintedPixmap(bridge::WindowContext& ctx, const char* name) {
  return svgIcon(QString::fromLatin1(name),
                 withOpacity(MyTheme::of(ctx).theme().colorScheme.onSurface, 70))
      .pixmap(20, 20);
}

// The anchor at `inWindow` (a point of the opener's window).
RelativeRect anchorAt(const QWidget* opener, QPoint inWindow) {
  // The rectangle has no size, so the menu is anchored to a point. The window's size is the frame
  // of reference, which is why callers must map their point to window coordinates first.
  return RelativeRect::fromRect(QRectF(QPointF(inWindow), QSizeF(0, 0)),
                                QSizeF(opener->window()->size()));
}

}  // namespace

QWidget* buildWindowsThisPC(bridge::WindowContext& ctx, std::optional<MenuTextStyle> style) {
  auto* label = iconAndText(tintedPixmap(ctx, "computer"), text(ctx, "This PC"),
                            style.value_or(MenuEntryBase::enabledStyle(ctx)));
  label->setObjectName(QStringLiteral("ThisPC"));
  return label;
}

// Reports a menu only while it is on screen. One that was closed but not yet deleted counts as
// none.
MenuPopup* FileManagerView::driveMenu() const {
  return driveMenu_ && driveMenu_->isVisible() ? driveMenu_.data() : nullptr;
}

MenuPopup* FileManagerView::moreMenu() const {
  return moreMenu_ && moreMenu_->isVisible() ? moreMenu_.data() : nullptr;
}

// Gathers the entries, shows the menu and keeps a pointer to it. On Windows the drives have to be
// read first, so the menu appears after that wait; elsewhere the root is the one entry and nothing
// is awaited.
Task<void> FileManagerView::openDriveMenu() {
  // The row builders capture this reference and not the pane, so they don't depend on the pane's
  // lifetime. The actions do need it and go through whileAlive.
  bridge::WindowContext& ctx = ctx_;
  const bool windows = controller_.options().isWindows;
  const MenuEntryOptions options{.dismissOnClicked = true, .padding = QMargins(12, 0, 12, 0)};
  const auto opens = [this](const QString& path) {
    return bridge::whileAlive(
        this, [this, path] { bridge::spawn(controller_.openDirectory(path), "drive menu"); });
  };
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  if (windows) {
    entries.push_back(std::make_shared<MenuEntryButton>(
        [&ctx](const MenuTextStyle& style) { return buildWindowsThisPC(ctx, style); },
        opens(QStringLiteral("/")), options));
  } else {
    entries.push_back(menuEntryText(QStringLiteral("/"), opens(QStringLiteral("/")), options));
  }
  entries.push_back(std::make_shared<MenuEntryDivider>());
  if (windows && hub_) {
    std::optional<QString> waiting;
    // The waiting dialog is shown for the remote side alone. Its tag is kept so that exactly this
    // dialog is dismissed later.
    if (!isLocal()) waiting = hub_->dialogManager().showLoading(text(ctx_, "Waiting"));
    Task<models::FileDirectory> read =
        bridge::alive(this, hub_->fileModel->fileFetcher().fetchDirectory(
                                QStringLiteral("/"), isLocal(), controller_.options().showHidden));
    // Stays empty if the read fails. The failure is logged and the menu still opens, with This PC
    // and one divider but no drives. The code after the try block runs in both cases, so the
    // waiting dialog is taken down either way.
    std::optional<models::FileDirectory> drives;
    try {
      drives = co_await std::move(read);
    } catch (const std::exception& e) {
      qCWarning(models::lcFile).noquote()
          << QStringLiteral("buildBread fetchDirectory err=") + QString::fromUtf8(e.what());
    }
    if (drives) {
      for (const auto& drive : drives->entries) {
        const QString name = drive->name;
        entries.push_back(std::make_shared<MenuEntryButton>(
            [&ctx, name](const MenuTextStyle& style) {
              return iconAndText(tintedPixmap(ctx, "drive"), name, style);
            },
            opens(name + QLatin1Char('\\')), options));
      }
      entries.push_back(std::make_shared<MenuEntryDivider>());
    }
    // hub_ is tested again since it may have gone away during the wait above.
    if (waiting && hub_) hub_->dialogManager().dismissByTag(*waiting);
  }
  // Right below the location row, as wide as it.
  const MenuConfig config{.boxWidth = locationRow_->width(),
                          .accentColor = MyTheme::of(ctx_).theme().primaryColor};
  // The task stands for the menu's closing and is not awaited here. The anchor lies one pixel
  // under the row: with a height of 32 and its top at 100 in the window, the menu is placed at
  // 133. The popup is looked up after showMenu and may be null, so it is named only if found.
  Task<void> closed = showMenu(
      ctx_, this, buildMenuItems(ctx_, entries, config),
      anchorAt(this, locationRow_->mapTo(window(), QPoint(0, locationRow_->height() + 1))), 4);
  driveMenu_ = openMenuPopup(ctx_);
  if (driveMenu_) driveMenu_->setObjectName(QStringLiteral("DriveMenu"));
  bridge::spawn(std::move(closed), "drive menu");
}

void FileManagerView::openMoreMenu(QPoint globalAt) {
  const MenuEntryOptions options{.dismissOnClicked = true, .padding = QMargins(12, 0, 12, 0)};
  // The switch starts from the option's value at the moment the menu opens. Its callback must
  // return a task, so a finished one stands in when the pane no longer exists.
  auto hidden = std::make_shared<MenuEntrySwitchSync>(
      text(ctx_, "Show Hidden Files"), controller_.options().showHidden,
      bridge::whileAlive(
          this, [this](bool) { return controller_.toggleShowHidden(); },
          [] { return bridge::readyTask(); }),
      options);
  const std::vector<std::shared_ptr<MenuEntryBase>> entries = {
      hidden,
      menuEntryText(text(ctx_, "Select All"),
                    bridge::whileAlive(this,
                                       [this] {
                                         // Every entry, whatever the filter shows.
                                         controller_.selectedItems().selectAll(
                                             controller_.directory().entries);
                                       }),
                    options),
      menuEntryText(text(ctx_, "Unselect All"),
                    bridge::whileAlive(this, [this] { controller_.selectedItems().clear(); }),
                    options),
  };
  const MenuConfig config{.accentColor = MyTheme::of(ctx_).theme().primaryColor};
  // The click position is in screen coordinates and has to be mapped to the window for anchorAt.
  Task<void> closed = showMenu(ctx_, this, buildMenuItems(ctx_, entries, config),
                               anchorAt(this, window()->mapFromGlobal(globalAt)), 8);
  moreMenu_ = openMenuPopup(ctx_);
  if (moreMenu_) moreMenu_->setObjectName(QStringLiteral("MoreMenu"));
  bridge::spawn(std::move(closed), "more menu");
}

// Shows a dialog that asks for a name and creates the folder on Ok. The dialog can outlive the
// pane, so createFolder is wrapped in whileAlive and the builder captures ctx and createFolder but
// not this.
void FileManagerView::openCreateFolderDialog() {
  if (!hub_) return;
  const std::function<void(const models::DialogScope<QString>&, common::DialogTextField*)>
      createFolder = bridge::whileAlive(
          this, [this](const models::DialogScope<QString>& scope, common::DialogTextField* field) {
            const auto& options = controller_.options();
            // The path is worked out when Ok is pressed, from the directory open at that time. A
            // bad name puts its error under the field and leaves the dialog open for another try,
            // and a result without a path does nothing.
            const auto result =
                createFolderPath(field->text(), controller_.directory().path, options.isWindows);
            if (!result.error.isEmpty()) {
              field->setErrorText(common::translate(ctx_, result.error));
              return;
            }
            if (!result.path) return;
            bridge::then<void>(
                controller_.createDir(*result.path), this,
                [this](Task<void> done) {
                  showActionFailure(ctx_, controller_, "sessionCreateDir", std::move(done));
                },
                "sessionCreateDir");
            // The dialog closes as soon as the creation has started, without waiting for it. A
            // later failure is reported through showActionFailure instead.
            scope.close(*result.path);
          });
  bridge::WindowContext& ctx = ctx_;
  Task<std::optional<QString>> shown = hub_->dialogManager().show<QString>(
      [&ctx, createFolder](const models::DialogScope<QString>& scope) -> QWidget* {
        auto* field = new common::DialogTextField(
            ctx,
            common::DialogTextFieldOptions{.title = text(ctx, "Please enter the folder name")});
        field->setObjectName(QStringLiteral("CreateFolderField"));
        field->setMinimumWidth(400);
        // The first edit after an error removes the message, which no longer fits the text.
        QObject::connect(field->lineEdit(), &QLineEdit::textEdited, field,
                         [field](const QString&) { field->setErrorText(std::nullopt); });
        // The Ok handler holds this guarded pointer because the field belongs to the dialog and
        // may be deleted before the handler is.
        const QPointer<common::DialogTextField> guard(field);
        auto* title = new QWidget;
        auto* titleRow = new QHBoxLayout(title);
        titleRow->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel(title);
        icon->setPixmap(svgIcon(QStringLiteral("folder_new"), MyTheme::of(ctx).theme().primaryColor)
                            .pixmap(20, 20));
        titleRow->addWidget(icon);
        titleRow->addWidget(new QLabel(text(ctx, "Create Folder"), title), 1);
        std::vector<QWidget*> actions = {
            common::dialogButton(ctx, QStringLiteral("Cancel"), [scope] { scope.close(); },
                                 {.icon = desktop::icon(QStringLiteral("close"),
                                                        MyTheme::of(ctx).theme().primaryColor, 18),
                                  .isOutline = true}),
            common::dialogButton(ctx, QStringLiteral("Ok"),
                                 [scope, guard, createFolder] {
                                   if (guard) createFolder(scope, guard.data());
                                 },
                                 {.icon = desktop::icon(QStringLiteral("done"), Qt::white, 18)}),
        };
        return new common::CustomAlertDialog(
            ctx, common::AlertDialogFields{
                     .title = title, .content = field, .actions = actions, .contentMaxWidth = 500});
      });
  bridge::whenDone<std::optional<QString>>(
      std::move(shown),
      [](Task<std::optional<QString>> done) {
        // The chosen path is not needed here, since createFolder has already used it. Asking for
        // the result serves to bring out an exception, which is then logged.
        bridge::orLog("create folder dialog", [&done] { done.result(); });
      },
      "create folder dialog");
}

void FileManagerView::sendSelection() {
  auto& selected = controller_.selectedItems();
  if (!selectionActionsEnabled(selected) || !hub_) return;
  // The other side's controller supplies the destination: files from the local pane go to the
  // directory open in the remote one, and the reverse.
  auto& other =
      isLocal() ? hub_->fileModel->remoteController() : hub_->fileModel->localController();
  bridge::spawn(controller_.sendFiles(selected, other.directoryData()), "sendFiles");
  selected.clear();
}

// Turns raw events on the location bar, its prefix icon and the crumb area into mode changes. The
// null tests matter because the row's filter is installed before the later widgets exist, and
// events already arrive during construction.
bool FileManagerView::eventFilter(QObject* watched, QEvent* event) {
  if (more_ && watched == more_ && event->type() == QEvent::MouseButtonPress) {
    // The press is only noted and then passed on, so the button still handles it and emits its
    // click, whose handler reads the position.
    morePressedAt_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
  }
  if ((watched == locationRow_ || watched == prefix_) &&
      event->type() == QEvent::MouseButtonRelease) {
    tapLocationBar();
    return true;
  }
  if (crumbScroll_ && watched == crumbScroll_->viewport()) {
    if (event->type() == QEvent::MouseButtonRelease) {
      tapLocationBar();
      // Consuming the release keeps it from travelling on to the location row, where this filter
      // would treat the same tap a second time.
      return true;
    }
    if (event->type() == QEvent::Wheel) {
      auto* wheel = static_cast<QWheelEvent*>(event);
      QScrollBar* h = crumbScroll_->horizontalScrollBar();
      // The vertical wheel scrolls the crumbs sideways. A usual notch reports 120, which moves
      // them by 30 pixels, and the scroll bar limits the value to its range.
      h->setValue(h->value() + wheel->angleDelta().y() / 4);
      return true;
    }
  }
  if (field_ && watched == field_ && event->type() == QEvent::FocusOut) {
    // The mode is compared before and after, so the bar is rebuilt only if losing focus really
    // changed it. The event is passed on, since the field needs it for its own focus handling.
    const LocationStatus before = location_.mode;
    location_.focusLost();
    if (before != location_.mode) rebuildLocation();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tellmora::desktop
