/*
 * Turns a link into command-line style arguments, and such arguments into a link target.
 * urlLinkToCmdArgs cuts the text into authority, path and query by hand, lets formArgs choose the
 * target option and its value, then adds what the query asks for. readLinkArgs accepts the same
 * option names and fills a LinkTarget, or gives a reason for refusing. Both return nullopt for
 * input they do not handle, whereas an empty argument list means a link that names no target.
 */
#include "common/uri_links.h"

#include "consts.h"

#include <QUrlQuery>

#include <array>
#include <utility>

namespace tellmora {

namespace {

// An id typed by hand is at least this long; shorter authorities are no id.
constexpr qsizetype kMinIdLength = 3;

// Authorities that name a target, each the option of the same name.
constexpr std::array<const char*, 8> kTargetAuthorities{
    "connect",      "play", "file-transfer", "view-camera",
    "port-forward", "rdp",  "terminal",      "terminal-admin"};

// Maps an option to what it opens. Several options may share a type: "--connect" and "--play" both
// open a remote desktop, and "--terminal-admin" differs from "--terminal" only in the admin flag.
struct TargetOption {
  const char* option;
  UriLinkType type;
  bool admin;
};
constexpr std::array<TargetOption, 8> kTargetOptions{{
    {"--connect", UriLinkType::remoteDesktop, false},
    {"--play", UriLinkType::remoteDesktop, false},
    {"--file-transfer", UriLinkType::fileTransfer, false},
    {"--view-camera", UriLinkType::viewCamera, false},
    {"--port-forward", UriLinkType::portForward, false},
    {"--rdp", UriLinkType::rdp, false},
    {"--terminal", UriLinkType::terminal, false},
    {"--terminal-admin", UriLinkType::terminal, true},
}};

// True for the empty text as well, so a link that is nothing but the prefix counts as one without
// a target.
bool onlySlashes(const QString& text) {
  for (const QChar c : text) {
    if (c != u'/') return false;
  }
  return true;
}

// The arguments of the authority and path, before the query; none when the
// form is not handled.
std::optional<QStringList> formArgs(const QString& authority, const QString& path) {
  // "connection/new/123456" gives "--connect 123456". With nothing after "/new/" there is no id,
  // and the link is refused.
  if (authority == QLatin1String("connection")) {
    static const QString kNew = QStringLiteral("/new/");
    if (!path.startsWith(kNew) || path.size() == kNew.size()) return std::nullopt;
    return QStringList{QStringLiteral("--connect"), path.mid(kNew.size())};
  }
  // Both words are long enough to pass the id check below, so they must be refused before it or
  // they would be dialled as peer ids.
  if (authority == QLatin1String("config") || authority == QLatin1String("password"))
    return std::nullopt;
  for (const char* target : kTargetAuthorities) {
    if (authority != QLatin1String(target)) continue;
    // A target needs at least one character after the slash: "rdp" and "rdp/" are refused here and
    // do not fall through to be read as an id.
    if (path.size() < 2) return std::nullopt;
    return QStringList{QStringLiteral("--") + authority, path.mid(1)};
  }
  if (authority.size() < kMinIdLength) return std::nullopt;
  // "/r" (force relay) and "/r@<server>" belong to the id.
  if (path.size() <= 1) return QStringList{QStringLiteral("--connect"), authority};
  // "123456/r@host" stays together as the id "123456/r@host". Any other path after an id refuses
  // the whole link.
  if (path == QLatin1String("/r") || path.startsWith(QLatin1String("/r@"))) {
    return QStringList{QStringLiteral("--connect"), authority + path};
  }
  return std::nullopt;
}

}  // namespace

QString uriLinkTypeText(UriLinkType type) {
  switch (type) {
    case UriLinkType::remoteDesktop:
      return QStringLiteral("UriLinkType.remoteDesktop");
    case UriLinkType::fileTransfer:
      return QStringLiteral("UriLinkType.fileTransfer");
    case UriLinkType::viewCamera:
      return QStringLiteral("UriLinkType.viewCamera");
    case UriLinkType::portForward:
      return QStringLiteral("UriLinkType.portForward");
    case UriLinkType::rdp:
      return QStringLiteral("UriLinkType.rdp");
    case UriLinkType::terminal:
      return QStringLiteral("UriLinkType.terminal");
  }
  return {};
}

std::optional<QStringList> urlLinkToCmdArgs(const QString& uri, const QString& prefix) {
  if (prefix.isEmpty() || !uri.startsWith(prefix)) return std::nullopt;
  QString rest = uri.mid(prefix.size());
  // The fragment goes first, so a question mark after the hash can't start a query. In
  // "123456?relay#a?b" the query is "relay".
  if (const auto hash = rest.indexOf(u'#'); hash >= 0) rest.truncate(hash);
  QString query;
  if (const auto mark = rest.indexOf(u'?'); mark >= 0) {
    query = rest.mid(mark + 1);
    rest.truncate(mark);
  }
  const auto slash = rest.indexOf(u'/');
  const QString authority = slash < 0 ? rest : rest.left(slash);
  const QString path = slash < 0 ? QString() : rest.mid(slash);

  // An empty list is a result, not a failure, so callers must tell it from nullopt before they
  // read a first argument.
  if (authority.isEmpty()) {
    if (onlySlashes(path)) return QStringList{};
    return std::nullopt;
  }
  auto args = formArgs(authority, path);
  if (!args) return std::nullopt;
  const QUrlQuery items(query);
  // Names match in any letter case, and values arrive percent-decoded. A key is not an option of
  // its own: it is appended to the id at index 1, which exists because each successful formArgs
  // result has two entries. "123456?Key=abc" becomes "--connect 123456?key=abc".
  for (const auto& [rawName, rawValue] : items.queryItems(QUrl::FullyDecoded)) {
    const QString name = rawName.toLower();
    if (name == QLatin1String("key")) {
      (*args)[1] += QStringLiteral("?key=") + rawValue;
    } else if (name == QLatin1String("password")) {
      *args << QStringLiteral("--password") << rawValue;
    } else if (name == QLatin1String("switch_uuid")) {
      *args << QStringLiteral("--switch_uuid") << rawValue;
    } else if (name == QLatin1String("relay")) {
      *args << QStringLiteral("--relay");
    }
  }
  return args;
}

// Options may come in any order, and unknown ones are skipped. If a target or a password is given
// twice, the last one counts. why may be null and is written only on failure.
std::optional<LinkTarget> readLinkArgs(const QStringList& args, QString* why) {
  const auto fail = [why](QString reason) -> std::optional<LinkTarget> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  std::optional<LinkTarget> target;
  std::optional<QString> password;
  std::optional<QString> switchUuid;
  bool relay = false;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& item = args[i];
    const TargetOption* option = nullptr;
    for (const auto& candidate : kTargetOptions) {
      if (item == QLatin1String(candidate.option)) option = &candidate;
    }
    const bool takesValue =
        option || item == QLatin1String("--password") || item == QLatin1String("--switch_uuid");
    if (!takesValue) {
      relay = relay || item == QLatin1String("--relay");
      continue;
    }
    if (i + 1 >= args.size()) return fail(QStringLiteral("no value after %1").arg(item));
    // Advancing i consumes the value, so it is never read as an option, even if it looks like one:
    // "--password --relay" sets the password to "--relay" and does not force the relay.
    const QString& value = args[++i];
    if (option) {
      target = LinkTarget{.type = option->type, .id = value, .terminalAdmin = option->admin};
    } else if (item == QLatin1String("--password")) {
      password = value;
    } else {
      switchUuid = value;
    }
  }
  if (!target) return fail(QStringLiteral("no target"));
  if (target->id.isEmpty()) return fail(QStringLiteral("no peer id"));
  // The limit applies to the whole value, including any "/r" or "?key=" part that belongs to it.
  if (target->id.size() > kMaxPeerIdLength) return fail(QStringLiteral("peer id too long"));
  // Password and switch id are attached only now, because they may precede the target, and each
  // target option replaces the whole LinkTarget.
  target->password = std::move(password);
  target->switchUuid = std::move(switchUuid);
  if (relay) target->forceRelay = true;
  return target;
}

}  // namespace tellmora
