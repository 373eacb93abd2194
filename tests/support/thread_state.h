// Waiting for another thread of this process to block, so that a test can act while it waits
// (send the data it waits for, signal it, stop its peer) instead of guessing with a pause.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace cardroll::testing {

// The calling thread's id, for AwaitBlocked in another thread.
pid_t CurrentThreadId();

// Waits until thread `tid` of this process sleeps in a system call other than a futex (a lock or
// a join): a reader in its wait for data, an accept, a poll. False when that did not happen
// within `patience`, for instance because the thread ended its wait at once.
bool AwaitBlocked(pid_t tid, std::chrono::milliseconds patience = std::chrono::seconds(30));

}  // namespace cardroll::testing
