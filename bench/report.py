#!/usr/bin/env python3
"""Builds build/bench/report.md from the outputs of one run_all.sh run.

    report.py <logdir> <output.md>

<logdir> holds gateway_<threads>.txt and kernels_<threads>.txt for each
worker count, numpy.txt (optional: NumPy timed before and after the sweep on all workers),
pair_gateway_<round>.txt and pair_numpy_<round>.txt (optional: the rows
compared with NumPy, in rounds next to a NumPy run each) and rest.txt (the
other programs).

This machine's host sometimes runs the VM at half speed for minutes; the
10 x 10 calls carry an absolute goal, which such a period alone can miss. Each
of those rows is timed beside its OpenMP reference of fixed work, so the
reference shows the host's speed at that moment: the report keeps the fastest
reference ever seen for each row in host_reference.tsv beside the report, and
names the misses that the host's speed explains (the goal met once scaled to
the fastest reference). They still count as missed."""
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
# A row is slower with more workers only if its time grew by more than this.
SCALING_FLOOR_US = 0.25


def read(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except OSError:
        return []


def median(values):
    v = sorted(values)
    k = len(v)
    return v[k // 2] if k % 2 else 0.5 * (v[k // 2 - 1] + v[k // 2])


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


def read_best_references(path):
    best = {}
    for line in read(path):
        fields = line.split("\t")
        if len(fields) == 3:
            best[(fields[0], int(fields[1]))] = float(fields[2])
    return best


def write_best_references(path, best):
    try:
        with open(path, "w") as f:
            for (op, n), us in sorted(best.items()):
                f.write("%s\t%d\t%.6g\n" % (op, n, us))
    except OSError as error:
        print("== report: cannot keep the host's references in %s: %s" % (path, error))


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
    # The fastest reference of each 10 x 10 row, this run's and earlier ones'
    # (a single-threaded loop at every worker count).
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    best_path = os.path.join(os.path.dirname(os.path.abspath(output)), "host_reference.tsv")
    # A rebuilt bench starts afresh: where the build places a reference loop
    # changes its speed too (seen: 0.08 against 0.16 us for the same loop in
    # two builds, in the same minute).
    binary = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(output))), "bin", "gateway_bench")
    rebuilt = (os.path.exists(binary) and os.path.exists(best_path) and
               os.path.getmtime(binary) > os.path.getmtime(best_path))
    best = {} if rebuilt else read_best_references(best_path)
    for (op, n), runs in gateway.items():
        if n == 100 and op in SMALL_GOAL_US:
            for _, r in runs.values():
                if r > 0:
                    best[(op, n)] = min(r, best.get((op, n), float("inf")))
    write_best_references(best_path, best)
    host_slow_misses = 0
    counts = sorted({t for v in gateway.values() for t in v})
    most = counts[-1] if counts else 0
    # Rounds of ours (alone in a loop, all workers) each next to a NumPy run.
    rounds = {}  # (op, n) -> [(ours, numpy)]
    for path in sorted(glob.glob(os.path.join(logdir, "pair_gateway_*.txt"))):
        number = re.search(r"pair_gateway_(\d+)", path).group(1)
        ours, theirs = {}, {}
        for line in read(path):
            fields = line.split("\t")
            if fields[0] == "@loop" and int(fields[3]) == most:
                ours[(fields[1], int(fields[2]))] = float(fields[4])
        for line in read(os.path.join(logdir, "pair_numpy_%s.txt" % number)):
            fields = line.split("\t")
            if fields[0] == "@numpy":
                theirs[(fields[1], int(fields[2]))] = float(fields[3])
        for key in ours:
            if key in theirs and theirs[key] > 0:
                rounds.setdefault(key, []).append((ours[key], theirs[key]))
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
            paired = rounds.get((op, n))
            if paired:
                loop = median([o for o, _ in paired])
                np_us = median([t for _, t in paired])
                ratios_np = sorted(o / t for o, t in paired)
                vs_numpy = median(ratios_np)
            scaling = z[most] / z[1] if 1 in z and most in z else None
            notes = []
            if n == 100 and op in SMALL_GOAL_US:
                goal = SMALL_GOAL_US[op]
                worst_count = max(z, key=lambda c: z[c])
                worst = z[worst_count]
                notes.append("<= %.1f us:%s" % (goal, mark(worst, goal)))
                goals += 1
                missed += worst > goal
                if worst > goal:
                    # The host's speed at that moment, from the reference timed beside it.
                    slowdown = r[worst_count] / best[(op, n)] if r[worst_count] > 0 else 1.0
                    if slowdown > 1.0 and worst / slowdown <= goal:
                        host_slow_misses += 1
                        notes.append("the host ran %.2fx slower then (reference %s us, fastest seen %s): "
                                     "%s us at full speed" % (slowdown, fmt(r[worst_count], 3),
                                                              fmt(best[(op, n)], 3),
                                                              fmt(worst / slowdown)))
            if 100 ** 2 <= n <= 1000 ** 2 and op in NUMPY_GOAL and vs_numpy is not None:
                notes.append("NumPy <= %.2f:%s" % (NUMPY_GOAL[op], mark(vs_numpy, NUMPY_GOAL[op])))
                if paired:
                    notes.append("%d rounds: %s" % (len(paired), " ".join(fmt(x) for x in ratios_np)))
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
                # both grew by more than 10 %, and the time by more than
                # SCALING_FLOOR_US (0.45 against 0.55 us at 10 x 10 is the
                # timer and the host; waking one helper costs more).
                goals += 1
                if (scaling > 1.1 and ratios.get(most, 0) > 1.1 * ratios.get(1, 0)
                        and z[most] - z[1] > SCALING_FLOOR_US):
                    missed += 1
                    notes.append("slower with more workers")
            row = "| %s | %d | " % (op, n) + " | ".join(fmt(z.get(c)) for c in counts)
            row += " | %s | " % fmt(r.get(most)) + " | ".join(fmt(ratios.get(c)) for c in counts)
            row += " | %s | %s | %s | %s | %s |" % (fmt(loop), fmt(np_us), fmt(vs_numpy), fmt(scaling),
                                                    "; ".join(notes))
            out.append(row)
    out.append("")
    out.append("`loop Tw` is zelvan at T workers timed back to back, where the row is set against NumPy; where "
               "the NumPy rounds ran, `loop`, `NumPy` and `vs NumPy` are the medians over the rounds, each round of "
               "ours set against the NumPy run next to it, and the goals column lists the rounds' ratios. "
               "`ratio Tw` is zelvan / reference at T workers; `%dw / 1w` above 1.1 counts as slower with more "
               "workers when the ratio to the reference grew by more than 10 %% as well, and the time by more than "
               "%.2f us. Goals: 10^2 calls in at most 1.5 us; 100^2 .. 1000^2 against NumPy; the largest size "
               "against the reference at every worker count above 1." % (most, SCALING_FLOOR_US))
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
    summary = "%d of %d goals missed." % (missed, goals)
    if host_slow_misses:
        summary += (" %d of them only while the host ran slow (a 10 x 10 row that meets its goal once scaled to "
                    "its reference's fastest time, see the row)." % host_slow_misses)
    out.insert(2, summary)
    out.insert(3, "")
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output, "w") as f:
        f.write("\n".join(out) + "\n")
    print("== report: %s (%d of %d goals missed%s)" % (
        output, missed, goals, ", %d of them only while the host ran slow" % host_slow_misses
        if host_slow_misses else ""))


main()
