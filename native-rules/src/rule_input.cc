#include "native-rules/src/rule_input.h"

namespace stackvet::native_rules::input {

const JsonObject* object_at(const JsonData* value, std::string_view key) {
  const JsonData* m = member(value, key);
  return m == nullptr ? nullptr : m->if_object();
}

const JsonArray* array_at(const JsonData* value, std::string_view key) {
  const JsonData* m = member(value, key);
  return m == nullptr ? nullptr : m->if_array();
}

const std::string* string_at(const JsonData* value, std::string_view key) {
  const JsonData* m = member(value, key);
  return m == nullptr ? nullptr : m->if_string();
}

std::string_view text(const JsonData& value, std::string_view key) {
  const std::string* s = string_at(value, key);
  return s == nullptr ? std::string_view() : std::string_view(*s);
}

std::span<const JsonData> array_items(const JsonData& value, std::string_view key) {
  const JsonArray* a = array_at(value, key);
  return a == nullptr ? std::span<const JsonData>() : std::span<const JsonData>(*a);
}

std::vector<std::string_view> string_items(const JsonData& value, std::string_view key) {
  std::vector<std::string_view> out;
  for (const JsonData& item : array_items(value, key)) {
    if (const std::string* s = item.if_string()) out.push_back(*s);
  }
  return out;
}

std::size_t member_count(const JsonData& value, std::string_view key) {
  const JsonObject* o = object_at(value, key);
  return o == nullptr ? 0 : o->size();
}

MemberIndex::MemberIndex(const JsonObject* object) {
  if (object == nullptr) return;
  members_.reserve(object->size());
  for (const auto& m : *object) members_.try_emplace(m.key, &m.value);
}

const JsonData* MemberIndex::find(std::string_view key) const {
  auto it = members_.find(key);
  return it == members_.end() ? nullptr : it->second;
}

}  // namespace stackvet::native_rules::input
