#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer that its own layer does not link.

The layers are the folders of src/; each folder's CMakeLists.txt declares the layers it
uses (zelk_library(NAME DEPS zelk_a zelk_b ...) or target_link_libraries for startup).
A layer may include its own headers and those of every layer it reaches through its
declared dependencies. The build enforces the same through per-layer include roots; this
check names the offending line, and also catches an include hidden behind a condition.
"""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
src = root / "src"
dep_pattern = re.compile(r"zelk_(\w+)")
include_pattern = re.compile(r'^\s*#\s*include\s+"(\w+)/[^"]+"', re.MULTILINE)

direct = {}
for folder in sorted(p for p in src.iterdir() if p.is_dir()):
    cmake = folder / "CMakeLists.txt"
    text = cmake.read_text() if cmake.exists() else ""
    deps = set(dep_pattern.findall(text)) - {folder.name}
    direct[folder.name] = deps


def reachable(layer, seen=None):
    seen = set() if seen is None else seen
    for dep in direct.get(layer, ()):
        if dep not in seen:
            seen.add(dep)
            reachable(dep, seen)
    return seen


faults = []
for layer in direct:
    allowed = reachable(layer) | {layer}
    for path in sorted((src / layer).glob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        for number, line in enumerate(path.read_text().splitlines(), 1):
            match = include_pattern.match(line)
            if match and match.group(1) in direct and match.group(1) not in allowed:
                faults.append(f"{path.relative_to(root)}:{number}: {layer} includes "
                              f"{match.group(1)}, which it does not link")

for fault in faults:
    print(fault)
if faults:
    sys.exit(1)
print(f"layers: {len(direct)} folders, every include goes downward")
