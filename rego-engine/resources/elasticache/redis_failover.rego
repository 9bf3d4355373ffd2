# Redis replication groups with several cache clusters need automatic
# failover.
package resources

import rego.v1

violation contains make_diag_at("E3026", "ERROR", name, "Properties.AutomaticFailoverEnabled", "AutomaticFailoverEnabled must be true when NumCacheClusters > 1 and Engine is 'redis'") if {
	cfn_rule_active("E3026")
	some name in resources_of_type("AWS::ElastiCache::ReplicationGroup")
	resolve(name, "Properties.Engine") == "redis"
	not has_property(name, "NumNodeGroups")
	clusters := resolve(name, "Properties.NumCacheClusters")
	is_number(clusters)
	clusters > 1
	not is_dynamic(name, "Properties.AutomaticFailoverEnabled")
	failover := resolve(name, "Properties.AutomaticFailoverEnabled")
	failover != true
}
