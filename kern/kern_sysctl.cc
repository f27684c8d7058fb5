// The sysctl tree: the walk from a path to a node, dispatch to handlers,
// the generic leaf handler, the query meta-operation, and the system call.

#include "sys/types.h"
#include "sys/ktrace.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/rwlock.h"
#include "sys/mutex.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/syscallvar.h"
#include "sys/kauth.h"
#include "sys/sysctl.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "kern/kern_sysctl.h"

// Kernel tracing, where the image has it: sysctl names and I/O.
#pragma weak ktrace_on
#pragma weak ktr_mib
#pragma weak ktr_mibio

MALLOC_DEFINE(M_SYSCTLNODE, "sysctlnode", "sysctl node structures");
// Holds copied values, descriptions and teardown logs; the arrays of nodes come from M_SYSCTLNODE.
MALLOC_DEFINE(M_SYSCTLDATA, "sysctldata", "misc sysctl data");

// The whole tree, in either mode; first of the sysctl locks.
static krwlock_t sysctl_treelock;
kmutex_t sysctl_file_marker_lock;

// In the root, sysctl_num is not a name but the last number handed out to a node that asked for
// any free one.
struct sysctlnode sysctl_root = {
    .sysctl_flags = SYSCTL_VERSION | CTLFLAG_ROOT | CTLFLAG_READWRITE | CTLTYPE_NODE,
    .sysctl_num = 0,
    .sysctl_name = "(root)",
    .sysctl_ver = 0,
    .__rsvd = 0,
    .sysctl_un = {},
    ._sysctl_size = sizeof(struct sysctlnode),
    ._sysctl_func = nullptr,
    ._sysctl_parent = nullptr,
    ._sysctl_desc = nullptr,
};

__link_set_decl(sysctl_funcs, void);

// l_pflag: the tree lock is held as writer.
enum : int { LP_SYSCTLWRITE = 0x80 };

// The lock comes first because the setup functions add nodes under it. They get a null log, so
// their nodes can stay permanent. With the root's number at 1024, the first number handed out is
// 1025.
void
sysctl_init(void)
{
	rw_init(&sysctl_treelock);
	sysctl_root.sysctl_num = 1024;
	void *const *sfp;
	__link_set_foreach(sfp, sysctl_funcs)
		(*(sysctl_setup_func)*sfp)(nullptr);
	mutex_init(&sysctl_file_marker_lock, MUTEX_DEFAULT, IPL_NONE);
}
INIT_STEP(sysctl_init);

// From here on sysctl_create refuses new permanent nodes, and a root that is not writable blocks
// additions.
void
sysctl_finalize(void)
{
	sysctl_root.sysctl_flags |= CTLFLAG_PERMANENT;
}
INIT_STEP(sysctl_finalize);

// The mode is noted in l_pflag after the lock is won. sysctl_unlock leaves the note alone, so a
// handler that drops the lock can get it back in the same mode with sysctl_relock.
void
sysctl_lock(bool write)
{
	if (write) {
		rw_enter(&sysctl_treelock, RW_WRITER);
		curlwp->l_pflag |= LP_SYSCTLWRITE;
	} else {
		rw_enter(&sysctl_treelock, RW_READER);
		curlwp->l_pflag &= ~LP_SYSCTLWRITE;
	}
}

void
sysctl_relock(void)
{
	if ((curlwp->l_pflag & LP_SYSCTLWRITE) != 0)
		rw_enter(&sysctl_treelock, RW_WRITER);
	else
		rw_enter(&sysctl_treelock, RW_READER);
}

void
sysctl_unlock(void)
{
	rw_exit(&sysctl_treelock);
}

bool
sysctl_lock_held_write(void)
{
	return rw_write_held(&sysctl_treelock);
}

// --- Copies: user space for requests from programs, kernel memory otherwise.

int
sysctl_copyin(struct lwp *l, const void *uaddr, void *kaddr, size_t len)
{
	return l != nullptr ? copyin(uaddr, kaddr, len) : kcopy(uaddr, kaddr, len);
}

int
sysctl_copyout(struct lwp *l, const void *kaddr, void *uaddr, size_t len)
{
	return l != nullptr ? copyout(kaddr, uaddr, len) : kcopy(kaddr, uaddr, len);
}

int
sysctl_copyinstr(struct lwp *l, const void *uaddr, void *kaddr, size_t len, size_t *done)
{
	return l != nullptr ? copyinstr(uaddr, kaddr, len, done) : copystr(uaddr, kaddr, len, done);
}

bool
sysctl_version_ok(const struct sysctlnode *node, const char *who, const char *what)
{
	if (SYSCTL_VERS(node->sysctl_flags) == SYSCTL_VERSION)
		return true;
	printf("%s: %s %p wrong version\n", who, what, node);
	return false;
}

int
sysctl_auth(struct lwp *l, int req)
{
	return kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_SYSCTL, req, nullptr, nullptr, nullptr);
}

// --- Node records across the boundary.

int
sysctl_cvt_in(struct lwp *l, int *vp, const void *i, size_t sz, struct sysctlnode *node)
{
	// The flags word is read first, on its own, because it carries the version. The full record is
	// copied only when both its size and its version match.
	if (i == nullptr || sz < sizeof(uint32_t))
		return EINVAL;
	uint32_t flags;
	int error = sysctl_copyin(l, i, &flags, sizeof(flags));
	if (error != 0)
		return error;
	if (sz != sizeof(struct sysctlnode) || SYSCTL_VERS(flags) != SYSCTL_VERSION)
		return EINVAL;
	error = sysctl_copyin(l, i, node, sizeof(*node));
	if (error != 0)
		return error;
	*vp = (int)SYSCTL_VERS(flags);
	return 0;
}

int
sysctl_cvt_out(struct lwp *l, int v, const struct sysctlnode *node, void *ovp, size_t left,
               size_t *szp)
{
	// *szp gets the full record size even when nothing was written, so callers can add up the room
	// needed. A record that does not fit is left out whole.
	if (v == 0)
		return EINVAL;
	if (ovp != nullptr && left >= sizeof(*node)) {
		int error = sysctl_copyout(l, node, ovp, sizeof(*node));
		if (error != 0)
			return error;
	}
	*szp = sizeof(*node);
	return 0;
}

const struct sysctlnode *
sysctl_rootof(const struct sysctlnode *node)
{
	while (node->sysctl_parent != nullptr)
		node = node->sysctl_parent;
	return node;
}

// --- The walk.

static const struct sysctlnode *
sysctl_find_child(const struct sysctlnode *pnode, int num)
{
	const struct sysctlnode *c = pnode->sysctl_child;

	for (u_int i = 0; i < pnode->sysctl_clen; i++) {
		if (c[i].sysctl_num == num)
			return &c[i];
	}
	return nullptr;
}

// Four aliases in a row are followed and a fifth ends the search, so an alias that leads back to
// itself gives ENOENT instead of looping.
enum : int { SYSCTL_MAXALIAS = 4 };

int
sysctl_locate(struct lwp *l, const int *name, u_int namelen, const struct sysctlnode **rnode,
              int *nip)
{
	// *rnode is the start on entry, null for the main root, and on return the last node reached,
	// also on failure. *nip tells how many names were used. For the path {1, 9} where node 1 has
	// children but no 9, the result is ENOENT with *rnode at node 1 and *nip 1.
	const struct sysctlnode *node = *rnode != nullptr ? *rnode : &sysctl_root;
	u_int ni = 0;
	int error = 0;

	if (nip != nullptr)
		*nip = 0;
	*rnode = node;
	if (namelen == 0)
		return 0;
	if (!sysctl_version_ok(node, "sysctl_locate", "pnode"))
		return EINVAL;

	for (; ni < namelen; ni++) {
		if (node->sysctl_child == nullptr) {
			error = SYSCTL_TYPE(node->sysctl_flags) == CTLTYPE_NODE ? ENOENT : ENOTDIR;
			break;
		}
		// Guards the step below a private node. A private leaf at the end of the path is checked
		// by sysctl_lookup instead.
		if (l != nullptr && (node->sysctl_flags & CTLFLAG_PRIVATE) != 0) {
			error = sysctl_auth(l, KAUTH_REQ_SYSTEM_SYSCTL_PRVT);
			if (error != 0)
				break;
		}
		const struct sysctlnode *first = &node->sysctl_child[0];
		const struct sysctlnode *next = nullptr;
		// Such a first child stands for any number from 0 up. Negative names are kept out, since
		// they are the meta-operations.
		if ((first->sysctl_flags & CTLFLAG_ANYNUMBER) != 0 && name[ni] >= 0) {
			next = first;
		} else {
			next = sysctl_find_child(node, name[ni]);
			for (int n = 0; next != nullptr && (next->sysctl_flags & CTLFLAG_ALIAS) != 0;
			     n++) {
				if (n == SYSCTL_MAXALIAS) {
					next = nullptr;
					break;
				}
				next = sysctl_find_child(node, next->sysctl_alias);
			}
		}
		if (next == nullptr) {
			error = ENOENT;
			break;
		}
		node = next;
	}
	*rnode = node;
	if (nip != nullptr)
		*nip = (int)ni;
	return error;
}

int
sysctl_dispatch(SYSCTLFN_ARGS)
{
	if (rnode != nullptr && !sysctl_version_ok(rnode, "sysctl_dispatch", "rnode"))
		return EINVAL;

	int ni = 0;
	int error = sysctl_locate(l, name, namelen, &rnode, &ni);
	sysctlfn fn;
	// A node's own handler goes first, even when the walk stopped early; it then gets the unused
	// names and can serve paths below itself.
	if (rnode->sysctl_func != nullptr) {
		fn = rnode->sysctl_func;
	} else if (error == 0) {
		// A meta-operation shows up as a failed walk with one negative name left over. For {1,
		// CTL_QUERY} the walk stops after 1 with ENOENT, and sysctl_query gets node 1.
		fn = sysctl_lookup;
	} else if (error == ENOENT && namelen - (u_int)ni == 1 && name[ni] < 0) {
		switch (name[ni]) {
		case CTL_QUERY:
			fn = sysctl_query;
			break;
		case CTL_CREATE:
		case CTL_CREATESYM:
			fn = sysctl_create;
			break;
		case CTL_DESTROY:
			fn = sysctl_destroy;
			break;
		case CTL_MMAP:
			fn = sysctl_mmap;
			break;
		case CTL_DESCRIBE:
			fn = sysctl_describe;
			break;
		default:
			return EOPNOTSUPP;
		}
		// Create and destroy need a new value. It is also what makes sys___sysctl take the tree
		// lock as writer, which changes of the shape depend on.
		if (newp == nullptr && name[ni] != CTL_QUERY && name[ni] != CTL_DESCRIBE &&
		    name[ni] != CTL_MMAP)
			return EINVAL;
	} else {
		return error;
	}
	return (*fn)(name + ni, namelen - (u_int)ni, oldp, oldlenp, newp, newlen, oname, l, rnode);
}

// --- The generic leaf handler.

int
sysctl_lookup(SYSCTLFN_ARGS)
{
	if (!sysctl_version_ok(rnode, "sysctl_lookup", "rnode"))
		return EINVAL;
	if (namelen != 0 || SYSCTL_TYPE(rnode->sysctl_flags) == CTLTYPE_NODE)
		return EINVAL;

	int error;
	if (l != nullptr && (rnode->sysctl_flags & CTLFLAG_PRIVATE) != 0) {
		error = sysctl_auth(l, KAUTH_REQ_SYSTEM_SYSCTL_PRVT);
		if (error != 0)
			return error;
	}
	if (l != nullptr && newp != nullptr && (rnode->sysctl_flags & CTLFLAG_ANYWRITE) == 0) {
		error = sysctl_auth(l, KAUTH_REQ_SYSTEM_SYSCTL_MODIFY);
		if (error != 0)
			return error;
	}
	if (newp != nullptr && (rnode->sysctl_flags & CTLFLAG_READWRITE) == 0)
		return EPERM;

	// The value may live in the node; lookup is the one place that
	// writes through a node it was handed as const.
	struct sysctlnode *node = (struct sysctlnode *)__UNCONST(rnode);
	const int type = SYSCTL_TYPE(node->sysctl_flags);
	void *d;
	if ((node->sysctl_flags & CTLFLAG_IMMEDIATE) != 0) {
		switch (type) {
		case CTLTYPE_INT:
			d = &node->sysctl_idata;
			break;
		case CTLTYPE_QUAD:
			d = &node->sysctl_qdata;
			break;
		case CTLTYPE_BOOL:
			d = &node->sysctl_bdata;
			break;
		default:
			return EINVAL;
		}
	} else {
		d = node->sysctl_data;
	}
	// A string reports its current length with the NUL, not the size of its buffer.
	size_t sz = type == CTLTYPE_STRING ? strlen((const char *)d) + 1 : node->sysctl_size;

	if (oldp != nullptr) {
		// A short buffer gets the first part, yet *oldlenp is set to the full size. An int read
		// into 2 bytes copies 2 and reports 4, which sys___sysctl turns into ENOMEM.
		size_t n = *oldlenp < sz ? *oldlenp : sz;
		error = sysctl_copyout(l, d, oldp, n);
		if (error != 0)
			return error;
	}
	*oldlenp = sz;

	// The old value has gone out by now, so a caller that passes both buffers gets the value from
	// before the change.
	if (newp == nullptr || newlen == 0)
		return 0;
	switch (type) {
	case CTLTYPE_INT:
	case CTLTYPE_QUAD:
	case CTLTYPE_STRUCT:
		if (newlen != node->sysctl_size)
			return EINVAL;
		return sysctl_copyin(l, newp, d, node->sysctl_size);
	case CTLTYPE_BOOL: {
		if (newlen != 1)
			return EINVAL;
		uint8_t v;
		error = sysctl_copyin(l, newp, &v, 1);
		if (error == 0)
			*(bool *)d = v != 0;
		return error;
	}
	case CTLTYPE_STRING: {
		// The text is gathered in tmp first, so a failed copy leaves the old value whole. One that
		// fills the buffer must end in NUL; a shorter one is padded with zeros, so 5 bytes into a
		// size of 16 are followed by 11 zeros.
		if (newlen > node->sysctl_size)
			return EINVAL;
		char *tmp = (char *)malloc(newlen, M_TEMP, M_NOWAIT);
		if (tmp == nullptr)
			return ENOMEM;
		error = sysctl_copyin(l, newp, tmp, newlen);
		if (error == 0 && newlen == node->sysctl_size && tmp[newlen - 1] != '\0')
			error = EINVAL;
		if (error == 0) {
			memcpy(d, tmp, newlen);
			memset((char *)d + newlen, 0, node->sysctl_size - newlen);
		}
		free(tmp, M_TEMP);
		return error;
	}
	default:
		return EINVAL;
	}
}

// --- Query.

int
sysctl_query(SYSCTLFN_ARGS)
{
	if (!sysctl_version_ok(rnode, "sysctl_query", "rnode"))
		return EINVAL;
	if (SYSCTL_TYPE(rnode->sysctl_flags) != CTLTYPE_NODE)
		return ENOTDIR;
	if (namelen != 1 || name[0] != CTL_QUERY)
		return EINVAL;

	struct sysctlnode qnode;
	int v = 0;
	int error = sysctl_cvt_in(l, &v, newp, newlen, &qnode);
	if (error != 0)
		return error;
	// Version 0 asks for no check. Otherwise the caller's version must be that of this node or of
	// the root, so that a stale view is noticed.
	if (qnode.sysctl_ver != 0 && qnode.sysctl_ver != rnode->sysctl_ver &&
	    qnode.sysctl_ver != sysctl_rootof(rnode)->sysctl_ver)
		return EINVAL;

	// An emulation's overlay tree overrides the children it has at the
	// same path, number by number (both lists are sorted).
	const struct sysctlnode *ovly = nullptr;
	if (l != nullptr && l->l_proc != nullptr && l->l_proc->p_emul != nullptr &&
	    l->l_proc->p_emul->e_sysctlovly != nullptr && oname != nullptr && name >= oname) {
		const struct sysctlnode *on = (const struct sysctlnode *)l->l_proc->p_emul->e_sysctlovly;
		if (sysctl_locate(l, oname, (u_int)(name - oname), &on, nullptr) == 0 &&
		    SYSCTL_TYPE(on->sysctl_flags) == CTLTYPE_NODE && on->sysctl_clen > 0)
			ovly = on;
	}
	u_int oi = 0;

	// total goes on growing after the buffer is full or when there is none, so a call without a
	// buffer learns the size it needs.
	size_t left = oldp != nullptr ? *oldlenp : 0, total = 0;
	char *out = (char *)oldp;
	for (u_int i = 0; i < rnode->sysctl_clen; i++) {
		const struct sysctlnode *child = &rnode->sysctl_child[i];
		if (ovly != nullptr && oi < ovly->sysctl_clen &&
		    ovly->sysctl_child[oi].sysctl_num == child->sysctl_num) {
			// A node of the overlay only leads to overrides below.
			if (SYSCTL_TYPE(ovly->sysctl_child[oi].sysctl_flags) != CTLTYPE_NODE)
				child = &ovly->sysctl_child[oi];
			oi++;
		}
		size_t sz;
		error = sysctl_cvt_out(l, v, child, out, left, &sz);
		if (error != 0)
			return error;
		if (out != nullptr) {
			out += sz;
			left = left > sz ? left - sz : 0;
		}
		total += sz;
	}
	*oldlenp = total;
	return 0;
}

// --- Small handlers.

int
sysctl_notavail(SYSCTLFN_ARGS)
{
	// The node can still be listed, although other requests on it are refused.
	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	return EOPNOTSUPP;
}

int
sysctl_null(SYSCTLFN_ARGS)
{
	*oldlenp = 0;
	return 0;
}

int
sysctl_needfunc(SYSCTLFN_ARGS)
{
	printf("!!SYSCTL_NEEDFUNC!!\n");
	if (namelen != 0 || newp != nullptr)
		return EOPNOTSUPP;
	int error = 0;
	if (oldp != nullptr) {
		size_t n = *oldlenp < rnode->sysctl_size ? *oldlenp : rnode->sysctl_size;
		error = sysctl_copyout(l, rnode->sysctl_data, oldp, n);
	}
	*oldlenp = rnode->sysctl_size;
	return error;
}

int
sysctl_map_flags(const struct sysctl_flagmap *map, int word)
{
	int rv = 0;

	// The map ends at the entry whose sf_flag is 0.
	for (; map->sf_flag != 0; map++) {
		if ((word & map->sf_flag) != 0)
			rv |= map->sf_kflag;
	}
	return rv;
}

// --- The system call and its in-kernel twin.

int
sys___sysctl(struct lwp *l, const struct sys___sysctl_args *uap, register_t *retval)
{
	size_t savelen = 0, oldlen = 0;
	void *oldlenp = syscallarg_uptr(uap->oldlenp);
	int error;

	if (oldlenp != nullptr) {
		uint32_t ol;
		error = copyin(oldlenp, &ol, sizeof(ol));
		if (error != 0)
			return error;
		oldlen = ol;
	}
	savelen = oldlen;

	const u_int namelen = uap->namelen;
	// Checked before the copy below, which writes into an array of CTL_MAXNAME entries.
	if (namelen > CTL_MAXNAME || namelen < 1)
		return EINVAL;
	int name[CTL_MAXNAME];
	error = copyin(syscallarg_uptr(uap->name), name, namelen * sizeof(int));
	if (error != 0)
		return error;
	// The tracing symbols are weak, so their addresses are tested before use.
	const bool traced = &ktrace_on != nullptr && ktrace_on != 0 && ktr_mib != nullptr;
	if (traced)
		ktr_mib(name, namelen);

	const void *newp = syscallarg_uptr(uap->newv);
	void *oldp = syscallarg_uptr(uap->oldv);
	sysctl_lock(newp != nullptr);
	error = sysctl_dispatch(name, namelen, oldp, &oldlen, newp, uap->newlen, name, l, nullptr);
	sysctl_unlock();
	if (traced && ktr_mibio != nullptr) {
		// What the call read and wrote, as I/O of descriptor -1.
		if (newp != nullptr)
			ktr_mibio(-1, 1, newp, uap->newlen, error);
		if (oldp != nullptr)
			ktr_mibio(-1, 0, oldp, MIN(oldlen, savelen), error);
	}

	// The length goes back even after an error, since it may tell the size needed. A failure of
	// this copy does not replace an earlier error.
	if (oldlenp != nullptr) {
		uint32_t ol = (uint32_t)oldlen;
		int nerror = copyout(&ol, oldlenp, sizeof(ol));
		if (error == 0)
			error = nerror;
	}
	if (error == 0 && oldp != nullptr && savelen < oldlen)
		error = ENOMEM;
	retval[0] = 0;
	return error;
}

int
old_sysctl(int *name, u_int namelen, void *oldp, size_t *oldlenp, void *newp, size_t newlen,
           struct lwp *l)
{
	// A missing oldlenp counts as length 0, so passing oldp without it ends in ENOMEM if there is
	// anything to return.
	size_t oldlen = oldlenp != nullptr ? *oldlenp : 0, savelen = oldlen;

	if (namelen > CTL_MAXNAME || namelen < 1)
		return EINVAL;
	sysctl_lock(newp != nullptr);
	int error = sysctl_dispatch(name, namelen, oldp, &oldlen, newp, newlen, name, l, nullptr);
	sysctl_unlock();
	if (oldlenp != nullptr)
		*oldlenp = oldlen;
	if (error == 0 && oldp != nullptr && savelen < oldlen)
		error = ENOMEM;
	return error;
}

// Its system calls' records.
SYSCALL_RECORD(SYS___sysctl, sys___sysctl, const struct sys___sysctl_args *);
