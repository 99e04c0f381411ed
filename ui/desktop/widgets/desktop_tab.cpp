/*
 * Builds a window's tab area, a title row above a stack of pages, and carries out what the title
 * row and window events ask for. DesktopTabShell holds the logic: it listens to a window route,
 * keeps the shared maximized, minimized and focus state in step, saves the frame and runs the
 * close sequence as coroutines. DesktopTab holds the widgets and owns the shell; changes in tab
 * state or theme lead to readState(), which brings pages, divider and overflow button up to date.
 * Pages belong to the tab records, so the view must let go of them before it is destroyed.
 */
#include "desktop/widgets/desktop_tab.h"

#include "bridge/alive.h"
#include "bridge/core_errors.h"
#include "bridge/or_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/option_rules.h"
#include "common/shell_log.h"
#include "common/theme.h"
#include "common/theme_style.h"
#include "common/translate.h"
#include "common/widgets/dialog.h"
#include "common/window_frame.h"
#include "common/window_refresh.h"
#include "desktop/widgets/tab_strip.h"
#include "json/writer.h"
#include "models/model.h"
#include "models/overlay_dialog_manager.h"
#include "models/state_model.h"
#include "platform/window_manager.h"
#include "utils/multi_window_manager.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace tellmora::desktop {

using bridge::Task;
using bridge::WindowEvent;

namespace {

constexpr int kTitleAreaHeight = 28;
// The main and install rows are one pixel shorter than the title area because a divider of height
// 1 fills the rest: 27 + 1 = 28.
constexpr int kMainTitleRowHeight = 27;
constexpr int kWindowButtonsGap = 78;
constexpr int kActionPanelGap = 10;
// Right to left, the window buttons sit at the end, the panel this far from it.
constexpr int kEndWindowButtonsWidth = 70;
constexpr char kConfirmClosingTabs[] = "enable-confirm-closing-tabs";

QString idArgument(int windowId) {
  std::string out;
  zel::json::Writer writer(out);
  writer.begin_object();
  writer.key("id");
  writer.integer(windowId);
  writer.end_object();
  return QString::fromStdString(out);
}

}  // namespace

bool showTabDropDown(DesktopTabType type, int tabCount) {
  if (tabCount <= 1) return false;
  switch (type) {
    case DesktopTabType::remoteScreen:
    case DesktopTabType::fileTransfer:
    case DesktopTabType::viewCamera:
    case DesktopTabType::portForward:
    case DesktopTabType::cm:
      return true;
    default:
      return false;
  }
}

// Returns true when the list was rebuilt and the view must be refilled, false when it was left
// alone or got one page at its end. Outside cm only the counts are compared: 3 tabs against 3
// pages is no change, 4 against 3 appends the last tab's page, and 2 against 3 rebuilds. For cm
// each call rebuilds.
bool TabPageList::update(const std::vector<TabInfo>& tabs, DesktopTabType type) {
  if (type != DesktopTabType::cm) {
    if (tabs.size() == pages_.size()) return false;
    if (tabs.size() == pages_.size() + 1) {
      pages_.emplace_back(tabs.back().page.get());
      return false;
    }
  }
  pages_.clear();
  for (const auto& tab : tabs) pages_.emplace_back(tab.page.get());
  return true;
}

// ---- DesktopTabShell -------------------------------------------------------

DesktopTabShell::DesktopTabShell(bridge::WindowContext& window, DesktopTabController& controller,
                                 DesktopTabOptions options, std::unique_ptr<TabWindowRoute> route)
    : window_(window),
      controller_(controller),
      options_(std::move(options)),
      route_(std::move(route)) {
  route_->setListener([this](WindowEvent event) { onWindowEvent(event); });
  startCheck_ = window_.clock().singleShot(
      kStartCheckMs, this, [this] { bridge::spawn(checkMaximizedAtStart(), "check maximized"); });
}

// The route's listener captures this shell, so it is emptied before the members go.
DesktopTabShell::~DesktopTabShell() { route_->setListener({}); }

Task<void> DesktopTabShell::checkMaximizedAtStart() {
  Task<bool> asked = bridge::alive(this, route_->isMaximized());
  const bool maximized = co_await std::move(asked);
  if (!isMainKind())
    qCInfo(lcShell).noquote() << QStringLiteral("isMaximized ") +
                                     (maximized ? QStringLiteral("true") : QStringLiteral("false"));
  auto& state = models::stateGlobal(window_);
  if (state.maximized() != maximized) {
    state.setMaximized(maximized);
    Q_EMIT rebuildRequested();
  }
}

// True when a title tap should do nothing: the window has no maximize, or an incoming-only main
// window has its first tab selected. onTap() then returns before it records the time, so such a
// tap can't become the first half of a double tap.
bool DesktopTabShell::tapHandlerAbsent() {
  if (!options_.showMaximize) return true;
  const bool incomingOnly =
      bridge::orLog("core call", false, [this] { return window_.bind().isIncomingOnly(); });
  // The main window's home tab is the first one.
  return incomingOnly && controller_.tabType() == DesktopTabType::main &&
         controller_.state().selected == 0;
}

// Two taps less than the double-click time apart toggle maximize. With 500 ms, taps at 1000 and
// 1400 are a pair, while 1000 and 1500 are not because the comparison is strict. The last tap time
// is kept in a slot of the window context, not in this shell.
void DesktopTabShell::onTap() {
  if (tapHandlerAbsent()) return;
  auto& tap = window_.slot<TitleTapTime>();
  const qint64 now = window_.clock().nowMs();
  const int doubleClickMs = bridge::orLog(
      "core call", 500, [this] { return static_cast<int>(window_.bind().getDoubleClickTime()); });
  const bool isDouble = tap.lastTapMs && now - *tap.lastTapMs < doubleClickMs;
  tap.lastTapMs = now;
  if (isDouble) runToggleMaximize();
}

void DesktopTabShell::runToggleMaximize() {
  // The shell and window are parameters because a coroutine copies its parameters into its frame,
  // while captures live in the lambda object, which is gone once this function returns even if the
  // task is still waiting.
  auto toggled = [](DesktopTabShell* shell, bridge::WindowContext* window) -> Task<void> {
    Task<bool> toggle = bridge::alive(shell, shell->toggleMaximize());
    const bool maximized = co_await std::move(toggle);
    models::stateGlobal(*window).setMaximized(maximized);
  };
  bridge::spawn(toggled(this, &window_), "toggle maximize");
}

void DesktopTabShell::onPanStart() { bridge::spawn(route_->startDragging(), "start dragging"); }

void DesktopTabShell::onPanEnd() { bridge::spawn(route_->setMovable(false), "set movable"); }

// Asks the window itself rather than the stored state, then returns the state it requested. The
// shared state isn't touched here; runToggleMaximize() stores the result.
Task<bool> DesktopTabShell::toggleMaximize() {
  Task<bool> asked = bridge::alive(this, route_->isMaximized());
  const bool maximized = co_await std::move(asked);
  Task<void> set = bridge::alive(this, route_->setMaximized(!maximized));
  co_await std::move(set);
  co_return !maximized;
}

// Picks one way to save: the function from the options if there is one, the main window's position
// for a main tab, else the position under the window's type and id. Without a type or id nothing
// is saved. A failure ends here as a log line, so onWindowClose() goes on closing even when the
// save fails.
Task<void> DesktopTabShell::saveFrame(bool flush) {
  std::exception_ptr failure;
  try {
    if (options_.saveFrame) {
      Task<void> saved = options_.saveFrame(flush);
      co_await std::move(saved);
    } else if (controller_.tabType() == DesktopTabType::main) {
      Task<void> saved = saveWindowPosition(window_, WindowType::Main, std::nullopt, flush);
      co_await std::move(saved);
    } else if (window_.windowType() && window_.windowId()) {
      Task<void> saved =
          saveWindowPosition(window_, *window_.windowType(), window_.windowId(), flush);
      co_await std::move(saved);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    qCWarning(lcShell).noquote() << QStringLiteral("Error saving window position: ") +
                                        bridge::describe_error(failure);
  }
}

// Handles events from the route and also the close button drawn in the title row. Listeners of
// windowEvent hear of the event before the shared state changes.
void DesktopTabShell::onWindowEvent(WindowEvent event) {
  Q_EMIT windowEvent(event);
  auto& state = models::stateGlobal(window_);
  switch (event) {
    case WindowEvent::focus:
      state.focused.set(true);
      break;
    case WindowEvent::blur:
      state.focused.set(false);
      break;
    case WindowEvent::minimize:
      state.minimized = true;
      state.setMaximized(false);
      break;
    case WindowEvent::maximize:
    case WindowEvent::unmaximize:
      state.minimized = false;
      state.setMaximized(event == WindowEvent::maximize);
      bridge::spawn(saveFrame(false), "save frame");
      Q_EMIT rebuildRequested();
      break;
    case WindowEvent::move:
    case WindowEvent::resize:
      bridge::spawn(saveFrame(false), "save frame");
      break;
    case WindowEvent::close:
      Q_EMIT closeRequested();
      bridge::spawn(onWindowClose(), "window close");
      break;
    default:
      break;
  }
}

// The frame is saved, and the save awaited, before the window leaves full screen or is hidden.
// After that one path runs: the cm callback, the main window's close, or the path for other
// windows, which can be called off.
Task<void> DesktopTabShell::onWindowClose() {
  Task<void> saved = bridge::alive(this, saveFrame(true));
  co_await std::move(saved);
  // The connection manager decides itself whether and how it closes.
  if (controller_.tabType() == DesktopTabType::cm && options_.onWindowCloseButton) {
    Task<std::optional<bool>> handled = bridge::alive(this, options_.onWindowCloseButton());
    co_await std::move(handled);
    co_return;
  }
  if (isMainKind()) {
    Task<void> closed = bridge::alive(this, mainWindowClose());
    co_await std::move(closed);
    co_return;
  }
  if (options_.onWindowCloseButton) {
    Task<std::optional<bool>> asked = bridge::alive(this, options_.onWindowCloseButton());
    const std::optional<bool> goOn = co_await std::move(asked);
    // Only an explicit false stops the close; no value counts as go on.
    if (goOn && !*goOn) co_return;
  }
  Task<bool> fullScreen = bridge::alive(this, route_->isFullScreen());
  const bool isFullScreen = co_await std::move(fullScreen);
  if (isFullScreen) {
    Task<void> left = bridge::alive(this, route_->setFullScreen(false));
    co_await std::move(left);
    models::stateGlobal(window_).setFullscreen(false, false);
    // Hiding waits until the window reports that full screen has ended, so the rest of the close
    // moves into the poll's last step and this coroutine ends here.
    pollFullScreenEnd([this] { bridge::spawn(notMainWindowClose(), "close window"); });
    co_return;
  }
  Task<void> closed = bridge::alive(this, notMainWindowClose());
  co_await std::move(closed);
}

// The main window is hidden, not destroyed. Id 0 is first unregistered if it is among the active
// windows, and from full screen the hide is put off to the end of the poll.
Task<void> DesktopTabShell::mainWindowClose() {
  auto& manager = quorvexWinManager(window_);
  const auto& active = manager.activeWindowIds();
  if (std::find(active.begin(), active.end(), 0) != active.end()) {
    Task<void> unregistered = bridge::alive(this, manager.unregisterActiveWindow(0));
    co_await std::move(unregistered);
  }
  Task<bool> fullScreen = bridge::alive(this, route_->isFullScreen());
  const bool isFullScreen = co_await std::move(fullScreen);
  if (isFullScreen) {
    Task<void> left = bridge::alive(this, route_->setFullScreen(false));
    co_await std::move(left);
    pollFullScreenEnd([this] { bridge::spawn(route_->hide(), "hide window"); });
    co_return;
  }
  Task<void> hidden = bridge::alive(this, route_->hide());
  co_await std::move(hidden);
}

// Tabs are cleared before the window is hidden, and the main window is told last, after the hide
// has completed. The argument carries this window's id, or 0 if there is none.
Task<void> DesktopTabShell::notMainWindowClose() {
  if (controller_.length() > 0) {
    qCInfo(lcShell) << "close not empty multiwindow from taskbar";
    controller_.clear();
  }
  Task<void> hidden = bridge::alive(this, route_->hide());
  co_await std::move(hidden);
  const QString argument = idArgument(window_.windowId().value_or(0));
  Task<MultiWindowCallResult> told = bridge::alive(
      this, quorvexWinManager(window_).call(WindowType::Main, QStringLiteral("hide"), argument));
  co_await std::move(told);
}

// Starts one poll and keeps the step to run when it is over. A new call replaces the timer and the
// step and raises the generation, so an answer still on its way for the previous poll is dropped
// in pollTick().
void DesktopTabShell::pollFullScreenEnd(std::function<void()> last) {
  pollTicks_ = 0;
  const qint64 generation = ++pollGeneration_;
  afterPollStep_ = std::move(last);
  closePoll_ = window_.clock().periodic(kPollMs, this, [this, generation] {
    bridge::spawn(pollTick(generation), "full screen poll");
  });
}

Task<void> DesktopTabShell::pollTick(qint64 generation) {
  // The number is taken before the wait, because the timer may fire again while the question is
  // open and raise pollTicks_.
  const int tick = ++pollTicks_;
  Task<bool> asked = bridge::alive(this, route_->isFullScreen());
  const bool stillFullScreen = co_await std::move(asked);
  // Several ticks can be waiting for an answer at once. The first one to end the poll cancels the
  // timer, and the inactive timer makes later ones stop here instead of scheduling the last step
  // again.
  if (generation != pollGeneration_ || !closePoll_.isActive()) co_return;
  // The poll is bounded: at tick kMaxPolls it goes on to the last step even if the window still
  // reports full screen.
  if (stillFullScreen && tick < kMaxPolls) co_return;
  closePoll_.cancel();
  afterPoll_ = window_.clock().singleShot(kAfterPollMs, this, [this] {
    // The exchange empties the stored step before running it, so it runs once and may itself store
    // a new one.
    if (auto step = std::exchange(afterPollStep_, nullptr)) step();
  });
}

// Completes with true only when the dialog is confirmed; Cancel, which closes without a value, and
// a missing hub give false.
Task<bool> DesktopTabShell::closeConfirmDialog() {
  auto hub = models::globalFFI(window_);
  if (!hub) co_return false;
  auto& ctx = window_;
  using Scope = models::DialogScope<bool>;
  // Shared by the check box and the submit handler, which outlive the builder call. It starts true
  // to match the box, which is ticked before its signal is connected.
  auto checked = std::make_shared<bool>(true);
  // The builder and the handlers inside it capture the window context, the shared flag and the
  // scope but not this shell, so they don't depend on its lifetime.
  Task<std::optional<bool>> shown =
      hub->dialogManager().show<bool>([&ctx, checked](const Scope& scope) -> QWidget* {
        auto* title = new QWidget;
        auto* titleRow = new QHBoxLayout(title);
        auto* icon = new QLabel(QString(QChar(0x26A0)), title);
        icon->setObjectName(QStringLiteral("warning-icon"));
        icon->setStyleSheet(
            QStringLiteral("color: %1; font-size: 20px;").arg(QColor::fromRgba(kRedColor).name()));
        titleRow->addWidget(icon);
        titleRow->addWidget(new QLabel(common::translate(ctx, QStringLiteral("Warning")), title));
        titleRow->addStretch();

        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->addWidget(
            new QLabel(common::translate(ctx, QStringLiteral("Disconnect all devices?")), content));
        auto* box = new QCheckBox(
            common::translate(ctx, QStringLiteral("Confirm before closing multiple tabs")),
            content);
        box->setObjectName(QStringLiteral("confirm-closing-tabs"));
        box->setChecked(true);
        QObject::connect(box, &QCheckBox::toggled, box, [checked](bool on) { *checked = on; });
        column->addWidget(box);

        // Used by the OK button and by the dialog's own submit. The option is written only here,
        // so a changed tick is lost on Cancel; the dialog closes without waiting for the write.
        auto submit = [&ctx, checked, scope] {
          bridge::spawn(
              ctx.bind().mainSetLocalOption(
                  QString::fromLatin1(kConfirmClosingTabs),
                  common::bool2option(ctx, QString::fromLatin1(kConfirmClosingTabs), *checked)),
              "main_set_local_option");
          scope.close(true);
        };
        auto* cancel = new QPushButton(common::translate(ctx, QStringLiteral("Cancel")));
        cancel->setObjectName(QStringLiteral("cancel"));
        cancel->setProperty("buttonStyle", QStringLiteral("outlined"));
        QObject::connect(cancel, &QPushButton::clicked, cancel, [scope] { scope.close(); });
        auto* ok = new QPushButton(common::translate(ctx, QStringLiteral("OK")));
        ok->setObjectName(QStringLiteral("ok"));
        QObject::connect(ok, &QPushButton::clicked, ok, submit);
        return new common::CustomAlertDialog(
            ctx,
            common::AlertDialogFields{
                .title = title, .content = content, .actions = {cancel, ok}, .onSubmit = submit});
      });
  const std::optional<bool> result = co_await std::move(shown);
  co_return result.value_or(false);
}

// A window outside the main kind that has both window calls and an id is driven through those
// calls; otherwise the window manager is used.
std::unique_ptr<TabWindowRoute> routeFor(bridge::WindowContext& window, DesktopTabType type,
                                         platform::WindowManager& windowManager,
                                         QWidget* topLevel) {
  if (!isMainWindowKind(type) && window.windowCalls() && window.windowId()) {
    return makeWindowControllerRoute(*window.windowCalls(), *window.windowId(), topLevel);
  }
  return makeWindowManagerRoute(windowManager, topLevel);
}

// ---- DesktopTab ------------------------------------------------------------

namespace {

// The three round window buttons in the gap at the start of the title row
// (a frameless window has none of the system's): close, minimise, maximise.
class WindowButtons : public QWidget {
 public:
  WindowButtons(DesktopTabShell& shell, QWidget* parent) : QWidget(parent), shell_(shell) {
    setFixedSize(kWindowButtonsGap, kTitleAreaHeight);
    setObjectName(QStringLiteral("window-buttons"));
  }
  // Circles of 12 at x 12, 32 and 52: the last ends at 64 and fits both the 78 box and the 70 one
  // used from right to left. With 8 above and 8 below they are centred in the height of 28.
  static QRect button(int i) { return QRect(12 + i * 20, 8, 12, 12); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colours[] = {QColor(0xFF, 0x5F, 0x57), QColor(0xFE, 0xBC, 0x2E),
                              QColor(0x28, 0xC8, 0x40)};
    for (int i = 0; i < 3; ++i) {
      p.setPen(Qt::NoPen);
      p.setBrush(colours[i]);
      p.drawEllipse(button(i));
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    const QPoint at = event->position().toPoint();
    if (button(0).contains(at)) {
      shell_.onWindowEvent(WindowEvent::close);
    } else if (button(1).contains(at)) {
      if (QWidget* top = window()) top->showMinimized();
    } else if (button(2).contains(at)) {
      shell_.runToggleMaximize();
    }
  }

 private:
  DesktopTabShell& shell_;
};

// The free part of the title row: taps and pans.
class GestureArea : public QWidget {
 public:
  GestureArea(DesktopTabShell& shell, QWidget* parent) : QWidget(parent), shell_(shell) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    pressAt_ = event->globalPosition().toPoint();
    panning_ = false;
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!pressAt_ || panning_) return;
    // Across and down are added: 2 and 1 give 3 and stay a tap, 3 and 1 give 4 and start the pan.
    if ((event->globalPosition().toPoint() - *pressAt_).manhattanLength() < 4) return;
    panning_ = true;
    shell_.onPanStart();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !pressAt_) return;
    pressAt_.reset();
    if (panning_) {
      panning_ = false;
      shell_.onPanEnd();
      return;
    }
    shell_.onTap();
  }

 private:
  DesktopTabShell& shell_;
  // Set from press to release. With panning_ it turns one press into either a pan or a tap, never
  // both.
  std::optional<QPoint> pressAt_;
  bool panning_ = false;
};

}  // namespace

DesktopTab::DesktopTab(bridge::WindowContext& window, DesktopTabController& controller,
                       DesktopTabOptions options, RouteFactory makeRoute, QWidget* parent)
    : QWidget(parent), window_(window), controller_(controller) {
  // options is moved into the shell in the next statement, so the tail pointer is read first.
  QWidget* tail = options.tail;
  shell_ =
      std::make_unique<DesktopTabShell>(window, controller, std::move(options), makeRoute(this));
  setObjectName(QStringLiteral("desktop-tab"));
  // The window may be translucent: the shell paints the page background.
  setProperty(kThemeRoleProperty, QStringLiteral("page"));
  setAttribute(Qt::WA_StyledBackground);
  const DesktopTabType type = controller.tabType();
  const bool mainOrInstall = type == DesktopTabType::main || type == DesktopTabType::install;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  titleArea_ = new QWidget(this);
  titleArea_->setObjectName(QStringLiteral("title-area"));
  titleArea_->setFixedHeight(kTitleAreaHeight);
  auto* titleColumn = new QVBoxLayout(titleArea_);
  titleColumn->setContentsMargins(0, 0, 0, 0);
  titleColumn->setSpacing(0);
  titleRow_ = new QWidget(titleArea_);
  titleRow_->setObjectName(QStringLiteral("title-row"));
  titleRow_->setFixedHeight(mainOrInstall ? kMainTitleRowHeight : kTitleAreaHeight);
  titleColumn->addWidget(titleRow_);
  if (mainOrInstall) {
    divider_ = new QWidget(titleArea_);
    divider_->setObjectName(QStringLiteral("title-divider"));
    divider_->setFixedHeight(1);
    divider_->setAutoFillBackground(true);
    titleColumn->addWidget(divider_);
  }

  auto* row = new QHBoxLayout(titleRow_);
  titleLine_ = row;
  row->setContentsMargins(0, 0, kActionPanelGap, 0);
  row->setSpacing(0);
  auto* gesture = new GestureArea(*shell_, titleRow_);
  gesture->setObjectName(QStringLiteral("title-gesture-area"));
  auto* gestureRow = new QHBoxLayout(gesture);
  gestureLine_ = gestureRow;
  gestureRow->setContentsMargins(0, 0, 0, 0);
  gestureRow->setSpacing(0);
  windowButtons_ = new WindowButtons(*shell_, gesture);
  gestureRow->addWidget(windowButtons_);
  strip_ = new TabStrip(window, *shell_, gesture);
  gestureRow->addWidget(strip_, 0);
  gestureRow->addStretch(1);
  row->addWidget(gesture, 1);
  row->addSpacing(kActionPanelGap);
  auto* panel = new QWidget(titleRow_);
  panel->setObjectName(QStringLiteral("window-action-panel"));
  auto* panelRow = new QHBoxLayout(panel);
  panelRow->setContentsMargins(0, 0, 0, 0);
  panelRow->setSpacing(0);
  auto* dropDown = new TabDropDownButton(window, panel);
  overflow_ = dropDown;
  connect(dropDown, &TabDropDownButton::clicked, this, [this] { openOverflowList(); });
  panelRow->addWidget(overflow_);
  if (tail) {
    tail->setParent(panel);
    panelRow->addWidget(tail);
  }
  row->addWidget(panel);
  column->addWidget(titleArea_);

  auto* pageArea = new QWidget(this);
  pageArea->setObjectName(QStringLiteral("page-area"));
  auto* pageColumn = new QVBoxLayout(pageArea);
  pageColumn->setContentsMargins(0, 0, 0, 0);
  pageView_ = new QStackedWidget(pageArea);
  pageView_->setObjectName(QStringLiteral("page-view"));
  QWidget* wrapped =
      shell_->options().pageViewBuilder ? shell_->options().pageViewBuilder(pageView_) : pageView_;
  pageColumn->addWidget(wrapped);
  if (type == DesktopTabType::remoteScreen) {
    pageArea->setAutoFillBackground(true);
    QPalette palette = pageArea->palette();
    palette.setColor(QPalette::Window, Qt::black);
    pageArea->setPalette(palette);
  }
  column->addWidget(pageArea, 1);

  controller_.state.unobserved().pageController.attach(this);
  // Several sources end in one refresh, which reads the current state afresh and so can be
  // repeated freely. The set of invisible tabs has a smaller update, since it affects only the
  // overflow button.
  connect(&controller_.state, &ObservableNotifier::changed, this, [this] { readState(); });
  connect(&shell_->invisibleTabKeys, &ObservableNotifier::changed, this,
          [this] { updateOverflow(); });
  auto& state = models::stateGlobal(window_);
  connect(&state.showTabBar, &ObservableNotifier::changed, this, [this] { readState(); });
  connect(shell_.get(), &DesktopTabShell::rebuildRequested, this, [this] { readState(); });
  connect(&windowRefresh(window_), &WindowRefresh::rebuildRequested, this, [this] { readState(); });
  connect(&MyTheme::of(window_), &MyTheme::changed, this, [this] { readState(); });
  placeWindowButtons();
  readState();
}

DesktopTab::~DesktopTab() {
  // Detached first, so the page controller no longer reaches a view that is being taken apart.
  controller_.state.unobserved().pageController.detach(this);
  // The pages belong to their records, not to the view.
  for (const auto& page : pageList_.pages()) {
    if (page && page->parent()) {
      // removeWidget() leaves the page a child of the stack, so the parent must be cleared as
      // well, or the page would be deleted together with the view.
      pageView_->removeWidget(page);
      page->setParent(nullptr);
    }
  }
  // The strip and the title row read the shell while they go: before it.
  qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

void DesktopTab::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) placeWindowButtons();
}

// Moves the buttons between the start of the gesture area and the end of the title row, and
// returns at once if they are where the direction wants them. They sit in just one of the two
// layouts, so being in the title row means being at the end.
void DesktopTab::placeWindowButtons() {
  const bool atEnd = isRightToLeft();
  if ((titleLine_->indexOf(windowButtons_) >= 0) == atEnd) return;
  titleLine_->removeWidget(windowButtons_);
  gestureLine_->removeWidget(windowButtons_);
  // Box layouts keep their margins on the physical sides: the end margin
  // of right to left is the left one, which the buttons' box now fills.
  if (atEnd) {
    windowButtons_->setParent(titleRow_);
    windowButtons_->setFixedWidth(kEndWindowButtonsWidth);
    titleLine_->setContentsMargins(0, 0, 0, 0);
    titleLine_->addWidget(windowButtons_);
  } else {
    windowButtons_->setParent(gestureLine_->parentWidget());
    windowButtons_->setFixedWidth(kWindowButtonsGap);
    titleLine_->setContentsMargins(0, 0, kActionPanelGap, 0);
    gestureLine_->insertWidget(0, windowButtons_);
  }
  // Setting a parent hides a widget, so it has to be shown again.
  windowButtons_->show();
}

void DesktopTab::jumpToPage(int index) {
  if (index < 0 || index >= pageView_->count()) return;
  pageView_->setCurrentIndex(index);
}

void DesktopTab::rebuildPages() {
  const auto& tabs = controller_.state().tabs;
  // update() returns false both for no change and for one added page; the size from before tells
  // the two apart.
  const int before = static_cast<int>(pageList_.pages().size());
  if (pageList_.update(tabs, controller_.tabType())) {
    while (pageView_->count() > 0) pageView_->removeWidget(pageView_->widget(0));
    for (const auto& page : pageList_.pages()) {
      if (page) pageView_->addWidget(page);
    }
  } else if (static_cast<int>(pageList_.pages().size()) > before) {
    if (const auto& page = pageList_.pages().back()) pageView_->addWidget(page);
  }
  // Null pages are not added to the stack, so it can hold fewer pages than there are tabs; the
  // index is checked against it.
  const int selected = controller_.state().selected;
  if (controller_.state().selectedTab() && selected < pageView_->count())
    pageView_->setCurrentIndex(selected);
}

void DesktopTab::readState() {
  titleArea_->setVisible(models::stateGlobal(window_).showTabBar());
  if (divider_) {
    QPalette palette = divider_->palette();
    palette.setColor(QPalette::Window, MyTheme::of(window_).tabbar().dividerColor);
    divider_->setPalette(palette);
  }
  rebuildPages();
  updateOverflow();
}

void DesktopTab::updateOverflow() {
  const bool show = showTabDropDown(controller_.tabType(), controller_.length()) &&
                    !existingInvisibleTabs(controller_, shell_->invisibleTabKeys()).isEmpty();
  // isHidden() gives the button's own flag, while isVisible() would also be false when the whole
  // title area is hidden. Unequal values mean nothing has to change: a button that is shown and
  // wanted gives false != true.
  if (overflow_->isHidden() != show) return;
  overflow_->setVisible(show);
  // Often decided while the row is being laid out (the strip's resize): the
  // panel is laid out again after it, so its tail (the add button) keeps
  // its room.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (QLayout* panel = overflow_->parentWidget()->layout()) panel->invalidate();
        titleLine_->invalidate();
        titleLine_->activate();
      },
      Qt::QueuedConnection);
}

void DesktopTab::openOverflowList() {
  const QPoint at = overflow_->mapToGlobal(QPoint(0, overflow_->height()));
  showTabOverflowList(window_, *shell_, at, this);
}

}  // namespace tellmora::desktop
