// Work cut into parts shared with idle threads of Qt's global pool.
//
// The calling thread takes parts itself and waits only for parts a helper
// has already begun, so it is never held up by a queued job; a helper that
// starts after the caller is done finds no part left and touches nothing
// else. Parts should be small: a helper the system stops for a while holds
// the caller up by one part at most.
#pragma once

#include <functional>

namespace tellmora::utils {

// Runs part(0) … part(parts - 1), each once, on this thread and on up to
// three idle pool threads; returns when every part is done.
void shareWork(int parts, const std::function<void(int)>& part);

}  // namespace tellmora::utils
