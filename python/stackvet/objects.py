"""The library's objects: the three engines, the schema validator and the
semantic model, and the function :func:`version`.

Each object owns one reference of its library object and releases it on
close(), on leaving a ``with`` block, or when garbage collected::

    with CelEngine() as engine:
        report = engine.validate_template(open("stack.yaml", "rb").read(), ValidateConfig(), "stack.yaml")
        for d in report.diagnostics:
            print(d.rule_id, d.message)

Objects are read-only after construction; any thread may call any method.
"""

from __future__ import annotations

import re
import threading
from ctypes import POINTER, c_uint32, c_uint64
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

from ._library import ByteBuffer, CallStatus, Library, load_library
from ._objects import LibraryObject
from ._wire import TEXT, Opt, Seq, WireWriter, codec_of, decode, encode
from .aws_cli import AwsCliCommandContext, AwsCliCommandValidation
from .config import CompositeEngineConfig, EngineConfig, SchemaValidatorConfig, ValidateConfig
from .diagnostic_model import DiagnosticModel
from .errors import ValidationError
from .model import (OUTPUTS, PARAMETERS, RESOURCES, ParameterInfo, PySchemaValidationResult, ResolvedOutput,
                    ResolvedResource, RuleInfo, SourceSpan)
from .report import ValidationReport

__all__ = ["CelEngine", "RegoEngine", "CompositeEngine", "SchemaValidator", "SemanticModel", "version"]

_RULE_INFOS = Seq(codec_of(RuleInfo))
_TEXTS = Seq(TEXT)
_OPTIONAL_TEXT = Opt(TEXT)
_OPTIONAL_SPAN = Opt(codec_of(SourceSpan))

_entries: Dict[str, Callable[..., Any]] = {}
_entries_lock = threading.Lock()


def _entry(lib: Library, name: str, restype: Any, argtypes: Sequence[Any]) -> Callable[..., Any]:
    """An entry point with its signature, looked up once."""
    with _entries_lock:
        fn = _entries.get(name)
        if fn is None:
            fn = lib.function(name, restype, *argtypes)
            _entries[name] = fn
        return fn


def _bytes_arg(data: bytes) -> bytes:
    """A byte-sequence argument: its count, then the bytes."""
    w = WireWriter()
    w.bytes(bytes(data))
    return w.getvalue()


def _call(lib: Library, name: str, restype: Any, handle: Optional["_Object"], args: Sequence[Any]) -> Any:
    """Calls an entry point. `args` are bytes (passed as a buffer the library
    takes over) or objects (passed as a fresh reference the call consumes);
    `handle` is the object of a method. Whatever fails before the call gives
    back what was made for it."""
    buffers: List[ByteBuffer] = []
    references: List[Tuple["_Object", int]] = []
    values: List[Any] = []
    argtypes: List[Any] = []
    try:
        if handle is not None:
            references.append((handle, handle._call_reference()))
            values.append(references[-1][1])
            argtypes.append(c_uint64)
        for arg in args:
            if isinstance(arg, _Object):
                references.append((arg, arg._call_reference()))
                values.append(references[-1][1])
                argtypes.append(c_uint64)
            else:
                buffers.append(lib.to_buffer(arg))
                values.append(buffers[-1])
                argtypes.append(ByteBuffer)
    except BaseException:
        for buffer in buffers:
            lib.free_buffer(buffer)
        for obj, reference in references:
            lib.free(obj._KIND, reference)
        raise
    fn = _entry(lib, name, restype, argtypes + [POINTER(CallStatus)])
    return lib.call(fn, *values)


class _Object(LibraryObject):
    """A library object of kind _KIND."""

    _KIND = ""

    def __init__(self, handle: int) -> None:
        lib = load_library()
        kind = self._KIND
        self._lib = lib
        super().__init__(handle, lambda h: lib.clone(kind, h), lambda h: lib.free(kind, h))

    def _method(self, name: str, restype: Any, *args: Any) -> Any:
        return _call(self._lib, f"hostlink_fn_method_{self._KIND}_{name}", restype, self, args)

    def _buffer_method(self, name: str, *args: Any) -> bytes:
        return self._lib.take(self._method(name, ByteBuffer, *args))


class _Engine(_Object):
    """What the three engines have in common."""

    def engine_name(self) -> str:
        return self._buffer_method("engine_name").decode("utf-8")

    def list_rules(self) -> List[RuleInfo]:
        return decode(_RULE_INFOS, self._buffer_method("list_rules"))

    def validate_template(self, template: bytes, config: Optional[ValidateConfig] = None,
                          file_path: str = "") -> ValidationReport:
        if isinstance(template, str):
            template = template.encode("utf-8")
        data = self._buffer_method("validate_template", _bytes_arg(template),
                                   encode(ValidateConfig, config if config is not None else ValidateConfig()),
                                   file_path.encode("utf-8"))
        return decode(ValidationReport, data)

    def validate_aws_cli_command(self, request: AwsCliCommandContext) -> AwsCliCommandValidation:
        return decode(AwsCliCommandValidation,
                      self._buffer_method("validate_aws_cli_command", encode(AwsCliCommandContext, request)))


class CelEngine(_Engine):
    """The CEL engine: the built-in rules (native and declarative), the caller's
    CEL and Guard rules, with the schema validator built from the same
    configuration."""

    _KIND = "pycelengine"

    def __init__(self, config: Optional[EngineConfig] = None) -> None:
        lib = load_library()
        handle = _call(lib, "hostlink_fn_constructor_pycelengine_new", c_uint64, None,
                       [encode(EngineConfig, config if config is not None else EngineConfig())])
        super().__init__(handle)


class RegoEngine(_Engine):
    """The Rego engine with the built-in policy library and the caller's Rego and
    Guard rules, with the schema validator built from the same configuration."""

    _KIND = "pyregoengine"

    def __init__(self, config: Optional[EngineConfig] = None) -> None:
        lib = load_library()
        handle = _call(lib, "hostlink_fn_constructor_pyregoengine_new", c_uint64, None,
                       [encode(EngineConfig, config if config is not None else EngineConfig())])
        super().__init__(handle)


class CompositeEngine(_Engine):
    """The built-in rules evaluated by the CEL engine, with the caller's CEL, Rego
    and Guard rules layered on top."""

    _KIND = "pycompositeengine"

    def __init__(self, config: Optional[CompositeEngineConfig] = None) -> None:
        lib = load_library()
        handle = _call(lib, "hostlink_fn_constructor_pycompositeengine_new", c_uint64, None,
                       [encode(CompositeEngineConfig, config if config is not None else CompositeEngineConfig())])
        super().__init__(handle)


class SchemaValidator(_Object):
    """Checks a parsed template against the resource-provider schemas (the
    built-in ones and the configuration's additional schemas), without rules."""

    _KIND = "pyschemavalidator"

    def __init__(self, config: Optional[SchemaValidatorConfig] = None) -> None:
        lib = load_library()
        handle = _call(lib, "hostlink_fn_constructor_pyschemavalidator_new", c_uint64, None,
                       [encode(SchemaValidatorConfig, config if config is not None else SchemaValidatorConfig())])
        super().__init__(handle)

    def list_rules(self) -> List[RuleInfo]:
        return decode(_RULE_INFOS, self._buffer_method("list_rules"))

    def schema_count(self) -> int:
        return self._method("schema_count", c_uint32)

    def validate(self, model: "SemanticModel", region: Optional[str] = None) -> PySchemaValidationResult:
        if not isinstance(model, SemanticModel):
            raise TypeError(f"model must be a SemanticModel, not {type(model).__name__}")
        return decode(PySchemaValidationResult,
                      self._buffer_method("validate", model, encode(_OPTIONAL_TEXT, region)))


_POSITION = re.compile(r"^(\d+):(\d+): ")


class SemanticModel(_Object):
    """A parsed and resolved template: its resources, parameters, outputs,
    conditions, transforms, source locations and diagnostic model. Building
    one from bytes that are not a template raises ValidationError with the
    reader's line and column."""

    _KIND = "pysemanticmodel"

    def __init__(self, template: bytes) -> None:
        if isinstance(template, str):
            template = template.encode("utf-8")
        lib = load_library()
        try:
            handle = _call(lib, "hostlink_fn_constructor_pysemanticmodel_parse", c_uint64, None,
                           [_bytes_arg(template)])
        except ValidationError as e:
            # "{line}:{column}: {message}" when the reader knew the position.
            found = _POSITION.match(e.msg)
            if found:
                e.line, e.column = int(found.group(1)), int(found.group(2))
            raise
        super().__init__(handle)

    @classmethod
    def parse(cls, template: bytes) -> "SemanticModel":
        return cls(template)

    def resources(self) -> Dict[str, ResolvedResource]:
        return decode(RESOURCES, self._buffer_method("resources"))

    def parameters(self) -> Dict[str, ParameterInfo]:
        return decode(PARAMETERS, self._buffer_method("parameters"))

    def outputs(self) -> Dict[str, ResolvedOutput]:
        return decode(OUTPUTS, self._buffer_method("outputs"))

    def conditions(self) -> List[str]:
        return decode(_TEXTS, self._buffer_method("conditions"))

    def transforms(self) -> List[str]:
        return decode(_TEXTS, self._buffer_method("transforms"))

    def description(self) -> Optional[str]:
        return decode(_OPTIONAL_TEXT, self._buffer_method("description"))

    def format_version(self) -> Optional[str]:
        return decode(_OPTIONAL_TEXT, self._buffer_method("format_version"))

    def source_location(self, path: str) -> Optional[SourceSpan]:
        return decode(_OPTIONAL_SPAN, self._buffer_method("source_location", path.encode("utf-8")))

    def to_diagnostic_model(self) -> DiagnosticModel:
        return decode(DiagnosticModel, self._buffer_method("to_diagnostic_model"))


def version() -> str:
    """The library's version."""
    lib = load_library()
    return lib.take(_call(lib, "hostlink_fn_func_version", ByteBuffer, None, [])).decode("utf-8")
