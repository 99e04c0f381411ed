/*
 * Splits, joins and checks paths as plain text under either Windows or POSIX rules, chosen by a
 * flag on most calls, so paths of another machine can be handled without touching a file system. A
 * path is taken as a root plus its non-empty parts, and the public methods build on the helpers
 * that find these two. getOtherSidePath brings them together: it splits a path, matches it against
 * one side's folder and joins the rest onto the other side's folder. There is no shared state.
 */
#include "utils/path_util.h"

namespace tellmora::utils {
namespace {

bool isSep(QChar c, bool isWindows) {
  // On POSIX a backslash is an ordinary character of a name.
  return c == QLatin1Char('/') || (isWindows && c == QLatin1Char('\\'));
}

QChar sepOf(bool isWindows) { return isWindows ? QLatin1Char('\\') : QLatin1Char('/'); }

// "C:" when the path starts with a drive letter and a colon.
QString driveOf(const QString& path) {
  if (path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter()) return path.left(2);
  return {};
}

// The root part: "/" (POSIX), "C:\", "C:", "\" (Windows), or empty.
QString rootOf(const QString& path, bool isWindows) {
  if (!isWindows) return path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
  const QString drive = driveOf(path);
  if (!drive.isEmpty()) {
    // The separator is normalised but the length stays the same, "c:/x" giving "c:\", so callers
    // can skip the root by its size.
    if (path.size() > 2 && isSep(path[2], true)) return drive + QLatin1Char('\\');
    return drive;
  }
  if (!path.isEmpty() && isSep(path[0], true)) return QStringLiteral("\\");
  return {};
}

bool isAbsolute(const QString& path, bool isWindows) {
  if (!isWindows) return path.startsWith(QLatin1Char('/'));
  return !driveOf(path).isEmpty() || (!path.isEmpty() && isSep(path[0], true));
}

// Repeated and trailing separators leave no empty parts: "/a//b/" gives "a" and "b".
QStringList partsAfterRoot(const QString& path, bool isWindows, const QString& root) {
  QStringList parts;
  QString current;
  for (qsizetype i = root.size(); i < path.size(); ++i) {
    if (isSep(path[i], isWindows)) {
      if (!current.isEmpty()) parts.append(current);
      current.clear();
    } else {
      current.append(path[i]);
    }
  }
  if (!current.isEmpty()) parts.append(current);
  return parts;
}

bool samePart(const QString& a, const QString& b, bool isWindows) {
  return a.compare(b, isWindows ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

}  // namespace

QString PathUtil::join(const QString& a, const QString& b, bool isWindows) {
  if (a.isEmpty()) return b;
  if (b.isEmpty()) return a;
  if (isWindows) {
    if (!driveOf(b).isEmpty()) return b;
    // A rooted path without a drive stays on the drive of a: "C:\x" joined with "\y" gives "C:\y".
    if (isSep(b[0], true)) return driveOf(a) + b;
  } else if (b.startsWith(QLatin1Char('/'))) {
    return b;
  }
  if (isSep(a.back(), isWindows)) return a + b;
  return a + sepOf(isWindows) + b;
}

// The root counts as one part at the front: "C:/a/b" gives "C:\", "a" and "b".
QStringList PathUtil::split(const QString& path, bool isWindows) {
  const QString root = rootOf(path, isWindows);
  QStringList parts = partsAfterRoot(path, isWindows, root);
  if (!root.isEmpty()) parts.prepend(root);
  return parts;
}

QString PathUtil::dirname(const QString& path, bool isWindows) {
  const QString root = rootOf(path, isWindows);
  const QStringList parts = partsAfterRoot(path, isWindows, root);
  if (parts.isEmpty()) return root.isEmpty() ? QStringLiteral(".") : root;
  if (parts.size() == 1) return root.isEmpty() ? QStringLiteral(".") : root;
  QString out = root;
  // Rebuilds all but the last part, so "/a//b/c/" gives "/a/b". A single part never gets here:
  // "/a" gives "/" and "a" gives ".".
  for (qsizetype i = 0; i + 1 < parts.size(); ++i) out = join(out, parts[i], isWindows);
  return out;
}

bool PathUtil::validName(const QString& name, bool isWindows) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  static const QString windowsForbidden = QStringLiteral("<>:\"/\\|?*");
  for (const QChar c : name) {
    if (isWindows ? windowsForbidden.contains(c) : (c == QLatin1Char('/') || c.unicode() == 0))
      return false;
  }
  return true;
}

QString PathUtil::transferNameRefusal(const QString& name, bool fromWindows, bool toWindows) {
  // One Windows side is enough for the stricter rules, so "a\b" is refused even when the other
  // side is POSIX.
  const bool windows = fromWindows || toWindows;
  if (name.isEmpty()) return QStringLiteral("an empty name");
  if (name.contains(QChar(0))) return QStringLiteral("a NUL character");
  for (const QChar c : name) {
    if (isSep(c, windows)) return QStringLiteral("a path separator");
  }
  if (windows && !driveOf(name).isEmpty()) return QStringLiteral("a drive prefix");
  if (name == QLatin1String(".") || name == QLatin1String(".."))
    return QStringLiteral("a \".\" or \"..\" name");
  // An empty text means the name is accepted.
  return {};
}

bool PathUtil::openableOnWindows(const QString& path) {
  if (path.isEmpty() || path == QLatin1String("/")) return true;
  if (!driveOf(path).isEmpty()) return true;
  // "\\server\share": two separators, a server, one separator, a share.
  if (path.size() < 5 || !isSep(path[0], true) || !isSep(path[1], true)) return false;
  const QStringList parts = partsAfterRoot(path, true, QString());
  return parts.size() >= 2 && !isSep(path[2], true);
}

std::optional<QString> PathUtil::getOtherSidePath(const QString& thisDir, const QString& path,
                                                  bool thisIsWindows, const QString& otherDir,
                                                  bool otherIsWindows) {
  const QStringList base = split(thisDir, thisIsWindows);
  const QStringList full = split(path, thisIsWindows);
  // An empty thisDir has no parts and would otherwise match any absolute path.
  if (isAbsolute(thisDir, thisIsWindows) != isAbsolute(path, thisIsWindows)) return std::nullopt;
  if (full.size() < base.size()) return std::nullopt;
  for (qsizetype i = 0; i < base.size(); ++i) {
    if (!samePart(base[i], full[i], thisIsWindows)) return std::nullopt;
  }
  // For "C:\a", "c:/A/b/c" and "/home" the first two parts match without regard to case, and the
  // result is "/home/b/c". A path equal to thisDir gives otherDir unchanged.
  QString out = otherDir;
  for (qsizetype i = base.size(); i < full.size(); ++i) {
    const QString& part = full[i];
    // A parent step is refused, not resolved, so the result can't climb out of otherDir through
    // the remaining parts.
    if (part == QLatin1String("..")) return std::nullopt;
    if (part == QLatin1String(".")) continue;
    // A component the other side would read as a separator or a parent.
    if (!validName(part, otherIsWindows)) return std::nullopt;
    out = join(out, part, otherIsWindows);
  }
  return out;
}

}  // namespace tellmora::utils
