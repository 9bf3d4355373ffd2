// JsonValue: the exported form of one template value, as it crosses the
// library boundary (distinct from the internal JsonData).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "template-model/src/json/data.h"

namespace stackvet::template_model::json_value {

struct JsonValueEnum {
  struct Null {
    friend bool operator==(const Null&, const Null&) = default;
  };
  struct Bool {
    bool value = false;
    friend bool operator==(const Bool&, const Bool&) = default;
  };
  struct Int {
    std::int64_t value = 0;
    friend bool operator==(const Int&, const Int&) = default;
  };
  struct Float {
    double value = 0;
    friend bool operator==(const Float&, const Float&) = default;
  };
  struct String {
    std::string value;
    friend bool operator==(const String&, const String&) = default;
  };
  struct Array {
    std::vector<JsonValueEnum> items;
    friend bool operator==(const Array&, const Array&) = default;
  };
  // Keys are unique; values[i] belongs to keys[i]. The exported form
  // promises no key order; entries are kept in first-insertion order so
  // that output never depends on hashing.
  struct Object {
    std::vector<std::string> keys;
    std::vector<JsonValueEnum> values;
    std::size_t size() const { return keys.size(); }
    const JsonValueEnum* find(std::string_view key) const;
    friend bool operator==(const Object&, const Object&) = default;
  };
  enum class Kind : std::uint8_t { Null, Bool, Int, Float, String, Array, Object };
  using Storage = std::variant<Null, Bool, Int, Float, String, Array, Object>;

  Storage v;

  Kind kind() const { return static_cast<Kind>(v.index()); }
  friend bool operator==(const JsonValueEnum&, const JsonValueEnum&) = default;
};

struct JsonValue {
  JsonValueEnum value;

  // Converts an authored template value: non-negative integers up to
  // 9223372036854775807 and negative integers become Int, larger unsigned
  // integers the nearest Float; objects keep one entry per key (a later equal
  // key replaces the earlier value). Walks with an explicit stack.
  static JsonValue from_authored(const JsonData& value);

  friend bool operator==(const JsonValue&, const JsonValue&) = default;
};

}  // namespace stackvet::template_model::json_value
