// ext2 mounted by an ARM program on the core model, through the mount
// call and the real exception path: the program (ext2_prog.c) mounts the
// test disk's block device read-only and read-write, reads, writes,
// renames, updates the mount to read-only and back, and unmounts;
// e2fsck and debugfs then check what it left.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/fstrans.h"
#include "sys/intr.h"
#include "sys/cpu.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/stat.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "sys/vnode.h"
#include "sys/signalvar.h"
#include "sys/siginfo.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "kern/vfs_syscalls.h"
#include "miscfs/specfs/specdev.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_prog.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "ufs/ext2fs/ext2fs_dinode.h"
#include "tests/ufs/ext2fs/ext2fs_env.h"
#include "tests/support/tsup_proc.h"

KTEST(ext2fs_arm, a_program_mounts_changes_and_unmounts_a_volume)
{
	tmpfs_env_boot(0);
	// A plausible present: e2fsck reads a deletion time below the inode
	// count as a link of the orphan list.
	struct timespec now = {};
	now.tv_sec = 1700000000;
	tc_setclock(&now);
	// Buffers complete through the bio soft interrupt.
	softint_init(curcpu());
	tsup_bio_start();
	dev_t dev = ext2_env_attach();
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", true), 0);
	register_t rv;
	KT_ASSERT_EQ(do_sys_mknod(curlwp, "/e2d0", S_IFBLK | 0600, dev, &rv, UIO_SYSSPACE), 0);

	struct trapframe *tf = tsup_prog_load("ext2");
	KT_ASSERT(tf != nullptr);
	KT_EXPECT_EQ(tsup_prog_enter(curlwp, tf), 0);

	char *out = (char *)kmem_alloc(65536, KM_SLEEP);
	if (ext2_env_fsck(out, 65536) != 0)
		ktest_fail_strings(__FILE__, __LINE__, "e2fsck -fn", "clean", out);
	KT_EXPECT_EQ(ext2_env_sb()->e2sb_state, 1);
	KT_EXPECT_EQ(ext2_env_debugfs("cat /armdir/moved", out, 65536), 0);
	static const char text[] = "written by an ARM program\n";
	KT_EXPECT_EQ(strlen(out), 200 * (sizeof(text) - 1));
	KT_EXPECT(memcmp(out, text, sizeof(text) - 1) == 0);
	KT_EXPECT_EQ(ext2_env_debugfs("cat /late", out, 65536), 0);
	KT_EXPECT(strcmp(out, "late\n") == 0);
	KT_EXPECT_EQ(ext2_env_debugfs("ls /", out, 65536), 0);
	KT_EXPECT(strstr(out, "armdir") != nullptr);
	KT_EXPECT(strstr(out, "gone") == nullptr);
	KT_EXPECT(strstr(out, " new ") == nullptr);
	KT_EXPECT_EQ(ext2_env_debugfs("stat /armdir", out, 65536), 0);
	KT_EXPECT(strstr(out, "Mode:  0700") != nullptr);
	kmem_free(out, 65536);
}
