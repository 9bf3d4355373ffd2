"""Derives the AWS CLI operation catalog (AWS_CLI_OPERATION_CATALOG).

Called by generate.py with the AWS API definitions the AWS CLI uses (the
service models of a pinned python3-botocore package: one folder per CLI
service name, the newest API version of each), the raw resource-provider
schemas (for their handler permissions) and the compiled schemas (for the
properties the library validates against).

For every resource type whose schema lists handler permissions:

1. operation -> resource type: a permission "prefix:Action" of the create,
   update or delete handler names an operation of each API model that the IAM
   prefix denotes (its signing name, endpoint prefix or CLI name). The action
   is taken when its verb fits the phase (a creation verb or Put for create;
   Update or Modify for update; a removal verb for delete) and the rest of its
   name is the type's own name (letter case aside, optionally plural; for
   update also the name followed by "Configuration"). Without such an action,
   one whose rest of name ends in the type's name is taken when it is the only
   one. An operation that several types claim goes to the type whose service
   namespace names the operation's service, then to the closer name, then to
   the type onto which more request parameters map; a tie leaves it out.
2. parameter -> property: each top-level member of the operation's input maps
   to the writable top-level property of the same name, else of the same name
   in another letter case, else to the type's name property ("Bucket" ->
   "BucketName", "LoadBalancerName" -> "Name", "name" -> "AnalyzerName"),
   when the member's shape fits the property's JSON kinds. Idempotency tokens,
   dry-run switches and request-integrity headers are ignored inputs; so are,
   for update operations, the members naming a primary-identifier property
   and those that name the resource by the type's name property under another
   name (the resource being changed, not a new value).
   Create and update operations onto which no member maps are left out;
   delete operations carry no mappings (a delete is never synthesised).
3. unrepresentable domains: where the member's API constraint admits values
   that the property's schema rejects (a longer or shorter text, a wider
   number range, more list items or tags, enumeration values the schema lacks,
   a pattern the API does not apply), the schema's constraint is recorded.
   Patterns are kept only when the library's pattern compiler accepts them.

The result is deterministic: every list is sorted or follows a sorted input.
"""

import json
import os
import re

# Verb tables of the library's command classification.
CREATION_VERBS = {"Add", "Run", "Copy", "Join", "Build", "Clone", "Index", "Issue", "Start", "Create",
                  "Define", "Deploy", "Import", "Invite", "Launch", "Submit", "Install", "Request",
                  "Restore", "Allocate", "Purchase", "Register", "Schedule", "Provision", "Initialize",
                  "Instantiate"}
REMOVAL_VERBS = {"Abort", "Block", "Cancel", "Close", "Decline", "Delete", "Deny", "Deprovision",
                 "Deregister", "Destroy", "Discard", "Dispose", "Expire", "Forget", "Leave", "Purge",
                 "Reject", "Release", "Remove", "Retire", "Revoke", "Shutdown", "Stop", "Terminate",
                 "Unregister"}
BATCH_PREFIXES = {"Transact", "Admin", "Batch", "Bulk"}
PHASE_VERBS = {
    "create": CREATION_VERBS | {"Put"},
    "update": {"Update", "Modify"},
    "delete": REMOVAL_VERBS,
}
# Request members that carry no resource state, by name; idempotency tokens
# are also recognised by their trait.
IGNORED_MEMBER_NAMES = {"DryRun", "dryRun", "ClientToken", "clientToken", "ClientRequestToken",
                        "clientRequestToken", "IdempotencyToken", "idempotencyToken",
                        "ContentMD5", "ChecksumAlgorithm", "ExpectedBucketOwner"}
PHASES = ("create", "update", "delete")


def words(name):
    """The words of an operation name, split as the library splits them."""
    out, cur = [], ""
    for i, ch in enumerate(name):
        if i > 0:
            prev = name[i - 1]
            nxt = name[i + 1] if i + 1 < len(name) else ""
            start = (prev.isascii() and prev.isdigit()) != (ch.isascii() and ch.isdigit())
            if "A" <= ch <= "Z":
                if "a" <= prev <= "z":
                    start = True
                elif "A" <= prev <= "Z" and nxt and "a" <= nxt <= "z":
                    start = True
            if start:
                out.append(cur)
                cur = ""
        cur += ch
    if cur:
        out.append(cur)
    return out


# ---------------------------------------------------------------- API models

class ApiModel:
    def __init__(self, cli_name, doc):
        self.cli_name = cli_name
        self.metadata = doc["metadata"]
        self.operations = doc["operations"]
        self.shapes = doc["shapes"]
        sid = self.metadata.get("serviceId", "")
        # Names that denote this service alone (CLI name, service id), then
        # names it may share with others (endpoint prefix, signing name).
        self.own_names = {re.sub(r"[^a-z0-9]", "", cli_name), re.sub(r"[^a-z0-9]", "", sid.lower())} - {""}
        self.names = self.own_names | {re.sub(r"[^a-z0-9]", "", self.metadata.get(k, "").lower())
                                       for k in ("endpointPrefix", "signingName")} - {""}
        self.iam_keys = {cli_name, self.metadata.get("endpointPrefix", "").lower(),
                         self.metadata.get("signingName", "").lower()} - {""}

    def shape(self, ref):
        return self.shapes.get(ref.get("shape", ""), {}) if ref else {}

    def input_members(self, operation):
        op = self.operations.get(operation)
        if not op or op.get("deprecated") or "input" not in op:
            return None
        return self.shape(op["input"]).get("members", {})


def load_models(data_dir):
    """CLI service name -> ApiModel of the newest API version."""
    models = {}
    for service in sorted(os.listdir(data_dir)):
        sdir = os.path.join(data_dir, service)
        if not os.path.isdir(sdir):
            continue
        versions = sorted(v for v in os.listdir(sdir)
                          if os.path.exists(os.path.join(sdir, v, "service-2.json")))
        if not versions:
            continue
        with open(os.path.join(sdir, versions[-1], "service-2.json"), encoding="utf-8") as f:
            models[service] = ApiModel(service, json.load(f))
    return models


# ---------------------------------------------------------------- schema side

def resolve(schema, node, depth=0):
    while node is not None and "ref_name" in node and depth < 16:
        node = schema.get("definitions", {}).get(node["ref_name"])
        depth += 1
    return node


def property_kinds(schema, node):
    """The JSON kinds a compiled property schema accepts (Any for none)."""
    kinds, seen, level = set(), set(), [node]
    for _ in range(64):
        if not level:
            break
        nxt = []
        for n in level:
            n = resolve(schema, n)
            if not n or id(n) in seen:
                continue
            seen.add(id(n))
            t = n.get("type")
            for name in ([t] if isinstance(t, str) else (t or [])):
                kinds.add(name if name in ("array", "object", "boolean", "integer", "number", "string")
                          else ("any" if name != "null" else None))
            if "items" in n or "min_items" in n or "max_items" in n:
                kinds.add("array")
            if n.get("properties") or n.get("pattern_properties") or "additional_properties" in n \
                    or "min_properties" in n or "max_properties" in n:
                kinds.add("object")
            for key in ("all_of", "any_of", "one_of"):
                nxt.extend(n.get(key, []))
        level = nxt
    kinds.discard(None)
    if len(kinds) > 1:
        kinds.discard("any")
    return kinds or {"any"}


def shape_fits(shape_type, kinds, target, member_shape_is_tag_map):
    if "any" in kinds:
        return True
    if shape_type in ("string", "blob"):
        return "string" in kinds
    if shape_type == "timestamp":
        return bool(kinds & {"string", "number", "integer"})
    if shape_type == "boolean":
        return "boolean" in kinds
    if shape_type in ("integer", "long"):
        return bool(kinds & {"integer", "number"})
    if shape_type in ("float", "double"):
        return "number" in kinds
    if shape_type == "list":
        return "array" in kinds
    if shape_type == "map":
        return "object" in kinds or (target == "Tags" and member_shape_is_tag_map and "array" in kinds)
    if shape_type == "structure":
        return "object" in kinds
    return False


# ---------------------------------------------------------------- domains

class PatternCheck:
    """Which pattern texts the library compiles; filled in one batch."""

    def __init__(self, checker):
        self.checker = checker
        self.known = {}

    def wanted(self, texts):
        todo = sorted(set(texts) - set(self.known))
        if todo:
            for text, ok in zip(todo, self.checker(todo)):
                self.known[text] = ok

    def ok(self, text):
        return self.known[text]


def number(x):
    return float(x)


def scalar_domain(api, cfn, patterns_out):
    """Constraints of one scalar that the schema sets and the API does not."""
    d = {}
    t = api.get("type")
    if cfn is None:
        return d
    if t == "string":
        cfn_enum = [v for v in cfn.get("enum", []) if isinstance(v, str)]
        if cfn_enum and len(cfn_enum) == len(cfn.get("enum", [])):
            if api.get("enum"):
                rejected = sorted(set(api["enum"]) - set(cfn_enum))
                if rejected:
                    d["rejected_values"] = rejected
            else:
                d["allowed_values"] = cfn_enum
        if "min_length" in cfn and ("min" not in api or api["min"] < cfn["min_length"]):
            if cfn["min_length"] > 0:
                d["min_length"] = int(cfn["min_length"])
        if "max_length" in cfn and ("max" not in api or api["max"] > cfn["max_length"]):
            d["max_length"] = int(cfn["max_length"])
        if "pattern" in cfn and cfn["pattern"] != api.get("pattern"):
            p = {"cloudformation": cfn["pattern"]}
            if api.get("pattern"):
                p["api"] = api["pattern"]
            patterns_out.append(p)
            d["pattern"] = p
    elif t in ("integer", "long", "float", "double"):
        if isinstance(cfn.get("minimum"), (int, float)) and ("min" not in api or api["min"] < cfn["minimum"]):
            d["minimum"] = number(cfn["minimum"])
        if isinstance(cfn.get("maximum"), (int, float)) and ("max" not in api or api["max"] > cfn["maximum"]):
            d["maximum"] = number(cfn["maximum"])
    return d


def count_domain(api, cfn, d):
    if "min_items" in cfn and ("min" not in api or api["min"] < cfn["min_items"]) and cfn["min_items"] > 0:
        d["min_length"] = int(cfn["min_items"])
    if "max_items" in cfn and ("max" not in api or api["max"] > cfn["max_items"]):
        d["max_length"] = int(cfn["max_items"])


def member_domain(model, member, schema, node, target, patterns_out):
    api = model.shape(member)
    cfn = resolve(schema, node)
    if cfn is None:
        return {}
    t = api.get("type")
    if t == "list":
        d = {}
        count_domain(api, cfn, d)
        item_api = model.shape(api.get("member"))
        item_cfn = resolve(schema, cfn.get("items"))
        if item_api.get("type") not in ("list", "map", "structure") and item_cfn is not None:
            items = scalar_domain(item_api, item_cfn, patterns_out)
            if items:
                d["items"] = items
        return d
    if t == "map":
        d = {}
        tag = resolve(schema, cfn.get("items"))
        if target != "Tags" or tag is None or "Key" not in tag.get("properties", {}):
            return d
        count_domain(api, cfn, d)
        for side, key in (("key", "tag_key"), ("value", "tag_value")):
            sub = scalar_domain(model.shape(api.get(side)),
                                resolve(schema, tag["properties"].get(side.capitalize())), patterns_out)
            if sub:
                d[key] = sub
        return d
    if t == "structure":
        return {}
    return scalar_domain(api, cfn, patterns_out)


def drop_uncompilable(domain, check):
    """Removes pattern divergences the library cannot evaluate; how many."""
    dropped = 0
    p = domain.get("pattern")
    if p is not None and (not check.ok(p["cloudformation"]) or ("api" in p and not check.ok(p["api"]))):
        del domain["pattern"]
        dropped += 1
    for key in ("items", "tag_key", "tag_value"):
        if key in domain:
            dropped += drop_uncompilable(domain[key], check)
            if not domain[key]:
                del domain[key]
    return dropped


# ---------------------------------------------------------------- adapters

def is_tag_map(model, member):
    s = model.shape(member)
    return s.get("type") == "map" and model.shape(s.get("value")).get("type") == "string"


def map_members(model, operation, type_name, schema, phase):
    """(mappings, ignored inputs) of one operation onto one type, or None."""
    members = model.input_members(operation)
    if members is None:
        return None
    name = type_name.split("::")[-1].lower()
    props = schema.get("properties", {})
    excluded = set(schema.get("read_only_properties", []))
    primary = set(schema.get("primary_identifier", []))
    if phase == "update":
        excluded |= primary
    writable = {p for p in props if p not in excluded}
    by_lower = {}
    for p in sorted(writable):
        by_lower.setdefault(p.lower(), []).append(p)
    ignored, mappings, taken = [], [], set()
    primary_lower = {p.lower() for p in primary}
    for m in sorted(members):
        ref = members[m]
        if ref.get("idempotencyToken") or m in IGNORED_MEMBER_NAMES or \
                (phase == "update" and m.lower() in primary_lower):
            ignored.append(m)
            continue
        if phase == "delete" or ref.get("deprecated"):
            continue
        # (property, whether it is the type's name property under another name)
        candidates = []
        if m in writable:
            candidates.append((m, False))
        candidates += [(p, False) for p in by_lower.get(m.lower(), []) if p != m]
        ml = m.lower()
        if ml == name:
            candidates += [(p, True) for p in by_lower.get(name + "name", [])]
        if ml == name + "name" or ml == "name":
            candidates += [(p, True) for p in by_lower.get("name", []) + by_lower.get(name + "name", [])
                           if p.lower() != ml]
        shape_type = model.shape(ref).get("type")
        for p, alias in candidates:
            if p in taken:
                continue
            if shape_fits(shape_type, property_kinds(schema, props[p]), p, is_tag_map(model, ref)):
                if alias and phase == "update":
                    # An update names the resource it changes: identity, not state.
                    ignored.append(m)
                else:
                    mappings.append((m, p))
                    taken.add(p)
                break
    return mappings, ignored


def action_matches(action, type_name, phase):
    """0 for the type's own name, 1 for a name ending in it, None otherwise."""
    w = words(action)
    if len(w) < 2 or w[0] in BATCH_PREFIXES or w[0] not in PHASE_VERBS[phase]:
        return None
    noun = action[len(w[0]):].lower()
    name = type_name.split("::")[-1].lower()
    forms = {name, name + "s", name + "es"}
    if phase == "update":
        forms.add(name + "configuration")
    if noun in forms:
        return 0
    if any(noun.endswith(f) for f in forms):
        return 1
    return None


def build(models, raw_schemas, compiled, check_patterns):
    by_iam = {}
    for model in models.values():
        for key in model.iam_keys:
            by_iam.setdefault(key, []).append(model)

    # (cli name, operation) -> claims {type, phase, tier, mappings, ignored, model}
    claims = {}
    for type_name in sorted(raw_schemas):
        handlers = raw_schemas[type_name].get("handlers") or {}
        schema = compiled.get(type_name)
        if schema is None or type_name.startswith("Custom::"):
            continue
        for phase in PHASES:
            perms = (handlers.get(phase) or {}).get("permissions") or []
            found = []
            for perm in sorted(set(p for p in perms if isinstance(p, str) and ":" in p)):
                prefix, action = perm.split(":", 1)
                tier = action_matches(action, type_name, phase)
                if tier is None:
                    continue
                for model in by_iam.get(prefix.lower(), []):
                    if action in model.operations:
                        found.append((tier, model, action))
            if not found:
                continue
            best = min(t for t, _, _ in found)
            found = [f for f in found if f[0] == best]
            if best == 1 and len({a for _, _, a in found}) > 1:
                continue  # several operations end in the name: none is the type's own
            for tier, model, action in found:
                mapped = map_members(model, action, type_name, schema, phase)
                if mapped is None:
                    continue
                mappings, ignored = mapped
                if phase != "delete" and not mappings:
                    continue
                claims.setdefault((model.cli_name, action), []).append({
                    "type": type_name, "phase": phase, "tier": tier, "model": model,
                    "mappings": mappings, "ignored": ignored})

    adapters, left_out = [], []
    for key in sorted(claims):
        cs = claims[key]
        model = cs[0]["model"]
        # One type per operation: the type's namespace names the service, the
        # closer name, more mapped members; a create claim before others of the
        # same type.
        def rank(c):
            ns = re.sub(r"[^a-z0-9]", "", c["type"].split("::")[1].lower())
            affinity = 0 if ns in model.own_names else (1 if ns in model.names else 2)
            return (affinity, c["tier"], -len(c["mappings"]), PHASES.index(c["phase"]))
        cs = sorted(cs, key=rank)
        if len(cs) > 1 and rank(cs[0])[:3] == rank(cs[1])[:3] and cs[0]["type"] != cs[1]["type"]:
            left_out.append((key, sorted({c["type"] for c in cs})))
            continue
        adapters.append((key, cs[0]))

    # Domains, with patterns checked by the library's compiler in one batch.
    pattern_refs = []
    rows = []
    for (service, operation), c in adapters:
        schema = compiled[c["type"]]
        model = c["model"]
        members = model.input_members(operation)
        mappings = []
        for source, target in c["mappings"]:
            entry = {"source": source, "target": target}
            domain = member_domain(model, members[source], schema, schema["properties"][target], target,
                                   pattern_refs)
            if domain:
                entry["unrepresentable"] = domain
            mappings.append(entry)
        row = {"service": service, "operation": operation, "phase": c["phase"], "cfn_type": c["type"],
               "mappings": mappings}
        if c["ignored"]:
            row["ignored_inputs"] = c["ignored"]
        rows.append(row)
    check = PatternCheck(check_patterns)
    check.wanted([t for p in pattern_refs for t in p.values()])
    dropped = 0
    for row in rows:
        for m in row["mappings"]:
            if "unrepresentable" in m:
                dropped += drop_uncompilable(m["unrepresentable"], check)
                if not m["unrepresentable"]:
                    del m["unrepresentable"]
    with_handlers = sum(1 for t in raw_schemas if raw_schemas[t].get("handlers") and t in compiled)
    return rows, {"left_out": left_out, "patterns_dropped": dropped, "types_with_handlers": with_handlers}


def summary(rows):
    phases = {}
    for r in rows:
        phases[r["phase"]] = phases.get(r["phase"], 0) + 1
    return {
        "adapters": len(rows),
        "services": len({r["service"] for r in rows}),
        "resource_types": len({r["cfn_type"] for r in rows}),
        "phases": dict(sorted(phases.items())),
        "mappings": sum(len(r["mappings"]) for r in rows),
        "domains": sum(1 for r in rows for m in r["mappings"] if "unrepresentable" in m),
    }
