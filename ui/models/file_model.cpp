#include "models/file_model.h"

#include "json/reader.h"
#include "utils/path_util.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <vector>

namespace tellmora::models {

Q_LOGGING_CATEGORY(lcFile, "tellmora.file")

namespace {

using zel::json::Value;

const Value& required(const Value& map, const char* key) {
  if (!map.is_object()) throw FileFormatError("expected a map, found " + zel::json::describe(map));
  const Value* value = map.find(key);
  if (!value) throw FileFormatError(std::string("missing field `") + key + "`");
  return *value;
}

template <class T>
T requiredInteger(const Value& map, const char* key) {
  const Value& value = required(map, key);
  if (const auto n = value.integer_as<T>()) return *n;
  throw FileFormatError(std::string("field `") + key + "`: " + zel::json::invalid_type(zel::json::describe(value), "an integer"));
}

QString requiredString(const Value& map, const char* key) {
  const Value& value = required(map, key);
  if (!value.is_string())
    throw FileFormatError(std::string("field `") + key + "`: " + zel::json::invalid_type(zel::json::describe(value), "a string"));
  return QString::fromStdString(value.as_string());
}

// Stable order of indices by a key computed once per entry.
template <class Key, class Less>
std::vector<qsizetype> orderBy(const std::vector<Key>& keys, Less less) {
  std::vector<qsizetype> order(keys.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return less(keys[a], keys[b]); });
  return order;
}

QList<EntryPtr> sortGroup(const QList<EntryPtr>& group, SortBy sortBy, bool isDirGroup) {
  std::vector<qsizetype> order;
  if (sortBy == SortBy::size && !isDirGroup) {
    std::vector<qint64> keys;
    keys.reserve(group.size());
    for (const auto& e : group) keys.push_back(e->size);
    order = orderBy(keys, std::greater<qint64>());
  } else {
    std::vector<QString> keys;
    keys.reserve(group.size());
    const bool byType = sortBy == SortBy::type && !isDirGroup;
    for (const auto& e : group) keys.push_back(byType ? fileTypeText(e->name) : e->name.toLower());
    order = orderBy(keys, std::less<QString>());
  }
  QList<EntryPtr> out;
  out.reserve(group.size());
  for (const qsizetype i : order) out.append(group[i]);
  return out;
}

QList<EntryPtr> sortByModified(const QList<EntryPtr>& entries, bool ascending) {
  // Each name takes the position of its first record in newest-first order.
  std::vector<qint64> times;
  times.reserve(entries.size());
  for (const auto& e : entries) times.push_back(e->modifiedTime);
  const std::vector<qsizetype> newestFirst = orderBy(times, std::greater<qint64>());
  std::unordered_map<QString, qsizetype> firstPosition;
  firstPosition.reserve(entries.size());
  for (qsizetype pos = 0; pos < static_cast<qsizetype>(newestFirst.size()); ++pos)
    firstPosition.try_emplace(entries[newestFirst[pos]]->name, pos);
  std::vector<qsizetype> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.push_back(firstPosition.at(e->name));
  const std::vector<qsizetype> order = orderBy(keys, std::less<qsizetype>());
  QList<EntryPtr> out;
  out.reserve(entries.size());
  for (const qsizetype i : order) out.append(entries[i]);
  if (!ascending) std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

std::shared_ptr<Entry> Entry::fromJson(const Value& map) {
  auto entry = std::make_shared<Entry>();
  entry->entryType = requiredInteger<int>(map, "entry_type");
  entry->modifiedTime = requiredInteger<qint64>(map, "modified_time");
  entry->name = requiredString(map, "name");
  entry->size = requiredInteger<qint64>(map, "size");
  return entry;
}

FileDirectory FileDirectory::fromJson(const Value& map) {
  FileDirectory dir;
  dir.id = requiredInteger<qint64>(map, "id");
  dir.path = requiredString(map, "path");
  const Value& list = required(map, "entries");
  if (!list.is_array())
    throw FileFormatError("field `entries`: " + zel::json::invalid_type(zel::json::describe(list), "a sequence"));
  dir.entries.reserve(static_cast<qsizetype>(list.as_array().size()));
  for (const Value& item : list.as_array()) dir.entries.append(Entry::fromJson(item));
  return dir;
}

FileDirectory FileDirectory::fromJsonText(const QString& text) {
  std::string error;
  const auto value = zel::json::parse(text.toStdString(), &error);
  if (!value) throw FileFormatError(error);
  return fromJson(*value);
}

void FileDirectory::format(bool isWindows, std::optional<SortBy> sort) {
  for (const auto& entry : entries) entry->path = utils::PathUtil::join(path, entry->name, isWindows);
  if (sort) changeSortStyle(*sort);
}

QString fileTypeText(const QString& name) {
  const QString lower = name.toLower();
  const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? lower : lower.mid(dot + 1);
}

QList<EntryPtr> sortEntries(const QList<EntryPtr>& entries, SortBy sortBy, bool ascending) {
  if (sortBy == SortBy::modified) return sortByModified(entries, ascending);
  QList<EntryPtr> dirs;
  QList<EntryPtr> files;
  for (const auto& e : entries) (e->entryType <= 3 ? dirs : files).append(e);
  dirs = sortGroup(dirs, sortBy, true);
  files = sortGroup(files, sortBy, false);
  if (!ascending) {
    std::reverse(dirs.begin(), dirs.end());
    std::reverse(files.begin(), files.end());
  }
  dirs.append(files);
  return dirs;
}

void SelectedItems::add(const EntryPtr& entry) {
  if (!entry || entry->isDrive() || contains(entry)) return;
  items_.append(entry);
  set_.insert(entry.get());
  Q_EMIT changed();
}

void SelectedItems::remove(const EntryPtr& entry) {
  if (!contains(entry)) return;
  set_.erase(entry.get());
  items_.removeOne(entry);
  Q_EMIT changed();
}

void SelectedItems::clear() {
  items_.clear();
  set_.clear();
  Q_EMIT changed();
}

void SelectedItems::selectAll(const QList<EntryPtr>& entries) {
  items_.clear();
  set_.clear();
  items_.reserve(entries.size());
  set_.reserve(static_cast<std::size_t>(entries.size()));
  for (const auto& e : entries) {
    if (e && set_.insert(e.get()).second) items_.append(e);
  }
  Q_EMIT changed();
}

bool SelectedItems::valid() const {
  return std::any_of(items_.begin(), items_.end(), [](const EntryPtr& e) { return !e->isDrive(); });
}

}  // namespace tellmora::models
