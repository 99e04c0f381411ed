// Work cut into parts shared with a few helper threads.
//
// The calling thread takes parts itself and waits only for parts a helper
// has already begun, so it is never held up by a helper that is busy or
// slow to wake; a helper that starts after the caller is done finds no part
// left and touches nothing else. Parts should be small: a helper the
// system stops for a while holds the caller up by one part at most.
#pragma once

#include <functional>

namespace tellmora::utils {

// Runs part(0) … part(parts - 1), each once, on this thread and on up to
// shareWorkHelpers() helpers; returns when every part is done.
void shareWork(int parts, const std::function<void(int)>& part);

// The most helpers one call takes: half of the cores, seven at most.
int shareWorkHelpers();

}  // namespace tellmora::utils
