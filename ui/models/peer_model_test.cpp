/*
 * Checks the Peer record through real JSON text: defaults, lenient and strict fields, exact error
 * messages, the three written forms and copying. The helpers parse and write that text, and
 * expectSameFields compares two records in everything but online, which each test checks by itself
 * where it matters. Most tests either walk a table of small inputs or start from everyField(), a
 * record with no member left at its default.
 */
#include "models/peer_model.h"

#include "json/reader.h"
#include "json/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tellmora::models {
namespace {

using zel::json::Value;

// Raises a plain runtime_error, which a handler for PeerFormatError does not catch, so a typo in a
// test's JSON cannot pass for the error under test.
Value parsed(const std::string& text) {
  auto value = zel::json::parse(text);
  if (!value) throw std::runtime_error("test text is not JSON");
  return *value;
}

std::string written(const Value& value) {
  std::string out;
  zel::json::Writer(out).value(value);
  return out;
}

// Keeps the order of the map, so comparing the result checks the order of the keys as well as
// their presence.
std::vector<std::string> keys(const Value& map) {
  std::vector<std::string> list;
  for (const auto& member : map.as_object()) list.push_back(member.key);
  return list;
}

// Every member differs from its default and no two texts are equal, so a dropped or swapped field
// shows up in a comparison. sameServer is false rather than true to tell it from unset, online is
// true so that its loss can be seen, and the note has a non-ASCII letter to exercise the text
// conversion.
Peer everyField() {
  return Peer{.id = QStringLiteral("123"),
              .hash = QStringLiteral("h"),
              .password = QStringLiteral("pw"),
              .username = QStringLiteral("user"),
              .hostname = QStringLiteral("host"),
              .platform = QStringLiteral("Linux"),
              .alias = QStringLiteral("office"),
              .tags = {QStringLiteral("a"), QStringLiteral("b")},
              .forceAlwaysRelay = true,
              .rdpPort = QStringLiteral("3389"),
              .rdpUsername = QStringLiteral("rdp"),
              .online = true,
              .loginName = QStringLiteral("login"),
              .deviceGroupName = QStringLiteral("group"),
              .note = QStringLiteral("n\u00e9"),
              .sameServer = false};
}

// online is left out on purpose, as no written form carries it. A member added to Peer must be
// added here too, or the round trips will not notice when it gets lost.
void expectSameFields(const Peer& a, const Peer& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(a.password, b.password);
  EXPECT_EQ(a.username, b.username);
  EXPECT_EQ(a.hostname, b.hostname);
  EXPECT_EQ(a.platform, b.platform);
  EXPECT_EQ(a.alias, b.alias);
  EXPECT_EQ(a.tags, b.tags);
  EXPECT_EQ(a.forceAlwaysRelay, b.forceAlwaysRelay);
  EXPECT_EQ(a.rdpPort, b.rdpPort);
  EXPECT_EQ(a.rdpUsername, b.rdpUsername);
  EXPECT_EQ(a.loginName, b.loginName);
  EXPECT_EQ(a.deviceGroupName, b.deviceGroupName);
  EXPECT_EQ(a.note, b.note);
  EXPECT_EQ(a.sameServer, b.sameServer);
}

TEST(PeerRecordTest, EmptyMapGivesTheDefaults) {
  const Peer peer = Peer::fromJson(parsed("{}"));
  expectSameFields(peer, Peer{});
  EXPECT_TRUE(peer.id.isEmpty());
  EXPECT_TRUE(peer.tags.isEmpty());
  EXPECT_FALSE(peer.forceAlwaysRelay);
  EXPECT_FALSE(peer.online);
  EXPECT_FALSE(peer.sameServer.has_value());
}

TEST(PeerRecordTest, LenientFieldsReadTheirOwnWay) {
  struct Row {
    const char* text;
    bool forceAlwaysRelay;
    const char* note;
    std::optional<bool> sameServer;
  };
  // Each row lists all three lenient results, so a row about one field also shows that the others
  // stay at their defaults. The row with null for "id" and "tags" passes if reading it does not
  // raise.
  const Row rows[] = {
      {R"({"forceAlwaysRelay":true})", false, "", std::nullopt},
      {R"({"forceAlwaysRelay":"true"})", true, "", std::nullopt},
      {R"({"forceAlwaysRelay":"yes"})", false, "", std::nullopt},
      {R"({"note":5})", false, "", std::nullopt},
      {R"({"note":null})", false, "", std::nullopt},
      {R"({"note":"hi"})", false, "hi", std::nullopt},
      {R"({"same_server":null,"id":null,"tags":null})", false, "", std::nullopt},
      {R"({"same_server":true})", false, "", true},
      // The first of duplicate keys counts.
      {R"({"note":"first","note":"second"})", false, "first", std::nullopt},
  };
  for (const auto& row : rows) {
    // Adds the row's text to any failure below, since all rows share the same lines.
    SCOPED_TRACE(row.text);
    const Peer peer = Peer::fromJson(parsed(row.text));
    EXPECT_EQ(peer.forceAlwaysRelay, row.forceAlwaysRelay);
    EXPECT_EQ(peer.note, QString::fromUtf8(row.note));
    EXPECT_EQ(peer.sameServer, row.sameServer);
    EXPECT_FALSE(peer.online);
  }
}

TEST(PeerRecordTest, MistypedValuesRaiseNamingTheKeyButNotTheValue) {
  struct Row {
    const char* text;
    const char* message;
  };
  // The whole message is compared, so any piece of the value that crept in, such as the list item
  // in the password row, would fail the row. The tags rows tell a wrong container from a wrong
  // item.
  const Row rows[] = {
      {R"({"id":5})", R"(peer field "id": expected text or null, found integer)"},
      {R"({"password":["secret"]})", R"(peer field "password": expected text or null, found list)"},
      {R"({"tags":{"a":1}})", R"(peer field "tags": expected list or null, found map)"},
      {R"({"tags":["a",7]})", R"(peer field "tags": expected list of texts, found integer)"},
      {R"({"same_server":"yes"})",
       R"(peer field "same_server": expected boolean or null, found text)"},
      {R"(["not","a","map"])", "peer: expected map, found list"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    try {
      (void)Peer::fromJson(parsed(row.text));
      // Reached only when fromJson returned normally; without it a row that raises nothing would
      // pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const PeerFormatError& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
}

TEST(PeerRecordTest, FullFormIsExactAndReadsBack) {
  const Peer peer{.id = QStringLiteral("123"),
                  .alias = QStringLiteral("office"),
                  .tags = {QStringLiteral("a")},
                  .forceAlwaysRelay = true};
  // Pins the exact text: unset fields are written too, as "" or null, forceAlwaysRelay is text,
  // and the keys keep their fixed order.
  EXPECT_EQ(
      written(peer.toJson()),
      R"({"id":"123","hash":"","password":"","username":"","hostname":"","platform":"","alias":"office",)"
      R"("tags":["a"],"forceAlwaysRelay":"true","rdpPort":"","rdpUsername":"","loginName":"",)"
      R"("device_group_name":"","note":"","same_server":null})");
  // First without going through text, so a failure here points at the mapping and not at the
  // parser or the writer.
  expectSameFields(Peer::fromJson(peer.toJson()), peer);

  // Through the text, with every field set: only `online` is lost.
  const Peer full = everyField();
  const Peer back = Peer::fromJson(parsed(written(full.toJson())));
  expectSameFields(back, full);
  // The source was online, so this shows that the state is dropped rather than merely never set.
  EXPECT_FALSE(back.online);
  // Covers the last of the three sameServer states; null and false are written in the checks
  // above.
  EXPECT_TRUE(written(Peer{.sameServer = true}.toJson()).ends_with(R"("same_server":true})"));
}

TEST(PeerRecordTest, CompactFormsKeepTheirFields) {
  const Peer full = everyField();
  EXPECT_EQ(keys(full.toCustomJson(false)),
            (std::vector<std::string>{"id", "username", "hostname", "platform", "alias", "tags"}));
  // The hash is appended after the common keys, not placed second as in the full form.
  EXPECT_EQ(keys(full.toCustomJson(true)),
            (std::vector<std::string>{"id", "username", "hostname", "platform", "alias", "tags",
                                      "hash"}));

  const Value cache = full.toGroupCacheJson();
  EXPECT_EQ(keys(cache), (std::vector<std::string>{"id", "username", "hostname", "platform",
                                                   "loginName", "device_group_name"}));
  const Peer cached = Peer::fromJson(parsed(written(cache)));
  // Members not named here are expected at their defaults: the cache form drops the alias, the
  // tags and the secrets even though the source has them.
  expectSameFields(cached, Peer{.id = full.id,
                                .username = full.username,
                                .hostname = full.hostname,
                                .platform = full.platform,
                                .loginName = full.loginName,
                                .deviceGroupName = full.deviceGroupName});
}

TEST(PeerRecordTest, CopyIsOfflineAndOwnsItsTags) {
  const Peer source = everyField();
  Peer copied = Peer::copy(source);
  EXPECT_FALSE(copied.online);
  expectSameFields(copied, source);
  // Both an append and an overwrite of an existing item are tried, as either could reach the
  // source if the two lists still shared their data.
  copied.tags.push_back(QStringLiteral("c"));
  copied.tags[0] = QStringLiteral("z");
  EXPECT_EQ(source.tags, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(PeerRecordTest, GetIdPrefersTheAlias) {
  // With no alias the id stands in, so a record that has only an id still has something to show.
  EXPECT_EQ(Peer{.id = QStringLiteral("123")}.getId(), QStringLiteral("123"));
  EXPECT_EQ((Peer{.id = QStringLiteral("123"), .alias = QStringLiteral("office")}.getId()),
            QStringLiteral("office"));
}

}  // namespace
}  // namespace tellmora::models
