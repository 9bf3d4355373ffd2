"""The texts of the record and enumeration classes, read from the library's
interface metadata when a class's ``__doc__`` is first asked for.

The record modules mark their classes at import time; nothing is read (and
neither the library nor the metadata reader is imported) until a text is
asked for.
"""

from ._records import LazyDoc

__all__ = ["document_types"]


def _type_docs(cls, own):
    from . import _library, _metadata
    return _metadata.type_docs(_library.load_library(), cls, own)


def document_types(namespace, names) -> None:
    """Gives the classes among `names` the texts of their interface metadata
    items, read when first asked for."""
    for name in names:
        cls = namespace[name]
        if isinstance(cls, type) and not isinstance(cls.__dict__.get("__doc__"), LazyDoc):
            cls.__doc__ = LazyDoc(cls.__dict__.get("__doc__"), _type_docs)
