#!/usr/bin/env python3
"""The shell under hostile input: each case must end with a clear error (or
succeed), never with a signal, and within a few seconds."""
import os
import subprocess
import sys
import tempfile

ZELVAN = sys.argv[1]

CASES = [
    # (name, script text, expected exit code, text expected on stderr)
    ("operator chain", "x = " + "+".join(["1"] * 1000000) + "\n", 1, "Expression nested too deeply"),
    ("transpose chain", "x = 1" + "'" * 1000000 + "\n", 1, "Expression nested too deeply"),
    ("index chain", "a = [1];\nx = a" + "(1)" * 1000000 + "\n", 1, "Expression nested too deeply"),
    ("long sum that fits", "x = " + "+".join(["1"] * 2000) + ";\nassert(x == 2000)\n", 0, ""),
    ("exec of a directory", 'exec(".")\n', 1, 'Cannot run ".": it is a directory'),
    ("kron beyond an int", "x = kron(ones(1, 65536), ones(1, 65537))\n", 1,
     "Array too large: extent 65536*65537 exceeds 2147483647"),
    ("eye beyond an int", "x = eye(1e9)\n", 1, "Array too large: 1000000000x1000000000 exceeds 2147483647 elements"),
    ("NaN extent", "x = zeros(NaN)\n", 1, "zeros: Wrong size for input arguments: dimension out of range"),
    ("recursion inside try",
     "function r = f(n)\n  try\n    r = f(n + 1);\n  catch\n    r = f(n + 1);\n  end\nend\nf(1)\n",
     1, "Maximum recursion depth exceeded"),
]


def run(script_text, workdir, name="case.zv"):
    path = os.path.join(workdir, name)
    with open(path, "w") as f:
        f.write(script_text)
    return subprocess.run([ZELVAN, path], cwd=workdir, capture_output=True, text=True, timeout=60)


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as workdir:
        cases = list(CASES)
        cases.append(("script that runs itself", 'exec("self.zv")\n', 1, "Maximum exec nesting exceeded"))
        for name, text, code, expected in cases:
            script = "self.zv" if name == "script that runs itself" else "case.zv"
            result = run(text, workdir, script)
            ok = result.returncode == code and expected in result.stderr
            if not ok:
                failures += 1
                print(f"FAILED {name}: exit {result.returncode}, stderr {result.stderr[-300:]!r}")
            else:
                print(f"ok {name}")
    print(f"{len(CASES) + 1 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
