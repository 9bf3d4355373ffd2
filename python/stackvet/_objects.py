"""Python objects that own a reference of a library object.

Every library method consumes one reference of the handles it is given, so
each call first clones the handle (:meth:`LibraryObject._call_reference`).
The object's own reference is released by close(), on leaving a ``with``
block, or when the object is garbage collected; after close() every call
raises ObjectClosedError.
"""

from __future__ import annotations

import weakref
from _thread import allocate_lock
from collections.abc import Callable

from .errors import ObjectClosedError

__all__ = ["LibraryObject"]


class LibraryObject:
    """Owns one reference of a library object."""

    def __init__(self, handle: int, clone: Callable[[int], int], free: Callable[[int], None]) -> None:
        self._handle = handle
        self._clone = clone
        self._lock = allocate_lock()
        self._finalizer = weakref.finalize(self, free, handle)

    @property
    def closed(self) -> bool:
        return not self._finalizer.alive

    def _call_reference(self) -> int:
        """A new reference of the handle, for one call that consumes it."""
        with self._lock:
            if not self._finalizer.alive:
                raise ObjectClosedError(f"{type(self).__name__} is closed")
            return self._clone(self._handle)

    def close(self) -> None:
        """Releases the object's reference; later calls raise ObjectClosedError."""
        with self._lock:
            self._finalizer()

    def __enter__(self):
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"handle 0x{self._handle:x}"
        return f"<{type(self).__name__} {state}>"
