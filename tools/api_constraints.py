"""Value constraints of the AWS API definitions for the compiled schemas.

The registry schemas carry few value constraints on top-level properties,
while the API definitions carry them on the matching request members. For
every top-level property that a create-phase mapping of the operation catalog
reaches (or a Create<Type> operation of the type's own service), the API
member's constraints that the CloudFormation property lacks are added to the
property's schema: enumerations, numeric minimum and maximum, maximum length
and patterns (applied to the whole value, as the services apply them).

A false finding costs more than a missed one, so:

- an enumeration is added as one compared without letter case (some
  services accept "rtmps" for RTMPS; a typo such as "gp5" is still found);
- enumerations whose values change often are left out: by name (instance
  and node types, runtimes, engines and their versions, languages, platforms,
  security policies, versions, regions, ...), and every enumeration that is
  not the same in the older API definitions (it grew, shrank, or is new);
- a property that has its own enumeration, constant or pattern in the
  CloudFormation schema, that accepts more than one JSON type (a policy
  document given as text or object), that is a reference to a definition,
  or that a dedicated reference document checks (instance types, Lambda
  runtimes) gets nothing;
- minimum lengths are left out;
- where several API members map onto one property, the loosest constraint
  of each kind is taken (the union of enumerations, the widest bounds, a
  pattern only when every member has the same one), and a kind that one of
  them lacks is left out;
- patterns are kept only when they spell out their characters in ASCII
  classes: a pattern with a Unicode escape or property (\p{L}, \u0020),
  a wildcard ".", \s or \S, or a look-around reads differently in the
  services' regular-expression dialect and the library's (line breaks,
  surrogate pairs) and mostly only excludes control characters; and only
  patterns the library's pattern compiler accepts are kept.

The result is deterministic: types, properties and members are visited in
sorted order and every list is sorted.
"""

import re

import operation_catalog

# Enumerations whose values follow new offerings; matched against the member,
# shape and property names.
VOLATILE_ENUM_NAMES = re.compile(
    r"InstanceType|InstanceClass|NodeType|Runtime|Engine|Language|Locale|Platform|SecurityPolicy|SslPolicy|"
    r"TlsPolicy|Version|Region|AvailabilityZone|Family|Architecture|Model|Image|Browser|OperatingSystem|Os$|"
    r"Currency|Country|TimeZone|Timezone|Accelerator|Gpu|Compute|Capacity|Tier|Class",
    re.I)
# Properties a dedicated reference document checks: type -> properties.
REFERENCE_CHECKED = {
    "AWS::EC2::Instance": {"InstanceType"},
    "AWS::GameLift::Fleet": {"EC2InstanceType"},
    "AWS::Lambda::Function": {"Runtime"},
}
NUMERIC_SHAPES = ("integer", "long", "float", "double")
SCALAR_TYPES = ("string", "integer", "number")


def portable_pattern(pattern):
    """Whether an API pattern means the same to the services and the library
    (see the module text)."""
    if re.search(r"\\[pPuxsS]", pattern) or re.search(r"\(\?<?[=!]", pattern):
        return False
    outside_classes = re.sub(r"\[(?:\\.|[^\]\\])*\]", "C", re.sub(r"\\.", "E", pattern))
    return "." not in outside_classes


def eligible(schema, type_name, prop, raw_node):
    """The JSON type of a top-level property that may gain constraints, or None."""
    node = schema["properties"][prop]
    if prop in REFERENCE_CHECKED.get(type_name, ()) or "$ref" in raw_node or "ref_name" in node:
        return None
    t = node.get("type")
    if t not in SCALAR_TYPES:
        return None
    for key in ("enum", "enum_case_insensitive", "not_enum", "const", "pattern", "format",
                "all_of", "any_of", "one_of", "if_then_else"):
        if key in node:
            return None
    # Resource-level compositions and conditionals that name the property
    # constrain it elsewhere.
    for key in ("all_of", "any_of", "one_of"):
        for branch in schema.get(key, []):
            if prop in branch.get("properties", {}):
                return None
    return t


def member_constraints(model, member_ref):
    """The API constraints of one request member: (shape type, shape name,
    enum, min, max, pattern)."""
    shape_name = member_ref.get("shape", "")
    shape = model.shapes.get(shape_name, {})
    return shape.get("type"), shape_name, shape.get("enum"), shape.get("min"), shape.get("max"), \
        shape.get("pattern")


def enum_is_stable(old_models, service, shape_name, values):
    """Whether the older API definitions have the same enumeration."""
    old = old_models.get(service)
    old_values = old.shapes.get(shape_name, {}).get("enum") if old else None
    return old_values is not None and set(old_values) == set(values)


def sources(models, rows, compiled, namespaces):
    """(type, property) -> [(service, operation, member)] of the create-phase
    mappings, and of Create<Type> operations of the type's own service."""
    out = {}
    covered = set()
    for r in rows:
        if r["phase"] != "create":
            continue
        covered.add(r["cfn_type"])
        for m in r["mappings"]:
            out.setdefault((r["cfn_type"], m["target"]), []).append((r["service"], r["operation"], m["source"]))
    for type_name in sorted(compiled):
        if type_name in covered or type_name.count("::") != 2 or type_name.startswith("Custom::"):
            continue
        op = "Create" + type_name.split("::")[-1]
        for service, model in sorted(models.items()):
            if op not in model.operations or operation_catalog.affinity(type_name, model, namespaces) != 0:
                continue
            mapped = operation_catalog.map_members(model, op, type_name, compiled[type_name], "create")
            if not mapped:
                continue
            for member, prop in mapped[0]:
                out.setdefault((type_name, prop), []).append((service, op, member))
    return out


def derive(models, old_models, rows, raw_schemas, compiled, check_patterns):
    """Constraints to add: type -> property -> {enumCaseInsensitive, minimum,
    maximum, maxLength, pattern} (raw schema keywords), and a report of counts."""
    namespaces = {operation_catalog.namespace_key(t) for t in compiled if "::" in t}
    wanted = {}
    skipped = {"volatile or changed enumeration": 0}
    for (type_name, prop), refs in sorted(sources(models, rows, compiled, namespaces).items()):
        if not type_name.startswith("AWS::"):
            continue
        schema = compiled.get(type_name)
        raw = raw_schemas.get(type_name, {}).get("properties", {}).get(prop)
        if schema is None or raw is None or prop not in schema.get("properties", {}):
            continue
        json_type = eligible(schema, type_name, prop, raw)
        if json_type is None:
            continue
        found = []
        for service, op, member in sorted(set(refs)):
            model = models[service]
            ref = model.input_members(op).get(member)
            found.append((service, member) + member_constraints(model, ref))
        string = json_type == "string"
        if any((t == "string") != string or (not string and t not in NUMERIC_SHAPES) for _, _, t, *_ in found):
            continue  # the API takes another kind of value (a blob, a structure, a list)
        node = schema["properties"][prop]
        add = {}
        if string:
            enums = [(s, m, n, e) for s, m, _, n, e, _, _, _ in found]
            if all(e for _, _, _, e in enums):
                if any(VOLATILE_ENUM_NAMES.search(x) for s, m, n, _ in enums for x in (m, n, prop)) or \
                        not all(enum_is_stable(old_models, s, n, e) for s, _, n, e in enums):
                    skipped["volatile or changed enumeration"] += 1
                else:
                    add["enumCaseInsensitive"] = sorted({v for _, _, _, e in enums for v in e})
            maxes = [mx for *_, mx, _ in found]
            if "max_length" not in node and all(isinstance(mx, int) for mx in maxes):
                add["maxLength"] = max(maxes)
            patterns = {p for *_, p in found}
            if "enumCaseInsensitive" not in add and len(patterns) == 1 and None not in patterns and \
                    portable_pattern(next(iter(patterns))):
                add["pattern"] = operation_catalog.anchored(patterns.pop())
        else:
            mins = [mn for *_, mn, _, _ in found]
            maxes = [mx for *_, mx, _ in found]
            if "minimum" not in node and all(isinstance(mn, (int, float)) for mn in mins):
                add["minimum"] = min(mins)
            if "maximum" not in node and all(isinstance(mx, (int, float)) for mx in maxes):
                add["maximum"] = max(maxes)
        if add:
            wanted.setdefault(type_name, {})[prop] = add
    texts = sorted({c["pattern"] for props in wanted.values() for c in props.values() if "pattern" in c})
    ok = dict(zip(texts, check_patterns(texts))) if texts else {}
    counts = {"enumCaseInsensitive": 0, "minimum": 0, "maximum": 0, "maxLength": 0, "pattern": 0}
    dropped_patterns = 0
    for props in wanted.values():
        for c in props.values():
            if "pattern" in c and not ok[c["pattern"]]:
                del c["pattern"]
                dropped_patterns += 1
            for key in c:
                counts[key] += 1
    additions = {t: {p: c for p, c in sorted(props.items()) if c} for t, props in sorted(wanted.items())}
    additions = {t: props for t, props in additions.items() if props}
    report = {"types": len(additions), "properties": sum(len(p) for p in additions.values()),
              "counts": counts, "patterns_dropped": dropped_patterns, **skipped}
    return additions, report


def apply(raw_schemas, additions):
    """The raw schemas with the additions written into their top-level
    properties (new objects; the input is not changed)."""
    out = dict(raw_schemas)
    for type_name, props in additions.items():
        schema = dict(out[type_name])
        properties = dict(schema["properties"])
        for prop, add in props.items():
            properties[prop] = {**properties[prop], **add}
        schema["properties"] = properties
        out[type_name] = schema
    return out
