# Statement checks of identity policies are made by the builtin that
# identity_policy.rego calls.
package resources

import rego.v1
