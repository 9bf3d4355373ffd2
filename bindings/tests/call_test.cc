#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "bindings/src/hostlink/call.h"
#include "bindings/src/hostlink/call_stack.h"
#include "bindings/src/hostlink/lift.h"
#include "bindings/src/hostlink/lower.h"
#include "bindings/src/hostlink/objects.h"
#include "bindings/tests/support/bytes.h"

namespace stackvet::bindings::hostlink {
namespace {

using namespace testing;

struct Outcome {
  std::int8_t code;
  std::string error;  // code 2: the text; code 1: the serialised error as hex
};

Outcome outcome_of(CallStatus& status) {
  ByteVector error = take(status.error_buf);
  if (status.code == CALL_ERROR) return {status.code, hex_of(error)};
  return {status.code, std::string(error.begin(), error.end())};
}

template <typename Body>
Outcome run(Body&& body) {
  CallStatus status{};
  auto result = run_entry_point(&status, body);
  if (status.code != 0) {
    EXPECT_EQ(result, decltype(result){});
  }
  return outcome_of(status);
}

TEST(EntryPoint, EveryFaultBecomesCodeTwoWithItsText) {
  struct Case {
    const char* name;
    void (*fault)();
    const char* text;
  };
  const Case cases[] = {
      {"std::exception", [] { throw std::runtime_error("broken invariant"); }, "broken invariant"},
      {"memory exhausted", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
      {"thrown text", [] { throw std::string("a text"); }, "a text"},
      {"thrown C text", [] { throw "a C text"; }, "a C text"},
      {"no text", [] { throw 42; }, "Unknown panic!"},
  };
  for (const auto& c : cases) {
    Outcome o = run([&] {
      c.fault();
      return 7;
    });
    EXPECT_EQ(o.code, CALL_UNEXPECTED_ERROR) << c.name;
    EXPECT_EQ(o.error, c.text) << c.name;
  }
}

TEST(EntryPoint, SuccessLeavesTheStatusUntouched) {
  CallStatus status{};
  EXPECT_EQ(run_entry_point(&status, [] { return 5; }), 5);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(status.error_buf.data, nullptr);
  // A null status is tolerated.
  EXPECT_EQ(run_entry_point(nullptr, []() -> int { throw std::runtime_error("x"); }), 0);
}

TEST(EntryPoint, GuardTurnsFaultsIntoValidationErrors) {
  using R = Result<int, ValidationError>;
  R thrown = guard_operation([]() -> R { throw std::logic_error("bad state"); });
  EXPECT_EQ(thrown.error().msg, "Internal validation error: bad state");
  R no_text = guard_operation([]() -> R { throw 1; });
  EXPECT_EQ(no_text.error().msg, "Internal validation error: Panic payload was not a string");
  R fine = guard_operation([]() -> R { return 3; });
  EXPECT_EQ(fine.value(), 3);
}

TEST(EntryPoint, ValidationErrorIsCodeOneWithAnEmptyResult) {
  CallStatus status{};
  ByteBuffer result =
      lower_result(Result<std::vector<std::string>, ValidationError>(Err{ValidationError{"x"}}), lower_text_list, &status);
  EXPECT_EQ(result.data, nullptr);
  EXPECT_EQ(result.length, 0u);
  EXPECT_EQ(result.capacity, 0u);
  Outcome error = outcome_of(status);
  EXPECT_EQ(error.code, CALL_ERROR);
  EXPECT_EQ(error.error, hex_of(hex("00000001 00000001 78")));
}

struct Made final : ExportedObject {
  static constexpr ObjectKind KIND = ObjectKind::SchemaValidator;
  Made() : ExportedObject(KIND) {}
};

TEST(EntryPoint, ConstructorResultBecomesAHandle) {
  auto to_handle = [](std::unique_ptr<ExportedObject>& object) { return handle_of_new(std::move(object)); };
  CallStatus status{};
  std::uint64_t h = lower_result(Result<std::unique_ptr<ExportedObject>, ValidationError>(std::make_unique<Made>()),
                                 to_handle, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(object_of(h, ObjectKind::SchemaValidator).kind(), ObjectKind::SchemaValidator);
  release_handle(h);
  EXPECT_EQ(lower_result(Result<std::unique_ptr<ExportedObject>, ValidationError>(Err{ValidationError{"bad"}}),
                         to_handle, &status),
            0u);
  EXPECT_EQ(outcome_of(status).code, CALL_ERROR);
}

TEST(EntryPoint, ArgumentThatCannotBeReadNamesTheArgument) {
  ByteVector config(79, 0);
  config.push_back(0);  // one byte too many
  Outcome o = run([&] {
    OwnedBuffer arg(buffer_copy_of(config));
    lift_argument("config", arg, [](Bytes b) { return lift_validate_config(b); });
    return 1;
  });
  EXPECT_EQ(o.code, CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(o.error, "Failed to convert arg 'config':\njunk data left in buffer after lifting (count: 1)");
}

TEST(EntryPoint, InconsistentArgumentBufferIsCodeTwo) {
  std::uint8_t byte = 0;
  Outcome o = run([&] {
    OwnedBuffer arg(ByteBuffer{4, 10, &byte});
    arg.bytes();
    return 1;
  });
  EXPECT_EQ(o.code, CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(o.error, "ByteBuffer length exceeds its capacity");
}

// ---- object handles ----

int live = 0;

struct Thing final : ExportedObject {
  static constexpr ObjectKind KIND = ObjectKind::CelEngine;
  Thing() : ExportedObject(KIND) { ++live; }
  ~Thing() override { --live; }
};

struct Other final : ExportedObject {
  static constexpr ObjectKind KIND = ObjectKind::SemanticModel;
  Other() : ExportedObject(KIND) {}
};

// A method of Thing: one reference for the call, then a config argument.
std::int64_t method(std::uint64_t handle, ByteBuffer config, CallStatus* status) {
  return run_entry_point(status, [&] {
    OwnedBuffer arg(config);
    HandleRef<Thing> self(handle);
    lift_argument("config", arg, [](Bytes b) { return lift_validate_config(b); });
    return strong_count(handle);
  });
}

// Recursion that takes about `depth` KiB of stack.
[[gnu::noinline]] std::uint64_t recurse_kib(std::uint32_t depth) {
  volatile char frame[1024];
  frame[0] = 1;
  if (depth == 0) return 0;
  return recurse_kib(depth - 1) + static_cast<std::uint64_t>(frame[0]);
}

TEST(CallStack, ResultsFaultsAndNesting) {
  EXPECT_EQ(on_call_stack([] { return 7; }), 7);
  EXPECT_THROW(on_call_stack([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  // An operation inside an operation stays on the same stack.
  EXPECT_EQ(on_call_stack([] { return on_call_stack([] { return std::string(100, 'a'); }); }),
            std::string(100, 'a'));
  int ran = 0;
  on_call_stack([&] { ++ran; });
  EXPECT_EQ(ran, 1);
}

// The exit status of a forked child (255 when it did not end by itself
// within 20 s).
int child_status(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// A fork waits for the operations in progress on other threads, so that the
// child holds none of what they held and can start operations at once; the
// call stacks that other threads mapped are gone from the child. A fork from
// inside an operation does not wait for itself.
TEST(Fork, WaitsForOperationsInProgressAndLeavesTheChildFree) {
  using Clock = std::chrono::steady_clock;
  std::mutex held;  // stands for a lock that operations take
  std::atomic<bool> inside{false}, forked{false};
  std::atomic<Clock::rep> ended{0};
  std::atomic<void*> busy_stack{nullptr};
  std::thread busy([&] {
    CallStatus status{};
    run_entry_point(&status, [&] {
      return on_call_stack([&] {
        std::lock_guard<std::mutex> lock(held);
        volatile char local = 0;
        busy_stack = const_cast<char*>(&local);
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ended = Clock::now().time_since_epoch().count();
        return 0;
      });
    });
    while (!forked) std::this_thread::yield();  // keeps its call stack mapped until the fork is done
  });
  while (!inside) std::this_thread::yield();
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    if (!held.try_lock()) _exit(1);
    held.unlock();
    // Before this thread maps a call stack of its own, which may take the same place.
    const long page = sysconf(_SC_PAGESIZE);
    auto at = reinterpret_cast<std::uintptr_t>(busy_stack.load()) & ~static_cast<std::uintptr_t>(page - 1);
    if (msync(reinterpret_cast<void*>(at), static_cast<std::size_t>(page), MS_ASYNC) == 0) _exit(3);
    CallStatus status{};
    if (run_entry_point(&status, [] { return on_call_stack([] { return 7; }); }) != 7) _exit(2);
    _exit(0);
  }
  const Clock::rep returned = Clock::now().time_since_epoch().count();
  forked = true;
  busy.join();
  ASSERT_GT(pid, 0);
  EXPECT_GE(returned, ended.load());
  EXPECT_EQ(child_status(pid), 0);

  CallStatus status{};
  const int nested = run_entry_point(&status, [] {
    const pid_t inner = fork();
    if (inner == 0) {
      CallStatus child{};
      _exit(run_entry_point(&child, [] { return 5; }));
    }
    return inner > 0 ? child_status(inner) : -1;
  });
  EXPECT_EQ(nested, 5);
}

TEST(CallStack, DeepRecursionFromAThreadWithASmallStack) {
  // 4 MiB of frames from a thread whose own stack is 256 KiB: only the call
  // stack can hold them.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 << 10), 0);
  std::uint64_t result = 0;
  pthread_t thread;
  auto body = [](void* out) -> void* {
    *static_cast<std::uint64_t*>(out) = on_call_stack([] { return recurse_kib(4096); });
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &result), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(result, 4096u);
}

TEST(Objects, EveryCallConsumesOneReference) {
  std::uint64_t h = handle_of_new(std::make_unique<Thing>());
  EXPECT_EQ(live, 1);
  clone_handle(h);
  EXPECT_EQ(strong_count(h), 2);
  CallStatus status{};
  // A valid call: the count is 2 during it, 1 after.
  EXPECT_EQ(method(h, buffer_copy_of(ByteVector(79, 0)), &status), 2);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(strong_count(h), 1);
  // A failed argument read still consumes the reference: the last one goes.
  EXPECT_EQ(method(h, buffer_copy_of(hex("02")), &status), 0);
  EXPECT_EQ(outcome_of(status).code, CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(live, 0);
}

TEST(Objects, HandlesOfAnotherKindOrNullAreRefused) {
  std::uint64_t h = handle_of_new(std::make_unique<Other>());
  CallStatus status{};
  EXPECT_EQ(method(h, buffer_copy_of(ByteVector(79, 0)), &status), 0);
  EXPECT_EQ(outcome_of(status).error, "handle is not a PyCelEngine but a PySemanticModel");
  EXPECT_EQ(strong_count(h), 1);  // no reference was taken
  release_handle(h);
  EXPECT_EQ(method(0, buffer_copy_of(ByteVector(79, 0)), &status), 0);  // the buffer is freed all the same
  EXPECT_EQ(outcome_of(status).error, "null object handle");
  EXPECT_THROW(clone_handle(0), std::invalid_argument);
  EXPECT_THROW(release_handle(0), std::invalid_argument);
}

TEST(Objects, ConcurrentClonesAndReleasesDestroyOnce) {
  std::uint64_t h = handle_of_new(std::make_unique<Thing>());
  constexpr int kThreads = 8, kRounds = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([h] {
      for (int i = 0; i < kRounds; ++i) {
        clone_handle(h);
        release_handle(h);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(strong_count(h), 1);
  release_handle(h);
  EXPECT_EQ(live, 0);
}

}  // namespace
}  // namespace stackvet::bindings::hostlink
