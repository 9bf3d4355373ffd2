"""The validation report and the records inside it."""

from __future__ import annotations

import enum

from ._docs import document_types
from ._wire import BOOL, F64, JSON, TEXT, U32, U64, EnumCodec, JsonValue, Mapping, Opt, Seq, codec_of, record, wire
from .config import EntityType, Severity

__all__ = [
    "ReportStatus", "Phase", "RuleOrigin", "Entity", "ResourceRef", "SourceSpan", "RelatedResource",
    "ViolationContext", "Diagnostic", "Summary", "BudgetExhaustionRecord", "ReportMetadata", "PhaseMetric",
    "PerformanceMetrics", "ValidationReport",
]


class ReportStatus(enum.IntEnum):
    """OK: completed; ANALYSIS_INCOMPLETE: a budget curtailed analysis; ERROR: the pipeline could not run."""
    OK = 1
    ANALYSIS_INCOMPLETE = 2
    ERROR = 3


class Phase(enum.IntEnum):
    """The pipeline phase a diagnostic comes from."""
    PARSE = 1
    SCHEMA = 2
    LINT = 3


class RuleOrigin(enum.IntEnum):
    """Where a rule's logic comes from."""
    SCHEMA = 1
    KELD = 2
    ENGINE = 3
    CUSTOM = 4
    GUARD = 5


@record
class Entity:
    """The named template entity a diagnostic is attributed to."""
    logical_id: str = wire(TEXT)
    entity_type: EntityType = wire(EnumCodec(EntityType))
    resource_type: str | None = wire(Opt(TEXT), default=None)


@record
class ResourceRef:
    """A template resource another record points at."""
    id: str | None = wire(Opt(TEXT), default=None)
    resource_type: str | None = wire(Opt(TEXT), default=None)


@record
class SourceSpan:
    """A range in the template text, lines and columns from 1; all four at
    4294967295 mark a position that was never recorded."""
    start_line: int = wire(U32)
    start_column: int = wire(U32)
    end_line: int = wire(U32)
    end_column: int = wire(U32)


@record
class RelatedResource:
    """Another resource involved in a finding, such as a reference target."""
    resource: ResourceRef | None = wire(Opt(codec_of(ResourceRef)))
    location: SourceSpan | None = wire(Opt(codec_of(SourceSpan)))
    message: str = wire(TEXT)


@record
class ViolationContext:
    """Extra detail about one violation (at the DETAILED level only)."""
    actual_value: JsonValue | None = wire(Opt(JSON), default=None)
    expected_constraint: str | None = wire(Opt(TEXT), default=None)
    property: str | None = wire(Opt(TEXT), default=None)
    lifecycle: str | None = wire(Opt(TEXT), default=None)
    resolution_source: str | None = wire(Opt(TEXT), default=None)
    extra: dict[str, JsonValue] | None = wire(Opt(Mapping(JSON)), default=None)


@record
class Diagnostic:
    """One finding: rule, severity, message, the entity and property concerned and
    its source position; documentation, phase and context at the DETAILED level."""
    rule_id: str = wire(TEXT)
    severity: Severity = wire(EnumCodec(Severity))
    message: str = wire(TEXT)
    source: RuleOrigin = wire(EnumCodec(RuleOrigin))
    entity: Entity | None = wire(Opt(codec_of(Entity)), default=None)
    property_path: str | None = wire(Opt(TEXT), default=None)
    suggested_fix: str | None = wire(Opt(TEXT), default=None)
    category: str | None = wire(Opt(TEXT), default=None)
    start_line: int | None = wire(Opt(U32), default=None)
    start_column: int | None = wire(Opt(U32), default=None)
    end_line: int | None = wire(Opt(U32), default=None)
    end_column: int | None = wire(Opt(U32), default=None)
    related_resources: list[RelatedResource] | None = wire(Opt(Seq(codec_of(RelatedResource))), default=None)
    condition_scenario: dict[str, bool] | None = wire(Opt(Mapping(BOOL)), default=None)
    documentation_url: str | None = wire(Opt(TEXT), default=None)
    rule_description: str | None = wire(Opt(TEXT), default=None)
    phase: Phase | None = wire(Opt(EnumCodec(Phase)), default=None)
    context: ViolationContext | None = wire(Opt(codec_of(ViolationContext)), default=None)


@record
class Summary:
    """Reported diagnostics by severity."""
    fatal: int = wire(U32)
    errors: int = wire(U32)
    warnings: int = wire(U32)
    informational: int = wire(U32)
    debug: int = wire(U32)


@record
class BudgetExhaustionRecord:
    """A single budget-exhaustion record in report metadata."""
    kind: str = wire(TEXT)
    description: str = wire(TEXT)
    limit: int = wire(U64)
    analysis_incomplete: bool = wire(BOOL)


@record
class ReportMetadata:
    """Counts and provenance of a report."""
    rules_evaluated: int = wire(U32)
    keld_version: str = wire(TEXT)
    resource_schema_version: str = wire(TEXT)
    resources_scanned: int = wire(U32)
    counts: Summary = wire(codec_of(Summary))
    suppressed: int = wire(U32)
    strict: bool = wire(BOOL)
    severity_level: Severity = wire(EnumCodec(Severity))
    budget_exhaustions: list[BudgetExhaustionRecord] | None = wire(
        Opt(Seq(codec_of(BudgetExhaustionRecord))), default=None)


@record
class PhaseMetric:
    """The duration of one phase, in milliseconds."""
    duration_ms: float = wire(F64)


@record
class PerformanceMetrics:
    """Timings of a validation run by phase."""
    schema_init: PhaseMetric = wire(codec_of(PhaseMetric))
    engine_init: PhaseMetric = wire(codec_of(PhaseMetric))
    model_build: PhaseMetric = wire(codec_of(PhaseMetric))
    schema_validate: PhaseMetric = wire(codec_of(PhaseMetric))
    rule_evaluation: PhaseMetric = wire(codec_of(PhaseMetric))
    diagnostic_finalize: PhaseMetric = wire(codec_of(PhaseMetric))
    validate_total: PhaseMetric = wire(codec_of(PhaseMetric))


@record
class ValidationReport:
    """The result of one validation: status, metadata, timings and diagnostics."""
    file_path: str = wire(TEXT)
    status: ReportStatus = wire(EnumCodec(ReportStatus))
    version: str = wire(TEXT)
    metadata: ReportMetadata = wire(codec_of(ReportMetadata))
    performance: PerformanceMetrics = wire(codec_of(PerformanceMetrics))
    diagnostics: list[Diagnostic] = wire(Seq(codec_of(Diagnostic)))


document_types(globals(), __all__)
