// The file system calls on tmpfs from an ARM program on the core model:
// the program (fs_prog.c) builds a tree, reads it back and checks each
// call's errors; its exit status names the first check that failed.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "sys/vnode.h"
#include "sys/namei.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "sys/signalvar.h"
#include "sys/siginfo.h"
#include "tests/runner/ktest.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

namespace {

void *exit_jmp[5];
int exit_status = -99;

} // namespace

// The program's end: exit is not the process layer's yet.
struct sys_exit_args;
int
sys_exit(struct lwp *l, const struct sys_exit_args *uap, register_t *rv)
{
	exit_status = (int)*(const uint32_t *)uap;
	__builtin_longjmp(exit_jmp, 1);
}

// Signals are not the process layer's yet either: a trap signal ends the
// run with status -1 (-2 for sigexit).
void
trapsignal(struct lwp *l, ksiginfo_t *ksi)
{
	exit_status = -1000 - ksi->ksi_signo;
	__builtin_longjmp(exit_jmp, 1);
}

void
sendsig_reset(struct lwp *l, int sig)
{
}

void
sigexit(struct lwp *l, int sig)
{
	exit_status = -2;
	__builtin_longjmp(exit_jmp, 1);
}

void
sigdelivery_get(struct lwp *l, int sig, struct sigdelivery *sd)
{
	memset(sd, 0, sizeof(*sd));
}

KTEST(tmpfs_arm, a_program_builds_and_reads_back_a_tree)
{
	tmpfs_env_boot(0);
	trap_env_setup();
	struct trapframe *tf = lwp_getpcb(curlwp)->pcb_tf;
	KT_ASSERT(trap_env_load("fs", tf));
	if (__builtin_setjmp(exit_jmp) == 0)
		user_return(curlwp, tf);
	KT_EXPECT_EQ(exit_status, 0);
	// What the program left: /t/f and /t/l, no /t/d.
	struct vnode *vp = nullptr;
	KT_EXPECT_EQ(namei_simple_kernel("/t/l", NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
	KT_EXPECT(vp != nullptr && vp->v_type == VLNK);
	if (vp != nullptr)
		vrele(vp);
	vp = nullptr;
	KT_EXPECT_EQ(namei_simple_kernel("/t/d", NSM_NOFOLLOW_NOEMULROOT, &vp), ENOENT);
}
