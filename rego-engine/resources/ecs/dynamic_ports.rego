# Target groups of services whose containers use dynamic host ports: a fixed
# health-check port does not follow the traffic port.
package resources

import rego.v1

_dynamic_port_bindings contains {"svc": svc, "container": container_name, "tg_name": tg_name, "tg": tg} if {
	some svc in resources_of_type("AWS::ECS::Service")
	task := follow_ref(svc, "Properties.TaskDefinition")
	task_record := get_resource(task)
	balancers := resolve_first(svc, "Properties.LoadBalancers")
	is_array(balancers)
	some i, lb in balancers
	is_object(lb)
	container_name := lb.ContainerName
	container_port := coerce_port_to_string(lb.ContainerPort)
	some container in object.get(task_record.properties, "ContainerDefinitions", [])
	is_object(container)
	container.Name == container_name
	some mapping in object.get(container, "PortMappings", [])
	is_object(mapping)
	coerce_port_to_string(object.get(mapping, "ContainerPort", null)) == container_port
	coerce_port_to_string(object.get(mapping, "HostPort", -1)) == "0"
	tg_name := follow_ref(svc, sprintf("Properties.LoadBalancers.%d.TargetGroupArn", [i]))
	tg := get_resource(tg_name)
}

_related(svc_name) := [{"resource": svc_name, "path": "Properties.LoadBalancers", "message": "Dynamic host port defined here"}]

_health_check_ports(tg_name) := {port |
	some value in resolve_all(tg_name, "Properties.HealthCheckPort")
	port := _health_check_port_text(value)
}

_health_check_port_text(value) := value if is_string(value)

_health_check_port_text(value) := sprintf("%v", [value]) if is_number(value)

violation contains make_diag_related("W3049", "WARN", binding.tg_name, "Properties.HealthCheckPort", sprintf("Container '%s' uses dynamic host port 0, so each task registers on an ephemeral port, but TargetGroup '%s' health-checks the fixed port '%s'. The health check will not follow the traffic port unless '%s' is separately served on every target. Use HealthCheckPort 'traffic-port' to health-check the port each target actually receives traffic on", [binding.container, binding.tg_name, port, port]), _related(binding.svc)) if {
	cfn_rule_active("W3049")
	some binding in _dynamic_port_bindings
	some port in _health_check_ports(binding.tg_name)
	port != "traffic-port"
}

violation contains make_diag_related("I3049", "INFO", binding.tg_name, "Properties.HealthCheckPort", sprintf("Container '%s' uses dynamic host port 0; TargetGroup '%s' omits HealthCheckPort, which defaults to 'traffic-port', so the health check follows each task's ephemeral port - the correct behavior for dynamic port mapping", [binding.container, binding.tg_name]), _related(binding.svc)) if {
	cfn_rule_active("I3049")
	some binding in _dynamic_port_bindings
	not "HealthCheckPort" in object.keys(object.get(binding.tg, "properties", {}))
}
