// Random old-format records through the converters: each writes its own
// record and nothing beside it. Bounded and drawn from a fixed seed.
#include "sys/types.h"
#include "sys/stat.h"
#include "sys/signal.h"
#include "sys/termios.h"
#include "sys/tty.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "compat/common/compat_files.h"
#include "compat/common/compat_sig.h"
#include "compat/common/compat_ipc.h"
#include "compat/common/tty_43.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "tests/runner/ktest.h"
#include "tests/kern/sig/sig_env.h"
#include "tests/kern/proc/proc_env.h"

// Global switch, turned on just around the sysctl_kern_sysvipc50 calls in the compat_ipc test and
// cleared again after them, so the setting does not outlive that test.
extern bool compat_sysvipc50_on;

namespace {

// Shared by every rnd() and fill() call, so the record a round sees depends on all the draws
// before it: adding, dropping or moving one changes the later inputs. The seed must not be zero,
// because the shifts and xors in rnd() would then give zero for ever.
uint32_t state = 0x9e3779b9;

// A 32-bit xorshift step. Each shift-and-xor can be undone, so a nonzero state never turns into
// zero and 0 is never returned.
uint32_t
rnd()
{
	state ^= state << 13;
	state ^= state >> 17;
	state ^= state << 5;
	return state;
}

// Draws one rnd() per byte and keeps the low eight bits. Padding and undefined flag bits get
// random values too, so a converter meets field contents that no real caller would pass.
void
fill(void *p, size_t n)
{
	uint8_t *b = (uint8_t *)p;
	for (size_t i = 0; i < n; i++)
		b[i] = (uint8_t)rnd();
}

constexpr size_t GUARD = 32;
constexpr uint8_t MARK = 0x5c;

// An output record with guard bytes on both sides.
template <typename T>
struct guarded {
	// Both guards sit in the same object as the record, so a write a little before or past rec
	// lands in bytes that intact() can compare.
	uint8_t before[GUARD];
	T rec;
	uint8_t after[GUARD];

	guarded()
	{
		// The record is marked as well as the guards. A field the converter forgets to write
		// therefore reads 0x5c5c5c5c and not zero, which gives the "must be 0" checks below their
		// force. Clearing the whole object this way suits only plain C records.
		memset(this, MARK, sizeof(*this));
	}
	// Looks at the guards alone; whether rec itself was written properly is up to the caller's own
	// checks. A stray byte that happens to equal MARK goes unnoticed.
	bool intact() const
	{
		for (size_t i = 0; i < GUARD; i++)
			if (before[i] != MARK || after[i] != MARK)
				return false;
		return true;
	}
};

constexpr int ROUNDS = 4000;

} // namespace

KTEST(compat_records_fuzz, converters_write_only_their_record)
{
	// Counts failed checks, not failed rounds: each += adds 0 or 1, and one round can add several.
	// It is compared once at the end, so a broken converter gives one report and not thousands.
	int bad = 0;
	for (int r = 0; r < ROUNDS; r++) {
		struct stat sb;
		fill(&sb, sizeof(sb));
		guarded<struct stat12> st;
		stat_to_stat12(&sb, &st.rec);
		// The source link count is random bits, yet the old record may never show more than 32767.
		bad += !st.intact() || st.rec.st_nlink > 32767;

		struct sigcontext13 sc;
		fill(&sc, sizeof(sc));
		guarded<sigset_t> set;
		native_sigset13_to_sigset(&sc.sc_mask, &set.rec);
		// The old mask is a single word of 32 signals. The converter has to clear the upper words
		// of the native set itself, or they would keep the 0x5c pattern.
		bad += !set.intact() || set.rec.__bits[1] != 0 || set.rec.__bits[3] != 0;

		struct sigaction13 a13;
		fill(&a13, sizeof(a13));
		guarded<struct sigaction> sa;
		native_sigaction13_to_sigaction(&a13, &sa.rec);
		// Out and back must give the same bytes for random input. Neither direction may drop mask
		// or flag bits, not even flag bits with no meaning.
		guarded<struct sigaction13> back;
		native_sigaction_to_sigaction13(&sa.rec, &back.rec);
		bad += !sa.intact() || !back.intact() || memcmp(&back.rec, &a13, sizeof(a13)) != 0;

		struct sigvec43 sv;
		fill(&sv, sizeof(sv));
		// sa.rec still holds the result of the sigaction13 conversion. Anything the way back reads
		// must be set afresh here, or the comparison with sv picks up the older record.
		native_sigvec43_to_sigaction(&sv, &sa.rec);
		guarded<struct sigvec43> sv2;
		native_sigaction_to_sigvec43(&sa.rec, &sv2.rec);
		bad += !sa.intact() || !sv2.intact() || memcmp(&sv2.rec, &sv, sizeof(sv)) != 0;

		struct sigstack43 ss;
		fill(&ss, sizeof(ss));
		guarded<stack_t> st2;
		native_sigstack43_to_sigaltstack(&ss, &st2.rec);
		guarded<struct sigstack43> ss2;
		native_sigaltstack_to_sigstack43(&st2.rec, &ss2.rec);
		// Not a plain byte comparison, since the on-stack word is reduced to a truth value: a
		// random 5 goes in and 1 comes back.
		bad += !st2.intact() || !ss2.intact() || ss2.rec.ss_sp != ss.ss_sp ||
		    ss2.rec.ss_onstack != (ss.ss_onstack != 0);

		struct msqid_ds14 m14;
		fill(&m14, sizeof(m14));
		guarded<struct msqid_ds> md;
		msqid_ds14_to_msqid_ds(&m14, &md.rec);
		guarded<struct msqid_ds14> m14b;
		msqid_ds_to_msqid_ds14(&md.rec, &m14b.rec);
		// These fields held random bytes in m14 and are not carried round: the way back must write
		// zeros into them, over the guard pattern.
		bad += !md.intact() || !m14b.intact() || m14b.rec.msg_first != 0 ||
		    m14b.rec.msg_cbytes != 0 || m14b.rec._pad4[3] != 0;

		// Old settings words change only the termios they are given.
		guarded<struct termios> t;
		fill(&t.rec, sizeof(t.rec));
		// Kept in a variable because the raw check after both calls needs to know whether bit 0x20
		// was drawn, which happens in about half the rounds.
		const int flags = (int)rnd();
		// The terminal argument is null, so both setters have to work from the termios and the
		// word alone.
		ttcompatsetflags(nullptr, &t.rec, flags);
		bad += !t.intact();
		// Runs before the raw check and sets or clears IXANY from its own word, which is why that
		// check has to allow IXANY.
		ttcompatsetlflags(nullptr, &t.rec, (int)rnd());
		bad += !t.intact();
		// Raw keeps only input flow control, whatever else was there.
		if (flags & 0x20)
			bad += (t.rec.c_iflag & ~(tcflag_t)(IXANY | IXOFF | ISTRIP)) != 0;
	}
	KT_EXPECT_EQ(bad, 0);
}

// This program has no interprocess facilities: each old call answers as
// an unassigned slot does, with the signal.
KTEST(compat_ipc, calls_without_the_facilities_answer_as_an_unassigned_slot)
{
	sig_boot();
	struct proc *p = sig_spawn(&proc0, 0);
	sig_become(p);
	sigset_t sys;
	sigemptyset(&sys);
	sigaddset(&sys, SIGSYS);
	// SIGSYS is blocked so that the signal each call raises stays pending, where sigpending1 can
	// see it, and is not acted on. The mask is changed with p_lock held.
	mutex_enter(&p->p_lock);
	(void)sigprocmask1(curlwp, SIG_BLOCK, &sys, nullptr);
	mutex_exit(&p->p_lock);
	int calls = 0;
	auto expect_nosys = [&](int error) {
		KT_EXPECT_EQ(error, ENOSYS);
		sigset_t pend;
		sigpending1(curlwp, &pend);
		KT_EXPECT(sigismember(&pend, SIGSYS));
		// The signal may be queued on the process or on the thread, so both sets are emptied.
		// Otherwise the first call's SIGSYS would satisfy the check for all the later ones.
		sigemptyset(&p->p_sigpend.sp_set);
		sigemptyset(&curlwp->l_sigpend.sp_set);
		calls++;
	};
	register_t rv[2];
	// Selectors 0 to 3 for each of the three multiplexed calls; the answer must be the same
	// whichever one is asked for.
	for (int which = 0; which < 4; which++) {
		const compat_10_sys_semsys_args a = {which, 0, 0, IPC_STAT, 0x10000};
		expect_nosys(compat_10_sys_semsys(curlwp, &a, rv));
		const compat_10_sys_shmsys_args b = {which, 0, IPC_STAT, 0x10000};
		expect_nosys(compat_10_sys_shmsys(curlwp, &b, rv));
		const compat_10_sys_msgsys_args c = {which, 0, IPC_STAT, 0x10000, 0, 0};
		expect_nosys(compat_10_sys_msgsys(curlwp, &c, rv));
	}
	const compat_14_sys_msgctl_args m = {0, IPC_STAT, 0x10000};
	expect_nosys(compat_14_sys_msgctl(curlwp, &m, rv));
	const compat_14_sys_shmctl_args s = {0, IPC_STAT, 0x10000};
	expect_nosys(compat_14_sys_shmctl(curlwp, &s, rv));
	const compat_14_sys___semctl_args e = {0, 0, GETVAL, 0};
	expect_nosys(compat_14_sys___semctl(curlwp, &e, rv));
	const compat_50_sys___msgctl13_args m5 = {0, IPC_RMID, 0};
	expect_nosys(compat_50_sys___msgctl13(curlwp, &m5, rv));
	const compat_50_sys___shmctl13_args s5 = {0, IPC_RMID, 0};
	expect_nosys(compat_50_sys___shmctl13(curlwp, &s5, rv));
	const compat_50_sys_____semctl13_args e5 = {0, 0, GETVAL, 0};
	expect_nosys(compat_50_sys_____semctl13(curlwp, &e5, rv));
	// Four selectors times three multiplexed calls is 12, plus three 1.4 calls and three 5.0 calls
	// makes 18.
	KT_EXPECT_EQ(calls, 18);
	// The export answers EINVAL for a facility that is not there.
	compat_sysvipc50_on = true;
	for (int code = 1; code <= 3; code++) {
		int name[1] = {code};
		size_t len = 0;
		KT_EXPECT_EQ(sysctl_kern_sysvipc50(name, 1, nullptr, &len, nullptr, 0, name, curlwp,
		    nullptr), EINVAL);
	}
	compat_sysvipc50_on = false;
}

namespace {

// Does nothing on purpose. Its address is what old_proc needs, to fill the hook for the old signal
// frame.
void
old_frame(const ksiginfo_t *, const sigset_t *)
{
}

template <typename A>
long
osys(int (*fn)(struct lwp *, const A *, register_t *), const A &args)
{
	// Folds error and result into one number so a test can compare once: a failure comes back as
	// the negated errno, success as rv[0]. The zeros matter, as a call that stores no result then
	// reads as 0.
	register_t rv[2] = {0, 0};
	const int error = fn(curlwp, &args, rv);
	return error != 0 ? -(long)error : (long)rv[0];
}

// Reads one 32-bit word of user memory through the address ukva gives. The copy avoids any demand
// on alignment or type.
uint32_t
uw(vaddr_t a)
{
	uint32_t w;
	memcpy(&w, ukva(a), 4);
	return w;
}

// Common start of the old-call tests. The order counts: boot, spawn a child of proc0, then become
// it, since osys and the tests act on curlwp.
struct proc *
old_proc(void)
{
	sig_boot();
	struct proc *p = sig_spawn(&proc0, 0);
	sig_become(p);
	// The old frame's sender, as the module sets it.
	sendsig_sigcontext_vec = old_frame;
	return p;
}

// U holds the record passed in and U2, 256 bytes further on, the one written back, so the two
// never overlap. BAD is the address the tests expect to fail with EFAULT.
constexpr vaddr_t U = UBASE, U2 = UBASE + 0x100, BAD = 0x300000;

} // namespace

KTEST(compat_sig, old_actions_and_vectors_in_12_bytes)
{
	struct proc *p = old_proc();
	// handler, one-word mask, flags.
	const uint32_t sa13[3] = {0x9000, (1u << (SIGHUP - 1)) | (1u << (SIGUSR2 - 1)),
	    SA_RESTART | SA_NODEFER};
	memcpy(ukva(U), sa13, 12);
	// Sixteen bytes are marked for a 12-byte record, so the fourth word shows whether the copy out
	// went too far.
	memset(ukva(U2), 0xEE, 16);
	KT_ASSERT_EQ(osys(compat_13_sys_sigaction, compat_13_sys_sigaction_args{SIGUSR1, U, U2}), 0L);
	// No handler was installed before, so the old action's first word is the default, 0.
	KT_EXPECT_EQ(uw(U2), 0u);
	KT_EXPECT_EQ(uw(U2 + 12), 0xEEEEEEEEu);
	KT_EXPECT_EQ(SIGACTION(p, SIGUSR1).sa_handler, 0x9000u);
	KT_EXPECT_EQ(SIGACTION(p, SIGUSR1).sa_flags, SA_RESTART | SA_NODEFER);
	KT_EXPECT(sigismember(&SIGACTION(p, SIGUSR1).sa_mask, SIGHUP));
	KT_EXPECT(sigismember(&SIGACTION(p, SIGUSR1).sa_mask, SIGUSR2));
	// SA_NODEFER was asked for, so the signal is not added to its own mask. The SIGUSR2 vector
	// below has no such flag and shows the opposite.
	KT_EXPECT(!sigismember(&SIGACTION(p, SIGUSR1).sa_mask, SIGUSR1));
	KT_EXPECT((p->p_flag & PK_OLDSIGRETURN) != 0);
	// Read back: the same 12 bytes.
	memset(ukva(U2), 0xEE, 16);
	// A new-action address of 0 changes nothing and just reads the present action into U2.
	KT_ASSERT_EQ(osys(compat_13_sys_sigaction, compat_13_sys_sigaction_args{SIGUSR1, 0, U2}), 0L);
	KT_EXPECT_EQ(uw(U2), 0x9000u);
	KT_EXPECT_EQ(uw(U2 + 4), sa13[1]);
	KT_EXPECT_EQ(uw(U2 + 8), sa13[2]);
	KT_EXPECT_EQ(uw(U2 + 12), 0xEEEEEEEEu);
	// The vector: the interrupt bit is the restart bit turned round.
	const uint32_t sv[3] = {0x9100, 1u << (SIGTERM - 1), 0};
	memcpy(ukva(U), sv, 12);
	KT_ASSERT_EQ(osys(compat_43_sys_sigvec, compat_43_sys_sigvec_args{SIGUSR2, U, 0}), 0L);
	// Flags 0 in the vector ask for restarting, so SA_RESTART appears. Below, flags 2 ask for
	// interruption and leave sa_flags at 0; read back, the two give 0 and 2 again.
	KT_EXPECT_EQ(SIGACTION(p, SIGUSR2).sa_flags, SA_RESTART);
	KT_EXPECT(sigismember(&SIGACTION(p, SIGUSR2).sa_mask, SIGTERM));
	memset(ukva(U2), 0xEE, 16);
	KT_ASSERT_EQ(osys(compat_43_sys_sigvec, compat_43_sys_sigvec_args{SIGUSR2, 0, U2}), 0L);
	KT_EXPECT_EQ(uw(U2), 0x9100u);
	// Only SIGTERM was put in the mask. SIGUSR2 comes back too, because a signal installed without
	// SA_NODEFER is blocked during its own handler.
	KT_EXPECT_EQ(uw(U2 + 4), (1u << (SIGTERM - 1)) | (1u << (SIGUSR2 - 1)));
	KT_EXPECT_EQ(uw(U2 + 8), 0u);
	const uint32_t sv2[3] = {0x9200, 0, 2};
	memcpy(ukva(U), sv2, 12);
	KT_ASSERT_EQ(osys(compat_43_sys_sigvec, compat_43_sys_sigvec_args{SIGUSR2, U, 0}), 0L);
	KT_EXPECT_EQ(SIGACTION(p, SIGUSR2).sa_flags, 0);
	KT_ASSERT_EQ(osys(compat_43_sys_sigvec, compat_43_sys_sigvec_args{SIGUSR2, 0, U2}), 0L);
	KT_EXPECT_EQ(uw(U2 + 8), 2u);
	// Errors: records out of reach, a signal out of range, one that
	// cannot be caught; the old record then left alone.
	KT_EXPECT_EQ(osys(compat_13_sys_sigaction, compat_13_sys_sigaction_args{SIGUSR1, BAD, 0}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(osys(compat_13_sys_sigaction, compat_13_sys_sigaction_args{SIGUSR1, 0, BAD}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(osys(compat_43_sys_sigvec, compat_43_sys_sigvec_args{SIGUSR1, BAD, 0}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(osys(compat_43_sys_sigvec, compat_43_sys_sigvec_args{SIGUSR1, 0, BAD}),
	    -(long)EFAULT);
	// Marked again so that the refused SIGKILL call can be seen to leave the old record unwritten.
	memset(ukva(U2), 0xEE, 16);
	KT_EXPECT_EQ(osys(compat_13_sys_sigaction, compat_13_sys_sigaction_args{SIGKILL, U, U2}),
	    -(long)EINVAL);
	KT_EXPECT_EQ(uw(U2), 0xEEEEEEEEu);
	// NSIG is the first number past the valid range; the sigvec call after it tries 0, just below
	// the range.
	KT_EXPECT_EQ(osys(compat_13_sys_sigaction, compat_13_sys_sigaction_args{NSIG, U, U2}),
	    -(long)EINVAL);
	KT_EXPECT_EQ(osys(compat_43_sys_sigvec, compat_43_sys_sigvec_args{0, 0, U2}),
	    -(long)EINVAL);
	sendsig_sigcontext_vec = nullptr;
}

KTEST(compat_sig, old_masks_pending_and_suspend_in_one_word)
{
	struct proc *p = old_proc();
	// The old mask as the answer of each.
	KT_EXPECT_EQ(osys(compat_43_sys_sigblock, compat_43_sys_sigblock_args{1u << (SIGHUP - 1)}),
	    0L);
	KT_EXPECT(sigismember(&curlwp->l_sigmask, SIGHUP));
	// The answer is the mask from before the call. Signal n is bit n-1, so SIGHUP alone reads as
	// 1, and the SIGUSR1 being added is not in it yet.
	KT_EXPECT_EQ(osys(compat_43_sys_sigblock, compat_43_sys_sigblock_args{1u << (SIGUSR1 - 1)}),
	    (long)(1u << (SIGHUP - 1)));
	KT_EXPECT(sigismember(&curlwp->l_sigmask, SIGHUP) && sigismember(&curlwp->l_sigmask,
	    SIGUSR1));
	// Unlike sigblock this replaces the mask: the answer holds both earlier signals, and
	// afterwards just SIGINT is blocked.
	KT_EXPECT_EQ(osys(compat_43_sys_sigsetmask, compat_43_sys_sigsetmask_args{1u << (SIGINT -
	    1)}), (long)((1u << (SIGHUP - 1)) | (1u << (SIGUSR1 - 1))));
	KT_EXPECT(!sigismember(&curlwp->l_sigmask, SIGHUP) && sigismember(&curlwp->l_sigmask,
	    SIGINT));
	// The 1.3 call by "how": block 1, unblock 2, set 3 as the native ones.
	KT_EXPECT_EQ(osys(compat_13_sys_sigprocmask, compat_13_sys_sigprocmask_args{SIG_BLOCK,
	    1u << (SIGTERM - 1)}), (long)(1u << (SIGINT - 1)));
	// With SIGINT as 0x2 and SIGTERM as 0x4000, the answer is 0x4002 and the mask left behind is
	// 0x4000.
	KT_EXPECT_EQ(osys(compat_13_sys_sigprocmask, compat_13_sys_sigprocmask_args{SIG_UNBLOCK,
	    1u << (SIGINT - 1)}), (long)((1u << (SIGINT - 1)) | (1u << (SIGTERM - 1))));
	KT_EXPECT(!sigismember(&curlwp->l_sigmask, SIGINT) && sigismember(&curlwp->l_sigmask,
	    SIGTERM));
	// An unknown "how" must leave the mask alone too: the sigsetmask call below still gets SIGTERM
	// as the old mask.
	KT_EXPECT_EQ(osys(compat_13_sys_sigprocmask, compat_13_sys_sigprocmask_args{7, 0}),
	    -(long)EINVAL);
	// Signals past 32 are not in the old word, and an old set never
	// touches them.
	sigaddset(&curlwp->l_sigmask, 40);
	KT_EXPECT_EQ(osys(compat_43_sys_sigsetmask, compat_43_sys_sigsetmask_args{0}),
	    (long)(1u << (SIGTERM - 1)));
	// Signal 40 lies in the second word of the native set. It was absent from the answer, and it
	// is gone after the call, since setting the mask from one old word clears the upper words.
	KT_EXPECT(!sigismember(&curlwp->l_sigmask, 40));
	// Kill and stop stay open.
	KT_EXPECT_EQ(osys(compat_43_sys_sigsetmask, compat_43_sys_sigsetmask_args{0xFFFFFFFFu}), 0L);
	// All 32 bits were asked for, yet these two cannot be blocked. The answer was 0 because the
	// mask before was empty.
	KT_EXPECT(!sigismember(&curlwp->l_sigmask, SIGKILL) && !sigismember(&curlwp->l_sigmask,
	    SIGSTOP));
	// Pending, in the old word.
	ksiginfo_t ksi;
	KSI_INIT(&ksi);
	ksi.ksi_signo = SIGUSR2;
	ksi.ksi_code = SI_USER;
	register_t rv = 0;
	// The process signals itself. SIGUSR2 is still blocked by the all-ones mask, so it stays
	// pending for the two checks that follow.
	KT_ASSERT_EQ(kill1(curlwp, p->p_pid, &ksi, &rv), 0);
	register_t r[2] = {0, 0};
	KT_ASSERT_EQ(compat_13_sys_sigpending(curlwp, nullptr, r), 0);
	KT_EXPECT_EQ((uint32_t)r[0], 1u << (SIGUSR2 - 1));
	// A suspend whose mask lets the pending signal through ends at once.
	const compat_13_sys_sigsuspend_args s = {1u << (SIGHUP - 1)};
	// Called directly and not through osys, so the error is the plain positive EINTR. The mask
	// given blocks just SIGHUP, which frees the pending SIGUSR2 and keeps the call from sleeping.
	KT_EXPECT_EQ(compat_13_sys_sigsuspend(curlwp, &s, r), EINTR);
	// The mask given to the suspend is still in force when the call returns.
	KT_EXPECT(sigismember(&curlwp->l_sigmask, SIGHUP));
	KT_EXPECT(!sigismember(&curlwp->l_sigmask, SIGUSR2));
	// killpg: the signal's range and the group.
	KT_EXPECT_EQ(osys(compat_43_sys_killpg, compat_43_sys_killpg_args{p->p_pgrp->pg_id, -1}),
	    -(long)EINVAL);
	// The signal number is judged before the group: -1 and NSIG give EINVAL even for a real group,
	// while 0 and NSIG - 1 pass that test and fail on the unknown group 0x7777 with ESRCH.
	KT_EXPECT_EQ(osys(compat_43_sys_killpg, compat_43_sys_killpg_args{p->p_pgrp->pg_id, NSIG}),
	    -(long)EINVAL);
	KT_EXPECT_EQ(osys(compat_43_sys_killpg, compat_43_sys_killpg_args{0x7777, SIGUSR1}),
	    -(long)ESRCH);
	KT_EXPECT_EQ(osys(compat_43_sys_killpg, compat_43_sys_killpg_args{0x7777, 0}),
	    -(long)ESRCH);
	KT_EXPECT_EQ(osys(compat_43_sys_killpg, compat_43_sys_killpg_args{0x7777, NSIG - 1}),
	    -(long)ESRCH);
}

KTEST(compat_sig, old_alternate_stacks)
{
	old_proc();
	struct lwp *l = curlwp;
	// Set by hand so that the first old record read back has a known flags word.
	l->l_sigstk.ss_flags = SS_DISABLE;
	// 1.3: sp, size, flags.
	const uint32_t st[3] = {0x20000, 8192, 0};
	memcpy(ukva(U), st, 12);
	memset(ukva(U2), 0xEE, 16);
	KT_ASSERT_EQ(osys(compat_13_sys_sigaltstack, compat_13_sys_sigaltstack_args{U, U2}), 0L);
	KT_EXPECT_EQ(uw(U2 + 8), (uint32_t)SS_DISABLE);
	KT_EXPECT_EQ(uw(U2 + 12), 0xEEEEEEEEu);
	KT_EXPECT_EQ(l->l_sigstk.ss_sp, 0x20000u);
	KT_EXPECT_EQ(l->l_sigstk.ss_size, 8192u);
	KT_EXPECT_EQ(l->l_sigstk.ss_flags, 0);
	memset(ukva(U2), 0xEE, 16);
	KT_ASSERT_EQ(osys(compat_13_sys_sigaltstack, compat_13_sys_sigaltstack_args{0, U2}), 0L);
	KT_EXPECT_EQ(uw(U2), 0x20000u);
	KT_EXPECT_EQ(uw(U2 + 4), 8192u);
	KT_EXPECT_EQ(uw(U2 + 8), 0u);
	const uint32_t small[3] = {0x20000, 100, 0};
	memcpy(ukva(U), small, 12);
	// 100 bytes is below the smallest stack allowed. The refused calls change nothing, as the 4.3
	// call below still reads 0x20000 as the old stack.
	KT_EXPECT_EQ(osys(compat_13_sys_sigaltstack, compat_13_sys_sigaltstack_args{U, 0}),
	    -(long)ENOMEM);
	KT_EXPECT_EQ(osys(compat_13_sys_sigaltstack, compat_13_sys_sigaltstack_args{BAD, 0}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(osys(compat_13_sys_sigaltstack, compat_13_sys_sigaltstack_args{0, BAD}),
	    -(long)EFAULT);
	// 4.3: sp and an on-stack word; the size is ten pages.
	const uint32_t s43[2] = {0x30000, 0};
	memcpy(ukva(U), s43, 8);
	memset(ukva(U2), 0xEE, 16);
	KT_ASSERT_EQ(osys(compat_43_sys_sigstack, compat_43_sys_sigstack_args{U, U2}), 0L);
	KT_EXPECT_EQ(uw(U2), 0x20000u);
	KT_EXPECT_EQ(uw(U2 + 4), 0u);
	// The 4.3 record is two words, so here the third word is the one that must stay marked.
	KT_EXPECT_EQ(uw(U2 + 8), 0xEEEEEEEEu);
	KT_EXPECT_EQ(l->l_sigstk.ss_sp, 0x30000u);
	KT_EXPECT_EQ(l->l_sigstk.ss_size, 10u * 4096);
	KT_EXPECT_EQ(l->l_sigstk.ss_flags, 0);
	// Set directly to stand for a thread already on its alternate stack; the old record must then
	// report 1, not the flag's own value.
	l->l_sigstk.ss_flags = SS_ONSTACK;
	KT_ASSERT_EQ(osys(compat_43_sys_sigstack, compat_43_sys_sigstack_args{0, U2}), 0L);
	KT_EXPECT_EQ(uw(U2 + 4), 1u);
	const uint32_t on[2] = {0x40000, 5};
	memcpy(ukva(U), on, 8);
	// Cleared first, so that the SS_ONSTACK seen after the call can only come from the nonzero
	// word 5 in the new record.
	l->l_sigstk.ss_flags = 0;
	KT_ASSERT_EQ(osys(compat_43_sys_sigstack, compat_43_sys_sigstack_args{U, 0}), 0L);
	KT_EXPECT_EQ(l->l_sigstk.ss_flags, SS_ONSTACK);
	KT_EXPECT_EQ(osys(compat_43_sys_sigstack, compat_43_sys_sigstack_args{BAD, 0}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(osys(compat_43_sys_sigstack, compat_43_sys_sigstack_args{0, BAD}),
	    -(long)EFAULT);
	l->l_sigstk.ss_flags = 0;
}

namespace {

// A terminal whose settings give the old word 0: canonical, any character
// restarts output, hang up on close, seven bits, output processed.
struct tty *
plain_tty(void)
{
	struct tty *tp = tty_alloc();
	// IXANY here and HUPCL below are reported inverted: without them the old word would carry
	// 0x40000000 and 0x01000000. CS7 keeps the eight-bit cases out. The caller releases the
	// terminal with tty_free.
	tp->t_iflag = IXANY;
	tp->t_lflag = ICANON;
	tp->t_cflag = HUPCL | CS7;
	tp->t_oflag = OPOST;
	tp->t_flags = 0;
	return tp;
}

int
old_word(struct tty *tp)
{
	// ttcompatgetflags is called with tty_lock held; the word is copied out before the lock is
	// dropped.
	mutex_spin_enter(&tty_lock);
	const int f = ttcompatgetflags(tp);
	mutex_spin_exit(&tty_lock);
	return f;
}

} // namespace

KTEST(tty_43, the_old_word_from_the_settings_bit_by_bit)
{
	old_proc();
	struct tty *tp = plain_tty();
	KT_EXPECT_EQ(old_word(tp), 0);
	// Each row gives the settings for i, o, c and l and the word expected. ICRNL and ONLCR each
	// give 0x10 alone. Parity depends on INPCK: with it, PARODD picks 0x40 over 0x80; without it,
	// PARENB gives both, 0xc0.
	const struct {
		tcflag_t i, o, c, l;	// added to the plain settings (c: CS7 replaced when set)
		uint32_t want;
	} bits[] = {
	    {IXOFF, 0, 0, 0, 0x1}, {ICRNL, 0, 0, 0, 0x10}, {0, ONLCR, 0, 0, 0x10},
	    {INPCK, 0, PARENB | PARODD, 0, 0x40}, {INPCK, 0, PARENB, 0, 0x80}, {0, 0, PARENB, 0, 0xc0},
	    {0, 0, MDMBUF, 0, 0x00100000}, {0, OXTABS, 0, 0, 0xc00}, {0, 0, 0, ECHOE, 0x00050000},
	    {0, 0, 0, ECHOKE, 0x04010000}, {0, 0, 0, ECHOPRT, 0x00020000},
	    {0, 0, 0, ECHOCTL, 0x10000000}, {0, 0, 0, ECHO, 0x8}, {0, 0, 0, TOSTOP, 0x00400000},
	    {0, 0, 0, FLUSHO, 0x00800000}, {0, 0, 0, PENDIN, 0x20000000},
	    {0, 0, 0, NOFLSH, 0x80000000}};
	for (const auto &b : bits) {
		// All four words are rebuilt from the plain settings for each row, so no bit of one row
		// reaches the next.
		tp->t_iflag = IXANY | b.i;
		tp->t_oflag = OPOST | b.o;
		tp->t_cflag = HUPCL | CS7 | b.c;
		tp->t_lflag = ICANON | b.l;
		KT_EXPECT_EQ((uint32_t)old_word(tp), b.want);
	}
	// The inverted ones: no hang-up, no any-character restart.
	tp->t_iflag = IXANY;
	tp->t_oflag = OPOST;
	tp->t_lflag = ICANON;
	tp->t_cflag = CS7;
	KT_EXPECT_EQ((uint32_t)old_word(tp), 0x01000000u);
	tp->t_cflag = HUPCL | CS7;
	tp->t_iflag = 0;
	KT_EXPECT_EQ((uint32_t)old_word(tp), 0x40000000u);
	// Not canonical: cbreak while signals, extensions, flow or parity
	// remain; raw otherwise, with the stored literal and 8-bit bits.
	tp->t_iflag = IXANY;
	tp->t_lflag = ISIG;
	KT_EXPECT_EQ((uint32_t)old_word(tp), 0x2u);
	tp->t_lflag = IEXTEN;
	KT_EXPECT_EQ((uint32_t)old_word(tp), 0x2u);
	tp->t_lflag = 0;
	tp->t_iflag = IXANY | IXON;
	KT_EXPECT_EQ((uint32_t)old_word(tp), 0x2u);
	tp->t_iflag = IXANY;
	tp->t_cflag = HUPCL | CS7 | PARENB;
	// Parity alone is enough to count as cbreak and not raw, and without INPCK it also reports
	// both parity bits: 0xc2 in all.
	KT_EXPECT_EQ((uint32_t)old_word(tp), 0x2u | 0xc0u);
	tp->t_cflag = HUPCL | CS7;
	tp->t_flags = 0x00200000 | 0x08000000 | 0x1;
	// The stored word had 0x1 as well, but that bit is worked out from IXOFF, which is off, so it
	// does not appear. Just the literal and pass-8 bits are taken from t_flags.
	KT_EXPECT_EQ((uint32_t)old_word(tp), 0x20u | 0x00200000u | 0x08000000u);
	tp->t_flags = 0;
	// Eight bits, canonical: literal without output processing, pass-8
	// without stripping.
	tp->t_lflag = ICANON;
	tp->t_cflag = HUPCL | CS8;
	tp->t_oflag = 0;
	tp->t_iflag = IXANY | ISTRIP;
	KT_EXPECT_EQ((uint32_t)old_word(tp), 0x00200000u);
	tp->t_oflag = OPOST;
	tp->t_iflag = IXANY;
	KT_EXPECT_EQ((uint32_t)old_word(tp), 0x08000000u);
	tp->t_iflag = IXANY | ISTRIP;
	// Processed output and stripped input together are neither literal nor pass-8, even with eight
	// bits.
	KT_EXPECT_EQ((uint32_t)old_word(tp), 0u);
	tty_free(tp);
}

KTEST(tty_43, settings_from_the_old_words)
{
	old_proc();
	struct tty *tp = plain_tty();
	struct termios t;
	memset(&t, 0, sizeof(t));
	// Cooked, even parity, mapped returns, tabs expanded, echo.
	ttcompatsetflags(tp, &t, 0x80 | 0x10 | 0xc00 | 0x8 | 0x1);
	// IXOFF, ICRNL and INPCK answer to 0x1, 0x10 and the single parity bit. The rest of the group
	// is turned on because the word does not ask for raw.
	KT_EXPECT((t.c_iflag & (IXOFF | ICRNL | BRKINT | IXON | IMAXBEL | INPCK | ISTRIP)) ==
	    (IXOFF | ICRNL | BRKINT | IXON | IMAXBEL | INPCK | ISTRIP));
	KT_EXPECT((t.c_oflag & (ONLCR | OXTABS | OPOST)) == (ONLCR | OXTABS | OPOST));
	KT_EXPECT((t.c_lflag & (ECHO | ISIG | IEXTEN | ICANON)) == (ECHO | ISIG | IEXTEN | ICANON));
	KT_EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CSIZE), (tcflag_t)(PARENB | CS7));
	// Odd parity; any parity; none; cbreak.
	ttcompatsetflags(tp, &t, 0x40);
	KT_EXPECT_EQ(t.c_cflag & (PARENB | PARODD), (tcflag_t)(PARENB | PARODD));
	KT_EXPECT((t.c_iflag & INPCK) != 0);
	// The same termios goes through one call after another, so each must also undo what the last
	// one set: here INPCK, left on by the odd-parity call, has to go.
	ttcompatsetflags(tp, &t, 0xc0 | 0x2);
	KT_EXPECT_EQ(t.c_cflag & PARENB, (tcflag_t)PARENB);
	KT_EXPECT((t.c_iflag & INPCK) == 0);
	KT_EXPECT((t.c_lflag & ICANON) == 0);
	ttcompatsetflags(tp, &t, 0);
	KT_EXPECT((t.c_cflag & PARENB) == 0);
	KT_EXPECT((t.c_iflag & (IXOFF | ICRNL)) == 0);
	KT_EXPECT((t.c_oflag & (ONLCR | OXTABS)) == 0);
	KT_EXPECT((t.c_lflag & ECHO) == 0);
	// Raw: only flow-off input kept, no signals, eight bits unprocessed.
	t.c_iflag = IXOFF | ICRNL | IXON;
	t.c_lflag = ISIG | ICANON | IEXTEN | ECHO;
	t.c_cflag = PARENB | CS7;
	ttcompatsetflags(tp, &t, 0x20 | 0x1);
	// The whole input word is compared without a mask, so raw must have removed ICRNL and IXON,
	// preset above, along with anything else.
	KT_EXPECT_EQ(t.c_iflag, (tcflag_t)IXOFF);
	KT_EXPECT_EQ(t.c_lflag & (ISIG | ICANON | IEXTEN), (tcflag_t)0);
	KT_EXPECT_EQ(t.c_cflag & (PARENB | CSIZE), (tcflag_t)CS8);
	KT_EXPECT((t.c_oflag & OPOST) == 0);
	// Literal: eight bits stripped, unprocessed; pass-8: not stripped,
	// processed.
	ttcompatsetflags(tp, &t, 0x00200000);
	KT_EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
	KT_EXPECT((t.c_iflag & ISTRIP) != 0);
	KT_EXPECT((t.c_oflag & OPOST) == 0);
	ttcompatsetflags(tp, &t, 0x08000000);
	KT_EXPECT((t.c_iflag & ISTRIP) == 0);
	KT_EXPECT((t.c_oflag & OPOST) != 0);
	// The local word.
	memset(&t, 0, sizeof(t));
	// Preset so that the first word, which names neither, can be seen to clear them.
	t.c_lflag = TOSTOP | NOFLSH;
	ttcompatsetlflags(tp, &t, 0x00020000 | 0x00040000 | 0x00100000 | 0x04000000 | 0x10000000 |
	    0x00800000 | 0x20000000);
	KT_EXPECT((t.c_lflag & (ECHOPRT | ECHOE | ECHOKE | ECHOCTL | FLUSHO | PENDIN)) ==
	    (ECHOPRT | ECHOE | ECHOKE | ECHOCTL | FLUSHO | PENDIN));
	KT_EXPECT((t.c_lflag & (TOSTOP | NOFLSH)) == 0);
	// HUPCL and IXANY are on because their inverted bits, 0x01000000 and 0x40000000, are absent
	// from the word. The next call passes both bits and expects both settings to be gone.
	KT_EXPECT_EQ(t.c_cflag & (MDMBUF | HUPCL), (tcflag_t)(MDMBUF | HUPCL));
	KT_EXPECT((t.c_iflag & IXANY) != 0);
	ttcompatsetlflags(tp, &t, 0x01000000 | 0x40000000 | 0x00400000 | 0x80000000);
	KT_EXPECT((t.c_cflag & (HUPCL | MDMBUF)) == 0);
	KT_EXPECT((t.c_iflag & IXANY) == 0);
	KT_EXPECT((t.c_lflag & (ECHOPRT | ECHOE | ECHOKE | ECHOCTL)) == 0);
	KT_EXPECT_EQ(t.c_lflag & (TOSTOP | NOFLSH | FLUSHO | PENDIN), (tcflag_t)(TOSTOP | NOFLSH));
	tty_free(tp);
}

KTEST(tty_43, old_commands_that_read_and_set_characters)
{
	old_proc();
	struct tty *tp = plain_tty();
	// Speeds by their old codes; an unknown speed reads as the last code;
	// no input speed is the output one.
	const struct {
		speed_t o, i;
		int8_t oc, ic;
	} speeds[] = {{9600, 0, 13, 13}, {115200, 50, 17, 1}, {12345, 38400, 17, 15},
	    {0, 300, 0, 7}, {57600, 134, 16, 4}};
	// Code 17 stands for 115200 and also for the unknown 12345. An input speed of 0 reports the
	// output's code, so 9600 with 0 gives 13 and 13.
	for (const auto &c : speeds) {
		tp->t_ospeed = c.o;
		tp->t_ispeed = c.i;
		tp->t_cc[VERASE] = 0x7f;
		tp->t_cc[VKILL] = 0x15;
		tp->t_cflag = CS7;
		struct sgttyb sg;
		memset(&sg, 0xEE, sizeof(sg));
		KT_ASSERT_EQ(ttcompat(tp, 0x40067408, &sg, 0, curlwp), 0);
		KT_EXPECT_EQ(sg.sg_ospeed, c.oc);
		KT_EXPECT_EQ(sg.sg_ispeed, c.ic);
		KT_EXPECT_EQ(sg.sg_erase, 0x7f);
		KT_EXPECT_EQ(sg.sg_kill, 0x15);
		// Without HUPCL the full old word is 0x01000000, but this record carries just the low 16
		// bits, which are 0. The 0xEE filling shows that the zero was really written.
		KT_EXPECT_EQ((uint16_t)sg.sg_flags, (uint16_t)0);
	}
	// The special characters, and the break character's 0xff also
	// clearing the second end of line.
	const struct tchars tc = {3, 0x1c, 0x11, 0x13, 4, 0x0a};
	KT_ASSERT_EQ(ttcompat(tp, 0x80067411, (void *)&tc, 0, curlwp), 0);
	KT_EXPECT_EQ(tp->t_cc[VINTR], 3);
	KT_EXPECT_EQ(tp->t_cc[VQUIT], 0x1c);
	KT_EXPECT_EQ(tp->t_cc[VSTART], 0x11);
	KT_EXPECT_EQ(tp->t_cc[VSTOP], 0x13);
	KT_EXPECT_EQ(tp->t_cc[VEOF], 4);
	KT_EXPECT_EQ(tp->t_cc[VEOL], 0x0a);
	// Given a value of its own, so that the 0xff case below shows a change. It must not affect the
	// characters read back either.
	tp->t_cc[VEOL2] = 0x20;
	struct tchars back;
	KT_ASSERT_EQ(ttcompat(tp, 0x40067412, &back, 0, curlwp), 0);
	KT_EXPECT_EQ(memcmp(&back, &tc, sizeof(tc)), 0);
	const struct tchars ff = {3, 0x1c, 0x11, 0x13, 4, (int8_t)0xff};
	KT_ASSERT_EQ(ttcompat(tp, 0x80067411, (void *)&ff, 0, curlwp), 0);
	KT_EXPECT_EQ(tp->t_cc[VEOL2], 0xff);
	KT_EXPECT_EQ(tp->t_cc[VEOL], 0xff);
	// The local special characters.
	const struct ltchars lt = {0x1a, 0x19, 0x12, 0x0f, 0x17, 0x16};
	KT_ASSERT_EQ(ttcompat(tp, 0x80067475, (void *)&lt, 0, curlwp), 0);
	KT_EXPECT_EQ(tp->t_cc[VSUSP], 0x1a);
	KT_EXPECT_EQ(tp->t_cc[VDSUSP], 0x19);
	KT_EXPECT_EQ(tp->t_cc[VREPRINT], 0x12);
	KT_EXPECT_EQ(tp->t_cc[VDISCARD], 0x0f);
	KT_EXPECT_EQ(tp->t_cc[VWERASE], 0x17);
	KT_EXPECT_EQ(tp->t_cc[VLNEXT], 0x16);
	struct ltchars lback;
	KT_ASSERT_EQ(ttcompat(tp, 0x40067474, &lback, 0, curlwp), 0);
	KT_EXPECT_EQ(memcmp(&lback, &lt, sizeof(lt)), 0);
	// The local word is the high half; hang-up on close; discipline and
	// session.
	tp->t_cflag = HUPCL | CS7;
	tp->t_lflag = ICANON | ECHOCTL | TOSTOP;
	int w = 0;
	KT_ASSERT_EQ(ttcompat(tp, 0x4004747c, &w, 0, curlwp), 0);
	// ECHOCTL and TOSTOP give 0x10400000, which is handed over as 0x1040.
	KT_EXPECT_EQ((uint32_t)w, (0x10000000u | 0x00400000u) >> 16);
	tp->t_cflag = CS7;
	KT_ASSERT_EQ(ttcompat(tp, 0x20007402, nullptr, 0, curlwp), 0);
	KT_EXPECT((tp->t_cflag & HUPCL) != 0);
	// The local word set, added and taken away through the terminal's
	// own settings call.
	tp->t_lflag = ICANON;
	w = 0x1000;
	KT_ASSERT_EQ(ttcompat(tp, 0x8004747d, &w, 0, curlwp), 0);
	KT_EXPECT((tp->t_lflag & ECHOCTL) != 0);
	// A half word of 0x0040 means 0x00400000, TOSTOP. This command adds, so ECHOCTL from the call
	// before must stay; the next takes away 0x1000 and must leave TOSTOP.
	w = 0x0040;
	KT_ASSERT_EQ(ttcompat(tp, 0x8004747f, &w, 0, curlwp), 0);
	KT_EXPECT((tp->t_lflag & (ECHOCTL | TOSTOP)) == (ECHOCTL | TOSTOP));
	w = 0x1000;
	KT_ASSERT_EQ(ttcompat(tp, 0x8004747e, &w, 0, curlwp), 0);
	KT_EXPECT((tp->t_lflag & ECHOCTL) == 0);
	KT_EXPECT((tp->t_lflag & TOSTOP) != 0);
	// The settings record in: speeds by code, characters, the low word.
	struct sgttyb sg = {11, 13, 8, 0x15, 0x8};
	KT_ASSERT_EQ(ttcompat(tp, 0x8006740a, &sg, 0, curlwp), 0);
	KT_EXPECT_EQ(tp->t_ospeed, (speed_t)9600);
	// The record's first code, 11, is the input speed and the second, 13, the output speed.
	KT_EXPECT_EQ(tp->t_ispeed, (speed_t)2400);
	KT_EXPECT_EQ(tp->t_cc[VERASE], 8);
	KT_EXPECT((tp->t_lflag & ECHO) != 0);
	// TOSTOP belongs to the high half, so setting the low word must carry it over unchanged.
	KT_EXPECT((tp->t_lflag & TOSTOP) != 0);
	sg.sg_flags = 0;
	KT_ASSERT_EQ(ttcompat(tp, 0x80067409, &sg, 0, curlwp), 0);
	KT_EXPECT((tp->t_lflag & ECHO) == 0);
	// The discipline: its number, or the old 2 with none.
	KT_ASSERT_EQ(ttcompat(tp, 0x40047400, &w, 0, curlwp), 0);
	KT_EXPECT_EQ(w, tp->t_ldisc != nullptr ? tp->t_ldisc->l_no : 2);
	KT_EXPECT_EQ(ttcompat(tp, 0x40047463, &w, 0, curlwp), ENOTTY);
	// The low 16 bits match the settings command 0x80067409 used above, yet it is passed through:
	// the whole command number has to match, not just its low half.
	KT_EXPECT_EQ(ttcompat(tp, 0x40067409, &w, 0, curlwp), EPASSTHROUGH);
	KT_EXPECT_EQ(ttcompat(tp, 0x5401, &w, 0, curlwp), EPASSTHROUGH);
	tty_free(tp);
}
