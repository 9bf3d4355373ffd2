#include "template-model/src/values/serialization.h"

namespace stackvet::template_model::serialization {

bool is_null_in_all_branches(const resolver::ResolvedValue& value) {
  // Walks the false branches iteratively; only true branches recurse, so the
  // depth follows the nesting of Fn::If in true branches, which the resolver
  // bounds.
  const resolver::ResolvedValue* v = &value;
  while (true) {
    if (const auto* c = v->if_concrete()) return c->value.is_null();
    const auto* cond = v->if_conditional();
    if (cond == nullptr) return false;
    if (!is_null_in_all_branches(*cond->if_true)) return false;
    v = cond->if_false.get();
  }
}

}  // namespace stackvet::template_model::serialization
