#!/usr/bin/env python3
"""Runs the examples of README.md and docs/*.md against a build, so the docs cannot go stale.

Every fenced block that holds commands (info string sh, bash, shell or console, or a line
starting with "$ ") carries a marker on the line just before its fence:

    <!-- runnable -->               this check runs the block
    <!-- covered-by: PATH, ... -->  the block cannot run here (Wine, a display, minutes of
                                    benchmarks, the build itself); the named tests or scripts
                                    run it, and each PATH must exist in the repository

A runnable block is either a script (no "$ " line: every line runs, the block must exit 0)
or a transcript: each "$ COMMAND" line runs, and the lines after it, up to the next "$ ",
are its expected output (standard output and standard error together, as a terminal shows
them). In expected output "..." stands for any text within a line. Before comparing, the
temporary folder is shown as /tmp and trailing spaces and blank lines are dropped.

The blocks of one page run in order in one fresh folder laid out like the top of a checkout
(build/ is the build folder, tgahost/sample.png the demo's sample), with build/ on PATH,
TMPDIR inside that folder and TARGA_CORPUS_DIR naming the shared corpus. When the corpus is
missing, the rest of a page is skipped, saying so, from the first block that uses
TARGA_CORPUS_DIR.

    python3 scripts/check-docs.py [--build DIR] [--corpus DIR] [PAGE.md ...]

It also checks that every relative link of a page names a file (and heading) that exists.
Exits 1 and names the page, line, command, expected and actual output of every example that
fails.
"""
import argparse
import difflib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
FENCE = re.compile(r"^(```+|~~~+)\s*([^`]*)$")
MARKER = re.compile(r"^\s*<!--\s*(runnable|covered-by:(.*?))\s*-->\s*$")
LINK = re.compile(r"\]\(([^)\s]+)\)")
COMMAND_INFO = {"sh", "bash", "shell", "console"}
SEPARATOR = "\x01docs-check\x01"
TIMEOUT_SECONDS = 120


class Block:
    def __init__(self, page, line, info, marker, lines):
        self.page = page  # path relative to the repository
        self.line = line  # line of the opening fence, counted from 1
        self.info = info
        self.marker = marker  # "runnable", "covered-by:..." or None
        self.lines = lines

    def where(self, offset=0):
        return f"{self.page}:{self.line + 1 + offset}"

    def holds_commands(self):
        first_word = self.info.split()[0] if self.info.split() else ""
        return first_word in COMMAND_INFO or any(l.startswith("$ ") for l in self.lines)

    def is_transcript(self):
        return any(l.startswith("$ ") for l in self.lines)


def page_name(path):
    return path.relative_to(ROOT).as_posix() if path.is_relative_to(ROOT) else str(path)


def read_blocks(path):
    page = page_name(path)
    text = path.read_text(encoding="utf-8").splitlines()
    blocks, i = [], 0
    while i < len(text):
        m = FENCE.match(text[i])
        if not m:
            i += 1
            continue
        fence, info, start = m.group(1), m.group(2).strip(), i
        previous = MARKER.match(text[i - 1]) if i > 0 else None
        i += 1
        body = []
        while i < len(text) and not text[i].startswith(fence[0] * len(fence)):
            body.append(text[i])
            i += 1
        i += 1
        marker = None
        if previous:
            marker = "runnable" if previous.group(1) == "runnable" else previous.group(1)
        blocks.append(Block(page, start + 1, info, marker, body))
    return blocks


def check_marker(block):
    """Returns the problem with a block's marker, or None."""
    if block.marker is None:
        if block.holds_commands():
            return (f"{block.where(-1)}: a command example without a marker; put "
                    "'<!-- runnable -->' or '<!-- covered-by: TEST -->' on the line before "
                    "its fence")
        return None
    if block.marker.startswith("covered-by:"):
        paths = [p.strip() for p in block.marker[len("covered-by:"):].split(",") if p.strip()]
        if not paths:
            return f"{block.where(-1)}: covered-by names no test"
        missing = [p for p in paths if not (ROOT / p).exists()]
        if missing:
            return f"{block.where(-1)}: covered-by names what does not exist: {', '.join(missing)}"
    return None


def parse_transcript(block):
    """Splits a transcript into (line offset, command, expected lines)."""
    steps = []
    for offset, line in enumerate(block.lines):
        if line.startswith("$ "):
            steps.append((offset, line[2:], []))
        elif steps:
            steps[-1][2].append(line)
        elif line.strip():
            raise ValueError(f"{block.where(offset)}: output before the first '$ ' command")
    return steps


def tidy(lines):
    lines = [l.rstrip() for l in lines]
    while lines and not lines[-1]:
        lines.pop()
    while lines and not lines[0]:
        lines.pop(0)
    return lines


def line_matches(expected, actual):
    if "..." not in expected:
        return expected == actual
    pattern = ".*".join(re.escape(part) for part in expected.split("..."))
    return re.fullmatch(pattern, actual) is not None


def outputs_match(expected, actual):
    return len(expected) == len(actual) and all(map(line_matches, expected, actual))


class Runner:
    def __init__(self, build, corpus):
        self.build = build
        self.corpus = corpus
        self.stdbuf = shutil.which("stdbuf")

    def prepare(self, folder):
        (folder / "build").symlink_to(self.build, target_is_directory=True)
        (folder / "tgahost").mkdir()
        shutil.copy(ROOT / "tgahost" / "sample.png", folder / "tgahost" / "sample.png")
        (folder / "tmp").mkdir()

    def environment(self, folder):
        env = dict(os.environ)
        env.pop("TGAHOST_PLUGIN", None)
        env["PATH"] = f"{self.build}{os.pathsep}{env.get('PATH', '')}"
        env["TMPDIR"] = str(folder / "tmp")
        env["TARGA_CORPUS_DIR"] = str(self.corpus)
        env["LC_ALL"] = "C"
        return env

    def run_bash(self, folder, script):
        # Line-buffered output, so standard output and standard error interleave as they
        # do on a terminal.
        command = ["bash", "-c", script]
        if self.stdbuf:
            command = [self.stdbuf, "-oL", "-eL"] + command
        done = subprocess.run(command, cwd=folder, env=self.environment(folder),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=TIMEOUT_SECONDS)
        text = done.stdout.decode("utf-8", errors="replace")
        return done.returncode, text.replace(str(folder / "tmp"), "/tmp")

    def run_script(self, folder, block):
        status, output = self.run_bash(folder, "set -e -o pipefail\n" + "\n".join(block.lines))
        if status == 0:
            return []
        return [f"{block.where()}: the example exited with status {status}\n"
                f"  the example:\n{indent(block.lines)}\n  its output:\n"
                f"{indent(output.splitlines())}"]

    def run_transcript(self, folder, block):
        steps = parse_transcript(block)
        # Each command runs in the same shell; a separator line follows its output, and
        # the shell's $? is kept for the next command (so "$ echo $?" shows a status).
        script = ["exec 2>&1", "__status=0"]
        for _, command, _ in steps:
            script.append(f"(exit $__status); {command}")
            script.append(f"__status=$?; printf '\\n{SEPARATOR}\\n'")
        _, output = self.run_bash(folder, "\n".join(script))
        pieces = output.split(f"\n{SEPARATOR}\n")
        failures = []
        for index, (offset, command, expected) in enumerate(steps):
            actual = tidy(pieces[index].splitlines()) if index < len(pieces) else ["(no output)"]
            expected = tidy(expected)
            if outputs_match(expected, actual):
                continue
            diff = difflib.unified_diff(expected, actual, "expected (the page)",
                                        "got (this build)", lineterm="", n=2)
            failures.append(f"{block.where(offset)}: the output of '$ {command}' differs\n"
                            f"  expected:\n{indent(expected)}\n  got:\n{indent(actual)}\n"
                            f"  difference:\n{indent(list(diff))}")
        return failures


def indent(lines):
    return "\n".join("    " + l for l in lines) if lines else "    (nothing)"


def slug(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(path):
    text = path.read_text(encoding="utf-8")
    text = re.sub(r"^(```|~~~).*?^\1", "", text, flags=re.MULTILINE | re.DOTALL)
    return {slug(m.group(1)) for m in re.finditer(r"^#+\s+(.*)$", text, re.MULTILINE)}


def check_links(path, page):
    """Returns the links of a page to files or headings that do not exist."""
    problems = []
    text = path.read_text(encoding="utf-8").splitlines()
    inside_fence = False
    for number, line in enumerate(text, 1):
        if FENCE.match(line):
            inside_fence = not inside_fence
        if inside_fence:
            continue
        for target in LINK.findall(line):
            if re.match(r"^[a-z]+:", target):
                continue
            file_part, _, anchor = target.partition("#")
            linked = (path.parent / file_part) if file_part else path
            if not linked.exists():
                problems.append(f"{page}:{number}: the link to {target} names no file")
            elif anchor and linked.suffix == ".md" and anchor not in anchors(linked):
                problems.append(f"{page}:{number}: the link to {target} names no heading")
    return problems


def check_page(path, runner, keep):
    blocks = read_blocks(path)
    page = page_name(path)
    problems = [p for p in map(check_marker, blocks) if p] + check_links(path, page)
    runnable = [b for b in blocks if b.marker == "runnable"]
    if problems:
        print(f"{page}: its examples are not run until its markers and links are right")
    if problems or not runnable:
        return problems, len(runnable), 0
    folder = pathlib.Path(tempfile.mkdtemp(prefix="check-docs-"))
    ran = 0
    try:
        runner.prepare(folder)
        for block in runnable:
            uses_corpus = any("TARGA_CORPUS_DIR" in l for l in block.lines)
            if uses_corpus and not runner.corpus.is_dir():
                print(f"{block.where()}: skipping this example and the rest of the page: "
                      f"no shared corpus at {runner.corpus}")
                break
            try:
                if block.is_transcript():
                    problems += runner.run_transcript(folder, block)
                else:
                    problems += runner.run_script(folder, block)
            except subprocess.TimeoutExpired:
                problems.append(f"{block.where()}: the example ran over {TIMEOUT_SECONDS} s")
            except ValueError as e:
                problems.append(str(e))
            ran += 1
    finally:
        if keep:
            print(f"{page_name(path)}: examples ran in {folder}")
        else:
            shutil.rmtree(folder, ignore_errors=True)
    return problems, len(runnable), ran


def corpus_from_cache(build):
    cache = build / "CMakeCache.txt"
    if cache.is_file():
        for line in cache.read_text(encoding="utf-8", errors="replace").splitlines():
            if line.startswith("TARGA_CORPUS_DIR:"):
                return pathlib.Path(line.split("=", 1)[1])
    return ROOT.parent / "shared" / "corpus" / "tga"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build"), help="the build folder")
    parser.add_argument("--corpus", help="the shared corpus (default: the build's)")
    parser.add_argument("--keep", action="store_true", help="keep the folders examples ran in")
    parser.add_argument("pages", nargs="*", help="pages to check (default: README.md, docs/*.md)")
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    if not (build / "tgahost").is_file():
        print(f"check-docs: no tgahost in {build}; build the default preset first")
        return 1
    corpus = pathlib.Path(args.corpus) if args.corpus else corpus_from_cache(build)
    pages = [pathlib.Path(p).resolve() for p in args.pages] or \
        [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))
    runner = Runner(build, corpus.resolve())
    all_problems, total_ran = [], 0
    for page in pages:
        problems, runnable, ran = check_page(page, runner, args.keep)
        total_ran += ran
        print(f"{page_name(page)}: {ran} of {runnable} runnable examples run, "
              f"{len(problems)} problems")
        all_problems += problems
    for problem in all_problems:
        print("\n" + problem)
    if all_problems:
        print(f"\ncheck-docs: {len(all_problems)} problems. In expected output '...' matches "
              "any text within a line, and the temporary folder shows as /tmp. Change the "
              "page if the program changed on purpose; --keep keeps the folders the examples "
              "ran in.")
        return 1
    print(f"check-docs: {total_ran} examples ran as the pages show them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
