// Random damage to a mounted quota file's blocks: every request and
// charge answers with an error number or success, and nothing crashes or
// loops. Bounded: a fixed seed and a fixed number of rounds.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/quotactl.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/quota.h"
#include "ufs/ffs/fs.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ffs/ffs_env.h"
#include "tests/ufs/ufs/quota2_test.h"

namespace {

uint32_t seed = 0x51ed2u;

uint32_t
rnd(void)
{
	seed = seed * 1103515245u + 12345u;
	return seed >> 8;
}

bool
answer_ok(int e)
{
	return e == 0 || e == EIO || e == ENOENT || e == EDQUOT || e == EDEADLK || e == EINVAL ||
	    e == EOPNOTSUPP || e == ENODEV || e == ENOSPC;
}

KTEST(ufs_quota2_fuzz, damaged_quota_files_give_errors_not_crashes)
{
	seed = ktest_seed(seed);
	struct mount *mp;
	KT_ASSERT_EQ(q2t_mount("plain", &mp), 0);
	// Where the quota file's only block lies on the disk.
	struct vnode *qvp = VFSTOUFS(mp)->um_quotas[USRQUOTA];
	const struct ffs_superblock *fs = (const struct ffs_superblock *)VFSTOUFS(mp)->um_fs;
	const uint64_t blk = (uint64_t)ufs_din1(VTOI(qvp))->dn_direct[0] * (uint64_t)fs->fs_fragsize;
	const uint64_t bsize = (uint64_t)fs->fs_bsize;
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	static uint8_t base[16 * 1024 * 1024];
	KT_ASSERT(ffs_env_disklen <= sizeof(base));
	memcpy(base, ffs_env_disk, (size_t)ffs_env_disklen);
	kauth_cred_t cred = q2t_cred(Q2T_USER);
	int damaged = 0, served = 0;	// rounds that found damage, that charged

	for (int round = 0; round < 80; round++) {
		memcpy(ffs_env_disk, base, (size_t)ffs_env_disklen);
		uint8_t *q = ffs_env_disk + blk;
		const int hits = 1 + (int)(rnd() % 8);
		for (int i = 0; i < hits; i++) {
			// Mostly the header and hash table, where the links start.
			const uint64_t off = (rnd() & 1) ? rnd() % 624 : rnd() % bsize;
			q[off] = (rnd() & 3) == 0 ? 0 : (uint8_t)rnd();
		}
		// Now and then the superblock's word on the quota files as well:
		// the mount's check answers, or the engine meets what it names.
		struct ffs_superblock *sb = (struct ffs_superblock *)(ffs_env_disk + 8192);
		switch (round % 4 == 3 ? rnd() % 3 : 3) {
		case 0:
			sb->fs_q2magic ^= 1u << (rnd() % 32);
			break;
		case 1:
			sb->fs_q2flags = (uint8_t)(rnd() % 4);
			break;
		case 2:
			sb->fs_q2inos[rnd() % 2] = (int64_t)(rnd() % 64);
			break;
		}
		int merr = ffs_env_mount(true, &mp);
		KT_EXPECT(merr == 0 || merr == EINVAL || merr == ENOENT || merr == EIO);
		if (merr != 0)
			continue;
		for (int op = 0; op < 6; op++) {
			const int32_t id = (rnd() & 1) ? (int32_t)Q2T_USER : (int32_t)(rnd() % 4096);
			const struct quotakeyrec key = {QUOTA_IDTYPE_USER, id, (int)(rnd() & 1)};
			struct quotaval qv = {20, 10, 0, 0, 5};
			int e = vfs_quotactl_put(mp, &key, &qv);
			KT_EXPECT(answer_ok(e));
			e = vfs_quotactl_get(mp, &key, &qv);
			KT_EXPECT(answer_ok(e));
			struct vnode *vp = q2t_file(mp, (uid_t)id);
			if (vp != nullptr) {
				e = q2t_write(vp, 0, 4096, cred);
				KT_EXPECT(answer_ok(e));
				vput(vp);
			}
			e = vfs_quotactl_delete(mp, &key);
			KT_EXPECT(answer_ok(e));
		}
		struct quotakcursor qkc;
		if (vfs_quotactl_cursoropen(mp, &qkc) == 0) {
			struct quotakeyrec keys[5];
			struct quotaval vals[5];
			for (int i = 0; i < 200; i++) {
				unsigned n = 0;
				int e = vfs_quotactl_cursorget(mp, &qkc, keys, vals, 5, &n);
				KT_EXPECT(answer_ok(e));
				int atend = 0;
				if (e != 0 || vfs_quotactl_cursoratend(mp, &qkc, &atend) != 0 || atend)
					break;
			}
			(void)vfs_quotactl_cursorclose(mp, &qkc);
		}
		if (VFSTOUFS(mp)->um_ufsflags & UMF_QUOTA2_DAMAGED)
			damaged++;
		else
			served++;
		KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	}
	// The rounds reached both the damage checks and the working engine.
	KT_EXPECT(damaged > 0);
	KT_EXPECT(served > 0);
}

} // namespace
