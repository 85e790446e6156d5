#!/usr/bin/env python3
"""The interactive shell driven through a terminal: the banner, multi-line
blocks, Ctrl-C interrupting a running statement, Tab completion, history recall
and the history file (written after every line or paste, bounded), errors inside functions, exit(n)."""
import os
import pty
import select
import sys
import tempfile
import time


class Session:
    def __init__(self, zelvan, home):
        env = dict(os.environ, HOME=home, TERM="xterm")
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(zelvan, [zelvan], env)
        self.seen = ""

    def expect(self, text, timeout=10.0):
        deadline = time.time() + timeout
        while text not in self.seen:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError("expected %r, terminal shows:\n%s" % (text, self.seen))
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError("shell ended while expecting %r:\n%s" % (text, self.seen))
                self.seen += chunk.decode("utf-8", "replace")
        # Later expectations look only at what comes after this one.
        self.seen = self.seen[self.seen.index(text) + len(text):]

    def send(self, text):
        os.write(self.fd, text.encode())

    def wait(self, timeout=10.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return os.waitstatus_to_exitcode(status)
            # Read only what is there: a blocking read would outlast the
            # deadline while the shell still runs.
            try:
                ready, _, _ = select.select([self.fd], [], [], 0.1)
                if ready:
                    os.read(self.fd, 4096)
            except OSError:
                pass
        raise AssertionError("shell did not exit")


def history_lines(home):
    with open(os.path.join(home, ".zelvan_history")) as f:
        lines = f.read().replace("\\040", " ").splitlines()
    assert lines and lines[0] == "_HiStOrY_V2_", lines[:1]
    return lines[1:]


def main(zelvan):
    with tempfile.TemporaryDirectory() as home:
        # an old history longer than the bound
        with open(os.path.join(home, ".zelvan_history"), "w") as f:
            f.write("_HiStOrY_V2_\n" + "".join("old%d\n" % k for k in range(1200)))
        s = Session(zelvan, home)
        s.expect('"help" lists the functions, "help name" describes one; Ctrl-D leaves.')
        s.expect("--> ")
        # Tab completes a toolbox function the modules provide, a variable and a builtin.
        s.send("gpuWithC\t()\r")
        s.expect("ans = T")
        s.expect("--> ")
        s.send("someLongName = 7;\r")
        s.expect("--> ")
        s.send("someLo\t + 1\r")
        s.expect("ans = 8")
        s.expect("--> ")
        s.send("linsp\t(1, 2, 3)\r")
        s.expect("1.0000   1.5000   2.0000")
        s.expect("--> ")
        # help shows a toolbox function's calling forms.
        s.send("help gpuMatrix\r")
        s.expect("c = gpuMatrix(a, [rows, cols]), c = gpuMatrix(a, rows, cols): reshaped copy")
        s.expect("--> ")
        # The history file already holds the lines, bounded, before the session ends.
        lines = history_lines(home)
        assert lines[-1] == "help gpuMatrix", lines[-3:]
        assert "linspace(1, 2, 3)" in lines, lines[-3:]
        assert "someLongName + 1" in lines and "gpuWithCuda()" in lines, lines[-3:]
        assert len(lines) <= 1000, len(lines)
        mode = os.stat(os.path.join(home, ".zelvan_history")).st_mode & 0o777
        assert mode == 0o600, oct(mode)
        assert "old1199" in lines and "old0" not in lines, lines[:2]
        # A block is read line by line until it closes, then runs.
        s.send("for k = 1:3\r")
        s.expect("> ")
        s.send("  disp(k * 10)\r")
        s.send("end\r")
        for value in ("10", "20", "30"):
            s.expect(value)
        s.expect("--> ")
        # Lines pasted at once are all in the history file once they have run.
        s.send("p1 = 1;\rp2 = 2;\rp3 = p1 + p2\r")
        s.expect("p3 = 3")
        s.expect("--> ")
        lines = history_lines(home)
        assert lines[-3:] == ["p1 = 1;", "p2 = 2;", "p3 = p1 + p2"], lines[-4:]
        # Ctrl-C stops the display of a large value too (some 20 MB of text).
        s.send("x = ones(2000, 2000)\r")
        s.expect("   1   1   1", timeout=30)
        s.send("\x03")
        s.expect("Interrupted", timeout=10)
        s.expect("--> ")
        s.send("size(x)\r")
        s.expect("2000   2000")
        s.expect("--> ")
        # ... and while it is still being formatted: a value whose text takes
        # seconds to make stops at once, as a host matrix, with disp and as a
        # GPU matrix. The timeout is far longer than an interrupted display
        # needs, yet shorter than formatting the whole of it.
        s.send("x = rand(4000, 4000);\r")
        s.expect("--> ", timeout=30)
        s.send("gpuInit(); g = gpuSetData(x);\r")
        s.expect("--> ", timeout=30)
        for show in ("x", "disp(x)", "g"):
            s.send(show + "\r")
            time.sleep(0.5)
            s.send("\x03")
            s.expect("Interrupted", timeout=3)
            s.expect("--> ")
        s.send("size(g)\r")
        s.expect("4000   4000")
        s.expect("--> ")
        # Ctrl-C stops the statement, not the shell.
        s.send("s = 0; while true, s = s + 1; end\r")
        time.sleep(0.5)
        s.send("\x03")
        s.expect("Interrupted")
        s.expect("--> ")
        s.send("s > 0\r")
        s.expect("ans = T")
        s.expect("--> ")
        # The up arrow recalls the previous line.
        s.send("\x1b[A\r")
        s.expect("ans = T")
        s.expect("--> ")
        # Ctrl-D as a user types it, a moment after the prompt: one sent
        # within microseconds of it was lost now and then on a loaded machine
        # (the line editor kept waiting for input), most likely taken by the
        # terminal before the editor had switched it to raw keys.
        time.sleep(0.2)
        s.send("\x04")
        code = s.wait()
        assert code == 0, "exit code %d" % code
        assert "s > 0" in history_lines(home)
        # exit(n) leaves the session with that status; an error inside a
        # function says where, at the prompt too.
        s = Session(zelvan, home)
        s.expect("--> ")
        s.send("function r = f(x)\r")
        s.send("  r = x + nope;\r")
        s.send("end\r")
        s.expect("--> ")
        s.send("f(1)\r")
        s.expect("Undefined variable or function: nope")
        s.expect("in f at line 2")
        s.expect("--> ")
        s.send("exit(3)\r")
        code = s.wait()
        assert code == 3, "exit code %d" % code
        # Input that ends inside a block: the shell says why and ends with
        # status 1.
        s = Session(zelvan, home)
        s.expect("--> ")
        s.send("if 1\r")
        s.expect("  > ")
        s.send("  disp(7)\r")
        s.expect("  > ")
        time.sleep(0.2)
        s.send("\x04")
        s.expect("Syntax error: 'end' expected (for the 'if' of line 1)")
        code = s.wait()
        assert code == 1, "exit code %d" % code
    print("interactive session passed")


if __name__ == "__main__":
    main(sys.argv[1])
