/*
 * Checks the file listing model without a window or core: sorting, reading a listing from JSON,
 * the path rules of both systems, and the selection. Sorting is first held against short tables
 * written by hand, then against a slow but simple reference sort over random listings. Path
 * functions take a flag for the Windows rules, so many cases run the same text under both. Entries
 * are shared pointers and are compared by identity, which lets a test tell apart two entries that
 * look the same.
 */
#include "models/file_model.h"
#include "utils/path_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace tellmora::models {
namespace {

using utils::PathUtil;

// Types up to 3 sort with the directories: the tests use 1 for a directory, 3 for a drive and 4
// for a file. The path stays empty until FileDirectory::format fills it.
EntryPtr entry(int type, const char* name, qint64 size = 0, qint64 modified = 0) {
  auto e = std::make_shared<Entry>();
  e->entryType = type;
  e->name = QString::fromUtf8(name);
  e->size = size;
  e->modifiedTime = modified;
  return e;
}

QStringList texts(const std::vector<const char*>& list) {
  QStringList out;
  for (const char* t : list) out.append(QString::fromUtf8(t));
  return out;
}

QStringList names(const QList<EntryPtr>& list) {
  QStringList out;
  for (const auto& e : list) out.append(e->name);
  return out;
}

// Returns new entries at each call, in an order that none of the tested sorts gives, so a sort
// that does nothing would fail.
QList<EntryPtr> listing() {
  return {entry(4, "b.txt", 10, 50), entry(1, "Zeta", 0, 10), entry(4, "A.md", 300, 40),
          entry(1, "alpha", 0, 60), entry(4, "c.gz", 20, 30)};
}

// Names compare without case, so alpha comes before Zeta. For name, type and size, descending
// reverses the directories and the files separately and directories stay on top; for modified the
// whole list is reversed.
TEST(FileSort, EachKeyBothWays) {
  struct Case {
    SortBy key;
    bool ascending;
    std::vector<const char*> expected;
  };
  const std::vector<Case> cases = {
      {SortBy::name, true, {"alpha", "Zeta", "A.md", "b.txt", "c.gz"}},
      {SortBy::name, false, {"Zeta", "alpha", "c.gz", "b.txt", "A.md"}},
      {SortBy::type, true, {"alpha", "Zeta", "c.gz", "A.md", "b.txt"}},
      {SortBy::type, false, {"Zeta", "alpha", "b.txt", "A.md", "c.gz"}},
      // Largest file first; directories by name.
      {SortBy::size, true, {"alpha", "Zeta", "A.md", "c.gz", "b.txt"}},
      {SortBy::size, false, {"Zeta", "alpha", "b.txt", "c.gz", "A.md"}},
      // Newest first, directories and files mixed.
      {SortBy::modified, true, {"alpha", "b.txt", "A.md", "c.gz", "Zeta"}},
      {SortBy::modified, false, {"Zeta", "c.gz", "A.md", "b.txt", "alpha"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names(sortEntries(listing(), c.key, c.ascending)), texts(c.expected))
        << static_cast<int>(c.key) << " ascending " << c.ascending;
  }
}

// A repeated name sorts at its newest record's place, its records by index;
// equal times keep their order, and the extreme times do not wrap.
TEST(FileSort, ModifiedGroupsARepeatedNameAtItsNewestRecord) {
  const auto x0 = entry(4, "x", 0, 5);
  const auto y = entry(4, "y", 0, 9);
  const auto x2 = entry(4, "x", 0, 9);
  const auto z = entry(4, "z", 0, 5);
  const auto oldest = entry(4, "w", 0, std::numeric_limits<qint64>::min());
  const auto newest = entry(4, "v", 0, std::numeric_limits<qint64>::max());
  const QList<EntryPtr> list = {x0, y, oldest, x2, z, newest};
  const QList<EntryPtr> expected = {newest, y, x0, x2, z, oldest};
  EXPECT_EQ(sortEntries(list, SortBy::modified, true), expected);
  // Descending is the exact mirror, so x2 now comes before x0 and equal times turn round too.
  QList<EntryPtr> reversed = expected;
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(sortEntries(list, SortBy::modified, false), reversed);
}

// The order a plain stable sort gives: directories and drives by lower-case
// name then files by the key (largest size first), or newest first with each
// repeated name at its newest record; descending reverses.
QList<EntryPtr> referenceSort(const QList<EntryPtr>& list, SortBy key, bool ascending) {
  QList<EntryPtr> out;
  if (key == SortBy::modified) {
    QList<EntryPtr> newest = list;
    // Stable, so entries with equal times stay in list order. This decides which name is placed
    // first among equals.
    std::stable_sort(newest.begin(), newest.end(), [](const auto& a, const auto& b) {
      return a->modifiedTime > b->modifiedTime;
    });
    for (const auto& first : newest) {
      // The first time a name is met is at its newest record, and the loop below then adds its
      // other records too, so later meetings are skipped.
      if (std::any_of(out.begin(), out.end(),
                      [&](const auto& e) { return e->name == first->name; }))
        continue;
      // Walks the original list, not the sorted one, so that the records of one name come out by
      // index.
      for (const auto& e : list) {
        if (e->name == first->name) out.append(e);
      }
    }
    if (!ascending) std::reverse(out.begin(), out.end());
    return out;
  }
  // Directories go first and are reversed on their own, so descending order never moves files
  // above them.
  for (const bool dirs : {true, false}) {
    QList<EntryPtr> group;
    for (const auto& e : list) {
      if ((e->entryType <= 3) == dirs) group.append(e);
    }
    std::stable_sort(group.begin(), group.end(), [&](const auto& a, const auto& b) {
      // Directories use the name whatever the key is, since their size and type say nothing useful
      // for sorting.
      if (dirs || key == SortBy::name) return a->name.toLower() < b->name.toLower();
      if (key == SortBy::type) return fileTypeText(a->name) < fileTypeText(b->name);
      return a->size > b->size;
    });
    // Reversing after a stable sort also turns equal entries round, so in descending order the
    // later of two equals comes first.
    if (!ascending) std::reverse(group.begin(), group.end());
    out += group;
  }
  return out;
}

// Larger listings with repeated names, sizes and times, over narrow and
// wide ranges of numbers, sort as the plain stable sort does.
TEST(FileSort, LargeListingsSortAsAPlainStableSort) {
  struct Case {
    qint64 lowest;
    qint64 step;
    int values;  // numbers drawn: lowest + step * [0, values); 0: any number
    int names;   // name stems drawn from
  };
  // With one value all sizes and times are equal, so ties alone decide. A million stems make
  // repeated names rare, while 400 make them common. The case from -3'000'000'000 runs up to
  // 4'000'000'000, so it crosses zero and leaves the 32-bit range. The last case draws from all 64
  // bits, negative numbers included.
  const std::vector<Case> cases = {{0, 1, 1, 400},
                                   {1'600'000'000, 1, 5'000, 400},
                                   {1'600'000'000, 1, 5'000, 1'000'000},
                                   {0, 1'000'000, 4'000, 400},
                                   {-3'000'000'000, 1'000'000'000, 8, 400},
                                   {0, 1, 0, 400}};
  // The seed is fixed, so a failing listing comes back on the next run.
  std::mt19937_64 rng(5);
  for (const auto& c : cases) {
    QList<EntryPtr> list;
    for (int i = 0; i < 600; ++i) {
      const auto number = [&] {
        return c.values ? c.lowest + c.step * static_cast<qint64>(rng() % c.values)
                        : static_cast<qint64>(rng());
      };
      // Upper-case and lower-case endings are mixed so that the type key has to fold case.
      const QByteArray name = "f" + QByteArray::number(static_cast<int>(rng() % c.names)) +
                              (rng() % 2 ? ".TXT" : ".bin");
      // About one entry in five is a directory, so both groups are filled.
      list.append(entry(rng() % 5 == 0 ? 1 : 4, name.constData(), number(), number()));
    }
    for (const SortBy key : {SortBy::name, SortBy::type, SortBy::size, SortBy::modified}) {
      for (const bool ascending : {true, false}) {
        EXPECT_EQ(sortEntries(list, key, ascending), referenceSort(list, key, ascending))
            << c.values << " numbers from " << c.lowest << " by " << c.step << ", " << c.names
            << " names, key " << static_cast<int>(key) << " ascending " << ascending;
      }
    }
  }
}

// The drives share a size and a time, so a sort that groups or merges equal entries could lose
// one. Only presence is checked, not order.
TEST(FileSort, DriveListKeepsEveryDriveAndEntriesKeepIdentity) {
  const QList<EntryPtr> drives = {entry(3, "D:"), entry(3, "C:"), entry(3, "E:")};
  for (const SortBy key : {SortBy::name, SortBy::type, SortBy::modified, SortBy::size}) {
    const auto sorted = sortEntries(drives, key, false);
    ASSERT_EQ(sorted.size(), 3);
    for (const auto& d : drives) EXPECT_TRUE(sorted.contains(d));
  }
}

// The type is the text after the last dot in lower case. Without a dot it is the whole name, and a
// leading dot counts as any other, so ".profile" gives "profile".
TEST(FileSort, TypeTexts) {
  EXPECT_EQ(fileTypeText(QStringLiteral("Archive.TAR.GZ")), QStringLiteral("gz"));
  EXPECT_EQ(fileTypeText(QStringLiteral("Makefile")), QStringLiteral("makefile"));
  EXPECT_EQ(fileTypeText(QStringLiteral(".profile")), QStringLiteral("profile"));
}

TEST(FileDirectoryRead, ReadsFormatsAndRefusesMissingOrMistypedKeys) {
  auto dir = FileDirectory::fromJsonText(QStringLiteral(
      R"({"id":0,"path":"/home/u","entries":[{"entry_type":4,"modified_time":5,"name":"b","size":3},)"
      R"({"entry_type":1,"modified_time":6,"name":"a","size":0}]})"));
  // The JSON carries names without paths; format joins each name to the directory's path and
  // sorts, which puts a before b.
  dir.format(false, SortBy::name);
  // Stops here on a short list, as the index reads below would go out of range.
  ASSERT_EQ(dir.entries.size(), 2);
  EXPECT_EQ(dir.entries[0]->path, QStringLiteral("/home/u/a"));
  EXPECT_EQ(dir.entries[1]->path, QStringLiteral("/home/u/b"));
  EXPECT_EQ(dir.entries[1]->size, 3);

  // Nothing is converted or filled in: a number given as text, a missing size and the real 4.0 for
  // a whole number are all errors. Text that is not JSON at all gives the same exception, so a
  // caller needs one handler.
  const char* bad[] = {
      R"({"id":0,"path":"/"})",
      R"({"id":"0","path":"/","entries":[]})",
      R"({"id":0,"path":1,"entries":[]})",
      R"({"id":0,"path":"/","entries":[{"entry_type":4,"modified_time":5,"name":"b"}]})",
      R"({"id":0,"path":"/","entries":[{"entry_type":4.0,"modified_time":5,"name":"b","size":1}]})",
      R"({"id":0,"path":"/","entries":{}})",
      "not json",
      "[]",
  };
  for (const char* text : bad) {
    EXPECT_THROW(FileDirectory::fromJsonText(QString::fromUtf8(text)), FileFormatError) << text;
  }
}

// The drive list has the path "/" even on Windows. Joining must keep that slash and give "/C:",
// not add a backslash or replace the path.
TEST(FileDirectoryRead, WindowsDriveListJoinsToDrives) {
  FileDirectory dir;
  dir.path = QStringLiteral("/");
  dir.entries = {entry(3, "C:"), entry(3, "D:")};
  dir.format(true);
  EXPECT_EQ(dir.entries[0]->path, QStringLiteral("/C:"));
  EXPECT_EQ(dir.entries[1]->path, QStringLiteral("/D:"));
}

TEST(PathRules, ValidName) {
  struct Case {
    const char* name;
    bool posix;
    bool windows;
  };
  // Colon, question mark and backslash are ordinary characters in a POSIX name but not in a
  // Windows one. Three dots are a name on both, unlike one or two.
  const std::vector<Case> cases = {
      {"", false, false},   {".", false, false},    {"..", false, false},
      {"a:b", true, false}, {"a/b", false, false},  {"a\\b", true, false},
      {"x?", true, false},  {"ok.txt", true, true}, {"...", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathUtil::validName(QString::fromUtf8(c.name), false), c.posix) << c.name;
    EXPECT_EQ(PathUtil::validName(QString::fromUtf8(c.name), true), c.windows) << c.name;
  }
  // Built from a QChar because a C string in the table would end at the NUL and test the empty
  // name instead.
  EXPECT_FALSE(PathUtil::validName(QString(QChar(0)), false));
}

TEST(PathRules, JoinSplitDirname) {
  struct Case {
    const char* path;
    bool windows;
    std::vector<const char*> split;
    const char* dirname;
  };
  // The root is a component of its own and keeps its separator, so "C:\x" splits into "C:\" and
  // "x". The parent of a root is that root, which ends an upward walk, and the parent of a bare
  // name is ".".
  const std::vector<Case> cases = {
      {"C:\\", true, {"C:\\"}, "C:\\"},
      {"C:\\x\\y", true, {"C:\\", "x", "y"}, "C:\\x"},
      {"C:\\x", true, {"C:\\", "x"}, "C:\\"},
      {"/", false, {"/"}, "/"},
      {"/a/b", false, {"/", "a", "b"}, "/a"},
      {"/a", false, {"/", "a"}, "/"},
      {"a", false, {"a"}, "."},
      {"a", true, {"a"}, "."},
  };
  for (const auto& c : cases) {
    const QString path = QString::fromUtf8(c.path);
    EXPECT_EQ(PathUtil::split(path, c.windows), texts(c.split)) << c.path;
    EXPECT_EQ(PathUtil::dirname(path, c.windows), QString::fromUtf8(c.dirname)) << c.path;
  }
  // A root already ends in a separator, so none is added; the next case shows one being added.
  EXPECT_EQ(PathUtil::join(QStringLiteral("C:\\"), QStringLiteral("x"), true),
            QStringLiteral("C:\\x"));
  EXPECT_EQ(PathUtil::join(QStringLiteral("C:\\x"), QStringLiteral("y"), true),
            QStringLiteral("C:\\x\\y"));
  EXPECT_EQ(PathUtil::join(QStringLiteral("/"), QStringLiteral("a"), false), QStringLiteral("/a"));
  EXPECT_EQ(PathUtil::join(QStringLiteral("/a/b"), QStringLiteral("c"), false),
            QStringLiteral("/a/b/c"));
  EXPECT_EQ(PathUtil::join(QStringLiteral("a"), QStringLiteral("b"), false), QStringLiteral("a/b"));
  // An absolute second part replaces the first altogether, so an unchecked name with a leading
  // slash would leave the directory.
  EXPECT_EQ(PathUtil::join(QStringLiteral("/a"), QStringLiteral("/b"), false),
            QStringLiteral("/b"));
  // A bare drive is its root, not a drive-relative path.
  EXPECT_EQ(PathUtil::join(QStringLiteral("C:"), QStringLiteral("Documents"), true),
            QStringLiteral("C:\\Documents"));
  // A part that starts with a backslash but names no drive stays on the drive of the first part,
  // unlike the POSIX case above.
  EXPECT_EQ(PathUtil::join(QStringLiteral("C:"), QStringLiteral("\\x"), true),
            QStringLiteral("C:\\x"));
}

// Names sent to the other side: one component under both sides' rules.
TEST(PathRules, TransferNamesStayOneComponent) {
  struct Case {
    const char* name;
    bool fromWindows;
    bool toWindows;
    const char* refusal;  // "" when sent
  };
  const std::vector<Case> cases = {
      {"a.txt", false, true, ""},
      {"a\\..\\..\\escape.txt", false, true, "a path separator"},
      {"a\\b", false, false, ""},  // a plain POSIX name between POSIX sides
      {"a\\b", true, false, "a path separator"},
      {"C:\\Documents\\planted.txt", false, true, "a path separator"},
      {"c:d.txt", false, true, "a drive prefix"},
      {"c:d.txt", false, false, ""},
      {"a/b", false, false, "a path separator"},
      {"..", false, false, "a \".\" or \"..\" name"},
      {".", true, true, "a \".\" or \"..\" name"},
      {"...", false, true, ""},
      {"", false, false, "an empty name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathUtil::transferNameRefusal(QString::fromUtf8(c.name), c.fromWindows, c.toWindows),
              QString::fromUtf8(c.refusal))
        << c.name << " " << c.fromWindows << c.toWindows;
  }
  // Joined from pieces so that the NUL sits inside the name and the "b" after it is kept.
  const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
  EXPECT_EQ(PathUtil::transferNameRefusal(withNul, false, false),
            QStringLiteral("a NUL character"));
}

TEST(PathRules, WindowsPathsToOpen) {
  // Openable are the empty path, "/" for the drive list, a drive with or without its root, and a
  // network path that has both server and share.
  for (const char* path :
       {"", "/", "C:\\", "c:\\x", "D:", "\\\\server\\share", "\\\\server\\share\\d"}) {
    EXPECT_TRUE(PathUtil::openableOnWindows(QString::fromUtf8(path))) << path;
  }
  // These fall short by one part each: no drive letter, a digit as the drive, a relative name, a
  // server without a share, or an empty server name.
  for (const char* path : {"\\", "\\\\", ":\\", "1:\\", "Documents", "\\\\server", "\\\\\\x\\y"}) {
    EXPECT_FALSE(PathUtil::openableOnWindows(QString::fromUtf8(path))) << path;
  }
}

TEST(PathRules, OtherSidePathStaysBelowTheDestination) {
  // Takes the part below the source directory, "docs/empty", and rebuilds it under the target with
  // that side's separator.
  EXPECT_EQ(
      PathUtil::getOtherSidePath(QStringLiteral("/home/a"), QStringLiteral("/home/a/docs/empty"),
                                 false, QStringLiteral("D:\\in"), true),
      QStringLiteral("D:\\in\\docs\\empty"));
  // Windows paths compare without case, so "c:\SRC" counts as the source "C:\src".
  EXPECT_EQ(PathUtil::getOtherSidePath(QStringLiteral("C:\\src"), QStringLiteral("c:\\SRC\\x"),
                                       true, QStringLiteral("/dst"), false),
            QStringLiteral("/dst/x"));
  // A plain prefix test is not enough: "/home/a/../b" begins with the source path yet ends at
  // /home/b, and "/home/a/x/../../y" ends at /home/y. The others are a sibling, the parent and a
  // relative path. Refusal is nullopt, which callers must check before use.
  const char* refused[] = {"/home/b/x", "/home/a/../b", "/home/a/x/../../y", "/home", "docs/empty"};
  for (const char* path : refused) {
    EXPECT_EQ(PathUtil::getOtherSidePath(QStringLiteral("/home/a"), QString::fromUtf8(path), false,
                                         QStringLiteral("D:\\in"), true),
              std::nullopt)
        << path;
  }
  // A POSIX name holding a backslash would be split into components on Windows.
  EXPECT_EQ(PathUtil::getOtherSidePath(QStringLiteral("/s"), QStringLiteral("/s/..\\..\\x"), false,
                                       QStringLiteral("D:\\in"), true),
            std::nullopt);
}

// A drive cannot be added one by one, but selectAll takes it. valid is then false for drives alone
// or for nothing, and true once a file is among them.
TEST(Selection, DrivesAndIdentity) {
  SelectedItems sel(true);
  const auto drive = entry(3, "C:");
  const auto file = entry(4, "f");
  sel.add(drive);
  EXPECT_TRUE(sel.items().isEmpty());
  sel.add(file);
  sel.add(file);
  EXPECT_EQ(sel.items().size(), 1);
  // An equal-looking entry is another entry.
  sel.add(entry(4, "f"));
  EXPECT_EQ(sel.items().size(), 2);
  // selectAll replaces the selection: the two files from before are gone and just the drive is
  // left.
  sel.selectAll({drive});
  EXPECT_EQ(sel.items().size(), 1);
  EXPECT_TRUE(sel.contains(drive));
  EXPECT_FALSE(sel.valid());
  sel.selectAll({drive, file});
  EXPECT_TRUE(sel.valid());
  // Taking the file out leaves the drive alone again, so valid turns false although the selection
  // is not empty.
  sel.remove(file);
  EXPECT_FALSE(sel.contains(file));
  EXPECT_FALSE(sel.valid());
  sel.clear();
  EXPECT_FALSE(sel.valid());
}

// Random adds and removals against a plain set: removals in the middle of a
// probe run must keep every later member findable.
TEST(Selection, ManyAddsAndRemovalsMatchAPlainSet) {
  std::mt19937 rng(3);
  // The pool owns the entries for the whole test, so the raw pointers in the expected set stay
  // good.
  std::vector<EntryPtr> pool;
  for (int i = 0; i < 3000; ++i) pool.push_back(entry(4, "f"));
  SelectedItems sel(true);
  std::set<const Entry*> expected;
  for (int step = 0; step < 20000; ++step) {
    const EntryPtr& e = pool[rng() % pool.size()];
    // About one step in three removes. Entries are drawn at random, so some adds repeat a member
    // and some removals name an absent one; both must change nothing, as in the set.
    if (rng() % 3 == 0) {
      sel.remove(e);
      expected.erase(e.get());
    } else {
      sel.add(e);
      expected.insert(e.get());
    }
  }
  // The sizes are compared first, then membership over the whole pool, so a lost member, a
  // leftover or a duplicate would show.
  ASSERT_EQ(static_cast<std::size_t>(sel.items().size()), expected.size());
  for (const auto& e : pool) EXPECT_EQ(sel.contains(e), expected.count(e.get()) > 0);
  // A list holding an entry twice is taken once.
  sel.selectAll({pool[0], pool[1], pool[0]});
  // The first place of each entry is kept, so the order is that of the list passed in.
  EXPECT_EQ(sel.items(), (QList<EntryPtr>{pool[0], pool[1]}));
}

}  // namespace
}  // namespace tellmora::models
