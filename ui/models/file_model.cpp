#include "models/file_model.h"

#include "json/reader.h"
#include "utils/path_util.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <bit>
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
  throw FileFormatError(std::string("field `") + key +
                        "`: " + zel::json::invalid_type(zel::json::describe(value), "an integer"));
}

QString requiredString(const Value& map, const char* key) {
  const Value& value = required(map, key);
  if (!value.is_string())
    throw FileFormatError(std::string("field `") + key +
                          "`: " + zel::json::invalid_type(zel::json::describe(value), "a string"));
  return QString::fromStdString(value.as_string());
}

// Where each entry of a list goes in its sorted form: position[i] for entry i.
using Positions = std::vector<std::uint32_t>;

// An order-keeping map of a signed number onto an unsigned one.
constexpr std::uint64_t unsignedKey(qint64 v) {
  return static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63);
}

// Words of a key below 2^keyBits (at most 2^32) in the high half and its
// index in the low half, put in order a digit at a time: ascending keys,
// equal ones in index order (each pass is stable).
void sortPacked(std::vector<std::uint64_t>& words, int keyBits) {
  constexpr int kDigitBits = 11;
  constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
  std::vector<std::uint64_t> spare(words.size());
  for (int shift = 32; shift < 32 + keyBits; shift += kDigitBits) {
    std::array<std::uint32_t, kDigits> next{};
    for (const std::uint64_t word : words) ++next[(word >> shift) & (kDigits - 1)];
    std::uint32_t sum = 0;
    for (std::uint32_t& n : next) sum += std::exchange(n, sum);
    for (const std::uint64_t word : words) spare[next[(word >> shift) & (kDigits - 1)]++] = word;
    words.swap(spare);
  }
}

// The indices of `keys` in ascending key order, equal keys in index order.
// Keys within 2^32 of each other go through sortPacked; wider ones are
// sorted as (key, index) pairs. `keys` is used as scratch space.
std::vector<std::uint32_t> orderByKey(std::vector<std::uint64_t>& keys) {
  const std::size_t count = keys.size();
  std::vector<std::uint32_t> order(count);
  if (count == 0) return order;
  const auto [lowest, highest] = std::minmax_element(keys.begin(), keys.end());
  const std::uint64_t base = *lowest;
  const int bits = std::bit_width(*highest - base);
  if (bits > 32) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs(count);
    for (std::size_t i = 0; i < count; ++i) pairs[i] = {keys[i], static_cast<std::uint32_t>(i)};
    std::sort(pairs.begin(), pairs.end());
    for (std::size_t k = 0; k < count; ++k) order[k] = pairs[k].second;
    return order;
  }
  for (std::size_t i = 0; i < count; ++i) keys[i] = (keys[i] - base) << 32 | i;
  sortPacked(keys, bits);
  for (std::size_t k = 0; k < count; ++k) order[k] = static_cast<std::uint32_t>(keys[k]);
  return order;
}

// The indices of the records in ascending text order, equal texts in index order.
std::vector<std::uint32_t> orderByText(std::vector<std::pair<QString, std::uint32_t>>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint32_t> order(records.size());
  for (std::size_t k = 0; k < records.size(); ++k) order[k] = records[k].second;
  return order;
}

// The ordered entries take [offset, offset + size); descending reverses them.
void place(const std::vector<std::uint32_t>& order, std::size_t offset, bool ascending,
           Positions& position) {
  const std::size_t count = order.size();
  for (std::size_t k = 0; k < count; ++k) {
    position[order[k]] = static_cast<std::uint32_t>(offset + (ascending ? k : count - 1 - k));
  }
}

// The entries at their positions. They are copied in the list's own order,
// so each entry's use count is touched in memory order (the writes land
// anywhere but nothing waits on them): copying in sorted order would visit
// the counts at random, which costs more than the sort on a large listing.
QList<EntryPtr> placed(const QList<EntryPtr>& entries, const Positions& position) {
  QList<EntryPtr> out(entries.size());
  EntryPtr* to = out.data();
  const EntryPtr* from = entries.constData();
  for (std::size_t i = 0; i < position.size(); ++i) to[position[i]] = from[i];
  return out;
}

// Directories and drives by name, then files by `fileKey`; each group keeps
// the order of equal keys, and descending reverses each group.
template <class KeyOf>
QList<EntryPtr> sortInGroups(const QList<EntryPtr>& entries, KeyOf fileKey, bool ascending) {
  using Key = std::invoke_result_t<KeyOf, const Entry&>;
  const auto count = static_cast<std::size_t>(entries.size());
  std::vector<std::pair<QString, std::uint32_t>> dirs;
  std::vector<std::uint32_t> fileIndex;
  fileIndex.reserve(count);
  std::vector<Key> fileKeys;
  fileKeys.reserve(count);
  // One pass reads both groups' keys.
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& e = *entries[static_cast<qsizetype>(i)];
    if (e.entryType <= 3) {
      dirs.emplace_back(e.name.toLower(), static_cast<std::uint32_t>(i));
    } else {
      fileIndex.push_back(static_cast<std::uint32_t>(i));
      fileKeys.push_back(fileKey(e));
    }
  }
  Positions position(count);
  place(orderByText(dirs), 0, ascending, position);
  std::vector<std::uint32_t> files;
  if constexpr (std::is_same_v<Key, QString>) {
    std::vector<std::pair<QString, std::uint32_t>> records(fileKeys.size());
    for (std::size_t k = 0; k < fileKeys.size(); ++k)
      records[k] = {std::move(fileKeys[k]), fileIndex[k]};
    files = orderByText(records);
  } else {
    files = orderByKey(fileKeys);
    for (std::uint32_t& k : files) k = fileIndex[k];
  }
  place(files, dirs.size(), ascending, position);
  return placed(entries, position);
}

QList<EntryPtr> sortByModified(const QList<EntryPtr>& entries, bool ascending) {
  const auto count = static_cast<std::size_t>(entries.size());
  const EntryPtr* list = entries.constData();
  // Newest first: the times mapped so that the newest is the smallest.
  std::vector<std::uint64_t> newestFirst(count);
  for (std::size_t i = 0; i < count; ++i) newestFirst[i] = ~unsignedKey(list[i]->modifiedTime);

  // A name met before: firstOf[i] is the index of the name's first record;
  // left empty while every name is new. Equal names have equal hashes: the
  // records sorted by hash (then index) put them side by side, and only
  // records sharing a hash have their names compared.
  std::vector<std::uint32_t> firstOf;
  {
    std::vector<std::uint64_t> byHash(count);
    for (std::size_t i = 0; i < count; ++i) {
      byHash[i] =
          static_cast<std::uint64_t>(static_cast<std::uint32_t>(qHash(list[i]->name))) << 32 | i;
    }
    sortPacked(byHash, 32);
    std::vector<std::uint32_t> names;  // the distinct names of one hash, by their first record
    for (std::size_t run = 0, end = 0; run < count; run = end) {
      const std::uint64_t hash = byHash[run] >> 32;
      for (end = run + 1; end < count && byHash[end] >> 32 == hash; ++end) {
      }
      if (end - run == 1) continue;
      names.clear();
      for (std::size_t k = run; k < end; ++k) {
        const auto i = static_cast<std::uint32_t>(byHash[k]);
        const auto same = std::find_if(names.begin(), names.end(), [&](std::uint32_t first) {
          return list[first]->name == list[i]->name;
        });
        if (same == names.end()) {
          names.push_back(i);
          continue;
        }
        if (firstOf.empty()) {
          firstOf.resize(count);
          std::iota(firstOf.begin(), firstOf.end(), std::uint32_t{0});
        }
        firstOf[i] = *same;
      }
    }
  }

  const std::vector<std::uint32_t> order = orderByKey(newestFirst);
  Positions position(count);
  if (firstOf.empty()) {
    place(order, 0, ascending, position);
  } else {
    // A name's records all take the place of its newest one, in index order.
    std::vector<std::uint32_t> size(count, 0);
    for (const std::uint32_t first : firstOf) ++size[first];
    std::vector<std::uint32_t> start(count);
    std::uint32_t at = 0;
    for (const std::uint32_t i : order) {
      const std::uint32_t first = firstOf[i];
      if (size[first] == 0) continue;  // its name is placed already
      start[first] = at;
      at += std::exchange(size[first], 0);
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t p = start[firstOf[i]]++;
      position[i] = static_cast<std::uint32_t>(ascending ? p : count - 1 - p);
    }
  }
  return placed(entries, position);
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
    throw FileFormatError("field `entries`: " +
                          zel::json::invalid_type(zel::json::describe(list), "a sequence"));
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
  switch (sortBy) {
    case SortBy::modified:
      return sortByModified(entries, ascending);
    // Largest first: the sizes mapped so that the largest is the smallest.
    case SortBy::size:
      return sortInGroups(
          entries, [](const Entry& e) { return ~unsignedKey(e.size); }, ascending);
    case SortBy::type:
      return sortInGroups(
          entries, [](const Entry& e) { return fileTypeText(e.name); }, ascending);
    case SortBy::name:
      break;
  }
  return sortInGroups(
      entries, [](const Entry& e) { return e.name.toLower(); }, ascending);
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
  std::vector<const Entry*> old =
      std::exchange(slots_, std::vector<const Entry*>(capacity, nullptr));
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
