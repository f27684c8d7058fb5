// A kernel without disk quotas: the quota-control slot of FFS, ext2 and the
// memory file system refuses every request, reads included, and touches
// neither the mount nor the request.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/quotactl.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ext2fs/ext2fs.h"
#include "ufs/mfs/mfsnode.h"
#include "tests/runner/ktest.h"

KTEST(ufs_noquota, every_command_on_every_family_is_not_supported)
{
	static const struct {
		const char *name;
		const struct vfsops *ops;
	} families[] = {
		{"ffs", &ffs_vfsops},
		{"ext2fs", &ext2fs_vfsops},
		{"mfs", &mfs_vfsops},
	};
	for (const auto &f : families) {
		KT_EXPECT(f.ops->vfs_quotactl == ufs_quotactl);
		for (int op = QUOTACTL_STAT; op <= QUOTACTL_QUOTAOFF; op++) {
			static struct mount mp;
			static struct quotactl_args args;
			memset(&mp, 0xa5, sizeof(mp));
			memset(&args, 0x5a, sizeof(args));
			args.qc_op = op;
			static struct mount mp_before;
			static struct quotactl_args args_before;
			mp_before = mp;
			args_before = args;
			KT_EXPECT_EQ(f.ops->vfs_quotactl(&mp, &args), EOPNOTSUPP);
			KT_EXPECT_EQ(memcmp(&mp, &mp_before, sizeof(mp)), 0);
			KT_EXPECT_EQ(memcmp(&args, &args_before, sizeof(args)), 0);
		}
	}
}
