"""Loading libstackvet.so and calling it through the calling contract.

The library is found at the path in the environment variable
STACKVET_LIBRARY, else beside this package. Loading checks that every
namespace speaks calling contract 30 and that every operation's checksum is
the one this package was built against; a mismatch raises LibraryError.
"""

from __future__ import annotations

import ctypes
import os
from _thread import allocate_lock
from collections.abc import Callable
from ctypes import POINTER, byref, c_int8, c_int32, c_uint8, c_uint16, c_uint32, c_uint64

from ._wire import WireError, WireReader
from .errors import InternalError, LibraryError, ValidationError

__all__ = ["ByteBuffer", "HostBytes", "CallStatus", "Library", "LargeResult", "load_library", "library_path"]

LIBRARY_FILE = "libstackvet.so"
CONTRACT_VERSION = 30
NAMESPACES = ("hostlink", "validation_engine", "schema_validator", "data_source", "diagnostics", "rules",
              "template_model")
OBJECT_KINDS = ("pycelengine", "pyregoengine", "pycompositeengine", "pyschemavalidator", "pysemanticmodel")

# The interface checksum of every operation, as this package expects them.
CHECKSUMS = {
    "hostlink_checksum_constructor_pycelengine_new": 34416,
    "hostlink_checksum_constructor_pycompositeengine_new": 62894,
    "hostlink_checksum_constructor_pyregoengine_new": 24782,
    "hostlink_checksum_constructor_pyschemavalidator_new": 16318,
    "hostlink_checksum_constructor_pysemanticmodel_parse": 55400,
    "hostlink_checksum_func_version": 16735,
    "hostlink_checksum_method_pycelengine_engine_name": 49561,
    "hostlink_checksum_method_pycelengine_list_rules": 23883,
    "hostlink_checksum_method_pycelengine_validate_aws_cli_command": 9119,
    "hostlink_checksum_method_pycelengine_validate_template": 32319,
    "hostlink_checksum_method_pycompositeengine_engine_name": 775,
    "hostlink_checksum_method_pycompositeengine_list_rules": 62711,
    "hostlink_checksum_method_pycompositeengine_validate_aws_cli_command": 6904,
    "hostlink_checksum_method_pycompositeengine_validate_template": 32327,
    "hostlink_checksum_method_pyregoengine_engine_name": 60109,
    "hostlink_checksum_method_pyregoengine_list_rules": 62135,
    "hostlink_checksum_method_pyregoengine_validate_aws_cli_command": 35915,
    "hostlink_checksum_method_pyregoengine_validate_template": 29549,
    "hostlink_checksum_method_pyschemavalidator_list_rules": 9430,
    "hostlink_checksum_method_pyschemavalidator_schema_count": 19798,
    "hostlink_checksum_method_pyschemavalidator_validate": 20974,
    "hostlink_checksum_method_pysemanticmodel_conditions": 2904,
    "hostlink_checksum_method_pysemanticmodel_description": 64109,
    "hostlink_checksum_method_pysemanticmodel_format_version": 24944,
    "hostlink_checksum_method_pysemanticmodel_outputs": 43201,
    "hostlink_checksum_method_pysemanticmodel_parameters": 56527,
    "hostlink_checksum_method_pysemanticmodel_resources": 31458,
    "hostlink_checksum_method_pysemanticmodel_source_location": 30947,
    "hostlink_checksum_method_pysemanticmodel_to_diagnostic_model": 61137,
    "hostlink_checksum_method_pysemanticmodel_transforms": 7437,
}


class ByteBuffer(ctypes.Structure):
    """Bytes owned by the library's allocator."""
    _fields_ = [("capacity", c_uint64), ("length", c_uint64), ("data", POINTER(c_uint8))]


class HostBytes(ctypes.Structure):
    """A borrowed view of host memory that the library copies."""
    _fields_ = [("length", c_int32), ("data", POINTER(c_uint8))]


class CallStatus(ctypes.Structure):
    """The outcome of a call: code 0 success, 1 ValidationError, 2 unexpected failure."""
    _fields_ = [("code", c_int8), ("error_buf", ByteBuffer)]


assert ctypes.sizeof(ByteBuffer) == 24 and ctypes.sizeof(HostBytes) == 16 and ctypes.sizeof(CallStatus) == 32
assert CallStatus.error_buf.offset == 8 and HostBytes.data.offset == 8

_STATUS = POINTER(CallStatus)

# Results of at least this many bytes are read where the library wrote them.
LARGE_RESULT_BYTES = 1 << 20


class LargeResult:
    """A large result, read where the library wrote it. A copy would need as
    much memory again just when a call has used the most (under an
    address-space cap that copy is what failed), and a bytes object of that
    size would come from the process's heap, which keeps the pages of a freed
    block for reuse. The buffer stays the host's until release(), which gives
    it back to the library (whose large blocks hand their pages back to the
    system); dropping the object releases it too. Eight zero bytes follow the
    result within the buffer's capacity (what a generated reader may read past
    the end): they are written here, in room the library's writer keeps."""

    __slots__ = ("_lib", "_buffer", "padded", "length")

    PAD = 8

    def __init__(self, lib: Library, buffer: ByteBuffer) -> None:
        """Takes the buffer over, whatever happens."""
        self._lib = lib
        self._buffer = None
        self.padded = None
        self.length = n = buffer.length
        if buffer.capacity - n < self.PAD:
            try:
                buffer = lib.reserve_buffer(buffer, self.PAD)
            except InternalError:
                # The buffer is as it was, and still the host's.
                lib._release_buffer(buffer)
                raise MemoryError(f"no memory to take over a result of {n} bytes from the library") from None
        self._buffer = buffer
        address = ctypes.cast(buffer.data, ctypes.c_void_p).value
        ctypes.memset(address + n, 0, self.PAD)
        self.padded = (ctypes.c_char * (n + self.PAD)).from_address(address)

    def __len__(self) -> int:
        return self.length

    def __bytes__(self) -> bytes:
        if self.padded is None:
            raise ValueError("the result was released")
        return self.padded[:self.length]

    def release(self) -> None:
        """Gives the buffer back (reading the result afterwards fails)."""
        buffer = self._buffer
        if buffer is not None:
            self._buffer = self.padded = None
            self._lib._release_buffer(buffer)

    def __del__(self) -> None:
        self.release()


def library_path() -> str:
    """Where the library is loaded from: $STACKVET_LIBRARY, else beside the package."""
    path = os.environ.get("STACKVET_LIBRARY")
    if path:
        return path
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_FILE)


class Library:
    """The loaded library: its buffer functions, object lifetimes and the call helper."""

    def __init__(self, path: str) -> None:
        self.path = path
        try:
            self.dll = ctypes.CDLL(path)
        except OSError as e:
            raise LibraryError(f"cannot load the stackvet library from {path}: {e}") from None
        self._alloc = self.function("ffi_hostlink_byte_buffer_alloc", ByteBuffer, c_uint64, _STATUS)
        self._from_bytes = self.function("ffi_hostlink_byte_buffer_from_bytes", ByteBuffer, HostBytes, _STATUS)
        self._free = self.function("ffi_hostlink_byte_buffer_free", None, ByteBuffer, _STATUS)
        self._reserve = self.function("ffi_hostlink_byte_buffer_reserve", ByteBuffer, ByteBuffer, c_uint64, _STATUS)
        self._clone = {kind: self.function(f"hostlink_fn_clone_{kind}", c_uint64, c_uint64, _STATUS)
                       for kind in OBJECT_KINDS}
        self._release = {kind: self.function(f"hostlink_fn_free_{kind}", None, c_uint64, _STATUS)
                         for kind in OBJECT_KINDS}
        self._check_contract()

    def function(self, name: str, restype: object, *argtypes: object) -> Callable[..., object]:
        """An exported entry point with its C signature."""
        try:
            fn = getattr(self.dll, name)
        except AttributeError:
            raise LibraryError(f"{self.path} does not export {name}") from None
        fn.restype = restype
        fn.argtypes = list(argtypes)
        return fn

    def _check_contract(self) -> None:
        for ns in NAMESPACES:
            version = self.function(f"ffi_{ns}_contract_version", c_uint32)()
            if version != CONTRACT_VERSION:
                raise LibraryError(f"{self.path} speaks calling contract {version} in namespace {ns}; "
                                   f"this package needs {CONTRACT_VERSION}")
        for name, expected in CHECKSUMS.items():
            actual = self.function(name, c_uint16)()
            if actual != expected:
                raise LibraryError(f"{self.path}: checksum {name} is {actual}, expected {expected}; "
                                   "the library and this package were built for different interfaces")

    # ---- calls ----------------------------------------------------------

    def call(self, fn: Callable[..., object], *args: object) -> object:
        """Calls an entry point with a fresh status; raises ValidationError for
        code 1 and InternalError for code 2."""
        status = CallStatus()
        result = fn(*args, byref(status))
        if status.code != 0:
            self._raise_for(status)
        return result

    def _raise_for(self, status: CallStatus) -> None:
        code = status.code
        payload = self._take(status.error_buf)
        if code == 1:
            try:
                r = WireReader(payload)
                index = r.i32()
                if index != 1:
                    raise WireError(f"Invalid ValidationError enum value: {index}")
                msg = r.text()
                r.finish()
            except WireError as e:
                raise InternalError(f"unreadable ValidationError from the library: {e}") from None
            raise ValidationError(msg)
        raise InternalError(payload.decode("utf-8", "replace"))

    # ---- buffers --------------------------------------------------------

    def to_buffer(self, data: bytes) -> ByteBuffer:
        """A library buffer holding a copy of `data` (to pass as an argument,
        which the library then owns)."""
        if len(data) > 2**31 - 1:
            raise ValueError(f"cannot pass {len(data)} bytes in one buffer")
        pointer = ctypes.cast(ctypes.c_char_p(bytes(data)), POINTER(c_uint8)) if data else None
        return self.call(self._from_bytes, HostBytes(len(data), pointer))

    def take(self, buffer: ByteBuffer) -> bytes:
        """The bytes of a result buffer, which is freed."""
        return self._take(buffer)

    def take_result(self, buffer: ByteBuffer) -> bytes | LargeResult:
        """The bytes of a result buffer: a smaller one as bytes (the buffer is
        freed), a large one as a LargeResult that holds the buffer until it
        is released."""
        if buffer.length < LARGE_RESULT_BYTES:
            return self._take(buffer)
        return LargeResult(self, buffer)

    def _take(self, buffer: ByteBuffer) -> bytes:
        try:
            return ctypes.string_at(buffer.data, buffer.length) if buffer.length else b""
        finally:
            self._release_buffer(buffer)

    def _release_buffer(self, buffer: ByteBuffer) -> None:
        if buffer.data:
            status = CallStatus()
            self._free(buffer, byref(status))
            if status.code != 0:
                self._raise_for(status)

    def free_buffer(self, buffer: ByteBuffer) -> None:
        self.call(self._free, buffer)

    def alloc_buffer(self, size: int) -> ByteBuffer:
        return self.call(self._alloc, size)

    def reserve_buffer(self, buffer: ByteBuffer, additional: int) -> ByteBuffer:
        return self.call(self._reserve, buffer, additional)

    # ---- object handles -------------------------------------------------

    def clone(self, kind: str, handle: int) -> int:
        """Adds one reference to an object and returns its handle."""
        return self.call(self._clone[kind], handle)

    def free(self, kind: str, handle: int) -> None:
        """Removes one reference from an object (the last one destroys it)."""
        self.call(self._release[kind], handle)


_lock = allocate_lock()
_library: Library | None = None


def _renew_lock() -> None:
    # A thread of the parent may have held the lock at the fork.
    global _lock
    _lock = allocate_lock()


os.register_at_fork(after_in_child=_renew_lock)


def load_library() -> Library:
    """The process's library, loaded and checked on first use."""
    global _library
    lib = _library
    if lib is not None:
        return lib
    with _lock:
        if _library is None:
            _library = Library(library_path())
        return _library


def loaded_library() -> Library | None:
    """The process's library if it was loaded, else None."""
    return _library
