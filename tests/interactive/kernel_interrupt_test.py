#!/usr/bin/env python3
"""Ctrl-C ends a user kernel that never ends: at the prompt the statement
fails with the device's status, the prompt comes back and the kernels run
again; in a script the interrupted statement ends the script, and the shell
exits by itself."""
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from repl_test import Session  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "spin.cu")
TIMED_OUT = "Cuda error : the device kernel took too long to execute."


def interactive(zelvan, home):
    s = Session(zelvan, home)
    s.expect("--> ")
    s.send('gpuInit(); m = gpuBuild("%s"); y = gpuOnes(1, 256);\r' % SOURCE)
    s.expect("--> ", timeout=120)
    for kernel in ("spin", "spin_barrier", "spin_split"):
        s.send('k = gpuLoadFunction(m, "%s", 1, 64, 1, 4);\r' % kernel)
        s.expect("--> ")
        s.send("k(y, int32(1))\r")
        time.sleep(0.5)
        s.send("\x03")
        s.expect("simdevice: kernel %s was interrupted in block" % kernel, timeout=30)
        s.expect(TIMED_OUT)
        s.expect("--> ")
        # The same kernel with an end: every thread adds one.
        s.send("before = gpuGetData(y); k(y, int32(0)); isequal(gpuGetData(y), before + 1)\r")
        s.expect("ans = T", timeout=30)
        s.expect("--> ")
    time.sleep(0.2)
    s.send("exit\r")
    code = s.wait(timeout=30)
    assert code == 0, "exit code %d" % code


def script(zelvan, home):
    path = os.path.join(home, "spin.zv")
    with open(path, "w") as f:
        f.write('gpuInit();\nk = gpuLoadFunction(gpuBuild("%s"), "spin", 1, 64, 1, 4);\n'
                'y = gpuOnes(1, 256);\ndisp("launching");\nk(y, int32(1));\ndisp("not reached");\n' % SOURCE)
    env = dict(os.environ, HOME=home)
    p = subprocess.Popen([zelvan, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
    line = p.stdout.readline()
    assert line.strip() == "launching", line
    time.sleep(0.5)
    p.send_signal(signal.SIGINT)
    try:
        out, err = p.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        raise AssertionError("the script went on running after Ctrl-C")
    assert p.returncode == 1, "exit code %d, stderr:\n%s" % (p.returncode, err)
    assert TIMED_OUT in err, err
    assert "not reached" not in out, out


def main(zelvan):
    with tempfile.TemporaryDirectory() as home:
        os.environ["XDG_CACHE_HOME"] = os.path.join(home, "cache")
        interactive(zelvan, home)
        script(zelvan, home)
    print("kernel interrupts passed")


if __name__ == "__main__":
    main(sys.argv[1])
