// The global event stream of every window, and the JSON texts of events.
#include "behaviour.h"

#include "json/writer.h"

#include <mutex>
#include <vector>

namespace standin {
namespace detail {

namespace {

struct GlobalStream {
  int64_t port;
  std::string kind;
};

struct GlobalStreams {
  std::mutex mutex;
  // Several windows of one kind each keep their own stream.
  std::vector<GlobalStream> streams;
};

GlobalStreams& globals() {
  static auto* g = new GlobalStreams();
  return *g;
}

template <typename Match>
void postMatching(Match match, const std::string& eventJson) {
  std::vector<int64_t> ports;
  {
    auto& g = globals();
    std::lock_guard lock(g.mutex);
    for (const auto& stream : g.streams) {
      if (match(stream.kind)) ports.push_back(stream.port);
    }
  }
  for (int64_t port : ports) post(port, success(Value(eventJson)));
}

void install() {
  setBehaviour("start_global_event_stream", [](const Call& call) {
    auto& g = globals();
    std::lock_guard lock(g.mutex);
    g.streams.push_back(GlobalStream{call.port, call.text("appType")});
    return Reply::noReply();
  });
}

void resetState() {
  auto& g = globals();
  std::lock_guard lock(g.mutex);
  g.streams.clear();
}

const ModuleRegistration registration(&install, &resetState);

}  // namespace

namespace json {
std::string write(const Value& value) {
  std::string out;
  zel::json::Writer(out).value(value);
  return out;
}

std::string event(const std::string& name, std::initializer_list<Member> members) {
  Value::Object object;
  object.push_back(Member{"name", text(name)});
  object.insert(object.end(), members.begin(), members.end());
  return write(Value::object(std::move(object)));
}
}  // namespace json

void postGlobalTo(const std::string& kind, const std::string& eventJson) {
  postMatching([&](const std::string& k) { return k == kind; }, eventJson);
}

void postGlobalExcept(const std::string& kind, const std::string& eventJson) {
  postMatching([&](const std::string& k) { return k != kind; }, eventJson);
}

}  // namespace detail

std::vector<std::string> globalStreamKinds() {
  auto& g = detail::globals();
  std::lock_guard lock(g.mutex);
  std::vector<std::string> kinds;
  for (const auto& stream : g.streams) kinds.push_back(stream.kind);
  return kinds;
}

void postGlobalEvent(const std::string& kind, const std::string& eventJson) {
  detail::postGlobalTo(kind, eventJson);
}

}  // namespace standin
