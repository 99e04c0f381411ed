// A synchronous call whose failure must not reach the caller (a view being
// built, an event handler): the failure is logged ("<what> failed: <text>",
// the line spawn() writes) and the caller goes on with `fallback`.
//
//   const bool incomingOnly =
//       bridge::orLog("is_incoming_only", false, [&] { return bind.isIncomingOnly(); });
//   bridge::orLog("session_lock_screen", [&] { bind.sessionLockScreen(id); });  // no answer
//
// Every failure is caught (a core error, a missing binding, a bad reply).
// `what` is a string literal naming the call, never its arguments (they may
// hold secrets).
#pragma once

#include <exception>
#include <type_traits>

namespace tellmora::bridge {

// "<what> failed: <text of error>" in the bridge's log.
void logFailure(const char* what, const std::exception_ptr& error);

namespace detail {
template <typename Call>
using AnswerOf = std::remove_cvref_t<std::invoke_result_t<Call&>>;
}  // namespace detail

template <typename Call>
detail::AnswerOf<Call> orLog(const char* what, detail::AnswerOf<Call> fallback, Call call) {
  try {
    return call();
  } catch (...) {
    logFailure(what, std::current_exception());
    return fallback;
  }
}

// The same for a call with no answer: true when it went through.
template <typename Call>
bool orLog(const char* what, Call call) {
  try {
    call();
    return true;
  } catch (...) {
    logFailure(what, std::current_exception());
    return false;
  }
}

}  // namespace tellmora::bridge
