// The printf and log locks on the real spin mutexes: none before start-up
// creates them, the printf lock at IPL_HIGH around a whole message, and a
// panic in the middle of a message still gets its own out.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/msgbuf.h"
#include "sys/mutex.h"
#include "sys/intr.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "arch/arm/include/cpu.h"
#include "dev/cons.h"
#include "kern/subr_prf.h"
#include "kern/subr_log.h"
#include "tests/runner/ktest.h"

namespace {

char seen[512];
int nseen;
int cpl_at[512];			// priority level as each character went out
int lock_at[512];			// the printf lock's state then
const char *panic_at;			// the character string that panics, once

void
capture_putc(dev_t, int c)
{
	if (nseen < (int)sizeof(seen) - 1) {
		cpl_at[nseen] = curcpu()->ci_cpl;
		lock_at[nseen] = kprintf_mtx.mtx_lock;
		seen[nseen++] = (char)c;
		seen[nseen] = '\0';
	}
	if (panic_at != nullptr && c == *panic_at) {
		const char *msg = panic_at + 1;
		panic_at = nullptr;
		panic("%s", msg);
	}
}

int
nogetc(dev_t)
{
	return 0;
}

struct consdev capture_cons = {
	nullptr, nullptr, nogetc, capture_putc, nullcnpollc,
	nullptr, nullptr, nullptr, NODEV, CN_NORMAL,
};

alignas(8) char lock_msgbuf[MSGBUF_HDRSIZE + 256];

void
setup(void)
{
	nseen = 0;
	seen[0] = '\0';
	cn_tab = &capture_cons;
	curcpu()->ci_cpl = IPL_NONE;
	initmsgbuf(lock_msgbuf, sizeof(lock_msgbuf));
}

void *reboot_jb[5];
int reboot_howto = -1;

} // namespace

void
cpu_reboot(int howto, char *)
{
	reboot_howto = howto;
	__builtin_longjmp(reboot_jb, 1);
}

void
cpu_Debugger(void)
{
}

KTEST(prf_lock, none_before_kprintf_init)
{
	setup();
	KT_ASSERT_EQ(cold, 1);
	printf("early\n");
	KT_EXPECT_STREQ(seen, "early\n\r");
	for (int i = 0; i < nseen; i++) {
		KT_EXPECT_EQ(cpl_at[i], IPL_NONE);
		KT_EXPECT_EQ(lock_at[i], 0);
	}
	KT_EXPECT_EQ(msgbufp->msg_bufx, 6);
}

KTEST(prf_lock, message_goes_out_under_a_spin_lock_at_ipl_high)
{
	setup();
	kprintf_init();
	loginit();
	KT_EXPECT(MUTEX_SPIN_P(&kprintf_mtx));
	KT_EXPECT_EQ(kprintf_mtx.mtx_ipl, IPL_HIGH);
	KT_EXPECT(MUTEX_SPIN_P(&log_lock));
	KT_EXPECT_EQ(log_lock.mtx_ipl, IPL_VM);

	// Cold, and running: the log lock nests inside the printf lock and
	// both are gone, with the level back, when printf returns.
	for (int c = 1; c >= 0; c--) {
		cold = c;
		nseen = 0;
		int s = splsoftclock();
		printf("n=%d\n", c);
		KT_EXPECT_STREQ(seen, c ? "n=1\n\r" : "n=0\n\r");
		for (int i = 0; i < nseen; i++) {
			KT_EXPECT_EQ(cpl_at[i], IPL_HIGH);
			KT_EXPECT_EQ(lock_at[i], 1);
		}
		KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_SOFTCLOCK);
		KT_EXPECT_EQ(curcpu()->ci_mtx_count, 0);
		KT_EXPECT_EQ(kprintf_mtx.mtx_lock, 0);
		KT_EXPECT_EQ(log_lock.mtx_lock, 0);
		splx(s);
	}
	char text[16] = {};
	memcpy(text, msgbufp->msg_bufc, (size_t)msgbufp->msg_bufx);
	KT_EXPECT_STREQ(text, "n=1\nn=0\n");
}

KTEST(prf_lock, panic_in_the_middle_of_a_message_prints_its_own)
{
	setup();
	kprintf_init();
	loginit();
	cold = 0;
	panic_at = "Xconsole fault";
	if (__builtin_setjmp(reboot_jb) == 0)
		printf("abX-never\n");
	KT_EXPECT_STREQ(seen, "abXpanic: console fault\n\r");
	KT_EXPECT_EQ(reboot_howto, RB_NOSYNC | RB_DUMP);
	KT_EXPECT_STREQ(panicstr, "console fault");
}

KTEST(prf_lock, panic_claims_its_cpu_and_stops_scheduling)
{
	setup();
	kprintf_init();
	cold = 0;
	struct cpu_info *ci = curcpu();
	lwp0.l_cpu = ci;
	ci->ci_curlwp = &lwp0;
	lwp0.l_pflag = 0;
	lwp0.l_nopreempt = 0;
	ci->ci_schedstate.spc_flags = 0;
	if (__builtin_setjmp(reboot_jb) == 0)
		panic("stop");
	KT_EXPECT(paniccpu == ci);
	KT_EXPECT_EQ(lwp0.l_nopreempt, 1);
	KT_EXPECT((lwp0.l_pflag & LP_BOUND) != 0);
	KT_EXPECT((ci->ci_schedstate.spc_flags & SPCF_OFFLINE) != 0);

	// The same CPU may panic again.
	if (__builtin_setjmp(reboot_jb) == 0)
		panic("again");
	KT_EXPECT(paniccpu == ci);
	KT_EXPECT_EQ(reboot_howto, RB_NOSYNC);
}
