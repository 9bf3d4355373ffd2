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
"""

from .aws_cli import *  # noqa: F401,F403
from .config import *  # noqa: F401,F403
from .diagnostic_model import *  # noqa: F401,F403
from .errors import *  # noqa: F401,F403
from .model import *  # noqa: F401,F403
from .report import *  # noqa: F401,F403
from .objects import *  # noqa: F401,F403
from ._library import load_library, library_path  # noqa: F401

try:
    # Loads the library now, so that help() shows the interface's texts.
    load_library()
except LibraryError:
    pass  # raised again by the first call that needs the library

__version__ = "1.12.0"
