"""What the benchmark drivers share: booting an image (or running a qemu-arm
program) while the host times the console lines that bracket each phase,
the root disks the boards boot from, and medians over runs.

A phase NAME is bracketed by the console lines "NAME-start" and
"NAME-done"; a line "NAME-us N" (the program timing itself by the board's
clock, or the qemu-arm build by the host's) can stand in for the host's
timing.

Every benchmark's result is one line written by line() (bench/host/benchlib.h
is its twin for the drivers in C++): the figure, the peer's figure, and
the ratio of our speed to the peer's (> 1: we are faster), with "(not like
for like: WHY)" where the peer does work of another kind. The timed phases
behind it, ours and the peer's, go through check_phases first."""

import collections
import re
import os
import select
import statistics
import subprocess
import sys
import time

PART = 2048 * 512           # where the one partition of a root disk starts

# Wall seconds one board run may take: under bench.sh's limit for the whole
# benchmark, so that a run which stops short is reported by its driver.
LIMIT = 300

# What watch saw: {mark: host time}, the console text, the exit status and,
# when it was piped, what the program wrote on its standard error.
Run = collections.namedtuple("Run", "seen text status err")


def watch(cmd, cwd=None, marks=(), timeout=LIMIT, stderr=subprocess.DEVNULL, kill=False,
          line_end="\n", lines=None, end=None, typed=None):
    """Runs cmd, reading its console until it closes (or shows the text END),
    then kills it (KILL, or END seen) or waits for it; one still running
    after TIMEOUT seconds is killed. TYPED, when given, is the console's
    whole input (answers to the boot questions).
    Returns a Run whose seen holds the time each of MARKS was first seen
    followed by LINE_END. LINES, when given, gets every complete line with
    the time it was first seen complete."""
    p = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL if typed is None else subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=stderr)
    if typed is not None:
        p.stdin.write(typed)
        p.stdin.close()
    seen, text, done, until = {}, "", 0, time.monotonic() + timeout
    while True:
        left = until - time.monotonic()
        if left <= 0:
            sys.stderr.write("%s: still running after %d s, stopped\n" % (cmd[0], timeout))
            kill = True
            break
        r, _, _ = select.select([p.stdout], [], [], min(left, 1))
        if not r:
            continue
        chunk = os.read(p.stdout.fileno(), 65536)
        now = time.monotonic()
        if not chunk:
            break
        text += chunk.decode(errors="replace").replace("\r", "")
        for m in marks:
            if m not in seen and m + line_end in text:
                seen[m] = now
        if lines is not None:
            last = text.rfind("\n") + 1
            if last > done:
                lines.extend((l, now) for l in text[done:last - 1].split("\n"))
                done = last
        if end is not None and end in text:
            kill = True
            break
    if kill:
        p.kill()
    p.wait(timeout=60)
    err = p.stderr.read().decode(errors="replace") if stderr == subprocess.PIPE else ""
    return Run(seen, text, p.returncode, err)


def timed(cmd, cwd, phases, timeout=LIMIT, typed=None):
    """Runs cmd; returns ({phase: seconds}, console text, exit status)."""
    marks = [ph + e for ph in phases for e in ("-start", "-done")]
    seen, text, rc, _ = watch(cmd, cwd, marks, timeout, stderr=subprocess.STDOUT, line_end="",
                              typed=typed)
    out = {}
    for l in text.splitlines():
        w = l.split()
        if len(w) == 2 and w[0].endswith("-us") and w[0][:-3] in phases:
            out[w[0][:-3]] = int(w[1]) / 1e6
    for ph in phases:
        if ph not in out and ph + "-done" in seen and ph + "-start" in seen:
            out[ph] = seen[ph + "-done"] - seen[ph + "-start"]
    if rc != 0 or any(ph not in out for ph in phases):
        sys.stderr.write(text[-3000:])
    return out, text, rc


def marked(cmd, cwd, marks, timeout=LIMIT):
    """Runs a board whose console must show each of MARKS (anywhere);
    returns ({mark: host time}, exit status). On a failure, the tails of
    the console and of the standard error are written out."""
    run = watch(cmd, cwd, marks, timeout, stderr=subprocess.PIPE, line_end="")
    if run.status != 0 or any(m not in run.seen for m in marks):
        sys.stderr.write(run.text[-3000:] + run.err[-2000:])
    return run.seen, run.status


def console_us(text, prefixes):
    """The "NAME-us N" style lines of the console whose NAME starts with one
    of PREFIXES: {first word: second word}."""
    return dict(l.split() for l in text.splitlines()
                if l.startswith(tuple(prefixes)) and len(l.split()) == 2)


def root_disk(path, fsimg, ptype="a9", size=16 << 20):
    """A disk of SIZE bytes at PATH with a DOS label whose one partition,
    from sector 2048 to the end, holds the file system image FSIMG."""
    with open(path, "wb") as f:
        f.truncate(size)
    subprocess.run(["sfdisk", "-q", path], input=("label: dos\nstart=2048, type=%s\n" % ptype)
                   .encode(), check=True)
    with open(fsimg, "rb") as src, open(path, "r+b") as dst:
        dst.seek(PART)
        dst.write(src.read())


def ffs_root_disk(tmp, mkffs, prog, quiet=False):
    """A root disk in TMP whose FFS (UFS2) holds PROG as /sbin/init; its path."""
    fsimg = os.path.join(tmp, "root.fs")
    subprocess.run([sys.executable, mkffs, "ufs2", fsimg, "--root", prog], check=True,
                   stdout=subprocess.DEVNULL if quiet else None)
    disk = os.path.join(tmp, "root.img")
    root_disk(disk, fsimg)
    return disk


def sectors(path):
    """The 512-byte sectors the file at PATH fills."""
    return (os.path.getsize(path) + 511) // 512


def volumes_disk(path, parts, total, quiet=False):
    """A disk of TOTAL sectors at PATH with a DOS label and, for each
    (start sector, image, type) of PARTS, a partition the image's size
    holding it."""
    with open(path, "wb") as f:
        f.truncate(total * 512)
    table = "label: dos\n" + "".join("start=%d, size=%d, type=%s\n" % (s, sectors(img), t)
                                     for s, img, t in parts)
    subprocess.run(["sfdisk", "-q", path], input=table.encode(), check=True, capture_output=quiet)
    with open(path, "r+b") as f:
        for s, img, _ in parts:
            f.seek(s * 512)
            with open(img, "rb") as g:
                f.write(g.read())


def medians(rows):
    """The median of each column of ROWS (equal-length sequences)."""
    return [statistics.median(r[i] for r in rows) for i in range(len(rows[0]))]


def host_namespace(name):
    """This benchmark into a network namespace of its own (tests/tools/
    hostpeer); without root or /dev/net/tun it says it skipped and ends."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                    "tools"))
    from hostpeer import ns
    if not ns.try_enter_here():
        print("%s: skipped (needs root, /dev/net/tun and a network namespace)" % name)
        sys.exit(0)


def collected(n, one, name):
    """one() N times, each a boot returning its figures (a sequence) or None
    when it failed, which ends the benchmark; the N rows."""
    rows = []
    for i in range(n):
        row = one()
        if row is None:
            print("%s: run %d of %d failed" % (name, i + 1, n))
            sys.exit(1)
        rows.append(row)
    return rows


def repeated(runs, one, name):
    """one() RUNS times, each a boot returning its figures (a sequence) or
    None when it failed, which ends the benchmark; the medians."""
    return medians(collected(runs, one, name))


def back_to_back(n, one, name):
    """one() N times in a row, each a boot returning its figures (a
    sequence) or None, which ends the benchmark; each figure's total over
    the N boots. A boot shorter than MIN_PHASE is timed as N of them, one
    phase; the figure is the total over N."""
    return [sum(col) for col in zip(*collected(n, one, name))]


def to_first_program(cmd, mark="init: hello from the first program"):
    """A boot for repeated() or back_to_back(): cmd run with its clock
    marked at MARK, ended there; its wall and virtual seconds to it, or
    None."""
    def one():
        t0 = time.monotonic()
        run = watch(cmd + ["--clock-mark", mark], marks=[mark], end=mark + "\n", kill=True,
                    stderr=subprocess.PIPE)
        v = re.search(r"virtual (\d+) ns at", run.err)
        if mark not in run.seen or v is None:
            sys.stderr.write(run.text[-3000:] + run.err[-1000:])
            return None
        return [run.seen[mark] - t0, int(v.group(1)) / 1e9]
    return one


def figure(x):
    """X with three significant digits at least, no exponent."""
    if x >= 100:
        return "%.0f" % x
    if x >= 10:
        return "%.1f" % x
    return "%.3g" % x if x >= 0.001 else "%.2e" % x


def line(what, ours, peer_name, peer, unit, lower=False, unlike=None, phases=None):
    """The one result line of the benchmark WHAT: our figure OURS and the
    peer PEER_NAME's PEER, both in UNIT; LOWER when UNIT is a cost (time per
    operation), so the ratio is the peer's over ours. UNLIKE says why the
    peer differs in kind, when it does. PHASES, the (name, seconds) of each
    timed phase the figures rest on, ours and the peer's, are checked first
    (check_phases)."""
    if phases is not None:
        check_phases(what, phases)
    ratio = (peer / ours if lower else ours / peer) if ours > 0 and peer > 0 else 0.0
    text = "%s: %s %s; %s %s %s; ratio %s" % (what, figure(ours), unit, peer_name, figure(peer),
                                              unit, figure(ratio))
    if unlike:
        text += " (not like for like: %s)" % unlike
    print(text, flush=True)
    return ratio


# The sender at the far end of a veth pair (tests/tools/hostpeer link.Far):
# TCP: NBYTES in CHUNK writes to HOST:PORT; UDP: COUNT datagrams of SIZE
# bytes, then its sending seconds on standard output.
TCP_SENDER = r"""
import socket, sys
host, port, nbytes, chunk = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
c = socket.create_connection((host, port))
buf = bytes(chunk)
for _ in range(nbytes // chunk):
    c.sendall(buf)
c.close()
"""
UDP_SENDER = r"""
import socket, sys, time
host, port, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
d = bytes(size)
t0 = time.monotonic()
for _ in range(count):
    try:
        s.sendto(d, (host, port))
    except OSError:
        pass
print(t0, time.monotonic() - t0)
"""


def veth_tcp(far, host, nbytes, chunk):
    """The seconds NBYTES take over one TCP connection from FAR (a
    hostpeer link.Far) into a sink at HOST in this namespace, from the
    connection to the last byte."""
    import socket
    import threading
    ls = socket.socket()
    ls.bind((host, 0))
    ls.listen(1)
    ls.settimeout(60)
    got = []

    def sink():
        s, _ = ls.accept()
        t0, n = time.monotonic(), 0
        while True:
            b = s.recv(1 << 16)
            if not b:
                break
            n += len(b)
        got.append((time.monotonic() - t0, n))
        s.close()
    t = threading.Thread(target=sink)
    t.start()
    rc, _, _, err = far.run([sys.executable, "-c", TCP_SENDER, host, str(ls.getsockname()[1]),
                             str(nbytes), str(chunk)])
    t.join(60)
    ls.close()
    if rc != 0 or not got or got[0][1] != nbytes // chunk * chunk:
        sys.stderr.write("the veth peer's TCP run failed: %s\n" % err)
        return None
    return got[0][0]


def sink_send(board, addr, nbytes, chunk, ready=180):
    """Sends NBYTES in CHUNK writes into bench/gbe/sink.c on a booted
    BOARD (a hostpeer board.Board) at ADDR, from its "gbe-listening" line
    to its "gbe-send-ready" line; the host time the connection was made,
    or None (with the board's last lines printed)."""
    import socket
    board.wait_text("gbe-listening", 120)
    end = time.monotonic() + 120
    c = None
    while c is None and time.monotonic() < end:
        try:
            c = socket.create_connection((addr, 7002), timeout=2)
        except OSError:
            time.sleep(0.2)
    if c is None:
        print("\n".join(board.report(3000)))
        return None
    buf = bytes(chunk)
    t0 = time.monotonic()
    for _ in range(nbytes // chunk):
        c.sendall(buf)
    c.close()
    # The line after it: "gbe-done" is then a whole line.
    board.wait_text("gbe-send-ready", ready)
    return t0


def sink_seconds(board, addr, nbytes, chunk, ready=180):
    """Seconds from the connection to the sink's "gbe-done" line for
    NBYTES sent as sink_send sends them, or None."""
    t0 = sink_send(board, addr, nbytes, chunk, ready)
    if t0 is None:
        return None
    done = board.seen("gbe-done")
    if done is None:
        print("\n".join(board.report(3000)))
        return None
    return done - t0


def booted_sink_seconds(argv, addr, nbytes, chunk, answers=None, ready=200):
    """sink_seconds on a board booted from ARGV (a hostpeer board.Board of
    LIMIT seconds), ANSWERS typed on its console first; the board is
    stopped after. A board ARGV runs in real time (--realtime) keeps
    deterministic time until the sink listens: its start-up's waits
    (a socket's power-up, a clock measured over a second) then cost no
    wall time, and the transfer runs in real time as before."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                    "tools"))
    from hostpeer import board as hboard
    if "--realtime" in argv:
        i = argv.index("--realtime")
        argv = argv[:i] + ["--realtime-from", "gbe-listening"] + argv[i + 1:]
    board = hboard.Board(argv, LIMIT, typed=answers is not None)
    try:
        if answers is not None:
            board.send(answers)
        return sink_seconds(board, addr, nbytes, chunk, ready)
    finally:
        board.kill()


def sinks_tcp(name, tap, runs, nbytes, chunk, boards):
    """TCP from the host (10.9.0.1 on the TAP named TAP, in a network
    namespace of this benchmark's own) into the sink at 10.9.0.2 of each
    board in turn, RUNS times: NBYTES in CHUNK writes (or NBYTES[i] to
    board i, where a much faster board needs more for a long enough
    phase), timed from the connection to its "gbe-done" line. BOARDS(tmp),
    called once with a scratch directory, gives each board's (argv,
    console answers or None, environment to set). The medians of each
    board's seconds."""
    import tempfile
    host_namespace(name)
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                    "tools"))
    from hostpeer import link
    link.tap_make(tap, ["10.9.0.1/24"])
    with tempfile.TemporaryDirectory() as tmp:
        boots = boards(tmp)

        def one():
            row = []
            for i, (argv, answers, env) in enumerate(boots):
                # Each board answers for 10.9.0.2 with an address of its own.
                link.sh("ip", "neigh", "flush", "dev", tap)
                # Each board's environment for its own boot only.
                saved = dict(os.environ)
                os.environ.update(env)
                n = nbytes[i] if isinstance(nbytes, (list, tuple)) else nbytes
                try:
                    row.append(booted_sink_seconds(argv, "10.9.0.2", n, chunk,
                                                   answers=answers))
                finally:
                    os.environ.clear()
                    os.environ.update(saved)
            return None if None in row else row
        return repeated(runs, one, name)


def veth_udp(far, host, count, size):
    """FAR sends COUNT datagrams of SIZE bytes to HOST in this namespace
    as fast as it can: the datagrams per second HOST takes in, from the
    first sent to the last received (the receiver's limit, when the
    sender is the faster), the share of them lost, and those seconds."""
    import socket
    import threading
    rs = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rs.bind((host, 0))
    rs.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
    rs.settimeout(2)
    got, last = [0], [0.0]

    def recv():
        try:
            while True:
                rs.recv(2048)
                last[0] = time.monotonic()
                got[0] += 1
                rs.settimeout(0.5)
        except OSError:
            pass
    t = threading.Thread(target=recv)
    t.start()
    rc, _, out, err = far.run([sys.executable, "-c", UDP_SENDER, host, str(rs.getsockname()[1]),
                               str(count), str(size)])
    t.join(60)
    rs.close()
    if rc != 0 or got[0] == 0:
        sys.stderr.write("the veth peer's UDP run failed: %s\n" % err)
        return None
    # The sender's clock is this one: the namespaces share it.
    took = last[0] - float(out.split()[-2])
    return got[0] / took, 1 - got[0] / count, took


# The shortest timed phase a figure may rest on: a clock tick (1 ms on the
# board) or a burst of console lines cannot decide one this long.
MIN_PHASE = 0.2


def check_phases(what, phases):
    """Writes the length of each (name, seconds) of PHASES to standard
    error, as "WHAT: phase NAME S s"; one shorter than MIN_PHASE ends the
    benchmark as failed, naming it, since its figure cannot be trusted."""
    phases = list(phases)
    for name, s in phases:
        sys.stderr.write("%s: phase %s %.3f s\n" % (what, name, s))
    sys.stderr.flush()
    for name, s in phases:
        if not s >= MIN_PHASE:
            print("%s: the timed phase %s of %.4f s, under %.1f s" % (what, name, s, MIN_PHASE),
                  flush=True)
            sys.exit(1)


def rates(what, amount, ours_s, peer_name, peer_s, unit, unlike=None, peer_amount=None,
          lower=False, scale=1):
    """line() for AMOUNT of work done in OURS_S seconds by us and PEER_S by
    the peer (PEER_AMOUNT of it, when a faster peer does more for as long
    a phase), as rates in UNIT; LOWER turns them into seconds per AMOUNT
    (times SCALE: 1e6 for us). Both phases go through check_phases."""
    pa = peer_amount or amount
    check_phases(what, [("ours", ours_s), (peer_name, peer_s)])
    if lower:
        return line(what, ours_s * scale / amount, peer_name, peer_s * scale / pa, unit,
                    lower=True, unlike=unlike)
    return line(what, amount / ours_s, peer_name, pa / peer_s, unit, unlike=unlike)


def skipped(what, why):
    """The line of a benchmark that cannot run here."""
    print("%s: skipped (%s)" % (what, why), flush=True)


# What line() and skipped() write, and bench.sh accepts on standard output.
NUM = r"[0-9]+(\.[0-9]+)?(e[-+][0-9]+)?"
LINE = re.compile(r"^[^:;]+: " + NUM + r" [^;]+; [^;]+ " + NUM + r" [^;]+; ratio " + NUM +
                  r"( \(not like for like: .+\))?$|^[^:;]+: skipped \([^)]+\)$")


def check(lines):
    """The lines of LINES that do not follow the convention."""
    return [l for l in lines if not LINE.match(l)]


def areas(src, drivers):
    """{driver: area} for the drivers (names) that the area directories
    under SRC declare, by the name each zorvex_bench call gives; a name made
    in part of variables (bench_softint_${side}) stands for every driver it
    can make."""
    pats = []
    for area in sorted(os.listdir(src)):
        d = os.path.join(src, area)
        if not os.path.isdir(d):
            continue
        for f in sorted(os.listdir(d)):
            if not f.endswith(".cmake"):
                continue
            with open(os.path.join(d, f)) as fh:
                text = fh.read()
            for name in re.findall(r"zorvex_bench\w*\(\s*(bench_[\w${}]+)", text):
                pat = re.sub(r"\\\$\\\{\w+\\\}", ".+", re.escape(name))
                pats.append((re.compile(pat + "$"), area))
    found = {}
    for drv in drivers:
        for pat, area in pats:
            if pat.match(drv):
                found[drv] = area
                break
        else:
            found[drv] = "other"
    return found


# The figures whose ratio has a goal: a line whose figure starts with the
# key meets it at that ratio or more.
GOALS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "goals.txt")


def goals():
    """[(figure prefix, ratio)] from GOALS_FILE: "RATIO PREFIX" lines, # comments."""
    out = []
    if os.path.exists(GOALS_FILE):
        with open(GOALS_FILE) as f:
            for l in f:
                l = l.split("#", 1)[0].strip()
                if l:
                    ratio, prefix = l.split(None, 1)
                    out.append((prefix, float(ratio)))
    return out


def limits(drivers, path=None):
    """[(seconds, driver)] for DRIVERS: the wall seconds each may take, as
    bench/limits.txt says ("SECONDS DRIVER", or "SECONDS *" for the rest)."""
    path = path or os.path.join(os.path.dirname(os.path.abspath(__file__)), "limits.txt")
    own, rest = {}, None
    with open(path) as f:
        for l in f:
            l = l.split("#", 1)[0].split()
            if len(l) == 2:
                if l[1] == "*":
                    rest = int(l[0])
                else:
                    own[l[1]] = int(l[0])
    return [(own.get(d, rest), d) for d in drivers]


RESULT = re.compile(r"^(?P<what>[^:;]+): (?P<ours>" + NUM + r") (?P<unit>[^;]+); (?P<peer>[^;]+) (?P<pfig>" +
                    NUM + r") [^;]+; ratio (?P<ratio>" + NUM + r")")


def summary(lines):
    """The table of the result lines among LINES, and of the drivers that
    failed ("== DRIVER: WHY"): figure, ours, the peer's, the ratio, the
    goal where there is one and whether it is met."""
    rows = []
    want = goals()
    for l in lines:
        if l.startswith("== "):
            # A driver's start, or what became of one that failed.
            name, _, why = l[3:].partition(": ")
            if why:
                rows.append((name, why, "", "", ""))
            continue
        m = RESULT.match(l)
        if m:
            what, ratio = m.group("what"), float(m.group("ratio"))
            goal = next((g for p, g in want if what.startswith(p)), None)
            state = "" if goal is None else ("met" if ratio >= goal else "below")
            rows.append((what, "%s %s" % (m.group("ours"), m.group("unit")),
                         "%s %s" % (m.group("peer"), m.group("pfig")), "%.3g" % ratio,
                         "" if goal is None else ">= %g %s" % (goal, state)))
        elif ": skipped (" in l:
            what, _, why = l.partition(": ")
            rows.append((what, why, "", "", ""))
    head = ("figure", "ours", "peer", "ratio", "goal")
    widths = [max([len(head[i])] + [min(len(r[i]), 96) for r in rows]) for i in range(5)]
    out = []
    for r in [head] + rows:
        out.append("  ".join(c[:96].ljust(w) for c, w in zip(r, widths)).rstrip())
    return out


def plot(lines, path):
    """A picture of the ratios among the result lines of LINES against
    their goals, to the PNG file PATH: one bar per figure on a scale of
    powers of ten, a goal's mark beside it, a ratio of 1 (the peer's
    speed) ruled. None, or why there is no picture."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError as e:
        return "no matplotlib (python3-matplotlib): %s" % e
    want = goals()
    rows = []
    for l in lines:
        m = RESULT.match(l)
        if m and float(m.group("ratio")) > 0:
            what = m.group("what")
            rows.append((what, float(m.group("ratio")),
                         next((g for p, g in want if what.startswith(p)), None)))
    if not rows:
        return "no result line to draw"
    rows.reverse()  # the first result at the top
    fig, ax = plt.subplots(figsize=(12, 1.5 + 0.24 * len(rows)))
    ys = range(len(rows))
    colour = ["grey" if g is None else ("tab:green" if r >= g else "tab:orange")
              for _, r, g in rows]
    ax.barh(ys, [r for _, r, _ in rows], color=colour, height=0.7)
    marked = [(y, g) for y, (_, _, g) in zip(ys, rows) if g is not None]
    if marked:
        ax.scatter([g for _, g in marked], [y for y, _ in marked], marker="|", s=200,
                   color="tab:red", zorder=3, label="goal")
        ax.legend(loc="lower right")
    ax.axvline(1, color="black", linewidth=0.8)
    ax.set_xscale("log")
    ax.set_yticks(list(ys))
    ax.set_yticklabels([w if len(w) <= 90 else w[:87] + "..." for w, _, _ in rows], fontsize=7)
    ax.set_ylim(-0.5, len(rows) - 0.5)
    ax.set_xlabel("ratio of our speed to the peer's (green: goal met, orange: below, "
                  "grey: no goal)")
    ax.grid(axis="x", which="both", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)
    return None


if __name__ == "__main__":
    # benchlib.py check: standard input's lines against the convention.
    if sys.argv[1:] == ["check"]:
        bad = check(sys.stdin.read().splitlines())
        for l in bad:
            print("not in the convention: %s" % l)
        sys.exit(1 if bad else 0)
    # benchlib.py areas SRC DRIVER...: "AREA DRIVER" for each driver.
    if sys.argv[1:2] == ["areas"]:
        for drv, area in sorted(areas(sys.argv[2], sys.argv[3:]).items(), key=lambda x: x[::-1]):
            print(area, drv)
        sys.exit(0)
    # benchlib.py limits DRIVER...: "SECONDS DRIVER" for each driver.
    if sys.argv[1:2] == ["limits"]:
        for secs, drv in limits(sys.argv[2:]):
            print(secs, drv)
        sys.exit(0)
    # benchlib.py plot PNG: the picture of the results on standard input.
    if sys.argv[1:2] == ["plot"] and len(sys.argv) == 3:
        why = plot(sys.stdin.read().splitlines(), sys.argv[2])
        if why is not None:
            print("bench: no picture: %s" % why, file=sys.stderr)
        sys.exit(0 if why is None else 1)
    # benchlib.py summary: the table of the results on standard input.
    if sys.argv[1:] == ["summary"]:
        print("\n".join(summary(sys.stdin.read().splitlines())))
        sys.exit(0)
