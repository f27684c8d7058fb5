// The quota-control system call: the request's records cross between the
// program and the kernel here; the VFS dispatch takes them on to the file
// system of the path's mount.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/quotactl.h"
#include "sys/syscallargs.h"
#include "sys/vnode.h"
#include "kern/vfs_syscalls.h"
#include "lib/libkern/libkern.h"
#include "sys/syscallvar.h"

namespace {

// Serves one quota request in three steps: sys___quotactl copies the argument block in,
// do_sys_quotactl turns the path into a vnode, and quotactl_dispatch runs the chosen operation on
// that vnode's mount. The block's slots hold plain numbers or program addresses depending on the
// operation, so each case picks out its own. Input records are copied in before the file system is
// called, and results are copied out only after it succeeds. No state is kept here between calls:
// a cursor lives in the program's memory and is copied in again by each call that continues it.
constexpr unsigned QUOTACTL_CURSORGET_MAX = 128;	// entries per cursor get
// Batches of up to 8 entries use arrays on the kernel stack; larger ones are allocated, which
// keeps the frame small.
constexpr unsigned QUOTACTL_CURSORGET_STACK = 8;

// Reads slot i as an address in the program, so the result is for copyin, copyout and
// pathbuf_copyin, not for direct access.
inline void *
uarg(const struct quotactl_args32 *a, int i)
{
	return syscallarg_uptr(a->qc_arg[i]);
}

int
quotactl_cursorget(struct mount *mp, const struct quotactl_args32 *a)
{
	struct quotakcursor cursor;
	int error = copyin(uarg(a, 0), &cursor, sizeof(cursor));
	if (error != 0)
		return error;
	unsigned max = a->qc_arg[3];
	// The cap bounds both the allocations and the copies: a request for 200 is served as 128, and
	// the program learns from the returned count how many entries it got. A request for 0 stays on
	// the stack arrays and copies no records.
	if (max > QUOTACTL_CURSORGET_MAX)
		max = QUOTACTL_CURSORGET_MAX;
	struct quotakeyrec skeys[QUOTACTL_CURSORGET_STACK];
	struct quotaval svals[QUOTACTL_CURSORGET_STACK];
	struct quotakeyrec *keys = skeys;
	struct quotaval *vals = svals;
	if (max > QUOTACTL_CURSORGET_STACK) {
		keys = (struct quotakeyrec *)kmem_zalloc(max * sizeof(*keys), KM_SLEEP);
		vals = (struct quotaval *)kmem_zalloc(max * sizeof(*vals), KM_SLEEP);
	} else {
		// Either way the arrays start zeroed, so bytes the file system leaves unset go out as zero
		// and not as old stack contents.
		memset(skeys, 0, sizeof(skeys));
		memset(svals, 0, sizeof(svals));
	}
	unsigned count = 0;
	error = vfs_quotactl_cursorget(mp, &cursor, keys, vals, max, &count);
	// The count sizes the copies below, so it has to be checked before them.
	if (error == 0 && count > max)
		error = EINVAL;		// the file system overran the arrays
	if (error == 0)
		error = copyout(keys, uarg(a, 1), count * sizeof(*keys));
	if (error == 0)
		error = copyout(vals, uarg(a, 2), count * sizeof(*vals));
	if (error == 0)
		error = copyout(&count, uarg(a, 4), sizeof(count));
	// The cursor goes out last: if an earlier copy fails, the program's cursor is still the one it
	// passed in.
	if (error == 0)
		error = copyout(&cursor, uarg(a, 0), sizeof(cursor));
	if (keys != skeys) {
		// kmem_free needs the size that was allocated, so this must use the capped max and not the
		// slot's value.
		kmem_free(keys, max * sizeof(*keys));
		kmem_free(vals, max * sizeof(*vals));
	}
	return error;
}

// One operation on the mount; the records move through copyin/copyout.
int
quotactl_dispatch(struct mount *mp, const struct quotactl_args32 *a)
{
	struct quotakeyrec key;
	struct quotaval val;
	struct quotakcursor cursor;
	int error;

	switch (a->qc_op) {
	case QUOTACTL_STAT: {
		struct quotastat info;
		memset(&info, 0, sizeof(info));
		if ((error = vfs_quotactl_stat(mp, &info)) != 0)
			return error;
		return copyout(&info, uarg(a, 0), sizeof(info));
	}
	case QUOTACTL_IDTYPESTAT: {
		struct quotaidtypestat info;
		memset(&info, 0, sizeof(info));
		if ((error = vfs_quotactl_idtypestat(mp, (int)a->qc_arg[0], &info)) != 0)
			return error;
		return copyout(&info, uarg(a, 1), sizeof(info));
	}
	case QUOTACTL_OBJTYPESTAT: {
		struct quotaobjtypestat info;
		memset(&info, 0, sizeof(info));
		if ((error = vfs_quotactl_objtypestat(mp, (int)a->qc_arg[0], &info)) != 0)
			return error;
		return copyout(&info, uarg(a, 1), sizeof(info));
	}
	case QUOTACTL_GET:
		if ((error = copyin(uarg(a, 0), &key, sizeof(key))) != 0)
			return error;
		memset(&val, 0, sizeof(val));
		if ((error = vfs_quotactl_get(mp, &key, &val)) != 0)
			return error;
		return copyout(&val, uarg(a, 1), sizeof(val));
	case QUOTACTL_PUT:
		if ((error = copyin(uarg(a, 0), &key, sizeof(key))) != 0)
			return error;
		if ((error = copyin(uarg(a, 1), &val, sizeof(val))) != 0)
			return error;
		return vfs_quotactl_put(mp, &key, &val);
	case QUOTACTL_DELETE:
		if ((error = copyin(uarg(a, 0), &key, sizeof(key))) != 0)
			return error;
		return vfs_quotactl_delete(mp, &key);
	case QUOTACTL_CURSOROPEN:
		memset(&cursor, 0, sizeof(cursor));
		if ((error = vfs_quotactl_cursoropen(mp, &cursor)) != 0)
			return error;
		return copyout(&cursor, uarg(a, 0), sizeof(cursor));
	case QUOTACTL_CURSORCLOSE:
		if ((error = copyin(uarg(a, 0), &cursor, sizeof(cursor))) != 0)
			return error;
		return vfs_quotactl_cursorclose(mp, &cursor);
	case QUOTACTL_CURSORSKIPIDTYPE:
		if ((error = copyin(uarg(a, 0), &cursor, sizeof(cursor))) != 0)
			return error;
		if ((error = vfs_quotactl_cursorskipidtype(mp, &cursor, (int)a->qc_arg[1])) != 0)
			return error;
		return copyout(&cursor, uarg(a, 0), sizeof(cursor));
	case QUOTACTL_CURSORGET:
		return quotactl_cursorget(mp, a);
	case QUOTACTL_CURSORATEND: {
		if ((error = copyin(uarg(a, 0), &cursor, sizeof(cursor))) != 0)
			return error;
		int atend = 0;
		if ((error = vfs_quotactl_cursoratend(mp, &cursor, &atend)) != 0)
			return error;
		if ((error = copyout(&atend, uarg(a, 1), sizeof(atend))) != 0)
			return error;
		return copyout(&cursor, uarg(a, 0), sizeof(cursor));
	}
	case QUOTACTL_CURSORREWIND:
		if ((error = copyin(uarg(a, 0), &cursor, sizeof(cursor))) != 0)
			return error;
		if ((error = vfs_quotactl_cursorrewind(mp, &cursor)) != 0)
			return error;
		return copyout(&cursor, uarg(a, 0), sizeof(cursor));
	case QUOTACTL_QUOTAON: {
		struct pathbuf *pb;
		if ((error = pathbuf_copyin((const char *)uarg(a, 1), &pb)) != 0)
			return error;
		error = vfs_quotactl_quotaon(mp, (int)a->qc_arg[0], pb->pb_path);
		// The path buffer is released whether or not quotaon succeeded, hence the error is held
		// until after it.
		pathbuf_destroy(pb);
		return error;
	}
	case QUOTACTL_QUOTAOFF:
		return vfs_quotactl_quotaoff(mp, (int)a->qc_arg[0]);
	default:
		return EINVAL;
	}
}

} // namespace

// Expects args already in kernel memory, while path and the addresses in the slots still belong to
// the program.
int
do_sys_quotactl(struct lwp *l, const char *path, const struct quotactl_args32 *args)
{
	struct vnode *vp;
	int error = namei_simple_user(path, NSM_FOLLOW_TRYEMULROOT, &vp);
	if (error != 0)
		return error;
	// Checked before v_mount is used, since a dead vnode no longer leads to the path's file
	// system. A failure still passes through vrele, because the lookup's reference is held by
	// then.
	error = vnode_dead_check(vp);
	if (error == 0)
		error = quotactl_dispatch(vp->v_mount, args);
	vrele(vp);
	return error;
}

int
sys___quotactl(struct lwp *l, const struct sys___quotactl_args *uap, register_t *retval)
{
	struct quotactl_args32 args;
	int error = copyin(syscallarg_uptr(uap->args), &args, sizeof(args));
	if (error != 0)
		return error;
	return do_sys_quotactl(l, (const char *)syscallarg_uptr(uap->path), &args);
}

// Its system calls' records.
SYSCALL_RECORD(SYS___quotactl, sys___quotactl, const struct sys___quotactl_args *);
