#!/usr/bin/env python3
"""The interactive shell driven through a terminal: multi-line blocks, Ctrl-C
interrupting a running statement, history recall and the history file."""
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
            try:
                select.select([self.fd], [], [], 0.1)
                os.read(self.fd, 4096)
            except OSError:
                pass
        raise AssertionError("shell did not exit")


def main(zelvan):
    with tempfile.TemporaryDirectory() as home:
        s = Session(zelvan, home)
        s.expect("--> ")
        # A block is read line by line until it closes, then runs.
        s.send("for k = 1:3\r")
        s.expect("> ")
        s.send("  disp(k * 10)\r")
        s.send("end\r")
        for value in ("10", "20", "30"):
            s.expect(value)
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
        s.send("\x04")
        code = s.wait()
        assert code == 0, "exit code %d" % code
        with open(os.path.join(home, ".zelvan_history")) as f:
            history = f.read()
        assert "s > 0" in history.replace("\\040", " "), history
    print("interactive session passed")


if __name__ == "__main__":
    main(sys.argv[1])
