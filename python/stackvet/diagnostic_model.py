"""The diagnostic model: a flattened view of a parsed template with its
reference graph, conditions and their relations, and its resources and
outputs after intrinsic resolution."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Dict, List, Optional

from ._wire import BOOL, JSON, TEXT, JsonValue, Mapping, Opt, Seq, codec_of, record, wire

__all__ = [
    "DiagnosticTemplate", "DiagnosticCondition", "DiagnosticImplication", "DiagnosticMutexGroup", "OutgoingRef",
    "IncomingRef", "ReferenceEdge", "PathVariable", "PathTarget", "ConditionalNull", "DiagnosticForEachExpansion",
    "DiagnosticResource", "GetAttRef", "DiagnosticOutput", "DiagnosticRuleAssertion", "DiagnosticRule",
    "ResolutionSource", "DiagnosticModel",
]

_TEXTS = Seq(TEXT)


@record
@dataclass
class DiagnosticTemplate:
    """Top-level template metadata."""
    format_version: Optional[str] = wire(Opt(TEXT))
    description: Optional[str] = wire(Opt(TEXT))
    transforms: List[str] = wire(_TEXTS)
    raw_top_level_keys: List[str] = wire(_TEXTS)


@record
@dataclass
class DiagnosticCondition:
    """One Conditions entry; an absent list (None) differs from an empty one."""
    expression: Optional[str] = wire(Opt(TEXT))
    deps: Optional[List[str]] = wire(Opt(_TEXTS))
    mutex_with: Optional[List[str]] = wire(Opt(_TEXTS))


@record
@dataclass
class DiagnosticImplication:
    """Whenever the antecedent condition holds, the consequent holds too."""
    antecedent: str = wire(TEXT)
    consequent: str = wire(TEXT)


@record
@dataclass
class DiagnosticMutexGroup:
    """Conditions that test one parameter against different values."""
    conditions: List[str] = wire(_TEXTS)
    parameter: str = wire(TEXT)
    values: List[str] = wire(_TEXTS)


@record
@dataclass
class OutgoingRef:
    """A reference a resource makes; kind is "Ref", "GetAtt", "Sub" or "DependsOn"."""
    source_path: str = wire(TEXT)
    target: str = wire(TEXT)
    kind: str = wire(TEXT)
    attr: Optional[str] = wire(Opt(TEXT))
    condition_context: Optional[str] = wire(Opt(TEXT))


@record
@dataclass
class IncomingRef:
    """A reference made to a resource by another."""
    source: str = wire(TEXT)
    source_path: str = wire(TEXT)
    kind: str = wire(TEXT)
    attr: Optional[str] = wire(Opt(TEXT))


@record
@dataclass
class ReferenceEdge:
    """One edge of the reference graph."""
    source: str = wire(TEXT)
    source_path: str = wire(TEXT)
    target: str = wire(TEXT)
    kind: str = wire(TEXT)
    attr: Optional[str] = wire(Opt(TEXT))
    condition_context: Optional[str] = wire(Opt(TEXT))


@record
@dataclass
class PathVariable:
    """A path and the variable name referenced there."""
    path: str = wire(TEXT)
    variable: str = wire(TEXT)


@record
@dataclass
class PathTarget:
    """A path and the reference target found there."""
    path: str = wire(TEXT)
    target: str = wire(TEXT)


@record
@dataclass
class ConditionalNull:
    """A property that is null in one branch of a condition."""
    path: str = wire(TEXT)
    condition: str = wire(TEXT)
    null_in_true: bool = wire(BOOL)


@record
@dataclass
class DiagnosticForEachExpansion:
    """An Fn::ForEach loop within a resource."""
    path: str = wire(TEXT)
    identifier: str = wire(TEXT)
    collection: str = wire(TEXT)


_PATH_VARIABLES = Seq(codec_of(PathVariable))
_OPTIONAL_JSON = Opt(JSON)


@record
@dataclass
class DiagnosticResource:
    """A resource after intrinsic resolution, with its references and observations."""
    resource_type: str = wire(TEXT)
    condition: Optional[str] = wire(Opt(TEXT))
    depends_on: List[str] = wire(_TEXTS)
    deletion_policy: Optional[JsonValue] = wire(_OPTIONAL_JSON)
    update_replace_policy: Optional[JsonValue] = wire(_OPTIONAL_JSON)
    creation_policy: Optional[JsonValue] = wire(_OPTIONAL_JSON)
    update_policy: Optional[JsonValue] = wire(_OPTIONAL_JSON)
    properties: Dict[str, JsonValue] = wire(Mapping(JSON))
    outgoing_refs: List[OutgoingRef] = wire(Seq(codec_of(OutgoingRef)))
    incoming_refs: List[IncomingRef] = wire(Seq(codec_of(IncomingRef)))
    find_in_map_refs: List[str] = wire(_TEXTS)
    simple_subs: List[PathVariable] = wire(_PATH_VARIABLES)
    redundant_subs: List[str] = wire(_TEXTS)
    empty_joins: List[str] = wire(_TEXTS)
    hardcoded_partition_arns: List[str] = wire(_TEXTS)
    conditionally_null_props: List[ConditionalNull] = wire(Seq(codec_of(ConditionalNull)))
    condition_refs: List[str] = wire(_TEXTS)
    for_each_expansions: List[DiagnosticForEachExpansion] = wire(Seq(codec_of(DiagnosticForEachExpansion)))
    unsubstituted_variables: List[PathVariable] = wire(_PATH_VARIABLES)
    unused_sub_keys: List[PathVariable] = wire(_PATH_VARIABLES)
    raw_pseudo_params: List[PathVariable] = wire(_PATH_VARIABLES)
    secretsmanager_ref_paths: List[str] = wire(_TEXTS)
    invalid_refs: List[PathTarget] = wire(Seq(codec_of(PathTarget)))


@record
@dataclass
class GetAttRef:
    """An attribute of a resource referenced by Fn::GetAtt."""
    resource: str = wire(TEXT)
    attribute: str = wire(TEXT)


@record
@dataclass
class DiagnosticOutput:
    """An output after intrinsic resolution, with its references."""
    value: JsonValue = wire(JSON)
    description: Optional[str] = wire(Opt(TEXT))
    condition: Optional[str] = wire(Opt(TEXT))
    export_name: Optional[JsonValue] = wire(_OPTIONAL_JSON)
    getatt_refs: List[GetAttRef] = wire(Seq(codec_of(GetAttRef)))
    condition_refs: List[str] = wire(_TEXTS)


@record
@dataclass
class DiagnosticRuleAssertion:
    """One assertion of a template rule."""
    assert_expr: JsonValue = wire(JSON)
    assert_description: Optional[str] = wire(Opt(TEXT))


@record
@dataclass
class DiagnosticRule:
    """An entry of the template's Rules section."""
    name: str = wire(TEXT)
    condition: Optional[JsonValue] = wire(_OPTIONAL_JSON)
    assertions: List[DiagnosticRuleAssertion] = wire(Seq(codec_of(DiagnosticRuleAssertion)))


@record
@dataclass
class ResolutionSource:
    """Where a resolved resource property value came from."""
    resource_id: str = wire(TEXT)
    property_path: str = wire(TEXT)
    source: str = wire(TEXT)


_TEXT_LISTS = Seq(_TEXTS)


@record
@dataclass
class DiagnosticModel:
    """The flattened view of one parsed template (24 fields)."""
    template: DiagnosticTemplate = wire(codec_of(DiagnosticTemplate))
    parameters: Dict[str, JsonValue] = wire(Mapping(JSON))
    conditions: Dict[str, DiagnosticCondition] = wire(Mapping(codec_of(DiagnosticCondition)))
    condition_param_refs: List[str] = wire(_TEXTS)
    condition_implications: List[DiagnosticImplication] = wire(Seq(codec_of(DiagnosticImplication)))
    condition_mutex_groups: List[DiagnosticMutexGroup] = wire(Seq(codec_of(DiagnosticMutexGroup)))
    condition_exclusions: List[List[str]] = wire(_TEXT_LISTS)
    resource_condition_map: Dict[str, str] = wire(Mapping(TEXT))
    mappings: JsonValue = wire(JSON)
    resources: Dict[str, DiagnosticResource] = wire(Mapping(codec_of(DiagnosticResource)))
    outputs: Dict[str, DiagnosticOutput] = wire(Mapping(codec_of(DiagnosticOutput)))
    edges: List[ReferenceEdge] = wire(Seq(codec_of(ReferenceEdge)))
    cycles: List[List[str]] = wire(_TEXT_LISTS)
    output_empty_joins: List[str] = wire(_TEXTS)
    sam_implicit_resources: List[str] = wire(_TEXTS)
    globals_param_refs: List[str] = wire(_TEXTS)
    is_cdk: bool = wire(BOOL)
    fn_if_conditions: List[str] = wire(_TEXTS)
    find_in_map_names: List[str] = wire(_TEXTS)
    params_referenced_in_definitions: List[str] = wire(_TEXTS)
    has_dynamic_findinmap_name: bool = wire(BOOL)
    has_parse_errors: bool = wire(BOOL)
    parsed_rules: List[DiagnosticRule] = wire(Seq(codec_of(DiagnosticRule)))
    resolution_sources: List[ResolutionSource] = wire(Seq(codec_of(ResolutionSource)))
