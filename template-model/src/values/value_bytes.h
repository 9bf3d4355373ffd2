// Sizes of resolved values, and the allowance that bounds what intrinsic
// resolution builds.
//
// A value's size counts kValueBytes for every value it holds (scalars,
// arrays, objects, members, Enum variants, Conditional branches) plus the
// bytes of its texts (strings, object keys, the texts of references,
// reasons and condition names): about what it takes in memory. Operations
// count the size of what they are about to build from the sizes of what they
// read (a Base64 text is 4/3 of its input, an Fn::Sub text the template
// with each placeholder counted at its value's length), so a value is refused
// before it is built:
//
//   auto allowance = BuildAllowance::for_template(bytes.size());  // 10 MiB per value, 64 MiB in all,
//                                                                 // and room for the template's literals
//   if (!allowance.take(text_value_bytes(4 * ((n + 2) / 3)))) return value_too_large();
//
// Nesting can double a value at each level (an Fn::Sub naming its variable
// twice, an Fn::ToJsonString escaping quotes), and a value can be copied
// once per reference to it; the allowance bounds both.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "template-model/src/json/data.h"
#include "template-model/src/values/resolved_value.h"

namespace stackvet::template_model::resolver {

// What one value costs besides its texts.
inline constexpr std::uint64_t kValueBytes = 32;
// The most one value built by resolution may hold: the template size limit.
inline constexpr std::uint64_t kMaxResolvedValueBytes = std::uint64_t{10} << 20;
// The most resolution may build for one template, all values together
// (literals copied from the template included; a literal resolved in its
// own place is never refused, but what it takes counts).
inline constexpr std::uint64_t kMaxResolvedBytesTotal = std::uint64_t{64} << 20;
// What a template's own literals may take besides, per byte of its text: a
// literal costs at most 16 per byte of its text ("0," in a list), so one
// value copied from the template fits the per-value bound, and every literal
// fits the total twice over (a literal may be resolved more than once).
inline constexpr std::uint64_t kLiteralBytesPerTemplateByte = 16;
// The reason of a value left unresolved because the allowance refused it.
inline constexpr std::string_view kValueTooLarge = "resolved value too large";

constexpr std::uint64_t text_value_bytes(std::uint64_t length) { return kValueBytes + length; }

// The size of a JSON value. The count stops once it passes `cap` and returns
// what it has then (more than `cap`), so counting a value that is refused
// reads no more of it than the cap.
std::uint64_t json_value_bytes(const JsonData& value, std::uint64_t cap);
// The same for a resolved value.
std::uint64_t resolved_value_bytes(const ResolvedValue& value, std::uint64_t cap);

// The bytes one resolution (one model build) may still build.
class BuildAllowance {
 public:
  BuildAllowance() = default;
  BuildAllowance(std::uint64_t per_value, std::uint64_t total) : per_value_(per_value), left_(total) {}
  // The allowance of a template of `template_bytes`: the bounds above (or
  // others, for tests), plus room for the template's own literals.
  static BuildAllowance for_template(std::uint64_t template_bytes, std::uint64_t per_value = kMaxResolvedValueBytes,
                                     std::uint64_t total = kMaxResolvedBytesTotal) {
    const std::uint64_t literals = kLiteralBytesPerTemplateByte * template_bytes;
    return BuildAllowance(per_value + literals, total + 2 * literals);
  }

  // One value of `bytes` about to be built: true, and the bytes taken from
  // the total, when it is within the per-value limit and what is left.
  // Otherwise false, nothing taken (the value is not built: what is left
  // stays for the values still to come) and the allowance counts as
  // exceeded. Counting reads only values already taken for, or sizes kept
  // once (a parameter's, a mapping value's, a loop item's), so refusing a
  // value again and again is bounded by what the refusals' arguments took.
  bool take(std::uint64_t bytes) {
    if (bytes <= per_value_ && bytes <= room()) {
      left_ -= bytes;
      taken_ += bytes;
      return true;
    }
    exceeded_ = true;
    return false;
  }

  // While the window is open, the parts of one value (a property's, an
  // output's) take at most the per-value limit between them (what they
  // spend on literals counts against the total only), so that one
  // value whose parts multiply cannot take the whole total from the values
  // after it. Windows nest; the outermost bounds what is inside it.
  class ValueWindow {
   public:
    explicit ValueWindow(BuildAllowance& allowance) : allowance_(allowance), saved_limit_(allowance.taken_limit_) {
      allowance.taken_limit_ = std::min(allowance.taken_limit_, allowance.taken_ + allowance.per_value_);
    }
    ~ValueWindow() { allowance_.taken_limit_ = saved_limit_; }
    ValueWindow(const ValueWindow&) = delete;
    ValueWindow& operator=(const ValueWindow&) = delete;

   private:
    BuildAllowance& allowance_;
    std::uint64_t saved_limit_;
  };
  // Bytes built or kept without refusal (a literal in its own place in the
  // template, reference edges, observations): taken from the total, down to
  // nothing; past the total, exceeded.
  void spend(std::uint64_t bytes) {
    if (bytes > left_) exceeded_ = true;
    left_ -= std::min(bytes, left_);
  }
  // Bytes taken for values that were built and have since been dropped
  // (at most what was taken), back to the total and the open window.
  void give_back(std::uint64_t bytes) {
    bytes = std::min(bytes, taken_);
    taken_ -= bytes;
    left_ += bytes;
  }
  // All that take() has given so far, less what came back.
  std::uint64_t taken() const { return taken_; }
  // Counting a value past this size means refusing it.
  std::uint64_t count_cap() const { return std::min(per_value_, room()); }
  std::uint64_t per_value() const { return per_value_; }
  std::uint64_t left() const { return left_; }
  bool exceeded() const { return exceeded_; }

 private:
  // What a take may still have: what is left, within the open window.
  std::uint64_t room() const {
    return std::min(left_, taken_limit_ > taken_ ? taken_limit_ - taken_ : std::uint64_t{0});
  }

  std::uint64_t per_value_ = kMaxResolvedValueBytes;
  std::uint64_t left_ = kMaxResolvedBytesTotal;
  std::uint64_t taken_ = 0;
  // taken_ may grow to this while a window is open (no bound otherwise).
  std::uint64_t taken_limit_ = ~std::uint64_t{0};
  bool exceeded_ = false;
};

// Whether a value of `bytes` may be built: always without an allowance.
inline bool may_build(BuildAllowance* allowance, std::uint64_t bytes) {
  return allowance == nullptr || allowance->take(bytes);
}
// The largest size worth counting (no bound without an allowance).
inline std::uint64_t count_cap(const BuildAllowance* allowance) {
  return allowance == nullptr ? ~std::uint64_t{0} >> 1 : allowance->count_cap();
}

// Dynamic kValueTooLarge.
ResolvedValue value_too_large();

}  // namespace stackvet::template_model::resolver
