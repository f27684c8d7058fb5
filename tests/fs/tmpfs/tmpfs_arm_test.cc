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
#include "tests/support/tsup_prog.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

KTEST(tmpfs_arm, a_program_builds_and_reads_back_a_tree)
{
	tmpfs_env_boot(0);
	struct trapframe *tf = tsup_prog_load("fs");
	KT_ASSERT(tf != nullptr);
	KT_EXPECT_EQ(tsup_prog_enter(curlwp, tf), 0);
	// What the program left: /t/f and /t/l, no /t/d.
	struct vnode *vp = nullptr;
	KT_EXPECT_EQ(namei_simple_kernel("/t/l", NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
	KT_EXPECT(vp != nullptr && vp->v_type == VLNK);
	if (vp != nullptr)
		vrele(vp);
	vp = nullptr;
	KT_EXPECT_EQ(namei_simple_kernel("/t/d", NSM_NOFOLLOW_NOEMULROOT, &vp), ENOENT);
}
