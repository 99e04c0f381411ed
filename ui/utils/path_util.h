// Path operations of the file panes under either side's rules, whatever the
// local system: Windows rules ("\" separator, "/" taken too, drive letters)
// or POSIX rules ("/"). Relative paths stay relative; "." is the current
// directory under both.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tellmora::utils {

class PathUtil {
 public:
  // b when it is absolute (or carries a drive, Windows); else a, one
  // separator, b.
  static QString join(const QString& a, const QString& b, bool isWindows);
  // The components, the root ("/", "C:\", "\") first when there is one.
  static QStringList split(const QString& path, bool isWindows);
  // The parent; a root is its own parent; "." for a bare name.
  static QString dirname(const QString& path, bool isWindows);
  // Non-empty, not "." or "..", and none of the side's forbidden characters.
  static bool validName(const QString& name, bool isWindows);
  // Where `path` (below `thisDir` on this side) lands below `otherDir` on
  // the other side. Nothing for a path that is not below thisDir or that
  // holds a ".." component: a peer's answer must not steer a directory
  // creation outside the destination.
  static std::optional<QString> getOtherSidePath(const QString& thisDir, const QString& path,
                                                 bool thisIsWindows, const QString& otherDir,
                                                 bool otherIsWindows);
};

}  // namespace tellmora::utils
