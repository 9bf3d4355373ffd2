"""The generator's completion of registry schemas from the reduced service
model (schema_completion.py), on small hand-made descriptions."""

import copy
import unittest

import schema_completion

T = "Org::X::Y"


class Model:
    """A reduced service model of one resource type and its property types."""

    def __init__(self, properties, types):
        self.by_type = {T: {"cloudFormationType": T, "properties": properties}}
        self.types = types


def prop(t, required=False):
    return {"type": t, "required": True} if required else {"type": t}


def ref(type_id):
    return {"type": "ref", "reference": {"$ref": type_id}}


def scalar(kind):
    return prop({"type": kind})


def closed(**props):
    return {"type": "object", "additionalProperties": False, "properties": props}


STRING = {"type": "string"}

MODEL = Model({
    "Name": scalar("string"),
    "Count": scalar("integer"),
    "Vector": prop({"type": "array", "element": ref("vec")}, required=True),
    "Config": prop(ref("cfg")),
    "Open": prop(ref("open")),
    "Named": prop(ref("named")),
    "Choice": prop(ref("choice")),
    "Union": prop(ref("union")),
    "Mixed": prop(ref("mixed")),
    "Tags": prop({"type": "array", "element": {"type": "tag"}}),
    "Any": prop({"type": "json"}),
    "Either": prop({"type": "union", "types": [{"type": "string"}, {"type": "integer"}]}),
    "Labels": prop({"type": "map", "element": {"type": "string"}}),
    "Items": prop({"type": "map", "element": ref("item")}),
}, {
    "vec": {"name": "VectorIndex", "properties": {
        "IndexName": prop({"type": "string"}, required=True),
        "Projection": prop(ref("proj"), required=True),
        "Next": prop(ref("vec"))}},
    "proj": {"name": "Projection", "properties": {"ProjectionType": scalar("string"),
                                                  "NonKeyAttributes": prop({"type": "array",
                                                                            "element": {"type": "string"}})}},
    "cfg": {"name": "Config", "properties": {"Mode": scalar("string"), "Level": scalar("integer"),
                                             "Logging": prop(ref("log"))}},
    "log": {"name": "Logging", "properties": {"Group": scalar("string"), "Format": scalar("string")}},
    "open": {"name": "Open", "properties": {"A": scalar("string"), "B": scalar("string")}},
    "named": {"name": "Named", "properties": {"A": scalar("string"), "B": scalar("string")}},
    "choice": {"name": "Choice", "properties": {"Amp": scalar("string"), "CloudWatch": scalar("string")}},
    "union": {"name": "Union", "properties": {"Mcp": scalar("string"), "Http": scalar("string"),
                                              "Inference": scalar("boolean")}},
    "mixed": {"name": "Mixed", "properties": {"A": scalar("string"), "B": scalar("string"),
                                              "C": scalar("string")}},
    "item": {"name": "Item", "properties": {"Key": scalar("string"), "Extra": scalar("number")}},
})

SCHEMA = {
    "typeName": T,
    "additionalProperties": False,
    "required": ["Config"],
    "properties": {
        "Count": {"type": "integer", "maximum": 10},
        # Projection is the registry's definition of a model type that a
        # new property refers to; Logging a definition name the registry
        # uses for something else.
        "Config": {"$ref": "#/definitions/Config"},
        "Open": {"type": "object", "properties": {"A": STRING}},
        "Named": {"type": "object", "additionalProperties": False, "properties": {"A": STRING},
                  "patternProperties": {"^B$": STRING}},
        "Choice": {"type": "object", "additionalProperties": False, "properties": {"Amp": STRING},
                   "oneOf": [{"required": ["Amp"]}]},
        "Union": {"oneOf": [{"type": "object", "additionalProperties": False,
                             "properties": {"Mcp": STRING}, "required": ["Mcp"], "title": "Mcp"}]},
        "Mixed": {"anyOf": [closed(A=STRING), closed(B=STRING)]},
        "Items": {"type": "object", "patternProperties": {"^[a-z]+$": {"$ref": "#/definitions/Item"}}},
    },
    "definitions": {
        "Config": {"type": "object", "additionalProperties": False, "required": ["Mode"],
                   "properties": {"Mode": {"type": "string", "enum": ["A", "B"]}}},
        "Projection": {"type": "object", "additionalProperties": False,
                       "properties": {"ProjectionType": {"type": "string"}}},
        "Logging": {"type": "string"},
        "Item": closed(Key=STRING),
    },
}


def complete(schema=SCHEMA):
    return schema_completion.complete({T: schema}, MODEL)


class Completion(unittest.TestCase):
    def test_adds_what_the_model_knows_with_its_type_only(self):
        before = copy.deepcopy(SCHEMA)
        completed, report = complete()
        self.assertEqual(SCHEMA, before, "the input stays as it is")
        s = completed[T]
        p, d = s["properties"], s["definitions"]
        # Existing properties and their constraints stay as they are.
        self.assertEqual(p["Count"], SCHEMA["properties"]["Count"])
        self.assertEqual(s["required"], ["Config"])
        self.assertEqual(d["Config"]["properties"]["Mode"], SCHEMA["definitions"]["Config"]["properties"]["Mode"])
        self.assertEqual(d["Config"]["required"], ["Mode"])
        # Scalars, JSON values, unions of scalars and maps.
        self.assertEqual(p["Name"], {"type": "string"})
        self.assertEqual(p["Any"], {})
        self.assertEqual(p["Either"], {"type": ["integer", "string"]})
        self.assertEqual(p["Labels"], {"type": "object"})
        # A new list of a new property type: built from the model without its
        # requirements, referring to the registry's definition of the same
        # name (completed in turn) and to itself.
        self.assertEqual(p["Vector"], {"type": "array", "items": {"$ref": "#/definitions/VectorIndex"}})
        self.assertEqual(d["VectorIndex"], closed(IndexName={"type": "string"},
                                                  Next={"$ref": "#/definitions/VectorIndex"},
                                                  Projection={"$ref": "#/definitions/Projection"}))
        self.assertEqual(d["Projection"]["properties"]["NonKeyAttributes"],
                         {"type": "array", "items": {"type": "string"}})
        self.assertNotIn("required", p)
        # A tag without a registry Tag definition: Key and Value, not required.
        self.assertEqual(p["Tags"], {"type": "array", "items": {"$ref": "#/definitions/Tag"}})
        self.assertEqual(d["Tag"], closed(Key={"type": "string"}, Value={"type": "string"}))
        # A member of an existing closed object; a property type whose name the
        # registry gives to something else gets a name of its own.
        self.assertEqual(d["Config"]["properties"]["Level"], {"type": "integer"})
        self.assertEqual(d["Config"]["properties"]["Logging"], {"$ref": "#/definitions/Logging2"})
        self.assertEqual(d["Logging"], {"type": "string"})
        self.assertEqual(d["Logging2"], closed(Format={"type": "string"}, Group={"type": "string"}))
        # A map value described by a definition.
        self.assertEqual(d["Item"]["properties"]["Extra"], {"type": "number"})
        self.assertEqual(sorted(x[1] for x in report["definitions"]), ["Logging2", "Tag", "VectorIndex"])

    def test_choices_and_unions_gain_the_new_member_as_one_more_choice(self):
        completed, report = complete()
        p = completed[T]["properties"]
        self.assertEqual(p["Choice"]["properties"]["CloudWatch"], {"type": "string"})
        self.assertEqual(p["Choice"]["oneOf"], [{"required": ["Amp"]}, {"required": ["CloudWatch"]}])
        self.assertEqual(p["Union"]["oneOf"][1:], [
            {"type": "object", "additionalProperties": False, "properties": {"Http": {"type": "string"}},
             "required": ["Http"]},
            {"type": "object", "additionalProperties": False, "properties": {"Inference": {"type": "boolean"}},
             "required": ["Inference"]}])

    def test_objects_that_admit_the_member_or_name_it_otherwise_are_left(self):
        completed, report = complete()
        p = completed[T]["properties"]
        self.assertEqual(p["Open"], SCHEMA["properties"]["Open"], "an open object admits B already")
        self.assertEqual(p["Named"], SCHEMA["properties"]["Named"])
        self.assertEqual(p["Mixed"], SCHEMA["properties"]["Mixed"])
        self.assertEqual(sorted(report["left_out"]), [(T, "Mixed/C", "combination"),
                                                      (T, "Named/B", "members named by pattern")])

    def test_added_paths_are_reported_once_and_a_second_pass_adds_nothing(self):
        completed, report = complete()
        paths = [path for _, path in report["properties"]]
        self.assertEqual(len(paths), len(set(paths)))
        self.assertIn("Vector", paths)
        self.assertIn("Config/Level", paths)
        self.assertIn("Union/Http", paths)
        again, report = complete(completed[T])
        self.assertEqual(again, {})
        self.assertEqual(report["properties"], [])

    def test_a_schema_the_model_adds_nothing_to_is_not_copied(self):
        model = Model({"Name": scalar("string")}, {})
        schema = {"typeName": T, "additionalProperties": False, "properties": {"Name": STRING}}
        self.assertEqual(schema_completion.complete({T: schema}, model)[0], {})
        self.assertEqual(schema_completion.complete({"Other::X::Y": schema}, model)[0], {})


if __name__ == "__main__":
    unittest.main()
