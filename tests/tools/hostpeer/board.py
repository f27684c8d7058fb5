"""A board run for a test against host peers: the image on pipes, its
console read as it comes, every wait bounded by one overall time limit,
and at the first wait that runs out the board process's thread states
and, with gdb, its stacks (the kernel runs as that process's code)."""
import os
import re
import shutil
import subprocess
import sys
import threading
import time


class Board:
    def __init__(self, argv, limit, typed=False):
        """argv: the image and its options; limit: wall seconds for the
        whole run; typed: the console's input is a pipe for send()."""
        self.t0 = time.monotonic()
        self.deadline = self.t0 + limit
        self.out, self.at, self.err = "", 0, ""
        self.stall = None
        self.stamps = []
        self.cv = threading.Condition()
        if "--tap" in argv[:-1]:
            from .link import board_wait_args, tap_for_board
            i = argv.index("--tap") + 1
            argv = argv[:i] + [tap_for_board(argv[i])] + argv[i + 1:]
            argv = argv[:1] + board_wait_args(argv) + argv[1:]
        self.p = subprocess.Popen(argv, stdin=subprocess.PIPE if typed else subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        threading.Thread(target=self._read_err, daemon=True).start()

    def _read_err(self):
        for chunk in iter(lambda: os.read(self.p.stderr.fileno(), 65536), b""):
            self.err += chunk.decode(errors="replace")

    def _read(self):
        echo = os.environ.get("HOSTPEER_ECHO")
        while True:
            chunk = os.read(self.p.stdout.fileno(), 65536)
            with self.cv:
                if chunk:
                    self.out += chunk.decode(errors="replace").replace("\r", "")
                    now, last = time.monotonic(), self.out.rfind("\n") + 1
                    if last > self.stamped:
                        self.stamps += [(now, l) for l in self.out[self.stamped:last - 1].split("\n")]
                        self.stamped = last
                else:
                    self.ended = True
                self.cv.notify_all()
            if not chunk:
                return
            if echo:
                sys.stderr.write(chunk.decode(errors="replace"))

    ended = False
    stamped = 0

    def seen(self, start):
        """When (monotonic time) the first console line starting with
        start was read, or None: benchmarks time phases by their lines."""
        for t, l in self.stamps:
            if l.startswith(start):
                return t
        return None

    def text(self):
        return self.out

    def lines(self, between=None):
        """The console's complete lines. With between (the prefix of the
        kernel's own lines, "mvgbe0: " say), such lines are taken out of
        the middle of others first: a kernel message printed from a timer
        does not wait for a program's write to the console to end."""
        out = self.out
        if between is not None:
            out = re.sub(re.escape(between) + "[^\n]*\n", "", out)
        return out.split("\n")[:-1]

    def value(self, name):
        """What follows "name: " on the first console line that has it."""
        for line in self.lines():
            if line.startswith(name + ": "):
                return line[len(name) + 2:].strip()
        return None

    def _wait(self, found, limit):
        end = min(time.monotonic() + limit, self.deadline)
        with self.cv:
            while True:
                r = found()
                if r or self.ended:
                    return bool(r)
                left = end - time.monotonic()
                if left <= 0:
                    break
                self.cv.wait(min(left, 0.5))
        self.snapshot()
        return False

    def wait_for(self, line, limit=90, between=None):
        """A console line that is line alone (between: as lines())."""
        return self._wait(lambda: line in self.lines(between), limit)

    def wait_text(self, piece, limit=90, after=0):
        """piece anywhere in the console's text from offset after on."""
        return self._wait(lambda: self.out.find(piece, after) >= 0, limit)

    def expect(self, text, limit=90):
        """text after the last one expect() found."""
        def found():
            i = self.out.find(text, self.at)
            if i >= 0:
                self.at = i + len(text)
            return i >= 0
        return self._wait(found, limit)

    def send(self, text):
        self.p.stdin.write(text.encode())
        self.p.stdin.flush()

    def close_input(self):
        if self.p.stdin is not None and not self.p.stdin.closed:
            self.p.stdin.close()

    def snapshot(self):
        """Once, at the first stall: what the board process's threads
        are doing."""
        if self.stall is not None:
            return
        pid, threads = self.p.pid, []
        try:
            tids = sorted(os.listdir("/proc/%d/task" % pid), key=int)
        except OSError:
            tids = []
        for tid in tids:
            base = "/proc/%d/task/%s/" % (pid, tid)
            try:
                with open(base + "stat") as f:
                    state = f.read().split(") ", 1)[1].split()[0]
                with open(base + "wchan") as f:
                    threads.append("%s %s (%s)" % (tid, state, f.read().strip()))
            except (OSError, IndexError):
                threads.append("%s ?" % tid)
        self.stall = "the board process's threads: %s" % (
            ", ".join(threads) if threads else "gone (status %r)" % self.p.poll())
        if threads and shutil.which("gdb"):
            try:
                g = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 30"],
                                   capture_output=True, text=True, timeout=60)
                self.stall += "\nthe board's stacks:\n" + g.stdout[-8000:]
            except subprocess.TimeoutExpired:
                self.stall += "\ngdb did not answer"

    def finish(self, limit=60):
        """Waits for the board to end by itself (within the overall
        limit), else ends it; its exit status."""
        self.close_input()
        try:
            return self.p.wait(timeout=max(1, min(limit, self.deadline - time.monotonic())))
        except subprocess.TimeoutExpired:
            self.snapshot()
            return self.kill()

    def step(self, name):
        """Says, as it happens, which step of the test runs: a test
        ended from outside still shows where it stood. On standard
        error, as a benchmark's standard output holds only its figures."""
        self.where = name
        print("step: %s (at %.0f s)" % (name, time.monotonic() - self.t0), file=sys.stderr,
              flush=True)

    where = "start"

    def watchdog(self, limit, cleanup):
        """Ends the whole test limit seconds from now with the step it
        was in, the board's threads and its console, before the runner's
        own time-out ends it with nothing said: host-side waits on the
        board (sockets, peers' tools) are not all bounded by the board's
        limit. cleanup() stops the peers first."""
        def fire():
            print("the test ran past its limit of %d s in step: %s" % (limit, self.where),
                  flush=True)
            self.snapshot()
            for part in self.report(6000):
                print(part, flush=True)
            try:
                self.kill()
                cleanup()
            finally:
                os._exit(1)
        t = threading.Timer(limit, fire)
        t.daemon = True
        t.start()
        return t

    def kill(self):
        if self.p.poll() is None:
            self.p.kill()
        r = self.p.wait()
        self.reader.join(timeout=5)
        return r

    def report(self, tail=5000):
        """For a failed run: the stall's snapshot and the console's end."""
        parts = [self.stall] if self.stall else []
        if self.err.strip():
            parts.append("--- the machine's standard error ---\n" + self.err[-2000:])
        return parts + ["--- console ---\n" + self.out[-tail:]]
