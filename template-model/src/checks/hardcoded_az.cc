#include "template-model/src/checks/hardcoded_az.h"

#include <cstddef>
#include <optional>
#include <stdexcept>

#include <re2/re2.h>

namespace stackvet::template_model::hardcoded_az {

using resolver::ResolvedValue;

const std::array<AzPropertyPath, 17> AZ_PROPERTY_PATHS = {{
    {"AWS::AutoScaling::AutoScalingGroup", "AvailabilityZones.*"},
    {"AWS::DAX::Cluster", "AvailabilityZones.*"},
    {"AWS::DMS::ReplicationInstance", "AvailabilityZone"},
    {"AWS::EC2::Host", "AvailabilityZone"},
    {"AWS::EC2::Instance", "AvailabilityZone"},
    {"AWS::EC2::LaunchTemplate", "LaunchTemplateData.Placement.AvailabilityZone"},
    {"AWS::EC2::SpotFleet", "SpotFleetRequestConfigData.LaunchSpecifications.{}.Placement.AvailabilityZone"},
    {"AWS::EC2::SpotFleet", "SpotFleetRequestConfigData.LaunchTemplateConfigs.{}.Overrides.{}.AvailabilityZone"},
    {"AWS::EC2::Subnet", "AvailabilityZone"},
    {"AWS::EC2::Volume", "AvailabilityZone"},
    {"AWS::ElasticLoadBalancing::LoadBalancer", "AvailabilityZones.*"},
    {"AWS::ElasticLoadBalancingV2::TargetGroup", "Targets.{}.AvailabilityZone"},
    {"AWS::EMR::Cluster", "Instances.Placement.AvailabilityZone"},
    {"AWS::Glue::Connection", "ConnectionInput.PhysicalConnectionRequirements.AvailabilityZone"},
    {"AWS::OpsWorks::Instance", "AvailabilityZone"},
    {"AWS::RDS::DBCluster", "AvailabilityZones.*"},
    {"AWS::RDS::DBInstance", "AvailabilityZone"},
}};

namespace {

const RE2& zone_pattern() {
  static const RE2* pattern = [] {
    auto* re = new RE2(std::string(AVAILABILITY_ZONE_PATTERN));
    if (!re->ok()) throw std::logic_error("AVAILABILITY_ZONE_PATTERN is a valid regex");
    return re;
  }();
  return *pattern;
}

std::optional<ResolvedValue> value_at(const checks::ModelView& model, std::string_view id, std::string_view path) {
  if (std::optional<ResolvedValue> v = model.property_value(id, path)) return v;
  return model.resource_property(id, path);
}

// Element count of a concrete array or resolved List; none otherwise.
std::optional<std::size_t> list_length(const checks::ModelView& model, std::string_view id, std::string_view path) {
  std::optional<ResolvedValue> v = value_at(model, id, path);
  if (!v) return std::nullopt;
  if (const resolver::Concrete* c = v->if_concrete()) {
    if (const JsonArray* a = c->value.if_array()) return a->size();
    return std::nullopt;
  }
  if (const resolver::List* l = v->if_list()) return l->items.size();
  return std::nullopt;
}

void check_leaf(const checks::ModelView& model, std::string_view id, const std::string& path,
                std::vector<HardcodedAz>& out) {
  if (model.is_from_intrinsic(id, path)) return;
  std::optional<ResolvedValue> v = value_at(model, id, path);
  if (!v) return;
  const resolver::Concrete* c = v->if_concrete();
  if (c == nullptr) return;
  const std::string* text = c->value.if_string();
  if (text == nullptr || !is_availability_zone(*text)) return;
  out.push_back({path, *text});
}

void walk_path(const checks::ModelView& model, std::string_view id, const std::vector<std::string_view>& segments,
               std::size_t index, const std::string& path, std::vector<HardcodedAz>& out) {
  if (index == segments.size()) {
    check_leaf(model, id, path, out);
    return;
  }
  std::string_view segment = segments[index];
  if (segment == "*") {
    if (model.is_from_intrinsic(id, path)) return;
    std::optional<std::size_t> n = list_length(model, id, path);
    if (!n) return;
    for (std::size_t i = 0; i < *n; ++i) check_leaf(model, id, path + "." + std::to_string(i), out);
    return;
  }
  if (segment == "{}") {
    std::optional<std::size_t> n = list_length(model, id, path);
    if (!n) return;
    for (std::size_t i = 0; i < *n; ++i) walk_path(model, id, segments, index + 1, path + "." + std::to_string(i), out);
    return;
  }
  std::string next = path;
  next += '.';
  next.append(segment);
  walk_path(model, id, segments, index + 1, next, out);
}

}  // namespace

bool is_availability_zone(std::string_view text) { return RE2::FullMatch(text, zone_pattern()); }

std::vector<HardcodedAz> hardcoded_azs(const checks::ModelView& model, std::string_view logical_id,
                                       std::string_view resource_type) {
  std::vector<HardcodedAz> out;
  for (const AzPropertyPath& row : AZ_PROPERTY_PATHS) {
    if (row.resource_type != resource_type) continue;
    std::vector<std::string_view> segments;
    std::string_view rest = row.path_pattern;
    while (true) {
      std::size_t dot = rest.find('.');
      segments.push_back(rest.substr(0, dot));
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
    walk_path(model, logical_id, segments, 0, "Properties", out);
  }
  return out;
}

std::string message(std::string_view zone) {
  std::string out = "Avoid hardcoding availability zones '";
  out.append(zone);
  out += '\'';
  return out;
}

bool may_be_string(const ResolvedValue& value) {
  // Any alternative anywhere that is a concrete text; explicit stack.
  std::vector<const ResolvedValue*> stack{&value};
  while (!stack.empty()) {
    const ResolvedValue* v = stack.back();
    stack.pop_back();
    if (const resolver::Concrete* c = v->if_concrete()) {
      if (c->value.is_string()) return true;
    } else if (const resolver::List* l = v->if_list()) {
      for (const ResolvedValue& item : l->items) stack.push_back(&item);
    } else if (const resolver::Enum* e = v->if_enum()) {
      for (const ResolvedValue& item : e->variants) stack.push_back(&item);
    } else if (const resolver::Conditional* cond = v->if_conditional()) {
      stack.push_back(cond->if_false.get());
      stack.push_back(cond->if_true.get());
    }
  }
  return false;
}

}  // namespace stackvet::template_model::hardcoded_az
