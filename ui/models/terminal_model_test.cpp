/*
 * Drives TerminalModel against a scripted core, first over a fake engine that records bytes and
 * then over the real engine with a simulated remote shell. Peer events go in as JSON through
 * handleTerminalResponse, and user actions through the engine's callbacks; results are read from
 * the core's journal of calls, the captured log and the screen. Tasks go on only when the loop is
 * pumped, and time passes only when the manual clock is advanced, so the limits can be checked to
 * the millisecond. The core's journal and rules are global, which is why each fixture resets them
 * before and after a test.
 */
#include "models/terminal_model.h"

#include "bridge/quorvex_impl.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "models/model.h"
#include "standin_core.h"

#include <gtest/gtest.h>

namespace tellmora::models {
namespace {

using bridge::EventMap;
using bridge::testing::LogCapture;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;

// Records what the model writes; its size is set by the test.
class FakeEngine : public terminal::TerminalEngine {
 public:
  using terminal::TerminalEngine::write;
  // The model writes both texts and bytes. The using line keeps the base's other write overloads
  // visible, which this override would hide; texts written through them end up here as bytes too.
  void write(const QByteArray& bytes) override { written += bytes; }
  int columns() const override { return cols; }
  int rows() const override { return rowCount; }
  QByteArray written;
  // At 0x0 the model takes the view as not laid out: openTerminal asks for 80x24, and an "opened"
  // event adds no resize call that would upset the counts.
  int cols = 0;
  int rowCount = 0;
};

EventMap event(const char* json) {
  auto parsed = EventMap::parse(QString::fromUtf8(json));
  // A mistyped JSON literal ends the test with its own text as the message, rather than passing as
  // an event without members.
  if (!parsed) throw std::runtime_error(json);
  return *parsed;
}

// Gives copies in journal order. The result is a snapshot, so tests that wait for a call ask again
// on each pass.
std::vector<standin::JournalEntry> callsOf(const std::string& operation) {
  std::vector<standin::JournalEntry> out;
  for (auto& entry : standin::journal()) {
    if (entry.symbol == "wire_" + operation) out.push_back(entry);
  }
  return out;
}

// Accepts signed and unsigned values, since rows and columns are sent unsigned. An absent name or
// another type gives -1, which no expectation here uses.
int64_t intArg(const standin::JournalEntry& entry, const std::string& name) {
  for (const auto& arg : entry.args) {
    if (arg.name != name) continue;
    if (const auto* i = std::get_if<int64_t>(&arg.value)) return *i;
    if (const auto* u = std::get_if<uint64_t>(&arg.value)) return static_cast<int64_t>(*u);
  }
  return -1;
}

// An absent argument and an empty text look the same: both give an empty string.
std::string textArg(const standin::JournalEntry& entry, const std::string& name) {
  for (const auto& arg : entry.args) {
    if (arg.name == name) {
      if (const auto* s = std::get_if<std::string>(&arg.value)) return *s;
    }
  }
  return {};
}

std::vector<std::string> sentInputs() {
  std::vector<std::string> out;
  for (const auto& entry : callsOf("session_send_terminal_input"))
    out.push_back(textArg(entry, "data"));
  return out;
}

class TerminalModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge::testing::testApp();
    standin::reset();
    standin::enableJournal(true);
    window = bridge::testing::startWindow(
        bridge::DesktopType::terminal,
        bridge::testing::TestWindowOptions{.windowId = 4, .clock = clock});
    window->setWindowCalls(&calls);
    hub = std::make_unique<FFI>(*window);
    auto owned = std::make_unique<FakeEngine>();
    // Ownership moves into the model on the next line; this pointer is for looking in and is valid
    // only while the model lives.
    engine = owned.get();
    model = std::make_shared<TerminalModel>(*hub, 7, std::move(owned));
    // Calls made while the window and the hub were being set up must not count in the tests.
    standin::clearJournal();
  }
  void TearDown() override {
    // Finishes pending work while the model, hub and window still exist; they are then released in
    // the reverse order of their creation.
    pumpPending();
    model.reset();
    hub.reset();
    window->setWindowCalls(nullptr);
    window.reset();
    standin::reset();
  }
  // Plays the peer's "opened" event without openTerminal, so no open call enters the journal. The
  // pump lets the flush and the changed() after it run.
  void open() {
    model->handleTerminalResponse(event(R"({"terminal_id":7,"type":"opened","success":true})"));
    pumpPending();
  }
  // The row's text of a model over the real engine.
  static QString row(TerminalModel& m, int line) {
    // Works only for a model with the default engine; over FakeEngine emulator() is null.
    auto* e = m.emulator();
    return e->text({line, 0}, {line, e->columns()});
  }

  std::shared_ptr<bridge::testing::ManualClock> clock =
      std::make_shared<bridge::testing::ManualClock>();
  bridge::testing::RecordingWindowCalls calls;
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<FFI> hub;
  FakeEngine* engine = nullptr;
  std::shared_ptr<TerminalModel> model;
};

TEST_F(TerminalModelTest, TerminalIdsAreReadFromIntegersAndNumericTextsOnly) {
  // A null log means that nothing may be logged. The real number 7.5 is refused, not cut down to
  // 7.
  const struct {
    const char* json;
    int id;
    const char* log;
  } cases[] = {
      {R"({"terminal_id":7})", 7, nullptr},
      {R"({"terminal_id":"7"})", 7, nullptr},
      {R"({"terminal_id":"x7"})", 0,
       "[TerminalModel] Failed to parse terminal_id as integer: x7. Expected a numeric string."},
      {R"({"terminal_id":7.5})", 0,
       "[TerminalModel] Unexpected terminal_id type: double, value: 7.5. Expected int or String."},
      {R"({"terminal_id":[]})", 0,
       "[TerminalModel] Unexpected terminal_id type: List, value: []. Expected int or String."},
      {R"({})", 0, "[TerminalModel] Event does not contain terminal_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    LogCapture log;
    EXPECT_EQ(TerminalModel::getTerminalIdFromEvt(event(c.json)), c.id);
    if (c.log) {
      EXPECT_EQ(log.lines(), QStringList{QString::fromUtf8(c.log)});
    } else {
      EXPECT_TRUE(log.lines().isEmpty());
    }
  }
  LogCapture log;
  // "eA==" decodes to "x", so the empty engine below shows that the event was dropped before its
  // data was used.
  model->handleTerminalResponse(event(R"({"terminal_id":8,"type":"data","data":"eA=="})"));
  EXPECT_TRUE(
      log.contains(QStringLiteral("[TerminalModel] Ignoring event for terminal 8 (not mine)")));
  EXPECT_TRUE(engine->written.isEmpty());
}

TEST_F(TerminalModelTest, OpenedEventsOpenOnlyOnSuccess) {
  LogCapture log;
  // Without "success" the event counts as a refusal, and its message is still shown.
  model->handleTerminalResponse(event(R"({"terminal_id":7,"type":"opened","message":"no shell"})"));
  EXPECT_FALSE(model->isOpened());
  EXPECT_EQ(engine->written, QByteArray("Failed to open terminal: no shell\r\n"));
  EXPECT_TRUE(log.contains(QStringLiteral("[TerminalModel] Event does not contain success")));
  // The number 1 is not accepted as true.
  model->handleTerminalResponse(event(R"({"terminal_id":7,"type":"opened","success":1})"));
  EXPECT_TRUE(log.contains(QStringLiteral(
      "[TerminalModel] Unexpected success type: int, value: 1. Expected bool or String.")));
  EXPECT_FALSE(model->isOpened());

  // Connected after the two refusals, so the count covers the successful event alone.
  int changes = 0;
  QObject::connect(model.get(), &TerminalModel::changed, model.get(), [&] { ++changes; });
  // The id as a text and "TRUE" in capitals both have to be accepted here.
  model->handleTerminalResponse(event(
      R"({"terminal_id":"7","type":"opened","success":"TRUE","message":"","service_id":"svc-9"})"));
  pumpPending();
  EXPECT_TRUE(model->isOpened());
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(log.contains(QStringLiteral(
      "[TerminalModel] Terminal opened response: success=true, message=, service_id=svc-9")));
  // An unknown type leaves the state as it was.
  model->handleTerminalResponse(event(R"({"terminal_id":7,"type":"mystery"})"));
  EXPECT_TRUE(model->isOpened());
}

TEST_F(TerminalModelTest, OutputIsDecodedByTheEngineAcrossEvents) {
  // "4oKs" and [226,130,172] are the same three UTF-8 bytes of the euro sign. "/w==" is the single
  // byte FF, which is not valid UTF-8 and shows as U+FFFD. In the split case 226 comes alone and
  // "gqw=" brings 130 and 172. "%%%" and "abc" are three characters long, so they are shown as
  // they are.
  const struct {
    std::vector<const char*> events;
    QString shown;
  } cases[] = {
      {{R"({"terminal_id":1,"type":"data","data":"4oKs"})"}, QStringLiteral("€")},
      {{R"({"terminal_id":1,"type":"data","data":[226,130,172]})"}, QStringLiteral("€")},
      {{R"({"terminal_id":1,"type":"data","data":"%%%"})"}, QStringLiteral("%%%")},
      {{R"({"terminal_id":1,"type":"data","data":"/w=="})"}, QStringLiteral("\uFFFD")},
      {{R"({"terminal_id":1,"type":"data","data":[226]})",
        R"({"terminal_id":1,"type":"data","data":"gqw="})"},
       QStringLiteral("€")},
      {{R"({"terminal_id":1,"type":"data","data":"abc"})"}, QStringLiteral("abc")},
      {{R"({"terminal_id":1,"type":"data"})"}, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.events.front());
    // A new model for each case, so neither old screen text nor a half-received character carries
    // over.
    TerminalModel real(*hub, 1);
    for (const char* e : c.events) real.handleTerminalResponse(event(e));
    EXPECT_EQ(row(real, 0), c.shown);
  }
  LogCapture log;
  TerminalModel real(*hub, 1);
  // An object is refused by its type; the list is refused at 300, after its first item was already
  // accepted.
  real.handleTerminalResponse(event(R"({"terminal_id":1,"type":"data","data":{"a":1}})"));
  real.handleTerminalResponse(event(R"({"terminal_id":1,"type":"data","data":[1,300]})"));
  EXPECT_TRUE(log.contains(QStringLiteral("[TerminalModel] Unknown data type: Map")));
  EXPECT_TRUE(log.contains(
      QStringLiteral("[TerminalModel] Failed to process terminal data: not a byte value")));
  EXPECT_EQ(row(real, 0), QString());
}

// A text member is base64 when it strictly is (the standard alphabet, a
// multiple of four long, padding only at its end); otherwise it is the
// output as it stands.
TEST_F(TerminalModelTest, DataTextsAreWrittenDecodedOnlyWhenStrictlyBase64) {
  // Each refused text breaks one rule: a missing pad, a space inside, '=' before the end, too much
  // padding, two padded texts joined, or '-' and '_' from the URL alphabet. The last case is four
  // bytes long, so it passes the length test and is refused by its digits.
  const struct {
    const char* data;
    QByteArray written;
  } cases[] = {
      {"aGVsbG8h", "hello!"},   {"aGVsbG8=", "hello"},  {"aGVsbA==", "hell"},
      {"QUJ=", "AB"},  // spare low bits are not read
      {"+/+/", "\xfb\xff\xbf"}, {"aGVsbG8", "aGVsbG8"}, {"aGVs bG8=", "aGVs bG8="},
      {"aG=k", "aG=k"},         {"a===", "a==="},       {"====", "===="},
      {"YQ==YQ==", "YQ==YQ=="}, {"-_8=", "-_8="},       {"\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9"},
  };
  for (const auto& c : cases) {
    // The fake engine only appends, so the previous case's bytes have to go first.
    engine->written.clear();
    const QString text = QStringLiteral(R"({"terminal_id":7,"type":"data","data":"%1"})")
                             .arg(QString::fromUtf8(c.data));
    model->handleTerminalResponse(*EventMap::parse(text));
    EXPECT_EQ(engine->written, c.written) << c.data;
  }
}

TEST_F(TerminalModelTest, ClosedAndErrorEventsWriteTheirLines) {
  open();
  model->handleTerminalResponse(event(R"({"terminal_id":7,"type":"error"})"));
  // An error is only reported; the shell stays open until it is closed.
  EXPECT_TRUE(model->isOpened());
  model->handleTerminalResponse(event(R"({"terminal_id":7,"type":"closed","exit_code":3})"));
  EXPECT_FALSE(model->isOpened());
  // A second "closed" event is still written, and without an exit code it says 0.
  model->handleTerminalResponse(event(R"({"terminal_id":7,"type":"closed"})"));
  EXPECT_EQ(engine->written, QByteArray("\r\nTerminal error: Unknown error\r\n"
                                        "\r\nTerminal closed with exit code: 3\r\n"
                                        "\r\nTerminal closed with exit code: 0\r\n"));
}

TEST_F(TerminalModelTest, ResizesAreCheckedToldAndSentOnlyWhenOpen) {
  std::vector<std::array<int, 4>> told;
  model->sizeListener = [&](int c, int r, int w, int h) { told.push_back({c, r, w, h}); };
  LogCapture log;
  // Zero rows reject the size: one log line, and no entry for the listener in the list checked
  // below.
  engine->onResize(80, 0, 9, 17);
  EXPECT_EQ(log.lines(), QStringList{QStringLiteral(
                             "[TerminalModel] Invalid terminal dimensions: 80x0 (pixel: 9x17)")});
  // Before the shell is open the size is logged and told to the listener, but no call is made.
  engine->onResize(100, 30, 9, 17);
  pumpPending();
  EXPECT_TRUE(
      log.contains(QStringLiteral("[TerminalModel] Terminal resized to 100x30 (pixel: 9x17)")));
  EXPECT_TRUE(callsOf("session_resize_terminal").empty());
  // The fake engine still reports 0x0 here, so opening sends no size itself and the next resize
  // gives exactly one call.
  open();
  engine->onResize(120, 40, 9, 17);
  ASSERT_TRUE(pumpUntil([] { return !callsOf("session_resize_terminal").empty(); }));
  const auto sent = callsOf("session_resize_terminal");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(intArg(sent[0], "rows"), 40);
  EXPECT_EQ(intArg(sent[0], "cols"), 120);
  EXPECT_EQ(intArg(sent[0], "terminalId"), 7);
  EXPECT_EQ(told, (std::vector<std::array<int, 4>>{{100, 30, 9, 17}, {120, 40, 9, 17}}));

  // A failed resize call has to end as a log line, with no exception reaching the loop. The 10x10
  // size also shows that the opening minimum is not applied to later changes.
  standin::fail("session_resize_terminal", "busy", "no resize now");
  engine->onResize(10, 10, 9, 17);
  ASSERT_TRUE(pumpUntil(
      [&] { return log.contains(QStringLiteral("[TerminalModel] Error resizing terminal: ")); }));
}

TEST_F(TerminalModelTest, OpenBeforeLayoutAsksEightyByTwentyFourAndTimesOutAtFiveSeconds) {
  // The call is accepted but never answered, which leaves the timer as the only way out.
  standin::noReply("session_open_terminal");
  LogCapture log;
  auto opening = model->openTerminal();
  // Read without pumping: the task runs to its first wait as soon as it is called.
  const auto sent = callsOf("session_open_terminal");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(intArg(sent[0], "rows"), 24);
  EXPECT_EQ(intArg(sent[0], "cols"), 80);
  // One millisecond short of the limit nothing may happen; the next one reaches 5000 and ends the
  // wait.
  clock->advance(4999);
  EXPECT_FALSE(opening.isReady());
  clock->advance(1);
  ASSERT_TRUE(opening.isReady());
  EXPECT_TRUE(
      log.contains(QStringLiteral("[TerminalModel] Error calling sessionOpenTerminal: "
                                  "sessionOpenTerminal timed out after 5 seconds")));
  EXPECT_EQ(engine->written, QByteArray("Failed to open terminal: Connection timeout\r\n"));
  EXPECT_FALSE(model->isOpened());

  // A laid-out engine opens at its size; the answer is not yet "opened".
  standin::reset();
  // The reset also dropped the no-reply rule, so the core answers again, and journalling has to be
  // turned on once more.
  standin::enableJournal(true);
  // 100x5 has exactly the minimum number of rows, which is enough to count as laid out.
  engine->cols = 100;
  engine->rowCount = 5;
  bridge::testing::await(model->openTerminal());
  EXPECT_EQ(intArg(callsOf("session_open_terminal").at(0), "rows"), 5);
  EXPECT_TRUE(
      log.contains(QStringLiteral("[TerminalModel] sessionOpenTerminal called successfully")));
  // The call was answered, but no "opened" event has come in.
  EXPECT_FALSE(model->isOpened());
}

// A view reporting a sliver before its window is laid out (11x1) opens an
// 80x24 shell; laid out meanwhile, the shell takes the view's size once open.
TEST_F(TerminalModelTest, ASliverBeforeLayoutOpensEightyByTwentyFourThenTheLaidOutSize) {
  engine->cols = 11;
  engine->rowCount = 1;
  bridge::testing::await(model->openTerminal());
  const auto sent = callsOf("session_open_terminal");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(intArg(sent[0], "cols"), 80);
  EXPECT_EQ(intArg(sent[0], "rows"), 24);
  // The size changes without onResize being called, so the one resize below can only come from the
  // "opened" event.
  engine->cols = 100;
  engine->rowCount = 30;
  model->handleTerminalResponse(event(R"({"terminal_id":7,"type":"opened","success":true})"));
  pumpPending();
  const auto resized = callsOf("session_resize_terminal");
  ASSERT_EQ(resized.size(), 1u);
  EXPECT_EQ(intArg(resized[0], "cols"), 100);
  EXPECT_EQ(intArg(resized[0], "rows"), 30);
}

TEST_F(TerminalModelTest, CloseOnlyWhenOpenAndBoundedByThreeSeconds) {
  // With no shell open this returns at once and makes no call.
  bridge::testing::await(model->closeTerminal());
  EXPECT_TRUE(callsOf("session_close_terminal").empty());

  open();
  standin::noReply("session_close_terminal");
  LogCapture log;
  auto closing = model->closeTerminal();
  clock->advance(2999);
  // The shell still counts as open while the close call waits for its answer.
  EXPECT_TRUE(model->isOpened());
  clock->advance(1);
  ASSERT_TRUE(closing.isReady());
  EXPECT_TRUE(
      log.contains(QStringLiteral("[TerminalModel] Error calling sessionCloseTerminal: "
                                  "sessionCloseTerminal timed out after 3 seconds")));
  // Closed on this side even though the core never answered.
  EXPECT_FALSE(model->isOpened());
  EXPECT_EQ(callsOf("session_close_terminal").size(), 1u);
}

TEST_F(TerminalModelTest, InputTypedBeforeTheShellOpensIsSentInOrderAfterIt) {
  LogCapture log;
  // Typed text comes from the engine through onOutput, here one key at a time.
  engine->onOutput(QStringLiteral("l"));
  engine->onOutput(QStringLiteral("s"));
  engine->onOutput(QStringLiteral("\r"));
  EXPECT_TRUE(
      log.contains(QStringLiteral("[TerminalModel] Terminal not opened yet, buffering input")));
  EXPECT_TRUE(callsOf("session_send_terminal_input").empty());

  int seen = 0;
  // The second text, "s", is made to fail, to show that "\r" is still sent after it.
  standin::setHandler("session_send_terminal_input", [&](const standin::Call&) {
    return ++seen == 2 ? standin::Reply::error("lost", "link down") : standin::Reply::of({});
  });
  open();
  // An empty buffer alone is not enough: the flush takes the whole batch out before sending its
  // first text, so the three calls are counted too.
  ASSERT_TRUE(
      pumpUntil([&] { return model->inputBuffer().isEmpty() && sentInputs().size() == 3; }));
  EXPECT_EQ(sentInputs(), (std::vector<std::string>{"l", "s", "\r"}));
  EXPECT_TRUE(log.contains(QStringLiteral("[TerminalModel] Error sending buffered input: ")));

  // Sent directly or through the end of the flush, "x" has to come last.
  engine->onOutput(QStringLiteral("x"));
  ASSERT_TRUE(pumpUntil([&] { return sentInputs().size() == 4; }));
  EXPECT_EQ(sentInputs().back(), "x");
}

TEST_F(TerminalModelTest, InputTypedDuringTheFlushWaitsForIt) {
  engine->onOutput(QStringLiteral("a"));
  // Holds back the answer for "a", so the flush is still waiting when "b" is typed.
  standin::delayReplies("session_send_terminal_input");
  open();
  engine->onOutput(QStringLiteral("b"));  // "a" is still on its way
  EXPECT_EQ(sentInputs(), std::vector<std::string>{"a"});
  // A loop is needed because releasing "a" lets the flush send "b", whose answer is held back in
  // turn.
  while (standin::delayedCount() > 0) {
    standin::releaseDelayed();
    pumpPending();
  }
  ASSERT_TRUE(pumpUntil([&] { return sentInputs().size() == 2; }));
  EXPECT_EQ(sentInputs(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(TerminalModelTest, KeptSessionsAskThisWindowToRestoreThem) {
  model->handleTerminalResponse(
      event(R"({"terminal_id":7,"type":"opened","success":true,"persistent_sessions":[3,2]})"));
  pumpPending();
  // The empty list must add no call, so the count below stays at one.
  model->handleTerminalResponse(
      event(R"({"terminal_id":7,"type":"opened","success":true,"persistent_sessions":[]})"));
  pumpPending();
  ASSERT_EQ(calls.calls.size(), 1u);
  // 4 is the window id given in SetUp: the request goes to the window that received the event.
  EXPECT_EQ(calls.calls[0].first, 4);
  EXPECT_EQ(calls.calls[0].second,
            QStringLiteral(R"(restore_terminal_sessions {"persistent_sessions":[3,2]})"));
}

TEST_F(TerminalModelTest, DisposeOnceReleasesTheListeners) {
  int changes = 0;
  QObject::connect(model.get(), &TerminalModel::changed, model.get(), [&] { ++changes; });
  model->sizeListener = [&](int, int, int, int) { ++changes; };
  model->dispose();
  // The second call has to do nothing.
  model->dispose();
  EXPECT_TRUE(model->isDisposed());
  // The model drops this event because it is disposed, so it does not open and emits nothing.
  open();
  engine->onResize(10, 10, 9, 17);
  EXPECT_EQ(changes, 0);
}

// The core's helpers take the session id as raw bytes; toRfc4122 gives its sixteen bytes in
// network order.
standin::UuidBytes bytesOf(const QUuid& id) {
  standin::UuidBytes bytes{};
  const QByteArray raw = id.toRfc4122();
  std::copy(raw.begin(), raw.end(), bytes.begin());
  return bytes;
}

// A terminal hub on the stand-in core; the session dispatcher routes its
// events to its terminal models.
class TerminalOverStandInTest : public TerminalModelTest {
 protected:
  void SetUp() override {
    // The base fixture's model 7 is made too but not registered here; the tests below work with
    // model 1.
    TerminalModelTest::SetUp();
    hub->start(QStringLiteral("p1"), StartArgs{.isTerminal = true});
    real = std::make_shared<TerminalModel>(*hub, 1);
    hub->registerTerminalModel(1, real);
  }
  // Lets go of this model before the base releases the hub it was built with.
  void TearDown() override {
    real.reset();
    TerminalModelTest::TearDown();
  }
  // Output arrives through the loop, so the row is read again after each pump until it matches or
  // the limit of 3000 is reached.
  bool shows(int line, const QString& text) {
    return pumpUntil([&] { return row(*real, line) == text; }, 3000);
  }
  std::shared_ptr<TerminalModel> real;
};

TEST_F(TerminalOverStandInTest, TypedTextComesBackOnScreenAndSizesReachThePeer) {
  auto* screen = real->emulator();
  // The "e" is kept in the model's buffer and appears after the prompt once the shell opens; the
  // rest of the word is typed later.
  screen->sendChar(U'e');  // before the shell is open: buffered
  real->onReady();
  ASSERT_TRUE(pumpUntil([&] { return real->isOpened(); }));
  ASSERT_TRUE(shows(0, QStringLiteral("$ e")));
  for (const char32_t c : std::u32string(U"cho €")) screen->sendChar(c);
  screen->sendKey(terminal::TerminalEmulator::Key::Enter);
  ASSERT_TRUE(shows(0, QStringLiteral("$ echo €")));
  ASSERT_TRUE(shows(1, QStringLiteral("$")));
  // The cursor stands after "$ " in column 2, although the row reads "$": the blank at its end is
  // not part of the text.
  EXPECT_EQ(screen->cursor(), (terminal::TerminalPos{1, 2}));

  screen->resize(100, 30, 8, 16);
  const auto sid = bytesOf(hub->sessionId());
  // The core gives rows first, the engine's resize takes columns first.
  ASSERT_TRUE(
      pumpUntil([&] { return standin::terminalSize(sid, 1) == std::make_pair(30u, 100u); }));

  // Code 31 selects red and 0 ends it. The prompt takes two columns, so the "r" is in cell {1, 2},
  // whose colour is checked next.
  ASSERT_TRUE(standin::postTerminalOutput(sid, 1, "\x1b[31mred\x1b[0m", true));
  ASSERT_TRUE(shows(1, QStringLiteral("$ red")));
  EXPECT_EQ(screen->cell({1, 2}).fg, 0xFFCD3131u);
  ASSERT_TRUE(standin::endTerminal(sid, 1, 3));
  ASSERT_TRUE(pumpUntil([&] { return !real->isOpened(); }));
  // The closing line starts with a line break, so it lands on the row below "$ red".
  EXPECT_TRUE(shows(2, QStringLiteral("Terminal closed with exit code: 3")));
}

TEST_F(TerminalOverStandInTest, ThePeersLineEditorMovesTheCursorAndSwallowsOtherEscapes) {
  using Key = terminal::TerminalEmulator::Key;
  auto* screen = real->emulator();
  real->onReady();
  ASSERT_TRUE(pumpUntil([&] { return real->isOpened(); }));
  ASSERT_TRUE(shows(0, QStringLiteral("$")));
  const auto type = [&](const std::u32string& text) {
    for (const char32_t c : text) screen->sendChar(c);
  };
  // "lst", one step left and then "é " give "lsé t". The prompt's two columns and the four
  // characters before "t" put the cursor in column 6.
  type(U"lst");
  screen->sendKey(Key::Left);
  type(U"é ");  // inserted before "t"
  ASSERT_TRUE(shows(0, QStringLiteral("$ lsé t")));
  EXPECT_EQ(screen->cursor(), (terminal::TerminalPos{0, 6}));
  // Home and Delete remove the "l"; after End the two Backspaces remove "t" and the space, which
  // leaves "sé" with the cursor in column 4.
  screen->sendKey(Key::Home);
  screen->sendKey(Key::Delete);
  screen->sendKey(Key::Up);  // no history: nothing shows
  screen->sendKey(Key::F1);
  screen->sendKey(Key::End);
  screen->sendKey(Key::Backspace);
  screen->sendKey(Key::Backspace);
  ASSERT_TRUE(shows(0, QStringLiteral("$ sé")));
  EXPECT_EQ(screen->cursor(), (terminal::TerminalPos{0, 4}));
  // Two steps reach the start of "sé", so the third must not enter the prompt; Right then leaves
  // the cursor between the two letters.
  screen->sendKey(Key::Left);
  screen->sendKey(Key::Left);
  screen->sendKey(Key::Left);  // stops at the line's start
  screen->sendKey(Key::Right);
  screen->sendKey(Key::Enter);  // the whole line goes, wherever the cursor is
  ASSERT_TRUE(shows(1, QStringLiteral("$")));
  EXPECT_EQ(row(*real, 0), QStringLiteral("$ sé"));

  // A sequence split across inputs is still one key.
  type(U"ab");
  ASSERT_TRUE(shows(1, QStringLiteral("$ ab")));
  // Sent past the model, to control where the sequence is cut. The halves join to the Left key, so
  // "x" goes in between "a" and "b".
  bridge::testing::await(
      hub->bind().sessionSendTerminalInput(hub->sessionId(), 1, QStringLiteral("\x1b[")));
  bridge::testing::await(
      hub->bind().sessionSendTerminalInput(hub->sessionId(), 1, QStringLiteral("Dx")));
  ASSERT_TRUE(shows(1, QStringLiteral("$ axb")));
}

TEST_F(TerminalOverStandInTest, AFailedOpenIsShownInTheTerminal) {
  // Set before the loop is pumped again, so that it is in place when the peer information arrives
  // and the open call is made.
  standin::failNextTerminalOpen("no shell");
  // The session's peer info opens the terminal (the dispatcher calls onReady).
  ASSERT_TRUE(shows(0, QStringLiteral("Failed to open terminal: no shell")));
  EXPECT_FALSE(real->isOpened());
}

}  // namespace
}  // namespace tellmora::models
