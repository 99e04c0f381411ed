// Pieces the tabbed peer windows share: reading their launch arguments, the
// tinted tab icon, the window title and close that follow the tabs, the
// window's close-connection action, the window's route and the end of its
// pages.
//
// GUI thread of the window.
#pragma once

#include "bridge/host_channel.h"
#include "bridge/window_context.h"
#include "common/theme.h"
#include "consts.h"
#include "desktop/widgets/desktop_tab.h"

#include "json/value.h"

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace tellmora::desktop {

class DesktopTabController;

// A text or flag member; none when absent or of another kind.
std::optional<QString> launchText(const zel::json::Value& args, const char* key);
std::optional<bool> launchFlag(const zel::json::Value& args, const char* key);

// The SVG resource in one colour, 36 px at a device pixel ratio of 2.
QIcon tintedTabIcon(const QString& resource, const QColor& color);

// The selected tab names the window (`owner`'s top level); the last tab gone
// closes it (through the host when the window has one, `closeWhat` naming
// that step). Nothing once `owner` is gone.
void followTabsWithWindow(bridge::WindowContext& ctx, QWidget* owner,
                          DesktopTabController& controller, const char* closeWhat);

// The window's close-connection action (the toolbar's close, a session
// dialog's cancel) closes the tab it names, else the selected one, through
// `closeTab` (the controller's closeBy without one). Nothing once `owner` is
// gone; whoever ends the tabs resets the action.
void closeTabsOnCloseConnection(bridge::WindowContext& ctx, QObject* owner,
                                DesktopTabController& controller,
                                std::function<void(const QString& key)> closeTab = {});

// The window's calls from other windows go to `answer` while `owner` lives;
// none once it is gone.
void answerWindowCalls(bridge::WindowContext& ctx, QObject* owner,
                       bridge::WindowCalls::Handler answer);

// The window's route: through the window manager when there is one, else
// through the host's window controller.
DesktopTab::RouteFactory tabWindowRoute(bridge::WindowContext& ctx, DesktopTabType type);

// Fills `widget` (its `role`) with the theme's colour, again whenever the
// window's theme switches.
void fillWithTheme(bridge::WindowContext& ctx, QWidget* widget,
                   std::function<QColor(const ThemeData&)> colour,
                   QPalette::ColorRole role = QPalette::Window);

// Ends the window's tab view and then its pages (while the window they read
// still lives) and unregisters the controller.
void endTabWindow(bridge::WindowContext& ctx, DesktopTab*& tab,
                  const std::shared_ptr<DesktopTabController>& controller);

}  // namespace tellmora::desktop
