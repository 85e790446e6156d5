#!/usr/bin/env python3
"""`help` lists every function the toolbox modules register, and the calling
forms of each give the argument counts its gateway accepts: a call with too
many inputs, and one with too many outputs, is refused with the range the
forms show.
  help_forms_test.py zelvan source_dir"""
import math
import os
import re
import subprocess
import sys

ZELVAN, SOURCE = sys.argv[1], sys.argv[2]
MODULE_TABLES = ["gateway/libzelvan.cpp", "feature_gateway/libgpu_c.cpp"]
# Inputs the forms leave out on purpose: gpuFFT takes a fourth argument only
# to warn that it is ignored.
EXTRA_INPUTS = {"gpuFFT": 1}


def registered():
    names = set()
    for table in MODULE_TABLES:
        with open(os.path.join(SOURCE, table), encoding="utf-8") as f:
            names |= set(re.findall(r'L"((?:gpu|isGpu)\w+)"', f.read()))
    return names


def closing(text, start):
    """Index of the parenthesis or bracket closing the one at start."""
    depth = 0
    for i in range(start, len(text)):
        depth += text[i] in "(["
        depth -= text[i] in ")]"
        if depth == 0:
            return i
    raise ValueError(text)


def count_inputs(args):
    """(min, max) of an argument list such as "a [, b [, c]]" or "d1, d2, ...";
    "[rows, cols]" not opened by a comma is one argument, a matrix."""
    low = high = 0
    i = 0
    item = ""
    items = []
    while i < len(args):
        if args[i] == "[" and args[i + 1:].lstrip().startswith(","):
            end = closing(args, i)
            high += count_inputs(args[i + 1:end].lstrip()[1:])[1]
            i = end + 1
            continue
        if args[i] in "([":
            end = closing(args, i)
            item += args[i:end + 1]
            i = end + 1
            continue
        if args[i] == ",":
            items.append(item.strip())
            item = ""
        else:
            item += args[i]
        i += 1
    items.append(item.strip())
    for it in filter(None, items):
        if it == "...":
            return low, math.inf
        low += 1
        high += 1
    return low, high


def forms(name, line):
    """(inputs min, inputs max, outputs max) over the calling forms of a help line."""
    head = line[:line.index("): ") + 1]
    lows, highs, outs = [], [], []
    for m in re.finditer(r"(?:(\[[^\]]*\]|\w+)\s*=\s*)?\b" + name + r"\(", head):
        start = m.end() - 1
        args = head[start + 1:closing(head, start)]
        if args.strip() != "...":  # "(...)": the inputs of the forms before
            low, high = count_inputs(args)
            lows.append(low)
            highs.append(high)
        result = m.group(1) or ""
        outs.append(math.inf if "..." in result else (result.count(",") + 1 if result else 0))
    return min(lows), max(highs) + EXTRA_INPUTS.get(name, 0), max(outs)


def expected_range(low, high):
    return f"{low} expected" if low == high else f"{low} to {high} expected"


def main():
    names = registered()
    listing = subprocess.run([ZELVAN], input="help\n", capture_output=True, text=True, timeout=60).stdout
    toolbox = listing.split("Toolbox functions:\n")[1].split("Shell functions:\n")[0]
    lines = {}
    for line in toolbox.splitlines():
        m = re.search(r"\b((?:gpu|isGpu)\w+)\(", line)
        lines[m.group(1)] = line.strip()
    failures = checks = 0

    def check(ok, what):
        nonlocal failures, checks
        checks += 1
        failures += not ok
        print(("ok " if ok else "FAILED ") + what)

    check(set(lines) == names, f"help lists the registered functions (missing {sorted(names - set(lines))}, "
                               f"extra {sorted(set(lines) - names)})")
    script = ["gpuInit();"]
    wanted = []
    for name in sorted(set(lines) & names):
        low, high, outs = forms(name, lines[name])
        # Too many inputs: the refusal states the accepted range.
        if high != math.inf:
            wanted.append((name, "in", f"Wrong number of input argument(s): {expected_range(low, high)}."))
        call = f"{name}({', '.join(['1'] * 1001)})"
        script += ["try", "  " + call, "catch e", f'  disp("@{name} in@" + e)', "end"]
        # Too many outputs with a valid input count.
        if outs != math.inf:
            asked = max(outs + 1, 2)
            targets = ", ".join(f"o{k}" for k in range(asked))
            wanted.append((name, "out", f"Wrong number of output argument(s): {{}}{outs} expected."))
            call = f"[{targets}] = {name}({', '.join(['1'] * low)})"
            script += ["try", "  " + call, "catch e", f'  disp("@{name} out@" + e)', "end"]
    r = subprocess.run([ZELVAN], input="\n".join(script) + "\n", capture_output=True, text=True, timeout=60)
    got = dict(re.findall(r"^@(\w+ \w+)@(.*)$", r.stdout, re.M))
    for name, kind, message in wanted:
        text = got.get(f"{name} {kind}", "(no error)")
        if kind == "out":
            # Only the upper bound is in the forms: "m = f()" also allows no output.
            ok = re.fullmatch(re.escape(f"{name}: ") + r"Wrong number of output argument\(s\): (\d+ to )?"
                              + re.escape(message.format("")[len("Wrong number of output argument(s): "):]),
                              text) is not None
        else:
            ok = text == f"{name}: {message}"
        check(ok, f"{name} {kind}puts: {text}")
    print(f"{checks - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
