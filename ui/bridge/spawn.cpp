/*
 * Awaits a task in a coroutine that nobody waits for and logs the exception it ends with.
 */
#include "bridge/spawn.h"

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/or_log.h"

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
  // The exception_ptr keeps the exception alive past the catch block, so the logging can happen
  // after the handler has ended.
  if (failure) logFailure(what, failure);
}

}  // namespace

void logFailure(const char* what, const std::exception_ptr& error) {
  qCWarning(lcBridge).noquote() << QString::fromUtf8(what) + QStringLiteral(" failed: ") +
                                       describe_error(error);
}

void spawn(Task<void> task, const char* what) {
  if (!task.isValid()) return;
  (void)watch(std::move(task), what);
}

}  // namespace tellmora::bridge
