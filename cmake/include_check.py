#!/usr/bin/env python3
"""The include directions of src/, which the linker cannot see where a header
is all inline: each folder is a layer, and a file includes only from its own
layer and those below it (programs over check and ordering, both over stages,
stages over platform; check and ordering know nothing of each other). A header
and its sources are one module (files_posix.cpp and files_windows.cpp belong
to files.h), and no modules may use each other, in a pair or a longer circle.

    include_check.py SRC_DIR

Prints each wrong include and each circle, and exits 1 where there is any."""
import os
import re
import sys

BELOW = {
    "platform": set(),
    "stages": {"platform"},
    "ordering": {"stages", "platform"},
    "check": {"stages", "platform"},
    "programs": {"check", "ordering", "stages", "platform"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SYSTEM_PART = re.compile(r"_(posix|windows)$")


def module_of(path):
    """The module a file of src/ belongs to: its path without the extension
    and without the ending of a system's own part."""
    return SYSTEM_PART.sub("", os.path.splitext(path)[0])


def includes(src):
    """Each file of src/, relative to it, with the files of src/ it includes."""
    found = {}
    for directory, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(directory, name)
            with open(path, encoding="utf-8") as source:
                text = source.read()
            relative = os.path.relpath(path, src).replace(os.sep, "/")
            found[relative] = [i for i in INCLUDE.findall(text)
                               if os.path.exists(os.path.join(src, i))]
    return found


def wrong_directions(found):
    lines = []
    for path, included in sorted(found.items()):
        layer = path.split("/")[0]
        for header in included:
            target = header.split("/")[0]
            if target != layer and target not in BELOW.get(layer, set()):
                lines.append(f"{path} includes {header}: {layer} may not use {target}")
    return lines


def circles(found):
    """The groups of modules that reach each other through their includes
    (Tarjan's strongly connected components), each of more than one module."""
    uses = {}
    for path, included in found.items():
        module = module_of(path)
        uses.setdefault(module, set())
        for header in included:
            if module_of(header) != module:
                uses[module].add(module_of(header))
    for targets in list(uses.values()):
        for target in targets:
            uses.setdefault(target, set())
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(module):
        index[module] = low[module] = len(index)
        stack.append(module)
        on_stack.add(module)
        for target in sorted(uses[module]):
            if target not in index:
                visit(target)
                low[module] = min(low[module], low[target])
            elif target in on_stack:
                low[module] = min(low[module], index[target])
        if low[module] == index[module]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == module:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for module in sorted(uses):
        if module not in index:
            visit(module)
    return [" <-> ".join(group) + ": these modules use each other" for group in sorted(groups)]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: include_check.py SRC_DIR")
    found = includes(sys.argv[1])
    problems = wrong_directions(found) + circles(found)
    for line in problems:
        print(line)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
