"""stackvet: validation of AWS CloudFormation templates and AWS CLI commands.

This package drives libstackvet.so through its calling contract: it encodes
the caller's records, calls the library and decodes the results into the
dataclasses and enumerations of its modules:

- :mod:`stackvet.config`: validation options, rule filters, engine and schema configurations;
- :mod:`stackvet.report`: the validation report;
- :mod:`stackvet.model`: parsed-template records, rule metadata, schema-validation results;
- :mod:`stackvet.diagnostic_model`: the flattened diagnostic model;
- :mod:`stackvet.aws_cli`: AWS CLI commands and their validation results;
- :mod:`stackvet.objects`: the engines (:class:`CelEngine`, :class:`RegoEngine`,
  :class:`CompositeEngine`), :class:`SchemaValidator`, :class:`SemanticModel`
  and :func:`version`.

Failures raise :class:`ValidationError` (an operation failed) or
:class:`InternalError` (the library could not carry out the call).

Every name above is available here. A module is imported, and the library
loaded, when one of its names is first used, so importing the package itself
costs next to nothing; the documentation texts of the classes are read from
the library's interface metadata when first asked for (``help()``).
"""

from .errors import InternalError, LibraryError, ObjectClosedError, StackvetError, ValidationError

__version__ = "1.12.0"

# The package's names by the module that defines them.
_NAMES = {
    "aws_cli": ("AwsCliValue", "AwsCliCommandContext", "AwsCliOperationKind", "AwsCliCommandValidationStatus",
                "AwsCliTemplateSource", "AwsCliCommandValidation"),
    "config": ("Severity", "DetailLevel", "EntityType", "EngineType", "IdRange", "ResourceIdFilter",
               "LogicalIdFilter", "ResourceTypeFilter", "ServiceFilter", "RuleFilterConfig",
               "PseudoParameterOverrides", "ValidateConfig", "ExternalRuleSource", "AdditionalSchemaSource",
               "SchemaValidatorConfig", "EngineConfig", "CompositeEngineConfig"),
    "diagnostic_model": ("DiagnosticTemplate", "DiagnosticCondition", "DiagnosticImplication",
                         "DiagnosticMutexGroup", "OutgoingRef", "IncomingRef", "ReferenceEdge", "PathVariable",
                         "PathTarget", "ConditionalNull", "DiagnosticForEachExpansion", "DiagnosticResource",
                         "GetAttRef", "DiagnosticOutput", "DiagnosticRuleAssertion", "DiagnosticRule",
                         "ResolutionSource", "DiagnosticModel"),
    "model": ("TopLevelSection", "RefKind", "ResolvedValue", "MapEntry", "PathValuePair", "ConditionalNullEntry",
              "ForEachExpansion", "ResourceDiagnostics", "ResolvedResource", "ParameterInfo", "ResolvedOutput",
              "RuleInfo", "PySchemaValidationResult"),
    "report": ("ReportStatus", "Phase", "RuleOrigin", "Entity", "ResourceRef", "SourceSpan", "RelatedResource",
               "ViolationContext", "Diagnostic", "Summary", "BudgetExhaustionRecord", "ReportMetadata",
               "PhaseMetric", "PerformanceMetrics", "ValidationReport"),
    "objects": ("CelEngine", "RegoEngine", "CompositeEngine", "SchemaValidator", "SemanticModel", "version"),
    "_library": ("load_library", "library_path"),
}
_MODULE_OF = {name: module for module, names in _NAMES.items() for name in names}
_MODULES = ("aws_cli", "config", "diagnostic_model", "errors", "model", "report", "objects", "_library", "_metadata",
            "_docs", "_objects", "_records", "_wire")

__all__ = (["StackvetError", "ValidationError", "InternalError", "LibraryError", "ObjectClosedError"] +
           [name for module, names in _NAMES.items() for name in names] +
           ["aws_cli", "config", "diagnostic_model", "errors", "model", "report", "objects"])


def __getattr__(name):
    module = _MODULE_OF.get(name)
    if module is not None:
        value = getattr(__import__(f"{__name__}.{module}", fromlist=("_",)), name)
    elif name in _MODULES:
        value = __import__(f"{__name__}.{name}", fromlist=("_",))
    else:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(__all__) | set(_MODULES))
