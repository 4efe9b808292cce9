#!/usr/bin/env python3
"""Planted faults: how many of them do the tests catch?

Plants one fault at a time in the sources of a few directories, rebuilds,
runs the tests and counts the faults they catch. The faults are drawn from
every place an operator applies, with a fixed seed, so that a run over the
same tree plants the same faults:

  compare    a comparison flipped: < and <=, > and >=, == and !=
  negate     the condition of an if or while negated
  constant   0 and 1, true and false swapped
  delete     a statement line (a call or an assignment) deleted
  logic      && and || swapped
  return     a return (void; or false / true) put before a statement of a
             function that returns void or bool

A fault that does not compile is not counted. One that makes a test fail,
crash or run past its time (at discovery too) is caught. The others
survived: they are listed (file:line, operator, the changed line) for a
human to judge, as some change nothing a test could see (equivalents).

Each directory counts its own files, not its subdirectories. The default
set is the host seam and the companion (src/platform without windows/,
src/platform/linux, src/unsent); `--dirs rules` is the rule code
(src/control, src/scan, src/passes) to compare with.

The tests: every ctest test of the build but the shell tests of the cycle
script, binkd's round trip and the manual pages (slow, and they only run
the program as the end-to-end tests do; shell.dravolk_unsent stays), and
linux_hard_link_test (HardLinks.*), which sets fs.protected_hardlinks for
the whole machine each time it runs. `--tests` and `--exclude` choose
others; a clean build must pass them first.

The faults are planted in place in the source tree the build directory was
configured from, each put back in a `finally`; the tree must be clean in
git at the start. Run it in a clone of its own so that nothing else edits
that tree meanwhile, slowly for the others on the machine:

  git clone --local . /tmp/dravolk-mutation && cd /tmp/dravolk-mutation
  cmake -S . -B build-mutation -G Ninja
  nice -n 19 python3 tests/tools/mutation_sample.py --seed 29 --count 80
  nice -n 19 python3 tests/tools/mutation_sample.py --seed 29 --count 40 --dirs rules

`--dry-run` lists the sample without building. With -j4 a fault takes
about 20 s (rebuild and tests).
"""

import argparse
import os
import random
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

DIR_SETS = {
    "platform": ["src/platform", "src/platform/linux", "src/unsent"],
    "rules": ["src/control", "src/scan", "src/passes"],
}
SOURCE_SUFFIXES = (".cpp", ".c", ".h")
DEFAULT_EXCLUDE = r"^shell\.(binkd|cycle|man)|^HardLinks\."

COMPARISONS = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}
COMPARE_RE = re.compile(r"(?<= )(<=|>=|==|!=|<|>)(?= )")
LOGIC_RE = re.compile(r"(?<= )(&&|\|\|)(?= )")
CONSTANT_RE = re.compile(r"(?<![\w.'])([01]|true|false)(?![\w.'])")
CONSTANTS = {"0": "1", "1": "0", "true": "false", "false": "true"}
CONDITION_RE = re.compile(r"\b(if|while) \(")
ASSIGNMENT_RE = re.compile(r"^[\w.\[\]>*-]+\s*(=|\+=|-=|\|=|&=|\^=|<<=|>>=)\s")
CALL_RE = re.compile(r"^(\(void\)!?)?[\w:.>\[\]-]+(<[\w:, ]*>)?\(.*\);$")
STEP_RE = re.compile(r"^(\+\+|--)?[\w.\[\]>-]+(\+\+|--)?;$")
FUNCTION_RE = re.compile(r"^(?:(?:static|inline|constexpr|\[\[nodiscard\]\])\s+)*(void|bool)\s+[\w:~]+\s*\(")
NOT_STATEMENTS = ("return", "break", "continue", "case ", "default:", "goto", "using ", "typedef",
                  "struct ", "class ", "enum ", "namespace", "template", "static_assert", "throw", "else")


def code_lines(text):
    """Each line with everything that is not code (comments, literals,
    preprocessor lines) blanked out, so that operators are found in code
    only and columns still match."""
    out, in_block, in_directive = [], False, False
    conditions = []  # per #if: True where it holds on a Linux build, None where unknown
    for line in text.split("\n"):
        if in_directive or (not in_block and line.lstrip().startswith("#")):
            in_directive = line.endswith("\\")
            directive = re.sub(r"\s+", " ", line.strip().lstrip("#").strip())
            if directive.startswith(("ifdef _WIN32", "if defined(_WIN32)")):
                conditions.append(False)
            elif directive.startswith(("ifndef _WIN32", "if !defined(_WIN32)")):
                conditions.append(True)
            elif directive.startswith("if"):
                conditions.append(None)
            elif directive.startswith("elif") and conditions:
                conditions[-1] = None
            elif directive.startswith("else") and conditions:
                conditions[-1] = None if conditions[-1] is None else not conditions[-1]
            elif directive.startswith("endif") and conditions:
                conditions.pop()
            out.append(" " * len(line))
            continue
        if not all(conditions) or line.lstrip().startswith("static_assert"):
            # Code another host compiles, or the compiler judges alone.
            out.append(" " * len(line))
            continue
        chars, i = list(line), 0
        while i < len(line):
            if in_block:
                end = line.find("*/", i)
                stop = len(line) if end < 0 else end + 2
                chars[i:stop] = " " * (stop - i)
                in_block, i = end < 0, stop
            elif line.startswith("//", i):
                chars[i:] = " " * (len(line) - i)
                break
            elif line.startswith("/*", i):
                in_block = True
            elif line[i] in "\"'":
                quote, j = line[i], i + 1
                while j < len(line) and line[j] != quote:
                    j += 2 if line[j] == "\\" else 1
                chars[i:j + 1] = " " * (min(j + 1, len(line)) - i)
                i = j + 1
            else:
                i += 1
        out.append("".join(chars))
    return out


def statement_starts(code):
    """Lines that start a statement of their own and end it: the line
    before ends a statement, opens or closes a block."""
    starts, before = set(), ";"
    for number, line in enumerate(code):
        stripped = line.strip()
        if not stripped:
            continue
        if before[-1] in ";{}" and stripped.endswith(";") and stripped.count("(") == stripped.count(")"):
            starts.add(number)
        before = stripped
    return starts


def function_bodies(code):
    """(kind, depth of the body, first line, last line) of each function
    that returns void or bool."""
    bodies, depth, pending = [], 0, None
    open_bodies = []
    for number, line in enumerate(code):
        stripped = line.strip()
        if pending is None and FUNCTION_RE.match(stripped):
            pending = (FUNCTION_RE.match(stripped).group(1), number)
        if pending is not None and ";" in stripped and "{" not in stripped:
            pending = None  # a declaration
        for char in line:
            if char == "{":
                depth += 1
                if pending is not None:
                    open_bodies.append((pending[0], depth, number))
                    pending = None
            elif char == "}":
                if open_bodies and open_bodies[-1][1] == depth:
                    kind, body_depth, first = open_bodies.pop()
                    bodies.append((kind, body_depth, first, number))
                depth -= 1
        if pending is not None and number - pending[1] > 4:
            pending = None
    return bodies


def depth_at_start(code):
    depths, depth = [], 0
    for line in code:
        depths.append(depth)
        depth += line.count("{") - line.count("}")
    return depths


def candidates(path, relative):
    """Every fault that can be planted in one file: (file, line index,
    operator, the new text of that line)."""
    lines = path.read_text().split("\n")
    code = code_lines("\n".join(lines))
    starts = statement_starts(code)
    found = []

    def add(number, operator, new):
        found.append((relative, number, operator, new))

    for number, (line, masked) in enumerate(zip(lines, code)):
        for match in COMPARE_RE.finditer(masked):
            add(number, "compare", line[:match.start()] + COMPARISONS[match.group(1)] + line[match.end():])
        for match in LOGIC_RE.finditer(masked):
            swapped = "||" if match.group(1) == "&&" else "&&"
            add(number, "logic", line[:match.start()] + swapped + line[match.end():])
        for match in CONSTANT_RE.finditer(masked):
            add(number, "constant", line[:match.start()] + CONSTANTS[match.group(1)] + line[match.end():])
        for match in CONDITION_RE.finditer(masked):
            if masked[match.end():].startswith("constexpr"):
                continue
            level, close = 1, None
            for index in range(match.end(), len(masked)):
                level += {"(": 1, ")": -1}.get(masked[index], 0)
                if level == 0:
                    close = index
                    break
            if close is not None:
                add(number, "negate", line[:match.end()] + "!(" + line[match.end():close] + ")" + line[close:])
        stripped = masked.strip()
        if number in starts and not stripped.startswith(NOT_STATEMENTS):
            if ASSIGNMENT_RE.match(stripped) or CALL_RE.match(stripped) or STEP_RE.match(stripped):
                add(number, "delete", "")
    depths = depth_at_start(code)
    for kind, body_depth, first, last in function_bodies(code):
        for number in range(first + 1, last):
            if number in starts and depths[number] == body_depth and not code[number].strip().startswith("return"):
                indent = lines[number][:len(lines[number]) - len(lines[number].lstrip())]
                for value in (["return;"] if kind == "void" else ["return false;", "return true;"]):
                    add(number, "return", indent + value + "\n" + lines[number])
    return found


def shown(new):
    """The changed line as a reader sees it; an early return with the line it precedes."""
    return " / ".join(part.strip() for part in new.split("\n")) or "(deleted)"


def directory_of(relative):
    return str(Path(relative).parent)


def run(command, timeout, **options):
    """Runs a command in a process group of its own, ended whole at the
    timeout. (exit code or None for a timeout, output)."""
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             errors="replace", start_new_session=True, **options)
    try:
        output, _ = child.communicate(timeout=timeout)
        return child.returncode, output
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        output, _ = child.communicate()
        return None, output
    except BaseException:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        raise


def build(options):
    return run(["cmake", "--build", options.build_dir, f"-j{options.jobs}"], options.build_timeout)


def test(options):
    command = ["ctest", "--test-dir", options.build_dir, f"-j{options.jobs}", "--timeout",
               str(options.test_timeout), "--stop-on-failure", "--no-tests=error"]
    if options.tests:
        command += ["-R", options.tests]
    if options.exclude:
        command += ["-E", options.exclude]
    return run(command, options.mutant_timeout)


def failed_tests(output):
    names = re.findall(r"^\s*\d+ - (\S+) \(([^)]+)\)", output, re.M)
    return [f"{name} ({why})" for name, why in names] or [output.strip().split("\n")[-1]]


def judge(root, options, mutant):
    """Plants one fault, rebuilds, tests, puts the file back."""
    relative, number, operator, new = mutant
    path = root / relative
    original = path.read_bytes()
    lines = original.decode().split("\n")
    lines[number] = new
    try:
        path.write_text("\n".join(lines))
        code, output = build(options)
        if code is None:
            return "timed out", "the build ran past its time"
        if code != 0:
            if "Error running test executable" in output:
                return "caught", "a test executable failed at discovery"
            return "not compiled", ""
        code, output = test(options)
        if code is None:
            return "timed out", "the tests ran past their time"
        if code != 0:
            failed = failed_tests(output)
            timeout = any("Timeout" in name for name in failed)
            return ("timed out" if timeout else "caught"), ", ".join(failed[:3])
        return "survived", ""
    finally:
        path.write_bytes(original)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seed", type=int, default=29)
    parser.add_argument("--count", type=int, default=80)
    parser.add_argument("--dirs", nargs="+", default=["platform"],
                        help="directories, or a set: " + ", ".join(DIR_SETS))
    parser.add_argument("--tests", default="", help="ctest -R: the tests to run (default all)")
    parser.add_argument("--exclude", default=DEFAULT_EXCLUDE, help="ctest -E: the tests left out ('' for none)")
    parser.add_argument("--build-dir", default="build-mutation")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--test-timeout", type=int, default=60, help="seconds, each ctest test")
    parser.add_argument("--mutant-timeout", type=int, default=300, help="seconds, all the tests of one fault")
    parser.add_argument("--build-timeout", type=int, default=900)
    parser.add_argument("--dry-run", action="store_true", help="list the sample only")
    options = parser.parse_args()

    root = Path(__file__).resolve().parents[2]
    dirs = [d for name in options.dirs for d in DIR_SETS.get(name, [name.rstrip("/")])]
    files = sorted(p for d in dirs for p in (root / d).iterdir() if p.is_file() and p.suffix in SOURCE_SUFFIXES)
    pool = [m for p in files for m in candidates(p, str(p.relative_to(root)))]
    rng = random.Random(options.seed)
    sample = sorted(rng.sample(pool, min(options.count, len(pool))), key=lambda m: (m[0], m[1]))
    print(f"{len(pool)} places over {len(files)} files in {' '.join(dirs)}; seed {options.seed}, "
          f"{len(sample)} faults", flush=True)
    if options.dry_run:
        for relative, number, operator, new in sample:
            print(f"  {relative}:{number + 1} {operator}: {shown(new)}")
        return 0

    changed = subprocess.run(["git", "status", "--porcelain", "--", *dirs], cwd=root, capture_output=True,
                             text=True, check=True).stdout
    if changed:
        sys.exit("the sources are not clean in git; commit or stash first:\n" + changed)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))  # so that `finally` puts the file back
    started = time.monotonic()
    code, output = build(options)
    if code != 0:
        sys.exit("the clean tree does not build in " + options.build_dir + ":\n" + output[-3000:])
    code, output = test(options)
    if code != 0:
        sys.exit("the clean tree fails its tests; the sample would mean nothing:\n" + output[-3000:])
    print(f"clean tree: built and tested in {time.monotonic() - started:.0f} s", flush=True)

    results = []
    for index, mutant in enumerate(sample, 1):
        relative, number, operator, new = mutant
        began = time.monotonic()
        verdict, detail = judge(root, options, mutant)
        results.append((mutant, verdict, detail))
        print(f"[{index}/{len(sample)}] {relative}:{number + 1} {operator}: {verdict} "
              f"({time.monotonic() - began:.0f} s) {detail}", flush=True)
    build(options)  # the build directory as the clean tree again

    print(f"\n{'directory':<22}{'planted':>8}{'compiled':>9}{'caught':>7}{'timed out':>10}{'%':>6}")
    for directory in [*dirs, "all"]:
        mine = [r for r in results if directory in ("all", directory_of(r[0][0]))]
        compiled = [r for r in mine if r[1] != "not compiled"]
        caught = [r for r in compiled if r[1] in ("caught", "timed out")]
        timed_out = [r for r in compiled if r[1] == "timed out"]
        share = f"{100 * len(caught) / len(compiled):.0f}" if compiled else "-"
        print(f"{directory:<22}{len(mine):>8}{len(compiled):>9}{len(caught):>7}{len(timed_out):>10}{share:>6}")
    survivors = [r for r in results if r[1] == "survived"]
    print(f"\nsurvivors ({len(survivors)}):")
    original = {}
    for (relative, number, operator, new), _, _ in survivors:
        lines = original.setdefault(relative, (root / relative).read_text().split("\n"))
        print(f"  {relative}:{number + 1} {operator}\n      - {lines[number].strip()}\n"
              f"      + {shown(new)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
