"""The generator's corrections of registry schemas against the reduced
service model (schema_corrections.py), on small hand-made descriptions."""

import copy
import unittest

import schema_corrections


class Model:
    """A reduced service model of one resource type and its property types."""

    def __init__(self, type_name, properties, types):
        self.by_type = {type_name: {"cloudFormationType": type_name, "properties": properties}}
        self.types = types


def prop(t, required=False):
    return {"type": t, "required": True} if required else {"type": t}


def ref(type_id):
    return {"type": "ref", "reference": {"$ref": type_id}}


EMPTY = {"type": "object", "additionalProperties": False}

MODEL = Model("Org::X::Y", {
    "Stack": prop({"type": "string"}),
    "Admins": prop({"type": "array", "element": ref("1")}),
    "Tags": prop({"type": "array", "element": {"type": "tag"}}),
    "Settings": prop(ref("2")),
    "Again": prop(ref("2")),
    "Groups": prop({"type": "array", "element": {"type": "array", "element": {"type": "string"}}}),
    "Ttl": prop({"type": "integer"}),
    "Wrong": prop({"type": "array", "element": {"type": "string"}}),
    "Optional": prop({"type": "string"}),
}, {
    "1": {"name": "Principal", "properties": {"Id": prop({"type": "string"}, required=True)}},
    "2": {"name": "Settings", "properties": {"Operation": prop({"type": "string"}),
                                             "Shared": prop({"type": "array", "element": {"type": "string"}})}},
})

SCHEMA = {
    "typeName": "Org::X::Y",
    "required": ["TemplateUrl", "Optional"],
    "properties": {
        "TemplateUrl": {"type": "string"},
        "Stack": {"type": "string"},
        "Admins": {"$ref": "#/definitions/Admins", "description": "d"},
        "Tags": {"$ref": "#/definitions/Tags"},
        "Settings": {"$ref": "#/definitions/Settings"},
        "Again": {"$ref": "#/definitions/Settings"},
        "Groups": {"type": "array", "items": {"$ref": "#/definitions/Group"}},
        "Ttl": {"type": "number"},
        "Wrong": {"type": "object", "properties": {"A": {"type": "string"}}},
        "Optional": {"type": "string"},
    },
    "definitions": {
        "Admins": dict(EMPTY),
        "Tags": dict(EMPTY, description="closed, annotated"),
        "Group": dict(EMPTY),
        "Shared": dict(EMPTY),
        "Settings": {"type": "object", "additionalProperties": False, "properties": {
            "Operation": dict(EMPTY), "Shared": {"$ref": "#/definitions/Shared"}}},
    },
}


def correct(schema=SCHEMA, decisions=None):
    if decisions is None:
        decisions = {("Org::X::Y", "Optional"): {"decision": "relaxed", "reason": "r"}}
    return schema_corrections.correct({"Org::X::Y": schema}, MODEL, decisions)


class Corrections(unittest.TestCase):
    def test_reshapes_empty_closed_objects_and_reports_the_rest(self):
        before = copy.deepcopy(SCHEMA)
        corrected, report = correct()
        self.assertEqual(SCHEMA, before, "the input stays as it is")
        s = corrected["Org::X::Y"]
        p, d = s["properties"], s["definitions"]
        self.assertEqual(p["Admins"], {"type": "array", "items": {"$ref": "#/definitions/Principal"}})
        self.assertEqual(d["Principal"], {"type": "object", "additionalProperties": False,
                                          "properties": {"Id": {"type": "string"}}, "required": ["Id"]})
        # A tag element is the standard Key/Value tag.
        self.assertEqual(p["Tags"], {"type": "array", "items": {"$ref": "#/definitions/Tag"}})
        self.assertEqual(d["Tag"]["required"], ["Key", "Value"])
        # Inside a shared definition: reshaped once, reported at each path.
        self.assertEqual(d["Settings"]["properties"]["Operation"], {"type": "string"})
        self.assertEqual(d["Settings"]["properties"]["Shared"], {"type": "array", "items": {"type": "string"}})
        # A list element.
        self.assertEqual(p["Groups"]["items"], {"type": "array", "items": {"type": "string"}})
        # A mismatch that is no empty closed object is left as it stands.
        self.assertEqual(p["Ttl"], {"type": "number"})
        self.assertEqual(p["Wrong"], SCHEMA["properties"]["Wrong"])
        self.assertEqual(sorted(report["left"]), [("Org::X::Y", "Ttl", "number", "integer"),
                                                  ("Org::X::Y", "Wrong", "object", "list")])
        self.assertEqual(sorted(path for _, path, _, _ in report["reshaped"]), [
            "Admins", "Again/Operation", "Again/Shared", "Groups/*", "Settings/Operation", "Settings/Shared", "Tags"])

    def test_required_properties(self):
        corrected, report = correct()
        # Not modelled at all: no longer required. Decided relaxed: dropped.
        self.assertNotIn("required", corrected["Org::X::Y"])
        self.assertEqual(report["required_not_modelled"], [("Org::X::Y", "TemplateUrl")])
        self.assertEqual(report["required_relaxed"], [("Org::X::Y", "Optional")])
        corrected, report = correct(decisions={("Org::X::Y", "Optional"): {"decision": "kept", "reason": "r"}})
        self.assertEqual(corrected["Org::X::Y"]["required"], ["Optional"])
        self.assertEqual(report["required_kept"], [("Org::X::Y", "Optional")])

    def test_required_unless_an_alternative_is_given(self):
        unless = {"decision": "unless", "alternatives": ["Optionals", "Other"], "reason": "r"}
        corrected, report = correct(decisions={("Org::X::Y", "Optional"): unless})
        s = corrected["Org::X::Y"]
        self.assertNotIn("required", s)
        self.assertEqual(s["anyOf"], [{"required": ["Optional"]}, {"required": ["Optionals"]},
                                      {"required": ["Other"]}])
        self.assertEqual(report["required_unless"], [("Org::X::Y", "Optional", ("Optionals", "Other"))])
        with self.assertRaisesRegex(schema_corrections.DecisionError, "only top-level anyOf"):
            correct(dict(SCHEMA, anyOf=[{"required": ["Stack"]}]),
                    decisions={("Org::X::Y", "Optional"): unless})
        with self.assertRaisesRegex(schema_corrections.DecisionError, "with alternatives"):
            correct(decisions={("Org::X::Y", "Optional"): {"decision": "unless", "reason": "r"}})

    def test_decisions_must_match_the_comparison(self):
        with self.assertRaisesRegex(schema_corrections.DecisionError, "Optional.*not decided"):
            correct(decisions={})
        stale = {("Org::X::Y", "Optional"): {"decision": "kept", "reason": "r"},
                 ("Org::X::Y", "Stack"): {"decision": "relaxed", "reason": "r"}}
        with self.assertRaisesRegex(schema_corrections.DecisionError, "no longer asks: Org::X::Y Stack"):
            correct(decisions=stale)
        with self.assertRaisesRegex(schema_corrections.DecisionError, "relaxed, kept or unless"):
            correct(decisions={("Org::X::Y", "Optional"): {"decision": "maybe", "reason": "r"}})

    def test_a_schema_without_disagreement_is_not_copied(self):
        schema = {"typeName": "Org::X::Y", "properties": {"Stack": {"type": "string"}}}
        corrected, report = correct(schema, decisions={})
        self.assertEqual(corrected, {})
        self.assertEqual(report["kind_mismatches"], [])


class GetAttNames(unittest.TestCase):
    ATTRIBUTES = {"Arn": {"type": {"type": "string"}}, "Endpoint.Address": {"type": {"type": "string"}},
                  "Name": {"type": {"type": "string"}}}

    def test_registry_read_only_properties_join_the_model_attributes(self):
        read_only = ["Id", "Endpoint.Address", "Arn", "DomainArn", "ReadEndPoint.Addresses.List",
                     "Items.*.Status", "Nodes.*.Endpoint.Port", "DomainArn"]
        names, report = schema_corrections.getatt_names(self.ATTRIBUTES, read_only, ["Id"])
        self.assertEqual(names, ["Arn", "DomainArn", "Endpoint.Address", "Name", "ReadEndPoint.Addresses.List"])
        self.assertEqual(report, {"model_only": ["Name"],
                                  "added": ["DomainArn", "ReadEndPoint.Addresses.List"],
                                  "through_lists": ["Items.*.Status", "Nodes.*.Endpoint.Port"],
                                  "identifiers": ["Id"]})

    def test_an_identifier_the_model_lists_stays(self):
        attributes = dict(self.ATTRIBUTES, Id={"type": {"type": "string"}})
        names, report = schema_corrections.getatt_names(attributes, ["Id", "Arn"], ["Id"])
        self.assertEqual(names, ["Arn", "Endpoint.Address", "Id", "Name"])
        self.assertEqual(report["identifiers"], [])
        self.assertEqual(report["added"], [])


if __name__ == "__main__":
    unittest.main()
