"""Records the host passes in: validation options, rule filters, engine and
schema configurations, and the enumerations they use.

Every field has the default the interface declares, so a record can be built
from the fields that matter::

    ValidateConfig(severity_level=Severity.WARN,
                   exclude=RuleFilterConfig(ids=["W3011"]),
                   parameter_overrides={"Env": "prod"})
"""

from __future__ import annotations

import enum

from ._docs import document_types
from ._wire import BOOL, TEXT, U32, EnumCodec, Mapping, Opt, Seq, codec_of, record, wire

__all__ = [
    "Severity", "DetailLevel", "EntityType", "EngineType",
    "IdRange", "ResourceIdFilter", "LogicalIdFilter", "ResourceTypeFilter", "ServiceFilter", "RuleFilterConfig",
    "PseudoParameterOverrides", "ValidateConfig", "ExternalRuleSource", "AdditionalSchemaSource",
    "SchemaValidatorConfig", "EngineConfig", "CompositeEngineConfig",
]


class Severity(enum.IntEnum):
    """Severity of a rule and its findings, from the rule identifier's first letter."""
    DEBUG = 1
    INFO = 2
    WARN = 3
    ERROR = 4
    FATAL = 5


class DetailLevel(enum.IntEnum):
    """How much each diagnostic carries: STANDARD without violation context, DETAILED with it."""
    STANDARD = 1
    DETAILED = 2


class EntityType(enum.IntEnum):
    """The kind of template entity a finding targets (the singular of its section)."""
    RESOURCE = 1
    PARAMETER = 2
    OUTPUT = 3
    MAPPING = 4
    METADATA = 5
    RULE = 6
    CONDITION = 7
    TRANSFORM = 8
    FORMAT_VERSION = 9
    DESCRIPTION = 10


class EngineType(enum.IntEnum):
    """Selects which validation engine evaluates rules."""
    REGO = 1
    CEL = 2
    COMPOSITE = 3


@record(kw_only=True)
class IdRange:
    """Identifiers starting with `prefix` whose number lies in start..end (inclusive)."""
    prefix: str = wire(TEXT)
    start: int = wire(U32)
    end: int = wire(U32)


@record(kw_only=True)
class ResourceIdFilter:
    """A rule (or every rule, without `rule_id`) on one logical resource id."""
    rule_id: str | None = wire(Opt(TEXT), default=None)
    resource_id: str = wire(TEXT)


@record(kw_only=True)
class LogicalIdFilter:
    """A rule on one named template entity, of any type or only `entity_type`."""
    rule_id: str | None = wire(Opt(TEXT), default=None)
    logical_id: str = wire(TEXT)
    entity_type: EntityType | None = wire(Opt(EnumCodec(EntityType)), default=None)


@record(kw_only=True)
class ResourceTypeFilter:
    """A rule on every resource of one type."""
    rule_id: str | None = wire(Opt(TEXT), default=None)
    resource_type: str = wire(TEXT)


@record(kw_only=True)
class ServiceFilter:
    """A rule on every resource whose type starts with the service (such as "AWS::S3")."""
    rule_id: str | None = wire(Opt(TEXT), default=None)
    service: str = wire(TEXT)


@record(kw_only=True)
class RuleFilterConfig:
    """A set of rule-matching criteria; a rule matches when it satisfies any one of them."""
    ids: list[str] = wire(Seq(TEXT), default_factory=list)
    categories: list[str] = wire(Seq(TEXT), default_factory=list)
    id_ranges: list[IdRange] = wire(Seq(codec_of(IdRange)), default_factory=list)
    id_patterns: list[str] = wire(Seq(TEXT), default_factory=list)
    resource_ids: list[ResourceIdFilter] = wire(Seq(codec_of(ResourceIdFilter)), default_factory=list)
    logical_ids: list[LogicalIdFilter] = wire(Seq(codec_of(LogicalIdFilter)), default_factory=list)
    resource_types: list[ResourceTypeFilter] = wire(Seq(codec_of(ResourceTypeFilter)), default_factory=list)
    services: list[ServiceFilter] = wire(Seq(codec_of(ServiceFilter)), default_factory=list)


@record(kw_only=True)
class PseudoParameterOverrides:
    """Values for the AWS pseudo parameters; an absent one keeps its default."""
    account_id: str | None = wire(Opt(TEXT), default=None)
    notification_arns: str | None = wire(Opt(TEXT), default=None)
    partition: str | None = wire(Opt(TEXT), default=None)
    region: str | None = wire(Opt(TEXT), default=None)
    stack_id: str | None = wire(Opt(TEXT), default=None)
    stack_name: str | None = wire(Opt(TEXT), default=None)
    url_suffix: str | None = wire(Opt(TEXT), default=None)


@record(kw_only=True)
class ValidateConfig:
    """Options of one validation: filters, detail level (DETAILED when absent),
    severity floor (INFO when absent), parameter and pseudo-parameter values,
    strict mode and whether to run only caller-supplied rules."""
    include: RuleFilterConfig = wire(codec_of(RuleFilterConfig), default_factory=RuleFilterConfig)
    exclude: RuleFilterConfig = wire(codec_of(RuleFilterConfig), default_factory=RuleFilterConfig)
    detail_level: DetailLevel | None = wire(Opt(EnumCodec(DetailLevel)), default=None)
    severity_level: Severity | None = wire(Opt(EnumCodec(Severity)), default=None)
    parameter_overrides: dict[str, str] = wire(Mapping(TEXT), default_factory=dict)
    pseudo_parameter_overrides: PseudoParameterOverrides = wire(
        codec_of(PseudoParameterOverrides), default_factory=PseudoParameterOverrides)
    strict: bool | None = wire(Opt(BOOL), default=None)
    disable_builtin_rules: bool | None = wire(Opt(BOOL), default=None)


@record(kw_only=True)
class ExternalRuleSource:
    """A pre-read rule file: `name` labels it in messages, `content` is its whole text."""
    name: str = wire(TEXT)
    content: str = wire(TEXT)


@record(kw_only=True)
class AdditionalSchemaSource:
    """A resource-provider schema (JSON text) overlaid on the built-in ones; without
    `type_name` the schema's own typeName is used."""
    type_name: str | None = wire(Opt(TEXT), default=None)
    schema: str = wire(TEXT)


@record(kw_only=True)
class SchemaValidatorConfig:
    """Additional schemas for the schema validator."""
    additional_schemas: list[AdditionalSchemaSource] = wire(Seq(codec_of(AdditionalSchemaSource)),
                                                            default_factory=list)


@record(kw_only=True)
class EngineConfig:
    """Configuration of a CEL or Rego engine: its own custom rules, Guard rules, schemas."""
    custom_rules: list[ExternalRuleSource] = wire(Seq(codec_of(ExternalRuleSource)), default_factory=list)
    guard_rules: list[ExternalRuleSource] = wire(Seq(codec_of(ExternalRuleSource)), default_factory=list)
    schema_validator_config: SchemaValidatorConfig | None = wire(Opt(codec_of(SchemaValidatorConfig)),
                                                                    default=None)


@record(kw_only=True)
class CompositeEngineConfig:
    """Configuration of the composite engine: caller rules of all three kinds layered
    on the built-in rules, and the shared schema configuration."""
    rego_rules: list[ExternalRuleSource] = wire(Seq(codec_of(ExternalRuleSource)), default_factory=list)
    cel_rules: list[ExternalRuleSource] = wire(Seq(codec_of(ExternalRuleSource)), default_factory=list)
    guard_rules: list[ExternalRuleSource] = wire(Seq(codec_of(ExternalRuleSource)), default_factory=list)
    schema_validator_config: SchemaValidatorConfig | None = wire(Opt(codec_of(SchemaValidatorConfig)),
                                                                    default=None)


document_types(globals(), __all__)
