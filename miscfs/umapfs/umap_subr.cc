// Id maps of the umap file system and the rewriting of credentials.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kauth.h"
#include "sys/mount.h"
#include "sys/uio.h"
#include "miscfs/umapfs/umap.h"

uint32_t
umap_findid(uint32_t id, const uint32_t (*map)[2], int nentries)
{
	for (int i = 0; i < nentries; i++)
		if (map[i][0] == id)
			return map[i][1];
	return (uint32_t)-1;
}

uint32_t
umap_reverse_findid(uint32_t id, const uint32_t (*map)[2], int nentries)
{
	for (int i = 0; i < nentries; i++)
		if (map[i][1] == id)
			return map[i][0];
	return (uint32_t)-1;
}

// Ids absent from a map become nobody and the null group, so the lower
// file system never sees an unmapped caller.
void
umap_mapids(struct mount *mp, kauth_cred_t cred)
{
	if (cred == NOCRED || cred == FSCRED)
		return;
	struct umap_mount *ump = MOUNTTOUMAPMOUNT(mp);

	uint32_t uid = umap_findid(kauth_cred_geteuid(cred), ump->umapm_mapdata,
	    ump->umapm_nentries);
	kauth_cred_seteuid(cred, uid == (uint32_t)-1 ? NOBODY : uid);
	uint32_t gid = umap_findid(kauth_cred_getegid(cred), ump->umapm_gmapdata,
	    ump->umapm_gnentries);
	kauth_cred_setegid(cred, gid == (uint32_t)-1 ? NULLGROUP : gid);

	const u_int ngroups = kauth_cred_ngroups(cred);
	if (ngroups == 0)
		return;
	gid_t groups[NGROUPS];
	for (u_int i = 0; i < ngroups && i < NGROUPS; i++) {
		gid = umap_findid(kauth_cred_group(cred, i), ump->umapm_gmapdata,
		    ump->umapm_gnentries);
		groups[i] = gid == (uint32_t)-1 ? NULLGROUP : gid;
	}
	(void)kauth_cred_setgroups(cred, groups, MIN(ngroups, (u_int)NGROUPS), (uid_t)-1,
	    UIO_SYSSPACE);
}
