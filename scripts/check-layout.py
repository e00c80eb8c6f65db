#!/usr/bin/env python3
"""Checks the plug-in's folder graph from the #include lines of its sources.

Every plug-in folder may include only the folders listed for it below, and the graph of
what the sources really include must have no cycle. Prints the graph found; exits 1 with
the offending lines when a source breaks the rule.

    python3 scripts/check-layout.py [REPOSITORY]
"""
import pathlib
import re
import sys

# Each folder and the folders its sources may include, top (composition root) to bottom.
ALLOWED = {
    "module": {"import", "export", "register", "frame", "targa", "host"},
    "import": {"frame", "targa", "host"},
    "export": {"frame", "targa", "host", "platform"},
    "register": {"frame", "host"},
    "frame": {"targa", "host"},
    "targa": {"host"},
    "host": set(),
    "platform": set(),
}
SUFFIXES = {".cpp", ".h", ".rc"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.MULTILINE)


def folder_graph(root):
    edges = {folder: {} for folder in ALLOWED}
    for folder in ALLOWED:
        for path in sorted((root / folder).glob("*")):
            if path.suffix not in SUFFIXES:
                continue
            for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
                if target != folder:
                    edges[folder].setdefault(target, []).append(path.relative_to(root))
    return edges


def find_cycle(edges):
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for target in sorted(edges.get(node, {})):
            if state.get(target) == "open":
                return trail + [node, target]
            if target not in state:
                found = visit(target, trail + [node])
                if found:
                    return found
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node, [])
            if found:
                return found[found.index(found[-1]):]
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    edges = folder_graph(root.resolve())
    failures = []
    for folder, targets in edges.items():
        print(f"{folder:9} -> {', '.join(sorted(targets)) or '(nothing)'}")
        for target, files in sorted(targets.items()):
            if target not in ALLOWED[folder]:
                for f in files:
                    failures.append(f"{f}: {folder}/ must not include {target}/")
    cycle = find_cycle(edges)
    if cycle:
        failures.append("folder cycle: " + " -> ".join(cycle))
    for line in failures:
        print(line, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
