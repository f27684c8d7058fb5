// File mappings on tmpfs from an ARM program (mmap_file_prog.c): the
// vnode pager hands the faults to the file system's getpages, so mapped
// and read/written bytes are the same pages.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_prog.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

KTEST(uvm_mmap_file, mapped_and_read_bytes_are_the_same_pages)
{
	tmpfs_env_boot(0);
	KT_EXPECT_EQ(trap_prog_run("mmap_file"), 0);
}
