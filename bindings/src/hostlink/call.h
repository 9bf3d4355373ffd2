// What every exported entry point has in common: taking over its argument
// buffers, reading them, running the operation under the guard, writing the
// result, and reporting every failure through the CallStatus.
//
//   extern "C" ByteBuffer hostlink_fn_method_x(std::uint64_t handle, ByteBuffer config, CallStatus* status) {
//     return run_entry_point(status, [&] {
//       OwnedBuffer config_arg(config);                      // every buffer first: freed on every path
//       HandleRef<PyThing> self(handle);                     // one reference for the call
//       auto cfg = lift_argument("config", config_arg, lift_validate_config);
//       return lower_result(guard_operation([&] { return self->run(cfg); }),
//                           lower_validation_report, status);
//     });
//   }
//
// Code 1 carries a serialised ValidationError; code 2 a UTF-8 message: an
// argument that cannot be read ("Failed to convert arg 'config':\n..."), an
// inconsistent buffer, a result too large for the wire, memory exhaustion or
// any other internal fault outside a guarded operation. Nothing unwinds
// across the boundary.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "bindings/src/hostlink/buffer.h"
#include "bindings/src/hostlink/ffi.h"
#include "bindings/src/hostlink/fork_gate.h"
#include "bindings/src/hostlink/records.h"
#include "bindings/src/hostlink/wire_reader.h"
#include "support/src/result.h"

namespace stackvet::bindings::hostlink {

// The text of a fault caught at an entry point: what() of a std::exception,
// a thrown text, else "Unknown panic!".
std::string unexpected_failure_text(const std::exception_ptr& fault);
// The text of a fault caught by the operation guard: the same, with "Panic
// payload was not a string" for a fault without text.
std::string panic_message(const std::exception_ptr& fault);

// Code 2 with the message as raw UTF-8 bytes (ill-formed sequences written
// as U+FFFD, as in every text result). If even that cannot be
// allocated, code 2 with an empty error buffer. A null status is left alone.
void set_unexpected_failure(CallStatus* status, std::string_view message) noexcept;
// Code 1 with the serialised error.
void set_validation_error(CallStatus* status, const ValidationError& error) noexcept;

// An argument that could not be read; reported as code 2 with its text.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws ArgumentError("Failed to convert arg '{name}':\n{message}").
[[noreturn]] void handle_failed_lift(std::string_view argument_name, const LiftError& error);

// Reads one argument from a buffer the entry point has taken over.
template <typename Lift>
auto lift_argument(std::string_view argument_name, const OwnedBuffer& buffer, Lift&& lift) {
  auto lifted = lift(buffer.bytes());
  if (!lifted.ok()) handle_failed_lift(argument_name, lifted.error());
  return std::move(lifted).value();
}

// Runs an entry point's body; any exception ends the call with code 2 and
// the empty value of the result kind (0, a null handle, an empty buffer).
// A fork waits for the body to end (fork_gate.h).
template <typename Body>
auto run_entry_point(CallStatus* status, Body&& body) noexcept -> std::invoke_result_t<Body&> {
  using R = std::invoke_result_t<Body&>;
  OperationInProgress in_progress;
  try {
    return body();
  } catch (...) {
    std::string text;
    try {
      text = unexpected_failure_text(std::current_exception());
    } catch (...) {
      // No memory for the text: the code alone tells the host.
    }
    set_unexpected_failure(status, text);
  }
  if constexpr (!std::is_void_v<R>) return R{};
}

// Runs an operation that can report a ValidationError; an internal fault
// inside it becomes "Internal validation error: {}". `op` returns
// Result<T, ValidationError>.
template <typename Op>
auto guard_operation(Op&& op) -> std::invoke_result_t<Op&> {
  try {
    return op();
  } catch (...) {
    return Err{ValidationError{"Internal validation error: " + panic_message(std::current_exception())}};
  }
}

// The call's result: the value handed to `lower` (which may move from it,
// as a constructor moves its new object into a handle), or the error as
// code 1 with an empty result of the same kind.
template <typename T, typename Lower>
auto lower_result(Result<T, ValidationError> outcome, Lower&& lower, CallStatus* status)
    -> std::invoke_result_t<Lower&, T&> {
  if (outcome.ok()) return lower(outcome.value());
  set_validation_error(status, outcome.error());
  return {};
}

}  // namespace stackvet::bindings::hostlink
