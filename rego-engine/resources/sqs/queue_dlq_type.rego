# A queue and its dead-letter queue are both FIFO or both standard.
package resources

import rego.v1

_queue_is_fifo(name) if resolve(name, "Properties.FifoQueue") == true

_queue_dead_letter_pairs contains [name, target] if {
	some name in resources_of_type("AWS::SQS::Queue")
	some edge in input.resources[name].outgoingRefs
	contains(edge.sourcePath, "RedrivePolicy.deadLetterTargetArn")
	target := edge.target
	input.resources[target].resourceType == "AWS::SQS::Queue"
}

violation contains make_diag_at("E3502", "ERROR", name, "Properties.RedrivePolicy", "Source queue type 'FIFO' does not match destination queue type 'standard'") if {
	cfn_rule_active("E3502")
	some [name, target] in _queue_dead_letter_pairs
	_queue_is_fifo(name)
	not _queue_is_fifo(target)
}

violation contains make_diag_at("E3502", "ERROR", name, "Properties.RedrivePolicy", "Source queue type 'standard' does not match destination queue type 'FIFO'") if {
	cfn_rule_active("E3502")
	some [name, target] in _queue_dead_letter_pairs
	not _queue_is_fifo(name)
	_queue_is_fifo(target)
}
