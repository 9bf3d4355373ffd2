// Expression fingerprints: canonical texts that are equal exactly when two
// template values mean the same thing, compared for equality only.
//
//   json_value::write_fingerprint({"b": true, "a": [1, "x"]}, out)
//     -> {"a"=[number:1,str:"x"],"b"=bool:true}
//   ir::write_fingerprint of Fn::Sub "${Bucket.Arn}"
//     -> Fn::GetAtt("Bucket","Arn")   (the same text as the Fn::GetAtt)
//
// Object entries are written in key byte order, so key order never matters.
// The IR form rewrites a few intrinsic shapes into the simpler call they
// equal (Join of "" over one element, Sub of one whole "${X}") and is bounded
// by kMaxFingerprintDepth: a deeper node fails the fingerprint and sets the
// caller's depth-exceeded flag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "template-model/src/reader/ir.h"
#include "template-model/src/json/data.h"

namespace stackvet::template_model::fingerprint {

// The deepest nesting level that is still written (the starting node is 0).
inline constexpr std::uint32_t kMaxFingerprintDepth = 64;

// '"' + text with '"' and '\' backslash-escaped + '"'; nothing else escaped.
void write_quoted(std::string_view text, std::string& out);

}  // namespace stackvet::template_model::fingerprint

namespace stackvet::template_model::ir {

// Appends the fingerprint of a node at nesting `depth`. False when it is
// incomplete: NULL_REF (nothing written), or a node deeper than
// kMaxFingerprintDepth somewhere below (sets `depth_exceeded`; the partial
// text must be discarded). A reference past the arena reads as null.
bool write_fingerprint(const IrArena& arena, NodeRef ref, std::uint32_t depth, std::string& out,
                       bool& depth_exceeded);

// Appends key=fingerprint pairs, sorted by key bytes (stable), separated by
// ","; the values sit at depth + 1. `leave_out` drops every pair with that key.
bool write_entries_fingerprint(const IrArena& arena, const IrMembers& entries, std::uint32_t depth, std::string& out,
                               std::optional<std::string_view> leave_out, bool& depth_exceeded);

}  // namespace stackvet::template_model::ir

namespace stackvet::template_model::json_value {

// Appends the fingerprint of a literal JSON value. Has no depth limit and
// walks with an explicit stack.
void write_fingerprint(const JsonData& value, std::string& out);

}  // namespace stackvet::template_model::json_value
