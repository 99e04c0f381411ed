// The rules of a file pane and its list, without widgets: the location bar's
// modes, the bread crumbs, the create-folder check, the column widths and
// header sort, the shown rows, click selection, double clicks and the
// type-ahead target.
//
// Loop thread of the window; times come from the window's clock.
#pragma once

#include "models/file_model.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace tellmora::desktop {

enum class LocationStatus { bread, pathLocation, fileSearchBar };

// The location bar: what a tap, the search button and a focus loss do.
struct LocationState {
  LocationStatus mode = LocationStatus::bread;
  QString searchText;

  // True when the location field should take the focus afterwards.
  bool tapBar();
  bool pressSearchButton();
  void focusLost();
  // The search text changed in the search field (the caller clears the selection).
  void setSearchText(const QString& text) { searchText = text; }
  // What the field starts with in its mode.
  QString fieldText(const QString& currentPath) const;
};

struct CrumbItem {
  QString text;  // empty for "This PC"
  QString path;  // what pressing it opens
  bool thisPC = false;
};
std::vector<CrumbItem> pathBreadCrumbItems(const QString& path, bool isWindows);

// The crumb row's scroll position `elapsedMs` into its 200 ms ease-out
// (cubic) run from `from` to `to`; `to` from 200 ms on.
constexpr int kCrumbScrollMs = 200;
int crumbScrollAt(int from, int to, qint64 elapsedMs);

// The directory to create, or why not: empty name nothing (none and no error).
struct CreateFolderResult {
  std::optional<QString> path;
  QString error;  // "Invalid folder name" untranslated key, or empty
};
CreateFolderResult createFolderPath(const QString& name, const QString& directory, bool isWindows);

// A pane's delete and transfer buttons.
inline bool selectionActionsEnabled(const models::SelectedItems& items) { return items.valid(); }

enum class FileColumn { name, modified, size };

// Column widths kept in proportion to the window's width.
struct ColumnWidths {
  double name = 0;
  double modified = 0;
  double size = 0;
  double minimum = 0;
  std::optional<double> windowWidth;

  void handleWindowWidth(double width);
  // Divider 0 moves name/modified, divider 1 modified/size; a move that
  // brings either side to the minimum or below is ignored whole.
  bool drag(int divider, double dx);
};

// The arrow a header shows: none, or whether it points up (ascending).
std::optional<bool> headerArrow(FileColumn column, models::SortBy sortBy, bool ascending);
// The sort a click on a header asks for.
std::pair<models::SortBy, bool> headerClick(FileColumn column, models::SortBy sortBy,
                                            bool ascending);
models::SortBy sortOf(FileColumn column);

// The directory's entries whose names contain the search text (case-sensitive).
QList<models::EntryPtr> shownEntries(const QList<models::EntryPtr>& entries,
                                     const QString& searchText);

// Double clicks by the core's double-click time; the first click of a
// pane's life never completes one.
class ClickTracker {
 public:
  ClickTracker(qint64 nowMs, qint64 doubleClickMs)
      : doubleClickMs_(doubleClickMs), lastClick_(nowMs - doubleClickMs - 1000) {}
  bool isDoubleClick(const models::EntryPtr& entry, qint64 nowMs);

 private:
  qint64 doubleClickMs_;
  qint64 lastClick_;
  models::EntryPtr last_;
};

// A click that is no double click: Control toggles, Shift takes the shown
// range from the smallest to the largest selected or clicked position,
// otherwise the clicked entry alone.
void selectOnClick(models::SelectedItems& selected, const QList<models::EntryPtr>& shown,
                   const models::EntryPtr& entry, bool control, bool shift);

// The entry type-ahead jumps to (search or next), over all entries of the
// directory; none clears the selection.
models::EntryPtr typeAheadTarget(bool next, const QString& text,
                                 const QList<models::EntryPtr>& entries,
                                 const models::SelectedItems& selected, bool* doNothing = nullptr);

// "YYYY-MM-DD hh:mm:ss" in local time and three spaces; one space for a drive.
QString modifiedText(const models::Entry& entry);
// Empty for a directory or a drive.
QString sizeText(const models::Entry& entry);
// Spaces as no-break spaces.
QString nonBreaking(const QString& text);

}  // namespace tellmora::desktop
