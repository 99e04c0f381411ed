/*
 * Builds the desktop home page and keeps it in step with the core. HomePageState polls the core on
 * a timer and signals when something it watches has changed; the page answers that, and the server
 * model's change signal, by discarding its left column and building a new one from the state. A
 * card's button asks for a permission and sets a watch flag, and a later poll that finds it
 * granted brings a rebuild. Outside incoming-only builds a connection page stands beside the
 * column and survives rebuilds; in incoming-only builds the window is sized to the column instead.
 */
#include "desktop/pages/desktop_home_page.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/or_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/input_block.h"
#include "common/option_rules.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/theme_style.h"
#include "common/translate.h"
#include "common/widgets/banners.h"
#include "common/widgets/outside_text.h"
#include "common/widgets/toast.h"
#include "common/window_frame.h"
#include "desktop/pages/connection_page.h"
#include "desktop/pages/desktop_setting_page.h"
#include "desktop/pages/main_window_call_handler.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/model.h"
#include "models/server_model.h"
#include "platform/window_manager.h"
#include "plugin/plugin_ui_entry.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace tellmora::desktop {

using bridge::Task;
using common::translate;

namespace {

const QColor kCardStart(0xE2, 0x42, 0xBC);
const QColor kCardEnd(0xF4, 0x72, 0x7C);
const QColor kButtonIdle(0xDD, 0xDD, 0xDD);

// The left column's scroll area: asks for its whole content's height (a
// plain scroll area caps its hint), so the incoming-only window can follow
// the column; it scrolls once the window is lower than that.
class LeftColumnScroll : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize sizeHint() const override {
    const QSize inner = widget() ? widget()->sizeHint() : QSize();
    // The bar's width is part of the hint, so the content keeps its own width when the vertical
    // bar appears.
    return {inner.width() + verticalScrollBar()->sizeHint().width(), inner.height()};
  }
};

// A read-only field whose double click the page answers.
// The ID or the password, 22 pixels high, smaller when the whole text would
// not fit the field's width otherwise (a ten-character password beside the
// two buttons): the user reads it all, from its start.
class BoardField : public QLineEdit {
 public:
  static constexpr int kTextPixelSize = 22;
  static constexpr int kSmallestPixelSize = 12;

  BoardField(QString objectName, QWidget* parent) : QLineEdit(parent) {
    setObjectName(std::move(objectName));
    setReadOnly(true);
    setFrame(false);
    // Keeps the ID and password running left to right even when the application's layout is right
    // to left.
    setLayoutDirection(Qt::LeftToRight);
    applySize(kTextPixelSize);
    QObject::connect(this, &QLineEdit::textChanged, this, [this] { fit(); });
  }

  std::function<void()> onDoubleClick;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    // The base handler is not called, so a double click selects no word; with no callback set it
    // does nothing.
    if (onDoubleClick) onDoubleClick();
    event->accept();
  }
  void resizeEvent(QResizeEvent* event) override {
    QLineEdit::resizeEvent(event);
    fit();
  }

 private:
  void applySize(int pixels) {
    shownSize_ = pixels;
    setStyleSheet(
        QStringLiteral(
            "QLineEdit { background: transparent; border: none; padding: 0; font-size: %1px; }")
            .arg(pixels));
  }
  // Measures the text at full size, not at the size now shown, so a field that shrank can grow
  // back when it gets wider or its text shorter. With a need of 154 and a room of 100 pixels the
  // size is 22 * 100 / 154 = 14; with a room of 60 the quotient is 8 and the floor of 12 applies.
  // A width of zero, before layout, keeps the full size.
  void fit() {
    QFont full = font();
    full.setPixelSize(kTextPixelSize);
    const int need = QFontMetrics(full).horizontalAdvance(text()) + 4;
    const int room = width();
    const int pixels = room > 0 && need > room
                           ? std::max(kSmallestPixelSize, kTextPixelSize * room / need)
                           : kTextPixelSize;
    // Setting a style sheet restyles the widget, so it is done only when the size really differs.
    if (pixels != shownSize_) applySize(pixels);
    // A new text leaves the cursor at its end, which would scroll a text that is still too long
    // away from its start.
    setCursorPosition(0);
  }
  int shownSize_ = 0;
};

// The card's horizontal gradient with rounded corners.
class GradientCard : public QFrame {
 public:
  using QFrame::QFrame;
  void setRadius(qreal radius) {
    radius_ = radius;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().topRight());
    gradient.setColorAt(0, kCardStart);
    gradient.setColorAt(1, kCardEnd);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(path, gradient);
  }

 private:
  qreal radius_ = 8;
};

// A text glyph serves as the icon, grey until hovered. The button belongs to the parent; the
// caller still has to add it to a layout and connect its click.
QToolButton* iconButton(const QString& objectName, const QString& glyph, const QString& tooltip,
                        QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(objectName);
  button->setText(glyph);
  button->setToolTip(tooltip);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; font-size: 16px; }"
                                       "QToolButton:hover { color: palette(window-text); }")
                            .arg(kButtonIdle.name()));
  return button;
}

// The hub stays while its dialog is open.
Task<void> showCardDialog(std::shared_ptr<models::FFI> hub,
                          std::function<QWidget*(const models::DialogScope<bool>&)> builder) {
  // The dialog's own result is dropped: what the user chose has already been acted on by the
  // card's button.
  Task<std::optional<bool>> shown = hub->dialogManager().show<bool>(std::move(builder));
  co_await std::move(shown);
}

}  // namespace

// ---- HomePageState ----------------------------------------------------------------

HomePageState::HomePageState(bridge::WindowContext& ctx)
    : ctx_(ctx), svcStopped_(std::make_shared<Observable<bool>>(false)) {
  // Published under the tag so that other code of the window can find the same observable; poll()
  // writes it and macOSCard() reads it.
  sharedObjects(ctx_).registerObject<Observable<bool>>(QString::fromLatin1(kStopServiceTag),
                                                       svcStopped_);
  updateTimer_ =
      common::periodic_immediate(ctx_.clock(), kHomePollMs, this, [this] { return poll(); });
}

// The timer is cancelled first, so that no new poll starts during teardown. The shared entry is
// removed only if it is still this object's own: another state made in the same window may have
// registered its observable under the same tag, and that one has to stay.
HomePageState::~HomePageState() {
  updateTimer_.cancel();
  auto& shared = sharedObjects(ctx_);
  if (shared.find<Observable<bool>>(QString::fromLatin1(kStopServiceTag)) == svcStopped_) {
    shared.remove<Observable<bool>>(QString::fromLatin1(kStopServiceTag));
  }
}

// Null when there is no hub, so callers check it. The result is a bare pointer into the hub, and
// the shared pointer taken here is released on return: it may be used only while something else
// keeps the hub.
models::ServerModel* HomePageState::serverModel() {
  auto hub = models::globalFFI(ctx_);
  return hub ? hub->serverModel.get() : nullptr;
}

// This and the three queries below ask the core anew on each call, with false as the fallback
// given to orLog, so a failed query leaves the page in its ordinary form.
bool HomePageState::isIncomingOnly() {
  return bridge::orLog("is_incoming_only", false, [this] { return ctx_.bind().isIncomingOnly(); });
}
bool HomePageState::isOutgoingOnly() {
  return bridge::orLog("is_outgoing_only", false, [this] { return ctx_.bind().isOutgoingOnly(); });
}
bool HomePageState::isCustomClient() {
  return bridge::orLog("is_custom_client", false, [this] { return ctx_.bind().isCustomClient(); });
}
bool HomePageState::isDisableSettings() {
  return bridge::orLog("is_disable_settings", false,
                       [this] { return ctx_.bind().isDisableSettings(); });
}

// Decides whether the password can be copied by double click and refreshed; the field itself is
// built either way. Both settings must allow it: approve mode "click" gives false whatever the
// verification method is, and so does a missing server model.
bool HomePageState::passwordShown() {
  auto* server = serverModel();
  if (!server) return false;
  return server->approveMode() != QLatin1String("click") &&
         server->verificationMethod() != QLatin1String("use-permanent-password");
}

bool HomePageState::hideHelpCards() {
  return bridge::orLog("main_get_buildin_option", false, [this] {
    return ctx_.bind().mainGetBuildinOption(QStringLiteral("hide-help-cards")) ==
           QLatin1String("Y");
  });
}

HomeCard HomePageState::card(QString title, QString content, QString button,
                             HomeCard::Action action) {
  HomeCard out{std::move(title), std::move(content), std::move(button), action, true};
  // The daemon card is exempt from the hiding option, and for it the option is not even read. A
  // hidden card is still returned, marked invisible, and buildCard() then makes no widget of it.
  if (out.content != QLatin1String("install_daemon_tip") && hideHelpCards()) out.visible = false;
  return out;
}

// With prompt false this is the plain check used to choose a card and to poll; runCardAction()
// passes true. A failed call counts as not granted. The action none has nothing to be granted and
// so gives true.
bool HomePageState::ask(HomeCard::Action action, bool prompt) {
  auto& bind = ctx_.bind();
  switch (action) {
    case HomeCard::Action::screenRecording:
      return bridge::orLog("main_is_can_screen_recording", false,
                           [&] { return bind.mainIsCanScreenRecording(prompt); });
    case HomeCard::Action::processTrust:
      return bridge::orLog("main_is_process_trusted", false,
                           [&] { return bind.mainIsProcessTrusted(prompt); });
    case HomeCard::Action::inputMonitoring:
      return bridge::orLog("main_is_can_input_monitoring", false,
                           [&] { return bind.mainIsCanInputMonitoring(prompt); });
    case HomeCard::Action::installDaemon:
      return bridge::orLog("main_is_installed_daemon", false,
                           [&] { return bind.mainIsInstalledDaemon(prompt); });
    case HomeCard::Action::none:
      break;
  }
  return true;
}

// Gives the first thing lacking, one card at a time, in a fixed order: with screen recording
// granted and process trust not, the result is the "config_acc" card, even if input monitoring is
// lacking too. A card hidden by the option still ends the search. Outgoing-only builds are asked
// for input monitoring alone.
std::optional<HomeCard> HomePageState::macOSCard(bool isDialog) {
  const bool outgoingOnly = isOutgoingOnly();
  const QString permissions = QStringLiteral("Permissions");
  const QString configure = QStringLiteral("Configure");
  if (!outgoingOnly && !ask(HomeCard::Action::screenRecording, false)) {
    return card(permissions, QStringLiteral("config_screen"), configure,
                HomeCard::Action::screenRecording);
  }
  if (!outgoingOnly && !ask(HomeCard::Action::processTrust, false)) {
    return card(permissions, QStringLiteral("config_acc"), configure,
                HomeCard::Action::processTrust);
  }
  if (!ask(HomeCard::Action::inputMonitoring, false)) {
    return card(permissions, QStringLiteral("config_input"), configure,
                HomeCard::Action::inputMonitoring);
  }
  // The daemon is offered only in the page's column, not in the start-up pop-up, and not while the
  // service is stopped. The local conditions come first, so the two core calls are made only when
  // their answers matter.
  if (!isDialog && !outgoingOnly && !svcStopped_->value() &&
      bridge::orLog("main_is_installed", false, [this] { return ctx_.bind().mainIsInstalled(); }) &&
      !ask(HomeCard::Action::installDaemon, false)) {
    return card(QString(), QStringLiteral("install_daemon_tip"), QStringLiteral("Install"),
                HomeCard::Action::installDaemon);
  }
  return std::nullopt;
}

std::optional<HomeCard> HomePageState::helpCard() {
  // An error from the core takes the single card's place ahead of any permission. It has no button
  // and the action none, so it stays until poll() reads a different error.
  if (!systemError_.isEmpty())
    return card(QString(), systemError_, QString(), HomeCard::Action::none);
  return macOSCard(false);
}

void HomePageState::runCardAction(HomeCard::Action action) {
  // The answer is not used here, since the user may grant the permission much later. The flags set
  // below make poll() repeat the question without a prompt; installing the daemon sets no flag.
  ask(action, true);
  switch (action) {
    case HomeCard::Action::screenRecording:
      watchScreenRecording = true;
      break;
    case HomeCard::Action::processTrust:
      watchProcessTrust = true;
      break;
    case HomeCard::Action::inputMonitoring:
      watchInputMonitoring = true;
      break;
    case HomeCard::Action::installDaemon:
    case HomeCard::Action::none:
      break;
  }
}

// One round: refresh the ID, then read the error, the stop-service option and the watched
// permissions in turn. Each wait is tied to this object through bridge::alive, because the code
// after it touches members again. A rebuild is requested for each difference found, so a round in
// which both the error and the option changed asks for two.
Task<void> HomePageState::poll() {
  if (auto* server = serverModel()) {
    Task<void> fetched = bridge::alive(this, server->fetchID());
    co_await std::move(fetched);
  }
  Task<QString> errorCall = bridge::alive(this, ctx_.bind().mainGetError());
  const QString error = co_await std::move(errorCall);
  if (error != systemError_) {
    // Stored before the signal: the page rebuilds through helpCard(), which reads this member.
    systemError_ = error;
    Q_EMIT rebuildRequested();
  }
  Task<bool> stoppedCall =
      bridge::alive(this, common::mainGetBoolOption(ctx_, QStringLiteral("stop-service")));
  const bool stopped = co_await std::move(stoppedCall);
  if (stopped != svcStopped_->value()) {
    // Set before the signal for the same reason: macOSCard() reads the observable while the column
    // is rebuilt.
    svcStopped_->set(stopped);
    Q_EMIT rebuildRequested();
  }
  // Permissions asked for through a card, until granted.
  const std::pair<bool*, HomeCard::Action> watched[] = {
      {&watchScreenRecording, HomeCard::Action::screenRecording},
      {&watchProcessTrust, HomeCard::Action::processTrust},
      {&watchInputMonitoring, HomeCard::Action::inputMonitoring}};
  for (const auto& [flag, action] : watched) {
    // A check that is refused or fails leaves the flag set and is repeated at the next poll. A
    // granted one clears it, so one grant leads to one rebuild.
    if (*flag && ask(action, false)) {
      *flag = false;
      Q_EMIT rebuildRequested();
    }
  }
}

std::optional<QSize> HomePageState::incomingOnlyWindowSize(std::optional<QSize> column) {
  // Kept with the window: selecting the home tab again sizes it the same.
  QSizeF& stored = windowFrameState(ctx_).incomingOnlyHomeSize;
  // Nothing is returned for a hidden column or an unchanged size, which keeps repeated rebuilds
  // from resizing the window again. If the column measures 280 by 430 twice running, the first
  // call returns a window size and the second returns none.
  if (!column || QSizeF(*column) == stored) return std::nullopt;
  stored = QSizeF(*column);
  return getIncomingOnlyHomeSize(ctx_).toSize();
}

// ---- AnimatedRotationWidget -------------------------------------------------------

AnimatedRotationWidget::AnimatedRotationWidget(QString glyph, std::function<void()> onPressed,
                                               QWidget* parent)
    : QWidget(parent), glyph_(std::move(glyph)), onPressed_(std::move(onPressed)) {
  // Makes Qt send the hover events on which event() repaints; without them the glyph's colour
  // would not follow the pointer.
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(sizeHint());
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(kTurnMs);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    angle_ = value.toDouble();
    update();
  });
}

void AnimatedRotationWidget::mouseReleaseEvent(QMouseEvent* event) {
  // A release outside the widget does not count, so the user can still back out of a press by
  // dragging away.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  ++turns_;
  animation_->stop();
  // Starts from the angle now shown rather than from the last target, so a second click during a
  // turn carries on without a jump. The turn count is raised before targetAngle() is read.
  animation_->setStartValue(angle_);
  animation_->setEndValue(targetAngle());
  animation_->start();
  if (onPressed_) onPressed_();
}

bool AnimatedRotationWidget::event(QEvent* event) {
  if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
  return QWidget::event(event);
}

void AnimatedRotationWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // Turns the glyph about the widget's centre instead of its top left corner. In a 20 by 20 widget
  // the second translation takes the point (10, 10) to (0, 0), where a rotation leaves it, and the
  // first brings it back to (10, 10).
  painter.translate(width() / 2.0, height() / 2.0);
  painter.rotate(angle_);
  painter.translate(-width() / 2.0, -height() / 2.0);
  QFont font = painter.font();
  font.setPixelSize(16);
  painter.setFont(font);
  painter.setPen(underMouse() ? palette().color(QPalette::WindowText) : kButtonIdle);
  painter.drawText(rect(), Qt::AlignCenter, glyph_);
}

// ---- DesktopHomePage --------------------------------------------------------------

DesktopHomePage::DesktopHomePage(bridge::WindowContext& ctx,
                                 std::function<void(const QString&)> openSettings, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      openSettings_(std::move(openSettings)),
      state_(std::make_unique<HomePageState>(ctx)) {
  setObjectName(QStringLiteral("home-main"));
  setProperty(kThemeRoleProperty, QStringLiteral("page"));
  auto* rowBox = new QWidget;
  rowBox->setObjectName(QStringLiteral("home-row"));
  auto* row = new QHBoxLayout(rowBox);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  content_ = new QWidget(rowBox);
  content_->setObjectName(QStringLiteral("home-left-pane"));
  content_->setFixedWidth(state_->leftPaneWidth());
  // build() takes this layout from content_ without a check, so it has to exist before the first
  // build.
  new QVBoxLayout(content_);
  content_->layout()->setContentsMargins(0, 0, 0, 0);
  row->addWidget(content_);
  if (!state_->isIncomingOnly()) {
    auto* divider = new QFrame(rowBox);
    divider->setObjectName(QStringLiteral("home-divider"));
    divider->setFixedWidth(1);
    divider->setAutoFillBackground(true);
    // The colours are in alpha, red, green, blue order: 0x33 is 51 of 255, a 20 percent white on
    // dark, and 0x1F is 31 of 255, about 12 percent black on light. The theme is read once here,
    // as build() does not remake the divider.
    divider->setStyleSheet(QStringLiteral("background: %1;")
                               .arg(MyTheme::of(ctx_).isDark() ? QStringLiteral("#33FFFFFF")
                                                               : QStringLiteral("#1F000000")));
    row->addWidget(divider);
    connectionPage_ = new ConnectionPage(ctx_, rowBox);
    row->addWidget(connectionPage_, 1);
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(common::buildRemoteBlock(ctx_, state_->block, rowBox, true, true));
  // Back in the foreground: the block is decided again.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState now) {
            if (now == Qt::ApplicationActive)
              bridge::spawn(common::shouldBeBlocked(ctx_, state_->block, true), "block check");
          });
  build();
  connect(state_.get(), &HomePageState::rebuildRequested, this, [this] { build(); });
  // The ID and password fields follow their own notifiers; this signal covers what needs a new
  // column, such as which buttons the password row has.
  if (auto* server = state_->serverModel())
    connect(server, &models::ServerModel::changed, this, [this] { build(); });
  // Only a window of the main type installs the call handler; other types can show this page
  // without it.
  if (ctx_.desktopType() == bridge::DesktopType::main) {
    mainWindowCallHandler(ctx_).install(std::make_unique<platform::ScreenGeometryQt>(this));
  }
  // The start-up pop-up asks once for a missing permission.
  startupTimer_ = ctx_.clock().singleShot(0, this, [this] { showStartupCard(); });
}

DesktopHomePage::~DesktopHomePage() = default;

QSize DesktopHomePage::sizeHint() const {
  // Here the hint comes from the layout, and so from the column's content through
  // LeftColumnScroll.
  if (state_->isIncomingOnly()) return QWidget::sizeHint();
  return {1000, 640};
}

void DesktopHomePage::build() {
  auto* layout = content_->layout();
  // takeAt() hands over the layout item, which has to be deleted by hand, but not its widget. The
  // widget goes through deleteLater(), so that a handler of the old column still on the stack does
  // not lose its object; it is destroyed once control is back in the event loop.
  while (auto* item = layout->takeAt(0)) {
    if (auto* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  // Replaced before the old column is destroyed, so the size update measures the new one.
  leftColumn_ = buildLeftPane();
  layout->addWidget(leftColumn_);
  if (state_->isOutgoingOnly()) layout->addWidget(buildOutgoingSettingsButton(content_));
  // Incoming-only builds: the window follows the column once it is laid out.
  if (state_->isIncomingOnly()) scheduleWindowSize();
}

void DesktopHomePage::scheduleWindowSize() {
  sizeTimer_ = ctx_.clock().singleShot(300, this, [this] { updateWindowSize(); });
}

void DesktopHomePage::updateWindowSize() {
  auto controller = sharedObjects(ctx_).find<DesktopTabController>(QString());
  const TabInfo* selected = controller ? controller->state.value().selectedTab() : nullptr;
  // The window has one size for all its tabs, so it is left alone while another tab, or none, is
  // selected. Without a tab controller the update goes ahead.
  if (controller && (!selected || selected->key != QLatin1String("Home"))) return;
  std::optional<QSize> column;
  // The width is the one laid out, but the height is the hint: the actual height follows the
  // window and would never ask for a change. A column 280 wide and stretched to 500 whose content
  // needs 430 gives 280 by 430. A hidden column gives no size at all.
  if (leftColumn_ && leftColumn_->isVisible())
    column = QSize(leftColumn_->width(), leftColumn_->sizeHint().height());
  const auto size = state_->incomingOnlyWindowSize(column);
  auto* wm = windowActions(ctx_).windowManager;
  if (size && wm) bridge::spawn(wm->setSize(*size), "window size");
}

QWidget* DesktopHomePage::buildLeftPane() {
  auto& state = *state_;
  auto* pane = new QWidget(content_);
  pane->setObjectName(QStringLiteral("home-left-column"));
  auto* outer = new QVBoxLayout(pane);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* scroll = new LeftColumnScroll(pane);
  scroll->setObjectName(QStringLiteral("home-left-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The content takes the viewport's width, so the word-wrapped tip breaks inside the fixed pane;
  // the horizontal bar can therefore stay off.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* top = new QWidget(scroll);
  top->setObjectName(QStringLiteral("home-left-top"));
  // Several parts below are created with the pane as parent; adding them to this layout moves them
  // under the scrolled widget.
  auto* column = new QVBoxLayout(top);
  column->setContentsMargins(20, 20, 20, 10);
  column->setSpacing(8);
  const bool outgoingOnly = state.isOutgoingOnly();
  // The preset password warning, title, ID and password concern being reached from elsewhere, so
  // outgoing-only builds leave them out and keep the logo, the tip and the cards.
  if (!outgoingOnly) column->addWidget(common::buildPresetPasswordWarning(ctx_));
  if (state.isCustomClient()) column->addWidget(common::loadPowered(ctx_));
  column->addWidget(common::loadLogo());
  if (!outgoingOnly) {
    auto* title = new QLabel(translate(ctx_, QStringLiteral("Your Desktop")), pane);
    title->setObjectName(QStringLiteral("home-tip-title"));
    title->setProperty(kTextStyleProperty, QStringLiteral("titleLarge"));
    column->addWidget(title);
  }
  auto* tip = new QLabel(translate(ctx_, state.tipKey()), pane);
  tip->setObjectName(QStringLiteral("home-tip"));
  tip->setWordWrap(true);
  tip->setProperty(kTextStyleProperty, QStringLiteral("bodySmall"));
  column->addWidget(tip);
  if (!outgoingOnly) {
    column->addWidget(buildIDBoard(pane));
    column->addWidget(buildPasswordBoard(pane));
  }
  if (auto* card = buildHelpCard(pane)) column->addWidget(card);
  column->addWidget(plugin::buildPluginEntryColumn(plugin::pluginUiManager(ctx_), pane));
  // Takes up the spare height, so the parts above stay together at the top.
  column->addStretch(1);
  scroll->setWidget(top);
  // After setWidget, which fills the column with the application's palette
  // (light; the window's theme palette does not reach below a style sheet).
  top->setAutoFillBackground(false);
  // The scroll area takes the remaining height, and the status line added below it stays in view
  // while the column scrolls.
  outer->addWidget(scroll, 1);
  if (state.isIncomingOnly()) {
    auto* divider = new QFrame(pane);
    divider->setFrameShape(QFrame::HLine);
    outer->addWidget(divider);
    // Each status the line draws may change the column's height: the window
    // follows 300 ms later while the home tab is shown.
    auto* status = new OnlineStatusWidget(
        ctx_, [this] { scheduleWindowSize(); }, pane);
    status->setContentsMargins(20, 0, 20, 10);
    outer->addWidget(status);
  }
  return pane;
}

QWidget* DesktopHomePage::buildOutgoingSettingsButton(QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("home-outgoing-settings-row"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 0, 0, 6);
  auto* gear = new QToolButton(row);
  gear->setObjectName(QStringLiteral("home-outgoing-settings"));
  gear->setText(QStringLiteral("\u2699"));
  gear->setToolTip(translate(ctx_, QStringLiteral("Settings")));
  gear->setAutoRaise(true);
  gear->setCursor(Qt::PointingHandCursor);
  gear->setStyleSheet(QStringLiteral(
      "QToolButton { color: rgba(128, 128, 128, 128); border: none; font-size: 18px; }"
      "QToolButton:hover { color: palette(window-text); }"));
  // The click handler holds the window context rather than the page, so the context has to outlive
  // this row.
  auto& ctx = ctx_;
  QObject::connect(gear, &QToolButton::clicked, row, [&ctx] {
    const auto& keys = DesktopSettingPage::tabKeys(ctx);
    // With no settings tab available the click does nothing.
    if (!keys.empty()) DesktopSettingPage::switch2page(ctx, keys.front());
  });
  layout->addWidget(gear);
  layout->addStretch(1);
  return row;
}

QWidget* DesktopHomePage::buildIDBoard(QWidget* parent) {
  auto* board = new QWidget(parent);
  board->setObjectName(QStringLiteral("home-id-board"));
  auto* column = new QVBoxLayout(board);
  column->setContentsMargins(0, 10, 0, 0);
  column->setSpacing(2);
  auto* labelRow = new QHBoxLayout;
  labelRow->setSpacing(6);
  auto* bar = new QFrame(board);
  bar->setObjectName(QStringLiteral("home-accent-bar"));
  bar->setFixedSize(3, 16);
  // name() writes the colour as red, green and blue only, so any alpha in the accent colour is
  // dropped.
  bar->setStyleSheet(
      QStringLiteral("background: %1; border: none;").arg(QColor::fromRgba(kAccentColor).name()));
  labelRow->addWidget(bar);
  auto* label = new QLabel(translate(ctx_, QStringLiteral("ID")), board);
  label->setProperty(kTextStyleProperty, QStringLiteral("titleSmall"));
  labelRow->addWidget(label);
  labelRow->addStretch(1);
  auto* more = iconButton(QStringLiteral("home-id-settings"), QStringLiteral("\u22EE"),
                          translate(ctx_, QStringLiteral("Settings")), board);
  QObject::connect(more, &QToolButton::clicked, board, [this] {
    if (openSettings_) openSettings_(QStringLiteral("general"));
  });
  labelRow->addWidget(more);
  column->addLayout(labelRow);
  auto* server = state_->serverModel();
  auto& ctx = ctx_;
  auto* field = new BoardField(QStringLiteral("home-id-field"), board);
  // The callback is stored in the field it points to, so the bare pointer cannot outlive its
  // target.
  field->onDoubleClick = [&ctx, field] {
    QApplication::clipboard()->setText(field->text());
    common::showToast(ctx, translate(ctx, QStringLiteral("Copied")));
  };
  if (server) {
    field->setText(server->serverId().text());
    // The field is the context object of the connection: when a rebuild deletes it, Qt drops the
    // connection and the handler cannot run on a dead field. The text is set once beforehand,
    // because the signal only reports later changes.
    QObject::connect(&server->serverId(), &ObservableNotifier::changed, field,
                     [field, server] { field->setText(server->serverId().text()); });
  }
  column->addWidget(field);
  return board;
}

QWidget* DesktopHomePage::buildPasswordBoard(QWidget* parent) {
  auto* board = new QWidget(parent);
  board->setObjectName(QStringLiteral("home-password-board"));
  auto* column = new QVBoxLayout(board);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(2);
  auto* label = new QLabel(translate(ctx_, QStringLiteral("One-time Password")), board);
  label->setProperty(kTextStyleProperty, QStringLiteral("titleSmall"));
  column->addWidget(label);
  auto* row = new QHBoxLayout;
  auto* server = state_->serverModel();
  // Read once per build, so a change of approval or verification mode shows up at the next
  // build().
  const bool shown = state_->passwordShown();
  auto* field = new BoardField(QStringLiteral("home-password-field"), board);
  if (server) {
    field->setText(server->serverPassword().value());
    QObject::connect(&server->serverPassword(), &ObservableNotifier::changed, field,
                     [field, server] { field->setText(server->serverPassword().value()); });
  }
  // Without the callback a double click has no effect, so the text is not copied while one-time
  // passwords are not in use.
  if (shown) {
    auto& ctx = ctx_;
    field->onDoubleClick = [&ctx, field] {
      QApplication::clipboard()->setText(field->text());
      common::showToast(ctx, translate(ctx, QStringLiteral("Copied")));
    };
  }
  row->addWidget(field, 1);
  if (shown) {
    auto& ctx = ctx_;
    // The click only asks the core for a new password. The field is not written here; it changes
    // when the server model's password notifies.
    auto* refresh = new AnimatedRotationWidget(
        QStringLiteral("\u21BB"),
        [&ctx] {
          bridge::spawn(ctx.bind().mainUpdateTemporaryPassword(), "update temporary password");
        },
        board);
    refresh->setObjectName(QStringLiteral("home-password-refresh"));
    refresh->setToolTip(translate(ctx_, QStringLiteral("Refresh Password")));
    row->addWidget(refresh);
  }
  // With settings disabled there is no page for the pencil to open, so it is left out.
  if (!state_->isDisableSettings()) {
    auto* change = iconButton(QStringLiteral("home-password-change"), QStringLiteral("\u270E"),
                              translate(ctx_, QStringLiteral("Change Password")), board);
    QObject::connect(change, &QToolButton::clicked, board, [this] {
      if (openSettings_) openSettings_(QStringLiteral("safety"));
    });
    row->addWidget(change);
  }
  column->addLayout(row);
  return board;
}

// Serves both the column's help card and the start-up pop-up. It returns null for a hidden card,
// and otherwise a wrapper that the caller has to put into a layout. The title, content and button
// are each left out when empty. The optional afterAction runs after the card's own action.
QWidget* DesktopHomePage::buildCard(const HomeCard& card, QWidget* parent,
                                    std::function<void()> afterAction) {
  if (!card.visible) return nullptr;
  auto* frame = new GradientCard(parent);
  frame->setObjectName(QStringLiteral("home-card"));
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(5, 12, 5, 12);
  column->setSpacing(8);
  const QString white = QStringLiteral("color: white;");
  if (!card.title.isEmpty()) {
    auto* title = new QLabel(frame);
    title->setObjectName(QStringLiteral("home-card-title"));
    common::setOutsideText(title, translate(ctx_, card.title));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(white + QStringLiteral("font-weight: bold; font-size: 16px;"));
    column->addWidget(title);
  }
  if (!card.content.isEmpty()) {
    // The content may be the core's error text: plain, whatever it holds.
    auto* content = new QLabel(frame);
    content->setObjectName(QStringLiteral("home-card-content"));
    common::setOutsideText(content, translate(ctx_, card.content));
    content->setContentsMargins(5, 0, 5, 0);
    content->setStyleSheet(white + QStringLiteral("font-size: 13px;"));
    column->addWidget(content);
  }
  if (!card.button.isEmpty()) {
    auto* button = new QPushButton(translate(ctx_, card.button), frame);
    button->setObjectName(QStringLiteral("home-card-button"));
    button->setFixedWidth(150);
    // Copied, because the card is a reference to the caller's local and is gone by the time of a
    // click.
    const auto action = card.action;
    QObject::connect(button, &QPushButton::clicked, frame, [this, action, afterAction] {
      state_->runCardAction(action);
      if (afterAction) afterAction();
    });
    column->addWidget(button, 0, Qt::AlignHCenter);
  }
  // The outer margins sit on a separate widget, so the gradient is not painted under them and the
  // pop-up can set them to zero without touching the card's inner spacing. The bottom margin of 20
  // is for incoming-only builds, where the status line follows below the column.
  auto* wrapper = new QWidget(parent);
  auto* margins = new QVBoxLayout(wrapper);
  margins->setContentsMargins(0, 20, 0, state_->isIncomingOnly() ? 20 : 0);
  margins->addWidget(frame);
  return wrapper;
}

QWidget* DesktopHomePage::buildHelpCard(QWidget* parent) {
  const auto card = state_->helpCard();
  // Null both when nothing is lacking and when the card found is hidden; buildLeftPane() then adds
  // nothing.
  return card ? buildCard(*card, parent, {}) : nullptr;
}

void DesktopHomePage::showStartupCard() {
  if (startupCardShown_) return;
  // Set before the checks below, so this is a single attempt: a missing hub or a hidden card does
  // not lead to another try later.
  startupCardShown_ = true;
  const auto card = state_->macOSCard(true);
  if (!card || !card->visible) return;
  auto hub = models::globalFFI(ctx_);
  if (!hub) return;
  const HomeCard shown = *card;
  // Makes the fixed-size box that the card is put into. It uses nothing of the page, so it can
  // also stand in as the builder when the page is gone before the dialog is built.
  auto emptyBox = []() -> QWidget* {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("home-startup-card"));
    box->setFixedSize(450, 220);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    return box;
  };
  auto builder = bridge::whileAlive(
      this,
      [this, shown, emptyBox](const models::DialogScope<bool>& scope) -> QWidget* {
        QWidget* box = emptyBox();
        // The button first runs the permission request and then closes the dialog through its
        // scope; a later poll notices the grant.
        if (auto* built = buildCard(shown, box, [scope] { scope.close(true); })) {
          // The pop-up is the card: no top margin, the pop-up's round corners.
          if (auto* margins = built->layout()) margins->setContentsMargins(0, 0, 0, 0);
          // The card sits inside the wrapper that buildCard() returned, so it is looked up by its
          // object name.
          if (auto* gradient = built->findChild<GradientCard*>(QStringLiteral("home-card")))
            gradient->setRadius(24);
          box->layout()->addWidget(built);
        }
        return box;
      },
      emptyBox);
  bridge::spawn(showCardDialog(hub, builder), "start-up permission card");
}

}  // namespace tellmora::desktop
