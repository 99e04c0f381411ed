// Input reaches the core as the input model built it: the exact message texts,
// key codes, lock bits and flags, each under its own name, in call order.
#include "bridge/testing/binding_fixture.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <cstring>
#include <functional>

namespace tellmora::bridge {
namespace {

using testing::await;
using testing::BindingFixture;

using Expected = std::vector<std::pair<std::string, standin::ArgValue>>;

// The bytes follow the RFC 4122 order, not QUuid's memory layout, so they can be compared with the
// session id as recorded. The destination's size sets the copy length, so UuidBytes must not be
// longer than the 16 bytes toRfc4122() yields.
standin::UuidBytes bytesOf(const QUuid& id) {
  standin::UuidBytes bytes{};
  std::memcpy(bytes.data(), id.toRfc4122().constData(), bytes.size());
  return bytes;
}

class BridgeInputOpsTest : public BindingFixture {};

// Runs a table of calls against the journal, one row at a time. A row passes when its call leaves
// exactly one entry with the expected symbol, call kind, argument names and values.
TEST_F(BridgeInputOpsTest, EachInputOperationRecordsItsExactArguments) {
  const QUuid sid = QUuid::createUuid();
  const standin::ArgValue session = bytesOf(sid);
  // The operation goes without the "wire_" prefix, which the loop adds. The args are listed in the
  // order in which the journal must hold them.
  struct Row {
    const char* operation;
    std::function<void(QuorvexImpl&)> call;
    Expected args;
  };
  using std::string;
  // The lambdas capture sid by reference, so the table must not outlive this test body.
  const std::vector<Row> rows = {
      {"session_send_mouse",
       [&](QuorvexImpl& b) {
         await(b.sessionSendMouse(
             sid,
             QStringLiteral(R"({"type":"down","x":"0","y":"0","buttons":"left","ctrl":"true"})")));
       },
       {{"sessionId", session},
        {"msg", string(R"({"type":"down","x":"0","y":"0","buttons":"left","ctrl":"true"})")}}},
      {"session_send_mouse",
       [&](QuorvexImpl& b) {
         // The message is compared as text, so a change of key order, or -3 sent as a number
         // instead of a string, would fail the row.
         await(b.sessionSendMouse(
             sid, QStringLiteral(
                      R"({"type":"move_relative","x":"-3","y":"7","relative_mouse_mode":"1"})")));
       },
       {{"sessionId", session},
        {"msg", string(R"({"type":"move_relative","x":"-3","y":"7","relative_mouse_mode":"1"})")}}},
      {"session_send_pointer",
       [&](QuorvexImpl& b) {
         await(b.sessionSendPointer(sid,
                                    QStringLiteral(R"({"k":"touch","v":{"t":"scale","v":-250}})")));
       },
       {{"sessionId", session}, {"msg", string(R"({"k":"touch","v":{"t":"scale","v":-250}})")}}},
      {"session_send_pointer",
       [&](QuorvexImpl& b) {
         await(b.sessionSendPointer(
             sid,
             QStringLiteral(
                 R"({"k":"touch","v":{"t":"pan_update","v":{"x":12,"y":-4}},"shift":"true"})")));
       },
       {{"sessionId", session},
        {"msg",
         string(R"({"k":"touch","v":{"t":"pan_update","v":{"x":12,"y":-4}},"shift":"true"})")}}},
      {"session_handle_ui_key_event",
       [&](QuorvexImpl& b) {
         // The character is one UTF-16 unit here and must be recorded as its two UTF-8 bytes, c3
         // a9.
         await(b.sessionHandleUiKeyEvent(sid, QStringLiteral("\u00e9"), 0xE0, 14, true));
       },
       {{"sessionId", session},
        {"character", string("\xc3\xa9")},
        {"usbHid", int64_t{0xE0}},
        {"lockModes", int64_t{14}},
        {"downOrUp", true}}},
      {"session_handle_ui_key_event",
       [&](QuorvexImpl& b) { await(b.sessionHandleUiKeyEvent(sid, QString(), 0x04, 2, false)); },
       {{"sessionId", session},
        {"character", string()},
        {"usbHid", int64_t{4}},
        {"lockModes", int64_t{2}},
        {"downOrUp", false}}},
      {"session_handle_ui_raw_key_event",
       [&](QuorvexImpl& b) {
         // The -1 shows that a negative position code keeps its sign on the way to a 64-bit value.
         await(b.sessionHandleUiRawKeyEvent(sid, QStringLiteral("a"), 38, -1, 12, true));
       },
       {{"sessionId", session},
        {"name", string("a")},
        {"platformCode", int64_t{38}},
        {"positionCode", int64_t{-1}},
        {"lockModes", int64_t{12}},
        {"downOrUp", true}}},
      {"session_input_key",
       [&](QuorvexImpl& b) {
         // The six flags alternate, so swapping two neighbours changes the record.
         await(b.sessionInputKey(sid, QStringLiteral("Meta_R"), true, false, true, false, true,
                                 false));
       },
       {{"sessionId", session},
        {"name", string("Meta_R")},
        {"down", true},
        {"press", false},
        {"alt", true},
        {"ctrl", false},
        {"shift", true},
        {"command", false}}},
      {"session_input_key",
       [&](QuorvexImpl& b) {
         // These flags are the inverse of the row above; a flag stuck at one value fails in one of
         // the two rows.
         await(
             b.sessionInputKey(sid, QStringLiteral("VK_A"), false, true, false, true, false, true));
       },
       {{"sessionId", session},
        {"name", string("VK_A")},
        {"down", false},
        {"press", true},
        {"alt", false},
        {"ctrl", true},
        {"shift", false},
        {"command", true}}},
      {"session_input_string",
       [&](QuorvexImpl& b) {
         // The line break and tab must arrive unescaped, and U+2713 as the three bytes e2 9c 93.
         await(b.sessionInputString(sid, QStringLiteral("line 1\nline\t2 \u2713")));
       },
       {{"sessionId", session}, {"value", string("line 1\nline\t2 \xe2\x9c\x93")}}},
      {"session_enter_or_leave",
       [&](QuorvexImpl& b) { b.sessionEnterOrLeave(sid, true); },
       {{"sessionId", session}, {"enter", true}}},
      {"session_enter_or_leave",
       [&](QuorvexImpl& b) { b.sessionEnterOrLeave(sid, false); },
       {{"sessionId", session}, {"enter", false}}},
      {"session_lock_screen",
       [&](QuorvexImpl& b) { await(b.sessionLockScreen(sid)); },
       {{"sessionId", session}}},
      {"session_ctrl_alt_del",
       [&](QuorvexImpl& b) { await(b.sessionCtrlAltDel(sid)); },
       {{"sessionId", session}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.operation);
    // Entries left by the previous row would break the count of one below.
    standin::clearJournal();
    row.call(*bind);
    const auto journal = standin::journal();
    // Fatal, because journal[0] is read next; a failure here also ends the remaining rows.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].symbol, std::string("wire_") + row.operation);
    // Entering or leaving is the one operation recorded as a synchronous call, with port 0. The
    // others must be asynchronous and have a nonzero port.
    const bool sync = std::string(row.operation) == "session_enter_or_leave";
    EXPECT_EQ(journal[0].kind, sync ? standin::CallKind::Sync : standin::CallKind::Async);
    EXPECT_EQ(journal[0].port == 0, sync);
    ASSERT_EQ(journal[0].args.size(), row.args.size());
    for (std::size_t i = 0; i < row.args.size(); ++i) {
      SCOPED_TRACE(row.args[i].first);
      EXPECT_EQ(journal[0].args[i].name, row.args[i].first);
      EXPECT_EQ(journal[0].args[i].value, row.args[i].second);
    }
  }
}

// Mixes two kinds of input and checks that the journal keeps their common order, not just the
// order within each kind.
TEST_F(BridgeInputOpsTest, InputArrivesInTheOrderOfTheLocalEvents) {
  const QUuid sid = QUuid::createUuid();
  standin::clearJournal();
  // The tasks are kept and not awaited until all 40 calls are made, so waiting between calls
  // cannot be what keeps the order.
  std::vector<Task<void>> pending;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    // Picks 4, 9, 14 and so on up to 39: 8 key events among 32 mouse moves.
    if (i % 5 == 4) {
      pending.push_back(
          bind->sessionHandleUiKeyEvent(sid, QString::number(i), 4 + i, 0, i % 2 == 0));
      expected.push_back("key " + std::to_string(i));
    } else {
      // The loop index is the x value, so each move has its own text and an exchange of two moves
      // shows.
      const QString move = QStringLiteral(R"({"x":"%1","y":"0"})").arg(i);
      pending.push_back(bind->sessionSendMouse(sid, move));
      expected.push_back(move.toStdString());
    }
  }
  for (auto& task : pending) await(task);
  std::vector<std::string> seen;
  for (const auto& entry : standin::journal()) {
    // Argument 0 is the session id; argument 1 is the message here and the character for a key
    // event. Entries of other operations are skipped.
    if (entry.symbol == "wire_session_send_mouse") {
      seen.push_back(std::get<std::string>(entry.args[1].value));
    } else if (entry.symbol == "wire_session_handle_ui_key_event") {
      seen.push_back("key " + std::get<std::string>(entry.args[1].value));
    }
  }
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace tellmora::bridge
