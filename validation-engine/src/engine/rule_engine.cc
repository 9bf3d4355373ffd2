/*
 * Flattens rule maps into one listing ordered by id, and turns a caught exception into text. The
 * built-in rules are first copied into a RuleMap, the same form external rules come in, so one
 * merge serves both. The functions keep no state between calls.
 */
#include "validation-engine/src/engine/rule_engine.h"

#include <algorithm>
#include <exception>
#include <string>

namespace stackvet::validation_engine::engine {

using rules::registry::RuleInfo;

namespace {

void append_infos(const RuleMap& map, std::vector<RuleInfo>& out) {
  for (const auto& [id, entry] : map) {
    out.push_back(RuleInfo{
        .id = id,
        .severity = entry.severity,
        .category = entry.category,
        .description = entry.description,
        .origin = entry.origin,
    });
  }
}

}  // namespace

// An id found in both maps is listed twice, the registry's entry first: it is appended first and
// the stable sort keeps that order.
std::vector<RuleInfo> collect_rule_infos(const RuleMap& registry, const RuleMap& external) {
  std::vector<RuleInfo> out;
  out.reserve(registry.size() + external.size());
  append_infos(registry, out);
  append_infos(external, out);
  // std::string compares bytes as unsigned char: a prefix sorts first.
  std::stable_sort(out.begin(), out.end(), [](const RuleInfo& a, const RuleInfo& b) { return a.id < b.id; });
  return out;
}

RuleMap builtin_rule_registry() {
  RuleMap out;
  for (const auto& [id, meta] : rules::registry::rule_info_map()) {
    out.emplace(id, RuleRegistryEntry{
                        .description = meta.description,
                        .category = meta.category,
                        .severity = meta.severity,
                        .origin = meta.origin,
                    });
  }
  return out;
}

std::string panic_message(const std::exception_ptr& fault) {
  // Must come before the rethrow, which is undefined for a null exception_ptr.
  if (!fault) return "Panic payload was not a string";
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* text) {
    // Constructing a std::string from a null pointer is undefined, hence the test.
    return text == nullptr ? "Panic payload was not a string" : std::string(text);
  } catch (const std::string& text) {
    return text;
  } catch (...) {
    // Other thrown types, such as an int, end here.
    return "Panic payload was not a string";
  }
}

}  // namespace stackvet::validation_engine::engine
