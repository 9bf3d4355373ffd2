"""AWS CLI commands: the request (an operation and its parameter values) and
the result of validating it."""

from __future__ import annotations

import enum

from ._records import document_types
from ._wire import (BOOL, BYTES, F64, I64, TEXT, U64, EnumCodec, Mapping, Opt, Seq, VariantCodec, codec_of, record,
                    variant, wire)
from .report import ValidationReport

__all__ = [
    "AwsCliValue", "AwsCliCommandContext", "AwsCliOperationKind", "AwsCliCommandValidationStatus",
    "AwsCliTemplateSource", "AwsCliCommandValidation",
]


class AwsCliValue:
    """A recursively typed value from an AWS CLI command: NULL, BOOLEAN(value),
    INTEGER(value), UNSIGNED_INTEGER(value), NUMBER(value), STRING(value),
    BYTES(value), ARRAY(items), OBJECT(entries) or UNSUPPORTED(type_name).

    Unlike JSON it keeps byte strings such as a template body; UNSUPPORTED
    marks a value the caller cannot represent. The library reads at most 128
    levels of nesting."""
    __slots__ = ()


AWS_CLI_VALUE = VariantCodec(AwsCliValue)


@variant(AwsCliValue, "NULL")
class _Null(AwsCliValue):
    pass


@variant(AwsCliValue, "BOOLEAN")
class _Boolean(AwsCliValue):
    value: bool = wire(BOOL)


@variant(AwsCliValue, "INTEGER")
class _Integer(AwsCliValue):
    value: int = wire(I64)


@variant(AwsCliValue, "UNSIGNED_INTEGER")
class _UnsignedInteger(AwsCliValue):
    value: int = wire(U64)


@variant(AwsCliValue, "NUMBER")
class _Number(AwsCliValue):
    value: float = wire(F64)


@variant(AwsCliValue, "STRING")
class _String(AwsCliValue):
    value: str = wire(TEXT)


@variant(AwsCliValue, "BYTES")
class _Bytes(AwsCliValue):
    value: bytes = wire(BYTES)


@variant(AwsCliValue, "ARRAY")
class _Array(AwsCliValue):
    items: list[AwsCliValue] = wire(Seq(AWS_CLI_VALUE))


@variant(AwsCliValue, "OBJECT")
class _Object(AwsCliValue):
    entries: dict[str, AwsCliValue] = wire(Mapping(AWS_CLI_VALUE))


@variant(AwsCliValue, "UNSUPPORTED")
class _Unsupported(AwsCliValue):
    type_name: str = wire(TEXT)


@record(kw_only=True)
class AwsCliCommandContext:
    """AWS service, operation, and input values needed to model one AWS CLI command
    as CloudFormation resource state."""
    service_name: str = wire(TEXT)
    operation_name: str = wire(TEXT)
    parameters: dict[str, AwsCliValue] = wire(Mapping(AWS_CLI_VALUE))
    service_prefix: str | None = wire(Opt(TEXT), default=None)
    http_method: str | None = wire(Opt(TEXT), default=None)
    is_read_only: bool | None = wire(Opt(BOOL), default=None)


class AwsCliOperationKind(enum.IntEnum):
    """Closed classification of an AWS API operation."""
    READ_ONLY = 1
    CLOUD_FORMATION_CREATE = 2
    CLOUD_FORMATION_UPDATE = 3
    CLOUD_FORMATION_DELETE = 4
    DATA_PLANE_MUTATION = 5
    UNMAPPED_MUTATION = 6


class AwsCliCommandValidationStatus(enum.IntEnum):
    """Whether a request reached template validation or was conservatively skipped."""
    VALIDATED = 1
    SKIPPED = 2


class AwsCliTemplateSource(enum.IntEnum):
    """Provenance of the template validated for an AWS CLI command."""
    TEMPLATE_BODY = 1
    CLOUD_CONTROL_DESIRED_STATE = 2
    SYNTHESIZED_CREATE = 3
    SYNTHESIZED_UPDATE = 4


@record
class AwsCliCommandValidation:
    """Canonical result for AWS CLI command validation.

    The report is projected at the `STANDARD` detail level and gated at the
    `WARN` severity floor: a command is a deployment action, so Info-level
    guidance has nothing for the caller to act on."""
    operation_kind: AwsCliOperationKind = wire(EnumCodec(AwsCliOperationKind))
    status: AwsCliCommandValidationStatus = wire(EnumCodec(AwsCliCommandValidationStatus))
    template_source: AwsCliTemplateSource | None = wire(Opt(EnumCodec(AwsCliTemplateSource)))
    resource_types: list[str] = wire(Seq(TEXT))
    reason: str = wire(TEXT)
    report: ValidationReport | None = wire(Opt(codec_of(ValidationReport)))
    template: bytes | None = wire(Opt(BYTES))


document_types(globals(), __all__)
