#!/usr/bin/env python3
"""Builds build/bench/report.md from the outputs of one run_all.sh run.

    report.py <logdir> <output.md>

<logdir> holds gateway_<threads>.txt and kernels_<threads>.txt for each
worker count, numpy.txt (optional: NumPy timed before and after the sweep on all workers)
and rest.txt (the other programs)."""
import glob
import os
import re
import sys

LINE = re.compile(r"^  (.+?)\s+([0-9.]+)\s+([0-9.]+|-)\s+([0-9.]+|-)\s+([0-9.]+)\s+(ok|MISSED)")

# Goals of the gateway sweep: against NumPy for 100^2 .. 1000^2, against the
# OpenMP / OpenBLAS reference at the largest size, an absolute time at 10^2.
NUMPY_GOAL = {"gpuAdd": 1.5, "gpuDotMult": 1.5, "gpuTranspose": 1.5, "gpuSum": 1.5, "gpuMax": 1.5,
              "gpuMult": 1.05}
REFERENCE_GOAL = {"gpuAdd": 1.5, "gpuDotMult": 1.5, "gpuTranspose": 1.5, "gpuSum": 1.3, "gpuMax": 1.3,
                  "gpuKronecker": 2.0, "gpuMult": 1.05, "gpuClone": 1.5, "gpuGetData": 1.5, "gpuSetData": 1.5}
SMALL_GOAL_US = {"gpuAdd": 1.5, "gpuDotMult": 1.5, "gpuSum": 1.5}


def read(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except OSError:
        return []


def fmt(x, digits=2):
    if x is None:
        return "-"
    if x >= 1000:
        return "%.0f" % x
    return ("%." + str(digits) + "f") % x


def mark(value, goal):
    if value is None or goal is None:
        return ""
    return " ok" if value <= goal else " **MISSED**"


def main():
    logdir, output = sys.argv[1], sys.argv[2]
    gateway = {}  # (op, n) -> {threads: (zelvan, reference)}
    loops = {}  # (op, n) -> {threads: zelvan timed in a loop}
    for path in sorted(glob.glob(os.path.join(logdir, "gateway_*.txt"))):
        for line in read(path):
            if line.startswith("@row\t"):
                fields = line.split("\t")
                op, n, threads, z, r = fields[1], int(fields[2]), int(fields[3]), fields[4], fields[5]
                gateway.setdefault((op, n), {})[threads] = (float(z), float(r))
                if len(fields) > 6:
                    loops.setdefault((op, n), {})[threads] = float(fields[6])
    numpy = {}
    numpy_version = None
    for line in read(os.path.join(logdir, "numpy.txt")):
        if line.startswith("@numpy\t"):
            # Timed before and after the sweep: the faster of the two.
            _, op, n, us = line.split("\t")
            key = (op, int(n))
            numpy[key] = min(float(us), numpy.get(key, float("inf")))
        elif line.startswith("== numpy "):
            numpy_version = line.split()[2].rstrip(":")
    counts = sorted({t for v in gateway.values() for t in v})
    most = counts[-1] if counts else 0
    sizes = sorted({n for _, n in gateway})
    largest = sizes[-1] if sizes else 0

    out = ["# Benchmark report", ""]
    out.append("Medians of interleaved samples in one run; timings on a shared machine are noisy, compare the "
               "ratios. Worker counts: %s (the executor, OpenMP and OpenBLAS get the same count). NumPy times "
               "its calls back to back in its own process; the rows compared with it are also timed that way "
               "(`loop`), and that time is the one set against NumPy's." %
               ", ".join(str(c) for c in counts))
    out.append("NumPy: %s." % (numpy_version or "not installed"))
    out.append("")
    out.append("## Gateways over sizes (us per call, as the shell calls them)")
    out.append("")
    head = "| operation | n | " + " | ".join("zelvan %dw" % c for c in counts) + " | reference %dw | " % most
    head += " | ".join("ratio %dw" % c for c in counts) + " | loop %dw | NumPy | vs NumPy %dw | %dw / 1w | goals |" % (
        most, most, most)
    out.append(head)
    out.append("|" + "---|" * (head.count("|") - 1))
    missed = 0
    goals = 0
    for op in sorted({op for op, _ in gateway}, key=lambda o: list(REFERENCE_GOAL).index(o)
                     if o in REFERENCE_GOAL else 99):
        for n in sizes:
            runs = gateway.get((op, n))
            if not runs:
                continue
            z = {c: runs[c][0] for c in runs}
            r = {c: runs[c][1] for c in runs}
            ratios = {c: z[c] / r[c] for c in runs if r[c] > 0}
            np_us = numpy.get((op, n))
            loop = loops.get((op, n), {}).get(most)
            ours = loop if loop is not None else z.get(most)
            vs_numpy = ours / np_us if np_us and ours is not None else None
            scaling = z[most] / z[1] if 1 in z and most in z else None
            notes = []
            if n == 100 and op in SMALL_GOAL_US:
                worst = max(z.values())
                notes.append("<= %.1f us:%s" % (SMALL_GOAL_US[op], mark(worst, SMALL_GOAL_US[op])))
                goals += 1
                missed += worst > SMALL_GOAL_US[op]
            if 100 ** 2 <= n <= 1000 ** 2 and op in NUMPY_GOAL and vs_numpy is not None:
                notes.append("NumPy <= %.2f:%s" % (NUMPY_GOAL[op], mark(vs_numpy, NUMPY_GOAL[op])))
                goals += 1
                missed += vs_numpy > NUMPY_GOAL[op]
            top = largest if op != "gpuMult" else max(m for o, m in gateway if o == "gpuMult")
            if n == top and op in REFERENCE_GOAL:
                worst = max(ratios[c] for c in ratios if c > 1) if any(c > 1 for c in ratios) else ratios.get(most)
                notes.append("reference <= %.2f:%s" % (REFERENCE_GOAL[op], mark(worst, REFERENCE_GOAL[op])))
                goals += 1
                missed += worst > REFERENCE_GOAL[op]
            if scaling is not None:
                # Separate processes drift apart on a shared machine (the
                # reference slows down with them): a row counts as slower with
                # more workers when its time and its ratio to the reference
                # both grew by more than 10 %.
                goals += 1
                if scaling > 1.1 and ratios.get(most, 0) > 1.1 * ratios.get(1, 0):
                    missed += 1
                    notes.append("slower with more workers")
            row = "| %s | %d | " % (op, n) + " | ".join(fmt(z.get(c)) for c in counts)
            row += " | %s | " % fmt(r.get(most)) + " | ".join(fmt(ratios.get(c)) for c in counts)
            row += " | %s | %s | %s | %s | %s |" % (fmt(loop), fmt(np_us), fmt(vs_numpy), fmt(scaling),
                                                    "; ".join(notes))
            out.append(row)
    out.append("")
    out.append("`loop Tw` is zelvan at T workers timed back to back, where the row is set against NumPy. "
               "`ratio Tw` is zelvan / reference at T workers; `%dw / 1w` above 1.1 counts as slower with more "
               "workers when the ratio to the reference grew by more than 10 %% as well. Goals: 10^2 calls in at most 1.5 us; 100^2 .. 1000^2 against NumPy; the largest size "
               "against the reference at every worker count above 1." % most)
    out.append("")

    out.append("## Kernels at 1e7 elements (ms)")
    out.append("")
    kernels = {}
    for path in sorted(glob.glob(os.path.join(logdir, "kernels_*.txt"))):
        threads = int(re.search(r"kernels_(\d+)", path).group(1))
        for line in read(path):
            m = LINE.match(line)
            if m:
                kernels.setdefault(m.group(1), {})[threads] = (m.group(2), m.group(3), m.group(4), m.group(5),
                                                              m.group(6))
    kcounts = sorted({t for v in kernels.values() for t in v})
    head = "| operation | " + " | ".join("zelvan %dw | ref %dw | ratio %dw" % (c, c, c) for c in kcounts) + " | goal |"
    out.append(head)
    out.append("|" + "---|" * (head.count("|") - 1))
    for name, runs in kernels.items():
        cells = []
        goal = None
        for c in kcounts:
            if c in runs:
                z, r, ratio, goal, verdict = runs[c]
                goals += 1
                missed += verdict == "MISSED"
                cells.append("%s | %s | %s%s" % (z, r, ratio, "" if verdict == "ok" else " **MISSED**"))
            else:
                cells.append("- | - | -")
        out.append("| %s | %s | %s |" % (name, " | ".join(cells), goal))
    out.append("")

    rest = read(os.path.join(logdir, "rest.txt"))
    if rest:
        out.append("## Other programs (all workers)")
        out.append("")
        out.append("```")
        out.extend(line for line in rest if not line.startswith("@"))
        out.append("```")
        out.append("")
    out.insert(2, "%d of %d goals missed." % (missed, goals))
    out.insert(3, "")
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output, "w") as f:
        f.write("\n".join(out) + "\n")
    print("== report: %s (%d of %d goals missed)" % (output, missed, goals))


main()
