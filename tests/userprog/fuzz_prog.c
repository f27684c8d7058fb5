// The system-call fuzzer, run as the first program. Each child process
// makes a run of calls with numbers drawn from the whole table and with
// arguments of the kinds that break kernels: kernel addresses, unmapped
// addresses, buffers that cross into an unmapped page, huge and negative
// values, small descriptors and sizes. The draws come from a seed, so a
// child's calls are the same on every run; the regression table is
// replayed first. A share of the draws are ioctls with the exact request
// words of the kernel's headers (fuzz_tables.h, made at build time) on
// every device node and every socket family the image has, and
// F_SETOWN with negative owners. The parent waits for every child with a bound and says
// how it ended; a child that its own alarm cannot end is a hang.
#include "lib.h"
#include "fuzz_tables.h"

extern uint32_t fz_pid, fz_err, fz_r1;
uint32_t fz_call(uint32_t num, const uint32_t *args);
int fz_fork(void);
void fz_tramp(void);

// The run's size: the same under every build.
#ifndef FUZZ_SEEDS
#define FUZZ_SEEDS 0x5eed0001, 0x2b7e1516
#define FUZZ_CHILDREN 32
#define FUZZ_CALLS 50
#endif
// The parent's bound on a child, in 10 ms ticks: two seconds past the
// child's profiling timer (below), which ends a loop in user mode.
#ifndef FUZZ_BOUND
#define FUZZ_BOUND (100 * (4 + FUZZ_CALLS / 100))
#endif
static const uint32_t seeds[] = {FUZZ_SEEDS};
enum { CHILDREN = FUZZ_CHILDREN, CALLS = FUZZ_CALLS, NSEEDS = sizeof(seeds) / 4 };

enum {
	SYS_syscall = 0, SYS_exit = 1, SYS_write = 4, SYS_open = 5, SYS_close = 6,
	SYS_link = 9, SYS_mknod = 14, SYS_getpid = 20, SYS_ptrace = 26, SYS_kill = 37, SYS_pipe = 42,
	SYS_ioctl = 54, SYS_symlink = 57, SYS_setpgid = 82, SYS_mkfifo = 132,
	SYS_socketpair = 135, SYS_mkdir = 136, SYS_munmap = 73, SYS_mmap = 197,
	SYS___syscall = 198, SYS_undelete = 205, SYS_reboot = 208, SYS_sigprocmask = 293,
	SYS_sigsuspend = 294, SYS_sigaction = 340, SYS_kqueue = 344, SYS_pselect_50 = 373,
	SYS_pollts_50 = 374, SYS_mremap = 411, SYS_setitimer = 425, SYS_nanosleep = 430,
	SYS_sigtimedwait = 431, SYS_lwp_park = 434, SYS_pselect = 436, SYS_pollts = 437,
	SYS_wait4 = 449, SYS_mknod50 = 450, SYS_fcntl = 92, SYS_socket = 394, SYS_mount = 410,
};
enum { SIGKILL = 9, SIGSYS = 12, SIGPIPE = 13, SIGALRM = 14, SIGCONT = 19, SIGPROF = 27 };
enum { O_RDONLY = 0, O_RDWR = 2, O_NONBLOCK = 4, O_CREAT = 0x200, S_IFCHR = 0020000 };
enum { F_SETOWN = 6, INT_MIN_ = (int)0x80000000 };
enum { PAGE = 4096, WNOHANG = 1, WUNTRACED = 2, RB_HALT = 8, PT_CONTINUE = 7 };
#define TIOCDRAIN 0x2000745eu
#define TIOCGETA 0x402c7413u
#define TIOCSETA 0x802c7414u
#define TIOCSETD 0x8004741bu
#define TIOCSTART 0x2000746eu
#define TIOCCBRK 0x2000747au
#define TIOCNXCL 0x2000740eu
#define FIOSETOWN 0x8004667cu
#define TIOCSPGRP 0x80047476u
#define BIT(s) (1u << ((s) - 1))

// ---- calls ----

static int
sc(uint32_t num, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
	const uint32_t args[10] = {a, b, c, d};
	const uint32_t r = fz_call(num, args);
	return fz_err ? -(int)r : (int)r;
}

static uint32_t
map(uint32_t len, uint32_t flags)
{
	const uint32_t args[10] = {0, len, 3, flags, (uint32_t)-1, 0, 0, 0};
	const uint32_t r = fz_call(SYS_mmap, args);
	return fz_err ? 0 : r;
}

struct sigact {
	uint32_t handler;
	uint32_t mask[4];
	int flags;
};

static void
on_alarm(int sig)
{
	(void)sig;
}

static void
set_action(int sig, uint32_t handler)
{
	const struct sigact a = {handler, {0, 0, 0, 0}, 0};
	const uint32_t args[10] = {(uint32_t)sig, (uint32_t)&a, 0, (uint32_t)fz_tramp, 2};
	fz_call(SYS_sigaction, args);
}

// One-shot interval timer: which, seconds, microseconds.
static void
set_timer(int which, uint32_t sec, uint32_t usec)
{
	const uint32_t itv[8] = {0, 0, 0, 0, sec, 0, usec, 0};
	sc(SYS_setitimer, (uint32_t)which, (uint32_t)itv, 0, 0);
}

static void
say(const char *s)
{
	out_str(s);
}

static void
say_call(uint32_t num, const uint32_t *a)
{
	out_dec((int)num);
	out_str("(");
	for (int i = 0; i < 6; i++)
		out_hex(a[i]);
	out_str(")");
}

// ---- the child's world ----

// Written by the child before each call, read by the parent.
struct shared {
	uint32_t calls;
	uint32_t skipped;
	uint32_t num;
	uint32_t args[10];
};
static volatile struct shared *shared;

// Two mapped pages and an unmapped one after them: edge is the first
// unmapped byte. The first page and a half hold random words, the rest
// zeros.
static uint32_t base, edge;

// Every descriptor the child opened: its files, pipe, sockets, kqueue,
// each device node that opens and a socket of every family and type
// the kernel makes.
enum { MAXFDS = 160 };
static uint32_t fds[MAXFDS];
static uint32_t nfds;
static int cons_fd = -1;

static const char *const paths[] = {
	"/dev/fz/f", "/dev/fz/d", "/dev/fz/l", "/dev/fz/n", "/dev/fz", "/", ".", "..", "",
	"/dev/fz/f/x", "/dev/fz/d/../f", "/dev/fz/p",
	"/dev/fz/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
	"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
	"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
};
enum { NPATHS = sizeof(paths) / sizeof(paths[0]) };

static uint32_t rng;

static uint32_t
rnd(void)
{
	uint32_t x = rng;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	return rng = x;
}

static uint32_t
pick(const uint32_t *v, uint32_t n)
{
	return v[rnd() % n];
}
#define PICK(...) ({ const uint32_t v_[] = {__VA_ARGS__}; pick(v_, sizeof(v_) / 4); })

static uint32_t
gen_arg(void)
{
	const uint32_t r = rnd();
	switch (r % 16) {
	case 0:
	case 1:
		return rnd() % 16;
	case 2:
		return (uint32_t)-(int)(1 + rnd() % 8);
	case 3:
		return PICK(0x7fffffff, 0x80000000, 0xffffffff, 0xfffff000, 0x40000000, 0x7ffff000,
		            0x10000000, 0xffff, 0xfffffffe, 0x80000001);
	case 4:
		if (rnd() & 1)
			return 0xc0000000u + (rnd() & 0x3ffffffc);
		return PICK(0xc0000000, 0xc0001000, 0xffff0000, 0xf1000000, 0xfffffffc, 0xfffff000);
	case 5:
		return PICK(0, 4, 0x1000, edge, edge + 0x800, 0x100000, 0x10000000, 0xbf000000);
	case 6:
		return (rnd() & 1 ? edge : base + PAGE) - (1 + rnd() % 16);
	case 7:
	case 8:
		return base + (rnd() % (2 * PAGE) & ~(rnd() & 1 ? 3u : 0u));
	case 9:
		return (uint32_t)paths[rnd() % NPATHS];
	case 10:
		return rnd();
	case 11:
		return PICK(1, 2, 4, 8, 16, 32, 64, 128, 512, 4096, 4097, 8192, 65536, 0x100000);
	case 12:
		return rnd() & 1 ? fz_pid : PICK(0, 1, 2, 0xffffffff);
	case 13:
		return rnd() % 10;
	case 14:
		return 0;
	default:
		return base + PAGE + PAGE / 2 + rnd() % (PAGE / 2);
	}
}

static void
fill_buffer(void)
{
	uint32_t *w = (uint32_t *)base;
	for (uint32_t i = 0; i < (PAGE + PAGE / 2) / 4; i++) {
		const uint32_t r = rnd() % 8;
		w[i] = r < 3 ? rnd() % 64 : r < 4 ? 0 : r < 6 ? rnd() : r < 7 ? base + rnd() % (2 * PAGE)
		    : (uint32_t)-(int)(rnd() % 4);
	}
}

// ---- calls left out ----

// Calls the run leaves out: what stops the test machine. One line per case.
static const struct skip {
	uint16_t first, last;	// numbers
} skips[] = {
	{SYS_reboot, SYS_reboot},		// stops the machine
	{55, 55},	// the release-1.2 reboot: stops the machine too
#ifndef FUZZ_PTRACE
	{26, 26},	// ptrace: a traced child stops for a debugger at every signal
#endif
};

extern const char __executable_start[], _end[];

// A pointer whose bytes the program can read.
static int
readable(uint32_t p, uint32_t len)
{
	if (p >= base && p + len <= edge && p + len > p)
		return 1;
	return p >= (uint32_t)__executable_start && p + len <= (uint32_t)_end && p + len > p;
}

static int
skipped(uint32_t num, const uint32_t *a)
{
	num &= 511;
	if (num == SYS_syscall)
		return skipped(a[0], a + 1);
	if (num == SYS___syscall)
		return skipped(a[0], a + 2);
	for (uint32_t i = 0; i < sizeof(skips) / sizeof(skips[0]); i++)
		if (num >= skips[i].first && num <= skips[i].last)
			return 1;
	return 0;
}

// A signal mask given to a call that sleeps keeps the child's alarm
// open, so the sleep ends; so does the mask of a context a call resumes
// (the old and current signal returns, setcontext), which need not come
// back to the child's own code to have its mask put right.
enum { SYS_sigreturn13 = 103, SYS_sigreturn14 = 295, SYS_setcontext = 308 };
static const struct {
	uint16_t num;
	uint8_t arg, off;	// the argument with the record, the mask's offset in it
} masks[] = {
	{SYS_sigsuspend, 0, 0}, {SYS_pselect, 5, 0}, {SYS_pselect_50, 5, 0}, {SYS_pollts, 3, 0},
	{SYS_pollts_50, 3, 0}, {SYS_sigreturn13, 0, 4}, {SYS_sigreturn14, 0, 80},
	{SYS_setcontext, 0, 8},
};

// The release-1.3 suspend takes its old mask word by value.
enum { SYS_sigsuspend13 = 111 };

static int
open_masks(uint32_t num, uint32_t *a)
{
	num &= 511;
	if (num == SYS_syscall)
		return open_masks(a[0], a + 1);
	if (num == SYS___syscall)
		return open_masks(a[0], a + 2);
	if (num == SYS_sigsuspend13)
		a[0] &= ~(BIT(SIGALRM) | BIT(SIGPROF));
	for (uint32_t i = 0; i < sizeof(masks) / sizeof(masks[0]); i++) {
		if (masks[i].num != num)
			continue;
		const uint32_t p = a[masks[i].arg] + masks[i].off;
		if (p >= base && p + 4 <= edge && p >= a[masks[i].arg]) {
			uint8_t *b = (uint8_t *)p;
			b[1] &= (uint8_t)~(BIT(SIGALRM) >> 8);
			b[3] &= (uint8_t)~(BIT(SIGPROF) >> 24);
		} else if (readable(p, 4)) {
			return 0;
		}
	}
	return 1;
}

// ---- the regression table ----

// Cases that once brought the kernel down, replayed first, each in its
// own child. An argument is a value, or (with its kind) a place in the
// child's world.
enum { R_VAL, R_BUF, R_EDGE, R_PATH, R_REC, R_NEGPID, R_NEGPIDP, R_CONS };
// Records that regression cases point at (R_REC: the index).
static const uint32_t records[][17] = {
	{0, 0x73616320, 0, 0},			// a timespec 8.3e18 s ahead
	{0x11, 100000, 0, 0, 0, 1},		// a timex: offset 100 ms, phase lock
	{0, 0x40000000, 0, 0},			// a timeval of 4.6e18 s
	{0, 0x80000001, 0, 0},			// a timespec 9.2e18 s before 1970
	{0, 0, 0x80000000, 0},			// a timespec of -2^31 ns
};
static const struct regress {
	uint16_t num;
	uint8_t kind[6];
	uint32_t val[6];
} regressions[] = {
	{SYS_getpid, {0}, {0}},
	{176, {R_REC}, {1}},			// ntp_adjtime: the lock's reference time
	{428, {R_VAL, R_REC}, {0, 0}},		// clock_settime far ahead
	{176, {R_REC}, {1}},			// ntp_adjtime 8.3e18 s later
	{SYS_open, {R_PATH, R_VAL}, {0, 0x7fffffff}},	// every flag bit
	{396, {R_BUF, R_VAL, R_VAL}, {0, 16, 0x7fffffff}},	// fhopen, every flag bit
	{421, {R_REC, R_VAL}, {2, 0}},		// adjtime past 64-bit microseconds
	{SYS_kill, {R_VAL, R_VAL}, {0x80000000, 0}},	// the most negative pid
	{SYS_wait4, {R_VAL, R_VAL, R_VAL}, {0x80000000, 0, 1}},	// the most negative group
	{428, {R_VAL, R_REC}, {0, 3}},		// clock_settime long before 1970
	{428, {R_VAL, R_REC}, {0, 4}},		// clock_settime with negative ns
	{128, {R_PATH, R_PATH}, {6, 3}},	// rename "." away
	{128, {R_PATH, R_PATH}, {7, 3}},	// rename ".." away in the root
	{SYS_fcntl, {R_VAL, R_VAL, R_NEGPID}, {5, F_SETOWN, 0}},	// a socket's owner group
	{SYS_ioctl, {R_VAL, R_VAL, R_NEGPIDP}, {5, FIOSETOWN, 0}},	// the same by ioctl
	{SYS_ioctl, {R_CONS, R_VAL, R_NEGPIDP}, {0, TIOCSPGRP, 0}},	// a terminal's group
	{SYS_fcntl, {R_VAL, R_VAL, R_VAL}, {5, F_SETOWN, 0x80000000}},	// the most negative owner
};
enum { NREGRESS = sizeof(regressions) / sizeof(regressions[0]) };

static int neg_pid;

static uint32_t
regress_arg(const struct regress *r, int i)
{
	switch (r->kind[i]) {
	case R_BUF:
		return base + r->val[i];
	case R_EDGE:
		return edge - r->val[i];
	case R_PATH:
		return (uint32_t)paths[r->val[i]];
	case R_REC:
		return (uint32_t)records[r->val[i]];
	case R_NEGPID:
		return -fz_pid;
	case R_NEGPIDP:
		neg_pid = -(int)fz_pid;
		return (uint32_t)&neg_pid;
	case R_CONS:
		return (uint32_t)cons_fd;
	default:
		return r->val[i];
	}
}

// ---- draws ----

// The division helpers call it on a zero divisor.
int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

// A quarter of the draws are ioctls on one of the child's descriptors,
// mostly with a request word the kernel defines; one in sixteen sets a
// descriptor's owner, mostly to a group (a negative owner).
static void
draw(uint32_t *num, uint32_t *args)
{
	const uint32_t kind = rnd() % 16;
	for (int i = 0; i < 10; i++)
		args[i] = gen_arg();
	if (kind < 4) {
		*num = SYS_ioctl;
		args[0] = fds[rnd() % nfds];
		if (rnd() % 8 != 0)
			args[1] = ioctl_words[rnd() % (sizeof(ioctl_words) / sizeof(ioctl_words[0]))];
		return;
	}
	if (kind == 4) {
		*num = SYS_fcntl;
		args[0] = fds[rnd() % nfds];
		args[1] = F_SETOWN;
		args[2] = PICK(-fz_pid, (uint32_t)-1, 0x80000000, (uint32_t)-(int)(1 + rnd() % 8),
		               fz_pid, 0);
		return;
	}
	*num = rnd() % 512;
	if (*num == SYS_syscall || *num == SYS___syscall)
		args[0] = rnd() % 512;
}

// ---- a child ----

static void
before_call(void)
{
	set_action(SIGALRM, (uint32_t)on_alarm);
	set_action(SIGSYS, 1);
	const uint32_t none[4] = {0, 0, 0, 0};
	sc(SYS_sigprocmask, 3, (uint32_t)none, 0, 0);
	set_timer(0, 0, 20000);
}

#ifdef FUZZ_TRACE
// Each call on the console before it is made (descriptor 20), for
// finding the call that brought the kernel down.
static void
trace(uint32_t num, const uint32_t *args)
{
	char line[96];
	int n = 0;
	for (int i = -1; i < 6; i++) {
		const uint32_t v = i < 0 ? num : args[i];
		for (int b = 28; b >= 0; b -= 4)
			line[n++] = "0123456789abcdef"[(v >> b) & 15];
		line[n++] = ' ';
	}
	line[n++] = '\n';
	sc(SYS_write, 20, (uint32_t)"T ", 2, 0);
	sc(SYS_write, 20, (uint32_t)line, (uint32_t)n, 0);
	sc(SYS_ioctl, 20, TIOCDRAIN, 0, 0);
}
#endif

static void
one_call(uint32_t num, const uint32_t *args)
{
#ifdef FUZZ_TRACE
	trace(num, args);
#endif
	shared->num = num;
	for (int i = 0; i < 10; i++)
		shared->args[i] = args[i];
	shared->calls++;
	before_call();
	fz_call(num, args);
}

static void __attribute__((noreturn))
child(uint32_t seed, int index)
{
	fz_pid = (uint32_t)sys_getpid();
	set_action(SIGSYS, 1);
	sc(SYS_setpgid, 0, 0, 0, 0);
#ifdef FUZZ_TRACE
	sc(90, 1, 20, 0, 0);
#endif
	for (uint32_t fd = 0; fd < 3; fd++)
		sc(SYS_close, fd, 0, 0, 0);
	sc(SYS_open, (uint32_t)"/dev/fz/f", O_RDWR, 0, 0);	// 0
	sc(SYS_open, (uint32_t)"/dev/fz", O_RDONLY, 0, 0);	// 1
	sc(SYS_open, (uint32_t)"/dev/fz/f", O_RDONLY, 0, 0);	// 2
	sc(SYS_pipe, 0, 0, 0, 0);				// 3, 4
	sc(SYS_write, 4, (uint32_t)"data", 4, 0);
	base = map(3 * PAGE, 0x1002);
	if (base == 0)
		sys_exit(100);
	edge = base + 2 * PAGE;
	sc(SYS_munmap, edge, PAGE, 0, 0);
	sc(SYS_socketpair, 1, 1, 0, base);			// 5, 6
	sc(SYS_kqueue, 0, 0, 0, 0);				// 7
	for (nfds = 0; nfds < 8; nfds++)
		fds[nfds] = nfds;
	for (uint32_t i = 0; i < sizeof(fz_devs) / sizeof(fz_devs[0]) && nfds < MAXFDS; i++) {
		int d = sc(SYS_open, (uint32_t)fz_devs[i].name, O_RDWR | O_NONBLOCK, 0, 0);
		if (d < 0)
			d = sc(SYS_open, (uint32_t)fz_devs[i].name, O_RDONLY | O_NONBLOCK, 0, 0);
		if (d < 0)
			continue;
		if (fz_devs[i].major == 2)
			cons_fd = d;
		fds[nfds++] = (uint32_t)d;
	}
	static const uint8_t types[] = {1, 2, 3, 5};
	for (uint32_t fam = 1; fam < 36; fam++)
		for (uint32_t t = 0; t < sizeof(types) && nfds < MAXFDS; t++) {
			const int d = sc(SYS_socket, fam, types[t], 0, 0);
			if (d >= 0)
				fds[nfds++] = (uint32_t)d;
		}
	set_action(SIGPIPE, 1);
	// A loop in user mode ends by the profiling timer's signal.
	set_timer(2, 2 + CALLS / 100, 0);
	rng = seed ^ ((uint32_t)index * 0x9e3779b9u);
	if (rng == 0)
		rng = 1;
	for (int i = 0; i < 8; i++)
		rnd();
	fill_buffer();
	uint32_t args[10];
	if (seed == 0) {
		// A child of its own that has ended, for the calls that look
		// through their children.
		if (fz_fork() == 0)
			sys_exit(0);
		const struct regress *r = &regressions[index];
		for (int i = 0; i < 10; i++)
			args[i] = i < 6 ? regress_arg(r, i) : 0;
		one_call(r->num, args);
		sys_exit(0);
	}
	for (int k = 0; k < CALLS; k++) {
		uint32_t num;
		do {
			draw(&num, args);
		} while ((skipped(num, args) || !open_masks(num, args)) && ++shared->skipped);
		one_call(num, args);
	}
	sys_exit(0);
}

// ---- the parent ----

static int failed, children, calls, skips_made;
static uint32_t console_mode[11];

// What a child's ioctls on the console may have changed, put back so
// that the run's report reaches the host.
static void
restore_console(void)
{
	const uint32_t disc = 0;
	sc(SYS_ioctl, 1, TIOCSETD, (uint32_t)&disc, 0);
	sc(SYS_ioctl, 1, TIOCSETA, (uint32_t)console_mode, 0);
	sc(SYS_ioctl, 1, TIOCCBRK, 0, 0);
	sc(SYS_ioctl, 1, TIOCNXCL, 0, 0);
	sc(SYS_ioctl, 1, TIOCSTART, 0, 0);
}

// Waits while the child makes progress: it is stuck when its call count
// stays put for the given ticks of 10 ms. A long child says how far it
// got every ten seconds (" [calls]"), so that the console never falls
// silent.
static int
wait_child(int pid, int *status, int ticks)
{
	uint32_t seen = shared->calls;
	for (int t = 0, quiet = 0; quiet < ticks; t++, quiet++) {
		const int r = sc(SYS_wait4, (uint32_t)pid, (uint32_t)status, WNOHANG | WUNTRACED, 0);
		if (r == pid)
			return 1;
		if (shared->calls != seen) {
			seen = shared->calls;
			quiet = 0;
		}
		if (t % 1000 == 999) {
			say("[");
			out_dec((int)seen);
			say("] ");
			out_flush();
		}
		const uint32_t ts[4] = {0, 0, 10000000, 0};
		sc(SYS_nanosleep, (uint32_t)ts, 0, 0, 0);
	}
	return 0;
}

static void
run_child(uint32_t seed, int index)
{
	shared->calls = 0;
	shared->skipped = 0;
	shared->num = 0xffffffff;
	out_flush();
	const int pid = fz_fork();
	if (pid == 0)
		child(seed, index);
	if (seed == 0)
		say("fuzz: regression ");
	else
		say("fuzz: child ");
	out_dec(index);
	say(": ");
	if (pid < 0) {
		say("fork error ");
		out_dec(-pid);
		out_nl();
		failed++;
		return;
	}
	children++;
	int status = 0, stops = 0;
	for (;;) {
		if (!wait_child(pid, &status, FUZZ_BOUND)) {
			say("no end within the bound, ");
			failed++;
			sc(SYS_kill, (uint32_t)pid, SIGKILL, 0, 0);
			if (!wait_child(pid, &status, FUZZ_BOUND))
				say("it does not die, ");
			status = 0x7f;
			break;
		}
		if ((status & 0xff) != 0x7f)
			break;
		// Stopped by a signal of its own: it goes on. A child that asked
		// to be traced stopped for this parent, its debugger, which
		// hands the signal on as if no one traced it.
		stops++;
#ifdef FUZZ_PTRACE
		if (sc(SYS_ptrace, PT_CONTINUE, (uint32_t)pid, 1, ((uint32_t)status >> 8) & 0xff) == 0)
			continue;
#endif
		sc(SYS_kill, (uint32_t)pid, SIGCONT, 0, 0);
	}
	restore_console();
	if ((status & 0x7f) == 0) {
		say("exit ");
		out_dec((status >> 8) & 0xff);
		say(" after call ");
	} else if ((status & 0xff) != 0x7f) {
		say("signal ");
		out_dec(status & 0x7f);
		say(" at call ");
	} else {
		say("at call ");
	}
	out_dec((int)shared->calls);
	if (shared->num != 0xffffffff) {
		say(" ");
		say_call(shared->num, (const uint32_t *)shared->args);
	}
	if (stops) {
		say(", stopped ");
		out_dec(stops);
		say(" times");
	}
	out_nl();
	calls += (int)shared->calls;
	skips_made += (int)shared->skipped;
	// Whatever the child left behind (its own children) is reaped.
	while (sc(SYS_wait4, 0xffffffff, (uint32_t)&status, WNOHANG, 0) > 0)
		;
}

int
main(void)
{
	fz_pid = (uint32_t)sys_getpid();
	if (fz_pid != 1)
		return 1;
	if (sc(SYS_open, (uint32_t)"/dev/console", O_RDWR, 0, 0) == 0) {
		sc(90, 0, 1, 0, 0);
		sc(90, 0, 2, 0, 0);
	}
	// The root is mounted read-only: the world and the device nodes live
	// on a tmpfs over /dev.
	struct { int32_t version; uint32_t nm[2], sm[2], uid, gid, mode; } ta;
	memset(&ta, 0, sizeof(ta));
	ta.version = 1;
	ta.mode = 0755;
	if (sc(SYS_mount, (uint32_t)"tmpfs", (uint32_t)"/dev", 0, (uint32_t)&ta) < 0)
		say("fuzz: no tmpfs on /dev\n");
	for (uint32_t i = 0; i < sizeof(fz_devs) / sizeof(fz_devs[0]); i++) {
		const uint32_t maj = fz_devs[i].major, min = fz_devs[i].minor;
		const uint32_t args[10] = {(uint32_t)fz_devs[i].name, S_IFCHR | 0666, 0,
		    ((maj << 8) & 0x000fff00u) | ((min << 12) & 0xfff00000u) | (min & 0xffu), 0};
		fz_call(SYS_mknod50, args);
	}
	sc(SYS_ioctl, 1, TIOCGETA, (uint32_t)console_mode, 0);
	sc(SYS_mkdir, (uint32_t)"/dev/fz", 0777, 0, 0);
	sc(SYS_mkdir, (uint32_t)"/dev/fz/d", 0777, 0, 0);
	const int fd = sc(SYS_open, (uint32_t)"/dev/fz/f", O_RDWR | O_CREAT, 0644, 0);
	for (int i = 0; i < 8; i++)
		sc(SYS_write, (uint32_t)fd, (uint32_t)paths[NPATHS - 1], 200, 0);
	sc(SYS_close, (uint32_t)fd, 0, 0, 0);
	sc(SYS_symlink, (uint32_t)"f", (uint32_t)"/dev/fz/l", 0, 0);
	sc(SYS_mkfifo, (uint32_t)"/dev/fz/p", 0666, 0, 0);
	shared = (volatile struct shared *)map(PAGE, 0x1001);
	if (shared == 0) {
		say("fuzz: no shared page\n");
		out_flush();
		return 1;
	}
	say("fuzz: regression table, ");
	out_dec(NREGRESS);
	say(" cases\n");
	for (int i = 0; i < NREGRESS; i++)
		run_child(0, i);
	for (int s = 0; s < NSEEDS; s++) {
		say("fuzz: seed ");
		out_hex(seeds[s]);
		out_nl();
#ifndef FUZZ_FIRST
#define FUZZ_FIRST 0
#endif
		for (int c = FUZZ_FIRST; c < CHILDREN; c++)
			run_child(seeds[s], c);
	}
	if (failed) {
		say("fuzz failed: ");
		out_dec(failed);
		say(" children without an end of their own\n");
	} else {
		say("fuzz done: ");
		out_dec(children);
		say(" children, ");
		out_dec(calls);
		say(" calls, ");
		out_dec(skips_made);
		say(" draws skipped\n");
	}
	out_flush();
	sc(SYS_ioctl, 1, TIOCDRAIN, 0, 0);
	sc(SYS_reboot, RB_HALT, 0, 0, 0);
	return 1;
}
