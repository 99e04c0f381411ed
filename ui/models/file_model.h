// The value types of the file panes: one directory entry, one listing with
// its sort order, a pane's display options and a selection of entries.
//
// Entries are shared by pointer and compared by identity: a listing, a
// selection and a job all point at the same Entry. Readers of the core's
// JSON throw FileFormatError on a missing or mistyped key; callers catch,
// log and drop the record.
#pragma once

#include "common/observable.h"
#include "json/value.h"

#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tellmora::models {

// Log lines of the file panes, their fetcher and their jobs.
Q_DECLARE_LOGGING_CATEGORY(lcFile)

class FileFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Entry {
  int entryType = 4;        // < 3 directory, 3 drive, > 3 file
  qint64 modifiedTime = 0;  // seconds since the epoch
  QString name = {};
  QString path = {};  // empty until the listing is formatted
  qint64 size = 0;

  bool isDirectory() const { return entryType < 3; }
  bool isDrive() const { return entryType == 3; }
  bool isFile() const { return entryType > 3; }
  QDateTime lastModified() const { return QDateTime::fromMSecsSinceEpoch(modifiedTime * 1000); }

  static std::shared_ptr<Entry> fromJson(const zel::json::Value& map);
};
using EntryPtr = std::shared_ptr<Entry>;

enum class SortBy { name, type, modified, size };

// Directories and drives ahead of files, except for `modified`, which mixes
// them newest first. Each key is computed once; equal keys keep their order.
QList<EntryPtr> sortEntries(const QList<EntryPtr>& entries, SortBy sortBy, bool ascending);

// The part of the lower-cased name after its last ".", or the whole of it.
QString fileTypeText(const QString& name);

struct FileDirectory {
  QList<EntryPtr> entries;
  qint64 id = 0;  // a job id when the listing answers a job's request
  QString path;

  static FileDirectory fromJson(const zel::json::Value& map);
  // Parses the text first; a text that is no JSON throws too.
  static FileDirectory fromJsonText(const QString& text);

  void format(bool isWindows, std::optional<SortBy> sort = std::nullopt);
  void changeSortStyle(SortBy sortBy, bool ascending = true) {
    entries = sortEntries(entries, sortBy, ascending);
  }
  void clear() {
    entries = {};
    id = 0;
    path.clear();
  }
  // Listings compare by identity of their entries.
  friend bool operator==(const FileDirectory& a, const FileDirectory& b) {
    return a.id == b.id && a.path == b.path && a.entries == b.entries;
  }
};

struct DirectoryOptions {
  QString home;
  bool showHidden = false;
  bool isWindows = false;
  void clear() { *this = DirectoryOptions{}; }
  friend bool operator==(const DirectoryOptions&, const DirectoryOptions&) = default;
};

// What one pane hands the other when files are sent. A snapshot: the
// listing's entries are shared, so it is cheap and reads the same entries.
struct DirectoryData {
  DirectoryOptions options;
  FileDirectory directory;
};

// A selection of one pane's entries. An identity set beside the list keeps
// add and contains constant-time on big listings.
// A set of entry addresses in one flat table (no allocation per entry), so a
// selection of 100,000 entries is made and looked up cheaply.
class EntrySet {
 public:
  bool contains(const Entry* e) const;
  // False when it was there already.
  bool insert(const Entry* e);
  void erase(const Entry* e);
  void clear();
  void reserve(std::size_t count);
  // Holds exactly these entries; false when one was null or repeated, or,
  // with `refuseDrives`, a drive.
  bool assign(const EntryPtr* entries, std::size_t count, bool refuseDrives = false);
  std::size_t size() const { return size_; }

 private:
  std::size_t slotOf(const Entry* e) const;
  std::vector<const Entry*> slots_;  // null: free; size a power of two
  std::size_t size_ = 0;
};

class SelectedItems : public ObservableNotifier {
  Q_OBJECT
 public:
  explicit SelectedItems(bool isLocal, QObject* parent = nullptr)
      : ObservableNotifier(parent), isLocal_(isLocal) {}

  bool isLocal() const { return isLocal_; }
  const QList<EntryPtr>& items() const { return items_; }
  bool contains(const EntryPtr& entry) const { return set_.contains(entry.get()); }

  // Drives and entries already held are refused.
  void add(const EntryPtr& entry);
  void remove(const EntryPtr& entry);
  void clear();
  // Takes every given entry, drives included.
  void selectAll(QList<EntryPtr> entries);
  // Takes the given entries except drives (a Shift range).
  void selectRange(QList<EntryPtr> entries);
  // Not empty and holding at least one entry that is not a drive.
  bool valid() const;
  // After a re-read of the directory: each held entry is replaced by the
  // listing's entry of the same path; those the listing lacks are let go.
  void keepIn(const QList<EntryPtr>& listing);

 private:
  void take(QList<EntryPtr> entries, bool refuseDrives);

  bool isLocal_;
  QList<EntryPtr> items_;
  EntrySet set_;
};

}  // namespace tellmora::models
