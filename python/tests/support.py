"""Shared pieces of the tests: the library, and the echo library that reads
and writes records the way the exported operations do (built with the tests,
never shipped)."""

import ctypes
import os
import unittest
from ctypes import POINTER, c_int32, c_int64, c_uint64

import stackvet
from stackvet._library import ByteBuffer, CallStatus, Library, load_library

_STATUS = POINTER(CallStatus)


def library() -> Library:
    return load_library()


class Echo:
    """The echo library's functions, called through the package's call helper."""

    def __init__(self) -> None:
        path = os.environ.get("STACKVET_WIRE_ECHO")
        if not path:
            raise unittest.SkipTest("STACKVET_WIRE_ECHO is not set")
        self.lib = library()
        self.dll = ctypes.CDLL(path)
        for name in ("validate_config", "engine_config", "composite_engine_config", "schema_validator_config",
                     "template", "aws_cli_command_context", "text_argument", "optional_text_argument",
                     "validation_options"):
            self._fn(f"echo_{name}", ByteBuffer, ByteBuffer)
        self._fn("echo_sample", ByteBuffer, c_int32)
        self._fn("echo_model", ByteBuffer, ByteBuffer, c_int32, ByteBuffer)
        self._fn("echo_object_new", c_uint64)
        self._fn("echo_object_clone", c_uint64, c_uint64)
        self._fn("echo_object_free", None, c_uint64)
        self._fn("echo_object_method", c_int64, c_uint64, ByteBuffer)
        self.dll.echo_live_objects.restype = c_int32
        self.dll.echo_live_objects.argtypes = []

    def _fn(self, name, restype, *argtypes):
        fn = getattr(self.dll, name)
        fn.restype = restype
        fn.argtypes = list(argtypes) + [_STATUS]

    def echo(self, name: str, data: bytes) -> bytes:
        """Passes `data` as the argument of echo_<name> and returns what it wrote back."""
        fn = getattr(self.dll, f"echo_{name}")
        return self.lib.take(self.lib.call(fn, self.lib.to_buffer(data)))

    def sample(self, which: int) -> bytes:
        return self.lib.take(self.lib.call(self.dll.echo_sample, which))

    def model(self, template: bytes, what: int, path: str = "") -> bytes:
        w = stackvet._wire.WireWriter()
        w.bytes(template)
        buffer = self.lib.to_buffer(w.getvalue())
        try:
            path_buffer = self.lib.to_buffer(path.encode("utf-8"))
        except BaseException:
            self.lib.free_buffer(buffer)
            raise
        return self.lib.take(self.lib.call(self.dll.echo_model, buffer, what, path_buffer))

    def live_objects(self) -> int:
        return self.dll.echo_live_objects()


def hexbytes(text: str) -> bytes:
    """Bytes from hex pairs and quoted ASCII runs: "00 00 00 01 'x'"."""
    out = bytearray()
    parts = text.split("'")
    for i, part in enumerate(parts):
        if i % 2:
            out += part.encode("ascii")
        else:
            out += bytes.fromhex(part)
    return bytes(out)
