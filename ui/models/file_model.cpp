#include "models/file_model.h"

#include "json/reader.h"
#include "utils/path_util.h"

#include <QHash>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <type_traits>
#include <utility>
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

// Directories and drives, then files, each group in the order of a key
// computed once per entry; equal keys keep their order, and descending is
// that order reversed. One pass over the entries reads both groups' keys.
//
// The entries come from `source`, a copy of the list in its own order: the
// copy touches each entry's use count in memory order, and the sorted list
// is then filled by moves. Copying in sorted order would visit the counts
// at random, which costs more than the sort itself on a large listing.
template <class Key, class Less>
void appendSorted(std::vector<std::pair<Key, std::uint32_t>>& records, Less less, bool ascending,
                  std::vector<EntryPtr>& source, QList<EntryPtr>& out) {
  if constexpr (std::is_integral_v<Key>) {
    // Equal numbers by index: the stable order, from the faster plain sort.
    std::sort(records.begin(), records.end(), [&](const auto& a, const auto& b) {
      return less(a.first, b.first) || (a.first == b.first && a.second < b.second);
    });
  } else {
    std::stable_sort(records.begin(), records.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
  }
  if (ascending) {
    for (const auto& r : records) out.append(std::move(source[r.second]));
  } else {
    for (auto r = records.rbegin(); r != records.rend(); ++r) out.append(std::move(source[r->second]));
  }
}

template <class Key, class KeyOf, class Less>
void appendGroups(KeyOf fileKey, Less fileLess, bool ascending, std::vector<EntryPtr>& source, QList<EntryPtr>& out) {
  std::vector<std::pair<QString, std::uint32_t>> dirs;
  std::vector<std::pair<Key, std::uint32_t>> files;
  files.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    const Entry& e = *source[i];
    if (e.entryType <= 3) {
      dirs.emplace_back(e.name.toLower(), static_cast<std::uint32_t>(i));
    } else {
      files.emplace_back(fileKey(e), static_cast<std::uint32_t>(i));
    }
  }
  appendSorted(dirs, std::less<QString>(), ascending, source, out);
  appendSorted(files, fileLess, ascending, source, out);
}

std::vector<EntryPtr> inOrder(const QList<EntryPtr>& entries) { return {entries.begin(), entries.end()}; }

QList<EntryPtr> sortByModified(const QList<EntryPtr>& entries, bool ascending) {
  // Newest first, equal times by index: one sort of plain (key, index) pairs.
  const auto count = static_cast<std::size_t>(entries.size());
  std::vector<std::pair<qint64, std::uint32_t>> newestFirst(count);
  for (std::size_t i = 0; i < count; ++i) newestFirst[i] = {~entries[static_cast<qsizetype>(i)]->modifiedTime, static_cast<std::uint32_t>(i)};
  std::sort(newestFirst.begin(), newestFirst.end());

  // Each name takes the position of its first record in that order. A flat
  // table of positions keyed by the name's hash: no allocation per name.
  std::vector<std::size_t> hashes(count);
  for (std::size_t i = 0; i < count; ++i) hashes[i] = qHash(entries[static_cast<qsizetype>(i)]->name);
  std::size_t capacity = 16;
  while (capacity < 2 * count) capacity *= 2;
  const std::size_t mask = capacity - 1;
  std::vector<std::uint32_t> slots(capacity, 0);  // position + 1; 0: free
  std::vector<std::uint32_t> keys(count);
  bool repeated = false;
  for (std::size_t pos = 0; pos < count; ++pos) {
    const std::uint32_t i = newestFirst[pos].second;
    const std::size_t hash = hashes[i];
    std::size_t slot = hash & mask;
    std::uint32_t key = static_cast<std::uint32_t>(pos);
    for (; slots[slot] != 0; slot = (slot + 1) & mask) {
      const std::uint32_t seen = newestFirst[slots[slot] - 1].second;
      if (hashes[seen] == hash && entries[seen]->name == entries[i]->name) {
        key = slots[slot] - 1;
        repeated = true;
        break;
      }
    }
    if (key == pos) slots[slot] = static_cast<std::uint32_t>(pos + 1);
    keys[i] = key;
  }

  std::vector<EntryPtr> source = inOrder(entries);  // see appendSorted
  QList<EntryPtr> out;
  out.reserve(entries.size());
  if (!repeated) {
    // Every name is its own first record: the keys are the positions.
    for (const auto& [time, i] : newestFirst) out.append(std::move(source[i]));
  } else {
    // The keys are positions, so a counting sort orders them, stable by index.
    std::vector<std::uint32_t> next(count + 1, 0);
    for (const std::uint32_t key : keys) ++next[key + 1];
    std::partial_sum(next.begin(), next.end(), next.begin());
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[next[keys[i]]++] = static_cast<std::uint32_t>(i);
    for (const std::uint32_t i : order) out.append(std::move(source[i]));
  }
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
  for (const auto& entry : entries) {
    // A drive of a Windows side is "/C:", which openDirectory reads as "C:\".
    if (isWindows && entry->isDrive()) {
      entry->path = QLatin1Char('/') + entry->name;
    } else {
      entry->path = utils::PathUtil::join(path, entry->name, isWindows);
    }
  }
  if (sort) changeSortStyle(*sort);
}

QString fileTypeText(const QString& name) {
  const QString lower = name.toLower();
  const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? lower : lower.mid(dot + 1);
}

QList<EntryPtr> sortEntries(const QList<EntryPtr>& entries, SortBy sortBy, bool ascending) {
  if (sortBy == SortBy::modified) return sortByModified(entries, ascending);
  std::vector<EntryPtr> source = inOrder(entries);
  QList<EntryPtr> out;
  out.reserve(entries.size());
  if (sortBy == SortBy::size) {
    appendGroups<qint64>([](const Entry& e) { return e.size; }, std::greater<qint64>(), ascending, source, out);
  } else if (sortBy == SortBy::type) {
    appendGroups<QString>([](const Entry& e) { return fileTypeText(e.name); }, std::less<QString>(), ascending, source,
                          out);
  } else {
    appendGroups<QString>([](const Entry& e) { return e.name.toLower(); }, std::less<QString>(), ascending, source, out);
  }
  return out;
}

namespace {

// Entries are heap blocks: the low bits carry nothing, so mix them in.
inline std::size_t homeSlot(const Entry* e, std::size_t mask) {
  auto h = reinterpret_cast<std::uintptr_t>(e);
  h ^= h >> 17;
  h *= 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(h >> 20) & mask;
}

}  // namespace

std::size_t EntrySet::slotOf(const Entry* e) const { return homeSlot(e, slots_.size() - 1); }

bool EntrySet::assign(const EntryPtr* entries, std::size_t count, bool refuseDrives) {
  std::size_t capacity = 16;
  while (capacity < 2 * count) capacity *= 2;
  slots_.assign(capacity, nullptr);
  size_ = 0;
  // One tight pass over plain pointers: a range of a whole listing goes here.
  const Entry** slots = slots_.data();
  const std::size_t mask = capacity - 1;
  bool unique = true;
  for (std::size_t k = 0; k < count; ++k) {
    const Entry* e = entries[k].get();
    // The drive test rides on this pass: the entries are read only once.
    if (!e || (refuseDrives && e->isDrive())) {
      unique = false;
      continue;
    }
    std::size_t i = homeSlot(e, mask);
    while (slots[i] && slots[i] != e) i = (i + 1) & mask;
    if (slots[i]) {
      unique = false;
      continue;
    }
    slots[i] = e;
    ++size_;
  }
  return unique;
}

bool EntrySet::contains(const Entry* e) const {
  if (slots_.empty() || !e) return false;
  for (std::size_t i = slotOf(e);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == e) return true;
    if (!slots_[i]) return false;
  }
}

void EntrySet::reserve(std::size_t count) {
  std::size_t capacity = 16;
  while (capacity < 2 * count) capacity *= 2;
  if (capacity <= slots_.size()) return;
  std::vector<const Entry*> old = std::exchange(slots_, std::vector<const Entry*>(capacity, nullptr));
  size_ = 0;
  for (const Entry* e : old) {
    if (e) insert(e);
  }
}

bool EntrySet::insert(const Entry* e) {
  if (!e) return false;
  if (2 * (size_ + 1) > slots_.size()) reserve(size_ + 1 + size_ / 2);
  std::size_t i = slotOf(e);
  for (; slots_[i]; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == e) return false;
  }
  slots_[i] = e;
  ++size_;
  return true;
}

void EntrySet::erase(const Entry* e) {
  if (slots_.empty() || !e) return;
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = slotOf(e);
  while (slots_[i] != e) {
    if (!slots_[i]) return;
    i = (i + 1) & mask;
  }
  // Backward shift: later members of the probe run move up into the gap.
  for (std::size_t j = (i + 1) & mask; slots_[j]; j = (j + 1) & mask) {
    const std::size_t home = slotOf(slots_[j]);
    // slots_[j] may fill the gap at i unless its home lies in (i, j].
    const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (!stays) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = nullptr;
  --size_;
}

void EntrySet::clear() {
  // A large table is let go rather than wiped at every click.
  if (slots_.size() > 1024) {
    slots_ = {};
  } else {
    std::fill(slots_.begin(), slots_.end(), nullptr);
  }
  size_ = 0;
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

void SelectedItems::selectAll(QList<EntryPtr> entries) { take(std::move(entries), false); }

void SelectedItems::selectRange(QList<EntryPtr> entries) { take(std::move(entries), true); }

void SelectedItems::take(QList<EntryPtr> entries, bool refuseDrives) {
  if (set_.assign(entries.constData(), static_cast<std::size_t>(entries.size()), refuseDrives)) {
    items_ = std::move(entries);
  } else {
    set_.clear();
    items_.clear();
    for (const auto& e : entries) {
      if (e && !(refuseDrives && e->isDrive()) && set_.insert(e.get())) items_.append(e);
    }
  }
  Q_EMIT changed();
}

void SelectedItems::keepIn(const QList<EntryPtr>& listing) {
  if (items_.isEmpty()) return;
  QHash<QString, qsizetype> wanted;
  wanted.reserve(items_.size());
  for (qsizetype i = 0; i < items_.size(); ++i) wanted.insert(items_[i]->path, i);
  QList<EntryPtr> kept(items_.size());
  for (const auto& e : listing) {
    if (const auto it = wanted.constFind(e->path); it != wanted.constEnd()) kept[*it] = e;
  }
  kept.removeIf([](const EntryPtr& e) { return !e; });
  if (kept == items_) return;
  take(std::move(kept), false);
}

bool SelectedItems::valid() const {
  return std::any_of(items_.begin(), items_.end(), [](const EntryPtr& e) { return !e->isDrive(); });
}

}  // namespace tellmora::models
