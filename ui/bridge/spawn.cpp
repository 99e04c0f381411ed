#include "bridge/spawn.h"

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"

#include <exception>

namespace tellmora::bridge {

namespace {

Task<void> watch(Task<void> task, const char* what) {
  std::exception_ptr failure;
  try {
    co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    qCWarning(lcBridge).noquote() << QString::fromUtf8(what) + QStringLiteral(" failed: ") + describe_error(failure);
  }
}

}  // namespace

void spawn(Task<void> task, const char* what) {
  if (!task.isValid()) return;
  (void)watch(std::move(task), what);
}

}  // namespace tellmora::bridge
