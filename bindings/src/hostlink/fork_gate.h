// Forking a process while other threads are inside operations.
//
// A child of fork() keeps only the thread that forked. Whatever another
// thread held at that moment (the mutex of a process-wide cache, a compiled
// pattern's internal lock, a reference count it was about to drop) would stay
// held in the child with no thread to release it, and the child's first
// operation that needs it would wait for good. So a fork waits until no
// operation is in progress, and operations that start meanwhile wait until
// the fork is done: the child starts with every lock of the library free and
// every cache whole, and may use the objects it inherited as well as new
// ones. In the child, the call stacks that the other threads mapped
// (call_stack.h) are unmapped.
//
// A fork therefore waits for the longest operation in progress in another
// thread. fork() called from inside an operation (on its own thread) does
// not wait for that operation.
//
//   return run_entry_point(status, [&] { ... });   // counts itself in for the call (OperationInProgress)
#pragma once

#include <cstddef>

namespace stackvet::bindings::hostlink {

// Counts the calling thread as being inside an operation for its lifetime
// (nested ones count once); while a fork is being prepared, waits for it to
// end first.
class OperationInProgress {
 public:
  OperationInProgress() noexcept;
  ~OperationInProgress();
  OperationInProgress(const OperationInProgress&) = delete;
  OperationInProgress& operator=(const OperationInProgress&) = delete;
};

namespace detail {
// The call stack a thread mapped, unmapped in a forked child unless it is the
// forking thread's; forgotten when the thread unmaps it.
void note_call_stack(void* base, std::size_t size) noexcept;
void forget_call_stack(void* base) noexcept;
}  // namespace detail

}  // namespace stackvet::bindings::hostlink
