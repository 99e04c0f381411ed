/*
 * Shows one pane of files as a header above a list view, both painted by hand from the theme and
 * from column widths that the pane holds. A directory change or a new search text goes through
 * rebuild, which fills the model with the entries to show. The selection lives in the controller
 * and not in the view, so a change there leads to a repaint and not to a rebuild. Mouse releases
 * come in through an event filter on the viewport and become a selection, an opened entry or a row
 * menu; typed characters come from the listener around the view and move the selection.
 */
#include "desktop/pages/file_list.h"

#include "bridge/alive.h"
#include "bridge/core_errors.h"
#include "bridge/or_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/helpers.h"
#include "common/plain_text.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/widgets/outside_text.h"
#include "desktop/pages/tab_window_parts.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/popup_menu.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace tellmora::desktop {

using bridge::Task;
using models::EntryPtr;

namespace {

// Takes the bare asset name: "drive" is read from :/assets/drive.svg and scaled into the given
// rectangle.
void drawIcon(QPainter& p, const QString& name, const QRectF& at) {
  QSvgRenderer renderer(QStringLiteral(":/assets/") + name + QStringLiteral(".svg"));
  renderer.render(&p, at);
}

// A selected row is filled with the primary colour, so its secondary text needs the lighter grey.
QColor greyText(bool selected) {
  return selected ? QColor(0xEE, 0xEE, 0xEE) : QColor(0x88, 0x88, 0x88);
}

}  // namespace

// ---- model ----------------------------------------------------------------------

int FileListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is a row, and a row has no children.
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

// The delegate paints from entryAt and does not ask for these roles, but the tool tip of a row
// does come from here.
QVariant FileListModel::data(const QModelIndex& index, int role) const {
  const EntryPtr e = entryAt(index.row());
  if (!e) return {};
  if (role == Qt::DisplayRole) return common::displayLine(e->name);
  if (role == Qt::ToolTipRole) return common::plainToolTip(e->name);
  return {};
}

// The reset makes the view drop its indexes. A row number kept from before may name another entry
// afterwards, which is why the selection and the menu target hold entries and not rows.
void FileListModel::setEntries(QList<EntryPtr> entries) {
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

// Gives null for a row out of range, including the -1 of an invalid index, so callers test the
// result and not the row.
EntryPtr FileListModel::entryAt(int row) const {
  if (row < 0 || row >= entries_.size()) return nullptr;
  return entries_[row];
}

// ---- header ---------------------------------------------------------------------

class FileListHeader : public QWidget {
 public:
  FileListHeader(bridge::WindowContext& ctx, FileList& list, models::FileController& controller)
      : QWidget(&list), ctx_(ctx), list_(list), controller_(controller) {
    setObjectName(QStringLiteral("FileListHeader"));
    setFixedHeight(kFileHeaderHeight);
    // Without tracking, moves arrive only while a button is held, and the resize cursor would not
    // appear on hovering.
    setMouseTracking(true);
  }
  // Left edge of divider 0 or 1. The added 1 is the width of the first divider line: with a name
  // column of 200 and a modified column of 150 they stand at 200 and 351, where paintEvent draws
  // them.
  double dividerX(int i) const {
    const auto& w = list_.widths();
    return i == 0 ? w.name : w.name + 1 + w.modified;
  }
  // The header repaints itself here because its other trigger is the sortBy signal, which need not
  // come when just the direction flips.
  void click(FileColumn column) {
    const auto [by, ascending] =
        headerClick(column, controller_.sortBy(), controller_.sortAscending);
    controller_.changeSortStyle(by, ascending);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& theme = MyTheme::of(ctx_).theme();
    const auto& w = list_.widths();
    const std::pair<FileColumn, const char*> columns[] = {
        {FileColumn::name, "Name"}, {FileColumn::modified, "Modified"}, {FileColumn::size, "Size"}};
    double x = 0;
    for (int i = 0; i < 3; ++i) {
      // The size column takes what the other two leave: in a header 500 wide with columns of 200
      // and 150 it starts at 352 and gets 148. In a narrow pane the width stops at 0.
      const double width = i == 0 ? w.name : i == 1 ? w.modified : std::max(0.0, width_() - x);
      // Keeps 18 pixels free on the right for the sort arrow. In a column 150 wide starting at 0
      // the label ends at 132 at the latest, and the arrow then spans 138 to 146.
      const QRectF cell(x + 4, 0, std::max(0.0, width - 22), height());
      p.setPen(theme.colorScheme.onSurface);
      const QString label =
          fontMetrics().elidedText(common::translate(ctx_, QString::fromLatin1(columns[i].second)),
                                   Qt::ElideRight, static_cast<int>(cell.width()));
      p.drawText(cell, Qt::AlignVCenter | Qt::AlignLeft, label);
      // An empty result means that this column shows no arrow; otherwise the value held picks the
      // direction, with true pointing up.
      if (const auto up =
              headerArrow(columns[i].first, controller_.sortBy(), controller_.sortAscending)) {
        const double ax = cell.left() + fontMetrics().horizontalAdvance(label) + 6;
        const double cy = height() / 2.0;
        QPolygonF arrow;
        if (*up)
          arrow << QPointF(ax, cy + 3) << QPointF(ax + 8, cy + 3) << QPointF(ax + 4, cy - 3);
        else
          arrow << QPointF(ax, cy - 3) << QPointF(ax + 8, cy - 3) << QPointF(ax + 4, cy + 3);
        p.setPen(Qt::NoPen);
        p.setBrush(theme.colorScheme.onSurface);
        p.drawPolygon(arrow);
      }
      x += width;
      if (i < 2) {
        p.fillRect(QRectF(x, 4, 1, height() - 8), theme.colors.border);
        x += 1;
      }
    }
  }
  // The dividers are tested before the columns, so a press within 3 pixels of one starts a drag
  // and does not sort. With dividers at 200 and 351, a press at 198 drags the first, one at 100
  // sorts by name and one at 400 by size.
  void mousePressEvent(QMouseEvent* e) override {
    const double x = e->position().x();
    for (int i = 0; i < 2; ++i) {
      if (std::abs(x - dividerX(i)) <= 3) {
        dragging_ = i;
        lastX_ = x;
        return;
      }
    }
    if (x < dividerX(0))
      click(FileColumn::name);
    else if (x < dividerX(1))
      click(FileColumn::modified);
    else
      click(FileColumn::size);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    const double x = e->position().x();
    if (dragging_ >= 0) {
      // lastX_ moves on only when the step was taken. After a refused step the next difference
      // still counts from the last accepted position, so the divider does not drift away from the
      // pointer.
      if (list_.widths().drag(dragging_, x - lastX_)) {
        lastX_ = x;
        update();
        // The rows are laid out from the same widths, so they have to be repainted together with
        // the header.
        list_.view()->viewport()->update();
      }
      return;
    }
    // Uses the same 3 pixels as mousePressEvent; the two must agree, or the cursor would promise a
    // drag where a press sorts.
    const bool over = std::abs(x - dividerX(0)) <= 3 || std::abs(x - dividerX(1)) <= 3;
    setCursor(over ? Qt::SizeHorCursor : Qt::ArrowCursor);
  }
  void mouseReleaseEvent(QMouseEvent*) override { dragging_ = -1; }

 private:
  double width_() const { return width(); }

  bridge::WindowContext& ctx_;
  FileList& list_;
  models::FileController& controller_;
  // The divider being dragged, 0 or 1, or -1 when none is.
  int dragging_ = -1;
  double lastX_ = 0;
};

// ---- rows -----------------------------------------------------------------------

class FileRowDelegate : public QStyledItemDelegate {
 public:
  FileRowDelegate(bridge::WindowContext& ctx, FileList& list)
      : QStyledItemDelegate(&list), ctx_(ctx), list_(list) {}

  // The height is the same for every row; the view's uniform item sizes and the scroll position in
  // jumpToEntry count on that.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return {option.rect.width(), kFileRowHeight};
  }
  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const EntryPtr e = list_.model_.entryAt(index.row());
    if (!e) return;
    const auto& theme = MyTheme::of(ctx_).theme();
    // Asked of the controller, since the view runs without a selection of its own and the style
    // option would not tell.
    const bool selected = list_.controller_.selectedItems().contains(e);
    // The painter is shared with the rows painted next, so its pen, brush and hints are put back
    // at the end.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF row = QRectF(option.rect).adjusted(0, 1, 0, -1);
    // The row whose menu is open gets an outline. Without a menu the target is null and matches no
    // row, as e is not null here.
    p->setPen(e == list_.menuTarget_ ? QPen(theme.primaryColor, 1) : Qt::NoPen);
    p->setBrush(selected ? theme.primaryColor : theme.cardColor);
    p->drawRoundedRect(row, 5, 5);
    const auto& w = list_.widths();
    const QRectF icon(row.left() + 4, row.center().y() - 8, 16, 16);
    if (e->isDrive())
      drawIcon(*p, QStringLiteral("drive"), icon);
    else
      drawIcon(*p, e->isDirectory() ? QStringLiteral("folder") : QStringLiteral("file"), icon);
    const QFontMetrics fm = option.fontMetrics;
    // Measured from the row's left edge, the icon covers 4 to 20 and the name starts at 26. With a
    // name column of 200 the text ends at 198, and the modified time starts at 202.
    const QRectF nameCell(icon.right() + 6, row.top(), std::max(0.0, w.name - icon.width() - 12),
                          row.height());
    p->setPen(selected ? QColor(Qt::white) : theme.colorScheme.onSurface);
    p->drawText(nameCell, Qt::AlignVCenter | Qt::AlignLeft,
                fm.elidedText(nonBreaking(common::displayLine(e->name)), Qt::ElideRight,
                              static_cast<int>(nameCell.width())));
    const QRectF modifiedCell(row.left() + w.name + 2, row.top(), w.modified, row.height());
    p->setPen(greyText(selected));
    p->drawText(
        modifiedCell, Qt::AlignVCenter | Qt::AlignLeft,
        fm.elidedText(modifiedText(*e), Qt::ElideRight, static_cast<int>(modifiedCell.width())));
    const QRectF sizeCell(modifiedCell.right() + 2, row.top(),
                          std::max(0.0, row.right() - modifiedCell.right() - 2), row.height());
    p->drawText(sizeCell, Qt::AlignVCenter | Qt::AlignLeft, sizeText(*e));
    p->restore();
  }

 private:
  bridge::WindowContext& ctx_;
  FileList& list_;
};

// result() throws what the finished task failed with, so success passes through silently. A
// failure is logged in any case, and shown in a box only if the controller has dialogs.
void showActionFailure(bridge::WindowContext& ctx, models::FileController& controller,
                       const char* what, Task<void> done) {
  try {
    done.result();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    bridge::logFailure(what, error);
    if (models::FileDialogs* dialogs = controller.dialogs()) {
      dialogs->errorBox(common::translate(ctx, QStringLiteral("Error")),
                        bridge::describe_error(error));
    }
  }
}

// ---- list -----------------------------------------------------------------------

FileList::FileList(bridge::WindowContext& ctx, models::FileController& controller, QWidget* parent)
    : QWidget(parent), ctx_(ctx), controller_(controller) {
  setObjectName(controller.isLocal() ? QStringLiteral("LocalFileList")
                                     : QStringLiteral("RemoteFileList"));
  // If the core cannot give the system's double-click time, 500 ms is used.
  const qint64 doubleClick = bridge::orLog("get_double_click_time", qint64{500}, [this] {
    return qint64{ctx_.bind().getDoubleClickTime()};
  });
  clicks_ = std::make_unique<ClickTracker>(ctx_.clock().nowMs(), doubleClick);
  buffer_ = std::make_unique<TimeoutStringBuffer>(ctx_.clock());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  header_ = new FileListHeader(ctx_, *this, controller_);
  layout->addWidget(header_);
  view_ = new QListView;
  view_->setObjectName(QStringLiteral("FileListView"));
  view_->setModel(&model_);
  view_->setItemDelegate(new FileRowDelegate(ctx_, *this));
  view_->setUniformItemSizes(true);
  // The controller keeps the selection. One in the view would be a second state to keep in step,
  // and would be lost at each model reset.
  view_->setSelectionMode(QAbstractItemView::NoSelection);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setMouseTracking(true);
  // In a scroll area the mouse events go to the viewport and not to the view, so the filter has to
  // sit there.
  view_->viewport()->installEventFilter(this);
  fillWithTheme(
      ctx_, view_, [](const ThemeData& theme) { return theme.scaffoldBackground; }, QPalette::Base);
  // Header and rows paint from the theme.
  connect(&MyTheme::of(ctx_), &MyTheme::changed, this, [this] {
    header_->update();
    view_->viewport()->update();
  });
  // Typed characters go to the listener around the list, never to the
  // view's own keyboard search.
  view_->setFocusPolicy(Qt::NoFocus);
  // The two callbacks differ in the flag alone: false clears the selection before searching, true
  // searches with the selection as it stands.
  auto* listener = new ListSearchActionListener(
      *buffer_, view_,
      bridge::whileAlive(this, [this](const QString& text) { onTypeAhead(true, text); }),
      bridge::whileAlive(this, [this](const QString& text) { onTypeAhead(false, text); }));
  listener_ = listener;
  layout->addWidget(listener, 1);
  connect(&controller_.directory, &ObservableNotifier::changed, this, [this] { rebuild(); });
  connect(&controller_.selectedItems(), &ObservableNotifier::changed, this,
          [this] { view_->viewport()->update(); });
  connect(&controller_.sortBy, &ObservableNotifier::changed, header_,
          [this] { header_->update(); });
  // The signals tell of later changes only, so what the directory already holds is filled in here.
  rebuild();
}

FileList::~FileList() = default;

// The text stays in force: rebuild applies it again at each directory change until another text is
// set.
void FileList::setSearchText(const QString& text) {
  searchText_ = text;
  rebuild();
}

// The directory keeps all entries and the model gets the filtered ones, so a row number is not an
// index into the directory's entries.
void FileList::rebuild() {
  model_.setEntries(shownEntries(controller_.directory().entries, searchText_));
  header_->update();
}

void FileList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QWidget* top = window();
  // The columns follow the width of the whole window and not that of the pane.
  widths_.handleWindowWidth(top ? top->width() : width());
  // A narrow window would cut the modified time; its column keeps room for it
  // (the size column takes the rest anyway).
  const double timeWidth =
      view_->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00   ")) + 1;
  // Has to come after handleWindowWidth, which may have set a smaller width: if that gives 120 and
  // the time text needs 140, the column gets 140.
  widths_.modified = std::max(widths_.modified, timeWidth);
  header_->update();
}

void FileList::clickRow(int row, Qt::KeyboardModifiers modifiers) {
  const EntryPtr e = model_.entryAt(row);
  if (!e) return;
  // The first click of a double click has already selected the entry. The second one clears that
  // selection again and opens the entry without waiting for the result.
  if (clicks_->isDoubleClick(e, ctx_.clock().nowMs())) {
    controller_.selectedItems().clear();
    bridge::spawn(controller_.openEntry(e), "openDirectory");
    return;
  }
  // Gets the shown entries in their shown order, not those of the whole directory.
  selectOnClick(controller_.selectedItems(), model_.entries(), e,
                modifiers.testFlag(Qt::ControlModifier), modifiers.testFlag(Qt::ShiftModifier));
  view_->viewport()->update();
}

// An empty list means that no menu opens, as for a drive or a row out of range. Rename needs a
// peer version of at least 1.3.0: with 1.2.9 there is no menu, with 1.3.0 there is.
QStringList FileList::menuItems(int row) const {
  const EntryPtr e = model_.entryAt(row);
  if (!e || e->isDrive()) return {};
  const QString version = peerVersion ? peerVersion() : QString();
  if (common::versionCmp(ctx_, version, QStringLiteral("1.3.0")) < 0) return {};
  return {common::translate(ctx_, QStringLiteral("Rename"))};
}

void FileList::openMenu(int row, QPoint globalPos) {
  const QStringList items = menuItems(row);
  if (items.isEmpty()) return;
  const EntryPtr e = model_.entryAt(row);
  // Held as an entry and not as a row, because the list may be rebuilt while the menu is open. The
  // rename callback keeps its own copy of the pointer for the same reason.
  menuTarget_ = e;
  view_->viewport()->update();
  const bool isLocal = controller_.isLocal();
  const std::vector<std::shared_ptr<MenuEntryBase>> entries = {
      menuEntryText(items.first(),
                    bridge::whileAlive(this,
                                       [this, e, isLocal] {
                                         bridge::then<void>(
                                             controller_.renameAction(e, isLocal), this,
                                             [this](Task<void> done) {
                                               showActionFailure(ctx_, controller_, "renameAction",
                                                                 std::move(done));
                                             },
                                             "renameAction");
                                       }),
                    MenuEntryOptions{.dismissOnClicked = true, .padding = QMargins(12, 0, 12, 0)})};
  // The menu is placed in the coordinates of the window, so the global click position is mapped to
  // the window and not to the pane.
  const QPoint at = window()->mapFromGlobal(globalPos);
  Task<void> closed = showMenu(
      ctx_, this,
      buildMenuItems(ctx_, entries,
                     MenuConfig{.accentColor = MyTheme::of(ctx_).theme().primaryColor}),
      RelativeRect::fromRect(QRectF(QPointF(at), QSizeF(0, 0)), QSizeF(window()->size())), 8);
  if (MenuPopup* popup = openMenuPopup(ctx_)) popup->setObjectName(QStringLiteral("FileRowMenu"));
  // Closed with or without a choice, or failed: the target goes.
  bridge::then<void>(
      std::move(closed), this,
      [this](Task<void> done) {
        // result() throws if the menu failed; orLog takes that up, so the target is cleared and
        // the outline removed in that case too.
        bridge::orLog("row menu", [&done] { done.result(); });
        menuTarget_.reset();
        view_->viewport()->update();
      },
      "row menu");
}

// The old selection goes even when the entry turns out not to be in the directory; then nothing is
// selected and a warning is logged.
void FileList::jumpToEntry(const EntryPtr& entry) {
  auto& selected = controller_.selectedItems();
  selected.clear();
  const auto& all = controller_.directory().entries;
  const qsizetype at = all.indexOf(entry);
  if (at < 0) {
    qCWarning(models::lcFile).noquote()
        << QStringLiteral("entry is not valid: ") + (entry ? entry->path : QString());
    return;
  }
  QScrollBar* bar = view_->verticalScrollBar();
  // Gives -1 for an entry that is in the directory but hidden by the search text; scrollTo needs a
  // real row.
  const int shownRow = static_cast<int>(model_.entries().indexOf(entry));
  if (shownRow >= 0)
    view_->scrollTo(model_.index(shownRow), QAbstractItemView::PositionAtTop);
  else
    bar->setValue(
        std::clamp(static_cast<int>(at) * kFileRowHeight, bar->minimum(), bar->maximum()));
  selected.add(entry);
  view_->viewport()->update();
}

// The search has three outcomes: nothing to do leaves the selection as it is now, no match clears
// it, and a match is selected and scrolled to. It looks through the whole directory, including
// entries that the search text hides.
void FileList::onTypeAhead(bool next, const QString& text) {
  auto& selected = controller_.selectedItems();
  const auto& all = controller_.directory().entries;
  if (!next) selected.clear();
  bool nothing = false;
  const EntryPtr target = typeAheadTarget(next, text, all, selected, &nothing);
  if (nothing) return;
  if (!target) {
    selected.clear();
    return;
  }
  jumpToEntry(target);
}

bool FileList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_->viewport()) {
    // Typing goes to the pane under the mouse.
    if (event->type() == QEvent::Enter && listener_) listener_->setFocus(Qt::MouseFocusReason);
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // The row is -1 below the last entry. Such a release does nothing, but it is still kept from
      // the view.
      const int row = view_->indexAt(mouse->position().toPoint()).row();
      if (row >= 0 && mouse->button() == Qt::LeftButton) clickRow(row, mouse->modifiers());
      if (row >= 0 && mouse->button() == Qt::RightButton)
        openMenu(row, mouse->globalPosition().toPoint());
      return true;
    }
    // Qt delivers the second press of a quick pair as this event, but its release still arrives as
    // a normal one. clickRow therefore sees both clicks, and the tracker decides whether they make
    // a double click.
    if (event->type() == QEvent::MouseButtonDblClick)
      return true;  // double clicks go by our own clock
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tellmora::desktop
