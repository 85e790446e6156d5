#!/usr/bin/env python3
"""The sessions shown in a Markdown page (code blocks whose lines start with
the prompt "--> ") give, statement by statement, the output shown under them.
  transcripts_test.py zelvan page.md"""
import re
import subprocess
import sys

ZELVAN, PAGE = sys.argv[1], sys.argv[2]
PROMPT = "--> "
MARK = "@@transcript@@"


def sessions(text):
    """Each session: a list of (line number, statement, expected output)."""
    found = []
    for block in re.finditer(r"^```\n(.*?)^```$", text, re.S | re.M):
        lines = block.group(1).split("\n")[:-1]
        if not lines or not lines[0].startswith(PROMPT):
            continue
        first = text.count("\n", 0, block.start(1)) + 1
        steps = []
        for n, line in enumerate(lines):
            if line.startswith(PROMPT):
                steps.append([first + n, line[len(PROMPT):], ""])
            else:
                steps[-1][2] += line + "\n"
        found.append(steps)
    return found


def main():
    with open(PAGE, encoding="utf-8") as f:
        found = sessions(f.read())
    failures = checks = 0
    for steps in found:
        # One shell per session, a marker after each statement to cut its output.
        script = "gpuInit();\n" + "".join(f'{s}\ndisp("{MARK}")\n' for _, s, _ in steps)
        r = subprocess.run([ZELVAN], input=script, capture_output=True, text=True, timeout=60)
        outputs = r.stdout.split(MARK + "\n")
        for i, (line, statement, expected) in enumerate(steps):
            checks += 1
            got = outputs[i] if i < len(outputs) else "(no output: " + r.stderr + ")"
            if got != expected:
                failures += 1
                print(f"FAILED line {line}: {statement}\n--- shown\n{expected}--- got\n{got}---")
            else:
                print(f"ok line {line}: {statement}")
    if checks == 0:
        print(f"FAILED: no session in {PAGE}")
        failures += 1
    print(f"{checks - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
