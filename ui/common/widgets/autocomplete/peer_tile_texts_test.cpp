/*
 * Checks the tile texts for peers with and without an alias, username or hostname, and then for
 * one peer with more tags than there are dots.
 */
#include "common/widgets/autocomplete/peer_tile_texts.h"

#include "common/testing/core_window_fixture.h"
#include "common/translate.h"

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

class PeerTileTextsTest : public testing::CoreWindowTest {};

TEST_F(PeerTileTextsTest, TitleIdUserHostAndTags) {
  auto& ctx = window();
  struct Case {
    models::Peer peer;
    const char* title;
    std::optional<QString> rawId;
    const char* userHost;
  };
  // In turn: a grouped id with both user and host, an alias that brings out the raw id, and a
  // one-digit id that needs no grouping.
  const std::vector<Case> cases = {
      {models::Peer{.id = QStringLiteral("123456789"),
                    .username = QStringLiteral("alice"),
                    .hostname = QStringLiteral("mac")},
       "123 456 789", std::nullopt, "alice@mac"},
      {models::Peer{.id = QStringLiteral("123456789"),
                    .username = QStringLiteral("alice"),
                    .alias = QStringLiteral("Lab")},
       "Lab", QStringLiteral("(123456789)"), "alice"},
      {models::Peer{.id = QStringLiteral("1"), .hostname = QStringLiteral("box")}, "1",
       std::nullopt, "box"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const PeerTileTexts texts = peerTileTexts(ctx, c.peer);
    EXPECT_EQ(texts.title, QString::fromUtf8(c.title));
    EXPECT_EQ(texts.rawId, c.rawId);
    EXPECT_EQ(texts.userHost, QString::fromUtf8(c.userHost));
    // None of these peers has tags, so both tag texts must stay empty.
    EXPECT_TRUE(texts.tooltip.isEmpty());
    EXPECT_TRUE(texts.dotTags.isEmpty());
  }
  models::Peer tagged{.id = QStringLiteral("1")};
  // Thirty tags pass the limit of 25, so the dots are cut while the tooltip must still list t0 to
  // t29.
  for (int i = 0; i < 30; ++i) tagged.tags << QStringLiteral("t%1").arg(i);
  const PeerTileTexts texts = peerTileTexts(ctx, tagged);
  EXPECT_EQ(texts.dotTags.size(), kTileTagDots);
  // The label goes through the same translation as the code under test, so the check does not
  // depend on the language.
  EXPECT_EQ(texts.tooltip, translate(ctx, QStringLiteral("Tags")) + QStringLiteral(": ") +
                               tagged.tags.join(QStringLiteral(", ")));
}

}  // namespace
}  // namespace tellmora::common
