#include "bridge/quorvex_impl.h"

#include "bridge/testing/binding_fixture.h"
#include "bridge/testing/event_loop.h"
#include "bridge/window_context.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace tellmora::bridge {
namespace {

using testing::await;
using testing::pumpPending;
using testing::pumpUntil;

// Sample arguments: each type and position gets its own value, with non-ASCII
// texts, an empty text, null and present optional texts, and integers that do
// not fit smaller types.
struct SampleArgs {
  // Position 1 gives the empty text; position 0 gives "arg0-é✓".
  QString str(int i) const { return i == 1 ? QString() : QStringLiteral("arg%1-é✓").arg(i); }
  // The position goes into both the first field and the last byte, so two ids in one call differ
  // at either end.
  QUuid uuid(int i) const {
    return QUuid(0x6f1c8e2aU + static_cast<uint>(i), 0x3b4d, 0x4e5f, 0x8a, 0x9b, 0x0c, 0x1d, 0x2e,
                 0x3f, 0x4a, static_cast<uchar>(0x5b + i));
  }
  // Even positions are null and odd ones present: 0 gives nullopt, 1 gives "opt1-ß".
  std::optional<QString> optStr(int i) const {
    if (i % 2 == 0) return std::nullopt;
    return QStringLiteral("opt%1-ß").arg(i);
  }
  // Does not vary with the position; the trailing empty text shows whether empty elements survive
  // marshalling.
  QStringList strList(int) const {
    return {QStringLiteral("first"), QStringLiteral("zwei-ü"), QString()};
  }
  // The two limits and -1 reveal a lost sign or a narrowed element.
  QList<qint32> i32List(int i) const {
    return {7 + i, -1, std::numeric_limits<qint32>::max(), std::numeric_limits<qint32>::min()};
  }
  // The explicit length is needed because the data starts with a null byte, which would otherwise
  // end the text at once. Position 2 gives the bytes 00 ff 7f 02.
  QByteArray bytes(int i) const { return QByteArray("\x00\xff\x7f", 3) + char(i); }
  bool boolean(int i) const { return i % 2 == 1; }
  qint32 i32(int i) const { return -1000 - i; }
  // Above the signed 32-bit maximum of 2147483647, so passing it through a signed type would show.
  quint32 u32(int i) const { return 4000000000U + static_cast<quint32>(i); }
  // Uses bit 40: at position 2, a cut to 32 bits would leave just 2.
  quint64 u64(int i) const { return (quint64{1} << 40) + static_cast<quint64>(i); }
  // Requires a 64-bit quintptr, since the shift by 36 is undefined for a narrower one.
  quintptr usize(int i) const { return (quintptr{1} << 36) + static_cast<quintptr>(i); }

  // Gives the value the journal must hold for a sample of this type at this position. Integers are
  // widened by signedness, to int64_t or uint64_t, so u32 at position 0 is compared as uint64_t
  // 4000000000.
  standin::ArgValue expected(const std::string& type, int i) const {
    auto utf8 = [](const QString& s) { return s.toUtf8().toStdString(); };
    if (type == "String") return utf8(str(i));
    if (type == "Uuid") {
      // The core is expected to see the 16 bytes in RFC 4122 order, not the in-memory layout of
      // QUuid.
      const QByteArray raw = uuid(i).toRfc4122();
      standin::UuidBytes id{};
      std::memcpy(id.data(), raw.constData(), id.size());
      return id;
    }
    if (type == "String?") {
      auto value = optStr(i);
      // A null text is kept apart from an empty one, which would be an empty string.
      if (!value) return std::monostate{};
      return utf8(*value);
    }
    if (type == "String list") {
      std::vector<std::string> texts;
      for (const auto& t : strList(i)) texts.push_back(utf8(t));
      return texts;
    }
    if (type == "i32 list") {
      const auto list = i32List(i);
      return std::vector<int32_t>(list.begin(), list.end());
    }
    if (type == "bytes") return bytes(i).toStdString();
    if (type == "bool") return boolean(i);
    if (type == "i32") return int64_t{i32(i)};
    if (type == "u32") return uint64_t{u32(i)};
    if (type == "u64") return uint64_t{u64(i)};
    if (type == "usize") return uint64_t{usize(i)};
    // A type name in the table that is not handled above stops the test instead of being skipped.
    throw std::invalid_argument(type);
  }
};

bool isDefault(const QString& v) { return v.isEmpty(); }
bool isDefault(bool v) { return !v; }
bool isDefault(qint32 v) { return v == 0; }
bool isDefault(qint64 v) { return v == 0; }
bool isDefault(quintptr v) { return v == 0; }
bool isDefault(double v) { return v == 0.0; }
bool isDefault(const QStringList& v) { return v.isEmpty(); }
// Only an absent value counts: an optional that holds 0 or false is not the default.
template <typename T>
bool isDefault(const std::optional<T>& v) {
  return !v.has_value();
}

// What a call gave back, type-erased so one table can hold every operation.
struct CallOutcome {
  // Set from the C++ return type, so comparing it with the row's kind checks the method's
  // signature as well.
  std::string kind;
  // Already true for synchronous results and streams; only a task replaces it.
  std::function<bool()> ready = [] { return true; };
  // Stays true for streams and void synchronous calls, which have no value to examine.
  std::function<bool()> resultIsDefault = [] { return true; };
  // Filled only for streams; calling it on another outcome throws std::bad_function_call.
  std::function<StreamSubscription()> listen;

  // Overload resolution prefers this and the stream version to the plain of(T), because their
  // parameter types are more specialised.
  template <typename T>
  static CallOutcome of(Task<T> task) {
    // std::function needs copyable closures, so the task sits behind a shared pointer and both
    // closures look at the same one.
    auto shared = std::make_shared<Task<T>>(std::move(task));
    CallOutcome out;
    out.kind = "async";
    out.ready = [shared] { return shared->isReady(); };
    out.resultIsDefault = [shared] {
      if constexpr (std::is_void_v<T>) {
        // result() throws when the task failed, so for a void task getting past this line is the
        // check.
        shared->result();
        return true;
      } else {
        return isDefault(shared->result());
      }
    };
    return out;
  }
  // Wraps the stream without listening, which lets the test look at the journal before the core is
  // called.
  template <typename T>
  static CallOutcome of(CoreStream<T> stream) {
    auto shared = std::make_shared<CoreStream<T>>(std::move(stream));
    CallOutcome out;
    out.kind = "stream";
    // Items are discarded. The caller has to keep the returned subscription for as long as it
    // wants to listen.
    out.listen = [shared] { return shared->listen([](T) {}); };
    return out;
  }
  template <typename T>
  static CallOutcome of(T value) {
    CallOutcome out;
    out.kind = "sync";
    // Evaluated now, so the closure keeps one bool instead of the value.
    const bool d = isDefault(value);
    out.resultIsDefault = [d] { return d; };
    return out;
  }
  // A void expression cannot be passed to of(), so synchronous operations without a result use
  // this.
  static CallOutcome syncVoid() {
    CallOutcome out;
    out.kind = "sync";
    return out;
  }
};

struct CallRow {
  // Written without the "wire_" prefix, which the test adds when it compares symbols.
  std::string operation;
  std::string kind;
  std::string result;
  // Type names understood by SampleArgs::expected, in the order in which the core receives the
  // arguments.
  std::vector<std::string> argTypes;
  std::function<CallOutcome(QuorvexImpl&, const SampleArgs&)> call;
};

// Built on first use and then shared by the argument test and the count test.
const std::vector<CallRow>& callTable() {
  static const std::vector<CallRow> rows = {
#include "quorvex_call_table.inc"
  };
  return rows;
}

class BridgeBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::testApp();
    // Clears what an earlier test left behind before the new binding makes its first call to the
    // core.
    standin::reset();
    standin::enableJournal(true);
    bind = std::make_unique<QuorvexImpl>(context, CoreLibrary::process());
  }
  void TearDown() override {
    // The binding goes first, so its teardown still runs against the state of this test.
    bind.reset();
    standin::reset();
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. An empty entry
  // is returned when nothing was recorded, so the caller's comparisons fail without reading from
  // an empty list.
  standin::JournalEntry onlyCall() {
    auto entries = standin::journal();
    EXPECT_EQ(entries.size(), 1u);
    return entries.empty() ? standin::JournalEntry{} : entries.front();
  }

  // Declared before the binding and thus destroyed after it, as the binding belongs to this
  // window.
  WindowContext context;
  std::unique_ptr<QuorvexImpl> bind;
};

// Translates to the words used in the table; "?" matches no row.
std::string kindName(standin::CallKind kind) {
  switch (kind) {
    case standin::CallKind::Async:
      return "async";
    case standin::CallKind::Sync:
      return "sync";
    case standin::CallKind::Stream:
      return "stream";
  }
  return "?";
}

// For each row: call the method, wait for the outcome, then compare the single journal entry with
// the row. Buffer counts are checked once at the end, over all rows together.
TEST_F(BridgeBindingTest, EveryOperationReachesTheCoreWithItsArgumentsAndDecodesTheDefaultReply) {
  // Leaves every operation with its default reply, which is what isDefault looks for.
  standin::setBehavioursEnabled(false);
  SampleArgs samples;
  for (const auto& row : callTable()) {
    SCOPED_TRACE(row.operation);
    // onlyCall expects exactly one entry, so calls of earlier rows have to go.
    standin::clearJournal();
    CallOutcome outcome = row.call(*bind, samples);
    ASSERT_EQ(outcome.kind, row.kind);
    // Declared outside the branch so that the stream is still listened to while the journal is
    // examined.
    StreamSubscription subscription;
    if (row.kind == "stream") {
      // Gives a call that was wrongly queued for the loop the chance to show up.
      pumpPending();
      EXPECT_TRUE(standin::journal().empty()) << "a stream calls the core only once listened to";
      subscription = outcome.listen();
    }
    ASSERT_TRUE(pumpUntil(outcome.ready));
    EXPECT_TRUE(outcome.resultIsDefault());

    const auto entry = onlyCall();
    EXPECT_EQ(entry.symbol, "wire_" + row.operation);
    EXPECT_EQ(kindName(entry.kind), row.kind);
    // Asynchronous and stream calls carry a reply port; synchronous ones are recorded with 0.
    EXPECT_EQ(entry.port != 0, row.kind != "sync");
    // Has to stop here on a mismatch, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(entry.args.size(), row.argTypes.size());
    for (std::size_t i = 0; i < entry.args.size(); ++i) {
      SCOPED_TRACE(entry.args[i].name);
      EXPECT_EQ(entry.args[i].value, samples.expected(row.argTypes[i], static_cast<int>(i)));
    }
  }
  const auto counters = standin::counters();
  EXPECT_EQ(counters.argumentBuffersAllocated, counters.argumentBuffersFreed);
  EXPECT_EQ(counters.syncReturnsOutstanding, 0);
  EXPECT_EQ(counters.badSyncFrees, 0);
}

// The set drops repeated names while the per-kind counts do not. As 191 + 87 + 3 is also 281, no
// operation is listed twice. The entry point total then follows as 1 + 281 + 3 + 1 = 286.
TEST(BridgeOperationTable, CountsPerKindAndEntryPoints) {
  std::map<std::string, int> perKind;
  std::set<std::string> names;
  for (const auto& row : callTable()) {
    ++perKind[row.kind];
    names.insert(row.operation);
  }
  EXPECT_EQ(names.size(), 281u);
  EXPECT_EQ(perKind["async"], 191);
  EXPECT_EQ(perKind["sync"], 87);
  EXPECT_EQ(perKind["stream"], 3);
  // store_ui_post_message, the operations, three allocators and the release.
  EXPECT_EQ(kWireEntryCount, 286);
  EXPECT_EQ(kWireEntryNames.front(), "store_ui_post_message");
  EXPECT_EQ(kWireEntryNames[1], "wire_start_global_event_stream");
  // Index 282: slot 0 is the posting function and the operations fill 1 to 281, so the allocators
  // start here.
  EXPECT_EQ(kWireEntryNames[kWireEntryCount - 4], "new_StringList_0");
  EXPECT_EQ(kWireEntryNames.back(), "free_WireSyncReturn");
}

// Rows whose name or argument order does not follow the general rule.
TEST_F(BridgeBindingTest, IrregularRows) {
  // The calls inside decltype are never evaluated; only the return types are compared. The names
  // ending in Sync still return a Task.
  static_assert(
      std::is_same_v<decltype(bind->sessionSend2Fa(QUuid(), QString(), false)), Task<void>>);
  static_assert(std::is_same_v<decltype(bind->sessionReadLocalDirSync(QUuid(), QString(), false)),
                               Task<QString>>);
  static_assert(std::is_same_v<decltype(bind->sessionReadLocalEmptyDirsRecursiveSync(
                                   QUuid(), QString(), false)),
                               Task<QString>>);
  static_assert(std::is_same_v<decltype(bind->sessionReadRemoteEmptyDirsRecursiveSync(
                                   QUuid(), QString(), false)),
                               Task<void>>);

  auto argNames = [](const standin::JournalEntry& entry) {
    std::vector<std::string> names;
    for (const auto& arg : entry.args) names.push_back(arg.name);
    return names;
  };
  const QUuid session = QUuid::createUuid();

  standin::clearJournal();
  auto twoFa = bind->sessionSend2Fa(session, QStringLiteral("123456"), true);
  // The symbol has no underscore before "2fa", so it cannot be derived from the method name by the
  // usual word split.
  EXPECT_EQ(onlyCall().symbol, "wire_session_send2fa");

  for (auto* op : {"session_read_local_dir_sync", "session_read_local_empty_dirs_recursive_sync",
                   "session_read_remote_empty_dirs_recursive_sync"}) {
    SCOPED_TRACE(op);
    standin::clearJournal();
    const std::string name = op;
    if (name == "session_read_local_dir_sync")
      (void)bind->sessionReadLocalDirSync(session, QStringLiteral("/"), true);
    if (name == "session_read_local_empty_dirs_recursive_sync")
      (void)bind->sessionReadLocalEmptyDirsRecursiveSync(session, QStringLiteral("/"), true);
    if (name == "session_read_remote_empty_dirs_recursive_sync")
      (void)bind->sessionReadRemoteEmptyDirsRecursiveSync(session, QStringLiteral("/"), true);
    const auto entry = onlyCall();
    // The "_sync" suffix belongs to the name only: the core is called asynchronously and is given
    // a port.
    EXPECT_EQ(entry.kind, standin::CallKind::Async);
    EXPECT_NE(entry.port, 0);
  }

  standin::clearJournal();
  (void)bind->sessionAddExistedSync(QStringLiteral("peer"), session, {0, 1}, false);
  // Here the text id comes before the session id.
  EXPECT_EQ(argNames(onlyCall()),
            (std::vector<std::string>{"id", "sessionId", "displays", "isViewCamera"}));

  standin::clearJournal();
  auto switched = bind->sessionSwitchDisplay(true, session, {1});
  const auto entry = onlyCall();
  // The flag comes before the session id, and the display list is named "value".
  EXPECT_EQ(argNames(entry), (std::vector<std::string>{"isDesktop", "sessionId", "value"}));
  EXPECT_EQ(entry.args[0].value, standin::ArgValue(true));
  // Lets replies that are still queued arrive while the binding and its tasks exist.
  pumpPending();
}

using testing::BindingFixture;

// Returns null when nothing was thrown. Keeping the exception_ptr lets caught() test for a type
// later, including errors that arrive through a callback.
template <typename F>
std::exception_ptr failureOf(F&& f) {
  try {
    f();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Returns a copy of the exception if it is an E; no error at all and an error of another type both
// give nullopt.
template <typename E>
std::optional<E> caught(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const E& e) {
    return e;
  } catch (...) {
    return std::nullopt;  // another kind of failure
  }
  return std::nullopt;
}

class BridgeCallKindTest : public BindingFixture {};

// Each row posts one raw reply by hand. The first element selects the action: 0 is success with a
// payload, 1 a failure with code, message and details, 2 a stream end, and anything else is
// rejected.
TEST_F(BridgeCallKindTest, AsynchronousRepliesAreDecodedOrFailTheTask) {
  struct Row {
    const char* name;
    std::function<void(int64_t port)> reply;
    // Set for the success row only; when it is empty, errorKind and errorText describe the
    // expected failure.
    std::optional<QString> value;
    const char* errorKind;  // "call", "type"
    QString errorText;
  };
  const std::vector<Row> rows = {
      {"success",
       [](int64_t p) {
         standin::postRaw(p, standin::Value::list({0, "v-ü"}));
       },
       QStringLiteral("v-ü"),
       "",
       {}},
      {"core failure",
       [](int64_t p) {
         standin::postRaw(p, standin::Value::list({1, "E42", "went wrong", "more"}));
       },
       std::nullopt, "call", QStringLiteral("went wrong")},
      {"wrong payload kind",
       [](int64_t p) {
         standin::postRaw(p, standin::Value::list({0, 5}));
       },
       std::nullopt, "type", QStringLiteral("expected text, got int")},
      {"stream end", [](int64_t p) { standin::postRaw(p, standin::Value::list({2})); },
       std::nullopt, "type", QStringLiteral("stream end on an asynchronous call")},
      {"unknown action",
       [](int64_t p) {
         standin::postRaw(p, standin::Value::list({7, "x"}));
       },
       std::nullopt, "type", QStringLiteral("unknown reply action 7: [7, \"x\"]")},
      {"not a list", [](int64_t p) { standin::postRaw(p, standin::Value("plain")); }, std::nullopt,
       "type", QStringLiteral("reply is not a list but text")},
  };
  standin::noReply("main_get_option");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    standin::clearJournal();
    auto task = bind->mainGetOption(QStringLiteral("k"));
    // The port is opened by the call just made, so the reply cannot be prepared earlier.
    row.reply(lastPort("main_get_option"));
    ASSERT_TRUE(pumpUntil([&] { return task.isReady(); }));
    auto error = failureOf([&] {
      const QString value = task.result();
      ASSERT_TRUE(row.value.has_value());
      EXPECT_EQ(value, *row.value);
    });
    if (!row.value) {
      if (std::string(row.errorKind) == "call") {
        auto callError = caught<CoreCallError>(error);
        ASSERT_TRUE(callError);
        EXPECT_EQ(callError->code(), QStringLiteral("E42"));
        EXPECT_EQ(callError->message(), row.errorText);
        // The third element after the action: [1, "E42", "went wrong", "more"] yields code,
        // message and details in that order.
        EXPECT_EQ(*callError->details().get<QString>(), QStringLiteral("more"));
      } else {
        auto typeError = caught<CoreTypeError>(error);
        ASSERT_TRUE(typeError);
        EXPECT_EQ(typeError->text(), row.errorText);
      }
    }
  }
}

// Takes both arguments by reference, so they must outlive the returned task. The co_await stands
// inside the try block because that is where a failed task throws.
Task<QString> awaitOption(QuorvexImpl& bind, bool& threw) {
  try {
    co_return co_await bind.mainGetOption(QStringLiteral("k"));
  } catch (const CoreTypeError&) {
    threw = true;
    co_return QStringLiteral("fallback");
  }
}

TEST_F(BridgeCallKindTest, WrongPayloadIsATypeErrorWhereTheResultIsAwaited) {
  // A bool where the operation decodes a text, so the decoder throws inside the port callback and
  // the error travels through the task.
  standin::answer("main_get_option", standin::Value(true));
  bool threw = false;
  auto task = awaitOption(*bind, threw);
  EXPECT_EQ(testing::await(task), QStringLiteral("fallback"));
  EXPECT_TRUE(threw);
}

// A one-shot port may accept several messages before the loop runs, but only the first may
// complete the task.
TEST_F(BridgeCallKindTest, ASecondReplyOnAOneShotPortIsDropped) {
  standin::noReply("main_get_option");
  auto task = bind->mainGetOption(QStringLiteral("k"));
  const int64_t port = lastPort("main_get_option");
  // Both queued before the loop runs, then one more after the port closed.
  EXPECT_TRUE(standin::postRaw(port, standin::Value::list({0, "first"})));
  // Accepted because the port is still open at this point, although its value must not reach the
  // task.
  EXPECT_TRUE(standin::postRaw(port, standin::Value::list({0, "second"})));
  EXPECT_EQ(testing::await(task), QStringLiteral("first"));
  // Delivers whatever is still queued, so the second reply has had its turn before the port is
  // checked.
  pumpPending();
  EXPECT_FALSE(standin::postRaw(port, standin::Value::list({0, "third"})));
  EXPECT_EQ(bind->inbox().openPortCount(), 0u);
}

// Covers three ways a synchronous call can end: a value, a false success flag, and a payload of
// the wrong kind.
TEST_F(BridgeCallKindTest, SynchronousResultsAreFreedExactlyOnce) {
  standin::answer("main_get_option_sync", standin::Value("value"));
  EXPECT_EQ(bind->mainGetOptionSync(QStringLiteral("k")), QStringLiteral("value"));

  standin::failSync("main_get_option_sync", "core says no");
  auto error =
      caught<CoreCallError>(failureOf([&] { (void)bind->mainGetOptionSync(QStringLiteral("k")); }));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), QStringLiteral("core says no"));

  // The flag is true here, so takeSyncReturn succeeds and the text decoder throws on the 3, after
  // the object was released.
  standin::answer("main_get_option_sync", standin::Value(3));
  EXPECT_TRUE(caught<CoreTypeError>(
      failureOf([&] { (void)bind->mainGetOptionSync(QStringLiteral("k")); })));

  const auto counters = standin::counters();
  // One release for each of the three calls, whether it returned or threw.
  EXPECT_EQ(counters.syncReturnsFreed, 3);
  EXPECT_EQ(counters.syncReturnsOutstanding, 0);
  EXPECT_EQ(counters.badSyncFrees, 0);
}

TEST_F(BridgeCallKindTest, TypedDataResultsAreCopied) {
  standin::answer("session_get_custom_image_quality",
                  standin::Value(standin::Value::Int32List{{50, -7}}));
  auto task = bind->sessionGetCustomImageQuality(QUuid::createUuid());
  EXPECT_EQ(testing::await(task), (QList<qint32>{50, -7}));
  // A default-constructed value is sent as null, which decodes to nullopt and not to an empty
  // list.
  standin::answer("session_get_custom_image_quality", standin::Value());
  auto none = bind->sessionGetCustomImageQuality(QUuid::createUuid());
  EXPECT_EQ(testing::await(none), std::nullopt);
}

TEST_F(BridgeCallKindTest, EntryPointsAreResolvedOnFirstUseOnly) {
  // The fixture's binding has already claimed its own window, so a fresh one needs another.
  WindowContext other;
  QuorvexImpl fresh(other, CoreLibrary::process());
  // The constructor looks up store_ui_post_message and nothing else.
  EXPECT_EQ(fresh.wire().lookupCount(), 1);
  EXPECT_TRUE(fresh.wire().isResolved(WireEntry::store_ui_post_message));
  EXPECT_FALSE(fresh.wire().isResolved(WireEntry::wire_main_get_option_sync));
  (void)fresh.mainGetOptionSync(QStringLiteral("a"));
  // By now the operation, its text allocator and free_WireSyncReturn are resolved, since
  // prepareSync resolves all of them before the call.
  const int afterFirst = fresh.wire().lookupCount();
  EXPECT_TRUE(fresh.wire().isResolved(WireEntry::wire_main_get_option_sync));
  EXPECT_TRUE(fresh.wire().isResolved(WireEntry::new_uint_8_list_0));
  (void)fresh.mainGetOptionSync(QStringLiteral("b"));
  // The second call needs the same entries, so an unchanged count shows that they were remembered.
  EXPECT_EQ(fresh.wire().lookupCount(), afterFirst);
}

// The claim belongs to the window, not the process: a second binding fails on the same context and
// works on another.
TEST_F(BridgeCallKindTest, ASecondBindingInOneWindowIsRefused) {
  auto error =
      caught<BindingError>(failureOf([&] { QuorvexImpl again(context, CoreLibrary::process()); }));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->text().contains(QStringLiteral("QuorvexImpl")));
  // Another window gets its own, with its own ports.
  WindowContext other;
  QuorvexImpl second(other, CoreLibrary::process());
  standin::answer("main_get_option", standin::Value("x"));
  auto a = bind->mainGetOption(QStringLiteral("k"));
  auto b = second.mainGetOption(QStringLiteral("k"));
  EXPECT_EQ(testing::await(a), QStringLiteral("x"));
  EXPECT_EQ(testing::await(b), QStringLiteral("x"));
  const auto entries = standin::journal();
  ASSERT_EQ(entries.size(), 2u);
  // Each binding has its own inbox, yet the port numbers must differ for the core to address the
  // right one.
  EXPECT_NE(entries[0].port, entries[1].port);
}

// A core without some entry points: every kind fails as documented and no
// argument buffer is allocated for the failed call.
TEST_F(BridgeCallKindTest, MissingSymbolsFailPerKindAndAllocateNothing) {
  // One operation of each call kind, plus an allocator whose operation is itself present.
  const std::set<std::string> hidden = {"wire_main_get_option", "wire_main_get_option_sync",
                                        "wire_session_start", "new_StringList_0"};
  WindowContext other;
  // The lookup captures the set by value, so it does not depend on the local variable. Names that
  // are not hidden are searched for in the running process.
  QuorvexImpl partial(other, CoreLibrary([hidden](const char* name) -> void* {
                        if (hidden.count(name)) return nullptr;
                        return dlsym(RTLD_DEFAULT, name);
                      }));
  // Taken after construction, so the final comparison covers just the failing calls.
  const auto before = standin::counters().argumentBuffersAllocated;

  // Thrown by the call itself, before a task exists, because prepareAsync lets the symbol error
  // through.
  auto symbolError =
      caught<CoreSymbolError>(failureOf([&] { (void)partial.mainGetOption(QStringLiteral("k")); }));
  ASSERT_TRUE(symbolError);
  EXPECT_EQ(symbolError->symbol(), QStringLiteral("wire_main_get_option"));

  // prepareSync turns the symbol error into a CoreCallError and keeps its text, so the symbol's
  // name is still in the message.
  auto callError = caught<CoreCallError>(
      failureOf([&] { (void)partial.mainGetOptionSync(QStringLiteral("k")); }));
  ASSERT_TRUE(callError);
  EXPECT_TRUE(callError->message().contains(QStringLiteral("wire_main_get_option_sync")));

  // A missing allocator counts the same as a missing operation.
  symbolError = caught<CoreSymbolError>(
      failureOf([&] { (void)partial.queryOnlines({QStringLiteral("a")}); }));
  ASSERT_TRUE(symbolError);
  EXPECT_EQ(symbolError->symbol(), QStringLiteral("new_StringList_0"));

  // Declared before the subscription, whose callbacks refer to both variables, so they are
  // destroyed after it.
  std::exception_ptr streamError;
  bool itemSeen = false;
  auto subscription = partial.sessionStart(QUuid::createUuid(), QStringLiteral("peer"))
                          .listen([&](EventToUI) { itemSeen = true; },
                                  [&](std::exception_ptr e) { streamError = e; });
  EXPECT_FALSE(streamError) << "ended on the loop, not inside listen()";
  // The error callback runs from the event loop, so the test has to pump until it arrives.
  ASSERT_TRUE(pumpUntil([&] { return streamError != nullptr; }));
  symbolError = caught<CoreSymbolError>(streamError);
  ASSERT_TRUE(symbolError);
  EXPECT_EQ(symbolError->symbol(), QStringLiteral("wire_session_start"));
  // The failure ends the stream, so the subscription is inactive without being cancelled.
  EXPECT_FALSE(subscription.isActive());
  EXPECT_FALSE(itemSeen);

  EXPECT_EQ(standin::counters().argumentBuffersAllocated, before);
  // None of the four failed calls reached an operation of the core.
  EXPECT_TRUE(standin::journal().empty());
}

}  // namespace
}  // namespace tellmora::bridge
