// The quota-control entry of the UFS family in kernels without disk
// quotas: every request, reads included, gets a defined refusal.

#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "ufs/ufs/ufs_extern.h"

int
ufs_quotactl(struct mount *, void *)
{
	return EOPNOTSUPP;
}
