/*
 * Connects a tabbed window's page, its tab controller and the window around them. Close requests,
 * those of the session models included, go through the window's closeConnection action to the
 * page's own closing step or straight to the controller, and removing the last tab closes the
 * window. The callbacks keep plain pointers to the context and the controller and are guarded by
 * the owner's life, so both must last as long as the owner. endTabWindow takes the action and the
 * removal callback away before it empties the controller.
 */
#include "desktop/pages/tab_window_parts.h"

#include "bridge/alive.h"
#include "bridge/host_channel.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/shared_objects.h"
#include "common/window_frame.h"
#include "desktop/widgets/tab_window_route.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/session_hooks.h"
#include "platform/window_manager.h"

#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSvgRenderer>

#include <vector>

namespace tellmora::desktop {

// A missing key and a value of another type look the same to the caller, while an empty string
// counts as given: {"id":3} read for "id" yields nullopt, {"id":""} yields "".
std::optional<QString> launchText(const zel::json::Value& args, const char* key) {
  const auto* v = args.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return QString::fromStdString(v->as_string());
}

// Keeps an explicit false apart from an absent flag, so the caller can choose its own default.
std::optional<bool> launchFlag(const zel::json::Value& args, const char* key) {
  const auto* v = args.find(key);
  if (!v || !v->is_bool()) return std::nullopt;
  return v->as_bool();
}

QIcon tintedTabIcon(const QString& resource, const QColor& color) {
  QPixmap pixmap(36, 36);
  // A new pixmap has undefined content, and the tinting below relies on the alpha being zero
  // outside the drawing.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  QSvgRenderer(resource).render(&p, QRectF(0, 0, 36, 36));
  // SourceIn keeps the alpha already drawn and replaces the colour, so the SVG gives just the
  // shape.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(pixmap.rect(), color);
  p.end();
  // 36 pixels at a ratio of 2 make an icon of 18 by 18 logical units.
  pixmap.setDevicePixelRatio(2);
  return QIcon(pixmap);
}

void followTabsWithWindow(bridge::WindowContext& ctx, QWidget* owner,
                          DesktopTabController& controller, const char* closeWhat) {
  controller.onSelected = bridge::whileAlive(owner, [owner, context = &ctx](const QString& key) {
    // window() returns the widget itself when it has no parent window, so an owner standing alone
    // keeps its title.
    if (QWidget* top = owner->window(); top && top != owner)
      top->setWindowTitle(getWindowNameWithId(*context, key));
  });
  controller.onRemoved = bridge::whileAlive(
      owner, [owner, context = &ctx, tabs = &controller, closeWhat](int, const QString&) {
        // Runs after a removal, so just the one that empties the controller goes on to close the
        // window.
        if (tabs->length() > 0) return;
        auto* calls = context->windowCalls();
        const auto windowId = context->windowId();
        // The host closes the window when there are calls and an id; otherwise the enclosing
        // top-level widget is closed directly.
        if (calls && windowId) {
          bridge::spawn(calls->close(*windowId), closeWhat);
        } else if (QWidget* top = owner->window(); top && top != owner) {
          top->close();
        }
      });
}

void closeTabsOnCloseConnection(bridge::WindowContext& ctx, QObject* owner,
                                DesktopTabController& controller,
                                std::function<void(const QString& key)> closeTab) {
  windowActions(ctx).closeConnection = bridge::whileAlive(
      owner, [tabs = &controller, closeTab = std::move(closeTab)](std::optional<QString> id) {
        // Without a closing step of the page, the controller resolves the optional id itself.
        if (!closeTab) return tabs->closeBy(std::move(id));
        if (!id) {
          const TabInfo* selected = tabs->state().selectedTab();
          if (!selected) return;
          id = selected->key;
        }
        // A key that no tab has is dropped here, so closeTab runs for existing tabs only.
        if (tabs->indexOf(*id) >= 0) closeTab(*id);
      });
  // The session models close a tab this way too (a peer that switched sides
  // back); through the action, so nothing happens once the window's tabs end.
  models::sessionHooks(ctx).closeConnection = [&ctx](std::optional<QString> id) {
    closeConnection(ctx, std::move(id));
  };
}

void answerWindowCalls(bridge::WindowContext& ctx, QObject* owner,
                       bridge::WindowCalls::Handler answer) {
  bridge::WindowCalls* calls = ctx.windowCalls();
  if (!calls) return;
  using Answer = bridge::WindowCalls::Answer;
  calls->setMethodHandler(
      [self = QPointer<QObject>(owner), answer = std::move(answer)](
          const QString& method, const QString& args, int from) -> bridge::Task<Answer> {
        // The handler can outlast the owner; calls arriving then get an empty answer at once.
        if (!self) return bridge::readyTask(Answer());
        return answer(method, args, from);
      });
}

// A window manager takes precedence over window calls; with neither, the returned factory is
// empty. The captured pointers must outlive the factory.
DesktopTab::RouteFactory tabWindowRoute(bridge::WindowContext& ctx, DesktopTabType type) {
  if (platform::WindowManager* wm = windowActions(ctx).windowManager) {
    return [&ctx, type, wm](QWidget* anchor) { return routeFor(ctx, type, *wm, anchor); };
  }
  if (bridge::WindowCalls* calls = ctx.windowCalls()) {
    return [&ctx, calls](QWidget* anchor) {
      return makeWindowControllerRoute(*calls, ctx.windowId().value_or(0), anchor);
    };
  }
  return {};
}

void fillWithTheme(bridge::WindowContext& ctx, QWidget* widget,
                   std::function<QColor(const ThemeData&)> colour, QPalette::ColorRole role) {
  MyTheme& theme = MyTheme::of(ctx);
  const auto fill = [widget, &theme, colour = std::move(colour), role] {
    QPalette palette = widget->palette();
    palette.setColor(role, colour(theme.theme()));
    widget->setPalette(palette);
  };
  // Qt does not paint a child widget's Window colour by itself, so the palette change alone would
  // not show.
  if (role == QPalette::Window) widget->setAutoFillBackground(true);
  fill();
  // With widget as the receiver the connection ends when it is destroyed, so fill never uses a
  // dead pointer.
  QObject::connect(&theme, &MyTheme::changed, widget, fill);
}

void endTabWindow(bridge::WindowContext& ctx, DesktopTab*& tab,
                  const std::shared_ptr<DesktopTabController>& controller) {
  std::vector<QPointer<QWidget>> pages;
  // Noted before the controller is cleared, as its records are gone afterwards. A page destroyed
  // along with the view turns null here, so the later delete does nothing for it.
  for (const auto& record : controller->state().tabs) pages.emplace_back(record.page.get());
  windowActions(ctx).closeConnection = nullptr;
  // The view reads the controller while it goes; the pages close their sessions.
  delete tab;
  tab = nullptr;
  // Otherwise emptying the controller could set off the closing of a window that is already
  // ending.
  controller->onRemoved = nullptr;
  controller->clear();
  for (const auto& page : pages) delete page.data();
  auto& shared = sharedObjects(ctx);
  // Removes the shared entry only if it is this controller; one registered by another holder
  // stays.
  if (shared.find<DesktopTabController>(QString()) == controller)
    shared.remove<DesktopTabController>(QString());
}

}  // namespace tellmora::desktop
