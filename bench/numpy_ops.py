#!/usr/bin/env python3
"""The gateway bench's operations on NumPy arrays, for the report.

    numpy_ops.py [--sizes=10,100,300,1000,4000] [--reps=N]

Prints one "@numpy" line per operation (tab separated: operation, n, us per
call), with the names of gateway_bench. Results are new arrays, as the
toolbox's are; the transpose is made contiguous (a.T alone is a view)."""
import sys
import time

try:
    import numpy as np
except ImportError:
    print("== numpy: not installed; Zelvan/NumPy ratios skipped")
    sys.exit(0)


def per_call_us(work, reps):
    # 100 ms of calls first, as gateway_bench --loop-only does: threaded
    # calls take that long to reach their pace on this machine.
    until = time.perf_counter() + 0.1
    while time.perf_counter() < until:
        work()
    start = time.perf_counter()
    work()
    once = max(time.perf_counter() - start, 1e-7)
    batch = max(1, min(100000, int(0.002 / once)))
    samples = []
    for _ in range(reps):
        start = time.perf_counter()
        for _ in range(batch):
            work()
        samples.append((time.perf_counter() - start) / batch * 1e6)
    samples.sort()
    return samples[len(samples) // 2]


def main():
    sizes = [10, 100, 300, 1000, 4000]
    reps = 7
    for arg in sys.argv[1:]:
        if arg.startswith("--sizes="):
            sizes = [int(s) for s in arg[8:].split(",") if s]
        elif arg.startswith("--reps="):
            reps = max(3, int(arg[7:]) // 2)
    rng = np.random.default_rng(1)
    print("== numpy %s: us per call (medians)" % np.__version__)
    for edge in sizes:
        n = edge * edge
        a = np.asfortranarray(rng.uniform(-1, 1, (edge, edge)))
        b = np.asfortranarray(rng.uniform(-1, 1, (edge, edge)))
        ops = [
            ("gpuAdd", lambda: a + b),
            ("gpuDotMult", lambda: a * b),
            ("gpuTranspose", lambda: np.asfortranarray(a.T)),
            ("gpuSum", lambda: a.sum()),
            ("gpuMax", lambda: a.max()),
        ]
        if edge <= 1000:
            ops.append(("gpuMult", lambda: a @ b))
        if edge >= 10 and edge % 10 == 0:
            m = edge // 10
            small = rng.uniform(-1, 1, (10, 10))
            big = np.asfortranarray(a[:m, :m])
            ops.append(("gpuKronecker", lambda: np.kron(big, small)))
        ops.append(("gpuClone", lambda: a.copy()))
        for name, work in ops:
            us = per_call_us(work, reps)
            print("  %-34s %12.2f" % ("%s %d" % (name, n), us))
            print("@numpy\t%s\t%d\t%.4f" % (name, n, us))
            sys.stdout.flush()


main()
