#include "template-model/src/values/value_bytes.h"

#include <string>
#include <vector>

namespace stackvet::template_model::resolver {

std::uint64_t json_value_bytes(const JsonData& root, std::uint64_t cap) {
  std::uint64_t n = 0;
  std::vector<const JsonData*> stack{&root};
  while (!stack.empty() && n <= cap) {
    const JsonData& v = *stack.back();
    stack.pop_back();
    n += kValueBytes;
    if (const JsonArray* a = v.if_array()) {
      for (const JsonData& item : *a) stack.push_back(&item);
    } else if (const JsonObject* o = v.if_object()) {
      for (const JsonMember& m : o->members()) {
        n += m.key.size();
        stack.push_back(&m.value);
      }
    } else if (const std::string* s = v.if_string()) {
      n += s->size();
    }
  }
  return n;
}

std::uint64_t resolved_value_bytes(const ResolvedValue& root, std::uint64_t cap) {
  std::uint64_t n = 0;
  std::vector<const ResolvedValue*> stack{&root};
  while (!stack.empty() && n <= cap) {
    const ResolvedValue& v = *stack.back();
    stack.pop_back();
    switch (v.kind()) {
      case ResolvedValue::Kind::Concrete:
        n += json_value_bytes(v.if_concrete()->value, cap - n);
        break;
      case ResolvedValue::Kind::List:
        n += kValueBytes;
        for (const ResolvedValue& item : v.if_list()->items) stack.push_back(&item);
        break;
      case ResolvedValue::Kind::Map:
        n += kValueBytes;
        for (const MapEntry& e : v.if_map()->entries) {
          n += e.key.size();
          stack.push_back(&e.value());
        }
        break;
      case ResolvedValue::Kind::Enum:
        n += kValueBytes;
        for (const ResolvedValue& variant : v.if_enum()->variants) stack.push_back(&variant);
        break;
      case ResolvedValue::Kind::Conditional: {
        const Conditional& c = *v.if_conditional();
        n += kValueBytes + c.condition.size();
        stack.push_back(c.if_true.get());
        stack.push_back(c.if_false.get());
        break;
      }
      case ResolvedValue::Kind::Reference: {
        const Reference& r = *v.if_reference();
        n += kValueBytes + r.target.size() + r.kind.name.size();
        break;
      }
      case ResolvedValue::Kind::Dynamic:
        n += kValueBytes + v.if_dynamic()->reason.size();
        break;
      case ResolvedValue::Kind::TypedDynamic: {
        const TypedDynamic& t = *v.if_typed_dynamic();
        n += kValueBytes + t.reason.size() + t.param_type.size();
        break;
      }
    }
  }
  return n;
}

ResolvedValue value_too_large() { return ResolvedValue::dynamic(std::string(kValueTooLarge)); }

}  // namespace stackvet::template_model::resolver
