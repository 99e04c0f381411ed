/*
 * Checks the masking mainly through describeArgs and compares the complete bracketed line, so that
 * a changed neighbour or changed spacing shows up as well as a secret left visible.
 */
#include "common/log_masking.h"

#include <gtest/gtest.h>

namespace tellmora {
namespace {

TEST(MaskSecrets, HidesPasswordsAndTokensOnly) {
  struct Row {
    QStringList args;
    QString shown;
  };
  // The rows cover an empty list, the item after "--password", nested JSON members and link
  // queries. The JSON in the fourth row also shows that member order and the number 1.5 survive
  // the rewriting.
  const std::vector<Row> rows = {
      {{}, QStringLiteral("[]")},
      {{QStringLiteral("--connect"), QStringLiteral("123"), QStringLiteral("--password"),
        QStringLiteral("s3cret")},
       QStringLiteral("[--connect, 123, --password, ***]")},
      // A last "--password" has nothing after it to hide.
      {{QStringLiteral("--password")}, QStringLiteral("[--password]")},
      {{QStringLiteral("multi_window"), QStringLiteral("1"),
        QStringLiteral(
            R"({"type":1,"id":"9","password":"pw","nested":{"connToken":"t","x":1.5}})")},
       QStringLiteral(
           R"([multi_window, 1, {"type":1,"id":"9","password":"***","nested":{"connToken":"***","x":1.5}}])")},
      // Nothing to hide: the text stays as it was written.
      {{QStringLiteral(R"({ "type": 1 })"), QStringLiteral("{not json"),
        QStringLiteral(R"({"password":null})")},
       QStringLiteral(R"([{ "type": 1 }, {not json, {"password":null}])")},
      {{QStringLiteral("tellmora://123?key=k&PassWord=a%20b&relay"),
        QStringLiteral("tellmora://1?password")},
       QStringLiteral("[tellmora://123?key=k&PassWord=***&relay, tellmora://1?password]")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown.toStdString());
    EXPECT_EQ(describeArgs(row.args), row.shown);
  }
  // The second "--password" is hidden as the value of the first, yet still counts as the option
  // for "x", which is hidden too.
  EXPECT_EQ(
      maskSecrets(
          {QStringLiteral("--password"), QStringLiteral("--password"), QStringLiteral("x")}),
      (QStringList{QStringLiteral("--password"), QStringLiteral("***"), QStringLiteral("***")}));
}

}  // namespace
}  // namespace tellmora
