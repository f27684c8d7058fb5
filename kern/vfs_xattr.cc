// Extended attributes: the native calls with an explicit namespace and the
// second family, whose namespace comes from a prefix of the name and whose
// set takes create/replace flags. Both end in the file system's attribute
// operations, which decide access with extattr_check_cred.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/extattr.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/syscallargs.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"

#include "sys/ktrace.h"
#include "sys/syscallvar.h"

// The process trace's user records, when the tracing layer is present.
#pragma weak ktr_kuser

namespace {

void
trace(const char *id, const void *uaddr, size_t len)
{
	// A weak symbol that nothing defines has a null address, so this test decides whether the hook
	// exists. Calling it without the test would jump to address zero in a kernel that lacks the
	// tracing layer.
	if (ktr_kuser != nullptr)
		ktr_kuser(id, uaddr, len);
}

// The limit counts the terminating NUL, so the longest name that gets through has
// EXTATTR_MAXNAMELEN - 1 characters. A longer one fails in copyinstr and is not cut short. The
// caller's buffer must hold EXTATTR_MAXNAMELEN bytes.
int
copyin_name(uint32_t uname, char *name)
{
	return copyinstr(syscallarg_uptr(uname), name, EXTATTR_MAXNAMELEN, nullptr);
}

// A single-segment transfer in the calling process's address space.
void
user_uio(struct uio *uio, struct iovec *iov, void *buf, size_t len, enum uio_rw rw,
    struct lwp *l)
{
	iov->iov_base = buf;
	iov->iov_len = len;
	// The uio keeps a pointer to the caller's iovec, so both must stay alive until the vnode
	// operation has returned. The callers keep the two side by side on their own stack.
	uio->uio_iov = iov;
	uio->uio_iovcnt = 1;
	uio->uio_offset = 0;
	uio->uio_resid = (int)len;
	uio->uio_rw = rw;
	uio->uio_vmspace = l->l_proc->p_vmspace;
}

// The namespace a second-family name names; the whole name goes on.
int
xattr_native(const char *name)
{
	// The dot is part of each comparison: "system.x" selects the system namespace, while "systemx"
	// matches no prefix and falls through to the user namespace at the end.
	if (strncmp(name, "system.", 7) == 0)
		return EXTATTR_NAMESPACE_SYSTEM;
	if (strncmp(name, "user.", 5) == 0)
		return EXTATTR_NAMESPACE_USER;
	if (strncmp(name, "security.", 9) == 0)
		return EXTATTR_NAMESPACE_SYSTEM;
	if (strncmp(name, "trusted.", 8) == 0)
		return EXTATTR_NAMESPACE_SYSTEM;
	// A name without a known prefix is not refused: "foo" is handled as a user attribute, under
	// the user namespace's access rule.
	return EXTATTR_NAMESPACE_USER;
}

// On success the caller owns a reference to *vpp and has to drop it with vrele. The vnode comes
// back unlocked, which the extattr_*_vp functions rely on, since they take the lock themselves.
// With follow false, a symbolic link in the last component is itself the target.
int
path_vp(uint32_t path, bool follow, struct vnode **vpp)
{
	return namei_simple_user((const char *)syscallarg_uptr(path),
	    follow ? NSM_FOLLOW_NOEMULROOT : NSM_NOFOLLOW_NOEMULROOT, vpp);
}

// Other values pass through unchanged, 0 included. The mapping has to stay outside the
// extattr_*_vp calls, because extattr_delete_vp itself tests for EOPNOTSUPP to choose its
// fallback.
int
enotsup(int error)
{
	return error == EOPNOTSUPP ? ENOTSUP : error;
}

// The second family names the namespace in the name; a set answers 0 or -1.
int
xset(struct lwp *l, struct vnode *vp, const char *name, uint32_t value, int32_t size,
    int flags, register_t *retval)
{
	// extattr_set_vp stores the number of bytes written in *retval, which this family does not
	// report: after a 12-byte value is set, the 12 is replaced by 0 below.
	int error = extattr_set_vp(vp, xattr_native(name), name, syscallarg_uptr(value), size, l,
	    retval, flags);
	*retval = error == 0 ? 0 : -1;
	return enotsup(error);
}

// A null value pointer asks only for the attribute's length, and size is then ignored. With a
// buffer, *retval is the number of bytes copied, and a negative size gives EINVAL.
int
xget(struct lwp *l, struct vnode *vp, const char *name, uint32_t value, int32_t size,
    register_t *retval)
{
	return enotsup(extattr_get_vp(vp, xattr_native(name), name, syscallarg_uptr(value), size,
	    l, retval));
}

int
xremove(struct lwp *l, struct vnode *vp, const char *name)
{
	return enotsup(extattr_delete_vp(vp, xattr_native(name), name, l));
}

// The user names, then the system names the caller may read.
int
xlist(struct lwp *l, struct vnode *vp, uint32_t ulist, int32_t size, register_t *retval)
{
	char *list = (char *)syscallarg_uptr(ulist);
	register_t listsize_usr = 0, listsize_sys = 0;
	// Flag 0 is what sets this listing apart from the native calls, which pass
	// EXTATTR_LIST_LENPREFIX. Both passes must use the same flag, because the caller sees their
	// output as one list.
	int error = extattr_list_vp(vp, EXTATTR_NAMESPACE_USER, list, size, 0, l, &listsize_usr);
	if (error)
		return enotsup(error);
	// The system names go straight after the user names. With a 100-byte buffer and 30 bytes of
	// user names, the second pass gets list + 30 and 70 bytes. The first pass can't report more
	// than size here, so the remainder doesn't go negative. For a null list nothing is moved, and
	// the two lengths simply add up to the total needed.
	if (list != nullptr)
		list += listsize_usr;
	if (size != 0)
		size -= (int32_t)listsize_usr;
	error = extattr_list_vp(vp, EXTATTR_NAMESPACE_SYSTEM, list, size, 0, l, &listsize_sys);
	// A caller without the privilege for system attributes still gets the user names and a
	// success. The size is cleared so that nothing from the refused pass is counted in the sum.
	if (error == EPERM)
		listsize_sys = 0;
	else if (error)
		return enotsup(error);
	*retval = listsize_usr + listsize_sys;
	return 0;
}

// Copies the attribute name in first: its errors come before a lookup's.
template <typename Op>
int
with_name(uint32_t uname, Op op)
{
	// The buffer lives on this stack frame, so op may use the name only until it returns and must
	// not keep the pointer.
	char name[EXTATTR_MAXNAMELEN];
	int error = copyin_name(uname, name);
	if (error)
		return error;
	return op((const char *)name);
}

// Runs op on the vnode of a path or of a descriptor, and releases it.
template <typename Op>
int
on_path(uint32_t path, bool follow, Op op)
{
	struct vnode *vp;
	int error = path_vp(path, follow, &vp);
	if (error)
		return error;
	// op gets a referenced but unlocked vnode and must hand it back unlocked. The reference is
	// dropped whether op succeeds or fails, and op's error is what the caller sees.
	error = op(vp);
	vrele(vp);
	return error;
}

template <typename Op>
int
on_fd(int32_t fd, Op op)
{
	struct file *fp;
	// A negative descriptor turns into a very large unsigned number, -1 into 4294967295, and so
	// fails the lookup like any other descriptor that isn't open.
	int error = fd_getvnode((unsigned)fd, &fp);
	if (error)
		return error;
	error = op((struct vnode *)fp->f_data);
	// The vnode is borrowed from the open file, so there is no vrele here. The hold on the file is
	// what keeps the vnode valid, and it may be dropped only after op has finished.
	fd_putfile((unsigned)fd);
	return error;
}

} // namespace

// NOCRED stands for the kernel acting for itself and passes before the namespace is looked at.
// System attributes need superuser rights whatever the file's mode, and access is then ignored.
// User attributes follow the file's own permissions for the requested access. An unknown namespace
// is refused with EPERM.
int
extattr_check_cred(struct vnode *vp, int ns, kauth_cred_t cred, struct lwp *, int access)
{
	if (cred == NOCRED)
		return 0;
	switch (ns) {
	case EXTATTR_NAMESPACE_SYSTEM:
		return kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr);
	case EXTATTR_NAMESPACE_USER:
		return VOP_ACCESS(vp, access, cred);
	default:
		return EPERM;
	}
}

// The default for a file system without its own control operation. It refuses the request, yet
// must still unlock vp when there is one, because sys_extattrctl afterwards only drops the
// reference and counts on the lock being gone.
int
vfs_stdextattrctl(struct mount *, int, struct vnode *vp, int, const char *)
{
	if (vp != nullptr)
		VOP_UNLOCK(vp);
	return EOPNOTSUPP;
}

int
extattr_get_vp(struct vnode *vp, int ns, const char *name, void *data, ssize_t nbytes,
    struct lwp *l, register_t *retval)
{
	struct uio auio, *auiop = nullptr;
	struct iovec aiov;
	size_t size = 0, *sizep = nullptr;

	// With LK_RETRY the lock is granted even on a vnode that has been reclaimed, which is why the
	// result isn't checked. The vnode operation then reports the error.
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	if (data != nullptr) {
		if (nbytes < 0) {
			VOP_UNLOCK(vp);
			return EINVAL;
		}
		user_uio(&auio, &aiov, data, (size_t)nbytes, UIO_READ, l);
		auiop = &auio;
	} else
		sizep = &size;
	// Exactly one of auiop and sizep is non-null: the uio to copy the value out, or the size
	// pointer to learn its length.
	int error = VOP_GETEXTATTR(vp, ns, name, auiop, sizep, l->l_cred);
	// The count is what the transfer used up: 64 bytes offered with 44 left over means 20 were
	// copied. It is stored even when the operation failed, so callers must go by the error first.
	if (auiop != nullptr)
		*retval = (register_t)((size_t)nbytes - (size_t)auio.uio_resid);
	else
		*retval = (register_t)size;
	VOP_UNLOCK(vp);
	trace("xattr-name", name, strlen(name));
	if (error == 0 && data != nullptr)
		trace("xattr-val", data, (size_t)*retval);
	return error;
}

int
extattr_set_vp(struct vnode *vp, int ns, const char *name, const void *data, ssize_t nbytes,
    struct lwp *l, register_t *retval, int flag)
{
	struct uio auio;
	struct iovec aiov;
	int error;

	// The exclusive lock is held from the existence probe to the write, so no other caller can
	// create or delete the attribute between the two.
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	trace("xattr-name", name, strlen(name));
	if (flag & (XATTR_CREATE | XATTR_REPLACE)) {
		size_t attrlen;
		// With no uio this only asks for the length. The length itself isn't used; the error tells
		// whether the attribute exists.
		error = VOP_GETEXTATTR(vp, ns, name, nullptr, &attrlen, l->l_cred);
		// Create alone: an existing attribute gives EEXIST, a missing one clears ENOATTR and goes
		// on. Replace alone: an existing one goes on, a missing one keeps ENOATTR. With both flags
		// neither case gets through: EEXIST if it exists, ENOATTR if not. Other probe errors end
		// the call as they are.
		if (error == 0 && (flag & XATTR_CREATE))
			error = EEXIST;
		else if (error == ENOATTR && (flag & XATTR_REPLACE) == 0)
			error = 0;
		if (error)
			goto done;
	}
	// This comes after the flag test, so creating an attribute that already exists with a negative
	// size answers EEXIST, not EINVAL.
	if (nbytes < 0) {
		error = EINVAL;
		goto done;
	}
	// A uio is passed even for zero bytes. That keeps setting an empty value apart from the null
	// uio with which extattr_delete_vp asks for removal.
	user_uio(&auio, &aiov, const_cast<void *>(data), (size_t)nbytes, UIO_WRITE, l);
	error = VOP_SETEXTATTR(vp, ns, name, &auio, l->l_cred);
	*retval = (register_t)((size_t)nbytes - (size_t)auio.uio_resid);
	if (error == 0)
		trace("xattr-val", data, (size_t)nbytes);
done:
	VOP_UNLOCK(vp);
	return error;
}

int
extattr_delete_vp(struct vnode *vp, int ns, const char *name, struct lwp *l)
{
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	trace("xattr-name", name, strlen(name));
	// The fallback below runs only when the file system has no delete operation. Other errors,
	// such as ENOATTR or a refused access, are returned without a second attempt.
	int error = VOP_DELETEEXTATTR(vp, ns, name, l->l_cred);
	// The older convention: setting no value deletes.
	if (error == EOPNOTSUPP)
		error = VOP_SETEXTATTR(vp, ns, name, nullptr, l->l_cred);
	VOP_UNLOCK(vp);
	return error;
}

// Works like extattr_get_vp for a whole namespace: null data yields the total length, a buffer
// yields the bytes copied. flag goes unchanged to the file system and selects the layout of the
// names.
int
extattr_list_vp(struct vnode *vp, int ns, void *data, ssize_t nbytes, int flag, struct lwp *l,
    register_t *retval)
{
	struct uio auio, *auiop = nullptr;
	struct iovec aiov;
	size_t size = 0, *sizep = nullptr;

	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	if (data != nullptr) {
		if (nbytes < 0) {
			VOP_UNLOCK(vp);
			return EINVAL;
		}
		user_uio(&auio, &aiov, data, (size_t)nbytes, UIO_READ, l);
		auiop = &auio;
	} else
		sizep = &size;
	int error = VOP_LISTEXTATTR(vp, ns, auiop, sizep, flag, l->l_cred);
	if (auiop != nullptr)
		*retval = (register_t)((size_t)nbytes - (size_t)auio.uio_resid);
	else
		*retval = (register_t)size;
	VOP_UNLOCK(vp);
	if (error == 0 && data != nullptr)
		trace("xattr-list", data, (size_t)*retval);
	return error;
}

int
sys_extattrctl(struct lwp *l, const struct sys_extattrctl_args *uap, register_t *)
{
	char attrname[EXTATTR_MAXNAMELEN];
	// Null file_vp means that no attribute file was named, and the clean-up below tests for it.
	// path_vp_ holds a reference from the lookup on, so each later exit has to release it.
	struct vnode *path_vp_ = nullptr, *file_vp = nullptr;
	int error;

	if (uap->attrname != 0) {
		error = copyin_name(uap->attrname, attrname);
		if (error)
			return error;
	}
	error = path_vp(uap->path, true, &path_vp_);
	if (error)
		return error;
	if (uap->filename != 0) {
		struct pathbuf *pb;
		struct nameidata nd;
		error = pathbuf_copyin((const char *)syscallarg_uptr(uap->filename), &pb);
		if (error) {
			vrele(path_vp_);
			return error;
		}
		// LOCKLEAF makes namei return the vnode locked as well as referenced, the state in which
		// the file system's control operation takes it over.
		NDINIT(&nd, LOOKUP, FOLLOW | LOCKLEAF, pb);
		nd.ni_cnd.cn_cred = l->l_cred;
		error = namei(&nd);
		// The path buffer is released before the error is tested, so success and failure both free
		// it.
		pathbuf_destroy(pb);
		if (error) {
			vrele(path_vp_);
			return error;
		}
		file_vp = nd.ni_vp;
	}
	// The attribute file is handed over locked: refused, it is unlocked here.
	error = vnode_dead_check(path_vp_);
	if (error == 0 && file_vp != nullptr)
		error = vnode_dead_check(file_vp);
	if (error) {
		// vput unlocks and releases in one step, which fits here because the file system hasn't
		// yet taken the lock over.
		if (file_vp != nullptr)
			vput(file_vp);
		vrele(path_vp_);
		return error;
	}
	// The mount comes from the path argument, not from the attribute file, which may lie on
	// another file system. It is read only after the dead check has passed.
	struct mount *mp = path_vp_->v_mount;
	// The file system unlocks the attribute file's vnode.
	if (mp->mnt_op->vfs_extattrctl != nullptr)
		error = mp->mnt_op->vfs_extattrctl(mp, uap->cmd, file_vp, uap->attrnamespace,
		    uap->attrname != 0 ? attrname : nullptr);
	else
		error = vfs_stdextattrctl(mp, uap->cmd, file_vp, uap->attrnamespace, nullptr);
	// Only the reference is left to drop, since both branches above have given up the lock. vput
	// would unlock a second time.
	if (file_vp != nullptr)
		vrele(file_vp);
	vrele(path_vp_);
	return error;
}

// The native family.
#define ON_PATH(follow, call) \
	with_name(uap->attrname, [&](const char *name) { \
		return on_path(uap->path, follow, [&](struct vnode *vp) { return call; }); })
// The call expression is pasted into the inner lambda, so it has to use the names vp and name, and
// finds uap, l and rv by reference in the handler. This is safe from dangling because the lambdas
// run before the handler returns.
#define ON_FD(call) \
	with_name(uap->attrname, [&](const char *name) { \
		return on_fd(uap->fd, [&](struct vnode *vp) { return call; }); })

int
sys_extattr_set_file(struct lwp *l, const struct sys_extattr_set_file_args *uap, register_t *rv)
{
	// The trailing 0 means no create or replace condition: the native set overwrites an existing
	// attribute or makes a new one. *rv receives the byte count.
	return ON_PATH(true, extattr_set_vp(vp, uap->attrnamespace, name,
	    syscallarg_uptr(uap->data), uap->nbytes, l, rv, 0));
}

int
sys_extattr_set_link(struct lwp *l, const struct sys_extattr_set_link_args *uap, register_t *rv)
{
	return ON_PATH(false, extattr_set_vp(vp, uap->attrnamespace, name,
	    syscallarg_uptr(uap->data), uap->nbytes, l, rv, 0));
}

int
sys_extattr_set_fd(struct lwp *l, const struct sys_extattr_set_fd_args *uap, register_t *rv)
{
	return ON_FD(extattr_set_vp(vp, uap->attrnamespace, name, syscallarg_uptr(uap->data),
	    uap->nbytes, l, rv, 0));
}

int
sys_extattr_get_file(struct lwp *l, const struct sys_extattr_get_file_args *uap, register_t *rv)
{
	return ON_PATH(true, extattr_get_vp(vp, uap->attrnamespace, name,
	    syscallarg_uptr(uap->data), uap->nbytes, l, rv));
}

int
sys_extattr_get_link(struct lwp *l, const struct sys_extattr_get_link_args *uap, register_t *rv)
{
	return ON_PATH(false, extattr_get_vp(vp, uap->attrnamespace, name,
	    syscallarg_uptr(uap->data), uap->nbytes, l, rv));
}

int
sys_extattr_get_fd(struct lwp *l, const struct sys_extattr_get_fd_args *uap, register_t *rv)
{
	return ON_FD(extattr_get_vp(vp, uap->attrnamespace, name, syscallarg_uptr(uap->data),
	    uap->nbytes, l, rv));
}

int
sys_extattr_delete_file(struct lwp *l, const struct sys_extattr_delete_file_args *uap,
    register_t *)
{
	return ON_PATH(true, extattr_delete_vp(vp, uap->attrnamespace, name, l));
}

int
sys_extattr_delete_link(struct lwp *l, const struct sys_extattr_delete_link_args *uap,
    register_t *)
{
	return ON_PATH(false, extattr_delete_vp(vp, uap->attrnamespace, name, l));
}

int
sys_extattr_delete_fd(struct lwp *l, const struct sys_extattr_delete_fd_args *uap, register_t *)
{
	return ON_FD(extattr_delete_vp(vp, uap->attrnamespace, name, l));
}

int
sys_extattr_list_fd(struct lwp *l, const struct sys_extattr_list_fd_args *uap, register_t *rv)
{
	// A listing has no attribute name, so it goes to on_fd directly instead of through with_name.
	return on_fd(uap->fd, [&](struct vnode *vp) {
		return extattr_list_vp(vp, uap->attrnamespace, syscallarg_uptr(uap->data), uap->nbytes,
		    EXTATTR_LIST_LENPREFIX, l, rv);
	});
}

int
sys_extattr_list_file(struct lwp *l, const struct sys_extattr_list_file_args *uap,
    register_t *rv)
{
	return on_path(uap->path, true, [&](struct vnode *vp) {
		return extattr_list_vp(vp, uap->attrnamespace, syscallarg_uptr(uap->data), uap->nbytes,
		    EXTATTR_LIST_LENPREFIX, l, rv);
	});
}

int
sys_extattr_list_link(struct lwp *l, const struct sys_extattr_list_link_args *uap,
    register_t *rv)
{
	return on_path(uap->path, false, [&](struct vnode *vp) {
		return extattr_list_vp(vp, uap->attrnamespace, syscallarg_uptr(uap->data), uap->nbytes,
		    EXTATTR_LIST_LENPREFIX, l, rv);
	});
}

#undef ON_PATH
#undef ON_FD

// The second family; a failed set answers -1 whatever failed.
#define X_PATH(follow, call) \
	with_name(uap->name, [&](const char *name) { \
		return on_path(uap->path, follow, [&](struct vnode *vp) { return call; }); })
#define X_FD(call) \
	with_name(uap->name, [&](const char *name) { \
		return on_fd(uap->fd, [&](struct vnode *vp) { return call; }); })

int
sys_setxattr(struct lwp *l, const struct sys_setxattr_args *uap, register_t *rv)
{
	*rv = -1;
	// The -1 is stored beforehand because a bad name pointer or a failed lookup returns before
	// xset runs and could set it.
	return X_PATH(true, xset(l, vp, name, uap->value, uap->size, uap->flags, rv));
}

int
sys_lsetxattr(struct lwp *l, const struct sys_lsetxattr_args *uap, register_t *rv)
{
	*rv = -1;
	return X_PATH(false, xset(l, vp, name, uap->value, uap->size, uap->flags, rv));
}

int
sys_fsetxattr(struct lwp *l, const struct sys_fsetxattr_args *uap, register_t *rv)
{
	*rv = -1;
	return X_FD(xset(l, vp, name, uap->value, uap->size, uap->flags, rv));
}

int
sys_getxattr(struct lwp *l, const struct sys_getxattr_args *uap, register_t *rv)
{
	return X_PATH(true, xget(l, vp, name, uap->value, uap->size, rv));
}

int
sys_lgetxattr(struct lwp *l, const struct sys_lgetxattr_args *uap, register_t *rv)
{
	return X_PATH(false, xget(l, vp, name, uap->value, uap->size, rv));
}

int
sys_fgetxattr(struct lwp *l, const struct sys_fgetxattr_args *uap, register_t *rv)
{
	return X_FD(xget(l, vp, name, uap->value, uap->size, rv));
}

int
sys_removexattr(struct lwp *l, const struct sys_removexattr_args *uap, register_t *)
{
	return X_PATH(true, xremove(l, vp, name));
}

int
sys_lremovexattr(struct lwp *l, const struct sys_lremovexattr_args *uap, register_t *)
{
	return X_PATH(false, xremove(l, vp, name));
}

int
sys_fremovexattr(struct lwp *l, const struct sys_fremovexattr_args *uap, register_t *)
{
	return X_FD(xremove(l, vp, name));
}

#undef X_PATH
#undef X_FD

int
sys_listxattr(struct lwp *l, const struct sys_listxattr_args *uap, register_t *rv)
{
	// The return value is the combined length of the user and system names, so a caller can pass a
	// null list first to size its buffer.
	return on_path(uap->path, true, [&](struct vnode *vp) {
		return xlist(l, vp, uap->list, uap->size, rv);
	});
}

int
sys_llistxattr(struct lwp *l, const struct sys_llistxattr_args *uap, register_t *rv)
{
	return on_path(uap->path, false, [&](struct vnode *vp) {
		return xlist(l, vp, uap->list, uap->size, rv);
	});
}

int
sys_flistxattr(struct lwp *l, const struct sys_flistxattr_args *uap, register_t *rv)
{
	return on_fd(uap->fd, [&](struct vnode *vp) { return xlist(l, vp, uap->list, uap->size, rv); });
}

// Its system calls' records.
SYSCALL_RECORD(SYS_extattrctl, sys_extattrctl, const struct sys_extattrctl_args *);
// Number, handler and argument type in a row belong to the same call, so a row copied for a new
// call needs all three changed.
SYSCALL_RECORD(SYS_extattr_set_file, sys_extattr_set_file, const struct sys_extattr_set_file_args *);
SYSCALL_RECORD(SYS_extattr_get_file, sys_extattr_get_file, const struct sys_extattr_get_file_args *);
SYSCALL_RECORD(SYS_extattr_delete_file, sys_extattr_delete_file, const struct sys_extattr_delete_file_args *);
SYSCALL_RECORD(SYS_extattr_set_fd, sys_extattr_set_fd, const struct sys_extattr_set_fd_args *);
SYSCALL_RECORD(SYS_extattr_get_fd, sys_extattr_get_fd, const struct sys_extattr_get_fd_args *);
SYSCALL_RECORD(SYS_extattr_delete_fd, sys_extattr_delete_fd, const struct sys_extattr_delete_fd_args *);
SYSCALL_RECORD(SYS_extattr_set_link, sys_extattr_set_link, const struct sys_extattr_set_link_args *);
SYSCALL_RECORD(SYS_extattr_get_link, sys_extattr_get_link, const struct sys_extattr_get_link_args *);
SYSCALL_RECORD(SYS_extattr_delete_link, sys_extattr_delete_link, const struct sys_extattr_delete_link_args *);
SYSCALL_RECORD(SYS_extattr_list_fd, sys_extattr_list_fd, const struct sys_extattr_list_fd_args *);
SYSCALL_RECORD(SYS_extattr_list_file, sys_extattr_list_file, const struct sys_extattr_list_file_args *);
SYSCALL_RECORD(SYS_extattr_list_link, sys_extattr_list_link, const struct sys_extattr_list_link_args *);
SYSCALL_RECORD(SYS_setxattr, sys_setxattr, const struct sys_setxattr_args *);
SYSCALL_RECORD(SYS_lsetxattr, sys_lsetxattr, const struct sys_lsetxattr_args *);
SYSCALL_RECORD(SYS_fsetxattr, sys_fsetxattr, const struct sys_fsetxattr_args *);
SYSCALL_RECORD(SYS_getxattr, sys_getxattr, const struct sys_getxattr_args *);
SYSCALL_RECORD(SYS_lgetxattr, sys_lgetxattr, const struct sys_lgetxattr_args *);
SYSCALL_RECORD(SYS_fgetxattr, sys_fgetxattr, const struct sys_fgetxattr_args *);
SYSCALL_RECORD(SYS_listxattr, sys_listxattr, const struct sys_listxattr_args *);
SYSCALL_RECORD(SYS_llistxattr, sys_llistxattr, const struct sys_llistxattr_args *);
SYSCALL_RECORD(SYS_flistxattr, sys_flistxattr, const struct sys_flistxattr_args *);
SYSCALL_RECORD(SYS_removexattr, sys_removexattr, const struct sys_removexattr_args *);
SYSCALL_RECORD(SYS_lremovexattr, sys_lremovexattr, const struct sys_lremovexattr_args *);
SYSCALL_RECORD(SYS_fremovexattr, sys_fremovexattr, const struct sys_fremovexattr_args *);
