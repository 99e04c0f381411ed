/*
 * Checks the terminal tab rules by calling them with fixed values, without a window or a running
 * session. The shortcut cases sit in one table that a single loop walks through; the other rules
 * are checked by direct calls, since none of them carries state from one call to the next.
 */
#include "desktop/pages/terminal_tab_rules.h"

#include <gtest/gtest.h>

namespace tellmora::desktop {
namespace {

TEST(TerminalTabRulesTest, KeysAndLabels) {
  EXPECT_EQ(terminalTabKey(QStringLiteral("123456789"), 2), QStringLiteral("123456789_2"));
  // Only the first underscore splits the key, so further ones do not become part of the peer id.
  EXPECT_EQ(peerOfTabKey(QStringLiteral("123_4_5")), QStringLiteral("123"));
  EXPECT_EQ(peerOfTabKey(QStringLiteral("123")), std::nullopt);
  EXPECT_EQ(terminalIdOfTabKey(QStringLiteral("123_4")), 4);
  EXPECT_EQ(terminalTabLabel(QString(), QStringLiteral("P"), 1), QStringLiteral("P #1"));
  EXPECT_EQ(terminalTabLabel(QStringLiteral("Box"), QStringLiteral("P"), 1),
            QStringLiteral("Box #1"));
}

TEST(TerminalTabRulesTest, ShortcutTable) {
  using S = TerminalShortcut;
  const auto meta = Qt::MetaModifier;
  const struct {
    int key;
    Qt::KeyboardModifiers mods;
    int tabs;
    int selected;
    // An empty action means the key must be left unhandled, which differs from select with index
    // -1, where it is handled but nothing moves.
    std::optional<S> action;
    int index;
  } cases[] = {
      {Qt::Key_T, meta, 1, 0, S::newTab, -1},
      {Qt::Key_T, meta | Qt::ShiftModifier, 1, 0, std::nullopt, -1},
      {Qt::Key_T, Qt::ControlModifier, 1, 0, std::nullopt, -1},  // Control belongs to the shell
      {Qt::Key_W, meta, 1, 0, std::nullopt, -1},
      {Qt::Key_W, meta, 2, 1, S::closeSelected, -1},
      {Qt::Key_Left, Qt::AltModifier, 3, 0, S::select, -1},
      {Qt::Key_Left, Qt::AltModifier, 3, 2, S::select, 1},
      {Qt::Key_Right, Qt::AltModifier, 3, 2, S::select, -1},
      {Qt::Key_Right, Qt::AltModifier, 3, 0, S::select, 1},
      {Qt::Key_9, meta, 3, 0, std::nullopt, -1},
      {Qt::Key_3, meta, 3, 0, S::select, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " tabs " << c.tabs);
    const auto got = terminalShortcut(c.key, c.mods, c.tabs, c.selected);
    // This must be an ASSERT: it ends the test on a mismatch, so the dereference of the expected
    // action below only runs when both sides have a value.
    ASSERT_EQ(got.has_value(), c.action.has_value());
    if (got) {
      EXPECT_EQ(got->action, *c.action);
      EXPECT_EQ(got->index, c.index);
    }
  }
}

TEST(TerminalTabRulesTest, NextIdRestoreOrderActiveSessionAndPadding) {
  EXPECT_EQ(takeTerminalId(1, std::nullopt).id, 1);
  EXPECT_EQ(takeTerminalId(1, std::nullopt).next, 2);
  EXPECT_EQ(takeTerminalId(2, 5).next, 6);
  // A given id below the counter is taken as it is and leaves the counter alone.
  EXPECT_EQ(takeTerminalId(6, 3).next, 6);

  // The string and the fraction are skipped without failing the parse, and 5 and 3 come back
  // sorted.
  EXPECT_EQ(restoreOrder(QStringLiteral(R"({"persistent_sessions":[5,"x",3,1.5]})")).ids,
            (std::vector<int>{3, 5}));
  EXPECT_TRUE(restoreOrder(QStringLiteral("{}")).ids.empty());
  // Well-formed JSON that is not an object is reported as an error, just like the broken text
  // below.
  EXPECT_TRUE(restoreOrder(QStringLiteral("[1]")).error.has_value());
  EXPECT_TRUE(restoreOrder(QStringLiteral("{")).error.has_value());

  // "12" is a prefix of "123_1" but "12_" is not, so a peer whose id starts another peer's id does
  // not match.
  EXPECT_FALSE(isActiveSession(QStringLiteral("123_1"), QStringLiteral("12")));
  EXPECT_TRUE(isActiveSession(QStringLiteral("123_1"), QStringLiteral("123")));
  EXPECT_FALSE(isActiveSession(std::nullopt, QStringLiteral("123")));

  EXPECT_EQ(terminalPadding(100, 17), (TerminalPadding{5, 7.5, 5, 7.5}));
  EXPECT_EQ(terminalPadding(100, std::nullopt), (TerminalPadding{5, 2, 5, 2}));
}

}  // namespace
}  // namespace tellmora::desktop
