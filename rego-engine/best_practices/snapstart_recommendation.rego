# Java functions that would start faster with SnapStart.
package best_practices

import rego.v1

_snapstart_rec_excluded := {r | some r in data.rule_tables.snapstart_recommendation_excluded_runtimes}

_snapstart_supported_regions := {r | some r in data.rule_tables.snapstart_supported_regions}

_is_snapstart_recommended(runtime) if {
	some prefix in data.rule_tables.snapstart_recommendation_runtime_prefixes
	startswith(runtime, prefix)
	not runtime in _snapstart_rec_excluded
}

_region_supports_snapstart if input_region() == null

_region_supports_snapstart if input_region() in _snapstart_supported_regions

_has_snapstart_enabled(name) if resolve(name, "Properties.SnapStart.ApplyOn") == "PublishedVersions"

_snapstart_doc := "https://docs.aws.amazon.com/lambda/latest/dg/snapstart.html"

violation contains make_diag_full("I2530", "INFO", name, "Properties.SnapStart.ApplyOn", msg, "Add SnapStart with ApplyOn set to 'PublishedVersions'", _snapstart_doc) if {
	cfn_rule_active("I2530")
	_region_supports_snapstart
	some name in resources_of_type("AWS::Lambda::Function")
	some runtime in resolve_all(name, "Properties.Runtime")
	is_string(runtime)
	_is_snapstart_recommended(runtime)
	not _has_snapstart_enabled(name)
	msg := sprintf("Runtime '%s' should consider using SnapStart for improved performance", [runtime])
}
