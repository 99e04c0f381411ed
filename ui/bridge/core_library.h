// The handle through which the binding finds the core's entry points.
#pragma once

#include <functional>

namespace tellmora::bridge {

class CoreLibrary {
 public:
  // Returns the address of `symbol`, or null when it is missing.
  using Lookup = std::function<void*(const char* symbol)>;

  explicit CoreLibrary(Lookup lookup) : lookup_(std::move(lookup)) {}

  // The process's own symbol table: the core is already loaded by the host
  // (or linked into a test), never opened by a file path.
  static CoreLibrary process();

  void* lookup(const char* symbol) const { return lookup_ ? lookup_(symbol) : nullptr; }

 private:
  Lookup lookup_;
};

}  // namespace tellmora::bridge
