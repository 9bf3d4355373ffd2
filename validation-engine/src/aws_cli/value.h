// AwsCliValue: the value of one AWS CLI request parameter. Unlike JSON it
// keeps byte strings (such as a template body) apart from texts, and
// Unsupported marks a value the caller could not represent.
//
// Nesting is recursive; whoever builds values from untrusted input bounds
// their depth.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace stackvet::validation_engine::aws_cli {

struct AwsCliValue;

using AwsCliMap = std::map<std::string, AwsCliValue>;

struct AwsCliNull {
  friend bool operator==(const AwsCliNull&, const AwsCliNull&) = default;
};
struct AwsCliBytes {
  std::string bytes;  // kept unchanged, not necessarily UTF-8
  friend bool operator==(const AwsCliBytes&, const AwsCliBytes&) = default;
};
struct AwsCliArray {
  std::vector<AwsCliValue> items;
  friend bool operator==(const AwsCliArray&, const AwsCliArray&);
};
struct AwsCliObject {
  AwsCliMap entries;
  friend bool operator==(const AwsCliObject&, const AwsCliObject&);
};
struct AwsCliUnsupported {
  std::string type_name;
  friend bool operator==(const AwsCliUnsupported&, const AwsCliUnsupported&) = default;
};

struct AwsCliValue {
  // Kinds in order: Null, Boolean, Integer, UnsignedInteger, Number, String,
  // Bytes, Array, Object, Unsupported.
  std::variant<AwsCliNull, bool, std::int64_t, std::uint64_t, double, std::string, AwsCliBytes, AwsCliArray,
               AwsCliObject, AwsCliUnsupported>
      value;

  const std::string* if_string() const { return std::get_if<std::string>(&value); }
  const AwsCliObject* if_object() const { return std::get_if<AwsCliObject>(&value); }

  friend bool operator==(const AwsCliValue&, const AwsCliValue&) = default;
};

inline bool operator==(const AwsCliArray& a, const AwsCliArray& b) { return a.items == b.items; }
inline bool operator==(const AwsCliObject& a, const AwsCliObject& b) { return a.entries == b.entries; }

}  // namespace stackvet::validation_engine::aws_cli
