"""The serialised form of values crossing the library boundary.

Numbers are big-endian; texts and byte sequences are a signed 32-bit count
followed by the bytes; a shared text (a name or path that repeats in one
result) is a text the first time and then a negative count -(n + 1) naming
the n-th shared text of the result; an optional value is a tag byte (0 absent, 1 present)
followed by the value; lists and maps are a count followed by the items; an
enumeration is a signed 32-bit variant index counted from 1 followed by the
variant's fields; a record is its fields in declared order.

Each record class declares its fields with :func:`wire` and is made a record
class by :func:`record`; the codecs below read and write any declared type.
"""

from __future__ import annotations

import gc
import struct

from collections.abc import Callable

from ._records import MISSING, FieldSpec, make_record, new_record
from .errors import StackvetError

__all__ = ["WireError", "WireReader", "WireWriter"]

_I32_MAX = 2**31 - 1


class WireError(StackvetError, ValueError):
    """Bytes that do not hold a value of the expected type, or a value that
    cannot be written. A result the library wrote that cannot be read is
    raised as InternalError instead."""


class WireReader:
    """A forward cursor over serialised bytes."""

    __slots__ = ("_data", "_pos", "_shared")

    def __init__(self, data: bytes) -> None:
        self._data = data
        self._pos = 0
        self._shared: list[str] = []

    def remaining(self) -> int:
        return len(self._data) - self._pos

    def take(self, n: int) -> bytes:
        if self.remaining() < n:
            raise WireError(f"not enough bytes remaining in buffer ({self.remaining()} < {n})")
        start = self._pos
        self._pos += n
        return self._data[start:self._pos]

    def _unpack(self, fmt: struct.Struct) -> object:
        if self.remaining() < fmt.size:
            raise WireError(f"not enough bytes remaining in buffer ({self.remaining()} < {fmt.size})")
        value = fmt.unpack_from(self._data, self._pos)[0]
        self._pos += fmt.size
        return value

    def u8(self) -> int:
        return self._unpack(_U8)

    def u32(self) -> int:
        return self._unpack(_U32)

    def i32(self) -> int:
        return self._unpack(_I32)

    def u64(self) -> int:
        return self._unpack(_U64)

    def i64(self) -> int:
        return self._unpack(_I64)

    def f64(self) -> float:
        return self._unpack(_F64)

    def boolean(self) -> bool:
        b = self.u8()
        if b > 1:
            raise WireError("unexpected byte for Boolean")
        return b == 1

    def tag(self) -> bool:
        b = self.u8()
        if b > 1:
            raise WireError("unexpected tag byte for Option")
        return b == 1

    def count(self) -> int:
        n = self.i32()
        if n < 0:
            raise WireError("out of range integral type conversion attempted")
        return n

    def text(self) -> str:
        raw = self.take(self.count())
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError as e:
            raise WireError(f"invalid utf-8 at index {e.start}") from None

    def shared_text(self) -> str:
        n = self.i32()
        if n < 0:
            if ~n >= len(self._shared):
                raise WireError(f"shared text {~n} not written before (count: {len(self._shared)})")
            return self._shared[~n]
        self._pos -= 4
        text = self.text()
        self._shared.append(text)
        return text

    def bytes(self) -> bytes:
        return bytes(self.take(self.count()))

    def finish(self) -> None:
        if self.remaining():
            raise WireError(f"junk data left in buffer after lifting (count: {self.remaining()})")


class WireWriter:
    """Appends serialised values to a growing byte array."""

    __slots__ = ("_out",)

    def __init__(self) -> None:
        self._out = bytearray()

    def getvalue(self) -> bytes:
        return bytes(self._out)

    def raw(self, data: bytes) -> None:
        self._out += data

    def u8(self, v: int) -> None:
        self._out += _U8.pack(v)

    def u32(self, v: int) -> None:
        self._out += _U32.pack(v)

    def i32(self, v: int) -> None:
        self._out += _I32.pack(v)

    def u64(self, v: int) -> None:
        self._out += _U64.pack(v)

    def i64(self, v: int) -> None:
        self._out += _I64.pack(v)

    def f64(self, v: float) -> None:
        self._out += _F64.pack(v)

    def boolean(self, v: bool) -> None:
        self._out.append(1 if v else 0)

    def count(self, n: int) -> None:
        if n > _I32_MAX:
            raise WireError(f"cannot serialise {n} items: a count is limited to {_I32_MAX}")
        self._out += _I32.pack(n)

    def text(self, v: str) -> None:
        self.bytes(v.encode("utf-8"))

    def bytes(self, v: bytes) -> None:
        self.count(len(v))
        self._out += v


_U8 = struct.Struct(">B")
_U32 = struct.Struct(">I")
_I32 = struct.Struct(">i")
_U64 = struct.Struct(">Q")
_I64 = struct.Struct(">q")
_II = struct.Struct(">ii")
_F64 = struct.Struct(">d")


# ---- codecs -----------------------------------------------------------------


class Codec:
    """Reads and writes one type."""

    def read(self, r: WireReader) -> object:
        raise NotImplementedError

    def write(self, w: WireWriter, value: object) -> None:
        raise NotImplementedError


class _Primitive(Codec):
    def __init__(self, name: str, read: Callable[[WireReader], object], write: Callable[[WireWriter, object], None],
                 check: Callable[[object], bool]) -> None:
        self.name = name
        self._read = read
        self._write = write
        self._check = check

    def read(self, r: WireReader) -> object:
        return self._read(r)

    def write(self, w: WireWriter, value: object) -> None:
        if not self._check(value):
            raise TypeError(f"expected {self.name}, got {value!r}")
        self._write(w, value)


def _is_int(lo: int, hi: int) -> Callable[[object], bool]:
    return lambda v: isinstance(v, int) and not isinstance(v, bool) and lo <= v <= hi


U32 = _Primitive("an unsigned 32-bit integer", WireReader.u32, WireWriter.u32, _is_int(0, 2**32 - 1))
U64 = _Primitive("an unsigned 64-bit integer", WireReader.u64, WireWriter.u64, _is_int(0, 2**64 - 1))
I64 = _Primitive("a signed 64-bit integer", WireReader.i64, WireWriter.i64, _is_int(-(2**63), 2**63 - 1))
F64 = _Primitive("a float", WireReader.f64, WireWriter.f64,
                 lambda v: isinstance(v, (int, float)) and not isinstance(v, bool))
BOOL = _Primitive("a bool", WireReader.boolean, WireWriter.boolean, lambda v: isinstance(v, bool))
TEXT = _Primitive("a str", WireReader.text, WireWriter.text, lambda v: isinstance(v, str))
# Written here always whole (a shared text may be).
SHARED_TEXT = _Primitive("a str", WireReader.shared_text, WireWriter.text, lambda v: isinstance(v, str))
BYTES = _Primitive("bytes", WireReader.bytes,
                   lambda w, v: w.bytes(v.tobytes() if isinstance(v, memoryview) else v),
                   lambda v: isinstance(v, (bytes, bytearray, memoryview)))


class Opt(Codec):
    """An optional value: ``None`` when absent."""

    def __init__(self, inner: Codec) -> None:
        self.inner = inner

    def read(self, r: WireReader) -> object:
        return self.inner.read(r) if r.tag() else None

    def write(self, w: WireWriter, value: object) -> None:
        if value is None:
            w.u8(0)
        else:
            w.u8(1)
            self.inner.write(w, value)


class Seq(Codec):
    """A list."""

    def __init__(self, item: Codec) -> None:
        self.item = item

    def read(self, r: WireReader) -> list[object]:
        read = self.item.read
        return [read(r) for _ in range(r.count())]

    def write(self, w: WireWriter, value: object) -> None:
        if isinstance(value, (str, bytes, dict)):
            raise TypeError(f"expected a list, got {value!r}")
        items = list(value)
        w.count(len(items))
        for item in items:
            self.item.write(w, item)


class Mapping(Codec):
    """A map with text keys. Written in key order, so equal maps give equal bytes."""

    def __init__(self, value: Codec) -> None:
        self.value = value

    def read(self, r: WireReader) -> dict[str, object]:
        out: dict[str, object] = {}
        for _ in range(r.count()):
            key = r.text()
            out[key] = self.value.read(r)
        return out

    def write(self, w: WireWriter, value: object) -> None:
        if not isinstance(value, dict):
            raise TypeError(f"expected a dict, got {value!r}")
        w.count(len(value))
        for key in sorted(value):
            TEXT.write(w, key)
            self.write_value(w, key, value[key])

    def write_value(self, w: WireWriter, key: str, value: object) -> None:
        """Writes the value of one key (a subclass may name the key in its errors)."""
        self.value.write(w, value)


class EnumCodec(Codec):
    """An enumeration without fields, held as an IntEnum of the wire indexes."""

    def __init__(self, cls: type) -> None:
        self.cls = cls

    def read(self, r: WireReader) -> int:
        index = r.i32()
        try:
            return self.cls(index)
        except ValueError:
            raise WireError(f"Invalid {self.cls.__name__} enum value: {index}") from None

    def write(self, w: WireWriter, value: object) -> None:
        w.i32(self.cls(value).value)


class RecordCodec(Codec):
    """A record: its fields in declared order."""

    def __init__(self, cls: type, fields: list[tuple[str, Codec]]) -> None:
        self.cls = cls
        self.fields = fields

    def read(self, r: WireReader) -> object:
        return new_record(self.cls, [codec.read(r) for _, codec in self.fields])

    def write(self, w: WireWriter, value: object) -> None:
        if not isinstance(value, self.cls):
            raise TypeError(f"expected {self.cls.__name__}, got {value!r}")
        for name, codec in self.fields:
            try:
                codec.write(w, getattr(value, name))
            except TypeError as e:
                raise TypeError(f"{self.cls.__name__}.{name}: {e}") from None


def wire(codec: Codec, *, default: object = MISSING, default_factory: object = MISSING) -> FieldSpec:
    """A record field with its wire type, and its default or default factory."""
    return FieldSpec(codec, default, default_factory)


def record(cls: type = None, *, kw_only: bool = False, frozen: bool = False) -> object:
    """Makes a class whose body declares its fields with :func:`wire` a record
    class (see _records): its fields, in order, are its wire form. Used as
    ``@record`` or ``@record(kw_only=True)``."""

    def make(cls: type) -> type:
        made = make_record(cls, kw_only=kw_only, frozen=frozen)
        made._wire = RecordCodec(made, [(spec.name, spec.codec) for spec in made._field_specs])
        return made

    return make if cls is None else make(cls)


def codec_of(t: object) -> Codec:
    """The codec of a record class, an IntEnum class, or a codec itself."""
    if isinstance(t, Codec):
        return t
    codec = getattr(t, "_wire", None)
    if isinstance(codec, Codec):
        return codec
    import enum
    if isinstance(t, type) and issubclass(t, enum.IntEnum):
        return EnumCodec(t)
    raise TypeError(f"no wire form for {t!r}")


def encode(t: object, value: object) -> bytes:
    w = WireWriter()
    codec_of(t).write(w, value)
    return w.getvalue()


def decode(t: object, data: bytes, compiled: bool = False) -> object:
    """The value of type `t` that `data` holds exactly; `compiled` reads it
    through the type's generated reader even when it is small. `data` may
    also be a large result held in the library's buffer
    (_library.LargeResult), read where it is."""
    padded = getattr(data, "padded", None)
    if padded is not None:
        read = compiled_reader(t, in_place=True)
    else:
        read = compiled_reader(t) if compiled else _readers.get(t)
    if read is None:
        # Generating a type's reader costs about as much as reading a few
        # hundred kilobytes with the codecs: small results are read with the
        # codecs until enough bytes of that type have been read.
        seen = _bytes_read.get(t, 0) + len(data)
        if seen < _COMPILE_AFTER_BYTES:
            if len(_bytes_read) >= 256:
                _bytes_read.clear()
            _bytes_read[t] = seen
            r = WireReader(data if type(data) is bytes else bytes(data))
            value = codec_of(t).read(r)
            r.finish()
            return value
        read = compiled_reader(t)
    # Padded, so that a generated reader may read a few bytes past the end
    # without a check of its own; it checks each text against the real end,
    # and the end it reaches must be the real end. A large result carries
    # its padding.
    buf = padded if padded is not None else (data if type(data) is bytes else bytes(data)) + _PAD
    # A large report builds many thousands of objects, none of them garbage:
    # collections triggered meanwhile would only traverse them again and again.
    paused = gc.isenabled()
    if paused:
        gc.disable()
    try:
        value, pos = read(buf, 0)
        if pos == len(data):
            return value
    except MemoryError:
        raise
    except Exception:
        pass
    finally:
        # The texts of this result are not kept for the next one (a result
        # read on another thread meanwhile only shares fewer of its texts).
        _texts.clear()
        if paused:
            gc.enable()
    # Not accepted as it stands: read it again step by step, for the error
    # that names the fault.
    r = WireReader(data if padded is None else bytes(data))
    value = codec_of(t).read(r)
    r.finish()
    return value


def compiled_reader(t: object, in_place: bool = False) -> Callable[[bytes, int], tuple[object, int]]:
    """The generated reader of a type (see _Compiler below), made on first
    use; `in_place` gives the one that reads a large result where the library
    wrote it (a ctypes char array, whose items are bytes, not numbers)."""
    readers = _in_place_readers if in_place else _readers
    read = readers.get(t)
    if read is None:
        if len(readers) >= 256:
            readers.clear()
        read = readers[t] = _Compiler(in_place).build(codec_of(t))
    return read


# Compiled readers by the type they read, and bytes read so far of types
# that have none yet.
_readers: dict[object, Callable[[bytes, int], tuple[object, int]]] = {}
_in_place_readers: dict[object, Callable[[bytes, int], tuple[object, int]]] = {}
_bytes_read: dict[object, int] = {}
_COMPILE_AFTER_BYTES = 256 * 1024


# ---- JSON values --------------------------------------------------------------

JsonValue = object
"""A template value: None, bool, int, float, str, list or dict of these.
Integers beyond the signed 64-bit range arrive as the nearest float. An
optional JSON value that is present and null reads as None, like an absent one."""

_JSON_NULL, _JSON_BOOL, _JSON_INT, _JSON_FLOAT, _JSON_STRING, _JSON_ARRAY, _JSON_OBJECT = range(1, 8)


class JsonCodec(Codec):
    """The exported JSON value, as plain Python values. Walks with an explicit
    stack, so any nesting depth the library writes can be read."""

    def read(self, r: WireReader) -> JsonValue:
        # Open containers: [container, items still to read, key of the next item].
        stack: list[list] = []
        while True:
            kind = r.i32()
            if kind == _JSON_NULL:
                value: object = None
            elif kind == _JSON_BOOL:
                value = r.boolean()
            elif kind == _JSON_INT:
                value = r.i64()
            elif kind == _JSON_FLOAT:
                value = r.f64()
            elif kind == _JSON_STRING:
                value = r.text()
            elif kind == _JSON_ARRAY:
                n = r.count()
                if n:
                    stack.append([[], n, None])
                    continue
                value = []
            elif kind == _JSON_OBJECT:
                n = r.count()
                if n:
                    stack.append([{}, n, r.text()])
                    continue
                value = {}
            else:
                raise WireError(f"Invalid JsonValueEnum enum value: {kind}")
            # Place the finished value into its parents, closing those it completes.
            while stack:
                top = stack[-1]
                container = top[0]
                if isinstance(container, list):
                    container.append(value)
                else:
                    container[top[2]] = value
                top[1] -= 1
                if top[1]:
                    if not isinstance(container, list):
                        top[2] = r.text()
                    break
                value = container
                stack.pop()
            else:
                return value

    def write(self, w: WireWriter, value: JsonValue) -> None:
        stack: list[object] = [value]
        key_marker = _Key
        while stack:
            v = stack.pop()
            if isinstance(v, key_marker):
                w.text(v.text)
            elif v is None:
                w.i32(_JSON_NULL)
            elif isinstance(v, bool):
                w.i32(_JSON_BOOL)
                w.boolean(v)
            elif isinstance(v, int):
                if not -(2**63) <= v < 2**63:
                    w.i32(_JSON_FLOAT)
                    w.f64(float(v))
                else:
                    w.i32(_JSON_INT)
                    w.i64(v)
            elif isinstance(v, float):
                w.i32(_JSON_FLOAT)
                w.f64(v)
            elif isinstance(v, str):
                w.i32(_JSON_STRING)
                w.text(v)
            elif isinstance(v, (list, tuple)):
                w.i32(_JSON_ARRAY)
                w.count(len(v))
                stack.extend(reversed(v))
            elif isinstance(v, dict):
                w.i32(_JSON_OBJECT)
                w.count(len(v))
                for key, item in reversed(list(v.items())):
                    if not isinstance(key, str):
                        raise TypeError(f"JSON object keys must be str, got {key!r}")
                    stack.append(item)
                    stack.append(_Key(key))
            else:
                raise TypeError(f"not a JSON value: {v!r}")


class _Key:
    __slots__ = ("text",)

    def __init__(self, text: str) -> None:
        self.text = text


JSON = JsonCodec()

# ---- enumerations with fields -----------------------------------------------


def variant(base: type, name: str) -> Callable[[type], type]:
    """Makes a class whose body declares its fields with :func:`wire` a frozen
    record class and registers it as the next variant of `base` (a
    data-carrying enumeration), reachable as ``base.NAME``; its wire index is
    its position counted from 1."""

    def register(cls: type) -> type:
        cls.__name__ = name
        cls.__qualname__ = f"{base.__name__}.{name}"
        made = record(cls, frozen=True)
        variants = base.__dict__.get("_variants")
        if variants is None:
            variants = []
            base._variants = variants
        variants.append(made)
        made._index = len(variants)
        setattr(base, name, made)
        return made

    return register


class VariantCodec(Codec):
    """A data-carrying enumeration: the variant index, then its fields."""

    def __init__(self, base: type) -> None:
        self.base = base

    def read(self, r: WireReader) -> object:
        index = r.i32()
        variants = self.base._variants
        if not 1 <= index <= len(variants):
            raise WireError(f"Invalid {self.base.__name__} enum value: {index}")
        return variants[index - 1]._wire.read(r)

    def write(self, w: WireWriter, value: object) -> None:
        if not isinstance(value, self.base):
            raise TypeError(f"expected a {self.base.__name__}, got {value!r}")
        w.i32(type(value)._index)
        type(value)._wire.write(w, value)


__all__ += ["Codec", "U32", "U64", "I64", "F64", "BOOL", "TEXT", "SHARED_TEXT", "BYTES", "Opt", "Seq", "Mapping",
            "EnumCodec", "RecordCodec", "VariantCodec", "variant", "JSON", "JsonValue", "wire", "record", "codec_of", "encode", "decode"]


# ---- compiled readers -----------------------------------------------------------
#
# decode() reads through a reader generated once per type: straight-line code
# over the bytes at integer offsets, with the record and enumeration reads of
# nested types inlined, instead of one method call per field. A compiled reader
# only ever accepts bytes the codecs above accept, and gives the same values;
# on anything it does not accept it gives up, and decode() reads the bytes
# again with the codecs above, which raise the error that describes the fault.


class _Malformed(Exception):
    """A compiled reader met bytes it does not accept."""


# The texts a generated reader has decoded in the result it reads, by their
# bytes (emptied when the result is read).
_texts: dict[bytes, str] = {}

# What decode() appends to the bytes a generated reader reads.
_PAD = bytes(8)


def _read_json(data: bytes, pos: int, _i32=_I32.unpack_from, _i64=_I64.unpack_from,
               _f64=_F64.unpack_from, _ii=_II.unpack_from, _u8=_U8.unpack_from) -> tuple[JsonValue, int]:
    size = len(data)
    stack: list[list] = []
    while True:
        kind = _i32(data, pos)[0]
        pos += 4
        if kind == _JSON_STRING:
            n = _i32(data, pos)[0]
            pos += 4
            end = pos + n
            if n < 0 or end > size:
                raise _Malformed
            value: object = data[pos:end].decode("utf-8")
            pos = end
        elif kind == _JSON_INT:
            value = _i64(data, pos)[0]
            pos += 8
        elif kind == _JSON_BOOL:
            b = _u8(data, pos)[0]
            pos += 1
            if b > 1:
                raise _Malformed
            value = b == 1
        elif kind == _JSON_NULL:
            value = None
        elif kind == _JSON_FLOAT:
            value = _f64(data, pos)[0]
            pos += 8
        elif kind == _JSON_ARRAY or kind == _JSON_OBJECT:
            n = _i32(data, pos)[0]
            pos += 4
            if n < 0:
                raise _Malformed
            if kind == _JSON_ARRAY:
                if n:
                    # The strings at the start of the array in one loop (lists
                    # of names are the usual arrays of a report); a text met
                    # before in the result is the same str object. The kind
                    # and count are read together: the data is padded.
                    items: list = []
                    add = items.append
                    while n:
                        k, m = _ii(data, pos)
                        if k != _JSON_STRING:
                            break
                        end = pos + 8 + m
                        if m < 0 or end > size:
                            raise _Malformed
                        raw = data[pos + 8:end]
                        text = _texts.get(raw)
                        if text is None:
                            text = _texts[raw] = raw.decode("utf-8")
                        add(text)
                        pos = end
                        n -= 1
                    if n:
                        stack.append([items, n, None])
                        continue
                    value = items
                else:
                    value = []
            else:
                if n:
                    k = _i32(data, pos)[0]
                    pos += 4
                    end = pos + k
                    if k < 0 or end > size:
                        raise _Malformed
                    stack.append([{}, n, data[pos:end].decode("utf-8")])
                    pos = end
                    continue
                value = {}
        else:
            raise _Malformed
        while stack:
            top = stack[-1]
            container = top[0]
            if top[2] is None:
                container.append(value)
            else:
                container[top[2]] = value
            top[1] -= 1
            if top[1]:
                if top[2] is not None:
                    k = _i32(data, pos)[0]
                    pos += 4
                    end = pos + k
                    if k < 0 or end > size:
                        raise _Malformed
                    top[2] = data[pos:end].decode("utf-8")
                    pos = end
                break
            value = container
            stack.pop()
        else:
            return value, pos


def _read_with_codec(codec: Codec) -> Callable[[bytes, int], tuple[object, int]]:
    """A compiled-reader interface over a codec the compiler does not know."""

    def read(data: bytes, pos: int) -> tuple[object, int]:
        r = WireReader(data)
        r._pos = pos
        value = codec.read(r)
        return value, r._pos

    return read


_FIXED = {}  # primitive codec -> (unpacker, size); filled below


class _Compiler:
    """Generates the reader functions of a codec and the codecs inside it."""

    def __init__(self, in_place: bool = False) -> None:
        self.env: dict[str, object] = {"_Malformed": _Malformed, "_i32": _I32.unpack_from, "_read_json": _read_json,
                                       "_new": object.__new__, "_bi": _BI.unpack_from, "_texts": _texts,
                                       "_u8": _U8.unpack_from}
        # A byte is data[pos] in bytes; an item of a char array is bytes.
        self.byte = "_u8(data, pos)[0]" if in_place else "data[pos]"
        self.names: dict[int, str] = {}  # id(codec) -> its reader function's name
        # The generated functions: they take the result's shared texts read so far.
        self.compiled: set[str] = set()
        self.pending: list[tuple[str, Codec]] = []
        self.keep: list[object] = []  # codecs named here stay alive, so their ids stay unique
        self.counter = 0

    def fresh(self, prefix: str) -> str:
        self.counter += 1
        return f"{prefix}{self.counter}"

    def constant(self, value: object, prefix: str = "_k") -> str:
        name = self.fresh(prefix)
        self.env[name] = value
        return name

    def function(self, codec: Codec) -> str:
        """The name of the reader function (data, pos) -> (value, pos) of a codec."""
        name = self.names.get(id(codec))
        if name is None:
            name = self.fresh("_read")
            self.names[id(codec)] = name
            self.keep.append(codec)
            if isinstance(codec, (RecordCodec, VariantCodec, Seq, Mapping, Opt, EnumCodec, _Primitive)):
                self.pending.append((name, codec))
                self.compiled.add(name)
            elif isinstance(codec, JsonCodec):
                self.env[name] = _read_json
            else:
                self.env[name] = _read_with_codec(codec)
        return name

    def build(self, codec: Codec) -> Callable[[bytes, int], tuple[object, int]]:
        root = self.function(codec)
        source: list[str] = []
        while self.pending:
            name, c = self.pending.pop()
            lines: list[str] = []
            self.emit(c, "value", lines, 1, [c])
            source.append(f"def {name}(data, pos, sh):\n    size = len(data) - {len(_PAD)}\n" + "".join(lines) +
                          "    return value, pos\n")
        exec(compile("\n".join(source), "<stackvet wire readers>", "exec"), self.env)
        read = self.env[root]
        if root not in self.compiled:
            return read
        return lambda data, pos: read(data, pos, [])

    def emit(self, codec: Codec, var: str, out: list[str], depth: int, inlining: list[Codec]) -> None:
        """Appends the lines that read one value of `codec` at `pos` into `var`."""
        pad = "    " * depth
        if isinstance(codec, _Primitive):
            if codec is SHARED_TEXT:
                # A shared text named again: out of range is an IndexError,
                # which sends the result to the checking reader.
                n, end = self.fresh("n"), self.fresh("e")
                out.append(f"{pad}{n}, = _i32(data, pos)\n{pad}pos += 4\n{pad}if {n} < 0:\n{pad}    {var} = sh[~{n}]\n"
                           f"{pad}else:\n{pad}    {end} = pos + {n}\n{pad}    if not pos <= {end} <= size:\n"
                           f"{pad}        raise _Malformed\n{pad}    {var} = data[pos:{end}].decode()\n"
                           f"{pad}    sh.append({var})\n{pad}    pos = {end}\n")
            elif codec is TEXT or codec is BYTES:
                n, end = self.fresh("n"), self.fresh("e")
                out.append(f"{pad}{n}, = _i32(data, pos)\n{pad}pos += 4\n{pad}{end} = pos + {n}\n"
                           f"{pad}if not pos <= {end} <= size:\n{pad}    raise _Malformed\n")
                piece = f"data[pos:{end}]"
                out.append(self.text_lines(var, piece, pad) if codec is TEXT else f"{pad}{var} = {piece}\n")
                out.append(f"{pad}pos = {end}\n")
            elif codec is BOOL:
                b = self.fresh("b")
                out.append(f"{pad}{b} = {self.byte}\n{pad}pos += 1\n{pad}if {b} > 1:\n{pad}    raise _Malformed\n"
                           f"{pad}{var} = {b} == 1\n")
            elif codec in _FIXED:
                unpack, size = _FIXED[codec]
                out.append(f"{pad}{var}, = {self.constant(unpack.plain, '_u')}(data, pos)\n{pad}pos += {size}\n")
            else:
                out.append(f"{pad}{var}, pos = {self.function_of_other(codec)}(data, pos)\n")
        elif isinstance(codec, Opt) and (codec.inner is TEXT or codec.inner is BYTES or codec.inner in _FIXED):
            # The tag and the count or value after it in one read (the bytes
            # are there: the data is padded).
            b, v = self.fresh("b"), self.fresh("v")
            if codec.inner in _FIXED:
                unpack, size = _FIXED[codec.inner]
                out.append(f"{pad}{b}, {v} = {self.constant(unpack.tagged, '_t')}(data, pos)\n{pad}if {b} == 1:\n"
                           f"{pad}    {var} = {v}\n{pad}    pos += {size + 1}\n")
            else:
                end = self.fresh("e")
                piece = f"data[pos + 5:{end}]"
                out.append(f"{pad}{b}, {v} = _bi(data, pos)\n{pad}if {b} == 1:\n{pad}    {end} = pos + 5 + {v}\n"
                           f"{pad}    if not pos + 5 <= {end} <= size:\n{pad}        raise _Malformed\n")
                out.append(self.text_lines(var, piece, pad + "    ") if codec.inner is TEXT else
                           f"{pad}    {var} = {piece}\n")
                out.append(f"{pad}    pos = {end}\n")
            out.append(f"{pad}elif {b}:\n{pad}    raise _Malformed\n{pad}else:\n{pad}    {var} = None\n"
                       f"{pad}    pos += 1\n")
        elif isinstance(codec, Opt):
            b = self.fresh("b")
            out.append(f"{pad}{b} = {self.byte}\n{pad}pos += 1\n{pad}if {b} == 1:\n")
            self.emit(codec.inner, var, out, depth + 1, inlining)
            out.append(f"{pad}elif {b}:\n{pad}    raise _Malformed\n{pad}else:\n{pad}    {var} = None\n")
        elif isinstance(codec, EnumCodec):
            i, table = self.fresh("i"), self.constant({m.value: m for m in codec.cls}, "_enum")
            out.append(f"{pad}{i} = _i32(data, pos)[0]\n{pad}pos += 4\n{pad}{var} = {table}.get({i})\n"
                       f"{pad}if {var} is None:\n{pad}    raise _Malformed\n")
        elif isinstance(codec, (Seq, Mapping)):
            n, item = self.fresh("n"), self.fresh("v")
            out.append(f"{pad}{n} = _i32(data, pos)[0]\n{pad}pos += 4\n{pad}if {n} < 0:\n{pad}    raise _Malformed\n")
            if isinstance(codec, Seq):
                add = self.fresh("add")
                out.append(f"{pad}{var} = []\n{pad}{add} = {var}.append\n{pad}for _ in range({n}):\n")
                self.emit_item(codec.item, item, out, depth + 1, inlining)
                out.append(f"{pad}    {add}({item})\n")
            else:
                key = self.fresh("k")
                out.append(f"{pad}{var} = {{}}\n{pad}for _ in range({n}):\n")
                self.emit(TEXT, key, out, depth + 1, inlining)
                self.emit_item(codec.value, item, out, depth + 1, inlining)
                out.append(f"{pad}    {var}[{key}] = {item}\n")
        elif isinstance(codec, RecordCodec):
            values = [self.fresh("f") for _ in codec.fields]
            fields = [field for _, field in codec.fields]
            i = 0
            while i < len(fields):
                # A run of lists and maps (records list what they found in
                # many of them, most often nothing): when every count is 0,
                # one comparison makes them all empty.
                j = i
                while j < len(fields) and isinstance(fields[j], (Seq, Mapping)):
                    j += 1
                if j == i:
                    j = self.emit_named_or_absent_run(fields, values, i, out, depth, inlining)
                    if j > i:
                        i = j
                        continue
                    j = i
                if j - i >= 2:
                    zeros = self.constant(bytes(4 * (j - i)), "_z")
                    out.append(f"{pad}if data[pos:pos + {4 * (j - i)}] == {zeros}:\n")
                    for field, value in zip(fields[i:j], values[i:j]):
                        out.append(f"{pad}    {value} = {'[]' if isinstance(field, Seq) else '{}'}\n")
                    out.append(f"{pad}    pos += {4 * (j - i)}\n{pad}else:\n")
                    for field, value in zip(fields[i:j], values[i:j]):
                        self.emit_item(field, value, out, depth + 1, inlining)
                    i = j
                    continue
                self.emit_item(fields[i], values[i], out, depth, inlining)
                i += 1
            # The object is made without its constructor and its slots are
            # filled in place (through the slots' own setters for a frozen
            # record, whose assignment refuses).
            out.append(f"{pad}{var} = _new({self.constant(codec.cls, '_cls')})\n")
            if codec.cls._frozen:
                for setter, value in zip(codec.cls._setters, values):
                    out.append(f"{pad}{self.constant(setter, '_set')}({var}, {value})\n")
            else:
                for (name, _), value in zip(codec.fields, values):
                    out.append(f"{pad}{var}.{name} = {value}\n")
        elif isinstance(codec, VariantCodec):
            i = self.fresh("i")
            variants = codec.base._variants
            out.append(f"{pad}{i} = _i32(data, pos)[0]\n{pad}pos += 4\n")
            for index, cls in enumerate(variants, 1):
                out.append(f"{pad}{'if' if index == 1 else 'elif'} {i} == {index}:\n")
                self.emit_item(cls._wire, var, out, depth + 1, inlining)
            out.append(f"{pad}{'else' if variants else 'if True'}:\n{pad}    raise _Malformed\n")
        elif isinstance(codec, JsonCodec):
            out.append(f"{pad}{var}, pos = _read_json(data, pos)\n")
        else:
            out.append(f"{pad}{var}, pos = {self.call(self.function(codec))}\n")

    def emit_named_or_absent_run(self, fields: list[Codec], values: list[str], i: int, out: list[str], depth: int,
                                 inlining: list[Codec]) -> int:
        """Emits the reading of a run of shared texts and optional values from
        field `i` on, when there is one with a shared text (returns where it
        ends, else `i`): the texts named again and the values absent are read
        with one unpack, which is the common case (reference records name the
        same resources and paths again and again); otherwise each field the
        usual way. The run's bytes are never fewer than the unpack reads."""
        kinds = []
        j = i
        while j < len(fields) and (fields[j] is SHARED_TEXT or isinstance(fields[j], Opt)):
            kinds.append("i" if fields[j] is SHARED_TEXT else "B")
            j += 1
        if j - i < 2 or "i" not in kinds:
            return i
        pad = "    " * depth
        layout = struct.Struct(">" + "".join(kinds))
        unpack = self.constant(layout.unpack_from, "_run")
        raw = [self.fresh("x") for _ in kinds]
        out.append(f"{pad}{', '.join(raw)}, = {unpack}(data, pos)\n")
        tests = [f"{x} < 0" if kind == "i" else f"not {x}" for x, kind in zip(raw, kinds)]
        out.append(f"{pad}if {' and '.join(tests)}:\n")
        for x, kind, value in zip(raw, kinds, values[i:j]):
            out.append(f"{pad}    {value} = {'sh[~' + x + ']' if kind == 'i' else 'None'}\n")
        out.append(f"{pad}    pos += {layout.size}\n{pad}else:\n")
        for field, value in zip(fields[i:j], values[i:j]):
            self.emit_item(field, value, out, depth + 1, inlining)
        return j

    def call(self, name: str) -> str:
        """The call of a reader function at `pos`."""
        return f"{name}(data, pos, sh)" if name in self.compiled else f"{name}(data, pos)"

    def text_lines(self, var: str, piece: str, pad: str) -> str:
        """The lines that decode the text `piece` into `var`: a text met
        before in the same result is the same str object (a large report
        repeats its rule ids, messages, paths and descriptions)."""
        raw = self.fresh("r")
        return (f"{pad}{raw} = {piece}\n{pad}{var} = _texts.get({raw})\n{pad}if {var} is None:\n"
                f"{pad}    {var} = _texts[{raw}] = {raw}.decode()\n")

    def emit_item(self, codec: Codec, var: str, out: list[str], depth: int, inlining: list[Codec]) -> None:
        """Like emit, but reads a type already being inlined through its own function."""
        if any(codec is c for c in inlining) or len(inlining) > 8:
            out.append(f"{'    ' * depth}{var}, pos = {self.call(self.function(codec))}\n")
        else:
            inlining.append(codec)
            self.emit(codec, var, out, depth, inlining)
            inlining.pop()

    def function_of_other(self, codec: Codec) -> str:
        name = self.names.get(id(codec))
        if name is None:
            name = self.fresh("_read")
            self.names[id(codec)] = name
            self.keep.append(codec)
            self.env[name] = _read_with_codec(codec)
        return name


class _Fixed:
    """The reader of a fixed-size number, and of a tag byte followed by one."""

    def __init__(self, fmt: str) -> None:
        self.plain = struct.Struct(">" + fmt).unpack_from
        self.tagged = struct.Struct(">B" + fmt).unpack_from


_BI = struct.Struct(">Bi")
_FIXED.update({codec: (_Fixed(fmt), size) for codec, fmt, size in
               ((U32, "I", 4), (U64, "Q", 8), (I64, "q", 8), (F64, "d", 8))})
