"""The library's objects: the three engines, the schema validator and the
semantic model, and the function :func:`version`.

Each object owns one reference of its library object and releases it on
close(), on leaving a ``with`` block, or when garbage collected::

    with CelEngine() as engine:
        report = engine.validate_template(open("stack.yaml", "rb").read(), ValidateConfig(), "stack.yaml")
        for d in report.diagnostics:
            print(d.rule_id, d.message)

Objects are read-only after construction; any thread may call any method.

The record modules a method needs are imported by its first call.
"""

from __future__ import annotations

import os
from _thread import allocate_lock
from collections.abc import Callable, Sequence
from ctypes import POINTER, c_uint32, c_uint64

from ._library import ByteBuffer, CallStatus, Library, LargeResult, load_library
from ._objects import LibraryObject
from ._records import LazyDoc
from ._wire import TEXT, Opt, Seq, WireError, WireWriter, codec_of, decode, encode
from .errors import InternalError, ValidationError

TYPE_CHECKING = False  # typing is not imported for this alone
if TYPE_CHECKING:
    from .aws_cli import AwsCliCommandContext, AwsCliCommandValidation
    from .config import CompositeEngineConfig, EngineConfig, SchemaValidatorConfig, ValidateConfig
    from .diagnostic_model import DiagnosticModel
    from .model import ParameterInfo, PySchemaValidationResult, ResolvedOutput, ResolvedResource, RuleInfo, SourceSpan
    from .report import ValidationReport

__all__ = ["CelEngine", "RegoEngine", "CompositeEngine", "SchemaValidator", "SemanticModel", "version"]

_TEXTS = Seq(TEXT)
_OPTIONAL_TEXT = Opt(TEXT)

_entries: dict[str, Callable[..., object]] = {}
_entries_lock = allocate_lock()


def _renew_lock() -> None:
    # A thread of the parent may have held the lock at the fork.
    global _entries_lock
    _entries_lock = allocate_lock()


os.register_at_fork(after_in_child=_renew_lock)


def _entry(lib: Library, name: str, restype: object, argtypes: Sequence[object]) -> Callable[..., object]:
    """An entry point with its signature, looked up once."""
    with _entries_lock:
        fn = _entries.get(name)
        if fn is None:
            fn = lib.function(name, restype, *argtypes)
            _entries[name] = fn
        return fn


def _bytes_arg(template: object) -> bytes:
    """A template argument: its count, then its bytes. A template is bytes, a
    str (written as UTF-8) or another bytes-like object (bytearray,
    memoryview, mmap); anything else is refused, an int or a list of ints
    above all, which bytes() would turn into that many bytes."""
    if type(template) is bytes:
        data = template
    elif isinstance(template, str):
        data = template.encode("utf-8")
    else:
        try:
            view = memoryview(template)
        except TypeError:
            raise TypeError("template must be bytes, str or a bytes-like object, not "
                            f"{type(template).__name__}") from None
        with view:
            data = view.tobytes()
    w = WireWriter()
    w.bytes(data)
    return w.getvalue()


def _text_arg(name: str, value: object) -> bytes:
    """A text argument, as UTF-8."""
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    return value.encode("utf-8")


def _read(t: object, data: bytes | LargeResult) -> object:
    """The value of type `t` that a result's bytes hold. Bytes that hold none
    are the library's fault, raised as InternalError like any other. A large
    result is given back once read."""
    try:
        return decode(t, data)
    except WireError as e:
        raise InternalError(f"unreadable result from the library: {e}") from None
    finally:
        if isinstance(data, LargeResult):
            data.release()


def _read_text(data: bytes | LargeResult) -> str:
    """A text result (its raw UTF-8 bytes)."""
    if isinstance(data, LargeResult):
        large = data
        try:
            data = bytes(large)
        finally:
            large.release()
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise InternalError(f"unreadable result from the library: invalid utf-8 at index {e.start}") from None


def _call(lib: Library, name: str, restype: object, handle: _Object | None, args: Sequence[object]) -> object:
    """Calls an entry point. `args` are bytes (passed as a buffer the library
    takes over) or objects (passed as a fresh reference the call consumes);
    `handle` is the object of a method. Whatever fails before the call gives
    back what was made for it."""
    buffers: list[ByteBuffer] = []
    references: list[tuple[_Object, int]] = []
    values: list[object] = []
    argtypes: list[object] = []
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


def _object_doc(cls: type, own: str | None) -> tuple[str, dict[str, str]]:
    from . import _metadata
    return _metadata.object_docstring(load_library(), cls, own), {}


class _Object(LibraryObject):
    """A library object of kind _KIND (its name in the interface: _EXPORTED)."""

    _KIND = ""
    _EXPORTED = ""

    def __init_subclass__(cls, **kwargs: object) -> None:
        super().__init_subclass__(**kwargs)
        # The class text, with the signatures of the interface metadata, is
        # read from the library when first asked for.
        if cls._EXPORTED:
            cls.__doc__ = LazyDoc(cls.__dict__.get("__doc__"), _object_doc)

    def __init__(self, handle: int) -> None:
        lib = load_library()
        kind = self._KIND
        self._lib = lib
        super().__init__(handle, lambda h: lib.clone(kind, h), lambda h: lib.free(kind, h))

    def _method(self, name: str, restype: object, *args: object) -> object:
        return _call(self._lib, f"hostlink_fn_method_{self._KIND}_{name}", restype, self, args)

    def _buffer_method(self, name: str, *args: object) -> bytes | LargeResult:
        return self._lib.take_result(self._method(name, ByteBuffer, *args))


# Codecs of results that are not records, made once (decode() keeps a reader per codec).
_codecs: dict[str, object] = {}


def _codec(name: str) -> object:
    codec = _codecs.get(name)
    if codec is None:
        from . import model
        made = {"rule_infos": lambda: Seq(codec_of(model.RuleInfo)),
                "optional_span": lambda: Opt(codec_of(model.SourceSpan)),
                "resources": lambda: model.RESOURCES, "parameters": lambda: model.PARAMETERS,
                "outputs": lambda: model.OUTPUTS}[name]()
        codec = _codecs.setdefault(name, made)
    return codec


class _Engine(_Object):
    """What the three engines have in common."""

    def engine_name(self) -> str:
        """engine_name() -> str"""
        return _read_text(self._buffer_method("engine_name"))

    def list_rules(self) -> list[RuleInfo]:
        """list_rules() -> List[RuleInfo]

        Raises ValidationError when the operation fails."""
        return _read(_codec("rule_infos"), self._buffer_method("list_rules"))

    def validate_template(self, template: bytes, config: ValidateConfig | None = None,
                          file_path: str = "") -> ValidationReport:
        """validate_template(template: bytes, config: ValidateConfig, file_path: str) -> ValidationReport

        Raises ValidationError when the operation fails."""
        from .config import ValidateConfig
        from .report import ValidationReport
        data = self._buffer_method("validate_template", _bytes_arg(template),
                                   encode(ValidateConfig, config if config is not None else ValidateConfig()),
                                   _text_arg("file_path", file_path))
        return _read(ValidationReport, data)

    def validate_aws_cli_command(self, request: AwsCliCommandContext) -> AwsCliCommandValidation:
        """validate_aws_cli_command(request: AwsCliCommandContext) -> AwsCliCommandValidation

        Raises ValidationError when the operation fails."""
        from .aws_cli import AwsCliCommandContext, AwsCliCommandValidation
        return _read(AwsCliCommandValidation,
                     self._buffer_method("validate_aws_cli_command", encode(AwsCliCommandContext, request)))


class CelEngine(_Engine):
    """The CEL engine: the built-in rules (native and declarative), the caller's
    CEL and Guard rules, with the schema validator built from the same
    configuration."""

    _KIND = "pycelengine"
    _EXPORTED = "PyCelEngine"

    def __init__(self, config: EngineConfig | None = None) -> None:
        from .config import EngineConfig
        lib = load_library()
        handle = _call(lib, "hostlink_fn_constructor_pycelengine_new", c_uint64, None,
                       [encode(EngineConfig, config if config is not None else EngineConfig())])
        super().__init__(handle)


class RegoEngine(_Engine):
    """The Rego engine with the built-in policy library and the caller's Rego and
    Guard rules, with the schema validator built from the same configuration."""

    _KIND = "pyregoengine"
    _EXPORTED = "PyRegoEngine"

    def __init__(self, config: EngineConfig | None = None) -> None:
        from .config import EngineConfig
        lib = load_library()
        handle = _call(lib, "hostlink_fn_constructor_pyregoengine_new", c_uint64, None,
                       [encode(EngineConfig, config if config is not None else EngineConfig())])
        super().__init__(handle)


class CompositeEngine(_Engine):
    """The built-in rules evaluated by the CEL engine, with the caller's CEL, Rego
    and Guard rules layered on top."""

    _KIND = "pycompositeengine"
    _EXPORTED = "PyCompositeEngine"

    def __init__(self, config: CompositeEngineConfig | None = None) -> None:
        from .config import CompositeEngineConfig
        lib = load_library()
        handle = _call(lib, "hostlink_fn_constructor_pycompositeengine_new", c_uint64, None,
                       [encode(CompositeEngineConfig, config if config is not None else CompositeEngineConfig())])
        super().__init__(handle)


class SchemaValidator(_Object):
    """Checks a parsed template against the resource-provider schemas (the
    built-in ones and the configuration's additional schemas), without rules."""

    _KIND = "pyschemavalidator"
    _EXPORTED = "PySchemaValidator"

    def __init__(self, config: SchemaValidatorConfig | None = None) -> None:
        from .config import SchemaValidatorConfig
        lib = load_library()
        handle = _call(lib, "hostlink_fn_constructor_pyschemavalidator_new", c_uint64, None,
                       [encode(SchemaValidatorConfig, config if config is not None else SchemaValidatorConfig())])
        super().__init__(handle)

    def list_rules(self) -> list[RuleInfo]:
        """list_rules() -> List[RuleInfo]

        Raises ValidationError when the operation fails."""
        return _read(_codec("rule_infos"), self._buffer_method("list_rules"))

    def schema_count(self) -> int:
        """schema_count() -> int"""
        return self._method("schema_count", c_uint32)

    def validate(self, model: SemanticModel, region: str | None = None) -> PySchemaValidationResult:
        """validate(model: SemanticModel, region: Optional[str]) -> PySchemaValidationResult

        Raises ValidationError when the operation fails."""
        from .model import PySchemaValidationResult
        if not isinstance(model, SemanticModel):
            raise TypeError(f"model must be a SemanticModel, not {type(model).__name__}")
        return _read(PySchemaValidationResult,
                     self._buffer_method("validate", model, encode(_OPTIONAL_TEXT, region)))


def _position(msg: str) -> tuple[int, int] | None:
    """The line and column of a message "{line}:{column}: {message}"."""
    line, sep, rest = msg.partition(":")
    column, sep2, rest = rest.partition(": ")
    if sep and sep2 and line.isdigit() and column.isdigit() and line.isascii() and column.isascii():
        return int(line), int(column)
    return None


class SemanticModel(_Object):
    """A parsed and resolved template: its resources, parameters, outputs,
    conditions, transforms, source locations and diagnostic model. Building
    one from bytes that are not a template raises ValidationError with the
    reader's line and column."""

    _KIND = "pysemanticmodel"
    _EXPORTED = "PySemanticModel"

    def __init__(self, template: bytes) -> None:
        argument = _bytes_arg(template)
        lib = load_library()
        try:
            handle = _call(lib, "hostlink_fn_constructor_pysemanticmodel_parse", c_uint64, None, [argument])
        except ValidationError as e:
            # "{line}:{column}: {message}" when the reader knew the position.
            found = _position(e.msg)
            if found:
                e.line, e.column = found
            raise
        super().__init__(handle)

    @classmethod
    def parse(cls, template: bytes) -> SemanticModel:
        return cls(template)

    def resources(self) -> dict[str, ResolvedResource]:
        """resources() -> Dict[str, ResolvedResource]

        Raises ValidationError when the operation fails."""
        return _read(_codec("resources"), self._buffer_method("resources"))

    def parameters(self) -> dict[str, ParameterInfo]:
        """parameters() -> Dict[str, ParameterInfo]

        Raises ValidationError when the operation fails."""
        return _read(_codec("parameters"), self._buffer_method("parameters"))

    def outputs(self) -> dict[str, ResolvedOutput]:
        """outputs() -> Dict[str, ResolvedOutput]

        Raises ValidationError when the operation fails."""
        return _read(_codec("outputs"), self._buffer_method("outputs"))

    def conditions(self) -> list[str]:
        """conditions() -> List[str]

        Raises ValidationError when the operation fails."""
        return _read(_TEXTS, self._buffer_method("conditions"))

    def transforms(self) -> list[str]:
        """transforms() -> List[str]

        Raises ValidationError when the operation fails."""
        return _read(_TEXTS, self._buffer_method("transforms"))

    def description(self) -> str | None:
        """description() -> Optional[str]"""
        return _read(_OPTIONAL_TEXT, self._buffer_method("description"))

    def format_version(self) -> str | None:
        """format_version() -> Optional[str]"""
        return _read(_OPTIONAL_TEXT, self._buffer_method("format_version"))

    def source_location(self, path: str) -> SourceSpan | None:
        """source_location(path: str) -> Optional[SourceSpan]

        Raises ValidationError when the operation fails."""
        return _read(_codec("optional_span"), self._buffer_method("source_location", _text_arg("path", path)))

    def to_diagnostic_model(self) -> DiagnosticModel:
        """to_diagnostic_model() -> DiagnosticModel

        Raises ValidationError when the operation fails."""
        from .diagnostic_model import DiagnosticModel
        return _read(DiagnosticModel, self._buffer_method("to_diagnostic_model"))


def version() -> str:
    """version() -> str

    The library's version."""
    lib = load_library()
    return _read_text(lib.take(_call(lib, "hostlink_fn_func_version", ByteBuffer, None, [])))
