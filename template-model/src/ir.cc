#include "template-model/src/ir.h"

#include "support/src/log.h"

namespace stackvet::template_model::ir {

namespace {

constexpr std::string_view kKeys[Intrinsic::kKindCount] = {
    "Ref",
    "Fn::GetAtt",
    "Fn::Sub",
    "Fn::Join",
    "Fn::Select",
    "Fn::If",
    "Fn::If",
    "Fn::FindInMap",
    "Fn::Split",
    "Fn::Base64",
    "Fn::Cidr",
    "Fn::GetAZs",
    "Fn::ImportValue",
    "Fn::GetStackOutput",
    "Fn::Transform",
    "Fn::And",
    "Fn::Or",
    "Fn::Not",
    "Fn::Equals",
    "Fn::ToJsonString",
    "Fn::Length",
    "Fn::ForEach",
    "Fn::ValueOf",
    "Fn::ValueOfAll",
    "Fn::RefAll",
    "Fn::Contains",
    "Fn::EachMemberEquals",
    "Fn::EachMemberIn",
};
static_assert(std::variant_size_v<Intrinsic::Storage> == Intrinsic::kKindCount);

}  // namespace

std::string_view intrinsic_key(Intrinsic::Kind kind) { return kKeys[static_cast<std::size_t>(kind)]; }

std::string_view Intrinsic::name() const {
  if (const Ref* r = as<Ref>()) {
    std::string_view t = r->target;
    if (t.size() >= 10 && t.substr(0, 10) == "Condition:") return "Condition";
    return "Ref";
  }
  return intrinsic_key(kind());
}

const IrMember* IrValue::member(std::string_view key) const {
  const IrMembers* members = if_object();
  if (members == nullptr) return nullptr;
  for (const IrMember& m : *members)
    if (m.key == key) return &m;
  return nullptr;
}

std::string_view IrValue::kind_description() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return "a boolean";
    case Kind::Int:
    case Kind::Float: return "a number";
    case Kind::String: return "a string";
    case Kind::Array: return "a list";
    case Kind::Object: return "an object";
    case Kind::Intrinsic: return "an intrinsic function";
  }
  return "null";
}

NodeRef IrArena::push(IrValue value, std::string path) {
  auto ref = static_cast<NodeRef>(nodes_.size());
  nodes_.push_back(IrNode{std::move(path), std::move(value), SourceSpan::unset()});
  return ref;
}

NodeRef IrArena::push_node(IrNode node) {
  auto ref = static_cast<NodeRef>(nodes_.size());
  nodes_.push_back(std::move(node));
  return ref;
}

const IrNode& sentinel_node() {
  static const IrNode* const kSentinel = new IrNode{};
  return *kSentinel;
}

const IrNode& IrArena::node(NodeRef ref) const {
  if (ref < nodes_.size()) return nodes_[ref];
  log::warn("template_model::ir", "NodeRef {} out of bounds (arena size {}), returning sentinel", ref,
            nodes_.size());
  return sentinel_node();
}

std::optional<std::string_view> IrArena::string_at(NodeRef ref) const {
  if (const std::string* s = node(ref).value.if_string()) return std::string_view(*s);
  return std::nullopt;
}

std::optional<std::string> node_text(const IrArena& arena, NodeRef ref) {
  if (const std::string* s = arena.value(ref).if_string()) return *s;
  return std::nullopt;
}

bool is_custom_resource_type(std::string_view type_name) {
  if (type_name.size() >= 8 && type_name.substr(0, 8) == "Custom::") return true;
  return type_name == "AWS::CloudFormation::CustomResource";
}

}  // namespace stackvet::template_model::ir
