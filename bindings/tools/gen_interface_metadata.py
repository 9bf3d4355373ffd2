#!/usr/bin/env python3
"""Writes bindings/src/exports/metadata.cc: the interface metadata items that
describe every object, callable, record, enumeration, error type and custom
type of the exported interface, each as one byte string under its own
META_* data symbol.

Field lists, field types, field order and host defaults come from the record
classes of the Python package (python/stackvet), whose codecs are what the
wire tests check against the library; module paths, enumeration variant
names that differ from the package's, and documentation texts come from
interface.json beside this script.

    python3 bindings/tools/gen_interface_metadata.py          # rewrite metadata.cc
    python3 bindings/tools/gen_interface_metadata.py --check  # fail if it is stale
"""

import dataclasses
import enum
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "python"))

import stackvet  # noqa: E402
from stackvet import _wire  # noqa: E402
from stackvet import model as _model  # noqa: E402

OUTPUT = os.path.join(ROOT, "bindings", "src", "exports", "metadata.cc")
NAMESPACES = ("hostlink", "validation_engine", "schema_validator", "data_source", "diagnostics", "rules",
              "template_model")

# Type codes and item codes of the encoding.
T_U8, T_U32, T_U64, T_I64, T_F64, T_BOOL, T_TEXT = 0, 2, 3, 7, 9, 10, 11
T_OPTIONAL, T_RECORD, T_ENUM, T_OBJECT, T_LIST, T_MAP, T_CUSTOM, T_RESULT = 12, 13, 14, 16, 17, 18, 22, 23
I_FUNCTION, I_METHOD, I_RECORD, I_ENUM, I_OBJECT, I_NAMESPACE, I_CONSTRUCTOR, I_CUSTOM = 0, 1, 2, 3, 4, 6, 7, 15

# Variants whose exported name differs from the library's own.
SECOND_NAMES = {("ResolvedValue", "ListValue"): "List", ("ResolvedValue", "EnumValue"): "Enum"}
# Enumerations whose variants carry an explicit discriminant.
DISCRIMINANTS = {"Severity": 0}

OBJECTS = ("PyCelEngine", "PyCompositeEngine", "PyRegoEngine", "PySchemaValidator", "PySemanticModel")
ENGINES = ("PyCelEngine", "PyCompositeEngine", "PyRegoEngine")


class Items:
    def __init__(self, interface):
        self.types = interface["types"]

    def module(self, name):
        return self.types[name]["module"]

    def doc(self, name):
        return self.types[name].get("doc", "")

    def member_doc(self, type_name, member):
        return self.types[type_name].get("member_docs", {}).get(member, "")


def name_bytes(text):
    data = text.encode("utf-8")
    if len(data) > 255:
        raise ValueError(f"name too long: {text}")
    return bytes([len(data)]) + data


def doc_bytes(text):
    data = text.encode("utf-8")
    return len(data).to_bytes(2, "little") + data


def camel(upper_snake):
    return "".join(part.capitalize() for part in upper_snake.split("_"))


# ---- type descriptors ---------------------------------------------------------

PRIMITIVES = {id(_wire.U32): bytes([T_U32]), id(_wire.U64): bytes([T_U64]), id(_wire.I64): bytes([T_I64]),
              id(_wire.F64): bytes([T_F64]), id(_wire.BOOL): bytes([T_BOOL]), id(_wire.TEXT): bytes([T_TEXT]),
              id(_wire.SHARED_TEXT): bytes([T_TEXT]),  # a text of the interface, repeats written once
              id(_wire.BYTES): bytes([T_LIST, T_U8])}


def json_value_type(items):
    return (bytes([T_CUSTOM]) + name_bytes(items.module("JsonValue")) + name_bytes("JsonValue") +
            bytes([T_ENUM]) + name_bytes(items.module("JsonValueEnum")) + name_bytes("JsonValueEnum"))


def named(code, items, name):
    return bytes([code]) + name_bytes(items.module(name)) + name_bytes(name)


def type_of(items, codec):
    if id(codec) in PRIMITIVES:
        return PRIMITIVES[id(codec)]
    if isinstance(codec, _wire.Opt):
        return bytes([T_OPTIONAL]) + type_of(items, codec.inner)
    if isinstance(codec, _wire.Seq):
        return bytes([T_LIST]) + type_of(items, codec.item)
    if isinstance(codec, _wire.Mapping):
        return bytes([T_MAP, T_TEXT]) + type_of(items, codec.value)
    if isinstance(codec, _wire.EnumCodec):
        return named(T_ENUM, items, codec.cls.__name__)
    if isinstance(codec, _wire.RecordCodec):
        return named(T_RECORD, items, codec.cls.__name__)
    if isinstance(codec, _wire.VariantCodec):
        return named(T_ENUM, items, codec.base.__name__)
    if codec is _model.RESOLVED_VALUE:
        return named(T_ENUM, items, "ResolvedValue")
    if codec is _wire.JSON:
        return json_value_type(items)
    raise TypeError(f"no type descriptor for {codec!r}")


# ---- records and enumerations -------------------------------------------------


def field_bytes(items, type_name, f):
    has_default = f.default is not dataclasses.MISSING or f.default_factory is not dataclasses.MISSING
    return (name_bytes(f.name) + b"\x00" + type_of(items, f.metadata["wire"]) +
            (b"\x01\x00" if has_default else b"\x00") + doc_bytes(items.member_doc(type_name, f.name)))


def fields_bytes(items, type_name, cls):
    fields = dataclasses.fields(cls)
    return bytes([len(fields)]) + b"".join(field_bytes(items, type_name, f) for f in fields)


def record_item(items, cls, name=None):
    name = name or cls.__name__
    return (bytes([I_RECORD]) + name_bytes(items.module(name)) + name_bytes(name) + b"\x00" +
            fields_bytes(items, name, cls) + doc_bytes(items.doc(name)))


def variant_bytes(items, type_name, name, fields, index):
    second = SECOND_NAMES.get((type_name, name))
    out = name_bytes(name) + (b"\x01" + name_bytes(second) if second else b"\x00")
    if type_name in DISCRIMINANTS:
        out += b"\x01\x01" + name_bytes(str(DISCRIMINANTS[type_name] + index))
    else:
        out += b"\x00"
    return out + fields + doc_bytes(items.member_doc(type_name, name))


def enum_item(items, name, variants, shape=0):
    """`variants`: (name, encoded field count and fields) in wire order."""
    body = b"".join(variant_bytes(items, name, v, fields, i) for i, (v, fields) in enumerate(variants))
    return (bytes([I_ENUM]) + name_bytes(items.module(name)) + name_bytes(name) + b"\x00" + bytes([shape]) +
            b"\x00" + bytes([len(variants)]) + body + b"\x00" + doc_bytes(items.doc(name)))


def plain_enum_variants(cls):
    return [(camel(member.name), b"\x00") for member in cls]


def data_enum_variants(items, base):
    return [(camel(v.__name__), fields_bytes(items, base.__name__, v)) for v in base._variants]


def json_value_enum_variants(items):
    # Its own variants nest JsonValueEnum itself, not the custom type.
    self_type = named(T_ENUM, items, "JsonValueEnum")

    def one(name, type_bytes):
        return b"\x01" + name_bytes(name) + b"\x00" + type_bytes + b"\x00" + doc_bytes("")

    return [("Null", b"\x00"), ("Bool", one("value", bytes([T_BOOL]))), ("Int", one("value", bytes([T_I64]))),
            ("Float", one("value", bytes([T_F64]))), ("String", one("value", bytes([T_TEXT]))),
            ("Array", one("items", bytes([T_LIST]) + self_type)),
            ("Object", one("entries", bytes([T_MAP, T_TEXT]) + self_type))]


# ---- objects and callables ----------------------------------------------------

def result_of(items, success):
    return bytes([T_RESULT]) + success + named(T_ENUM, items, "ValidationError")


def callable_item(code, names, args, returns):
    out = bytes([code]) + b"".join(name_bytes(n) for n in names) + b"\x00\x00" + bytes([len(args)])
    for arg_name, arg_type, by_reference in args:
        out += name_bytes(arg_name) + arg_type + bytes([1 if by_reference else 0]) + b"\x00"
    return out + returns + doc_bytes("")


def hostlink_items(items):
    rec = lambda n: named(T_RECORD, items, n)  # noqa: E731
    obj = lambda n: bytes([T_OBJECT]) + name_bytes("hostlink") + name_bytes(n)  # noqa: E731
    byte_sequence = bytes([T_LIST, T_U8])
    text = bytes([T_TEXT])
    out = []
    for o in OBJECTS:
        out.append((f"INTERFACE_{o.upper()}", bytes([I_OBJECT]) + name_bytes("hostlink") + name_bytes(o) + b"\x00" +
                    doc_bytes("")))
    constructors = {"PyCelEngine": ("new", "config", rec("EngineConfig")),
                    "PyCompositeEngine": ("new", "config", rec("CompositeEngineConfig")),
                    "PyRegoEngine": ("new", "config", rec("EngineConfig")),
                    "PySchemaValidator": ("new", "config", rec("SchemaValidatorConfig")),
                    "PySemanticModel": ("parse", "template", byte_sequence)}
    for o, (name, arg, arg_type) in constructors.items():
        out.append((f"CONSTRUCTOR_{o.upper()}_{name.upper()}",
                    callable_item(I_CONSTRUCTOR, ("hostlink", o, name), [(arg, arg_type, False)],
                                  result_of(items, obj(o)))))
    methods = []
    for o in ENGINES:
        methods += [(o, "engine_name", [], text),
                    (o, "list_rules", [], result_of(items, bytes([T_LIST]) + rec("RuleInfo"))),
                    (o, "validate_aws_cli_command", [("request", rec("AwsCliCommandContext"), False)],
                     result_of(items, rec("AwsCliCommandValidation"))),
                    (o, "validate_template", [("template", byte_sequence, False), ("config", rec("ValidateConfig"), False),
                                              ("file_path", text, False)],
                     result_of(items, rec("ValidationReport")))]
    opt = lambda t: bytes([T_OPTIONAL]) + t  # noqa: E731
    methods += [
        ("PySchemaValidator", "list_rules", [], result_of(items, bytes([T_LIST]) + rec("RuleInfo"))),
        ("PySchemaValidator", "schema_count", [], bytes([T_U32])),
        ("PySchemaValidator", "validate", [("model", obj("PySemanticModel"), True), ("region", opt(text), False)],
         result_of(items, rec("PySchemaValidationResult"))),
        ("PySemanticModel", "conditions", [], result_of(items, bytes([T_LIST, T_TEXT]))),
        ("PySemanticModel", "description", [], opt(text)),
        ("PySemanticModel", "format_version", [], opt(text)),
        ("PySemanticModel", "outputs", [], result_of(items, bytes([T_MAP, T_TEXT]) + rec("ResolvedOutput"))),
        ("PySemanticModel", "parameters", [], result_of(items, bytes([T_MAP, T_TEXT]) + rec("ParameterInfo"))),
        ("PySemanticModel", "resources", [], result_of(items, bytes([T_MAP, T_TEXT]) + rec("ResolvedResource"))),
        ("PySemanticModel", "source_location", [("path", text, False)], result_of(items, opt(rec("SourceSpan")))),
        ("PySemanticModel", "to_diagnostic_model", [], result_of(items, rec("DiagnosticModel"))),
        ("PySemanticModel", "transforms", [], result_of(items, bytes([T_LIST, T_TEXT]))),
    ]
    for o, name, args, returns in methods:
        out.append((f"METHOD_{o.upper()}_{name.upper()}",
                    callable_item(I_METHOD, ("hostlink", o, name), args, returns)))
    out.append(("FUNC_VERSION", callable_item(I_FUNCTION, ("hostlink", "version"), [], text)))
    return out


def type_classes():
    """Every record and plain enumeration class of the package, by name."""
    found = {}
    for module in (stackvet.config, stackvet.report, stackvet.model, stackvet.diagnostic_model, stackvet.aws_cli):
        for name in module.__all__:
            cls = getattr(module, name)
            if isinstance(cls, type):
                found[name] = cls
    return found


def all_items(items):
    """(namespace, symbol suffix, bytes) of every item."""
    out = [(ns, f"NAMESPACE_{ns.upper()}", bytes([I_NAMESPACE]) + name_bytes(ns) + name_bytes(ns)) for ns in NAMESPACES]
    out += [("hostlink", suffix, data) for suffix, data in hostlink_items(items)]
    classes = type_classes()
    for name in sorted(items.types):
        kind = items.types[name]["kind"]
        ns = items.module(name).split("::")[0]
        if kind == "record":
            data, word = record_item(items, classes[name]), "RECORD"
        elif kind == "error":
            msg = b"\x01" + name_bytes("msg") + b"\x00" + bytes([T_TEXT]) + b"\x00" + doc_bytes("")
            data, word = enum_item(items, name, [("Engine", msg)], shape=1), "ERROR"
        elif kind == "custom":
            data = (bytes([I_CUSTOM]) + name_bytes(items.module(name)) + name_bytes(name) +
                    named(T_ENUM, items, "JsonValueEnum") + doc_bytes(items.doc(name)))
            word = "CUSTOM_TYPE"
        elif name == "JsonValueEnum":
            data, word = enum_item(items, name, json_value_enum_variants(items)), "ENUM"
        elif name == "ResolvedValue":
            data, word = enum_item(items, name, data_enum_variants(items, _model.ResolvedValue)), "ENUM"
        elif isinstance(classes.get(name), type) and issubclass(classes[name], enum.IntEnum):
            data, word = enum_item(items, name, plain_enum_variants(classes[name])), "ENUM"
        else:
            data, word = enum_item(items, name, data_enum_variants(items, classes[name])), "ENUM"
        out.append((ns, f"{word}_{name.upper()}", data))
    return out


def symbol(ns, suffix):
    if suffix.startswith("NAMESPACE_"):
        return f"META_{suffix}"
    return f"META_{ns.upper()}_{suffix}"


def render(entries):
    lines = ["// Generated by bindings/tools/gen_interface_metadata.py; do not edit.",
             "// The interface metadata items: one byte string per object, callable,",
             "// record, enumeration, error type and custom type of the exported",
             "// interface, for binding generators. Nothing in the library reads them.",
             '#include "bindings/src/exports/export.h"', "",
             "// NOLINTBEGIN", "extern \"C\" {", ""]
    for ns, suffix, data in entries:
        name = symbol(ns, suffix)
        body = ", ".join(str(b) for b in data)
        lines.append(f"__attribute__((visibility(\"default\"))) extern const unsigned char {name}[{len(data)}];")
        lines.append(f"const unsigned char {name}[{len(data)}] = {{{body}}};")
    lines += ["", "}  // extern \"C\"", "// NOLINTEND", ""]
    return "\n".join(lines)


def main():
    with open(os.path.join(HERE, "interface.json"), encoding="utf-8") as f:
        items = Items(json.load(f))
    text = render(all_items(items))
    if "--check" in sys.argv[1:]:
        with open(OUTPUT, encoding="utf-8") as f:
            if f.read() != text:
                sys.exit(f"{OUTPUT} is stale: run {sys.argv[0]}")
        return
    with open(OUTPUT, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
