/*
 * Collects a session's display settings, turns them into popup rows, and can resize the window so
 * that the remote display fits it. Opening or refreshing runs readSettings, which awaits the
 * core's answers one by one and stores them in a shared Read record; displayEntries then makes the
 * rows from that record and from live hub state. Rows that alter the menu's own layout go through
 * refreshDisplayMenu, which reads again and rebuilds the open body. ScreenAdjustor keeps the last
 * screen answer, so updateScreen has to finish before isWindowCanBeAdjusted or adjustWindow can
 * rely on it. The session, menu or popup can go away while a coroutine waits, so the steps test
 * their QPointers again after an await.
 */
#include "desktop/widgets/display_menu.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/clock.h"
#include "bridge/core_errors.h"
#include "bridge/host_channel.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/observable.h"
#include "common/shared_state.h"
#include "common/translate.h"
#include "common/widgets/custom_scale_base.h"
#include "common/widgets/toolbar.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/widgets/edge_thickness.h"
#include "desktop/widgets/resolution_menu.h"
#include "desktop/widgets/toolbar_menu.h"
#include "models/canvas_model.h"
#include "models/model.h"
#include "models/state_model.h"
#include "plugin/plugin_menu_entries.h"
#include "utils/multi_window_manager.h"

#include "json/reader.h"

#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <exception>

namespace tellmora::desktop {

using bridge::Task;

// ---- the plain functions --------------------------------------------------------------------

namespace {

// Gives nothing when the value is absent, is not an object, or has an edge that is missing or not
// a number. Integers and reals are both accepted, since JSON may write one edge as 25 and another
// as 25.5.
std::optional<QRectF> readLtrb(const zel::json::Value* v) {
  if (!v || !v->is_object()) return std::nullopt;
  double edges[4];
  const char* keys[4] = {"l", "t", "r", "b"};
  for (int i = 0; i < 4; ++i) {
    const auto* e = v->find(keys[i]);
    if (!e) return std::nullopt;
    if (e->is_real()) {
      edges[i] = e->as_real();
    } else if (auto n = e->integer_as<int64_t>()) {
      edges[i] = static_cast<double>(*n);
    } else {
      return std::nullopt;
    }
  }
  // The two-point constructor is needed because r and b are positions, not sizes: t 25 and b 900
  // give a height of 875, where the four-number constructor would take 900 as the height.
  return QRectF(QPointF(edges[0], edges[1]), QPointF(edges[2], edges[3]));
}

// A value that is no number becomes 0, so the caller has to check the type first where 0 would be
// mistaken for an answer.
double number(const zel::json::Value& v) {
  if (v.is_real()) return v.as_real();
  return static_cast<double>(v.integer_as<int64_t>().value_or(0));
}

}  // namespace

// All three members are required; one bad member discards the whole answer. The sign of the scale
// factor is not checked here, so the users of the result refuse zero and negative factors
// themselves.
std::optional<ScreenInfo> parseScreenInfo(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const auto value = zel::json::parse(text.toStdString());
  if (!value || !value->is_object()) return std::nullopt;
  const auto frame = readLtrb(value->find("frame"));
  const auto visible = readLtrb(value->find("visibleFrame"));
  const auto* scale = value->find("scaleFactor");
  if (!frame || !visible || !scale || !(scale->is_real() || scale->integer_as<int64_t>()))
    return std::nullopt;
  return ScreenInfo{*frame, *visible, number(*scale)};
}

// Example at scale 1: a 1000 by 700 window at (100, 100), filled by its view, is to show 1280 by
// 720 with edges of 1 left, 1 right, 29 top and 1 bottom. It becomes 1282 by 750. Centring gives
// left 100 + (1000 - 1282) / 2 = -41, raised to 0, and top 100 + (700 - 750) / 2 = 75.
QRectF fitWindowFrame(const WindowFit& f) {
  const double sf = f.scaleFactor;
  // The frame is measured in units sf times finer than the view, the display and the edges. Frame
  // less view times sf is what the window carries outside its view, which must be kept: with sf 2,
  // a frame of 2020 and a view of 1000 leave 20.
  const double width =
      f.frame.width() - f.view.width() * sf +
      (f.display.width() * f.canvasScale + f.border + f.leftPadding + f.right) * sf;
  const double height = f.frame.height() - f.view.height() * sf +
                        (f.display.height() * f.canvasScale + f.top + f.bottom) * sf;
  double left = f.frame.left() + (f.frame.width() - width) / 2;
  double top = f.frame.top() + (f.frame.height() - height) / 2;
  left = std::max(left, f.visible.left());
  top = std::max(top, f.visible.top());
  // These two run after the left and top limits and so decide when the window is larger than the
  // visible frame: a height of 1030 in 900 gives a top of -130. QRectF's right and bottom are the
  // true edges, without the offset of one that QRect has.
  if (left + width > f.visible.right()) left = f.visible.right() - width;
  if (top + height > f.visible.bottom()) top = f.visible.bottom() - height;
  return QRectF(left, top, width, height);
}

bool windowFits(QSizeF available, QSizeF display, double border, double leftPadding, double right,
                double top, double bottom) {
  const double width = border + leftPadding + display.width() + right;
  const double height = top + display.height() + bottom;
  return available.width() > width && available.height() > height;
}

// ---- ScreenAdjustor -------------------------------------------------------------------------

ScreenAdjustor::ScreenAdjustor(bridge::WindowContext& window, models::FFI& hub,
                               std::function<void()> exitFullscreen,
                               std::function<QSizeF()> viewSize, QObject* parent)
    : QObject(parent),
      window_(window),
      hub_(&hub),
      exitFullscreen_(std::move(exitFullscreen)),
      viewSize_(std::move(viewSize)) {}

// A failed call and an unreadable reply both end with screen_ empty. The older answer is dropped
// too, so a fit is not worked out from a screen the window may have left.
Task<void> ScreenAdjustor::updateScreen() {
  Task<MultiWindowCallResult> asked =
      bridge::alive(this, quorvexWinManager(window_).call(
                              WindowType::Main, QStringLiteral("get_window_info"), QString()));
  std::optional<QString> reply;
  try {
    reply = (co_await std::move(asked)).reply;
  } catch (...) {
    reply.reset();
  }
  screen_ = parseScreenInfo(reply.value_or(QString()));
}

// Says yes when the view style is "original", the window has exactly one tab, the screen is known
// and the display fits it with room to spare. It uses the stored screen_ and does not fetch it, so
// updateScreen has to be awaited first.
Task<bool> ScreenAdjustor::isWindowCanBeAdjusted() {
  models::FFI* hub = hub_;
  if (!hub) co_return false;
  auto style =
      bridge::aliveOrReturn(this, hub->bind().sessionGetViewStyle(hub->sessionId()), false);
  const QString viewStyle = (co_await std::move(style)).value_or(QString());
  // The hub is tested again because the session can close while the view style is awaited.
  if (!hub_ || viewStyle != QLatin1String("original")) co_return false;
  // Zero also stands for a window without a tab count, and fails the test for exactly one tab
  // below.
  int tabs = 0;
  try {
    tabs = RemoteCountState::find(window_)();
  } catch (const common::SharedStateMissing&) {
    tabs = 0;  // not a tabbed remote window
  }
  // A screen without a positive scale factor cannot be fitted to.
  if (tabs != 1 || !screen_ || screen_->scaleFactor <= 0) co_return false;
  const bool fullscreen = models::stateGlobal(window_).fullscreen();
  // In fullscreen the whole screen counts; otherwise just the visible part, which can be smaller,
  // for example 875 high on a screen of 900.
  const QSizeF available = fullscreen ? screen_->frame.size() : screen_->visibleFrame.size();
  const auto& canvas = *hub_->canvasModel;
  co_return windowFits(available, QSizeF(canvas.getDisplayWidth(), canvas.getDisplayHeight()),
                       canvas.windowBorderWidth(), 0, canvas.rightToEdge(), canvas.topToEdge(),
                       canvas.bottomToEdge());
}

// Reads the screen afresh, leaves fullscreen, measures the window and then sets the fitted frame.
// A missing screen, hub, window interface or frame ends it early, with the window's frame
// untouched by the fit.
Task<void> adjustWindow(ScreenAdjustor* adjustor) {
  Task<void> updated = bridge::alive(adjustor, adjustor->updateScreen());
  co_await std::move(updated);
  if (!adjustor->screen_ || !adjustor->hub_) co_return;
  // The factor multiplies every size in the fit, so zero or less would give a window without
  // usable width or height.
  if (adjustor->screen_->scaleFactor <= 0) co_return;
  // This comes before the frame is read, since the fit starts from the frame and view size
  // measured afterwards.
  if (adjustor->exitFullscreen_) adjustor->exitFullscreen_();
  bridge::WindowContext& window = adjustor->window_;
  bridge::WindowCalls* calls = window.windowCalls();
  if (!calls) co_return;
  const int id = models::stateGlobal(window).windowId;
  std::optional<QRectF> frame;
  try {
    Task<std::optional<QRectF>> read = bridge::alive(adjustor, calls->frame(id));
    frame = co_await std::move(read);
  } catch (...) {
    frame.reset();
  }
  if (!frame || !adjustor->hub_) co_return;
  const auto& canvas = *adjustor->hub_->canvasModel;
  // leftPadding keeps its default of 0, the same value isWindowCanBeAdjusted passes, so the check
  // and the fit add up the same edges.
  WindowFit fit;
  fit.frame = *frame;
  fit.view = adjustor->viewSize_ ? adjustor->viewSize_() : QSizeF();
  fit.scaleFactor = adjustor->screen_->scaleFactor;
  fit.canvasScale = canvas.scale;
  fit.display = QSizeF(canvas.getDisplayWidth(), canvas.getDisplayHeight());
  fit.border = canvas.windowBorderWidth();
  fit.right = canvas.rightToEdge();
  fit.top = canvas.topToEdge();
  fit.bottom = canvas.bottomToEdge();
  // The visible part is used even if the window began in fullscreen, because fullscreen has been
  // asked to end by now.
  fit.visible = adjustor->screen_->visibleFrame;
  Task<void> set = calls->setFrame(id, fitWindowFrame(fit));
  co_await std::move(set);
  // The window now has a fitted size, so the shared state must stop calling it maximized. It is
  // changed after the await, so a setFrame that throws leaves the flag as it was.
  models::stateGlobal(window).setMaximized(false);
}

Task<void> ScreenAdjustor::doAdjustWindow() { return adjustWindow(this); }

// ---- the menu -------------------------------------------------------------------------------

struct DisplayMenu::Read {
  // One reading of the session's settings. The empty strings match none of the style names the
  // menu compares with, so an unread style adds no scale or scroll rows.
  QString viewStyle;
  QString scrollStyle;
  // The same value readSettings falls back to when the core gives no thickness.
  int thickness = 100;
  bool canAdjust = false;
  std::vector<common::TRadioMenu> viewStyles;
  std::vector<common::TRadioMenu> qualities;
  std::vector<common::TRadioMenu> codecs;
  std::vector<common::TToggleMenu> toggles;
  std::vector<common::TToggleMenu> cursor;
};

namespace {

// Reads what the menu shows; a failing read leaves its section empty (logged).
Task<void> readSettings(QPointer<DisplayMenu> menu, QPointer<models::FFI> hub, QString peerId,
                        std::shared_ptr<DisplayMenu::Read> read, ScreenAdjustor* adjustor) {
  // Answers gather in a separate record, so a menu rebuilt during the awaits still sees the
  // previous reading whole. If the hub or the adjustor goes away, the early return leaves the
  // shared record as it was.
  auto fresh = std::make_shared<DisplayMenu::Read>();
  // The adjustor is a child of the display menu and can be deleted during the reads below, so it
  // is watched rather than used through the plain pointer.
  const QPointer<ScreenAdjustor> adjust(adjustor);
  try {
    // The same test stands before each later read, because every co_await lets the loop run and
    // the session may close meanwhile.
    if (!hub) co_return;
    const QUuid sid = hub->sessionId();
    Task<std::optional<QString>> style = hub->bind().sessionGetViewStyle(sid);
    fresh->viewStyle = (co_await std::move(style)).value_or(QString());
    if (!hub) co_return;
    Task<std::optional<QString>> scroll = hub->bind().sessionGetScrollStyle(sid);
    fresh->scrollStyle = (co_await std::move(scroll)).value_or(QString());
    if (!hub) co_return;
    Task<std::optional<int>> thickness = hub->bind().sessionGetEdgeScrollEdgeThickness(sid);
    fresh->thickness = (co_await std::move(thickness)).value_or(100);
    if (!hub) co_return;
    Task<std::vector<common::TRadioMenu>> styles = common::toolbarViewStyle(*hub);
    fresh->viewStyles = co_await std::move(styles);
    if (!hub) co_return;
    Task<std::vector<common::TRadioMenu>> qualities = common::toolbarImageQuality(peerId, *hub);
    fresh->qualities = co_await std::move(qualities);
    if (!hub) co_return;
    Task<std::vector<common::TRadioMenu>> codecs = common::toolbarCodec(*hub);
    fresh->codecs = co_await std::move(codecs);
    if (!hub) co_return;
    Task<std::vector<common::TToggleMenu>> toggles = common::toolbarDisplayToggle(peerId, *hub);
    fresh->toggles = co_await std::move(toggles);
    if (!hub) co_return;
    // For other connection types the cursor list stays empty, and displayEntries then leaves out
    // that section with its divider.
    if (hub->connType() == models::ConnType::defaultConn) {
      Task<std::vector<common::TToggleMenu>> cursor = common::toolbarCursor(peerId, *hub);
      fresh->cursor = co_await std::move(cursor);
    }
    if (!adjust) co_return;
    // The screen has to be stored before the next question, which is answered from it.
    Task<void> screen = adjust->updateScreen();
    co_await std::move(screen);
    if (!adjust) co_return;
    Task<bool> can = adjust->isWindowCanBeAdjusted();
    fresh->canAdjust = co_await std::move(can);
  } catch (...) {
    // Control goes on to the store below. Sections read before the throw keep their answers, while
    // the failing one and those after it stay at their defaults.
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("Display menu: ") + bridge::describe_error(std::current_exception());
  }
  // The record is filled in place, not replaced, because the builder of an open popup shares it
  // and picks up the new values at its next rebuild.
  if (!menu) co_return;
  *read = std::move(*fresh);
}

// The core gets the style before the canvas is told to update, as that call is given no style of
// its own.
Task<void> setScrollStyle(QPointer<models::FFI> hub, QString value) {
  if (!hub) co_return;
  Task<void> set = hub->bind().sessionSetScrollStyle(hub->sessionId(), value);
  co_await std::move(set);
  if (!hub) co_return;
  Task<void> updated = hub->canvasModel->updateScrollStyle();
  co_await std::move(updated);
}

// Unlike the scroll style, the value is handed to the canvas directly, and the menu is not read
// again, because no row appears or goes away.
Task<void> setThickness(QPointer<models::FFI> hub, int value) {
  if (!hub) co_return;
  Task<void> set = hub->bind().sessionSetEdgeScrollEdgeThickness(hub->sessionId(), value);
  co_await std::move(set);
  if (hub) hub->canvasModel->updateEdgeScrollEdgeThickness(value);
}

}  // namespace

// Reads the settings again and redraws the popup if it is still open. A null display is turned
// away first, since its members are passed to the read; the popup is tested afterwards, as the
// user may close it during the read.
Task<void> refreshDisplayMenu(DisplayMenu* display, QPointer<ToolbarMenuBody> menu) {
  if (!display) co_return;
  Task<void> read = bridge::alive(display, readSettings(display, display->hub_, display->peerId_,
                                                        display->read_, display->adjustor_));
  co_await std::move(read);
  if (menu) menu->rebuild();
}

namespace {

// The new style has to be stored before the settings are read again, or the read could bring back
// the old one and the radio would jump back. The refresh also adds or removes the thickness
// control.
Task<void> chooseScrollStyle(QPointer<models::FFI> hub, QString style, QPointer<DisplayMenu> menu,
                             QPointer<ToolbarMenuBody> body) {
  Task<void> set = setScrollStyle(hub, style);
  co_await std::move(set);
  Task<void> again = refreshDisplayMenu(menu, body);
  co_await std::move(again);
}

// Both names are dynamic properties on the popup's body. They carry state from one build to the
// next, which the entries cannot do because they are made anew each time.
constexpr char kMenuBuilt[] = "displayMenuBuilt";
constexpr char kScaleRowShown[] = "scaleRowShown";

// Grows from no height to the row's own over kScaleRowRevealMs on the window
// clock; the open popup follows each step.
class ScaleRowReveal : public QWidget {
 public:
  // The layout makes this widget the row's parent, so the row is deleted with it.
  ScaleRowReveal(bridge::WindowContext& window, ToolbarMenuBody& body, QWidget* row)
      : clock_(window.clock()), body_(&body), start_(clock_.nowMs()) {
    setObjectName(QStringLiteral("CustomScaleReveal"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row);
    // Starting at zero keeps the full row from showing for a moment before the first step.
    setMaximumHeight(0);
    // The periodic timer alone would end late: 220 ms is not a multiple of 16, so its ticks fall
    // at 208 and 224. The single shot supplies the step at 220.
    step_ = clock_.periodic(kRevealStepMs, this, [this] { step(); });
    end_ = clock_.singleShot(kScaleRowRevealMs, this, [this] { step(); });
  }

 private:
  static constexpr int kRevealStepMs = 16;
  void step() {
    // Progress comes from the elapsed time and not from a count of ticks, so a late tick catches
    // up. At 110 ms t is 0.5, and a row 40 high is shown at 20.
    const double t =
        std::min(1.0, static_cast<double>(clock_.nowMs() - start_) / kScaleRowRevealMs);
    if (t >= 1.0) {
      // Lifting the limit, rather than fixing it at the current height, lets the row grow later.
      // Both timers are cancelled because either can be the one that arrives here.
      setMaximumHeight(QWIDGETSIZE_MAX);
      step_.cancel();
      end_.cancel();
    } else {
      setMaximumHeight(static_cast<int>(std::lround(layout()->sizeHint().height() * t)));
    }
    if (body_) body_->fitPopup();
  }
  // Declared before start_, which is initialised from it; members are set up in the order of
  // declaration.
  bridge::Clock& clock_;
  QPointer<ToolbarMenuBody> body_;
  qint64 start_;
  bridge::TimerHandle step_;
  bridge::TimerHandle end_;
};

// Makes the rows from top to bottom, anew on each rebuild. Stored answers come from read, while
// overflow, permissions and virtual displays are taken from the hub at the time. Callbacks run
// later, so they hold QPointers and copies, not references into read, which a refresh overwrites.
std::vector<ToolbarEntry> displayEntries(QPointer<DisplayMenu> display,
                                         bridge::WindowContext& window, QString peerId,
                                         QPointer<models::FFI> hub, const DisplayMenu::Read& read,
                                         ScreenAdjustor* adjustor, ToolbarMenuBody& body) {
  std::vector<ToolbarEntry> entries;
  if (!hub) return entries;
  auto t = [&window](const char* key) { return common::translate(window, QLatin1String(key)); };
  const QPointer<ToolbarMenuBody> menu(&body);
  const QPointer<ScreenAdjustor> adjust(adjustor);
  const bool normal = hub->connType() == models::ConnType::defaultConn;
  if (read.canAdjust) {
    entries.push_back(MenuButtonItem{t("Adjust Window"), [adjust] {
                                       if (adjust)
                                         bridge::spawn(adjust->doAdjustWindow(), "adjust window");
                                     }});
    entries.push_back(MenuDividerItem{});
  }
  const bool custom = read.viewStyle == QLatin1String("custom");
  for (const auto& style : read.viewStyles) {
    // Switching to "custom" keeps the popup open because the scale row has yet to be shown in it.
    // Choosing "custom" again, or another style, closes it.
    const bool staysOpen = style.value == QLatin1String("custom") && !custom;
    auto chosen = style.onChanged;
    entries.push_back(RadioMenuItem{style.label, style.value, style.groupValue,
                                    [chosen, staysOpen, display, menu](const QString& v) {
                                      chosen(v);
                                      // The scale row appears under the radios.
                                      if (staysOpen)
                                        bridge::spawn(refreshDisplayMenu(display, menu),
                                                      "display menu");
                                    },
                                    !staysOpen});
  }
  // With "custom" the divider comes after the scale row instead, so that the row sits directly
  // under the radios.
  if (!custom) entries.push_back(MenuDividerItem{});
  if (custom) {
    // Opened in "custom" the row is there at once; switched to it, it slides in.
    const bool reveal =
        body.property(kMenuBuilt).toBool() && !body.property(kScaleRowShown).toBool();
    // Later rebuilds of the same popup, such as one after a scroll style is chosen, find this set
    // and show the row without sliding it again.
    body.setProperty(kScaleRowShown, true);
    // The body runs this when it makes the widget, so the hub is tested again. reveal is copied
    // now, because the properties it came from have changed by then.
    entries.push_back(MenuWidgetItem{[&window, hub, reveal](ToolbarMenuBody& m) -> QWidget* {
      if (!hub) return nullptr;
      auto* row = new common::CustomScaleRow(window, *hub);
      if (!reveal) return row;
      return new ScaleRowReveal(window, m, row);
    }});
    entries.push_back(MenuDividerItem{});
  }
  // Scroll rows are offered in these two styles alone; the others skip the section with its
  // divider.
  if (read.viewStyle == QLatin1String("original") || custom) {
    const bool overflow = hub->canvasModel->imageOverflow();
    const bool edge = read.scrollStyle == QLatin1String("scrolledge");
    for (const auto& [label, value] :
         {std::pair{"ScrollAuto", "scrollauto"}, std::pair{"Scrollbar", "scrollbar"},
          std::pair{"ScrollEdge", "scrolledge"}}) {
      const QString v = QLatin1String(value);
      std::function<void(const QString&)> choose;
      // Without overflow the callback stays empty and the row has nothing to run. When overflow
      // changes, openDisplayMenu's connection rebuilds the menu and this is decided again.
      if (overflow) {
        choose = [hub, display, menu](const QString& chosen) {
          bridge::spawn(chooseScrollStyle(hub, chosen, display, menu), "scroll style");
        };
      }
      // Moving to or from "scrolledge" adds or removes the thickness control, so the popup stays
      // open for it. From "scrollauto" to "scrollbar" it closes; from "scrolledge" to "scrollbar"
      // it does not.
      const bool closes = v != QLatin1String("scrolledge") && !edge;
      entries.push_back(RadioMenuItem{t(label), v, read.scrollStyle, choose, closes});
    }
    if (edge) {
      const int thickness = read.thickness;
      entries.push_back(MenuWidgetItem{[hub, thickness](ToolbarMenuBody&) -> QWidget* {
        auto* control = new EdgeThicknessControl(
            thickness, [hub](int v) { bridge::spawn(setThickness(hub, v), "edge"); });
        control->setObjectName(QStringLiteral("EdgeThicknessControl"));
        return control;
      }});
    }
    entries.push_back(MenuDividerItem{});
  }
  // The returned builder owns a copy of the list, since a submenu is built later, when the record
  // may hold another reading.
  auto radios = [](const std::vector<common::TRadioMenu>& list) {
    return [list](ToolbarMenuBody&) {
      std::vector<ToolbarEntry> out;
      for (const auto& r : list)
        out.push_back(RadioMenuItem{r.label, r.value, r.groupValue, r.onChanged, true});
      return out;
    };
  };
  // This submenu is added even for an empty list, whereas the codec one is left out.
  entries.push_back(SubmenuItem{t("Image Quality"), radios(read.qualities)});
  if (!read.codecs.empty()) entries.push_back(SubmenuItem{t("Codec"), radios(read.codecs)});
  if (normal && display) {
    // Asking for the state creates it on first use. It belongs to the display menu, so the submenu
    // watches it and shows nothing once it is gone.
    const QPointer<ResolutionsMenuState> resolutions(&display->resolutions());
    if (resolutions->visible()) {
      entries.push_back(SubmenuItem{t("Resolution"), [resolutions](ToolbarMenuBody& sub) {
                                      return resolutions ? resolutions->entries(sub)
                                                         : std::vector<ToolbarEntry>{};
                                    }});
    }
  }
  if (normal && common::showVirtualDisplayMenu(*hub)) {
    entries.push_back(
        SubmenuItem{t("Virtual display"), [hub](ToolbarMenuBody&) {
                      std::vector<ToolbarEntry> out;
                      if (!hub) return out;
                      // Asked when the submenu is built, not with the other settings, so it shows
                      // the displays plugged in at that moment. No answer leaves the submenu
                      // empty.
                      const auto v = common::virtualDisplayEntries(*hub);
                      if (!v) return out;
                      for (const auto& d : v->displays)
                        out.push_back(CheckMenuItem{d.label, d.value, d.onChanged});
                      // The count is optional; without one the three counting rows are left out.
                      // The middle row has no action and just shows the number between minus and
                      // plus.
                      if (v->count) {
                        out.push_back(MenuButtonItem{QStringLiteral("-"), v->minus});
                        out.push_back(MenuButtonItem{QString::number(*v->count), nullptr});
                        out.push_back(MenuButtonItem{QStringLiteral("+"), v->plus});
                      }
                      out.push_back(MenuDividerItem{});
                      out.push_back(MenuButtonItem{v->plugOutAll.label, v->plugOutAll.onPressed});
                      return out;
                    }});
  }
  if (normal && !read.cursor.empty()) {
    entries.push_back(MenuDividerItem{});
    for (const auto& c : read.cursor)
      entries.push_back(CheckMenuItem{c.label, c.value, c.onChanged});
  }
  entries.push_back(MenuDividerItem{});
  for (const auto& toggle : read.toggles)
    entries.push_back(CheckMenuItem{toggle.label, toggle.value, toggle.onChanged});
  const auto& pi = hub->ffiModel->peerInfo();
  const auto& permissions = hub->ffiModel->permissions();
  // A keyboard permission that is not listed counts as granted.
  if (normal && permissions.value(QStringLiteral("keyboard"), true) && pi.features.privacyMode) {
    // The state is looked up only once it is known to be registered; otherwise an empty text
    // stands for it.
    const QString state = common::PrivacyModeState::isRegistered(window, peerId)
                              ? common::PrivacyModeState::find(window, peerId)()
                              : QString();
    const auto privacy = common::toolbarPrivacyMode(state, *hub);
    // A single choice becomes a plain check row, several go into a submenu, and none adds nothing.
    if (privacy.size() == 1) {
      entries.push_back(CheckMenuItem{privacy[0].label, privacy[0].value, privacy[0].onChanged});
    } else if (privacy.size() > 1) {
      entries.push_back(MenuDividerItem{});
      entries.push_back(SubmenuItem{t("Privacy mode"), [privacy](ToolbarMenuBody&) {
                                      std::vector<ToolbarEntry> out;
                                      for (const auto& p : privacy)
                                        out.push_back(CheckMenuItem{p.label, p.value, p.onChanged});
                                      return out;
                                    }});
    }
  }
  if (normal) {
    // The plugins' rows, drawn and closing the menu as the menu's own do.
    for (const auto& action : plugin::pluginMenuActions(window, peerId)) {
      if (action.checkbox) {
        entries.push_back(CheckMenuItem{action.label, action.checked, action.press});
      } else {
        // A plugin's press takes an optional check state. A check row passes its new state on,
        // while a button has none to give and sends nullopt.
        entries.push_back(
            MenuButtonItem{action.label, [press = action.press] { press(std::nullopt); }});
      }
    }
  }
  // Set at the end so that the first build still finds it unset; otherwise a menu opened in
  // "custom" would slide its scale row in.
  body.setProperty(kMenuBuilt, true);
  return entries;
}

}  // namespace

Task<void> openDisplayMenu(DisplayMenu* display, QPointer<QWidget> opener) {
  Task<void> read = bridge::alive(display, readSettings(display, display->hub_, display->peerId_,
                                                        display->read_, display->adjustor_));
  co_await std::move(read);
  // The read takes time, and the button the menu hangs from may have been destroyed meanwhile.
  if (!opener || !display->hub_) co_return;
  bridge::WindowContext& window = display->window_;
  const QPointer<models::FFI> hub = display->hub_;
  const QString peerId = display->peerId_;
  // Sharing the record keeps it alive for the popup's builder and lets a refresh reach that
  // builder through the same object.
  auto state = display->read_;
  ScreenAdjustor* adjustor = display->adjustor_;
  // The entries are built again on each change, while the menu may outlive the display menu.
  const QPointer<DisplayMenu> entriesOf(display);
  Task<void> shown = openToolbarMenu(
      window, hub, opener,
      [entriesOf, &window, peerId, hub, state, adjustor](ToolbarMenuBody& body) {
        return displayEntries(entriesOf, window, peerId, hub, *state, adjustor, body);
      });
  // The scroll radios follow the image's overflow while the menu is open.
  if (ToolbarMenuBody* body = openToolbarMenuBody(window)) {
    // With body as the context object, Qt drops the connection when body is destroyed, so the
    // lambda can hold a plain pointer. It has to be made before the await below, while the popup
    // is up.
    QObject::connect(&hub->canvasModel->imageOverflow, &ObservableNotifier::changed, body,
                     [body] { body->rebuild(); });
  }
  co_await std::move(shown);
}

DisplayMenu::DisplayMenu(bridge::WindowContext& window, QString peerId, models::FFI& hub,
                         std::function<void(bool)> setFullscreen, std::function<QSizeF()> viewSize,
                         QObject* parent)
    : QObject(parent),
      window_(window),
      peerId_(std::move(peerId)),
      hub_(&hub),
      setFullscreen_(std::move(setFullscreen)),
      read_(std::make_shared<Read>()) {
  // The QObject parent deletes the adjustor along with this menu. Its way out of fullscreen is the
  // page's callback with false, or nothing when no callback was given.
  adjustor_ = new ScreenAdjustor(
      window, hub,
      [this] {
        if (setFullscreen_) setFullscreen_(false);
      },
      std::move(viewSize), this);
}

DisplayMenu::~DisplayMenu() = default;

// Created on the first call and then kept, with the geometry of the opener known at that time, or
// none before a first open. The hub has to be alive here; displayEntries checks it before calling.
ResolutionsMenuState& DisplayMenu::resolutions() {
  if (!resolutions_) {
    auto geometry = opener_ ? std::make_unique<platform::ScreenGeometryQt>(opener_) : nullptr;
    resolutions_ =
        new ResolutionsMenuState(window_, peerId_, *hub_, adjustor_, std::move(geometry), this);
  }
  return *resolutions_;
}

void DisplayMenu::open(QWidget* opener) {
  // Stored before the coroutine starts, because building the entries calls resolutions(), which
  // takes its screen geometry from the opener.
  opener_ = opener;
  bridge::spawn(openDisplayMenu(this, QPointer<QWidget>(opener)), "display menu");
}

}  // namespace tellmora::desktop
