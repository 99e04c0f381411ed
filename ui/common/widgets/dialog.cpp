#include "common/widgets/dialog.h"

#include "bridge/clock.h"
#include "bridge/window_context.h"
#include "common/back_interceptors.h"
#include "common/widgets/wheel_focus.h"
#include "common/widgets/widget_look.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace tellmora::common {

namespace {

// Room kept free around a dialog inside its overlay.
constexpr int kInsetX = 40;
constexpr int kInsetY = 24;

// One entry of a layer: the barrier (for dialogs) with the content on top.
class EntryWidget : public QWidget {
 public:
  EntryWidget(QWidget* layer, OverlayEntryOptions options, bridge::WindowContext& window)
      : QWidget(layer), options_(std::move(options)) {
    readTheme(look::theme(window));
    connect(&MyTheme::of(window), &MyTheme::changed, this,
            [this, &window] { readTheme(look::theme(window)); });
    content_ = options_.build ? options_.build() : nullptr;
    options_.build = nullptr;
    if (!content_) content_ = new QWidget;
    content_->setParent(this);
    content_->installEventFilter(this);
    if (!options_.barrier) {
      setAttribute(Qt::WA_TransparentForMouseEvents);
      content_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    setGeometry(layer->rect());
    place();
  }

  QWidget* content() const { return content_; }
  bool hasBarrier() const { return options_.barrier; }
  bool removed() const { return removed_; }
  void detach() {
    removed_ = true;
    options_.onGone = nullptr;
    options_.onBarrierClick = nullptr;
  }
  std::function<void()> takeGone() {
    removed_ = true;
    return std::exchange(options_.onGone, nullptr);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == content_ && event->type() == QEvent::LayoutRequest) place();
    return QWidget::eventFilter(watched, event);
  }
  void resizeEvent(QResizeEvent*) override { place(); }
  void readTheme(const ThemeData& theme) {
    barrierColor_ = look::barrier(theme);
    elevation_ = theme.dialog.elevation;
    radius_ = theme.dialog.cornerRadius;
    update();
  }
  void paintEvent(QPaintEvent*) override {
    if (!options_.barrier) return;
    QPainter p(this);
    p.fillRect(rect(), barrierColor_);
    if (!qobject_cast<CustomAlertDialog*>(content_)) return;
    // The dialog's elevation, as a soft shadow falling slightly downwards.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF frame = content_->geometry();
    for (int i = elevation_; i >= 1; --i) {
      QPainterPath path;
      path.addRoundedRect(frame.adjusted(-i, -i + 4, i, i + 4), radius_ + i, radius_ + i);
      p.fillPath(path, QColor(0, 0, 0, 4));
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::BackButton) {
      event->ignore();  // on to the window root, which asks the back interceptors
      return;
    }
    pressInside_ = content_->geometry().contains(event->position().toPoint());
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    const bool inside = pressInside_ || content_->geometry().contains(event->position().toPoint());
    pressInside_ = false;
    if (!inside && options_.onBarrierClick) {
      auto click = options_.onBarrierClick;
      click();
    }
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
  void wheelEvent(QWheelEvent* event) override { event->accept(); }

 private:
  void place() {
    const QRect area = rect();
    if (options_.barrier) {
      const QRect room = area.adjusted(kInsetX, kInsetY, -kInsetX, -kInsetY);
      // A fixed-size content (minimum above its hint) is centred at its real size.
      QSize size = content_->sizeHint()
                       .expandedTo(content_->minimumSizeHint())
                       .expandedTo(content_->minimumSize())
                       .boundedTo(content_->maximumSize());
      size.setWidth(std::max(0, std::min(size.width(), room.width())));
      if (content_->hasHeightForWidth()) {
        size.setHeight(std::max(content_->heightForWidth(size.width()), content_->minimumHeight()));
      }
      size.setHeight(std::max(0, std::min(size.height(), room.height())));
      content_->setGeometry(QRect(QPoint(area.x() + (area.width() - size.width()) / 2,
                                         area.y() + (area.height() - size.height()) / 2),
                                  size));
    } else {
      const QSize size = content_->sizeHint().boundedTo(area.size());
      const int x = static_cast<int>((1 + options_.alignX) / 2 * (area.width() - size.width()));
      const int y = static_cast<int>((1 + options_.alignY) / 2 * (area.height() - size.height()));
      content_->setGeometry(QRect(QPoint(x, y), size));
    }
    update();
  }

  OverlayEntryOptions options_;
  QColor barrierColor_;
  int elevation_ = 0;
  int radius_ = 0;
  QWidget* content_ = nullptr;
  bool removed_ = false;
  bool pressInside_ = false;
};

EntryWidget* asEntry(QObject* child) {
  auto* entry = dynamic_cast<EntryWidget*>(child);
  return entry && !entry->removed() ? entry : nullptr;
}

// A scroll area as large as its content wants (within the dialog's room): as
// wide as the content gets shorter by, up to the content's box, like a text
// that fills its lines before it wraps.
class ContentScroll : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  void setWidestContent(int width) { widest_ = width; }
  QSize sizeHint() const override {
    QWidget* inner = widget();
    if (!inner) return {};
    const QSize hint = inner->sizeHint().boundedTo(inner->maximumSize());
    if (!inner->hasHeightForWidth()) return hint;
    int low = std::min(hint.width(), widest_);
    int high = std::max(low, widest_);
    const int shortest = inner->heightForWidth(high);
    // The narrowest width at which the content is as short as it gets.
    while (low < high) {
      const int mid = (low + high) / 2;
      if (inner->heightForWidth(mid) > shortest) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return {low, inner->heightForWidth(low)};
  }
  QSize minimumSizeHint() const override {
    QWidget* inner = widget();
    if (!inner) return {};
    return {inner->minimumSizeHint().width(), std::min(sizeHint().height(), 48)};
  }

 protected:
  // Content that changes its size after the dialog was placed (an error line,
  // a row shown or hidden, a list that arrives later) asks for its new room;
  // the scroll area alone would only scroll.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
      updateGeometry();
      fitScrollBar();
    }
    return QScrollArea::eventFilter(watched, event);
  }
  void resizeEvent(QResizeEvent* event) override {
    fitScrollBar();
    QScrollArea::resizeEvent(event);
  }

 private:
  // The bar only where the content does not fit the whole viewport. Left to
  // itself the scroll area keeps a bar that came up while the dialog was
  // still short: it narrows the viewport, the wrapped lines get taller, and
  // the content never fits again even once the dialog has grown.
  void fitScrollBar() {
    QWidget* inner = widget();
    if (!inner) return;
    const QSize room = maximumViewportSize();
    const int needed = inner->hasHeightForWidth()
                           ? inner->heightForWidth(room.width())
                           : inner->minimumSizeHint().expandedTo(inner->minimumSize()).height();
    const auto policy = needed > room.height() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
  }

  int widest_ = 0;
};

}  // namespace

// ---- OverlayLayer ----------------------------------------------------------------

class LayerEntry : public OverlayEntry {
 public:
  LayerEntry(OverlayLayer* layer, EntryWidget* widget) : layer_(layer), widget_(widget) {}
  void remove() override {
    if (!widget_ || widget_->removed()) return;
    widget_->detach();
    widget_->hide();
    widget_->deleteLater();
    if (layer_ && !layer_->dying_) layer_->updateState();
  }
  bool inOverlay() const override { return widget_ && !widget_->removed(); }

 private:
  QPointer<OverlayLayer> layer_;
  QPointer<EntryWidget> widget_;
};

OverlayLayer::OverlayLayer(bridge::WindowContext& window, QWidget* page)
    : QWidget(page), window_(window) {
  setObjectName(QStringLiteral("OverlayLayer"));
  if (page) {
    setGeometry(page->rect());
    page->installEventFilter(this);
  }
  hide();
}

OverlayLayer::~OverlayLayer() {
  dying_ = true;
  const QObjectList entries = children();
  for (QObject* child : entries) {
    auto* entry = asEntry(child);
    if (!entry) continue;
    if (auto gone = entry->takeGone()) gone();
  }
}

OverlayLayer* OverlayLayer::installAtRoot(bridge::WindowContext& window, QWidget* root) {
  // Every window's root comes here: the process's wheel rule is in place
  // before the window shows anything.
  ensureWheelNeedsFocus();
  auto* layer = new OverlayLayer(window, root);
  layer->handlesBack_ = true;
  windowOverlay(window).root.attach(layer);
  return layer;
}

std::unique_ptr<OverlayEntry> OverlayLayer::insert(OverlayEntryOptions options) {
  if (dying_) return nullptr;
  auto* entry = new EntryWidget(this, std::move(options), window_);
  entry->show();
  entry->raise();
  updateState();
  return std::make_unique<LayerEntry>(this, entry);
}

void OverlayLayer::updateState() {
  bool any = false;
  bool barrier = false;
  for (QObject* child : children()) {
    if (auto* entry = asEntry(child)) {
      any = true;
      barrier = barrier || entry->hasBarrier();
    }
  }
  setAttribute(Qt::WA_TransparentForMouseEvents, !barrier);
  setVisible(any);
  if (any) raise();
}

std::vector<QWidget*> OverlayLayer::entryWidgets() const {
  std::vector<QWidget*> widgets;
  for (QObject* child : children()) {
    if (auto* entry = asEntry(child)) widgets.push_back(entry->content());
  }
  return widgets;
}

bool OverlayLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent()) {
    switch (event->type()) {
      case QEvent::Resize:
        setGeometry(parentWidget()->rect());
        for (QObject* child : children()) {
          if (auto* entry = asEntry(child)) entry->setGeometry(rect());
        }
        break;
      case QEvent::ChildAdded:
        // Pages add children later; the layer stays above them while it shows.
        if (isVisible()) QMetaObject::invokeMethod(this, &QWidget::raise, Qt::QueuedConnection);
        break;
      case QEvent::KeyPress:
        if (handlesBack_ && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Back &&
            backInterceptors(window_).dispatch()) {
          return true;
        }
        break;
      case QEvent::MouseButtonPress:
        if (handlesBack_ && static_cast<QMouseEvent*>(event)->button() == Qt::BackButton &&
            backInterceptors(window_).dispatch()) {
          return true;
        }
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

QWidget* OverlayLayer::buildLoading(const QString& text, std::function<void()> onCancel) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(new ProgressRing(window_, 36), 0, Qt::AlignHCenter);
  auto* label = new QLabel(look::text(window_, text));
  look::setText(label, 15);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  column->addWidget(label);
  auto* cancel = new QPushButton(look::text(window_, "Cancel"));
  look::styleButton(cancel, true);
  QObject::connect(cancel, &QPushButton::clicked, cancel, [onCancel = std::move(onCancel)] {
    if (onCancel) onCancel();
  });
  column->addWidget(cancel, 0, Qt::AlignHCenter);
  AlertDialogFields fields;
  fields.content = content;
  fields.contentMaxWidth = 240;
  return new CustomAlertDialog(window_, std::move(fields));
}

// ---- CustomAlertDialog ------------------------------------------------------------

CustomAlertDialog::CustomAlertDialog(bridge::WindowContext& window, AlertDialogFields fields,
                                     QWidget* parent)
    : QFrame(parent), onSubmit_(std::move(fields.onSubmit)) {
  setObjectName(QStringLiteral("CustomAlertDialog"));
  // The frame's sheet selects this property, not the name: callers rename
  // their dialogs, and a renamed frame lost its surface and border.
  setProperty("alertDialogFrame", true);
  setFocusPolicy(Qt::ClickFocus);
  auto* outer = new QVBoxLayout(this);
  // The styled border insets the frame's contents by its width already; a
  // layout margin as well took that room from the content a second time.
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  readTheme(look::theme(window));
  connect(&MyTheme::of(window), &MyTheme::changed, this,
          [this, &window] { readTheme(look::theme(window)); });

  if (fields.title) {
    auto* titleBox = new QWidget;
    auto* titleLayout = new QVBoxLayout(titleBox);
    titleLayout->setContentsMargins(fields.titlePadding.value_or(dialogTitlePadding()));
    titleLayout->addWidget(fields.title);
    outer->addWidget(titleBox);
  }

  auto* inner = new QWidget;
  inner->setObjectName(QStringLiteral("DialogContent"));
  auto* innerLayout = new QVBoxLayout(inner);
  innerLayout->setContentsMargins(dialogContentPadding(!fields.actions.empty()));
  if (fields.content) {
    fields.content->setMaximumWidth(fields.contentMaxWidth);
    innerLayout->addWidget(fields.content);
  }
  auto* scroll = new ContentScroll;
  scroll->setObjectName(QStringLiteral("DialogScroll"));
  scroll->setFocusPolicy(Qt::NoFocus);  // not a stop of Tab
  const QMargins padding = innerLayout->contentsMargins();
  scroll->setWidestContent(fields.contentMaxWidth + padding.left() + padding.right());
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(QStringLiteral(
      "#DialogScroll, #DialogScroll > QWidget, #DialogContent { background: transparent; }"));
  scroll->setWidget(inner);
  outer->addWidget(scroll, 1);

  if (!fields.actions.empty()) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(24, 0, 24, 20);
    row->setSpacing(8);
    row->addStretch(1);
    for (QWidget* action : fields.actions) row->addWidget(action);
    outer->addLayout(row);
  }
}

void CustomAlertDialog::readTheme(const ThemeData& theme) {
  setStyleSheet(QStringLiteral("*[alertDialogFrame=\"true\"] { background: %1; border: %2px solid "
                               "%3; border-radius: %4px; }")
                    .arg(look::css(theme.colorScheme.surface))
                    .arg(theme.dialog.borderWidth)
                    .arg(look::css(theme.dialog.borderColor))
                    .arg(theme.dialog.cornerRadius));
}

bool CustomAlertDialog::takesKey(int key) const {
  switch (key) {
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return static_cast<bool>(onSubmit_);
    default:
      return false;
  }
}

bool CustomAlertDialog::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyRelease: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (takesKey(key->key())) {
        key->accept();
        return true;
      }
      break;
    }
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (!takesKey(key->key())) break;
      key->accept();
      if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        // Only a control that keeps Tab for itself lets it come this far.
        const bool next = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
        focusNextPrevChild(next);
        return true;
      }
      const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
      if (enter && !key->isAutoRepeat()) {
        auto submit = onSubmit_;  // submitting may close this dialog
        submit();
      }
      return true;
    }
    default:
      break;
  }
  return QFrame::event(event);
}

namespace {

// A control that Tab may move the focus to.
bool tabStop(const QWidget* w) {
  return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isVisible() && w->isEnabled() &&
         !w->focusProxy();
}

bool textEntry(const QWidget* w) {
  if (auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
  if (auto* rich = qobject_cast<const QTextEdit*>(w)) return !rich->isReadOnly();
  return false;
}

}  // namespace

// Tab and Shift+Tab go round the dialog's own controls and never leave it:
// the window's focus chain is walked from the focused control, and only
// controls inside this dialog are stops.
bool CustomAlertDialog::focusNextPrevChild(bool next) {
  QWidget* start = window()->focusWidget();
  if (!start || (start != this && !isAncestorOf(start))) start = this;
  for (QWidget* w = next ? start->nextInFocusChain() : start->previousInFocusChain();
       w && w != start; w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
    if (w != this && isAncestorOf(w) && tabStop(w)) {
      w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return true;
}

void CustomAlertDialog::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  // Text areas would keep Tab as a character, and the focus would stay.
  for (auto* plain : findChildren<QPlainTextEdit*>()) plain->setTabChangesFocus(true);
  for (auto* rich : findChildren<QTextEdit*>()) rich->setTabChangesFocus(true);
  takeFocus();
  // Once more on the next turn, when showing has settled.
  QMetaObject::invokeMethod(this, &CustomAlertDialog::takeFocus, Qt::QueuedConnection);
}

void CustomAlertDialog::takeFocus() {
  if (!isVisible()) return;
  QWidget* focused = window()->focusWidget();
  // A field that asked for the focus (or a click since) keeps it.
  if (focused && focused != this && isAncestorOf(focused)) return;
  // Otherwise the first text field, in the order Tab visits them.
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if (isAncestorOf(w) && tabStop(w) && textEntry(w)) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  if (focused != this) setFocus(Qt::OtherFocusReason);
}

// ---- ProgressRing -------------------------------------------------------------------

struct ProgressRing::Ticker {
  bridge::TimerHandle timer;
};

ProgressRing::ProgressRing(bridge::WindowContext& window, int size, QWidget* parent)
    : QWidget(parent), ticker_(std::make_unique<Ticker>()) {
  setFixedSize(size, size);
  ticker_->timer = window.clock().periodic(80, this, [this] {
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

ProgressRing::~ProgressRing() = default;

void ProgressRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal pen = std::max(3.0, width() / 10.0);
  const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
  p.setPen(QPen(color_, pen, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(box, -angle_ * 16, 270 * 16);
}

}  // namespace tellmora::common
