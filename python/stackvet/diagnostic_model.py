"""The diagnostic model: a flattened view of a parsed template with its
reference graph, conditions and their relations, and its resources and
outputs after intrinsic resolution."""

from __future__ import annotations


from ._docs import document_types
from ._wire import BOOL, JSON, SHARED_TEXT, TEXT, JsonValue, Mapping, Opt, Seq, codec_of, record, wire

__all__ = [
    "DiagnosticTemplate", "DiagnosticCondition", "DiagnosticImplication", "DiagnosticMutexGroup", "OutgoingRef",
    "IncomingRef", "ReferenceEdge", "PathVariable", "PathTarget", "ConditionalNull", "DiagnosticForEachExpansion",
    "DiagnosticResource", "GetAttRef", "DiagnosticOutput", "DiagnosticRuleAssertion", "DiagnosticRule",
    "ResolutionSource", "DiagnosticModel",
]

_TEXTS = Seq(TEXT)


@record
class DiagnosticTemplate:
    """Top-level template metadata."""
    format_version: str | None = wire(Opt(TEXT))
    description: str | None = wire(Opt(TEXT))
    transforms: list[str] = wire(_TEXTS)
    raw_top_level_keys: list[str] = wire(_TEXTS)


@record
class DiagnosticCondition:
    """One Conditions entry; an absent list (None) differs from an empty one."""
    expression: str | None = wire(Opt(TEXT))
    deps: list[str] | None = wire(Opt(_TEXTS))
    mutex_with: list[str] | None = wire(Opt(_TEXTS))


@record
class DiagnosticImplication:
    """Whenever the antecedent condition holds, the consequent holds too."""
    antecedent: str = wire(TEXT)
    consequent: str = wire(TEXT)


@record
class DiagnosticMutexGroup:
    """Conditions that test one parameter against different values."""
    conditions: list[str] = wire(_TEXTS)
    parameter: str = wire(TEXT)
    values: list[str] = wire(_TEXTS)


@record
class OutgoingRef:
    """A reference a resource makes; kind is "Ref", "GetAtt", "Sub" or "DependsOn"."""
    source_path: str = wire(SHARED_TEXT)
    target: str = wire(SHARED_TEXT)
    kind: str = wire(SHARED_TEXT)
    attr: str | None = wire(Opt(TEXT))
    condition_context: str | None = wire(Opt(TEXT))


@record
class IncomingRef:
    """A reference made to a resource by another."""
    source: str = wire(SHARED_TEXT)
    source_path: str = wire(SHARED_TEXT)
    kind: str = wire(SHARED_TEXT)
    attr: str | None = wire(Opt(TEXT))


@record
class ReferenceEdge:
    """One edge of the reference graph."""
    source: str = wire(SHARED_TEXT)
    source_path: str = wire(SHARED_TEXT)
    target: str = wire(SHARED_TEXT)
    kind: str = wire(SHARED_TEXT)
    attr: str | None = wire(Opt(TEXT))
    condition_context: str | None = wire(Opt(TEXT))


@record
class PathVariable:
    """A path and the variable name referenced there."""
    path: str = wire(TEXT)
    variable: str = wire(TEXT)


@record
class PathTarget:
    """A path and the reference target found there."""
    path: str = wire(TEXT)
    target: str = wire(TEXT)


@record
class ConditionalNull:
    """A property that is null in one branch of a condition."""
    path: str = wire(TEXT)
    condition: str = wire(TEXT)
    null_in_true: bool = wire(BOOL)


@record
class DiagnosticForEachExpansion:
    """An Fn::ForEach loop within a resource."""
    path: str = wire(TEXT)
    identifier: str = wire(TEXT)
    collection: str = wire(TEXT)


_PATH_VARIABLES = Seq(codec_of(PathVariable))
_OPTIONAL_JSON = Opt(JSON)


@record
class DiagnosticResource:
    """A resource after intrinsic resolution, with its references and observations."""
    resource_type: str = wire(TEXT)
    condition: str | None = wire(Opt(TEXT))
    depends_on: list[str] = wire(Seq(SHARED_TEXT))
    deletion_policy: JsonValue | None = wire(_OPTIONAL_JSON)
    update_replace_policy: JsonValue | None = wire(_OPTIONAL_JSON)
    creation_policy: JsonValue | None = wire(_OPTIONAL_JSON)
    update_policy: JsonValue | None = wire(_OPTIONAL_JSON)
    properties: dict[str, JsonValue] = wire(Mapping(JSON))
    outgoing_refs: list[OutgoingRef] = wire(Seq(codec_of(OutgoingRef)))
    incoming_refs: list[IncomingRef] = wire(Seq(codec_of(IncomingRef)))
    find_in_map_refs: list[str] = wire(_TEXTS)
    simple_subs: list[PathVariable] = wire(_PATH_VARIABLES)
    redundant_subs: list[str] = wire(_TEXTS)
    empty_joins: list[str] = wire(_TEXTS)
    hardcoded_partition_arns: list[str] = wire(_TEXTS)
    conditionally_null_props: list[ConditionalNull] = wire(Seq(codec_of(ConditionalNull)))
    condition_refs: list[str] = wire(_TEXTS)
    for_each_expansions: list[DiagnosticForEachExpansion] = wire(Seq(codec_of(DiagnosticForEachExpansion)))
    unsubstituted_variables: list[PathVariable] = wire(_PATH_VARIABLES)
    unused_sub_keys: list[PathVariable] = wire(_PATH_VARIABLES)
    raw_pseudo_params: list[PathVariable] = wire(_PATH_VARIABLES)
    secretsmanager_ref_paths: list[str] = wire(_TEXTS)
    invalid_refs: list[PathTarget] = wire(Seq(codec_of(PathTarget)))


@record
class GetAttRef:
    """An attribute of a resource referenced by Fn::GetAtt."""
    resource: str = wire(TEXT)
    attribute: str = wire(TEXT)


@record
class DiagnosticOutput:
    """An output after intrinsic resolution, with its references."""
    value: JsonValue = wire(JSON)
    description: str | None = wire(Opt(TEXT))
    condition: str | None = wire(Opt(TEXT))
    export_name: JsonValue | None = wire(_OPTIONAL_JSON)
    getatt_refs: list[GetAttRef] = wire(Seq(codec_of(GetAttRef)))
    condition_refs: list[str] = wire(_TEXTS)


@record
class DiagnosticRuleAssertion:
    """One assertion of a template rule."""
    assert_expr: JsonValue = wire(JSON)
    assert_description: str | None = wire(Opt(TEXT))


@record
class DiagnosticRule:
    """An entry of the template's Rules section."""
    name: str = wire(TEXT)
    condition: JsonValue | None = wire(_OPTIONAL_JSON)
    assertions: list[DiagnosticRuleAssertion] = wire(Seq(codec_of(DiagnosticRuleAssertion)))


@record
class ResolutionSource:
    """Where a resolved resource property value came from."""
    resource_id: str = wire(TEXT)
    property_path: str = wire(TEXT)
    source: str = wire(TEXT)


_TEXT_LISTS = Seq(_TEXTS)


@record
class DiagnosticModel:
    """The flattened view of one parsed template (24 fields)."""
    template: DiagnosticTemplate = wire(codec_of(DiagnosticTemplate))
    parameters: dict[str, JsonValue] = wire(Mapping(JSON))
    conditions: dict[str, DiagnosticCondition] = wire(Mapping(codec_of(DiagnosticCondition)))
    condition_param_refs: list[str] = wire(_TEXTS)
    condition_implications: list[DiagnosticImplication] = wire(Seq(codec_of(DiagnosticImplication)))
    condition_mutex_groups: list[DiagnosticMutexGroup] = wire(Seq(codec_of(DiagnosticMutexGroup)))
    condition_exclusions: list[list[str]] = wire(_TEXT_LISTS)
    resource_condition_map: dict[str, str] = wire(Mapping(TEXT))
    mappings: JsonValue = wire(JSON)
    resources: dict[str, DiagnosticResource] = wire(Mapping(codec_of(DiagnosticResource)))
    outputs: dict[str, DiagnosticOutput] = wire(Mapping(codec_of(DiagnosticOutput)))
    edges: list[ReferenceEdge] = wire(Seq(codec_of(ReferenceEdge)))
    cycles: list[list[str]] = wire(_TEXT_LISTS)
    output_empty_joins: list[str] = wire(_TEXTS)
    sam_implicit_resources: list[str] = wire(_TEXTS)
    globals_param_refs: list[str] = wire(_TEXTS)
    is_cdk: bool = wire(BOOL)
    fn_if_conditions: list[str] = wire(_TEXTS)
    find_in_map_names: list[str] = wire(_TEXTS)
    params_referenced_in_definitions: list[str] = wire(_TEXTS)
    has_dynamic_findinmap_name: bool = wire(BOOL)
    has_parse_errors: bool = wire(BOOL)
    parsed_rules: list[DiagnosticRule] = wire(Seq(codec_of(DiagnosticRule)))
    resolution_sources: list[ResolutionSource] = wire(Seq(codec_of(ResolutionSource)))


document_types(globals(), __all__)
