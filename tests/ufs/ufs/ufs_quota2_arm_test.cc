// Second-generation quotas seen by an ARM program (quota2_prog.c) on an
// FFS root through the system-call table: the quota-control call sets a
// block limit, writes as the limited user stop with EDQUOT past it, and
// the quota file on the unmounted image holds the usage.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/fstrans.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/module.h"
#include "secmodel/secmodel.h"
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
#include "miscfs/specfs/specdev.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/ffs_extern.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_prog.h"
#include "tests/support/tsup_fs.h"
#include "tests/arch/arm/trap_run.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/ufs/ffs/ffs_check_host.h"
#include "tests/ufs/ffs/ffs_rootmount.h"
#include "tests/ufs/ufs/quota2_host.h"
#include "tests/support/tsup_proc.h"

// The buffer cache sizes itself by the memory the board has.
int physmem;

namespace {

constexpr size_t DISK = 8 << 20;
uint8_t disk[DISK];
size_t disklen;
char report[8192];
char out[65536];

struct tsup_memdisk fa = {disk, &disklen, false, nullptr, nullptr, nullptr, nullptr, nullptr};

}	// namespace

KTEST(ufs_quota2_arm, a_program_sets_a_limit_and_is_refused_past_it)
{
	long n = quota2_host_make("image plain", disk, DISK);
	KT_ASSERT(n > 0);
	disklen = (size_t)n;
	struct trapframe *tf = tsup_prog_load("quota2prog");
	KT_ASSERT(tf != nullptr);
	thread_boot();
	kauth_init();
	// The superuser model: root may set limits, the user may not pass them.
	KT_ASSERT_EQ(suser_modcmd(MODULE_CMD_INIT, nullptr), 0);
	sysctl_init();
	mutex_obj_init();
	fd_sys_init();
	vfsinit();
	physmem = 8192;
	tsup_bio_start();
	struct lwp *l = curlwp;
	struct proc *p = tsup_prog_own_process();
	// The fixture's process lacks what the program's setuid changes: its
	// credential and the core name of its limits.
	l->l_cred = kauth_cred_alloc();
	p->p_cred = l->l_cred;
	kauth_cred_hold(p->p_cred);
	p->p_limit->pl_corename = defcorename;
	struct vnode *devvp;
	struct mount *mp = ffs_rootmount(&fa, &devvp);
	KT_ASSERT(mp != nullptr);
	KT_ASSERT(VFS_ROOT(mp, &rootvnode) == 0);
	VOP_UNLOCK(rootvnode);
	KT_ASSERT(trap_fdout_install(p));
	lwp_getpcb(l)->pcb_tf = tf;
	p->p_emul = &emul_zorvex;
	syscall_intern(p);
	KT_EXPECT_EQ(tsup_prog_enter(l, tf), 0);
	// The limit set, /q made as 3 and given away, the user taken on, /q
	// open again as 3.
	KT_EXPECT(trap_run_out_has("setup 00000000 00000003 00000000 00000000 \n"));
	// Five blocks of 8 sectors reach the limit of 40; the sixth is EDQUOT.
	KT_EXPECT(trap_run_out_has("writes 00001000 00001000 00001000 00001000 00001000 ffffffbb \n"));
	KT_EXPECT(trap_run_out_has("usage 00000000 40\n"));
	vrele(rootvnode);
	rootvnode = nullptr;
	KT_ASSERT_EQ(ffs_unmount(mp, 0), 0);
	(void)vinvalbuf(devvp, 1, FSCRED, curlwp, false, 0);
	int r = ffs_host_check(disk, disklen, report, sizeof(report));
	if (r != 0)
		printf("%s", report);
	KT_EXPECT_EQ(r, 0);
	// The entry the independent reader finds in the quota file.
	static char file[16384];
	long len = ffs_host_tsk(disk, disklen, "icat", "4", file, sizeof(file));
	KT_ASSERT(len > 0);
	KT_ASSERT(quota2_host_entries((const uint8_t *)file, (size_t)len, out, sizeof(out)) > 0);
	KT_EXPECT(strstr(out, "\n3984 1000 0 40 ") != nullptr);
}
