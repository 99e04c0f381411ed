// What the stand-in's behaviour modules share: installing behaviours, JSON
// texts for events and results, and the global event streams of the windows.
#pragma once

#include "json/value.h"
#include "standin_core_internal.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace standin::detail {

// Registers a module at load time of the library.
struct ModuleRegistration {
  ModuleRegistration(void (*install)(), void (*reset)()) { registerModule(Module{install, reset}); }
};

// Shorthands for behaviours: answer a value, or nothing.
inline Reply answerWith(Value value) { return Reply::of(std::move(value)); }
inline Reply done() { return Reply::of(Value()); }

namespace json {
using zel::json::Member;
using zel::json::Value;
inline Value text(std::string s) { return Value::string(std::move(s)); }
inline Value integer(int64_t n) { return Value::integer(n); }
inline Value flag(bool b) { return Value::boolean(b); }
inline Value object(std::initializer_list<Member> members) {
  return Value::object(Value::Object(members));
}
std::string write(const Value& value);
// Members of an event: "name" first, then `members`.
std::string event(const std::string& name, std::initializer_list<Member> members = {});
}  // namespace json

// Global event streams, keyed by the window kind each window opened its
// stream with ("main", "cm", "remote,<id>", ...).
// Posts `eventJson` to every open stream of that kind.
void postGlobalTo(const std::string& kind, const std::string& eventJson);
// Posts to every open stream whose kind is not `kind`.
void postGlobalExcept(const std::string& kind, const std::string& eventJson);

// Per-peer options (kept by the option stores).
void setPeerOption(const std::string& id, const std::string& key, const std::string& value);
std::string peerOption(const std::string& id, const std::string& key);

// Whether query_onlines reports the peer online.
bool reportedOnline(const std::string& id);

// The local side's file root; empty until the roots are set.
std::string localFileRoot();

}  // namespace standin::detail
