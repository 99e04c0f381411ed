// QuorvexPlatform: argument marshalling into buffers the core allocates.
//
// Every buffer comes from the core's allocator for its kind with the exact
// element count; the binding writes only the elements and never frees it
// (the core owns it once passed). Callers resolve the allocators they need
// with requireAllocators() before converting the first argument, so a
// missing allocator leaves nothing allocated.
#pragma once

#include "bridge/quorvex_wire.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace tellmora::bridge {

class QuorvexPlatform {
 public:
  enum Allocator : unsigned {
    kAllocBytes = 1,    // new_uint_8_list_0
    kAllocInt32s = 2,   // new_int_32_list_0
    kAllocStrings = 4,  // new_StringList_0
  };

  explicit QuorvexPlatform(QuorvexWire& wire) : wire_(wire) {}

  // Resolves the allocators in `mask`; throws CoreSymbolError.
  void requireAllocators(unsigned mask);

  // UTF-8 bytes, no terminator; "" gives a list of 0 bytes.
  wire_uint_8_list* api2wire_String(const QString& text);
  // The 16 bytes in the order of the UUID's text form.
  wire_uint_8_list* api2wire_Uuid(const QUuid& id);
  // Absent gives the null pointer.
  wire_uint_8_list* api2wire_opt_String(const std::optional<QString>& text);
  // One new_StringList_0, then one new_uint_8_list_0 per text, in order.
  wire_StringList* api2wire_StringList(const QStringList& texts);
  wire_int_32_list* api2wire_int_32_list(const QList<qint32>& values);
  wire_uint_8_list* api2wire_uint_8_list(const QByteArray& bytes);

 private:
  wire_uint_8_list* bytesList(const char* data, qsizetype size);

  QuorvexWire& wire_;
};

}  // namespace tellmora::bridge
