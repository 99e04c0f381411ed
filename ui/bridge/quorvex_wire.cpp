/*
 * Finds a core symbol by its entry's name and counts the attempt before a missing symbol can
 * throw.
 */
#include "bridge/quorvex_wire.h"

namespace tellmora::bridge {

void* QuorvexWire::lookup(WireEntry entry) {
  ++lookups_;
  const std::string name(kWireEntryNames[static_cast<std::size_t>(entry)]);
  void* address = library_.lookup(name.c_str());
  if (!address) throw CoreSymbolError(QString::fromStdString(name));
  return address;
}

}  // namespace tellmora::bridge
