/*
 * Builds small widgets for notices and pictures: an error banner, a network-error panel, a wrapper
 * that blocks input, a password warning, logos and a badge. The builders return widgets without a
 * parent, so the caller has to place or own them. Those that show changing state render once when
 * built and again on the observable's changed signal, holding the observable in a QPointer because
 * it may be destroyed first. The window context is captured by plain reference and has to outlive
 * the widgets.
 */
#include "common/widgets/banners.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/input_block.h"
#include "common/msgbox_rules.h"
#include "common/theme_colors.h"
#include "common/web_link.h"
#include "common/widgets/dialog.h"
#include "common/widgets/hard_drive_image.h"
#include "common/widgets/outside_text.h"
#include "common/widgets/widget_look.h"
#include "models/session_models.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>

#ifndef TELLMORA_POWERED_BY_URL
#define TELLMORA_POWERED_BY_URL ""
#endif

namespace tellmora::common {

namespace {

const QColor kYellow(0xFFFFEB3Bu);  // the palette's yellow 500
const QColor kBannerInfo(0xFFF95151u);

QLabel* plainLabel(const QString& text, int pixelSize) {
  auto* label = new QLabel(text);
  // Without this QLabel guesses the format, and text that looks like markup would be rendered as
  // rich text.
  label->setTextFormat(Qt::PlainText);
  look::setText(label, pixelSize);
  return label;
}

// A round glyph button or icon: an "i" in a circle, or a cross.
QPixmap glyph(bool info, const QColor& color, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // All coordinates are fractions of the size, so the drawing scales: at 20 pixels the disc is
  // 16.8 wide with a 1.6 inset.
  const qreal s = size;
  if (info) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
    p.setPen(QPen(Qt::white, s * 0.11, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s * 0.5, s * 0.46), QPointF(s * 0.5, s * 0.7));
    // The round pen cap turns this single point into the dot of the "i".
    p.drawPoint(QPointF(s * 0.5, s * 0.31));
  } else {
    p.setPen(QPen(color, s * 0.1, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s * 0.25, s * 0.25), QPointF(s * 0.75, s * 0.75));
    p.drawLine(QPointF(s * 0.75, s * 0.25), QPointF(s * 0.25, s * 0.75));
  }
  return pixmap;
}

// Rebuilds its content whenever one of the observables it follows changes.
class Rebuilding : public QWidget {
 public:
  explicit Rebuilding(std::function<void(Rebuilding&, QVBoxLayout&)> build)
      : build_(std::move(build)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
  }
  void follow(ObservableNotifier& notifier) {
    // With this widget as the context, the connection ends when the widget is destroyed.
    connect(&notifier, &ObservableNotifier::changed, this, [this] { rebuild(); });
  }
  void rebuild() {
    while (QLayoutItem* item = layout_->takeAt(0)) {
      // Deleted later because a rebuild can start inside a signal of one of these widgets, for
      // instance when the close button's callback changes the error. Spacing items have no widget,
      // and only the item itself is deleted.
      if (QWidget* w = item->widget()) w->deleteLater();
      delete item;
    }
    build_(*this, *layout_);
  }

 private:
  std::function<void(Rebuilding&, QVBoxLayout&)> build_;
  QVBoxLayout* layout_;
};

}  // namespace

// ---- error banner, network-error panel -------------------------------------------

QWidget* buildErrorBanner(bridge::WindowContext& window, std::function<void()> onClose,
                          Observable<QString>& error, Observable<bool>& loading) {
  const QPointer<Observable<QString>> errorRef(&error);
  const QPointer<Observable<bool>> loadingRef(&loading);
  auto* banner = new Rebuilding(
      [&window, onClose, errorRef, loadingRef](Rebuilding& self, QVBoxLayout& layout) {
        const bool show =
            errorRef && loadingRef && !loadingRef->value() && !errorRef->value().isEmpty();
        // Set on each rebuild, before the early return, so a cleared error hides the banner along
        // with its emptied layout.
        look::setShown(&self, show);
        if (!show) return;
        // Looked up on each rebuild rather than captured, so a new band uses the theme of that
        // moment.
        const ThemeData& theme = look::theme(window);
        auto* band = new QWidget;
        band->setObjectName(QStringLiteral("ErrorBannerBand"));
        band->setAttribute(Qt::WA_StyledBackground);
        band->setStyleSheet(QStringLiteral("#ErrorBannerBand { background: %1; }")
                                .arg(look::css(theme.colors.errorBannerBg)));
        auto* row = new QHBoxLayout(band);
        row->setContentsMargins(4, 4, 4, 4);
        // This stretch and the equal one after the close button keep the icon, text and button
        // centred together.
        row->addStretch(1);
        auto* icon = new QLabel;
        icon->setPixmap(glyph(true, kBannerInfo, 20));
        icon->setContentsMargins(4, 4, 4, 4);
        row->addWidget(icon);
        const QString text = look::text(window, errorRef->value());
        auto* label = plainLabel(QString(), 14);
        label->setObjectName(QStringLiteral("ErrorBannerText"));
        setOutsideText(label, text);  // the server's error
        label->setToolTip(plainToolTip(text));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(label);
        auto* close = new QToolButton;
        close->setObjectName(QStringLiteral("ErrorBannerClose"));
        close->setIcon(QIcon(glyph(false, QColor(0, 0, 0, 138), 18)));
        close->setAutoRaise(true);
        close->setCursor(Qt::PointingHandCursor);
        // The callback is held by value, so it stays usable after buildErrorBanner has returned;
        // an empty one makes the click do nothing.
        QObject::connect(close, &QToolButton::clicked, close, [onClose] {
          if (onClose) onClose();
        });
        row->addWidget(close);
        row->addStretch(1);
        layout.addWidget(band);
        layout.addSpacing(14);
      });
  banner->follow(error);
  banner->follow(loading);
  // The signals report only later changes, so the first content has to be built by hand.
  banner->rebuild();
  return banner;
}

QWidget* netWorkErrorWidget(bridge::WindowContext& window, models::UserModel& user) {
  auto* panel = new QWidget;
  panel->setObjectName(QStringLiteral("NetworkErrorPanel"));
  auto* column = new QVBoxLayout(panel);
  column->setAlignment(Qt::AlignCenter);
  auto* tip = plainLabel(look::text(window, "network_error_tip"), 14);
  tip->setAlignment(Qt::AlignCenter);
  tip->setWordWrap(true);
  column->addWidget(tip);
  auto* retry = new QPushButton(look::text(window, "Retry"));
  retry->setObjectName(QStringLiteral("NetworkErrorRetry"));
  look::styleButton(retry, false);
  // If the user model is gone by the time of a click, the button does nothing.
  const QPointer<models::UserModel> model(&user);
  QObject::connect(retry, &QPushButton::clicked, retry, [model] {
    if (model) bridge::spawn(model->refreshCurrentUser(), "refreshCurrentUser");
  });
  column->addWidget(retry, 0, Qt::AlignHCenter);
  auto* error = plainLabel(QString(), 11);
  // Shows the error already present; the connection below handles later ones. An emptied error
  // clears the label, but the panel does not hide itself.
  setOutsideText(error, user.networkError.value());
  error->setObjectName(QStringLiteral("NetworkErrorText"));
  error->setAlignment(Qt::AlignCenter);
  error->setStyleSheet(QStringLiteral("color: %1;").arg(look::css(QColor::fromRgba(kRedColor))));
  error->setTextInteractionFlags(Qt::TextSelectableByMouse);
  const QPointer<Observable<QString>> errorRef(&user.networkError);
  QObject::connect(&user.networkError, &ObservableNotifier::changed, error, [error, errorRef] {
    if (errorRef) setOutsideText(error, errorRef->value());
  });
  column->addWidget(error);
  return panel;
}

// ---- remote block ---------------------------------------------------------------------

PreventMouseKey::PreventMouseKey(QWidget* child, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child);
  // Covers the widgets that exist now; those added later are picked up through ChildAdded in
  // eventFilter.
  watch(child);
}

// Walks the whole subtree because a filter sees only the events of the object it is installed on.
// Watching an object twice does no harm, since Qt keeps one entry per filter.
void PreventMouseKey::watch(QObject* object) {
  object->installEventFilter(this);
  for (QObject* child : object->children()) {
    if (child->isWidgetType()) watch(child);
  }
}

// Keeps the widget's own focus policy in a dynamic property while it is blocked. For example,
// StrongFocus is saved, replaced by NoFocus and put back on release.
void PreventMouseKey::setFocusable(QWidget* widget, bool focusable) {
  const char* saved = "tellmoraBlockedFocusPolicy";
  if (!focusable) {
    // A second block without a release must not overwrite the saved policy with NoFocus.
    if (!widget->property(saved).isValid())
      widget->setProperty(saved, static_cast<int>(widget->focusPolicy()));
    widget->setFocusPolicy(Qt::NoFocus);
    if (widget->hasFocus()) widget->clearFocus();
  } else if (widget->property(saved).isValid()) {
    widget->setFocusPolicy(static_cast<Qt::FocusPolicy>(widget->property(saved).toInt()));
    // An invalid QVariant removes the property, so the next block records the policy afresh.
    widget->setProperty(saved, QVariant());
  }
}

void PreventMouseKey::setBlocked(bool blocked) {
  // Repeated calls with the same state skip the walk over the widgets.
  if (blocked_ == blocked) return;
  blocked_ = blocked;
  // The search is recursive, so nested widgets are reached as well as the direct child.
  const auto widgets = findChildren<QWidget*>();
  for (QWidget* w : widgets) setFocusable(w, !blocked);
}

bool PreventMouseKey::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded:
      if (auto* added = static_cast<QChildEvent*>(event)->child(); added && added->isWidgetType()) {
        // Without this, widgets created after construction would still get their mouse events
        // while blocked.
        watch(added);
        if (blocked_) setFocusable(static_cast<QWidget*>(added), false);
      }
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      // Both steps are needed: returning true keeps the event from the widget, and accepting it
      // stops Qt from offering a mouse event to the parent next. Keys are not in this list, as
      // they are kept out by taking the focus away.
      if (blocked_) {
        event->accept();
        return true;
      }
      break;
    case QEvent::FocusIn:
      if (blocked_ && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // NoFocus stops tabbing and clicking, but code can still call setFocus. The clearing is
        // queued so that it runs after the current focus change has finished, and it is dropped if
        // the widget is destroyed before then.
        QMetaObject::invokeMethod(
            widget, [widget] { widget->clearFocus(); }, Qt::QueuedConnection);
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

namespace {

// Ties a blocking flag to the pointer: entering hands the flag to shouldBeBlocked, leaving sets it
// to false, and each change of the flag runs render, which updates the inner wrapper and the
// shade.
class RemoteBlock : public QWidget {
 public:
  RemoteBlock(bridge::WindowContext& window, Observable<bool>& block, QWidget* child, bool mask,
              bool use)
      : window_(window), flag_(&block), mask_(mask), use_(use) {
    setObjectName(QStringLiteral("RemoteBlock"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    inner_ = new PreventMouseKey(child);
    layout->addWidget(inner_);
    // Not in the layout, because it has to lie over the wrapper instead of beside it; resizeEvent
    // keeps it at full size.
    shade_ = new QWidget(this);
    shade_->setObjectName(QStringLiteral("RemoteBlockMask"));
    // The shade only darkens. Mouse events pass through it to the widgets below, where the inner
    // wrapper's filter decides about them.
    shade_->setAttribute(Qt::WA_TransparentForMouseEvents);
    shade_->setAttribute(Qt::WA_StyledBackground);
    shade_->setStyleSheet(QStringLiteral("#RemoteBlockMask { background: rgba(0, 0, 0, 50); }"));
    connect(&block, &ObservableNotifier::changed, this, [this] { render(); });
    // Applies a flag that is already set when the block is built.
    render();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { shade_->setGeometry(rect()); }
  void enterEvent(QEnterEvent*) override {
    if (flag_) bridge::spawn(shouldBeBlocked(window_, *flag_, use_), "block check");
  }
  void leaveEvent(QEvent*) override {
    if (flag_) flag_->set(false);
  }

 private:
  void render() {
    // A destroyed flag counts as not blocked, so the child does not stay locked.
    const bool blocked = flag_ && flag_->value();
    inner_->setBlocked(blocked);
    // Without the mask option the input is still blocked, only with no darkening.
    shade_->setVisible(blocked && mask_);
    shade_->raise();
  }

  bridge::WindowContext& window_;
  QPointer<Observable<bool>> flag_;
  bool mask_;
  bool use_;
  PreventMouseKey* inner_;
  QWidget* shade_;
};

}  // namespace

QWidget* buildRemoteBlock(bridge::WindowContext& window, Observable<bool>& block, QWidget* child,
                          bool mask, bool use) {
  return new RemoteBlock(window, block, child, mask, use);
}

// ---- preset-password warning ------------------------------------------------------------

namespace {

// Shows a spinner while the core is asked whether the password is a preset one, then replaces it
// with an error text, the warning or nothing.
class PresetPasswordWarning : public QWidget {
 public:
  explicit PresetPasswordWarning(bridge::WindowContext& window) : window_(window) {
    setObjectName(QStringLiteral("PresetPasswordWarning"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    spinner_ = new ProgressRing(window_, 24);
    layout_->addWidget(spinner_, 0, Qt::AlignHCenter);
    bridge::spawn(load(), "preset password check");
  }

 private:
  bridge::Task<void> load() {
    bool preset = false;
    QString failure;
    try {
      auto asked = bridge::alive(this, window_.bind().isPresetPassword());
      preset = co_await std::move(asked);
    } catch (...) {
      // Only the text is kept here, so that success and failure both go on to remove the spinner
      // below.
      failure = bridge::describe_error(std::current_exception());
    }
    // Deleting the widget also takes it out of the layout, which frees its place for what follows.
    delete spinner_;
    spinner_ = nullptr;
    if (!failure.isEmpty()) {
      auto* label = plainLabel(QString(), 14);
      setOutsideText(label, QStringLiteral("Error: ") + failure);
      label->setObjectName(QStringLiteral("PresetPasswordError"));
      label->setWordWrap(true);
      layout_->addWidget(label);
    } else if (preset && removeWarningOption() == QLatin1String("N")) {
      layout_->addWidget(warning());
    }
    // Tells the parent layout that the size hint has changed.
    updateGeometry();
  }

  QString removeWarningOption() {
    try {
      return window_.bind().mainGetBuildinOption(QStringLiteral("remove-preset-password-warning"));
    } catch (const bridge::BridgeError& e) {
      qCWarning(bridge::lcBridge).noquote()
          << QStringLiteral("built-in option failed: ") + e.text();
      // A failed read is logged and ends as a value other than "N", so load adds no warning.
      return {};
    }
  }

  QWidget* warning() {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("PresetPasswordBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    // The name selector keeps the yellow on the box itself, while the QLabel rule reaches the
    // labels inside it.
    box->setStyleSheet(
        QStringLiteral("#PresetPasswordBox { background: %1; } QLabel { color: %2; }")
            .arg(look::css(kYellow), look::css(QColor::fromRgba(kRedColor))));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    auto* title = plainLabel(look::text(window_, "Security Alert"), 18);
    look::setText(title, 18, QFont::Bold);
    column->addWidget(title);
    auto* text = plainLabel(look::text(window_, "preset_password_warning"), 14);
    text->setWordWrap(true);
    column->addWidget(text);
    return box;
  }

  bridge::WindowContext& window_;
  QVBoxLayout* layout_;
  ProgressRing* spinner_;
};

}  // namespace

QWidget* buildPresetPasswordWarning(bridge::WindowContext& window) {
  return new PresetPasswordWarning(window);
}

// ---- logo, powered-by, pictures ------------------------------------------------------------

namespace {
const QString kLogo = QStringLiteral(":/assets/logo/logo.png");

class ClickLabel : public QLabel {
 public:
  std::function<void()> onClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Fires on release and only inside the label, so dragging off before letting go cancels the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        onClick)
      onClick();
  }
};
}  // namespace

QWidget* loadLogo() {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("Logo"));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(12, 12, 12, 0);
  const QImage image(kLogo);
  // Without the picture the caller still gets a box, with its margins and no label.
  if (image.isNull()) return box;
  auto* label = new QLabel;
  label->setPixmap(
      QPixmap::fromImage(image.scaled(300, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  layout->addWidget(label, 0, Qt::AlignCenter);
  return box;
}

QWidget* loadPowered(bridge::WindowContext& window) {
  QString hide;
  try {
    hide = window.bind().mainGetBuildinOption(QStringLiteral("hide-powered-by-me"));
  } catch (const bridge::BridgeError& e) {
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("built-in option failed: ") + e.text();
  }
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("PoweredBy"));
  // Only "Y" hides the line. A failed read leaves the string unset, so the line is then shown.
  if (hide == QLatin1String("Y")) return box;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 6, 0, 0);
  auto* label = new ClickLabel;
  label->setTextFormat(Qt::PlainText);
  label->setText(look::text(window, "powered_by_me"));
  look::setText(label, 9, QFont::Normal, QStringLiteral("text-decoration: underline;"));
  label->setCursor(Qt::PointingHandCursor);
  auto* opacity = new QGraphicsOpacityEffect(label);
  // An effect fades the text and its underline together, whatever colour the theme gives them.
  opacity->setOpacity(0.5);
  label->setGraphicsEffect(opacity);
  label->onClick = [&window] {
    const QString site = QStringLiteral(TELLMORA_POWERED_BY_URL);
    if (!site.isEmpty()) openWebLink(window, site);
  };
  layout->addWidget(label);
  return box;
}

QWidget* loadIcon(int size) {
  auto* label = new QLabel;
  label->setObjectName(QStringLiteral("LogoIcon"));
  // Fixed before loading, so a missing picture still takes up its square in the layout.
  label->setFixedSize(size, size);
  const QImage image(kLogo);
  if (!image.isNull()) {
    label->setPixmap(QPixmap::fromImage(
        image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
  }
  return label;
}

QWidget* getPlatformImage(const QString& platform, int size) {
  auto* label = new QLabel;
  label->setObjectName(QStringLiteral("PlatformImage"));
  label->setFixedSize(size, size);
  const QString name = platformImageName(platform);
  // A platform with no picture gives a blank label of the same size, without the property set
  // below.
  if (name.isEmpty()) return label;
  QSvgRenderer renderer(QStringLiteral(":/assets/") + name + QStringLiteral(".svg"));
  QPixmap pixmap(size, size);
  // A new pixmap has undefined contents; cleared, it stays transparent where the picture does not
  // paint, or wholly so if the SVG is not valid.
  pixmap.fill(Qt::transparent);
  if (renderer.isValid()) {
    QPainter p(&pixmap);
    renderer.render(&p, QRectF(0, 0, size, size));
  }
  label->setPixmap(pixmap);
  label->setProperty("platformImage", name);
  return label;
}

// The local struct gives the window's slot a type of its own, and its initialiser decodes the PNG
// when that object is made. The returned reference is good only as long as the object lives.
const QImage& iconHardDrive(bridge::WindowContext& window) {
  struct HardDriveImage {
    QImage image = QImage::fromData(QByteArray::fromBase64(QByteArray(kHardDrivePngBase64)), "PNG");
  };
  return window.slot<HardDriveImage>().image;
}

// ---- badge, disabled text -----------------------------------------------------------------

QWidget* unreadMessageCountBuilder(Observable<int>* count, int size, int fontSize) {
  auto* badge = new QLabel;
  badge->setObjectName(QStringLiteral("UnreadBadge"));
  badge->setFixedSize(size, size);
  badge->setAlignment(Qt::AlignCenter);
  look::setText(badge, fontSize, QFont::Normal,
                QStringLiteral("background: %1; color: white; border-radius: %2px; padding: 0px;")
                    .arg(look::css(QColor::fromRgba(kRedColor)))
                    .arg(size / 2));
  const QPointer<Observable<int>> ref(count);
  auto render = [badge, ref] {
    // A null or destroyed count, zero and negative values all hide the badge.
    const bool show = ref && ref->value() >= 1;
    badge->setText(show ? QString::number(ref->value()) : QString());
    look::setShown(badge, show);
  };
  // A null count is allowed: nothing is connected and the badge stays hidden.
  if (count) QObject::connect(count, &ObservableNotifier::changed, badge, render);
  render();
  return badge;
}

// No value means the caller keeps its normal colour; only disabled text gets one of its own.
std::optional<QColor> disabledTextColor(bridge::WindowContext& window, bool enabled) {
  if (enabled) return std::nullopt;
  const ThemeData& theme = look::theme(window);
  // A theme may leave the title colour unset, and then the colour meant for text on the background
  // is used.
  QColor title = theme.text.titleLarge.color.isValid() ? theme.text.titleLarge.color
                                                       : theme.colorScheme.onBackground;
  // 60 of 255 is about 24 percent opacity, and it replaces any alpha the theme colour had.
  title.setAlpha(60);
  return title;
}

}  // namespace tellmora::common
