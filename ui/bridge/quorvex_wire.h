// QuorvexWire: the core's entry points, each looked up on first use.
//
// Loop thread only (no locks): every entry starts unresolved; the first use
// looks its symbol up through the CoreLibrary, keeps the address for the
// binding's lifetime, and later uses cost one array read. A missing symbol
// throws CoreSymbolError naming it, and is looked up again on the next use.
#pragma once

#include "bridge/core_errors.h"
#include "bridge/core_library.h"
#include "quorvex_wire_entries.h"

#include <array>
#include <string>

namespace tellmora::bridge {

class QuorvexWire {
 public:
  explicit QuorvexWire(CoreLibrary library) : library_(std::move(library)) {}

  template <WireEntry E>
  typename WireEntryTraits<E>::Fn resolve() {
    void*& slot = addresses_[static_cast<std::size_t>(E)];
    if (!slot) slot = lookup(E);
    return reinterpret_cast<typename WireEntryTraits<E>::Fn>(slot);
  }

  bool isResolved(WireEntry entry) const {
    return addresses_[static_cast<std::size_t>(entry)] != nullptr;
  }
  // Lookups made so far, successful or not.
  int lookupCount() const { return lookups_; }

 private:
  void* lookup(WireEntry entry);

  CoreLibrary library_;
  std::array<void*, kWireEntryCount> addresses_{};
  int lookups_ = 0;
};

}  // namespace tellmora::bridge
