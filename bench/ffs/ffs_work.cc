// Kernel-world side of the FFS benchmark: a 32 MiB file written and read
// sequentially through FFS, and the same bytes moved raw to and from the
// device. (Creation in a large directory is bench_ufs_dir's.)
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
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
#include "ufs/ffs/ffs_alloc.h"
#include "tests/kern/vfs/vfs_env.h"
#include "tests/ufs/ffs/ffs_env.h"
#include "tests/ufs/ffs/ffs_check_host.h"

namespace {
struct mount *bench_mp;
struct vnode *bench_vp;
char *bench_buf;
constexpr size_t CHUNK = 64 * 1024;
constexpr long FILE_BYTES = 32L << 20;

int
rw(enum uio_rw dir, off_t off)
{
	struct iovec iov = {bench_buf, CHUNK};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = CHUNK;
	uio.uio_rw = dir;
	uio_setup_sysspace(&uio);
	int error = dir == UIO_READ ? VOP_READ(bench_vp, &uio, 0, curlwp->l_cred) :
	    VOP_WRITE(bench_vp, &uio, 0, curlwp->l_cred);
	return error != 0 ? -1 : (int)(CHUNK - (size_t)uio.uio_resid);
}
}	// namespace

// An empty file system of 20 groups of 512 inodes, mounted, with the
// benchmark's file and the test process in its root.
int
ffs_bench_setup(void)
{
	ffs_env_boot();
	long n = ffs_host_mkimage("ufs2", 20, false, ffs_env_disk, FFS_ENV_DISK, 512);
	if (n <= 0)
		return EIO;
	ffs_env_disklen = (uint64_t)n;
	int error = ffs_env_mount(true, &bench_mp);
	if (error)
		return error;
	struct vnode *root;
	if ((error = VFS_ROOT(bench_mp, &root)) != 0)
		return error;
	VOP_UNLOCK(root);
	struct cwdinfo *cwdi = proc_cwdi(curproc);
	struct vnode *old = cwdi->cwdi_cdir;
	cwdi->cwdi_cdir = root;
	if (old != nullptr)
		vrele(old);
	bench_buf = (char *)kmem_alloc(CHUNK, KM_SLEEP);
	memset(bench_buf, 0x5a, CHUNK);
	int fd;
	if ((error = fd_open("big", O_CREAT | O_RDWR, 0644, &fd)) != 0)
		return error;
	bench_vp = (struct vnode *)fd_getfile((unsigned)fd)->f_data;
	vref(bench_vp);
	fd_putfile((unsigned)fd);
	(void)uclose(fd);
	return 0;
}

// Writes the file from empty in 64 KiB requests and flushes it; the bytes.
long
ffs_bench_write(void)
{
	vn_lock(bench_vp, LK_EXCLUSIVE | LK_RETRY);
	long total = 0;
	if (ffs_truncate(bench_vp, 0, 0, curlwp->l_cred) != 0)
		total = -1;
	for (off_t off = 0; total >= 0 && off < FILE_BYTES; off += CHUNK) {
		int n = rw(UIO_WRITE, off);
		total = n < 0 ? -1 : total + n;
	}
	if (total >= 0 && VOP_FSYNC(bench_vp, curlwp->l_cred, FSYNC_WAIT, 0, 0) != 0)
		total = -1;
	VOP_UNLOCK(bench_vp);
	return total;
}

// Reads it back cold; the bytes read.
long
ffs_bench_read(void)
{
	vn_lock(bench_vp, LK_EXCLUSIVE | LK_RETRY);
	(void)vinvalbuf(bench_vp, 1, FSCRED, curlwp, false, 0);
	long total = 0;
	for (off_t off = 0;; off += CHUNK) {
		int n = rw(UIO_READ, off);
		if (n <= 0) {
			if (n < 0)
				total = -1;
			break;
		}
		total += n;
	}
	VOP_UNLOCK(bench_vp);
	return total;
}

// The same number of bytes in file-system blocks straight to (or from) the
// end of the device (writing over the file system there).
long
ffs_bench_raw(long bytes, bool write)
{
	struct ufs_mountdata *ump = VFSTOUFS(bench_mp);
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	long total = 0;
	int64_t first = ffs_fsbtodb(fs, fs->fs_size) - (bytes / DEV_BSIZE) - 8;
	for (int64_t b = first; total < bytes; b += fs->fs_bsize / DEV_BSIZE) {
		struct buf *bp;
		if (write) {
			bp = getblk(ump->um_devvp, b, fs->fs_bsize, 0, 0);
			memcpy(bp->b_data, bench_buf, (size_t)fs->fs_bsize);
			if (bwrite(bp) != 0)
				return -1;
		} else {
			if (bread(ump->um_devvp, b, fs->fs_bsize, nullptr, 0, &bp) != 0)
				return -1;
			memcpy(bench_buf, bp->b_data, (size_t)fs->fs_bsize);
			brelse(bp, 0);
		}
		total += fs->fs_bsize;
	}
	(void)vinvalbuf(ump->um_devvp, 0, FSCRED, curlwp, false, 0);
	return total;
}
