/*
 * Takes calls that arrive as raw argument buffers, turns them into Call objects, and answers them
 * by posting a message to a port or by returning a message tree. The take functions decode and
 * free the buffers; dispatch or dispatchSync then records the call, asks answerFor for a reply and
 * encodes it through MessageTree. The control functions change handlers, delays and journal in one
 * shared State under one mutex, which is released before handlers, modules or the posting function
 * run. Modules have to be registered before the first dispatch or reset, which installs them once.
 */
#include "standin_core_internal.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace standin {

Value Value::strings(const std::vector<std::string>& items) {
  Array array;
  for (const auto& item : items) array.emplace_back(item);
  return Value(std::move(array));
}

namespace detail {
namespace {

// ---- message trees -------------------------------------------------------

struct ExternalBlock {
  // The receiver gets a pointer into this vector, so the block has to stay alive and unchanged
  // until releaseExternal deletes it.
  std::vector<uint8_t> bytes;
};

void releaseExternal(void* context);

// Owns every node of one UiPortMessage tree.
class MessageTree {
 public:
  // `handOver`: external bytes are allocated apart and released by the
  // receiver; otherwise they belong to the tree.
  UiPortMessage* build(const Value& value, bool handOver, std::vector<ExternalBlock*>* handedOver) {
    // Growing a deque at its end leaves references to its elements valid, so this node stays
    // usable while the recursive calls for child values add more nodes.
    UiPortMessage& node = nodes_.emplace_back();
    // Fields the visitor does not set stay zero, such as the release callback of external data
    // that the tree keeps for itself.
    std::memset(&node, 0, sizeof node);
    struct Visitor {
      MessageTree& tree;
      UiPortMessage& node;
      bool handOver;
      std::vector<ExternalBlock*>* handedOver;
      void operator()(const Value::Null&) { node.kind = UiPortMessage_Null; }
      void operator()(bool b) {
        node.kind = UiPortMessage_Bool;
        node.value.asBool = b;
      }
      void operator()(int64_t i) {
        // The smallest fitting kind is chosen: 2147483647 is sent as Int32, 2147483648 as Int64. A
        // receiver has to accept either kind for the same operation.
        if (i >= INT32_MIN && i <= INT32_MAX) {
          node.kind = UiPortMessage_Int32;
          node.value.asInt32 = static_cast<int32_t>(i);
        } else {
          node.kind = UiPortMessage_Int64;
          node.value.asInt64 = i;
        }
      }
      void operator()(double d) {
        node.kind = UiPortMessage_Double;
        node.value.asDouble = d;
      }
      void operator()(const std::string& s) {
        node.kind = UiPortMessage_String;
        // The pointer refers to the tree's own copy of the text, which the deque never moves, so
        // it holds for as long as the tree does.
        node.value.asString = tree.strings_.emplace_back(s).c_str();
      }
      void operator()(const Value::Array& a) {
        auto& children = tree.arrays_.emplace_back();
        for (const auto& item : a) children.push_back(tree.build(item, handOver, handedOver));
        node.kind = UiPortMessage_Array;
        node.value.asArray.length = static_cast<intptr_t>(children.size());
        // Taken after the last child was added, since growing the vector could move its storage.
        // Nested arrays add further vectors to the deque without moving this one.
        node.value.asArray.values = children.data();
      }
      void operator()(const Value::Int32List& l) {
        auto& blob = tree.blobs_.emplace_back(l.values.size() * sizeof(int32_t));
        // An empty list is skipped because data() may then be null, which memcpy does not accept
        // even for zero bytes.
        if (!blob.empty()) std::memcpy(blob.data(), l.values.data(), blob.size());
        node.kind = UiPortMessage_TypedData;
        node.value.asTypedData.type = UiTypedData_Int32;
        node.value.asTypedData.length = static_cast<intptr_t>(l.values.size());
        node.value.asTypedData.values = blob.data();
      }
      void operator()(const Value::Bytes& b) {
        if (!b.external) {
          auto& blob = tree.blobs_.emplace_back(b.data);
          node.kind = UiPortMessage_TypedData;
          node.value.asTypedData.type = UiTypedData_Uint8;
          node.value.asTypedData.length = static_cast<intptr_t>(blob.size());
          node.value.asTypedData.values = blob.data();
          return;
        }
        node.kind = UiPortMessage_ExternalTypedData;
        node.value.asExternalTypedData.type = UiTypedData_Uint8;
        node.value.asExternalTypedData.length = static_cast<intptr_t>(b.data.size());
        if (handOver) {
          auto* block = new ExternalBlock{b.data};
          // The caller needs the list of blocks to count them and to release them itself when
          // there is nothing to post to. handedOver may be null only when handOver is false.
          handedOver->push_back(block);
          node.value.asExternalTypedData.data = block->bytes.data();
          node.value.asExternalTypedData.releaseContext = block;
          node.value.asExternalTypedData.release = &releaseExternal;
        } else {
          auto& blob = tree.blobs_.emplace_back(b.data);
          node.value.asExternalTypedData.data = blob.data();
        }
      }
    };
    std::visit(Visitor{*this, node, handOver, handedOver}, value.v);
    return &node;
  }

 private:
  // Deques rather than vectors: the nodes point at each other and into the strings, arrays and
  // blobs, and a vector would move its elements as it grows.
  std::deque<UiPortMessage> nodes_;
  std::deque<std::vector<UiPortMessage*>> arrays_;
  std::deque<std::string> strings_;
  std::deque<std::vector<uint8_t>> blobs_;
};

// ---- state ---------------------------------------------------------------

struct StreamInfo {
  int64_t port;
  std::string operation;
};

// The mutex guards every other field here. It is not recursive, so code that holds it must not
// call a handler, post, or another function that locks the state.
struct State {
  std::mutex mutex;
  std::unordered_map<std::string, Handler> handlers;
  std::unordered_map<std::string, Behaviour> behaviours;
  std::set<std::string> delayedOps;
  // Port and finished message of each held reply, in the order the replies were made; releasing
  // them needs no further encoding.
  std::vector<std::pair<int64_t, Value>> delayed;
  bool journalOn = false;
  std::vector<JournalEntry> journal;
  std::vector<std::string> names;
  std::vector<StreamInfo> streams;
  bool postFromWorker = false;
  // Off hides the behaviours from answerFor without removing them, so they can be turned on again.
  bool behavioursOn = true;
  Counters counters;
  // Keeps each synchronous result alive under the root pointer the caller was given, until
  // free_WireSyncReturn hands that pointer back.
  std::unordered_map<UiPortMessage*, std::unique_ptr<MessageTree>> syncReturns;
};

// Lives for the whole process: core threads may post while it exits.
State& state() {
  static State* s = new State();
  return *s;
}

std::atomic<UiPostMessageFn> postFunction{nullptr};
// Counts blocks, not bytes. It is atomic and outside State so that a receiver's release callback
// needs no lock.
std::atomic<int64_t> externalOutstanding{0};
std::atomic<int64_t> refusedPosts{0};

void releaseExternal(void* context) {
  delete static_cast<ExternalBlock*>(context);
  externalOutstanding.fetch_sub(1);
}

// A function-local list exists from its first use, so registerModule also works from static
// initialisers, whatever order they run in.
std::vector<Module>& modules() {
  static auto* list = new std::vector<Module>();
  return *list;
}

// Runs each module's install once, with the state mutex free so that install can call
// setBehaviour. A module registered after this has run is not installed. An install function must
// not dispatch or reset, as that would enter the same once flag again.
void ensureInstalled() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const auto& module : modules()) module.install();
  });
}

// Posts now, on the calling thread.
bool postNow(int64_t port, const Value& message) {
  MessageTree tree;
  std::vector<ExternalBlock*> handedOver;
  UiPortMessage* root = tree.build(message, true, &handedOver);
  // Counted before posting, because the receiver may release a block before the posting function
  // returns, and the count would then dip below zero.
  externalOutstanding.fetch_add(static_cast<int64_t>(handedOver.size()));
  UiPostMessageFn fn = postFunction.load();
  // Without a posting function there is no receiver to run the release callbacks, so the blocks
  // are freed here and the post counts as refused.
  if (!fn) {
    for (auto* block : handedOver) releaseExternal(block);
    refusedPosts.fetch_add(1);
    return false;
  }
  const bool posted = fn(port, root);
  if (!posted) refusedPosts.fetch_add(1);
  return posted;
}

// One worker thread posting in FIFO order.
class Worker {
 public:
  static Worker& instance() {
    static Worker* worker = new Worker();
    return *worker;
  }
  void enqueue(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_all();
  }
  // Waits until the queue is empty and no job is running. A job must not call this: busy_ stays
  // true while it runs, so the wait would never end.
  void flush() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
  }

 private:
  Worker() {
    std::thread([this] { run(); }).detach();
  }
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // Set before the lock is dropped: the job has already left the queue, and without this flag
      // flush would return while it is still posting.
      busy_ = true;
      // The job runs unlocked so that other threads, or the job itself, can enqueue more work
      // meanwhile.
      lock.unlock();
      job();
      lock.lock();
      busy_ = false;
      if (jobs_.empty()) idle_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
};

// Optional types and None fall through to a null value; a list defaults to an empty array, not to
// null.
Value defaultValue(ResultType type) {
  switch (type) {
    case ResultType::String:
      return Value(std::string());
    case ResultType::Bool:
      return Value(false);
    case ResultType::I32:
    case ResultType::I64:
    case ResultType::Usize:
      return Value(int64_t{0});
    case ResultType::F64:
      return Value(0.0);
    case ResultType::StringList:
      return Value(Value::Array{});
    default:
      return Value();
  }
}

// Picks the first of test handler, behaviour and default. An empty handler counts as none, so the
// behaviour answers instead.
Reply answerFor(const Call& call) {
  // Copied under the lock and called after it is released: a handler may use the control
  // functions, which lock the same mutex, and a concurrent reset cannot destroy it while it runs.
  Handler handler;
  Behaviour behaviour;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (auto it = s.handlers.find(call.name); it != s.handlers.end()) handler = it->second;
    if (auto it = s.behaviours.find(call.name); s.behavioursOn && it != s.behaviours.end())
      behaviour = it->second;
  }
  if (handler) return handler(call);
  if (behaviour) return behaviour(call);
  // A null reply would reach the listener as a stream item, so an unanswered stream stays silent
  // and open.
  if (call.kind == CallKind::Stream) return Reply::noReply();
  return Reply::of(defaultValue(call.result));
}

// Streams are remembered even with the journal off. This has to run before the call is answered,
// so that a handler can find its own stream open and end it; recorded later, the ended port would
// be listed as open.
void record(const Call& call) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.journalOn) s.names.push_back(call.name);
  if (s.journalOn)
    s.journal.push_back(JournalEntry{"wire_" + call.name, call.kind, call.port, call.args});
  if (call.kind == CallKind::Stream) s.streams.push_back(StreamInfo{call.port, call.name});
}

// Encodes an error as [1, code, message, details] and any other reply as [0, value]. A delayed
// reply takes the same form as an immediate one.
Value replyMessage(const Reply& reply) {
  if (reply.kind == Reply::Kind::Error) {
    return Value::list({Value(int64_t{1}), Value(reply.code), Value(reply.message), reply.value});
  }
  return success(reply.value);
}

void forgetStream(int64_t port) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.streams, [port](const StreamInfo& info) { return info.port == port; });
}

void countAllocation() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  ++s.counters.argumentBuffersAllocated;
}

void countFree() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  ++s.counters.argumentBuffersFreed;
}

// Copies the bytes out, then frees the buffer and its header, so the list must not be used
// afterwards. Null gives an empty string and counts no free, since nothing was allocated.
std::string takeBytesOf(wire_uint_8_list* list) {
  std::string bytes;
  if (!list) return bytes;
  if (list->len > 0 && list->ptr)
    bytes.assign(reinterpret_cast<const char*>(list->ptr), static_cast<std::size_t>(list->len));
  delete[] list->ptr;
  delete list;
  countFree();
  return bytes;
}

}  // namespace

// ---- decoding -------------------------------------------------------------

Arg takeString(const char* name, wire_uint_8_list* list) {
  return Arg{name, ArgType::String, takeBytesOf(list)};
}

// Text of a wrong length is stored as a string, so Call::uuid throws for it while Call::text can
// still read it.
Arg takeUuid(const char* name, wire_uint_8_list* list) {
  const std::string bytes = takeBytesOf(list);
  UuidBytes id{};
  // A wrong length is recorded as it came (as text) so a test sees it.
  if (bytes.size() != id.size()) return Arg{name, ArgType::Uuid, bytes};
  std::memcpy(id.data(), bytes.data(), id.size());
  return Arg{name, ArgType::Uuid, id};
}

// Keeps null apart from empty: a null pointer becomes monostate, a list of length 0 becomes an
// empty text.
Arg takeOptString(const char* name, wire_uint_8_list* list) {
  if (!list) return Arg{name, ArgType::OptString, std::monostate{}};
  return Arg{name, ArgType::OptString, takeBytesOf(list)};
}

Arg takeStringList(const char* name, wire_StringList* list) {
  std::vector<std::string> texts;
  if (list) {
    // Every element is freed before the array that holds the pointers. A list of two texts counts
    // three frees, matching its three allocations: one for the list and one for each text.
    for (int32_t i = 0; i < list->len; ++i) texts.push_back(takeBytesOf(list->ptr[i]));
    delete[] list->ptr;
    delete list;
    countFree();
  }
  return Arg{name, ArgType::StringList, texts};
}

Arg takeI32List(const char* name, wire_int_32_list* list) {
  std::vector<int32_t> values;
  if (list) {
    if (list->len > 0 && list->ptr) values.assign(list->ptr, list->ptr + list->len);
    delete[] list->ptr;
    delete list;
    countFree();
  }
  return Arg{name, ArgType::I32List, values};
}

// Raw bytes are kept in a std::string, so Call::text reads them, zero bytes included.
Arg takeBytes(const char* name, wire_uint_8_list* list) {
  return Arg{name, ArgType::Bytes, takeBytesOf(list)};
}
Arg argBool(const char* name, bool value) { return Arg{name, ArgType::Bool, value}; }
// Signed numbers are widened to int64_t and unsigned ones to uint64_t. The accessor has to match:
// Call::integer for I32, Call::unsignedInteger for U32, U64 and Usize.
Arg argI32(const char* name, int32_t value) { return Arg{name, ArgType::I32, int64_t{value}}; }
Arg argU32(const char* name, uint32_t value) { return Arg{name, ArgType::U32, uint64_t{value}}; }
Arg argU64(const char* name, uint64_t value) { return Arg{name, ArgType::U64, value}; }
Arg argUsize(const char* name, uintptr_t value) {
  return Arg{name, ArgType::Usize, uint64_t{value}};
}

const OperationInfo* findOperation(std::string_view name) {
  for (const auto& op : operationTable()) {
    if (name == op.name) return &op;
  }
  return nullptr;
}

// ---- dispatch ---------------------------------------------------------------

void dispatch(Call call) {
  ensureInstalled();
  record(call);
  Reply reply = answerFor(call);
  if (reply.kind == Reply::Kind::NoReply) return;
  const int64_t port = call.port;
  bool delay = reply.kind == Reply::Kind::Delayed;
  {
    // The lock ends with this block, because post locks the same mutex again.
    auto& s = state();
    std::lock_guard lock(s.mutex);
    delay = delay || s.delayedOps.count(call.name) > 0;
    if (delay) {
      s.delayed.emplace_back(port, replyMessage(reply));
      return;
    }
  }
  post(port, replyMessage(reply));
}

// Returns [value, true] on success and [message, false] on failure; an error's code and details
// are not passed on. There is no port to hold a reply for, so delays do not apply here, and a
// NoReply answer comes back as [null, true].
WireSyncReturn dispatchSync(Call call) {
  ensureInstalled();
  record(call);
  Reply reply = answerFor(call);
  Value result;
  if (reply.kind == Reply::Kind::SyncFailure || reply.kind == Reply::Kind::Error) {
    result = Value::list({Value(reply.message), Value(false)});
  } else {
    result = Value::list({reply.value, Value(true)});
  }
  auto tree = std::make_unique<MessageTree>();
  // External bytes stay inside the tree here, so freeing the returned root frees everything and no
  // block list is needed.
  UiPortMessage* root = tree->build(result, false, nullptr);
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.syncReturns.emplace(root, std::move(tree));
  ++s.counters.syncReturnsOutstanding;
  return root;
}

// Does not check the name against the operation table, unlike setHandler; a misspelt name is
// simply never matched.
void setBehaviour(const std::string& operation, Behaviour behaviour) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.behaviours[operation] = std::move(behaviour);
}

// Posts directly, or through the worker when the caller or the global setting asks for it. A
// queued post returns false because its outcome is not known yet, so false alone does not mean the
// receiver refused it; refusedPosts counts the actual refusals.
bool post(int64_t port, const Value& message, bool fromWorker) {
  bool worker = fromWorker;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    worker = worker || s.postFromWorker;
  }
  if (worker) {
    // The job holds its own copy of the message, since the caller's value may be gone by the time
    // the worker runs.
    Worker::instance().enqueue([port, message] { postNow(port, message); });
    return false;
  }
  return postNow(port, message);
}

Value success(Value payload) { return Value::list({Value(int64_t{0}), std::move(payload)}); }

void registerModule(Module module) { modules().push_back(module); }

std::string uuidText(const UuidBytes& b) {
  // 32 hex digits, 4 hyphens and the terminating zero make 37 characters.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

}  // namespace detail

// ---- Call accessors ----------------------------------------------------------

const Arg* Call::find(std::string_view argName) const {
  for (const auto& arg : args) {
    if (arg.name == argName) return &arg;
  }
  return nullptr;
}

namespace {
template <typename T>
const T& argAs(const Call& call, std::string_view name) {
  const Arg* arg = call.find(name);
  if (!arg) throw std::out_of_range("no argument " + std::string(name) + " in " + call.name);
  const T* value = std::get_if<T>(&arg->value);
  if (!value)
    throw std::out_of_range("argument " + std::string(name) + " of " + call.name +
                            " has another type");
  return *value;
}
}  // namespace

std::string Call::text(std::string_view argName) const {
  return argAs<std::string>(*this, argName);
}
// Only a stored null gives nullopt. A missing argument still throws, through text.
std::optional<std::string> Call::optText(std::string_view argName) const {
  const Arg* arg = find(argName);
  if (arg && std::holds_alternative<std::monostate>(arg->value)) return std::nullopt;
  return text(argName);
}
bool Call::flag(std::string_view argName) const { return argAs<bool>(*this, argName); }
int64_t Call::integer(std::string_view argName) const { return argAs<int64_t>(*this, argName); }
uint64_t Call::unsignedInteger(std::string_view argName) const {
  return argAs<uint64_t>(*this, argName);
}
UuidBytes Call::uuid(std::string_view argName) const { return argAs<UuidBytes>(*this, argName); }
std::vector<std::string> Call::texts(std::string_view argName) const {
  return argAs<std::vector<std::string>>(*this, argName);
}
std::vector<int32_t> Call::integers(std::string_view argName) const {
  return argAs<std::vector<int32_t>>(*this, argName);
}

// ---- control API -------------------------------------------------------------

using namespace detail;

// Handlers are cleared but behaviours stay: they are registered by the modules' one-time install
// and would not come back.
void reset() {
  ensureInstalled();
  // Lets queued posts go out first, so that none from before the reset arrives or is counted after
  // it.
  Worker::instance().flush();
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.handlers.clear();
    s.delayedOps.clear();
    s.delayed.clear();
    s.journalOn = false;
    s.journal.clear();
    s.names.clear();
    s.streams.clear();
    s.postFromWorker = false;
    s.behavioursOn = true;
    // Results not yet freed remain in syncReturns, and freeing them later lowers this counter, so
    // zeroing it would drive it negative. The count of external blocks is left alone for the same
    // reason.
    const int64_t outstanding = s.counters.syncReturnsOutstanding;
    s.counters = Counters{};
    s.counters.syncReturnsOutstanding = outstanding;
  }
  refusedPosts.store(0);
  // Outside the lock, so a module's reset can use functions that lock the state.
  for (const auto& module : modules()) module.reset();
}

void setBehavioursEnabled(bool on) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.behavioursOn = on;
}

void setHandler(const std::string& operation, Handler handler) {
  // Rejecting unknown names turns a typo into an error instead of a handler that never runs.
  if (!findOperation(operation)) throw std::invalid_argument("unknown operation " + operation);
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.handlers[operation] = std::move(handler);
}

void answer(const std::string& operation, Value value) {
  setHandler(operation, [value](const Call&) { return Reply::of(value); });
}

void fail(const std::string& operation, std::string code, std::string message, Value details) {
  setHandler(operation, [code, message, details](const Call&) {
    return Reply::error(code, message, details);
  });
}

void failSync(const std::string& operation, std::string text) {
  setHandler(operation, [text](const Call&) { return Reply::syncFailure(text); });
}

void noReply(const std::string& operation) {
  setHandler(operation, [](const Call&) { return Reply::noReply(); });
}

// Holds every later asynchronous reply of the operation, errors included, until releaseDelayed.
// The setting itself lasts until reset, so replies made after a release are held again.
void delayReplies(const std::string& operation) {
  if (!findOperation(operation)) throw std::invalid_argument("unknown operation " + operation);
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.delayedOps.insert(operation);
}

void releaseDelayed(bool fromWorker) {
  std::vector<std::pair<int64_t, Value>> held;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // The list is taken out whole because post needs the mutex. Replies held while these go out
    // wait for the next release.
    held.swap(s.delayed);
  }
  for (const auto& [port, message] : held) post(port, message, fromWorker);
}

std::size_t delayedCount() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.delayed.size();
}

// Affects later posts only. Jobs already queued stay with the worker, so a direct post can
// overtake them unless flushWorker is called in between.
void setPostFromWorker(bool worker) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.postFromWorker = worker;
}

void flushWorker() { Worker::instance().flush(); }

// Turning the journal off keeps the entries recorded so far; clearJournal drops them without
// changing the switch.
void enableJournal(bool on) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.journalOn = on;
}

std::vector<JournalEntry> journal() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.journal;
}

void clearJournal() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.journal.clear();
  s.names.clear();
}

std::vector<std::string> callNames() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.names;
}

std::vector<int64_t> openStreams(const std::string& operation) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::vector<int64_t> ports;
  for (const auto& info : s.streams) {
    if (operation.empty() || info.operation == operation) ports.push_back(info.port);
  }
  return ports;
}

// Does not check that the port belongs to an open stream.
bool postStreamItem(int64_t port, Value item, bool fromWorker) {
  return post(port, success(std::move(item)), fromWorker);
}

// Sends [2] as the end mark. The stream is forgotten before posting, so a receiver that reacts at
// once no longer finds it open, and it stays forgotten even if the post is refused.
bool endStream(int64_t port) {
  forgetStream(port);
  return post(port, Value::list({Value(int64_t{2})}));
}

// Uses the same four-part form as an error reply, with null details, and also closes the stream.
bool failStream(int64_t port, std::string code, std::string message) {
  forgetStream(port);
  return post(port, Value::list({Value(int64_t{1}), Value(std::move(code)),
                                 Value(std::move(message)), Value()}));
}

bool postRaw(int64_t port, Value message, bool fromWorker) {
  return post(port, message, fromWorker);
}

// Gives a copy of the counters, with the two values kept as atomics filled in; these may change on
// other threads while the copy is made.
Counters counters() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  Counters c = s.counters;
  c.externalBytesOutstanding = externalOutstanding.load();
  c.refusedPosts = refusedPosts.load();
  return c;
}

bool hasPostFunction() { return postFunction.load() != nullptr; }

}  // namespace standin

// ---- exported support entry points ---------------------------------------------

using namespace standin::detail;

// Passing null removes the function, and later posts are then refused. The pointer is atomic
// because the worker thread may be reading it.
extern "C" void store_ui_post_message(UiPostMessageFn post) { postFunction.store(post); }

// A negative length gives null and is not counted. Length 0 gives a header with a null data
// pointer, which still counts as an allocation and has to be consumed. The bytes are uninitialised
// until the caller fills them.
extern "C" wire_uint_8_list* new_uint_8_list_0(int32_t len) {
  if (len < 0) return nullptr;
  auto* list =
      new wire_uint_8_list{len > 0 ? new uint8_t[static_cast<std::size_t>(len)] : nullptr, len};
  countAllocation();
  return list;
}

extern "C" wire_int_32_list* new_int_32_list_0(int32_t len) {
  if (len < 0) return nullptr;
  auto* list =
      new wire_int_32_list{len > 0 ? new int32_t[static_cast<std::size_t>(len)] : nullptr, len};
  countAllocation();
  return list;
}

// The element pointers start as null, so a slot the caller leaves unfilled is decoded as an empty
// text instead of following a stray pointer.
extern "C" wire_StringList* new_StringList_0(int32_t len) {
  if (len < 0) return nullptr;
  auto* list = new wire_StringList{
      len > 0 ? new wire_uint_8_list* [static_cast<std::size_t>(len)] {} : nullptr, len};
  countAllocation();
  return list;
}

extern "C" void free_WireSyncReturn(WireSyncReturn ret) {
  // Declared before the lock so that it is destroyed after the lock is released; freeing a large
  // tree then does not hold up other threads.
  std::unique_ptr<MessageTree> tree;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // The pointer is only looked up, not followed, so an unknown or already freed one is counted in
  // badSyncFrees and otherwise ignored.
  auto found = s.syncReturns.find(ret);
  if (found == s.syncReturns.end()) {
    ++s.counters.badSyncFrees;
    return;
  }
  tree = std::move(found->second);
  s.syncReturns.erase(found);
  --s.counters.syncReturnsOutstanding;
  ++s.counters.syncReturnsFreed;
}
