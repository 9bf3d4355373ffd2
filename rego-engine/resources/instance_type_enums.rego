# Instance, node and class types that the configured region (or, without
# one, every region) does not offer.
package resources

import rego.v1

_e3640_paths := {
	"AWS::SageMaker::DataQualityJobDefinition": "Properties.JobResources.ClusterConfig.InstanceType",
	"AWS::SageMaker::ModelBiasJobDefinition": "Properties.JobResources.ClusterConfig.InstanceType",
	"AWS::SageMaker::ModelExplainabilityJobDefinition": "Properties.JobResources.ClusterConfig.InstanceType",
	"AWS::SageMaker::ModelQualityJobDefinition": "Properties.JobResources.ClusterConfig.InstanceType",
	"AWS::SageMaker::MonitoringSchedule": "Properties.MonitoringScheduleConfig.MonitoringJobDefinition.MonitoringResources.ClusterConfig.InstanceType",
}

_e3644_paths := [
	{"report": "Properties.InstanceGroups.InstanceType", "values": "Properties.InstanceGroups.{}.InstanceType"},
	{"report": "Properties.RestrictedInstanceGroups.InstanceType", "values": "Properties.RestrictedInstanceGroups.{}.InstanceType"},
]

# Every text among the possible values of a path with a "{}" segment.
_instance_type_texts(name, path) := {v | some v in resolve_all(name, path); is_string(v)}

violation contains make_diag_full("E3628", "ERROR", name, "Properties.InstanceType", message, "", "") if {
	cfn_rule_active("E3628")
	some name in resources_of_type("AWS::EC2::Instance")
	value := resolve_first(name, "Properties.InstanceType")
	is_string(value)
	message := region_flat_invalid(data.aws_ec2_instance_instancetype_enum, value)
}

violation contains make_diag_full("E3635", "ERROR", name, "Properties.DBInstanceClass", message, "", "") if {
	cfn_rule_active("E3635")
	some name in resources_of_type("AWS::Neptune::DBInstance")
	value := resolve_first(name, "Properties.DBInstanceClass")
	is_string(value)
	message := region_flat_invalid(data.aws_neptune_dbinstance_dbinstanceclass_enum, value)
}

violation contains make_diag_full("E3641", "ERROR", name, "Properties.EC2InstanceType", message, "", "") if {
	cfn_rule_active("E3641")
	some name in resources_of_type("AWS::GameLift::Fleet")
	value := resolve_first(name, "Properties.EC2InstanceType")
	is_string(value)
	message := region_flat_invalid(data.aws_gamelift_fleet_ec2instancetype_enum, value)
}

violation contains make_diag_full("E3667", "ERROR", name, "Properties.NodeType", message, "", "") if {
	cfn_rule_active("E3667")
	some name in resources_of_type("AWS::Redshift::Cluster")
	value := resolve_first(name, "Properties.NodeType")
	is_string(value)
	message := region_flat_invalid(data.aws_redshift_cluster_nodetype_enum, value)
}

violation contains make_diag_full("E3670", "ERROR", name, "Properties.HostInstanceType", message, "", "") if {
	cfn_rule_active("E3670")
	some name in resources_of_type("AWS::AmazonMQ::Broker")
	value := resolve_first(name, "Properties.HostInstanceType")
	is_string(value)
	message := region_flat_invalid(data.aws_amazonmq_broker_instancetype_enum, value)
}

violation contains make_diag_full("E3675", "ERROR", name, "Properties.InstanceType", message, "", "") if {
	cfn_rule_active("E3675")
	some rtype in ["AWS::EMR::InstanceTypeConfig", "AWS::EMR::InstanceFleetConfig"]
	some name in resources_of_type(rtype)
	value := resolve_first(name, "Properties.InstanceType")
	is_string(value)
	message := region_flat_invalid(data.aws_emr_cluster_instancetypeconfig_instancetype_enum, value)
}

violation contains make_diag_full("E3617", "ERROR", name, "Properties.NodeConfiguration.InstanceType", message, "", "") if {
	cfn_rule_active("E3617")
	some name in resources_of_type("AWS::ManagedBlockchain::Node")
	value := resolve_first(name, "Properties.NodeConfiguration.InstanceType")
	is_string(value)
	message := region_flat_invalid(data.aws_managedblockchain_node_nodeconfiguration_instancetype_enum, value)
}

violation contains make_diag_full("E3620", "ERROR", name, "Properties.DBInstanceClass", message, "", "") if {
	cfn_rule_active("E3620")
	some name in resources_of_type("AWS::DocDB::DBInstance")
	value := resolve_first(name, "Properties.DBInstanceClass")
	is_string(value)
	message := region_flat_invalid(data.aws_docdb_dbinstance_dbinstanceclass_enum, value)
}

violation contains make_diag_full("E3621", "ERROR", name, "Properties.InstanceType", message, "", "") if {
	cfn_rule_active("E3621")
	some name in resources_of_type("AWS::AppStream::Fleet")
	value := resolve_first(name, "Properties.InstanceType")
	is_string(value)
	message := region_flat_invalid(data.aws_appstream_fleet_instancetype_enum, value)
}

violation contains make_diag_full("E3647", "ERROR", name, "Properties.CacheNodeType", message, "", "") if {
	cfn_rule_active("E3647")
	some name in resources_of_type("AWS::ElastiCache::CacheCluster")
	value := resolve_first(name, "Properties.CacheNodeType")
	is_string(value)
	message := region_flat_invalid(data.aws_elasticache_cachecluster_cachenodetype_enum, value)
}

violation contains make_diag_full("E3672", "ERROR", name, "Properties.NodeType", message, "", "") if {
	cfn_rule_active("E3672")
	some name in resources_of_type("AWS::DAX::Cluster")
	value := resolve_first(name, "Properties.NodeType")
	is_string(value)
	message := region_flat_invalid(data.aws_dax_cluster_nodetype_enum, value)
}

violation contains make_diag_full("E3640", "ERROR", name, path, message, "", "") if {
	cfn_rule_active("E3640")
	some rtype, path in _e3640_paths
	some name in resources_of_type(rtype)
	value := resolve_first(name, path)
	is_string(value)
	message := region_flat_invalid(data.aws_sagemaker_processing_instancetype_enum, value)
}

violation contains make_diag_full("E3642", "ERROR", name, "Properties.ModelVariants.InfrastructureConfig.RealTimeInferenceConfig.InstanceType", message, "", "") if {
	cfn_rule_active("E3642")
	some name in resources_of_type("AWS::SageMaker::InferenceExperiment")
	some value in _instance_type_texts(name, "Properties.ModelVariants.{}.InfrastructureConfig.RealTimeInferenceConfig.InstanceType")
	message := region_flat_invalid(data.aws_sagemaker_hosting_instancetype_enum, value)
}

violation contains make_diag_full("E3643", "ERROR", name, "Properties.ValidationSpecification.ValidationProfiles.TransformJobDefinition.TransformResources.InstanceType", message, "", "") if {
	cfn_rule_active("E3643")
	some name in resources_of_type("AWS::SageMaker::ModelPackage")
	some value in _instance_type_texts(name, "Properties.ValidationSpecification.ValidationProfiles.{}.TransformJobDefinition.TransformResources.InstanceType")
	message := region_flat_invalid(data.aws_sagemaker_transform_instancetype_enum, value)
}

violation contains make_diag_full("E3644", "ERROR", name, entry.report, message, "", "") if {
	cfn_rule_active("E3644")
	some name in resources_of_type("AWS::SageMaker::Cluster")
	some entry in _e3644_paths
	some value in _instance_type_texts(name, entry.values)
	message := region_flat_invalid(data.aws_sagemaker_cluster_instancetype_enum, value)
}

violation contains make_diag_full("E3652", "ERROR", name, "Properties.ElasticsearchClusterConfig.InstanceType", message, "", "") if {
	cfn_rule_active("E3652")
	some name in resources_of_type("AWS::Elasticsearch::Domain")
	value := resolve_first(name, "Properties.ElasticsearchClusterConfig.InstanceType")
	is_string(value)
	message := region_flat_invalid(data.aws_elasticsearch_domain_elasticsearchclusterconfig_instancetype_enum, value)
}

violation contains make_diag_full("E3653", "ERROR", name, "Properties.ClusterConfig.InstanceType", message, "", "") if {
	cfn_rule_active("E3653")
	some name in resources_of_type("AWS::OpenSearchService::Domain")
	value := resolve_first(name, "Properties.ClusterConfig.InstanceType")
	is_string(value)
	message := region_flat_invalid(data.aws_opensearchservice_domain_clusterconfig_instancetype_enum, value)
}
