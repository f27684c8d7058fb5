// File mappings on ext2 from an ARM program (mmap_ext2_prog.c): the
// vnode pager hands the faults to the generic page I/O, which reads
// through ext2's block map, while read(2) goes through the buffer cache.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/vnode.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "kern/vfs_syscalls.h"
#include "sys/signalvar.h"
#include "sys/siginfo.h"
#include "tests/runner/ktest.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/miscfs/genfs/genfs_env.h"

namespace {

void *exit_jmp[5];
int exit_status = -99;

} // namespace

struct sys_exit_args;

int
sys_exit(struct lwp *l, const struct sys_exit_args *uap, register_t *rv)
{
	exit_status = (int)*(const uint32_t *)uap;
	__builtin_longjmp(exit_jmp, 1);
}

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

KTEST(uvm_mmap_ext2, a_mapped_ext2_file_is_what_read_and_mke2fs_give)
{
	genfs_env_boot();
	struct mount *mp;
	KT_ASSERT(genfs_env_ext2("-b 1024", &mp) == 0);
	// ext2 covers /mnt of the tmpfs root.
	KT_ASSERT(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt"), 0755}) == 0);
	struct vnode *dvp = nullptr;
	KT_ASSERT(namei_simple_kernel("/mnt", NSM_NOFOLLOW_NOEMULROOT, &dvp) == 0);
	mp->mnt_vnodecovered = dvp;
	mutex_enter(&mountlist_lock);
	TAILQ_INSERT_TAIL(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);
	dvp->v_mountedhere = mp;

	trap_env_setup();
	struct trapframe *tf = lwp_getpcb(curlwp)->pcb_tf;
	KT_ASSERT(trap_env_load("mmap_ext2", tf));
	if (__builtin_setjmp(exit_jmp) == 0)
		user_return(curlwp, tf);
	KT_EXPECT_EQ(exit_status, 0);
}
