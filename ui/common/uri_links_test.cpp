/*
 * Two table-driven tests cover the two steps from a link to a target. The first feeds link texts
 * to urlLinkToCmdArgs, the second feeds hand-built argument lists to readLinkArgs, so neither
 * step's results depend on the other. Each table holds refused inputs next to accepted ones, and
 * the tests share nothing but the link prefix.
 */
#include "common/uri_links.h"
#include "consts.h"

#include <gtest/gtest.h>

namespace tellmora {
namespace {

const QString kPrefix = QStringLiteral("tellmora://");

TEST(UriLinksTest, LinksSplitIntoLinkArguments) {
  // An empty optional in `args` expects the link to be refused, while a present list without items
  // expects the bare prefix to be accepted.
  struct Case {
    const char* uri;
    std::optional<QStringList> args;
  };
  // Always gives an engaged optional, even for no items, which keeps list({}) apart from
  // std::nullopt in the comparison below.
  const auto list = [](std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* item : items) out << QString::fromUtf8(item);
    return std::optional<QStringList>(out);
  };
  // The query rows pin decoding and order: from "password=a%20b%2Bc&switch_uuid=u-1&Relay=0" the
  // password becomes "a b+c", and Relay counts whatever its letter case, its value 0 still giving
  // "--relay". The path rows pin the id forms: "123456/r" keeps its suffix as part of the id,
  // "123456/x" is refused. A bare "12" is refused although "connect/5" passes, so the short-id
  // refusal does not extend to an id after an action.
  const Case cases[] = {
      {"tellmora://", list({})},
      {"tellmora:///", list({})},
      {"tellmora:////", list({})},
      {"tellmora:///x", std::nullopt},
      {"tellmora://connect/", std::nullopt},
      {"tellmora://connect", std::nullopt},
      {"tellmora://connect/5", list({"--connect", "5"})},
      {"tellmora://play/123", list({"--play", "123"})},
      {"tellmora://terminal-admin/123", list({"--terminal-admin", "123"})},
      {"tellmora://rdp/123?relay", list({"--rdp", "123", "--relay"})},
      {"tellmora://connection/new/123", list({"--connect", "123"})},
      {"tellmora://connection/new/", std::nullopt},
      {"tellmora://connection/old/123", std::nullopt},
      {"tellmora://123456/r", list({"--connect", "123456/r"})},
      {"tellmora://123456/r@srv", list({"--connect", "123456/r@srv"})},
      {"tellmora://123456/x", std::nullopt},
      {"tellmora://123456/", list({"--connect", "123456"})},
      {"tellmora://12", std::nullopt},
      {"tellmora://AbC", list({"--connect", "AbC"})},  // the id as written, no lower-casing
      {"tellmora://123?key=abc", list({"--connect", "123?key=abc"})},
      {"tellmora://123?PASSWORD=x", list({"--connect", "123", "--password", "x"})},
      {"tellmora://123?password=a%20b%2Bc&switch_uuid=u-1&Relay=0",
       list({"--connect", "123", "--password", "a b+c", "--switch_uuid", "u-1", "--relay"})},
      {"tellmora://123?other=1#frag", list({"--connect", "123"})},
      {"tellmora://config/x", std::nullopt},
      {"tellmora://password/x", std::nullopt},
      {"other://123", std::nullopt},
      {"123", std::nullopt},
  };
  // Comparing whole optionals checks presence, items and their order in one step; the link is
  // printed to tell which row failed.
  for (const auto& c : cases) {
    EXPECT_EQ(urlLinkToCmdArgs(QString::fromUtf8(c.uri), kPrefix), c.args) << c.uri;
  }
}

TEST(UriLinksTest, LinkArgumentsNameOneTarget) {
  // A null `why` means that the row does not check the reason text.
  struct Case {
    QStringList args;
    std::optional<LinkTarget> target;
    const char* why;
  };
  // Leaves every other field at its default, so a row built this way also checks that no password,
  // switch id, relay or admin flag appears unasked.
  const auto target = [](UriLinkType type, const char* id) {
    return LinkTarget{.type = type, .id = QString::fromLatin1(id)};
  };
  auto withPassword = target(UriLinkType::remoteDesktop, "id");
  withPassword.password = QStringLiteral("pw");
  withPassword.forceRelay = true;
  auto rdp = target(UriLinkType::rdp, "id");
  rdp.forceRelay = true;
  auto admin = target(UriLinkType::terminal, "t1");
  admin.terminalAdmin = true;
  // Keeps terminalAdmin false on purpose: the plain "--terminal" that comes second must also clear
  // what "--terminal-admin" set.
  auto replaced = target(UriLinkType::terminal, "t2");
  // The matching row gives both options twice and has a stray "x" between them: u2 wins over u1
  // and b over a, and "--play" opens a remote desktop.
  auto switched = target(UriLinkType::remoteDesktop, "p");
  switched.switchUuid = QStringLiteral("u2");
  switched.password = QStringLiteral("b");
  // The length rows sit on both sides of the limit: kMaxPeerIdLength digits pass, one more is
  // refused. An empty string after "--connect" is a value, so it gives "no peer id", whereas a
  // list that ends at "--connect" gives "no value after --connect".
  const Case cases[] = {
      {{QStringLiteral("--connect"), QStringLiteral("id"), QStringLiteral("--password"),
        QStringLiteral("pw"), QStringLiteral("--relay")},
       withPassword,
       nullptr},
      {{QStringLiteral("--relay"), QStringLiteral("--rdp"), QStringLiteral("id")}, rdp, nullptr},
      {{QStringLiteral("--terminal-admin"), QStringLiteral("t1")}, admin, nullptr},
      // A later target replaces the earlier one, the admin flag too.
      {{QStringLiteral("--terminal-admin"), QStringLiteral("t1"), QStringLiteral("--terminal"),
        QStringLiteral("t2")},
       replaced,
       nullptr},
      {{QStringLiteral("--switch_uuid"), QStringLiteral("u1"), QStringLiteral("--password"),
        QStringLiteral("a"), QStringLiteral("x"), QStringLiteral("--play"), QStringLiteral("p"),
        QStringLiteral("--switch_uuid"), QStringLiteral("u2"), QStringLiteral("--password"),
        QStringLiteral("b")},
       switched,
       nullptr},
      {{QStringLiteral("--file-transfer"), QStringLiteral("f")},
       target(UriLinkType::fileTransfer, "f"),
       nullptr},
      {{QStringLiteral("--view-camera"), QStringLiteral("v")},
       target(UriLinkType::viewCamera, "v"),
       nullptr},
      {{QStringLiteral("--port-forward"), QStringLiteral("p")},
       target(UriLinkType::portForward, "p"),
       nullptr},
      {{QStringLiteral("--connect"), QStringLiteral("id"), QStringLiteral("--password")},
       std::nullopt,
       "no value after --password"},
      {{QStringLiteral("--connect")}, std::nullopt, "no value after --connect"},
      {{QStringLiteral("--password"), QStringLiteral("pw")}, std::nullopt, "no target"},
      {{QStringLiteral("--connect"), QString()}, std::nullopt, "no peer id"},
      {{QStringLiteral("--connect"), QString(kMaxPeerIdLength + 1, u'7')},
       std::nullopt,
       "peer id too long"},
      {{QStringLiteral("--rdp"), QString(kMaxPeerIdLength, u'7')},
       target(UriLinkType::rdp, std::string(kMaxPeerIdLength, '7').c_str()),
       nullptr},
      {{}, std::nullopt, "no target"},
      {{QStringLiteral("a"), QStringLiteral("--cm")}, std::nullopt, "no target"},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so a reason left by an earlier row cannot satisfy a later check.
    QString why;
    const auto read = readLinkArgs(c.args, &why);
    EXPECT_EQ(read.has_value(), c.target.has_value()) << c.args.join(u' ').toStdString();
    // Reading an empty optional is undefined, so the fields are compared only when both sides hold
    // a target; a mismatch in presence has been reported just above.
    if (read && c.target) {
      EXPECT_EQ(read->type, c.target->type);
      EXPECT_EQ(read->id, c.target->id);
      EXPECT_EQ(read->password, c.target->password);
      EXPECT_EQ(read->switchUuid, c.target->switchUuid);
      EXPECT_EQ(read->forceRelay, c.target->forceRelay);
      EXPECT_EQ(read->terminalAdmin, c.target->terminalAdmin) << c.args.join(u' ').toStdString();
    }
    if (c.why) {
      EXPECT_EQ(why, QString::fromLatin1(c.why));
    }
  }
  EXPECT_EQ(uriLinkTypeText(UriLinkType::rdp), QStringLiteral("UriLinkType.rdp"));
}

}  // namespace
}  // namespace tellmora
