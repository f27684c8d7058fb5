// Kernel-world side of the directory benchmark: an FFS image mounted
// read-write as the current directory, and creates of new names in one
// directory through the open call's kernel entry.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/fcntl.h"
#include "sys/filedesc.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "tests/kern/vfs/vfs_env.h"
#include "tests/ufs/ffs/ffs_env.h"

static struct mount *bench_mp;
static struct vnode *bench_oldcwd;

// Mounts a fresh copy of IMG (the kernel booted the first time).
int
ufs_dir_bench_setup(const uint8_t *img, size_t len)
{
	static bool booted;
	if (!booted)
		ffs_env_boot();
	booted = true;
	if (len > FFS_ENV_DISK)
		return -1;
	memcpy(ffs_env_disk, img, len);
	ffs_env_disklen = len;
	int error = ffs_env_mount(true, &bench_mp);
	if (error)
		return error;
	struct vnode *root;
	error = VFS_ROOT(bench_mp, &root);
	if (error)
		return error;
	VOP_UNLOCK(root);
	struct cwdinfo *cwdi = proc_cwdi(curproc);
	bench_oldcwd = cwdi->cwdi_cdir;
	cwdi->cwdi_cdir = root;
	return do_sys_mkdir("d", 0755, UIO_SYSSPACE);
}

// Creates d/f<i>; 0 on success.
int
ufs_dir_bench_create(int i)
{
	char path[32];
	snprintf(path, sizeof(path), "d/f%05d", i);
	int fd;
	int error = fd_open(path, O_CREAT | O_EXCL | O_WRONLY, 0644, &fd);
	if (error)
		return error;
	return uclose(fd);
}

int
ufs_dir_bench_finish(void)
{
	struct cwdinfo *cwdi = proc_cwdi(curproc);
	vrele(cwdi->cwdi_cdir);
	cwdi->cwdi_cdir = bench_oldcwd;
	return ffs_env_unmount(bench_mp);
}
