#include "bindings/src/hostlink/fork_gate.h"

#include <pthread.h>
#include <sys/mman.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

namespace stackvet::bindings::hostlink {

namespace {

struct Gate {
  std::mutex mu;
  std::condition_variable idle;     // in_progress reached what a fork waits for
  std::condition_variable resumed;  // the fork is done
  std::size_t in_progress = 0;      // threads inside an operation
  bool forking = false;
};

struct MappedStack {
  pthread_t owner;
  void* base;
  std::size_t size;
};

struct Stacks {
  std::mutex mu;
  std::vector<MappedStack> mapped;
};

// Made once, with the fork handlers, in storage of their own (nothing to
// allocate, so nothing to fail), and never destroyed: threads may still call
// in while the process exits. A child builds the gate afresh in place: its
// condition variables may have been waited on by threads that the child does
// not have.
alignas(Gate) unsigned char gate_storage[sizeof(Gate)];
alignas(Stacks) unsigned char stacks_storage[sizeof(Stacks)];
Gate* the_gate = nullptr;
Stacks* the_stacks = nullptr;

// The calling thread's nesting of operations.
thread_local std::size_t operation_depth = 0;

// The operations in progress that a fork may leave running: the forking
// thread's own.
std::size_t own_operations() { return operation_depth > 0 ? 1 : 0; }

void prepare_fork() {
  Gate& g = *the_gate;
  std::unique_lock<std::mutex> lock(g.mu);
  g.forking = true;
  const std::size_t own = own_operations();
  g.idle.wait(lock, [&] { return g.in_progress <= own; });
  // Both locks are held across the fork, so that the child's copies are
  // consistent and free of other threads; both processes release them.
  lock.release();
  the_stacks->mu.lock();
}

void after_fork_in_parent() {
  the_stacks->mu.unlock();
  Gate& g = *the_gate;
  g.forking = false;
  g.mu.unlock();
  g.resumed.notify_all();
}

void after_fork_in_child() {
  // The forking thread holds both locks (prepare_fork).
  const pthread_t self = pthread_self();
  std::erase_if(the_stacks->mapped, [&](const MappedStack& s) {
    if (pthread_equal(s.owner, self)) return false;
    munmap(s.base, s.size);
    return true;
  });
  the_stacks->mu.unlock();
  new (the_gate) Gate();
  the_gate->in_progress = own_operations();
}

Gate& gate() {
  static const bool ready = [] {
    the_gate = new (gate_storage) Gate();
    the_stacks = new (stacks_storage) Stacks();
    pthread_atfork(prepare_fork, after_fork_in_parent, after_fork_in_child);
    return true;
  }();
  (void)ready;
  return *the_gate;
}

}  // namespace

OperationInProgress::OperationInProgress() noexcept {
  if (operation_depth++ > 0) return;
  Gate& g = gate();
  std::unique_lock<std::mutex> lock(g.mu);
  g.resumed.wait(lock, [&] { return !g.forking; });
  ++g.in_progress;
}

OperationInProgress::~OperationInProgress() {
  if (--operation_depth > 0) return;
  Gate& g = *the_gate;
  std::lock_guard<std::mutex> lock(g.mu);
  --g.in_progress;
  if (g.forking) g.idle.notify_all();
}

namespace detail {

void note_call_stack(void* base, std::size_t size) noexcept {
  gate();
  std::lock_guard<std::mutex> lock(the_stacks->mu);
  try {
    the_stacks->mapped.push_back(MappedStack{pthread_self(), base, size});
  } catch (...) {
    // Not noted: a forked child keeps this stack mapped.
  }
}

void forget_call_stack(void* base) noexcept {
  if (the_stacks == nullptr) return;
  std::lock_guard<std::mutex> lock(the_stacks->mu);
  auto& mapped = the_stacks->mapped;
  for (auto it = mapped.begin(); it != mapped.end(); ++it) {
    if (it->base == base) {
      mapped.erase(it);
      return;
    }
  }
}

}  // namespace detail

}  // namespace stackvet::bindings::hostlink
