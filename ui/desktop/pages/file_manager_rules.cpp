/*
 * Decides what a file pane does as plain state changes and small functions, so a rule can be
 * checked by its result alone. LocationState, ColumnWidths and ClickTracker carry state from one
 * call to the next, while the free functions keep nothing between calls. Of these, selectOnClick
 * edits the selection it is given, and typeAheadTarget can report through doNothing. ColumnWidths
 * needs a first handleWindowWidth before drag has widths to move. The header rules build on each
 * other: headerClick asks headerArrow, which asks sortOf.
 */
#include "desktop/pages/file_manager_rules.h"

#include "common/helpers.h"
#include "utils/path_util.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tellmora::desktop {

using models::EntryPtr;
using models::SortBy;
using utils::PathUtil;

// Only the crumbs lead to the path field, so a tap in search mode also lands on the crumbs.
// searchText is left as it is and shows again when the search field reopens.
bool LocationState::tapBar() {
  mode = mode == LocationStatus::bread ? LocationStatus::pathLocation : LocationStatus::bread;
  return mode == LocationStatus::pathLocation;
}

// True only when the search field has just opened. Leaving search by this button also drops the
// text, unlike leaving it by a tap.
bool LocationState::pressSearchButton() {
  switch (mode) {
    case LocationStatus::bread:
      mode = LocationStatus::fileSearchBar;
      return true;
    case LocationStatus::pathLocation:
      return false;
    case LocationStatus::fileSearchBar:
      searchText.clear();
      mode = LocationStatus::bread;
      return false;
  }
  return false;
}

void LocationState::focusLost() {
  if (mode != LocationStatus::fileSearchBar) mode = LocationStatus::bread;
}

QString LocationState::fieldText(const QString& currentPath) const {
  return mode == LocationStatus::fileSearchBar ? searchText : currentPath;
}

std::vector<CrumbItem> pathBreadCrumbItems(const QString& path, bool isWindows) {
  if (isWindows && path == QLatin1String("/"))
    return {CrumbItem{.text = QString(), .path = path, .thisPC = true}};
  std::vector<CrumbItem> items;
  QString joined;
  for (const QString& part : PathUtil::split(path, isWindows)) {
    // Each crumb opens the path joined so far: "C:\a\b" gives "C:\", "C:\a" and "C:\a\b". The
    // first join has an empty left side and must yield the part alone.
    joined = PathUtil::join(joined, part, isWindows);
    items.push_back(CrumbItem{.text = part, .path = joined});
  }
  return items;
}

CreateFolderResult createFolderPath(const QString& name, const QString& directory, bool isWindows) {
  if (name.isEmpty()) return {};
  if (!PathUtil::validName(name, isWindows))
    return {.path = std::nullopt, .error = QStringLiteral("Invalid folder name")};
  return {.path = PathUtil::join(directory, name, isWindows), .error = QString()};
}

void ColumnWidths::handleWindowWidth(double width) {
  if (!windowWidth) {
    windowWidth = width;
    name = modified = size = 0.115 * width;
    minimum = 0.115 * width / 3;
    return;
  }
  if (*windowWidth == width || *windowWidth <= 0) return;
  // The minimum scales with the columns, so a column above it stays above it. From 1000 to 1200
  // the ratio is 1.2: a width of 115 becomes 138.
  const double ratio = width / *windowWidth;
  windowWidth = width;
  minimum *= ratio;
  name *= ratio;
  modified *= ratio;
  size *= ratio;
}

bool ColumnWidths::drag(int divider, double dx) {
  double& left = divider == 0 ? name : modified;
  double& right = divider == 0 ? modified : size;
  // Both sides are tested before either changes, so the sum of the two widths holds. With columns
  // of 115 and a minimum of 38.33, dx = 80 would leave 35 on the right and is refused.
  if (left + dx <= minimum || right - dx <= minimum) return false;
  left += dx;
  right -= dx;
  return true;
}

SortBy sortOf(FileColumn column) {
  switch (column) {
    case FileColumn::name:
      return SortBy::name;
    case FileColumn::modified:
      return SortBy::modified;
    case FileColumn::size:
      return SortBy::size;
  }
  return SortBy::name;
}

std::optional<bool> headerArrow(FileColumn column, SortBy sortBy, bool ascending) {
  if (sortOf(column) != sortBy) return std::nullopt;
  return ascending;
}

std::pair<SortBy, bool> headerClick(FileColumn column, SortBy sortBy, bool ascending) {
  const auto arrow = headerArrow(column, sortBy, ascending);
  // Clicking the sorted column flips its direction; a different column starts ascending.
  return {sortOf(column), arrow ? !*arrow : true};
}

QList<EntryPtr> shownEntries(const QList<EntryPtr>& entries, const QString& searchText) {
  if (searchText.isEmpty()) return entries;
  QList<EntryPtr> shown;
  for (const auto& e : entries) {
    if (e->name.contains(searchText, Qt::CaseSensitive)) shown.append(e);
  }
  return shown;
}

bool ClickTracker::isDoubleClick(const EntryPtr& entry, qint64 nowMs) {
  const qint64 previous = lastClick_;
  // Stored on every call, even after a double click, so a third quick click on the same entry
  // counts again. Entries are compared by pointer, not by name.
  lastClick_ = nowMs;
  if (entry == last_ && nowMs - previous < doubleClickMs_) return true;
  if (entry != last_) last_ = entry;
  return false;
}

int crumbScrollAt(int from, int to, qint64 elapsedMs) {
  if (elapsedMs >= kCrumbScrollMs) return to;
  if (elapsedMs <= 0) return from;
  // t is the share of time still to run. At 100 of 200 ms it is 0.5, so 0.875 of the way is done:
  // 0 to 800 gives 700.
  const double t = 1.0 - static_cast<double>(elapsedMs) / kCrumbScrollMs;
  const double eased = 1.0 - t * t * t;
  return from + static_cast<int>(std::lround((to - from) * eased));
}

void selectOnClick(models::SelectedItems& selected, const QList<EntryPtr>& shown,
                   const EntryPtr& entry, bool control, bool shift) {
  // Tested before Shift, so both keys together toggle.
  if (control) {
    if (selected.contains(entry))
      selected.remove(entry);
    else
      selected.add(entry);
    return;
  }
  if (shift) {
    // The first and the last shown row that is selected or clicked: a scan
    // from each end, which stops at the range's edges.
    const auto inRange = [&](qsizetype i) {
      return shown[i] == entry || selected.contains(shown[i]);
    };
    qsizetype low = 0;
    while (low < shown.size() && !inRange(low)) ++low;
    if (low == shown.size()) {
      selected.clear();
      return;
    }
    qsizetype high = shown.size() - 1;
    while (high > low && !inRange(high)) --high;
    // One replacement of the selection; drives stay out.
    selected.selectRange(shown.mid(low, high - low + 1));
    return;
  }
  selected.clear();
  selected.add(entry);
}

EntryPtr typeAheadTarget(bool next, const QString& text, const QList<EntryPtr>& entries,
                         const models::SelectedItems& selected, bool* doNothing) {
  if (doNothing) *doNothing = false;
  // Only the name is lowered; the text must already be in lower case to match.
  const auto matches = [&](const EntryPtr& e) { return e->name.toLower().startsWith(text); };
  if (!next) {
    for (const auto& e : entries) {
      if (matches(e)) return e;
    }
    return nullptr;
  }
  qsizetype start = 0;
  if (!selected.items().isEmpty()) {
    const qsizetype at = entries.indexOf(selected.items().first());
    // The selected entry is not in this list, so there is no place to go on from. doNothing tells
    // this apart from a search without a match.
    if (at < 0) {
      if (doNothing) *doNothing = true;
      return nullptr;
    }
    start = at + 1;
  }
  for (qsizetype i = start; i < entries.size(); ++i) {
    if (matches(entries[i])) return entries[i];
  }
  // Wraps to the top and runs over the whole list, so the selected entry itself is returned when
  // nothing else matches.
  for (const auto& e : entries) {
    if (matches(e)) return e;
  }
  return nullptr;
}

QString modifiedText(const models::Entry& entry) {
  if (entry.isDrive()) return QStringLiteral(" ");
  return entry.lastModified().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
         QStringLiteral("   ");
}

QString sizeText(const models::Entry& entry) {
  if (entry.isDirectory() || entry.isDrive()) return QString();
  return common::readableFileSize(static_cast<double>(entry.size));
}

QString nonBreaking(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char(' '), QChar(0x00A0));
  return out;
}

}  // namespace tellmora::desktop
