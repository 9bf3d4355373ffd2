"""The interface metadata items the library exports, and the docstrings the
package takes from them."""

import dataclasses
import enum
import inspect
import unittest

import stackvet
from stackvet import _metadata
from stackvet._metadata import NAMESPACES, find_type_item, read_item

from support import library

def type_classes():
    """The record and enumeration classes of the package's record modules, by name."""
    from stackvet import aws_cli, config, diagnostic_model, model, report
    found = {}
    for module in (config, report, model, diagnostic_model, aws_cli):
        for name in module.__all__:
            obj = getattr(module, name)
            if isinstance(obj, type):
                found[name] = obj
    return found


OBJECTS = ("PyCelEngine", "PyCompositeEngine", "PyRegoEngine", "PySchemaValidator", "PySemanticModel")


class Items(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = library()

    def item(self, symbol):
        found = read_item(self.lib, symbol)
        self.assertIsNotNone(found, symbol)
        return found

    def test_namespaces_objects_and_callables(self):
        for ns in NAMESPACES:
            item = self.item(f"META_NAMESPACE_{ns.upper()}")
            self.assertEqual((item.kind, item.module, item.name), ("namespace", ns, ns))
        for name in OBJECTS:
            item = self.item(f"META_HOSTLINK_INTERFACE_{name.upper()}")
            self.assertEqual((item.kind, item.name, item.doc), ("object", name, ""))
        parse = self.item("META_HOSTLINK_CONSTRUCTOR_PYSEMANTICMODEL_PARSE")
        self.assertEqual((parse.kind, parse.object, [a.name for a in parse.members]),
                         ("constructor", "PySemanticModel", ["template"]))
        validate = self.item("META_HOSTLINK_METHOD_PYSCHEMAVALIDATOR_VALIDATE")
        self.assertEqual([(a.name, a.by_reference) for a in validate.members], [("model", True), ("region", False)])
        self.assertEqual(validate.returns.code, 23)
        self.assertEqual(validate.returns.args[1].name, "ValidationError")
        engine_name = self.item("META_HOSTLINK_METHOD_PYREGOENGINE_ENGINE_NAME")
        self.assertEqual(engine_name.returns.code, 11)

    def test_version_item_bytes(self):
        item = self.item("META_HOSTLINK_FUNC_VERSION")
        self.assertEqual(item.size, 24)
        self.assertEqual((item.kind, item.module, item.name, item.members), ("function", "hostlink", "version", []))

    def test_special_types(self):
        error = self.item("META_HOSTLINK_ERROR_VALIDATIONERROR")
        self.assertEqual((error.kind, error.shape), ("error type", 1))
        self.assertEqual([(v.name, [f.name for f in v.fields]) for v in error.members], [("Engine", ["msg"])])
        self.assertIsNone(read_item(self.lib, "META_HOSTLINK_ENUM_VALIDATIONERROR"))
        resolved = find_type_item(self.lib, "ResolvedValue")
        seconds = {v.name: v.second_name for v in resolved.members if v.second_name}
        self.assertEqual(seconds, {"ListValue": "List", "EnumValue": "Enum"})
        severity = find_type_item(self.lib, "Severity")
        self.assertEqual([(v.name, v.discriminant) for v in severity.members],
                         [("Debug", "0"), ("Info", "1"), ("Warn", "2"), ("Error", "3"), ("Fatal", "4")])
        composite = find_type_item(self.lib, "CompositeEngineConfig")
        self.assertGreater(len(composite.doc.encode()), 255)
        self.assertIn("\n\n", find_type_item(self.lib, "AwsCliValue").doc)
        json_value = self.item("META_TEMPLATE_MODEL_CUSTOM_TYPE_JSONVALUE")
        self.assertEqual((json_value.module, json_value.carried_as.name), ("template_model::json_value",
                                                                            "JsonValueEnum"))
        origin = find_type_item(self.lib, "RuleOrigin")
        self.assertTrue(all(v.doc and not v.doc.endswith(".") for v in origin.members))

    def test_records_match_the_package(self):
        """Every record's fields, in order, and every enumeration's variants are
        those the package reads and writes."""
        count = 0
        for name, cls in type_classes().items():
            item = find_type_item(self.lib, name)
            self.assertIsNotNone(item, name)
            count += 1
            if dataclasses.is_dataclass(cls):
                self.assertEqual([f.name for f in item.members], [f.name for f in dataclasses.fields(cls)], name)
                defaults = [f.default is not dataclasses.MISSING or f.default_factory is not dataclasses.MISSING
                            for f in dataclasses.fields(cls)]
                self.assertEqual([f.has_default for f in item.members], defaults, name)
            elif isinstance(cls, type) and issubclass(cls, enum.IntEnum):
                self.assertEqual(len(item.members), len(cls), name)
        self.assertGreaterEqual(count, 60)

    def test_method_texts_are_their_items(self):
        from stackvet import objects
        texts = _metadata.method_docstrings(self.lib, objects)
        self.assertEqual(len(texts), 3 * 4 + 3 + 9 + 1)
        for (cls_name, method), text in texts.items():
            fn = getattr(getattr(objects, cls_name), method) if cls_name else objects.version
            self.assertEqual(inspect.getdoc(fn), text, (cls_name, method))

    def test_docstrings(self):
        self.assertTrue(stackvet.ValidationReport.__doc__.startswith(
            "The serializable validation result: report metadata, performance metrics, and\n"))
        self.assertIn("budget_exhaustions (Optional[List[BudgetExhaustionRecord]], optional)",
                      stackvet.ReportMetadata.__doc__)
        self.assertIn("validate_template(template: bytes, config: ValidateConfig, file_path: str) -> "
                      "ValidationReport", stackvet.CelEngine.__doc__)
        self.assertIn("CelEngine(config: EngineConfig)", stackvet.CelEngine.__doc__)
        self.assertIn("validate(model: SemanticModel, region: Optional[str]) -> PySchemaValidationResult",
                      stackvet.SchemaValidator.__doc__)
        self.assertEqual(stackvet.DetailLevel.STANDARD.__doc__, "Flattened diagnostics without violation context.")
        self.assertTrue(stackvet.version.__doc__.startswith("version() -> str"))


if __name__ == "__main__":
    unittest.main()
