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
	int error = ext2_env_mount(false, &bench_mp);
	if (error)
		return error;
	struct vnode *root;
	error = VFS_ROOT(bench_mp, &root);
	if (error)
		return error;
	error = ext2_env_lookup(root, "big", &bench_vp);
	vput(root);
	bench_buf = (char *)kmem_alloc(CHUNK, KM_SLEEP);
	return error;
}

// Reads the file from the start in 64 KiB requests; the bytes read.
long
ext2_bench_read(void)
{
	long total = 0;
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
		if (VOP_READ(bench_vp, &uio, 0, curlwp->l_cred) != 0)
			return -1;
		long n = (long)(CHUNK - (size_t)uio.uio_resid);
		if (n == 0)
			break;
		total += n;
	}
	// Cold again for the next round.
	(void)vinvalbuf(bench_vp, 0, FSCRED, curlwp, false, 0);
	return total;
}

// The same number of bytes in file-system blocks straight from the device.
long
ext2_bench_raw(long bytes)
{
	struct ufs_mountdata *ump = VFSTOUFS(bench_mp);
	struct ext2_fs *fs = (struct ext2_fs *)ump->um_fs;
	long total = 0;
	for (daddr_t b = 0; total < bytes; b++) {
		struct buf *bp;
		if (bread(ump->um_devvp, b << fs->e2_fsbtodb, (int)fs->e2_bsize, nullptr, 0, &bp) != 0)
			return -1;
		memcpy(bench_buf, bp->b_data, fs->e2_bsize);
		brelse(bp, 0);
		total += fs->e2_bsize;
	}
	(void)vinvalbuf(ump->um_devvp, 0, FSCRED, curlwp, false, 0);
	return total;
}
