// Helpers the memory-only file systems (kernfs, fdesc, procfs, ptyfs)
// share: fixed-size directory records and the mount's names.
#ifndef _MISCFS_PSEUDOFS_H_
#define _MISCFS_PSEUDOFS_H_

#include "sys/types.h"
#include "sys/dirent.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"

// One directory record of a fixed length (24 or 32 bytes): the name is
// NUL-terminated inside it and the rest zero.
inline int
pseudofs_dirent(struct uio *uio, size_t reclen, uint64_t fileno, uint8_t type, const char *name)
{
	union {
		struct dirent d;
		char	raw[32];
	} u;
	memset(&u, 0, sizeof(u));
	size_t len = strlen(name);
	if (len > reclen - offsetof(struct dirent, d_name) - 1)
		len = reclen - offsetof(struct dirent, d_name) - 1;
	u.d.d_fileno = fileno;
	u.d.d_reclen = (uint16_t)reclen;
	u.d.d_namlen = (uint16_t)len;
	u.d.d_type = type;
	memcpy(u.d.d_name, name, len);
	return uiomove(&u, reclen, uio);
}

// The mount's names: the user's path as the mounted-on name.
inline int
pseudofs_setnames(struct mount *mp, const char *upath, const char *from)
{
	struct statvfs *sfs = &mp->mnt_stat;
	size_t done = 0;
	memset(sfs->f_mntonname, 0, sizeof(sfs->f_mntonname));
	int error = copyinstr(upath, sfs->f_mntonname, sizeof(sfs->f_mntonname) - 1, &done);
	if (error)
		return error;
	memset(sfs->f_mntfromname, 0, sizeof(sfs->f_mntfromname));
	strlcpy(sfs->f_mntfromname, from, sizeof(sfs->f_mntfromname));
	memset(sfs->f_fstypename, 0, sizeof(sfs->f_fstypename));
	strlcpy(sfs->f_fstypename, mp->mnt_op->vfs_name, sizeof(sfs->f_fstypename));
	return 0;
}

// A decimal name: its value, or -1 for anything but digits (or an
// overflow past `limit`).
inline long
pseudofs_atoi(const char *s, size_t len, long limit)
{
	if (len == 0)
		return -1;
	long v = 0;
	for (size_t i = 0; i < len; i++) {
		if (s[i] < '0' || s[i] > '9')
			return -1;
		v = v * 10 + (s[i] - '0');
		if (v > limit)
			return -1;
	}
	return v;
}

#endif
