/*
 * Floats overlays over a session page and remembers where the user leaves them. A drag runs from
 * CustomAppBar, which turns pointer moves into deltas, to Draggable::onPanUpdate, which limits the
 * new place, writes it to the shared DraggableKeyPosition and lays the widget out again; the
 * position then stores itself once the moves pause. The positions belong to the window rather than
 * to an overlay, so a rebuilt overlay reappears where the last one stood. The start-up hook has to
 * load them before an overlay is made, because the factory functions fill in a default for a
 * position that is still unset.
 */
#include "common/widgets/overlay.h"

#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/theme_colors.h"
#include "common/widgets/widget_look.h"
#include "desktop/widgets/button.h"
#include "desktop/widgets/icons.h"
#include "models/model.h"
#include "window_hooks.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>

namespace tellmora::common {

namespace {
// The info threshold lets the note about an unreadable stored position through, while debug output
// stays off by default.
Q_LOGGING_CATEGORY(lcOverlay, "tellmora.overlay", QtInfoMsg)
}  // namespace

// std::to_chars without a format gives the shortest text that reads back as the same double,
// whatever the system language. Text made only of digits and a minus sign gets ".0", so 20 becomes
// "20.0", while 2.5 stays "2.5".
QString shortestDoubleText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // std::to_chars writes no terminating zero, so the length has to come from the end pointer it
  // returns.
  QString text = QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
  const bool whole =
      std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit() || c == u'-'; });
  if (whole) text += QStringLiteral(".0");
  return text;
}

QString storedPositionText(QPointF position) {
  return shortestDoubleText(position.x()) + u',' + shortestDoubleText(position.y());
}

// "20.0,80.0" splits into two parts and is accepted; "1,2,3" gives three and is refused. Spaces
// around a number are allowed.
std::optional<QPointF> parseStoredPosition(const QString& text) {
  const QStringList parts = text.split(u',');
  if (text.isEmpty() || parts.size() != 2) return std::nullopt;
  bool okX = false;
  bool okY = false;
  const double x = parts[0].trimmed().toDouble(&okX);
  const double y = parts[1].trimmed().toDouble(&okY);
  if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return QPointF(x, y);
}

// ---- DraggableKeyPosition -------------------------------------------------------

DraggableKeyPosition::DraggableKeyPosition(bridge::WindowContext& window, QString key)
    : window_(window), key_(std::move(key)) {}

// When the read throws, `stored` stays empty: the failure is logged once, the parse below yields
// nothing, and the position ends up unset.
void DraggableKeyPosition::load() {
  QString stored;
  try {
    stored = window_.bind().getLocalUiOption(key_);
  } catch (const std::exception&) {
    qCWarning(lcOverlay).noquote() << QStringLiteral("Failed to load ") + key_ +
                                          QStringLiteral(": ") +
                                          bridge::describe_error(std::current_exception());
  }
  const auto parsed = parseStoredPosition(stored);
  if (!parsed && !stored.isEmpty())
    qCInfo(lcOverlay).noquote() << key_ << "is not a position:" << stored;
  // Set directly rather than through update(), so that loading doesn't schedule a write of the
  // value just read.
  pos_ = parsed.value_or(kNoPosition);
}

void DraggableKeyPosition::update(QPointF position) {
  // The new place counts at once for whoever reads pos(); only the storing waits.
  pos_ = position;
  // Every move starts the wait again: a drag is stored once, after it stops.
  storeTimer_ = window_.clock().singleShot(kPositionStoreDelayMs, nullptr, [this] { store(); });
}

void DraggableKeyPosition::store() {
  // Read when the timer fires, not when it was started, so the last position of a drag is the one
  // written.
  const QString value = storedPositionText(pos_);
  try {
    bridge::spawn(window_.bind().setLocalUiOption(key_, value), "store overlay position");
  } catch (const std::exception&) {
    qCWarning(lcOverlay).noquote() << QStringLiteral("Failed to store ") + key_ +
                                          QStringLiteral(": ") +
                                          bridge::describe_error(std::current_exception());
  }
}

// The upper limits come first and the zero limits last, so an overlay too big for the view lines
// up with its top left and keeps its title reachable. In a 300 by 400 view, a 250 by 350 overlay
// at (100, 80) with s = 1 moves to x = 300 - 250 = 50 and y = 400 - 28 - 350 = 22. An unset
// position would end at (0, 0), so callers give it a real one beforehand.
void DraggableKeyPosition::tryAdjust(QSizeF view, double w, double h, double s) {
  double x = pos_.x();
  double y = pos_.y();
  const double width = w * s;
  const double height = h * s;
  if (x + width > view.width()) x = view.width() - width;
  if (y + height > view.height() - kBottomStrip) y = view.height() - kBottomStrip - height;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  // Skipping unchanged positions matters because relayout() comes here on every page resize, and
  // each update() restarts the store timer.
  if (QPointF(x, y) != pos_) update(QPointF(x, y));
}

// The keys name the stored options; changing one leaves positions saved under the old key unread.
DraggablePositions::DraggablePositions(bridge::WindowContext& window)
    : chat(window, QStringLiteral("draggablePositionChat")),
      mobileActions(window, QStringLiteral("draggablePositionMobile")) {}

void DraggablePositions::load() {
  chat.load();
  mobileActions.load();
}

// The start-up hook and the factory functions all get their positions here, so they share the same
// objects. A Draggable keeps a reference to one of them.
DraggablePositions& draggablePositions(bridge::WindowContext& window) {
  return window.slot<DraggablePositions>();
}

void installOverlayHooks(bridge::WindowContext& window) {
  // The hooks live in the window's context, so the context outlives them.
  windowHooks(window).loadDraggablePositions = [&window] {
    // The load completes before the hook returns, so the returned task has nothing left to wait
    // for.
    draggablePositions(window).load();
    return bridge::readyTask();
  };
}

// ---- keyboard and drag ------------------------------------------------------------

std::optional<double> KeyboardCheck::check(double top, double height, double inset,
                                           double viewHeight) {
  // The call that first sees the keyboard only saves the top; a later call with it still showing
  // lifts the overlay. With height 350, view height 700 and inset 300, a top of 200 is saved
  // first; the next call finds 200 + 350 + 300 = 850 > 700 and returns 700 - 650 = 50. Once the
  // inset is back to 0, the saved 200 is returned.
  const bool nowVisible = inset != 0;
  std::optional<double> moveTo;
  if (nowVisible && !visible) savedTop = top;
  if (lastInset > 0 && inset == 0) {
    moveTo = savedTop;
  } else if (visible && nowVisible && top + height + inset > viewHeight) {
    moveTo = viewHeight - (height + inset);
  }
  // Updated last, since the branches above compare this call with the one before.
  visible = nowVisible;
  lastInset = inset;
  return moveTo;
}

// Each axis is limited by itself, so a drag along an edge keeps sliding. With view width 300 and
// overlay width 250, x = 40 dragged by 20 gives 60, and 60 + 250 passes 300, so x becomes 50.
// Unlike in tryAdjust, the right and bottom limits win over 0 when the overlay is larger than the
// view, and no strip is kept free at the bottom.
QPointF draggedPosition(QPointF position, QPointF delta, QSizeF size, QSizeF view) {
  double x = position.x() + delta.x();
  if (x + size.width() > view.width()) {
    x = view.width() - size.width();
  } else if (x < 0) {
    x = 0;
  }
  double y = position.y() + delta.y();
  if (y + size.height() > view.height()) {
    y = view.height() - size.height();
  } else if (y < 0) {
    y = 0;
  }
  return {x, y};
}

// ---- Draggable --------------------------------------------------------------------

Draggable::Draggable(bridge::WindowContext&, QWidget* page, DraggableKeyPosition& position,
                     Options options, const Builder& builder)
    : QWidget(page), position_(position), options_(options) {
  setObjectName(QStringLiteral("Draggable"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The handler holds a bare pointer to this Draggable. That works because the content carrying it
  // becomes a child of this widget and is destroyed with it. A builder may be empty or return
  // null, which leaves the overlay without content.
  content_ = builder ? builder(*this, [this](QPointF delta) { onPanUpdate(delta); }) : nullptr;
  if (content_) layout->addWidget(content_);
  // The page doesn't lay this widget out, so its resizes have to be watched for.
  if (page) page->installEventFilter(this);
  relayout();
  // A child added to a page that is already visible stays hidden until it is shown, and raising
  // puts it above the siblings present now.
  show();
  raise();
}

void Draggable::setKeyboardInset(double inset) {
  // Kept because relayout() needs the inset again on later drags and page resizes.
  keyboardInset_ = inset;
  relayout();
}

// In right-to-left layout, a drag of 10 to the right brings the overlay 10 closer to the right
// edge, so x falls by 10. The vertical part is the same in both directions.
QPointF Draggable::fromStartEdge(QPointF delta) const {
  // Right to left, a position counts from the right edge.
  return layoutDirection() == Qt::RightToLeft ? QPointF(-delta.x(), delta.y()) : delta;
}

void Draggable::onPanUpdate(QPointF delta) {
  QWidget* page = parentWidget();
  if (!page) return;
  const QPointF moved =
      draggedPosition(position_.pos(), fromStartEdge(delta),
                      QSizeF(options_.width, options_.height), QSizeF(page->size()));
  // Has to come before relayout(), which takes the place from the position object and not from a
  // parameter.
  position_.update(moved);
  relayout();
  if (options_.chatModel) options_.chatModel->setChatWindowPosition(moved);
}

// The keyboard check goes first and the screen check second, so the latter also limits a top the
// keyboard check has just set. Both may change the position, which is why it is read again
// afterwards.
void Draggable::relayout() {
  QWidget* page = parentWidget();
  if (!page) return;
  const QSizeF view(page->size());
  if (options_.checkKeyboard) {
    const QPointF at = position_.pos();
    if (auto top = keyboard_.check(at.y(), options_.height, keyboardInset_, view.height())) {
      position_.update(QPointF(at.x(), *top));
    }
  }
  // The option sizes are already scaled, hence the factor 1.
  if (options_.checkScreenSize) position_.tryAdjust(view, options_.width, options_.height, 1);
  const QPointF at = position_.pos();
  // With a view 1000 wide, x = 20 and width 250, the left edge is 20 in left-to-right layout and
  // 1000 - 20 - 250 = 730 in right-to-left.
  const double left =
      layoutDirection() == Qt::RightToLeft ? view.width() - at.x() - options_.width : at.x();
  // Only the widget's geometry is rounded; the position keeps its fractions, so small drag steps
  // add up without loss.
  setGeometry(QRect(QPoint(qRound(left), qRound(at.y())),
                    QSize(qRound(options_.width), qRound(options_.height))));
}

bool Draggable::eventFilter(QObject* watched, QEvent* event) {
  // The page already has its new size when this event arrives, so relayout() can read it. The
  // event is passed on, and the page still handles it.
  if (watched == parentWidget() && event->type() == QEvent::Resize) relayout();
  return QWidget::eventFilter(watched, event);
}

// ---- CustomAppBar -----------------------------------------------------------------

CustomAppBar::CustomAppBar(Draggable::DragHandler onPanUpdate, QWidget* appBar, QWidget* parent)
    : QWidget(parent), onPanUpdate_(std::move(onPanUpdate)) {
  setObjectName(QStringLiteral("CustomAppBar"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (appBar) layout->addWidget(appBar);
  // Fixed vertically, the bar stays as high as its content asks and leaves the remaining height to
  // what lies below it.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CustomAppBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Global coordinates are needed because the bar moves along with the drag; local ones would
  // shift under the pointer and distort the deltas.
  last_ = event->globalPosition();
  event->accept();
}

void CustomAppBar::mouseMoveEvent(QMouseEvent* event) {
  // Without a left press noted here first, or once the left button is up, a move is no drag.
  if (!last_ || !(event->buttons() & Qt::LeftButton)) return;
  const QPointF now = event->globalPosition();
  const QPointF delta = now - *last_;
  // The reference point advances with each move, so the handler gets steps and not totals: a press
  // at x = 100 followed by moves to 110 and 125 yields 10, then 15.
  last_ = now;
  if (!delta.isNull() && onPanUpdate_) onPanUpdate_(delta);
}

void CustomAppBar::mouseReleaseEvent(QMouseEvent*) { last_.reset(); }

// ---- the chat window ----------------------------------------------------------------

namespace {

QLabel* iconLabel(const QString& name, const QColor& color, int size) {
  auto* label = new QLabel;
  label->setPixmap(desktop::iconPixmap(name, color, size));
  label->setFixedSize(size, size);
  return label;
}

QWidget* chatTitleRow(bridge::WindowContext& window, models::ChatModel& chatModel) {
  const ThemeData& theme = look::theme(window);
  auto* row = new QFrame;
  row->setObjectName(QStringLiteral("ChatTitleRow"));
  row->setFixedHeight(kChatTitleHeight);
  // The name selector keeps the border on the row itself; a bare rule would be inherited by the
  // widgets inside it.
  row->setStyleSheet(QStringLiteral("#ChatTitleRow { border: none; border-bottom: 1px solid %1; }")
                         .arg(look::css(withOpacity(theme.hintColor, 40))));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* title = new QWidget;
  title->setObjectName(QStringLiteral("ChatTitle"));
  auto* start = new QHBoxLayout(title);
  start->setContentsMargins(15, 8, 15, 8);
  start->setSpacing(6);
  start->addWidget(iconLabel(QStringLiteral("chat_bubble_outline"), theme.colorScheme.primary, 20));
  auto* text = new QLabel(look::text(window, "Chat"));
  text->setTextFormat(Qt::PlainText);
  look::setText(text, 14);
  start->addWidget(text);
  // The effect sits on the title part alone, so the close button keeps its full strength while the
  // chat is out of focus.
  auto* dim = new QGraphicsOpacityEffect(title);
  title->setGraphicsEffect(dim);
  auto follow = [dim, &chatModel] { dim->setOpacity(chatModel.isWindowFocus.value() ? 1.0 : 0.4); };
  // The signal reports only later changes, so the opacity for the present focus state is set by
  // hand.
  follow();
  // With `title` as context, the connection ends when the title is destroyed, and `dim`, which the
  // title owns, is not used after that.
  QObject::connect(&chatModel.isWindowFocus, &ObservableNotifier::changed, title, follow);
  layout->addWidget(title, 0, Qt::AlignLeading | Qt::AlignVCenter);
  layout->addStretch(1);

  // White stands in when the theme sets no colour for large titles. The tap handler refers to the
  // chat model, which therefore has to outlive this row.
  auto* close = new desktop::ActionIcon(
      window,
      desktop::icon(
          QStringLiteral("close"),
          theme.text.titleLarge.color.isValid() ? theme.text.titleLarge.color : QColor(Qt::white),
          12),
      {.message = QStringLiteral("Close"),
       .onTap = [&chatModel] { chatModel.hideChatWindowOverlay(); },
       .isClose = true,
       .iconSize = 12,
       .boxSize = 32});
  layout->addWidget(close, 0, Qt::AlignVCenter);
  layout->addSpacing(2);
  return row;
}

}  // namespace

Draggable* makeDraggableChatWindow(bridge::WindowContext& window, QWidget* page,
                                   models::ChatModel& chatModel, QWidget* chatPage,
                                   std::optional<QPointF> position) {
  DraggableKeyPosition& chatPosition = draggablePositions(window).chat;
  // A position that was loaded or dragged earlier wins over the `position` argument, which counts
  // only while none is set.
  if (chatPosition.isInvalid())
    chatPosition.update(position.value_or(chatModel.chatWindowPosition));
  Draggable::Options options{.checkKeyboard = true,
                             .checkScreenSize = true,
                             .width = kChatWindowWidth,
                             .height = kChatWindowHeight,
                             .chatModel = &chatModel};
  // The builder runs inside the Draggable constructor and isn't kept, so a local lambda is enough;
  // what it captures by reference must still live as long as the widgets it makes.
  auto builder = [&window, &chatModel, chatPage](Draggable&,
                                                 Draggable::DragHandler drag) -> QWidget* {
    const ThemeData& theme = look::theme(window);
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("ChatWindow"));
    frame->setStyleSheet(QStringLiteral("#ChatWindow { border: 1px solid %1; background: %2; }")
                             .arg(look::css(QColor::fromRgba(kChatWindowBorder)),
                                  look::css(theme.scaffoldBackground)));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    // Only this bar receives the drag handler, so presses in the chat body never move the window.
    column->addWidget(new CustomAppBar(std::move(drag), chatTitleRow(window, chatModel)));
    // Adding the page to the layout makes it a child of the frame, so it is destroyed together
    // with the overlay. Without a page an empty widget fills the space.
    QWidget* body = chatPage ? chatPage : new QWidget;
    body->setObjectName(body->objectName().isEmpty() ? QStringLiteral("ChatBody")
                                                     : body->objectName());
    column->addWidget(body, 1);
    return frame;
  };
  return new Draggable(window, page, chatPosition, options, builder);
}

// ---- presses inside a widget ---------------------------------------------------------

namespace {

// Watches a widget tree through event filters. It is a child of the root, so it needs no other
// owner and goes away with it.
class PressWatcher : public QObject {
 public:
  PressWatcher(QWidget* root, std::function<void()> handler)
      : QObject(root), handler_(std::move(handler)) {
    watch(root);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A press a child ignores reaches its parents too: the handler may run
    // more than once for one press.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::TouchBegin) {
      if (handler_) handler_();
    } else if (event->type() == QEvent::ChildAdded) {
      // Qt reports a new child only to its direct parent, so every descendant has to be filtered
      // for deeper additions to be noticed. The child may arrive with children of its own, hence
      // watch() on its whole subtree.
      if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
        watch(child);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void watch(QWidget* widget) {
    // Installing the same filter on a widget again only moves it to the front, so a widget reached
    // twice still reports an event once.
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(this);
  }

  std::function<void()> handler_;
};

}  // namespace

// A null root is ignored. Each call adds another watcher, so registering the same handler twice
// makes it run twice per press.
void onPointerDown(QWidget* root, std::function<void()> handler) {
  if (root) new PressWatcher(root, std::move(handler));
}

// ---- the bar of mobile actions ------------------------------------------------------

namespace {

class MobileActionButton : public QAbstractButton {
 public:
  // The icon grows with the scale, but the button is never smaller than 40: at 0.85 a 20-pixel
  // icon sits in a 40-pixel button, at 2 both are 48.
  MobileActionButton(const QString& iconName, double scale, std::function<void()> action)
      : pixmap_(desktop::iconPixmap(iconName, Qt::white, qRound(24 * scale))),
        iconSize_(qRound(24 * scale)) {
    setObjectName(QStringLiteral("MobileAction_") + iconName);
    setCursor(Qt::PointingHandCursor);
    // A click must not take the keyboard focus away from the session page.
    setFocusPolicy(Qt::NoFocus);
    // Asks for a repaint when the pointer enters or leaves, which the hover splash in paintEvent()
    // depends on.
    setAttribute(Qt::WA_Hover);
    setFixedSize(std::max(iconSize_, 40), std::max(iconSize_, 40));
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
      if (action) action();
    });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown() || underMouse()) {
      // The splash, 20 around the middle.
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(255, 255, 255, isDown() ? 70 : 40));
      p.drawEllipse(QRectF(rect()).center(), 20, 20);
    }
    p.drawPixmap(QPoint((width() - iconSize_) / 2, (height() - iconSize_) / 2), pixmap_);
  }

 private:
  QPixmap pixmap_;
  int iconSize_;
};

class MobileActionsBar : public QWidget {
 public:
  MobileActionsBar(double scale, const MobileActions& actions) : radius_(15 * scale) {
    setObjectName(QStringLiteral("MobileActionsBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Puts a stretch before each button. Together with those before the divider and at the end,
    // six equal gaps spread the row over whatever width it gets.
    auto add = [&](QWidget* widget) {
      row->addStretch(1);
      row->addWidget(widget, 0, Qt::AlignVCenter);
    };
    add(new MobileActionButton(QStringLiteral("arrow_back"), scale, actions.onBackPressed));
    add(new MobileActionButton(QStringLiteral("home"), scale, actions.onHomePressed));
    add(new MobileActionButton(QStringLiteral("recent_apps"), scale, actions.onRecentPressed));
    auto* divider = new QWidget;
    divider->setObjectName(QStringLiteral("MobileActionsDivider"));
    divider->setFixedWidth(2);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 31);"));
    // The box exists to shorten the divider by 10 at each end: in a bar 90 high the line is 70.
    auto* dividerBox = new QWidget;
    auto* dividerColumn = new QVBoxLayout(dividerBox);
    dividerColumn->setContentsMargins(0, 10, 0, 10);
    dividerColumn->addWidget(divider);
    row->addStretch(1);
    row->addWidget(dividerBox);
    add(new MobileActionButton(QStringLiteral("keyboard_arrow_down"), scale,
                               actions.onHidePressed));
    row->addStretch(1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(QColor::fromRgba(kAccentColor), 40));
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
  }

 private:
  double radius_;
};

}  // namespace

Draggable* makeDraggableMobileActions(bridge::WindowContext& window, QWidget* page, double scale,
                                      DraggableKeyPosition& position, MobileActions actions) {
  // Neither check is switched on, so relayout() only places the bar. Its limits come from the drag
  // itself and from the adjustment in makeMobileActionsOverlayEntry.
  Draggable::Options options{.width = kMobileActionsWidth * scale,
                             .height = kMobileActionsHeight * scale};
  auto builder = [scale, actions = std::move(actions)](Draggable&,
                                                       Draggable::DragHandler drag) -> QWidget* {
    auto* bar = new CustomAppBar(std::move(drag), new MobileActionsBar(scale, actions));
    // Replaces the fixed height set by CustomAppBar, so that the bar fills the whole overlay. The
    // next statement does the same for its content and relies on that being the first layout item.
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bar->layout()->itemAt(0)->widget()->setSizePolicy(QSizePolicy::Expanding,
                                                      QSizePolicy::Expanding);
    return bar;
  };
  auto* draggable = new Draggable(window, page, position, options, builder);
  // Set after construction, because the Draggable constructor gives its own name.
  draggable->setObjectName(QStringLiteral("DraggableMobileActions"));
  return draggable;
}

Draggable* makeMobileActionsOverlayEntry(bridge::WindowContext& window, QWidget* page,
                                         std::function<void()> onHide, models::FFI* session) {
  // Keeps the global hub alive until this function returns; the buttons themselves hold no
  // ownership.
  std::shared_ptr<models::FFI> global;
  if (!session) {
    global = models::globalFFI(window);
    session = global.get();
  }
  const double canvasScale = session && session->canvasModel ? session->canvasModel->scale : 1.0;
  // A canvas scale of 0.4 gives 0.8, which is raised to 0.85; a scale of 1 gives 2, a bar of 400
  // by 90.
  const double scale = std::max(2 * canvasScale, 0.85);
  DraggableKeyPosition& position = draggablePositions(window).mobileActions;
  const QSizeF view = page ? QSizeF(page->size()) : QSizeF();
  if (position.isInvalid()) {
    // On a 1000 by 800 page at scale 2 this is x = (1000 - 400) / 2 = 300 and y = 800 - 250 = 550,
    // which leaves 160 free below the 90-high bar.
    position.update(
        QPointF((view.width() - kMobileActionsWidth * scale) / 2, view.height() - 125 * scale));
  } else {
    // Takes the unscaled sizes, since tryAdjust multiplies them by the scale itself.
    position.tryAdjust(view, kMobileActionsWidth, kMobileActionsHeight, scale);
  }
  // The bar may outlast the session. The guarded pointer turns null when the hub is destroyed, and
  // a later press then does nothing.
  const QPointer<models::FFI> hub(session);
  MobileActions actions{.onBackPressed =
                            [hub] {
                              if (hub && hub->inputModel)
                                bridge::spawn(hub->inputModel->onMobileBack(), "mobile back");
                            },
                        .onHomePressed =
                            [hub] {
                              if (hub && hub->inputModel)
                                bridge::spawn(hub->inputModel->onMobileHome(), "mobile home");
                            },
                        .onRecentPressed =
                            [hub] {
                              if (hub && hub->inputModel)
                                bridge::spawn(hub->inputModel->onMobileApps(), "mobile apps");
                            },
                        .onHidePressed = std::move(onHide)};
  return makeDraggableMobileActions(window, page, scale, position, std::move(actions));
}

}  // namespace tellmora::common
