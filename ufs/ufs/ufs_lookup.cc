// Reporting damaged directories.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "ufs/ufs/inode.h"

// A damaged disk must not take the system down: the damage is reported
// and a writable mount becomes read-only so nothing is written over it.
// The caller fails its operation with EIO.
void
ufs_dirbad(struct inode *ip, off_t offset, const char *how)
{
	struct mount *mp = ITOV(ip)->v_mount;
	printf("%s: bad dir ino %llu at offset %lld: %s\n", mp->mnt_stat.f_mntonname,
	    (unsigned long long)ip->i_number, (long long)offset, how);
	if ((mp->mnt_flag & MNT_RDONLY) == 0) {
		printf("%s: forcing read-only\n", mp->mnt_stat.f_mntonname);
		mp->mnt_flag |= MNT_RDONLY;
	}
}
