// A bounded fuzz run: random damage to the superblock, the group
// descriptors, the inode table and the root directory of a mke2fs image;
// every mount either fails with an error or mounts, walks and unmounts,
// and nothing crashes.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ext2fs/ext2fs.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ext2fs/ext2_img.h"
#include "tests/ufs/ext2fs/ext2fs_env.h"

namespace {

constexpr int ITERATIONS = 400;
constexpr size_t PRISTINE = 256 * 1024;	// the metadata of a small 1 KiB-block image
uint8_t pristine[PRISTINE];
char listing[EXT2_IMG_LISTMAX];

uint32_t rng = 0x2545f491;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

} // namespace

KTEST(ext2fs_fuzz, damaged_metadata_never_crashes_the_kernel)
{
	ext2_env_boot();
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024 -N 128 -I 128", true), 0);
	memcpy(pristine, ext2_env_disk, PRISTINE);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(false, &mp), 0);
	struct vnode *root;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	daddr_t rootblk;
	KT_ASSERT_EQ(VOP_BMAP(root, 0, nullptr, &rootblk, nullptr), 0);
	uint32_t itable = e2_group((struct ext2_fs *)VFSTOUFS(mp)->um_fs, 0)->gd_inode_table;
	vput(root);
	KT_ASSERT_EQ(ext2_env_unmount(mp), 0);

	// Regions: superblock, descriptors, the first inode-table blocks,
	// the root directory block.
	const struct {
		size_t off, len;
	} regions[] = {
		{1024, 1024},
		{2048, 1024},
		{(size_t)itable * 1024, 4096},
		{(size_t)rootblk * DEV_BSIZE, 1024},
	};
	int mounted = 0;
	for (int it = 0; it < ITERATIONS; it++) {
		memcpy(ext2_env_disk, pristine, PRISTINE);
		int nflips = 1 + (int)(next() % 8);
		for (int f = 0; f < nflips; f++) {
			const auto &r = regions[next() % 4];
			size_t at = r.off + next() % r.len;
			if (at >= PRISTINE)
				continue;
			switch (next() % 3) {
			case 0: ext2_env_disk[at] ^= (uint8_t)(1u << (next() % 8)); break;
			case 1: ext2_env_disk[at] = (uint8_t)next(); break;
			default: ext2_env_disk[at] = 0; break;
			}
		}
		if (ext2_env_mount(false, &mp) != 0)
			continue;
		mounted++;
		if (VFS_ROOT(mp, &root) == 0) {
			// One level: the walker holds only the root locked, so damage that
			// names an ancestor cannot make it lock a vnode it holds.
			(void)ext2_env_listing(root, listing, sizeof(listing), 1);
			vput(root);
		}
		KT_ASSERT_EQ(ext2_env_unmount(mp), 0);
	}
	// Most damage leaves a mountable volume: the walks did run.
	KT_EXPECT_GT(mounted, ITERATIONS / 4);
}

// The same damage, the bitmaps too, under a writing workload on a
// read-write mount: every operation succeeds or fails, nothing crashes.
KTEST(ext2fs_fuzz, damaged_metadata_under_writes_never_crashes_the_kernel)
{
	ext2_env_boot();
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024 -N 128 -I 128", true), 0);
	memcpy(pristine, ext2_env_disk, PRISTINE);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(false, &mp), 0);
	struct vnode *root, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	daddr_t rootblk;
	KT_ASSERT_EQ(VOP_BMAP(root, 0, nullptr, &rootblk, nullptr), 0);
	const struct ext2_groupdesc *gd = e2_group((struct ext2_fs *)VFSTOUFS(mp)->um_fs, 0);
	uint32_t itable = gd->gd_inode_table, bmap = gd->gd_block_bitmap, imap = gd->gd_inode_bitmap;
	vput(root);
	KT_ASSERT_EQ(ext2_env_unmount(mp), 0);

	const struct {
		size_t off, len;
	} regions[] = {
		{1024, 1024},
		{2048, 1024},
		{(size_t)bmap * 1024, 1024},
		{(size_t)imap * 1024, 1024},
		{(size_t)itable * 1024, 4096},
		{(size_t)rootblk * DEV_BSIZE, 1024},
	};
	static char data[20000];
	memset(data, 'w', sizeof(data));
	int mounted = 0;
	for (int it = 0; it < ITERATIONS; it++) {
		memcpy(ext2_env_disk, pristine, PRISTINE);
		int nflips = 1 + (int)(next() % 8);
		for (int f = 0; f < nflips; f++) {
			const auto &r = regions[next() % 6];
			size_t at = r.off + next() % r.len;
			if (at >= PRISTINE)
				continue;
			switch (next() % 3) {
			case 0: ext2_env_disk[at] ^= (uint8_t)(1u << (next() % 8)); break;
			case 1: ext2_env_disk[at] = (uint8_t)next(); break;
			default: ext2_env_disk[at] = 0; break;
			}
		}
		if (ext2_env_mount(true, &mp) != 0)
			continue;
		mounted++;
		if (VFS_ROOT(mp, &root) == 0) {
			if (ext2_env_create(root, "fz", 0644, &vp) == 0) {
				(void)ext2_env_rdwr(vp, true, data, sizeof(data), 0);
				struct vattr va;
				vattr_null(&va);
				va.va_size = 3000;
				(void)VOP_SETATTR(vp, &va, curlwp->l_cred);
				vput(vp);
			}
			if (ext2_env_create(root, "fzd", 0755, &vp, true) == 0)
				vput(vp);
			(void)ext2_env_rename(root, "fz", root, "fz2");
			if (ext2_env_lookup(root, "fzd", &vp) == 0) {
				if (vp != root) {
					(void)ext2_env_rename(root, "fz2", vp, "in");
					(void)ext2_env_rename(vp, "in", root, "dir");
					vput(vp);
				} else
					vrele(vp);
			}
			(void)ext2_env_remove(root, "hello.txt");
			(void)ext2_env_remove(root, "fzd", true);
			(void)ext2_env_symlink(root, "fzl", "hello.txt");
			vput(root);
		}
		KT_ASSERT_EQ(ext2_env_unmount(mp), 0);
	}
	KT_EXPECT_GT(mounted, ITERATIONS / 8);
}
