/*
 * Runs one file-transfer tab: it starts a session hub, lays out the two panes and the job list
 * around it, and takes the hub down again when the tab closes. The constructor order matters,
 * since the panes and the job list keep references into the hub's file model. Job cards are
 * painted straight from the job table, and painting, clicks and tooltips share deleteRect and
 * resumeRect, so a button reacts where it is drawn. Dropped paths become entries that are sent to
 * the remote pane's directory. Sending, resuming, cancelling and closing are spawned coroutines,
 * so none of them blocks the caller.
 */
#include "desktop/pages/file_manager_page.h"

#include "bridge/alive.h"
#include "bridge/platform_ffi.h"
#include "bridge/spawn.h"
#include "common/helpers.h"
#include "common/overlay.h"
#include "common/plain_text.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/widgets/dialog.h"
#include "desktop/pages/delayed_tooltips.h"
#include "desktop/pages/file_manager_rules.h"
#include "desktop/pages/file_manager_view.h"
#include "desktop/pages/tab_window_parts.h"
#include "desktop/widgets/file_dialogs.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/model.h"
#include "models/session_dialogs.h"
#include "platform/wake_lock.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QSvgRenderer>
#include <QUrl>

#include <filesystem>

namespace tellmora::desktop {

using bridge::Task;
using models::JobProgress;
using models::JobState;
using models::JobType;

namespace {

// The row height includes a 4-unit gap above and below the card, so 70 units remain for its
// content.
constexpr int kCardHeight = 78;
// Side of the square card buttons; deleteRect, resumeRect and the text width in paint all derive
// from it.
constexpr int kButton = 24;

// The constructor registers the hub under this tag and the destructor looks it up again, so both
// must build it the same way.
QString pageTag(const QString& id) { return QStringLiteral("ft_") + id; }

// Uses the SVG only as a shape: its own colours are replaced by the given one. One half turn flips
// the icon upside down.
void drawIcon(QPainter& p, const QString& name, const QRectF& at, const QColor& color,
              int halfTurns = 0) {
  // Rendered at twice the target size and scaled down on drawing, so a 22 by 22 icon comes from a
  // 44 by 44 image and stays sharp on dense screens.
  QImage image(at.size().toSize() * 2, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, and the recolouring below depends on the alpha being zero
  // outside the icon.
  image.fill(Qt::transparent);
  {
    QPainter ip(&image);
    // Moving the origin to the centre and back makes the icon turn in place instead of around its
    // top left corner.
    ip.translate(image.width() / 2.0, image.height() / 2.0);
    ip.rotate(180.0 * halfTurns);
    ip.translate(-image.width() / 2.0, -image.height() / 2.0);
    QSvgRenderer(QStringLiteral(":/assets/") + name + QStringLiteral(".svg"))
        .render(&ip, QRectF(QPointF(), image.size()));
    ip.resetTransform();
    // SourceIn keeps the alpha already in the image and takes the colour from the fill, so only
    // the icon's pixels are tinted.
    ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
    ip.fillRect(image.rect(), color);
  }
  p.drawImage(at, image);
}

// A finished size above the total keeps the bar full and reads 100%.
double barFraction(const JobProgress& job) {
  // An unknown or empty total gives an empty bar and avoids a division by zero. Otherwise 25 of
  // 100 gives 0.25, and 150 of 100 is clamped from 1.5 to 1.0.
  if (job.totalSize < 1) return 0;
  return std::clamp(static_cast<double>(job.finishedSize) / static_cast<double>(job.totalSize), 0.0,
                    1.0);
}

// With a total below 1 the job's own text is used, whatever the finished size is.
QString barText(const JobProgress& job) {
  if (job.totalSize >= 1 && job.finishedSize > job.totalSize) return QStringLiteral("100%");
  return job.percentText();
}

// Takes its data from the job table by row number and not through the index's roles, so the
// model's rows and the table's rows must stay in step.
class JobCardDelegate : public QStyledItemDelegate {
 public:
  JobCardDelegate(bridge::WindowContext& ctx, models::JobController& jobs, JobListView& view)
      : QStyledItemDelegate(&view), ctx_(ctx), jobs_(jobs), view_(view) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return {option.rect.width(), kCardHeight};
  }
  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const int row = index.row();
    // Guards the vector access against a row the table no longer has.
    if (row < 0 || row >= static_cast<int>(jobs_.jobTable().rows().size())) return;
    JobProgress job = jobs_.jobTable().rows()[static_cast<std::size_t>(row)];
    const auto& theme = MyTheme::of(ctx_).theme();
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // deleteRect and toolTipAt repeat this inset; change all three together or clicks and tooltips
    // drift from the painted card.
    const QRect r = option.rect.adjusted(6, 4, -6, -4);
    const QColor label = theme.tabLabelColor;
    const QRectF icon(r.left() + 4, r.top() + 8, 22, 22);
    // Remote transfers reuse the arrow turned by 180 degrees; every job that is not a transfer
    // shows the trash icon.
    if (job.type == JobType::transfer)
      drawIcon(*p, QStringLiteral("arrow"), icon, label, job.isRemote ? 1 : 0);
    else
      drawIcon(*p, QStringLiteral("trash"), icon, label);
    const int textLeft = static_cast<int>(icon.right()) + 8;
    // The text ends 6 units before the leftmost button. In a row 300 wide the delete button starts
    // at 263, so text ends at 257, or at 229 when a paused job also shows the resume button.
    const int textRight =
        view_.deleteRect(row).left() - 6 - (job.state == JobState::paused ? kButton + 4 : 0);
    const QFontMetrics fm = option.fontMetrics;
    p->setPen(theme.colorScheme.onSurface);
    // Elided on the left, so a long path keeps its end, where the file name is.
    p->drawText(
        QRect(textLeft, r.top() + 4, textRight - textLeft, fm.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        fm.elidedText(common::displayLine(job.jobName), Qt::ElideLeft, textRight - textLeft));
    const QFont small = common::scaledFont(option.font, 0.85);
    p->setFont(small);
    p->setPen(QColor(0x88, 0x88, 0x88));
    const QString status = job.getStatus(ctx_);
    p->drawText(QRect(textLeft, r.top() + 8 + fm.height(), textRight - textLeft, fm.height()),
                Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(small).elidedText(status, Qt::ElideRight, textRight - textLeft));
    // Other states leave this third line empty.
    if (job.type == JobType::transfer && job.state == JobState::inProgress) {
      const QRectF bar(textLeft, r.top() + 14 + 2 * fm.height(), textRight - textLeft, 14);
      p->setPen(Qt::NoPen);
      p->setBrush(theme.hoverColor);
      p->drawRoundedRect(bar, 3, 3);
      p->setBrush(theme.primaryColor);
      p->drawRoundedRect(
          QRectF(bar.left(), bar.top(), bar.width() * barFraction(job), bar.height()), 3, 3);
      p->setPen(theme.colorScheme.onSurface);
      p->drawText(bar, Qt::AlignCenter, barText(job));
    }
    const auto button = [&](const QRect& at, const QString& name) {
      p->setPen(Qt::NoPen);
      p->setBrush(theme.primaryColor);
      p->drawRoundedRect(at, 5, 5);
      drawIcon(*p, name, QRectF(at).adjusted(4, 4, -4, -4), Qt::white);
    };
    // Resume exists for paused jobs only, which matches the state checks in toolTipAt and
    // pressResume.
    if (job.state == JobState::paused) button(view_.resumeRect(row), QStringLiteral("refresh"));
    button(view_.deleteRect(row), QStringLiteral("close"));
    p->restore();
  }

 private:
  bridge::WindowContext& ctx_;
  models::JobController& jobs_;
  JobListView& view_;
};

}  // namespace

// Builds all entries before sending, so one unreadable path stops the whole drop. An empty result
// means that nothing failed here: either the pane was local or the send was started.
std::optional<QString> handleDragDone(models::FileModel& model, const QStringList& paths,
                                      bool isLocal) {
  if (isLocal) return std::nullopt;
  models::SelectedItems items(true);
  QList<models::EntryPtr> entries;
  for (const QString& path : paths) {
    auto entry = std::make_shared<models::Entry>();
    entry->entryType = 4;
    entry->modifiedTime = 0;
    entry->path = path;
    // QUrl::toLocalFile yields forward slashes on every platform, so "/data/report.txt" gives
    // "report.txt".
    entry->name = path.split(QLatin1Char('/')).last();
    std::error_code ec;
    const std::filesystem::path p(path.toStdString());
    // The error_code overloads report failure without throwing. A missing path is no directory, so
    // it falls through to file_size, which sets the error that is returned.
    if (std::filesystem::is_directory(p, ec)) {
      entry->size = 0;
    } else {
      const auto size = std::filesystem::file_size(p, ec);
      if (ec) {
        const QString error = QString::fromStdString(ec.message()) + QStringLiteral(": ") + path;
        qCWarning(models::lcFile).noquote() << QStringLiteral("drop failed: ") + error;
        return error;
      }
      entry->size = static_cast<qint64>(size);
    }
    entries.append(entry);
  }
  // selectAll keeps a path given twice as two entries.
  items.selectAll(entries);
  // Runs on after this function returns, so a failure during the transfer does not show up in the
  // returned value.
  bridge::spawn(model.localController().sendFiles(items, model.remoteController().directoryData()),
                "drop");
  return std::nullopt;
}

// ---- job list -------------------------------------------------------------------

JobListView::JobListView(bridge::WindowContext& ctx, models::JobController& jobs, QWidget* parent)
    : QListView(parent), ctx_(ctx), jobs_(jobs) {
  setObjectName(QStringLiteral("JobList"));
  setModel(&jobs_.jobTable());
  setItemDelegate(new JobCardDelegate(ctx_, jobs_, *this));
  // Holds because the delegate gives every row the same height; it lets the view skip measuring
  // each row.
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setFrameShape(QFrame::NoFrame);
  // Without tracking, move events arrive only while a button is held, and tooltips need plain
  // hovering.
  setMouseTracking(true);
  auto* tips = new DelayedToolTips(ctx_.clock(), 500, this);
  tips->watch(this, [this](QPoint at) { return toolTipAt(at); });
}

// Built on visualRect, so the result follows scrolling. For an unscrolled first row 300 wide the
// inset card ends at x 293, which puts the button at x 263 and y 12.
QRect JobListView::deleteRect(int row) const {
  const QRect r = visualRect(model()->index(row, 0)).adjusted(6, 4, -6, -4);
  return {r.right() - kButton - 6, r.top() + 8, kButton, kButton};
}

// One button width plus a gap of 4 to the left: a delete button at 263 puts this one at 235. The
// rectangle is returned for any state, so callers check for paused themselves.
QRect JobListView::resumeRect(int row) const { return deleteRect(row).translated(-kButton - 4, 0); }

// The buttons are tested before the text lines, because the lines are matched by height alone and
// would otherwise claim the same points.
QString JobListView::toolTipAt(QPoint at) const {
  // A point outside the rows gives an invalid index with row -1, which the range check below turns
  // into an empty tooltip.
  const int row = indexAt(at).row();
  const auto& rows = jobs_.jobTable().rows();
  if (row < 0 || row >= static_cast<int>(rows.size())) return {};
  auto job = rows[static_cast<std::size_t>(row)];  // getStatus is not const
  if (deleteRect(row).contains(at)) return common::translate(ctx_, QStringLiteral("Delete"));
  if (job.state == JobState::paused && resumeRect(row).contains(at))
    return common::translate(ctx_, QStringLiteral("Resume"));
  // The lines as the card paints them: the name, then the status.
  const QRect r = visualRect(model()->index(row, 0)).adjusted(6, 4, -6, -4);
  // With a line height of 16, the name covers 4 to 20 below the card's top and the status 24 to
  // 40; the gap between them has no tooltip.
  const int line = fontMetrics().height();
  if (at.y() >= r.top() + 4 && at.y() < r.top() + 4 + line) return job.jobName;
  if (at.y() >= r.top() + 8 + line && at.y() < r.top() + 8 + 2 * line) return job.getStatus(ctx_);
  return {};
}

void JobListView::pressResume(int row) {
  const auto& rows = jobs_.jobTable().rows();
  if (row < 0 || row >= static_cast<int>(rows.size())) return;
  // Needed because mouseReleaseEvent tests only the rectangle, which also exists for cards that
  // show no resume button.
  if (rows[static_cast<std::size_t>(row)].state != JobState::paused) return;
  bridge::spawn(jobs_.resumeJob(rows[static_cast<std::size_t>(row)].id), "resumeJob");
}

void JobListView::pressDelete(int row) {
  const auto& rows = jobs_.jobTable().rows();
  if (row < 0 || row >= static_cast<int>(rows.size())) return;
  const auto& job = rows[static_cast<std::size_t>(row)];
  // The id and the side are copied out first, since job refers into the table's rows and is not
  // valid after removeAt.
  const qint64 id = job.id;
  // Only transfers have a side; other job types pass none to cancelJob.
  const std::optional<bool> isRemote =
      job.type == JobType::transfer ? std::optional<bool>(job.isRemote) : std::nullopt;
  // The card goes at once, without waiting for the cancel to finish.
  jobs_.jobTable().removeAt(row);
  bridge::spawn(jobs_.cancelJob(id, isRemote), "cancelJob");
}

// Paints the rounded background, then either the empty-state picture or the normal rows on top.
void JobListView::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  const auto& theme = MyTheme::of(ctx_).theme();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(theme.cardColor);
  p.drawRoundedRect(QRectF(viewport()->rect()), 15, 15);
  if (model()->rowCount() == 0) {
    const QRect r = viewport()->rect();
    drawIcon(p, QStringLiteral("transfer"),
             QRectF(r.center().x() - 20, r.center().y() - 40, 40, 40), theme.tabLabelColor);
    p.setFont(common::scaledFont(font(), 1.2));
    p.setPen(theme.tabLabelColor);
    p.drawText(QRect(r.left(), r.center().y() + 6, r.width(), 30), Qt::AlignCenter,
               common::translate(ctx_, QStringLiteral("No transfers in progress")));
    return;
  }
  // This painter must end before the base class opens its own on the same viewport, as Qt allows
  // one active painter per device.
  p.end();
  QListView::paintEvent(event);
}

// Buttons act on release, judged by where the pointer is then. A release on either button area
// does not reach the base class.
void JobListView::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const int row = indexAt(at).row();
  if (row >= 0 && event->button() == Qt::LeftButton) {
    if (deleteRect(row).contains(at)) {
      pressDelete(row);
      return;
    }
    if (resumeRect(row).contains(at)) {
      pressResume(row);
      return;
    }
  }
  QListView::mouseReleaseEvent(event);
}

// ---- page -----------------------------------------------------------------------

FileManagerPage::FileManagerPage(bridge::WindowContext& ctx, FileManagerPageArgs args,
                                 DesktopTabController& tabController, QWidget* parent)
    : QWidget(parent), ctx_(ctx), args_(std::move(args)), tabController_(tabController) {
  setObjectName(QStringLiteral("FileManagerPage"));
  setAcceptDrops(true);
  fillWithTheme(ctx_, this, [](const ThemeData& theme) { return theme.scaffoldBackground; });

  // The hub comes first because the dialogs, panes and job list below all take parts of it.
  hub_ = std::make_shared<models::FFI>(ctx_);
  hub_->start(args_.id, models::StartArgs{.isFileTransfer = true,
                                          .password = args_.password,
                                          .connToken = args_.connToken,
                                          .forceRelay = args_.forceRelay,
                                          .isSharedPassword = args_.isSharedPassword});
  sharedObjects(ctx_).registerObject<models::FFI>(pageTag(args_.id), hub_);
  // The destructor's coroutine gives this lock back with the same key.
  bridge::spawn(platform::wakelockManager(ctx_).enable(wakeLockKey_), "wake lock");
  qCInfo(models::lcFile).noquote()
      << QStringLiteral("File manager page init success with id ") + args_.id;
  overlay_ = new common::OverlayLayer(ctx_, this);
  overlayKey_ = std::make_shared<common::OverlayKeyState>();
  overlayKey_->attach(overlay_);
  // Connects the hub's dialogs to this page's overlay; the file dialogs on the next line go
  // through the same dialog manager.
  hub_->dialogManager().setOverlayState(overlayKey_);
  hub_->fileModel->setDialogs(std::make_unique<OverlayFileDialogs>(hub_->dialogManager()));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 8, 8);
  row->setSpacing(0);
  local_ = new FileManagerView(ctx_, hub_->fileModel->localController(), *hub_, this);
  remote_ = new FileManagerView(ctx_, hub_->fileModel->remoteController(), *hub_, this);
  jobs_ = new JobListView(ctx_, hub_->fileModel->jobController(), this);
  // Stretch factors: 800 units of free width split into 300, 300 and 200.
  row->addWidget(local_, 3);
  row->addWidget(remote_, 3);
  row->addWidget(jobs_, 2);
  // The panes were created after the overlay and would lie above it, hiding the dialogs.
  overlay_->raise();
  // Passing this as the context drops the connection when the page is destroyed.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) { applicationStateChanged(state); });
}

void FileManagerPage::applicationStateChanged(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive && hub_)
    hub_->fileModel->jobController().jobTable().allChanged();
}

// Child widgets would normally be deleted by the QWidget base, after the members are gone, so the
// ones that use the hub are deleted by hand here.
FileManagerPage::~FileManagerPage() {
  // The panes read the model: they go first.
  delete local_;
  delete remote_;
  delete jobs_;
  local_ = remote_ = nullptr;
  jobs_ = nullptr;
  if (!hub_) return;
  // Store the panes' choices, then close the session and let the hub go.
  std::shared_ptr<models::FFI> hub = std::move(hub_);
  bridge::WindowContext* ctx = &ctx_;
  const QString tag = pageTag(args_.id);
  // Removes the entry only if it is still this hub, so a hub registered later under the same id
  // stays in place.
  if (sharedObjects(*ctx).find<models::FFI>(tag) == hub)
    sharedObjects(*ctx).remove<models::FFI>(tag);
  // Done while the overlay still exists, since the base destructor deletes it afterwards.
  hub->dialogManager().dismissAll();
  // A static function with by-value parameters: they are copied into the coroutine frame, whereas
  // a lambda's captures would die with the lambda while the coroutine is suspended.
  struct Ending {
    static Task<void> run(std::shared_ptr<models::FFI> hub, bridge::WindowContext* ctx,
                          QString wakeLockKey) {
      // The window's bridge: gone with the window, which may close first.
      const QPointer<bridge::PlatformFFI> window(&ctx->platformFfi());
      // The choices are stored before the session closes, and each step is awaited so the two do
      // not overlap.
      Task<void> stored = hub->fileModel->close();
      co_await std::move(stored);
      Task<void> closed = hub->close();
      co_await std::move(closed);
      // The context may be gone along with the window, so nothing past this point touches it
      // unless the window is still there.
      if (!window) co_return;
      Task<void> released = platform::wakelockManager(*ctx).disable(wakeLockKey);
      co_await std::move(released);
    }
  };
  bridge::spawn(Ending::run(std::move(hub), ctx, wakeLockKey_), "file manager page end");
}

models::FFI& FileManagerPage::ffi() const {
  if (!hub_) throw std::runtime_error("the file manager page has no session");
  return *hub_;
}

// Show events repeat each time the tab comes back, so shown_ limits the start-up step to the first
// one. The zero delay lets the current event finish before it runs.
void FileManagerPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  firstFrame_ = ctx_.clock().singleShot(0, this, [this] { afterFirstFrame(); });
}

void FileManagerPage::afterFirstFrame() {
  if (!hub_) return;
  DesktopTabController* controller = &tabController_;
  // A session dialog shown already (a password prompt) stays on top: its
  // answer brings its own loading dialog.
  if (!hub_->ffiModel->peerInfo().infoReceived() &&
      !models::sessionDialogs(ctx_).anyShown(hub_->dialogManager())) {
    (void)hub_->dialogManager().showLoading(
        common::translate(ctx_, QStringLiteral("Connecting...")),
        bridge::whileAlive(this, [controller] { controller->closeBy(); }));
  }
  // Reported whether or not the loading dialog was needed.
  if (tabController_.onSelected) tabController_.onSelected(args_.id);
}

// Accepts any URLs; dropEvent later keeps only those that name local files.
void FileManagerPage::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void FileManagerPage::dropEvent(QDropEvent* event) {
  if (!hub_ || !event->mimeData()->hasUrls()) return;
  // The position and the panes' geometry are both in page coordinates, so they compare directly. A
  // drop on the job list or the margins hits neither pane and is ignored.
  const QPoint at = event->position().toPoint();
  const bool onRemote = remote_ && remote_->geometry().contains(at);
  const bool onLocal = local_ && local_->geometry().contains(at);
  if (!onRemote && !onLocal) return;
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  // A drop on the local pane comes back without an error and is accepted, but sends nothing.
  if (const auto error = handleDragDone(*hub_->fileModel, paths, onLocal)) {
    // The error is shown only if the local controller has dialogs to show it with.
    if (auto* dialogs = hub_->fileModel->localController().dialogs()) dialogs->toast(*error);
  }
  event->acceptProposedAction();
}

}  // namespace tellmora::desktop
