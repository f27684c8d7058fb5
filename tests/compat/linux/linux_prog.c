// An old-convention Linux ARM program: the system calls a small shell
// leans on, the record layouts it reads, the error numbers it sees. It
// prints one line per case; "=" lines are the same on the board and under
// qemu-arm, "board" lines are the emulated release's own (where qemu's
// Linux answers differently).
#include "linux_sys.h"

void *
memset(void *d, int c, size_t n)
{
	unsigned char *p = d;
	while (n-- > 0)
		*p++ = (unsigned char)c;
	return d;
}

void *
memcpy(void *d, const void *s, size_t n)
{
	unsigned char *p = d;
	const unsigned char *q = s;
	while (n-- > 0)
		*p++ = *q++;
	return d;
}

static char obuf[4096];
static int pid1;
static size_t olen;

static void
flush(void)
{
	if (olen > 0)
		(void)L3(NR_write, 1, obuf, olen);
	olen = 0;
}

static void
put(const char *s)
{
	while (*s != '\0') {
		if (olen == sizeof(obuf))
			flush();
		const char c = *s++;
		obuf[olen++] = c;
		// Line by line, so that a console shows how far a run got.
		if (c == '\n')
			flush();
	}
}

static void
putd(int32_t v)
{
	char b[12];
	int i = 11;
	uint32_t u = v < 0 ? -(uint32_t)v : (uint32_t)v;
	b[i] = '\0';
	do {
		b[--i] = (char)('0' + u % 10);
		u /= 10;
	} while (u != 0);
	if (v < 0)
		b[--i] = '-';
	put(&b[i]);
}

static void
putx(uint32_t v)
{
	char b[11] = "0x";
	int n = 0;
	for (int s = 28; s >= 0; s -= 4) {
		const uint32_t d = (v >> s) & 0xF;
		if (d == 0 && n == 0 && s != 0)
			continue;
		b[2 + n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
	}
	b[2 + n] = '\0';
	put(b);
}

// One case: "= name: value" (common) or "board name: value".
static void
line(const char *kind, const char *name, int32_t v, int hex)
{
	put(kind);
	put(" ");
	put(name);
	put(": ");
	if (hex)
		putx((uint32_t)v);
	else
		putd(v);
	put("\n");
}
#define SAME(n, v) line("=", n, v, 0)
#define SAMEX(n, v) line("=", n, v, 1)
#define OWN(n, v) line("board", n, v, 0)
#define OWNX(n, v) line("board", n, v, 1)
// What only the peer answers.
#define PEERX(n, v) line("peer", n, v, 1)

static int
streq(const char *a, const char *b)
{
	while (*a != '\0' && *a == *b)
		a++, b++;
	return *a == *b;
}

static int
strless(const char *a, const char *b)
{
	while (*a != '\0' && *a == *b)
		a++, b++;
	return (unsigned char)*a < (unsigned char)*b;
}

static uint32_t
rd32(const unsigned char *p)
{
	return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

static void
make_tree(void)
{
	(void)L1(NR_umask, 022);
	SAME("mkdir t", L2(NR_mkdir, "t", 0755));
	int fd = L3(NR_open, "t/a", 0x41 | 0x200, 0644); // write-only, create, truncate
	SAME("create t/a", fd >= 0);
	SAME("write t/a", L3(NR_write, fd, "hello", 5));
	(void)L1(NR_close, fd);
	fd = L3(NR_open, "t/bb", 0x41, 0600);
	(void)L1(NR_close, fd);
	SAME("mkdir t/d", L2(NR_mkdir, "t/d", 0700));
	SAME("symlink t/l", L2(NR_symlink, "a", "t/l"));
	SAME("symlink loop", L2(NR_symlink, "loop", "t/loop"));
}

static void
stat_case(const char *path, int follow)
{
	unsigned char st[96 + 8];
	memset(st, 0xEE, sizeof(st));
	const int r = follow ? L2(NR_stat64, path, st) : L2(NR_lstat64, path, st);
	put("= ");
	put(follow ? "stat64 " : "lstat64 ");
	put(path);
	put(": ");
	putd(r);
	if (r == 0) {
		// A symbolic link's permission bits are the native umask's.
		const uint32_t mode = rd32(st + 16);
		put(" mode=");
		putx((mode & 0xF000) == 0xA000 ? 0xA000 : mode);
		put(" nlink=");
		putd((int32_t)rd32(st + 20));
		// A directory's size is its file system's own.
		if ((rd32(st + 16) & 0xF000) != 0x4000) {
			put(" size=");
			putd((int32_t)rd32(st + 44));
			put(" sizehi=");
			putd((int32_t)rd32(st + 48));
		}
		put(" ino-same=");
		putd(rd32(st + 12) == rd32(st + 88));
		put(" tail-untouched=");
		putd(st[96] == 0xEE);
	}
	put("\n");
}

// The entries of a directory: through getdents (readdir 0), or through
// readdir, one a call (result 1, the name's length in the length field)
// until it answers 0; -1 when a readdir record or answer is wrong.
static int
count_dir(const char *path, int readdir)
{
	static unsigned char buf[1024];
	int n = 0, bad = 0;
	const int fd = L3(NR_open, path, 0x4000, 0);
	if (!readdir) {
		int got;
		while ((got = L3(NR_getdents, fd, buf, sizeof(buf))) > 0)
			for (int pos = 0; pos < got; pos += buf[pos + 8] | buf[pos + 9] << 8)
				n++;
	} else {
		int r;
		while ((r = L3(89, fd, buf, 1)) == 1) {
			int nl = 0;
			while (buf[10 + nl] != '\0')
				nl++;
			bad |= (buf[8] | buf[9] << 8) != nl;
			n++;
		}
		bad |= r != 0;
	}
	(void)L1(NR_close, fd);
	return bad ? -1 : n;
}

// The names of a directory through getdents (or getdents64), sorted, with
// their types.
static void
list_dir(const char *path, int big)
{
	static unsigned char buf[1024];
	static char names[16][32];
	static int types[16];
	int n = 0;
	const int fd = L3(NR_open, path, 0x4000, 0); // read-only, directory
	for (;;) {
		const int got = big ? L3(NR_getdents64, fd, buf, sizeof(buf))
		                    : L3(NR_getdents, fd, buf, sizeof(buf));
		if (got <= 0)
			break;
		for (int pos = 0; pos < got;) {
			const unsigned char *e = buf + pos;
			int reclen, type;
			const char *name;
			if (big) {
				reclen = e[16] | e[17] << 8;
				type = e[18];
				name = (const char *)e + 19;
			} else {
				// The type in the byte after the name's zero, as the
				// emulation places it (Linux places it last in the
				// record: the two meet for names of 4n bytes).
				reclen = e[8] | e[9] << 8;
				name = (const char *)e + 10;
				int nl = 0;
				while (name[nl] != '\0')
					nl++;
				type = e[10 + nl + 1];
			}
			if (n < 16) {
				int i = 0;
				for (; name[i] != '\0' && i < 31; i++)
					names[n][i] = name[i];
				names[n][i] = '\0';
				types[n++] = type;
			}
			pos += reclen;
		}
	}
	(void)L1(NR_close, fd);
	for (int i = 1; i < n; i++)
		for (int j = i; j > 0 && strless(names[j], names[j - 1]); j--) {
			char t[32];
			memcpy(t, names[j], 32);
			memcpy(names[j], names[j - 1], 32);
			memcpy(names[j - 1], t, 32);
			const int tt = types[j];
			types[j] = types[j - 1];
			types[j - 1] = tt;
		}
	for (int i = 0; i < n; i++) {
		put(big ? "= getdents64 " : "= getdents ");
		put(path);
		put(" ");
		put(names[i]);
		put("\n");
		if (!big || pid1) {
			put(big ? "board getdents64 type " : "board getdents type ");
			put(names[i]);
			put(": ");
			putd(types[i]);
			put("\n");
		}
	}
}

static int32_t
sysctl_case(int nlen, int *name, char *old, uint32_t *oldlen)
{
	uint32_t rec[10];
	memset(rec, 0, sizeof(rec));
	rec[0] = (uint32_t)name;
	rec[1] = (uint32_t)nlen;
	rec[2] = (uint32_t)old;
	rec[3] = (uint32_t)oldlen;
	return L1(NR_sysctl, rec);
}

// Signals: a siginfo handler, a plain one that checks the old frame, the
// refused sigreturns, STKFLT and the alternate stack.
static volatile int32_t info_seen[4];
static volatile uint32_t plain_frame[22];
static volatile int plain_calls;
static volatile uint32_t plain_sp;

static volatile int32_t info_uid;

static void
info_handler(int sig, const uint32_t *info, const uint32_t *frame)
{
	info_seen[0] = sig;
	info_seen[1] = info != 0 ? (int32_t)info[0] : -1;
	info_seen[2] = info != 0 ? (int32_t)info[2] : -1;
	info_seen[3] = info != 0 ? (int32_t)info[3] : -1;
	info_uid = info != 0 ? (int32_t)info[4] : -1;
	(void)frame;
}

void plain_entry(void);
int bad_sigreturn(void *frame);
int regs_survive(void);

void
plain_handler(int sig, const uint32_t *sp)
{
	(void)sig;
	plain_calls++;
	plain_sp = (uint32_t)sp;
	for (int i = 0; i < 22; i++)
		plain_frame[i] = sp[i];
}

// The breakpoint call's handler: the frame's pc (word 18) names the swi;
// the handler steps over it.
void trap_entry(void);
int do_breakpoint(void);
extern char breakpoint_swi[];
static volatile uint32_t trap_pc, trap_calls;
static volatile int trap_sig;

void
trap_handler(int sig, uint32_t *sp)
{
	trap_calls++;
	trap_sig = sig;
	trap_pc = sp[18];
	if (sp[18] == (uint32_t)breakpoint_swi)
		sp[18] += 4;
}

// Code written into a page runs once the cache is flushed over it, also
// when the page ran other code before.
static int32_t
run_written(uint32_t *page, uint32_t insn)
{
	page[0] = insn;
	page[1] = 0xE12FFF1E; // bx lr
	(void)LSYS(0x9F0002, page, page + 2, 0, 0, 0, 0);
	return ((int32_t (*)(void))page)();
}

static void
signal_cases(int pid)
{
	uint32_t act[5] = {(uint32_t)info_handler, 0x4, 0, 0, 0}, old[5];
	SAME("rt_sigaction siginfo", L4(NR_rt_sigaction, 10, act, 0, 8));
	SAME("rt_sigaction size 4", L4(NR_rt_sigaction, 10, act, 0, 4));
	SAME("kill self USR1", L2(NR_kill, pid, 10));
	SAME("siginfo handler signal", info_seen[0]);
	SAME("siginfo signo", info_seen[1]);
	SAME("siginfo code", info_seen[2]);
	SAME("siginfo pid is ours", info_seen[3] == pid);
	SAME("siginfo uid is ours", info_uid == L0(199));

	uint32_t oact[4] = {(uint32_t)plain_entry, 0, 0, 0};
	SAME("sigaction plain", L3(NR_sigaction, 12, oact, 0));
	SAME("registers survive the handler", regs_survive());
	SAME("plain handler ran", plain_calls);
	if (pid1) {
		// The old frame, 88 bytes at the handler's sp.
		OWN("frame cpsr is user", (plain_frame[19] & 0xDF) == 0x10);
		OWN("frame r6", (int32_t)plain_frame[3 + 6]);
		OWN("frame r11", (int32_t)plain_frame[3 + 11]);
		OWN("frame is 88 bytes below the saved sp", plain_frame[16] == plain_sp + 88);
		OWN("frame mask words", (int32_t)(plain_frame[2] | plain_frame[21]));
		static uint32_t bad[22];
		memcpy(bad, (const void *)plain_frame, sizeof(bad));
		bad[19] = (bad[19] & ~0x1Fu) | 0x13;
		OWN("sigreturn to mode 0x13", bad_sigreturn(bad));
		bad[19] = (plain_frame[19] & ~0xFFu) | 0x90;
		OWN("sigreturn with the I bit", bad_sigreturn(bad));
		const uint32_t stk[5] = {(uint32_t)plain_entry, 0, 0, 0, 0};
		OWN("rt_sigaction STKFLT", L4(NR_rt_sigaction, 16, stk, old, 8));
		OWN("STKFLT old handler is ignore", (int32_t)old[0]);
		OWN("rt_sigaction STKFLT again", L4(NR_rt_sigaction, 16, 0, old, 8));
		OWN("STKFLT unchanged", (int32_t)old[0]);
		OWN("kill 31 is the existence test", L2(NR_kill, pid, 31));
		// The breakpoint call: SIGTRAP with the pc back on its swi.
		uint32_t tact[4] = {(uint32_t)trap_entry, 0, 0, 0};
		(void)L3(NR_sigaction, 5, tact, 0);
		(void)do_breakpoint();
		OWN("breakpoint handler runs once", (int32_t)trap_calls);
		OWN("breakpoint handler signal", trap_sig);
		OWN("breakpoint frame pc is its swi", trap_pc == (uint32_t)breakpoint_swi);
		tact[0] = 0;
		(void)L3(NR_sigaction, 5, tact, 0);
	}
	uint32_t *code = (uint32_t *)L6(NR_mmap2, 0, 4096, 7, 0x22, -1, 0);
	const int32_t first = run_written(code, 0xE3A00001); // mov r0, #1
	SAME("code written after other code runs", first * 10 + run_written(code, 0xE3A00002));
	(void)L2(NR_munmap, code, 4096);
	// Without a set the mask is only read, whatever "how" says.
	uint32_t usr2[2] = {1u << 11, 0}, cur[2] = {7, 7};
	(void)L4(175, 0, usr2, 0, 8);
	SAME("sigprocmask 4 without a set", L3(126, 4, 0, cur));
	SAMEX("sigprocmask 4 old mask", cur[0]);
	cur[0] = cur[1] = 7;
	SAME("sigprocmask 4 with a set", L3(126, 4, usr2, cur));
	SAME("sigprocmask 4 with a set leaves old", cur[0] == 7);
	SAME("rt_sigprocmask 4 without a set", L4(175, 4, 0, cur, 8));
	SAMEX("rt_sigprocmask 4 old mask", cur[0] | cur[1]);
	cur[0] = cur[1] = 7;
	SAME("rt_sigprocmask 4 with a set", L4(175, 4, usr2, cur, 8));
	SAME("rt_sigprocmask 4 with a set leaves old", cur[0] == 7 && cur[1] == 7);
	(void)L4(175, 1, usr2, 0, 8);

	static char altstack[4096];
	uint32_t ss[3] = {(uint32_t)altstack, 0, 2047};
	SAME("sigaltstack 2047", L2(NR_sigaltstack, ss, 0));
	ss[2] = sizeof(altstack);
	SAME("sigaltstack 4096", L2(NR_sigaltstack, ss, 0));
}

// A fault caught by a siginfo handler, in a child each. One takes the
// third register as the Linux user context and steps the saved pc over
// the faulting store; where that register is 0 the handler faults in
// turn and the child ends by SIGSEGV. The other reads only the
// information record and sends it to the parent.
static volatile int fault_calls;
static int fault_pipe;

static void
fault_store(uint32_t addr)
{
	__asm__ volatile("str %1, [%0]" : : "r"(addr), "r"(1) : "memory");
}

static void
context_handler(int sig, const uint32_t *info, uint32_t *uc)
{
	(void)sig, (void)info;
	// A handler that never moves the pc meets the same store again.
	if (++fault_calls > 3)
		(void)L1(NR_exit, 9);
	uc[23] += 4; // the context's saved pc: 20 + 72 bytes in
}

static void
record_handler(int sig, const uint32_t *info, const uint32_t *uc)
{
	(void)sig, (void)uc;
	(void)L3(NR_write, fault_pipe, info, 128);
	(void)L1(NR_exit, 0);
}

static void
fault_cases(void)
{
	const uint32_t page = (uint32_t)L6(NR_mmap2, 0, 4096, 3, 0x22, -1, 0);
	(void)L2(NR_munmap, page, 4096);
	int status = -1;
	int child = L0(NR_fork);
	if (child == 0) {
		const uint32_t act[5] = {(uint32_t)context_handler, 0x4, 0, 0, 0};
		(void)L4(NR_rt_sigaction, 11, act, 0, 8);
		fault_store(page + 0x24);
		(void)L1(NR_exit, 5);
	}
	SAME("context handler child reaped", L4(NR_wait4, child, &status, 0, 0) == child);
	if (pid1)
		OWN("context handler through a null third register ends by signal", status & 0x7F);
	else
		PEERX("context handler stepped over the store", status);

	// An ignored fault signal cannot be ignored: the fault ends the child.
	child = L0(NR_fork);
	if (child == 0) {
		const uint32_t ign[5] = {1, 0, 0, 0, 0};
		(void)L4(NR_rt_sigaction, 11, ign, 0, 8);
		fault_store(page + 0x24);
		(void)L1(NR_exit, 5);
	}
	(void)L4(NR_wait4, child, &status, 0, 0);
	SAME("ignored SIGSEGV ends the child by signal", status & 0x7F);

	int fp[2];
	(void)L2(NR_pipe2, fp, 0);
	child = L0(NR_fork);
	if (child == 0) {
		fault_pipe = fp[1];
		const uint32_t act[5] = {(uint32_t)record_handler, 0x4, 0, 0, 0};
		(void)L4(NR_rt_sigaction, 11, act, 0, 8);
		fault_store(page + 0x24);
		(void)L1(NR_exit, 5);
	}
	uint32_t rec[32];
	memset(rec, 0xEE, sizeof(rec));
	SAME("fault record read", L3(NR_read, fp[0], rec, sizeof(rec)));
	SAME("fault record child reaped", L4(NR_wait4, child, &status, 0, 0) == child);
	SAMEX("fault record child status", status);
	SAME("fault record signo", (int32_t)rec[0]);
	SAME("fault record errno", (int32_t)rec[1]);
	SAME("fault record code", (int32_t)rec[2]);
	SAME("fault record address is the store's", rec[3] == page + 0x24);
	(void)L1(NR_close, fp[0]);
	(void)L1(NR_close, fp[1]);
}

// Children and mappings.
static void
process_cases(void)
{
	int status = -1;
	int child = L0(NR_fork);
	if (child == 0)
		(void)L1(NR_exit, 7);
	SAME("wait4 reaps the child", L4(NR_wait4, child, &status, 0, 0) == child);
	SAMEX("exit status", status);
	child = L0(NR_fork);
	if (child == 0) {
		const uint32_t dfl[5] = {0, 0, 0, 0, 0};
		(void)L4(NR_rt_sigaction, 10, dfl, 0, 8);
		const int self = L0(NR_getpid);
		(void)L2(NR_kill, self, 10);
		(void)L1(NR_exit, 1);
	}
	SAME("wait4 reaps the killed child", L4(NR_wait4, child, &status, 0, 0) == child);
	SAMEX("killed by USR1", status);
	// qemu-arm's old-convention table has no waitpid.
	child = L0(NR_fork);
	if (child == 0)
		(void)L1(NR_exit, 3);
	if (pid1) {
		OWN("waitpid reaps the child", L3(NR_waitpid, child, &status, 0) == child);
		OWN("waitpid status", status);
	} else {
		(void)L4(NR_wait4, child, &status, 0, 0);
	}
	SAME("wait4 option 4", L4(NR_wait4, -1, &status, 4, 0));
	SAME("wait4 no child", L4(NR_wait4, -1, &status, 0, 0));

	static char page[4096];
	const int fd = L3(NR_open, "t/m", 0x42, 0644); // read-write, create
	memset(page, 'A', sizeof(page));
	(void)L3(NR_write, fd, page, sizeof(page));
	memset(page, 'B', sizeof(page));
	(void)L3(NR_write, fd, page, sizeof(page));
	const int32_t m = L6(NR_mmap2, 0, 4096, 1, 2, fd, 1); // read, private, page 1
	SAME("mmap2 page offset 1", m > 0 || m < -4096);
	SAME("mmap2 maps file offset 4096", *(volatile char *)m);
	SAME("munmap", L2(NR_munmap, m, 4096));
	uint32_t om[6] = {0, 4096, 1, 2, (uint32_t)fd, 100};
	SAME("old_mmap offset 100", L1(NR_old_mmap, om));
	om[5] = 0;
	const int32_t m2 = L1(NR_old_mmap, om);
	SAME("old_mmap offset 0", *(volatile char *)m2);
	om[0] = 0, om[2] = 3, om[3] = 0x22, om[4] = (uint32_t)-1;
	const int32_t anon = L1(NR_old_mmap, om);
	*(volatile char *)anon = 5;
	SAME("anonymous mapping is writable", *(volatile char *)anon);
	(void)L1(NR_close, fd);
}

// The entry under random rows and registers, in children (whatever a row
// does to a child, the kernel must stay up and keep answering). Rows that
// block, write to the console, reach other processes, install handlers or
// jump to a random place (sigreturn, mappings over the text) are left out.
int32_t call_swi(uint32_t *page, uint32_t swi, const uint32_t regs[6]);

static uint32_t fuzz_state = 12345;

static uint32_t
fuzz_next(void)
{
	fuzz_state = fuzz_state * 1103515245u + 12345u;
	return fuzz_state >> 1;
}

static int
fuzz_skipped(uint32_t row)
{
	static const uint16_t skip[] = {2, 3, 4, 7, 29, 37, 48, 67, 72, 88, 90, 114, 119, 120, 145,
	    146, 162, 168, 174, 179, 180, 181, 190, 192, 238, 240, 268};
	for (unsigned i = 0; i < sizeof(skip) / sizeof(skip[0]); i++)
		if (row == skip[i])
			return 1;
	return 0;
}

static void
fuzz_cases(void)
{
	int reaped = 0;
	for (int c = 0; c < 4; c++) {
		const int child = L0(NR_fork);
		if (child == 0) {
			uint32_t *page = (uint32_t *)L6(NR_mmap2, 0, 4096, 7, 0x22, -1, 0);
			uint32_t regs[6];
			for (int i = 0; i < 300; i++) {
				uint32_t row = fuzz_next() % 520;
				uint32_t swi = row < 512 ? 0x900000 + row : 0x9F0000 + (row - 512);
				if (row < 512 && fuzz_skipped(row))
					continue;
				for (int r = 0; r < 6; r++) {
					const uint32_t k = fuzz_next();
					regs[r] = (k & 3) == 0 ? k : (k & 3) == 1 ? k % 64 :
					    (k & 3) == 2 ? (uint32_t)page : 0;
				}
				(void)call_swi(page, swi, regs);
			}
			(void)L1(NR_exit, 0);
		}
		int status;
		if (L4(NR_wait4, child, &status, 0, 0) == child)
			reaped++;
		fuzz_state += 7919;
	}
	OWN("fuzzed children reaped", reaped);

	// Records: socketcall argument blocks, addresses, message headers and
	// control messages, futex operations and a robust list, all random
	// words pointing into one page; the child exits over its list.
	reaped = 0;
	for (int c = 0; c < 3; c++) {
		const int child = L0(NR_fork);
		if (child == 0) {
			uint32_t *page = (uint32_t *)L6(NR_mmap2, 0, 4096, 3, 0x22, -1, 0);
			for (int i = 0; i < 400; i++) {
				for (int w = 0; w < 1024; w++) {
					const uint32_t k = fuzz_next();
					page[w] = (k & 3) == 0 ? (uint32_t)page + (k >> 2) % 4096 :
					    (k & 3) == 1 ? k % 300 : k;
				}
				const uint32_t k = fuzz_next();
				switch (k % 4) {
				case 0:
				case 1:
					// Calls that block (accept, receives, connects to
					// nowhere) are left out: 5, 10, 12, 17.
					if ((k >> 8) % 19 != 5 && (k >> 8) % 19 != 10 && (k >> 8) % 19 != 12 &&
					    (k >> 8) % 19 != 17 && (k >> 8) % 19 != 3)
						(void)L2(102, (k >> 8) % 19, page + (k >> 16) % 8); // socketcall
					break;
				case 2:
					(void)L6(240, page + (k >> 8) % 1024, // futex
					    1 + (k >> 4) % 5, k >> 20,
					    (k >> 3) & 1 ? (uint32_t)page : 0, page + (k >> 12) % 1024,
					    fuzz_next());
					break;
				default:
					(void)L2(338, (uint32_t)page + (k >> 8) % 4096, 12); // set_robust_list
					break;
				}
				for (int fd = 3; fd < 40; fd++)
					(void)L1(NR_close, fd);
			}
			(void)L1(NR_exit, 0);
		}
		int status;
		if (L4(NR_wait4, child, &status, 0, 0) == child)
			reaped++;
		fuzz_state += 104729;
	}
	OWN("record-fuzzed children reaped", reaped);

	// Terminal records: random commands of the terminal group and random
	// termios and termio records on the slave of a pseudo-terminal pair.
	(void)L3(14, "t/ptyp0", 0x2000 | 0600, 6 << 8); // mknod
	(void)L3(14, "t/ttyp0", 0x2000 | 0600, 7 << 8);
	reaped = 0;
	for (int c = 0; c < 2; c++) {
		const int child = L0(NR_fork);
		if (child == 0) {
			const int m = L3(NR_open, "t/ptyp0", 2 | 0x800, 0);
			const int sl = L3(NR_open, "t/ttyp0", 2 | 0x800 | 0x100, 0);
			uint32_t *page = (uint32_t *)L6(NR_mmap2, 0, 4096, 3, 0x22, -1, 0);
			for (int i = 0; i < 300 && m >= 0 && sl >= 0; i++) {
				for (int w = 0; w < 64; w++)
					page[w] = fuzz_next();
				const uint32_t k = fuzz_next();
				uint32_t cmd = 0x5400 + k % 0x60;
				// Breaks sleep a quarter of a second each: few of them.
				if (cmd == 0x5409 && (k & 0x700) != 0)
					cmd = 0x5401;
				const uint32_t arg = (k >> 12) & 1 ? (uint32_t)page : (k >> 13) % 4;
				(void)L3(NR_ioctl, (k >> 14) & 1 ? sl : m, cmd, arg);
			}
			(void)L1(NR_exit, m >= 0 && sl >= 0 ? 0 : 9);
		}
		int status = -1;
		if (L4(NR_wait4, child, &status, 0, 0) == child && status == 0)
			reaped++;
		fuzz_state += 7;
	}
	OWN("terminal-fuzzed children reaped with their pair open", reaped);

	// The probe: a program whose note words and OS/ABI bytes are random;
	// it either runs (exit 3) or is refused.
	static unsigned char img[16384];
	const int tf = L3(NR_open, "/bin/true", 0, 0);
	const int isz = L3(NR_read, tf, img, sizeof(img));
	(void)L1(NR_close, tf);
	int note = -1;
	for (int i = 0; isz > 0 && i + 16 < isz; i++)
		if (img[i] == 4 && img[i + 4] == 16 && img[i + 8] == 1 && img[i + 12] == 'G' &&
		    img[i + 13] == 'N' && img[i + 14] == 'U')
			note = i;
	reaped = 0;
	int odd = 0;
	for (int c = 0; c < 60 && note >= 0; c++) {
		const int child = L0(NR_fork);
		if (child == 0) {
			const uint32_t k = fuzz_next();
			for (int j = 0; j < 1 + (int)(k % 4); j++) {
				const uint32_t r = fuzz_next();
				if (r % 5 == 0)
					img[7 + (r >> 8) % 2] = (unsigned char)(r >> 16);
				else
					img[note + (r >> 8) % 32] = (unsigned char)(r >> 16);
			}
			const int fd = L3(NR_open, "t/fz", 0x41 | 0x200, 0755);
			(void)L3(NR_write, fd, img, isz);
			(void)L1(NR_close, fd);
			static const char *const none[] = {0};
			const int er = L3(NR_execve, "t/fz", none, none);
			(void)L1(NR_exit, 100 + (-er) % 50);
		}
		int status = 0;
		if (L4(NR_wait4, child, &status, 0, 0) == child)
			reaped++;
		if (status != 3 << 8 && status != (100 + 8) << 8)
			odd++;
		fuzz_state += 13;
	}
	OWN("ELF-fuzzed children reaped", reaped);
	OWN("ELF-fuzzed runs and refusals only", odd == 0);
}


// Threads by clone, futexes and robust lists, locks, scheduling.
int linux_clone(uint32_t flags, void *stack_top, volatile int *ptid, uint32_t tls,
    volatile int *ctid, int (*fn)(void *), void *arg);
uint32_t xchg(volatile uint32_t *p, uint32_t v);
uint32_t read_tls(void);

enum {
	NR_clone = 120, NR_futex = 240, NR_sched_yield = 158, NR_set_robust_list = 338,
	NR_get_robust_list = 339, NR_fcntl64 = 221, NR_getppid = 64, NR_getpriority = 96,
	NR_nice = 34, NR_sched_getscheduler = 157, NR_sched_setparam = 154,
	NR_sched_get_priority_max = 159, NR_sched_get_priority_min = 160,
	NR_sched_getaffinity = 242, NR_sched_setscheduler = 156, NR_sched_getparam = 155,
	// VM, FS, FILES, SIGHAND, THREAD, SYSVSEM, SETTLS, PARENT_SETTID, CHILD_CLEARTID
	THREAD_FLAGS = 0x100 | 0x200 | 0x400 | 0x800 | 0x10000 | 0x40000 | 0x80000 | 0x100000 |
	    0x200000,
};

static int
futex(volatile void *a, int op, int val, const void *ts, volatile void *b, int val3)
{
	return L6(NR_futex, a, op, val, ts, b, val3);
}

static void
yield_n(int n)
{
	while (n-- > 0)
		(void)L0(NR_sched_yield);
}

// A mutex of three states (0 free, 1 held, 2 held with sleepers) on
// exchange alone, and a condition variable as a sequence word.
static void
mtx_lock(volatile uint32_t *m)
{
	if (xchg(m, 1) == 0)
		return;
	while (xchg(m, 2) != 0)
		(void)futex(m, 0x80, 2, 0, 0, 0);
}

static void
mtx_unlock(volatile uint32_t *m)
{
	if (xchg(m, 0) == 2)
		(void)futex(m, 0x81, 1, 0, 0, 0);
}

static void
cond_wait(volatile uint32_t *c, volatile uint32_t *m)
{
	const uint32_t seq = *c;
	mtx_unlock(m);
	(void)futex(c, 0x80, (int)seq, 0, 0, 0);
	mtx_lock(m);
}

static void
cond_signal(volatile uint32_t *c)
{
	(*c)++;
	(void)futex(c, 0x81, 1, 0, 0, 0);
}

struct thr {
	volatile int tid;	// set by the parent-tid store, cleared at exit
	volatile int ctid;
	uint32_t tls_seen;
	int arg;
	int result;
	char stack[2048] __attribute__((aligned(8)));
};

static struct thr thr[4];
static volatile uint32_t pp_mtx, pp_cond, pp_turn, pp_rounds;
enum { ROUNDS = 200 };

static int
start_thread(struct thr *t, int (*fn)(void *), uint32_t tls)
{
	t->tid = -1;
	t->ctid = -1;
	const int r = linux_clone(THREAD_FLAGS, t->stack + sizeof(t->stack), &t->ctid, tls,
	    &t->ctid, fn, t);
	return r;
}

static void
join_thread(struct thr *t)
{
	int v;
	while ((v = t->ctid) != 0)
		(void)futex(&t->ctid, 0, v, 0, 0, 0);
}

static int
pong(void *arg)
{
	struct thr *t = arg;
	t->tls_seen = read_tls();
	t->result = L0(NR_gettid);
	for (int i = 0; i < ROUNDS; i++) {
		mtx_lock(&pp_mtx);
		while (pp_turn != 1)
			cond_wait(&pp_cond, &pp_mtx);
		pp_turn = 0;
		pp_rounds++;
		cond_signal(&pp_cond);
		mtx_unlock(&pp_mtx);
	}
	return 0;
}

static volatile uint32_t fa, fb;
static volatile int woken;

// One futex wait on A (value 0), counted when it returns.
static int
one_wait_a(void *arg)
{
	(void)arg;
	(void)futex(&fa, 0, 0, 0, 0, 0);
	woken++;
	return 0;
}

static int
one_wait_b(void *arg)
{
	(void)arg;
	(void)futex(&fb, 0, 0, 0, 0, 0);
	woken++;
	return 0;
}

// The robust mutex: its owner registers its list, takes the lock and
// exits while the main thread waits on it.
static volatile uint32_t rb_go, rb_ready;
static uint32_t rb_head[3];
// Entries: the next entry, then the futex word (offset 4).
static volatile uint32_t rb_entry[2], rb_entry2[2];
#define rb_word rb_entry[1]
#define rb_other rb_entry2[1]

static int
robust_owner(void *arg)
{
	(void)arg;
	const int tid = L0(NR_gettid);
	rb_head[0] = (uint32_t)rb_entry;
	rb_head[1] = 4;
	rb_head[2] = 0;
	rb_entry[0] = (uint32_t)rb_entry2;
	rb_entry2[0] = (uint32_t)rb_head;
	rb_word = (uint32_t)tid;
	rb_other = (uint32_t)tid + 1;	// owned by another id: left alone
	(void)L2(NR_set_robust_list, rb_head, 12);
	rb_ready = 1;
	while (rb_go == 0)
		(void)L0(NR_sched_yield);
	return 0;
}

// A thread that exits when told, and joiners that wait for its exit on
// its id word (with a time-out, so that a missed wake shows as a count).
static volatile uint32_t ex_go;

static int
exiter(void *arg)
{
	(void)arg;
	while (ex_go == 0)
		(void)futex(&ex_go, 0, 0, 0, 0, 0);
	return 0;
}

static int
joiner(void *arg)
{
	struct thr *t = arg;
	const int32_t limit[2] = {30, 0};
	int v;
	while ((v = thr[0].ctid) != 0)
		if (futex(&thr[0].ctid, 0, v, limit, 0, 0) == -110)
			return 0;
	t->result = 1;
	return 0;
}

// A lock call as a robust-mutex library would answer it.
static int
robust_lock(volatile uint32_t *w)
{
	for (;;) {
		const uint32_t v = *w;
		if ((v & 0x40000000) != 0)
			return 130; // EOWNERDEAD
		if (v == 0)
			return 0;
		(void)futex(w, 0, (int)v, 0, 0, 0);
	}
}

static void
thread_cases(void)
{
	// Process-style: a fork with the exit signal in the low byte.
	int status = -1;
	const int child = L6(NR_clone, 17, 0, 0, 0, 0, 0);
	if (child == 0)
		(void)L1(NR_exit, 5);
	SAME("clone process-style", L4(NR_wait4, child, &status, 0, 0) == child);
	SAMEX("clone child status", status);
	// The child of a process-style clone stores its id at the child-tid
	// address, in its own copy of memory.
	static volatile int ctid_store;
	ctid_store = -1;
	const int c3 = L6(NR_clone, 17 | 0x1000000, 0, 0, 0, &ctid_store, 0);
	if (c3 == 0)
		(void)L1(NR_exit, ctid_store == L0(NR_getpid) ? 6 : 1);
	(void)L4(NR_wait4, c3, &status, 0, 0);
	SAMEX("clone child stored its id", status);
	SAME("parent's copy untouched", ctid_store);
	SAME("clone THREAD alone", L6(NR_clone, 0x10000, 0, 0, 0, 0, 0));
	SAME("clone SIGHAND without VM", L6(NR_clone, 0x800 | 17, 0, 0, 0, 0, 0));

	// A thread with its own thread pointer, then the ping-pong.
	const int tid = start_thread(&thr[0], pong, 0x12345678);
	SAME("clone thread", tid > 0);
	SAME("thread id is new", tid != L0(NR_getpid));
	for (int i = 0; i < ROUNDS; i++) {
		mtx_lock(&pp_mtx);
		pp_turn = 1;
		cond_signal(&pp_cond);
		while (pp_turn != 0)
			cond_wait(&pp_cond, &pp_mtx);
		mtx_unlock(&pp_mtx);
	}
	join_thread(&thr[0]);
	SAME("ping-pong rounds", (int32_t)pp_rounds);
	SAME("thread saw its id", thr[0].result == tid);
	SAMEX("thread pointer", thr[0].tls_seen);
	SAME("joined by the cleared id", thr[0].ctid);

	// The futex table.
	SAME("futex wait wrong value", futex(&fa, 0, 1, 0, 0, 0));
	const int32_t ns1[2] = {0, 1};
	SAME("futex wait 1 ns", futex(&fa, 0, 0, ns1, 0, 0));
	SAME("futex op 2", futex(&fa, 2, 0, 0, 0, 0));
	// Wake-op's operations on the second word with no one to wake: the
	// word after each (op << 28 | cmp << 24 | oparg << 12 | cmparg, the
	// argument signed, the top bit making it a shift count).
	static const struct {
		uint32_t op;
		const char *name;
	} wops[] = {
		{0x00007000, "wake-op set 7"}, {0x10005000, "wake-op add 5"},
		{0x20100000, "wake-op or 0x100"}, {0x30010000, "wake-op andnot 0x10"},
		{0x40011000, "wake-op xor 0x11"}, {0x90008000, "wake-op add 1 << 8"},
		{0x10fff000, "wake-op add -1"}, {0x50001000, "wake-op operation 5"},
	};
	for (int i = 0; i < 8; i++) {
		fb = 0x10;
		const int r = futex(&fa, 5, 0, 0, &fb, (int)wops[i].op);
		SAMEX(wops[i].name, r < 0 ? r : (int32_t)fb);
	}
	OWN("futex op 6", futex(&fa, 6, 0, 0, 0, 0));
	OWN("futex wake nobody", futex(&fa, 1, 1, 0, 0, 0));
	OWN("set_robust_list 24", L2(NR_set_robust_list, rb_head, 24));
	if (pid1) {
		// Wake 1 of three sleepers.
		woken = 0;
		for (int i = 0; i < 3; i++)
			(void)start_thread(&thr[i], one_wait_a, 0);
		yield_n(20);
		OWN("futex wake 1 of 3", futex(&fa, 1, 1, 0, 0, 0));
		yield_n(20);
		OWN("futex woken by wake 1", woken);
		fa = 1;
		(void)futex(&fa, 1, 10, 0, 0, 0);
		for (int i = 0; i < 3; i++)
			join_thread(&thr[i]);
		fa = 0;

		// Requeue 0, 1 with three sleepers on A.
		woken = 0;
		for (int i = 0; i < 3; i++)
			(void)start_thread(&thr[i], one_wait_a, 0);
		yield_n(20);
		OWN("futex requeue 0 1", futex(&fa, 3, 0, (void *)1, &fb, 0));
		yield_n(20);
		OWN("requeue: one returned", woken);
		OWN("requeue: wake B finds one", futex(&fb, 1, 1, 0, 0, 0));
		yield_n(20);
		OWN("requeue: two returned", woken);
		OWN("requeue: wake A finds the third", futex(&fa, 1, 1, 0, 0, 0));
		yield_n(20);
		OWN("requeue: all returned", woken);
		for (int i = 0; i < 3; i++)
			join_thread(&thr[i]);

		// Wake-op: add 1 on B, wake on B when it was above 0.
		woken = 0;
		fb = 0;
		(void)start_thread(&thr[0], one_wait_a, 0);
		(void)start_thread(&thr[1], one_wait_b, 0);
		yield_n(20);
		OWN("futex wake-op", futex(&fa, 5, 1, (void *)1, &fb, 0x14001000));
		OWN("wake-op stored", (int32_t)fb);
		yield_n(20);
		OWN("wake-op woke A only", woken);
		(void)futex(&fb, 1, 1, 0, 0, 0);
		join_thread(&thr[0]);
		join_thread(&thr[1]);
		OWN("wake-op B woken after", woken);

		// A robust mutex whose owner exits with a waiter.
		const int otid = start_thread(&thr[0], robust_owner, 0);
		while (rb_ready == 0)
			(void)L0(NR_sched_yield);
		rb_word |= 0x80000000u;
		uint32_t gh = 0, gl = 0;
		OWN("get_robust_list of the owner", L3(NR_get_robust_list, otid, &gh, &gl));
		OWN("robust head and length", gh == (uint32_t)rb_head && gl == 12);
		OWN("get_robust_list of nobody", L3(NR_get_robust_list, 99999, &gh, &gl));
		rb_go = 1;
		OWN("robust lock after the owner's exit", robust_lock(&rb_word));
		join_thread(&thr[0]);
		OWNX("robust word", rb_word);
		OWN("robust word of another owner untouched", rb_other == (uint32_t)otid + 1);

		// Three joiners sleep on a thread's id word; its exit clears
		// the word and wakes them all (a wake of one or two would leave
		// the last to its time-out).
		ex_go = 0;
		(void)start_thread(&thr[0], exiter, 0);
		for (int i = 1; i < 4; i++) {
			thr[i].result = 0;
			(void)start_thread(&thr[i], joiner, 0);
		}
		yield_n(20);
		ex_go = 1;
		(void)futex(&ex_go, 1, 1, 0, 0, 0);
		for (int i = 1; i < 4; i++)
			join_thread(&thr[i]);
		join_thread(&thr[0]);
		OWN("exit wakes every joiner", thr[1].result + thr[2].result + thr[3].result);
	}

	// Locks: a write lock seen from a child.
	int fd = L3(NR_open, "t/lk", 0x42, 0644);
	(void)L3(NR_write, fd, "0123456789", 10);
	struct { int16_t type, whence; int32_t start, len, pid; } fl = {1, 0, 2, 4, 0};
	SAME("F_SETLK write 2+4", L3(NR_fcntl, fd, 6, &fl));
	const int me = L0(NR_getpid);
	const int c2 = L0(NR_fork);
	if (c2 == 0) {
		struct { int16_t type, whence; int32_t start, len, pid; } q = {0, 0, 0, 0, 0};
		int code = 0;
		if (L3(NR_fcntl, fd, 5, &q) == 0)
			code = q.type + 2 * (q.start == 2) + 4 * (q.len == 4) + 8 * (q.pid == me);
		q.type = 1, q.start = 3, q.len = 1;
		if (L3(NR_fcntl, fd, 6, &q) == -11)
			code += 16;
		struct __attribute__((packed, aligned(4))) { int16_t type, whence; int64_t start, len;
		    int32_t pid; } q64 = {0, 0, 0, 0, 0};
		if (L3(NR_fcntl64, fd, 12, &q64) == 0 && q64.type == 1 && q64.start == 2 &&
		    q64.len == 4 && q64.pid == me)
			code += 32;
		q64.type = 0, q64.start = 7, q64.len = 2;
		if (L3(NR_fcntl64, fd, 13, &q64) == 0)
			code += 64;
		(void)L1(NR_exit, code);
	}
	(void)L4(NR_wait4, c2, &status, 0, 0);
	SAMEX("child's view of the lock", status);
	fl.type = 2;
	SAME("F_SETLK unlock", L3(NR_fcntl, fd, 6, &fl));
	(void)L1(NR_close, fd);

	// Scheduling.
	SAME("sched_get_priority_max 1", L1(NR_sched_get_priority_max, 1));
	SAME("sched_get_priority_min 2", L1(NR_sched_get_priority_min, 2));
	SAME("sched_get_priority_max 50", L1(NR_sched_get_priority_max, 50));
	SAME("sched_getscheduler", L1(NR_sched_getscheduler, 0));
	int prio = 5;
	SAME("sched_setparam 5 under policy 0", L2(NR_sched_setparam, 0, &prio));
	prio = -1;
	SAME("sched_getparam", L2(NR_sched_getparam, 0, &prio));
	SAME("sched_getparam priority", prio);
	OWN("getpriority", L2(NR_getpriority, 0, 0));
	SAME("nice 0", L1(NR_nice, 0));
	uint32_t mask[2] = {0, 0};
	SAME("sched_getaffinity size 2", L3(NR_sched_getaffinity, 0, 2, mask));
	if (pid1) {
		OWN("sched_getaffinity size 4", L3(NR_sched_getaffinity, 0, 4, mask));
		OWN("affinity mask", (int32_t)mask[0]);
		prio = 99;
		OWN("sched_setscheduler FIFO 99", L3(NR_sched_setscheduler, 0, 1, &prio));
		prio = 0;
		OWN("sched_getparam FIFO", L2(NR_sched_getparam, 0, &prio));
		OWN("FIFO priority", prio);
		prio = 0;
		OWN("sched_setscheduler back to 0", L3(NR_sched_setscheduler, 0, 0, &prio));
	}
}


static volatile int alarm_calls;
static int alarm_go_fd = -1;

static void
alarm_handler(int sig)
{
	(void)sig;
	alarm_calls++;
	if (alarm_go_fd >= 0)
		(void)L3(NR_write, alarm_go_fd, "g", 1);
}

static int
me0(void)
{
	return L0(20); // getpid
}

// Limits, identity, time, memory and the remaining file rows.
enum {
	NR_lseek = 19, NR_time = 13, NR_alarm = 27, NR_times = 43, NR_setrlimit = 75,
	NR_getrlimit = 76, NR_gettimeofday = 78, NR_oldselect = 82, NR_ipc = 117,
	NR_mprotect = 125, NR_personality = 136, NR_setfsuid = 138, NR_select = 142,
	NR_nanosleep = 162, NR_mremap = 163, NR_getresuid16 = 165, NR_ugetrlimit = 191,
	NR_truncate64 = 193, NR_ftruncate64 = 194, NR_getuid32 = 199, NR_getgroups16 = 80, NR_setgroups16 = 81,
	NR_sysinfo = 116, NR_tkill = 238, NR_tgkill = 268, NR_clock_gettime = 263,
	NR_clock_getres = 264, NR_clock_nanosleep = 265, NR_utime = 30, NR_mknod = 14,
	NR_chown16 = 182, NR_fadvise64_64 = 270, NR_getresuid32 = 209, NR_ptrace = 26,
};

static int
same16(const uint16_t *a, const uint16_t *b, int n)
{
	for (int i = 0; i < n; i++)
		if (a[i] != b[i])
			return 0;
	return 1;
}

static void
more_cases(void)
{
	uint32_t rl[2] = {0, 0}, rl2[2];
	SAME("getrlimit open files", L2(NR_getrlimit, 7, rl));
	rl2[0] = 64, rl2[1] = rl[1];
	SAME("setrlimit open files 64", L2(NR_setrlimit, 7, rl2));
	rl2[0] = 0;
	(void)L2(NR_ugetrlimit, 7, rl2);
	SAME("ugetrlimit open files now", (int32_t)rl2[0]);
	(void)L2(NR_setrlimit, 7, rl);
	SAME("getrlimit 16", L2(NR_getrlimit, 16, rl2));
	if (pid1) {
		OWN("getrlimit 10", L2(NR_getrlimit, 10, rl2));
		rl2[0] = rl2[1] = 0xFFFFFFFFu;
		OWN("setrlimit core infinite", L2(NR_setrlimit, 4, rl2));
		rl2[0] = 0;
		(void)L2(NR_getrlimit, 4, rl2);
		OWNX("core limit reads", rl2[0]);
		OWN("personality query", L1(NR_personality, 0xFFFFFFFF));
		OWN("personality 3", L1(NR_personality, 3));
		OWN("personality 8", L1(NR_personality, 8));
		OWN("personality query again", L1(NR_personality, 0xFFFFFFFF));
		(void)L1(NR_personality, 0);
		uint16_t r16[3] = {1, 1, 1};
		OWN("getresuid16", L3(NR_getresuid16, &r16[0], &r16[1], &r16[2]));
		OWN("getresuid16 ids", r16[0] + r16[1] + r16[2]);
		OWN("getgroups16 count", L2(NR_getgroups16, 0, 0) >= 0);
		// A refused list leaves the groups as they were; 16 is the most.
		uint16_t g0[16], g1[17], g2[16];
		const int32_t n0 = L2(NR_getgroups16, 16, g0);
		for (int i = 0; i < 17; i++)
			g1[i] = (uint16_t)(1000 + 3 * i);
		OWN("setgroups16 from an unreadable list", L2(NR_setgroups16, 2, 4));
		OWN("setgroups16 of 17", L2(NR_setgroups16, 17, g1));
		OWN("setgroups16 of -1", L2(NR_setgroups16, -1, g1));
		OWN("groups kept after the refusals",
		    L2(NR_getgroups16, 16, g2) == n0 && same16(g0, g2, n0));
		OWN("setgroups16 of 16", L2(NR_setgroups16, 16, g1));
		memset(g2, 0, sizeof(g2));
		OWN("getgroups16 after it", L2(NR_getgroups16, 16, g2));
		OWN("getgroups16 gives them back", same16(g1, g2, 16));
		if (n0 >= 0)
			(void)L2(NR_setgroups16, n0, g0);
		OWN("ipc", L6(NR_ipc, 0, 0, 0, 0, 0, 0));
		OWN("mremap may move and fixed", L4(NR_mremap, 0x10000, 4096, 8192, 3));
		OWN("reboot command 0", L4(NR_reboot, 0xFEE1DEAD, 0x28121969, 0, 0));
		OWN("reboot command 2", L4(NR_reboot, 0xFEE1DEAD, 0x28121969, 2, 0));
		OWN("reboot wrong magic", L4(NR_reboot, 0xFEE1DEAE, 0x28121969, 0, 0));
		const int32_t ns[2] = {0, 0};
		OWN("clock_nanosleep flags 1", L4(NR_clock_nanosleep, 0, 1, ns, 0));
		int32_t tv[2] = {0, -1};
		OWN("select time-out 0 -1 polls", L6(NR_select, 0, 0, 0, 0, tv, 0));
		tv[0] = 0, tv[1] = 1000;
		const uint32_t osel[5] = {0, 0, 0, 0, (uint32_t)tv};
		OWN("oldselect", L1(NR_oldselect, osel));
		uint32_t si[16];
		memset(si, 0xEE, sizeof(si));
		OWN("sysinfo", L1(NR_sysinfo, si));
		OWN("sysinfo memory unit", (int32_t)si[13]);
		OWN("sysinfo total memory", si[4] > 0);
		OWN("fadvise64_64", L4(NR_fadvise64_64, 0, 0, 0, 0));
		OWN("ptrace register request", L4(NR_ptrace, 12, 1, 0, 0));
		OWN("times counts ticks", L1(NR_times, 0) >= 0);
	}
	const uint32_t uid = (uint32_t)L0(NR_getuid32);
	SAME("setfsuid to the uid", (uint32_t)L1(NR_setfsuid, uid) == uid);
	uint32_t r32[3] = {7, 7, 7};
	SAME("getresuid32", L3(NR_getresuid32, &r32[0], &r32[1], &r32[2]));
	SAME("getresuid32 real is getuid", r32[0] == uid);

	// Time.
	uint32_t t = 0;
	const int32_t now = L1(NR_time, &t);
	SAME("time is after 2020", now > 1577836800);
	SAME("time stored", (int32_t)t == now);
	int32_t tv[2], tz[2] = {5, 5};
	SAME("gettimeofday", L2(NR_gettimeofday, tv, tz));
	SAME("gettimeofday zone", tz[0] + tz[1]);
	int32_t ts[2];
	SAME("clock_gettime monotonic", L2(NR_clock_gettime, 1, ts));
	SAME("clock_gettime 99", L2(NR_clock_gettime, 99, ts));
	SAME("clock_getres without record", L2(NR_clock_getres, 0, 0));
	const int32_t ms[2] = {0, 1000000};
	SAME("nanosleep 1 ms", L2(NR_nanosleep, ms, 0));
	tv[0] = 0, tv[1] = 1000;
	SAME("select empty 1 ms", L6(NR_select, 0, 0, 0, 0, tv, 0));
	SAME("select time-out left", tv[0] + tv[1]);
	SAME("alarm 10", L1(NR_alarm, 10));
	SAME("alarm 0 reports the rest", L1(NR_alarm, 0));

	// Memory.
	const int32_t pg = L6(NR_mmap2, 0, 8192, 3, 0x22, -1, 0);
	// qemu-arm answers these two with ENOMEM.
	OWN("mprotect length 0", L3(NR_mprotect, pg, 0, 1));
	SAME("mprotect unaligned", L3(NR_mprotect, pg + 1, 4096, 1));
	SAME("mprotect read-only", L3(NR_mprotect, pg, 4096, 1));
	SAME("mprotect both grow flags", L3(NR_mprotect, pg, 4096, 0x03000001));
	OWN("mremap flags 4", L4(NR_mremap, pg, 4096, 8192, 4));
	SAME("mremap fixed alone", L4(NR_mremap, pg, 4096, 8192, 2));
	(void)L2(NR_munmap, pg, 8192);

	// Files.
	int fd = L3(NR_open, "t/big", 0x42, 0644);
	(void)L3(NR_write, fd, "abcdefgh", 8);
	SAME("lseek 2 from the start", L3(NR_lseek, fd, 2, 0));
	SAME("lseek -1 from the end", L3(NR_lseek, fd, -1, 2));
	// Positioned transfers: offset, count and buffer each their own, the
	// file's offset left where it was, a read past the end short.
	{
		unsigned char pb[8];
		memset(pb, 0, sizeof(pb));
		SAME("pwrite 2 at 5", L4(181, fd, "XY", 2, 5));
		SAME("pread 4 at 3", L4(180, fd, pb, 4, 3));
		SAMEX("pread 4 at 3 bytes", (int32_t)rd32(pb));
		memset(pb, 0, sizeof(pb));
		SAME("pread 4 at 6 is short", L4(180, fd, pb + 1, 4, 6));
		SAMEX("pread at 6 bytes", (int32_t)rd32(pb));
		SAME("pread at the end", L4(180, fd, pb, 4, 8));
		SAME("offset after the positioned calls", L3(NR_lseek, fd, 0, 1));
	}
	SAME("ftruncate64 to 6", L3(NR_ftruncate64, fd, 6, 0));
	(void)L1(NR_close, fd);
	SAME("truncate64 to 3", L3(NR_truncate64, "t/big", 3, 0));
	unsigned char st[96];
	(void)L2(NR_stat64, "t/big", st);
	SAME("size after truncate64", (int32_t)rd32(st + 44));
	const int32_t times[2] = {1000, 2000};
	SAME("utime", L2(NR_utime, "t/big", times));
	(void)L2(NR_stat64, "t/big", st);
	SAME("utime access time", (int32_t)rd32(st + 64));
	SAME("utime modification time", (int32_t)rd32(st + 72));
	SAME("utime now", L2(NR_utime, "t/big", 0));
	SAME("chown16 unchanged", L3(NR_chown16, "t/big", 0xFFFF, 0xFFFF));
	// Owner and group apart, in both stat records; ids past 16 bits read
	// as the overflow id in the old one.
	{
		static const uint32_t ids[][2] = {{1234, 5678}, {70000, 70001}};
		for (unsigned i = 0; i < 2; i++) {
			OWN("chown32", L3(212, "t/big", ids[i][0], ids[i][1]));
			unsigned char s16[64];
			memset(st, 0, sizeof(st));
			memset(s16, 0, sizeof(s16));
			OWN("stat64 after chown32", L2(NR_stat64, "t/big", st));
			OWN("stat64 uid", (int32_t)rd32(st + 24));
			OWN("stat64 gid", (int32_t)rd32(st + 28));
			OWN("stat after chown32", L2(106, "t/big", s16));
			OWN("stat uid", s16[12] | s16[13] << 8);
			OWN("stat gid", s16[14] | s16[15] << 8);
		}
		(void)L3(212, "t/big", 0, 0);
	}
	SAME("mknod fifo", L3(NR_mknod, "t/fifo", 0x1000 | 0644, 0));
	(void)L2(NR_stat64, "t/fifo", st);
	SAMEX("fifo type", rd32(st + 16) & 0xF000);

	// A call interrupted by a handler installed with SA_RESTART runs its
	// SWI again: a blocking read of a pipe outlives a timer signal. The
	// writer waits for the handler's word, not for a time of its own: on a
	// loaded host a fixed sleep could end before the reader even blocks.
	{
		int rp[2], go[2];
		(void)L2(NR_pipe2, rp, 0);
		(void)L2(NR_pipe2, go, 0);
		alarm_go_fd = go[1];
		const uint32_t act[5] = {(uint32_t)alarm_handler, 0x10000000, 0, 0, 0};
		(void)L4(NR_rt_sigaction, 14, act, 0, 8);
		const int w = L0(NR_fork);
		if (w == 0) {
			char g;
			(void)L3(NR_read, go[0], &g, 1);
			(void)L3(NR_write, rp[1], "late", 4);
			(void)L1(NR_exit, 0);
		}
		const uint32_t itv[4] = {0, 0, 0, 50000};
		(void)L3(104, 0, itv, 0); // setitimer: one SIGALRM after 50 ms
		char rb[8];
		SAME("read restarted after the handler", L3(NR_read, rp[0], rb, 8));
		SAME("alarm handler ran", alarm_calls);
		int ws;
		(void)L4(NR_wait4, w, &ws, 0, 0);
		alarm_go_fd = -1;
		(void)L1(NR_close, rp[0]);
		(void)L1(NR_close, rp[1]);
		(void)L1(NR_close, go[0]);
		(void)L1(NR_close, go[1]);
	}

	// Waiting for a signal, and queueing one.
	uint32_t set[2] = {1u << 9, 0}, oldset[2];
	(void)L4(175, 0, set, oldset, 8); // rt_sigprocmask: block USR1
	(void)L2(NR_kill, L0(NR_getpid), 10);
	uint32_t info[32];
	memset(info, 0, sizeof(info));
	const int32_t one_s[2] = {1, 0}, one_ns[2] = {0, 1};
	SAME("rt_sigtimedwait pending USR1", L4(177, set, info, one_s, 8));
	SAME("rt_sigtimedwait information signal", (int32_t)info[0]);
	SAME("rt_sigtimedwait nothing pending", L4(177, set, info, one_ns, 8));
	(void)L4(175, 2, oldset, 0, 8);
	memset(info, 0, sizeof(info));
	SAME("rt_sigqueueinfo code 0 to process 1", L3(178, 1, 0, info));
	info[2] = (uint32_t)-1;
	SAME("rt_sigqueueinfo code -1 to self, signal 0", L3(178, L0(NR_getpid), 0, info));

	// The asynchronous flag on a pipe.
	int ap[2];
	(void)L2(NR_pipe2, ap, 0);
	SAME("F_SETFL async on a pipe", L3(NR_fcntl, ap[0], 4, 0x2000));
	SAMEX("F_GETFL async on a pipe", L3(NR_fcntl, ap[0], 3, 0) & 0x2000);
	// (No call inside the argument list of another: the registers.)
	const int mypid = me0();
	SAME("F_SETOWN of a pipe", L3(NR_fcntl, ap[0], 8, mypid));
	SAME("F_GETOWN of a pipe is ours", L3(NR_fcntl, ap[0], 9, 0) == mypid);
	(void)L1(NR_close, ap[0]);
	(void)L1(NR_close, ap[1]);
	if (pid1) {
		// The console: the owner commands act on its foreground group.
		OWN("F_SETOWN 0 on the console", L3(NR_fcntl, 1, 8, 0));
		OWN("F_SETOWN 99999 on the console", L3(NR_fcntl, 1, 8, 99999));
		const int tfd = L3(NR_open, "/dev/console", 2, 0);
		const int pg = L0(65);
		OWN("F_SETOWN of our group on the console", L3(NR_fcntl, tfd, 8, -pg));
		OWN("F_GETOWN on the console is our group", L3(NR_fcntl, tfd, 9, 0) == pg);
		(void)L1(NR_close, tfd);
	}

	// Thread signals.
	const int me = L0(NR_getpid), tid = L0(NR_gettid);
	SAME("tkill self 0", L2(NR_tkill, tid, 0));
	SAME("tkill 0", L2(NR_tkill, 0, 0));
	SAME("tgkill self 0", L3(NR_tgkill, me, tid, 0));
	SAME("tgkill group -2", L3(NR_tgkill, -2, tid, 0));
	SAME("tkill 64", L2(NR_tkill, tid, 64));
	if (pid1) {
		// A child of uid 70000: its 16-bit ids read 65534, and its
		// thread signals to our process are refused and never arrive.
		info_seen[0] = 0;
		const int child = L0(NR_fork);
		if (child == 0) {
			int code = 0;
			if (L3(208, 70000, 70000, 70000) == 0) { // setresuid32
				uint16_t c16[3] = {0, 0, 0};
				if (L3(NR_getresuid16, &c16[0], &c16[1], &c16[2]) == 0 &&
				    c16[0] == 65534 && c16[1] == 65534 && c16[2] == 65534)
					code |= 1;
				if (L3(NR_tgkill, me, tid, 0) == -1)
					code |= 2;
				if (L3(NR_tgkill, me, tid, 10) == -1)
					code |= 4;
			}
			(void)L1(NR_exit, code);
		}
		int status = -1;
		(void)L4(NR_wait4, child, &status, 0, 0);
		OWNX("child of uid 70000", status);
		OWN("another user's tgkill delivers nothing", info_seen[0] == 0);
	}
}


// Sockets through socketcall.
enum { NR_socketcall = 102 };

static int32_t
sc(int call, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5)
{
	uint32_t a[6] = {a0, a1, a2, a3, a4, a5};
	return L2(NR_socketcall, call, a);
}

static void
socket_cases(void)
{
	// qemu-arm reads the argument block first (EFAULT, EINVAL) and takes
	// type 0x11; the release emulated here answers these three as below.
	OWN("socketcall 18", L2(NR_socketcall, 18, 0));
	OWN("socketcall 0", L2(NR_socketcall, 0, 0));
	OWN("socket 2 type 0x11", sc(1, 2, 1 | 0x10, 0, 0, 0, 0));
	const int nb = sc(1, 2, 1 | 0x800, 0, 0, 0, 0);
	SAME("socket nonblocking", nb >= 0);
	SAME("nonblocking flag", (L3(NR_fcntl, nb, 3, 0) & 0x800) != 0);
	SAME("setsockopt socket level 2", sc(14, nb, 1, 2, (uint32_t)&(int){1}, 4, 0));
	uint32_t v = 0, vl = 4;
	SAME("getsockopt type", sc(15, nb, 1, 3, (uint32_t)&v, (uint32_t)&vl, 0));
	SAME("socket type", (int32_t)v);
	(void)L1(NR_close, nb);
	// Each flag option set alone and all read back: a number taken for
	// its neighbour shows in the mask of those set.
	static const struct {
		int opt;
		const char *name;
	} flags[] = {{2, "socket flags after REUSEADDR"}, {5, "socket flags after DONTROUTE"},
	    {6, "socket flags after BROADCAST"}, {9, "socket flags after KEEPALIVE"},
	    {10, "socket flags after OOBINLINE"}};
	for (int i = 0; i < 5; i++) {
		const int fs = sc(1, 2, 1, 0, 0, 0, 0);
		(void)sc(14, fs, 1, flags[i].opt, (uint32_t)&(int){1}, 4, 0);
		int mask = 0;
		for (int j = 0; j < 5; j++) {
			uint32_t fv = 0, fl = 4;
			if (sc(15, fs, 1, flags[j].opt, (uint32_t)&fv, (uint32_t)&fl, 0) == 0 && fv != 0)
				mask |= 1 << j;
		}
		SAMEX(flags[i].name, mask);
		(void)L1(NR_close, fs);
	}
	// The two buffer sizes set apart read back in the order they were set
	// (the peer's Linux doubles both).
	for (int big = 0; big < 2; big++) {
		const int bs = sc(1, 2, 1, 0, 0, 0, 0);
		(void)sc(14, bs, 1, 7, (uint32_t)&(int){big ? 60000 : 20000}, 4, 0);
		(void)sc(14, bs, 1, 8, (uint32_t)&(int){big ? 20000 : 60000}, 4, 0);
		uint32_t snd = 0, rcv = 0, sl = 4, rl = 4;
		(void)sc(15, bs, 1, 7, (uint32_t)&snd, (uint32_t)&sl, 0);
		(void)sc(15, bs, 1, 8, (uint32_t)&rcv, (uint32_t)&rl, 0);
		SAME(big ? "send buffer set above the receive buffer" :
		    "send buffer set below the receive buffer", big ? snd > rcv : snd < rcv);
		(void)L1(NR_close, bs);
	}

	// A TCP echo over loopback.
	const int ls = sc(1, 2, 1, 0, 0, 0, 0);
	uint8_t sin[16] = {2, 0, 0, 0, 127, 0, 0, 1};
	SAME("bind 127.0.0.1", sc(2, ls, (uint32_t)sin, 16, 0, 0, 0));
	SAME("listen", sc(4, ls, 5, 0, 0, 0, 0));
	uint8_t got[16];
	uint32_t gl = sizeof(got);
	SAME("getsockname", sc(6, ls, (uint32_t)got, (uint32_t)&gl, 0, 0, 0));
	SAME("getsockname family", got[0] | got[1] << 8);
	SAME("getsockname length", (int32_t)gl);
	const int child = L0(NR_fork);
	if (child == 0) {
		const int cs = sc(1, 2, 1, 0, 0, 0, 0);
		int code = 0;
		if (sc(3, cs, (uint32_t)got, 16, 0, 0, 0) == 0)
			code |= 1;
		if (sc(9, cs, (uint32_t)"ping", 4, 0, 0, 0) == 4)
			code |= 2;
		char b[8] = {0};
		if (sc(10, cs, (uint32_t)b, 4, 0x100, 0, 0) == 4 && b[0] == 'P' && b[3] == 'G')
			code |= 4;
		uint8_t peer[16];
		uint32_t pl = sizeof(peer);
		if (sc(7, cs, (uint32_t)peer, (uint32_t)&pl, 0, 0, 0) == 0 && peer[0] == 2 &&
		    peer[1] == 0)
			code |= 8;
		(void)L1(NR_close, cs);
		(void)L1(NR_exit, code);
	}
	uint8_t from[16];
	uint32_t fl = sizeof(from);
	const int as = sc(5, ls, (uint32_t)from, (uint32_t)&fl, 0, 0, 0);
	SAME("accept", as >= 0);
	SAME("accepted family", from[0] | from[1] << 8);
	char b[8] = {0};
	SAME("recv", sc(10, as, (uint32_t)b, 4, 0x100, 0, 0));
	for (int i = 0; i < 4; i++)
		b[i] = (char)(b[i] - 'a' + 'A');
	SAME("send", sc(9, as, (uint32_t)b, 4, 0, 0, 0));
	int status;
	(void)L4(NR_wait4, child, &status, 0, 0);
	SAMEX("echo child", status);
	(void)L1(NR_close, as);
	(void)L1(NR_close, ls);

	// UDP: sendto and recvfrom with addresses.
	const int u1 = sc(1, 2, 2, 0, 0, 0, 0), u2 = sc(1, 2, 2, 0, 0, 0, 0);
	(void)sc(2, u1, (uint32_t)sin, 16, 0, 0, 0);
	gl = sizeof(got);
	(void)sc(6, u1, (uint32_t)got, (uint32_t)&gl, 0, 0, 0);
	SAME("sendto", sc(11, u2, (uint32_t)"udp!", 4, 0, (uint32_t)got, 16));
	gl = sizeof(from);
	SAME("recvfrom", sc(12, u1, (uint32_t)b, 8, 0, (uint32_t)from, (uint32_t)&gl));
	SAME("recvfrom family", from[0] | from[1] << 8);
	// Linux refuses an unconnected one with ENOTCONN.
	OWN("shutdown unconnected UDP", sc(13, u1, 2, 0, 0, 0, 0));
	(void)L1(NR_close, u1);

	// A local pair: a descriptor passed by sendmsg, credentials dropped.
	int sv[2];
	SAME("socketpair local", sc(8, 1, 1, 0, (uint32_t)sv, 0, 0));
	SAME("setsockopt TCP on local", sc(14, sv[0], 6, 1, (uint32_t)&(int){1}, 4, 0));
	int pfd[2];
	(void)L2(NR_pipe2, pfd, 0);
	(void)L3(NR_write, pfd[1], "via", 3);
	struct { uint32_t len; int32_t level, type; int32_t fd; } cm = {16, 1, 1, pfd[0]};
	uint32_t iov[2] = {(uint32_t)"msg", 3};
	uint32_t mh[7] = {0, 0, (uint32_t)iov, 1, (uint32_t)&cm, sizeof(cm), 0};
	SAME("sendmsg with rights", sc(16, sv[0], (uint32_t)mh, 0, 0, 0, 0));
	char rb[8] = {0};
	struct { uint32_t len; int32_t level, type; int32_t fd; } rc = {0, 0, 0, -1};
	uint32_t riov[2] = {(uint32_t)rb, sizeof(rb)};
	uint32_t rmh[7] = {0, 0, (uint32_t)riov, 1, (uint32_t)&rc, sizeof(rc), 0};
	SAME("recvmsg", sc(17, sv[1], (uint32_t)rmh, 0, 0, 0, 0));
	SAME("recvmsg control length", (int32_t)rmh[5]);
	SAME("recvmsg control level and type", rc.level * 10 + rc.type);
	char vb[4] = {0};
	SAME("passed descriptor reads", L3(NR_read, rc.fd, vb, 3));
	struct { uint32_t len; int32_t level, type; int32_t pid, uid, gid; } cr = {24, 1, 2, 0, 0, 0};
	uint32_t mh2[7] = {0, 0, (uint32_t)iov, 1, (uint32_t)&cr, sizeof(cr), 0};
	if (pid1) {
		OWN("sendmsg with credentials", sc(16, sv[0], (uint32_t)mh2, 0, 0, 0, 0));
		rmh[5] = sizeof(rc);
		OWN("recvmsg after credentials", sc(17, sv[1], (uint32_t)rmh, 0, 0, 0, 0));
		OWN("no control data", (int32_t)rmh[5]);
		OWN("sendto flag 0x8000", sc(11, u2, (uint32_t)"x", 1, 0x8000, (uint32_t)got, 16));
		OWN("send flag 0x8000 passes", sc(9, sv[0], (uint32_t)"x", 1, 0x8000, 0, 0));
		OWN("setsockopt UDP level", sc(14, u2, 17, 1, (uint32_t)&(int){1}, 4, 0));
		OWN("socket routing raw", sc(1, 16, 3, 0, 0, 0, 0));
		const int s6 = sc(1, 10, 2, 0, 0, 0, 0);
		OWN("socket inet6", s6 >= 0);
		uint8_t fe80[24] = {10, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0x80};
		fe80[23] = 1;
		OWN("bind fe80::1 in 24 bytes", sc(2, s6, (uint32_t)fe80, 24, 0, 0, 0));
		uint8_t lo6[24] = {10, 0};
		lo6[23] = 1;
		OWN("bind ::1 in 24 bytes", sc(2, s6, (uint32_t)lo6, 24, 0, 0, 0));
		(void)L1(NR_close, s6);
	}
	(void)L1(NR_close, u2);
	(void)L1(NR_close, sv[0]);
	(void)L1(NR_close, sv[1]);
}


// ioctl translation on the console, a socket and sound commands.
static void
ioctl_cases(void)
{
	if (!pid1)
		return;
	uint32_t t[9], saved[9];
	OWN("TCGETS on the console", L3(NR_ioctl, 1, 0x5401, saved));
	memcpy(t, saved, sizeof(t));
	t[2] = (t[2] & ~0x103Fu) | 0x30 | 0xF;	// 8 bits, 38400
	OWN("TCSETS 8 bits 38400", L3(NR_ioctl, 1, 0x5402, t));
	memset(t, 0, sizeof(t));
	(void)L3(NR_ioctl, 1, 0x5401, t);
	OWNX("control size and speed", t[2] & 0x103F);
	t[2] = (t[2] & ~0x103Fu) | 0x20 | 0x1002;	// 7 bits, 115200
	(void)L3(NR_ioctl, 1, 0x5402, t);
	memset(t, 0, sizeof(t));
	(void)L3(NR_ioctl, 1, 0x5401, t);
	OWNX("7 bits 115200", t[2] & 0x103F);
	uint16_t tio[9];
	OWN("TCGETA", L3(NR_ioctl, 1, 0x5405, tio));
	OWNX("TCGETA control", tio[2] & 0x103F);
	OWN("TCSETS back", L3(NR_ioctl, 1, 0x5402, saved));
	OWN("TCFLSH 3", L3(NR_ioctl, 1, 0x540B, 3));
	// What is written waits in the terminal: drained before the flush.
	(void)L3(NR_ioctl, 1, 0x5409, 1);
	OWN("TCFLSH 1", L3(NR_ioctl, 1, 0x540B, 1));
	int32_t disc = -5;
	OWN("TIOCGETD", L3(NR_ioctl, 1, 0x5424, &disc));
	OWN("line discipline", disc);
	disc = 2;
	OWN("TIOCSETD 2", L3(NR_ioctl, 1, 0x5423, &disc));
	uint8_t sub = 11;
	OWN("TIOCLINUX 11", L3(NR_ioctl, 1, 0x541C, &sub));
	sub = 2;
	OWN("TIOCLINUX 2", L3(NR_ioctl, 1, 0x541C, &sub));
	uint16_t ws[4];
	OWN("TIOCGWINSZ", L3(NR_ioctl, 1, 0x5413, ws));
	OWN("group 0x99", L3(NR_ioctl, 1, 0x9901, 0));
	OWN("group 0x72", L3(NR_ioctl, 1, 0x7201, 0));
	OWN("ioctl on a closed descriptor", L3(NR_ioctl, 77, 0x5401, t));
	int32_t v = 0x4;
	OWN("OSS set format 0x4", L3(NR_ioctl, 1, 0xC0045005, &v));
	v = 0x0004000B;
	OWN("OSS set fragment without a sound device", L3(NR_ioctl, 1, 0xC004500A, &v));
	v = 0x3;
	OWN("OSS set fragment 3", L3(NR_ioctl, 1, 0xC004500A, &v));
	OWN("OSS mixer version on the console", L3(NR_ioctl, 1, 0x80044D76, &v));
	OWNX("OSS mixer version", v);
	OWN("SG get time-out", L3(NR_ioctl, 1, 0x2202, 0));

	// The root disk's partition through a raw node made here.
	OWN("mknod rwd0e", L3(NR_mknod, "t/rwd0e", 0x2000 | 0600, (16 << 8) | 4));
	const int dk = L3(NR_open, "t/rwd0e", 0, 0);
	uint32_t dv = 0;
	OWN("BLKGETSIZE", L3(NR_ioctl, dk, 0x1260, &dv));
	OWN("partition sectors", (int32_t)dv);
	OWN("BLKSSZGET", L3(NR_ioctl, dk, 0x1267, &dv));
	OWN("sector size", (int32_t)dv);
	uint32_t geo[3] = {0, 0, 0};
	OWN("HDIO_GETGEO_BIG_RAW", L3(NR_ioctl, dk, 0x0331, geo));
	OWN("partition start", (int32_t)geo[2]);
	OWN("HDIO 0x0302", L3(NR_ioctl, dk, 0x0302, 0));
	static uint16_t ident[256];
	OWN("HDIO_GET_IDENTITY", L3(NR_ioctl, dk, 0x030D, ident));
	OWN("identify has a model", ident[27] != 0 && ident[27] != 0x2020);
	OWN("BLK 0x1261", L3(NR_ioctl, dk, 0x1261, 0));
	(void)L1(NR_close, dk);

	// The CD-ROM drive's disc through a raw node.
	OWN("mknod rcd0c", L3(NR_mknod, "t/rcd0c", 0x2000 | 0600, (26 << 8) | 2));
	const int cd = L3(NR_open, "t/rcd0c", 0x800, 0);
	uint8_t th[2] = {0, 0};
	OWN("CDROMREADTOCHDR", L3(NR_ioctl, cd, 0x5305, th));
	OWN("first and last track", th[0] * 100 + th[1]);
	uint8_t te[12];
	memset(te, 0, sizeof(te));
	te[0] = 1, te[2] = 1;
	OWN("CDROMREADTOCENTRY 1 block", L3(NR_ioctl, cd, 0x5306, te));
	OWNX("entry address type and control", te[1]);
	OWN("entry block", (int32_t)rd32(te + 4));
	memset(te, 0, sizeof(te));
	te[0] = 1, te[2] = 2;
	OWN("CDROMREADTOCENTRY 1 msf", L3(NR_ioctl, cd, 0x5306, te));
	OWN("entry msf", te[4] * 10000 + te[5] * 100 + te[6]);
	memset(te, 0, sizeof(te));
	te[0] = 0xAA, te[2] = 1;
	(void)L3(NR_ioctl, cd, 0x5306, te);
	OWN("lead-out block", (int32_t)rd32(te + 4));
	te[0] = 1, te[2] = 3;
	OWN("CDROMREADTOCENTRY format 3", L3(NR_ioctl, cd, 0x5306, te));
	uint8_t ms[8] = {0, 0, 0, 0, 9, 1, 0, 0};
	OWN("CDROMMULTISESSION", L3(NR_ioctl, cd, 0x5310, ms));
	OWN("multisession address and XA", (int32_t)rd32(ms) * 10 + ms[4]);
	OWN("CDROM 0x5320", L3(NR_ioctl, cd, 0x5320, 0));
	OWN("CDROM 0x5322", L3(NR_ioctl, cd, 0x5322, 0));
	OWN("CDROM 0x53ff", L3(NR_ioctl, cd, 0x53FF, 0));
	// INQUIRY through the SCSI-generic command.
	static uint8_t inq[36];
	uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
	uint32_t sg[16];
	memset(sg, 0, sizeof(sg));
	sg[0] = 'S';
	sg[1] = (uint32_t)-3;
	sg[2] = 6 | 32 << 8;
	sg[3] = sizeof(inq);
	sg[4] = (uint32_t)inq;
	sg[5] = (uint32_t)cdb;
	sg[7] = 5000;
	OWN("SG_IO INQUIRY", L3(NR_ioctl, cd, 0x2285, sg));
	OWN("SG_IO status", ((uint8_t *)sg)[44]);
	OWN("SG_IO vendor", inq[8] == 'Z' && inq[9] == 'R' && inq[10] == 'V' && inq[11] == 'X');
	sg[1] = (uint32_t)-1;
	OWN("SG_IO without data", L3(NR_ioctl, cd, 0x2285, sg));
	(void)L1(NR_close, cd);

	const int s = sc(1, 2, 2, 0, 0, 0, 0);
	uint8_t ifr[32];
	memset(ifr, 0, sizeof(ifr));
	memcpy(ifr, "lo0", 4);
	OWN("SIOCGIFFLAGS lo0", L3(NR_ioctl, s, 0x8913, ifr));
	OWN("lo0 is up", ifr[16] & 1);
	uint32_t ic[2] = {0, 0};
	OWN("SIOCGIFCONF without a buffer", L3(NR_ioctl, s, 0x8912, ic));
	OWN("SIOCGIFCONF length", (int32_t)ic[0]);
	uint8_t conf[64];
	ic[0] = sizeof(conf), ic[1] = (uint32_t)conf;
	OWN("SIOCGIFCONF", L3(NR_ioctl, s, 0x8912, ic));
	OWN("first entry lo0 127.0.0.1", conf[0] == 'l' && conf[16] == 2 && conf[20] == 127);
	memset(ifr, 0, sizeof(ifr));
	ifr[16] = 1;
	OWN("SIOCGIFNAME 1", L3(NR_ioctl, s, 0x8910, ifr));
	memset(ifr, 0, sizeof(ifr));
	ifr[16] = 200;
	OWN("SIOCGIFNAME 200", L3(NR_ioctl, s, 0x8910, ifr));
	memset(ifr, 0, sizeof(ifr));
	memcpy(ifr, "eth7", 5);
	OWN("SIOCGIFHWADDR eth7", L3(NR_ioctl, s, 0x8927, ifr));
	memcpy(ifr, "nosuch0", 8);
	OWN("SIOCGIFHWADDR nosuch0", L3(NR_ioctl, s, 0x8927, ifr));
	OWN("socket ioctl 0x89ff", L3(NR_ioctl, s, 0x89FF, ifr));
	(void)L1(NR_close, s);
}

// The calls of a traced run (the native first program, started again as
// "init trace", traces itself and executes this program as "traced"):
// socketcall argument blocks, an address, control messages both ways, a
// received header and a __sysctl name leave their records.
static void
traced_calls(void)
{
	const int u = sc(1, 2, 2, 0, 0, 0, 0);
	static const uint8_t sin[16] = {2, 0, 0, 0, 127, 0, 0, 1};
	(void)sc(2, u, (uint32_t)sin, 16, 0, 0, 0);
	int sv[2];
	(void)sc(8, 1, 1, 0, (uint32_t)sv, 0, 0);
	struct { uint32_t len; int32_t level, type; int32_t fd; } cm = {16, 1, 1, u}, rc;
	uint32_t iov[2] = {(uint32_t)"msg", 3};
	uint32_t mh[7] = {0, 0, (uint32_t)iov, 1, (uint32_t)&cm, sizeof(cm), 0};
	(void)sc(16, sv[0], (uint32_t)mh, 0, 0, 0, 0);
	char b[8];
	uint32_t riov[2] = {(uint32_t)b, sizeof(b)};
	// Room for the header alone: the rights message is cut, so the
	// returned flags carry the control-truncated bit.
	uint32_t rh[7] = {0, 0, (uint32_t)riov, 1, (uint32_t)&rc, 12, 0};
	(void)sc(17, sv[1], (uint32_t)rh, 0, 0, 0, 0);
	int name[2] = {1, 1};
	char old[16];
	uint32_t oldlen = sizeof(old);
	(void)sysctl_case(2, name, old, &oldlen);
}

static int
trace_id_is(const char *body, const char *id)
{
	int i = 0;
	while (id[i] != '\0' && body[i] == id[i])
		i++;
	return id[i] == '\0' && body[i] == '\0';
}

// The traced run's records, read back from its trace file (the file's
// writer may still be busy when the child is reaped: it is read again
// until the last record is there).
static void
trace_cases(void)
{
	static const char file[] = "/w/ktr";
	(void)L1(NR_close, L3(NR_open, file, 0x41, 0644));
	const int child = L0(NR_fork);
	if (child == 0) {
		static const char *const argv[] = {"init", "trace", 0};
		(void)L3(NR_execve, "/sbin/init", argv, argv);
		(void)L1(NR_exit, 1);
	}
	int status = -1;
	(void)L4(NR_wait4, child, &status, 0, 0);
	OWNX("traced run status", status);
	static const char *const ids[] = {"socket", "bind", "socketpair", "sendmsg", "recvmsg",
	    "linux sockaddr", "new sockaddr", "msgcontrol", "msghdr"};
	enum { NIDS = sizeof(ids) / sizeof(ids[0]) };
	static char t[16384];
	int counts[NIDS], mib = 0, native_sa = 0, native_flags = -1;
	for (int tries = 0; tries < 200; tries++) {
		const int fd = L3(NR_open, file, 0, 0);
		const int n = L3(NR_read, fd, t, sizeof(t));
		(void)L1(NR_close, fd);
		memset(counts, 0, sizeof(counts));
		mib = native_sa = 0;
		for (int off = 0; n > 0 && off + 48 <= n;) {
			int32_t len;
			int16_t type;
			memcpy(&len, t + off, 4);
			memcpy(&type, t + off + 4, 2);
			const char *body = t + off + 48;
			if (len < 0 || off + 48 + len > n)
				break;
			if (type == 8 && len >= 20)
				for (int i = 0; i < NIDS; i++)
					if (trace_id_is(body, ids[i])) {
						counts[i]++;
						if (i == 6 && len >= 22)
							native_sa = body[20] == 16 && body[21] == 2;
						if (i == 8 && len == 48)
							memcpy(&native_flags, body + 20 + 24, 4);
					}
			if (type == 14 && len == 8) {
				int32_t w[2];
				memcpy(w, body, 8);
				mib += w[0] == 1 && w[1] == 1;
			}
			off += 48 + len;
		}
		if (mib != 0)
			break;
		const int32_t ms[2] = {0, 10000000};
		(void)L2(NR_nanosleep, ms, 0);
	}
	char line_name[40];
	for (int i = 0; i < NIDS; i++) {
		memset(line_name, 0, sizeof(line_name));
		memcpy(line_name, "trace ", 6);
		for (int j = 0; ids[i][j] != '\0'; j++)
			line_name[6 + j] = ids[i][j];
		OWN(line_name, counts[i]);
	}
	OWN("trace new sockaddr is native IPv4", native_sa);
	OWNX("trace msghdr flags are native", native_flags);
	OWN("trace __sysctl name", mib);
}

int
main(uint32_t *sp0)
{
	if (sp0[0] >= 1 && streq(((const char *const *)(sp0 + 1))[0], "traced")) {
		traced_calls();
		return 0;
	}
	const int pid = L0(NR_getpid);
	pid1 = pid == 1;
	// On the board the first program has mounted a tmpfs at /w.
	if (pid == 1)
		(void)L1(NR_chdir, "/w");
	put("= hello through swi 0x900004\n");
	SAME("gettid is getpid", L0(NR_gettid) == pid);

	static char uts[6 * 65];
	SAME("uname", L1(NR_uname, uts));
	put("= sysname ");
	put(uts);
	put("\n= release ");
	put(uts + 2 * 65);
	put("\n");

	make_tree();
	stat_case("t/a", 1);
	stat_case("t/l", 1);
	stat_case("t/l", 0);
	stat_case("t/d", 1);
	stat_case("t/none", 1);
	list_dir("t", 0);
	list_dir("t", 1);
	if (pid1) {
		const int byreaddir = count_dir("t", 1);
		OWN("readdir lists what getdents lists", byreaddir > 2 && byreaddir == count_dir("t", 0));
	}

	// Error numbers as Linux numbers them.
	SAME("open missing", L3(NR_open, "t/none", 0, 0));
	SAME("open loop", L3(NR_open, "t/loop", 0, 0));
	int pfd[2];
	SAME("pipe2 0x1", L2(NR_pipe2, pfd, 0x1));
	SAME("pipe2 nonblock", L2(NR_pipe2, pfd, 0x800));
	char c;
	SAME("read empty nonblocking pipe", L3(NR_read, pfd[0], &c, 1));
	// Only a directory is read by the directory calls: a pipe is none.
	char dbuf[64];
	SAME("getdents on a pipe", L3(NR_getdents, pfd[0], dbuf, sizeof(dbuf)));
	SAME("getdents64 on a pipe", L3(NR_getdents64, pfd[0], dbuf, sizeof(dbuf)));
	SAME("unlink a directory", L1(NR_unlink, "t/d"));
	int fd = L3(NR_open, "t/a", 0x2 | 0x400 | 0x800, 0);
	SAMEX("get-flags of rdwr|append|nonblock", L3(NR_fcntl, fd, 3, 0) & ~0x20000);
	OWN("get-flags exactly", L3(NR_fcntl, fd, 3, 0));
	(void)L1(NR_close, fd);
	SAME("unimplemented row 17", L0(17));
	uint32_t sfs[16];
	const int sr = L2(NR_statfs, ".", sfs);
	OWN("statfs of a tmpfs", sr);
	OWN("statfs magic is tmpfs's", sr == 0 && sfs[0] == 0x01021994);

	signal_cases(pid);
	fault_cases();
	process_cases();
	thread_cases();
	more_cases();
	socket_cases();
	ioctl_cases();

	// The break: grows, is usable, shrinks.
	const uint32_t b0 = (uint32_t)L1(NR_brk, 0);
	const uint32_t b1 = (uint32_t)L1(NR_brk, b0 + 8192);
	SAME("brk grows", b1 >= b0 + 8192);
	*(volatile char *)(b0 + 100) = 7;
	SAME("brk memory usable", *(volatile char *)(b0 + 100) == 7);
	SAME("brk shrinks", (uint32_t)L1(NR_brk, b0) == b0);

	// The ARM-private calls and the emulated release's own answers.
	SAME("cacheflush", LSYS(0x9F0002, 0, 0, 0, 0, 0, 0));
	OWN("swi 0x9f0000", LSYS(0x9F0000, 0, 0, 0, 0, 0, 0));
	int name[13] = {1, 1};
	char old[64];
	uint32_t oldlen = sizeof(old);
	OWN("sysctl length 0", sysctl_case(0, name, old, &oldlen));
	OWN("sysctl length 13", sysctl_case(13, name, old, &oldlen));
	// Just inside both bounds the walk answers: the name exists nowhere.
	int absent[12] = {0x7777};
	OWN("sysctl length 1 absent", sysctl_case(1, absent, old, &oldlen));
	OWN("sysctl length 12 absent", sysctl_case(12, absent, old, &oldlen));
	oldlen = 3;
	OWN("sysctl short kern.ostype", sysctl_case(2, name, old, &oldlen));
	oldlen = sizeof(old);
	memset(old, 0, sizeof(old));
	OWN("sysctl kern.ostype", sysctl_case(2, name, old, &oldlen));
	OWN("sysctl kern.ostype is Linux", streq(old, "Linux"));
	OWN("sysctl kern.ostype length", (int32_t)oldlen);
	// Each record the call reads, unreadable in turn.
	OWN("sysctl record unreadable", L1(NR_sysctl, 0xC0000000u));
	OWN("sysctl names unreadable", sysctl_case(2, (int *)0xC0000000u, old, &oldlen));
	OWN("sysctl length word unreadable", sysctl_case(2, name, old, (uint32_t *)0xC0000000u));
	if (pid1) {
		trace_cases();
		fuzz_cases();
	}

	// The probe, on the board only (init is pid 1; qemu-arm would hand
	// these files to the host).
	if (pid == 1) {
		static const char *const argv[] = {0};
		OWN("exec GNU note word 2", L3(NR_execve, "/bin/word2", argv, argv));
		OWN("exec no mark no interpreter", L3(NR_execve, "/bin/nonote", argv, argv));
	}
	put("= done\n");
	flush();
	if (pid == 1) {
		static const char *const argv[] = {0};
		(void)L3(NR_execve, "/bin/interp1", argv, argv);
	}
	(void)L1(NR_exit_group, 0);
	return 0;
}
