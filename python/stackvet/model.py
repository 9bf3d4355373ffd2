"""Records of a parsed template (resources, parameters, outputs and their
resolved values), rule metadata and the stand-alone schema-validation result."""

from __future__ import annotations

import enum

from ._docs import document_types
from ._wire import (BOOL, I64, JSON, TEXT, U64, Codec, EnumCodec, JsonValue, Mapping, Opt, Seq, VariantCodec,
                    WireError, WireReader, WireWriter, codec_of, record, variant, wire)
from .config import Severity
from .report import Diagnostic, PhaseMetric, RuleOrigin, SourceSpan

__all__ = [
    "TopLevelSection", "RefKind", "ResolvedValue", "MapEntry", "PathValuePair", "ConditionalNullEntry",
    "ForEachExpansion", "ResourceDiagnostics", "ResolvedResource", "ParameterInfo", "ResolvedOutput", "RuleInfo",
    "PySchemaValidationResult", "SourceSpan",
]


class TopLevelSection(enum.IntEnum):
    """A top-level template section."""
    RESOURCES = 1
    PARAMETERS = 2
    OUTPUTS = 3
    MAPPINGS = 4
    METADATA = 5
    RULES = 6
    CONDITIONS = 7
    TRANSFORM = 8
    FORMAT_VERSION = 9
    DESCRIPTION = 10


class RefKind:
    """How one template item refers to another: REF, GET_ATT(attr), SUB(var) or DEPENDS_ON."""
    __slots__ = ()


@variant(RefKind, "REF")
class _Ref(RefKind):
    pass


@variant(RefKind, "GET_ATT")
class _GetAtt(RefKind):
    attr: str = wire(TEXT)


@variant(RefKind, "SUB")
class _Sub(RefKind):
    var: str = wire(TEXT)


@variant(RefKind, "DEPENDS_ON")
class _DependsOn(RefKind):
    pass


class ResolvedValue:
    """A property value after intrinsic functions were resolved as far as possible:
    CONCRETE(value), LIST_VALUE(items), MAP(entries), ENUM_VALUE(variants),
    CONDITIONAL(condition, if_true, if_false), REFERENCE(target, kind),
    DYNAMIC(reason) or TYPED_DYNAMIC(reason, param_type)."""
    __slots__ = ()


class _ResolvedValueCodec(Codec):
    """Reads and writes resolved values with an explicit stack, so any nesting
    depth the library writes can be read."""

    def read(self, r: WireReader) -> ResolvedValue:
        RV = ResolvedValue
        # Open values: [variant class, parts read so far, parts still to read, condition or map key].
        stack: list[list] = []
        while True:
            index = r.i32()
            if index == 1:
                value: object = RV.CONCRETE(JSON.read(r))
            elif index in (2, 4):
                n = r.count()
                cls = RV.LIST_VALUE if index == 2 else RV.ENUM_VALUE
                if n:
                    stack.append([cls, [], n, None])
                    continue
                value = cls([])
            elif index == 3:
                n = r.count()
                if n:
                    stack.append([RV.MAP, [], n, r.text()])
                    continue
                value = RV.MAP([])
            elif index == 5:
                stack.append([RV.CONDITIONAL, [], 2, r.text()])
                continue
            elif index == 6:
                value = RV.REFERENCE(r.text(), _REF_KIND.read(r))
            elif index == 7:
                value = RV.DYNAMIC(r.text())
            elif index == 8:
                value = RV.TYPED_DYNAMIC(r.text(), r.text())
            else:
                raise WireError(f"Invalid ResolvedValue enum value: {index}")
            while stack:
                top = stack[-1]
                cls, parts = top[0], top[1]
                if cls is RV.MAP:
                    parts.append(MapEntry(top[3], value))
                else:
                    parts.append(value)
                top[2] -= 1
                if top[2]:
                    if cls is RV.MAP:
                        top[3] = r.text()
                    break
                stack.pop()
                value = RV.CONDITIONAL(top[3], parts[0], parts[1]) if cls is RV.CONDITIONAL else cls(parts)
            else:
                return value

    def write(self, w: WireWriter, value: ResolvedValue) -> None:
        RV = ResolvedValue
        stack: list[object] = [value]
        while stack:
            v = stack.pop()
            if isinstance(v, str):
                w.text(v)
                continue
            if not isinstance(v, RV):
                raise TypeError(f"expected a ResolvedValue, got {v!r}")
            w.i32(type(v)._index)
            if isinstance(v, RV.CONCRETE):
                JSON.write(w, v.value)
            elif isinstance(v, (RV.LIST_VALUE, RV.ENUM_VALUE)):
                items = v.items if isinstance(v, RV.LIST_VALUE) else v.variants
                w.count(len(items))
                stack.extend(reversed(items))
            elif isinstance(v, RV.MAP):
                w.count(len(v.entries))
                for entry in reversed(v.entries):
                    stack.append(entry.value)
                    stack.append(entry.key)
            elif isinstance(v, RV.CONDITIONAL):
                w.text(v.condition)
                stack.append(v.if_false)
                stack.append(v.if_true)
            else:
                type(v)._wire.write(w, v)


_REF_KIND = VariantCodec(RefKind)
RESOLVED_VALUE = _ResolvedValueCodec()


@record(frozen=True)
class MapEntry:
    """One entry of a MAP resolved value."""
    key: str = wire(TEXT)
    value: ResolvedValue = wire(RESOLVED_VALUE)


@variant(ResolvedValue, "CONCRETE")
class _Concrete(ResolvedValue):
    value: JsonValue = wire(JSON)


@variant(ResolvedValue, "LIST_VALUE")
class _ListValue(ResolvedValue):
    items: list[ResolvedValue] = wire(Seq(RESOLVED_VALUE))


@variant(ResolvedValue, "MAP")
class _Map(ResolvedValue):
    entries: list[MapEntry] = wire(Seq(codec_of(MapEntry)))


@variant(ResolvedValue, "ENUM_VALUE")
class _EnumValue(ResolvedValue):
    variants: list[ResolvedValue] = wire(Seq(RESOLVED_VALUE))


@variant(ResolvedValue, "CONDITIONAL")
class _Conditional(ResolvedValue):
    condition: str = wire(TEXT)
    if_true: ResolvedValue = wire(RESOLVED_VALUE)
    if_false: ResolvedValue = wire(RESOLVED_VALUE)


@variant(ResolvedValue, "REFERENCE")
class _Reference(ResolvedValue):
    target: str = wire(TEXT)
    kind: RefKind = wire(_REF_KIND)


@variant(ResolvedValue, "DYNAMIC")
class _Dynamic(ResolvedValue):
    reason: str = wire(TEXT)


@variant(ResolvedValue, "TYPED_DYNAMIC")
class _TypedDynamic(ResolvedValue):
    reason: str = wire(TEXT)
    param_type: str = wire(TEXT)


@record
class PathValuePair:
    """A dotted property path and the text found there."""
    path: str = wire(TEXT)
    value: str = wire(TEXT)


@record
class ConditionalNullEntry:
    """A property that resolves to AWS::NoValue in one branch of an Fn::If."""
    path: str = wire(TEXT)
    condition: str = wire(TEXT)
    null_in_true_branch: bool = wire(BOOL)


@record
class ForEachExpansion:
    """An Fn::ForEach loop in a resource."""
    property_path: str = wire(TEXT)
    identifier: str = wire(TEXT)
    collection_source: str = wire(TEXT)


_PAIRS = Seq(codec_of(PathValuePair))


@record
class ResourceDiagnostics:
    """Observations collected while one resource was resolved (dotted property paths)."""
    find_in_map_refs: list[str] = wire(Seq(TEXT))
    simple_subs: list[PathValuePair] = wire(_PAIRS)
    redundant_subs: list[str] = wire(Seq(TEXT))
    empty_joins: list[str] = wire(Seq(TEXT))
    condition_refs: list[str] = wire(Seq(TEXT))
    hardcoded_partition_arns: list[str] = wire(Seq(TEXT))
    conditionally_null_props: list[ConditionalNullEntry] = wire(Seq(codec_of(ConditionalNullEntry)))
    foreach_expansions: list[ForEachExpansion] = wire(Seq(codec_of(ForEachExpansion)))
    unsubstituted_variables: list[PathValuePair] = wire(_PAIRS)
    unused_sub_keys: list[PathValuePair] = wire(_PAIRS)
    raw_pseudo_params: list[PathValuePair] = wire(_PAIRS)
    secretsmanager_ref_paths: list[str] = wire(Seq(TEXT))
    invalid_refs: list[PathValuePair] = wire(_PAIRS)


_OPTIONAL_RESOLVED = Opt(RESOLVED_VALUE)


@record
class ResolvedResource:
    """A template resource with its attributes and properties after intrinsic resolution."""
    logical_id: str = wire(TEXT)
    resource_type: str = wire(TEXT)
    condition: str | None = wire(Opt(TEXT))
    depends_on: list[str] = wire(Seq(TEXT))
    deletion_policy: ResolvedValue | None = wire(_OPTIONAL_RESOLVED)
    update_replace_policy: ResolvedValue | None = wire(_OPTIONAL_RESOLVED)
    update_policy: JsonValue | None = wire(Opt(JSON))
    creation_policy: JsonValue | None = wire(Opt(JSON))
    metadata: JsonValue | None = wire(Opt(JSON))
    properties: dict[str, ResolvedValue] = wire(Mapping(RESOLVED_VALUE))
    properties_dynamic: bool = wire(BOOL)
    diagnostics: ResourceDiagnostics = wire(codec_of(ResourceDiagnostics))


@record
class ParameterInfo:
    """A template parameter's declaration."""
    param_type: str = wire(TEXT)
    default: str | None = wire(Opt(TEXT))
    allowed_values: list[str] | None = wire(Opt(Seq(TEXT)))
    allowed_pattern: str | None = wire(Opt(TEXT))
    min_length: int | None = wire(Opt(U64))
    max_length: int | None = wire(Opt(U64))
    min_value: int | None = wire(Opt(I64))
    max_value: int | None = wire(Opt(I64))
    description: str | None = wire(Opt(TEXT))
    no_echo: bool = wire(BOOL)
    allowed_pattern_valid: bool | None = wire(Opt(BOOL))
    default_matches_allowed_pattern: bool | None = wire(Opt(BOOL))


@record
class ResolvedOutput:
    """A template output after intrinsic resolution."""
    value: ResolvedValue = wire(RESOLVED_VALUE)
    description: str | None = wire(Opt(TEXT))
    condition: str | None = wire(Opt(TEXT))
    export_name: ResolvedValue | None = wire(_OPTIONAL_RESOLVED)


@record
class RuleInfo:
    """Metadata describing a validation rule."""
    id: str = wire(TEXT)
    severity: Severity = wire(EnumCodec(Severity))
    category: str | None = wire(Opt(TEXT))
    description: str = wire(TEXT)
    origin: RuleOrigin = wire(EnumCodec(RuleOrigin))


@record
class PySchemaValidationResult:
    """The diagnostics of a stand-alone schema validation and the time it took."""
    diagnostics: list[Diagnostic] = wire(Seq(codec_of(Diagnostic)))
    metric: PhaseMetric = wire(codec_of(PhaseMetric))


RESOURCES = Mapping(codec_of(ResolvedResource))
PARAMETERS = Mapping(codec_of(ParameterInfo))
OUTPUTS = Mapping(codec_of(ResolvedOutput))


document_types(globals(), __all__)
