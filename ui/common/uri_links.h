// Links and link arguments: what a URI link or the launch arguments ask to
// open. Pure functions; opening the session is connect.h's.
//
// A link is the application's URI prefix (the core's, "tellmora://" on the
// stand-in) followed by an authority (up to the first "/" or "?"), a path (up
// to "?") and a query. The authority is taken as written: it holds the peer
// id, which a URL parser would lower-case or reject.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tellmora {

enum class UriLinkType { remoteDesktop, fileTransfer, viewCamera, portForward, rdp, terminal };

// "UriLinkType." followed by the name.
QString uriLinkTypeText(UriLinkType type);

// The link arguments of a link, or none when it is not a link of a handled
// form (logged by the caller). The bare prefix (with only "/" after it)
// gives the empty list: bring the main window to the front.
std::optional<QStringList> urlLinkToCmdArgs(const QString& uri, const QString& prefix);

// What a list of link arguments opens.
struct LinkTarget {
  UriLinkType type = UriLinkType::remoteDesktop;
  QString id;
  std::optional<QString> password = std::nullopt;
  std::optional<QString> switchUuid = std::nullopt;
  std::optional<bool> forceRelay = std::nullopt;  // true with "--relay", else none
  bool terminalAdmin = false;                     // the target was "--terminal-admin"
};

// Scans the arguments: options with a value take the next item, later ones
// replace earlier ones, other items are skipped. None when the list names no
// target or peer id, or when an option that takes a value stands last; `why`
// then says which.
std::optional<LinkTarget> readLinkArgs(const QStringList& args, QString* why = nullptr);

}  // namespace tellmora
