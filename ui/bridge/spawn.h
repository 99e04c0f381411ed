// Fire-and-forget for App coroutines: the caller does not wait, but a failure
// is logged ("<what> failed: <text>") instead of being dropped with the task.
// A task whose producer goes away without completing is dropped silently (see
// task.h). `what` must outlive the task (a string literal).
#pragma once

#include "bridge/task.h"

namespace tellmora::bridge {

void spawn(Task<void> task, const char* what);

}  // namespace tellmora::bridge
