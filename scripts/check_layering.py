#!/usr/bin/env python3
"""Checks that the modules depend on each other one way.

The modules are ordered in levels, lowest first (LEVELS below, the order of
the README's layout table). A source may include a header of its own module
or of a module on a lower level; an include of a module on the same level or
a higher one is an error. The same holds for the libraries each module's
CMakeLists.txt declares: a library or test may link only libraries of its own
module or of lower levels. Inside the Python package, a module may import
only the package modules listed before it in PYTHON_ORDER (imports inside
functions count too). The README's layout table must list the modules in the
order of LEVELS. Run from anywhere; exits 1 and lists every violation.

    scripts/check_layering.py [ROOT]
"""

import ast
import os
import re
import sys

# Lowest first, in the order of the README's layout table (checked). Modules
# on one level are independent of each other. The
# template model's JSON stage sits below the embedded documents (their
# build-time splitter and tests read JSON), the rest of the template model
# above them (the checks stage reads the region documents).
LEVELS = [
    ["support"],
    ["lang/cel", "lang/rego", "lang/guard"],
    ["rules"],
    ["template-model/json"],
    ["data-source"],
    ["template-model"],
    ["diagnostics"],
    ["schema-validator"],
    ["validation-engine"],
    ["native-rules", "rego-engine", "aws-cli"],
    ["cel-engine"],
    ["bindings"],
    ["python"],
    ["tools", "examples"],
    ["bench", "fuzz"],
]

# Path prefixes of a module that are not simply its folder name.
PREFIXES = {
    "template-model/json": ["template-model/src/json/", "template-model/tests/json/"],
}

# Libraries whose module is not the folder of the CMakeLists.txt declaring them.
TARGET_MODULES = {
    "stackvet_tm_json": "template-model/json",
}

# The host package's modules, lowest first.
PYTHON_ORDER = [
    "errors", "_records", "_wire", "_library", "_objects", "_metadata", "_docs",
    "config", "report", "model", "diagnostic_model", "aws_cli", "objects", "__init__",
]

SOURCE_SUFFIXES = (".h", ".cc", ".inc", ".cpp", ".hpp")
SKIPPED_DIRS = {".git", "__pycache__"}
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LIBRARY_RE = re.compile(r"\b(stackvet_library|stackvet_test|stackvet_benchmark|stackvet_fuzzer)\(\s*(\w+)([^)]*)\)")
LINK_RE = re.compile(r"\btarget_link_libraries\(\s*(\w+)([^)]*)\)")


def level_of():
    return {module: i for i, level in enumerate(LEVELS) for module in level}


def module_of(path):
    """The module a repository-relative path belongs to, or None."""
    best = None
    best_len = -1
    for level in LEVELS:
        for module in level:
            for prefix in PREFIXES.get(module, [module + "/"]):
                if path.startswith(prefix) and len(prefix) > best_len:
                    best, best_len = module, len(prefix)
    return best


def source_files(root, folder):
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_DIRS and not d.startswith("build"))
        for name in sorted(filenames):
            yield os.path.relpath(os.path.join(dirpath, name), root)


def top_folders():
    return sorted({m.split("/")[0] if not m.startswith("lang/") else m for level in LEVELS for m in level})


def check_includes(root, levels, errors):
    for folder in top_folders():
        for path in source_files(root, folder):
            if not path.endswith(SOURCE_SUFFIXES):
                continue
            source = module_of(path)
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for match in INCLUDE_RE.finditer(text):
                target = module_of(match.group(1))
                if target is None or target == source:
                    continue
                if levels[target] >= levels[source]:
                    line = text.count("\n", 0, match.start()) + 1
                    errors.append(f"{path}:{line}: {source} includes {match.group(1)} ({target} is not below it)")


def cmake_declarations(root):
    """(declaring module, target, linked names) of every library and executable."""
    found = []
    for folder in top_folders():
        path = os.path.join(root, folder, "CMakeLists.txt")
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for match in LIBRARY_RE.finditer(text):
            args = match.group(3).split()
            deps = args[args.index("DEPS") + 1:] if "DEPS" in args else []
            found.append((folder, match.group(2), deps))
        for match in LINK_RE.finditer(text):
            found.append((folder, match.group(1), match.group(2).split()))
    return found


def check_links(root, levels, errors):
    declarations = cmake_declarations(root)
    owner = {}
    for folder, target, _ in declarations:
        owner.setdefault(target, TARGET_MODULES.get(target, folder))
    for folder, target, deps in declarations:
        source = TARGET_MODULES.get(target, folder)
        for dep in deps:
            module = owner.get(dep)
            if module is None or module == source:
                continue
            if levels[module] >= levels[source]:
                errors.append(f"{folder}/CMakeLists.txt: {target} links {dep} ({module} is not below {source})")


def check_python(root, errors):
    package = os.path.join(root, "python", "stackvet")
    rank = {name: i for i, name in enumerate(PYTHON_ORDER)}
    for name in sorted(os.listdir(package)):
        if not name.endswith(".py"):
            continue
        module = name[:-3]
        if module not in rank:
            errors.append(f"python/stackvet/{name}: not placed in PYTHON_ORDER")
            continue
        with open(os.path.join(package, name), encoding="utf-8") as f:
            tree = ast.parse(f.read(), name)
        for node in ast.walk(tree):
            targets = []
            if isinstance(node, ast.ImportFrom) and node.level == 1:
                targets = [node.module] if node.module else [a.name for a in node.names]
            elif isinstance(node, ast.ImportFrom) and node.module and node.module.startswith("stackvet."):
                targets = [node.module.split(".")[1]]
            elif isinstance(node, ast.Import):
                targets = [a.name.split(".")[1] for a in node.names if a.name.startswith("stackvet.")]
            for target in targets:
                target = target.split(".")[0]
                if target not in rank:
                    errors.append(f"python/stackvet/{name}:{node.lineno}: imports unknown module {target}")
                elif rank[target] >= rank[module]:
                    errors.append(f"python/stackvet/{name}:{node.lineno}: {module} imports {target}, "
                                  f"which is not below it")


def check_readme(root, errors):
    """The README's layout table lists the modules in the order of LEVELS."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        text = f.read()
    layout = text[text.index("## Layout"):]
    listed = []
    for line in layout.split("\n"):
        if line.startswith("## ") and listed:
            break
        if line.startswith("| `"):
            first_column = line.split("|")[1]
            listed += [name.rstrip("/") for name in re.findall(r"`([^`]+)`", first_column)]
    # A module split over levels is listed once, at its lowest level.
    expected = []
    for module in (m.split("/")[0] if m in PREFIXES else m for level in LEVELS for m in level):
        if module not in expected:
            expected.append(module)
    listed = [m for m in listed if m in expected]
    if listed != expected:
        errors.append(f"README.md: the layout table lists {listed}, the module order is {expected}")


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    levels = level_of()
    errors = []
    check_includes(root, levels, errors)
    check_links(root, levels, errors)
    check_python(root, errors)
    check_readme(root, errors)
    for error in errors:
        print(error)
    if errors:
        print(f"{len(errors)} dependencies run against the module order")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
