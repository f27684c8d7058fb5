// Mappings from ARM programs over the page I/O fixture: an ext2 file
// (mmap_ext2_prog.c), whose faults page in through the generic page I/O
// while read(2) goes through the buffer cache, and a character device
// (mmap_dev_prog.c) through the device pager and the driver's mmap entry.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_prog.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/miscfs/genfs/genfs_env.h"

KTEST(uvm_mmap_prog, a_mapped_ext2_file_is_what_read_and_mke2fs_give)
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
	KT_EXPECT_EQ(trap_prog_run("mmap_ext2"), 0);
}

KTEST(uvm_mmap_prog, a_program_maps_a_drivers_memory)
{
	genfs_env_boot();
	dev_t dev;
	uint8_t *mem = genfs_env_tdv(&dev);
	mem[9] = 0x42;
	KT_ASSERT(usys(sys___mknod50, sys___mknod50_args{ustr("/tdv"), S_IFCHR | 0666,
	    (int64_t)dev}) == 0);
	KT_EXPECT_EQ(trap_prog_run("mmap_dev"), 0);
	KT_EXPECT_EQ(mem[PAGE_SIZE + 3], 0x77);
	KT_EXPECT_EQ(mem[PAGE_SIZE + 100], 0x55);
}
