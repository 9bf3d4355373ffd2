"""`pip install ./python` works offline and the installed package finds the
library beside itself."""

import os
import subprocess
import sys
import tempfile
import unittest

PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SANITIZER_VARIABLES = ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")


class Install(unittest.TestCase):
    def test_offline_install_bundles_and_loads_the_library(self):
        library = os.environ.get("STACKVET_LIBRARY")
        if not library:
            self.skipTest("STACKVET_LIBRARY is not set")
        with tempfile.TemporaryDirectory() as target:
            # pip itself runs without the sanitizer runtime; it only copies the library.
            pip_env = {k: v for k, v in os.environ.items() if k not in SANITIZER_VARIABLES}
            pip_env["PIP_NO_INDEX"] = "1"
            pip_env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
            subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-deps", "--target", target,
                            PYTHON_DIR], check=True, env=pip_env, capture_output=True)
            self.assertTrue(os.path.isfile(os.path.join(target, "stackvet", "libstackvet.so")))
            run_env = {k: v for k, v in os.environ.items() if k not in ("STACKVET_LIBRARY", "PYTHONPATH")}
            run_env["PYTHONPATH"] = target
            script = ("import stackvet, os; lib = stackvet.load_library(); "
                      "print(os.path.relpath(lib.path, os.path.dirname(stackvet.__file__)))")
            out = subprocess.run([sys.executable, "-c", script], check=True, env=run_env, capture_output=True,
                                 text=True, cwd=target)
            self.assertEqual(out.stdout.strip(), "libstackvet.so")


if __name__ == "__main__":
    unittest.main()
