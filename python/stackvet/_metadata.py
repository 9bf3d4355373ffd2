"""The interface metadata the library exports, and the docstrings taken from it.

Every object, callable, record, enumeration, error type and custom type of
the interface is described by one byte string under its own data symbol
(META_HOSTLINK_METHOD_PYCELENGINE_VALIDATE_TEMPLATE, META_RULES_RECORD_RULEINFO,
...). :func:`read_item` decodes one; :func:`type_docs` and :func:`object_docstring`
give the texts of the package's classes from their items (read when a
class's ``__doc__`` is first asked for), :func:`method_docstrings` the
signatures the methods' own texts repeat.
"""

from __future__ import annotations

import ctypes
import dataclasses
import enum
import inspect
from typing import Any, Dict, List, Optional, Tuple

from ._library import Library

__all__ = ["Item", "Member", "TypeRef", "read_item", "find_type_item", "type_docs", "object_docstring",
           "method_docstrings", "NAMESPACES"]

NAMESPACES = ("hostlink", "validation_engine", "schema_validator", "data_source", "diagnostics", "rules",
              "template_model")

_PRIMITIVES = {0: "u8", 2: "u32", 3: "u64", 7: "i64", 9: "f64", 10: "bool", 11: "text"}
_KINDS = {0: "function", 1: "method", 2: "record", 3: "enumeration", 4: "object", 6: "namespace",
          7: "constructor", 15: "custom type"}


@dataclasses.dataclass
class TypeRef:
    """A type descriptor: `code`, and the module path and name of a named type,
    or its inner types (`args`)."""
    code: int
    module: Optional[str] = None
    name: Optional[str] = None
    args: Tuple["TypeRef", ...] = ()

    def python(self) -> str:
        """The type as the package spells it."""
        c = self.code
        if c in (2, 3, 7):
            return "int"
        if c == 9:
            return "float"
        if c == 10:
            return "bool"
        if c == 11:
            return "str"
        if c == 12:
            return f"Optional[{self.args[0].python()}]"
        if c == 17:
            return "bytes" if self.args[0].code == 0 else f"List[{self.args[0].python()}]"
        if c == 18:
            return f"Dict[{self.args[0].python()}, {self.args[1].python()}]"
        if c == 16:
            return _python_object_name(self.name or "")
        if c == 22:
            return "JsonValue"
        if c == 23:
            return self.args[0].python()
        return self.name or _PRIMITIVES.get(c, "?")


@dataclasses.dataclass
class Member:
    """A field, variant or argument."""
    name: str
    type: Optional[TypeRef] = None
    doc: str = ""
    second_name: Optional[str] = None
    discriminant: Optional[str] = None
    has_default: bool = False
    by_reference: bool = False
    fields: List["Member"] = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class Item:
    kind: str
    module: str
    name: str
    object: Optional[str] = None
    doc: str = ""
    shape: Optional[int] = None
    members: List[Member] = dataclasses.field(default_factory=list)
    returns: Optional[TypeRef] = None
    carried_as: Optional[TypeRef] = None
    size: int = 0


# How far an item may reach from its symbol's address. Only the bytes the
# encoding asks for are ever read; the window is a view, not a copy.
_WINDOW = ctypes.c_char * (1 << 24)


class _Cursor:
    """Reads an item from its symbol's address; the encoding says where it ends."""

    def __init__(self, address: int) -> None:
        self._view = memoryview(_WINDOW.from_address(address)).cast("B")
        self.pos = 0

    def take(self, n: int) -> bytes:
        data = self._view[self.pos:self.pos + n].tobytes()
        self.pos += n
        return data

    def byte(self) -> int:
        value = self._view[self.pos]
        self.pos += 1
        return value

    def name(self) -> str:
        return self.take(self.byte()).decode("utf-8")

    def doc(self) -> str:
        n = int.from_bytes(self.take(2), "little")
        return self.take(n).decode("utf-8")

    def type(self) -> TypeRef:
        code = self.byte()
        if code in (12, 17):
            return TypeRef(code, args=(self.type(),))
        if code in (18, 23):
            return TypeRef(code, args=(self.type(), self.type()))
        if code in (13, 14, 16):
            return TypeRef(code, self.name(), self.name())
        if code == 22:
            module, name = self.name(), self.name()
            return TypeRef(code, module, name, (self.type(),))
        if code not in _PRIMITIVES:
            raise ValueError(f"unknown type code {code}")
        return TypeRef(code)

    def default(self) -> bool:
        if self.byte() == 0:
            return False
        self.byte()  # the kind: the type's own default
        return True

    def field(self) -> Member:
        name = self.name()
        second = self.name() if self.byte() else None
        t = self.type()
        has_default = self.default()
        return Member(name, t, self.doc(), second_name=second, has_default=has_default)

    def fields(self) -> List[Member]:
        return [self.field() for _ in range(self.byte())]

    def argument(self) -> Member:
        name = self.name()
        t = self.type()
        by_reference = self.byte() == 1
        has_default = self.default()
        return Member(name, t, by_reference=by_reference, has_default=has_default)

    def variant(self) -> Member:
        name = self.name()
        second = self.name() if self.byte() else None
        discriminant = None
        if self.byte():
            self.byte()  # literal kind: an integer as text
            discriminant = self.name()
        fields = self.fields()
        return Member(name, doc=self.doc(), second_name=second, discriminant=discriminant, fields=fields)


def _decode(address: int) -> Item:
    r = _Cursor(address)
    code = r.byte()
    kind = _KINDS.get(code)
    if kind is None:
        raise ValueError(f"unknown item code {code}")
    if kind == "namespace":
        package = r.name()
        item = Item(kind, package, r.name())
    elif kind in ("function", "method", "constructor"):
        module = r.name()
        obj = r.name() if kind != "function" else None
        name = r.name()
        r.take(2)
        args = [r.argument() for _ in range(r.byte())]
        returns = r.type()
        item = Item(kind, module, name, object=obj, members=args, returns=returns, doc=r.doc())
    elif kind == "record":
        module, name = r.name(), r.name()
        r.byte()
        fields = r.fields()
        item = Item(kind, module, name, members=fields, doc=r.doc())
    elif kind == "enumeration":
        module, name = r.name(), r.name()
        r.byte()
        shape = r.byte()
        r.byte()
        variants = [r.variant() for _ in range(r.byte())]
        r.byte()
        item = Item("error type" if shape == 1 else kind, module, name, shape=shape, members=variants, doc=r.doc())
    elif kind == "object":
        module, name = r.name(), r.name()
        r.byte()
        item = Item(kind, module, name, doc=r.doc())
    else:
        module, name = r.name(), r.name()
        carried = r.type()
        item = Item(kind, module, name, carried_as=carried, doc=r.doc())
    item.size = r.pos
    return item


def read_item(lib: Library, symbol: str) -> Optional[Item]:
    """The item exported under `symbol`, or None when the library has none."""
    try:
        address = ctypes.addressof(ctypes.c_uint8.in_dll(lib.dll, symbol))
    except ValueError:
        return None
    return _decode(address)


_TYPE_WORDS = ("RECORD", "ENUM", "ERROR", "CUSTOM_TYPE")


def find_type_item(lib: Library, name: str) -> Optional[Item]:
    """The record, enumeration, error or custom type item of a type name, in
    whichever namespace declares it."""
    for ns in NAMESPACES:
        for word in _TYPE_WORDS:
            item = read_item(lib, f"META_{ns.upper()}_{word}_{name.upper()}")
            if item is not None:
                return item
    return None


def _python_object_name(name: str) -> str:
    return name[2:] if name.startswith("Py") else name


def _indent(text: str, prefix: str) -> str:
    return "\n".join(prefix + line if line else line for line in text.splitlines())


def _camel(upper_snake: str) -> str:
    return "".join(part.capitalize() for part in upper_snake.split("_"))


def type_docstring(item: Item, fallback: Optional[str]) -> str:
    """The item's text (or `fallback` when it has none), then its fields or
    variants with their types and texts."""
    parts = [item.doc or (fallback or item.name)]
    if item.kind == "record":
        lines = []
        for f in item.members:
            lines.append(f"{f.name} ({f.type.python()}{', optional' if f.has_default else ''})")
            if f.doc:
                lines.append(_indent(f.doc, "    "))
        parts.append("Fields:\n" + _indent("\n".join(lines), "    "))
    elif item.members:
        lines = []
        for v in item.members:
            fields = ", ".join(f"{f.name}: {f.type.python()}" for f in v.fields)
            lines.append(v.name + (f"({fields})" if fields else ""))
            if v.doc:
                lines.append(_indent(v.doc, "    "))
        parts.append("Variants:\n" + _indent("\n".join(lines), "    "))
    return "\n\n".join(parts)


def callable_signature(item: Item) -> str:
    args = ", ".join(f"{a.name}: {a.type.python()}" for a in item.members)
    returns = item.returns.python() if item.returns else "None"
    text = f"{item.name}({args}) -> {returns}"
    if item.returns is not None and item.returns.code == 23:
        text += "\n\nRaises ValidationError when the operation fails."
    return text


def type_docs(lib: Library, cls: type, own: Optional[str]) -> Optional[Tuple[str, Dict[str, str]]]:
    """The text of a record or enumeration class (its item's text, or `own`
    when it has none, then its fields or variants) and the texts of an
    enumeration's members by name; None when the library has no item."""
    item = find_type_item(lib, cls.__name__)
    if item is None:
        return None
    text = type_docstring(item, inspect.cleandoc(own) if own else None)
    members: Dict[str, str] = {}
    if issubclass(cls, enum.IntEnum):
        docs = {v.name: v.doc for v in item.members}
        for member in cls:
            if docs.get(_camel(member.name)):
                members[member.name] = docs[_camel(member.name)]
    return text, members


_OBJECTS = {"CelEngine": "PyCelEngine", "RegoEngine": "PyRegoEngine", "CompositeEngine": "PyCompositeEngine",
            "SchemaValidator": "PySchemaValidator", "SemanticModel": "PySemanticModel"}


def object_docstring(lib: Library, cls: type, own: Optional[str]) -> str:
    """The text of an object class: its own summary (`own`), then the
    constructor and every method with the signature its item gives."""
    exported = _OBJECTS[cls.__name__]
    lines = []
    constructor = "parse" if exported == "PySemanticModel" else "new"
    item = read_item(lib, f"META_HOSTLINK_CONSTRUCTOR_{exported.upper()}_{constructor.upper()}")
    if item is not None:
        args = ", ".join(f"{a.name}: {a.type.python()}" for a in item.members)
        lines.append(f"{cls.__name__}({args}); raises ValidationError when it cannot be built")
    for name in sorted(dir(cls)):
        method = read_item(lib, f"META_HOSTLINK_METHOD_{exported.upper()}_{name.upper()}")
        if method is None or not callable(getattr(cls, name)):
            continue
        lines.append(callable_signature(method).split("\n")[0])
    summary = inspect.cleandoc(own or "")
    return (summary + "\n\n" if summary else "") + "Operations:\n" + _indent("\n".join(lines), "    ")


def method_docstrings(lib: Library, objects: Any) -> Dict[Tuple[str, str], str]:
    """The text every method of the object classes (attributes of `objects`,
    the module that defines them) and the function version() take from their
    items, by (class name, method name) and ("", "version")."""
    texts = {}
    for name, exported in _OBJECTS.items():
        cls = getattr(objects, name)
        for attr in sorted(dir(cls)):
            method = read_item(lib, f"META_HOSTLINK_METHOD_{exported.upper()}_{attr.upper()}")
            if method is not None and callable(getattr(cls, attr)):
                texts[(name, attr)] = callable_signature(method)
    version = read_item(lib, "META_HOSTLINK_FUNC_VERSION")
    if version is not None:
        texts[("", "version")] = callable_signature(version) + "\n\nThe library's version."
    return texts
