// What findings may carry into a report: a message and each text or value of
// a violation context are cut to a bound (a long value can come from the
// template itself, and many findings may repeat it), and the contexts of one
// report together are bounded by the validation run (kMaxReportContextBytes).
//
//   cut_text(finding.message, kMaxMessageBytes);    // "abc...[truncated from 90000 bytes]"
//   std::size_t bytes = bound_violation_context(*finding.context);
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "diagnostics/src/diagnostic.h"

namespace stackvet::diagnostics::diagnostic {

inline constexpr std::size_t kMaxMessageBytes = 8192;
inline constexpr std::size_t kMaxContextTextBytes = 4096;
inline constexpr std::size_t kMaxContextValueBytes = 16384;
inline constexpr std::uint64_t kMaxReportContextBytes = std::uint64_t{32} << 20;

// A text longer than `max_bytes` keeps its beginning (to a UTF-8 character
// boundary) followed by "...[truncated from N bytes]" (N its whole length),
// at most `max_bytes` in all; a text that fits is unchanged, so cutting
// twice cuts once.
void cut_text(std::string& text, std::size_t max_bytes);

// The texts joined and cut as cut_text cuts, without building the whole of a
// long join (for texts made of template pieces, which many findings repeat).
std::string cut_join(std::initializer_list<std::string_view> pieces, std::size_t max_bytes);

// Cuts the context's texts, and string values, to kMaxContextTextBytes; a
// list or object value whose compact JSON is longer than
// kMaxContextValueBytes becomes a text: the beginning of its compact JSON
// and "...[truncated from more than 16384 bytes]", kMaxContextTextBytes in
// all. Returns about the bytes the context holds afterwards.
std::size_t bound_violation_context(ViolationContext& context);

}  // namespace stackvet::diagnostics::diagnostic
