#!/usr/bin/env python3
"""Checks the plug-in's folder graph from the #include lines of its sources.

Every plug-in folder may include only the folders listed for it below, and the graph of
what the sources really include must have no cycle. Every C++ source of the repository
must also be named in a CMakeLists.txt, since the build lists its sources rather than
searching for them. Prints the graph found; exits 1 with the offending lines when a source
breaks a rule.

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
    "targa": {"pixels", "host"},
    "pixels": {"host"},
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


# Folders whose .cpp files the build compiles, each named in some CMakeLists.txt.
BUILT_FOLDERS = list(ALLOWED) + ["refhost", "tgahost", "tests", "tests/support", "fuzz",
                                 "fuzz/support", "bench"]
WORD = re.compile(r"[A-Za-z0-9_]+")


def unlisted_sources(root):
    named = set()
    for cmake in list(root.glob("**/CMakeLists.txt")) + list((root / "cmake").glob("*.cmake")):
        if any(part.startswith("build") for part in cmake.relative_to(root).parts):
            continue
        named.update(WORD.findall(cmake.read_text(encoding="utf-8", errors="replace")))
    missing = []
    for folder in BUILT_FOLDERS:
        for path in sorted((root / folder).glob("*.cpp")):
            if path.stem not in named:
                missing.append(f"{path.relative_to(root)}: no CMakeLists.txt names it")
    return missing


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
    failures.extend(unlisted_sources(root.resolve()))
    for line in failures:
        print(line, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
