// The record a window hands over with a session: its exact JSON text, the
// strict reading, and copies owning their own permission map.
#include "models/cached_peer_data.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "json/reader.h"

#include <gtest/gtest.h>

namespace tellmora::models {
namespace {

using bridge::testing::LogCapture;

// The exact text of an untouched record. The table of broken texts below is also made from it by
// replacing parts; a replacement that matched nothing would leave valid text and fail its row.
constexpr const char* kFresh =
    R"({"updatePrivacyMode":{},"peerInfo":{},"cursorDataList":[],"lastCursorId":{},"permissions":{},"secure":false,"direct":false,"streamType":""})";

// Compares whole texts, so a changed key order or an added space fails as well as a changed value.
TEST(CachedPeerData, AFreshRecordWritesTheEightKeysAndReadsBackEqual) {
  bridge::testing::testApp();
  const CachedPeerData fresh;
  EXPECT_EQ(fresh.toString(), QLatin1String(kFresh));
  const auto read = CachedPeerData::fromString(fresh.toString());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, fresh);
}

// The displays value is a text that itself holds JSON, and numbers may come as texts such as "1".
// Both must survive unchanged: the inner quotes are escaped again on writing, not unfolded into an
// array.
TEST(CachedPeerData, AFilledRecordKeepsValuesAsTheCoreSentThem) {
  CachedPeerData data;
  data.peerInfo = *zel::json::parse(
      R"({"name":"peer_info","displays":"[{\"x\":0,\"width\":1920}]","version":"1.3.0"})");
  data.cursorDataList.push_back(
      *zel::json::parse(R"({"name":"cursor_data","id":"7","width":"1"})"));
  data.cursorDataList.push_back(*zel::json::parse(R"({"name":"cursor_data","id":"8"})"));
  data.lastCursorId = *zel::json::parse(R"({"name":"cursor_id","id":"8"})");
  // Inserted in the reverse of the expected order: the text must list clipboard before keyboard,
  // since the map sorts its keys.
  data.permissions->insert(QStringLiteral("keyboard"), false);
  data.permissions->insert(QStringLiteral("clipboard"), true);
  data.secure = true;
  data.streamType = QStringLiteral("Relay");
  const QString text = data.toString();
  EXPECT_TRUE(text.contains(QStringLiteral(R"("displays":"[{\"x\":0,\"width\":1920}]")")))
      << text.toStdString();
  EXPECT_TRUE(
      text.contains(QStringLiteral(R"("permissions":{"clipboard":true,"keyboard":false})")));
  const auto read = CachedPeerData::fromString(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, data);
  EXPECT_EQ(read->toString(), text);
}

// Each row breaks one thing in otherwise valid text, apart from the first two, which break the
// whole document. A value of the wrong type must be refused even where its text looks right, as
// with "true" for a boolean.
TEST(CachedPeerData, EveryKeyIsRequiredWithItsType) {
  const std::vector<std::pair<const char*, QString>> rows = {
      {"not JSON", QStringLiteral("{")},
      {"not an object", QStringLiteral("[]")},
      {"no streamType",
       QString::fromLatin1(kFresh).replace(QStringLiteral(R"(,"streamType":"")"), QString())},
      {"secure as text", QString::fromLatin1(kFresh).replace(QStringLiteral(R"("secure":false)"),
                                                             QStringLiteral(R"("secure":"true")"))},
      {"peer info as text",
       QString::fromLatin1(kFresh).replace(QStringLiteral(R"("peerInfo":{})"),
                                           QStringLiteral(R"("peerInfo":"{}")"))},
      {"a cursor that is no object",
       QString::fromLatin1(kFresh).replace(QStringLiteral(R"("cursorDataList":[])"),
                                           QStringLiteral(R"("cursorDataList":[1])"))},
      {"a permission that is no boolean",
       QString::fromLatin1(kFresh).replace(QStringLiteral(R"("permissions":{})"),
                                           QStringLiteral(R"("permissions":{"keyboard":"true"})"))},
      {"no updatePrivacyMode", QString::fromLatin1(kFresh).replace(
                                   QStringLiteral(R"("updatePrivacyMode":{},)"), QString())},
  };
  for (const auto& [what, text] : rows) {
    SCOPED_TRACE(what);
    // Made anew for each row, so the warning of an earlier row can't satisfy the check of a later
    // one.
    LogCapture log;
    EXPECT_FALSE(CachedPeerData::fromString(text));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to parse CachedPeerData: ")));
  }
}

// Covers both ways of copying: the constructor first, then assignment to an existing record.
TEST(CachedPeerData, ACopyOwnsItsPermissions) {
  CachedPeerData data;
  const auto shared = data.permissions;
  CachedPeerData copy = data;
  // Changes the map through a second pointer to it, the way the session model does. The record
  // sees the change, the earlier copy doesn't.
  shared->insert(QStringLiteral("keyboard"), true);
  EXPECT_TRUE(copy.permissions->isEmpty());
  // Assignment picks up the one permission added since, yet in a separate map.
  copy = data;
  EXPECT_EQ(copy.permissions->size(), 1);
  EXPECT_NE(copy.permissions, data.permissions);
}

}  // namespace
}  // namespace tellmora::models
