// Profiling samples from the statistics clock: a user-mode tick counts at
// its pc in the histogram; one that cannot be stored is owed to the return
// to user mode, with an AST to take it there.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/syscallargs.h"
#include "sys/timevar.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/sig/sig_env.h"

KTEST(prof, the_statistics_clock_samples_user_mode)
{
	sig_boot();
	struct proc *p = sig_spawn(&proc0, 1000);
	sig_become(p);
	register_t rv = 0;
	struct sys_profil_args pa = {(uint32_t)UBASE, 64, 0x8000, 0x10000};
	KT_ASSERT_EQ(sys_profil(curlwp, &pa, &rv), 0);
	uint16_t *h = (uint16_t *)ukva(UBASE);
	memset(h, 0, 64);

	struct clockframe cf;
	memset(&cf, 0, sizeof(cf));
	cf.cf_tf.tf_spsr = 0x10;	// user mode
	cf.cf_tf.tf_pc = 0x8006;
	statclock(&cf);
	statclock(&cf);
	KT_EXPECT_EQ(h[3], 2);
	cf.cf_tf.tf_spsr = 0x13;	// kernel mode: no sample
	statclock(&cf);
	KT_EXPECT_EQ(h[3], 2);
	cf.cf_tf.tf_spsr = 0x10;
	cf.cf_tf.tf_pc = 0x9000;	// beyond the histogram
	statclock(&cf);
	KT_EXPECT_EQ(h[3], 2);

	// A histogram whose page is not there: the tick is owed.
	pa = {0x7fff0000, 64, 0x8000, 0x10000};
	KT_ASSERT_EQ(sys_profil(curlwp, &pa, &rv), 0);
	curcpu()->ci_astpending = 0;
	cf.cf_tf.tf_pc = 0x8004;
	statclock(&cf);
	KT_EXPECT((curlwp->l_pflag & LP_OWEUPC) != 0);
	KT_EXPECT_EQ(p->p_prof.pr_ticks, 1u);
	KT_EXPECT_EQ(p->p_prof.pr_addr, 0x8004u);
	KT_EXPECT_EQ(curcpu()->ci_astpending, 1);
	curlwp->l_pflag &= ~LP_OWEUPC;
}
