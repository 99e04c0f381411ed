/*
 * Turns a launch argument list into a WindowLaunch value without opening a window. fromArguments
 * chooses the branch from the words in the list, and a "multi_window" list goes on to multiWindow,
 * which reads the id, the JSON object, the type and the peer id in that order. Fields are filled
 * as they are read, so an early return keeps what was known by then. Bad input comes back as an
 * idle launch with an error text.
 */
#include "window_launch.h"

#include "json/reader.h"

#include <algorithm>

namespace tellmora {

namespace {

using bridge::DesktopType;

// Main and Unknown have no session counterpart; the empty result is what makes multiWindow stop at
// idle.
std::optional<DesktopType> sessionDesktopType(WindowType type) {
  switch (type) {
    case WindowType::RemoteDesktop:
      return DesktopType::remote;
    case WindowType::FileTransfer:
      return DesktopType::fileTransfer;
    case WindowType::ViewCamera:
      return DesktopType::viewCamera;
    case WindowType::PortForward:
      return DesktopType::portForward;
    case WindowType::Terminal:
      return DesktopType::terminal;
    case WindowType::Main:
    case WindowType::Unknown:
      break;
  }
  return std::nullopt;
}

// -1 when absent, null or not a JSON integer ("1" and 1.5 included).
int typeIndex(const zel::json::Value& args) {
  const auto* type = args.find("type");
  if (!type || !type->is_integer()) return -1;
  // An integer that yields no int value ends as -1 as well, just like a missing type.
  return type->integer_as<int>().value_or(-1);
}

// Changes the form and the error and nothing else: a window id read earlier stays, and a caller
// that has set desktopType must reset it first.
WindowLaunch idle(WindowLaunch launch, QString error) {
  launch.form = WindowLaunch::Form::idle;
  launch.error = std::move(error);
  return launch;
}

WindowLaunch multiWindow(const QStringList& args) {
  WindowLaunch launch;
  // The default form is main, so idle is set up front for the return below that carries no error.
  launch.form = WindowLaunch::Form::idle;
  if (args.size() < 2) return idle(std::move(launch), QStringLiteral("no window id"));
  bool ok = false;
  const int id = args[1].toInt(&ok);
  // toInt also fails for numbers outside the int range, but a negative id passes.
  if (!ok)
    return idle(std::move(launch), QStringLiteral("window id is not an integer: ") + args[1]);
  launch.windowId = id;
  if (args.size() < 3) return idle(std::move(launch), QStringLiteral("no window arguments"));
  // An empty third argument counts as an empty object: no error, type Unknown.
  if (!args[2].isEmpty()) {
    std::string why;
    auto parsed = zel::json::parse(args[2].toStdString(), &why);
    if (!parsed || !parsed->is_object()) {
      return idle(std::move(launch),
                  QStringLiteral("window arguments are not a JSON object: ") +
                      QString::fromStdString(parsed ? std::string("not an object") : why));
    }
    launch.sessionArgs = std::move(*parsed);
  }
  const WindowType type = windowTypeFromIndex(typeIndex(launch.sessionArgs));
  // "windowId" is the launch argument, whatever the object held.
  // In place of the first one the object held (duplicates go).
  auto& members = launch.sessionArgs.as_object();
  const auto isWindowId = [](const zel::json::Member& m) { return m.key == "windowId"; };
  const auto held = std::find_if(members.begin(), members.end(), isWindowId);
  if (held != members.end()) {
    // With id 2, {"windowId":9,"type":1,"windowId":"8"} becomes {"windowId":2,"type":1}: the first
    // entry takes the new value and later ones are erased, the other members keeping their order.
    held->value = zel::json::Value::integer(id);
    members.erase(std::remove_if(std::next(held), members.end(), isWindowId), members.end());
  } else {
    members.push_back(zel::json::Member{"windowId", zel::json::Value::integer(id)});
  }
  launch.windowType = type;
  launch.desktopType = sessionDesktopType(type);
  // Idle without an error, before the peer id is looked at.
  if (!launch.desktopType) return launch;
  // A session window serves a peer: without its id there is nothing to show.
  const auto* peer = launch.sessionArgs.find("id");
  if (!peer || !peer->is_string() || peer->as_string().empty()) {
    launch.desktopType.reset();
    return idle(std::move(launch), QStringLiteral("a session window needs a peer id (\"id\")"));
  }
  // Counts UTF-16 units, not the UTF-8 bytes of the JSON text.
  if (QString::fromStdString(peer->as_string()).size() > kMaxPeerIdLength) {
    launch.desktopType.reset();
    return idle(std::move(launch), QStringLiteral("the peer id (\"id\") is too long"));
  }
  launch.form = WindowLaunch::Form::session;
  launch.kind = sessionAppType(type);
  launch.appType = launch.kind;
  return launch;
}

}  // namespace

WindowLaunch WindowLaunch::fromArguments(const QStringList& args) {
  if (!args.isEmpty() && args.front() == QLatin1String("multi_window")) return multiWindow(args);
  WindowLaunch launch;
  if (!args.isEmpty() && args.front() == QLatin1String("--cm")) {
    launch.form = Form::cm;
    launch.kind = launch.appType = QStringLiteral("cm");
    launch.desktopType = DesktopType::cm;
  } else if (args.contains(QLatin1String("--install"))) {
    // The test for "--cm" in front comes first, so "--cm --install" never gets here.
    launch.form = Form::install;
    launch.kind = QStringLiteral("install");
    launch.appType = QStringLiteral("main");
  } else {
    launch.kind = launch.appType = QStringLiteral("main");
    launch.desktopType = DesktopType::main;
  }
  return launch;
}

}  // namespace tellmora
