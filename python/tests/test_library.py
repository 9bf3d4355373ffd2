"""Loading the library and the calling contract, from the host's side."""

import ctypes
import os
import subprocess
import sys
import unittest
from unittest import mock

import stackvet
from stackvet import InternalError, LibraryError
from stackvet import _library
from stackvet._library import ByteBuffer, CallStatus, HostBytes, Library
from stackvet._wire import BOOL, JSON, TEXT, Opt, Seq, WireError, codec_of, compiled_reader, decode, encode

from support import library

# Takes over a 64 MiB result with the address space capped at what the
# process maps plus 32 MiB. The buffer keeps room after its bytes, as the
# library's results do.
TAKE_UNDER_CAP = """
import resource
from stackvet._library import load_library
from stackvet._wire import TEXT, Seq, decode, encode

lib = load_library()
buffer = lib.to_buffer(encode(Seq(TEXT), ["x" * 320] * 200000) + bytes(8))
buffer.length -= 8
with open("/proc/self/status") as f:
    mapped = next(int(line.split()[1]) << 10 for line in f if line.startswith("VmSize:"))
cap = mapped + (32 << 20)
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
texts = decode(Seq(TEXT), lib.take_result(buffer))
print("read", len(texts))
"""


class Loading(unittest.TestCase):
    def test_contract_version_and_checksums_are_checked(self):
        lib = library()
        self.assertEqual(lib.path, _library.library_path())
        for ns in _library.NAMESPACES:
            self.assertEqual(lib.function(f"ffi_{ns}_contract_version", ctypes.c_uint32)(), 30)

    def test_a_checksum_the_package_does_not_expect_is_refused(self):
        wrong = dict(_library.CHECKSUMS, hostlink_checksum_func_version=1)
        with mock.patch.object(_library, "CHECKSUMS", wrong):
            with self.assertRaises(LibraryError) as caught:
                Library(_library.library_path())
        self.assertIn("hostlink_checksum_func_version is 16735, expected 1", str(caught.exception))

    def test_another_contract_version_is_refused(self):
        with mock.patch.object(_library, "CONTRACT_VERSION", 29):
            with self.assertRaises(LibraryError) as caught:
                Library(_library.library_path())
        self.assertIn("speaks calling contract 30 in namespace hostlink", str(caught.exception))

    def test_missing_library(self):
        with self.assertRaises(LibraryError):
            Library("/nonexistent/libstackvet.so")
        with mock.patch.dict(os.environ, {"STACKVET_LIBRARY": ""}):
            self.assertEqual(os.path.basename(_library.library_path()), "libstackvet.so")
            self.assertEqual(os.path.dirname(_library.library_path()), os.path.dirname(stackvet.__file__))


class Buffers(unittest.TestCase):
    def setUp(self):
        self.lib = library()

    def test_alloc(self):
        empty = self.lib.alloc_buffer(0)
        self.assertEqual((empty.capacity, empty.length), (0, 0))
        self.lib.free_buffer(empty)
        five = self.lib.alloc_buffer(5)
        self.assertEqual((five.capacity, five.length), (5, 5))
        self.assertEqual(self.lib.take(five), bytes(5))
        with self.assertRaises(InternalError) as caught:
            self.lib.alloc_buffer(2**63)
        self.assertEqual(str(caught.exception), "capacity overflow")

    def test_from_bytes(self):
        self.assertEqual(self.lib.take(self.lib.to_buffer(b"")), b"")
        self.assertEqual(self.lib.take(self.lib.to_buffer(b"a\x00b")), b"a\x00b")
        from_bytes = self.lib._from_bytes
        with self.assertRaises(InternalError) as caught:
            self.lib.call(from_bytes, HostBytes(3, None))
        self.assertIn("null data pointer", str(caught.exception))
        data = (ctypes.c_uint8 * 1)(7)
        with self.assertRaises(InternalError) as caught:
            self.lib.call(from_bytes, HostBytes(-1, data))
        self.assertEqual(str(caught.exception), "bytes length negative or overflowed")

    def test_free_refuses_inconsistent_buffers(self):
        data = (ctypes.c_uint8 * 4)()
        for buffer in (ByteBuffer(8, 0, None), ByteBuffer(4, 10, data)):
            with self.subTest(capacity=buffer.capacity, length=buffer.length):
                with self.assertRaises(InternalError):
                    self.lib.free_buffer(buffer)

    def test_reserve(self):
        grown = self.lib.reserve_buffer(ByteBuffer(0, 0, None), 16)
        self.assertEqual(grown.length, 0)
        self.assertGreaterEqual(grown.capacity, 16)
        self.lib.free_buffer(grown)
        b = self.lib.reserve_buffer(self.lib.to_buffer(b"xyz"), 1000)
        self.assertGreaterEqual(b.capacity, 1003)
        self.assertEqual(self.lib.take(b), b"xyz")

    def test_large_results_are_read_where_the_library_wrote_them(self):
        def resident_mib():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") >> 20

        texts = [f"text number {i} " * 4 for i in range(150000)]
        data = encode(Seq(TEXT), texts)
        self.assertGreater(len(data), 8 * _library.LARGE_RESULT_BYTES)
        self.assertEqual(self.lib.take_result(self.lib.to_buffer(b"abc")), b"abc")
        # A buffer made from bytes has no room after them: it is grown for
        # the padding the reader needs.
        large = self.lib.take_result(self.lib.to_buffer(data))
        self.assertIsInstance(large, _library.LargeResult)
        self.assertEqual((len(large), bytes(large)), (len(data), data))
        self.assertEqual(decode(Seq(TEXT), large, compiled=True), texts)
        held = resident_mib()
        large.release()
        large.release()  # a second release does nothing
        self.assertLess(resident_mib(), held - (len(data) >> 21), "the buffer went back")
        with self.assertRaises(ValueError):
            bytes(large)
        # Bytes that hold no value are read again step by step for the error.
        junk = self.lib.take_result(self.lib.to_buffer(data + b"\x00"))
        with self.assertRaises(WireError) as caught:
            decode(Seq(TEXT), junk, compiled=True)
        self.assertIn("junk data left", str(caught.exception))
        junk.release()

    def test_large_results_read_in_place_equal_the_bytes(self):
        # The reader of a result held in the library's buffer reads single
        # bytes (booleans, tags) its own way: every kind that has them.
        n = 1200000
        cases = [
            (Seq(BOOL), [i % 3 == 0 for i in range(n)]),
            (Seq(Opt(BOOL)), [None if i % 3 else i % 2 == 0 for i in range(n)]),
            (Seq(Opt(Seq(TEXT))), [None if i % 2 else ["a", "b"] for i in range(n // 4)]),
            (Seq(JSON), [{"on": True, "off": False, "n": None, "i": i} for i in range(n // 24)]),
        ]
        for t, value in cases:
            with self.subTest(t=t):
                data = encode(t, value)
                self.assertGreaterEqual(len(data), _library.LARGE_RESULT_BYTES)
                large = self.lib.take_result(self.lib.to_buffer(data))
                self.assertIsInstance(large, _library.LargeResult)
                try:
                    self.assertEqual(decode(t, large), value)
                    self.assertEqual(decode(t, data, compiled=True), value)
                finally:
                    large.release()

    @unittest.skipIf("asan" in os.environ.get("LD_PRELOAD", ""), "the sanitizer runtime maps more than the cap leaves")
    def test_a_large_result_is_taken_over_without_memory_of_its_size(self):
        # Under an address-space cap that leaves no room for a second copy of
        # the result, the result is still read (a copy raised OSError here).
        done = subprocess.run([sys.executable, "-c", TAKE_UNDER_CAP], capture_output=True, text=True, timeout=120,
                              env=dict(os.environ))
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(done.stdout.split(), ["read", "200000"])

    def test_json_values_read_by_the_generated_reader(self):
        # Arrays whose items start with strings are read in a loop of their
        # own, which must hand over to the general walk at the first item of
        # another kind, and keep repeated texts equal.
        cases = [
            [],
            ["a"],
            ["a", "b", "a", "é✓"],
            ["a", 1, "b", None, ["c", "d"], {"k": ["e"]}, []],
            [1, "a", "b"],
            [["x", "y"], ["x", "y"], [[]], [[["z"]]]],
            {"allowed": ["A", "B"], "more": {"allowed": ["A", "B"]}, "n": 2.5, "t": True, "e": []},
            [""] * 5 + ["tail"],
        ]
        read = compiled_reader(Seq(JSON))
        for value in cases:
            with self.subTest(value=value):
                data = encode(Seq(JSON), [value, value])
                self.assertEqual(read(data + bytes(8), 0), ([value, value], len(data)))
        # A string whose count runs past the end is refused by the checking reader.
        data = bytearray(encode(JSON, ["abc", "def"]))
        cut = bytes(data[:-2])
        with self.assertRaises(WireError):
            decode(JSON, cut, compiled=True)

    def test_runs_of_lists_and_maps_read_by_the_generated_reader(self):
        # A record's consecutive lists and maps are made empty at once when
        # all of them are; any one with items sends the run the long way.
        from stackvet.diagnostic_model import DiagnosticResource, OutgoingRef, PathVariable

        def resource(**fields):
            base = dict(resource_type="AWS::SNS::Topic", condition=None, depends_on=[], deletion_policy=None,
                        update_replace_policy=None, creation_policy=None, update_policy=None, properties={},
                        outgoing_refs=[], incoming_refs=[], find_in_map_refs=[], simple_subs=[], redundant_subs=[],
                        empty_joins=[], hardcoded_partition_arns=[], conditionally_null_props=[], condition_refs=[],
                        for_each_expansions=[], unsubstituted_variables=[], unused_sub_keys=[], raw_pseudo_params=[],
                        secretsmanager_ref_paths=[], invalid_refs=[])
            base.update(fields)
            return DiagnosticResource(**base)

        cases = {
            "all empty": resource(),
            "first of the run": resource(properties={"A": [1, "x"]}),
            "inside the run": resource(outgoing_refs=[OutgoingRef("Properties.A", "B", "Ref", None, None)]),
            "last of the run": resource(invalid_refs=[]),
            "several": resource(depends_on=["B"], empty_joins=["Properties.C"],
                                raw_pseudo_params=[PathVariable("Properties.D", "AWS::Region")]),
        }
        values = list(cases.values())
        codec = Seq(codec_of(DiagnosticResource))
        data = encode(codec, values)
        # The generated reader itself (decode() would read bytes it refuses
        # again with the codecs).
        read, end = compiled_reader(codec)(data + bytes(8), 0)
        self.assertEqual(end, len(data))
        for (name, value), got in zip(cases.items(), read):
            with self.subTest(name):
                self.assertEqual(got, value)
                self.assertIsInstance(got.properties, dict)
                self.assertIsInstance(got.invalid_refs, list)

    def test_runs_of_named_texts_and_absent_values_read_by_the_generated_reader(self):
        # Texts named again and absent optional values in a row are read at
        # once; a new text or a present value sends the run the long way.
        from stackvet.diagnostic_model import ReferenceEdge

        edges = [
            ReferenceEdge("A", "Properties.X", "B", "Ref", None, None),
            ReferenceEdge("A", "Properties.X", "B", "Ref", None, None),
            ReferenceEdge("A", "Properties.X", "B", "GetAtt", "Arn", None),
            ReferenceEdge("A", "Properties.X", "B", "GetAtt", None, "C1,!C2"),
            ReferenceEdge("C", "Properties.X", "B", "Ref", None, None),
            ReferenceEdge("A", "Properties.X", "B", "Ref", None, None),
        ]
        codec = Seq(codec_of(ReferenceEdge))
        data = encode(codec, edges)
        read, end = compiled_reader(codec)(data + bytes(8), 0)
        self.assertEqual((read, end), (edges, len(data)))

    def test_status_layout(self):
        status = CallStatus()
        self.assertEqual(ctypes.sizeof(status), 32)
        self.assertEqual(status.code, 0)


if __name__ == "__main__":
    unittest.main()
