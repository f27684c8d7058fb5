// A first program that runs a table of wiring sequences on the booted
// board and reports one line per call, then halts: mlock and munlock of
// zero, one-byte, page-crossing and wrapping lengths, around mmap, mremap
// growth and shrink, madvise and fork, then munlockall (through the
// indirect call) and mlockall for current and future mappings.
//
// After every call the line gives the number of pages wired in this
// process's pmap. mlock refuses with EAGAIN a range that would take the
// process's wired bytes past its locked-memory limit, and it checks the
// limit before it looks the range up; so with a known limit, the smallest
// length that mlock of an unmapped address refuses with EAGAIN (and not
// ENOMEM) tells the wired count, and the probe wires nothing.
#include "lib.h"
#include "mmap_calls.h"

SYSCALL3(u_syscall, 0)
SYSCALL3(u_open, 5)
SYSCALL3(u_ioctl, 54)
SYSCALL3(u_dup2, 90)
SYSCALL3(u_getrlimit, 194)
SYSCALL3(u_setrlimit, 195)
SYSCALL3(u_reboot, 208)

uint32_t sys_err;
uint32_t m_mlock(uint32_t addr, uint32_t len);
uint32_t m_munlock(uint32_t addr, uint32_t len);
uint32_t m_mlockall(uint32_t flags);
uint32_t m_madvise(uint32_t addr, uint32_t len, uint32_t advice);
uint32_t m_mincore(uint32_t addr, uint32_t len, void *vec);
uint32_t m_mremap(uint32_t oldp, uint32_t oldsize, uint32_t newp, uint32_t newsize,
    uint32_t flags);
int pr_fork(void);
int pr_wait4(int pid, int *status, int options, void *rusage);

enum { O_RDWR = 2, RB_HALT = 8, RLIMIT_MEMLOCK = 6, SYS_munlockall = 243 };
enum { EAGAIN = 35, ENOMEM = 12 };
#define TIOCDRAIN 0x2000745eu
#define PG 4096u
#define RW 3
#define PRIVATE 0x2
#define FIXED 0x10
#define WIRED 0x800
#define ANON 0x1000
#define NOFD 0xffffffffu
#define MCL_CURRENT 1
#define MCL_FUTURE 2
#define MADV_RANDOM 1
#define MADV_WILLNEED 3
#define MADV_DONTNEED 4
#define MADV_FREE 6

// The mappings the table works on, at fixed addresses.
#define A 0x40000000u		// 8 pages, every page stored to
#define L 0x40100000u		// 512 pages, never touched (no amap yet)
#define E 0x44000000u		// 2 pages, stored to
#define B 0x48000000u		// a one-byte wired mapping
#define C 0x50000000u		// 4 pages, stored to, then resized and moved
#define D 0x58000000u		// where C moves
#define PROBE 0x90000000u	// never mapped
#define N 1u			// the address the last unfixed mmap returned
#define NONE 0u

// The probe's limit: above what mlockall wires here, and far enough below
// the system's wired-page ceiling (a third of the board's 128 MiB, less
// what the kernel has wired) that the process's limit is what refuses.
#define PROBE_PAGES 2048u

enum op {
	MLOCK, MUNLOCK, MADVISE, MMAP, MUNMAP, MREMAP, FORK, MUNLOCKALL, MLOCKALL,
	STORE, MOVED, ALL,
};

struct step {
	const char *name;
	enum op op;
	uint32_t base, off, len;
	uint32_t arg;		// advice, mmap flags, mlockall flags, mremap new size
	uint32_t base2;		// mremap: the new address (fixed), 0 for none
};

static const struct step steps[] = {
	// Zero lengths: nothing is wired, nothing is split off empty.
	{"mlock 0 bytes inside a mapping", MLOCK, A, 2 * PG, 0, 0, 0},
	{"munlock 0 bytes inside a mapping", MUNLOCK, A, 2 * PG, 0, 0, 0},
	{"mlock 0 bytes at a mapping's start", MLOCK, A, 0, 0, 0, 0},
	{"mlock 0 bytes inside an untouched large mapping", MLOCK, L, 256 * PG, 0, 0, 0},
	{"mlock 0 bytes unmapped", MLOCK, PROBE, 0, 0, 0, 0},
	// One byte and a page boundary.
	{"mlock 1 byte", MLOCK, A, 3 * PG + 5, 1, 0, 0},
	{"munlock 1 byte", MUNLOCK, A, 3 * PG + 5, 1, 0, 0},
	{"mlock 2 bytes across a page boundary", MLOCK, A, 4 * PG - 1, 2, 0, 0},
	{"munlock 2 bytes across a page boundary", MUNLOCK, A, 4 * PG - 1, 2, 0, 0},
	{"munlock of pages not wired", MUNLOCK, A, 0, PG, 0, 0},
	// Lengths whose end passes the top of the address space.
	{"mlock length 0xffffffff", MLOCK, A, 0, 0xffffffffu, 0, 0},
	{"mlock length rounding past the top", MLOCK, A, 1, 0xfffff001u, 0, 0},
	{"mlock 2 pages from the last page", MLOCK, NONE, 0xfffff000u, 2 * PG, 0, 0},
	{"munlock length 0xffffffff", MUNLOCK, A, 0, 0xffffffffu, 0, 0},
	{"madvise length 0xffffffff", MADVISE, A, 0, 0xffffffffu, MADV_RANDOM, 0},
	// Twice wired, once unwired.
	{"mlock 8 pages", MLOCK, A, 0, 8 * PG, 0, 0},
	{"mlock 8 pages again", MLOCK, A, 0, 8 * PG, 0, 0},
	{"munlock 8 pages once", MUNLOCK, A, 0, 8 * PG, 0, 0},
	// Around mmap.
	{"mlock 2 pages", MLOCK, A, 2 * PG, 2 * PG, 0, 0},
	{"mmap 0 bytes fixed and wired", MMAP, A, 6 * PG, 0, FIXED | WIRED, 0},
	{"mmap 1 page fixed over a wired page", MMAP, A, 2 * PG, PG, FIXED, 0},
	{"mmap 1 byte fixed and wired", MMAP, B, 0, 1, FIXED | WIRED, 0},
	{"munmap the wired byte", MUNMAP, B, 0, 1, 0, 0},
	{"munlock the page left wired", MUNLOCK, A, 3 * PG, PG, 0, 0},
	{"store to the new page", STORE, A, 2 * PG, PG, 0, 0},
	// mremap of a wired mapping.
	{"mlock 4 pages to be resized", MLOCK, C, 0, 4 * PG, 0, 0},
	{"mremap growing in place to 8 pages", MREMAP, C, 0, 4 * PG, 8 * PG, 0},
	{"mlock 0 bytes at the old end", MLOCK, C, 4 * PG, 0, 0, 0},
	{"mremap shrinking to 2 pages", MREMAP, C, 0, 8 * PG, 2 * PG, 0},
	{"mremap 4097 bytes to 1 byte", MREMAP, C, 0, PG + 1, 1, 0},
	{"mremap to 0 bytes", MREMAP, C, 0, PG, 0, 0},
	{"mremap moving to a fixed address", MREMAP, C, 0, PG, PG, D},
	{"munlock of the moved page", MUNLOCK, D, 0, PG, 0, 0},
	{"the moved page holds its store", MOVED, D, 0, 0, C, 0},
	{"munmap the moved page", MUNMAP, D, 0, PG, 0, 0},
	// madvise over wired pages.
	{"mlock 8 pages for advice", MLOCK, A, 0, 8 * PG, 0, 0},
	{"madvise 0 bytes random", MADVISE, A, 2 * PG, 0, MADV_RANDOM, 0},
	{"madvise 0 bytes will need", MADVISE, A, 2 * PG, 0, MADV_WILLNEED, 0},
	{"madvise 0 bytes do not need", MADVISE, A, 2 * PG, 0, MADV_DONTNEED, 0},
	{"madvise 1 page random", MADVISE, A, 2 * PG, PG, MADV_RANDOM, 0},
	{"madvise 2 bytes across a page boundary do not need", MADVISE, A, 3 * PG - 1, 2,
	    MADV_DONTNEED, 0},
	{"madvise free of wired pages", MADVISE, A, 3 * PG - 1, 2, MADV_FREE, 0},
	{"madvise free 0 bytes of pages not wired", MADVISE, E, PG, 0, MADV_FREE, 0},
	{"munlock 8 pages after advice", MUNLOCK, A, 0, 8 * PG, 0, 0},
	// munlockall after an empty wiring whose entry was then unmapped.
	{"mlock 0 bytes inside another mapping", MLOCK, E, PG, 0, 0, 0},
	{"munmap from there", MUNMAP, E, PG, PG, 0, 0},
	{"mlock 2 pages before munlockall", MLOCK, A, PG, 2 * PG, 0, 0},
	{"munlockall through the indirect call", MUNLOCKALL, NONE, 0, 0, 0, 0},
	// fork with wired pages and an empty wiring.
	{"mlock 0 bytes before fork", MLOCK, A, 2 * PG, 0, 0, 0},
	{"mlock 3 pages before fork", MLOCK, A, 0, 3 * PG, 0, 0},
	{"fork", FORK, NONE, 0, 0, 0, 0},
	{"munlock 3 pages after fork", MUNLOCK, A, 0, 3 * PG, 0, 0},
	// Everything, now and later.
	{"mlockall with no flag", MLOCKALL, NONE, 0, 0, 0, 0},
	{"mlockall with an unknown flag", MLOCKALL, NONE, 0, 0, 4, 0},
	{"mlockall current and future", MLOCKALL, NONE, 0, 0, MCL_CURRENT | MCL_FUTURE, 0},
	{"mmap 2 pages", MMAP, NONE, 0, 2 * PG, 0, 0},
	{"mlock 0 bytes inside the new mapping", MLOCK, N, PG, 0, 0, 0},
	{"mremap shrinking the new mapping to 1 page", MREMAP, N, 0, 2 * PG, PG, 0},
	{"mlock 0 bytes with everything wired", MLOCK, A, 5 * PG, 0, 0, 0},
	{"fork with everything wired", FORK, NONE, 0, 0, 0, 0},
	{"munlockall after mlockall", MUNLOCKALL, NONE, 0, 0, 0, 0},
	{"mmap 1 page after munlockall", MMAP, NONE, 0, PG, 0, 0},
	{"munmap it", MUNMAP, N, 0, PG, 0, 0},
	{"all stores intact", ALL, NONE, 0, 0, 0, 0},
};

static uint32_t last_mapped;

static size_t
strlen(const char *s)
{
	size_t n = 0;
	while (s[n] != 0)
		n++;
	return n;
}

static uint32_t
addr_of(uint32_t base, uint32_t off)
{
	return (base == N ? last_mapped : base) + off;
}

static int
result(void)
{
	return sys_err ? -1 : 0;
}

// 0, or the error number of the last call.
static int
err_of(uint32_t r)
{
	return sys_err ? (int)r : 0;
}

static int probe_broken;

// Pages wired in this process's pmap, or -1 when the probe itself fails.
static int
wired_pages(void)
{
	uint32_t old[4];
	if (u_getrlimit(RLIMIT_MEMLOCK, (uint32_t)old, 0) != 0)
		return -1;
	const uint32_t lim[4] = {PROBE_PAGES * PG, 0, old[2], old[3]};
	if (u_setrlimit(RLIMIT_MEMLOCK, (uint32_t)lim, 0) != 0)
		return -1;
	// The smallest k refused with EAGAIN: wired + k > limit >= wired + k - 1.
	uint32_t lo = 1, hi = PROBE_PAGES + 1;
	while (lo < hi) {
		const uint32_t mid = lo + (hi - lo) / 2;
		const uint32_t r = m_mlock(PROBE, mid * PG);
		if (!sys_err || (r != EAGAIN && r != ENOMEM)) {
			probe_broken = 1;
			break;
		}
		if (r == EAGAIN)
			hi = mid;
		else
			lo = mid + 1;
	}
	u_setrlimit(RLIMIT_MEMLOCK, (uint32_t)old, 0);
	return probe_broken ? -1 : (int)(PROBE_PAGES + 1 - lo);
}

static void
store(uint32_t va, uint32_t npages)
{
	for (uint32_t i = 0; i < npages; i++)
		*(volatile uint32_t *)(va + i * PG) = va + i * PG;
}

// The pages of A and E hold their own addresses (A's third page was
// replaced and stored to again).
static uint32_t
bad_stores(void)
{
	uint32_t bad = 0;
	for (uint32_t i = 0; i < 8; i++)
		bad += *(volatile uint32_t *)(A + i * PG) != A + i * PG;
	bad += *(volatile uint32_t *)E != E;
	return bad;
}

// One line: the call's answer, then the pages wired, counted from what
// mlockall wired while it is in force.
static void
report(const char *name, const char *what, int v, int wired, int wired_all)
{
	out_str("wire: ");
	out_str(name);
	out_str(": ");
	if (v < 0) {
		out_str("error ");
		out_dec(-v);
	} else {
		out_str(what);
		if (what[0] == 0 || what[strlen(what) - 1] == ' ')
			out_dec(v);
	}
	if (wired < 0)
		out_str(" wired ?");
	else if (wired_all >= 0) {
		out_str(" wired all");
		if (wired != wired_all) {
			out_str(wired > wired_all ? "+" : "");
			out_dec(wired - wired_all);
		}
	} else {
		out_str(" wired ");
		out_dec(wired);
	}
	out_nl();
	out_flush();
}

// The child of a fork reports through its exit status: 0 when its stores
// are intact and nothing is wired in its own pmap.
static int
fork_step(void)
{
	const int pid = pr_fork();
	if (pid == 0) {
		const int w = wired_pages();
		sys_exit(bad_stores() != 0 ? 1 : w != 0 ? 2 : 0);
	}
	if (pid < 0)
		return pid;
	int status = -1;
	if (pr_wait4(pid, &status, 0, 0) != pid)
		return -1000;
	return status;
}

static void
run(const struct step *s, int *wired_all)
{
	const uint32_t va = addr_of(s->base, s->off);
	const char *what = "";
	int v = 0;
	uint32_t r;
	switch (s->op) {
	case MLOCK:
		v = -err_of(m_mlock(va, s->len));
		break;
	case MUNLOCK:
		v = -err_of(m_munlock(va, s->len));
		break;
	case MADVISE:
		v = -err_of(m_madvise(va, s->len, s->arg));
		break;
	case MMAP:
		r = m_mmap(s->base == NONE ? 0 : va, s->len, RW, ANON | PRIVATE | s->arg, NOFD,
		    0, 0, 0);
		if (sys_err) {
			v = -(int)r;
			break;
		}
		if (s->base == NONE)
			last_mapped = r;
		what = r == (s->base == NONE ? last_mapped : va) ? "mapped" : "elsewhere";
		break;
	case MUNMAP:
		v = -err_of(m_munmap(va, s->len));
		break;
	case MREMAP:
		r = m_mremap(va, s->len, s->base2, s->arg, s->base2 != 0 ? FIXED : 0);
		if (sys_err) {
			v = -(int)r;
			break;
		}
		what = r == va ? "in place" : r == s->base2 ? "moved" : "elsewhere";
		break;
	case FORK:
		what = "child status ";
		v = fork_step();
		break;
	case MUNLOCKALL:
		v = u_syscall(SYS_munlockall, 0, 0);
		*wired_all = -1;
		break;
	case MLOCKALL:
		v = -err_of(m_mlockall(s->arg));
		break;
	case STORE:
		store(va, s->len / PG);
		break;
	case MOVED:
		what = *(volatile uint32_t *)va == s->arg ? "yes" : "no";
		break;
	case ALL:
		what = "bad ";
		v = (int)bad_stores();
		break;
	}
	const int w = wired_pages();
	if (s->op == MLOCKALL && v == 0) {
		*wired_all = w;
		out_str("wire: mlockall wired ");
		out_dec(w);
		out_nl();
	}
	report(s->name, what, v, w, *wired_all);
}

int
main(void)
{
	if (u_open((uint32_t)"/dev/console", O_RDWR, 0) == 0) {
		u_dup2(0, 1, 0);
		u_dup2(0, 2, 0);
	}
	uint8_t vec[1];
	(void)m_mincore(PROBE, PG, vec);
	const int probe_free = sys_err;
	m_mmap(A, 8 * PG, RW, ANON | PRIVATE | FIXED, NOFD, 0, 0, 0);
	const int a = result();
	m_mmap(L, 512 * PG, RW, ANON | PRIVATE | FIXED, NOFD, 0, 0, 0);
	const int l = result();
	m_mmap(E, 2 * PG, RW, ANON | PRIVATE | FIXED, NOFD, 0, 0, 0);
	const int e = result();
	m_mmap(C, 4 * PG, RW, ANON | PRIVATE | FIXED, NOFD, 0, 0, 0);
	if (!probe_free || a != 0 || l != 0 || e != 0 || result() != 0) {
		out_str("wire: setup failed\n");
	} else {
		store(A, 8);
		store(E, 2);
		store(C, 4);
		int wired_all = -1;
		const int w0 = wired_pages();
		out_str("wire: at the start wired ");
		out_dec(w0);
		out_nl();
		for (unsigned i = 0; i < sizeof(steps) / sizeof(steps[0]); i++)
			run(&steps[i], &wired_all);
		out_str("wire: at the end wired ");
		out_dec(wired_pages());
		out_nl();
	}
	out_str("wire: halting\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0);
	u_reboot(RB_HALT, 0, 0);
	return 1;
}
