/*
 * Exercises the pane rules with plain values, without a window or an event loop. The helpers build
 * entries in memory, and the selection and type-ahead tests compare them by pointer, so an
 * expected entry has to come from the very list passed in. Tests of LocationState, ColumnWidths,
 * SelectedItems and ClickTracker run one object through a series of steps. There each expectation
 * depends on the steps before it, and moving a step changes the numbers that follow.
 */
#include "desktop/pages/file_manager_rules.h"

#include <gtest/gtest.h>

namespace tellmora::desktop {
namespace {

using models::Entry;
using models::EntryPtr;
using models::SelectedItems;
using models::SortBy;

// Each call makes a new object, so two entries of the same name are still different to rules that
// compare pointers. In these tests type 4 acts as a file with a size and type 3 as a drive.
EntryPtr entry(const char* name, int type = 4, qint64 modified = 0) {
  auto e = std::make_shared<Entry>();
  e->name = QString::fromUtf8(name);
  e->path = QStringLiteral("/d/") + e->name;
  e->entryType = type;
  e->modifiedTime = modified;
  return e;
}

QList<EntryPtr> entries(std::initializer_list<const char*> names) {
  QList<EntryPtr> out;
  for (const char* n : names) out.append(entry(n));
  return out;
}

QStringList namesOf(const SelectedItems& s) {
  QStringList out;
  for (const auto& e : s.items()) out.append(e->name);
  return out;
}

TEST(FilePaneRules, LocationModes) {
  LocationState s;
  EXPECT_TRUE(s.tapBar());
  EXPECT_EQ(s.mode, LocationStatus::pathLocation);
  // Outside search mode the field starts with the current path, whatever the search text is.
  EXPECT_EQ(s.fieldText(QStringLiteral("/a")), QStringLiteral("/a"));
  s.focusLost();
  EXPECT_EQ(s.mode, LocationStatus::bread);
  // Search keeps its field on focus loss; a tap goes back to the crumbs but keeps the text.
  EXPECT_TRUE(s.pressSearchButton());
  s.setSearchText(QStringLiteral("log"));
  s.focusLost();
  EXPECT_EQ(s.mode, LocationStatus::fileSearchBar);
  EXPECT_EQ(s.fieldText(QStringLiteral("/a")), QStringLiteral("log"));
  EXPECT_FALSE(s.tapBar());
  EXPECT_EQ(s.mode, LocationStatus::bread);
  EXPECT_EQ(s.searchText, QStringLiteral("log"));
  s.tapBar();
  EXPECT_FALSE(s.pressSearchButton());  // the path field's button does nothing
  EXPECT_EQ(s.mode, LocationStatus::pathLocation);
  // The search button does nothing in path mode, so a tap has to bring the crumbs back before the
  // next press can open the search.
  s.tapBar();
  s.pressSearchButton();
  EXPECT_FALSE(s.pressSearchButton());  // Clear
  EXPECT_EQ(s.mode, LocationStatus::bread);
  EXPECT_TRUE(s.searchText.isEmpty());
}

TEST(FilePaneRules, CrumbScrollEasesOut) {
  EXPECT_EQ(crumbScrollAt(0, 800, 0), 0);
  EXPECT_EQ(crumbScrollAt(0, 800, 100), 700);  // 1 - 0.5^3
  EXPECT_EQ(crumbScrollAt(0, 800, 200), 800);
  EXPECT_EQ(crumbScrollAt(0, 800, 5000), 800);
  // Half way in time, 0.875 of the distance of -200 is covered: 300 - 175 = 125.
  EXPECT_EQ(crumbScrollAt(300, 100, 100), 125);  // also backwards
}

TEST(FilePaneRules, BreadCrumbs) {
  struct Case {
    const char* path;
    bool windows;
    std::vector<std::pair<const char*, const char*>> crumbs;  // text, opens
  };
  // The drive keeps its backslash as a crumb of its own, and so does the root slash elsewhere. The
  // same "/" with the Windows flag is a single crumb without text, and an empty path has no
  // crumbs.
  const std::vector<Case> cases = {
      {"/", true, {{"", "/"}}},
      {"C:\\a\\b", true, {{"C:\\", "C:\\"}, {"a", "C:\\a"}, {"b", "C:\\a\\b"}}},
      {"/home/u", false, {{"/", "/"}, {"home", "/home"}, {"u", "/home/u"}}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto items = pathBreadCrumbItems(QString::fromUtf8(c.path), c.windows);
    // Stops the case on a wrong count, because the loop below indexes both lists with the same i.
    ASSERT_EQ(items.size(), c.crumbs.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].text, QString::fromUtf8(c.crumbs[i].first));
      EXPECT_EQ(items[i].path, QString::fromUtf8(c.crumbs[i].second));
    }
  }
  EXPECT_TRUE(pathBreadCrumbItems(QStringLiteral("/"), true)[0].thisPC);
}

TEST(FilePaneRules, CreateFolderNames) {
  // An empty name yields neither a path nor an error, which sets it apart from a refused name.
  EXPECT_FALSE(createFolderPath(QString(), QStringLiteral("/d"), false).path);
  EXPECT_TRUE(createFolderPath(QString(), QStringLiteral("/d"), false).error.isEmpty());
  EXPECT_EQ(createFolderPath(QStringLiteral("a:b"), QStringLiteral("C:\\d"), true).error,
            QStringLiteral("Invalid folder name"));
  for (const char* name : {".", ".."}) {
    EXPECT_EQ(createFolderPath(QString::fromLatin1(name), QStringLiteral("/d"), false).error,
              QStringLiteral("Invalid folder name"));
  }
  // The colon refused for Windows above is a valid character here, so the flag decides and not the
  // name alone.
  EXPECT_EQ(createFolderPath(QStringLiteral("a:b"), QStringLiteral("/d"), false).path,
            QStringLiteral("/d/a:b"));
  EXPECT_EQ(createFolderPath(QStringLiteral("n"), QStringLiteral("C:\\d"), true).path,
            QStringLiteral("C:\\d\\n"));
}

TEST(FileListRules, ColumnWidthsFollowTheWindowAndDividersStopAboveTheMinimum) {
  ColumnWidths w;
  w.handleWindowWidth(1000);
  EXPECT_DOUBLE_EQ(w.name, 115);
  EXPECT_DOUBLE_EQ(w.modified, 115);
  EXPECT_DOUBLE_EQ(w.size, 115);
  EXPECT_NEAR(w.minimum, 38.333, 0.001);
  // The ratio is 1.2, so 115 becomes 138 and the minimum 38.33 becomes 46. The drags below start
  // from these widths.
  w.handleWindowWidth(1200);
  EXPECT_DOUBLE_EQ(w.name, 138);
  EXPECT_DOUBLE_EQ(w.size, 138);
  EXPECT_NEAR(w.minimum, 46, 1e-9);
  EXPECT_TRUE(w.drag(0, -20));
  EXPECT_DOUBLE_EQ(w.name, 118);
  EXPECT_DOUBLE_EQ(w.modified, 158);
  EXPECT_FALSE(w.drag(0, -72));  // 118 - 72 = 46: at the minimum
  EXPECT_DOUBLE_EQ(w.name, 118);
  // Divider 1 takes from size what it gives to modified: 158 + 10 and 138 - 10. The name column is
  // not touched.
  EXPECT_TRUE(w.drag(1, 10));
  EXPECT_DOUBLE_EQ(w.modified, 168);
  EXPECT_DOUBLE_EQ(w.size, 128);
}

TEST(FileListRules, HeaderArrowsAndClicks) {
  EXPECT_EQ(headerArrow(FileColumn::name, SortBy::name, true), std::optional<bool>(true));
  EXPECT_EQ(headerArrow(FileColumn::modified, SortBy::name, true), std::nullopt);
  EXPECT_EQ(headerArrow(FileColumn::size, SortBy::name, true), std::nullopt);
  auto [by, asc] = headerClick(FileColumn::modified, SortBy::name, true);
  EXPECT_EQ(by, SortBy::modified);
  EXPECT_TRUE(asc);
  // Feeds the first answer back in as the current sort, so the second click on the same header
  // must turn the direction round.
  std::tie(by, asc) = headerClick(FileColumn::modified, by, asc);
  EXPECT_EQ(by, SortBy::modified);
  EXPECT_FALSE(asc);
  EXPECT_EQ(headerArrow(FileColumn::modified, by, asc), std::optional<bool>(false));
}

TEST(FileListRules, ClickSelection) {
  const auto shown = entries({"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8", "e9", "e10"});
  SelectedItems s(true);
  selectOnClick(s, shown, shown[2], false, false);
  selectOnClick(s, shown, shown[6], true, false);
  // The clicked e4 lies between the selected e2 and e6, so the outer two set the range and a Shift
  // click inside it does not shrink it.
  selectOnClick(s, shown, shown[4], false, true);
  EXPECT_EQ(namesOf(s).join(QLatin1Char(',')), QStringLiteral("e2,e3,e4,e5,e6"));
  // Past the old end the range grows from e2 to e9, which makes 8 rows.
  selectOnClick(s, shown, shown[9], false, true);
  EXPECT_EQ(s.items().size(), 8);
  EXPECT_EQ(s.items().first()->name, QStringLiteral("e2"));
  EXPECT_EQ(s.items().last()->name, QStringLiteral("e9"));
  selectOnClick(s, shown, shown[9], true, false);  // Control toggles off
  EXPECT_FALSE(s.contains(shown[9]));
  // Drives never become selected.
  const QList<EntryPtr> drives = {entry("C:", 3), entry("D:", 3)};
  selectOnClick(s, drives, drives[0], false, false);
  selectOnClick(s, drives, drives[1], false, true);
  EXPECT_TRUE(s.items().isEmpty());
  // A range over drives and files keeps the files.
  const QList<EntryPtr> mixed = {entry("C:", 3), entry("a"), entry("D:", 3), entry("b")};
  selectOnClick(s, mixed, mixed[1], false, false);
  selectOnClick(s, mixed, mixed[3], false, true);
  EXPECT_EQ(namesOf(s).join(QLatin1Char(',')), QStringLiteral("a,b"));
}

TEST(FileListRules, DoubleClicksByTheCoresTime) {
  const auto a = entry("a"), b = entry("b");
  // The constructor puts the last click at 10000 - 500 - 1000 = 8500, so a click at the moment of
  // creation is already 1500 ms later.
  ClickTracker t(10'000, 500);
  EXPECT_FALSE(t.isDoubleClick(a, 10'000));  // a pane's first click never
  EXPECT_TRUE(t.isDoubleClick(a, 10'200));
  // 200 ms after the second click, which itself completed a double click: the time restarts with
  // each click.
  EXPECT_TRUE(t.isDoubleClick(a, 10'400));
  EXPECT_FALSE(t.isDoubleClick(b, 10'500));
  // The same entry as the click before, but 600 ms later, past the limit of 500.
  EXPECT_FALSE(t.isDoubleClick(b, 11'100));
}

TEST(FileListRules, TypeAheadAndFilter) {
  const auto all = entries({"Alpha", "doc", "Dog", "dz", "Log.txt", "log.1"});
  SelectedItems s(true);
  EXPECT_EQ(typeAheadTarget(false, QStringLiteral("d"), all, s), all[1]);
  EXPECT_EQ(typeAheadTarget(false, QStringLiteral("do"), all, s), all[1]);
  s.add(all[2]);
  // The search starts behind the selected "Dog", so "dz" comes next although "doc" also matches.
  EXPECT_EQ(typeAheadTarget(true, QStringLiteral("d"), all, s), all[3]);
  s.clear();
  s.add(all[3]);
  EXPECT_EQ(typeAheadTarget(true, QStringLiteral("d"), all, s), all[1]);  // wraps round
  EXPECT_EQ(typeAheadTarget(false, QStringLiteral("x"), all, s), nullptr);
  // The filter is case-sensitive; type-ahead still sees hidden entries.
  const auto shown = shownEntries(all, QStringLiteral("log"));
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0]->name, QStringLiteral("log.1"));
  // "Log.txt" was dropped by the filter above, yet it is found, because the full list is passed
  // here and names are compared in lower case.
  EXPECT_EQ(typeAheadTarget(false, QStringLiteral("lo"), all, s), all[4]);
  bool nothing = false;
  // Its entry is in no list passed here, so there is no position to continue from. The flag has to
  // report that, as the null result alone would look like no match.
  SelectedItems foreign(true);
  foreign.add(entry("gone"));
  EXPECT_EQ(typeAheadTarget(true, QStringLiteral("d"), all, foreign, &nothing), nullptr);
  EXPECT_TRUE(nothing);
}

TEST(FileListRules, CellTexts) {
  // Time 0 shows as midnight only where local time equals UTC, so this line depends on the time
  // zone the tests run in.
  EXPECT_EQ(modifiedText(*entry("a", 4, 0)), QStringLiteral("1970-01-01 00:00:00   "));
  EXPECT_EQ(modifiedText(*entry("C:", 3)), QStringLiteral(" "));
  auto f = entry("f");
  f->size = 1024 * 1024;
  // 1024 * 1024 bytes read as exactly 1.00 MB, so the units step by 1024.
  EXPECT_EQ(sizeText(*f), QStringLiteral("1.00 MB"));
  EXPECT_EQ(sizeText(*entry("d", 0)), QString());
  EXPECT_EQ(nonBreaking(QStringLiteral("a b")),
            QString(QStringLiteral("a") + QChar(0x00A0) + QStringLiteral("b")));
}

}  // namespace
}  // namespace tellmora::desktop
