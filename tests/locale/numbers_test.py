#!/usr/bin/env python3
"""A script under a comma-decimal locale (de_DE.UTF-8, generated with
localedef into a temporary LOCPATH) prints exactly what it prints under C."""
import os
import subprocess
import sys
import tempfile

SKIP = 77


def run(zelvan, script, env):
    r = subprocess.run([zelvan, script], env=env, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise AssertionError("zelvan failed (%d) under %s:\n%s%s"
                             % (r.returncode, env.get("LC_ALL"), r.stdout, r.stderr))
    return r.stdout


def main(zelvan, script):
    base = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE")}
    with tempfile.TemporaryDirectory() as locpath:
        made = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(locpath, "de_DE.UTF-8")],
                              capture_output=True, text=True)
        comma = dict(base, LOCPATH=locpath, LC_ALL="de_DE.UTF-8")
        # the locale must really write decimal commas, or the test proves nothing
        probe = subprocess.run(["printf", "%.1f", "1,5"], env=comma, capture_output=True, text=True)
        if probe.stdout != "1,5":
            print("skipped: cannot make a comma-decimal locale with localedef (%s)"
                  % (made.stderr.strip() or "printf wrote %r" % probe.stdout))
            return SKIP
        plain = run(zelvan, script, dict(base, LC_ALL="C"))
        local = run(zelvan, script, comma)
    if local != plain:
        import difflib
        diff = "".join(difflib.unified_diff(plain.splitlines(True), local.splitlines(True), "C", "de_DE.UTF-8"))
        raise AssertionError("output differs under de_DE.UTF-8:\n" + diff)
    for text in ("x = 1.5000", "y = 7.5000", "3.141593 2.5 1.234500e+03 -0.12|42", 's = "2.5"', 't = "0.5"',
                 "z = 2500.5", "p = 3.141592653589793", "Clock rate:", "GHz", "1.5000   2.2500"):
        assert text in plain, "missing %r in:\n%s" % (text, plain)
    print("same output under C and de_DE.UTF-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
