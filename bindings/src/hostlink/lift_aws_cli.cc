#include "bindings/src/hostlink/lift.h"

#include <fmt/format.h>

#include "bindings/src/hostlink/lift_internal.h"

namespace stackvet::bindings::hostlink {

using namespace validation_engine::aws_cli;
using detail::read_optional_text;

AwsCliValue lift_aws_cli_value(WireReader& r, int depth) {
  if (depth > MAX_AWS_CLI_VALUE_DEPTH) {
    r.fail(fmt::format("AwsCliValue nested deeper than {} levels", MAX_AWS_CLI_VALUE_DEPTH));
    return {};
  }
  std::uint32_t kind = r.variant("AwsCliValue", 10);
  if (!r.ok()) return {};
  AwsCliValue v;
  switch (kind) {
    case 0: v.value = AwsCliNull{}; break;
    case 1: v.value = r.boolean(); break;
    case 2: v.value = r.i64(); break;
    case 3: v.value = r.u64(); break;
    case 4: v.value = r.f64(); break;
    case 5: v.value = r.text(); break;
    case 6: v.value = AwsCliBytes{r.bytes()}; break;
    case 7: v.value = AwsCliArray{r.list([&] { return lift_aws_cli_value(r, depth + 1); })}; break;
    case 8: v.value = AwsCliObject{lift_aws_cli_value_map(r, depth + 1)}; break;
    default: v.value = AwsCliUnsupported{r.text()}; break;
  }
  return v;
}

AwsCliMap lift_aws_cli_value_map(WireReader& r, int depth) {
  AwsCliMap map;
  std::size_t n = r.count();
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    std::string key = r.text();
    AwsCliValue value = lift_aws_cli_value(r, depth);
    if (r.ok()) map.insert_or_assign(std::move(key), std::move(value));
  }
  return map;
}

Result<AwsCliCommandContext, LiftError> lift_aws_cli_command_context(Bytes bytes) {
  return detail::lift_whole(bytes, [](WireReader& r) {
    AwsCliCommandContext c;
    c.service_name = r.text();
    c.operation_name = r.text();
    c.parameters = lift_aws_cli_value_map(r);
    c.service_prefix = read_optional_text(r);
    c.http_method = read_optional_text(r);
    c.is_read_only = r.optional([&] { return r.boolean(); });
    return c;
  });
}

}  // namespace stackvet::bindings::hostlink
