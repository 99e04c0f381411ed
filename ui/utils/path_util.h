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
  // separator, b. A bare drive "C:" counts as its root: "C:\b".
  static QString join(const QString& a, const QString& b, bool isWindows);
  // The components, the root ("/", "C:\", "\") first when there is one.
  static QStringList split(const QString& path, bool isWindows);
  // The parent; a root is its own parent; "." for a bare name.
  static QString dirname(const QString& path, bool isWindows);
  // Non-empty, not "." or "..", and none of the side's forbidden characters.
  static bool validName(const QString& name, bool isWindows);
  // Why `name` may not be sent as one file name from a side with
  // `fromWindows` rules to a side with `toWindows` rules, or "" when it may:
  // a separator of either side, a drive prefix where either side is Windows,
  // a "." or ".." name, a NUL, or nothing at all. Joined below the
  // destination, such a name would write outside it. The texts are English
  // keys for translate().
  static QString transferNameRefusal(const QString& name, bool fromWindows, bool toWindows);
  // Whether a Windows side may be asked to list `path`: "" (its default
  // directory), "/" (its drives), a path on a drive letter ("C:\...") or a
  // UNC share ("\\server\share..."). Anything else ("\", ":\",
  // a relative path) names no place the user chose.
  static bool openableOnWindows(const QString& path);
  // Where `path` (below `thisDir` on this side) lands below `otherDir` on
  // the other side. Nothing for a path that is not below thisDir or that
  // holds a ".." component: a peer's answer must not steer a directory
  // creation outside the destination.
  static std::optional<QString> getOtherSidePath(const QString& thisDir, const QString& path,
                                                 bool thisIsWindows, const QString& otherDir,
                                                 bool otherIsWindows);
};

}  // namespace tellmora::utils
