// Quota-control dispatch: each request becomes one record for the file
// system's quotactl operation, which decodes it by its operation code.

#include "sys/types.h"
#include "sys/mount.h"
#include "sys/quotactl.h"
#include "lib/libkern/libkern.h"

// Each wrapper packs its arguments into a quotactl_args on its own stack, sets qc_op to name the
// operation, fills the matching member of args.u and hands the record to VFS_QUOTACTL for the
// mount. The code and the member must agree, since the code tells the receiver which member to
// read. Pointers go through as given, so results land directly in the caller's storage, and the
// record is gone once the wrapper returns. No argument is checked here, and the operation's return
// value is passed back unchanged.
int
vfs_quotactl_stat(struct mount *mp, struct quotastat *info)
{
	struct quotactl_args args;
	memset(&args, 0, sizeof(args));
	args.qc_op = QUOTACTL_STAT;
	args.u.stat.qc_info = info;
	return VFS_QUOTACTL(mp, &args);
}

int
vfs_quotactl_idtypestat(struct mount *mp, int idtype, struct quotaidtypestat *info)
{
	struct quotactl_args args;
	// The record starts out uninitialised here, so a field added to the idtypestat member has to
	// be assigned in this function as well.
	args.qc_op = QUOTACTL_IDTYPESTAT;
	args.u.idtypestat.qc_idtype = idtype;
	args.u.idtypestat.qc_info = info;
	return VFS_QUOTACTL(mp, &args);
}

int
vfs_quotactl_objtypestat(struct mount *mp, int objtype, struct quotaobjtypestat *info)
{
	struct quotactl_args args;
	args.qc_op = QUOTACTL_OBJTYPESTAT;
	args.u.objtypestat.qc_objtype = objtype;
	args.u.objtypestat.qc_info = info;
	return VFS_QUOTACTL(mp, &args);
}

int
vfs_quotactl_get(struct mount *mp, const struct quotakeyrec *key, struct quotaval *val)
{
	struct quotactl_args args;
	args.qc_op = QUOTACTL_GET;
	args.u.get.qc_key = key;
	args.u.get.qc_val = val;
	return VFS_QUOTACTL(mp, &args);
}

int
vfs_quotactl_put(struct mount *mp, const struct quotakeyrec *key, const struct quotaval *val)
{
	struct quotactl_args args;
	args.qc_op = QUOTACTL_PUT;
	args.u.put.qc_key = key;
	args.u.put.qc_val = val;
	return VFS_QUOTACTL(mp, &args);
}

int
vfs_quotactl_delete(struct mount *mp, const struct quotakeyrec *key)
{
	struct quotactl_args args;
	args.qc_op = QUOTACTL_DELETE;
	args.u.del.qc_key = key;
	return VFS_QUOTACTL(mp, &args);
}

int
vfs_quotactl_cursoropen(struct mount *mp, struct quotakcursor *cursor)
{
	struct quotactl_args args;
	args.qc_op = QUOTACTL_CURSOROPEN;
	args.u.cursoropen.qc_cursor = cursor;
	return VFS_QUOTACTL(mp, &args);
}

int
vfs_quotactl_cursorclose(struct mount *mp, struct quotakcursor *cursor)
{
	struct quotactl_args args;
	args.qc_op = QUOTACTL_CURSORCLOSE;
	args.u.cursorclose.qc_cursor = cursor;
	return VFS_QUOTACTL(mp, &args);
}

int
vfs_quotactl_cursorskipidtype(struct mount *mp, struct quotakcursor *cursor, int idtype)
{
	struct quotactl_args args;
	args.qc_op = QUOTACTL_CURSORSKIPIDTYPE;
	args.u.cursorskipidtype.qc_cursor = cursor;
	args.u.cursorskipidtype.qc_idtype = idtype;
	return VFS_QUOTACTL(mp, &args);
}

// keys and vals are bare pointers and maxnum is the only size that goes with them, so both arrays
// must have room for maxnum entries.
int
vfs_quotactl_cursorget(struct mount *mp, struct quotakcursor *cursor, struct quotakeyrec *keys,
    struct quotaval *vals, unsigned maxnum, unsigned *ret)
{
	struct quotactl_args args;
	args.qc_op = QUOTACTL_CURSORGET;
	args.u.cursorget.qc_cursor = cursor;
	args.u.cursorget.qc_keys = keys;
	args.u.cursorget.qc_vals = vals;
	args.u.cursorget.qc_maxnum = maxnum;
	args.u.cursorget.qc_ret = ret;
	return VFS_QUOTACTL(mp, &args);
}

// The answer comes back through ret, while the return value is the operation's error status; look
// at the error before reading *ret.
int
vfs_quotactl_cursoratend(struct mount *mp, struct quotakcursor *cursor, int *ret)
{
	struct quotactl_args args;
	args.qc_op = QUOTACTL_CURSORATEND;
	args.u.cursoratend.qc_cursor = cursor;
	args.u.cursoratend.qc_ret = ret;
	return VFS_QUOTACTL(mp, &args);
}

int
vfs_quotactl_cursorrewind(struct mount *mp, struct quotakcursor *cursor)
{
	struct quotactl_args args;
	args.qc_op = QUOTACTL_CURSORREWIND;
	args.u.cursorrewind.qc_cursor = cursor;
	return VFS_QUOTACTL(mp, &args);
}

// Only the qfile pointer is stored, so the string must stay valid until the call returns.
int
vfs_quotactl_quotaon(struct mount *mp, int idtype, const char *qfile)
{
	struct quotactl_args args;
	args.qc_op = QUOTACTL_QUOTAON;
	args.u.quotaon.qc_idtype = idtype;
	args.u.quotaon.qc_quotafile = qfile;
	return VFS_QUOTACTL(mp, &args);
}

int
vfs_quotactl_quotaoff(struct mount *mp, int idtype)
{
	struct quotactl_args args;
	args.qc_op = QUOTACTL_QUOTAOFF;
	args.u.quotaoff.qc_idtype = idtype;
	return VFS_QUOTACTL(mp, &args);
}
