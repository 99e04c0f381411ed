/*
 * Checks WindowLaunch::fromArguments on plain argument lists, with no application or window
 * running. Most tests walk a table of inputs and expected fields, and SCOPED_TRACE names the row
 * that failed. Together they cover the session types, the peer id rules, the rewriting of
 * "windowId", malformed session arguments and the choice between the other forms.
 */
#include "window_launch.h"

#include "json/writer.h"

#include <gtest/gtest.h>

namespace tellmora {
namespace {

using Form = WindowLaunch::Form;

// Writes the members in their stored order, so comparing the text also checks position and
// duplicates, which a lookup by key would not show.
QString jsonText(const zel::json::Value& value) {
  std::string out;
  zel::json::Writer writer(out);
  writer.value(value);
  return QString::fromStdString(out);
}

// Types 1 to 5 each give a session; their neighbours 0 and 6 do not.
TEST(WindowLaunch, SessionKindsComeFromAJsonIntegerType) {
  struct Row {
    const char* json;
    Form form;
    const char* kind;
    std::optional<WindowType> type;
  };
  // 1.0 is refused like 1.5, since the type has to be written as an integer. The last row passes
  // an empty third argument, which is read as an empty object.
  const std::vector<Row> rows = {
      {R"({"type":1,"id":"987654321"})", Form::session, "remote", WindowType::RemoteDesktop},
      {R"({"type":2,"id":"1"})", Form::session, "file transfer", WindowType::FileTransfer},
      {R"({"type":3,"id":"1"})", Form::session, "view camera", WindowType::ViewCamera},
      {R"({"type":4,"id":"1"})", Form::session, "port forward", WindowType::PortForward},
      {R"({"type":5,"id":"1"})", Form::session, "terminal", WindowType::Terminal},
      {R"({"type":0})", Form::idle, "", WindowType::Main},
      {R"({"type":6})", Form::idle, "", WindowType::Unknown},
      {R"({"type":null})", Form::idle, "", WindowType::Unknown},
      {R"({"id":"1"})", Form::idle, "", WindowType::Unknown},
      {R"({"type":"1"})", Form::idle, "", WindowType::Unknown},
      {R"({"type":1.5})", Form::idle, "", WindowType::Unknown},
      {R"({"type":1.0})", Form::idle, "", WindowType::Unknown},
      {"", Form::idle, "", WindowType::Unknown},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    const auto launch = WindowLaunch::fromArguments(
        {QStringLiteral("multi_window"), QStringLiteral("7"), QString::fromLatin1(row.json)});
    EXPECT_EQ(launch.form, row.form);
    EXPECT_EQ(launch.kind, QString::fromLatin1(row.kind));
    // Holds for idle rows too, where both are empty.
    EXPECT_EQ(launch.appType, launch.kind);
    EXPECT_EQ(launch.windowType, row.type);
    EXPECT_EQ(launch.windowId, 7);
    // A type that names no session is idle but not an error. {"type":0} lacks an "id" as well, yet
    // has no error because the peer id is checked after the type.
    EXPECT_TRUE(launch.error.isEmpty());
    EXPECT_EQ(launch.desktopType.has_value(), row.form == Form::session);
  }
}

// The type is valid in each row, so the peer id alone decides between session and idle.
TEST(WindowLaunch, ASessionWindowWithoutAPeerIdIsRefusedWithItsReason) {
  // One character over the limit here and exactly the limit in the next string, so the pair pins
  // the comparison as "greater than". The digits are ASCII, so the character count is also the
  // QString size.
  const std::string tooLong =
      R"({"type":1,"id":")" + std::string(kMaxPeerIdLength + 1, '7') + R"("})";
  const std::string longest = R"({"type":1,"id":")" + std::string(kMaxPeerIdLength, '7') + R"("})";
  const struct {
    std::string json;
    const char* error;  // empty: a session window
  } rows[] = {
      {R"({"type":1})", "a session window needs a peer id (\"id\")"},
      {R"({"type":5,"id":""})", "a session window needs a peer id (\"id\")"},
      {R"({"type":2,"id":null})", "a session window needs a peer id (\"id\")"},
      {R"({"type":4,"id":987654321})", "a session window needs a peer id (\"id\")"},
      {tooLong, "the peer id (\"id\") is too long"},
      {longest, ""},
  };
  for (const auto& row : rows) {
    // Keeps the trace short for the two long ids; substr returns shorter texts whole.
    SCOPED_TRACE(row.json.substr(0, 40));
    const auto launch = WindowLaunch::fromArguments(
        {QStringLiteral("multi_window"), QStringLiteral("7"), QString::fromStdString(row.json)});
    // An empty expected error marks the row that must become a session.
    const bool refused = *row.error != '\0';
    EXPECT_EQ(launch.form, refused ? Form::idle : Form::session);
    EXPECT_EQ(launch.error, QString::fromUtf8(row.error));
    // desktopType is set before the peer id is checked, so this catches a refusal that forgets to
    // clear it.
    EXPECT_EQ(launch.desktopType.has_value(), !refused);
  }
}

// Neither the 9 nor the "8" in the object survives; the 2 from the argument list does.
TEST(WindowLaunch, WindowIdIsTheSecondArgumentWhateverTheJsonHeld) {
  const auto launch = WindowLaunch::fromArguments(
      {QStringLiteral("multi_window"), QStringLiteral("2"),
       QStringLiteral(R"({"windowId":9,"type":1,"x":1.50,"windowId":"8"})")});
  // One "windowId" is left, in the place of the first. The object has no "id", so this launch is
  // refused, but the rewriting happens before that check. The writer gives 1.50 as 1.5.
  EXPECT_EQ(jsonText(launch.sessionArgs), QStringLiteral(R"({"windowId":2,"type":1,"x":1.5})"));
  // A null QString is empty too, so it is not parsed, and "windowId" is appended to an empty
  // object.
  const auto empty =
      WindowLaunch::fromArguments({QStringLiteral("multi_window"), QStringLiteral("2"), QString()});
  EXPECT_EQ(empty.form, Form::idle);
  EXPECT_EQ(jsonText(empty.sessionArgs), QStringLiteral(R"({"windowId":2})"));
}

TEST(WindowLaunch, BadSessionArgumentsLeaveTheInstanceIdleWithAReason) {
  // One row for each way to fail before the type is read: no id, an id that is not a number, no
  // third argument, JSON that is an array, and an object that is never closed.
  const std::vector<QStringList> rows = {
      {QStringLiteral("multi_window")},
      {QStringLiteral("multi_window"), QStringLiteral("two"), QStringLiteral(R"({"type":1})")},
      {QStringLiteral("multi_window"), QStringLiteral("2")},
      {QStringLiteral("multi_window"), QStringLiteral("2"), QStringLiteral("[1]")},
      {QStringLiteral("multi_window"), QStringLiteral("2"), QStringLiteral(R"({"type":1)")},
  };
  for (const auto& args : rows) {
    SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
    const auto launch = WindowLaunch::fromArguments(args);
    EXPECT_EQ(launch.form, Form::idle);
    // Any reason will do here; the wording is not pinned.
    EXPECT_FALSE(launch.error.isEmpty());
  }
}

// Position matters for "--cm" and "multi_window", which count in front only, but not for
// "--install".
TEST(WindowLaunch, CmOnlyFirstInstallAnywhere) {
  struct Row {
    QStringList args;
    Form form;
    const char* kind;
    const char* appType;
    std::optional<bridge::DesktopType> desktopType;
  };
  using bridge::DesktopType;
  // With both "--cm" and "--install" present, the one in front wins. The installer row is the one
  // where kind and appType differ and no desktop type is set. In the last row "multi_window" comes
  // second, so its id and JSON are ignored and the main window starts.
  const std::vector<Row> rows = {
      {{}, Form::main, "main", "main", DesktopType::main},
      {{QStringLiteral("--connect"), QStringLiteral("1")},
       Form::main,
       "main",
       "main",
       DesktopType::main},
      {{QStringLiteral("a"), QStringLiteral("--cm")},
       Form::main,
       "main",
       "main",
       DesktopType::main},
      {{QStringLiteral("--cm"), QStringLiteral("--install")},
       Form::cm,
       "cm",
       "cm",
       DesktopType::cm},
      {{QStringLiteral("x"), QStringLiteral("--install")},
       Form::install,
       "install",
       "main",
       std::nullopt},
      {{QStringLiteral("a"), QStringLiteral("multi_window"), QStringLiteral("1"),
        QStringLiteral(R"({"type":1})")},
       Form::main,
       "main",
       "main",
       DesktopType::main},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.join(QLatin1Char(' ')).toStdString());
    const auto launch = WindowLaunch::fromArguments(row.args);
    EXPECT_EQ(launch.form, row.form);
    EXPECT_EQ(launch.kind, QString::fromLatin1(row.kind));
    EXPECT_EQ(launch.appType, QString::fromLatin1(row.appType));
    EXPECT_EQ(launch.desktopType, row.desktopType);
    // The id is read in the "multi_window" branch alone, which no row here enters.
    EXPECT_FALSE(launch.windowId.has_value());
  }
}

}  // namespace
}  // namespace tellmora
