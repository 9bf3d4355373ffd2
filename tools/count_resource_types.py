#!/usr/bin/env python3
"""Counts the resource types that templates use: for each type, the number of
templates that declare a resource of it, then the number of such resources.
Prints the N most used, most templates first (ties: more resources, then the
name).

A type is read from every `Type: AWS::Service::Name` entry of a template (YAML
or JSON). Parameter types (`AWS::EC2::KeyPair::KeyName`,
`AWS::SSM::Parameter::Value<String>`) name no resource and are not counted;
`AWS::Serverless::*` types are left out, since they exist only before the
SAM transform and have no registry schema.

Usage: tools/count_resource_types.py [N] [FOLDER...]
  N defaults to 60; the folders default to the shared corpus and the
  real-world regression templates.
"""

import collections
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = os.path.join(os.path.dirname(HERE), "..", "shared")
DEFAULT_FOLDERS = [os.path.join(SHARED, "corpus"), os.path.join(SHARED, "realworld", "regression", "templates")]
SUFFIXES = (".yaml", ".yml", ".json", ".template")
# A type name that does not go on with "::" (a parameter type) or more letters.
TYPE_ENTRY = re.compile(r"""["']?Type["']?\s*:\s*["']?(AWS::[A-Za-z0-9]+::[A-Za-z0-9]+)(?![A-Za-z0-9:])""")


def template_files(folders):
    for folder in folders:
        for directory, subdirs, files in os.walk(folder):
            subdirs.sort()
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    yield os.path.join(directory, name)


def count(folders):
    """(number of templates with a resource type, templates per type, resources per type)."""
    templates, resources = collections.Counter(), collections.Counter()
    n = 0
    for path in template_files(folders):
        with open(path, encoding="utf-8", errors="replace") as f:
            found = [t for t in TYPE_ENTRY.findall(f.read()) if not t.startswith("AWS::Serverless::")]
        if not found:
            continue
        n += 1
        for type_name, k in collections.Counter(found).items():
            templates[type_name] += 1
            resources[type_name] += k
    return n, templates, resources


def main():
    args = sys.argv[1:]
    top = int(args.pop(0)) if args and args[0].isdigit() else 60
    n, templates, resources = count(args or DEFAULT_FOLDERS)
    ranked = sorted(templates, key=lambda t: (-templates[t], -resources[t], t))
    print("templates %d" % n)
    for i, t in enumerate(ranked[:top], 1):
        print("%d %s %d %d" % (i, t, templates[t], resources[t]))


if __name__ == "__main__":
    main()
