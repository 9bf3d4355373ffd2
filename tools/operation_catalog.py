"""Derives the AWS CLI operation catalog (AWS_CLI_OPERATION_CATALOG).

Called by generate.py with the AWS API definitions the AWS CLI uses (the
service models of a pinned botocore release: one folder per CLI service
name, the newest API version of each), the raw resource-provider schemas
(for their handler permissions) and the compiled schemas (for the properties
the library validates against).

For every resource type whose schema lists handler permissions:

1. operation -> resource type: a permission "prefix:Action" of the create,
   update or delete handler names an operation of each API model that the IAM
   prefix denotes (its signing name, endpoint prefix or CLI name), unless the
   model is another service with a namespace of its own (docdb under rds).
   The action is taken when its verb fits the phase (a creation verb or Put
   for create; Update or Modify for update; a removal verb for delete) and
   the rest of its name is the type's own name (letter case aside, optionally
   plural; for update also the name followed by "Configuration"). Without
   such an action, one whose rest of name ends in the type's name is taken
   when it is the only one. Start and Stop are taken only when the type has
   no other operation of the phase. Of several models with the same action,
   the type's own service is kept (same_service). An operation that several
   types claim goes to the type whose service namespace names the operation's
   service, then to the closer name, then to the type onto which more request
   parameters map; a tie leaves it out. Put operations that change part of a
   resource of the service's own type and that no permission names are
   updates of that type (configuration_updates).
2. parameter -> property: each top-level member of the operation's input maps
   to the writable top-level property of the same name, else of the same name
   in another letter case, else to the type's name property ("Bucket" ->
   "BucketName", "LoadBalancerName" -> "Name", "name" -> "AnalyzerName"),
   else to the property its name ends in after the type's name
   ("CacheSubnetGroupDescription" -> "Description"), else by RENAMED_MEMBERS,
   when the member's shape fits the property's JSON kinds. Idempotency tokens,
   dry-run switches, request-integrity headers and unmapped request-control
   members are ignored inputs; so are, for update operations, the members
   naming a primary-identifier property, those that name the resource by the
   type's name property under another name, and required unmapped members
   that name the resource ("SecretId"): the resource being changed, not a
   new value. Create and update operations onto which no member maps are
   left out; delete operations carry no mappings (a delete is never
   synthesised).
3. unrepresentable domains: where the member's API constraint admits values
   that the property's schema rejects (a longer or shorter text, a wider
   number range, more list items or tags, enumeration values the schema lacks,
   a pattern the API does not apply), the schema's constraint is recorded.
   The API pattern is written anchored, as the services apply it. Patterns
   are kept only when the library's pattern compiler accepts them.

The result is deterministic: every list is sorted or follows a sorted input.
"""

import gzip
import hashlib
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
def first_lower(names):
    return set(names) | {n[0].lower() + n[1:] for n in names}


# Request members that carry no resource state, by name: idempotency tokens
# (also recognised by their trait), dry-run switches and request-integrity
# headers.
IGNORED_MEMBER_NAMES = first_lower({"DryRun", "ClientToken", "ClientRequestToken", "IdempotencyToken",
                                    "ContentMD5", "ChecksumAlgorithm", "ExpectedBucketOwner"})
# Members that steer the request rather than describe the resource (when a
# change takes effect, how many instances to launch, whether to overwrite,
# concurrency tokens): ignored when no property of the same name takes them.
REQUEST_CONTROL_MEMBERS = first_lower({"ApplyImmediately", "MinCount", "MaxCount", "Overwrite", "LockToken",
                                       "Replace"})
# Members whose property has another name that no naming rule finds:
# (type, member) -> property.
RENAMED_MEMBERS = {
    ("AWS::EC2::SecurityGroup", "Description"): "GroupDescription",
    ("AWS::RDS::DBClusterParameterGroup", "DBParameterGroupFamily"): "Family",
    ("AWS::Neptune::DBClusterParameterGroup", "DBParameterGroupFamily"): "Family",
    ("AWS::DocDB::DBClusterParameterGroup", "DBParameterGroupFamily"): "Family",
}
# Suffixes of a member that names the resource an update changes
# ("SecretId", "BaselineId", "HostIds", "PolicyArn").
IDENTITY_SUFFIXES = ("id", "ids", "arn", "arns", "name", "names", "identifier", "identifiers")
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


def api_definition_files(data_dir):
    """CLI service name -> path of the newest API version's definition
    (service-2.json, or service-2.json.gz in newer releases)."""
    files = {}
    for service in sorted(os.listdir(data_dir)):
        sdir = os.path.join(data_dir, service)
        if not os.path.isdir(sdir):
            continue
        found = []
        for version in sorted(os.listdir(sdir)):
            for name in ("service-2.json", "service-2.json.gz"):
                if os.path.exists(os.path.join(sdir, version, name)):
                    found.append(os.path.join(sdir, version, name))
        if found:
            files[service] = found[-1]
    return files


def read_definition(path):
    data = open(path, "rb").read()
    return gzip.decompress(data) if path.endswith(".gz") else data


def definitions_digest(data_dir, files):
    """SHA-256 over the definitions read: one line "relative path NUL SHA-256
    of the expanded text" per file, in byte order of the paths."""
    lines = []
    for service in sorted(files):
        rel = os.path.relpath(files[service], data_dir).replace(os.sep, "/")
        lines.append("%s\0%s\n" % (rel, hashlib.sha256(read_definition(files[service])).hexdigest()))
    return hashlib.sha256("".join(sorted(lines)).encode("utf-8")).hexdigest()


def load_models(data_dir):
    """CLI service name -> ApiModel of the newest API version."""
    models = {service: ApiModel(service, json.loads(read_definition(path)))
              for service, path in sorted(api_definition_files(data_dir).items())}
    # A second CLI name for the same service ("sms-voice" beside
    # "pinpoint-sms-voice") names it only by its service id.
    by_id = {}
    for model in models.values():
        by_id.setdefault(model.metadata.get("serviceId", ""), []).append(model)
    for sid, group in by_id.items():
        if sid and len(group) > 1:
            own = re.sub(r"[^a-z0-9]", "", sid.lower())
            for model in group:
                model.own_names = {own}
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


def anchored(pattern):
    """An API pattern as the service applies it: to the whole value."""
    return "^(?:%s)$" % pattern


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
        api_pattern = anchored(api["pattern"]) if api.get("pattern") else None
        same = {api.get("pattern"), api_pattern}
        if api_pattern and "|" not in api["pattern"]:
            same.add("^%s$" % api["pattern"])
        if "pattern" in cfn and cfn["pattern"] not in same:
            p = {"cloudformation": cfn["pattern"]}
            if api_pattern:
                p["api"] = api_pattern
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


def name_suffixes(type_name):
    """The type's name and its word-wise endings, in lower case
    ("PatchBaseline" -> "patchbaseline", "baseline")."""
    w = words(type_name.split("::")[-1])
    return ["".join(w[i:]).lower() for i in range(len(w))]


def names_resource(member, type_name):
    """Whether a member's name names a resource of the type ("Bucket",
    "SecretId", "BaselineId", "HostIds", "Identifier"): the type's name, or an
    ending of it (or nothing) and an identity suffix."""
    ml = member.lower()
    return ml == type_name.split("::")[-1].lower() or \
        any(ml == stem + suffix for stem in name_suffixes(type_name) + [""] for suffix in IDENTITY_SUFFIXES)


def member_candidates(member, type_name, by_lower):
    """(property, whether it is the type's name property under another name)
    candidates of one member, best first."""
    name = type_name.split("::")[-1].lower()
    ml = member.lower()
    out = [(p, False) for p in by_lower.get(ml, [])]
    out.sort(key=lambda c: c[0] != member)
    if ml == name:
        out += [(p, True) for p in by_lower.get(name + "name", [])]
    if ml == "name" or any(ml == stem + "name" for stem in name_suffixes(type_name)):
        # The type's name property under another name ("PoolName" ->
        # "UserPoolName", "LoadBalancerName" -> "Name").
        out += [(p, True) for p in by_lower.get("name", []) + by_lower.get(name + "name", []) if p.lower() != ml]
    renamed = RENAMED_MEMBERS.get((type_name, member))
    if renamed and renamed.lower() in by_lower:
        out.append((renamed, False))
    if not out:
        # The member repeats the type's name before the property's
        # ("CacheSubnetGroupDescription" -> "Description" on a SubnetGroup,
        # "DBParameterGroupFamily" -> "Family" on a DBParameterGroup).
        for i in range(len(name), len(ml)):
            if ml[:i].endswith(name):
                rest = ml[i:]
                alias = rest == "name"
                out += [(p, alias) for p in by_lower.get(rest, [])]
    return out


def map_members(model, operation, type_name, schema, phase):
    """(mappings, ignored inputs) of one operation onto one type, or None."""
    members = model.input_members(operation)
    if members is None:
        return None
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
    required = set(model.shape(model.operations[operation]["input"]).get("required", []))
    for m in sorted(members):
        ref = members[m]
        if ref.get("idempotencyToken") or m in IGNORED_MEMBER_NAMES or \
                (phase == "update" and m.lower() in primary_lower):
            ignored.append(m)
            continue
        if phase == "delete" or ref.get("deprecated"):
            continue
        shape_type = model.shape(ref).get("type")
        mapped = False
        for p, alias in member_candidates(m, type_name, by_lower):
            if p in taken:
                continue
            if shape_fits(shape_type, property_kinds(schema, props[p]), p, is_tag_map(model, ref)):
                if alias and phase == "update":
                    # An update names the resource it changes: identity, not state.
                    ignored.append(m)
                else:
                    mappings.append((m, p))
                    taken.add(p)
                mapped = True
                break
        if not mapped and (m in REQUEST_CONTROL_MEMBERS or
                           (phase == "update" and names_resource(m, type_name) and m in required)):
            ignored.append(m)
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


def affinity(type_name, model, namespaces):
    """0 when the type's namespace names the model's own service (its CLI
    name or service id, also with an API version: "ses" and "sesv2", unless
    the versioned name is a namespace of its own: "elasticloadbalancingv2"),
    1 when it names a prefix the model shares with others (endpoint prefix or
    signing name), 2 otherwise."""
    ns = namespace_key(type_name)
    if ns in model.own_names or any(re.fullmatch(re.escape(ns) + r"v\d+", n) and n not in namespaces
                                    for n in model.own_names):
        return 0
    return 1 if ns in model.names else 2


def other_service(type_name, model, namespaces):
    """Whether the model, reached through an IAM prefix it shares, is a service
    with a namespace of its own unrelated to the type's (docdb and neptune
    under rds, pinpoint-email under ses; not opensearch beside
    OpenSearchService)."""
    ns = namespace_key(type_name)
    return any(n in namespaces and not (n.startswith(ns) or ns.startswith(n))
               for n in model.own_names)


def other_phase_operation(model, type_name, phase):
    """Whether the model has an operation of the phase for the type whose verb
    is not Start or Stop (a Create, Run, Delete, Terminate ...)."""
    return any(action_matches(op, type_name, phase) is not None and words(op)[0] not in ("Start", "Stop")
               for op in model.operations)


def namespace_key(type_name):
    return re.sub(r"[^a-z0-9]", "", type_name.split("::")[1].lower())


def type_claims(type_name, raw, schema, by_iam, namespaces):
    """Claims {type, phase, tier, model, prefix, action, mappings, ignored} of
    one type's handler permissions on API operations."""
    handlers = raw.get("handlers") or {}
    claims = []
    for phase in PHASES:
        perms = (handlers.get(phase) or {}).get("permissions") or []
        found = []
        for perm in sorted(set(p for p in perms if isinstance(p, str) and ":" in p)):
            prefix, action = perm.split(":", 1)
            tier = action_matches(action, type_name, phase)
            if tier is None:
                continue
            for model in by_iam.get(prefix.lower(), []):
                # A model that shares the IAM prefix but is a service with a
                # namespace of its own (docdb and neptune under rds, elb beside
                # elbv2) does not act on this namespace's types.
                if action in model.operations and not other_service(type_name, model, namespaces):
                    found.append((tier, model, action, prefix.lower()))
        if not found:
            continue
        best = min(f[0] for f in found)
        found = [f for f in found if f[0] == best]
        if best == 1 and len({f[2] for f in found}) > 1:
            continue  # several operations end in the name: none is the type's own
        for tier, model, action, prefix in found:
            # Start and Stop change whether a resource runs; they create or
            # remove it only when the type has no other operation that does.
            if words(action)[0] in ("Start", "Stop") and other_phase_operation(model, type_name, phase):
                continue
            mapped = map_members(model, action, type_name, schema, phase)
            if mapped is None:
                continue
            mappings, ignored = mapped
            if phase != "delete" and not mappings:
                continue
            claims.append({"type": type_name, "phase": phase, "tier": tier, "model": model, "prefix": prefix,
                           "action": action, "mappings": mappings, "ignored": ignored})
    return same_service(type_name, claims, namespaces)


def same_service(type_name, claims, namespaces):
    """Of the API models that share an IAM prefix and all have an action (s3
    and s3control CreateBucket; pinpoint-sms-voice and its v2), keeps those
    that are the type's own service; failing that, the one that has more of
    the type's operations, then more mapped members. A tie keeps none."""
    per_model = {}
    for c in claims:
        per_model.setdefault((c["prefix"], c["model"].cli_name), []).append(c)

    def rank(key):
        cs = per_model[key]
        return (affinity(type_name, cs[0]["model"], namespaces), -len({c["action"] for c in cs}),
                -sum(len(c["mappings"]) for c in cs))

    by_action = {}
    for c in claims:
        by_action.setdefault((c["prefix"], c["action"]), set()).add((c["prefix"], c["model"].cli_name))
    keep = set()
    for action_key, keys in sorted(by_action.items()):
        own = {k for k in keys if rank(k)[0] == 0}
        if own:
            keep |= {(action_key, k) for k in own}
            continue
        ranked = sorted(keys, key=lambda k: (rank(k), k))
        if len(ranked) > 1 and rank(ranked[0]) == rank(ranked[1]):
            continue
        keep.add((action_key, ranked[0]))
    return [c for c in claims if ((c["prefix"], c["action"]), (c["prefix"], c["model"].cli_name)) in keep]


def shares_word(name, noun_words):
    """Whether a property name has a word in common with an operation's noun
    (words compared in lower case; "Concurrency" and "Concurrent" share a
    stem of eight letters)."""
    for w in words(name):
        for n in noun_words:
            a, b = w.lower(), n.lower()
            if a == b or (len(a) >= 8 and len(b) >= 8 and a[:8] == b[:8]):
                return True
    return False


def configuration_updates(models, compiled, claimed, namespaces):
    """Put<Configuration> operations that change part of a resource of the
    service's own type ("PutBucketVersioning", "PutPublicAccessBlock" on
    AWS::S3::Bucket). The request names the resource by the type's whole name
    (a required "Bucket", "FunctionName", "SecretId"), and members map onto
    writable top-level properties that share a word with the operation's
    noun (VersioningConfiguration, PublicAccessBlockConfiguration); other
    members stay unmapped. An operation whose noun is the type's name alone
    (PutMethod) puts the whole resource and is left out, as are operations
    already claimed."""
    by_namespace = {}
    for type_name in sorted(compiled):
        if type_name.startswith(("Custom::", "AWS::Serverless::")) or type_name.count("::") != 2:
            continue
        by_namespace.setdefault(namespace_key(type_name), []).append(type_name)
    claims = []
    for cli_name, model in sorted(models.items()):
        types = [t for ts in by_namespace.values() if affinity(ts[0], model, namespaces) == 0 for t in ts]
        if not types:
            continue
        for op in sorted(model.operations):
            w = words(op)
            if w[0] != "Put" or (cli_name, op) in claimed or model.input_members(op) is None:
                continue
            required = set(model.shape(model.operations[op]["input"]).get("required", []))
            found = []
            for type_name in types:
                name = type_name.split("::")[-1].lower()
                if op[3:].lower() == name:
                    continue
                mapped = map_members(model, op, type_name, compiled[type_name], "update")
                if mapped is None:
                    continue
                mappings, ignored = mapped
                if not any(m in required and m.lower() in [name + s for s in ("",) + IDENTITY_SUFFIXES]
                           for m in ignored):
                    continue
                mappings = [(m, p) for m, p in mappings if shares_word(p, w[1:])]
                if mappings:
                    found.append({"type": type_name, "phase": "update", "tier": 1, "model": model,
                                  "mappings": mappings, "ignored": ignored})
            if found:
                claims.append(((cli_name, op), found))
    return claims


def build(models, raw_schemas, compiled, check_patterns):
    by_iam = {}
    for model in models.values():
        for key in model.iam_keys:
            by_iam.setdefault(key, []).append(model)

    # (cli name, operation) -> claims {type, phase, tier, mappings, ignored, model}
    namespaces = {namespace_key(t) for t in compiled if "::" in t}
    claims = {}
    for type_name in sorted(raw_schemas):
        schema = compiled.get(type_name)
        if schema is None or type_name.startswith("Custom::"):
            continue
        for c in type_claims(type_name, raw_schemas[type_name], schema, by_iam, namespaces):
            claims.setdefault((c["model"].cli_name, c["action"]), []).append(c)
    for key, found in configuration_updates(models, compiled, set(claims), namespaces):
        claims[key] = found

    adapters, left_out = [], []
    for key in sorted(claims):
        cs = claims[key]
        model = cs[0]["model"]
        # One type per operation: the type's namespace names the service, the
        # closer name, more mapped members; a create claim before others of the
        # same type.
        def rank(c):
            return (affinity(c["type"], model, namespaces), c["tier"], -len(c["mappings"]),
                    PHASES.index(c["phase"]))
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
