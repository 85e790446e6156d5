#!/usr/bin/env python3
"""What a script's user sees on the command line: where an error happened,
the exit status, the refusal of an unknown option."""
import os
import subprocess
import sys
import tempfile

ZELVAN = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))

CASES = [
    # (arguments, exit status, standard output, standard error)
    (["located.zv"], 1, "",
     "sqrt: Wrong type for input argument #1: A numeric value expected\nat line 2, column 7 of located.zv\n"),
    # the lines of the failing name and of the call, not the first lines of their statements
    (["located_rows.zv"], 1, "",
     "Undefined variable or function: nope\nin f at line 3, column 11 of located_rows.zv, called from located_rows.zv line 6\n"),
    (["call_chain.zv"], 1, "",
     "Undefined variable or function: undefinedThing\n"
     "in h at line 2, column 11 of call_chain.zv, called from g at line 6, called from f at line 9, "
     "called from call_chain.zv line 12\n"),
    (["unterminated.zv"], 1, "", "Syntax error: 'end' expected (for the 'if' of line 2)\nat line 6 of unterminated.zv\n"),
    (["exit_status.zv"], 3, "before\n", ""),
    # command syntax: the status as a word
    (["exit_word.zv"], 4, "before\n", ""),
    (["exit_word_range.zv"], 1, "",
     "exit: Wrong type for input argument #1: An integer from 0 to 255 expected\nat line 1 of exit_word_range.zv\n"),
    (["fprintf.zv"], 0, "3 apples\nout|", "err E\n"),
    # a directory is not an empty script: refused, also as a test file
    (["."], 2, "", "Cannot run \".\": it is a directory\n"),
    (["--test", "."], 2, "", "Cannot run \".\": it is a directory\n"),
    (["--foo"], 2, "", "zelvan: unknown option --foo\nusage: zelvan [--test] [file] | --version\n"),
]


def process_name():
    """The name ps and pgrep show for a running shell: the one it was started by."""
    p = subprocess.Popen([ZELVAN], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        p.stdin.write("disp(1)\n")
        p.stdin.flush()
        p.stdout.readline()  # the shell runs its statements: started for good
        with open("/proc/%d/comm" % p.pid) as f:
            return f.read().strip()
    finally:
        p.stdin.close()
        p.wait(timeout=60)


def piped_history():
    """Lines piped into the shell leave the history file as it was."""
    with tempfile.TemporaryDirectory() as home:
        path = os.path.join(home, ".zelvan_history")
        with open(path, "w") as f:
            f.write("typed = 1\n")
        r = subprocess.run([ZELVAN], input="piped = 2\n", capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, HOME=home))
        with open(path) as f:
            return r.stdout, f.read()


def main():
    failures = 0
    name = process_name()
    if name != os.path.basename(ZELVAN):
        failures += 1
        print(f"FAILED process name: {name!r}")
    else:
        print("ok process name")
    out, history = piped_history()
    if not out.startswith("piped = 2\n") or "piped" in history:
        failures += 1
        print(f"FAILED piped lines: output {out!r}, history {history!r}")
    else:
        print("ok piped lines")
    for args, status, out, err in CASES:
        r = subprocess.run([ZELVAN] + args, cwd=HERE, capture_output=True, text=True, timeout=60)
        if (r.returncode, r.stdout, r.stderr) != (status, out, err):
            failures += 1
            print(f"FAILED {args}: status {r.returncode}, stdout {r.stdout!r}, stderr {r.stderr!r}")
        else:
            print(f"ok {args}")
    # Output that cannot be written fails the run, with a message.
    with open("/dev/full", "w") as full:
        r = subprocess.run([ZELVAN, "fprintf.zv"], cwd=HERE, stdout=full, stderr=subprocess.PIPE, text=True,
                           timeout=60)
    if (r.returncode, r.stderr) != (1, "err E\nzelvan: write error on standard output\n"):
        failures += 1
        print(f"FAILED output to a full device: status {r.returncode}, stderr {r.stderr!r}")
    else:
        print("ok output to a full device")
    print(f"{len(CASES) + 3 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
