# Inline code (Code.ZipFile) runs only on Node.js and Python runtimes.
package resources

import rego.v1

violation contains make_diag("E3677", "ERROR", name, sprintf("Runtime '%s' is not supported with Code.ZipFile - use nodejs or python", [runtime])) if {
	cfn_rule_active("E3677")
	some name in resources_of_type("AWS::Lambda::Function")
	resolve(name, "Properties.Code.ZipFile") != null
	runtime := resolve(name, "Properties.Runtime")
	is_string(runtime)
	not startswith(runtime, "nodejs")
	not startswith(runtime, "python")
}
