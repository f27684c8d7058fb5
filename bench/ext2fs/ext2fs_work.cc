// Kernel-world side of the ext2 benchmark: a sequential read of one large
// file through ext2, and the same bytes read raw from the device.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ext2fs/ext2fs.h"
#include "tests/ufs/ext2fs/ext2fs_env.h"

namespace {
struct mount *bench_mp;
struct vnode *bench_vp;
char *bench_buf;
constexpr size_t CHUNK = 64 * 1024;
}

int
ext2_bench_setup(void)
{
	ext2_env_boot();
	int error = ext2_env_mount(true, &bench_mp);
	if (error)
		return error;
	struct vnode *root;
	error = VFS_ROOT(bench_mp, &root);
	if (error)
		return error;
	error = ext2_env_create(root, "big", 0644, &bench_vp);
	vput(root);
	if (error)
		return error;
	VOP_UNLOCK(bench_vp);
	bench_buf = (char *)kmem_alloc(CHUNK, KM_SLEEP);
	for (size_t i = 0; i < CHUNK; i++)
		bench_buf[i] = (char)i;
	return 0;
}

// Writes the file anew from the start in 64 KiB requests, then waits
// for everything to reach the device; the bytes written.
long
ext2_bench_write(long bytes)
{
	vn_lock(bench_vp, LK_EXCLUSIVE | LK_RETRY);
	struct vattr va;
	vattr_null(&va);
	va.va_size = 0;
	long total = -1;
	if (VOP_SETATTR(bench_vp, &va, curlwp->l_cred) == 0) {
		for (total = 0; total < bytes; total += CHUNK) {
			if (ext2_env_rdwr(bench_vp, true, bench_buf, CHUNK, total) != 0) {
				total = -1;
				break;
			}
		}
		if (total > 0 && VOP_FSYNC(bench_vp, curlwp->l_cred, FSYNC_WAIT, 0, 0) != 0)
			total = -1;
	}
	// Cold for the reads that follow.
	(void)vinvalbuf(bench_vp, 1, FSCRED, curlwp, false, 0);
	VOP_UNLOCK(bench_vp);
	return total;
}

// Reads the file from the start in 64 KiB requests; the bytes read.
long
ext2_bench_read(void)
{
	long total = 0;
	vn_lock(bench_vp, LK_EXCLUSIVE | LK_RETRY);
	for (off_t off = 0;; off += CHUNK) {
		struct iovec iov = {bench_buf, CHUNK};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = off;
		uio.uio_resid = CHUNK;
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		if (VOP_READ(bench_vp, &uio, 0, curlwp->l_cred) != 0) {
			total = -1;
			break;
		}
		long n = (long)(CHUNK - (size_t)uio.uio_resid);
		if (n == 0)
			break;
		total += n;
	}
	// Cold again for the next round.
	(void)vinvalbuf(bench_vp, 0, FSCRED, curlwp, false, 0);
	VOP_UNLOCK(bench_vp);
	return total;
}

// The same number of bytes in file-system blocks straight to or from the
// device, from 4 MiB on (past group 0's maps and inode table).
long
ext2_bench_raw(long bytes, bool write)
{
	struct ufs_mountdata *ump = VFSTOUFS(bench_mp);
	struct ext2_fs *fs = (struct ext2_fs *)ump->um_fs;
	long total = 0;
	const daddr_t first = (4 << 20) / fs->e2_bsize;
	for (daddr_t b = first; total < bytes; b++) {
		struct buf *bp;
		daddr_t dbn = b << fs->e2_fsbtodb;
		if (write) {
			bp = getblk(ump->um_devvp, dbn, (int)fs->e2_bsize, 0, 0);
			if (bp == nullptr)
				return -1;
			memcpy(bp->b_data, bench_buf, fs->e2_bsize);
			if (bwrite(bp) != 0)
				return -1;
		} else {
			if (bread(ump->um_devvp, dbn, (int)fs->e2_bsize, nullptr, 0, &bp) != 0)
				return -1;
			memcpy(bench_buf, bp->b_data, fs->e2_bsize);
			brelse(bp, 0);
		}
		total += fs->e2_bsize;
	}
	(void)vinvalbuf(ump->um_devvp, 0, FSCRED, curlwp, false, 0);
	return total;
}
