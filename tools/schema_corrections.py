"""Corrections of the registry schemas where they disagree with the reduced
service model (the `@aws-cdk/aws-service-spec` package, `db.json.gz`).

Every registry schema of a type the reduced model also describes is compared
with it, and corrected where the registry's publication is defective:

- a top-level property that the registry requires and the reduced model does
  not model at all is not required;
- a top-level property that the registry requires and the reduced model marks
  optional is decided by hand from the service's documentation
  (tools/handwritten/required_decisions.json): "relaxed" where AWS accepts the
  resource without it, "kept" otherwise, and "unless" where a newer property
  (named in "alternatives", added by schema_completion.py) may stand in its
  place: the property is then required unless one of its alternatives is
  given (a top-level anyOf of the two requirements). The generator stops
  when the comparison finds a property without a decision or a decision that
  the comparison no longer asks for, so a new pin is looked at;
- the kind (object, list, string, integer, number, boolean) of every property
  at every depth and of every list element is compared; where the registry's
  node is an empty closed object ({"type": "object",
  "additionalProperties": false} without properties), which admits only {},
  and the reduced model gives another kind, the node takes the reduced
  model's shape. Other kind mismatches are reported and left as they are;
- the GetAtt attribute names of a type are the reduced model's attributes
  together with the registry's read-only properties that the reduced model
  lacks (getatt_names).

The input schemas are not changed; correct() returns corrected copies of the
schemas it touches and a report of what it compared and changed.
"""

import copy
import json

DEFINITIONS = "#/definitions/"

# Members of an empty closed object besides its type and additionalProperties.
ANNOTATIONS = {"description", "title", "markdownDescription", "$comment", "examples", "default",
               "insertionOrder"}

TAG_DEFINITION = {"type": "object", "additionalProperties": False,
                  "properties": {"Key": {"type": "string"}, "Value": {"type": "string"}},
                  "required": ["Key", "Value"]}

MAX_REF_HOPS = 16


class DecisionError(Exception):
    pass


def resolve(schema, node):
    """Follows local $ref chains (bounded); None when a reference is dangling."""
    for _ in range(MAX_REF_HOPS):
        if not isinstance(node, dict):
            return node
        ref = node.get("$ref")
        if not (isinstance(ref, str) and ref.startswith(DEFINITIONS)):
            return node
        node = schema.get("definitions", {}).get(ref[len(DEFINITIONS):])
    return node


def registry_kind(node):
    """The JSON kind a registry node admits, or None when it admits several or
    says nothing."""
    if not isinstance(node, dict):
        return None
    t = node.get("type")
    if isinstance(t, list):
        t = t[0] if len(t) == 1 else None
    if isinstance(t, str):
        return "list" if t == "array" else t
    if "properties" in node:
        return "object"
    if "items" in node:
        return "list"
    return None


def model_kind(t):
    """The JSON kind of a reduced-model type, or None for any JSON and unions."""
    return {"string": "string", "integer": "integer", "number": "number", "boolean": "boolean",
            "date-time": "string", "array": "list", "map": "object", "ref": "object",
            "tag": "object"}.get(t.get("type"))


def is_empty_closed_object(node):
    return (isinstance(node, dict) and node.get("type") == "object"
            and node.get("additionalProperties") is False
            and all(k in ANNOTATIONS or k in ("type", "additionalProperties") for k in node))


class _Shapes:
    """Builds registry schema nodes from reduced-model types, adding the
    definitions they refer to to one corrected schema."""

    def __init__(self, spec, schema):
        self.spec = spec
        self.schema = schema
        self.added = []

    def definition(self, name, build):
        defs = self.schema.setdefault("definitions", {})
        if name not in defs or is_empty_closed_object(defs[name]):
            defs[name] = {}  # reserved before building: types may refer to themselves
            defs[name] = build()
            self.added.append(name)
        return {"$ref": DEFINITIONS + name}

    def node(self, t):
        kind = t.get("type")
        if kind in ("string", "integer", "number", "boolean"):
            return {"type": kind}
        if kind == "date-time":
            return {"type": "string", "format": "date-time"}
        if kind == "array":
            return {"type": "array", "items": self.node(t["element"])}
        if kind == "map":
            return {"type": "object"}
        if kind == "tag":
            return self.definition("Tag", lambda: copy.deepcopy(TAG_DEFINITION))
        if kind == "ref":
            entity = self.spec.types[t["reference"]["$ref"]]
            return self.definition(entity["name"], lambda: self.entity(entity))
        return {}

    def entity(self, entity):
        props, required = {}, []
        for name, p in sorted(entity.get("properties", {}).items()):
            props[name] = self.node(p["type"])
            if p.get("required"):
                required.append(name)
        out = {"type": "object", "additionalProperties": False, "properties": props}
        if required:
            out["required"] = required
        return out


def _kind_mismatches(spec, type_name, schema, resource):
    """(path, registry kind, model kind, container, key, model type) of every
    kind mismatch, walking both descriptions in step. A node reached twice
    through a shared definition is reported at each path; container and key
    name the registry member that holds the node (a $ref, or the node itself)."""
    out = []
    # Explicit stack: (path, container, key, model type, definitions seen).
    stack = []
    for name in sorted(schema.get("properties", {}), reverse=True):
        if name in resource.get("properties", {}):
            stack.append((name, schema["properties"], name, resource["properties"][name]["type"], frozenset()))
    while stack:
        path, container, key, mtype, seen = stack.pop()
        node = resolve(schema, container[key])
        rk, mk = registry_kind(node), model_kind(mtype)
        if rk is None or mk is None:
            continue
        if rk != mk:
            out.append((path, rk, mk, container, key, mtype))
            continue
        if rk == "list":
            if isinstance(node.get("items"), dict) and mtype.get("type") == "array":
                stack.append((path + "/*", node, "items", mtype["element"], seen))
        elif mtype.get("type") == "ref":
            mark = (id(node), mtype["reference"]["$ref"])
            if mark in seen:
                continue
            entity = spec.types[mtype["reference"]["$ref"]].get("properties", {})
            for name in sorted(node.get("properties") or {}, reverse=True):
                if name in entity:
                    stack.append((path + "/" + name, node["properties"], name, entity[name]["type"],
                                  seen | {mark}))
    return out


def load_decisions(path):
    doc = json.load(open(path))
    return {(t, p): d for t, props in doc["required_decisions"].items() for p, d in props.items()}


def correct(raw, spec, decisions):
    """Corrected copies of the registry schemas that need one, and a report."""
    both = sorted(t for t in raw if t in spec.by_type)
    corrected = {}
    report = {"types_compared": len(both), "required_not_modelled": [], "required_relaxed": [],
              "required_kept": [], "required_unless": [], "kind_mismatches": [], "reshaped": [],
              "left": []}
    asked = set()

    def copy_of(t):
        if t not in corrected:
            corrected[t] = copy.deepcopy(raw[t])
        return corrected[t]

    for t in both:
        resource = spec.by_type[t]
        modelled = resource.get("properties", {})
        drop = []
        unless = {}  # alternatives -> properties required unless one of them is given
        for p in raw[t].get("required", []):
            if p not in modelled:
                report["required_not_modelled"].append((t, p))
                drop.append(p)
            elif not modelled[p].get("required"):
                asked.add((t, p))
                d = decisions.get((t, p))
                if d is None:
                    raise DecisionError("%s %s: required by the registry, optional in the reduced model, "
                                        "and not decided in required_decisions.json" % (t, p))
                if d["decision"] == "relaxed":
                    report["required_relaxed"].append((t, p))
                    drop.append(p)
                elif d["decision"] == "kept":
                    report["required_kept"].append((t, p))
                elif d["decision"] == "unless" and d.get("alternatives"):
                    report["required_unless"].append((t, p, tuple(d["alternatives"])))
                    unless.setdefault(tuple(d["alternatives"]), []).append(p)
                    drop.append(p)
                else:
                    raise DecisionError("%s %s: decision must be relaxed, kept or unless (with alternatives)"
                                        % (t, p))
        if drop:
            s = copy_of(t)
            s["required"] = [p for p in s["required"] if p not in drop]
            if not s["required"]:
                del s["required"]
        if unless:
            if len(unless) > 1 or "anyOf" in s:
                raise DecisionError("%s: alternatives must form the type's only top-level anyOf" % t)
            (alternatives, props), = unless.items()
            s["anyOf"] = [{"required": props}] + [{"required": [a]} for a in alternatives]

        mismatches = _kind_mismatches(spec, t, raw[t], resource)
        if not mismatches:
            continue
        # Classified on the registry's schema, applied to the copy (walked again
        # so that the containers are the copy's own, in the same order).
        empty = [is_empty_closed_object(resolve(raw[t], m[3][m[4]])) for m in mismatches]
        if not any(empty):
            for path, rk, mk, _, _, _ in mismatches:
                report["kind_mismatches"].append((t, path, rk, mk))
                report["left"].append((t, path, rk, mk))
            continue
        s = copy_of(t)
        shapes = _Shapes(spec, s)
        done = set()
        for (path, rk, mk, container, key, mtype), reshape in zip(_kind_mismatches(spec, t, s, resource), empty):
            report["kind_mismatches"].append((t, path, rk, mk))
            if not reshape:
                report["left"].append((t, path, rk, mk))
                continue
            report["reshaped"].append((t, path, rk, mk))
            if (id(container), key) not in done:
                done.add((id(container), key))
                container[key] = shapes.node(mtype)
    stale = sorted(set(decisions) - asked)
    if stale:
        raise DecisionError("required_decisions.json decides what the comparison no longer asks: %s"
                            % ", ".join("%s %s" % k for k in stale))
    return corrected, report


def getatt_names(attributes, read_only, identifiers):
    """The GetAtt attribute names of a type whose reduced model has attributes.

    attributes: the reduced model's attributes (name -> attribute);
    read_only, identifiers: the registry schema's read-only properties and
    primary identifier as dotted paths ("Endpoint.Address", "Items.*.Id").
    The names are the reduced model's attributes and the read-only properties
    it lacks (AWS::Elasticsearch::Domain DomainArn), except a path through a
    list element, which no GetAtt names, and a primary identifier the reduced
    model does not list: the Ref value, which schemas converted from older
    descriptions carry as a read-only Id that is no Fn::GetAtt attribute.
    Returns the names in byte order and what the two disagree on: the model's
    attributes without a read-only property ("model_only", kept), and the
    read-only properties "added", or left out "through_lists" or as
    "identifiers"."""
    report = {"model_only": sorted(a for a in attributes if a not in read_only),
              "added": [], "through_lists": [], "identifiers": []}
    for p in sorted(set(read_only)):
        if p in attributes:
            continue
        if "*" in p.split("."):
            report["through_lists"].append(p)
        elif p in identifiers:
            report["identifiers"].append(p)
        else:
            report["added"].append(p)
    return sorted(set(attributes) | set(report["added"])), report
