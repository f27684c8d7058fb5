// Kernel-world side of the journal benchmark: files created on FFS with
// and without a journal, and the device writes of a 1 MiB sequential
// write in both.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/disk.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/ffs_extern.h"
#include "tests/kern/vfs/vfs_env.h"
#include "tests/ufs/ffs/ffs_env.h"
#include "tests/ufs/ffs/ffs_check_host.h"

namespace {

struct mount *bench_mp;
struct vnode *bench_old;
struct disk bench_disk;
char *bench_buf;
constexpr size_t MIB = 1 << 20;

int
create(const char *path, const char *data, size_t len)
{
	int fd;
	int error = fd_open(path, O_CREAT | O_RDWR | O_TRUNC, 0644, &fd);
	if (error)
		return error;
	struct vnode *vp = (struct vnode *)fd_getfile((unsigned)fd)->f_data;
	fd_putfile((unsigned)fd);
	size_t resid;
	error = vn_rdwr(UIO_WRITE, vp, (void *)data, (int)len, 0, UIO_SYSSPACE, 0,
	    curlwp->l_cred, &resid, curlwp);
	(void)uclose(fd);
	return error;
}

} // namespace

int
wapbl_bench_boot(void)
{
	ffs_env_boot();
	disk_init(&bench_disk, "ffd0", nullptr);
	disk_attach(&bench_disk);
	strlcpy(ffs_env_ptype, "ffs", sizeof(ffs_env_ptype));
	bench_buf = (char *)kmem_alloc(MIB, KM_SLEEP);
	memset(bench_buf, 0x5a, MIB);
	return 0;
}

// A fresh file system (with 8 MiB for a log after it), mounted with or
// without the journal, the test process in its root.
int
wapbl_bench_mount(bool log)
{
	// The image is made once and copied in afresh for each mount.
	static char *image;
	static long n;
	memset(ffs_env_disk, 0, FFS_ENV_DISK);
	if (image == nullptr) {
		n = ffs_host_mkimage("ufs2", 8, false, ffs_env_disk, FFS_ENV_DISK, 1024);
		if (n <= 0)
			return EIO;
		image = (char *)kmem_alloc((size_t)n, KM_SLEEP);
		memcpy(image, ffs_env_disk, (size_t)n);
	} else {
		memcpy(ffs_env_disk, image, (size_t)n);
	}
	ffs_env_disklen = (uint64_t)n + (8u << 20);
	int error = ffs_env_mount(true, &bench_mp, log ? MNT_LOG : 0);
	if (error)
		return error;
	struct vnode *root;
	if ((error = VFS_ROOT(bench_mp, &root)) != 0)
		return error;
	VOP_UNLOCK(root);
	struct cwdinfo *cwdi = proc_cwdi(curproc);
	bench_old = cwdi->cwdi_cdir;
	cwdi->cwdi_cdir = root;
	return do_sys_mkdir("d", 0755, UIO_SYSSPACE);
}

int
wapbl_bench_unmount(void)
{
	struct cwdinfo *cwdi = proc_cwdi(curproc);
	struct vnode *root = cwdi->cwdi_cdir;
	cwdi->cwdi_cdir = bench_old;
	vrele(root);
	return ffs_env_unmount(bench_mp);
}

// Creates n small files and syncs; the files created or -1.
long
wapbl_bench_create(int n, int round)
{
	char name[48];
	for (int i = 0; i < n; i++) {
		snprintf(name, sizeof(name), "d/r%d-%d", round, i);
		if (create(name, "small\n", 6) != 0)
			return -1;
	}
	if (VFS_SYNC(bench_mp, MNT_WAIT, curlwp->l_cred) != 0)
		return -1;
	return n;
}

// Device writes of a 1 MiB file written sequentially and synced.
long
wapbl_bench_seqwrite_ios(void)
{
	int before = ffs_env_writes;
	if (create("big", bench_buf, MIB) != 0)
		return -1;
	if (VFS_SYNC(bench_mp, MNT_WAIT, curlwp->l_cred) != 0)
		return -1;
	return ffs_env_writes - before;
}
