// Inside the stand-in core: argument decoding for the generated exports, the
// dispatch of a call, and what the stand-in's behaviour modules share.
#pragma once

#include "bridge/core_abi.h"
#include "standin_core.h"

#include <string>
#include <vector>

namespace standin::detail {

struct OperationInfo {
  const char* name;
  CallKind kind;
  ResultType result;
};
// Every operation, in the order of the core's symbol table (generated).
const std::vector<OperationInfo>& operationTable();
const OperationInfo* findOperation(std::string_view name);

// Decode one argument; the buffer is freed here.
Arg takeString(const char* name, wire_uint_8_list* list);
Arg takeUuid(const char* name, wire_uint_8_list* list);
Arg takeOptString(const char* name, wire_uint_8_list* list);
Arg takeStringList(const char* name, wire_StringList* list);
Arg takeI32List(const char* name, wire_int_32_list* list);
Arg takeBytes(const char* name, wire_uint_8_list* list);
Arg argBool(const char* name, bool value);
Arg argI32(const char* name, int32_t value);
Arg argU32(const char* name, uint32_t value);
Arg argU64(const char* name, uint64_t value);
Arg argUsize(const char* name, uintptr_t value);

// Answers an asynchronous or stream call (see standin_core.h for the order).
void dispatch(Call call);
// Answers a synchronous call with a result object owned by the stand-in until
// free_WireSyncReturn.
WireSyncReturn dispatchSync(Call call);

// The stand-in's own behaviour for an operation. A behaviour runs without the
// stand-in's lock held and may post to ports.
using Behaviour = std::function<Reply(const Call&)>;
void setBehaviour(const std::string& operation, Behaviour behaviour);

// Posts a message to a port (on the worker thread when asked, or when the
// stand-in posts from its worker). False when refused or not yet posted.
bool post(int64_t port, const Value& message, bool fromWorker = false);
Value success(Value payload);

// Each behaviour module installs its behaviours once and empties its state on
// reset(); both are called with no lock held.
struct Module {
  void (*install)();
  void (*reset)();
};
void registerModule(Module module);

std::string uuidText(const UuidBytes& bytes);

// The English text of a translation key; the key itself when the table has none.
std::string englishText(const std::string& key);

}  // namespace standin::detail
