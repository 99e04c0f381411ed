/*
 * Resolves names through dlsym's default search order, giving null for unknown ones.
 */
#include "bridge/core_library.h"

#include <dlfcn.h>

namespace tellmora::bridge {

CoreLibrary CoreLibrary::process() {
  return CoreLibrary([](const char* symbol) { return dlsym(RTLD_DEFAULT, symbol); });
}

}  // namespace tellmora::bridge
