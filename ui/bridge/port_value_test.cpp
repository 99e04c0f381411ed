/*
 * Checks who owns the bytes after a conversion, using hand-built messages and a release function
 * that counts its calls. Synchronous results must survive changes to the source memory without a
 * release, while posted external bytes are viewed in place and released with the last reference.
 * Malformed input must give an Invalid value somewhere in the result and still release what was
 * handed over.
 */
#include "bridge/port_value.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tellmora::bridge {
namespace {

// Zeroing the whole union makes unset pointers null; the "null text" row depends on this.
UiPortMessage node(UiPortMessageKind kind) {
  UiPortMessage m;
  std::memset(&m, 0, sizeof m);
  m.kind = kind;
  return m;
}

// Global because the release callback is a plain function pointer that cannot capture. Each case
// resets it before converting.
int releases = 0;
void countRelease(void*) { ++releases; }

TEST(BridgePortValueTest, SyncResultsCopyTypedData) {
  int32_t values[] = {5, -6};
  for (auto kind : {UiPortMessage_TypedData, UiPortMessage_ExternalTypedData}) {
    SCOPED_TRACE(kind);
    releases = 0;
    UiPortMessage data = node(kind);
    if (kind == UiPortMessage_TypedData) {
      data.value.asTypedData = {UiTypedData_Int32, 2, reinterpret_cast<const uint8_t*>(values)};
    } else {
      data.value.asExternalTypedData = {UiTypedData_Int32, 2, reinterpret_cast<uint8_t*>(values),
                                        nullptr, &countRelease};
    }
    PortValue value = PortValue::fromSyncReturn(&data);
    values[0] = 99;  // the core's memory changes or goes away after the release
    const auto* typed = value.get<PortValue::TypedData>();
    ASSERT_TRUE(typed);
    ASSERT_EQ(typed->bytes().size(), 8u);
    int32_t first = 0;
    std::memcpy(&first, typed->bytes().data(), 4);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(releases, 0) << "a synchronous result's bytes stay the core's";
    // The next kind reads the same array and again expects 5 as its first element.
    values[0] = 5;
  }
}

TEST(BridgePortValueTest, PostedExternalBytesAreReleasedWithTheLastReference) {
  releases = 0;
  uint8_t bytes[] = {1, 2, 3};
  UiPortMessage data = node(UiPortMessage_ExternalTypedData);
  data.value.asExternalTypedData = {UiTypedData_Uint8, 3, bytes, nullptr, &countRelease};
  UiPortMessage* items[] = {&data};
  UiPortMessage list = node(UiPortMessage_Array);
  list.value.asArray = {1, items};
  {
    PortValue value = PortValue::fromPosted(&list);
    PortValue copy = value;
    const auto& typed = *(*value.get<PortValue::Array>())[0].get<PortValue::TypedData>();
    EXPECT_TRUE(typed.isExternal());
    EXPECT_EQ(typed.bytes().data(), bytes) << "a view, not a copy";
    // Copying the array copied the shared reference, so `copy` still holds the buffer. `typed`
    // points into the old contents of `value` and must not be used after this.
    value = PortValue();
    EXPECT_EQ(releases, 0);
  }
  EXPECT_EQ(releases, 1);
}

TEST(BridgePortValueTest, MalformedMessagesBecomeInvalidAndStillReleaseExternalBytes) {
  struct Row {
    const char* name;
    std::function<UiPortMessage*()> build;
    int releases;
  };
  static UiPortMessage unknown = node(static_cast<UiPortMessageKind>(42));
  static uint8_t byte = 7;
  static UiPortMessage badExternal = [] {
    auto m = node(UiPortMessage_ExternalTypedData);
    // elementSize returns 0 for type 17, so the node is rejected only after its buffer has been
    // taken over, hence one release.
    m.value.asExternalTypedData = {17, 1, &byte, nullptr, &countRelease};
    return m;
  }();
  static UiPortMessage nullText = node(UiPortMessage_String);
  // A chain of arrays deeper than the limit, with external bytes at the bottom.
  static std::vector<UiPortMessage> chain(kMaxMessageDepth + 3);
  static std::vector<UiPortMessage*> links(chain.size());
  static UiPortMessage deepExternal = [] {
    auto m = node(UiPortMessage_ExternalTypedData);
    m.value.asExternalTypedData = {UiTypedData_Uint8, 1, &byte, nullptr, &countRelease};
    return m;
  }();
  const std::vector<Row> rows = {
      {"unknown kind", [] { return &unknown; }, 0},
      {"bad element type", [] { return &badExternal; }, 1},
      {"null text", [] { return &nullText; }, 0},
      {"too deep",
       [] {
         // The chain has 64 + 3 = 67 arrays at depths 0 to 66. Conversion stops at depth 65, and
         // releaseExternals walks the last two arrays down to the buffer. Both vectors keep their
         // size, so the stored addresses stay valid.
         for (std::size_t i = 0; i < chain.size(); ++i) {
           chain[i] = node(UiPortMessage_Array);
           links[i] = i + 1 < chain.size() ? &chain[i + 1] : &deepExternal;
           chain[i].value.asArray = {1, &links[i]};
         }
         return &chain[0];
       },
       1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    releases = 0;
    PortValue value = PortValue::fromPosted(row.build());
    bool invalidSomewhere = value.isInvalid();
    // Follows the first element down until an Invalid value or a non-array. In the "too deep" row
    // it passes 65 arrays; in the others the root itself is Invalid and the loop does not run.
    for (const PortValue* v = &value; !invalidSomewhere && v->get<PortValue::Array>();) {
      v = &v->get<PortValue::Array>()->front();
      invalidSomewhere = v->isInvalid();
    }
    EXPECT_TRUE(invalidSomewhere);
    value = PortValue();
    EXPECT_EQ(releases, row.releases);
  }
}

}  // namespace
}  // namespace tellmora::bridge
