/*
 * Paints and drives a session's toolbar: a row of buttons over the page, a handle that drags,
 * collapses or switches full screen, and the menus the buttons open. Changes in flags and models
 * are queued into refresh(), which rebuilds the row and ends in place(); that sets geometry,
 * visibility and the mask letting the pointer through to the image. Both need the widgets from
 * buildRow(). The derived class binds the view to a tab's shared state, loads the handle position
 * and then the toggles once construction is over, and manages the floating chat window.
 */
#include "desktop/widgets/remote_toolbar_view.h"

#include "bridge/alive.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/connect.h"
#include "common/shared_state.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/widgets/audio_input.h"
#include "common/widgets/chat_page.h"
#include "common/widgets/overlay.h"
#include "common/widgets/remote_input.h"
#include "common/widgets/toolbar.h"
#include "common/widgets/widget_look.h"
#include "desktop/widgets/display_menu.h"
#include "desktop/widgets/icons.h"
#include "desktop/widgets/keyboard_menu.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/monitor_menu.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/toolbar_menu.h"
#include "models/blockable_overlay_state.h"
#include "models/chat_model.h"
#include "models/model.h"
#include "models/overlay_dialog_manager.h"
#include "models/quality_monitor_model.h"
#include "models/session_note.h"
#include "models/state_model.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace tellmora::desktop {

using bridge::Task;

namespace {

constexpr int kButton = 32;
// Also the side of the handle's square buttons, which replace the larger size set in
// ToolbarButton's constructor.
constexpr int kHandleHeight = 20;

// What a menu of a gone toolbar shows.
std::vector<ToolbarEntry> noEntries() { return {}; }

// Asks for the closing note first and closes the connection unless that dialog was cancelled. The
// peer id is taken by value because the coroutine goes on after the click handler has returned;
// the window is a plain pointer and has to outlive the dialog.
bridge::Task<void> closeAfterNote(models::HubRef hub, bridge::WindowContext* window,
                                  QString peerId) {
  Task<bool> asked = models::showConnEndAuditDialogCloseCanceled(hub);
  const bool cancelled = co_await std::move(asked);
  if (!cancelled) closeConnection(*window, peerId);
}

}  // namespace

// ---- the row's buttons -------------------------------------------------------------------

ToolbarButton::ToolbarButton(const QString& glyph, QRgb color, bool filled, QWidget* parent)
    : QToolButton(parent), glyph_(glyph), color_(color), hover_(color), filled_(filled) {
  setFixedSize(kButton, kButton);
  setCursor(Qt::PointingHandCursor);
  setAutoRaise(true);
}

// Resets the hover colour to the normal one as well, so a filled button that needs a separate
// hover shade has to get it from setColors() afterwards.
void ToolbarButton::setLook(const QString& glyph, QRgb color, bool filled) {
  glyph_ = glyph;
  color_ = color;
  hover_ = color;
  filled_ = filled;
  update();
}

void ToolbarButton::setColors(ButtonColors colors) {
  color_ = colors.color;
  hover_ = colors.hover;
  update();
}

// Widens the button to fit the drawing: 81 pixels at a ratio of 2 are 40.5 logical units, rounded
// up to 41, plus 8 for the margins gives 49. A null pixmap leaves the width alone, and painting
// falls back to the glyph.
void ToolbarButton::setDrawing(QPixmap drawing) {
  drawing_ = std::move(drawing);
  if (!drawing_.isNull())
    setFixedSize(static_cast<int>(std::ceil(drawing_.deviceIndependentSize().width())) + 8,
                 kButton);
  update();
}

void ToolbarButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A 32 unit button leaves a box of 28 centred on 16,16; a handle button of 20 leaves 16 centred
  // on 10,10. The glyphs below are drawn relative to that centre, so the same strokes serve both
  // sizes.
  const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
  // The separate hover colour applies to filled buttons; an unfilled one keeps its colour and gets
  // a faint wash of it behind the glyph instead.
  const QColor color = QColor::fromRgba(filled_ && underMouse() ? hover_ : color_);
  if (filled_) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(box, 5, 5);
  } else if (underMouse()) {
    QColor hover = color;
    hover.setAlphaF(0.15);
    p.setPen(Qt::NoPen);
    p.setBrush(hover);
    p.drawRoundedRect(box, 5, 5);
  }
  // A drawing replaces the glyph altogether, but the background and hover painted above stay.
  if (!drawing_.isNull()) {
    const QSizeF size = drawing_.deviceIndependentSize();
    p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), drawing_);
    return;
  }
  // On a filled button the colour is already the background, so the glyph turns white; otherwise
  // the glyph carries the colour itself.
  const QColor ink = filled_ ? QColor(Qt::white) : color;
  const QPointF c = box.center();
  p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  if (glyph_ == QLatin1String("pin")) {
    p.setBrush(ink);
    p.drawEllipse(QPointF(c.x(), c.y() - 4), 4, 4);
    p.drawLine(QPointF(c.x(), c.y()), QPointF(c.x(), c.y() + 8));
  } else if (glyph_ == QLatin1String("menu")) {
    // Three strokes 5 units apart: with the centre at 10 in a handle button they lie at 5, 10 and
    // 15.
    for (int i = -1; i <= 1; ++i)
      p.drawLine(QPointF(c.x() - 7, c.y() + i * 5), QPointF(c.x() + 7, c.y() + i * 5));
  } else if (glyph_ == QLatin1String("display")) {
    p.drawRoundedRect(QRectF(c.x() - 8, c.y() - 6, 16, 11), 2, 2);
    p.drawLine(QPointF(c.x() - 4, c.y() + 8), QPointF(c.x() + 4, c.y() + 8));
  } else if (glyph_ == QLatin1String("keyboard")) {
    p.drawRoundedRect(QRectF(c.x() - 9, c.y() - 5, 18, 10), 2, 2);
    p.drawLine(QPointF(c.x() - 5, c.y() + 2), QPointF(c.x() + 5, c.y() + 2));
  } else if (glyph_ == QLatin1String("record")) {
    p.setBrush(ink);
    p.drawEllipse(c, 5, 5);
  } else if (glyph_ == QLatin1String("mobile")) {
    p.drawRoundedRect(QRectF(c.x() - 5, c.y() - 8, 10, 16), 2, 2);
  } else {
    // The shell's own icons (close, chat, ...).
    const QPixmap pixmap = iconPixmap(glyph_, ink, 18, devicePixelRatioF());
    // The icon is 18 logical units wide, so stepping back 9 both ways centres it; the pixel ratio
    // was given so that it stays sharp on dense screens.
    p.drawPixmap(QPointF(c.x() - 9, c.y() - 9), pixmap);
  }
}

// ---- the view ------------------------------------------------------------------------------

RemoteToolbarView::RemoteToolbarView(bridge::WindowContext& window, QString peerId,
                                     models::FFI& hub, ToolbarFlags flags, QWidget* page)
    : QWidget(page),
      window_(window),
      peerId_(std::move(peerId)),
      hub_(&hub),
      flags_(std::move(flags)),
      page_(page) {
  setObjectName(QStringLiteral("RemoteToolbar"));
  setAttribute(Qt::WA_TranslucentBackground);
  // Read before buildRow(), which colours the handle's buttons from it.
  theme_ = ToolbarTheme::of(MyTheme::of(window_).theme());
  // AutoHide gets functions instead of values, so it sees pin, collapse and drag as they are when
  // it asks. A flag that was not supplied reads as false, and without a collapse flag the last
  // function does nothing.
  autoHide_ = std::make_unique<AutoHide>(
      window_.clock(),
      AutoHide::Reads{[this] { return flags_.pin && (*flags_.pin)(); },
                      [this] { return flags_.collapse && (*flags_.collapse)(); },
                      [this] { return dragging_; },
                      [this] {
                        // Not stored: a new tab of the peer starts from the stored state.
                        if (flags_.collapse) flags_.collapse->set(true);
                      }},
      this);
  auto& core = window_.bind();
  bounds_ = loadDragBounds(core.mainGetLocalOption(QLatin1String(kDragLeftOption)),
                           core.mainGetLocalOption(QLatin1String(kDragRightOption)));
  // The two ends are written back separately, when loadDragBounds asks for it. The writes are
  // spawned, so construction does not wait for the core.
  if (bounds_.writeLeft)
    bridge::spawn(core.mainSetLocalOption(QLatin1String(kDragLeftOption), QStringLiteral("0.0")),
                  "drag bound");
  if (bounds_.writeRight) {
    bridge::spawn(core.mainSetLocalOption(QLatin1String(kDragRightOption), QStringLiteral("1.0")),
                  "drag bound");
  }
  // The view spans the page without being in a layout of it, so it has to watch for the page's
  // resizes itself; eventFilter() answers them with place().
  page_->installEventFilter(this);
  // Any of the flags may be absent. The toolbar then behaves as unpinned, shown, expanded and
  // initialised, in that order.
  for (Observable<bool>* flag : {flags_.pin, flags_.hide, flags_.collapse, flags_.initialized}) {
    if (!flag) continue;
    // Queued: a flag switched by a row button rebuilds the row after its click.
    connect(
        flag, &ObservableNotifier::changed, this, [this] { refresh(); }, Qt::QueuedConnection);
  }
  // The mobile button's colour follows the session's overlay.
  connect(
      &hub.dialogManager().mobileActionsOverlayVisible(), &ObservableNotifier::changed, this,
      [this] { refresh(); }, Qt::QueuedConnection);
  // The voice-call and recording items follow their models.
  connect(
      &hub.chatModel->voiceCallStatus, &ObservableNotifier::changed, this, [this] { refresh(); },
      Qt::QueuedConnection);
  connect(
      hub.recordingModel.get(), &models::RecordingModel::changed, this, [this] { refresh(); },
      Qt::QueuedConnection);
  // The row follows the peer: platform, displays, permissions, privacy mode.
  connect(
      hub.ffiModel.get(), &models::FfiModel::changed, this, [this] { refresh(); },
      Qt::QueuedConnection);
  // The state is looked up only when registered for this peer; refresh() repeats the check before
  // it reads the value.
  if (common::PrivacyModeState::isRegistered(window_, peerId_)) {
    connect(
        &common::PrivacyModeState::find(window_, peerId_), &ObservableNotifier::changed, this,
        [this] { refresh(); }, Qt::QueuedConnection);
  }
  if (common::CurrentDisplayState::isRegistered(window_, peerId_)) {
    connect(
        &common::CurrentDisplayState::find(window_, peerId_), &ObservableNotifier::changed, this,
        [this] { refresh(); }, Qt::QueuedConnection);
  }
  // One DisplayMenu serves all rebuilds of the row: the button that opens it is replaced in
  // refresh(), and its handler finds the current one by name. The window's size is read through a
  // function because it can change between openings.
  displayMenu_ = new DisplayMenu(
      window_, peerId_, hub,
      [this](bool on) {
        if (flags_.setFullscreen) flags_.setFullscreen(on);
      },
      [this] { return QSizeF(page_->window()->size()); }, this);
  // Creates the row, the handle and its buttons, which refresh() and place() use without creating
  // them. Until row_ is set, refresh() returns at once.
  buildRow();
  // A switch between light and dark repaints row, handle and buttons.
  connect(&MyTheme::of(window_), &MyTheme::changed, this, [this] {
    // The new theme has to be in place first, since both calls below read it: applyTheme() colours
    // the two panels and the grip, refresh() the row's buttons and the other two handle buttons.
    theme_ = ToolbarTheme::of(MyTheme::of(window_).theme());
    applyTheme();
    refresh();
  });
  refresh();
}

RemoteToolbarView::~RemoteToolbarView() = default;

// Row and handle are positioned in page coordinates, so the view asks for the whole page; the mask
// gives back the area it does not use.
QSize RemoteToolbarView::sizeHint() const { return page_->size(); }

// Moves the handle without storing anything; storing is left to dragBy(), so loading a saved
// position does not write it back.
void RemoteToolbarView::setDragFraction(double fraction) {
  fraction_ = fraction;
  place();
}

// The base class handles the event first, so the new parent is already set when place() asks for
// it. row_ is checked because place() dereferences it.
bool RemoteToolbarView::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // Moved into a page's slot: the slot takes the page's size and this mask.
  if (event->type() == QEvent::ParentChange && row_) place();
  return handled;
}

// Returns null when the row has no such button now. refresh() clears the names of the buttons it
// discards, so a lookup finds the replacement and not one waiting to be deleted.
QWidget* RemoteToolbarView::item(const QString& name) const { return findChild<QWidget*>(name); }

// Builds the lasting parts once: the scroll area with the empty row, and the handle with its three
// buttons. refresh() later replaces the row's children but keeps these widgets and their
// connections.
void RemoteToolbarView::buildRow() {
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("ToolbarScroll"));
  // The bars stay off even when the row is wider than the page, as they would cover part of a
  // strip just one button high.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  row_ = new QFrame;
  row_->setObjectName(QStringLiteral("ToolbarRow"));
  scroll->setWidget(row_);
  handle_ = new QFrame(this);
  handle_->setObjectName(QStringLiteral("ToolbarHandle"));
  handle_->setFixedHeight(kHandleHeight);
  // Presses, moves and releases on the handle become the drag in eventFilter(). The two real
  // buttons in it take their own clicks.
  handle_->installEventFilter(this);
  auto* line = new QHBoxLayout(handle_);
  line->setContentsMargins(4, 0, 4, 0);
  line->setSpacing(2);
  grip_ = new ToolbarButton(QStringLiteral("menu"), theme_.dragIndicator.rgba(), false);
  grip_->setObjectName(QStringLiteral("HandleGrip"));
  grip_->setFixedSize(kHandleHeight, kHandleHeight);
  // The grip is only a picture: letting the mouse through makes a press on it reach the handle and
  // start the drag.
  grip_->setAttribute(Qt::WA_TransparentForMouseEvents);
  fullscreenButton_ = new ToolbarButton(QStringLiteral("fullscreen"), theme_.accent, false);
  fullscreenButton_->setObjectName(QStringLiteral("HandleFullscreen"));
  fullscreenButton_->setFixedSize(kHandleHeight, kHandleHeight);
  connect(fullscreenButton_, &QToolButton::clicked, this, [this] {
    // Without a way to read the state, the window counts as not full screen, so the click asks for
    // full screen.
    if (flags_.setFullscreen) flags_.setFullscreen(!(flags_.fullscreen && flags_.fullscreen()));
  });
  collapseButton_ = new ToolbarButton(QStringLiteral("keyboard_arrow_up"), theme_.accent, false);
  collapseButton_->setObjectName(QStringLiteral("HandleCollapse"));
  collapseButton_->setFixedSize(kHandleHeight, kHandleHeight);
  connect(collapseButton_, &QToolButton::clicked, this, [this] {
    if (flags_.switchCollapse) flags_.switchCollapse();
  });
  line->addWidget(grip_);
  line->addWidget(fullscreenButton_);
  line->addWidget(collapseButton_);
  handle_->adjustSize();
  applyTheme();
}

// Both style sheets select by object name, so the panel's background and border are not inherited
// by the buttons inside. Needs the widgets from buildRow().
void RemoteToolbarView::applyTheme() {
  const QString panel = common::look::css(theme_.menuBarBackground);
  const QString border = common::look::css(theme_.border);
  row_->setStyleSheet(
      QStringLiteral(
          "QFrame#ToolbarRow { background: %1; border: 1px solid %2; border-radius: 4px; }")
          .arg(panel, border));
  handle_->setStyleSheet(
      QStringLiteral("QFrame#ToolbarHandle { background: %1; border: 1px solid %2;"
                     " border-bottom-left-radius: 5px; border-bottom-right-radius: 5px; }")
          .arg(panel, border));
  grip_->setLook(QStringLiteral("menu"), theme_.dragIndicator.rgba(), false);
}

// Throws the row away and builds it again from the models, so no button has to track a change by
// itself. It also updates the handle's two buttons, whose icon and tip depend on the flags.
void RemoteToolbarView::refresh() {
  models::FFI* hub = hub_;
  if (!hub || !row_) return;
  // The row's items for the peer as it is now.
  for (auto* child : row_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Old buttons go at once from sight and from name lookup, but are deleted only when control is
    // back in the event loop, so one whose click is still being handled stays valid until then.
    child->hide();
    child->setObjectName(QString());
    child->deleteLater();
  }
  // A widget holds one layout at a time, so the old one must go before the new one is attached.
  // Deleting it does not delete the buttons it arranged.
  delete row_->layout();
  auto* line = new QHBoxLayout(row_);
  line->setContentsMargins(4, 2, 4, 2);
  line->setSpacing(4);
  const auto& pi = hub->ffiModel->peerInfo();
  ToolbarPeer peer;
  peer.platform = pi.platform;
  if (common::PrivacyModeState::isRegistered(window_, peerId_)) {
    peer.privacyMode = common::PrivacyModeState::find(window_, peerId_)();
  }
  peer.displayCount = static_cast<int>(pi.displayList().size());
  peer.remoteControl = hub->connType() == models::ConnType::defaultConn;
  const auto& permissions = hub->ffiModel->permissions();
  // A permission the peer has not mentioned counts as granted.
  peer.recordingGranted = permissions.value(QStringLiteral("recording"), true);
  peer.recording = hub->recordingModel->start();
  const ToolbarItems items = toolbarItems(peer);
  const bool pinned = flags_.pin && (*flags_.pin)();

  // Appends one filled button, so the order of the calls below is the order in the row. The name
  // matters beyond styling: menu handlers use it to find their opener through item(). An empty
  // action leaves the button without a click handler.
  auto add = [&](const char* name, const QString& glyph, ButtonColors colors, const char* tip,
                 std::function<void()> action) {
    auto* b = new ToolbarButton(glyph, colors.color, true);
    // The constructor took the normal colour for hovering too; this sets the separate shade.
    b->setColors(colors);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(common::translate(window_, QLatin1String(tip)));
    if (action) connect(b, &QToolButton::clicked, this, [action] { action(); });
    line->addWidget(b);
    // A layout leaves hidden widgets out of its size, so the button is shown here for the row's
    // size to include it when place() asks.
    b->show();
    return b;
  };
  const ButtonColors submenu = theme_.colors(ToolbarButtonKind::submenu);
  add("PinButton", QStringLiteral("pin"), theme_.colors(ToolbarButtonKind::state, pinned),
      pinned ? "Unpin Toolbar" : "Pin Toolbar", [this] {
        if (flags_.switchPin) flags_.switchPin();
      });
  if (items.mobileActions) {
    auto& overlay = hub->dialogManager().mobileActionsOverlayVisible();
    add("MobileButton", QStringLiteral("mobile"),
        theme_.colors(ToolbarButtonKind::state, overlay()), "Mobile Actions", [this] {
          // The hub is read again at click time, as the session may have ended since the row was
          // built. The same check stands in the other handlers that use it.
          if (models::FFI* h = hub_) {
            auto& manager = h->dialogManager();
            // Nothing is repainted here: the overlay's change signal, connected in the
            // constructor, brings a refresh with the new colour.
            manager.setMobileActionsOverlayVisible(!manager.mobileActionsOverlayVisible()());
          }
        });
  }
  // Slots the display menus fill.
  // The user's choice: the displays' buttons in the row itself.
  const bool monitorRow = items.monitor && window_.bind().mainGetUserDefaultOption(QStringLiteral(
                                               "show_monitors_toolbar")) == QLatin1String("Y");
  if (monitorRow) {
    // With the user's option set to Y the list takes the place of the single monitor button; with
    // any other value the branch below adds that button.
    QWidget* list = monitorList(window_, *hub, peerId_);
    line->addWidget(list);
    list->show();
  }
  if (items.monitor && !monitorRow) {
    auto* monitor =
        add("MonitorSlot", QStringLiteral("display"), submenu, "Select Monitor", [this] {
          models::FFI* h = hub_;
          // The opener is looked up by name because the button does not exist yet when this
          // handler is written into the call that creates it.
          QWidget* opener = item(QStringLiteral("MonitorSlot"));
          if (h && opener) openMonitorMenu(window_, *h, peerId_, opener);
        });
    // Without a usable layout the button keeps its plain display glyph.
    if (const auto layout = monitorLayout(pi.displayList())) {
      // When no current display is registered for the peer, display 0 is the one highlighted.
      const int current = common::CurrentDisplayState::isRegistered(window_, peerId_)
                              ? common::CurrentDisplayState::find(window_, peerId_)()
                              : 0;
      monitor->setDrawing(monitorLayoutPixmap(
          *layout, current, QColor::fromRgba(kMonitorIconHighlight), devicePixelRatioF()));
    }
  }
  add("ControlMenu", QStringLiteral("bolt"), submenu, "Control Actions",
      [this] { openControlMenu(); });
  add("DisplaySlot", QStringLiteral("display"), submenu, "Display Settings", [this] {
    if (QWidget* opener = item(QStringLiteral("DisplaySlot"))) displayMenu_->open(opener);
  });
  // Without the keyboard permission there is no keyboard menu.
  if (items.keyboard && hub->ffiModel->keyboard()) {
    add("KeyboardSlot", QStringLiteral("keyboard"), submenu, "Keyboard Settings", [this] {
      models::FFI* h = hub_;
      QWidget* opener = item(QStringLiteral("KeyboardSlot"));
      if (h && opener) openKeyboardMenu(window_, peerId_, *h, opener);
    });
  }
  add("ChatMenu", QStringLiteral("chat_bubble_outline"), submenu, "Chat", [this] { openChat(); });
  // At most one call button appears. A waiting request can be withdrawn, a connected call opens a
  // menu, and the other two states add nothing, since a call is requested from the chat menu.
  switch (hub->chatModel->voiceCallStatus()) {
    case models::VoiceCallStatus::waitingForResponse:
      // Pressing withdraws the request.
      add("VoiceCallWaiting", QStringLiteral("call_end"),
          theme_.colors(ToolbarButtonKind::callWaiting), "Waiting", [this] {
            if (models::FFI* h = hub_)
              bridge::spawn(h->bind().sessionCloseVoiceCall(h->sessionId()), "close voice call");
          });
      break;
    case models::VoiceCallStatus::connected:
      add("VoiceCallMenu", QStringLiteral("phone"), submenu, "Voice call",
          [this] { openVoiceCall(); });
      break;
    case models::VoiceCallStatus::notStarted:
    case models::VoiceCallStatus::incoming:
      break;
  }
  if (items.record) {
    const bool recording = peer.recording;
    add("RecordButton", QStringLiteral("record"),
        theme_.colors(recording ? ToolbarButtonKind::stopRecording
                                : ToolbarButtonKind::startRecording),
        recording ? "Stop session recording" : "Start session recording", [this] {
          // The handler only starts the toggle; the button changes look when the recording model
          // signals and the row is rebuilt.
          if (models::FFI* h = hub_) bridge::spawn(h->recordingModel->toggle(), "recording");
        });
  }
  add("CloseButton", QStringLiteral("close"), theme_.colors(ToolbarButtonKind::close), "Close",
      [this] {
        models::FFI* h = hub_;
        // The click returns straight away while the spawned task waits for the note dialog, and
        // the connection stays open if that is cancelled.
        if (h) bridge::spawn(closeAfterNote(models::HubRef(h), &window_, peerId_), "close tab");
      });
  row_->adjustSize();

  // The arrow points to what a click will do: down to bring the row back, up to put it away.
  const bool collapsed = flags_.collapse && (*flags_.collapse)();
  collapseButton_->setLook(
      collapsed ? QStringLiteral("keyboard_arrow_down") : QStringLiteral("keyboard_arrow_up"),
      theme_.accent, false);
  collapseButton_->setToolTip(common::translate(
      window_, collapsed ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar")));
  const bool fullscreen = flags_.fullscreen && flags_.fullscreen();
  fullscreenButton_->setLook(
      fullscreen ? QStringLiteral("fullscreen_exit") : QStringLiteral("fullscreen"), theme_.accent,
      false);
  fullscreenButton_->setToolTip(common::translate(
      window_, fullscreen ? QStringLiteral("Exit Fullscreen") : QStringLiteral("Fullscreen")));
  // A rebuilt row that is open prompts auto-hide again. One already collapsed has nothing to hide,
  // and during a drag the row must not fold away under the pointer.
  if (!collapsed && !dragging_) autoHide_->trigger();
  // Comes last because the row's wanted width depends on the buttons just added.
  place();
}

// Recomputes the layout from the flags, the page's size and the drag fraction, so it can be called
// after any change and repeated without harm. Callers need not say what changed.
void RemoteToolbarView::place() {
  const bool hidden =
      (flags_.hide && (*flags_.hide)()) || (flags_.initialized && !(*flags_.initialized)());
  const bool collapsed = flags_.collapse && (*flags_.collapse)();
  // The full page size is set again on each pass because an earlier one may have shrunk the view
  // to nothing.
  setGeometry(0, 0, page_->width(), page_->height());
  auto* scroll = findChild<QScrollArea*>(QStringLiteral("ToolbarScroll"));
  const QSize want = row_->sizeHint();
  // A row of 400 on a page of 1000 starts at 300; a row of 1200 is cut to 1000, starts at 0 and
  // scrolls inside its area.
  const int rowWidth = std::min(want.width(), page_->width());
  scroll->setGeometry((page_->width() - rowWidth) / 2, 0, rowWidth, want.height());
  // Collapsing hides the row but leaves the handle, which moves up to the page's edge and carries
  // the button that opens the row again. Hiding takes both away.
  scroll->setVisible(!hidden && !collapsed);
  const int top = collapsed ? 0 : want.height();
  const QSize handleSize = handle_->sizeHint();
  handle_->setGeometry(static_cast<int>(handleLeft(fraction_, page_->width(), handleSize.width())),
                       top, handleSize.width(), kHandleHeight);
  handle_->setVisible(!hidden);
  // Only the toolbar's own widgets take the pointer.
  QRegion mask(!hidden && !collapsed ? scroll->geometry() : QRect());
  if (!hidden) mask += handle_->geometry();
  // A mask clips painting as well as the pointer, so without this the dragged picture would vanish
  // outside the row and the handle.
  if (feedback_) mask += feedback_->geometry();
  // An empty mask would be no mask: with nothing to show the view (and its
  // slot) shrink to nothing so the image below keeps the pointer.
  QWidget* host = parentWidget();
  // The view sits either directly on the page or in a slot of its own. Only a slot may be resized
  // and masked along with it; doing that to the page would cut the image.
  const bool inSlot = host && host != page_;
  if (mask.isEmpty()) {
    setGeometry(0, 0, 0, 0);
    if (inSlot) host->setGeometry(0, 0, 0, 0);
    return;
  }
  setMask(mask);
  if (inSlot) {
    // Also undoes the shrinking above once there is something to show again.
    host->setGeometry(page_->rect());
    host->setMask(mask);
  }
  // Puts the view above its siblings in the same parent, so that the image or a widget added later
  // does not cover it.
  raise();
}

void RemoteToolbarView::onImageHover(bool entered) { autoHide_->setPointerOverImage(entered); }

void RemoteToolbarView::startDragFeedback() {
  // The handle in place draws nothing but keeps the pointer (it holds the
  // press); a picture of it follows the pointer.
  auto* feedback = new QLabel(this);
  feedback->setObjectName(QStringLiteral("ToolbarHandleFeedback"));
  feedback->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The picture must be taken before the opacity effect is set, or it would show the handle
  // already invisible.
  feedback->setPixmap(handle_->grab());
  feedback->setGeometry(handle_->geometry());
  auto* invisible = new QGraphicsOpacityEffect(handle_);
  invisible->setOpacity(0);
  // The handle takes ownership of the effect. Hiding the handle instead would end its hold on the
  // mouse, and the drag with it.
  handle_->setGraphicsEffect(invisible);
  feedback_ = feedback;
  feedback_->show();
  // Later moves are measured from this fixed start and not from the previous move, so rounding
  // does not add up. place() runs after feedback_ is set, which brings the picture into the mask.
  feedbackLeft_ = handle_->x();
  place();
  feedback_->raise();
}

void RemoteToolbarView::moveDragFeedback(int globalX) {
  if (!feedback_) return;
  // With the handle at 390 and the press at screen position 1000, a pointer at 1050 puts the
  // picture at 440. The height stays the handle's, so vertical movement has no effect, and the
  // drag bounds are not applied until the release.
  feedback_->move(feedbackLeft_ + globalX - dragStartX_, handle_->y());
  // Moves the mask along with the picture; with the old mask the part that moved out would be
  // clipped.
  place();
}

// Deleting the picture and clearing the pointer takes it out of the next mask. Setting no effect
// deletes the old one and makes the handle visible again, so the caller has to follow with
// place().
void RemoteToolbarView::endDragFeedback() {
  delete feedback_;
  feedback_ = nullptr;
  handle_->setGraphicsEffect(nullptr);
}

// Ends a drag of dx logical pixels, counted over the whole drag. The old fraction, both widths and
// the stored bounds go to dragEndFraction, and an empty result means the position stays as it was.
void RemoteToolbarView::dragBy(double dx) {
  const auto next =
      dragEndFraction(fraction_, dx, page_->width(), handle_->width(), bounds_.left, bounds_.right);
  dragging_ = false;
  endDragFeedback();
  // Nothing is stored here, but place() is still needed to take the removed picture out of the
  // mask.
  if (!next) return place();
  fraction_ = *next;
  if (models::FFI* h = hub_) {
    // Stored for the session's peer, unlike the bounds, which are local options shared by the
    // toolbars of this client.
    bridge::spawn(h->bind().sessionPeerOption(h->sessionId(), QLatin1String(kDragXOption),
                                              fractionText(fraction_)),
                  "store drag x");
  }
  place();
}

// Watches two objects: the page for its size and the handle for the drag. The resize is passed on
// so the page still handles it, while the drag events are consumed and do not travel on to a
// parent widget.
bool RemoteToolbarView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == page_ && event->type() == QEvent::Resize) place();
  if (watched == handle_) {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      dragging_ = true;
      // Start, moves and release all use screen coordinates, so their differences do not depend on
      // where the handle or the window lies.
      dragStartX_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint().x();
      startDragFeedback();
      return true;
    }
    if (event->type() == QEvent::MouseMove && dragging_) {
      moveDragFeedback(static_cast<QMouseEvent*>(event)->globalPosition().toPoint().x());
      return true;
    }
    if (event->type() == QEvent::MouseButtonRelease && dragging_) {
      // A press and release without movement gives a distance of 0 and takes the same path, so the
      // picture and the effect are always cleared.
      dragBy(static_cast<QMouseEvent*>(event)->globalPosition().toPoint().x() - dragStartX_);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void RemoteToolbarView::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }

// Turns the session's controls into menu entries. The builder runs inside the menu, possibly after
// this view is gone; whileAlive then answers with noEntries and does not enter the lambda.
void RemoteToolbarView::openControlMenu() {
  models::FFI* hub = hub_;
  QWidget* opener = item(QStringLiteral("ControlMenu"));
  if (!hub || !opener) return;
  // Built afresh from the session's state on each open.
  bridge::spawn(
      openToolbarMenu(
          window_, hub, opener,
          bridge::whileAlive(
              this,
              [this](ToolbarMenuBody&) {
                std::vector<ToolbarEntry> entries;
                // Read again instead of reusing the pointer from above, since the session may have
                // ended between the click and this call.
                models::FFI* h = hub_.data();
                if (!h) return entries;
                for (const auto& e : common::toolbarControls(window_, peerId_, *h)) {
                  if (e.divider) {
                    entries.push_back(MenuDividerItem{});
                  } else {
                    // A label that can change is asked for now, as the menu is built; entries
                    // without one use their fixed text.
                    MenuButtonItem item{e.liveLabel ? e.liveLabel() : e.label, e.onPressed};
                    item.trailing = e.trailing;
                    entries.push_back(std::move(item));
                  }
                }
                return entries;
              },
              noEntries)),
      "control actions");
}

// Offers text chat and a voice call. The two actions have their own whileAlive guard besides the
// builder's, because they run later, when an entry is pressed.
void RemoteToolbarView::openChat() {
  models::FFI* hub = hub_;
  QWidget* opener = item(QStringLiteral("ChatMenu"));
  if (!hub || !opener) return;
  bridge::spawn(openToolbarMenu(window_, hub, opener,
                                bridge::whileAlive(
                                    this,
                                    [this](ToolbarMenuBody&) {
                                      std::vector<ToolbarEntry> entries;
                                      const auto& tr = [&](const char* text) {
                                        return common::translate(window_, QLatin1String(text));
                                      };
                                      entries.push_back(MenuButtonItem{
                                          tr("Text chat"),
                                          bridge::whileAlive(this, [this] { toggleTextChat(); })});
                                      entries.push_back(MenuButtonItem{
                                          tr("Voice call"), bridge::whileAlive(this, [this] {
                                            models::FFI* h = hub_.data();
                                            if (h)
                                              bridge::spawn(
                                                  h->bind().sessionRequestVoiceCall(h->sessionId()),
                                                  "voice call");
                                          })});
                                      return entries;
                                    },
                                    noEntries)),
                "chat menu");
}

// Opens or closes the chat for this peer, handing on a screen position near the button. With no
// visible button, for instance while the row is collapsed, the position stays empty and the choice
// is left to the chat window.
void RemoteToolbarView::toggleTextChat() {
  models::FFI* hub = hub_;
  if (!hub) return;
  // Under the chat button once it has been laid out.
  std::optional<QPointF> place;
  if (QWidget* button = item(QStringLiteral("ChatMenu")); button && button->isVisible()) {
    // A button whose corner is at 500,40 on the screen gives 500,52.
    place = QPointF(button->mapToGlobal(QPoint(0, 0))) + QPointF(0, 12);
  }
  // The conversation is selected before the toggle, so a window that opens shows this peer's
  // messages.
  hub->chatModel->changeCurrentKey(models::MessageKey{peerId_, models::kClientModeId});
  hub->chatModel->toggleChatOverlay(place);
}

namespace {

// The voice call's input choice: the devices once they are known.
bridge::Task<void> loadVoiceInputs(QPointer<ToolbarMenuBody> menu, bridge::WindowContext* window,
                                   std::shared_ptr<common::AudioDevicesInfo> into) {
  // Runs beside the open menu, which first appears without devices and is filled in when the
  // answer comes.
  Task<common::AudioDevicesInfo> asked = common::getDevicesInfo(*window, false, true);
  common::AudioDevicesInfo info = co_await std::move(asked);
  // The menu may have been closed while the devices were being listed; the result is then dropped.
  if (!menu) co_return;
  *into = std::move(info);
  // Runs the menu's builder once more, which now finds the list filled.
  menu->rebuild();
}

}  // namespace

// The builder runs at least twice, once before the devices are known and once after. Both runs and
// the loading task share the same list and flag, which is why these live on the heap and not in
// this method.
void RemoteToolbarView::openVoiceCall() {
  models::FFI* hub = hub_;
  QWidget* opener = item(QStringLiteral("VoiceCallMenu"));
  if (!hub || !opener) return;
  // Empty until the load finishes, so the first build shows just the entry that ends the call.
  auto devices = std::make_shared<common::AudioDevicesInfo>();
  auto loading = std::make_shared<bool>(false);
  bridge::spawn(
      openToolbarMenu(
          window_, hub, opener,
          bridge::whileAlive(
              this,
              [this, devices, loading](ToolbarMenuBody& menu) {
                std::vector<ToolbarEntry> entries;
                if (!*loading) {
                  *loading = true;
                  // The flag is already set at this point, so the rebuild at the end of the load
                  // does not start another load.
                  bridge::spawn(
                      loadVoiceInputs(QPointer<ToolbarMenuBody>(&menu), &window_, devices),
                      "voice inputs");
                }
                bridge::WindowContext* window = &window_;
                // Two devices give four entries: two radio items, the divider and the end of the
                // call. The handlers hold the shared list and the window, not this view.
                for (const QString& name : devices->devices) {
                  entries.push_back(RadioMenuItem{
                      name, name, devices->current, [window, devices](const QString& v) {
                        // The choice is noted in the shared list at once, without waiting for the
                        // device to be switched, so a later rebuild marks it.
                        devices->current = v;
                        bridge::spawn(common::setDevice(*window, v, false, true), "voice input");
                      }});
                }
                // With no devices there is nothing to set apart, and the divider would stand alone
                // at the top.
                if (!devices->devices.isEmpty()) entries.push_back(MenuDividerItem{});
                entries.push_back(MenuButtonItem{
                    common::translate(*window, QStringLiteral("End call")),
                    bridge::whileAlive(this, [this] {
                      models::FFI* h = hub_.data();
                      if (h)
                        bridge::spawn(h->bind().sessionCloseVoiceCall(h->sessionId()), "end call");
                    })});
                return entries;
              },
              noEntries)),
      "voice call menu");
}

// ---- over a session page --------------------------------------------------------------

namespace {

// The flags point straight into the state, so whoever uses them has to keep it alive;
// RemoteToolbar does so with its shared pointer. The two switches go through a guarded pointer
// instead and do nothing once the state is gone.
ToolbarFlags flagsOf(bridge::WindowContext& window, models::FFI& hub, ToolbarState& state) {
  const QUuid sessionId = hub.sessionId();
  const QPointer<ToolbarState> tab(&state);
  auto& global = models::stateGlobal(window);
  return ToolbarFlags{.pin = &state.pin,
                      .hide = &state.hide,
                      .collapse = &state.collapse,
                      .switchPin =
                          [tab] {
                            if (tab) tab->switchPin();
                          },
                      .switchCollapse =
                          [tab, sessionId] {
                            if (tab) tab->switchCollapse(sessionId);
                          },
                      .setFullscreen = [&global](bool on) { global.setFullscreen(on); },
                      .fullscreen = [&global] { return global.fullscreen(); },
                      .initialized = &state.initialized};
}

// After the first frame: the stored handle position, then the tab's flags.
bridge::Task<void> loadToolbar(QPointer<RemoteToolbarView> view,
                               std::shared_ptr<ToolbarState> state, bridge::WindowContext* window,
                               QUuid sessionId) {
  std::optional<QString> stored;
  // A failed read counts as no stored position, so the toolbar still goes on to load its toggles.
  try {
    Task<std::optional<QString>> asked =
        window->bind().sessionGetOption(sessionId, QLatin1String(kDragXOption));
    stored = co_await std::move(asked);
  } catch (...) {
    stored.reset();
  }
  // The page may have been closed while the core was answering.
  if (!view) co_return;
  // The position is set before init because the view stays hidden until the toggles are read; it
  // then appears in its final place and does not jump there.
  view->setDragFraction(parseDragFraction(stored));
  // The shared pointer held by this task keeps the state alive until init is done. An error from
  // init is not caught here and goes to whoever spawned the task.
  Task<void> init = state->init(sessionId);
  co_await std::move(init);
}

}  // namespace

// The base is constructed before the members, so flagsOf reads the state before it is moved into
// state_. From then on state_ keeps alive what the flags point to.
RemoteToolbar::RemoteToolbar(bridge::WindowContext& window, QString peerId, models::FFI& hub,
                             std::shared_ptr<ToolbarState> state, RegisterListener registerListener,
                             UnregisterListener unregisterListener, QWidget* page)
    : RemoteToolbarView(window, std::move(peerId), hub, flagsOf(window, hub, *state), page),
      window_(window),
      hub_(&hub),
      page_(page),
      state_(std::move(state)),
      unregister_(std::move(unregisterListener)),
      key_(static_cast<int>(qHash(static_cast<const void*>(this)))) {
  // The key is made from this object's address and kept, since the destructor has to give the same
  // one to unregister.
  if (registerListener) {
    registerListener(key_,
                     bridge::whileAlive(this, [this](bool entered) { onImageHover(entered); }));
  }
  auto& chat = *hub.chatModel;
  // The chat model reaches the window through these two functions, which it keeps longer than this
  // toolbar may live. They are guarded here, and the destructor replaces them.
  chat.showChatWindowOverlay = bridge::whileAlive(this, [this](std::optional<QPointF> at) {
    static_cast<RemoteToolbar*>(this)->showChatWindow(at);
  });
  chat.hideChatWindowOverlay =
      bridge::whileAlive(this, [this] { static_cast<RemoteToolbar*>(this)->hideChatWindow(); });
  // The full-screen button shows the window's state, however it changed.
  connect(
      &models::stateGlobal(window).fullscreen, &ObservableNotifier::changed, this,
      [this] { refresh(); }, Qt::QueuedConnection);
  const QUuid sessionId = hub.sessionId();
  // A delay of 0 runs in the next turn of the event loop, when construction is complete. The task
  // gets a guarded pointer to the view but shares ownership of the state.
  firstFrame_ = window.clock().singleShot(0, this, [this, &window, sessionId] {
    bridge::spawn(loadToolbar(QPointer<RemoteToolbarView>(this), state_, &window, sessionId),
                  "toolbar state");
  });
}

// The hover listener goes first so that no more hovers arrive. The chat window is closed next,
// while the hub can still unblock its overlay, and the model's functions become empty ones that
// can still be called.
RemoteToolbar::~RemoteToolbar() {
  if (unregister_) unregister_(key_);
  if (models::FFI* hub = hub_) {
    hideChatWindow();
    hub->chatModel->showChatWindowOverlay = [](std::optional<QPointF>) {};
    hub->chatModel->hideChatWindowOverlay = [] {};
  }
}

void RemoteToolbar::showChatWindow(std::optional<QPointF> globalPosition) {
  models::FFI* hub = hub_;
  // A window that is already open is left as it is, with its position and content.
  if (!hub || chatWindow_) return;
  auto& chat = *hub->chatModel;
  chat.isWindowFocus.set(true);
  const auto overlay = chat.overlayState.lock();
  // Without the overlay there is no layer to block, so no window is made.
  if (!overlay) return;
  // Paired with the call in hideChatWindow(); a way of closing that skipped it would leave the
  // middle layer blocked.
  overlay->setMiddleBlocked(true);
  std::optional<QPointF> at;
  // The caller gives a screen position, but the window is a child of the page and needs page
  // coordinates.
  if (globalPosition) at = QPointF(page_->mapFromGlobal(globalPosition->toPoint()));
  // The place given (under the chat button) is taken only while no valid
  // place is stored: the window reopens where the user dragged it.
  common::Draggable* draggable = common::makeDraggableChatWindow(
      window_, page_, chat, new common::ChatPage(window_, chat), at);
  chatWindow_ = draggable;
  chatWindow_->setObjectName(QStringLiteral("ChatWindowOverlay"));
  // Pressing the window after the page took the pointer makes it active again.
  const QPointer<models::ChatModel> model(&chat);
  // The handler guards the model separately, because the window belongs to the page and not to the
  // model.
  common::onPointerDown(draggable, [model] {
    if (model) model->onChatWindowPointerDown();
  });
  chat.chatWindowShown = true;
  // The page restacks its blocking layer on top; the chat window stays above it.
  if (!blockingLayer_) {
    // Looked up on the first show and kept, so the filter is installed once; if the layer is not
    // there yet, the next show looks again.
    blockingLayer_ = page_->findChild<common::BlockingLayer*>();
    if (blockingLayer_) blockingLayer_->installEventFilter(this);
  }
  chatWindow_->raise();
}

void RemoteToolbar::hideChatWindow() {
  models::FFI* hub = hub_;
  // With no window open this does nothing, so the destructor can call it without asking first.
  if (!hub || !chatWindow_) return;
  auto& chat = *hub->chatModel;
  if (const auto overlay = chat.overlayState.lock()) overlay->setMiddleBlocked(false);
  // Deleted at once and not later. The guarded pointer turns null with it, which is what lets the
  // next showChatWindow() pass its check.
  delete chatWindow_.data();
  chat.chatWindowShown = false;
}

bool RemoteToolbar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == blockingLayer_ && chatWindow_ &&
      (event->type() == QEvent::ZOrderChange || event->type() == QEvent::Show)) {
    // Raising the chat window sends the order change to that window and not to the layer, so this
    // does not trigger itself.
    chatWindow_->raise();
  }
  // The base still has to see all events: its page and handle filters are installed on this same
  // object and would otherwise stop working.
  return RemoteToolbarView::eventFilter(watched, event);
}

}  // namespace tellmora::desktop
