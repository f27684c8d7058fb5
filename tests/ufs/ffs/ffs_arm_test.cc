// The file-system calls of an ARM program (ffs_prog.c) on an FFS root
// through the system-call table: mkdir, create, write, ftruncate, fsync,
// rename, rmdir, unlink. After unmount our checker finds the image
// consistent and The Sleuth Kit lists and reads what the program wrote.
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

long
tsk(const char *tool, const char *args)
{
	return ffs_host_tsk(disk, disklen, tool, args, out, sizeof(out));
}

}	// namespace

KTEST(ffs_arm, file_system_calls_from_user_mode)
{
	long n = ffs_host_mkimage("ufs2", 3, true, disk, DISK);
	KT_ASSERT(n > 0);
	disklen = (size_t)n;
	struct trapframe *tf = tsup_prog_load("ffsprog");
	KT_ASSERT(tf != nullptr);
	thread_boot();
	kauth_init();
	sysctl_init();
	mutex_obj_init();
	fd_sys_init();
	vfsinit();
	physmem = 8192;
	tsup_bio_start();
	struct lwp *l = curlwp;
	struct proc *p = tsup_prog_own_process();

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
	// mkdir 0, open 3, 3000 and 9000 written, ftruncate, fsync and close 0.
	KT_EXPECT(trap_run_out_has(
	    "calls 00000000 00000003 00000bb8 00002328 00000000 00000000 00000000 \n"));
	// 10 written, close, rename, mkdir, rmdir 0; /w not empty ENOTEMPTY; unlink 0.
	KT_EXPECT(trap_run_out_has(
	    "names 0000000a 00000000 00000000 00000000 00000000 00000042 00000000 \n"));

	vrele(rootvnode);
	rootvnode = nullptr;
	KT_ASSERT_EQ(ffs_unmount(mp, 0), 0);
	(void)vinvalbuf(devvp, 1, FSCRED, curlwp, false, 0);
	int r = ffs_host_check(disk, disklen, report, sizeof(report));
	if (r != 0)
		printf("%s", report);
	KT_EXPECT_EQ(r, 0);
	KT_ASSERT(tsk("fls", "-r -p -u") > 0);
	KT_EXPECT(strstr(out, "\tw/a\n") != nullptr);
	KT_EXPECT(strstr(out, "\tc\n") != nullptr);
	KT_EXPECT(strstr(out, "\tw/b\n") == nullptr);
	KT_EXPECT(strstr(out, "\thello.txt\n") == nullptr);
	KT_EXPECT(strstr(out, "\tw/d\n") == nullptr);
	// w/a holds the program's first 1500 bytes.
	const char *line = strstr(out, "\tw/a\n");
	KT_ASSERT(line != nullptr);
	while (line > out && line[-1] != ' ')
		line--;
	char ino[16];
	size_t k = 0;
	while (line[k] >= '0' && line[k] <= '9' && k < sizeof(ino) - 1) {
		ino[k] = line[k];
		k++;
	}
	ino[k] = 0;
	KT_ASSERT_EQ(tsk("icat", ino), 1500);
	bool same = true;
	for (unsigned i = 0; i < 1500; i++)
		same = same && (uint8_t)out[i] == (uint8_t)(i * 7 + (i >> 8));
	KT_EXPECT(same);
}
