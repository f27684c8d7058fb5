// The descriptor and file calls from an ARM program through the
// system-call table, on the trap tests' address space; descriptors 0-2
// are the program's output, and its exit comes back through a stand-in.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/resource.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/signalvar.h"
#include "sys/syscallvar.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/uio.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_prog.h"
#include "tests/arch/arm/trap_run.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/vfs/testfs.h"

KTEST(vfs_arm, file_calls_from_user_mode)
{
	// The program's pages come before kernel memory takes the rest of RAM.
	struct trapframe *tf = tsup_prog_load("vfs");
	KT_ASSERT(tf != nullptr);
	thread_boot();
	kauth_init();
	sysctl_init();
	mutex_obj_init();
	fd_sys_init();
	vfsinit();
	// The program runs in a process of its own, so that its address space
	// is not the kernel's.
	struct lwp *l = curlwp;
	struct proc *p = tsup_prog_own_process();

	KT_ASSERT(vfs_attach(&testfs_vfsops) == 0);
	struct mount *mp = vfs_mountalloc(vfs_getopsbyname("testfs"), nullptr);
	size_t len = 0;
	KT_ASSERT(VFS_MOUNT(mp, "/", nullptr, &len) == 0);
	TAILQ_INSERT_TAIL(&mountlist, mp, mnt_list);
	vfs_unbusy(mp, false, nullptr);
	KT_ASSERT(VFS_ROOT(mp, &rootvnode) == 0);
	VOP_UNLOCK(rootvnode);
	KT_ASSERT(trap_fdout_install(p));

	// Thread start-up set lwp0 up afresh: give it the program back.
	lwp_getpcb(l)->pcb_tf = tf;
	p->p_emul = &emul_zorvex;
	syscall_intern(p);
	KT_EXPECT_EQ(tsup_prog_enter(l, tf), 0);
	// open 3, write 5, close 0, reopen 3, read 5; ENOENT, EEXIST, EBADF; dup 4.
	KT_EXPECT(trap_run_out_has("calls 00000003 00000005 00000000 00000003 00000005 \n"));
	KT_EXPECT(trap_run_out_has("errors 00000002 00000011 00000009 00000004 \n"));
	KT_EXPECT(trap_run_out_has("read hello\n"));
	struct tnode *f = testfs_root(mp)->tn_ents[0];
	KT_ASSERT(f != nullptr);
	KT_EXPECT_EQ(f->tn_size, 5u);
	KT_EXPECT_EQ(f->tn_mode, 0644u);
}
