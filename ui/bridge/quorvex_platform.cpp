/*
 * Turns Qt values into list buffers obtained from the core's allocators. The text, UUID and
 * byte-array converters all end in bytesList, while the string and int32 lists call their own
 * allocators. Each path checks the element count first and the returned pointer second, and copies
 * last, so an oversized argument throws before a buffer is requested for it.
 */
#include "bridge/quorvex_platform.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace tellmora::bridge {

namespace {

// The allocators take an int32_t count, so a size such as 2147483648 must throw here; the cast
// would turn it into a negative number.
int32_t checkedCount(qsizetype size) {
  if (size < 0 || size > std::numeric_limits<int32_t>::max())
    throw std::length_error("argument too long for the core");
  return static_cast<int32_t>(size);
}

template <typename T>
T* checkedBuffer(T* buffer) {
  if (!buffer) throw std::bad_alloc();
  return buffer;
}

}  // namespace

void QuorvexPlatform::requireAllocators(unsigned mask) {
  if (mask & kAllocBytes) wire_.resolve<WireEntry::new_uint_8_list_0>();
  if (mask & kAllocInt32s) wire_.resolve<WireEntry::new_int_32_list_0>();
  if (mask & kAllocStrings) wire_.resolve<WireEntry::new_StringList_0>();
}

wire_uint_8_list* QuorvexPlatform::bytesList(const char* data, qsizetype size) {
  const int32_t count = checkedCount(size);
  auto* list = checkedBuffer(wire_.resolve<WireEntry::new_uint_8_list_0>()(count));
  // An empty input still gets a list of its own; only the copy is skipped.
  if (count > 0) std::memcpy(list->ptr, data, static_cast<std::size_t>(count));
  return list;
}

wire_uint_8_list* QuorvexPlatform::api2wire_String(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // The count is in UTF-8 bytes, not QChars: "é" is one QChar but gives 2.
  return bytesList(utf8.constData(), utf8.size());
}

wire_uint_8_list* QuorvexPlatform::api2wire_Uuid(const QUuid& id) {
  const QByteArray raw = id.toRfc4122();
  return bytesList(raw.constData(), raw.size());
}

wire_uint_8_list* QuorvexPlatform::api2wire_opt_String(const std::optional<QString>& text) {
  return text ? api2wire_String(*text) : nullptr;
}

wire_StringList* QuorvexPlatform::api2wire_StringList(const QStringList& texts) {
  const int32_t count = checkedCount(texts.size());
  auto* list = checkedBuffer(wire_.resolve<WireEntry::new_StringList_0>()(count));
  for (int32_t i = 0; i < count; ++i) list->ptr[i] = api2wire_String(texts[i]);
  return list;
}

wire_int_32_list* QuorvexPlatform::api2wire_int_32_list(const QList<qint32>& values) {
  const int32_t count = checkedCount(values.size());
  auto* list = checkedBuffer(wire_.resolve<WireEntry::new_int_32_list_0>()(count));
  // The allocator counts elements but memcpy counts bytes, so 3 values copy 12.
  if (count > 0)
    std::memcpy(list->ptr, values.constData(), static_cast<std::size_t>(count) * sizeof(int32_t));
  return list;
}

wire_uint_8_list* QuorvexPlatform::api2wire_uint_8_list(const QByteArray& bytes) {
  return bytesList(bytes.constData(), bytes.size());
}

}  // namespace tellmora::bridge
