// Kernel-world side of the tmpfs benchmark: create, write 4 KiB, close and
// unlink one file, through the system calls' entry points with real user
// pages.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/fcntl.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

static uint32_t path_u;

void
tmpfs_bench_setup(void)
{
	tmpfs_env_boot(0);
	path_u = ustr("/bench.f");
	memset(ukva(UBUF), 'b', 4096);
}

// One round; 0 on success.
int
tmpfs_bench_round(void)
{
	long fd = usys(sys_open, sys_open_args{path_u, O_WRONLY | O_CREAT | O_TRUNC, 0644});
	if (fd < 0)
		return (int)-fd;
	long n = usys(sys_write, sys_write_args{(int)fd, (uint32_t)UBUF, 4096});
	long c = usys(sys_close, sys_close_args{(int)fd});
	long u = usys(sys_unlink, sys_unlink_args{path_u});
	return n == 4096 && c == 0 && u == 0 ? 0 : 1;
}
