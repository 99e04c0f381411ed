// Peer listings are outside input: arbitrary "file_dir" texts go through the
// reader, the formatting and every sort, and no entry with a valid name may
// land outside its listing's directory; mapped paths stay below their
// destination.
#include "models/file_model.h"
#include "utils/path_util.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using tellmora::models::FileDirectory;
using tellmora::models::SortBy;
using tellmora::utils::PathUtil;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (const bool windows : {false, true}) {
    FileDirectory dir;
    try {
      dir = FileDirectory::fromJsonText(text);
    } catch (const std::exception&) {
      continue;
    }
    dir.format(windows, SortBy::name);
    for (const SortBy key : {SortBy::type, SortBy::size, SortBy::modified})
      dir.changeSortStyle(key, false);
    const QString probe =
        PathUtil::dirname(PathUtil::join(dir.path, QStringLiteral("x"), windows), windows);
    const QString other = windows ? QStringLiteral("/dst") : QStringLiteral("D:\\dst");
    for (const auto& entry : dir.entries) {
      if (PathUtil::validName(entry->name, windows) &&
          PathUtil::dirname(entry->path, windows) != probe)
        std::abort();
      const auto mapped =
          PathUtil::getOtherSidePath(dir.path, entry->path, windows, other, !windows);
      if (mapped && !mapped->startsWith(other)) std::abort();
      if (mapped && mapped->contains(QStringLiteral(".."))) {
        for (const auto& part : PathUtil::split(*mapped, !windows)) {
          if (part == QLatin1String("..")) std::abort();
        }
      }
    }
  }
  return 0;
}
