// Test helpers: a Qt application for the test process and ways to run its
// event loop until something happened, without sleeping.
#pragma once

#include "bridge/task.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <stdexcept>

namespace tellmora::bridge::testing {

// The process's QCoreApplication, created on first use and kept to the end.
inline QCoreApplication& testApp() {
  if (auto* app = QCoreApplication::instance()) return *app;
  static int argc = 1;
  static char name[] = "app_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

// Handles every event already posted (and what those post in turn).
inline void pumpPending() {
  testApp();
  for (int i = 0; i < 8; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// Runs the loop until `done()` holds; false after `timeoutMs` (a failed test,
// never a wait the test relies on). Wakes at least every few milliseconds so
// that a condition met by another thread is seen.
template <typename Pred>
bool pumpUntil(Pred done, int timeoutMs = 10000) {
  testApp();
  QDeadlineTimer deadline(timeoutMs);
  QTimer tick;
  tick.start(2);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Runs the loop until the task is ready and returns its result (or rethrows).
template <typename T>
T await(Task<T>& task, int timeoutMs = 10000) {
  if (!pumpUntil([&] { return task.isReady(); }, timeoutMs))
    throw std::runtime_error("task did not complete");
  return task.result();
}

template <typename T>
T await(Task<T>&& task, int timeoutMs = 10000) {
  return await(task, timeoutMs);
}

}  // namespace tellmora::bridge::testing
