/*
 * Each call method forwards to the function the window has set and returns its result. When none
 * is set, the action methods note their name and arguments in the call list and finish at once,
 * while the queries answer with a neutral value and record nothing. Callers can therefore await
 * any of the tasks without checking whether a window is attached.
 */
#include "models/cm_window_hooks.h"

namespace tellmora::models {

using bridge::readyTask;
using bridge::Task;

void CmWindowHooks::record(const QString& call) { calls << call; }

// Matches the bare name or the name followed by a space, so "windowOnTop" counts both
// "windowOnTop" and "windowOnTop 3", but not a longer name that merely starts the same way.
int CmWindowHooks::count(const QString& name) const {
  int n = 0;
  for (const auto& call : calls)
    n += call == name || call.startsWith(name + QLatin1Char(' ')) ? 1 : 0;
  return n;
}

Task<void> CmWindowHooks::callShowCmWindow() {
  if (showCmWindow) return showCmWindow();
  record(QStringLiteral("showCmWindow"));
  return readyTask();
}

Task<void> CmWindowHooks::callHideCmWindow() {
  if (hideCmWindow) return hideCmWindow();
  record(QStringLiteral("hideCmWindow"));
  return readyTask();
}

Task<void> CmWindowHooks::callWindowOnTop(std::optional<int> windowId) {
  if (windowOnTop) return windowOnTop(windowId);
  record(windowId ? QStringLiteral("windowOnTop %1").arg(*windowId)
                  : QStringLiteral("windowOnTop"));
  return readyTask();
}

Task<void> CmWindowHooks::callResizeTopRight(QSize size) {
  if (resizeTopRight) return resizeTopRight(size);
  record(QStringLiteral("resizeTopRight %1,%2").arg(size.width()).arg(size.height()));
  return readyTask();
}

void CmWindowHooks::callMinimizeWindow() {
  if (minimizeWindow) return minimizeWindow();
  record(QStringLiteral("minimizeWindow"));
}

void CmWindowHooks::callCloseWindow() {
  if (closeWindow) return closeWindow();
  record(QStringLiteral("closeWindow"));
}

Task<bool> CmWindowHooks::callIsMinimized(std::optional<int> windowId) {
  if (isMinimized) return isMinimized(windowId);
  return bridge::readyTask(false);
}

// -1 also stands for a window without session tabs, so callers must test it before using the
// index.
int CmWindowHooks::callSessionTabIndex(const QString& key) {
  return sessionTabIndex ? sessionTabIndex(key) : -1;
}

int CmWindowHooks::callSelectedSessionTab() {
  return selectedSessionTab ? selectedSessionTab() : -1;
}

void CmWindowHooks::callSelectSessionTab(int index) {
  if (selectSessionTab) return selectSessionTab(index);
  record(QStringLiteral("selectSessionTab %1").arg(index));
}

void CmWindowHooks::callRaiseUnreadChat(const QString& peerId) {
  if (raiseUnreadChat) return raiseUnreadChat(peerId);
  record(QStringLiteral("raiseUnreadChat ") + peerId);
}

}  // namespace tellmora::models
