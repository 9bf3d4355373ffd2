"""The package itself: what importing it loads, its names, and records that
behave as the dataclasses they stand for (no library needed)."""

import copy
import dataclasses
import json
import os
import pickle
import subprocess
import sys
import unittest

import stackvet
from stackvet import (AwsCliValue, Diagnostic, Entity, EntityType, IdRange, MapEntry, RefKind, ResolvedValue,
                      RuleOrigin, Severity, SourceSpan, ValidateConfig)

PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def modules_after(code):
    """The modules a fresh interpreter holds after running `code`."""
    script = f"import sys\n{code}\nimport json\nprint(json.dumps(sorted(sys.modules)))"
    env = dict(os.environ, PYTHONPATH=PYTHON_DIR)
    out = subprocess.run([sys.executable, "-c", script], check=True, env=env, capture_output=True, text=True)
    return set(json.loads(out.stdout.splitlines()[-1]))


class Importing(unittest.TestCase):
    def test_import_loads_neither_records_nor_the_library(self):
        bare = modules_after("pass")
        imported = modules_after("import stackvet") - bare
        self.assertEqual(imported, {"stackvet", "stackvet.errors"})

    def test_first_use_loads_only_what_it_needs(self):
        bare = modules_after("pass")
        used = modules_after("import stackvet; stackvet.ValidateConfig()") - bare
        self.assertIn("stackvet.config", used)
        for heavy in ("stackvet.report", "stackvet.model", "stackvet.objects", "ctypes", "dataclasses", "typing",
                      "inspect"):
            self.assertNotIn(heavy, used)

    def test_every_name_of_every_module_is_the_packages(self):
        for module_name, names in stackvet._NAMES.items():
            module = getattr(stackvet, module_name)
            if not module_name.startswith("_"):
                # model repeats report's SourceSpan among its names.
                extra = {"SourceSpan"} if module_name == "model" else set()
                self.assertEqual(sorted(module.__all__), sorted(set(names) | extra), module_name)
            for name in names:
                self.assertIs(getattr(stackvet, name), getattr(module, name), name)
        self.assertLessEqual(set(stackvet.__all__), set(dir(stackvet)))
        with self.assertRaises(AttributeError):
            stackvet.NoSuchName  # noqa: B018


class Records(unittest.TestCase):
    def test_dataclass_description(self):
        self.assertTrue(dataclasses.is_dataclass(Diagnostic))
        self.assertTrue(dataclasses.is_dataclass(RefKind.GET_ATT("Arn")))
        fields = dataclasses.fields(IdRange)
        self.assertEqual([(f.name, f.type, f.kw_only) for f in fields],
                         [("prefix", "str", True), ("start", "int", True), ("end", "int", True)])
        config = {f.name: f for f in dataclasses.fields(ValidateConfig)}
        self.assertIsNot(config["include"].default_factory, dataclasses.MISSING)
        self.assertIsNone(config["strict"].default)
        self.assertTrue(dataclasses.fields(MapEntry)[0].metadata["wire"] is not None)
        self.assertTrue(MapEntry.__dataclass_params__.frozen)

    def test_construction_errors_are_a_dataclass_constructors(self):
        cases = [
            (lambda: IdRange("E"), "IdRange.__init__() takes 1 positional argument but 2 were given"),
            (lambda: IdRange(prefix="E"), "IdRange.__init__() missing 2 required keyword-only arguments: "
                                          "'start' and 'end'"),
            (lambda: Diagnostic(), "Diagnostic.__init__() missing 4 required positional arguments: 'rule_id', "
                                   "'severity', 'message', and 'source'"),
            (lambda: SourceSpan(1, 2, 3, 4, 5), "SourceSpan.__init__() takes 5 positional arguments but 6 were given"),
            (lambda: Entity("a", EntityType.RESOURCE, "T", "x"),
             "Entity.__init__() takes 3 to 4 positional arguments but 5 were given"),
            (lambda: SourceSpan(1, 2, 3, start_line=4), "SourceSpan.__init__() got multiple values for argument "
                                                        "'start_line'"),
            (lambda: ValidateConfig(bogus=1), "ValidateConfig.__init__() got an unexpected keyword argument 'bogus'"),
        ]
        for make, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(TypeError) as caught:
                    make()
                self.assertEqual(str(caught.exception), message)

    def test_defaults_equality_repr_and_copies(self):
        a, b = ValidateConfig(), ValidateConfig()
        self.assertEqual(a, b)
        self.assertIsNot(a.include, b.include)  # each default made by its factory
        a.include.ids.append("E1")
        self.assertNotEqual(a, b)
        self.assertEqual(repr(IdRange(prefix="E", start=1, end=2)), "IdRange(prefix='E', start=1, end=2)")
        self.assertEqual(repr(RefKind.SUB("v")), "RefKind.SUB(var='v')")
        d = Diagnostic("E1", Severity.ERROR, "m", RuleOrigin.SCHEMA, entity=Entity("B", EntityType.RESOURCE))
        self.assertEqual(dataclasses.asdict(d)["entity"], {"logical_id": "B", "entity_type": EntityType.RESOURCE,
                                                           "resource_type": None})
        self.assertEqual(dataclasses.replace(d, message="n").message, "n")
        for value in (d, a, RefKind.GET_ATT("Arn"), ResolvedValue.MAP([MapEntry("k", ResolvedValue.CONCRETE(1))]),
                      AwsCliValue.OBJECT({"a": AwsCliValue.BYTES(b"x")})):
            with self.subTest(value=value):
                self.assertEqual(pickle.loads(pickle.dumps(value)), value)
                self.assertEqual(copy.deepcopy(value), value)
        self.assertNotEqual(SourceSpan(1, 2, 3, 4), (1, 2, 3, 4))
        self.assertEqual(SourceSpan(1, 2, 3, 4).__match_args__, ("start_line", "start_column", "end_line",
                                                                 "end_column"))

    def test_variants_are_frozen_and_hashable_records_are_not(self):
        v = ResolvedValue.REFERENCE("Role", RefKind.GET_ATT("Arn"))
        self.assertEqual(hash(v), hash(ResolvedValue.REFERENCE("Role", RefKind.GET_ATT("Arn"))))
        with self.assertRaises(dataclasses.FrozenInstanceError):
            v.target = "Other"
        with self.assertRaises(dataclasses.FrozenInstanceError):
            del v.target
        with self.assertRaises(TypeError):
            hash(IdRange(prefix="E", start=1, end=2))
        span = SourceSpan(1, 2, 3, 4)
        span.end_column = 9
        self.assertEqual(span.end_column, 9)

    def test_self_containing_repr(self):
        config = ValidateConfig()
        config.include.ids.append(config)
        self.assertIn("ids=[...]", repr(config))


if __name__ == "__main__":
    unittest.main()
