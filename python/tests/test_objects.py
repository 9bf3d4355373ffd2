"""Python objects owning library handles: a clone before every call that
consumes one, release on close(), on leaving a with block and on garbage
collection, and refusal after close()."""

import gc
import threading
import unittest

from stackvet import InternalError, ObjectClosedError, ValidateConfig
from stackvet._objects import LibraryObject
from stackvet._wire import encode

from support import Echo


class TestObject(LibraryObject):
    """A library test object whose method consumes one reference."""

    def __init__(self, echo):
        self._echo = echo
        lib = echo.lib
        handle = lib.call(echo.dll.echo_object_new)
        super().__init__(handle, lambda h: lib.call(echo.dll.echo_object_clone, h),
                         lambda h: lib.call(echo.dll.echo_object_free, h))

    def method(self, config_bytes):
        """Returns the reference count the object had during the call."""
        lib = self._echo.lib
        config = lib.to_buffer(config_bytes)
        try:
            handle = self._call_reference()
        except BaseException:
            lib.free_buffer(config)
            raise
        return lib.call(self._echo.dll.echo_object_method, handle, config)


CONFIG = encode(ValidateConfig, ValidateConfig())


class Handles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.echo = Echo()

    def setUp(self):
        gc.collect()
        self.live_before = self.echo.live_objects()

    def live(self):
        return self.echo.live_objects() - self.live_before

    def test_each_call_uses_a_clone_and_the_object_keeps_its_own_reference(self):
        obj = TestObject(self.echo)
        self.assertEqual(obj.method(CONFIG), 2)
        self.assertEqual(obj.method(CONFIG), 2)
        self.assertEqual(self.live(), 1)
        obj.close()
        self.assertEqual(self.live(), 0)

    def test_failed_argument_still_consumes_the_calls_reference(self):
        obj = TestObject(self.echo)
        with self.assertRaises(InternalError):
            obj.method(CONFIG + b"\x00")
        self.assertEqual(obj.method(CONFIG), 2)
        obj.close()
        self.assertEqual(self.live(), 0)

    def test_calls_after_close_are_refused(self):
        obj = TestObject(self.echo)
        obj.close()
        obj.close()  # closing twice is harmless
        self.assertTrue(obj.closed)
        with self.assertRaises(ObjectClosedError) as caught:
            obj.method(CONFIG)
        self.assertEqual(str(caught.exception), "TestObject is closed")

    def test_with_block_and_garbage_collection_release(self):
        with TestObject(self.echo) as obj:
            self.assertEqual(self.live(), 1)
        self.assertTrue(obj.closed)
        self.assertEqual(self.live(), 0)
        TestObject(self.echo)
        gc.collect()
        self.assertEqual(self.live(), 0)

    def test_close_during_calls_from_other_threads(self):
        obj = TestObject(self.echo)
        outcomes = []

        def worker():
            for _ in range(200):
                try:
                    outcomes.append(obj.method(CONFIG) >= 1)
                except ObjectClosedError:
                    outcomes.append(True)

        threads = [threading.Thread(target=worker) for _ in range(4)]
        for t in threads:
            t.start()
        obj.close()
        for t in threads:
            t.join()
        self.assertTrue(all(outcomes))
        self.assertEqual(self.live(), 0)


if __name__ == "__main__":
    unittest.main()
