// The Linux signal rows on a process of the test: numbers, action flags,
// information codes and records by their Linux values, the action, mask,
// pending and alternate-stack records in their Linux sizes, the thread
// signals, the 88-byte frame and its return, and the error numbers and
// call rows of the entry.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/syscallargs.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "lib/libkern/libkern.h"
#include "compat/linux/common/linux_emul.h"
#include "compat/linux/common/linux_signal.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/sig/sig_env.h"

// The fields arrive as one variadic argument separated by semicolons, and the macro closes the
// last one itself, so a row is written without a trailing semicolon. The tests fill these structs
// by position, so reordering fields changes what a call means. User pointers are plain 32-bit
// words here.
#define LINUX_ROW(name, ...)                                                                  \
	struct linux_sys_##name##_args { __VA_ARGS__; };                                      \
	int linux_sys_##name(struct lwp *, const struct linux_sys_##name##_args *, register_t *)
// The word is a placeholder: the call finds its frame through the user stack pointer in the trap
// frame, as the frame test shows by moving tf_usr_sp.
LINUX_ROW(sigreturn, uint32_t unused);
LINUX_ROW(kill, int32_t pid; int32_t signum);
LINUX_ROW(signal, int32_t signum; uint32_t handler);
LINUX_ROW(sigaction, int32_t signum; uint32_t nsa; uint32_t osa);
LINUX_ROW(rt_sigaction, int32_t signum; uint32_t nsa; uint32_t osa; uint32_t sigsetsize);
LINUX_ROW(sigsetmask, uint32_t mask);
LINUX_ROW(sigprocmask, int32_t how; uint32_t set; uint32_t oset);
LINUX_ROW(rt_sigprocmask, int32_t how; uint32_t set; uint32_t oset; uint32_t sigsetsize);
LINUX_ROW(sigpending, uint32_t set);
LINUX_ROW(rt_sigpending, uint32_t set; uint32_t sigsetsize);
// The mask is the third word. The test passes zeros in the first two and sees the third become the
// wait's mask.
LINUX_ROW(sigsuspend, uint32_t restart; uint32_t oldmask; uint32_t mask);
LINUX_ROW(rt_sigsuspend, uint32_t unewset; uint32_t sigsetsize);
LINUX_ROW(sigaltstack, uint32_t ss; uint32_t oss);
LINUX_ROW(tkill, int32_t tid; int32_t sig);
LINUX_ROW(tgkill, int32_t tgid; int32_t tid; int32_t sig);
LINUX_ROW(rt_sigtimedwait, uint32_t set; uint32_t info; uint32_t timeout);
LINUX_ROW(rt_queueinfo, int32_t pid; int32_t sig; uint32_t uinfo);
// This one has no argument struct, and the mask test passes a null pointer for it.
int	linux_sys_siggetmask(struct lwp *, const void *, register_t *);
void	linux_sendsig(const struct ksiginfo *, const void *);

// The process's emulation record: the trampoline's address only.
namespace {
// 0x7000 is never executed or read. It turns up again as sd_tramp after an action is set and as
// the pc after a signal is sent.
struct linux_emuldata led = {0, 0, 0, 0, 0x7000};
}
// Whatever LWP is asked about, the answer is the same record, so all processes of the test share
// one trampoline address.
struct linux_emuldata *
linux_emuldata_of(struct lwp *)
{
	return &led;
}

// The clock subsystem's hook: this program does not link the clock.
void (*ptimer_post)(struct proc *, const struct ptimer_info *);

// The return to user mode after a call, counted.
namespace {
// The entry test clears this before a call and expects exactly 1 after it, so a path that skips or
// repeats the return shows up.
int userrets;
}
void
userret(struct lwp *)
{
	userrets++;
}

// The map calls of the trampoline's page, seen; the page lands in the
// test's user memory.
namespace {
// This works in both directions: the two error fields are set by a test and returned by the stubs
// below, the rest is written by the stubs. The counters are not reset by the stubs, so a test
// compares them with an earlier reading.
struct {
	int maps, protects, map_error, protect_error;
	vaddr_t hint, start, end;
	vsize_t size;
	uvm_flag_t flags;
	vm_prot_t prot;
} seen_map;
// The address differs from the hint the caller passes, so a caller that kept its hint instead of
// reading back the mapped address would be noticed. It lies in the memory that ukva() reaches, so
// the copied code can be inspected.
constexpr vaddr_t TRAMP_VA = UBASE + 0x4000;
} // namespace
// Stands in for the VM system's mapping call. A forced error returns before the address is
// written, and the call is recorded either way.
int
uvm_map(struct vm_map *, vaddr_t *va, vsize_t size, struct uvm_object *, voff_t, vsize_t,
        uvm_flag_t flags)
{
	seen_map.maps++;
	// The address parameter is both input and output, so the hint has to be saved before TRAMP_VA
	// overwrites it.
	seen_map.hint = *va;
	seen_map.size = size;
	seen_map.flags = flags;
	if (seen_map.map_error != 0)
		return seen_map.map_error;
	*va = TRAMP_VA;
	return 0;
}
int
uvm_map_protect(struct vm_map *, vaddr_t start, vaddr_t end, vm_prot_t prot, bool)
{
	// Counted even when an error is forced, so an unchanged counter proves that the caller never
	// got this far.
	seen_map.protects++;
	seen_map.start = start;
	seen_map.end = end;
	seen_map.prot = prot;
	return seen_map.protect_error;
}

namespace {

// Calls a row directly, without the system call entry, and folds both outcomes into one number: a
// failure is the negated native error, a success is rv[0]. No translation to Linux errors happens
// on this path, so EAGAIN is expected as -EAGAIN and not as -11.
template <typename A>
long
lsys(int (*fn)(struct lwp *, const A *, register_t *), const A &args)
{
	register_t rv[2] = {0, 0};
	const int error = fn(curlwp, &args, rv);
	// On failure rv[0] is dropped. Tests that care about it after an error, such as those of
	// signal(), call the row themselves.
	return error != 0 ? -(long)error : (long)rv[0];
}

// User memory: records at U, an unmapped address at BAD.
constexpr vaddr_t U = UBASE, U2 = UBASE + 0x100, U3 = UBASE + 0x200, BAD = 0x300000;

// Reads user memory through its kernel address, bypassing the copy routines under test. The memcpy
// keeps it free of alignment demands.
uint32_t
uw(vaddr_t a)
{
	uint32_t w;
	memcpy(&w, ukva(a), 4);
	return w;
}

// Writes past the copy routines as well, so the address must lie in the test's user memory; BAD is
// for the calls under test, not for this helper.
void
put(vaddr_t a, const void *p, size_t n)
{
	memcpy(ukva(a), p, n);
}

// Linux signal numbers, by their Linux names, against the native ones.
enum : int {
	// In a Linux mask word signal n is bit n - 1, hence the 1u << (L_x - 1) in the tests; signals
	// from 33 up start again at bit 0 of the second word.
	L_HUP = 1, L_INT = 2, L_QUIT = 3, L_ILL = 4, L_TRAP = 5, L_ABRT = 6, L_BUS = 7, L_FPE = 8,
	L_KILL = 9, L_USR1 = 10, L_SEGV = 11, L_USR2 = 12, L_PIPE = 13, L_ALRM = 14, L_TERM = 15,
	L_STKFLT = 16, L_CHLD = 17, L_CONT = 18, L_STOP = 19, L_TSTP = 20, L_TTIN = 21,
	L_TTOU = 22, L_URG = 23, L_XCPU = 24, L_XFSZ = 25, L_VTALRM = 26, L_PROF = 27,
	L_WINCH = 28, L_IO = 29, L_PWR = 30, L_SYS = 31,
};

// Run this before any helper that uses curproc or curlwp: it boots the signal environment, makes a
// child of proc0 and switches to it. Each test that calls it begins with a process of its own.
struct proc *
linux_proc(void)
{
	sig_boot();
	struct proc *p = sig_spawn(&proc0, 0);
	sig_become(p);
	return p;
}

// Takes a native number and looks at the LWP's live mask, so it sees the effect of a Linux call
// after conversion.
bool
blocked(int sig)
{
	return sigismember(&curlwp->l_sigmask, sig);
}

// Replaces the whole mask, so signals blocked earlier and not named here become unblocked. The
// process lock is held around sigprocmask1().
void
block_only(const sigset_t &s)
{
	mutex_enter(&curproc->p_lock);
	(void)sigprocmask1(curlwp, SIG_SETMASK, &s, nullptr);
	mutex_exit(&curproc->p_lock);
}

// Takes native numbers. Zero marks an unused slot and is skipped, so nset(0) is the empty set.
sigset_t
nset(int a, int b = 0, int c = 0)
{
	sigset_t s;
	sigemptyset(&s);
	const int cases_0[] = {a, b, c};
	for (int n : cases_0)
		if (n != 0)
			sigaddset(&s, n);
	return s;
}

// Asks sigpending1() instead of looking at one queue, so the answer does not depend on which queue
// a signal was put in.
bool
pending(int sig)
{
	sigset_t s;
	sigpending1(curlwp, &s);
	return sigismember(&s, sig);
}

// A native signal from the process to itself.
int
post_self(int sig)
{
	// The sender's pid and the SI_USER code set here come back in the timed-wait test, as words 3
	// and 2 of the Linux record.
	ksiginfo_t ksi;
	KSI_INIT(&ksi);
	ksi.ksi_signo = sig;
	ksi.ksi_code = SI_USER;
	ksi.ksi_pid = curproc->p_pid;
	register_t rv = 0;
	return kill1(curlwp, curproc->p_pid, &ksi, &rv);
}

} // namespace

// Checks the two conversion tables against literal pairs, then the numbers that do not survive a
// round trip.
KTEST(linux_signal, numbers_both_ways_by_value)
{
	// There are 29 pairs. Linux 16 and 31 are left out because they do not convert both ways; they
	// are checked separately below.
	const struct {
		int l, n;
	} both[] = {{L_HUP, SIGHUP}, {L_INT, SIGINT}, {L_QUIT, SIGQUIT}, {L_ILL, SIGILL},
	    {L_TRAP, SIGTRAP}, {L_ABRT, SIGABRT}, {L_BUS, SIGBUS}, {L_FPE, SIGFPE},
	    {L_KILL, SIGKILL}, {L_USR1, SIGUSR1}, {L_SEGV, SIGSEGV}, {L_USR2, SIGUSR2},
	    {L_PIPE, SIGPIPE}, {L_ALRM, SIGALRM}, {L_TERM, SIGTERM}, {L_CHLD, SIGCHLD},
	    {L_CONT, SIGCONT}, {L_STOP, SIGSTOP}, {L_TSTP, SIGTSTP}, {L_TTIN, SIGTTIN},
	    {L_TTOU, SIGTTOU}, {L_URG, SIGURG}, {L_XCPU, SIGXCPU}, {L_XFSZ, SIGXFSZ},
	    {L_VTALRM, SIGVTALRM}, {L_PROF, SIGPROF}, {L_WINCH, SIGWINCH}, {L_IO, SIGIO},
	    {L_PWR, SIGPWR}};
	for (const auto &c : both) {
		KT_EXPECT_EQ(linux_to_native_signo(c.l), c.n);
		KT_EXPECT_EQ(native_to_linux_signo(c.n), c.l);
	}
	// No counterpart either way; the native signals past 32 move down one;
	// the system-call signal goes one way only.
	KT_EXPECT_EQ(native_to_linux_signo(SIGSYS), L_SYS);
	KT_EXPECT_EQ(linux_to_native_signo(L_SYS), 0);
	KT_EXPECT_EQ(linux_to_native_signo(L_STKFLT), 0);
	KT_EXPECT_EQ(native_to_linux_signo(SIGEMT), 0);
	KT_EXPECT_EQ(native_to_linux_signo(SIGINFO), 0);
	for (int l = 32; l <= 63; l++)
		KT_EXPECT_EQ(linux_to_native_signo(l), 0);
	// The upper range works in one direction: native 33 becomes Linux 32, while the loop above
	// expects Linux 32 to give 0.
	for (int n = 33; n <= 63; n++)
		KT_EXPECT_EQ(native_to_linux_signo(n), n - 1);
	const int cases_1[] = {-1, 64, 65};
	// Or-ing the two results gives 0 only if both conversions refuse the number, including the
	// negative one, which must not index a table.
	for (int v : cases_1)
		KT_EXPECT_EQ(linux_to_native_signo(v) | native_to_linux_signo(v), 0);
	KT_EXPECT_EQ(linux_to_native_signo(0), 0);
	KT_EXPECT_EQ(native_to_linux_signo(0), 0);
}

// Flags are tried one at a time and then all together, codes and child statuses by literal value.
KTEST(linux_signal, action_flags_and_information_codes_by_value)
{
	const struct {
		int n;
		uint32_t l;
	} flags[] = {{SA_ONSTACK, 0x08000000}, {SA_RESTART, 0x10000000},
	    {SA_RESETHAND, 0x80000000}, {SA_NOCLDSTOP, 0x1}, {SA_NODEFER, 0x40000000},
	    {SA_NOCLDWAIT, 0x2}, {SA_SIGINFO, 0x4}};
	int alln = 0;
	uint32_t alll = 0;
	for (const auto &f : flags) {
		KT_EXPECT_EQ(linux_to_native_sigflags(f.l), f.n);
		KT_EXPECT_EQ(native_to_linux_sigflags(f.n), f.l);
		// The unions collected here drive the combined checks below, and the complement of the
		// Linux union supplies the bits that must convert to nothing.
		alln |= f.n;
		alll |= f.l;
	}
	KT_EXPECT_EQ(linux_to_native_sigflags(alll), alln);
	KT_EXPECT_EQ(native_to_linux_sigflags(alln), alll);
	// The restorer bit and the other Linux bits have no native flag.
	KT_EXPECT_EQ(linux_to_native_sigflags(~alll), 0);
	// Two native bits outside the table must vanish instead of leaking through as Linux flags.
	KT_EXPECT_EQ(native_to_linux_sigflags(0x80 | 0x100), 0u);

	// Native asynchronous I/O and message queue trade places; an LWP's
	// signal is Linux's thread kill; the rest stay.
	const struct {
		int n, l;
	} codes[] = {{-3, -4}, {-4, -3}, {-5, -6}, {0, 0}, {-1, -1}, {-2, -2}, {-6, -6}, {1, 1},
	    {6, 6}, {32767, 32767}};
	for (const auto &c : codes)
		KT_EXPECT_EQ(native_to_linux_si_code(c.n), c.l);
	// A child's status: its exit code, a continued child as Linux's
	// continue signal, else the terminating signal by its Linux number.
	KT_EXPECT_EQ(native_to_linux_si_status(1, 0x2A00), 0x2A);
	// The exit code is the second byte alone: 0x1FF00 shifted right by 8 is 0x1FF, and the mask
	// leaves 0xFF.
	KT_EXPECT_EQ(native_to_linux_si_status(1, 0x1FF00), 0xFF);
	KT_EXPECT_EQ(native_to_linux_si_status(6, SIGCONT), L_CONT);
	KT_EXPECT_EQ(native_to_linux_si_status(2, SIGUSR1), L_USR1);
	// The core-dump bit 0x80 is stripped before the signal number is converted; left in, it would
	// push the number out of the table's range.
	KT_EXPECT_EQ(native_to_linux_si_status(3, 0x80 | SIGBUS), L_BUS);
	KT_EXPECT_EQ(native_to_linux_si_status(5, SIGCHLD), L_CHLD);
}

// Fills native records of each kind and checks the Linux record as an array of 32-bit words:
// signal, error, code, then the words that depend on the kind.
KTEST(linux_signal, information_records_word_by_word)
{
	// Zeroes the record first, so reason words that a case does not set are 0. The caller then
	// fills the reason variant that fits its signal and code.
	auto conv = [](int signo, int code, int err) {
		struct _ksiginfo k;
		memset(&k, 0, sizeof(k));
		k._signo = signo;
		k._code = code;
		k._errno = err;
		return k;
	};
	// One buffer serves all cases and is refilled only in the first loop. Later cases find the
	// previous answer in it, so an expected 0 also proves that the conversion clears old words.
	struct linux_siginfo li;
	// A kill: sender only, a value only for the alarm and Linux's upper
	// signals.
	const struct {
		int signo;
		bool value;
	} kills[] = {{SIGUSR1, false}, {SIGALRM, true}, {33, true}, {SIGSYS, false}, {SIGPWR, false}};
	for (const auto &c : kills) {
		struct _ksiginfo k = conv(c.signo, 0, 0);
		k._reason._rt._pid = 321;
		k._reason._rt._uid = 1001;
		k._reason._rt._value = 77;
		// The pattern shows words the conversion skipped: words 6 to 31 must read 0 afterwards, so
		// the whole 128-byte record is written and no stale memory would reach the user.
		memset(&li, 0xEE, sizeof(li));
		native_to_linux_siginfo(&k, &li);
		KT_EXPECT_EQ(li.w[0], (uint32_t)native_to_linux_signo(c.signo));
		KT_EXPECT_EQ(li.w[1], 0u);
		KT_EXPECT_EQ(li.w[2], 0u);
		KT_EXPECT_EQ(li.w[3], 321u);
		KT_EXPECT_EQ(li.w[4], 1001u);
		KT_EXPECT_EQ(li.w[5], c.value ? 77u : 0u);
		for (int i = 6; i < 32; i++)
			KT_EXPECT_EQ(li.w[i], 0u);
	}
	// Queued and timer signals carry sender and value; asynchronous I/O
	// and message queues the value alone; no information, nothing.
	const int cases_2[] = {-1, -2, -3, -4, 32767};
	// The order helps here: codes -1 and -2 leave 55 and 7 in words 3 and 4, and -3 must then turn
	// them back to 0. In the same way 32767 must clear the value 0x1234.
	for (int code : cases_2) {
		struct _ksiginfo k = conv(SIGUSR2, code, 0);
		k._reason._rt._pid = 55;
		k._reason._rt._uid = 7;
		k._reason._rt._value = 0x1234;
		native_to_linux_siginfo(&k, &li);
		KT_EXPECT_EQ(li.w[0], (uint32_t)L_USR2);
		KT_EXPECT_EQ((int32_t)li.w[2], native_to_linux_si_code(code));
		const bool who = code == -1 || code == -2;
		KT_EXPECT_EQ(li.w[3], who ? 55u : 0u);
		KT_EXPECT_EQ(li.w[4], who ? 7u : 0u);
		KT_EXPECT_EQ(li.w[5], code == 32767 ? 0u : 0x1234u);
	}
	// Faults: the address; the I/O signal: band and descriptor; the child
	// signal: pid, uid, status, times.
	const int cases_3[] = {SIGILL, SIGTRAP, SIGFPE, SIGBUS, SIGSEGV};
	for (int sig : cases_3) {
		struct _ksiginfo k = conv(sig, 1, 0);
		k._reason._fault._addr = 0xBEEF0;
		// The trap number is set to show that it is not passed on; word 4 stays 0.
		k._reason._fault._trap = 9;
		native_to_linux_siginfo(&k, &li);
		KT_EXPECT_EQ(li.w[3], 0xBEEF0u);
		KT_EXPECT_EQ(li.w[4], 0u);
	}
	struct _ksiginfo k = conv(SIGIO, 1, 0);
	k._reason._poll._band = 0x41;
	k._reason._poll._fd = 5;
	native_to_linux_siginfo(&k, &li);
	KT_EXPECT_EQ(li.w[0], (uint32_t)L_IO);
	KT_EXPECT_EQ(li.w[3], 0x41u);
	KT_EXPECT_EQ(li.w[4], 5u);
	k = conv(SIGCHLD, 1, 0);
	k._reason._child._pid = 66;
	k._reason._child._uid = 3;
	// With code 1 this is an exit status, so 0x0700 comes out as 7.
	k._reason._child._status = 0x0700;
	k._reason._child._utime = 11;
	k._reason._child._stime = 12;
	native_to_linux_siginfo(&k, &li);
	KT_EXPECT_EQ(li.w[0], (uint32_t)L_CHLD);
	KT_EXPECT_EQ(li.w[3], 66u);
	KT_EXPECT_EQ(li.w[4], 3u);
	KT_EXPECT_EQ(li.w[5], 7u);
	KT_EXPECT_EQ(li.w[6], 11u);
	KT_EXPECT_EQ(li.w[7], 12u);
	// The status is still 0x0700, yet the answer becomes the continue signal: for code 6 the code
	// decides and the status is not consulted.
	k._code = 6;
	native_to_linux_siginfo(&k, &li);
	KT_EXPECT_EQ(li.w[5], (uint32_t)L_CONT);
	// Another signal with a kernel code: nothing past the code.
	k = conv(SIGHUP, 1, 0);
	// A sender is filled in although this code carries none, to show that word 3 stays 0.
	k._reason._rt._pid = 9;
	native_to_linux_siginfo(&k, &li);
	KT_EXPECT_EQ(li.w[3], 0u);
	// The error number by its Linux value; out of the table, as it is.
	const struct {
		int n;
		uint32_t l;
	} errs[] = {{0, 0}, {EPERM, 1}, {EAGAIN, 11}, {EDEADLK, 35}, {ENOSYS, 38}, {ELOOP, 40},
	    {130, 121}, {131, 131}, {-2, (uint32_t)-2}};
	// Native 130 is converted to 121, while 131 and -2 come through unchanged. The system call
	// entry treats 131 differently and answers ENOSYS for it.
	for (const auto &e : errs) {
		k = conv(SIGSEGV, 1, e.n);
		native_to_linux_siginfo(&k, &li);
		KT_EXPECT_EQ(li.w[1], e.l);
	}
}

// Range errors come first, then numbers that post nothing, then real posts, with the pending set
// checked between the stages.
KTEST(linux_signal, kill_takes_linux_numbers_within_bounds)
{
	struct proc *p = linux_proc();
	// Blocking keeps the posted signals pending, where they can be examined, instead of letting
	// them act on the process.
	block_only(nset(SIGUSR1, SIGBUS, SIGTERM));
	const int cases_4[] = {-1, 64, 65};
	for (int l : cases_4) {
		const linux_sys_kill_args a = {p->p_pid, l};
		KT_EXPECT_EQ(lsys(linux_sys_kill, a), -(long)EINVAL);
	}
	// 0 and 63 (no native counterpart) only look the process up.
	const int cases_5[] = {0, 63};
	for (int l : cases_5) {
		const linux_sys_kill_args a = {p->p_pid, l};
		KT_EXPECT_EQ(lsys(linux_sys_kill, a), 0L);
		// The missing process must be reported even when there is no signal to post, so the lookup
		// cannot be skipped for 0 or 63.
		const linux_sys_kill_args none = {99999, l};
		KT_EXPECT_EQ(lsys(linux_sys_kill, none), -(long)ESRCH);
	}
	// Checked before the real posts, so that a signal posted by mistake for 0 or 63 is not hidden
	// by them.
	KT_EXPECT(!pending(SIGUSR1) && !pending(SIGBUS));
	const int cases_6[] = {L_USR1, L_BUS, L_TERM};
	for (int l : cases_6) {
		const linux_sys_kill_args a = {p->p_pid, l};
		KT_EXPECT_EQ(lsys(linux_sys_kill, a), 0L);
	}
	KT_EXPECT(pending(SIGUSR1) && pending(SIGBUS) && pending(SIGTERM));
	// BSD numbers differ from Linux ones: 10 is SIGBUS natively and SIGUSR1 on Linux. A number
	// passed through unconverted would therefore raise a different signal.
	KT_EXPECT(!pending(SIGSEGV) && !pending(SIGUSR2));
}

// Sets an action through one record layout and reads it back through both, then repeats the set
// with the old layout. The 0xEE fill after each record shows how far a call writes.
KTEST(linux_signal, actions_in_both_linux_records)
{
	struct proc *p = linux_proc();
	// The new-style record: handler, flags, restorer, two mask words.
	uint32_t rec[5] = {0x9000, 0x10000004 | 0x04000000, 0xAAAA, (1u << (L_USR1 - 1)) |
	    (1u << (L_CHLD - 1)), 0};
	put(U, rec, sizeof(rec));
	// The arguments are signal, new record, old record and set size. A zero address means that
	// half of the call is not wanted.
	linux_sys_rt_sigaction_args a = {L_USR2, U, 0, 8};
	KT_ASSERT_EQ(lsys(linux_sys_rt_sigaction, a), 0L);
	// This points into the process's live action table, so it shows what the call stored and not a
	// copy taken earlier.
	const struct sigaction *sa = &SIGACTION(p, SIGUSR2);
	KT_EXPECT_EQ(sa->sa_handler, 0x9000u);
	// 0x10000000 is SA_RESTART and 0x4 is SA_SIGINFO. The restorer bit 0x04000000 is dropped,
	// which is why the read-back below gives 0x10000004.
	KT_EXPECT_EQ(sa->sa_flags, SA_RESTART | SA_SIGINFO);
	KT_EXPECT(sigismember(&sa->sa_mask, SIGUSR1) && sigismember(&sa->sa_mask, SIGCHLD));
	KT_EXPECT(!sigismember(&sa->sa_mask, SIGBUS));
	// The trampoline comes from the emulation record, not from the restorer 0xAAAA in the user's
	// record.
	KT_EXPECT_EQ(p->p_sigacts->sa_sigdesc[SIGUSR2].sd_tramp, 0x7000u);

	// Read back in both records: the old one is 16 bytes, the new 20.
	memset(ukva(U2), 0xEE, 64);
	a = {L_USR2, 0, U2, 8};
	KT_ASSERT_EQ(lsys(linux_sys_rt_sigaction, a), 0L);
	KT_EXPECT_EQ(uw(U2), 0x9000u);
	KT_EXPECT_EQ(uw(U2 + 4), 0x10000004u);
	KT_EXPECT_EQ(uw(U2 + 8), 0u);
	// The action's own signal is in its mask unless SA_NODEFER.
	KT_EXPECT_EQ(uw(U2 + 12), (1u << (L_USR1 - 1)) | (1u << (L_CHLD - 1)) |
	    (1u << (L_USR2 - 1)));
	KT_EXPECT_EQ(uw(U2 + 16), 0u);
	// The byte just past the fifth word must keep the fill.
	KT_EXPECT_EQ(*(const uint8_t *)ukva(U2 + 20), 0xEE);
	memset(ukva(U3), 0xEE, 64);
	const linux_sys_sigaction_args o = {L_USR2, 0, U3};
	KT_ASSERT_EQ(lsys(linux_sys_sigaction, o), 0L);
	KT_EXPECT_EQ(uw(U3), 0x9000u);
	// In the old layout the single mask word is second and the flags are third; in the new one the
	// flags are second and the mask starts at the fourth word.
	KT_EXPECT_EQ(uw(U3 + 4), (1u << (L_USR1 - 1)) | (1u << (L_CHLD - 1)) |
	    (1u << (L_USR2 - 1)));
	KT_EXPECT_EQ(uw(U3 + 8), 0x10000004u);
	KT_EXPECT_EQ(uw(U3 + 12), 0u);
	KT_EXPECT_EQ(*(const uint8_t *)ukva(U3 + 16), 0xEE);

	// The old record sets handler, one-word mask and flags; an upper-word
	// signal in the new record's mask reaches its native number.
	const uint32_t old[4] = {0x9100, 1u << (L_HUP - 1), 0x40000000 | 0x08000000, 0xBBBB};
	put(U, old, sizeof(old));
	// Set and read in one call: U2 receives the action that was in force before this one.
	const linux_sys_sigaction_args s = {L_PWR, U, U2};
	memset(ukva(U2), 0xEE, 16);
	KT_ASSERT_EQ(lsys(linux_sys_sigaction, s), 0L);
	KT_EXPECT_EQ(uw(U2), 0u); // the previous action: default
	KT_EXPECT_EQ(SIGACTION(p, SIGPWR).sa_handler, 0x9100u);
	KT_EXPECT_EQ(SIGACTION(p, SIGPWR).sa_flags, SA_NODEFER | SA_ONSTACK);
	KT_EXPECT(sigismember(&SIGACTION(p, SIGPWR).sa_mask, SIGHUP));
	// SA_NODEFER is set this time, so the signal is not added to its own mask, unlike SIGUSR2
	// above.
	KT_EXPECT(!sigismember(&SIGACTION(p, SIGPWR).sa_mask, SIGPWR));
	rec[3] = 0;
	// The second mask word begins at Linux 33, so 40 is bit 7, the value 0x80.
	rec[4] = 1u << (40 - 33); // Linux 40
	put(U, rec, sizeof(rec));
	a = {L_HUP, U, 0, 8};
	KT_ASSERT_EQ(lsys(linux_sys_rt_sigaction, a), 0L);
	// Linux 40 has no native number; native 41 reads back as Linux 40.
	KT_EXPECT(!sigismember(&SIGACTION(p, SIGHUP).sa_mask, 41));
	// Native 41 is put in by hand because no Linux number converts to it; reading back must still
	// show it as bit 7 of the upper word.
	sigaddset(&SIGACTION(p, SIGHUP).sa_mask, 41);
	a = {L_HUP, 0, U2, 8};
	KT_ASSERT_EQ(lsys(linux_sys_rt_sigaction, a), 0L);
	KT_EXPECT_EQ(uw(U2 + 16), 1u << (40 - 33));
}

// Covers the refusals and the signals without a native counterpart, and checks after failures that
// neither the action nor the user's record changed. The last part tests signal().
KTEST(linux_signal, action_arguments_and_their_errors)
{
	struct proc *p = linux_proc();
	const uint32_t rec[5] = {0x9000, 0, 0, 0, 0};
	put(U, rec, sizeof(rec));
	// Only the 8-byte Linux set.
	const uint32_t cases_7[] = {0u, 4u, 7u, 9u, 16u, 128u};
	// The record itself is valid, so the size alone causes the refusal. Sixteen bytes, the size of
	// the native set, are refused too.
	for (uint32_t size : cases_7) {
		const linux_sys_rt_sigaction_args a = {L_USR1, U, 0, size};
		KT_EXPECT_EQ(lsys(linux_sys_rt_sigaction, a), -(long)EINVAL);
	}
	KT_EXPECT_EQ(SIGACTION(p, SIGUSR1).sa_handler, 0u);
	// Signal 0 is an error here, although kill() accepts it as a mere lookup.
	const int cases_8[] = {-1, 64, 1000, 0};
	for (int sig : cases_8) {
		const linux_sys_rt_sigaction_args a = {sig, U, 0, 8};
		KT_EXPECT_EQ(lsys(linux_sys_rt_sigaction, a), -(long)EINVAL);
		const linux_sys_sigaction_args o = {sig, U, 0};
		KT_EXPECT_EQ(lsys(linux_sys_sigaction, o), -(long)EINVAL);
	}
	// Kill and stop cannot be caught.
	const int cases_9[] = {L_KILL, L_STOP};
	for (int sig : cases_9) {
		const linux_sys_rt_sigaction_args a = {sig, U, 0, 8};
		KT_EXPECT_EQ(lsys(linux_sys_rt_sigaction, a), -(long)EINVAL);
	}
	// A Linux signal with no native one: reported ignored, nothing set.
	const int cases_10[] = {L_STKFLT, 32, 63};
	for (int sig : cases_10) {
		memset(ukva(U2), 0xEE, 20);
		const linux_sys_rt_sigaction_args a = {sig, U, U2, 8};
		KT_EXPECT_EQ(lsys(linux_sys_rt_sigaction, a), 0L);
		// The handler word 1 is Linux's SIG_IGN. The new record passed along is accepted and has
		// no effect, so programs that set actions for all numbers in a loop get no error.
		KT_EXPECT_EQ(uw(U2), 1u);
		KT_EXPECT_EQ(uw(U2 + 4), 0u);
		KT_EXPECT_EQ(uw(U2 + 12), 0u);
		memset(ukva(U3), 0xEE, 16);
		const linux_sys_sigaction_args o = {sig, U, U3};
		KT_EXPECT_EQ(lsys(linux_sys_sigaction, o), 0L);
		KT_EXPECT_EQ(uw(U3), 1u);
		KT_EXPECT_EQ(uw(U3 + 4), 0u);
	}
	// Records out of reach.
	linux_sys_rt_sigaction_args a = {L_USR1, BAD, 0, 8};
	KT_EXPECT_EQ(lsys(linux_sys_rt_sigaction, a), -(long)EFAULT);
	a = {L_USR1, 0, BAD, 8};
	KT_EXPECT_EQ(lsys(linux_sys_rt_sigaction, a), -(long)EFAULT);
	linux_sys_sigaction_args o = {L_USR1, BAD, 0};
	KT_EXPECT_EQ(lsys(linux_sys_sigaction, o), -(long)EFAULT);
	o = {L_USR1, 0, BAD};
	KT_EXPECT_EQ(lsys(linux_sys_sigaction, o), -(long)EFAULT);
	// After two faults on reading and two on writing, the handler is still the default.
	KT_EXPECT_EQ(SIGACTION(p, SIGUSR1).sa_handler, 0u);
	// A failing set with the old record asked for: nothing written.
	memset(ukva(U2), 0xEE, 20);
	a = {L_KILL, U, U2, 8};
	KT_EXPECT_EQ(lsys(linux_sys_rt_sigaction, a), -(long)EINVAL);
	// The old action must not be written when the set fails, so the fill is still there.
	KT_EXPECT_EQ(uw(U2), 0xEEEEEEEEu);
	o = {L_STOP, U, U2};
	KT_EXPECT_EQ(lsys(linux_sys_sigaction, o), -(long)EINVAL);
	KT_EXPECT_EQ(uw(U2), 0xEEEEEEEEu);

	// signal(): one-shot and not deferred, the old handler as the answer.
	register_t rv[2] = {0, 0};
	// The row is called directly because the old handler comes back in rv[0] and must also be seen
	// when the call fails.
	linux_sys_signal_args s = {L_USR1, 0x9400};
	KT_ASSERT_EQ(linux_sys_signal(curlwp, &s, rv), 0);
	KT_EXPECT_EQ(rv[0], 0);
	KT_EXPECT_EQ(SIGACTION(p, SIGUSR1).sa_flags, SA_RESETHAND | SA_NODEFER);
	KT_EXPECT(!sigismember(&SIGACTION(p, SIGUSR1).sa_mask, SIGUSR1));
	s = {L_USR1, 0x9500};
	KT_ASSERT_EQ(linux_sys_signal(curlwp, &s, rv), 0);
	KT_EXPECT_EQ(rv[0], 0x9400);
	const int cases_11[] = {-1, 64, 0};
	for (int sig : cases_11) {
		s = {sig, 0x9600};
		// The 5 is there to be overwritten: the failing call has to store -1 itself.
		rv[0] = 5;
		KT_EXPECT_EQ(linux_sys_signal(curlwp, &s, rv), EINVAL);
		KT_EXPECT_EQ(rv[0], -1);
	}
	s = {L_STKFLT, 0x9600};
	KT_EXPECT_EQ(linux_sys_signal(curlwp, &s, rv), 0);
	// The answer is 1, the ignored handler, the same as sigaction reports for this signal.
	KT_EXPECT_EQ(rv[0], 1);
	KT_EXPECT_EQ(SIGACTION(p, SIGUSR1).sa_handler, 0x9500u);
}

// Goes through the one-word calls, the two-word call and then the calls that return the mask as
// their result. Each step starts from the mask the previous one left, so the order matters.
KTEST(linux_signal, masks_in_one_and_two_words)
{
	linux_proc();
	block_only(nset(41)); // Linux 40, in the upper word
	// The one-word call keeps the upper word on a set.
	uint32_t w = (1u << (L_USR1 - 1)) | (1u << (L_BUS - 1));
	put(U, &w, 4);
	memset(ukva(U2), 0xEE, 8);
	// Linux numbers the operations from 0: 0 blocks, 1 unblocks and 2 replaces the set.
	linux_sys_sigprocmask_args a = {2, U, U2};
	KT_ASSERT_EQ(lsys(linux_sys_sigprocmask, a), 0L);
	// The old mask holds just native 41, which is Linux 40 and lives in the upper word, so the low
	// word reads 0.
	KT_EXPECT_EQ(uw(U2), 0u);
	// The call writes 4 bytes and no more; the next word keeps the fill.
	KT_EXPECT_EQ(uw(U2 + 4), 0xEEEEEEEEu);
	KT_EXPECT(blocked(SIGUSR1) && blocked(SIGBUS));
	// Unblock (1) and block (0) by Linux bits.
	w = 1u << (L_BUS - 1);
	put(U, &w, 4);
	a = {1, U, U2};
	KT_ASSERT_EQ(lsys(linux_sys_sigprocmask, a), 0L);
	KT_EXPECT_EQ(uw(U2), (1u << (L_USR1 - 1)) | (1u << (L_BUS - 1)));
	KT_EXPECT(blocked(SIGUSR1) && !blocked(SIGBUS));
	w = 1u << (L_CHLD - 1);
	put(U, &w, 4);
	a = {0, U, 0};
	KT_ASSERT_EQ(lsys(linux_sys_sigprocmask, a), 0L);
	KT_EXPECT(blocked(SIGCHLD) && blocked(SIGUSR1));
	// Another "how" with a set is refused; without one it only reads.
	a = {3, U, U2};
	KT_EXPECT_EQ(lsys(linux_sys_sigprocmask, a), -(long)EINVAL);
	a = {-1, U, U2};
	KT_EXPECT_EQ(lsys(linux_sys_sigprocmask, a), -(long)EINVAL);
	// The same bad operation is harmless when no new set is given, since it is then not looked at.
	a = {3, 0, U2};
	KT_EXPECT_EQ(lsys(linux_sys_sigprocmask, a), 0L);
	KT_EXPECT_EQ(uw(U2), (1u << (L_USR1 - 1)) | (1u << (L_CHLD - 1)));
	a = {0, BAD, 0};
	KT_EXPECT_EQ(lsys(linux_sys_sigprocmask, a), -(long)EFAULT);
	a = {0, 0, BAD};
	KT_EXPECT_EQ(lsys(linux_sys_sigprocmask, a), -(long)EFAULT);
	// Kill and stop stay unblocked.
	w = ~0u;
	put(U, &w, 4);
	a = {2, U, 0};
	KT_ASSERT_EQ(lsys(linux_sys_sigprocmask, a), 0L);
	// An all-ones set is accepted without an error; the two signals that cannot be blocked are
	// left out silently.
	KT_EXPECT(!blocked(SIGKILL) && !blocked(SIGSTOP) && blocked(SIGSEGV));

	// The two-word call, 8 bytes each way.
	block_only(nset(SIGUSR2, 34)); // Linux 12 and 33
	const uint32_t two[2] = {1u << (L_HUP - 1), 1u << (40 - 33)};
	put(U, two, 8);
	memset(ukva(U2), 0xEE, 12);
	linux_sys_rt_sigprocmask_args r = {0, U, U2, 8};
	KT_ASSERT_EQ(lsys(linux_sys_rt_sigprocmask, r), 0L);
	KT_EXPECT_EQ(uw(U2), 1u << (L_USR2 - 1));
	// Native 34 is Linux 33, the first signal of the upper word, hence bit 0.
	KT_EXPECT_EQ(uw(U2 + 4), 1u);
	KT_EXPECT_EQ(uw(U2 + 8), 0xEEEEEEEEu);
	// Linux 40 was in the requested set but has no native signal, so native 41 stays unblocked.
	KT_EXPECT(blocked(SIGHUP) && blocked(SIGUSR2) && blocked(34) && !blocked(41));
	const uint32_t cases_12[] = {0u, 4u, 7u, 9u, 16u};
	for (uint32_t size : cases_12) {
		r = {0, U, U2, size};
		KT_EXPECT_EQ(lsys(linux_sys_rt_sigprocmask, r), -(long)EINVAL);
	}
	r = {2, BAD, 0, 8};
	KT_EXPECT_EQ(lsys(linux_sys_rt_sigprocmask, r), -(long)EFAULT);
	r = {2, 0, BAD, 8};
	KT_EXPECT_EQ(lsys(linux_sys_rt_sigprocmask, r), -(long)EFAULT);
	r = {7, U, 0, 8};
	KT_EXPECT_EQ(lsys(linux_sys_rt_sigprocmask, r), -(long)EINVAL);
	// No set: only read, whatever "how" says.
	memset(ukva(U2), 0xEE, 8);
	r = {7, 0, U2, 8};
	KT_EXPECT_EQ(lsys(linux_sys_rt_sigprocmask, r), 0L);
	KT_EXPECT_EQ(uw(U2), 1u << (L_USR2 - 1) | 1u << (L_HUP - 1));
	KT_EXPECT(blocked(SIGHUP) && blocked(34));

	// The mask as an answer: the old word before a set.
	register_t rv[2] = {0, 0};
	// The row ignores its argument pointer, so null is enough.
	KT_ASSERT_EQ(linux_sys_siggetmask(curlwp, nullptr, rv), 0);
	KT_EXPECT_EQ((uint32_t)rv[0], (1u << (L_HUP - 1)) | (1u << (L_USR2 - 1)));
	const linux_sys_sigsetmask_args sm = {1u << (L_TERM - 1)};
	KT_ASSERT_EQ(linux_sys_sigsetmask(curlwp, &sm, rv), 0);
	// The answer is the mask from before the call; the new one shows in the live mask checked
	// next.
	KT_EXPECT_EQ((uint32_t)rv[0], (1u << (L_HUP - 1)) | (1u << (L_USR2 - 1)));
	KT_EXPECT(blocked(SIGTERM) && !blocked(SIGHUP) && !blocked(SIGUSR2));
	// sigsetmask is a whole set: the upper word goes.
	KT_EXPECT(!blocked(34));
}

// Posts three blocked signals, one of them in the upper range, and reads them through both calls.
KTEST(linux_signal, pending_sets_in_one_and_two_words)
{
	struct proc *p = linux_proc();
	// Blocking comes before posting; otherwise the signals could be taken instead of staying
	// pending.
	block_only(nset(SIGUSR1, 34, SIGHUP));
	KT_ASSERT_EQ(post_self(SIGUSR1), 0);
	KT_ASSERT_EQ(post_self(34), 0);
	KT_ASSERT_EQ(post_self(SIGHUP), 0);
	memset(ukva(U2), 0xEE, 12);
	linux_sys_sigpending_args a = {U2};
	KT_ASSERT_EQ(lsys(linux_sys_sigpending, a), 0L);
	// Native 34 is pending too but falls in the upper word, so the one-word call does not show it.
	KT_EXPECT_EQ(uw(U2), (1u << (L_USR1 - 1)) | (1u << (L_HUP - 1)));
	KT_EXPECT_EQ(uw(U2 + 4), 0xEEEEEEEEu);
	linux_sys_rt_sigpending_args r = {U2, 8};
	KT_ASSERT_EQ(lsys(linux_sys_rt_sigpending, r), 0L);
	KT_EXPECT_EQ(uw(U2), (1u << (L_USR1 - 1)) | (1u << (L_HUP - 1)));
	// The two-word call reports it: native 34 is Linux 33, bit 0 of the second word.
	KT_EXPECT_EQ(uw(U2 + 4), 1u);
	KT_EXPECT_EQ(uw(U2 + 8), 0xEEEEEEEEu);
	const uint32_t cases_13[] = {0u, 4u, 7u, 9u};
	for (uint32_t size : cases_13) {
		r = {U2, size};
		KT_EXPECT_EQ(lsys(linux_sys_rt_sigpending, r), -(long)EINVAL);
	}
	r = {BAD, 8};
	KT_EXPECT_EQ(lsys(linux_sys_rt_sigpending, r), -(long)EFAULT);
	a = {BAD};
	KT_EXPECT_EQ(lsys(linux_sys_sigpending, a), -(long)EFAULT);
	(void)p;
}

// Bad arguments must fail before any sleep, since nothing in this test would wake the process.
// Both suspend calls are then run with a signal already pending.
KTEST(linux_signal, suspends_check_their_set_before_sleeping)
{
	linux_proc();
	const uint32_t cases_14[] = {0u, 4u, 7u, 9u};
	for (uint32_t size : cases_14) {
		const linux_sys_rt_sigsuspend_args a = {U, size};
		KT_EXPECT_EQ(lsys(linux_sys_rt_sigsuspend, a), -(long)EINVAL);
	}
	const linux_sys_rt_sigsuspend_args a = {BAD, 8};
	KT_EXPECT_EQ(lsys(linux_sys_rt_sigsuspend, a), -(long)EFAULT);
	// A pending signal the new set lets through ends the wait at once,
	// and the set the wait ran with is the Linux one converted.
	block_only(nset(SIGUSR1, SIGUSR2));
	// Posted before the call on purpose: the wait finds it at once. Without it the call would
	// sleep for good.
	KT_ASSERT_EQ(post_self(SIGUSR1), 0);
	// The set blocks SIGUSR2 only, which opens SIGUSR1, the pending one.
	const uint32_t set[2] = {1u << (L_USR2 - 1), 0};
	put(U, set, 8);
	const linux_sys_rt_sigsuspend_args s = {U, 8};
	KT_EXPECT_EQ(lsys(linux_sys_rt_sigsuspend, s), -(long)EINTR);
	KT_EXPECT(sigismember(&curlwp->l_sigmask, SIGUSR2));
	KT_EXPECT(!sigismember(&curlwp->l_sigmask, SIGUSR1));
	// The call returns with the temporary mask still in place and this mark set, so the earlier
	// mask is not yet back at this point.
	KT_EXPECT_EQ(curlwp->l_sigrestore, 1);
	// Puts back by hand what the first wait left behind, so the second starts the same way.
	// SIGUSR1 is still pending and ends that wait too.
	block_only(nset(SIGUSR1, SIGUSR2));
	curlwp->l_sigrestore = 0;
	const linux_sys_sigsuspend_args o = {0, 0, 1u << (L_HUP - 1)};
	KT_EXPECT_EQ(lsys(linux_sys_sigsuspend, o), -(long)EINTR);
	KT_EXPECT(sigismember(&curlwp->l_sigmask, SIGHUP));
	KT_EXPECT(!sigismember(&curlwp->l_sigmask, SIGUSR1));
}

// Follows one LWP's stack setting through reading, setting, use and disabling. The Linux flag
// values are 1 for in use and 2 for disabled.
KTEST(linux_signal, alternate_stacks_in_the_linux_record)
{
	linux_proc();
	struct lwp *l = curlwp;
	// Sets a known starting state, which the first read must report as 2.
	l->l_sigstk.ss_flags = SS_DISABLE;
	// sp, flags, size: 12 bytes.
	memset(ukva(U2), 0xEE, 16);
	linux_sys_sigaltstack_args a = {0, U2};
	KT_ASSERT_EQ(lsys(linux_sys_sigaltstack, a), 0L);
	KT_EXPECT_EQ(uw(U2 + 4), 2u); // disabled at first
	KT_EXPECT_EQ(uw(U2 + 12), 0xEEEEEEEEu);
	// The smallest stack is 2048 bytes.
	uint32_t rec[3] = {0x20000, 0, 2047};
	put(U, rec, 12);
	a = {U, 0};
	// One byte below the limit fails with ENOMEM; 2048 in the same record then succeeds.
	KT_EXPECT_EQ(lsys(linux_sys_sigaltstack, a), -(long)ENOMEM);
	rec[2] = 2048;
	put(U, rec, 12);
	// The argument struct is unchanged, and the call sees the new size because it reads the record
	// from user memory again.
	KT_ASSERT_EQ(lsys(linux_sys_sigaltstack, a), 0L);
	KT_EXPECT_EQ(l->l_sigstk.ss_sp, 0x20000u);
	KT_EXPECT_EQ(l->l_sigstk.ss_size, 2048u);
	KT_EXPECT_EQ(l->l_sigstk.ss_flags, 0);
	a = {0, U2};
	KT_ASSERT_EQ(lsys(linux_sys_sigaltstack, a), 0L);
	KT_EXPECT_EQ(uw(U2), 0x20000u);
	KT_EXPECT_EQ(uw(U2 + 4), 0u);
	KT_EXPECT_EQ(uw(U2 + 8), 2048u);
	// In use: reported as 1, and it cannot be disabled then.
	l->l_sigstk.ss_flags |= SS_ONSTACK;
	rec[1] = 2;
	rec[2] = 0;
	put(U, rec, 12);
	memset(ukva(U2), 0xEE, 12);
	a = {U, U2};
	KT_EXPECT_EQ(lsys(linux_sys_sigaltstack, a), -(long)EINVAL);
	// The old state is written although the set is refused, unlike sigaction, where a failing set
	// leaves the old record untouched.
	KT_EXPECT_EQ(uw(U2 + 4), 1u);
	// With the in-use mark gone, the very same call now succeeds, so that mark was the reason for
	// the refusal.
	l->l_sigstk.ss_flags &= ~SS_ONSTACK;
	// Disabled needs no size.
	KT_ASSERT_EQ(lsys(linux_sys_sigaltstack, a), 0L);
	KT_EXPECT_EQ(l->l_sigstk.ss_flags, SS_DISABLE);
	// Linux's "on stack" flag: taken as the native one.
	rec[1] = 1;
	rec[2] = 4096;
	put(U, rec, 12);
	a = {U, 0};
	KT_ASSERT_EQ(lsys(linux_sys_sigaltstack, a), 0L);
	KT_EXPECT_EQ(l->l_sigstk.ss_flags, SS_ONSTACK);
	KT_EXPECT_EQ(l->l_sigstk.ss_size, 4096u);
	// Clears the in-use mark, which would otherwise make later sets fail.
	l->l_sigstk.ss_flags = 0;
	// Records out of reach.
	a = {BAD, 0};
	KT_EXPECT_EQ(lsys(linux_sys_sigaltstack, a), -(long)EFAULT);
	a = {0, BAD};
	KT_EXPECT_EQ(lsys(linux_sys_sigaltstack, a), -(long)EFAULT);
	// With neither record given, the call has nothing to do and succeeds.
	a = {0, 0};
	KT_EXPECT_EQ(lsys(linux_sys_sigaltstack, a), 0L);
}

// Gives the current LWP an id unlike its process id, so a lookup by the wrong kind of id fails
// visibly. The old id and the LWP list are put back at the end.
KTEST(linux_signal, thread_signals_find_the_thread_by_its_id)
{
	struct proc *p = linux_proc();
	// A thread id that is no process id.
	const lwpid_t saved = curlwp->l_lid;
	// The original id was saved first, because it must be restored before the test ends.
	curlwp->l_lid = 4321;
	// Among all LWPs, where a thread is looked for by its id.
	bool listed = false;
	struct lwp *each;
	// Finds out whether the LWP is already on the list, since inserting it twice would corrupt the
	// links.
	LIST_FOREACH(each, &alllwp, l_list)
		listed = listed || each == curlwp;
	if (!listed)
		LIST_INSERT_HEAD(&alllwp, curlwp, l_list);
	const int pid = p->p_pid, tid = 4321;
	block_only(nset(SIGUSR1, SIGUSR2, SIGHUP));
	// Bounds of the ids and the signal.
	const struct {
		int tgid, tid, sig;
		long want;
	} tg[] = {{pid, 0, L_USR1, -EINVAL}, {pid, -1, L_USR1, -EINVAL},
	    {-2, tid, L_USR1, -EINVAL}, {pid, tid, -1, -EINVAL}, {pid, tid, 64, -EINVAL},
	    {pid, tid + 1, L_USR1, -ESRCH}, {99999, tid, L_USR1, -ESRCH},
	    {-1, pid, L_USR1, -ESRCH}, {pid, tid, 0, 0}, {pid, tid, 63, 0}};
	// Group -1 means any group, while -2 is invalid. The row with -1 and the process id gives
	// ESRCH because that number is no thread's id. Signals 0 and 63 succeed and post nothing.
	for (const auto &c : tg) {
		const linux_sys_tgkill_args a = {c.tgid, c.tid, c.sig};
		KT_EXPECT_EQ(lsys(linux_sys_tgkill, a), c.want);
	}
	KT_EXPECT(!pending(SIGUSR1));
	const linux_sys_tgkill_args a = {pid, tid, L_USR1};
	KT_ASSERT_EQ(lsys(linux_sys_tgkill, a), 0L);
	KT_EXPECT(pending(SIGUSR1));
	// Group -1 finds the thread among all LWPs of the emulation.
	const linux_sys_tgkill_args any = {-1, tid, L_HUP};
	KT_EXPECT_EQ(lsys(linux_sys_tgkill, any), 0L);
	KT_EXPECT(pending(SIGHUP));
	const struct {
		int tid, sig;
		long want;
	} tk[] = {{0, L_USR2, -EINVAL}, {-1, L_USR2, -EINVAL}, {tid, 64, -EINVAL},
	    {tid, -1, -EINVAL}, {99999, L_USR2, -ESRCH}, {pid, L_USR2, -ESRCH}};
	// The last row passes the process id as a thread id and must not find the thread.
	for (const auto &c : tk) {
		const linux_sys_tkill_args t = {c.tid, c.sig};
		KT_EXPECT_EQ(lsys(linux_sys_tkill, t), c.want);
	}
	KT_EXPECT(!pending(SIGUSR2));
	const linux_sys_tkill_args t = {tid, L_USR2};
	KT_EXPECT_EQ(lsys(linux_sys_tkill, t), 0L);
	KT_EXPECT(pending(SIGUSR2));
	// Posted as an LWP's signal, from this process, to this thread.
	mutex_enter(&p->p_lock);
	ksiginfo_t *k;
	int found = 0;
	// The signal may sit on the process's queue or on the LWP's own, so both are searched. On the
	// process's queue the record has to name the thread; on the LWP's queue the place itself does.
	TAILQ_FOREACH(k, &p->p_sigpend.sp_info, ksi_list)
		if (k->ksi_signo == SIGUSR2) {
			found++;
			KT_EXPECT_EQ(k->ksi_code, SI_LWP);
			KT_EXPECT_EQ(k->ksi_pid, pid);
			KT_EXPECT_EQ(k->ksi_lid, tid);
		}
	TAILQ_FOREACH(k, &curlwp->l_sigpend.sp_info, ksi_list)
		if (k->ksi_signo == SIGUSR2) {
			found++;
			KT_EXPECT_EQ(k->ksi_code, SI_LWP);
			KT_EXPECT_EQ(k->ksi_pid, pid);
		}
	mutex_exit(&p->p_lock);
	// Exactly one record over both queues: not lost, and not posted twice.
	KT_EXPECT_EQ(found, 1);
	// Undoes the setup: the id goes back, and the LWP leaves the list only if this test put it
	// there.
	curlwp->l_lid = saved;
	if (!listed)
		LIST_REMOVE(curlwp, l_list);
}

// A process may queue a record only with a negative code; zero and positive codes are those of
// kill and the kernel and could pass for them.
KTEST(linux_signal, queued_information_from_user_codes_only)
{
	struct proc *p = linux_proc();
	block_only(nset(SIGUSR1));
	// 32 words are the full 128 bytes of the Linux record: word 0 is the signal and word 2 the
	// code.
	uint32_t li[32] = {};
	li[0] = L_USR1;
	const int32_t cases_15[] = {0, 1, 0x80};
	for (int32_t code : cases_15) {
		li[2] = (uint32_t)code;
		put(U, li, sizeof(li));
		const linux_sys_rt_queueinfo_args a = {p->p_pid, L_USR1, U};
		KT_EXPECT_EQ(lsys(linux_sys_rt_queueinfo, a), -(long)EPERM);
	}
	KT_EXPECT(!pending(SIGUSR1));
	// Code -1 is the one for queued signals, and the same record is now accepted.
	li[2] = (uint32_t)-1;
	put(U, li, sizeof(li));
	linux_sys_rt_queueinfo_args a = {p->p_pid, L_USR1, U};
	KT_EXPECT_EQ(lsys(linux_sys_rt_queueinfo, a), 0L);
	KT_EXPECT(pending(SIGUSR1));
	a = {p->p_pid, 64, U};
	KT_EXPECT_EQ(lsys(linux_sys_rt_queueinfo, a), -(long)EINVAL);
	a = {p->p_pid, L_USR1, BAD};
	KT_EXPECT_EQ(lsys(linux_sys_rt_queueinfo, a), -(long)EFAULT);
	// The information record's last byte must be there too.
	a = {p->p_pid, L_USR1, UBASE + UPAGES * PAGE_SIZE - 127};
	// At 127 bytes before the end of user memory the record is one byte short, so the copy fails.
	KT_EXPECT_EQ(lsys(linux_sys_rt_queueinfo, a), -(long)EFAULT);
	a = {p->p_pid, L_USR1, UBASE + UPAGES * PAGE_SIZE - 128};
	// At 128 bytes before the end the record fits exactly and the call succeeds.
	memcpy(ukva(a.uinfo), li, sizeof(li));
	KT_EXPECT_EQ(lsys(linux_sys_rt_queueinfo, a), 0L);
}

// Takes pending signals without a handler. Each wait has either a signal ready, a one-nanosecond
// limit or a bad argument, so no wait here can hang.
KTEST(linux_signal, timed_waits_take_linux_sets_and_answer_linux_records)
{
	struct proc *p = linux_proc();
	block_only(nset(SIGUSR1, SIGUSR2, SIGTERM));
	KT_ASSERT_EQ(post_self(SIGUSR2), 0);
	const uint32_t set[2] = {1u << (L_USR2 - 1), 0};
	put(U, set, 8);
	// The fill covers 132 bytes, the record and one word more, so a write past 128 bytes would be
	// seen.
	memset(ukva(U2), 0xEE, 132);
	// A zero timeout address means waiting without limit, which is fine here because SIGUSR2 is
	// already pending.
	linux_sys_rt_sigtimedwait_args a = {U, U2, 0};
	// The result is the Linux number, 12, not the native one that was posted.
	KT_ASSERT_EQ(lsys(linux_sys_rt_sigtimedwait, a), (long)L_USR2);
	KT_EXPECT_EQ(uw(U2), (uint32_t)L_USR2);
	KT_EXPECT_EQ(uw(U2 + 8), 0u);
	KT_EXPECT_EQ(uw(U2 + 12), (uint32_t)p->p_pid);
	KT_EXPECT_EQ(uw(U2 + 124), 0u);
	KT_EXPECT_EQ(uw(U2 + 128), 0xEEEEEEEEu);
	// The wait consumes the signal, which is also what leaves nothing pending for the timeout case
	// that follows.
	KT_EXPECT(!pending(SIGUSR2));
	// Nothing pending and a nanosecond: EAGAIN; the time in two 32-bit
	// words.
	const int32_t ts[2] = {0, 1};
	put(U3, ts, 8);
	a = {U, U2, U3};
	KT_EXPECT_EQ(lsys(linux_sys_rt_sigtimedwait, a), -(long)EAGAIN);
	// 1000000000 is one more than the largest valid count of nanoseconds.
	const int32_t badts[2] = {0, 1000000000};
	put(U3, badts, 8);
	KT_EXPECT_EQ(lsys(linux_sys_rt_sigtimedwait, a), -(long)EINVAL);
	a = {BAD, U2, 0};
	KT_EXPECT_EQ(lsys(linux_sys_rt_sigtimedwait, a), -(long)EFAULT);
	a = {U, U2, BAD};
	KT_EXPECT_EQ(lsys(linux_sys_rt_sigtimedwait, a), -(long)EFAULT);
	// A signal is made ready so that the wait itself succeeds and the fault can come only from
	// writing the record to BAD.
	KT_ASSERT_EQ(post_self(SIGTERM), 0);
	const uint32_t term[2] = {1u << (L_TERM - 1), 0};
	put(U, term, 8);
	a = {U, BAD, 0};
	KT_EXPECT_EQ(lsys(linux_sys_rt_sigtimedwait, a), -(long)EFAULT);
}

namespace {

// Lends the current LWP a trap frame for the length of a test. Create it after linux_proc(), since
// it binds to curlwp, and do not switch LWPs before it goes: the destructor puts the old frame
// back on whichever LWP is then current.
struct tf_scope {
	struct trapframe tf;
	struct trapframe *saved;
	tf_scope()
	{
		memset(&tf, 0, sizeof(tf));
		saved = lwp_getpcb(curlwp)->pcb_tf;
		lwp_getpcb(curlwp)->pcb_tf = &tf;
	}
	~tf_scope()
	{
		// Without this the control block would keep pointing at a frame on a stack that is gone.
		lwp_getpcb(curlwp)->pcb_tf = saved;
	}
};

// Gives each register a value of its own, r0 = 0x100 up to r12 = 0x10C, so swapped registers are
// noticed.
void
fill_regs(struct trapframe *tf)
{
	// Registers r0 to r12 are reached as an array, which relies on their being consecutive words
	// in the trap frame.
	uint32_t *r = &tf->tf_r0;
	for (int i = 0; i < 13; i++)
		r[i] = 0x100 + (uint32_t)i;
	tf->tf_usr_sp = UBASE + 0x6000;
	tf->tf_usr_lr = 0x8888;
	tf->tf_pc = 0x8000;
	// Starts in Thumb state, so the tests can see the bit cleared for the trampoline and restored
	// by the return.
	tf->tf_spsr = PSR_USR32_MODE | PSR_T_bit;
}

// Hands one signal straight to the frame builder with the process lock held. The mask is the one
// to be saved in the frame, independent of the LWP's current mask.
void
send_one(int sig, int code, uint32_t addr, const sigset_t &mask)
{
	ksiginfo_t ksi;
	KSI_INIT(&ksi);
	ksi.ksi_signo = sig;
	ksi.ksi_code = code;
	ksi.ksi_addr = addr;
	mutex_enter(&curproc->p_lock);
	linux_sendsig(&ksi, &mask);
	mutex_exit(&curproc->p_lock);
}

} // namespace

// Sends a signal, checks the frame word by word, returns through it, and then damages the saved
// state to see which returns are refused.
KTEST(linux_signal, the_88_byte_frame_and_its_return)
{
	struct proc *p = linux_proc();
	tf_scope s;
	struct trapframe *tf = &s.tf;
	fill_regs(tf);
	uint32_t rec[5] = {0x9000, 0, 0, 0, 0};
	put(U, rec, sizeof(rec));
	linux_sys_rt_sigaction_args a = {L_USR1, U, 0, 8};
	KT_ASSERT_EQ(lsys(linux_sys_rt_sigaction, a), 0L);
	// Fills the page below the stack pointer, so the word under the frame can show that nothing
	// was written there.
	memset(ukva(UBASE + 0x5000), 0xEE, 0x1000);
	send_one(SIGUSR1, SI_USER, 0xFA00, nset(SIGHUP, 34));

	// Without the information flag: the frame right below the stack.
	const vaddr_t fp = UBASE + 0x6000 - 88;
	// The 88 bytes are 22 words: three at the start, r0 to r12 from offset 12, then sp, lr, pc and
	// the status word from 64 to 76, and two more at 80 and 84.
	KT_EXPECT_EQ(tf->tf_usr_sp, (uint32_t)fp);
	KT_EXPECT_EQ(tf->tf_r0, (uint32_t)L_USR1);
	KT_EXPECT_EQ(tf->tf_r1, 0u);
	KT_EXPECT_EQ(tf->tf_r2, 0u);
	// The handler goes into r3 and the pc to the trampoline, whose second instruction jumps to r3.
	KT_EXPECT_EQ(tf->tf_r3, 0x9000u);
	KT_EXPECT_EQ(tf->tf_pc, 0x7000u);
	// The Thumb bit must be off because the trampoline is ARM code; the interrupted state keeps it
	// in the frame at offset 76.
	KT_EXPECT_EQ(tf->tf_spsr, (uint32_t)PSR_USR32_MODE);
	KT_EXPECT_EQ(uw(fp), 0u);
	KT_EXPECT_EQ(uw(fp + 4), 0u);
	// This is the mask given to send_one(), not the one the handler runs with.
	KT_EXPECT_EQ(uw(fp + 8), 1u << (L_HUP - 1));
	for (int i = 0; i < 13; i++)
		KT_EXPECT_EQ(uw(fp + 12 + 4 * i), 0x100u + (uint32_t)i);
	KT_EXPECT_EQ(uw(fp + 64), UBASE + 0x6000u);
	KT_EXPECT_EQ(uw(fp + 68), 0x8888u);
	KT_EXPECT_EQ(uw(fp + 72), 0x8000u);
	KT_EXPECT_EQ(uw(fp + 76), (uint32_t)(PSR_USR32_MODE | PSR_T_bit));
	KT_EXPECT_EQ(uw(fp + 80), 0xFA00u);
	KT_EXPECT_EQ(uw(fp + 84), 1u);
	KT_EXPECT_EQ(uw(fp - 4), 0xEEEEEEEEu);
	// The action's mask is blocked for the handler.
	KT_EXPECT(blocked(SIGUSR1));

	// The return: registers and mask from the frame where sp points.
	block_only(nset(SIGTERM));
	// Set by hand to see the return clear it when the frame does not record use of the alternate
	// stack.
	curlwp->l_sigstk.ss_flags = SS_ONSTACK;
	tf->tf_r0 = 0;
	// EJUSTRETURN tells the system call entry to leave r0 and the pc alone; a plain 0 would make
	// it overwrite the restored r0.
	KT_EXPECT_EQ(lsys(linux_sys_sigreturn, linux_sys_sigreturn_args{0}), -(long)EJUSTRETURN);
	KT_EXPECT_EQ(tf->tf_r0, 0x100u);
	KT_EXPECT_EQ(tf->tf_r12, 0x10Cu);
	KT_EXPECT_EQ(tf->tf_usr_sp, UBASE + 0x6000u);
	KT_EXPECT_EQ(tf->tf_usr_lr, 0x8888u);
	KT_EXPECT_EQ(tf->tf_pc, 0x8000u);
	KT_EXPECT_EQ(tf->tf_spsr, (uint32_t)(PSR_USR32_MODE | PSR_T_bit));
	// The saved mask replaces the current one: SIGHUP comes from the frame and SIGTERM is gone.
	KT_EXPECT(blocked(SIGHUP) && !blocked(SIGTERM) && !blocked(SIGUSR1));
	KT_EXPECT_EQ(curlwp->l_sigstk.ss_flags, 0);

	// Only user mode with interrupts on returns.
	const struct {
		uint32_t cpsr;
		bool ok;
	} modes[] = {{0x10, true}, {0x30, true}, {0x60000010, true}, {0x13, false}, {0x11, false},
	    {0x90, false}, {0x50, false}, {0x1F, false}, {0x00, false}};
	// The accepted words are user mode, with Thumb state or condition flags allowed. The refused
	// ones hold a privileged mode, mode bits 0, or an interrupt disable bit (0x80 or 0x40);
	// accepting them would let a program raise its own privilege.
	for (const auto &m : modes) {
		uint32_t w = m.cpsr;
		put(fp + 76, &w, 4);
		// Needed on each pass, because an accepted return moves sp back to the interrupted
		// program's stack.
		tf->tf_usr_sp = (uint32_t)fp;
		// A marker: a refused return must leave it, so the check has to come before any register
		// is loaded.
		tf->tf_pc = 0x1234;
		const long r = lsys(linux_sys_sigreturn, linux_sys_sigreturn_args{0});
		KT_EXPECT_EQ(r, m.ok ? -(long)EJUSTRETURN : -(long)EINVAL);
		KT_EXPECT_EQ(tf->tf_pc, m.ok ? 0x8000u : 0x1234u);
	}
	tf->tf_usr_sp = BAD;
	KT_EXPECT_EQ(lsys(linux_sys_sigreturn, linux_sys_sigreturn_args{0}), -(long)EFAULT);
	// The frame's last byte must be readable.
	tf->tf_usr_sp = UBASE + UPAGES * PAGE_SIZE - 87;
	// The address leaves 87 bytes of user memory, one short of a frame.
	KT_EXPECT_EQ(lsys(linux_sys_sigreturn, linux_sys_sigreturn_args{0}), -(long)EFAULT);
	(void)p;
}

// Sends the same signal four times with the stack free, in use, disabled and not asked for, and
// checks where the frame lands.
KTEST(linux_signal, information_record_above_the_frame_on_the_alternate_stack)
{
	linux_proc();
	tf_scope s;
	struct trapframe *tf = &s.tf;
	fill_regs(tf);
	// Information and the alternate stack.
	uint32_t rec[5] = {0x9100, 0x4 | 0x08000000, 0, 0, 0};
	put(U, rec, sizeof(rec));
	linux_sys_rt_sigaction_args a = {L_SEGV, U, 0, 8};
	KT_ASSERT_EQ(lsys(linux_sys_rt_sigaction, a), 0L);
	// The stack runs from UBASE + 0x2000 to UBASE + 0x3000 and is used from its top down.
	uint32_t st[3] = {UBASE + 0x2000, 0, 0x1000};
	put(U2, st, 12);
	linux_sys_sigaltstack_args sa = {U2, 0};
	KT_ASSERT_EQ(lsys(linux_sys_sigaltstack, sa), 0L);
	memset(ukva(UBASE + 0x2000), 0xEE, 0x1000);
	send_one(SIGSEGV, 1, 0xDEAD0, nset(0));

	// The record takes 128 bytes below the top, at UBASE + 0x2F80, and the frame 88 below that, at
	// UBASE + 0x2F28.
	const vaddr_t top = UBASE + 0x3000, sip = top - 128, fp = sip - 88;
	KT_EXPECT_EQ(tf->tf_usr_sp, (uint32_t)fp);
	KT_EXPECT_EQ(tf->tf_r0, (uint32_t)L_SEGV);
	// A handler that asked for information gets the address of its record in r1; without the flag
	// r1 is 0, as in the frame test.
	KT_EXPECT_EQ(tf->tf_r1, (uint32_t)sip);
	KT_EXPECT_EQ(tf->tf_r2, 0u);
	KT_EXPECT_EQ(tf->tf_r3, 0x9100u);
	KT_EXPECT_EQ(uw(fp + 64), UBASE + 0x6000u); // the interrupted sp
	KT_EXPECT_EQ(uw(fp + 80), 0xDEAD0u);
	KT_EXPECT_EQ(uw(sip), (uint32_t)L_SEGV);
	KT_EXPECT_EQ(uw(sip + 8), 1u);
	KT_EXPECT_EQ(uw(sip + 12), 0xDEAD0u);
	KT_EXPECT_EQ(uw(sip + 124), 0u);
	KT_EXPECT_EQ(uw(fp - 4), 0xEEEEEEEEu);
	// The in-use mark is what makes the next send stay off the stack's top.
	KT_EXPECT_EQ(curlwp->l_sigstk.ss_flags, SS_ONSTACK);

	// A stack in use is not taken again: the frame goes below the
	// program's sp.
	fill_regs(tf);
	// A stack pointer other than the first one shows that the new frame follows the program's sp.
	tf->tf_usr_sp = UBASE + 0x5000;
	send_one(SIGSEGV, 1, 0xDEAD4, nset(0));
	KT_EXPECT_EQ(tf->tf_usr_sp, UBASE + 0x5000u - 128 - 88);
	// A disabled stack, likewise.
	curlwp->l_sigstk.ss_flags = SS_DISABLE;
	fill_regs(tf);
	send_one(SIGSEGV, 1, 0xDEAD8, nset(0));
	KT_EXPECT_EQ(tf->tf_usr_sp, UBASE + 0x6000u - 128 - 88);
	KT_EXPECT_EQ(curlwp->l_sigstk.ss_flags, SS_DISABLE);
	// An action without the stack flag does not use an enabled one.
	curlwp->l_sigstk.ss_flags = 0;
	// Keeps the information flag and drops the alternate stack one.
	rec[1] = 0x4;
	put(U, rec, sizeof(rec));
	KT_ASSERT_EQ(lsys(linux_sys_rt_sigaction, a), 0L);
	fill_regs(tf);
	send_one(SIGSEGV, 1, 0xDEADC, nset(0));
	KT_EXPECT_EQ(tf->tf_usr_sp, UBASE + 0x6000u - 128 - 88);
	KT_EXPECT_EQ(curlwp->l_sigstk.ss_flags, 0);
}

// A fault cannot stay blocked: the faulting instruction would run again and fault again without
// end. So a blocked trap signal loses its handler and is unblocked, which lets the default action
// follow.
KTEST(linux_signal, blocked_trap_signals_get_their_default_action)
{
	struct proc *p = linux_proc();
	uint32_t rec[5] = {0x9200, 0, 0, 0, 0};
	put(U, rec, sizeof(rec));
	const linux_sys_rt_sigaction_args a = {L_SEGV, U, 0, 8};
	KT_ASSERT_EQ(lsys(linux_sys_rt_sigaction, a), 0L);
	const linux_sys_rt_sigaction_args b = {L_BUS, U, 0, 8};
	KT_ASSERT_EQ(lsys(linux_sys_rt_sigaction, b), 0L);
	block_only(nset(SIGSEGV));
	ksiginfo_t ksi;
	KSI_INIT_TRAP(&ksi);
	ksi.ksi_signo = SIGSEGV;
	ksi.ksi_code = 1;
	// Counts deliveries from here on; the blocked case must add none and the unblocked case one.
	sent.count = 0;
	linux_trapsignal(curlwp, &ksi);
	KT_EXPECT_EQ(SIGACTION(p, SIGSEGV).sa_handler, (uint32_t)SIG_DFL);
	KT_EXPECT(!blocked(SIGSEGV));
	// The signal has been posted and waits for its default action, and no handler was entered.
	KT_EXPECT(pending(SIGSEGV));
	KT_EXPECT_EQ(sent.count, 0);
	// Not blocked: delivered to its handler at once, which stays.
	KSI_INIT_TRAP(&ksi);
	ksi.ksi_signo = SIGBUS;
	ksi.ksi_code = 1;
	linux_trapsignal(curlwp, &ksi);
	KT_EXPECT_EQ(SIGACTION(p, SIGBUS).sa_handler, 0x9200u);
	KT_EXPECT_EQ(sent.count, 1);
	KT_EXPECT_EQ(sent.signo, SIGBUS);
	// Traced: left to the debugger, handler and mask as they were.
	block_only(nset(SIGBUS));
	p->p_slflag |= PSL_TRACED;
	KSI_INIT_TRAP(&ksi);
	ksi.ksi_signo = SIGBUS;
	ksi.ksi_code = 1;
	linux_trapsignal(curlwp, &ksi);
	KT_EXPECT_EQ(SIGACTION(p, SIGBUS).sa_handler, 0x9200u);
	KT_EXPECT(blocked(SIGBUS));
	// Clears the traced mark again so that it does not outlast the case.
	p->p_slflag &= ~PSL_TRACED;
}

// Compares the table with literal Linux numbers. Errors Linux has no counterpart for become 38,
// its ENOSYS.
KTEST(linux_syscall, error_numbers_by_their_linux_values)
{
	// Native error, Linux error (negated in the table).
	const struct {
		int n, l;
	} e[] = {{0, 0}, {EPERM, 1}, {ENOENT, 2}, {ESRCH, 3}, {EINTR, 4}, {EIO, 5}, {ENXIO, 6},
	    {E2BIG, 7}, {ENOEXEC, 8}, {EBADF, 9}, {ECHILD, 10}, {EDEADLK, 35}, {ENOMEM, 12},
	    {EACCES, 13}, {EFAULT, 14}, {ENOTBLK, 15}, {EBUSY, 16}, {EEXIST, 17}, {EXDEV, 18},
	    {ENODEV, 19}, {ENOTDIR, 20}, {EISDIR, 21}, {EINVAL, 22}, {ENFILE, 23}, {EMFILE, 24},
	    {ENOTTY, 25}, {ETXTBSY, 26}, {EFBIG, 27}, {ENOSPC, 28}, {ESPIPE, 29}, {EROFS, 30},
	    {EMLINK, 31}, {EPIPE, 32}, {EDOM, 33}, {ERANGE, 34}, {EAGAIN, 11}, {EINPROGRESS, 115},
	    {EALREADY, 114}, {ENOTSOCK, 88}, {EDESTADDRREQ, 89}, {EMSGSIZE, 90}, {EPROTOTYPE, 91},
	    {ENOPROTOOPT, 92}, {EPROTONOSUPPORT, 93}, {ESOCKTNOSUPPORT, 94}, {EOPNOTSUPP, 95},
	    {EPFNOSUPPORT, 96}, {EAFNOSUPPORT, 97}, {EADDRINUSE, 98}, {EADDRNOTAVAIL, 99},
	    {ENETDOWN, 100}, {ENETUNREACH, 101}, {ENETRESET, 102}, {ECONNABORTED, 103},
	    {ECONNRESET, 104}, {ENOBUFS, 105}, {EISCONN, 106}, {ENOTCONN, 107}, {ESHUTDOWN, 108},
	    {ETOOMANYREFS, 109}, {ETIMEDOUT, 110}, {ECONNREFUSED, 111}, {ELOOP, 40},
	    {ENAMETOOLONG, 36}, {EHOSTDOWN, 112}, {EHOSTUNREACH, 113}, {ENOTEMPTY, 39},
	    {EPROCLIM, 38}, {EUSERS, 87}, {EDQUOT, 122}, {ESTALE, 116}, {EREMOTE, 66},
	    {EBADRPC, 38}, {ERPCMISMATCH, 38}, {EPROGUNAVAIL, 38}, {EPROGMISMATCH, 38},
	    {EPROCUNAVAIL, 38}, {ENOLCK, 37}, {ENOSYS, 38}, {EFTYPE, 38}, {EAUTH, 38},
	    {ENEEDAUTH, 38}, {EIDRM, 43}, {ENOMSG, 42}};
	// The table holds negative numbers, ready to be put in r0: EAGAIN gives -11.
	for (const auto &c : e)
		KT_EXPECT_EQ(native_to_linux_errno[c.n], -c.l);
	// The table's upper part, as it is laid out.
	for (int n = 84; n <= 105; n++)
		KT_EXPECT_EQ(native_to_linux_errno[n], -(n - 40));
	// The offset changes here because 66 is taken by EREMOTE: native 105 gives 65 and 106 gives
	// 67. At 126 it jumps again, from 86 to 117, past the numbers 87 to 116 listed above.
	for (int n = 106; n <= 125; n++)
		KT_EXPECT_EQ(native_to_linux_errno[n], -(n - 39));
	for (int n = 126; n < LINUX_NERRNO; n++)
		KT_EXPECT_EQ(native_to_linux_errno[n], -(n - 9));
}

// The row is encoded in the instruction word itself, so the decoding is tested on whole
// instructions.
KTEST(linux_syscall, rows_from_the_software_interrupt_word)
{
	const struct {
		uint32_t insn;
		u_int row;
	} rows[] = {{0xEF900000, 0}, {0xEF900001, 1}, {0xEF900077, 119}, {0xEF90016E, 366},
	    {0xEF9001FF, 511}, {0xEF9F0000, 0}, {0xEF9F0001, 385}, {0xEF9F0002, 386},
	    {0xEF9F0005, 389}, {0x0F900004, 4}, {0xEF000004, 4}};
	// The ARM-private calls 0xEF9Fxxxx are moved up by 384, so number 2 becomes row 386, while
	// number 0 gives row 0. The condition field does not matter, and a word without the 0x900000
	// base works too, which the trampoline relies on.
	for (const auto &r : rows)
		KT_EXPECT_EQ(linux_syscall_index(r.insn), r.row);
}

// Runs the mapping against the stubs above and checks the order of its steps: map writable, copy
// the code, then make the page readable and executable.
KTEST(linux_signal, the_trampoline_page_of_a_new_process)
{
	struct proc *p = linux_proc();
	static struct vmspace vm;
	memset(&vm, 0, sizeof(vm));
	// The hint is taken from the map's lower end: 0x8000 plus 16 MB.
	vm_map_setmin(&vm.vm_map, 0x8000);
	p->p_vmspace = &vm;
	memset(ukva(TRAMP_VA), 0xEE, 32);
	uint32_t addr = 0;
	KT_ASSERT_EQ(linux_sigcode_map(p, &addr), 0);
	KT_EXPECT_EQ(addr, (uint32_t)TRAMP_VA);
	KT_EXPECT_EQ(seen_map.hint, (vaddr_t)0x8000 + 0x1000000);
	KT_EXPECT_EQ(seen_map.size, (vsize_t)PAGE_SIZE);
	// Mapped writable so that the code can be copied in, with full maximum protection, so that
	// execute permission can be added afterwards.
	KT_EXPECT_EQ(seen_map.flags, UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_ALL, UVM_INH_COPY,
	    UVM_ADV_NORMAL, UVM_FLAG_ANONLAYER | UVM_FLAG_COW));
	KT_EXPECT_EQ(seen_map.start, TRAMP_VA);
	KT_EXPECT_EQ(seen_map.end, TRAMP_VA + PAGE_SIZE);
	KT_EXPECT_EQ(seen_map.prot, (vm_prot_t)(VM_PROT_READ | VM_PROT_EXECUTE));
	// add lr, pc, #0; mov pc, r3; svc 119 (sigreturn); svc 1 (exit);
	// b back to the svc 119.
	const uint32_t code[5] = {0xE28FE000, 0xE1A0F003, 0xEF000077, 0xEF000001, 0xEAFFFFFC};
	// The first instruction reads pc as its own address plus 8, so lr points at the third word and
	// a returning handler lands on sigreturn. The final branch goes from offset 16 to 16 + 8 - 16
	// = 8, the same word.
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(uw(TRAMP_VA + 4 * i), code[i]);
	KT_EXPECT_EQ(uw(TRAMP_VA + 20), 0xEEEEEEEEu);
	// Each step's failure is the answer, the address left alone.
	addr = 5;
	// Mapping succeeds and the protection step fails, and the address must still not be stored.
	seen_map.protect_error = ENOMEM;
	KT_EXPECT_EQ(linux_sigcode_map(p, &addr), ENOMEM);
	KT_EXPECT_EQ(addr, 5u);
	seen_map.protect_error = 0;
	seen_map.map_error = ENOSPC;
	// Read before the failing map, to show that the protection step is not tried after it.
	const int protects = seen_map.protects;
	KT_EXPECT_EQ(linux_sigcode_map(p, &addr), ENOSPC);
	KT_EXPECT_EQ(seen_map.protects, protects);
	KT_EXPECT_EQ(addr, 5u);
	p->p_vmspace = nullptr;
}

namespace {

// A row that answers what the test sets and sees the argument words.
struct {
	// The test sets error and rv before a call; the row counts its calls and copies out its
	// arguments.
	int calls, error;
	register_t rv;
	uint32_t args[6];
} row;

// Copies six words, which matches the sy_narg of 6 the test gives the rows.
int
row_call(struct lwp *, const void *v, register_t *rv)
{
	row.calls++;
	memcpy(row.args, v, sizeof(row.args));
	// Stored even when an error is returned, so a wrong 0x55 in r0 would show an entry that
	// ignores the error.
	rv[0] = row.rv;
	return row.error;
}

} // namespace

// Drives the plain entry through each kind of outcome and looks at r0, the pc and the return hook,
// then tries the traced entry once.
KTEST(linux_syscall, the_entry_answers_in_r0_with_linux_error_numbers)
{
	struct proc *p = linux_proc();
	static struct sysent table[SYS_NSYSENT];
	// All rows share one function, so these calls reach it whatever number they decode to.
	for (auto &e : table) {
		e.sy_narg = 6;
		e.sy_call = (sy_call_t *)(void (*)(void))row_call;
	}
	sig_emul_set(nullptr, table);
	struct trapframe tf;
	memset(&tf, 0, sizeof(tf));
	uint32_t *r = &tf.tf_r0;
	for (int i = 0; i < 6; i++)
		r[i] = 0x10 + (uint32_t)i;
	// The pc already stands after the call instruction at 0x8000. A restart sets it back by 4 to
	// repeat the call, and r0 has to keep its argument for that.
	tf.tf_pc = 0x8004;
	const struct {
		int error;
		uint32_t r0, pc;
	} answers[] = {{0, 0x55, 0x8004}, {EJUSTRETURN, 0x10, 0x8004}, {ERESTART, 0x10, 0x8000},
	    {EAGAIN, (uint32_t)-11, 0x8004}, {ENOSYS, (uint32_t)-38, 0x8004},
	    {EPERM, (uint32_t)-1, 0x8004}, {130, (uint32_t)-121, 0x8004},
	    {131, (uint32_t)-38, 0x8004}, {200, (uint32_t)-38, 0x8004}};
	// Errors past the table, 131 and 200, are answered with ENOSYS, while 130, the last one in it,
	// is still converted.
	for (const auto &a : answers) {
		// The previous answer overwrote r0, so the argument is put back; r1 to r5 are not touched
		// by an answer and are filled once.
		tf.tf_r0 = 0x10;
		tf.tf_pc = 0x8004;
		row = {};
		row.error = a.error;
		row.rv = 0x55;
		userrets = 0;
		linux_syscall_plain(&tf, curlwp, 0xEF900000 | 20);
		KT_EXPECT_EQ(row.calls, 1);
		KT_EXPECT_EQ(tf.tf_r0, a.r0);
		KT_EXPECT_EQ(tf.tf_pc, a.pc);
		KT_EXPECT_EQ(userrets, 1);
		for (int i = 1; i < 6; i++)
			KT_EXPECT_EQ(row.args[i], 0x10u + (uint32_t)i);
	}
	// The same through the traced entry, and the choice between them.
	row = {};
	row.rv = 7;
	linux_syscall_fancy(&tf, curlwp, 0xEF9F0002);
	KT_EXPECT_EQ(row.calls, 1);
	KT_EXPECT_EQ(tf.tf_r0, 7u);
	// The traced entry must leave no trace of the call in the LWP once it has returned.
	KT_EXPECT(curlwp->l_sysent == nullptr);
	linux_syscall_intern(p);
	// This process is not traced, so the choice falls on the plain entry.
	KT_EXPECT(p->p_md.md_syscall == linux_syscall_plain);
	// Removes the table, so later tests do not run with rows that answer from this one.
	sig_emul_set(nullptr, nullptr);
}
