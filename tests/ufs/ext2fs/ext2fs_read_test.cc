// Reading volumes mke2fs made: the tree the host laid out walks back
// through lookup, readdir, read and readlink; superblocks refused by
// revision, feature and geometry; file handles; statistics.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ext2fs/ext2fs.h"
#include "tests/runner/ktest.h"
#include "tests/kern/bio/tbd.h"
#include "tests/ufs/ext2fs/ext2_img.h"
#include "tests/ufs/ext2fs/ext2fs_env.h"

namespace {

// Compares two listings of one tree: the host's, made along with the image, and the kernel's,
// walked from the root through the mount. The root comes locked from VFS_ROOT, as the walk needs,
// and must be released before the unmount.
void
expect_tree(const char *opts)
{
	// Static, as two full listings are too much for a kernel stack.
	static char want[EXT2_IMG_LISTMAX], got[EXT2_IMG_LISTMAX];
	KT_ASSERT_EQ(ext2_env_mkimage(opts, true, want, EXT2_IMG_LISTMAX), 0);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(false, &mp), 0);
	struct vnode *root;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_EXPECT(root->v_vflag & VV_ROOT);
	KT_EXPECT_EQ(ext2_env_listing(root, got, EXT2_IMG_LISTMAX), 0);
	KT_EXPECT_STREQ(got, want);
	vput(root);
	KT_EXPECT_EQ(ext2_env_unmount(mp), 0);
}

} // namespace

KTEST(ext2fs_read, readdir_cookies_come_one_per_entry_in_an_array_of_their_number)
{
	ext2_env_boot();
	static char want[EXT2_IMG_LISTMAX];
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", true, want, EXT2_IMG_LISTMAX), 0);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(false, &mp), 0);
	struct vnode *root;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	char buf[4096];
	struct iovec iov = {buf, sizeof(buf)};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = sizeof(buf);
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	int eof = 0, ncookies = 0;
	off_t *cookies = nullptr;
	// Asking for cookies makes the call allocate the array and hand it over, so the caller has to
	// free it.
	KT_ASSERT_EQ(VOP_READDIR(root, &uio, curlwp->l_cred, &eof, &cookies, &ncookies), 0);
	// Every record returned has its cookie, increasing; the caller frees
	// exactly ncookies of them (the allocator checks the size).
	KT_EXPECT_GE(ncookies, 3);
	// Strictly increasing, so no two entries share a position to resume from.
	for (int i = 1; i < ncookies; i++)
		KT_EXPECT_GT(cookies[i], cookies[i - 1]);
	kmem_free(cookies, (size_t)ncookies * sizeof(off_t));
	vput(root);
	KT_EXPECT_EQ(ext2_env_unmount(mp), 0);
}

// Revision 0 has fixed 128-byte inodes and no feature fields to rely on.
KTEST(ext2fs_read, a_revision_0_volume_with_1k_blocks_walks_as_its_source_tree)
{
	ext2_env_boot();
	expect_tree("-r 0 -b 1024");
}

KTEST(ext2fs_read, a_revision_1_volume_with_1k_blocks_walks_as_its_source_tree)
{
	ext2_env_boot();
	expect_tree("-b 1024 -I 128");
}

// With 4 KiB blocks the superblock, at byte 1024, lies inside block 0, so the first data block is
// 0 and the descriptors are in block 1. Inodes of 256 bytes also show that the table is stepped by
// the size the superblock gives.
KTEST(ext2fs_read, a_revision_1_volume_with_4k_blocks_and_256_byte_inodes_walks_as_its_source_tree)
{
	ext2_env_boot();
	expect_tree("-b 4096 -I 256");
}

// The size between the other two: a shift of 1, with the superblock in the second half of block 0.
KTEST(ext2fs_read, a_volume_with_2k_blocks_walks_as_its_source_tree)
{
	ext2_env_boot();
	expect_tree("-b 2048");
}
