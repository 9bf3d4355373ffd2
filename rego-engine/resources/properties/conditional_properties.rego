# Required keys inside conditional values are checked by
# required_in_conditional.rego.
package resources

import rego.v1
