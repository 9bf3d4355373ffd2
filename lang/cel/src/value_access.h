// Evaluator-internal access to Value: the error marker that carries a failed
// sub-expression through the error-absorbing operators.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lang/cel/src/value.h"

namespace stackvet::lang::cel {

struct ValueAccess {
  static Value error(std::string message) {
    Value out;
    out.error_ = true;
    out.heap_ = std::make_shared<const std::string>(std::move(message));
    return out;
  }
  static bool is_error(const Value& v) { return v.error_; }
  // The same text as a string or as bytes: the handle is copied, the text
  // is shared.
  static Value with_text_kind(const Value& v, ValueKind kind) {
    Value out = v;
    out.kind_ = kind;
    return out;
  }
  static const std::string& error_message(const Value& v) {
    return *static_cast<const std::string*>(v.heap_.get());
  }
};

inline Value error_value(std::string message) { return ValueAccess::error(std::move(message)); }
inline bool is_error(const Value& v) { return ValueAccess::is_error(v); }

// Orders two numbers of any numeric kinds by exact value: -1, 0, 1, or -2
// when a NaN makes them unordered.
int compare_numeric(const Value& a, const Value& b);

// values_equal that counts its work in `spent`: one per pair of values
// compared (counted when a list or map is opened, whether or not every pair
// is then reached), and one more per 64 bytes of equally long texts. Gives nullopt
// as soon as the count passes `budget`, so that comparing large or deeply
// nested values stops early.
std::optional<bool> equal_within(const Value& a, const Value& b, std::uint64_t budget,
                                 std::uint64_t& spent);

}  // namespace stackvet::lang::cel
