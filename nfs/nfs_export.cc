// Export lists: which clients may use an exported file system, with which
// flags and anonymous credential, and the public (WebNFS) file system.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/timevar.h"
#include "sys/mbuf.h"
#include "sys/rwlock.h"
#include "sys/socket.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/namei.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "kern/vfs_syscalls.h"
#include "lib/libkern/libkern.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "nfs/nfs_srv.h"

// Decides which clients may reach which mounts, and with what rights. mountd_set_exports_list
// resolves a path to its mount and adds one entry or clears them all; netexport_check later
// matches a file system id and client address against those entries and hands back export flags
// and an anonymous credential. Both use netexport_list, with one element per mount, which is
// changed with netexport_lock held as writer, as is the public file system's record. Checkers hold
// the lock through netexport_rdlock and netexport_rdunlock. netexport_init has to run before any
// of this, and an unmount hook drops the element of a departing mount.
struct nfs_public nfs_pub;

namespace {

// Upper bound on ex_addrlen and ex_masklen, tested before either is copied into the unions of a
// netcred.
constexpr int MAXADDRLEN = 224;

// One export entry: a client network (address and mask, or neither for
// the default entry).
struct netcred {
	LIST_ENTRY(netcred) netc_list;
	// Set to 1 when the entry is put in place; netexport_clear drops that reference.
	int	netc_refcnt;
	int	netc_exflags;
	kauth_cred_t netc_anon;
	// raw gives the copy its full size, sa the typed view. Duplicates are found by comparing whole
	// unions, so unused bytes must stay zero.
	union {
		struct sockaddr sa;
		uint8_t	raw[MAXADDRLEN];
	} netc_addr, netc_mask;
	bool	netc_hasmask;
};

struct netexport {
	TAILQ_ENTRY(netexport) ne_list;
	struct mount *ne_mount;
	// Embedded rather than allocated, and meaningful only while the mount has MNT_DEFEXPORTED. It
	// must not go to netcred_free; netexport_clear releases its credential separately.
	struct netcred ne_defexported;
	LIST_HEAD(, netcred) ne_entries;
};

TAILQ_HEAD(, netexport) netexport_list = TAILQ_HEAD_INITIALIZER(netexport_list);
krwlock_t netexport_lock;

// Serves the address and mask that an export_args points to. The structure itself is read
// directly, so it must already be in kernel memory whatever `user` says.
int
copy_in(const void *src, void *dst, size_t len, bool user)
{
	if (user)
		return copyin(src, dst, len);
	memcpy(dst, src, len);
	return 0;
}

// An export address: IPv4 and IPv6 only, no port, no padding bytes.
bool
sacheck(const struct sockaddr *sa)
{
	switch (sa->sa_family) {
	case AF_INET: {
		const struct sockaddr_in *sin = (const struct sockaddr_in *)sa;
		static const uint8_t zero[8] = {};
		return sin->sin_len == sizeof(*sin) && sin->sin_port == 0 &&
		    memcmp(sin->sin_zero, zero, sizeof(zero)) == 0;
	}
	case AF_INET6: {
		const struct sockaddr_in6 *sin6 = (const struct sockaddr_in6 *)sa;
		return sin6->sin6_len == sizeof(*sin6) && sin6->sin6_port == 0;
	}
	default:
		return false;
	}
}

// The address bytes of an IPv4 or IPv6 socket address.
const uint8_t *
addrbytes(const struct sockaddr *sa, int *len)
{
	if (sa->sa_family == AF_INET) {
		*len = 4;
		return (const uint8_t *)&((const struct sockaddr_in *)sa)->sin_addr;
	}
	*len = 16;
	return (const uint8_t *)&((const struct sockaddr_in6 *)sa)->sin6_addr;
}

// Bits set in a mask; the longest match wins.
int
maskbits(const struct netcred *np)
{
	// No mask means a single host, which counts as all bits: 32 or 128.
	if (!np->netc_hasmask)
		return np->netc_addr.sa.sa_family == AF_INET ? 32 : 128;
	int len;
	const uint8_t *m = addrbytes(&np->netc_mask.sa, &len);
	int bits = 0;
	// Counts bits without asking for them to be contiguous: ff ff ff 00 gives 24.
	for (int i = 0; i < len; i++)
		bits += __builtin_popcount(m[i]);
	return bits;
}

// Compares only the bits the mask selects. Entry byte 0x10 under mask byte 0xf0 accepts client
// byte 0x1f, since both reduce to 0x10.
bool
netcred_matches(const struct netcred *np, const struct sockaddr *sa)
{
	// Entries are only ever IPv4 or IPv6, so this also keeps other client families away from
	// addrbytes.
	if (np->netc_addr.sa.sa_family != sa->sa_family)
		return false;
	int len, mlen;
	const uint8_t *a = addrbytes(&np->netc_addr.sa, &len);
	const uint8_t *c = addrbytes(sa, &len);
	const uint8_t *m = np->netc_hasmask ? addrbytes(&np->netc_mask.sa, &mlen) : nullptr;
	for (int i = 0; i < len; i++) {
		const uint8_t mb = m != nullptr ? m[i] : 0xff;
		if ((a[i] & mb) != (c[i] & mb))
			return false;
	}
	return true;
}

kauth_cred_t
anon_cred(const struct uucred *uc)
{
	kauth_cred_t cr = kauth_cred_alloc();
	kauth_uucred_to_cred(cr, uc);
	return cr;
}

// Also frees entries that were never completed, whose netc_anon is still null from the zeroed
// allocation.
void
netcred_free(struct netcred *np)
{
	if (np->netc_anon != nullptr)
		kauth_cred_free(np->netc_anon);
	kmem_free(np, sizeof(*np));
}

// The caller holds netexport_lock, and must keep it while using the result.
struct netexport *
netexport_lookup(const struct mount *mp)
{
	struct netexport *ne;
	TAILQ_FOREACH(ne, &netexport_list, ne_list)
		if (ne->ne_mount == mp)
			return ne;
	return nullptr;
}

// Does nothing when no public file system is set. The final memset also resets np_valid, so a
// second call is harmless.
void
clear_public(void)
{
	if (!nfs_pub.np_valid)
		return;
	if (nfs_pub.np_mount != nullptr)
		nfs_pub.np_mount->mnt_flag &= ~MNT_EXPUBLIC;
	vfs_composefh_free(nfs_pub.np_handle);
	if (nfs_pub.np_index != nullptr)
		kmem_free(nfs_pub.np_index, NAME_MAX + 1);
	memset(&nfs_pub, 0, sizeof(nfs_pub));
}

// Only one mount at a time can be public, while the same mount may be set again to change its
// index file. The new handle and name are complete before the old record is cleared, so a failure
// leaves that record in place.
int
setpublicfs(struct mount *mp, struct netexport *, const struct export_args *argp, bool user)
{
	if (nfs_pub.np_valid && nfs_pub.np_mount != mp)
		return EBUSY;
	struct vnode *rvp;
	int error = VFS_ROOT(mp, &rvp);
	if (error)
		return error;
	struct fhandle *fhp;
	error = vfs_composefh_alloc(rvp, &fhp);
	// The root vnode is needed only to make the handle.
	vput(rvp);
	if (error)
		return error;
	char *index = nullptr;
	if (argp->ex_indexfile != nullptr) {
		index = (char *)kmem_zalloc(NAME_MAX + 1, KM_SLEEP);
		size_t done;
		// A name of up to 255 bytes and its NUL.
		error = user ? copyinstr(argp->ex_indexfile, index, NAME_MAX + 1, &done) :
		    (strlcpy(index, argp->ex_indexfile, NAME_MAX + 1) > NAME_MAX ? ENAMETOOLONG : 0);
		// The index must be a single name, not a path.
		if (error == 0 && strchr(index, '/') != nullptr)
			error = EINVAL;
		if (error) {
			kmem_free(index, NAME_MAX + 1);
			vfs_composefh_free(fhp);
			return error;
		}
	}
	clear_public();
	nfs_pub.np_handle = fhp;
	nfs_pub.np_mount = mp;
	nfs_pub.np_index = index;
	nfs_pub.np_valid = true;
	return 0;
}

bool
same_anon(const struct netcred *np, const struct uucred *uc)
{
	return kauth_cred_uucmp(np->netc_anon, uc) == 0 &&
	    kauth_cred_getuid(np->netc_anon) == uc->cr_uid;
}

// Applies one entry to a mount's list.
int
export_one(struct mount *mp, struct netexport *nep, const struct export_args *argp, bool user)
{
	// Without MNT_EXPORTED the request changes nothing and still counts as success.
	if (!(argp->ex_flags & MNT_EXPORTED))
		return 0;
	int error;
	if (argp->ex_flags & MNT_EXPUBLIC) {
		if ((error = setpublicfs(mp, nep, argp, user)) != 0)
			return error;
		// Set after setpublicfs returns, because replacing this mount's own record clears the flag
		// through clear_public.
		mp->mnt_flag |= MNT_EXPUBLIC;
	}
	// A zero address length means the default entry, for clients no network entry matches. A
	// second one is refused even if identical; the list must be cleared first.
	if (argp->ex_addrlen == 0) {
		if (mp->mnt_flag & MNT_DEFEXPORTED)
			return EPERM;
		struct netcred *np = &nep->ne_defexported;
		np->netc_exflags = argp->ex_flags;
		np->netc_anon = anon_cred(&argp->ex_anon);
		np->netc_refcnt = 1;
		mp->mnt_flag |= MNT_DEFEXPORTED | MNT_EXPORTED;
		return 0;
	}
	if (argp->ex_addrlen < 0 || argp->ex_addrlen > MAXADDRLEN || argp->ex_masklen < 0 ||
	    argp->ex_masklen > MAXADDRLEN)
		return EINVAL;
	// Zeroed memory matters twice: the duplicate test compares all the bytes, and the failure path
	// relies on a null netc_anon.
	struct netcred *np = (struct netcred *)kmem_zalloc(sizeof(*np), KM_SLEEP);
	error = copy_in(argp->ex_addr, np->netc_addr.raw, (size_t)argp->ex_addrlen, user);
	if (error)
		goto fail;
	// Limits the claimed length to what was copied. An IPv4 address claiming 16 bytes with only 8
	// supplied becomes 8, and sacheck then rejects it.
	if (np->netc_addr.sa.sa_len > argp->ex_addrlen)
		np->netc_addr.sa.sa_len = (uint8_t)argp->ex_addrlen;
	if (!sacheck(&np->netc_addr.sa)) {
		error = EINVAL;
		goto fail;
	}
	if (argp->ex_masklen > 0) {
		error = copy_in(argp->ex_mask, np->netc_mask.raw, (size_t)argp->ex_masklen, user);
		if (error)
			goto fail;
		if (np->netc_mask.sa.sa_len > argp->ex_masklen)
			np->netc_mask.sa.sa_len = (uint8_t)argp->ex_masklen;
		if (np->netc_mask.sa.sa_family != np->netc_addr.sa.sa_family ||
		    !sacheck(&np->netc_mask.sa)) {
			error = EINVAL;
			goto fail;
		}
		np->netc_hasmask = true;
	}
	{
		struct netcred *op;
		LIST_FOREACH(op, &nep->ne_entries, netc_list) {
			if (op->netc_hasmask != np->netc_hasmask ||
			    memcmp(&op->netc_addr, &np->netc_addr, sizeof(op->netc_addr)) != 0 ||
			    memcmp(&op->netc_mask, &np->netc_mask, sizeof(op->netc_mask)) != 0)
				continue;
			// Present: only the very same entry again is accepted.
			error = op->netc_exflags == argp->ex_flags && same_anon(op, &argp->ex_anon) ?
			    0 : EPERM;
			// Taken for duplicates as well, where error may be 0: the new copy is freed, the
			// present entry stays and the caller sees success.
			goto fail;
		}
	}
	np->netc_refcnt = 1;
	np->netc_exflags = argp->ex_flags;
	np->netc_anon = anon_cred(&argp->ex_anon);
	LIST_INSERT_HEAD(&nep->ne_entries, np, netc_list);
	mp->mnt_flag |= MNT_EXPORTED;
	return 0;
fail:
	netcred_free(np);
	return error;
}

// Empties a mount's export state but leaves its element on the list, ready for new entries. The
// caller holds netexport_lock as writer.
void
netexport_clear(struct netexport *nep)
{
	struct mount *mp = nep->ne_mount;
	if (mp->mnt_flag & MNT_EXPUBLIC) {
		clear_public();
		mp->mnt_flag &= ~MNT_EXPUBLIC;
	}
	struct netcred *np;
	while ((np = LIST_FIRST(&nep->ne_entries)) != nullptr) {
		LIST_REMOVE(np, netc_list);
		if (--np->netc_refcnt == 0)
			netcred_free(np);
	}
	if (mp->mnt_flag & MNT_DEFEXPORTED) {
		if (nep->ne_defexported.netc_anon != nullptr)
			kauth_cred_free(nep->ne_defexported.netc_anon);
		nep->ne_defexported.netc_anon = nullptr;
	}
	mp->mnt_flag &= ~(MNT_EXPORTED | MNT_DEFEXPORTED);
}

void
nfs_export_unmount_hook(struct mount *mp)
{
	netexport_unmount(mp);
}

struct vfs_hooks nfs_export_hooks = {
	.vfs_list = {},
	.vh_unmount = nfs_export_unmount_hook,
	.vh_reexport = nullptr,
	.vh_spare = {},
};

// Lets netexport_unmount return before it touches a lock that hasn't been set up.
bool exports_inited;

} // namespace

void
netexport_init(void)
{
	rw_init(&netexport_lock);
	(void)vfs_hooks_attach(&nfs_export_hooks);
	exports_inited = true;
}

void
netexport_fini(void)
{
	// Each mount's list goes under its busy mark and update lock, in the
	// order installing takes them; a mount being unmounted is waited for
	// (its unmount hook drops the list).
	for (;;) {
		rw_enter(&netexport_lock, RW_WRITER);
		struct netexport *ne = TAILQ_FIRST(&netexport_list);
		if (ne == nullptr) {
			rw_exit(&netexport_lock);
			break;
		}
		struct mount *mp = ne->ne_mount;
		// Still under netexport_lock, which keeps the element, and so its mount pointer, from
		// being dropped before the mount is busy.
		if (vfs_busy(mp, nullptr) != 0) {
			rw_exit(&netexport_lock);
			// Waits about a second, then starts again from the head, as the list may have changed.
			kpause("nfsfini", false, hz, nullptr);
			continue;
		}
		// Released here because netexport_unmount takes this lock itself, and it comes after
		// mnt_updating in the lock order.
		rw_exit(&netexport_lock);
		mutex_enter(&mp->mnt_updating);
		netexport_unmount(mp);
		mutex_exit(&mp->mnt_updating);
		vfs_unbusy(mp, false, nullptr);
	}
	rw_enter(&netexport_lock, RW_WRITER);
	clear_public();
	rw_exit(&netexport_lock);
	(void)vfs_hooks_detach(&nfs_export_hooks);
	rw_destroy(&netexport_lock);
	exports_inited = false;
}

void
netexport_rdlock(void)
{
	rw_enter(&netexport_lock, RW_READER);
}

void
netexport_rdunlock(void)
{
	rw_exit(&netexport_lock);
}

// Applies one request to the mount holding mel_path: no entries clears the exports, one is added,
// more are refused. Locks are taken as busy mark, mnt_updating, then netexport_lock. With nmp
// given, mnt_updating is left to the caller.
int
mountd_set_exports_list(const struct mountd_exports_list *mel, struct lwp *l,
    struct mount *nmp, bool user)
{
	int error = kauth_authorize_network(l->l_cred, KAUTH_NETWORK_NFS,
	    KAUTH_REQ_NETWORK_NFS_EXPORT, nullptr, nullptr, nullptr);
	if (error)
		return EPERM;
	struct pathbuf *pb;
	if (user) {
		error = pathbuf_copyin(mel->mel_path, &pb);
		if (error)
			return error;
	} else {
		pb = pathbuf_create(mel->mel_path);
		if (pb == nullptr)
			return ENOMEM;
	}
	struct nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW | LOCKLEAF, pb);
	error = namei(&nd);
	pathbuf_destroy(pb);
	if (error)
		return error;
	struct vnode *vp = nd.ni_vp;
	error = vnode_dead_check(vp);
	if (error) {
		vput(vp);
		return error;
	}
	struct mount *mp = vp->v_mount;
	size_t fid_size = 0;
	// Asks for a file handle with no buffer. E2BIG shows the file system can make handles; any
	// other answer means it can't be exported.
	if (mp->mnt_op->vfs_vptofh == nullptr ||
	    mp->mnt_op->vfs_vptofh(vp, nullptr, &fid_size) != E2BIG) {
		vput(vp);
		return EOPNOTSUPP;
	}
	// The mount is marked busy before the vnode is let go, so it can't disappear in between.
	error = vfs_busy(mp, nullptr);
	vput(vp);
	if (error)
		return error;
	if (nmp == nullptr)
		mutex_enter(&mp->mnt_updating);
	rw_enter(&netexport_lock, RW_WRITER);
	struct netexport *ne = netexport_lookup(mp);
	if (ne == nullptr) {
		ne = (struct netexport *)kmem_zalloc(sizeof(*ne), KM_SLEEP);
		ne->ne_mount = mp;
		LIST_INIT(&ne->ne_entries);
		TAILQ_INSERT_HEAD(&netexport_list, ne, ne_list);
	}
	if (mel->mel_nexports == 0) {
		netexport_clear(ne);
	} else if (mel->mel_nexports == 1) {
		error = export_one(mp, ne, &mel->mel_exports[0], user);
	} else {
		printf("%s: Cannot set more than one entry at once (unimplemented)\n",
		    "mountd_set_exports_list");
		error = EOPNOTSUPP;
	}
	rw_exit(&netexport_lock);
	if (nmp == nullptr)
		mutex_exit(&mp->mnt_updating);
	vfs_unbusy(mp, false, nullptr);
	return error;
}

// Needs netexport_lock held by the caller. The credential returned is the entry's own, with no
// extra reference taken, so it is good only while the entry stays.
int
netexport_check(const fsid_t *fsid, struct mbuf *mb, struct mount **mpp, int *wh,
    kauth_cred_t *anon)
{
	struct netexport *ne;
	TAILQ_FOREACH(ne, &netexport_list, ne_list)
		if (memcmp(&ne->ne_mount->mnt_stat.f_fsidx, fsid, sizeof(*fsid)) == 0)
			break;
	if (ne == nullptr)
		return EACCES;
	struct mount *mp = ne->ne_mount;
	if (!(mp->mnt_flag & MNT_EXPORTED))
		return EACCES;
	struct netcred *best = nullptr;
	// Without a client address only the default entry can apply.
	if (mb != nullptr) {
		const struct sockaddr *sa = mtod(mb, const struct sockaddr *);
		int bestbits = -1;
		struct netcred *np;
		LIST_FOREACH(np, &ne->ne_entries, netc_list) {
			if (!netcred_matches(np, sa))
				continue;
			const int bits = maskbits(np);
			// On a tie the first match stays, which is the entry added last, since new ones go in
			// at the head.
			if (bits > bestbits) {
				best = np;
				bestbits = bits;
			}
		}
	}
	// The default entry is a fallback only; a matching network entry wins even with a mask of no
	// bits, as bestbits starts at -1.
	if (best == nullptr && (mp->mnt_flag & MNT_DEFEXPORTED))
		best = &ne->ne_defexported;
	if (best == nullptr)
		return EACCES;
	*mpp = mp;
	*wh = best->netc_exflags;
	*anon = best->netc_anon;
	return 0;
}

// Clears the exports and also removes the element, so no pointer to the mount stays on the list. A
// mount that was never exported is fine.
void
netexport_unmount(struct mount *mp)
{
	if (!exports_inited)
		return;
	rw_enter(&netexport_lock, RW_WRITER);
	struct netexport *ne = netexport_lookup(mp);
	if (ne != nullptr) {
		netexport_clear(ne);
		TAILQ_REMOVE(&netexport_list, ne, ne_list);
		kmem_free(ne, sizeof(*ne));
	}
	rw_exit(&netexport_lock);
}
