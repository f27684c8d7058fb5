// Random old-format records through the converters: each writes its own
// record and nothing beside it. Bounded and drawn from a fixed seed.
#include "sys/types.h"
#include "sys/stat.h"
#include "sys/signal.h"
#include "sys/termios.h"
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

extern bool compat_sysvipc50_on;

namespace {

uint32_t state = 0x9e3779b9;

uint32_t
rnd()
{
	state ^= state << 13;
	state ^= state >> 17;
	state ^= state << 5;
	return state;
}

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
	uint8_t before[GUARD];
	T rec;
	uint8_t after[GUARD];

	guarded()
	{
		memset(this, MARK, sizeof(*this));
	}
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
	int bad = 0;
	for (int r = 0; r < ROUNDS; r++) {
		struct stat sb;
		fill(&sb, sizeof(sb));
		guarded<struct stat12> st;
		stat_to_stat12(&sb, &st.rec);
		bad += !st.intact() || st.rec.st_nlink > 32767;

		struct sigcontext13 sc;
		fill(&sc, sizeof(sc));
		guarded<sigset_t> set;
		native_sigset13_to_sigset(&sc.sc_mask, &set.rec);
		bad += !set.intact() || set.rec.__bits[1] != 0 || set.rec.__bits[3] != 0;

		struct sigaction13 a13;
		fill(&a13, sizeof(a13));
		guarded<struct sigaction> sa;
		native_sigaction13_to_sigaction(&a13, &sa.rec);
		guarded<struct sigaction13> back;
		native_sigaction_to_sigaction13(&sa.rec, &back.rec);
		bad += !sa.intact() || !back.intact() || memcmp(&back.rec, &a13, sizeof(a13)) != 0;

		struct sigvec43 sv;
		fill(&sv, sizeof(sv));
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
		bad += !st2.intact() || !ss2.intact() || ss2.rec.ss_sp != ss.ss_sp ||
		    ss2.rec.ss_onstack != (ss.ss_onstack != 0);

		struct msqid_ds14 m14;
		fill(&m14, sizeof(m14));
		guarded<struct msqid_ds> md;
		msqid_ds14_to_msqid_ds(&m14, &md.rec);
		guarded<struct msqid_ds14> m14b;
		msqid_ds_to_msqid_ds14(&md.rec, &m14b.rec);
		bad += !md.intact() || !m14b.intact() || m14b.rec.msg_first != 0 ||
		    m14b.rec.msg_cbytes != 0 || m14b.rec._pad4[3] != 0;

		// Old settings words change only the termios they are given.
		guarded<struct termios> t;
		fill(&t.rec, sizeof(t.rec));
		const int flags = (int)rnd();
		ttcompatsetflags(nullptr, &t.rec, flags);
		bad += !t.intact();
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
	mutex_enter(&p->p_lock);
	(void)sigprocmask1(curlwp, SIG_BLOCK, &sys, nullptr);
	mutex_exit(&p->p_lock);
	int calls = 0;
	auto expect_nosys = [&](int error) {
		KT_EXPECT_EQ(error, ENOSYS);
		sigset_t pend;
		sigpending1(curlwp, &pend);
		KT_EXPECT(sigismember(&pend, SIGSYS));
		sigemptyset(&p->p_sigpend.sp_set);
		sigemptyset(&curlwp->l_sigpend.sp_set);
		calls++;
	};
	register_t rv[2];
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
