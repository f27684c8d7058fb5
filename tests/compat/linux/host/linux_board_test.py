#!/usr/bin/env python3
"""An old-convention Linux ARM program (tests/compat/linux/linux_prog.c,
marked Linux by its GNU ABI note, ELF flags 0) runs as process 1 on
zorvex-DE2120-wd0e from an ext2 root made by mke2fs, with the probe's
variants in /bin: the native /sbin/init (preinit.c) mounts a tmpfs at /w
for it and executes it. "board" checks its lines; "compare" also runs the same
binary under qemu-arm (-r 2.6.18, the release the emulation reports; the
flags 0 make qemu take the old calling convention) in a fresh directory
and wants its "=" lines, in order, to be the board's.

    linux_board_test.py BUILD_DIR PROGRAM_DIR QEMU_ARM board|compare
"""

import os
import shutil
import subprocess
import sys
import tempfile

build, progs, qemu, mode = sys.argv[1:5]
progs = os.path.abspath(progs)
failures = []

# What only the emulated release answers (qemu-arm's Linux differs: it
# reports 0x9F0000 and __sysctl as ENOSYS, F_GETFL with O_LARGEFILE, and
# puts getdents's type byte last in the record rather than after the
# name's zero).
BOARD = [
    "board get-flags exactly: 3074",
    "board getdents type d: 4", "board getdents type loop: 10", "board getdents type a: 8",
    "board getdents64 type d: 4", "board getdents64 type bb: 8", "board getdents64 type l: 10",
    "board readdir lists what getdents lists: 1",
    "board swi 0x9f0000: -38",
    "board sysctl length 0: -20",
    "board sysctl length 13: -20",
    "board sysctl length 1 absent: -2", "board sysctl length 12 absent: -2",
    "board sysctl short kern.ostype: -12",
    "board sysctl kern.ostype: 0",
    "board sysctl kern.ostype is Linux: 1",
    "board sysctl kern.ostype length: 6",
    "board sysctl record unreadable: -14", "board sysctl names unreadable: -14",
    "board sysctl length word unreadable: -14",
    "board frame cpsr is user: 1", "board frame r6: 102", "board frame r11: 187",
    "board frame is 88 bytes below the saved sp: 1", "board frame mask words: 0",
    # A siginfo handler's third register is 0 (the emulation builds no
    # Linux user context): a handler that takes it for one faults in turn
    # and its process ends by SIGSEGV rather than meeting its fault again.
    "board context handler through a null third register ends by signal: 11",
    "board sigreturn to mode 0x13: -22", "board sigreturn with the I bit: -22",
    "board rt_sigaction STKFLT: 0", "board STKFLT old handler is ignore: 1",
    "board rt_sigaction STKFLT again: 0", "board STKFLT unchanged: 1",
    "board kill 31 is the existence test: 0",
    "board breakpoint handler runs once: 1", "board breakpoint handler signal: 5",
    "board breakpoint frame pc is its swi: 1",
    # A child of uid 70000: 16-bit ids 65534, tgkill to root's process
    # refused (EPERM) with and without a signal.
    "board child of uid 70000: 0x700", "board another user's tgkill delivers nothing: 1",
    "board waitpid reaps the child: 1", "board waitpid status: 768",
    # Owner and group apart in both stat records; the old record gives
    # ids past 16 bits as the overflow id.
    "board chown32: 0", "board stat64 after chown32: 0", "board stat after chown32: 0",
    # setgroups16 refuses an unreadable list and a count past 16, keeping
    # the groups it had.
    "board setgroups16 from an unreadable list: -14", "board setgroups16 of 17: -22",
    "board setgroups16 of -1: -22", "board groups kept after the refusals: 1",
    "board setgroups16 of 16: 0", "board getgroups16 after it: 16",
    "board getgroups16 gives them back: 1",
    "board stat64 uid: 1234", "board stat64 gid: 5678", "board stat uid: 1234",
    "board stat gid: 5678", "board stat64 uid: 70000", "board stat64 gid: 70001",
    "board stat uid: 65534", "board stat gid: 65534",
    "board statfs of a tmpfs: 0",
    "board statfs magic is tmpfs's: 1",
    "board fuzzed children reaped: 4", "board record-fuzzed children reaped: 3",
    "board terminal-fuzzed children reaped with their pair open: 2", "board ELF-fuzzed children reaped: 60",
    "board ELF-fuzzed runs and refusals only: 1",
    "board exec GNU note word 2: -8",
    "board exec no mark no interpreter: -8",
    "board OS/ABI 3 without a note runs: 1",
    "= $ cat tree/a | upcase > tree/b: 0 0", "= $ rm tree/a again: 256", "= $ nosuch: 32512",
    "= sh done",
    # The emulation root: the interpreter under /emul/linux wins, the one
    # only outside it is found, and the program's own lookups try the root
    # first ("/../" names the ordinary tree).
    "board interpreter: emul", "board program under interpreter .so.2 runs: 1",
    "board /etc/which is read from: emul", "board /../etc/which is read from: root",
    "board interpreter: root .so.3", "board program under interpreter .so.3 runs: 1",
    # The futex counts are the emulated release's: a wake reports the
    # sleepers it signalled within its limit plus one.
    "board futex op 6: -38", "board futex wake nobody: 1", "board set_robust_list 24: -22",
    "board futex wake 1 of 3: 2", "board futex woken by wake 1: 2",
    "board futex requeue 0 1: 1", "board requeue: one returned: 1",
    "board requeue: wake B finds one: 2", "board requeue: two returned: 2",
    "board requeue: wake A finds the third: 2", "board requeue: all returned: 3",
    "board futex wake-op: 2", "board wake-op stored: 1", "board wake-op woke A only: 1",
    "board wake-op B woken after: 2",
    "board get_robust_list of the owner: 0", "board robust head and length: 1",
    "board get_robust_list of nobody: -3", "board robust lock after the owner's exit: 130",
    "board robust word: 0xc0000000", "board robust word of another owner untouched: 1",
    "board exit wakes every joiner: 3",
    # A traced run's records: the socketcall blocks under their names,
    # the address as given and as made native, the control messages both
    # ways, the received header with native flags (control truncated
    # 0x20), the __sysctl name.
    "board traced run status: 0x0", "board trace socket: 1", "board trace bind: 1",
    "board trace socketpair: 1", "board trace sendmsg: 1", "board trace recvmsg: 1",
    "board trace linux sockaddr: 1", "board trace new sockaddr: 1", "board trace msgcontrol: 2",
    "board trace msghdr: 1", "board trace new sockaddr is native IPv4: 1",
    "board trace msghdr flags are native: 0x20", "board trace __sysctl name: 1",
    "board getpriority: 20", "board sched_getaffinity size 4: 4", "board affinity mask: 1",
    "board sched_setscheduler FIFO 99: 0", "board sched_getparam FIFO: 0",
    "board FIFO priority: 99", "board sched_setscheduler back to 0: 0",
    # Limits, personality, identity, reboot, select's normalised time-out,
    # the IPC row and the register requests of tracing, as the emulated
    # release answers them.
    "board getrlimit 10: -95",
    "board setrlimit core infinite: 0",
    "board core limit reads: 0xffffffff",
    "board personality query: 0",
    "board personality 3: -22",
    "board personality 8: 8",
    "board personality query again: 8",
    "board getresuid16: 0",
    "board getresuid16 ids: 0",
    "board getgroups16 count: 1",
    "board ipc: -38",
    "board mremap may move and fixed: -95",
    "board reboot command 0: 0",
    "board reboot command 2: -22",
    "board reboot wrong magic: -22",
    "board clock_nanosleep flags 1: -22",
    "board select time-out 0 -1 polls: 0",
    "board oldselect: 0",
    "board sysinfo: 0",
    "board sysinfo memory unit: 1",
    "board sysinfo total memory: 1",
    "board fadvise64_64: 0",
    "board ptrace register request: -38",
    "board times counts ticks: 1",
    "board mprotect length 0: 0", "board mremap flags 4: -22",
    # Sockets: flags and levels without a counterpart refused, the routing
    # family's raw sockets not supported (native 86), old IPv6 addresses.
    "board socketcall 18: -38", "board socketcall 0: -38", "board socket 2 type 0x11: -22",
    "board shutdown unconnected UDP: 0",
    # ioctl translation: the console's terminal records (8 bits at 38400
    # reads 0x30 | 0xF), flush and line-discipline refusals, unknown
    # groups, OSS refusals before any device is asked (this board has no
    # sound device), interface requests on a socket.
    "board TCGETS on the console: 0",
    "board TCSETS 8 bits 38400: 0",
    "board control size and speed: 0x3f",
    "board 7 bits 115200: 0x1022",
    "board TCGETA: 0",
    "board TCGETA control: 0x1022",
    "board TCSETS back: 0",
    "board TCFLSH 3: -22",
    "board TCFLSH 1: 0",
    "board TIOCGETD: 0",
    "board line discipline: 0",
    "board TIOCSETD 2: -22",
    "board TIOCLINUX 11: 0",
    "board TIOCLINUX 2: -22",
    "board TIOCGWINSZ: 0",
    "board group 0x99: -22",
    "board group 0x72: -38",
    "board ioctl on a closed descriptor: -9",
    "board OSS set format 0x4: -22",
    "board OSS set fragment without a sound device: -22",
    "board OSS set fragment 3: -22",
    "board OSS mixer version on the console: 0",
    "board OSS mixer version: 0x30000",
    "board SG get time-out: 60",
    "board mknod rwd0e: 0", "board BLKGETSIZE: 0", "board partition sectors: 30720",
    "board BLKSSZGET: 0", "board sector size: 512", "board HDIO_GETGEO_BIG_RAW: 0",
    "board partition start: 2048", "board HDIO 0x0302: -22", "board BLK 0x1261: -25",
    "board HDIO_GET_IDENTITY: 0", "board identify has a model: 1",
    "board SG_IO INQUIRY: 0", "board SG_IO status: 0", "board SG_IO vendor: 1",
    "board SG_IO without data: -22",
    # The CD-ROM drive's table of contents in Linux records (the address
    # type and control nibbles turned round, block and MSF addresses).
    "board mknod rcd0c: 0",
    "board CDROMREADTOCHDR: 0",
    "board first and last track: 101",
    "board CDROMREADTOCENTRY 1 block: 0",
    "board entry address type and control: 0x41",
    "board entry block: 0",
    "board CDROMREADTOCENTRY 1 msf: 0",
    "board entry msf: 200",
    "board CDROMREADTOCENTRY format 3: -22",
    "board CDROMMULTISESSION: 0",
    "board multisession address and XA: 0",
    "board CDROM 0x5320: 0",
    "board CDROM 0x5322: -38",
    "board CDROM 0x53ff: -22",
    # The owner commands on a terminal act on its foreground group: group 0
    # names none (EPERM), a missing process ESRCH, and the console, not
    # the controlling terminal of the first program's session, refuses.
    "board F_SETOWN 0 on the console: -1", "board F_SETOWN 99999 on the console: -3",
    "board F_SETOWN of our group on the console: -1",
    "board F_GETOWN on the console is our group: 0",
    "board SIOCGIFFLAGS lo0: 0",
    "board lo0 is up: 1",
    "board SIOCGIFCONF without a buffer: 0",
    "board SIOCGIFCONF length: 32",
    "board SIOCGIFCONF: 0",
    "board first entry lo0 127.0.0.1: 1",
    "board SIOCGIFNAME 1: 0",
    "board SIOCGIFNAME 200: -19",
    "board SIOCGIFHWADDR eth7: -22",
    "board SIOCGIFHWADDR nosuch0: -19",
    "board socket ioctl 0x89ff: -22",
    "board sendmsg with credentials: 3",
    "board recvmsg after credentials: 3",
    "board no control data: 0",
    "board sendto flag 0x8000: -22",
    "board send flag 0x8000 passes: 1",
    "board setsockopt UDP level: -22",
    "board socket routing raw: -46",
    "board socket inet6: 1",
    "board bind fe80::1 in 24 bytes: -22",
    "board bind ::1 in 24 bytes: 0",
]
# Lines whose value the test knows, shared by both runs.
SAME = [
    "= hello through swi 0x900004", "= gettid is getpid: 1", "= sysname Linux",
    "= release 2.6.18", "= open missing: -2", "= open loop: -40", "= pipe2 0x1: -22",
    "= read empty nonblocking pipe: -11", "= getdents on a pipe: -20",
    "= getdents64 on a pipe: -20", "= unlink a directory: -21",
    "= get-flags of rdwr|append|nonblock: 0xc02", "= unimplemented row 17: -38",
    "= brk grows: 1", "= brk memory usable: 1", "= brk shrinks: 1", "= cacheflush: 0",
    "= stat64 t/a: 0 mode=0x81a4 nlink=1 size=5 sizehi=0 ino-same=1 tail-untouched=1",
    "= lstat64 t/l: 0 mode=0xa000 nlink=1 size=1 sizehi=0 ino-same=1 tail-untouched=1",
    "= stat64 t/none: -2", "= getdents t d", "= getdents64 t l",
    "= rt_sigaction size 4: -22", "= siginfo handler signal: 10", "= siginfo signo: 10",
    "= siginfo code: 0", "= siginfo pid is ours: 1", "= siginfo uid is ours: 1",
    "= registers survive the handler: 1", "= code written after other code runs: 12",
    "= plain handler ran: 1",
    "= sigprocmask 4 without a set: 0", "= sigprocmask 4 old mask: 0x800",
    "= sigprocmask 4 with a set: -22", "= sigprocmask 4 with a set leaves old: 1",
    "= rt_sigprocmask 4 without a set: 0", "= rt_sigprocmask 4 old mask: 0x800",
    "= rt_sigprocmask 4 with a set: -22", "= rt_sigprocmask 4 with a set leaves old: 1",
    "= sigaltstack 2047: -12", "= sigaltstack 4096: 0",
    "= context handler child reaped: 1", "= ignored SIGSEGV ends the child by signal: 11",
    "= fault record read: 128",
    "= fault record child reaped: 1", "= fault record child status: 0x0",
    "= fault record signo: 11", "= fault record errno: 0", "= fault record code: 1",
    "= fault record address is the store's: 1",
    "= wait4 reaps the child: 1", "= exit status: 0x700", "= wait4 reaps the killed child: 1",
    "= killed by USR1: 0xa", "= wait4 option 4: -22", "= wait4 no child: -10",
    "= mmap2 page offset 1: 1", "= mmap2 maps file offset 4096: 66", "= munmap: 0",
    "= old_mmap offset 100: -22", "= old_mmap offset 0: 65",
    "= anonymous mapping is writable: 5",
    "= clone process-style: 1", "= clone child status: 0x500", "= clone THREAD alone: -22",
    "= clone child stored its id: 0x600", "= parent's copy untouched: -1",
    "= clone SIGHAND without VM: -22", "= clone thread: 1", "= thread id is new: 1",
    "= ping-pong rounds: 200", "= thread saw its id: 1", "= thread pointer: 0x12345678",
    "= joined by the cleared id: 0", "= futex wait wrong value: -11",
    "= futex wait 1 ns: -110", "= futex op 2: -38", "= F_SETLK write 2+4: 0",
    "= child's view of the lock: 0x7f00", "= F_SETLK unlock: 0",
    "= sched_get_priority_max 1: 99", "= sched_get_priority_min 2: 1",
    "= sched_get_priority_max 50: -22", "= sched_getscheduler: 0",
    "= sched_setparam 5 under policy 0: -22", "= sched_getparam: 0",
    "= sched_getparam priority: 0", "= nice 0: 0", "= sched_getaffinity size 2: -22",
    "= getrlimit open files: 0",
    "= setrlimit open files 64: 0",
    "= ugetrlimit open files now: 64",
    "= getrlimit 16: -22",
    "= setfsuid to the uid: 1",
    "= getresuid32: 0",
    "= getresuid32 real is getuid: 1",
    "= time is after 2020: 1",
    "= time stored: 1",
    "= gettimeofday: 0",
    "= gettimeofday zone: 0",
    "= clock_gettime monotonic: 0",
    "= clock_gettime 99: -22",
    "= clock_getres without record: 0",
    "= nanosleep 1 ms: 0",
    "= select empty 1 ms: 0",
    "= select time-out left: 0",
    "= alarm 10: 0",
    "= alarm 0 reports the rest: 10",
    "= mprotect unaligned: -22",
    "= mprotect read-only: 0",
    "= mprotect both grow flags: -22",
    "= mremap fixed alone: -22",
    "= lseek 2 from the start: 2",
    "= lseek -1 from the end: 7",
    "= pwrite 2 at 5: 2", "= pread 4 at 3: 4", "= pread 4 at 3 bytes: 0x59586564",
    "= pread 4 at 6 is short: 2", "= pread at 6 bytes: 0x685900",
    "= pread at the end: 0", "= offset after the positioned calls: 7",
    "= ftruncate64 to 6: 0",
    "= truncate64 to 3: 0",
    "= size after truncate64: 3",
    "= utime: 0",
    "= utime access time: 1000",
    "= utime modification time: 2000",
    "= utime now: 0",
    "= chown16 unchanged: 0",
    "= mknod fifo: 0",
    "= fifo type: 0x1000",
    "= tkill self 0: 0",
    "= tkill 0: -22",
    "= tgkill self 0: 0",
    "= tgkill group -2: -22",
    "= tkill 64: -22", "= F_SETFL async on a pipe: 0", "= F_GETFL async on a pipe: 0x2000",
    "= F_SETOWN of a pipe: 0", "= F_GETOWN of a pipe is ours: 1",
    "= read restarted after the handler: 4", "= alarm handler ran: 1",
    "= rt_sigtimedwait pending USR1: 10", "= rt_sigtimedwait information signal: 10",
    "= rt_sigtimedwait nothing pending: -11", "= rt_sigqueueinfo code 0 to process 1: -1",
    "= rt_sigqueueinfo code -1 to self, signal 0: 0",
    "= socket nonblocking: 1",
    "= nonblocking flag: 1",
    "= setsockopt socket level 2: 0",
    "= getsockopt type: 0",
    "= socket type: 1",
    "= bind 127.0.0.1: 0",
    "= listen: 0",
    "= getsockname: 0",
    "= getsockname family: 2",
    "= getsockname length: 16",
    "= accept: 1",
    "= accepted family: 2",
    "= recv: 4",
    "= send: 4",
    "= echo child: 0xf00",
    "= sendto: 4",
    "= recvfrom: 4",
    "= recvfrom family: 2",
    "= socketpair local: 0",
    "= setsockopt TCP on local: -95",
    "= sendmsg with rights: 3",
    "= recvmsg: 3",
    "= recvmsg control length: 16",
    "= recvmsg control level and type: 11",
    "= passed descriptor reads: 3",
    "= done",
]


# What only qemu-arm answers: its Linux hands a siginfo handler a user
# context, through which the handler steps over the faulting store.
PEER = ["peer context handler stepped over the store: 0x500"]


def lines(out, prefix):
    return [l for l in out.replace("\r", "").split("\n") if l.startswith(prefix)]


def make_root(tmp):
    root = os.path.join(tmp, "root")
    for d in ("sbin", "dev", "bin", "w"):
        os.makedirs(os.path.join(root, d))
    shutil.copy(os.path.join(progs, "linux_preinit.zorvex.elf"), os.path.join(root, "sbin/init"))
    shutil.copy(os.path.join(progs, "linux_prog"), os.path.join(root, "bin/linux_prog"))
    for v in ("osabi3", "word2", "nonote", "interp1", "interp2", "sh", "true"):
        shutil.copy(os.path.join(progs, "linux_" + v), os.path.join(root, "bin", v))
    # The emulation root: an interpreter and a file of the same names as
    # in the ordinary tree, and one interpreter only outside it.
    for d in ("emul/linux/lib", "emul/linux/etc", "lib", "etc"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    shutil.copy(os.path.join(progs, "linux_ld_emul"), os.path.join(root, "emul/linux/lib/ld-linux.so.2"))
    shutil.copy(os.path.join(progs, "linux_ld_root"), os.path.join(root, "lib/ld-linux.so.2"))
    shutil.copy(os.path.join(progs, "linux_ld_root3"), os.path.join(root, "lib/ld-linux.so.3"))
    with open(os.path.join(root, "emul/linux/etc/which"), "w") as f:
        f.write("emul")
    with open(os.path.join(root, "etc/which"), "w") as f:
        f.write("root")
    for dirpath, _, files in os.walk(root):
        for f in files:
            os.chmod(os.path.join(dirpath, f), 0o755)
    fs = os.path.join(tmp, "fs.img")
    with open(fs, "wb") as f:
        f.truncate((16 << 20) - 2048 * 512)
    env = dict(os.environ, E2FSPROGS_FAKE_TIME="1767225600")
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-E", "root_owner=0:0",
                    "-d", root, fs], check=True, env=env)
    subprocess.run(["debugfs", "-w", "-f", "-", fs], check=True, capture_output=True, env=env,
                   input=b"cd /dev\nmknod console c 2 0\nsif console mode 020600\n")
    disk = os.path.join(tmp, "root.img")
    with open(disk, "wb") as f:
        f.truncate(16 << 20)
    subprocess.run(["sfdisk", "-q", disk], input=b"label: dos\nstart=2048, type=83\n",
                   check=True)
    with open(fs, "rb") as src, open(disk, "r+b") as dst:
        dst.seek(2048 * 512)
        dst.write(src.read())
    return disk


def make_iso(tmp):
    src = os.path.join(tmp, "cdsrc")
    os.makedirs(src)
    with open(os.path.join(src, "f.bin"), "wb") as f:
        f.write(bytes(range(256)) * 400)
    iso = os.path.join(tmp, "cd.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-V", "LINUXCD", "-o", iso, src],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return iso


def board(tmp):
    disk = make_root(tmp)
    iso = make_iso(tmp)
    # The lead-out entry names the disc's size in blocks.
    BOARD.append("board lead-out block: %d" % (os.path.getsize(iso) // 2048))
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk, "--atapi", iso],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    # The kernel's log line for a refused old IPv6 address reaches the
    # console while the program's own output waits in the terminal.
    obsolete = "pid 1 (linux_prog), uid 0: obsolete pre-RFC2553 sockaddr_in6 rejected"
    if obsolete not in out:
        failures.append("board: no log line %r" % obsolete)
    out = out.replace(obsolete, "")
    machdep = "linux_machdepioctl: invalid ioctl 00009901\n"
    if machdep not in out:
        failures.append("board: no console line %r" % machdep)
    out = out.replace(machdep, "")
    if os.environ.get("LINUX_EMUL_CONSOLE"):
        with open(os.environ["LINUX_EMUL_CONSOLE"], "w") as f:
            f.write(out)
    if "= done\n" not in out:
        failures.append("board run: status %d\n%s" % (p.returncode,
                                                      p.stderr.decode(errors="replace")[-2000:]))
    got = lines(out, "= ") + lines(out, "board ")
    for want in SAME + BOARD:
        if want not in got:
            failures.append("board: missing %r" % want)
    # The last program powers the board off: the command does not return.
    if "board power-off returned" in got:
        failures.append("board: the power-off command returned")
    if failures:
        failures.append("--- console ---\n" + out[-6000:])
    return out


def under_qemu(prog, args=(), end="= done\n"):
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=base) as d:
        p = subprocess.run([qemu, "-r", "2.6.18", os.path.join(progs, prog)] + list(args), cwd=d,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    out = p.stdout.decode(errors="replace")
    if p.returncode != 0 or end not in out:
        failures.append("qemu-arm %s: status %d\n%s" % (prog, p.returncode, out))
    # qemu-arm answers nice(0) with the host process's own niceness, which
    # is whatever the test was started under (nice ctest, say); the board's
    # first program runs at 0.
    return out.replace("= nice 0: %d\n" % os.nice(0), "= nice 0: 0\n")


with tempfile.TemporaryDirectory() as tmp:
    bout = board(tmp)
if mode == "compare" and not failures:
    qout = under_qemu("linux_prog")
    # The shell's lines follow the program's "= done" on the board.
    ball = lines(bout, "= ")
    cut = ball.index("= done") + 1 if "= done" in ball else len(ball)
    b, q = ball[:cut], lines(qout, "= ")
    # The shell: under qemu-arm its children cannot execute it again (the
    # host would be asked to), so they run each command themselves; what
    # the script prints is the same.
    def shell_lines(out):
        text = out.replace("\r", "")
        start = text.find("bench sh-start\n")
        end = text.find("= sh done\n")
        if start < 0 or end < 0:
            return ["(no shell run)"]
        return [l for l in text[start:end].split("\n")[1:] if l != "" and
                not l.startswith("board ") and not l.startswith("bench ")]
    sq = shell_lines(under_qemu("linux_sh", ["1"], "= sh done\n"))
    sb = shell_lines(bout)
    if sb != sq:
        import difflib
        failures.append("the shell on the board and under qemu-arm differ:\n" +
                        "\n".join(difflib.unified_diff(sq, sb, "qemu-arm", "board",
                                                        lineterm="")))
    qpeer = lines(qout, "peer ")
    for want in SAME + PEER:
        if want not in q + qpeer:
            failures.append("qemu-arm: missing %r" % want)
    if b != q:
        import difflib
        failures.append("board and qemu-arm differ:\n" +
                        "\n".join(difflib.unified_diff(q, b, "qemu-arm", "board", lineterm="")))
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
