// Evaluator-internal access to Value: the error marker that carries a failed
// sub-expression through the error-absorbing operators.
#pragma once

#include <memory>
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
  static const std::string& error_message(const Value& v) {
    return *static_cast<const std::string*>(v.heap_.get());
  }
};

inline Value error_value(std::string message) { return ValueAccess::error(std::move(message)); }
inline bool is_error(const Value& v) { return ValueAccess::is_error(v); }

// Orders two numbers of any numeric kinds by exact value: -1, 0, 1, or -2
// when a NaN makes them unordered.
int compare_numeric(const Value& a, const Value& b);

}  // namespace stackvet::lang::cel
