#!/usr/bin/env python3
"""Checks the plug-in's folder graph from the #include lines of its sources.

Every plug-in folder may include only the folders listed for it in ALLOWED below, the
graph of what the sources really include must be exactly that graph (an allowed edge that
no source uses is dropped from it), and it must have no cycle. The graph drawn in README.md
and docs/*.md (a fenced block of "folder -> folder, folder" lines) must be the same graph.
Every C++ source of the repository must also be a source of some target: the CMake files'
add_library, add_executable and target_sources lists are read, with their variables,
set() and list(APPEND) and foreach loops expanded and every branch of an if() taken (a
variable set in several places holds all it was given), since the build lists its
sources rather than searching for them; a file named elsewhere (a comment, a source
property) does not count. Prints the graph found; exits
1 with the offending lines when a source or a page breaks a rule.

    python3 scripts/check-layout.py [REPOSITORY]
"""
import pathlib
import re
import sys

# Each folder and the folders its sources include, top (composition root) to bottom.
ALLOWED = {
    "module": {"import", "export", "register", "frame", "host"},
    "import": {"frame", "targa", "host"},
    "export": {"frame", "host", "platform"},
    "register": {"frame"},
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


def graph_failures(edges):
    failures = []
    for folder, targets in edges.items():
        for target, files in sorted(targets.items()):
            if target not in ALLOWED[folder]:
                failures.extend(f"{f}: {folder}/ must not include {target}/" for f in files)
        for target in sorted(ALLOWED[folder] - set(targets)):
            failures.append(f"scripts/check-layout.py: {folder} -> {target} is allowed but no "
                            f"source uses it; drop it from ALLOWED and from the pages' graphs")
    cycle = find_cycle(edges)
    if cycle:
        failures.append("folder cycle: " + " -> ".join(cycle))
    return failures


# --- the graphs drawn in the pages ----------------------------------------------------------

FENCE = re.compile(r"^```[^\n]*\n(.*?)^```", re.MULTILINE | re.DOTALL)
GRAPH_LINE = re.compile(r"^([a-z]+(?:, [a-z]+)*)\s+-> (.+)$")


def page_graphs(text):
    """The folder graphs drawn in a page's fenced blocks, each as {folder: set of folders}."""
    graphs = []
    for block in FENCE.findall(text):
        lines = [line.strip() for line in block.splitlines() if line.strip()]
        matches = [GRAPH_LINE.match(line) for line in lines]
        if not lines or not all(matches):
            continue
        graph = {}
        for m in matches:
            targets = m.group(2).strip()
            named = set() if targets in ("nothing", "(nothing)") else set(targets.split(", "))
            for folder in m.group(1).split(", "):
                graph[folder] = named
        graphs.append(graph)
    return graphs


def page_failures(root):
    failures = []
    pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    drawn = 0
    for page in pages:
        if not page.exists():
            continue
        for graph in page_graphs(page.read_text(encoding="utf-8")):
            drawn += 1
            if graph != ALLOWED:
                failures.append(f"{page.relative_to(root)}: its folder graph differs from "
                                f"scripts/check-layout.py's ALLOWED ({describe_difference(graph)})")
    if drawn == 0:
        failures.append("README.md, docs/*.md: no page draws the folder graph")
    return failures


def describe_difference(graph):
    parts = []
    for folder in sorted(set(graph) | set(ALLOWED)):
        drawn, allowed = graph.get(folder), ALLOWED.get(folder)
        if drawn is None or allowed is None:
            parts.append(f"{folder} {'missing' if drawn is None else 'not a plug-in folder'}")
            continue
        parts.extend(f"{folder} -> {t} drawn, not allowed" for t in sorted(drawn - allowed))
        parts.extend(f"{folder} -> {t} allowed, not drawn" for t in sorted(allowed - drawn))
    return "; ".join(parts)


# --- the sources of the build's targets -----------------------------------------------------

# Folders whose .cpp files the build compiles.
BUILT_FOLDERS = list(ALLOWED) + ["refhost", "tgahost", "tests", "tests/support", "fuzz",
                                 "fuzz/support", "bench"]
TARGET_KEYWORDS = {"STATIC", "SHARED", "MODULE", "OBJECT", "INTERFACE", "IMPORTED", "ALIAS",
                   "GLOBAL", "EXCLUDE_FROM_ALL", "WIN32", "MACOSX_BUNDLE", "PRIVATE", "PUBLIC"}
VARIABLE = re.compile(r"\$\{([A-Za-z0-9_]+)\}")


COMMAND = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)[ \t]*\(")


def cmake_commands(text):
    """The commands of a CMake file as (lower-case name, [arguments]), comments removed."""
    text = re.sub(r'#[^\n]*|("(?:[^"\\]|\\.)*")', lambda m: m.group(1) or "", text)
    commands = []
    position = 0
    while (m := COMMAND.search(text, position)) is not None:
        depth, i, quoted = 1, m.end(), False
        while i < len(text) and depth:
            c = text[i]
            if c == "\\" and quoted:
                i += 1
            elif c == '"':
                quoted = not quoted
            elif not quoted:
                depth += {"(": 1, ")": -1}.get(c, 0)
            i += 1
        arguments = re.findall(r'"(?:[^"\\]|\\.)*"|[^\s"()]+', text[m.end():i - 1])
        commands.append((m.group(1).lower(), [a.strip('"') for a in arguments]))
        position = i
    return commands


def expand(arguments, variables):
    """Arguments with ${VAR} replaced; a list variable becomes several arguments."""
    out = []
    for argument in arguments:
        value = VARIABLE.sub(lambda m: ";".join(variables.get(m.group(1), [])), argument)
        out.extend(item for item in value.split(";") if item)
    return out


def run_commands(commands, variables, sources):
    i = 0
    while i < len(commands):
        name, arguments = commands[i]
        if name == "foreach":
            depth, end = 1, i + 1
            while depth:
                depth += {"foreach": 1, "endforeach": -1}.get(commands[end][0], 0)
                end += 1
            items = [a for a in expand(arguments[1:], variables) if a not in ("IN", "ITEMS")]
            if arguments[1:2] == ["IN"] and "LISTS" in arguments:
                items = expand([f"${{{v}}}" for v in arguments[arguments.index("LISTS") + 1:]],
                               variables)
            for item in items:
                variables[arguments[0]] = [item]
                run_commands(commands[i + 1:end - 1], variables, sources)
            i = end
            continue
        if name in ("function", "macro"):  # definitions: their bodies run only when called
            end = next(j for j in range(i, len(commands)) if commands[j][0] == "end" + name)
            i = end + 1
            continue
        values = expand(arguments[1:], variables)
        if name == "set" and arguments:
            # Every branch of an if() runs here, so a variable set in two branches holds
            # what both give it.
            cut = [k for k, v in enumerate(values) if v in ("CACHE", "PARENT_SCOPE")]
            variables.setdefault(arguments[0], []).extend(values[:cut[0]] if cut else values)
        elif name == "list" and arguments[:1] == ["APPEND"] and len(arguments) > 1:
            variables.setdefault(arguments[1], []).extend(expand(arguments[2:], variables))
        elif name in ("add_library", "add_executable", "target_sources"):
            sources.update(v for v in values if v not in TARGET_KEYWORDS and "$<" not in v)
        i += 1


def target_sources(root):
    """Every file named as a source of a target, relative to the repository."""
    named = set()
    files = [(p, p.parent) for p in root.glob("**/CMakeLists.txt")]
    files += [(p, root) for p in (root / "cmake").glob("*.cmake")]
    for path, folder in files:
        if any(part.startswith("build") for part in path.relative_to(root).parts):
            continue
        variables = {"PROJECT_SOURCE_DIR": [str(root)], "CMAKE_SOURCE_DIR": [str(root)],
                     "CMAKE_CURRENT_SOURCE_DIR": [str(folder)],
                     "CMAKE_CURRENT_LIST_DIR": [str(path.parent)]}
        sources = set()
        run_commands(cmake_commands(path.read_text(encoding="utf-8", errors="replace")),
                     variables, sources)
        for source in sources:
            full = pathlib.Path(source) if pathlib.Path(source).is_absolute() else folder / source
            try:
                named.add(full.resolve().relative_to(root).as_posix())
            except ValueError:
                pass  # outside the repository (the build folder, GoogleTest's sources)
    return named


def unlisted_sources(root):
    named = target_sources(root)
    missing = []
    for folder in BUILT_FOLDERS:
        for path in sorted((root / folder).glob("*.cpp")):
            if path.relative_to(root).as_posix() not in named:
                missing.append(f"{path.relative_to(root)}: no CMake target lists it")
    return missing


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    root = root.resolve()
    edges = folder_graph(root)
    for folder, targets in edges.items():
        print(f"{folder:9} -> {', '.join(sorted(targets)) or '(nothing)'}")
    failures = graph_failures(edges) + page_failures(root) + unlisted_sources(root)
    for line in failures:
        print(line, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
