"""A minimal PEP 517 build backend using only the standard library.

The wheel holds the `stackvet` package and, when it is found, the shared
library: the file named by STACKVET_LIBRARY at build time, else a
libstackvet.so already beside the package sources. With the library the
wheel is tagged for linux_x86_64, without it for any platform (the package
then finds the library through STACKVET_LIBRARY at run time).
"""

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

NAME = "stackvet"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = os.path.join(ROOT, NAME)
LIBRARY = "libstackvet.so"


def _version():
    with open(os.path.join(PACKAGE, "__init__.py"), encoding="utf-8") as f:
        return re.search(r'^__version__ = "([^"]+)"', f.read(), re.M).group(1)


def _metadata(version):
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {version}\n"
            "Summary: Validation of AWS CloudFormation templates and AWS CLI commands\n"
            "Requires-Python: >=3.10\n")


def _package_files():
    """(archive name, path) of every file of the wheel's package."""
    files = []
    for name in sorted(os.listdir(PACKAGE)):
        if name.endswith(".py"):
            files.append((f"{NAME}/{name}", os.path.join(PACKAGE, name)))
    library = os.environ.get("STACKVET_LIBRARY") or os.path.join(PACKAGE, LIBRARY)
    if os.path.isfile(library):
        files.append((f"{NAME}/{LIBRARY}", library))
    return files


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    files = _package_files()
    platform = "linux_x86_64" if any(name.endswith(LIBRARY) for name, _ in files) else "any"
    tag = f"py3-none-{platform}"
    wheel_name = f"{NAME}-{version}-{tag}.whl"
    dist_info = f"{NAME}-{version}.dist-info"
    records = []
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        def add(name, data, mode=0o644):
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = (mode | 0o100000) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
            records.append(_record_line(name, data))

        for name, path in files:
            with open(path, "rb") as f:
                add(name, f.read(), 0o755 if name.endswith(".so") else 0o644)
        add(f"{dist_info}/METADATA", _metadata(version).encode())
        add(f"{dist_info}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: stackvet_build\n"
                                   f"Root-Is-Purelib: {'false' if platform != 'any' else 'true'}\nTag: {tag}\n").encode())
        record_name = f"{dist_info}/RECORD"
        wheel.writestr(record_name, "\n".join(records + [f"{record_name},,"]) + "\n")
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    version = _version()
    base = f"{NAME}-{version}"
    sdist_name = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, sdist_name), "w:gz") as sdist:
        for rel in ["pyproject.toml", "build_backend/stackvet_build.py"] + [
                f"{NAME}/{n}" for n in sorted(os.listdir(PACKAGE)) if n.endswith(".py")]:
            sdist.add(os.path.join(ROOT, rel), arcname=f"{base}/{rel}")
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata(version).encode()
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return sdist_name
