// A bounded fuzz run over mounted file systems: random damage to the
// superblock, a group header, the inode blocks and the first data blocks
// (directories, indirect blocks) of the image writer's images; every
// mount fails with an error or mounts, every inode loads or fails, every
// file reads or fails, and nothing crashes.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/ffs_extern.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ffs/ffs_env.h"
#include "tests/ufs/ffs/ffs_image.h"

namespace {

constexpr int ROUNDS = 1200;
constexpr size_t READMAX = 256 * 1024;
char *readbuf;

uint32_t rng = 0x9e3779b9;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

// Damage within [off, off + len): single bytes, set words, or zeroes.
void
damage(uint8_t *disk, size_t off, size_t len, int n)
{
	for (int i = 0; i < n; i++) {
		size_t at = off + next() % len;
		switch (next() % 4) {
		case 0:
			disk[at] = (uint8_t)next();
			break;
		case 1:
			disk[at] ^= (uint8_t)(1u << (next() % 8));
			break;
		case 2:
			at &= ~(size_t)3;
			*(uint32_t *)(disk + at) = next();
			break;
		default:
			at &= ~(size_t)3;
			*(uint32_t *)(disk + at) = 0xffffffffu >> (next() % 32);
			break;
		}
	}
}

} // namespace

KTEST(ffs_vfs_fuzz, damaged_images_never_crash_the_mounted_file_system)
{
	ffs_env_boot();
	readbuf = (char *)ffs_host_alloc(READMAX);
	const char *const kinds[] = {"ufs1", "ufs1old", "ufs2"};
	int mounted = 0, loaded = 0;
	for (int round = 0; round < ROUNDS; round++) {
		const char *kind = kinds[round % 3];
		KT_ASSERT(ffs_env_load(kind));
		const struct ffs_superblock *fs = ffs_env_sb(kind);
		int version = kind[3] == '2' ? 2 : 1;
		size_t fsize = (size_t)fs->fs_fragsize;
		size_t ino0 = (size_t)ffs_cgbase(fs, version, 0) + (size_t)fs->fs_inofrag;
		size_t data0 = (size_t)fs->fs_datafrag;
		size_t cg0 = (size_t)ffs_cgtod(fs, version, 0);
		size_t sbloc = version == 2 ? 65536 : 8192;
		switch (next() % 8) {
		case 0:
			damage(ffs_env_disk, sbloc, FFS_SBFIXEDSIZE, 1 + (int)(next() % 3));
			break;
		case 1:
			damage(ffs_env_disk, cg0 * fsize, (size_t)fs->fs_cgbytes, 1 + (int)(next() % 4));
			break;
		case 2: case 3: case 4:
			damage(ffs_env_disk, ino0 * fsize, (data0 - ino0) * fsize, 1 + (int)(next() % 16));
			break;
		default:
			damage(ffs_env_disk, data0 * fsize, 256 * 1024, 1 + (int)(next() % 32));
			break;
		}
		struct mount *mp;
		if (ffs_env_mount(false, &mp) != 0)
			continue;
		mounted++;
		const struct ffs_superblock *mfs = (const struct ffs_superblock *)VFSTOUFS(mp)->um_fs;
		uint64_t ninodes = (uint64_t)mfs->fs_ncgs * (uint32_t)mfs->fs_inospercg;
		for (uint64_t ino = 0; ino < ninodes && ino < 256; ino++) {
			struct vnode *vp;
			if (mp->mnt_op->vfs_vget(mp, ino, &vp) != 0)
				continue;
			loaded++;
			if (vp->v_type == VREG || vp->v_type == VDIR || vp->v_type == VLNK) {
				(void)ffs_env_read(vp, 0, readbuf, READMAX);
				(void)ffs_env_read(vp, (off_t)(next() % (64u << 20)), readbuf, 4096);
			}
			vput(vp);
		}
		KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
	}
	// The damage is not so heavy that nothing mounts.
	KT_EXPECT(mounted > ROUNDS / 2);
	KT_EXPECT(loaded > 0);
}
