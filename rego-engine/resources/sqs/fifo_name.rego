# Every name a FIFO queue can take ends with ".fifo".
package resources

import rego.v1

violation contains make_diag_at("E2504", "ERROR", name, "Properties.QueueName", sprintf("FIFO queue name '%s' must end with '.fifo'", [queue_name])) if {
	cfn_rule_active("E2504")
	some name in resources_of_type("AWS::SQS::Queue")
	true in resolve_all(name, "Properties.FifoQueue")
	some queue_name in resolve_all(name, "Properties.QueueName")
	is_string(queue_name)
	not endswith(queue_name, ".fifo")
}
