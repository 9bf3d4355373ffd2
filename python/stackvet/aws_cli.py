"""AWS CLI commands: the request (an operation and its parameter values) and
the result of validating it."""

from __future__ import annotations

import enum

from ._docs import document_types
from ._wire import (BOOL, BYTES, F64, I64, TEXT, U64, EnumCodec, Mapping, Opt, Seq, VariantCodec, WireWriter, codec_of,
                    record, variant, wire)
from .errors import ValidationError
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


class _AwsCliValueCodec(VariantCodec):
    """AwsCliValue on the wire. Lists and objects are written from an explicit
    stack; a value nested more than MAX_DEPTH levels (a scalar or a list or
    object each count one) is refused while it is written, in time linear in
    what was written, with the error the library gives a request nested too
    deep."""

    MAX_DEPTH = 128

    def write(self, w: WireWriter, value: object, parameter: str | None = None) -> None:
        # Values still to write, object keys (_EntryKey) before their values,
        # and _LEAVE where a list or object ends. `wheres` holds one segment
        # per open level: joined, they prefix the type errors of the values
        # inside (as the record codecs nest them); its length is the level of
        # the values being written.
        stack: list[object] = [value]
        wheres: list[str] = [""]
        i32 = w.i32

        def where() -> str:
            return "".join(wheres)

        def enter(segment: str) -> None:
            if len(wheres) >= self.MAX_DEPTH:
                if parameter is None:
                    raise ValidationError(f"AwsCliValue nested deeper than {self.MAX_DEPTH} levels")
                raise ValidationError(f"parameter '{parameter}' is nested deeper than {self.MAX_DEPTH} levels")
            wheres.append(segment)

        while stack:
            v = stack.pop()
            kind = type(v)
            if kind is _String and type(v.value) is str:
                i32(_STRING_INDEX)
                w.text(v.value)
            elif kind is _Array:
                items = v.items
                if isinstance(items, (str, bytes, dict)):
                    raise TypeError(f"{where()}ARRAY.items: expected a list, got {items!r}")
                items = list(items)
                i32(_ARRAY_INDEX)
                w.count(len(items))
                if not items:
                    continue
                enter("ARRAY.items: ")
                stack.append(_LEAVE)
                items.reverse()
                stack.extend(items)
            elif kind is _Object:
                entries = v.entries
                if not isinstance(entries, dict):
                    raise TypeError(f"{where()}OBJECT.entries: expected a dict, got {entries!r}")
                i32(_OBJECT_INDEX)
                w.count(len(entries))
                if not entries:
                    continue
                enter("OBJECT.entries: ")
                stack.append(_LEAVE)
                try:
                    keys = sorted(entries, reverse=True)
                except TypeError as e:
                    raise TypeError(f"{where()}{e}") from None
                for key in keys:
                    stack.append(entries[key])
                    stack.append(_EntryKey(key))
            elif kind is _EntryKey:
                if not isinstance(v.text, str):
                    raise TypeError(f"{where()}expected a str, got {v.text!r}")
                w.text(v.text)
            elif v is _LEAVE:
                wheres.pop()
            elif isinstance(v, AwsCliValue):
                i32(kind._index)
                try:
                    kind._wire.write(w, v)
                except TypeError as e:
                    raise TypeError(f"{where()}{e}") from None
            else:
                raise TypeError(f"{where()}expected a {AwsCliValue.__name__}, got {v!r}")


class _ParametersCodec(Mapping):
    """A request's parameters: a depth refusal names the parameter, as the
    library's does."""

    def write_value(self, w: WireWriter, key: str, value: object) -> None:
        self.value.write(w, value, key)


class _EntryKey:
    __slots__ = ("text",)

    def __init__(self, text: object) -> None:
        self.text = text


_LEAVE = object()


AWS_CLI_VALUE = _AwsCliValueCodec(AwsCliValue)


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


_STRING_INDEX, _ARRAY_INDEX, _OBJECT_INDEX = _String._index, _Array._index, _Object._index


@record(kw_only=True)
class AwsCliCommandContext:
    """AWS service, operation, and input values needed to model one AWS CLI command
    as CloudFormation resource state."""
    service_name: str = wire(TEXT)
    operation_name: str = wire(TEXT)
    parameters: dict[str, AwsCliValue] = wire(_ParametersCodec(AWS_CLI_VALUE))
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
