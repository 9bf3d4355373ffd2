"""The validation report and the records inside it."""

from __future__ import annotations

import enum
from dataclasses import dataclass
from typing import Dict, List, Optional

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
@dataclass
class Entity:
    """The named template entity a diagnostic is attributed to."""
    logical_id: str = wire(TEXT)
    entity_type: EntityType = wire(EnumCodec(EntityType))
    resource_type: Optional[str] = wire(Opt(TEXT), default=None)


@record
@dataclass
class ResourceRef:
    """A template resource another record points at."""
    id: Optional[str] = wire(Opt(TEXT), default=None)
    resource_type: Optional[str] = wire(Opt(TEXT), default=None)


@record
@dataclass
class SourceSpan:
    """A range in the template text, lines and columns from 1; all four at
    4294967295 mark a position that was never recorded."""
    start_line: int = wire(U32)
    start_column: int = wire(U32)
    end_line: int = wire(U32)
    end_column: int = wire(U32)


@record
@dataclass
class RelatedResource:
    """Another resource involved in a finding, such as a reference target."""
    resource: Optional[ResourceRef] = wire(Opt(codec_of(ResourceRef)))
    location: Optional[SourceSpan] = wire(Opt(codec_of(SourceSpan)))
    message: str = wire(TEXT)


@record
@dataclass
class ViolationContext:
    """Extra detail about one violation (at the DETAILED level only)."""
    actual_value: Optional[JsonValue] = wire(Opt(JSON), default=None)
    expected_constraint: Optional[str] = wire(Opt(TEXT), default=None)
    property: Optional[str] = wire(Opt(TEXT), default=None)
    lifecycle: Optional[str] = wire(Opt(TEXT), default=None)
    resolution_source: Optional[str] = wire(Opt(TEXT), default=None)
    extra: Optional[Dict[str, JsonValue]] = wire(Opt(Mapping(JSON)), default=None)


@record
@dataclass
class Diagnostic:
    """One finding: rule, severity, message, the entity and property concerned and
    its source position; documentation, phase and context at the DETAILED level."""
    rule_id: str = wire(TEXT)
    severity: Severity = wire(EnumCodec(Severity))
    message: str = wire(TEXT)
    source: RuleOrigin = wire(EnumCodec(RuleOrigin))
    entity: Optional[Entity] = wire(Opt(codec_of(Entity)), default=None)
    property_path: Optional[str] = wire(Opt(TEXT), default=None)
    suggested_fix: Optional[str] = wire(Opt(TEXT), default=None)
    category: Optional[str] = wire(Opt(TEXT), default=None)
    start_line: Optional[int] = wire(Opt(U32), default=None)
    start_column: Optional[int] = wire(Opt(U32), default=None)
    end_line: Optional[int] = wire(Opt(U32), default=None)
    end_column: Optional[int] = wire(Opt(U32), default=None)
    related_resources: Optional[List[RelatedResource]] = wire(Opt(Seq(codec_of(RelatedResource))), default=None)
    condition_scenario: Optional[Dict[str, bool]] = wire(Opt(Mapping(BOOL)), default=None)
    documentation_url: Optional[str] = wire(Opt(TEXT), default=None)
    rule_description: Optional[str] = wire(Opt(TEXT), default=None)
    phase: Optional[Phase] = wire(Opt(EnumCodec(Phase)), default=None)
    context: Optional[ViolationContext] = wire(Opt(codec_of(ViolationContext)), default=None)


@record
@dataclass
class Summary:
    """Reported diagnostics by severity."""
    fatal: int = wire(U32)
    errors: int = wire(U32)
    warnings: int = wire(U32)
    informational: int = wire(U32)
    debug: int = wire(U32)


@record
@dataclass
class BudgetExhaustionRecord:
    """A single budget-exhaustion record in report metadata."""
    kind: str = wire(TEXT)
    description: str = wire(TEXT)
    limit: int = wire(U64)
    analysis_incomplete: bool = wire(BOOL)


@record
@dataclass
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
    budget_exhaustions: Optional[List[BudgetExhaustionRecord]] = wire(
        Opt(Seq(codec_of(BudgetExhaustionRecord))), default=None)


@record
@dataclass
class PhaseMetric:
    """The duration of one phase, in milliseconds."""
    duration_ms: float = wire(F64)


@record
@dataclass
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
@dataclass
class ValidationReport:
    """The result of one validation: status, metadata, timings and diagnostics."""
    file_path: str = wire(TEXT)
    status: ReportStatus = wire(EnumCodec(ReportStatus))
    version: str = wire(TEXT)
    metadata: ReportMetadata = wire(codec_of(ReportMetadata))
    performance: PerformanceMetrics = wire(codec_of(PerformanceMetrics))
    diagnostics: List[Diagnostic] = wire(Seq(codec_of(Diagnostic)))
