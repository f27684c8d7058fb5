// Run as the first program of an ext2 root image: the process services a
// program sees on the booted board (core files, accounting, kernel
// tracing, process-table queries, process tracing), one line per answer
// for the test, which reads the files left on the volume; then it halts.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked, unused)) static int				\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_fork, 2)
CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_link, 9)
CALL(u_unlink, 10)
CALL(u_chdir, 12)
CALL(u_chmod, 15)
CALL(u_chown, 16)
CALL(u_chflags, 34)
CALL(u_getpid, 20)
CALL(u_setuid, 23)
CALL(u_ptrace, 26)
CALL(u_sync, 36)
CALL(u_kill, 37)
CALL(u_ktrace, 45)
CALL(u_setlogin, 50)
CALL(u_acct, 51)
CALL(u_ioctl, 54)
CALL(u_symlink, 57)
CALL(u_dup2, 90)
CALL(u_mkdir, 136)
CALL(u_setsid, 147)
CALL(u_setgid, 181)
CALL(u_setrlimit, 195)
CALL(u_sysctl, 202)
CALL(u_reboot, 208)
CALL(u_utrace, 306)
CALL(u_mount, 410)
CALL(u_nanosleep, 430)
CALL(u_wait4, 449)
CALL(u_rasctl, 343)
CALL(u_pmc_get_info, 341)
CALL(u_pmc_control, 342)
CALL(u_getppid, 39)
CALL(u_mknod, 450)
CALL(u_writev, 121)
CALL(u_execve, 59)
CALL(u_posix_spawn, 474)

int sig_getcontext(void *uc);
int sig_lwp_create(void *uc, unsigned flags, int *lid);

enum { O_RDONLY = 0, O_WRONLY = 1, O_RDWR = 2, O_CREAT = 0x200, O_TRUNC = 0x400 };
enum { RB_HALT = 8, MNT_UPDATE = 0x10000, SIGQUIT = 3, SIGKILL = 9, RLIMIT_CORE = 4 };
#define TIOCDRAIN 0x2000745eu
#define TIOCSCTTY 0x20007461u
#define U(x) ((uint32_t)(x))

static int
err(int r)
{
	return r < 0 ? -r : 0;
}

static void
drain(void)
{
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
}

static int
wait_for(int pid)
{
	int status = -1;
	u_wait4(U(pid), U(&status), 0, 0, 0, 0);
	return status;
}

// Stops count too.
static int
wait_for_opts(int pid)
{
	int status = -1;
	u_wait4(U(pid), U(&status), 2, 0, 0, 0);
	return status;
}

static void
put(const char *what, int v)
{
	out_str(what);
	out_str(" ");
	out_dec(v);
	out_nl();
}

static void
puthex(const char *what, uint32_t v)
{
	out_str(what);
	out_str(" ");
	out_hex(v);
	out_nl();
}

static void
make_file(const char *path, const char *data, int len)
{
	const int fd = u_open(U(path), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	if (len > 0)
		u_write(U(fd), U(data), U(len), 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
}

// ---- core files ----

// The first page holds a pattern, the second stays zero: the core's region
// must hold the pattern and may end before the zeros.
static uint32_t pattern[2048] __attribute__((aligned(4096)));
static uint32_t stacks[2][512];
static volatile int spinning[2];

static void
spin0(void)
{
	spinning[0] = 1;
	for (;;)
		;
}

static void
spin1(void)
{
	spinning[1] = 1;
	for (;;)
		;
}

// Registers r4-r10 carry known values into the signal.
__attribute__((noreturn)) static void
die_with_regs(void)
{
	// Directed at this LWP (the forked child's first, id 1).
	register uint32_t r0 __asm__("r0") = 1;
	register uint32_t r1 __asm__("r1") = SIGQUIT;
	__asm__ volatile(
	    "ldr r4, =0x44440004\n\tldr r5, =0x55550005\n\tldr r6, =0x66660006\n\t"
	    "ldr r8, =0x88880008\n\tldr r9, =0x99990009\n\tldr r10, =0xaaaa000a\n\t"
	    "swi 0xa00000 + 318\n\t"
	    "1: b 1b"
	    : : "r"(r0), "r"(r1) : "r4", "r5", "r6", "r8", "r9", "r10", "memory");
	__builtin_unreachable();
}

static void
start_lwp(int i)
{
	static uint32_t uc[64];
	sig_getcontext(uc);
	uc[(36 + 13 * 4) / 4] = (uint32_t)&stacks[i][512];
	uc[(36 + 15 * 4) / 4] = i == 0 ? (uint32_t)spin0 : (uint32_t)spin1;
	int lid = 0;
	sig_lwp_create(uc, 0, &lid);
}

static int
set_corename(const char *name)
{
	int mib[3] = {10, 0x7fffffff, 1};
	int n = 0;
	while (name[n] != '\0')
		n++;
	return u_sysctl(U(mib), 3, 0, 0, U(name), U(n + 1));
}

enum { C_PLAIN, C_EFBIG, C_NAME, C_LWPS, C_SETID, C_SETUID };

static int
streq(const char *a, const char *b)
{
	while (*a != '\0' && *a == *b)
		a++, b++;
	return *a == *b;
}

// The number of the child called name under the node mib[0..n-1], by the
// tree's query; -1 when there is none.
static int
child_num(int *mib, int n, const char *name)
{
	static char nodes[96 * 512];
	int q[8];
	for (int i = 0; i < n; i++)
		q[i] = mib[i];
	q[n] = -2;
	// The query names the tree's version in a node record.
	static uint32_t qnode[24];
	qnode[0] = 0x01000000;
	uint32_t len = sizeof(nodes);
	if (u_sysctl(U(q), U(n + 1), U(nodes), U(&len), U(qnode), sizeof(qnode)) != 0)
		return -1;
	for (uint32_t off = 0; off + 96 <= len; off += 96)
		if (streq(nodes + off + 8, name))
			return *(int32_t *)(nodes + off + 4);
	return -1;
}

// kern.coredump.setid.dump
static int
set_setid_dump(int v)
{
	int mib[4] = {1, 0, 0, 0};
	if ((mib[1] = child_num(mib, 1, "coredump")) < 0 ||
	    (mib[2] = child_num(mib, 2, "setid")) < 0 || (mib[3] = child_num(mib, 3, "dump")) < 0)
		return -1;
	return u_sysctl(U(mib), 4, 0, 0, U(&v), sizeof(v));
}

static void
core_child(int how)
{
	for (int i = 0; i < 1024; i++)
		pattern[i] = 0xc0de0000u + (uint32_t)i;
	if (how == C_EFBIG) {
		uint64_t lim[2] = {0, 0};
		u_setrlimit(RLIMIT_CORE, U(lim), 0, 0, 0, 0);
	} else if (how == C_NAME) {
		u_setsid(0, 0, 0, 0, 0, 0);
		u_setlogin(U("tester"), 0, 0, 0, 0, 0);
		set_corename("/c3/%n-%p-%u-%t-%x.core");
	} else if (how == C_LWPS) {
		start_lwp(0);
		start_lwp(1);
		while (spinning[0] == 0 || spinning[1] == 0)
			;
	} else if (how == C_SETID) {
		u_setgid(5, 0, 0, 0, 0, 0);
	} else if (how == C_SETUID) {
		u_setuid(1000, 0, 0, 0, 0, 0);
	}
	die_with_regs();
}

static void
core_case(const char *what, const char *dir, int how)
{
	u_chdir(U(dir), 0, 0, 0, 0, 0);
	const int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0)
		core_child(how);
	const int st = wait_for(pid);
	out_str("core ");
	out_str(what);
	out_str(": pid ");
	out_dec(pid);
	out_str(" status ");
	out_hex(U(st));
	out_nl();
	u_chdir(U("/"), 0, 0, 0, 0, 0);
}

static void
cores(void)
{
	static const char *const dirs[] = {"/c1", "/c2", "/c3", "/c4", "/c5", "/c6", "/c7",
	                                   "/c8", "/c9", "/c10"};
	for (unsigned i = 0; i < sizeof(dirs) / sizeof(dirs[0]); i++)
		u_mkdir(U(dirs[i]), 0755, 0, 0, 0, 0);
	puthex("core pattern at", U(pattern));
	// Each core-dumping exit is logged with its outcome.
	int one = 1, mib[2] = {1, 46};
	put("logsigexit: error", err(u_sysctl(U(mib), 2, 0, 0, U(&one), sizeof(one))));
	core_case("plain", "/c1", C_PLAIN);
	core_case("efbig", "/c2", C_EFBIG);
	core_case("name", "/c3", C_NAME);
	// An existing core with a second link, one owned by another user, a
	// symbolic link in its place: none is written.
	make_file("/c4/init.core", "old", 3);
	u_link(U("/c4/init.core"), U("/c4/second"), 0, 0, 0, 0);
	core_case("links", "/c4", C_PLAIN);
	make_file("/c5/init.core", "old", 3);
	u_chown(U("/c5/init.core"), 1000, 1000, 0, 0, 0);
	core_case("owner", "/c5", C_PLAIN);
	u_symlink(U("/c6/target"), U("/c6/init.core"), 0, 0, 0, 0);
	core_case("symlink", "/c6", C_PLAIN);
	core_case("setid", "/c7", C_SETID);
	core_case("lwps", "/c8", C_LWPS);
	// A longer old file: the new core replaces all of it.
	static char big[8192];
	memset(big, 'x', sizeof(big));
	const int fd = u_open(U("/c9/init.core"), O_WRONLY | O_CREAT | O_TRUNC, 0600, 0, 0, 0);
	for (int i = 0; i < 64; i++)
		u_write(U(fd), U(big), sizeof(big), 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	core_case("truncate", "/c9", C_PLAIN);
	// An existing append-only core is refused (EPERM) and stays as it was.
	make_file("/c10/init.core", 0, 0);
	put("core append-only: chflags error", err(u_chflags(U("/c10/init.core"), 4, 0, 0, 0, 0)));
	core_case("appendonly", "/c10", C_PLAIN);
	// A set-id process allowed to dump writes to the set-id path, and the
	// core must take the configured owner (root): a process of uid 1000
	// cannot give its file away, so the dump stops there (EPERM) rather
	// than leave a core the process still owns.
	u_mkdir(U("/var"), 0755, 0, 0, 0, 0);
	u_mkdir(U("/var/crash"), 0777, 0, 0, 0, 0);
	u_chmod(U("/var/crash"), 0777, 0, 0, 0, 0);
	put("core setid allowed: sysctl error", err(set_setid_dump(1)));
	core_case("setuid", "/c7", C_SETUID);
	set_setid_dump(0);
	one = 0;
	u_sysctl(U(mib), 2, 0, 0, U(&one), sizeof(one));
	drain();
}

static void
nap(int ms)
{
	uint32_t sec = 0;
	while (ms >= 1000) {
		sec++;
		ms -= 1000;
	}
	uint32_t t[4] = {sec, 0, (uint32_t)ms * 1000000u, 0};
	u_nanosleep(U(t), 0, 0, 0, 0, 0);
}

// ---- accounting ----

static void
acct_child(int how)
{
	if (how == 1)
		core_child(C_PLAIN);
	sys_exit(7);
}

static void
accounting(void)
{
	static char junk[100];
	memset(junk, 'j', sizeof(junk));
	make_file("/acct", junk, sizeof(junk));
	put("acct on: error", err(u_acct(U("/acct"), 0, 0, 0, 0, 0)));
	u_chdir(U("/c1"), 0, 0, 0, 0, 0);
	for (int how = 0; how < 2; how++) {
		const int pid = u_fork(0, 0, 0, 0, 0, 0);
		if (pid == 0)
			acct_child(how);
		out_str("acct child: pid ");
		out_dec(pid);
		out_str(" status ");
		out_hex(U(wait_for(pid)));
		out_nl();
	}
	u_chdir(U("/"), 0, 0, 0, 0, 0);
	// A character device is refused and the old file stays in use.
	put("acct device: error", err(u_acct(U("/dev/console"), 0, 0, 0, 0, 0)));
	// Its record shows owner and group apart.
	const int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		u_setgid(77, 0, 0, 0, 0, 0);
		u_setuid(1234, 0, 0, 0, 0, 0);
		sys_exit(9);
	}
	wait_for(pid);
	put("acct after device: pid", pid);
	put("acct off: error", err(u_acct(0, 0, 0, 0, 0, 0)));
	drain();
}

// ---- kernel tracing ----

enum { KTR_SYSCALL = 1, KTR_SYSRET = 2, KTR_GENIO = 4, KTR_CSW = 6, KTR_EMUL = 7, KTR_USER = 8 };
#define FAC(t) (1u << (t))
#define INHERIT 0x40000000u
#define SPIN_LOOPS 3000000
static char blob[10000];

// The kernel's LWPs named "ktrace" (the trace files' writers).
static int
ktrace_writers(void)
{
	static char lwps[128 * 64];
	int mib[5] = {1, 64, 0, 128, 64};
	uint32_t len = sizeof(lwps);
	if (u_sysctl(U(mib), 5, U(lwps), U(&len), 0, 0) != 0)
		return -1;
	int n = 0;
	for (uint32_t off = 0; off + 128 <= len; off += 128) {
		const char *name = lwps + off + 108;
		const char *want = "ktrace";
		int i = 0;
		while (want[i] != '\0' && name[i] == want[i])
			i++;
		n += want[i] == '\0' && name[i] == '\0';
	}
	return n;
}

static void
trace_child(const char *file, int version)
{
	const int me = u_getpid(0, 0, 0, 0, 0, 0);
	const uint32_t facs = FAC(KTR_SYSCALL) | FAC(KTR_SYSRET) | FAC(KTR_GENIO) | FAC(KTR_EMUL) |
	    FAC(KTR_USER) | FAC(KTR_CSW) | FAC(3) | FAC(14) | FAC(15) | INHERIT;
	int e = u_ktrace(U(file), U(version << 24), facs, U(me), 0, 0);
	if (e != 0)
		sys_exit(100 + err(e));
	static char data[2049];
	for (int i = 0, c = 0; i < 2049; i++, c = c == 25 ? 0 : c + 1)
		data[i] = (char)('a' + c);
	const int writers = ktrace_writers();
	{
		// kern.ostype, for the name and I/O records.
		static char ostype[32];
		int mib[2] = {1, 1};
		uint32_t len = sizeof(ostype);
		u_sysctl(U(mib), 2, U(ostype), U(&len), 0, 0);
	}
	const int big = u_utrace(U("too-long"), U(data), 2049, 0, 0, 0);
	const int ok = u_utrace(U("procsvc-label-that-is-long"), U(data), 2048, 0, 0, 0);
	const int fd = u_open(U("/blob"), O_RDONLY, 0, 0, 0, 0);
	const int got = u_read(U(fd), U(blob), sizeof(blob), 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	{
		// A vectored write: the record holds the data the vector named.
		static const char v0[] = "abc", v1[] = "defgh";
		static uint32_t iov[4] = {U(v0), 3, U(v1), 5};
		const int vfd = u_open(U("/tvec"), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
		u_writev(U(vfd), U(iov), 2, 0, 0, 0);
		u_close(U(vfd), 0, 0, 0, 0, 0);
	}
	{
		// Two programs spinning in user mode: each is preempted on its way
		// back to user mode.
		const int spinner = u_fork(0, 0, 0, 0, 0, 0);
		if (spinner == 0)
			for (;;)
				__asm__ volatile("");
		for (volatile int i = 0; i < SPIN_LOOPS; i++)
			;
		u_kill(U(spinner), SIGKILL, 0, 0, 0, 0);
		wait_for(spinner);
	}
	const int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		// The new image's descriptors are traced at its exec; it ends
		// at once (it is not process 1).
		static const char *argv[] = {"init", 0};
		u_utrace(U("grandchild"), U(data), 4, 0, 0, 0);
		u_execve(U("/sbin/init"), U(argv), 0, 0, 0, 0);
		sys_exit(9);
	}
	wait_for(pid);
	// Clearing every facility ends the tracing of this process.
	const int clr = u_ktrace(U(file), 1, facs, U(me), 0, 0);
	sys_exit((err(big) == 28 ? 1 : 0) | (ok == 0 ? 2 : 0) | (got == 10000 ? 4 : 0) |
	    (clr == 0 ? 8 : 0) | (writers == 1 ? 16 : 0));
}

static void
tracing(void)
{
	static char b[10000];
	for (unsigned i = 0; i < sizeof(b); i++)
		b[i] = (char)i;
	make_file("/blob", b, sizeof(b));
	make_file("/t0", 0, 0);
	make_file("/t2", 0, 0);
	for (int v = 0; v <= 2; v += 2) {
		const int pid = u_fork(0, 0, 0, 0, 0, 0);
		if (pid == 0)
			trace_child(v == 0 ? "/t0" : "/t2", v);
		out_str("ktrace v");
		out_dec(v);
		out_str(": pid ");
		out_dec(pid);
		out_str(" status ");
		out_hex(U(wait_for(pid)));
		out_nl();
		// Clearing the last facility released the file: its writer goes.
		nap(100);
	}
	put("ktrace writers after clearing", ktrace_writers());
	const uint32_t facs = FAC(KTR_USER);
	const int me = u_getpid(0, 0, 0, 0, 0, 0);
	put("ktrace no facilities: error", err(u_ktrace(U("/t0"), 0, 0, U(me), 0, 0)));
	put("ktrace no process: error", err(u_ktrace(U("/t0"), 0, facs, 30000, 0, 0)));
	put("ktrace device: error", err(u_ktrace(U("/dev/console"), 0, facs, U(me), 0, 0)));
	put("ktrace missing file: error", err(u_ktrace(U("/nofile"), 0, facs, U(me), 0, 0)));
	put("ktrace missing file: created", u_open(U("/nofile"), O_RDONLY, 0, 0, 0, 0) >= 0);
	make_file("/t3", 0, 0);
	u_chmod(U("/t3"), 0666, 0, 0, 0, 0);
	const int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		u_setuid(1000, 0, 0, 0, 0, 0);
		sys_exit(err(u_ktrace(U("/t3"), 0, facs, 1, 0, 0)));
	}
	put("ktrace other user: error", (wait_for(pid) >> 8) & 0xff);
	nap(200);
	drain();
}

// ---- process-table queries ----

static int
proc2(int op, int arg, int esize, int ecount, void *buf, uint32_t *len)
{
	int mib[6] = {1, 47, op, arg, esize, ecount};
	return u_sysctl(U(mib), 6, U(buf), U(len), 0, 0);
}

static char recs[680 * 64];

static void
listing(void)
{
	// A zombie child and a sleeping child with known identities.
	const int zpid = u_fork(0, 0, 0, 0, 0, 0);
	if (zpid == 0)
		sys_exit(3);
	int pipefd = u_open(U("/blob"), O_RDONLY, 0, 0, 0, 0);
	(void)pipefd;
	const int spid = u_fork(0, 0, 0, 0, 0, 0);
	if (spid == 0) {
		u_setsid(0, 0, 0, 0, 0, 0);
		u_setgid(7, 0, 0, 0, 0, 0);
		u_setuid(1000, 0, 0, 0, 0, 0);
		for (;;)
			nap(1000);
	}
	nap(100);
	uint32_t len = sizeof(recs);
	int e = proc2(1, zpid, 680, 1, recs, &len);
	out_str("proc2 zombie: error ");
	out_dec(err(e));
	out_str(" len ");
	out_dec((int)len);
	out_str(" stat ");
	out_dec(recs[360]);
	out_nl();
	len = sizeof(recs);
	e = proc2(1, spid, 680, 1, recs, &len);
	put("proc2 sleeper: error", err(e));
	make_file("/proc2.bin", recs, (int)len);
	put("proc2 sleeper: pid", spid);
	len = sizeof(recs);
	e = proc2(0, 0, 680, 64, recs, &len);
	out_str("proc2 all: error ");
	out_dec(err(e));
	out_str(" len ");
	out_dec((int)len);
	out_nl();
	make_file("/proc2all.bin", recs, (int)len);
	len = sizeof(recs);
	e = proc2(0, 0, 100, 64, recs, &len);
	out_str("proc2 small records: error ");
	out_dec(err(e));
	out_str(" len ");
	out_dec((int)len);
	out_nl();
	make_file("/proc2small.bin", recs, (int)len);
	len = 680;
	e = proc2(0, 0, 680, 64, recs, &len);
	out_str("proc2 small buffer: error ");
	out_dec(err(e));
	out_str(" len ");
	out_dec((int)len);
	out_nl();
	len = 0;
	e = proc2(9, 0, 680, 64, recs, &len);
	put("proc2 unknown op: error", err(e));
	len = sizeof(recs);
	e = proc2(0, 0, -680, 64, recs, &len);
	put("proc2 negative size: error", err(e));
	len = sizeof(recs);
	e = proc2(0, 0, 680, -1, recs, &len);
	put("proc2 negative count: error", err(e));
	{
		int mib[3] = {1, 14, 0};
		len = 0;
		e = u_sysctl(U(mib), 3, 0, U(&len), 0, 0);
		out_str("proc size: error ");
		out_dec(err(e));
		out_str(" len ");
		out_dec((int)len);
		out_nl();
	}
	{
		int mib[4] = {1, 48, 0, 1};
		len = sizeof(recs);
		put("proc_args system: error", err(u_sysctl(U(mib), 4, U(recs), U(&len), 0, 0)));
		len = 0;
		e = u_sysctl(U(mib), 4, 0, U(&len), 0, 0);
		out_str("proc_args strings size: error ");
		out_dec(err(e));
		out_str(" len ");
		out_dec((int)len);
		out_nl();
		mib[3] = 2;
		len = 0;
		e = u_sysctl(U(mib), 4, 0, U(&len), 0, 0);
		out_str("proc_args count size: error ");
		out_dec(err(e));
		out_str(" len ");
		out_dec((int)len);
		out_nl();
		mib[2] = 1;
		len = sizeof(recs);
		e = u_sysctl(U(mib), 4, U(recs), U(&len), 0, 0);
		out_str("proc_args init count: error ");
		out_dec(err(e));
		out_str(" count ");
		out_dec(*(int *)recs);
		out_nl();
		mib[3] = 1;
		len = sizeof(recs);
		e = u_sysctl(U(mib), 4, U(recs), U(&len), 0, 0);
		out_str("proc_args init strings: error ");
		out_dec(err(e));
		out_str(" len ");
		out_dec((int)len);
		out_str(" first ");
		recs[len < sizeof(recs) ? len : sizeof(recs) - 1] = 0;
		out_str(recs);
		out_nl();
	}
	u_kill(U(spid), SIGKILL, 0, 0, 0, 0);
	wait_for(spid);
	wait_for(zpid);
	drain();
}

// A process in exec holds its record back: the spawner waits for its
// child inside the spawn, the child waits in a file action opening a
// terminal without carrier (before its exec), and both are listed with
// the zombie subset.
static void
held_in_exec(void)
{
	// A pseudo-terminal pair: the slave's open waits for the master's.
	put("exec hold: mknod error",
	    err(u_mknod(U("/ttyp0"), 0020666, 7u << 8, 0, 0, 0)) |
	    err(u_mknod(U("/ptyp0"), 0020666, 6u << 8, 0, 0, 0)));
	const int xpid = u_fork(0, 0, 0, 0, 0, 0);
	if (xpid == 0) {
		static const char path[] = "/sbin/init", tty[] = "/ttyp0";
		static const char *argv[] = {"spawned", 0};
		static uint32_t fae[5] = {0, 5, U(tty), O_RDWR, 0}; // open into 5
		static uint32_t fa[3] = {1, 1, U(fae)};
		int pid = 0;
		const int r = u_posix_spawn(U(&pid), U(path), U(fa), 0, U(argv), 0);
		sys_exit(r == 0 && pid > 0 ? 0 : 1);
	}
	nap(300);
	uint32_t len = sizeof(recs);
	int e = proc2(1, xpid, 680, 1, recs, &len);
	out_str("exec hold: spawner error ");
	out_dec(err(e));
	out_str(" len ");
	out_dec((int)len);
	out_str(" stat ");
	out_dec(recs[360]);
	out_str(" wmesg ");
	out_dec(recs[392]);
	out_nl();
	// The child: the one record whose parent is the spawner.
	len = sizeof(recs);
	e = proc2(0, 0, 680, 64, recs, &len);
	int found = 0, stat = -1, wmesg = -1;
	for (uint32_t i = 0; e == 0 && i < len / 680; i++) {
		const char *r = recs + 680 * i;
		if (*(const int *)(r + 120) == xpid) {
			found++;
			stat = r[360];
			wmesg = r[392];
		}
	}
	out_str("exec hold: child found ");
	out_dec(found);
	out_str(" stat ");
	out_dec(stat);
	out_str(" wmesg ");
	out_dec(wmesg);
	out_nl();
	{
		int mib[4] = {1, 48, xpid, 2};
		len = sizeof(recs);
		put("exec hold: proc_args error", err(u_sysctl(U(mib), 4, U(recs), U(&len), 0, 0)));
	}
	// The master's open lets the child's finish; it execs and exits.
	const int w = u_open(U("/ptyp0"), O_RDWR, 0, 0, 0, 0);
	put("exec hold: spawner status", wait_for(xpid));
	u_close(U(w), 0, 0, 0, 0, 0);
	int status = -1;
	u_wait4((uint32_t)-1, U(&status), 0, 0, 0, 0);
	put("exec hold: child status", status);
	drain();
}

// ---- process tracing ----

enum { PT_TRACE_ME = 0, PT_READ_D = 2, PT_WRITE_I = 4, PT_WRITE_D = 5, PT_CONTINUE = 7,
       PT_KILL = 8, PT_ATTACH = 9, PT_DETACH = 10, PT_IO = 11, PT_DUMPCORE = 12,
       PT_LWPINFO = 13, PT_SYSCALL = 14, PT_SET_EVENT_MASK = 16, PT_GETREGS = 33,
       PT_SETREGS = 34, SIGSTOP = 17, SIGTRAP = 5, SIGUSR1 = 30 };

static volatile uint32_t shared_word;
static uint32_t io_pages[2048] __attribute__((aligned(4096)));

// Where the debugger moves the stopped child's program counter.
__attribute__((noreturn)) static void
after_setregs(void)
{
	sys_exit((int)(shared_word & 0x7f));
}

__attribute__((naked, noinline)) static void
ras_region(void)
{
	__asm__ volatile("nop\n\tnop\n\tnop\n\tnop\n\tbx lr");
}

static int
ptr(int req, int pid, uint32_t addr, int data)
{
	return u_ptrace(U(req), U(pid), addr, U(data), 0, 0);
}

static void
tracing_child(void)
{
	shared_word = 0x1234;
	for (int i = 0; i < 2048; i++)
		io_pages[i] = 0xb0000000u + (uint32_t)i;
	u_rasctl(U(ras_region), 16, 0, 0, 0, 0);
	ptr(PT_TRACE_ME, 0, 0, 0);
	u_kill(U(u_getpid(0, 0, 0, 0, 0, 0)), SIGUSR1, 0, 0, 0, 0);
	// Not reached when the debugger moves the program counter.
	sys_exit(99);
}

static volatile int lwp_go;

static void
lwp_waiter2(void)
{
	while (!lwp_go)
		;
	sys_exit(22);
}

static void
lwp_waiter3(void)
{
	while (!lwp_go)
		;
	sys_exit(33);
}

// Polls for a stop or an end for up to about two seconds: 0 when none came.
static int
wait_bounded(int pid)
{
	for (int i = 0; i < 200; i++) {
		int status = 0;
		if (u_wait4(U(pid), U(&status), 3, 0, 0, 0) == pid)
			return status;
		nap(10);
	}
	return 0;
}

// A stopped child of three LWPs: minus an LWP id resumes that one alone.
static void
ptrace_one_lwp(void)
{
	const int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		static uint32_t uc[64];
		for (int i = 0; i < 2; i++) {
			sig_getcontext(uc);
			uc[(36 + 13 * 4) / 4] = (uint32_t)&stacks[i][512];
			uc[(36 + 15 * 4) / 4] = i == 0 ? (uint32_t)lwp_waiter2 : (uint32_t)lwp_waiter3;
			int lid = 0;
			sig_lwp_create(uc, 0, &lid);
		}
		ptr(PT_TRACE_ME, 0, 0, 0);
		u_kill(U(u_getpid(0, 0, 0, 0, 0, 0)), SIGUSR1, 0, 0, 0, 0);
		while (!lwp_go)
			;
		sys_exit(11);
	}
	const int st = wait_bounded(pid);
	puthex("ptrace lwps stop: status", U(st));
	if ((st & 0xff) != 0x7f) {
		u_kill(U(pid), SIGKILL, 0, 0, 0, 0);
		wait_for(pid);
		return;
	}
	ptr(PT_WRITE_D, pid, U(&lwp_go), 1);
	put("ptrace lwps continue -3: error", err(ptr(PT_CONTINUE, pid, 1, -3)));
	const int end = wait_bounded(pid);
	puthex("ptrace lwps end: status", U(end));
	if (end == 0) {
		u_kill(U(pid), SIGKILL, 0, 0, 0, 0);
		wait_for(pid);
	}
}

static void
ptracing(void)
{
	const int me = u_getpid(0, 0, 0, 0, 0, 0);
	put("ptrace self attach: error", err(ptr(PT_ATTACH, me, 0, 0)));
	shared_word = 0;
	int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0)
		tracing_child();
	int st = wait_for_opts(pid);
	puthex("ptrace stop: status", U(st));
	put("ptrace attach traced: error", err(ptr(PT_ATTACH, pid, 0, 0)));
	puthex("ptrace read: word", U(ptr(PT_READ_D, pid, U(&shared_word), 0)));
	put("ptrace write: error", err(ptr(PT_WRITE_D, pid, U(&shared_word), 0x2a)));
	puthex("ptrace read back: word", U(ptr(PT_READ_D, pid, U(&shared_word), 0)));
	put("ptrace write ras: error",
	    err(ptr(PT_WRITE_I, pid, U(ras_region) + 4, 0xe1a00000)));
	struct { int32_t op; uint32_t offs, addr, len; } piod = {1, U(&io_pages[1020]), 0, 32};
	static uint32_t got[8];
	piod.addr = U(got);
	const int ioe = ptr(PT_IO, pid, U(&piod), 0);
	int same = 1;
	for (int i = 0; i < 8; i++)
		same &= got[i] == 0xb0000000u + 1020u + (uint32_t)i;
	out_str("ptrace io across pages: error ");
	out_dec(err(ioe));
	out_str(" len ");
	out_dec((int)piod.len);
	out_str(" same ");
	out_dec(same);
	out_nl();
	int32_t mask = 0;
	put("ptrace event mask 8: error", err(ptr(PT_SET_EVENT_MASK, pid, U(&mask), 8)));
	int32_t pl[2] = {0, 0};
	const int le = ptr(PT_LWPINFO, pid, U(pl), 8);
	out_str("ptrace lwpinfo 0: error ");
	out_dec(err(le));
	out_str(" lwp ");
	out_dec(pl[0]);
	out_str(" event ");
	out_dec(pl[1]);
	out_nl();
	const int le2 = ptr(PT_LWPINFO, pid, U(pl), 8);
	out_str("ptrace lwpinfo last: error ");
	out_dec(err(le2));
	out_str(" lwp ");
	out_dec(pl[0]);
	out_nl();
	static char tmpl[1024];
	put("ptrace dump core 1024: error", err(ptr(PT_DUMPCORE, pid, U(tmpl), 1024)));
	put("ptrace continue 64: error", err(ptr(PT_CONTINUE, pid, 1, 64)));
	static uint32_t regs[17];
	put("ptrace getregs: error", err(ptr(PT_GETREGS, pid, U(regs), 0)));
	regs[15] = U(after_setregs);
	put("ptrace setregs: error", err(ptr(PT_SETREGS, pid, U(regs), 0)));
	put("ptrace continue: error", err(ptr(PT_CONTINUE, pid, 1, 0)));
	puthex("ptrace continued: status", U(wait_for(pid)));

	// A traced child that is running cannot be continued; the refusal's
	// reason goes to the debugger's controlling terminal (the console,
	// taken by a debugger in a session of its own).
	const int ctl = u_fork(0, 0, 0, 0, 0, 0);
	if (ctl == 0) {
		u_setsid(0, 0, 0, 0, 0, 0);
		const int cfd = u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0);
		const int ce = u_ioctl(U(cfd), TIOCSCTTY, 0, 0, 0, 0);
		pid = u_fork(0, 0, 0, 0, 0, 0);
		if (pid == 0) {
			ptr(PT_TRACE_ME, 0, 0, 0);
			for (;;)
				nap(1000);
		}
		nap(50);
		put("ptrace controlling terminal: error", err(ce));
		drain();
		put("ptrace continue running: error", err(ptr(PT_CONTINUE, pid, 1, 0)));
		drain();
		u_kill(U(pid), SIGKILL, 0, 0, 0, 0);
		wait_for(pid);
		sys_exit(0);
	}
	wait_for(ctl);

	// Stops at system-call entry and exit, seen by a debugger that is not
	// process 1 (whose children count as having lost theirs).
	const int dbg = u_fork(0, 0, 0, 0, 0, 0);
	if (dbg == 0) {
		pid = u_fork(0, 0, 0, 0, 0, 0);
		if (pid == 0) {
			ptr(PT_TRACE_ME, 0, 0, 0);
			u_kill(U(u_getpid(0, 0, 0, 0, 0, 0)), SIGSTOP, 0, 0, 0, 0);
			u_getppid(0, 0, 0, 0, 0, 0);
			sys_exit(5);
		}
		wait_for_opts(pid);
		int stops = 0;
		for (int i = 0; i < 2; i++) {
			if (ptr(PT_SYSCALL, pid, 1, 0) != 0)
				break;
			st = wait_for_opts(pid);
			if ((st & 0xff) == 0x7f && ((st >> 8) & 0xff) == SIGTRAP)
				stops++;
		}
		ptr(PT_CONTINUE, pid, 1, 0);
		st = wait_for(pid);
		sys_exit(stops * 16 + ((st >> 8) & 0xff));
	}
	put("ptrace syscall: debugger status", (wait_for(dbg) >> 8) & 0xff);

	// Attached by a process other than its parent, detached: back to the
	// parent it had.
	const int sleeper = u_fork(0, 0, 0, 0, 0, 0);
	if (sleeper == 0) {
		for (;;)
			nap(1000);
	}
	const int tracer = u_fork(0, 0, 0, 0, 0, 0);
	if (tracer == 0) {
		int e = ptr(PT_ATTACH, sleeper, 0, 0);
		wait_for_opts(sleeper);
		uint32_t len = 680;
		proc2(1, sleeper, 680, 1, recs, &len);
		const int mid = *(int32_t *)(recs + 120);
		int d = ptr(PT_DETACH, sleeper, 1, 0);
		sys_exit((e == 0 ? 1 : 0) | (d == 0 ? 2 : 0) | (mid == u_getpid(0, 0, 0, 0, 0, 0) ? 4 : 0));
	}
	put("ptrace detach: tracer status", (wait_for(tracer) >> 8) & 0xff);
	uint32_t len = 680;
	proc2(1, sleeper, 680, 1, recs, &len);
	put("ptrace detach: parent", *(int32_t *)(recs + 120));
	u_kill(U(sleeper), SIGKILL, 0, 0, 0, 0);
	wait_for(sleeper);
	ptrace_one_lwp();
	put("pmc info: error", err(u_pmc_get_info(0, 1, 0, 0, 0, 0)));
	put("pmc control: error", err(u_pmc_control(0, 1, 0, 0, 0, 0)));
	drain();
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	// An image this program spawns ends at once.
	if (u_getpid(0, 0, 0, 0, 0, 0) != 1)
		return 0;
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t args[32];
	put("remount: error", err(u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0)));
	drain();
	cores();
	accounting();
	tracing();
	listing();
	held_in_exec();
	ptracing();
	u_sync(0, 0, 0, 0, 0, 0);
	out_str("procsvc: done\n");
	drain();
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
