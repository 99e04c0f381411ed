/*
 * Builds the page where the user enters a remote ID and connects, with a line below it that shows
 * the state of the service. The visible field and idController_ are kept in step both ways: typing
 * is formatted and passed to the controller, and a change of the controller is written back to the
 * field. Suggestions open only while the field has the focus and suggest_ is set, which typing
 * does and text set by the program undoes. The status line polls the core, stores the result in
 * the window's shared state and redraws when that state signals a change.
 */
#include "desktop/pages/connection_page.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/theme_style.h"
#include "common/translate.h"
#include "common/widgets/autocomplete/id_completions.h"
#include "common/widgets/connection_page_title.h"
#include "common/widgets/peer_tab/peer_tab_page.h"
#include "common/widgets/text_field_helpers.h"
#include "json/reader.h"
#include "models/all_peers_loader.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tellmora::desktop {

using bridge::Task;
using common::translate;
using models::SvcStatus;

namespace {

constexpr int kDotSize = 8;
constexpr int kDotGap = 14;

// A failing call counts as false, so in doubt the page keeps its status line.
bool outgoingOnly(bridge::WindowContext& ctx) {
  try {
    return ctx.bind().isOutgoingOnly();
  } catch (...) {
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("is_outgoing_only failed: ") +
                                                 bridge::describe_error(std::current_exception());
    return false;
  }
}

// The remote ID field. The first press into it (and the first after it lost
// the focus or its text was set for the user) selects the whole text once
// the press has put the caret, so what is typed next replaces the ID shown
// and never lands in its middle; a drag from that press does not undo it.
class IdField : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  void selectOnNextPress(bool on) { selectOnPress_ = on; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    QLineEdit::mousePressEvent(event);
    if (selectOnPress_ && event->button() == Qt::LeftButton) {
      // Spent by one press: the next press places the caret as usual until selectOnNextPress sets
      // the flag again.
      selectOnPress_ = false;
      holdSelection_ = true;
      selectAll();
    }
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (holdSelection_) return;
    QLineEdit::mouseMoveEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    holdSelection_ = false;
    QLineEdit::mouseReleaseEvent(event);
  }

 private:
  bool selectOnPress_ = true;
  // True from the selecting press until the next release; moves in between are dropped, because
  // QLineEdit would turn them into a selection of its own.
  bool holdSelection_ = false;
};

// Focus the user gave (a click, Tab, a shortcut), as opposed to the window's
// activation, a closed popup or the program.
bool userFocus(Qt::FocusReason reason) {
  return reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
         reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

}  // namespace

// Numbers other than 0 and 1, negative ones included, count as not ready.
SvcStatus svcStatusFromNum(qint64 statusNum) {
  if (statusNum == 0) return SvcStatus::connecting;
  if (statusNum == 1) return SvcStatus::ready;
  return SvcStatus::notReady;
}

// A stopped service wins over the last polled status and is the one case that offers the start
// link. The texts are translation keys; the widget translates them.
OnlineStatusLook onlineStatusLook(bool serviceStopped, SvcStatus status) {
  if (serviceStopped)
    return {QColor::fromRgba(kOrangeColor), QStringLiteral("Service is not running"), true};
  switch (status) {
    case SvcStatus::connecting:
      return {QColor::fromRgba(kOrangeColor), QStringLiteral("connecting_status"), false};
    case SvcStatus::ready:
      return {QColor::fromRgba(kStatusGreenColor), QStringLiteral("Ready"), false};
    case SvcStatus::notReady:
      break;
  }
  return {QColor::fromRgba(kStatusRedColor), QStringLiteral("not_ready_status"), false};
}

// ---- OnlineStatusState ------------------------------------------------------------

OnlineStatusState::OnlineStatusState(bridge::WindowContext& ctx)
    : ctx_(ctx),
      stopped_(sharedObjects(ctx).find<Observable<bool>>(QStringLiteral("stop-service"))) {
  // Without a shared "stop-service" value `stopped_` is null, and changes come from the service
  // status alone.
  if (stopped_)
    connect(stopped_.get(), &ObservableNotifier::changed, this, [this] { Q_EMIT changed(); });
  connect(&models::stateGlobal(ctx_).svcStatus, &ObservableNotifier::changed, this,
          [this] { Q_EMIT changed(); });
  // The poll does not emit changed() itself: it sets the shared svcStatus, whose signal comes back
  // through the connection above.
  timer_ = common::periodic_immediate(ctx_.clock(), kStatusPollMs, this,
                                      [this] { return updateStatus(); });
}

Task<void> OnlineStatusState::updateStatus() {
  // The code after the await uses ctx_ again, so the call is tied to this object's life.
  Task<QString> call = bridge::alive(this, ctx_.bind().mainGetConnectStatus());
  const QString text = co_await std::move(call);
  std::string error;
  const auto status = zel::json::parse(text.toStdString(), &error);
  // An answer that is no JSON object, or has no integer "status_num", leaves the last known status
  // in place until a later poll.
  if (!status || !status->is_object()) co_return;
  const zel::json::Value* number = status->find("status_num");
  const auto statusNum =
      number && number->is_integer() ? number->integer_as<qint64>() : std::nullopt;
  if (!statusNum) co_return;
  auto& state = models::stateGlobal(ctx_);
  state.svcStatus.set(svcStatusFromNum(*statusNum));
  // The count is optional: without a usable one the old count stays, though the status above has
  // already been updated.
  const zel::json::Value* count = status->find("video_conn_count");
  if (count && count->is_integer()) {
    if (const auto value = count->integer_as<int>()) state.videoConnectionCount.set(*value);
  }
}

OnlineStatusLook OnlineStatusState::look() const {
  return onlineStatusLook(serviceStopped(), models::stateGlobal(ctx_).svcStatus.value());
}

Task<void> OnlineStatusState::startService() {
  Task<void> started = start_service(ctx_, true);
  co_await std::move(started);
}

// ---- OnlineStatusWidget -----------------------------------------------------------

OnlineStatusWidget::OnlineStatusWidget(bridge::WindowContext& ctx,
                                       std::function<void()> onSvcStatusChanged, QWidget* parent)
    : QWidget(parent), ctx_(ctx), onSvcStatusChanged_(std::move(onSvcStatusChanged)), state_(ctx) {
  setObjectName(QStringLiteral("online-status"));
  setFixedHeight(42);
  auto* row = new QHBoxLayout(this);
  // 14 + 8 + 14 = 36 pixels on the left keep the place of the dot, which paintEvent draws, with
  // one gap on either side.
  row->setContentsMargins(kDotGap + kDotSize + kDotGap, 0, 8, 0);
  row->setSpacing(kDotGap);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("online-status-text"));
  text_->setStyleSheet(QStringLiteral("QLabel { font-size: 14px; }"));
  row->addWidget(text_);
  link_ = new QLabel(this);
  link_->setObjectName(QStringLiteral("online-status-start"));
  link_->setCursor(Qt::PointingHandCursor);
  link_->setStyleSheet(QStringLiteral("QLabel { font-size: 14px; text-decoration: underline; }"));
  link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  connect(link_, &QLabel::linkActivated, this,
          [this] { bridge::spawn(state_.startService(), "start service"); });
  row->addWidget(link_);
  row->addStretch(1);
  connect(&state_, &OnlineStatusState::changed, this, [this] { refresh(); });
  // Gives the first look without waiting for a change.
  refresh();
}

void OnlineStatusWidget::refresh() {
  const OnlineStatusLook look = state_.look();
  // Runs on each refresh, the one in the constructor included, even when the status is the same.
  // ConnectionPage passes an empty function, hence the test.
  if (onSvcStatusChanged_) onSvcStatusChanged_();
  dot_ = look.dot;
  text_->setText(translate(ctx_, look.textKey));
  // The label shows rich text, so the translation is escaped: a "<" or "&" in it would be read as
  // markup. The href only makes the text a link; the handler does not look at it.
  link_->setText(QStringLiteral("<a href=\"start\" style=\"color: palette(window-text);\">%1</a>")
                     .arg(translate(ctx_, QStringLiteral("Start service")).toHtmlEscaped()));
  link_->setVisible(look.startServiceLink);
  // The dot is painted rather than a child widget, so its new colour needs a repaint of this
  // widget.
  update();
}

void OnlineStatusWidget::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(dot_);
  // A square of 8 with corners of radius 4 is a circle; in the height of 42 its top lies at (42 -
  // 8) / 2 = 17.
  painter.drawRoundedRect(QRectF(kDotGap, (height() - kDotSize) / 2.0, kDotSize, kDotSize), 4, 4);
}

// ---- ConnectionPage ---------------------------------------------------------------

ConnectionPage::ConnectionPage(bridge::WindowContext& ctx, QWidget* parent,
                               LowerAreaFactory lowerArea)
    : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("connection-page"));
  setProperty(kThemeRoleProperty, QStringLiteral("page"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* upper = new QWidget(this);
  auto* upperColumn = new QVBoxLayout(upper);
  upperColumn->setContentsMargins(12, 22, 0, 0);
  upperColumn->setSpacing(12);

  auto* box = new QFrame(upper);
  box->setObjectName(QStringLiteral("connection-id-box"));
  box->setFixedWidth(360);
  auto* boxColumn = new QVBoxLayout(box);
  boxColumn->setContentsMargins(20, 24, 20, 22);
  boxColumn->setSpacing(0);
  boxColumn->addWidget(common::getConnectionPageTitle(ctx_, box));
  boxColumn->addSpacing(15);

  field_ = new IdField(box);
  field_->setObjectName(QStringLiteral("connection-id-field"));
  field_->setLayoutDirection(Qt::LeftToRight);
  field_->setAlignment(Qt::AlignCenter);
  field_->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
  // Kept as a member because onFocusChange clears the placeholder while the field has the focus
  // and puts it back afterwards.
  hint_ = translate(ctx_, QStringLiteral("Enter Remote ID"));
  field_->setPlaceholderText(hint_);
  field_->setStyleSheet(QStringLiteral("QLineEdit { font-size: 22px; padding: 4px; }"));
  // textEdited comes only from the user's edits, so a setText inside onTextEdited does not call it
  // again. textChanged comes from both and only brings the suggestions up to date.
  connect(field_, &QLineEdit::textEdited, this,
          [this](const QString& text) { onTextEdited(text); });
  connect(field_, &QLineEdit::returnPressed, this, [this] { onConnect(); });
  connect(field_, &QLineEdit::textChanged, this, [this] { updateCompletions(); });
  field_->installEventFilter(this);
  boxColumn->addWidget(field_);
  boxColumn->addSpacing(13);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* connectButton = new QPushButton(translate(ctx_, QStringLiteral("Connect")), box);
  connectButton->setObjectName(QStringLiteral("connection-connect"));
  connectButton->setFixedHeight(28);
  connect(connectButton, &QPushButton::clicked, this, [this] { onConnect(); });
  buttons->addWidget(connectButton);
  boxColumn->addLayout(buttons);

  upperColumn->addWidget(box, 0, Qt::AlignLeft);
  auto* divider = new QFrame(upper);
  divider->setObjectName(QStringLiteral("connection-divider"));
  divider->setFrameShape(QFrame::HLine);
  divider->setContentsMargins(0, 0, 12, 0);
  upperColumn->addWidget(divider);
  // Must be set before setLowerArea, which adds the area to this widget's layout.
  upper_ = upper;
  setLowerArea(lowerArea ? lowerArea(ctx_, upper) : new common::PeerTabPage(ctx_, upper));
  column->addWidget(upper, 1);

  if (!outgoingOnly(ctx_)) {
    auto* bottom = new QFrame(this);
    bottom->setObjectName(QStringLiteral("connection-bottom-divider"));
    bottom->setFrameShape(QFrame::HLine);
    bottom->setFixedHeight(1);
    column->addWidget(bottom);
    column->addWidget(new OnlineStatusWidget(ctx_, {}, this));
  }
  // The box's border and the dividers follow the theme, which may change (or
  // be read) after the page is built.
  const QPointer<QFrame> bottomDivider =
      findChild<QFrame*>(QStringLiteral("connection-bottom-divider"));
  const auto applyLook = [this, box, divider, bottomDivider] {
    const ThemeData& theme = MyTheme::of(ctx_).theme();
    const QColor border =
        theme.cardColor.isValid() ? theme.cardColor.darker(108) : QColor(0xE0, 0xE0, 0xE0);
    box->setStyleSheet(
        QStringLiteral("QFrame#connection-id-box { border: 1px solid %1; border-radius: 13px; }")
            .arg(cssColor(border)));
    const QString line = QStringLiteral("QFrame { color: %1; }")
                             .arg(cssColor(withOpacity(theme.colorScheme.onSurface, 12)));
    for (QFrame* d : {divider, bottomDivider.data()}) {
      // The bottom divider is null when the page was built without the status line.
      if (!d) continue;
      d->setFrameShadow(QFrame::Plain);
      d->setStyleSheet(line);
    }
  };
  // Called once for the theme in force; the connection below covers later changes.
  applyLook();
  connect(&MyTheme::of(ctx_), &MyTheme::changed, this, applyLook);

  connect(&idController_, &ObservableNotifier::changed, this, [this] {
    // Equal texts need no work, which ends the round trip when onTextEdited passes on an ID the
    // field already shows.
    if (field_->text() != idController_.text()) {
      // Cleared before the text changes: the field's textChanged signal runs updateCompletions at
      // once and could otherwise open the list for an ID nobody typed.
      suggest_ = false;
      common::updateTextAndPreserveSelection(*field_, idController_.text());
      // Kept in step here too, because the next edit hands it to the formatter as the text before
      // the change.
      lastText_ = field_->text();
      setForUser();
    }
  });
  completions_ = new common::IdCompletionList(
      ctx_, [this](const models::Peer& peer) { selectCompletion(peer); }, this);
  completions_->keepFocusIn(field_);
  // The list lies over the button: a click on it must still connect.
  completions_->keepClear(connectButton, MyTheme::of(ctx_).theme().filledButton.cornerRadius);
  allPeers_ = std::make_unique<models::AllPeersLoader>(ctx_);
  // The loader hands over its change as a function. The list is rebuilt after it has run, so peers
  // that arrive while the user is typing show up without another key press.
  allPeers_->init(bridge::whileAlive(this, [this](const std::function<void()>& change) {
    change();
    updateCompletions();
  }));
  // Sessions started elsewhere in the window show their ID here.
  windowActions(ctx_).showConnectedId = bridge::whileAlive(this, [this](const QString& id) {
    idController_.setText(common::formatID(id));
    // Also when it is the ID typed: it is now the last ID connected to.
    setForUser();
  });
  // Goes through the timer so that the load starts from the loop, once the page is fully built.
  lastIdTimer_ = ctx_.clock().singleShot(
      0, this, [this] { bridge::spawn(loadLastRemoteId(), "last remote id"); });
}

// Cuts the ways back into the page while its members still exist: the window's hook, the loader
// and the field's event filter. The field itself is a child widget and is deleted later, by the
// QWidget base.
ConnectionPage::~ConnectionPage() {
  windowActions(ctx_).showConnectedId = nullptr;
  allPeers_->clear();
  field_->removeEventFilter(this);
}

// Puts `area` below the ID box in place of the present one, and upper_ becomes its parent and
// owner. `area` must not be null, nor the widget already shown, since that one is scheduled for
// deletion.
void ConnectionPage::setLowerArea(QWidget* area) {
  auto* column = static_cast<QVBoxLayout*>(upper_->layout());
  if (lower_) {
    column->removeWidget(lower_);
    // deleteLater lets an event that the old area is still handling finish first.
    lower_->deleteLater();
  }
  lower_ = area;
  lower_->setParent(upper_);
  column->addWidget(lower_, 1);
}

bool ConnectionPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ &&
      (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    // The filter sees the event before the field does; passing it on below lets the field still
    // handle its focus itself.
    onFocusChange(event->type() == QEvent::FocusIn, static_cast<QFocusEvent*>(event)->reason());
  }
  return QWidget::eventFilter(watched, event);
}

void ConnectionPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The list lies at page coordinates under the field, so an open one has to be placed again.
  if (completions_->isVisible()) updateCompletions();
}

void ConnectionPage::onFocusChange(bool focused, Qt::FocusReason reason) {
  field_->setPlaceholderText(focused ? QString() : hint_);
  if (focused) {
    // Peers are loaded when the field first gets the focus, not when the page is built; the two
    // flags prevent a second load while one is running or done.
    if (!allPeers_->isPeersLoaded && !allPeers_->isPeersLoading)
      bridge::spawn(allPeers_->getAllPeers(), "all peers");
    // Back from a popup (the field's own menu, say) the edit goes on where
    // it was.
    if (reason != Qt::PopupFocusReason) field_->selectAll();
    // The user's own text comes back with its suggestions when the user
    // returns to the field, not when the window or a popup hands it back.
    suggest_ = edited_ && userFocus(reason);
  } else {
    suggest_ = false;
    // Opening a popup does not count as leaving the field, so the first press after it places the
    // caret instead of selecting everything.
    if (reason != Qt::PopupFocusReason) static_cast<IdField*>(field_)->selectOnNextPress(true);
  }
  updateCompletions();
}

// Marks the text as set by the program: no suggestions, not even when the user comes back to the
// field, until the next edit. The next press selects the whole ID, and a field that has the focus
// selects it now.
void ConnectionPage::setForUser() {
  edited_ = false;
  suggest_ = false;
  // The cast holds because the constructor makes field_ an IdField.
  static_cast<IdField*>(field_)->selectOnNextPress(true);
  if (field_->hasFocus()) field_->selectAll();
  updateCompletions();
}

// The one place that opens the list. It is called after changes of text, focus, peers and size,
// and decides from the current state alone, so an extra call does no harm.
void ConnectionPage::updateCompletions() {
  if (!field_->hasFocus() || !suggest_) {
    completions_->hide();
    return;
  }
  // Peers already at hand count as ready before the load ends, and an empty result counts once it
  // has ended; only an empty list still loading is passed on as not ready.
  const bool ready = !allPeers_->peers.empty() || allPeers_->isPeersLoaded;
  common::PeerList options =
      common::idCompletionOptions(allPeers_->peers, allPeers_->isPeersLoaded, field_->text());
  const QPoint below = field_->mapTo(this, QPoint(0, field_->height()));
  completions_->showOptions(std::move(options), !ready, below, field_->width());
}

void ConnectionPage::selectCompletion(const models::Peer& peer) {
  idController_.setText(common::formatID(peer.id));
  // Losing the focus turns suggest_ off through onFocusChange, even when the chosen ID equals the
  // text and the controller's handler has nothing to do. Choosing a peer only fills in the ID; it
  // does not connect.
  field_->clearFocus();
  completions_->hide();
}

void ConnectionPage::onTextEdited(const QString& text) {
  common::TextEditValue before;
  before.text = lastText_;
  common::TextEditValue after;
  after.text = text;
  after.selectionBase = after.selectionExtent = field_->cursorPosition();
  const common::TextEditValue formatted =
      common::IDTextInputFormatter::formatEditUpdate(before, after);
  // setText moves the caret to the end and clears the undo history, so it is used only when
  // formatting changed something, and the formatter's caret position is set again after it.
  if (formatted.text != text) {
    field_->setText(formatted.text);
    field_->setCursorPosition(formatted.selectionExtent);
  }
  lastText_ = field_->text();
  edited_ = true;
  suggest_ = true;
  // In text being typed, a press should place the caret for a correction, not select the whole ID.
  static_cast<IdField*>(field_)->selectOnNextPress(false);
  idController_.setText(common::formatID(lastText_));
  updateCompletions();
}

void ConnectionPage::onConnect(bool isFileTransfer, bool isTerminal, bool isViewCamera) {
  // The controller holds the ID in its display form; trimID brings it back to the plain one, and
  // an empty result starts nothing.
  const QString id = common::trimID(idController_.text());
  if (id.isEmpty()) return;
  ConnectOptions options;
  options.isFileTransfer = isFileTransfer;
  options.isTerminal = isTerminal;
  options.isViewCamera = isViewCamera;
  // Qualified because inside this class a bare connect would find QObject::connect.
  bridge::spawn(tellmora::connect(ctx_, id, options), "connect");
}

void ConnectionPage::onWindowEvent(bridge::WindowEvent event) {
  auto& state = models::stateGlobal(ctx_);
  switch (event) {
    case bridge::WindowEvent::close:
      bridge::spawn(ctx_.bind().mainOnMainWindowClose(), "main window close");
      break;
    case bridge::WindowEvent::enterFullScreen:
      state.resizeEdgeSize.set(0);
      break;
    case bridge::WindowEvent::leaveFullScreen:
      // A window that returns to its maximized state keeps a resize edge of 0; otherwise the usual
      // width comes back.
      state.resizeEdgeSize.set(state.maximized() ? 0 : models::StateGlobal::kResizeEdgeSize);
      break;
    default:
      break;
  }
}

Task<void> ConnectionPage::loadLastRemoteId() {
  Task<QString> call = bridge::alive(this, ctx_.bind().mainGetLastRemoteId());
  const QString last = co_await std::move(call);
  // Never over an ID the user has begun to type.
  if (!idController_.text().isEmpty()) co_return;
  // The controller is empty at this point, so the comparison only keeps an empty last ID from
  // being set.
  if (last != common::trimID(idController_.text())) idController_.setText(common::formatID(last));
}

}  // namespace tellmora::desktop
