// Run as the first program of a root image: scheduler activations from a
// program of an earlier release. Registration and its errors, the stack
// set, then an activated process whose thread blocks in nanosleep: one
// "name: value" line per answer (errors negative), then it halts.
#include "lib.h"

int s_sa_register(uint32_t entry, uint32_t *old, int flags, int offset);
int s_sa_stacks(int num, const void *stacks);
int s_sa_enable(void);
int s_sa_setconcurrency(int n);
int s_sa_yield(void);
int s_sysctl(const int *, unsigned, void *, uint32_t *, const void *, uint32_t);
int s_fork(void);
int s_execve(const char *, const char *const *, const char *const *);
int s_sched_yield(void);
int s_kill(int, int);
int s_getpid(void);
int s_open(const char *, int, int);
int s_dup2(int, int);
int s_ioctl(int, uint32_t, void *);
#define TIOCDRAIN 0x2000745eu
int s_wait4(int, int *, int, void *);
int s_reboot(int, const char *);
int s_nanosleep(const void *, void *);
int s_timer_create(int, const void *, int *);
int s_timer_settime(int, int, const void *, void *);
int s_timer_delete(int);
int s_ktrace(const char *, int, int, int);
int s_read(int, void *, unsigned);
int s_close(int);
int s_mount(const char *, const char *, int, const void *, unsigned);
void sa_fault(void);
int sig_sigaction(int, const void *, void *, void (*)(void), int);
int sig_sigprocmask(int, const void *, void *);
int sig_kill(int, int);
void sig_tramp(void);
void sa_entry(void);
int sig_setcontext(const void *);
int sig_getcontext(void *);
int sig_lwp_self(void);
int sig_lwp_exit(void);
int sig_lwp_create(void *uc, unsigned flags, int *lid);
int sig_lwp_park(const void *ts, int unpark, const void *hint, const void *unparkhint);

enum { CTL_KERN = 1, CTL_QUERY = -2, NODE_SIZE = 96, RB_HALT = 8 };
#define U(x) ((uint32_t)(x))

struct sa_t {
	uint32_t ctx;
	int32_t id;
	int32_t cpu;
};
struct stackrec {
	uint32_t sp, size;
	int32_t flags;
};

static void
val(const char *name, int v)
{
	out_str(name);
	out_str(": ");
	out_dec(v);
	out_nl();
}

static int
streq(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

static uint8_t qbuf[NODE_SIZE * 128];

static int
kern_child(const char *name)
{
	int q[2] = {CTL_KERN, CTL_QUERY};
	static uint32_t qnode[NODE_SIZE / 4];
	qnode[0] = 0x01000000;
	uint32_t len = sizeof(qbuf);
	if (s_sysctl(q, 2, qbuf, &len, qnode, NODE_SIZE) != 0)
		return -1;
	for (uint32_t off = 0; off + NODE_SIZE <= len; off += NODE_SIZE)
		if (streq((const char *)qbuf + off + 8, name))
			return *(int32_t *)(qbuf + off + 4);
	return -1;
}

// ---- the activated process ----

#define NBIG 6
#define BIGSIZE 8192
static uint8_t big[NBIG][BIGSIZE] __attribute__((aligned(8)));
static uint32_t small[16][4] __attribute__((aligned(8)));

static volatile int ntype[6];
static volatile int main_lid, blocked_event, blocked_lid, unblocked_event, unblocked_intr;
static volatile int unblocked_n, unblocked_ni, unblocked_layout, unblocked_vp, upcall_vp;
static volatile int newproc_event, newproc_n, preempted_event;
static volatile uint32_t used_uc[8];
static volatile int nused;

static int
stack_of(uint32_t addr)
{
	for (int i = 0; i < NBIG; i++)
		if (addr >= U(big[i]) && addr < U(big[i]) + BIGSIZE)
			return i;
	return -1;
}

// Frees every stack an upcall was delivered on (the library's
// generation word at the bottom of each stack, counted up).
static void
free_used_stacks(void)
{
	for (int i = 0; i < nused; i++) {
		const int s = stack_of(used_uc[i]);
		if (s >= 0)
			(*(volatile uint32_t *)big[s])++;
	}
	nused = 0;
}

// What the last signal (4) and signal-event (5) upcalls carried.
struct sigrec {
	int ne, ni, event, intr, signo, code, pid, value, below, onstack;
	uint32_t sas, arg, own_ctx;
};
static volatile struct sigrec sigrec[2];

void upcall_c(int type, struct sa_t **sas, int ne, int ni, const int32_t *arg)
    __attribute__((noreturn));

void
upcall_c(int type, struct sa_t **sas, int ne, int ni, const int32_t *arg)
{
	if (type >= 0 && type < 6)
		ntype[type]++;
	used_uc[nused++ & 7] = sas[0]->ctx;
	upcall_vp = sas[0]->cpu;
	if (type == 4 || type == 5) {
		volatile struct sigrec *r = &sigrec[type - 4];
		r->ne = ne;
		r->ni = ni;
		r->event = ne ? sas[1]->id : -1;
		r->intr = ni ? sas[1 + ne]->id : -1;
		r->signo = arg[0];
		r->code = arg[1];
		r->pid = arg[3];
		r->value = arg[5];
		// The 128-byte information lies just below the pointer array.
		r->below = U(arg) + 128 == U(sas);
		r->onstack = stack_of(sas[0]->ctx) >= 0;
		r->sas = U(sas);
		r->arg = U(arg);
		r->own_ctx = sas[0]->ctx;
		uint32_t *uc = (uint32_t *)sas[1]->ctx;
		if (type == 4 && ne)
			uc[(36 + 15 * 4) / 4] += 4;	// past the faulting store
		sig_setcontext(uc);
	}
	if (type == 0) {
		newproc_event = ne ? sas[1]->id : -1;
		newproc_n = ne + ni;
		sig_setcontext((const void *)sas[1]->ctx);
	} else if (type == 1) {
		preempted_event = ne ? sas[1]->id : -1;
		sig_setcontext((const void *)sas[1]->ctx);
	} else if (type == 2) {
		blocked_lid = sas[0]->id;
		blocked_event = ne ? sas[1]->id : -1;
		for (;;)
			s_sa_yield();
	} else if (type == 3) {
		unblocked_n = ne;
		unblocked_ni = ni;
		unblocked_event = ne ? sas[1]->id : -1;
		unblocked_intr = ni ? sas[2]->id : -1;
		unblocked_vp = sas[0]->cpu;
		// Three slots above three pointers, lowest first: own, event,
		// interrupted; the own slot's context at the top of its stack.
		const uint32_t p = U(sas);
		const uint32_t uc = sas[0]->ctx;
		const int s = stack_of(uc);
		unblocked_layout = ne == 1 && ni == 1 && U(sas[0]) == p + 12 &&
		    U(sas[1]) == p + 24 && U(sas[2]) == p + 36 && uc == p + 48 && s >= 0 &&
		    uc == ((U(big[s]) + BIGSIZE) & ~3u) - 256;
		sig_setcontext((const void *)sas[1]->ctx);
	}
	for (;;)
		s_sa_yield();
}

static void
activated(void)
{
	uint32_t old = 7;
	main_lid = sig_lwp_self();
	val("register", s_sa_register(U(sa_entry), &old, 0, 0));
	val("no old entry", old == 0);
	val("register again", s_sa_register(U(sa_entry) + 4, &old, 0, 0));
	val("first entry returned", old == U(sa_entry));
	s_sa_register(U(sa_entry), &old, 0, 0);
	val("concurrency before enable", s_sa_setconcurrency(1));
	val("yield before enable", s_sa_yield());

	static struct stackrec st[20];
	for (int i = 0; i < 2; i++)
		st[i] = (struct stackrec){U(big[i]), BIGSIZE, 0};
	val("stacks", s_sa_stacks(2, st));
	st[0] = (struct stackrec){U(big[2]), BIGSIZE, 0};
	st[1] = (struct stackrec){U(big[0]) + 64, 256, 0};
	val("overlapping stack", s_sa_stacks(2, st));
	val("negative count", s_sa_stacks(-1, st));
	// Thirteen more fill the sixteen; they are marked in use at once so
	// that no upcall lands on them.
	for (int i = 0; i < 13; i++)
		st[i] = (struct stackrec){U(small[i]), 16, 0};
	val("thirteen more", s_sa_stacks(13, st));
	for (int i = 0; i < 13; i++)
		small[i][0] = 0xffffffffu;
	st[0] = (struct stackrec){U(small[13]), 16, 0};
	val("seventeenth", s_sa_stacks(1, st));

	val("enable", s_sa_enable());
	val("new-process upcalls", ntype[0]);
	val("new-process event is the caller", newproc_event == main_lid);
	val("new-process slots", newproc_n);
	val("enable again", s_sa_enable());
	val("concurrency 0", s_sa_setconcurrency(0));
	val("concurrency 4", s_sa_setconcurrency(4));
	free_used_stacks();

	for (int round = 0; round < 2; round++) {
		uint32_t ts[3] = {0, 0, 20 * 1000 * 1000};	// 20 ms
		const int sleeper = sig_lwp_self();
		const int r = s_nanosleep(ts, 0);
		const int b = ntype[2], u = ntype[3];
		const int be = blocked_event, ue = unblocked_event, ui = unblocked_intr;
		const int bl = blocked_lid, lay = unblocked_layout, un = unblocked_n, uni = unblocked_ni;
		free_used_stacks();
		val("nanosleep", r);
		val("blocked upcalls", b);
		val("blocked event is the sleeper", be == sleeper);
		val("blocked upcall on another LWP", bl != sleeper && bl > 0);
		val("unblocked upcalls", u);
		val("unblocked event is the sleeper", ue == sleeper);
		val("unblocked interrupted is the VP's LWP", ui == bl);
		val("unblocked events", un);
		val("unblocked interrupted", uni);
		val("three slots and pointers", lay);
		val("VP 0", unblocked_vp);
	}
	// A child starts without activations; the parent's wait blocks and
	// is reported like any other.
	out_flush();
	const int kid = s_fork();
	if (kid == 0) {
		uint32_t o = 5;
		const int r = s_sa_register(U(sa_entry), &o, 0, 0);
		sys_exit(r == 0 && o == 0 ? 7 : 8);
	}
	int kst = 0;
	const int b0 = ntype[2];
	const int w = s_wait4(kid, &kst, 0, 0);
	const int b1 = ntype[2], u1 = ntype[3];
	free_used_stacks();
	val("forked child registers afresh", w == kid && ((kst >> 8) & 0xff) == 7);
	val("wait reported blocked", b1 - b0);
	val("and unblocked", u1 == b1);
	// A failed exec leaves the process activated.
	static const char *const noargs[] = {0};
	val("exec of a missing file", s_execve("/no/such/program", noargs, noargs));
	const int b2 = ntype[2];
	uint32_t ts[3] = {0, 0, 1000 * 1000};
	s_nanosleep(ts, 0);
	const int b3 = ntype[2];
	free_used_stacks();
	val("still activated after it", b3 - b2);
	out_flush();
}

// ---- signals, timers and the trace of upcalls ----

enum { SIGSEGV_ = 11, SIGALRM_ = 14, SIGUSR1_ = 30, SIGUSR2_ = 31, SIGEV_SA_ = 3 };
enum { KTR_SAUPCALL = 13, KTRHDR = 48 };

static void
catch_signal(int sig)
{
	static uint32_t act[6];
	act[0] = U(catch_signal);	// never run: the library takes signals
	sig_sigaction(sig, act, 0, sig_tramp, 2);
}

static uint8_t trace[16384];

// Output may block on the console, and each block takes two stacks
// (blocked, then unblocked): they are given back before every line.
static void
sval(const char *name, int v)
{
	free_used_stacks();
	val(name, v);
}

static void
signals_and_timers(void)
{
	uint32_t old;
	const int pid = s_getpid();
	s_sa_register(U(sa_entry), &old, 0, 0);
	// Output to the console may block more than once in a line, two
	// stacks each time: six stacks.
	static struct stackrec st[NBIG];
	for (int i = 0; i < NBIG; i++)
		st[i] = (struct stackrec){U(big[i]), BIGSIZE, 0};
	s_sa_stacks(NBIG, st);
	// Upcalls are traced from here on, into a file on the root made
	// writable.
	static uint32_t margs[32];
	s_mount("ext2fs", "/", 0x10000, margs, 0);	// MNT_UPDATE
	s_close(s_open("/satrace", 0x601, 0644));	// O_WRONLY | O_CREAT | O_TRUNC
	sval("ktrace upcalls", s_ktrace("/satrace", 2 << 24, 1 << KTR_SAUPCALL, pid));
	s_sa_enable();
	free_used_stacks();
	catch_signal(SIGUSR1_);
	catch_signal(SIGUSR2_);
	catch_signal(SIGSEGV_);

	// A signal sent to the process: the VP's LWP is interrupted.
	s_kill(pid, SIGUSR1_);
	const int cur = sig_lwp_self();
	volatile struct sigrec *r = &sigrec[0];
	sval("signal upcalls", ntype[4]);
	sval("signal number", r->signo);
	sval("signal code", r->code);
	sval("signal sender", r->pid == pid);
	sval("signal events", r->ne);
	sval("signal interrupted", r->ni);
	sval("signal interrupted is the caller", r->intr == cur);
	sval("signal information below the pointers", r->below);
	sval("signal on an upcall stack", r->onstack);
	const uint32_t sig_sas = r->sas, sig_arg = r->arg, sig_ctx = r->own_ctx;
	free_used_stacks();

	// Blocked in the process's mask (the activations' own), then let go.
	uint32_t set[4] = {1u << (SIGUSR2_ - 1), 0, 0, 0}, oset[4] = {9, 9, 9, 9};
	sval("block", sig_sigprocmask(1, set, 0));
	s_kill(pid, SIGUSR2_);
	sval("blocked signal, upcalls", ntype[4]);
	sig_sigprocmask(1, 0, oset);
	sval("mask reads back", oset[0] == set[0]);
	sval("unblock", sig_sigprocmask(2, set, 0));
	sval("unblocked signal, upcalls", ntype[4]);
	sval("unblocked signal number", r->signo);

	// A trap signal: the faulting LWP is the event.
	sa_fault();
	sval("trap upcalls", ntype[4]);
	sval("trap signal", r->signo);
	sval("trap events", r->ne);
	sval("trap interrupted", r->ni);
	sval("trap event is the faulting LWP", r->event == sig_lwp_self());
	free_used_stacks();

	// An activation timer: a signal-event upcall, first to a yielding VP,
	// then to one running in user mode.
	int32_t ev[5] = {SIGEV_SA_, SIGALRM_, 0x5a5a, 0, 0};
	int tid = -1;
	sval("timer_create", s_timer_create(3, ev, &tid));
	uint32_t its[8] = {0, 0, 0, 0, 0, 0, 10 * 1000 * 1000, 0};
	sval("timer_settime", s_timer_settime(tid, 0, its, 0));
	for (int i = 0; i < 1000 && ntype[5] == 0; i++)
		s_sa_yield();
	volatile struct sigrec *t = &sigrec[1];
	sval("timer upcalls while yielding", ntype[5]);
	sval("timer signal", t->signo);
	sval("timer code", t->code);
	sval("timer value", t->value);
	sval("timer events", t->ne);
	sval("timer interrupted", t->ni);
	sval("timer interrupted is the VP's LWP", t->intr == sig_lwp_self());
	sval("timer information below the pointers", t->below);
	free_used_stacks();
	s_timer_settime(tid, 0, its, 0);
	for (volatile uint32_t spin = 0; spin < 400000000u && ntype[5] == 1; spin++)
		;
	sval("timer upcalls while running", ntype[5]);
	sval("timer interrupted is the running LWP", t->intr == sig_lwp_self());
	free_used_stacks();
	sval("timer_delete", s_timer_delete(tid));

	// A signal while the caller sleeps goes to the VP's idle LWP: the
	// sleep is not interrupted.
	int32_t sev[5] = {1, SIGUSR1_, 0, 0, 0};	// SIGEV_SIGNAL
	int stid = -1;
	s_timer_create(3, sev, &stid);
	uint32_t sits[8] = {0, 0, 0, 0, 0, 0, 5 * 1000 * 1000, 0};
	free_used_stacks();
	const int n4 = ntype[4], sleeper = sig_lwp_self();
	s_timer_settime(stid, 0, sits, 0);
	uint32_t ts30[3] = {0, 0, 30 * 1000 * 1000};
	const int slept = s_nanosleep(ts30, 0);
	const int got = ntype[4] - n4, sigint = r->intr, signo = r->signo;
	sval("signal while asleep, nanosleep", slept);
	sval("signal while asleep, upcalls", got);
	sval("signal while asleep, number", signo);
	sval("signal while asleep, the sleeper not interrupted", sigint != sleeper && sigint > 0);
	s_timer_delete(stid);

	// The trace: one record per upcall delivered while tracing, the
	// signal's with the addresses and slots the upcall saw.
	const int want = ntype[0] + ntype[1] + ntype[2] + ntype[3] + ntype[4] + ntype[5];
	sval("ktrace clear", s_ktrace("/satrace", 1, 1 << KTR_SAUPCALL, pid));
	// The trace file's writer runs on its own time: wait for the records.
	int len = 0;
	for (int tries = 0; tries < 100 && len == 0; tries++) {
		uint32_t ts[3] = {0, 0, 50 * 1000 * 1000};
		s_nanosleep(ts, 0);
		free_used_stacks();
		const int fd = s_open("/satrace", 0, 0);
		int n;
		while (len < (int)sizeof(trace) &&
		    (n = s_read(fd, trace + len, sizeof(trace) - len)) > 0)
			len += n;
		s_close(fd);
	}
	int records = 0, bytypes = 0, sigok = 0, sizes = 1, seen4 = 0;
	for (int off = 0; off + KTRHDR <= len;) {
		const int32_t rlen = *(int32_t *)(trace + off);
		const int16_t rtype = *(int16_t *)(trace + off + 4);
		const uint32_t *b = (const uint32_t *)(trace + off + KTRHDR);
		if (rtype == KTR_SAUPCALL) {
			records++;
			const int nslots = 1 + (int)b[1] + (int)b[2];
			sizes &= rlen == 20 + 12 * nslots;
			bytypes += b[0] <= 5;
			if (b[0] == 4 && seen4++ == 0)
				sigok = b[1] == 0 && b[2] == 1 && b[3] == sig_sas && b[4] == sig_arg &&
				    b[5] == sig_ctx && (int)b[9] == cur && (int)b[6] == cur;
		}
		off += KTRHDR + rlen;
	}
	sval("trace records", records == want);
	sval("trace record sizes", sizes);
	sval("trace types", bytypes == records);
	sval("trace of the first signal upcall", sigok);
	out_flush();
}

// ---- VP ids ----

static uint32_t lwpstack[2][1024] __attribute__((aligned(8)));
static volatile int registered;

static void
registrar(void)
{
	uint32_t old;
	// The first registration of the process asks for preemption upcalls.
	if (s_sa_register(U(sa_entry), &old, registered == 0 ? 1 : 0, 0) == 0)
		registered++;
	for (;;)
		sig_lwp_park(0, 0, 0, 0);
}

static void
three_vps(void)
{
	static uint32_t uc[64];
	for (int i = 0; i < 2; i++) {
		sig_getcontext(uc);
		uc[(36 + 13 * 4) / 4] = U(&lwpstack[i][1024]);
		uc[(36 + 15 * 4) / 4] = U(registrar);
		int lid;
		sig_lwp_create(uc, 0, &lid);
		while (registered != i + 1) {
			uint32_t ts[3] = {0, 0, 1000 * 1000};
			s_nanosleep(ts, 0);
		}
	}
	uint32_t old;
	main_lid = sig_lwp_self();
	s_sa_register(U(sa_entry), &old, 0, 0);
	static struct stackrec st = {U(big[0]), BIGSIZE, 0};
	s_sa_stacks(1, &st);
	val("three registered", registered + 1);
	val("enable third", s_sa_enable());
	val("third LWP's VP", upcall_vp);

	// The only stack carried the new-process upcall and is still in use:
	// the sleeper blocks without an upcall and keeps its VP.
	uint32_t ts[3] = {0, 0, 5 * 1000 * 1000};
	int sleeper = sig_lwp_self();
	int r = s_nanosleep(ts, 0);
	const int b0 = ntype[2], u0 = ntype[3], same = sig_lwp_self() == sleeper;
	val("no stack, nanosleep", r);
	val("no stack, blocked upcalls", b0);
	val("no stack, unblocked upcalls", u0);
	val("no stack, same LWP", same);
	// Refilled: the used stack given back and one more offered.
	free_used_stacks();
	static struct stackrec more = {U(big[1]), BIGSIZE, 0};
	val("refill", s_sa_stacks(1, &more));
	sleeper = sig_lwp_self();
	r = s_nanosleep(ts, 0);
	const int b1 = ntype[2], u1 = ntype[3], be = blocked_event, ue = unblocked_event;
	const int vp = unblocked_vp;
	val("refilled, nanosleep", r);
	val("refilled, blocked upcalls", b1);
	val("refilled, unblocked upcalls", u1);
	val("refilled, events are the sleeper", be == sleeper && ue == sleeper);
	val("refilled, VP", vp);

	// A yield of a process that asked for preemption upcalls.
	free_used_stacks();
	sleeper = sig_lwp_self();
	const int y = s_sched_yield();
	const int p1 = ntype[1], pe = preempted_event;
	free_used_stacks();
	val("sched_yield", y);
	val("preempted upcalls", p1);
	val("preempted event is the caller", pe == sleeper);
	out_flush();
}

// ---- a core dump of an activated process ----

static void
dumps_core(void)
{
	uint32_t old;
	s_sa_register(U(sa_entry), &old, 0, 0);
	static struct stackrec st = {U(big[2]), BIGSIZE, 0};
	s_sa_stacks(1, &st);
	s_sa_enable();
	val("lwp_exit while activated", sig_lwp_exit());
	out_flush();
	s_ioctl(1, TIOCDRAIN, 0);
	s_kill(s_getpid(), 3);	// SIGQUIT: the spare LWPs must not hold the core up
	for (;;)
		;
}

// ---- job control ----

// Spare LWPs sleep uninterruptibly; a stop must still complete.
static void
stop_an_activated_child(void)
{
	out_flush();
	const int kid = s_fork();
	if (kid == 0) {
		uint32_t old;
		s_sa_register(U(sa_entry), &old, 0, 0);
		static struct stackrec st = {U(big[2]), BIGSIZE, 0};
		s_sa_stacks(1, &st);
		s_sa_enable();
		for (;;)
			;
	}
	uint32_t ts[3] = {0, 0, 50 * 1000 * 1000};
	s_nanosleep(ts, 0);
	s_kill(kid, 17);	// SIGSTOP
	int st = 0;
	val("stop of an activated child", s_wait4(kid, &st, 2, 0) == kid);	// WUNTRACED
	val("stopped by SIGSTOP", (st & 0xff) == 0x7f && ((st >> 8) & 0xff) == 17);
	s_kill(kid, 19);	// SIGCONT
	s_kill(kid, 9);
	val("killed after it", s_wait4(kid, &st, 0, 0) == kid && (st & 0x7f) == 9);
	out_flush();
}

static void
in_child(const char *what, void (*fn)(void))
{
	out_flush();
	int kid = s_fork();
	if (kid == 0) {
		fn();
		s_ioctl(1, TIOCDRAIN, 0);
		sys_exit(0);
	}
	int st = -1;
	val(what, s_wait4(kid, &st, 0, 0) == kid);
	val("status", st & 0x7f);
	out_flush();
}

int
main(void)
{
	if (s_open("/dev/console", 2, 0) == 0) {
		s_dup2(0, 1);
		s_dup2(0, 2);
	}
	int mib[2] = {CTL_KERN, kern_child("no_sa_support")};
	int v = -1;
	uint32_t len = 4;
	val("no_sa_support node", mib[1] > 0);
	val("no_sa_support read", s_sysctl(mib, 2, &v, &len, 0, 0));
	val("no_sa_support", v);
	uint32_t old;
	val("register while off", s_sa_register(U(sa_entry), &old, 0, 0));
	int zero = 0;
	val("turn on", s_sysctl(mib, 2, 0, 0, &zero, 4));
	out_flush();
	in_child("activated child", activated);
	in_child("three-LWP child", three_vps);
	in_child("core child", dumps_core);
	in_child("signal child", signals_and_timers);
	stop_an_activated_child();
	out_str("sa: done\n");
	out_flush();
	s_ioctl(1, TIOCDRAIN, 0);
	s_reboot(RB_HALT, 0);
	for (;;)
		;
}
