"""Completion of the registry schemas from the reduced service model (the
`@aws-cdk/aws-service-spec` package, `db.json.gz`).

The registry schema package lags behind CloudFormation: properties that
CloudFormation added after its publication are missing, and a closed object
rejects them. The reduced model is newer; wherever it describes a property
that a registry schema lacks, the property is added with the reduced model's
type:

- a top-level property, or a member of a closed object that the reduced
  model describes as a property type, walking both descriptions in step
  through definitions, list elements and map values;
- where the object is a choice of one member (`oneOf` branches that each
  require one member, together all of them), the added member becomes one
  more choice;
- where the object is a `oneOf` of closed objects of one member each (a
  union), the added member becomes one more such branch.

An added property carries only its type: no requirement (a wrong one would
make correct templates fail), no enumeration (the model's lists of allowed
values are not kept current) and no replacement behaviour. A property type
it refers to is the registry's definition of that name when the registry has
one (which is then completed in turn), else a definition built from the
reduced model in the same way; a tag is the registry's `Tag` definition or a
Key/Value tag. Any JSON value (`json`, a union that is no list of scalar
types) gets no type. Nothing of the registry's schema is changed or removed:
completion only admits members that were rejected.

Members of an open object are not added (it admits them already), nor those
of an object that names its members by pattern or of a combination whose
shape is none of the two above; the report lists the latter.
"""

import copy

import schema_corrections

DEFINITIONS = "#/definitions/"
SCALARS = ("string", "integer", "number", "boolean")

KEY_VALUE_TAG = {"type": "object", "additionalProperties": False,
                 "properties": {"Key": {"type": "string"}, "Value": {"type": "string"}}}


def _is_object_like(node):
    """Whether a registry definition can be the counterpart of a property
    type: an object, or a combination that describes one."""
    if not isinstance(node, dict):
        return False
    kind = schema_corrections.registry_kind(node)
    if kind is not None:
        return kind == "object"
    return any(k in node for k in ("oneOf", "anyOf", "allOf"))


class _Builder:
    """Builds schema nodes from reduced-model types into one schema, adding
    the definitions they refer to."""

    def __init__(self, spec, schema, added_definitions):
        self.spec = spec
        self.schema = schema
        self.made = {}  # reduced-model type id -> definition name
        self.added_definitions = added_definitions

    def node(self, t):
        kind = t.get("type")
        if kind in SCALARS:
            return {"type": kind}
        if kind == "date-time":
            return {"type": "string", "format": "date-time"}
        if kind == "array":
            return {"type": "array", "items": self.node(t["element"])}
        if kind == "map":
            return {"type": "object"}
        if kind == "tag":
            return self._tag()
        if kind == "ref":
            return self._definition(t["reference"]["$ref"])
        if kind == "union":
            kinds = [u.get("type") for u in t.get("types", [])]
            if kinds and all(k in SCALARS for k in kinds):
                return {"type": sorted(set(kinds))}
        return {}

    def _definitions(self):
        return self.schema.setdefault("definitions", {})

    def _tag(self):
        defs = self._definitions()
        if "Tag" not in defs:
            defs["Tag"] = copy.deepcopy(KEY_VALUE_TAG)
            self.added_definitions.append("Tag")
        elif not _is_object_like(schema_corrections.resolve(self.schema, defs["Tag"])):
            return copy.deepcopy(KEY_VALUE_TAG)
        return {"$ref": DEFINITIONS + "Tag"}

    def _definition(self, type_id):
        if type_id in self.made:
            return {"$ref": DEFINITIONS + self.made[type_id]}
        entity = self.spec.types[type_id]
        defs = self._definitions()
        name = entity["name"]
        existing = defs.get(name)
        if existing is not None and _is_object_like(schema_corrections.resolve(self.schema, existing)):
            # The registry's own definition of this property type; the walk
            # completes it.
            self.made[type_id] = name
            return {"$ref": DEFINITIONS + name}
        n = 2
        while name in defs:
            name = "%s%d" % (entity["name"], n)
            n += 1
        self.made[type_id] = name
        defs[name] = {}  # reserved before building: types may refer to themselves
        props = {p: self.node(v["type"]) for p, v in sorted(entity.get("properties", {}).items())}
        defs[name] = {"type": "object", "additionalProperties": False, "properties": props}
        self.added_definitions.append(name)
        return {"$ref": DEFINITIONS + name}


def _single_required_choice(node):
    """Whether the node's oneOf makes exactly one of its members required:
    every branch is {"required": [one member]} and together they name every
    member."""
    branches = node.get("oneOf")
    if not isinstance(branches, list) or not branches:
        return False
    names = []
    for b in branches:
        if not (isinstance(b, dict) and set(b) == {"required"} and isinstance(b["required"], list)
                and len(b["required"]) == 1):
            return False
        names.append(b["required"][0])
    return sorted(names) == sorted(node.get("properties", {}))


def _union_branches(schema, node):
    """The branches of a union node (a oneOf of closed objects of one member
    each), or None. Each branch is (member name, branch object)."""
    branches = node.get("oneOf")
    if "properties" in node or not isinstance(branches, list) or not branches:
        return None
    out = []
    for b in branches:
        b = schema_corrections.resolve(schema, b)
        if not (isinstance(b, dict) and b.get("additionalProperties") is False
                and isinstance(b.get("properties"), dict) and len(b["properties"]) == 1
                and not b.get("patternProperties")):
            return None
        out.append((next(iter(b["properties"])), b))
    return out


def _complete_type(spec, type_name, schema, resource, report):
    """Completes one schema in place; returns whether anything was added."""
    added_definitions = []
    builder = _Builder(spec, schema, added_definitions)
    changed = False
    model_props = resource.get("properties", {})
    props = schema.setdefault("properties", {})
    if schema.get("additionalProperties") is False and not schema.get("patternProperties"):
        for name in sorted(model_props):
            if name not in props:
                props[name] = builder.node(model_props[name]["type"])
                report["properties"].append((type_name, name))
                changed = True
    # Explicit stack of (path, container, key, model type); each pair of a
    # registry node and a property type is visited once.
    stack = [(name, props, name, model_props[name]["type"])
             for name in sorted(props, reverse=True) if name in model_props]
    visited = set()
    while stack:
        path, container, key, mtype = stack.pop()
        node = schema_corrections.resolve(schema, container[key])
        if not isinstance(node, dict):
            continue
        kind = mtype.get("type")
        if kind == "array":
            if isinstance(node.get("items"), dict):
                stack.append((path + "/*", node, "items", mtype["element"]))
            continue
        if kind == "map":
            for pattern in sorted(node.get("patternProperties") or {}, reverse=True):
                if isinstance(node["patternProperties"][pattern], dict):
                    stack.append((path + "/*", node["patternProperties"], pattern, mtype["element"]))
            if isinstance(node.get("additionalProperties"), dict):
                stack.append((path + "/*", node, "additionalProperties", mtype["element"]))
            continue
        if kind != "ref":
            continue
        type_id = mtype["reference"]["$ref"]
        if (id(node), type_id) in visited:
            continue
        visited.add((id(node), type_id))
        entity = spec.types[type_id].get("properties", {})
        members = node.get("properties")
        if isinstance(members, dict):
            missing = sorted(p for p in entity if p not in members)
            if missing and node.get("additionalProperties") is False:
                if node.get("patternProperties"):
                    report["left_out"].extend((type_name, path + "/" + p, "members named by pattern")
                                              for p in missing)
                else:
                    choice = _single_required_choice(node)
                    for p in missing:
                        members[p] = builder.node(entity[p]["type"])
                        report["properties"].append((type_name, path + "/" + p))
                        if choice:
                            node["oneOf"].append({"required": [p]})
                    changed = True
            for p in sorted(entity, reverse=True):
                if p in members:
                    stack.append((path + "/" + p, members, p, entity[p]["type"]))
            continue
        branches = _union_branches(schema, node)
        if branches is None:
            if any(k in node for k in ("oneOf", "anyOf", "allOf")):
                named = _named_members(schema, node)
                report["left_out"].extend((type_name, path + "/" + p, "combination")
                                          for p in sorted(entity) if p not in named)
            continue
        named = {name for name, _ in branches}
        required = all(b.get("required") == [name] for name, b in branches)
        for p in sorted(entity):
            if p in named:
                continue
            branch = {"type": "object", "additionalProperties": False,
                      "properties": {p: builder.node(entity[p]["type"])}}
            if required:
                branch["required"] = [p]
            node["oneOf"].append(branch)
            branches.append((p, branch))
            report["properties"].append((type_name, path + "/" + p))
            changed = True
        for name, b in reversed(branches):
            if name in entity:
                stack.append((path + "/" + name, b["properties"], name, entity[name]["type"]))
    report["definitions"].extend((type_name, d) for d in added_definitions)
    return changed


def _named_members(schema, node, depth=0):
    """Member names that a combination node's branches describe (bounded)."""
    node = schema_corrections.resolve(schema, node)
    if not isinstance(node, dict) or depth > 8:
        return set()
    names = set(node.get("properties") or {})
    for k in ("oneOf", "anyOf", "allOf"):
        for b in node.get(k) or []:
            names |= _named_members(schema, b, depth + 1)
    return names


def complete(schemas, spec):
    """Completed copies of the schemas of the types that the reduced model
    also describes, where it knows more, and a report: "properties" (type,
    path) added, "definitions" (type, name) added, "left_out" (type, path,
    reason). The input schemas are not changed."""
    completed = {}
    report = {"properties": [], "definitions": [], "left_out": []}
    for t in sorted(schemas):
        resource = spec.by_type.get(t)
        if resource is None:
            continue
        s = copy.deepcopy(schemas[t])
        if _complete_type(spec, t, s, resource, report):
            completed[t] = s
    return completed, report
