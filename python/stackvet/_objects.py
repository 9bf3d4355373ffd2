"""Python objects that own a reference of a library object.

Every library method consumes one reference of the handles it is given, so
each call first clones the handle (:meth:`LibraryObject._call_reference`).
The object's own reference is released by close(), on leaving a ``with``
block, or when the object is garbage collected; after close() every call
raises ObjectClosedError.

A child made by os.fork() may use the objects it inherited: each object's
lock is made afresh in the child, since a thread of the parent that held it
does not exist there.
"""

from __future__ import annotations

import os
import weakref
from _thread import allocate_lock
from collections.abc import Callable

from .errors import ObjectClosedError

__all__ = ["LibraryObject"]

# Every object alive, so that a forked child can renew their locks.
_live: weakref.WeakSet[LibraryObject] = weakref.WeakSet()


def _renew_locks() -> None:
    for obj in list(_live):
        obj._lock = allocate_lock()


os.register_at_fork(after_in_child=_renew_locks)


class LibraryObject:
    """Owns one reference of a library object."""

    def __init__(self, handle: int, clone: Callable[[int], int], free: Callable[[int], None]) -> None:
        self._handle = handle
        self._clone = clone
        self._lock = allocate_lock()
        self._finalizer = weakref.finalize(self, free, handle)
        _live.add(self)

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
