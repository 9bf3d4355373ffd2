#include "template-model/src/checks/region_enum.h"

#include <algorithm>

#include "template-model/src/values/aws.h"

namespace stackvet::template_model::region_enum {

namespace {

std::string quote(std::string_view text) {
  std::string out = "'";
  out.append(text);
  out += '\'';
  return out;
}

void add_enum_texts(const JsonData& entry, AllowedSet& set) {
  const JsonData* values = entry.get("enum");
  if (values == nullptr || !values->is_array()) return;
  for (const JsonData& v : values->as_array())
    if (const std::string* s = v.if_string()) set.insert(*s);
}

std::string render_allowed(const std::vector<std::string>& allowed) {
  std::string out = "[";
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote(allowed[i]);
  }
  out += ']';
  return out;
}

}  // namespace

std::optional<AllowedSet> allowed_for_region(const JsonData& document, std::optional<std::string_view> region) {
  AllowedSet set;
  if (region) {
    const JsonData* entry = document.get(*region);
    if (entry == nullptr) return std::nullopt;
    const JsonData* values = entry->get("enum");
    if (values == nullptr || !values->is_array()) return std::nullopt;
    add_enum_texts(*entry, set);
    return set;
  }
  for (std::string_view name : aws::KNOWN_REGIONS)
    if (const JsonData* entry = document.get(name)) add_enum_texts(*entry, set);
  if (set.empty()) return std::nullopt;
  return set;
}

std::optional<bool> region_allows(const JsonData& document, std::optional<std::string_view> region,
                                  std::string_view value) {
  // Whether the entry has a flat enum, whether it has any text, whether the value is one.
  struct Scan {
    bool flat = false;
    bool any_text = false;
    bool found = false;
  };
  auto scan = [&](const JsonData& entry) {
    Scan out;
    const JsonData* values = entry.get("enum");
    if (values == nullptr || !values->is_array()) return out;
    out.flat = true;
    for (const JsonData& v : values->as_array()) {
      const std::string* s = v.if_string();
      if (s == nullptr) continue;
      out.any_text = true;
      if (*s == value) {
        out.found = true;
        break;
      }
    }
    return out;
  };
  if (region) {
    const JsonData* entry = document.get(*region);
    if (entry == nullptr) return std::nullopt;
    const Scan s = scan(*entry);
    if (!s.flat) return std::nullopt;
    return s.found;
  }
  bool any_text = false;
  for (std::string_view name : aws::KNOWN_REGIONS) {
    const JsonData* entry = document.get(name);
    if (entry == nullptr) continue;
    const Scan s = scan(*entry);
    if (s.found) return true;
    any_text = any_text || s.any_text;
  }
  if (!any_text) return std::nullopt;
  return false;
}

std::string flat_message(std::string_view value, std::optional<std::string_view> region) {
  if (region) return quote(value) + " is not valid for region " + quote(*region);
  return quote(value) + " is not valid in any region";
}

std::optional<BranchViolation> matching_conditional_branches(const std::vector<EnumBranch>& branches,
                                                             std::string_view value) {
  const EnumBranch* chosen = nullptr;
  for (const EnumBranch& b : branches) {
    bool accepts = !b.allowed.empty() && b.allowed.contains(value);
    if (accepts) continue;
    if (chosen == nullptr || b.allowed.size() >= chosen->allowed.size()) chosen = &b;
  }
  if (chosen == nullptr) return std::nullopt;
  BranchViolation v;
  v.allowed.assign(chosen->allowed.begin(), chosen->allowed.end());
  std::sort(v.allowed.begin(), v.allowed.end());
  v.conditions = chosen->conditions;
  return v;
}

std::string allowed_list_message(std::string_view value, const std::vector<std::string>& allowed,
                                 std::optional<std::string_view> region) {
  std::string out = quote(value) + " is not one of " + render_allowed(allowed);
  if (region) return out + " in " + quote(*region);
  return out + " in any region";
}

std::string conditional_message(std::string_view value, const BranchViolation& violation,
                                std::optional<std::string_view> region) {
  if (violation.conditions.empty()) return allowed_list_message(value, violation.allowed, region);
  std::string out = quote(value) + " is not one of " + render_allowed(violation.allowed) + " when ";
  for (std::size_t i = 0; i < violation.conditions.size(); ++i) {
    if (i > 0) out += " and ";
    out += violation.conditions[i].first;
    out += " is ";
    out += quote(violation.conditions[i].second);
  }
  if (region) return out + " in " + quote(*region);
  return out + " in any region";
}

}  // namespace stackvet::template_model::region_enum
