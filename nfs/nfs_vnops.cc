// The NFS client's vnode operation vectors and the file operations:
// lookup, access, open and close, read and write through the page cache
// (pages move by READ and WRITE in nfs_strategy), directories, links.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/timevar.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/buf.h"
#include "sys/uio.h"
#include "sys/namei.h"
#include "sys/dirent.h"
#include "sys/fcntl.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/arc4random.h"
#include "sys/lockf.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_vnode.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_pmap.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "miscfs/specfs/specdev.h"
#include "miscfs/fifofs/fifo.h"
#include "netinet/in.h"
#include "lib/libkern/libkern.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfs_vnops.h"

vop_t *nfsv2_vnodeop_p;
vop_t *spec_nfsv2nodeop_p;
vop_t *fifo_nfsv2nodeop_p;

void
nfsm_fhtom(struct mbuf **mbp, char **bposp, struct nfsnode *np, bool v3)
{
	if (v3) {
		(void)nfsm_strtom(mbp, bposp, (const char *)np->n_handle, np->n_handlelen,
		    NFSX_V3FHMAX);
	} else {
		memcpy(nfsm_build(mbp, bposp, NFSX_V2FH), np->n_handle, NFSX_V2FH);
	}
}

// One GETATTR call; the reply's attributes go to the cache.
int
nfs_getattr_rpc(struct vnode *vp, kauth_cred_t cred, struct lwp *l)
{
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	const bool v3 = (nmp->nm_flag & NFSMNT_NFSV3) != 0;
	char *bpos;
	struct mbuf *mreq = nfsm_reqh(np, NFSPROC_GETATTR, NFSX_UNSIGNED + np->n_handlelen, &bpos);
	struct mbuf *mb = mreq;
	nfsm_fhtom(&mb, &bpos, np, v3);
	nfsstats.rpccnt[NFSPROC_GETATTR]++;
	struct mbuf *mrep, *md;
	char *dpos;
	int error = nfs_request(np, mreq, NFSPROC_GETATTR, l, cred, &mrep, &md, &dpos, nullptr);
	if (error != 0) {
		if (error & NFSERR_RETERR) {
			m_freem(mrep);
			error &= ~NFSERR_RETERR;
		}
		return error;
	}
	error = nfsm_loadattrcache(&vp, &md, &dpos, nullptr, 0);
	m_freem(mrep);
	return error;
}

namespace {

constexpr int NFS_MAXNAMLEN = 255;
// Path-configuration names.
constexpr int PC_PIPE_BUF = 6, PC_SYNC_IO = 10, PC_FILESIZEBITS = 11;
constexpr int NFSV3CREATE_UNCHECKED = 0, NFSV3CREATE_EXCLUSIVE = 2;
constexpr int NFSV3WRITE_UNSTABLE = 0, NFSV3WRITE_DATASYNC = 1, NFSV3WRITE_FILESYNC = 2;

// A reply being parsed: the chain and the cursor.
struct nfsreply {
	struct mbuf *mrep;
	struct mbuf *md;
	char	*dpos;
};

bool
nfs_isv3(struct vnode *vp)
{
	return (VFSTONFS(vp->v_mount)->nm_flag & NFSMNT_NFSV3) != 0;
}

// One call for a node. A reply that carries an error status (version 3)
// is kept in *r so that its attributes can still be read; the caller
// frees r->mrep when it is not null.
int
nfs_call(struct nfsnode *np, struct mbuf *mreq, int proc, kauth_cred_t cred,
    struct nfsreply *r, int *rexmit = nullptr)
{
	nfsstats.rpccnt[proc]++;
	r->mrep = nullptr;
	int error = nfs_request(np, mreq, proc, curlwp, cred, &r->mrep, &r->md, &r->dpos,
	    rexmit);

	if (error != 0 && (error & NFSERR_RETERR) == 0)
		r->mrep = nullptr;
	return error & ~NFSERR_RETERR;
}

uint32_t *
nfs_words(struct nfsreply *r, int n)
{
	return (uint32_t *)nfsm_dissect(&r->md, &r->dpos, n * NFSX_UNSIGNED);
}

// Version 3 post-operation attributes: loaded into vp, or skipped when vp
// is null.
int
nfs_postop_attr(struct vnode *vp, struct nfsreply *r, int flags)
{
	const uint32_t *tl = nfs_words(r, 1);
	if (tl == nullptr)
		return EBADRPC;
	if (*tl == 0)
		return 0;
	if (vp == nullptr)
		return nfs_adv(&r->md, &r->dpos, NFSX_V3FATTR,
		    (int)(mtod(r->md, char *) + r->md->m_len - r->dpos));
	return nfsm_loadattrcache(&vp, &r->md, &r->dpos, nullptr, flags);
}

// Version 3 weak cache consistency data of a directory or file.
int
nfs_wcc_data(struct vnode *vp, struct nfsreply *r, int flags = 0)
{
	const uint32_t *tl = nfs_words(r, 1);
	if (tl == nullptr)
		return EBADRPC;
	if (*tl != 0 && nfs_words(r, 6) == nullptr)
		return EBADRPC;
	return nfs_postop_attr(vp, r, flags);
}

void
nfs_name_tom(struct mbuf **mb, char **bpos, struct componentname *cnp)
{
	(void)nfsm_strtom(mb, bpos, cnp->cn_nameptr, (long)cnp->cn_namelen, NFS_MAXNAMLEN);
}

// Version 3 settable attributes: the mode alone, or nothing.
void
nfs_sattr3_mode(struct mbuf **mb, char **bpos, const struct vattr *vap)
{
	uint32_t *tl = (uint32_t *)nfsm_build(mb, bpos, 7 * NFSX_UNSIGNED);
	int i = 0;
	if (vap != nullptr && vap->va_mode != (mode_t)VNOVAL) {
		tl[i++] = htonl(1);
		tl[i++] = htonl(vap->va_mode & 07777);
	} else
		tl[i++] = 0;
	tl[i++] = 0;	// uid
	tl[i++] = 0;	// gid
	tl[i++] = 0;	// size
	tl[i++] = 0;	// atime: leave
	tl[i++] = 0;	// mtime: leave
	for (; i < 7; i++)
		tl[i] = 0;
}

int	nfs_setattrrpc(struct vnode *, struct vattr *, kauth_cred_t);

// The wire type of a vnode type (version 3 numbering).
int
nfs_type_of(enum vtype t)
{
	return nfsv3_type[(int)t];
}

// Version 2 attribute record: the mode (with the type bits), the rest
// unset.
void
nfs_sattr2(struct mbuf **mb, char **bpos, const struct vattr *vap, enum vtype type)
{
	uint32_t *tl = (uint32_t *)nfsm_build(mb, bpos, 8 * NFSX_UNSIGNED);
	for (int i = 0; i < 8; i++)
		tl[i] = 0xffffffffu;
	tl[0] = htonl((uint32_t)vttoif_tab[(int)type] | (vap->va_mode & 07777));
}

// The handle of a reply (version 3 optional handle, or the version 2
// fixed one) and a node for it, locked, with the reply's attributes.
// notself: the directory's own handle is refused with EISDIR.
int
nfs_reply_node(struct vnode *dvp, struct nfsreply *r, struct vnode **vpp, bool notself = false)
{
	const bool v3 = nfs_isv3(dvp);
	int fhlen = NFSX_V2FH;
	if (v3) {
		const uint32_t *tl = nfs_words(r, 1);
		if (tl == nullptr)
			return EBADRPC;
		fhlen = (int)ntohl(*tl);
		if (fhlen <= 0 || fhlen > NFSX_V3FHMAX)
			return EBADRPC;
	}
	const uint8_t *fhp = (const uint8_t *)nfsm_dissect(&r->md, &r->dpos,
	    (int)nfsm_rndup((uint32_t)fhlen));
	if (fhp == nullptr)
		return EBADRPC;
	struct nfsnode *dnp = VTONFS(dvp);
	if (fhlen == dnp->n_handlelen && memcmp(fhp, dnp->n_handle, (size_t)fhlen) == 0) {
		if (notself)
			return EISDIR;
		vref(dvp);
		*vpp = dvp;
	} else {
		struct nfsnode *np;
		const int error = nfs_nget1(dvp->v_mount, fhp, fhlen, &np, 0);
		if (error != 0)
			return error;
		*vpp = NFSTOV(np);
	}
	const int error = v3 ? nfs_postop_attr(*vpp, r, 0) :
	    nfsm_loadattrcache(vpp, &r->md, &r->dpos, nullptr, 0);
	if (error != 0) {
		if (*vpp == dvp)
			vrele(dvp);
		else
			vput(*vpp);
		*vpp = nullptr;
	}
	return error;
}

// The directory changed by this client: its cached attributes and names
// go (a name made or removed must not be answered from the cache).
void
nfs_dirchanged(struct vnode *dvp)
{
	struct nfsnode *dnp = VTONFS(dvp);
	dnp->n_attrstamp = 0;
	cache_purge1(dvp, nullptr, PURGE_CHILDREN);
	dnp->n_ncstamp = {};
	// Its blocks are read again at the next readdir.
	dnp->n_lastmtime = {};
}

// A name-cache entry (vp null: a negative one), stamped with the times
// that validate it later.
void
nfs_cache_enter(struct vnode *dvp, struct vnode *vp, struct componentname *cnp)
{
	if ((cnp->cn_flags & MAKEENTRY) == 0)
		return;
	struct nfsnode *dnp = VTONFS(dvp);
	if (vp != nullptr)
		VTONFS(vp)->n_ncctime = VTONFS(vp)->n_attrs->va_ctime.tv_sec;
	if (!timespecisset(&dnp->n_ncstamp))
		dnp->n_ncstamp = dnp->n_attrs->va_mtime;
	cache_enter(dvp, vp, cnp);
}

// A name-cache answer still good: the directory unchanged since its
// names were entered and, for a positive one, the child unchanged since.
// 0: *vpp (locked unless it is dvp); ENOENT: a negative hit; -1: ask.
int
nfs_cache_hit(struct vnode *dvp, struct componentname *cnp, struct vnode **vpp)
{
	struct nfsnode *dnp = VTONFS(dvp);
	struct vnode *vp = nullptr;
	int error = cache_lookup_raw(dvp, &vp, cnp);
	if (error < 0)
		return -1;
	if (error != 0 && error != ENOENT)
		return error;
	struct vattr va;
	if (VOP_GETATTR(dvp, &va, cnp->cn_cred) != 0 ||
	    timespeccmp(&va.va_mtime, &dnp->n_ncstamp) != 0) {
		if (vp != nullptr)
			vrele(vp);
		cache_purge1(dvp, nullptr, PURGE_CHILDREN);
		dnp->n_ncstamp = {};
		return -1;
	}
	if (vp == nullptr)
		return ENOENT;
	if (vp == dvp) {
		*vpp = vp;
		return 0;
	}
	const bool dotdot = (cnp->cn_flags & ISDOTDOT) != 0;
	if (dotdot)
		VOP_UNLOCK(dvp);
	error = vn_lock(vp, LK_EXCLUSIVE);
	if (dotdot)
		vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	if (error != 0) {
		vrele(vp);
		return -1;
	}
	if (VOP_GETATTR(vp, &va, cnp->cn_cred) == 0 &&
	    va.va_ctime.tv_sec == VTONFS(vp)->n_ncctime) {
		nfsstats.lookupcache_hits++;
		*vpp = vp;
		return 0;
	}
	cache_purge1(vp, nullptr, PURGE_PARENTS);
	vput(vp);
	return -1;
}

// One LOOKUP of a name in dvp; the node comes back locked. dvp is
// unlocked around the node's lock for "..".
int
nfs_lookitup(struct vnode *dvp, struct componentname *cnp, struct vnode **vpp)
{
	struct nfsnode *dnp = VTONFS(dvp);
	const bool v3 = nfs_isv3(dvp);
	char *bpos;
	struct mbuf *mreq = nfsm_reqh(dnp, NFSPROC_LOOKUP, 0, &bpos);
	struct mbuf *mb = mreq;
	nfsm_fhtom(&mb, &bpos, dnp, v3);
	nfs_name_tom(&mb, &bpos, cnp);
	struct nfsreply r;
	int error = nfs_call(dnp, mreq, NFSPROC_LOOKUP, cnp->cn_cred, &r);
	if (error != 0) {
		if (r.mrep != nullptr) {
			(void)nfs_postop_attr(dvp, &r, 0);
			m_freem(r.mrep);
		}
		return error;
	}
	error = nfs_lookup_reply(dvp, cnp, &r.md, &r.dpos, vpp);
	m_freem(r.mrep);
	return error;
}

} // namespace

int
nfs_lookup_reply(struct vnode *dvp, struct componentname *cnp, struct mbuf **mdp, char **dposp,
    struct vnode **vpp)
{
	struct nfsreply r = {nullptr, *mdp, *dposp};
	// A directory cannot be renamed onto itself.
	const bool notself = (cnp->cn_flags & ISLASTCN) != 0 && cnp->cn_nameiop == RENAME;
	const bool dotdot = (cnp->cn_flags & ISDOTDOT) != 0;
	if (dotdot)
		VOP_UNLOCK(dvp);
	int error = nfs_reply_node(dvp, &r, vpp, notself);
	if (dotdot)
		vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	if (error == 0 && nfs_isv3(dvp))
		(void)nfs_postop_attr(dvp, &r, 0);
	*mdp = r.md;
	*dposp = r.dpos;
	// A version 3 reply may carry no attributes: without a type the node
	// is of no use to the caller.
	if (error == 0 && (*vpp)->v_type == VNON) {
		struct vattr va;
		error = VOP_GETATTR(*vpp, &va, cnp->cn_cred);
		if (error != 0) {
			if (*vpp == dvp)
				vrele(dvp);
			else
				vput(*vpp);
			*vpp = nullptr;
		}
	}
	return error;
}

namespace {

int
nfs_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	struct vnode *dvp = ap->a_dvp;
	struct componentname *cnp = ap->a_cnp;
	const int flags = cnp->cn_flags;
	const int nameiop = cnp->cn_nameiop;
	*ap->a_vpp = nullptr;
	if (dvp->v_type != VDIR)
		return ENOTDIR;
	if (cnp->cn_namelen > NFS_MAXNAMLEN)
		return ENAMETOOLONG;
	const bool lastcn = (flags & ISLASTCN) != 0;
	if (lastcn && (dvp->v_mount->mnt_flag & MNT_RDONLY) != 0 &&
	    (nameiop == DELETE || nameiop == RENAME))
		return EROFS;
	int error = VOP_ACCESS(dvp, VEXEC, cnp->cn_cred);
	if (error != 0)
		return error;
	if (cnp->cn_namelen == 1 && cnp->cn_nameptr[0] == '.') {
		if (lastcn && nameiop == RENAME)
			return EISDIR;
		vref(dvp);
		*ap->a_vpp = dvp;
		return 0;
	}
	error = nfs_cache_hit(dvp, cnp, ap->a_vpp);
	if (error == 0)
		return 0;
	if (error < 0) {
		nfsstats.lookupcache_misses++;
		error = nfs_lookitup(dvp, cnp, ap->a_vpp);
		if (error == 0 && !(lastcn && (nameiop == DELETE || nameiop == RENAME)))
			nfs_cache_enter(dvp, *ap->a_vpp, cnp);
		else if (error == ENOENT && nameiop != CREATE)
			nfs_cache_enter(dvp, nullptr, cnp);
	}
	if (error == ENOENT && lastcn && (nameiop == CREATE || nameiop == RENAME)) {
		if ((dvp->v_mount->mnt_flag & MNT_RDONLY) != 0)
			return EROFS;
		return EJUSTRETURN;
	}
	return error;
}

int
nfs_access(void *v)
{
	struct vop_access_args *ap = (struct vop_access_args *)v;
	struct vnode *vp = ap->a_vp;
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	const uid_t uid = kauth_cred_geteuid(ap->a_cred);
	const int mode = ap->a_mode;
	const bool rofs = (vp->v_mount->mnt_flag & MNT_RDONLY) != 0 &&
	    (vp->v_type == VREG || vp->v_type == VDIR || vp->v_type == VLNK);

	bool cachevalid = false;
	if (np->n_acstamp != -1 &&
	    (int64_t)(time_uptime - np->n_acstamp) < (int64_t)nfs_attrtimeo(nmp, np) &&
	    np->n_acuid == uid) {
		cachevalid = true;
		if (np->n_acerror == 0 && (mode & ~np->n_acmode) == 0)
			return 0;
		if (np->n_acerror != 0 && (np->n_acmode & ~mode) == 0)
			return np->n_acerror;
	}
	if ((nmp->nm_flag & NFSMNT_NFSV3) == 0) {
		struct vattr va;
		int error = VOP_GETATTR(vp, &va, ap->a_cred);
		if (error != 0)
			return error;
		if ((mode & VWRITE) != 0 && rofs)
			return EROFS;
		return genfs_can_access(vp->v_type, va.va_mode, va.va_uid, va.va_gid,
		    (mode_t)mode, ap->a_cred);
	}
	uint32_t want = 0;
	if (mode & VREAD)
		want |= 0x01;
	if (vp->v_type == VDIR) {
		if (mode & VWRITE)
			want |= 0x04 | 0x08 | 0x10;
		if (mode & VEXEC)
			want |= 0x02;
	} else {
		if (mode & VWRITE)
			want |= 0x04 | 0x08;
		if (mode & VEXEC)
			want |= 0x20;
	}
	char *bpos;
	struct mbuf *mreq = nfsm_reqh(np, NFSPROC_ACCESS, 0, &bpos);
	struct mbuf *mb = mreq;
	nfsm_fhtom(&mb, &bpos, np, true);
	*(uint32_t *)nfsm_build(&mb, &bpos, NFSX_UNSIGNED) = htonl(want);
	struct nfsreply r;
	int error = nfs_call(np, mreq, NFSPROC_ACCESS, ap->a_cred, &r);
	if (r.mrep != nullptr) {
		const int aerr = nfs_postop_attr(vp, &r, 0);
		if (error == 0) {
			const uint32_t *tl = aerr == 0 ? nfs_words(&r, 1) : nullptr;
			if (tl == nullptr)
				error = EBADRPC;
			else if ((ntohl(*tl) & want) != want)
				error = EACCES;
		}
		m_freem(r.mrep);
	}
	if (error == 0 && (mode & VWRITE) != 0 && rofs)
		error = EROFS;
	if (error != 0 && error != EACCES)
		return error;
	if (!cachevalid || np->n_acerror != error) {
		np->n_acstamp = time_uptime;
		np->n_acuid = uid;
		np->n_acerror = error;
		np->n_acmode = mode;
	} else if (error == 0) {
		np->n_acmode |= mode;
	} else if ((mode & ~np->n_acmode) == 0) {
		np->n_acmode = mode;
	}
	return error;
}

// Writes back and drops the cached pages of a regular file.
int
nfs_flushpages(struct vnode *vp, bool save)
{
	if (vp->v_type != VREG)
		return 0;
	mutex_enter(vp->v_interlock);
	return VOP_PUTPAGES(vp, 0, 0, PGO_ALLPAGES | PGO_SYNCIO | PGO_FREE |
	    (save ? PGO_CLEANIT : 0));
}

// Cached pages of a file changed on the server are dropped.
int
nfs_flushstale(struct vnode *vp, kauth_cred_t cred)
{
	struct nfsnode *np = VTONFS(vp);
	if (vp->v_type != VREG || (np->n_flags & NFSN_MODIFIED) != 0)
		return 0;
	const struct timespec old = np->n_lastmtime;
	np->n_attrstamp = 0;
	int error = nfs_getattr_rpc(vp, cred, curlwp);
	if (error != 0)
		return error;
	if (timespeccmp(&old, &np->n_attrs->va_mtime) != 0) {
		error = nfs_flushpages(vp, false);
		np->n_lastmtime = np->n_attrs->va_mtime;
	}
	return error;
}

} // namespace

// Every page of the file written and committed.
int
nfs_flush(struct vnode *vp, kauth_cred_t, int, struct lwp *, int)
{
	struct nfsnode *np = VTONFS(vp);
	mutex_enter(vp->v_interlock);
	int error = VOP_PUTPAGES(vp, 0, 0, PGO_ALLPAGES | PGO_CLEANIT | PGO_SYNCIO);
	if (np->n_flags & NFSN_WRITEERR) {
		np->n_flags &= ~NFSN_WRITEERR;
		error = np->n_writeerror;
	}
	return error;
}

namespace {

int
nfs_open(void *v)
{
	struct vop_open_args *ap = (struct vop_open_args *)v;
	struct vnode *vp = ap->a_vp;
	struct nfsnode *np = VTONFS(vp);
	if (vp->v_type != VREG && vp->v_type != VDIR && vp->v_type != VLNK)
		return EACCES;
	kauth_cred_t *slots[2] = {(ap->a_mode & FREAD) ? &np->n_readcred : nullptr,
	    (ap->a_mode & FWRITE) ? &np->n_writecred : nullptr};
	for (kauth_cred_t *slot : slots) {
		if (slot == nullptr)
			continue;
		kauth_cred_hold(ap->a_cred);
		if (*slot != nullptr)
			kauth_cred_free(*slot);
		*slot = ap->a_cred;
	}
	const int error = nfs_flushstale(vp, ap->a_cred);
	if (error == 0)
		np->n_attrstamp = 0;
	return error;
}

int
nfs_close(void *v)
{
	struct vop_close_args *ap = (struct vop_close_args *)v;
	struct vnode *vp = ap->a_vp;
	struct nfsnode *np = VTONFS(vp);
	if (vp->v_type != VREG)
		return 0;
	int error = 0;
	if (np->n_flags & NFSN_MODIFIED) {
		// Written and committed before the last close returns.
		error = nfs_flush(vp, ap->a_cred, MNT_WAIT, curlwp, 0);
		np->n_flags &= ~NFSN_MODIFIED;
		np->n_attrstamp = 0;
		return error;
	}
	if (np->n_flags & NFSN_WRITEERR) {
		np->n_flags &= ~NFSN_WRITEERR;
		return np->n_writeerror;
	}
	return error;
}

int
nfs_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct nfsnode *np = VTONFS(vp);
	if (vp->v_type == VDIR)
		return EISDIR;
	if (vp->v_type != VREG)
		return EOPNOTSUPP;
	if (uio->uio_offset < 0)
		return EINVAL;
	if (uio->uio_resid == 0)
		return 0;
	struct vattr va;
	int error = VOP_GETATTR(vp, &va, ap->a_cred);
	if (error != 0)
		return error;
	while (uio->uio_resid > 0 && error == 0) {
		const off_t bytes = MIN((off_t)np->n_size - uio->uio_offset, (off_t)uio->uio_resid);
		if (bytes <= 0)
			break;
		error = ubc_uiomove(&vp->v_uobj, uio, (vsize_t)bytes, ap->a_ioflag & IO_ADV_MASK,
		    UBC_READ | UBC_PARTIALOK | ((vp->v_iflag & VI_TEXT) ? UBC_UNMAP : 0));
	}
	return error;
}

int
nfs_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	if (vp->v_type == VDIR)
		return EISDIR;
	if (vp->v_type != VREG)
		return EOPNOTSUPP;
	if (np->n_flags & NFSN_WRITEERR) {
		np->n_flags &= ~NFSN_WRITEERR;
		return np->n_writeerror;
	}
	if (ap->a_ioflag & IO_APPEND) {
		np->n_attrstamp = 0;
		struct vattr va;
		const int error = VOP_GETATTR(vp, &va, ap->a_cred);
		if (error != 0)
			return error;
		uio->uio_offset = (off_t)np->n_size;
	}
	if (uio->uio_offset < 0)
		return EINVAL;
	if (uio->uio_resid == 0)
		return 0;
	if ((uint64_t)uio->uio_offset + (uint64_t)uio->uio_resid > nmp->nm_maxfsize)
		return EFBIG;
	const off_t ooffset = uio->uio_offset;
	const off_t wsize = nmp->nm_wsize;
	int error = 0;
	np->n_flags |= NFSN_MODIFIED;
	while (uio->uio_resid > 0 && error == 0) {
		nfsstats.biocache_writes++;
		const off_t oldoff = uio->uio_offset;
		// Up to the next write-size boundary, so a chunk is pushed as
		// soon as it is complete.
		off_t len = MIN((off_t)uio->uio_resid, wsize - oldoff % wsize);
		// Whole pages that are all overwritten are not read first.
		bool overwrite = false;
		if ((oldoff & PAGE_MASK) == 0) {
			if ((vp->v_vflag & VV_MAPPED) == 0 && len > PAGE_SIZE) {
				len = trunc_page(len);
				overwrite = true;
			} else if ((len & PAGE_MASK) == 0 && oldoff >= vp->v_size) {
				overwrite = true;
			}
		}
		const off_t end = oldoff + len;
		const uint64_t osize = np->n_size;
		if ((uint64_t)end > np->n_size) {
			np->n_size = (uint64_t)end;
			uvm_vnp_setwritesize(vp, end);
		}
		error = ubc_uiomove(&vp->v_uobj, uio, (vsize_t)len, UVM_ADV_RANDOM,
		    UBC_WRITE | UBC_PARTIALOK | (overwrite ? UBC_FAULTBUSY : 0) |
		    ((vp->v_iflag & VI_TEXT) ? UBC_UNMAP : 0));
		if (error != 0) {
			uvm_vnp_setwritesize(vp, vp->v_size);
			if (overwrite && np->n_size != osize) {
				// The pages made for the copy hold nothing of the file.
				np->n_size = osize;
				mutex_enter(vp->v_interlock);
				(void)VOP_PUTPAGES(vp, round_page(vp->v_size), 0,
				    PGO_SYNCIO | PGO_FREE);
			}
			break;
		}

		if (uio->uio_offset > vp->v_size)
			uvm_vnp_setsize(vp, uio->uio_offset);
		if (oldoff / wsize != uio->uio_offset / wsize) {
			// The chunks behind go out now (unstably, asynchronously).
			mutex_enter(vp->v_interlock);
			error = VOP_PUTPAGES(vp, trunc_page(oldoff & ~(wsize - 1)),
			    round_page((uio->uio_offset + wsize - 1) & ~(wsize - 1)), PGO_CLEANIT);
		}
	}
	if (error != 0 && (uint64_t)uio->uio_offset < np->n_size && uio->uio_offset >= ooffset &&
	    (uint64_t)uio->uio_offset > np->n_attrs->va_size)
		np->n_size = (uint64_t)uio->uio_offset;
	uvm_vnp_setsize(vp, (off_t)np->n_size);
	if (error == 0 && (ap->a_ioflag & (IO_SYNC | IO_DSYNC)) != 0) {
		mutex_enter(vp->v_interlock);
		error = VOP_PUTPAGES(vp, trunc_page(ooffset & ~(wsize - 1)),
		    round_page((uio->uio_offset + wsize - 1) & ~(wsize - 1)),
		    PGO_CLEANIT | PGO_SYNCIO);
	}
	return error;
}

int
nfs_fsync(void *v)
{
	struct vop_fsync_args *ap = (struct vop_fsync_args *)v;
	struct vnode *vp = ap->a_vp;
	if (vp->v_type != VREG)
		return 0;
	return nfs_flush(vp, ap->a_cred, MNT_WAIT, curlwp, 0);
}

int
nfs_bmap(void *v)
{
	struct vop_bmap_args *ap = (struct vop_bmap_args *)v;
	struct vnode *vp = ap->a_vp;
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = vp;
	if (ap->a_bnp != nullptr)
		*ap->a_bnp = ap->a_bn << (vp->v_mount->mnt_fs_bshift - DEV_BSHIFT);
	if (ap->a_runp != nullptr)
		*ap->a_runp = 1024 * 1024;
	return 0;
}

// One READ of up to the mount's read size into buf; *got the bytes,
// *eof the end seen.
int
nfs_readrpc(struct vnode *vp, char *buf, off_t off, int len, kauth_cred_t cred, int *got,
    bool *eof)
{
	struct nfsnode *np = VTONFS(vp);
	const bool v3 = nfs_isv3(vp);
	char *bpos;
	struct mbuf *mreq = nfsm_reqh(np, NFSPROC_READ, 0, &bpos);
	struct mbuf *mb = mreq;
	nfsm_fhtom(&mb, &bpos, np, v3);
	if (v3) {
		uint32_t *tl = (uint32_t *)nfsm_build(&mb, &bpos, 3 * NFSX_UNSIGNED);
		tl[0] = htonl((uint32_t)((uint64_t)off >> 32));
		tl[1] = htonl((uint32_t)off);
		tl[2] = htonl((uint32_t)len);
	} else {
		uint32_t *tl = (uint32_t *)nfsm_build(&mb, &bpos, 3 * NFSX_UNSIGNED);
		tl[0] = htonl((uint32_t)off);
		tl[1] = htonl((uint32_t)len);
		tl[2] = 0;
	}
	struct nfsreply r;
	int error = nfs_call(np, mreq, NFSPROC_READ, cred, &r);
	if (error != 0) {
		if (r.mrep != nullptr) {
			(void)nfs_postop_attr(vp, &r, NFS_DELAYSHRINK);
			m_freem(r.mrep);
		}
		return error;
	}
	*eof = false;
	if (v3) {
		error = nfs_postop_attr(vp, &r, NFS_DELAYSHRINK);
		const uint32_t *tl = error == 0 ? nfs_words(&r, 2) : nullptr;
		if (tl == nullptr)
			error = EBADRPC;
		else
			*eof = tl[1] != 0;
	} else {
		error = nfsm_loadattrcache(&vp, &r.md, &r.dpos, nullptr, NFS_DELAYSHRINK);
	}
	const uint32_t *tl = error == 0 ? nfs_words(&r, 1) : nullptr;
	if (error == 0 && tl == nullptr)
		error = EBADRPC;
	if (error == 0) {
		const int n = (int)ntohl(*tl);
		if (n < 0 || n > len) {
			error = EBADRPC;
		} else {
			struct iovec iov = {buf, (size_t)n};
			struct uio uio;
			memset(&uio, 0, sizeof(uio));
			uio.uio_iov = &iov;
			uio.uio_iovcnt = 1;
			uio.uio_offset = off;
			uio.uio_resid = n;
			uio.uio_rw = UIO_READ;
			uio_setup_sysspace(&uio);
			error = nfsm_mbuftouio(&r.md, &uio, n, &r.dpos);
			*got = n;
			// A short version 2 reply is the end of the file.
			if (!v3 && n < len)
				*eof = true;
		}
	}
	m_freem(r.mrep);
	return error;
}

} // namespace

// The data mbufs of one zero-copy nfs_writerpc still held anywhere
// (requests, retransmitted copies, socket and interface queues), plus the
// writer's own reference.
struct nfs_writerpc_ctx {
	kmutex_t nwc_lock;
	kcondvar_t nwc_cv;
	u_int nwc_refs;
};

// Runs wherever the last holder frees the mbuf.
void
nfs_writerpc_extfree(struct mbuf *m, void *buf, size_t size, void *arg)
{
	struct nfs_writerpc_ctx *ctx = (struct nfs_writerpc_ctx *)arg;
	(void)buf;
	(void)size;
	if (m != nullptr) {
		m->m_type = MT_FREE;
		pool_cache_put(mb_cache, m);
	}
	mutex_enter(&ctx->nwc_lock);
	if (--ctx->nwc_refs == 0)
		cv_broadcast(&ctx->nwc_cv);
	mutex_exit(&ctx->nwc_lock);
}

namespace {

// Attaches [data, data + n) to the request without copying it, read-only,
// and the XDR padding after it.
void
write_data_nocopy(struct mbuf **mb, char **bpos, const char *data, int n,
    struct nfs_writerpc_ctx *ctx)
{
	struct mbuf *m = m_get(M_WAIT, MT_DATA);
	m_extadd(m, const_cast<char *>(data), (size_t)n, nfs_writerpc_extfree, ctx);
	m->m_flags &= ~M_EXT_RW;
	m->m_len = n;
	mutex_enter(&ctx->nwc_lock);
	ctx->nwc_refs++;
	mutex_exit(&ctx->nwc_lock);
	(*mb)->m_next = m;
	*mb = m;
	const int pad = (int)nfsm_rndup((uint32_t)n) - n;
	if (pad > 0) {
		struct mbuf *p = m_get(M_WAIT, MT_DATA);
		memset(mtod(p, char *), 0, (size_t)pad);
		p->m_len = pad;
		m->m_next = p;
		*mb = p;
	}
	*bpos = mtod(*mb, char *) + (*mb)->m_len;
}

// WRITEs of buf (len bytes at off) in pieces of the mount's write size.
// *iomode: in, the stability asked for; out, the lowest one obtained.
// *stale is set when this call saw the server's write verifier change
// first (the caller then forgets the mount's commit state). *written is
// the count accepted, so a failed call can be resumed after it. With
// protected pages (nothing can change them meanwhile) the data go out
// without a copy, and the call returns only once every mbuf holding them
// has been freed.
int
nfs_writerpc(struct vnode *vp, const char *buf, off_t off, int len, int *iomode,
    bool *stale, int *written, bool protect = false)
{
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	const bool v3 = nfs_isv3(vp);
	if ((uint64_t)off + (uint64_t)len > nmp->nm_maxfsize)
		return EFBIG;
	struct nfs_writerpc_ctx ctx;
	if (protect) {
		mutex_init(&ctx.nwc_lock, MUTEX_SPIN, IPL_VM);
		cv_init(&ctx.nwc_cv, "nfsmblk");
		ctx.nwc_refs = 1;
	}
	int committed = NFSV3WRITE_FILESYNC;
	int error = 0;
	int pos = 0;
	while (pos < len && error == 0) {
		int n = MIN(len - pos, nmp->nm_wsize);
		const off_t at = off + pos;
		char *bpos;
		struct mbuf *mreq = nfsm_reqh(np, NFSPROC_WRITE, 0, &bpos);
		struct mbuf *mb = mreq;
		nfsm_fhtom(&mb, &bpos, np, v3);
		if (v3) {
			uint32_t *tl = (uint32_t *)nfsm_build(&mb, &bpos, 5 * NFSX_UNSIGNED);
			tl[0] = htonl((uint32_t)((uint64_t)at >> 32));
			tl[1] = htonl((uint32_t)at);
			tl[2] = htonl((uint32_t)n);
			tl[3] = htonl((uint32_t)*iomode);
			tl[4] = htonl((uint32_t)n);
		} else {
			uint32_t *tl = (uint32_t *)nfsm_build(&mb, &bpos, 4 * NFSX_UNSIGNED);
			tl[0] = htonl((uint32_t)at);
			tl[1] = htonl((uint32_t)at);
			tl[2] = htonl((uint32_t)n);
			tl[3] = htonl((uint32_t)n);
		}
		if (protect) {
			write_data_nocopy(&mb, &bpos, buf + pos, n, &ctx);
		} else {
			struct iovec iov = {const_cast<char *>(buf + pos), (size_t)n};
			struct uio uio;
			memset(&uio, 0, sizeof(uio));
			uio.uio_iov = &iov;
			uio.uio_iovcnt = 1;
			uio.uio_offset = at;
			uio.uio_resid = n;
			uio.uio_rw = UIO_WRITE;
			uio_setup_sysspace(&uio);
			error = nfsm_uiotombuf(&uio, &mb, n, &bpos);
			if (error != 0) {
				m_freem(mreq);
				break;
			}
		}
		struct nfsreply r;
		error = nfs_call(np, mreq, NFSPROC_WRITE, np->n_writecred, &r);
		if (r.mrep == nullptr)
			break;
		bool ownmtime = false;
		bool first = false;
		if (v3) {
			// Pre-operation attributes: size, mtime, ctime.
			struct timespec premtime = {}, prectime = {};
			bool havepre = false;
			int werr = 0;
			const uint32_t *tl = nfs_words(&r, 1);
			if (tl == nullptr)
				werr = EBADRPC;
			else if (*tl != 0) {
				tl = nfs_words(&r, 6);
				if (tl == nullptr)
					werr = EBADRPC;
				else {
					havepre = true;
					premtime.tv_sec = ntohl(tl[2]);
					premtime.tv_nsec = ntohl(tl[3]);
					prectime.tv_sec = ntohl(tl[4]);
					prectime.tv_nsec = ntohl(tl[5]);
				}
			}
			if (werr == 0)
				werr = nfs_postop_attr(vp, &r, NFS_DELAYSHRINK);
			if (werr == 0 && havepre && timespeccmp(&premtime, &np->n_lastmtime) == 0 &&
			    nfs_check_wccdata(np, &prectime, &premtime, error == 0) == 0)
				ownmtime = true;
			if (error == 0 && werr != 0)
				error = werr;
			if (error == 0) {
				tl = nfs_words(&r, 2);
				const uint8_t *verf = tl != nullptr ? (const uint8_t *)nfs_words(&r, 2) : nullptr;
				if (verf == nullptr) {
					error = EBADRPC;
				} else {
					const int cnt = (int)ntohl(tl[0]);
					const int level = (int)ntohl(tl[1]);
					if (cnt <= 0 || cnt > n)
						error = EIO;
					else
						n = cnt;
					if (committed == NFSV3WRITE_FILESYNC)
						committed = level;
					else if (committed == NFSV3WRITE_DATASYNC &&
					    level == NFSV3WRITE_UNSTABLE)
						committed = NFSV3WRITE_UNSTABLE;
					mutex_enter(&nmp->nm_lock);
					if ((nmp->nm_iflag & NFSMNT_VERFKNOWN) == 0) {
						memcpy(nmp->nm_verf, verf, 8);
						nmp->nm_iflag |= NFSMNT_VERFKNOWN;
					} else if ((nmp->nm_iflag & NFSMNT_VERFCHANGED) != 0 ||
					    memcmp(nmp->nm_verf, verf, 8) != 0) {
						memcpy(nmp->nm_verf, verf, 8);
						if ((nmp->nm_iflag & NFSMNT_VERFCHANGED) == 0) {
							nmp->nm_iflag |= NFSMNT_VERFCHANGED;
							first = true;
						}
					}
					mutex_exit(&nmp->nm_lock);
				}
			}
		} else if (error == 0) {
			error = nfsm_loadattrcache(&vp, &r.md, &r.dpos, nullptr, NFS_DELAYSHRINK);
		}
		if (ownmtime)
			np->n_lastmtime = np->n_attrs->va_mtime;
		m_freem(r.mrep);
		if (error != 0)
			break;
		pos += n;
		if (first) {
			*stale = true;
			// What went out unstably before may be lost with the
			// old verifier: all of it again.
			if (committed == NFSV3WRITE_UNSTABLE && pos != n)
				pos = 0;
		}
	}
	if (protect) {
		mutex_enter(&ctx.nwc_lock);
		ctx.nwc_refs--;
		while (ctx.nwc_refs > 0)
			cv_wait(&ctx.nwc_cv, &ctx.nwc_lock);
		mutex_exit(&ctx.nwc_lock);
		cv_destroy(&ctx.nwc_cv);
		mutex_destroy(&ctx.nwc_lock);
	}
	*iomode = committed;
	*written = pos;
	return error;
}

} // namespace

namespace {

// The pages of a write buffer: genfs maps them contiguously.
struct vm_page *
buf_page(struct buf *bp, int i)
{
	return uvm_pageratop((vaddr_t)bp->b_data + ptoa((vaddr_t)i));
}

void
pages_clearflags(struct vnode *vp, struct vm_page **pgs, int npages, uint16_t flags)
{
	mutex_enter(vp->v_interlock);
	for (int i = 0; i < npages; i++)
		pgs[i]->flags &= ~flags;
	mutex_exit(vp->v_interlock);
}

void
record_writeerror(struct nfsnode *np, struct buf *bp, int error)
{
	bp->b_error = error;
	np->n_writeerror = error;
	np->n_flags |= NFSN_WRITEERR;
}

// Pages [pgs, pgs + n) all sent unstably before: a COMMIT unless the
// commit ranges show it is not needed.
int
commit_run(struct vnode *vp, struct buf *bp, off_t off, off_t len, struct vm_page **pgs, int n,
    struct lwp *l)
{
	struct nfsnode *np = VTONFS(vp);
	mutex_enter(&np->n_commitmtx);
	off_t coff = 0, clen = 0;
	const int choice = nfs_commitonly_choice(vp, off, len, &coff, &clen);
	int error = 0;
	if (choice != NFS_COMMIT_NONE) {
		error = nfs_commit(vp, coff, (uint32_t)clen, l);
		if (error == 0 && choice == NFS_COMMIT_PENDING)
			nfs_merge_commit_ranges(vp);
		else if (error == 0)
			nfs_add_committed_range(vp, off, len);
	}
	mutex_exit(&np->n_commitmtx);
	if (error == 0)
		pages_clearflags(vp, pgs, n, PG_NEEDCOMMIT | PG_RDONLY);
	else if (error != NFSERR_STALEWRITEVERF)
		record_writeerror(np, bp, error);
	return error;
}

// WRITEs of pages [pgs, pgs + n) at off; *written the bytes accepted.
int
write_run(struct vnode *vp, struct buf *bp, off_t off, int len, struct vm_page **pgs, int n,
    int iomode, bool *stale, int *written, struct lwp *l)
{
	struct nfsnode *np = VTONFS(vp);
	const bool protect = iomode == NFSV3WRITE_UNSTABLE;
	if (protect) {
		// The data may not change while it is on its way.
		mutex_enter(vp->v_interlock);
		for (int i = 0; i < n; i++) {
			pgs[i]->flags |= PG_NEEDCOMMIT | PG_RDONLY;
			pmap_page_protect(pgs[i], VM_PROT_READ);
		}
		mutex_exit(vp->v_interlock);
	}
	nfsstats.write_bios++;
	const off_t base = (off_t)bp->b_blkno << DEV_BSHIFT;
	int error = nfs_writerpc(vp, (const char *)bp->b_data + (off - base), off, len, &iomode,
	    stale, written, protect);
	if (error == 0 && iomode == NFSV3WRITE_UNSTABLE) {
		mutex_enter(&np->n_commitmtx);
		// Bytes the server holds only in memory now: not committed.
		nfs_del_committed_range(vp, off, len);
		nfs_add_tobecommitted_range(vp, off, len);
		bool committed = false;
		if (np->n_tocommithi - np->n_tocommitlo > (uint64_t)nfs_commitsize) {
			const off_t coff = (off_t)np->n_tocommitlo;
			const off_t clen = nfs_commitsize / 2;
			const int cerr = nfs_commit(vp, coff, (uint32_t)clen, l);
			if (cerr == 0) {
				nfs_add_committed_range(vp, coff, clen);
				nfs_del_tobecommitted_range(vp, coff, clen);
				committed = coff <= off && off + len <= coff + clen;
			} else if (cerr == NFSERR_STALEWRITEVERF) {
				*stale = true;
			} else {
				// Kept for a later commit, and reported.
				record_writeerror(np, bp, cerr);
				error = cerr;
			}
		}
		mutex_exit(&np->n_commitmtx);
		if (committed) {
			pages_clearflags(vp, pgs, n, PG_NEEDCOMMIT | PG_RDONLY);
		} else {
			// Back for their COMMIT at the next clean.
			mutex_enter(vp->v_interlock);
			for (int i = 0; i < n; i++)
				pgs[i]->flags &= ~PG_CLEAN;
			mutex_exit(vp->v_interlock);
		}
	} else if (error == 0) {
		mutex_enter(&np->n_commitmtx);
		nfs_del_committed_range(vp, off, len);
		mutex_exit(&np->n_commitmtx);
		pages_clearflags(vp, pgs, n, PG_NEEDCOMMIT | PG_RDONLY);
	} else {
		if (protect)
			pages_clearflags(vp, pgs, n, PG_NEEDCOMMIT | PG_RDONLY);
		record_writeerror(np, bp, error);
	}
	return error;
}

// The write half of nfs_doio: pages written unstably when the buffer is
// asynchronous on a version-3 mount and committed later; pages sent
// unstably before need only a COMMIT. A cluster that mixes both is taken
// in runs, so that pages already with the server are not sent again.
int
nfs_doio_write(struct buf *bp, struct vnode *vp, off_t off, struct lwp *l)
{
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	const int len = bp->b_bcount;
	const int npages = (int)(round_page((vaddr_t)len) >> PAGE_SHIFT);
	const bool async = (bp->b_flags & B_ASYNC) != 0;
	struct vm_page *spgs[7];
	struct vm_page **pgs = spgs;
	if (npages > 7) {
		pgs = (struct vm_page **)kmem_alloc(sizeof(*pgs) * (size_t)npages, KM_NOSLEEP);
		if (pgs == nullptr) {
			bp->b_error = ENOMEM;
			return ENOMEM;
		}
	}
	for (int i = 0; i < npages; i++)
		pgs[i] = buf_page(bp, i);
	int error = 0;
	bp->b_resid = 0;
again:
	int iomode = async && nfs_isv3(vp) ? NFSV3WRITE_UNSTABLE : NFSV3WRITE_FILESYNC;
	bool stale = false;
	rw_enter(&nmp->nm_verflock, RW_READER);
	bool commitonly = true, freeing = false;
	mutex_enter(vp->v_interlock);
	for (int i = 0; i < npages; i++) {
		struct vm_page *pg = pgs[i];
		if (pg->uobject == &vp->v_uobj && (off_t)pg->offset == off + ((off_t)i << PAGE_SHIFT)) {
			if ((pg->flags & (PG_RELEASED | PG_PAGEOUT)) != 0) {
				iomode = NFSV3WRITE_FILESYNC;
				freeing = true;
			}
			if ((pg->flags & PG_NEEDCOMMIT) == 0)
				commitonly = false;
		} else {
			iomode = NFSV3WRITE_FILESYNC;
			commitonly = false;
		}
	}
	mutex_exit(vp->v_interlock);
	for (int i = 0; i < npages && error == 0;) {
		// A run of pages of one kind: all sent before (when the whole
		// buffer is, or when it is not, only pages of this vnode) or not.
		auto sent = [&](int k) {
			return commitonly || ((pgs[k]->flags & PG_NEEDCOMMIT) != 0 &&
			    pgs[k]->uobject == &vp->v_uobj &&
			    (off_t)pgs[k]->offset == off + ((off_t)k << PAGE_SHIFT));
		};
		const bool need = sent(i);
		int j = i + 1;
		while (j < npages && sent(j) == need)
			j++;
		const off_t roff = off + ((off_t)i << PAGE_SHIFT);
		const int rlen = (int)MIN((off_t)len - ((off_t)i << PAGE_SHIFT),
		    (off_t)(j - i) << PAGE_SHIFT);
		if (need && !commitonly && async && !freeing) {
			// Their COMMIT comes with a later clean.
			mutex_enter(vp->v_interlock);
			for (int k = i; k < j; k++)
				pgs[k]->flags &= ~PG_CLEAN;
			mutex_exit(vp->v_interlock);
		} else if (need) {
			error = commit_run(vp, bp, roff, rlen, pgs + i, j - i, l);
		} else {
			int written = 0;
			error = write_run(vp, bp, roff, rlen, pgs + i, j - i, iomode, &stale, &written, l);
			if (error != 0)
				bp->b_resid = len - (int)(roff - off) - written;
		}
		i = j;
	}
	rw_exit(&nmp->nm_verflock);
	if (error == NFSERR_STALEWRITEVERF || stale) {
		nfs_clearcommit(vp->v_mount);
		if (error == NFSERR_STALEWRITEVERF) {
			// The pages go out again with real WRITEs.
			error = 0;
			goto again;
		}
	}
	if (pgs != spgs)
		kmem_free(pgs, sizeof(*pgs) * (size_t)npages);
	return error;
}

} // namespace

// Performs a buffer's transfer now and completes it.
int
nfs_doio(struct buf *bp)
{
	struct vnode *vp = bp->b_vp;
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	const off_t base = (off_t)bp->b_blkno << DEV_BSHIFT;
	char *data = (char *)bp->b_data;
	const int total = bp->b_bcount;
	int error = 0;
	if ((bp->b_flags & B_READ) && vp->v_type == VDIR) {
		// One directory block from its starting cookie; a server without
		// READDIRPLUS is asked READDIR from then on.
		struct iovec iov = {data, (size_t)total};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = bp->b_dcookie;
		uio.uio_resid = total;
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		nfsstats.readdir_bios++;
		// A read-ahead block is filled by an I/O thread that does not hold
		// the directory's lock; the end it finds waits in the block for
		// the next reader.
		const bool ahead = (bp->b_flags & B_ASYNC) != 0;
		bool eof = false;
		bp->b_private = nullptr;
		error = ENOTSUP;
		if (nmp->nm_flag & NFSMNT_RDIRPLUS) {
			error = nfs_readdir_fill(vp, &uio, kauth_cred_get(), true, ahead, &eof);
			if (error == ENOTSUP)
				nmp->nm_flag &= ~NFSMNT_RDIRPLUS;
		}
		if (error == ENOTSUP)
			error = nfs_readdir_fill(vp, &uio, kauth_cred_get(), false, ahead, &eof);
		if (error == 0) {
			bp->b_dcookie = uio.uio_offset;
			if (ahead && eof)
				bp->b_private = &nfs_dirblock_eof;
		}
		bp->b_error = error;
		bp->b_resid = error != 0 ? total : (int)uio.uio_resid;
	} else if ((bp->b_flags & B_READ) && vp->v_type == VLNK) {
		struct iovec iov = {data, (size_t)total};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = total;
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		nfsstats.readlink_bios++;
		error = nfs_readlinkrpc(vp, &uio, np->n_readcred);
		bp->b_error = error;
		bp->b_resid = error != 0 ? total : (int)uio.uio_resid;
	} else if (bp->b_flags & B_READ) {
		int pos = 0;
		nfsstats.read_bios++;
		while (pos < total && error == 0) {
			int got = 0;
			bool eof = false;
			error = nfs_readrpc(vp, data + pos, base + pos, MIN(nmp->nm_rsize, total - pos),
			    np->n_readcred, &got, &eof);
			pos += got;
			if (error == 0 && (eof || got == 0)) {
				// Past the server's end: zeros.
				memset(data + pos, 0, (size_t)(total - pos));
				pos = total;
			}
		}
		bp->b_error = error;
		bp->b_resid = error != 0 ? total - pos : 0;
	} else {
		error = nfs_doio_write(bp, vp, base, curlwp);
	}
	biodone(bp);
	return error;
}

namespace {

// A write fault takes its pages out of both commit ranges: what is in
// them now is not what the server holds.
int
nfs_getpages(void *v)
{
	struct vop_getpages_args *ap = (struct vop_getpages_args *)v;
	struct vnode *vp = ap->a_vp;
	struct nfsnode *np = VTONFS(vp);
	const bool locked = (ap->a_flags & PGO_LOCKED) != 0;
	const bool write = (ap->a_access_type & VM_PROT_WRITE) != 0;
	// Commit ranges exist for regular files only.
	const bool v3 = nfs_isv3(vp) && vp->v_type == VREG;
	struct vm_page *small[8];
	struct vm_page **saved = nullptr;
	const int want = *ap->a_count;
	if (locked && write && v3 && ap->a_m != nullptr) {
		saved = small;
		if (want > 8) {
			saved = (struct vm_page **)kmem_alloc(sizeof(*saved) * (size_t)want,
			    KM_NOSLEEP);
			if (saved == nullptr)
				return ENOMEM;
		}
		memcpy(saved, ap->a_m, sizeof(*saved) * (size_t)want);
	}
	int error = genfs_getpages(v);
	if (error != 0 || !write || ap->a_m == nullptr)
		goto out;
	if (v3) {
		if (!locked)
			mutex_enter(&np->n_commitmtx);
		else if (!mutex_tryenter(&np->n_commitmtx)) {
			mutex_enter(&uvm_pageqlock);
			uvm_page_unbusy(ap->a_m, *ap->a_count);
			mutex_exit(&uvm_pageqlock);
			*ap->a_count = 0;
			memcpy(ap->a_m, saved, sizeof(*saved) * (size_t)want);
			error = EBUSY;
			goto out;
		}
		const off_t len = ptoa((off_t)*ap->a_count);
		nfs_del_committed_range(vp, ap->a_offset, len);
		nfs_del_tobecommitted_range(vp, ap->a_offset, len);
	}
	np->n_flags |= NFSN_MODIFIED;
	if (!locked)
		mutex_enter(vp->v_interlock);
	for (int i = 0; i < *ap->a_count; i++)
		if (ap->a_m[i] != nullptr && ap->a_m[i] != PGO_DONTCARE)
			ap->a_m[i]->flags &= ~(PG_NEEDCOMMIT | PG_RDONLY);
	if (!locked)
		mutex_exit(vp->v_interlock);
	if (v3)
		mutex_exit(&np->n_commitmtx);
out:
	if (saved != nullptr && saved != small)
		kmem_free(saved, sizeof(*saved) * (size_t)want);
	return error;
}

int
nfs_strategy(void *v)
{
	struct vop_strategy_args *ap = (struct vop_strategy_args *)v;
	struct buf *bp = ap->a_bp;
	if ((bp->b_flags & (B_PHYS | B_ASYNC)) == (B_PHYS | B_ASYNC))
		panic("nfs physio/async");
	if (bp->b_vp == nullptr)
		bp->b_vp = ap->a_vp;
	if ((bp->b_flags & B_ASYNC) != 0 && nfs_asyncio(bp) == 0)
		return 0;
	(void)nfs_doio(bp);
	return 0;
}

} // namespace

namespace {

// The last 16 bytes of a record: the translated cookie, then the offset
// after the entry.
void
stash_cookie(void *dp, off_t off)
{
	const struct dirent *d = (const struct dirent *)dp;
	memcpy((char *)dp + d->d_reclen - sizeof(off_t), &off, sizeof(off));
}

void
stash_cookie32(void *dp, uint32_t c)
{
	const struct dirent *d = (const struct dirent *)dp;
	memcpy((char *)dp + d->d_reclen - sizeof(off_t) - sizeof(c), &c, sizeof(c));
}

// The entry type of a version-3 file type.
uint8_t
nfs_dirent_type(uint32_t ftype)
{
	static const uint8_t types[] = {DT_UNKNOWN, DT_REG, DT_DIR, DT_BLK, DT_CHR, DT_LNK,
	    DT_SOCK, DT_FIFO};
	return ftype < sizeof(types) ? types[ftype] : (uint8_t)DT_UNKNOWN;
}

// A version-3 cookie is its 8 bytes as they stand, first four in the
// offset's high word; some servers want the words the other way round.
off_t
cookie_from_wire(struct vnode *vp, const uint32_t *tl)
{
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	if (!nfs_isv3(vp))
		return (off_t)ntohl(tl[0]);
	uint32_t w[2];
	memcpy(w, tl, sizeof(w));
	if (nmp->nm_iflag & NFSMNT_COOKIESWAP)
		return (off_t)((uint64_t)w[1] << 32 | w[0]);
	return (off_t)((uint64_t)w[0] << 32 | w[1]);
}

void
cookie_to_wire(struct vnode *vp, uint32_t *tl, off_t off)
{
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	uint32_t w[2] = {(uint32_t)((uint64_t)off >> 32), (uint32_t)off};
	if (nmp->nm_iflag & NFSMNT_COOKIESWAP) {
		const uint32_t t = w[0];
		w[0] = w[1];
		w[1] = t;
	}
	memcpy(tl, w, sizeof(w));
}

// A counted name's bytes copied out of the reply wherever its mbufs cut
// it (dst null: skipped), then its padding.
int
copy_name(struct nfsreply *r, char *dst, uint32_t len)
{
	uint32_t done = 0;
	while (done < len) {
		int left = (int)(mtod(r->md, char *) + r->md->m_len - r->dpos);
		if (left <= 0) {
			if (r->md->m_next == nullptr)
				return EBADRPC;
			r->md = r->md->m_next;
			r->dpos = mtod(r->md, char *);
			continue;
		}
		const uint32_t n = MIN((uint32_t)left, len - done);
		if (dst != nullptr)
			memcpy(dst + done, r->dpos, n);
		r->dpos += n;
		done += n;
	}
	const int pad = (int)(nfsm_rndup(len) - len);
	if (pad == 0)
		return 0;
	return nfs_adv(&r->md, &r->dpos, pad, (int)(mtod(r->md, char *) + r->md->m_len - r->dpos));
}

// The rest of the current fragment is padding of the last record, whose
// cookie moves to its new end.
void
close_fragment(struct nfs_dirfill *f)
{
	const int left = NFSDIR_FRAGSIZE - (f->pos & (NFSDIR_FRAGSIZE - 1));
	if (left == NFSDIR_FRAGSIZE || f->last < 0)
		return;
	memset(f->base + f->pos, 0, (size_t)left);
	struct dirent *dp = (struct dirent *)(f->base + f->last);
	dp->d_reclen = (uint16_t)(dp->d_reclen + left);
	stash_cookie(dp, f->off);
	f->pos += left;
}

// What follows a READDIRPLUS entry's cookie: its attributes go into the
// node when it can be had without waiting, and with the handle give the
// entry its type and a name-cache entry.
int
readdirplus_extras(struct vnode *vp, struct nfsreply *r, struct dirent *dp, const char *name,
    int namlen, bool unlocked)
{
	const uint32_t *tl = nfs_words(r, 1);
	if (tl == nullptr)
		return EBADRPC;
	const bool hasattr = *tl != 0;
	uint32_t fattr[NFSX_V3FATTR / NFSX_UNSIGNED];
	if (hasattr) {
		tl = nfs_words(r, NFSX_V3FATTR / NFSX_UNSIGNED);
		if (tl == nullptr)
			return EBADRPC;
		memcpy(fattr, tl, sizeof(fattr));
		if (dp != nullptr)
			dp->d_type = nfs_dirent_type(ntohl(fattr[0]));
	}
	tl = nfs_words(r, 1);
	if (tl == nullptr)
		return EBADRPC;
	if (*tl == 0)
		return 0;
	tl = nfs_words(r, 1);
	if (tl == nullptr)
		return EBADRPC;
	const uint32_t fhlen = ntohl(*tl);
	if (hasattr && (fhlen == 0 || fhlen > NFSX_V3FHMAX))
		return EBADRPC;
	if (fhlen > NFS_MAXPACKET)
		return EBADRPC;
	const uint8_t *fh = (const uint8_t *)nfsm_dissect(&r->md, &r->dpos,
	    (int)nfsm_rndup(fhlen));
	if (fh == nullptr)
		return EBADRPC;
	if (!hasattr)
		return 0;
	struct nfsnode *dnp = VTONFS(vp);
	struct vnode *nvp;
	const bool self = (int)fhlen == dnp->n_handlelen && memcmp(fh, dnp->n_handle, fhlen) == 0;
	// Without the directory's lock neither it nor its names are touched;
	// a child is loaded only when its own lock can be had at once.
	if (unlocked && self)
		return 0;
	if (self) {
		vref(vp);
		nvp = vp;
	} else {
		uint8_t fhcopy[NFSX_V3FHMAX];
		memcpy(fhcopy, fh, fhlen);
		struct nfsnode *np;
		if (nfs_nget1(vp->v_mount, fhcopy, (int)fhlen, &np, LK_NOWAIT) != 0)
			return 0;
		nvp = NFSTOV(np);
	}
	struct vnode *lvp = nvp;
	const int error = nfs_loadattrcache(&lvp, fattr, nullptr, 0);
	const bool dot = namlen <= 2 && name[0] == '.' && (namlen == 1 || name[1] == '.');
	if (error == 0 && dp != nullptr && !unlocked) {
		if (namlen <= 31 && !dot && nvp != vp) {
			struct componentname cn;
			memset(&cn, 0, sizeof(cn));
			cn.cn_nameiop = LOOKUP;
			cn.cn_flags = MAKEENTRY;
			cn.cn_nameptr = dp->d_name;
			cn.cn_namelen = (size_t)namlen;
			const char *ep = dp->d_name + namlen;
			cn.cn_hash = namei_hash(dp->d_name, &ep);
			nfs_cache_enter(vp, nvp, &cn);
		}
	}
	if (nvp == vp)
		vrele(nvp);
	else
		vput(nvp);
	return 0;
}

// One READDIR or READDIRPLUS call from f->off.
int
readdir_call(struct vnode *vp, struct nfs_dirfill *f, kauth_cred_t cred, bool plus,
    bool *more, bool unlocked)
{
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	const bool v3 = nfs_isv3(vp);
	const int proc = plus ? NFSPROC_READDIRPLUS : NFSPROC_READDIR;
	char *bpos;
	struct mbuf *mreq = nfsm_reqh(np, proc, 0, &bpos);
	struct mbuf *mb = mreq;
	nfsm_fhtom(&mb, &bpos, np, v3);
	if (v3) {
		uint32_t *tl = (uint32_t *)nfsm_build(&mb, &bpos, (plus ? 6 : 5) * NFSX_UNSIGNED);
		cookie_to_wire(vp, tl, f->off);
		mutex_enter(vp->v_interlock);
		memcpy(&tl[2], np->n_dirverf, 8);
		mutex_exit(vp->v_interlock);
		tl[4] = htonl((uint32_t)nmp->nm_readdirsize);
		if (plus)
			tl[5] = htonl((uint32_t)nmp->nm_rsize);
	} else {
		uint32_t *tl = (uint32_t *)nfsm_build(&mb, &bpos, 2 * NFSX_UNSIGNED);
		tl[0] = htonl((uint32_t)f->off);
		tl[1] = htonl((uint32_t)nmp->nm_readdirsize);
	}
	struct nfsreply r;
	int error = nfs_call(np, mreq, proc, cred, &r);
	if (error != 0) {
		if (r.mrep != nullptr) {
			(void)nfs_postop_attr(unlocked ? nullptr : vp, &r, 0);
			m_freem(r.mrep);
		}
		return error;
	}
	error = nfs_readdir_reply(vp, f, &r.md, &r.dpos, plus, more, unlocked);
	m_freem(r.mrep);
	return error;
}

// Fills one block from f->off on; the block counts as full once less
// than half a READDIR's worth of room is left.
} // namespace

int
nfs_readdir_fill(struct vnode *vp, struct uio *uio, kauth_cred_t cred, bool plus,
    bool unlocked, bool *eofp)
{
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	KASSERT(uio->uio_iovcnt == 1 && uio->uio_iov->iov_len >= (size_t)NFSDIR_BLOCKSIZE);
	struct nfs_dirfill f;
	f.base = (char *)uio->uio_iov->iov_base;
	f.size = NFSDIR_BLOCKSIZE;
	f.pos = 0;
	f.last = -1;
	f.full = false;
	f.off = uio->uio_offset;
	bool more = true;
	int error = 0;
	for (bool first = true; more && !f.full; first = false) {
		if (!first && f.size - f.pos < nmp->nm_readdirsize / 2) {
			f.full = true;
			break;
		}
		error = readdir_call(vp, &f, cred, plus, &more, unlocked);
		if (error != 0)
			return error;
	}
	nfs_dirfill_close(&f);
	if (eofp != nullptr)
		*eofp = !f.full;
	if (!f.full && !unlocked) {
		np->n_direof = (uint64_t)f.off;
		np->n_flags |= NFSN_EOFVALID;
	}
	uio->uio_offset = f.off;
	uio->uio_resid -= f.pos;
	uio->uio_iov->iov_base = f.base + f.pos;
	uio->uio_iov->iov_len -= (size_t)f.pos;
	return 0;
}

char nfs_dirblock_eof;

off_t
nfs_dirent_cookie(const void *dp)
{
	off_t off;
	memcpy(&off, (const char *)dp + ((const struct dirent *)dp)->d_reclen - sizeof(off),
	    sizeof(off));
	return off;
}

uint32_t
nfs_dirent_cookie32(const void *dp)
{
	uint32_t c;
	memcpy(&c, (const char *)dp + ((const struct dirent *)dp)->d_reclen - sizeof(off_t) -
	    sizeof(c), sizeof(c));
	return c;
}

void
nfs_dirfill_close(struct nfs_dirfill *f)
{
	close_fragment(f);
}

int
nfs_readdir_reply(struct vnode *vp, struct nfs_dirfill *f, struct mbuf **mdp, char **dposp,
    bool plus, bool *more, bool unlocked)
{
	struct nfsnode *np = VTONFS(vp);
	const bool v3 = nfs_isv3(vp);
	struct nfsreply r = {nullptr, *mdp, *dposp};
	int error = 0;
	*more = false;
	if (v3) {
		// Without the directory's lock its own attributes are not loaded.
		error = nfs_postop_attr(unlocked ? nullptr : vp, &r, 0);
		const uint32_t *tl = error == 0 ? nfs_words(&r, 2) : nullptr;
		if (tl == nullptr)
			return error != 0 ? error : EBADRPC;
		mutex_enter(vp->v_interlock);
		memcpy(np->n_dirverf, tl, 8);
		mutex_exit(vp->v_interlock);
	}
	const uint32_t *tl = nfs_words(&r, 1);
	if (tl == nullptr)
		return EBADRPC;
	bool entry = *tl != 0;
	while (entry) {
		tl = nfs_words(&r, v3 ? 3 : 2);
		if (tl == nullptr)
			return EBADRPC;
		const uint64_t fileid = v3 ? ((uint64_t)ntohl(tl[0]) << 32 | ntohl(tl[1])) :
		    ntohl(tl[0]);
		const uint32_t namlen = ntohl(tl[v3 ? 2 : 1]);
		if (namlen == 0 || namlen > NFS_MAXNAMLEN)
			return EBADRPC;
		const int reclen = NFS_DIRENTSIZ((int)namlen);
		if (!f->full) {
			const int fragoff = f->pos & (NFSDIR_FRAGSIZE - 1);
			if (fragoff != 0 && fragoff + reclen > NFSDIR_FRAGSIZE)
				close_fragment(f);
			if (f->pos + reclen > f->size)
				f->full = true;
		}
		struct dirent *dp = nullptr;
		if (!f->full) {
			dp = (struct dirent *)(f->base + f->pos);
			memset(dp, 0, (size_t)reclen);
			dp->d_fileno = fileid;
			dp->d_reclen = (uint16_t)reclen;
			dp->d_namlen = (uint16_t)namlen;
			dp->d_type = DT_UNKNOWN;
		}
		if (copy_name(&r, dp != nullptr ? dp->d_name : nullptr, namlen) != 0)
			return EBADRPC;
		tl = nfs_words(&r, v3 ? 2 : 1);
		if (tl == nullptr)
			return EBADRPC;
		if (dp != nullptr) {
			f->off = cookie_from_wire(vp, tl);
			stash_cookie(dp, f->off);
			f->last = f->pos;
			f->pos += reclen;
		}
		if (plus && (error = readdirplus_extras(vp, &r, dp, dp != nullptr ? dp->d_name :
		    "x", (int)namlen, unlocked)) != 0)
			return error;
		tl = nfs_words(&r, 1);
		if (tl == nullptr)
			return EBADRPC;
		entry = *tl != 0;
	}
	tl = nfs_words(&r, 1);
	if (tl == nullptr)
		return EBADRPC;
	// A reply that leaves the block empty ends the reading.
	*more = *tl == 0 && f->pos > 0;
	*mdp = r.md;
	*dposp = r.dpos;
	return 0;
}

int
nfs_readdirrpc(struct vnode *vp, struct uio *uio, kauth_cred_t cred)
{
	return nfs_readdir_fill(vp, uio, cred, false, false, nullptr);
}

int
nfs_readdirplusrpc(struct vnode *vp, struct uio *uio, kauth_cred_t cred)
{
	return nfs_readdir_fill(vp, uio, cred, true, false, nullptr);
}

int
nfs_readlinkrpc(struct vnode *vp, struct uio *uio, kauth_cred_t cred)
{
	struct nfsnode *np = VTONFS(vp);
	const bool v3 = nfs_isv3(vp);
	char *bpos;
	struct mbuf *mreq = nfsm_reqh(np, NFSPROC_READLINK, 0, &bpos);
	struct mbuf *mb = mreq;
	nfsm_fhtom(&mb, &bpos, np, v3);
	struct nfsreply r;
	int error = nfs_call(np, mreq, NFSPROC_READLINK, cred, &r);
	if (r.mrep == nullptr)
		return error;
	if (v3) {
		const int aerr = nfs_postop_attr(vp, &r, 0);
		if (error == 0)
			error = aerr;
	}
	if (error == 0) {
		const uint32_t *tl = nfs_words(&r, 1);
		if (tl == nullptr)
			error = EBADRPC;
		else {
			const uint32_t len = ntohl(*tl);
			if (len > MAXPATHLEN)
				error = v3 ? ENAMETOOLONG : EBADRPC;
			else
				error = nfsm_mbuftouio(&r.md, uio, (int)len, &r.dpos);
		}
	}
	m_freem(r.mrep);
	return error;
}

namespace {

int
nfs_readlink(void *v)
{
	struct vop_readlink_args *ap = (struct vop_readlink_args *)v;
	struct vnode *vp = ap->a_vp;
	if (vp->v_type != VLNK)
		return EPERM;
	// The link is read with the credential of its last reader.
	struct nfsnode *np = VTONFS(vp);
	kauth_cred_hold(ap->a_cred);
	if (np->n_readcred != nullptr)
		kauth_cred_free(np->n_readcred);
	np->n_readcred = ap->a_cred;
	struct uio *uio = ap->a_uio;
	if (uio->uio_resid == 0)
		return 0;
	// The root's link is not kept: a mount over it would hide the node.
	if (vp->v_vflag & VV_ROOT)
		return nfs_readlinkrpc(vp, uio, np->n_readcred);
	// A link's target never changes under its handle, so its block is
	// kept for the node's life.
	nfsstats.biocache_readlinks++;
	struct buf *bp = getblk(vp, 0, NFSLINK_BUFSIZE, 0, 0);
	if (bp == nullptr)
		return EINTR;
	if (!(bp->b_oflags & BO_DONE)) {
		bp->b_flags |= B_READ;
		(void)nfs_doio(bp);
		const int error = biowait(bp);
		if (error != 0) {
			brelse(bp, BC_INVAL);
			return error;
		}
	}
	const size_t len = (size_t)(bp->b_bcount - bp->b_resid);
	const int error = uiomove(bp->b_data, MIN((size_t)uio->uio_resid, len), uio);
	brelse(bp, 0);
	return error;
}

// A directory changed on the server since its blocks were read: they
// and the cookies into them go.
int
nfs_dirstale(struct vnode *vp, kauth_cred_t cred)
{
	struct nfsnode *np = VTONFS(vp);
	struct vattr va;
	int error = VOP_GETATTR(vp, &va, cred);
	if (error != 0)
		return error;
	if (timespeccmp(&va.va_mtime, &np->n_lastmtime) != 0) {
		nfs_invaldircache(vp, 0);
		error = vinvalbuf(vp, 0, cred, curlwp, true, 0);
		np->n_lastmtime = va.va_mtime;
	}
	return error;
}

// The next block is asked of an I/O thread while the reader copies this one.
void
nfs_dirreadahead(struct vnode *vp, off_t cookie)
{
	struct buf *rabp = getblk(vp, (daddr_t)cookie, NFSDIR_BLOCKSIZE, 0, 0);
	if (rabp == nullptr)
		return;
	if (rabp->b_oflags & (BO_DONE | BO_DELWRI)) {
		brelse(rabp, 0);
		return;
	}
	rabp->b_flags |= B_READ | B_ASYNC;
	rabp->b_dcookie = cookie;
	if (nfs_asyncio(rabp) != 0) {
		rabp->b_flags &= ~B_ASYNC;
		brelse(rabp, BC_INVAL);
	}
}

// A directory read through its blocks: the cookie cache finds the block
// and the record for the offset; records are copied whole, and every
// record handed out can be read on from.
int
nfs_dirbioread(struct vnode *vp, struct uio *uio, kauth_cred_t cred, int cflag)
{
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	const bool xlate = (nmp->nm_flag & NFSMNT_XLATECOOKIE) != 0;
	int error = nfs_dirstale(vp, cred);
	if (error != 0)
		return error;
again:
	nfsstats.biocache_readdirs++;
	struct nfsdircache *ndp = nfs_searchdircache(vp, uio->uio_offset, xlate, nullptr);
	if (ndp == nullptr) {
		if (xlate)
			return EINVAL;
		ndp = nfs_enterdircache(vp, uio->uio_offset, uio->uio_offset, 0);
	}
	if ((np->n_flags & NFSN_EOFVALID) && (uint64_t)ndp->dc_offset == np->n_direof) {
		nfs_putdircache(np, ndp);
		nfsstats.direofcache_hits++;
		return 0;
	}
	struct buf *bp = getblk(vp, (daddr_t)ndp->dc_blkcookie, NFSDIR_BLOCKSIZE, 0, 0);
	if (bp == nullptr) {
		nfs_putdircache(np, ndp);
		return EINTR;
	}
	if (!(bp->b_oflags & BO_DONE)) {
		bp->b_flags |= B_READ;
		bp->b_dcookie = ndp->dc_blkcookie;
		(void)nfs_doio(bp);
		error = biowait(bp);
		if (error != 0) {
			nfs_putdircache(np, ndp);
			brelse(bp, BC_INVAL);
			if (error == EINVAL || error == NFSERR_BAD_COOKIE) {
				nfs_invaldircache(vp, 0);
				(void)vinvalbuf(vp, 0, cred, curlwp, true, 0);
				error = EINVAL;
			}
			return error;
		}
	}
	if (bp->b_private == &nfs_dirblock_eof) {
		// Read ahead to the end: the end is known from now on.
		bp->b_private = nullptr;
		np->n_direof = (uint64_t)bp->b_dcookie;
		np->n_flags |= NFSN_EOFVALID;
	}
	char *base = (char *)bp->b_data;
	char *edp = base + (bp->b_bcount - bp->b_resid);
	if (edp == base) {
		nfs_putdircache(np, ndp);
		brelse(bp, BC_NOCACHE);
		return 0;
	}
	// Walk to the entry's record; a cache that disagrees with the block
	// is thrown away with the blocks.
	struct dirent *dp = (struct dirent *)base, *pdp = nullptr;
	bool stale = false;
	for (int i = 0; i < ndp->dc_entnum; i++) {
		if ((char *)dp >= edp || dp->d_reclen == 0) {
			stale = true;
			break;
		}
		pdp = dp;
		dp = (struct dirent *)((char *)dp + dp->d_reclen);
	}
	if (!stale && ((char *)dp >= edp || dp->d_reclen == 0 || (char *)dp + dp->d_reclen > edp ||
	    (pdp != nullptr && nfs_dirent_cookie(pdp) != ndp->dc_offset)))
		stale = true;
	if (stale) {
		nfs_putdircache(np, ndp);
		brelse(bp, 0);
		nfs_invaldircache(vp, 0);
		(void)vinvalbuf(vp, 0, cred, curlwp, false, 0);
		goto again;
	}
	// Whole records within the request, each one's cookie entered when
	// asked for; under translation the records carry their 32-bit cookie.
	const off_t blkcookie = ndp->dc_blkcookie;
	const char *limit = (char *)dp + MIN((off_t)uio->uio_resid, (off_t)(edp - (char *)dp));
	struct dirent *last = nullptr, *cur = dp;
	int k = ndp->dc_entnum;
	nfs_putdircache(np, ndp);
	while ((char *)cur < edp && cur->d_reclen != 0 && (char *)cur + cur->d_reclen <= limit) {
		struct dirent *next = (struct dirent *)((char *)cur + cur->d_reclen);
		k++;
		if ((cflag & NFSREAD_KEEPCOOKIES) && (char *)next < edp && next->d_reclen != 0 &&
		    (char *)next + next->d_reclen <= limit) {
			struct nfsdircache *e = nfs_enterdircache(vp, nfs_dirent_cookie(cur), blkcookie,
			    k);
			if (xlate)
				stash_cookie32(cur, e->dc_xlatecookie);
			nfs_putdircache(np, e);
		}
		last = cur;
		cur = next;
	}
	off_t newoff = bp->b_dcookie;
	if (last != nullptr && (char *)cur < edp) {
		struct nfsdircache *e = nfs_enterdircache(vp, nfs_dirent_cookie(last), blkcookie, k);
		newoff = e->dc_offset;
		if (xlate) {
			stash_cookie32(last, e->dc_xlatecookie);
			newoff = e->dc_xlatecookie;
		}
		nfs_putdircache(np, e);
	}
	struct nfsdircache *nndp = nfs_enterdircache(vp, bp->b_dcookie, bp->b_dcookie, 0);
	if (xlate && last != nullptr && (char *)cur >= edp) {
		stash_cookie32(last, nndp->dc_xlatecookie);
		newoff = nndp->dc_xlatecookie;
	}
	const off_t nextcookie = nndp->dc_offset;
	nfs_putdircache(np, nndp);
	// Not with READDIRPLUS: a block filled without the directory's lock
	// may not enter its names, and an "ls -l" would look every one up.
	if (nfs_numasync > 0 && nmp->nm_dirreadahead > 0 && !(np->n_flags & NFSN_EOFVALID) &&
	    !(nmp->nm_flag & NFSMNT_RDIRPLUS))
		nfs_dirreadahead(vp, nextcookie);
	const size_t n = (size_t)((char *)cur - (char *)dp);
	error = n > 0 ? uiomove(dp, n, uio) : 0;
	if (error == 0)
		uio->uio_offset = newoff;
	brelse(bp, 0);
	return error;
}

// Directory offsets are cookies the cache maps to blocks; only whole
// 512-byte fragments are asked for, and each record handed out with a
// cookie can be read on from.
int
nfs_readdir(void *v)
{
	struct vop_readdir_args *ap = (struct vop_readdir_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	if (vp->v_type != VDIR)
		return EPERM;
	if (ap->a_ncookies != nullptr) {
		*ap->a_ncookies = 0;
		*ap->a_cookies = nullptr;
	}
	const size_t lost = uio->uio_resid & (NFSDIR_FRAGSIZE - 1);
	const size_t count = uio->uio_resid - lost;
	if (count == 0)
		return EINVAL;
	uio->uio_resid -= lost;
	const char *start = uio->uio_iovcnt == 1 ? (const char *)uio->uio_iov->iov_base : nullptr;
	int error = nfs_dirbioread(vp, uio, ap->a_cred,
	    ap->a_ncookies != nullptr ? NFSREAD_KEEPCOOKIES : 0);
	if (error != 0) {
		uio->uio_resid += lost;
		return error;
	}
	const size_t done = count - uio->uio_resid;
	if (done == 0) {
		uio->uio_resid += lost;
		if (ap->a_eofflag != nullptr)
			*ap->a_eofflag = 1;
		nfsstats.direofcache_misses++;
		return 0;
	}
	if (ap->a_ncookies != nullptr) {
		if (!vmspace_is_kernel(uio->uio_vmspace) || uio->uio_iovcnt != 1)
			panic("nfs_readdir: lost in space");
		// As many cookies as records, at most one per 16 bytes asked; the
		// caller frees the array by its count.
		const int max = (int)(count / 16);
		const bool xlate = (nmp->nm_flag & NFSMNT_XLATECOOKIE) != 0;
		const char *p = start, *end = start + done;
		int n = 0;
		while (p < end && n < max && ((const struct dirent *)p)->d_reclen != 0) {
			p += ((const struct dirent *)p)->d_reclen;
			n++;
		}
		off_t *cookies = n > 0 ? (off_t *)kmem_alloc((size_t)n * sizeof(off_t), KM_SLEEP) :
		    nullptr;
		for (int i = 0; i < n; i++) {
			const struct dirent *dp = (const struct dirent *)start;
			cookies[i] = xlate ? (off_t)nfs_dirent_cookie32(dp) : nfs_dirent_cookie(dp);
			start += dp->d_reclen;
		}
		// Records past the last cookie go back: each one returned has one.
		if (p < end) {
			const size_t back = (size_t)(end - p);
			uio->uio_resid += back;
			uio->uio_iov->iov_base = (char *)uio->uio_iov->iov_base - back;
			uio->uio_iov->iov_len += back;
			if (n > 0)
				uio->uio_offset = cookies[n - 1];
		}
		*ap->a_cookies = cookies;
		*ap->a_ncookies = n;
	}
	uio->uio_resid += lost;
	if (ap->a_eofflag != nullptr)
		*ap->a_eofflag = 0;
	return 0;
}

// A name made by CREATE, MKDIR or SYMLINK: the node from the reply, or
// from a LOOKUP when the server returned no handle.
int
nfs_made_node(struct vnode *dvp, struct nfsreply *r, struct componentname *cnp,
    struct vnode **vpp)
{
	const bool v3 = nfs_isv3(dvp);
	int error;
	if (v3) {
		const uint32_t *tl = nfs_words(r, 1);
		if (tl == nullptr)
			return EBADRPC;
		if (*tl == 0) {
			error = nfs_postop_attr(nullptr, r, 0);
			if (error == 0)
				error = nfs_wcc_data(dvp, r);
			if (error == 0)
				error = nfs_lookitup(dvp, cnp, vpp);
			return error;
		}
		error = nfs_reply_node(dvp, r, vpp);
		if (error == 0)
			(void)nfs_wcc_data(dvp, r);
		return error;
	}
	return nfs_reply_node(dvp, r, vpp);
}

int
nfs_makename(struct vnode *dvp, struct vnode **vpp, struct componentname *cnp,
    struct vattr *vap, int proc, const char *target)
{
	struct nfsnode *dnp = VTONFS(dvp);
	const bool v3 = nfs_isv3(dvp);
	if (cnp->cn_namelen > NFS_MAXNAMLEN)
		return ENAMETOOLONG;
	// Exclusive creates go with a verifier, so that a resent CREATE finds
	// its own file; a server without them is asked guarded, then
	// unchecked.
	int how = proc == NFSPROC_CREATE && (vap->va_vaflags & VA_EXCLUSIVE) != 0 ?
	    NFSV3CREATE_EXCLUSIVE : NFSV3CREATE_UNCHECKED;
	int error;
again:
	char *bpos;
	struct mbuf *mreq = nfsm_reqh(dnp, proc, 0, &bpos);
	struct mbuf *mb = mreq;
	nfsm_fhtom(&mb, &bpos, dnp, v3);
	nfs_name_tom(&mb, &bpos, cnp);
	if (v3) {
		if (proc == NFSPROC_CREATE) {
			*(uint32_t *)nfsm_build(&mb, &bpos, NFSX_UNSIGNED) = htonl((uint32_t)how);
			if (how == NFSV3CREATE_EXCLUSIVE) {
				uint32_t *tl = (uint32_t *)nfsm_build(&mb, &bpos, 2 * NFSX_UNSIGNED);
				tl[0] = _arc4random();
				tl[1] = _arc4random();
			} else
				nfs_sattr3_mode(&mb, &bpos, vap);
		} else if (proc == NFSPROC_MKNOD) {
			*(uint32_t *)nfsm_build(&mb, &bpos, NFSX_UNSIGNED) =
			    htonl((uint32_t)nfs_type_of(vap->va_type));
			nfs_sattr3_mode(&mb, &bpos, vap);
			if (vap->va_type == VCHR || vap->va_type == VBLK) {
				uint32_t *tl = (uint32_t *)nfsm_build(&mb, &bpos, 2 * NFSX_UNSIGNED);
				const uint32_t rdev = (uint32_t)vap->va_rdev;
				tl[0] = htonl((rdev >> 8) & 0xfff);
				tl[1] = htonl((rdev & 0xff) | ((rdev >> 20) << 8));
			}
		} else {
			nfs_sattr3_mode(&mb, &bpos, vap);
		}
		if (proc == NFSPROC_SYMLINK)
			(void)nfsm_strtom(&mb, &bpos, target, (long)strlen(target), MAXPATHLEN);
	} else {
		if (proc == NFSPROC_SYMLINK)
			(void)nfsm_strtom(&mb, &bpos, target, (long)strlen(target), MAXPATHLEN);
		nfs_sattr2(&mb, &bpos, vap, proc == NFSPROC_MKDIR ? VDIR :
		    proc == NFSPROC_SYMLINK ? VLNK : proc == NFSPROC_MKNOD ? vap->va_type : VREG);
		if (proc == NFSPROC_MKNOD && (vap->va_type == VCHR || vap->va_type == VBLK))
			((uint32_t *)bpos)[-5] = htonl((uint32_t)vap->va_rdev);	// the size word
	}
	struct nfsreply r;
	error = nfs_call(dnp, mreq, proc, cnp->cn_cred, &r);
	if (error == 0) {
		if (!v3 && proc == NFSPROC_SYMLINK)
			error = nfs_lookitup(dvp, cnp, vpp);
		else
			error = nfs_made_node(dvp, &r, cnp, vpp);
	} else if (r.mrep != nullptr) {
		(void)nfs_wcc_data(dvp, &r);
	}
	if (r.mrep != nullptr)
		m_freem(r.mrep);
	nfs_dirchanged(dvp);
	if (error == ENOTSUP && v3 && how != NFSV3CREATE_UNCHECKED) {
		how--;
		goto again;
	}
	if (error == 0 && how == NFSV3CREATE_EXCLUSIVE && v3) {
		// The verifier took the place of the attributes.
		struct timespec now;
		getnanotime(&now);
		if (vap->va_atime.tv_sec == VNOVAL)
			vap->va_atime = now;
		if (vap->va_mtime.tv_sec == VNOVAL)
			vap->va_mtime = now;
		error = nfs_setattrrpc(*vpp, vap, cnp->cn_cred);
		if (error != 0) {
			vput(*vpp);
			*vpp = nullptr;
		}
	}
	return error;
}

int
nfs_mknod(void *v)
{
	struct vop_mknod_args *ap = (struct vop_mknod_args *)v;
	const enum vtype type = ap->a_vap->va_type;
	int error = EOPNOTSUPP;
	if (type == VCHR || type == VBLK || type == VFIFO || type == VSOCK)
		error = nfs_makename(ap->a_dvp, ap->a_vpp, ap->a_cnp, ap->a_vap, NFSPROC_MKNOD,
		    nullptr);
	else
		VOP_ABORTOP(ap->a_dvp, ap->a_cnp);
	vput(ap->a_dvp);
	return error;
}

int
nfs_create(void *v)
{
	struct vop_create_args *ap = (struct vop_create_args *)v;
	// A socket has no CREATE of its own.
	const int error = nfs_makename(ap->a_dvp, ap->a_vpp, ap->a_cnp, ap->a_vap,
	    ap->a_vap->va_type == VSOCK ? NFSPROC_MKNOD : NFSPROC_CREATE, nullptr);
	vput(ap->a_dvp);
	return error;
}

int
nfs_mkdir(void *v)
{
	struct vop_mkdir_args *ap = (struct vop_mkdir_args *)v;
	int error = nfs_makename(ap->a_dvp, ap->a_vpp, ap->a_cnp, ap->a_vap, NFSPROC_MKDIR,
	    nullptr);
	vput(ap->a_dvp);
	return error;
}

int
nfs_symlink(void *v)
{
	struct vop_symlink_args *ap = (struct vop_symlink_args *)v;
	int error = nfs_makename(ap->a_dvp, ap->a_vpp, ap->a_cnp, ap->a_vap, NFSPROC_SYMLINK,
	    ap->a_target);
	vput(ap->a_dvp);
	return error;
}

// REMOVE or RMDIR of a name.
int
nfs_removerpc(struct vnode *dvp, const char *name, int len, kauth_cred_t cred, int proc)
{
	struct nfsnode *dnp = VTONFS(dvp);
	const bool v3 = nfs_isv3(dvp);
	char *bpos;
	struct mbuf *mreq = nfsm_reqh(dnp, proc, 0, &bpos);
	struct mbuf *mb = mreq;
	nfsm_fhtom(&mb, &bpos, dnp, v3);
	(void)nfsm_strtom(&mb, &bpos, name, len, NFS_MAXNAMLEN);
	struct nfsreply r;
	int rexmit = 0;
	int error = nfs_call(dnp, mreq, proc, cred, &r, &rexmit);
	// A resent REMOVE whose first answer was lost finds the name gone.
	if (error == ENOENT && rexmit != 0 && proc == NFSPROC_REMOVE)
		error = 0;
	if (r.mrep != nullptr) {
		if (v3)
			(void)nfs_wcc_data(dvp, &r);
		m_freem(r.mrep);
	}
	nfs_dirchanged(dvp);
	return error;
}

int
nfs_removename(struct vnode *dvp, struct componentname *cnp, int proc)
{
	return nfs_removerpc(dvp, cnp->cn_nameptr, (int)cnp->cn_namelen, cnp->cn_cred, proc);
}

// Whether a name exists in dvp (one LOOKUP, no node made).
bool
nfs_name_exists(struct vnode *dvp, const char *name, int len, kauth_cred_t cred)
{
	struct nfsnode *dnp = VTONFS(dvp);
	char *bpos;
	struct mbuf *mreq = nfsm_reqh(dnp, NFSPROC_LOOKUP, 0, &bpos);
	struct mbuf *mb = mreq;
	nfsm_fhtom(&mb, &bpos, dnp, nfs_isv3(dvp));
	(void)nfsm_strtom(&mb, &bpos, name, len, NFS_MAXNAMLEN);
	struct nfsreply r;
	const int error = nfs_call(dnp, mreq, NFSPROC_LOOKUP, cred, &r);
	if (r.mrep != nullptr)
		m_freem(r.mrep);
	return error == 0;
}

int
nfs_renamerpc(struct vnode *fdvp, const char *fname, int flen, struct vnode *tdvp,
    const char *tname, int tlen, kauth_cred_t cred)
{
	struct nfsnode *fdnp = VTONFS(fdvp), *tdnp = VTONFS(tdvp);
	const bool v3 = nfs_isv3(fdvp);
	char *bpos;
	struct mbuf *mreq = nfsm_reqh(fdnp, NFSPROC_RENAME, 0, &bpos);
	struct mbuf *mb = mreq;
	nfsm_fhtom(&mb, &bpos, fdnp, v3);
	(void)nfsm_strtom(&mb, &bpos, fname, flen, NFS_MAXNAMLEN);
	nfsm_fhtom(&mb, &bpos, tdnp, v3);
	(void)nfsm_strtom(&mb, &bpos, tname, tlen, NFS_MAXNAMLEN);
	struct nfsreply r;
	const int error = nfs_call(fdnp, mreq, NFSPROC_RENAME, cred, &r);
	if (r.mrep != nullptr) {
		if (v3) {
			(void)nfs_wcc_data(fdvp, &r);
			(void)nfs_wcc_data(tdvp, &r);
		}
		m_freem(r.mrep);
	}
	nfs_dirchanged(fdvp);
	nfs_dirchanged(tdvp);
	return error;
}

// Gives a file still open a hidden name ".nfsA" + four hex digits of the
// process id + "4.4", varying the fifth character from 'A' to 'z' until
// the name is free; it is removed when the node goes inactive.
int
nfs_sillyrename(struct vnode *dvp, struct vnode *vp, struct componentname *cnp)
{
	KASSERTMSG(vp->v_type != VDIR, "nfs: sillyrename dir");
	struct nfs_silly *sp = (struct nfs_silly *)kmem_alloc(sizeof(*sp), KM_SLEEP);
	const int pid = curlwp->l_proc != nullptr ? curlwp->l_proc->p_pid : 0;
	sp->s_namlen = snprintf(sp->s_name, sizeof(sp->s_name), ".nfsA%04x4.4", pid & 0xffff);
	while (nfs_name_exists(dvp, sp->s_name, sp->s_namlen, cnp->cn_cred)) {
		if (sp->s_name[4] == 'z') {
			kmem_free(sp, sizeof(*sp));
			return EINVAL;
		}
		sp->s_name[4]++;
	}
	const int error = nfs_renamerpc(dvp, cnp->cn_nameptr, (int)cnp->cn_namelen, dvp,
	    sp->s_name, sp->s_namlen, cnp->cn_cred);
	if (error != 0) {
		kmem_free(sp, sizeof(*sp));
		return error;
	}
	kauth_cred_hold(cnp->cn_cred);
	sp->s_cred = cnp->cn_cred;
	vref(dvp);
	sp->s_dvp = dvp;
	VTONFS(vp)->n_silly = sp;
	return 0;
}

} // namespace

int
nfs_removeit(struct nfs_silly *sp)
{
	return nfs_removerpc(sp->s_dvp, sp->s_name, sp->s_namlen, sp->s_cred, NFSPROC_REMOVE);
}

namespace {

int
nfs_remove(void *v)
{
	struct vop_remove_args *ap = (struct vop_remove_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	int error;
	if (vp->v_type == VDIR)
		error = EPERM;
	else {
		struct nfsnode *np = VTONFS(vp);
		struct vattr va;
		if ((vp->v_usecount & VC_MASK) <= 1 ||
		    (np->n_silly != nullptr && VOP_GETATTR(vp, &va, ap->a_cnp->cn_cred) == 0 &&
		    va.va_nlink > 1)) {
			// The pages of a file about to go have nowhere to be written.
			(void)nfs_flushpages(vp, false);
			error = nfs_removename(dvp, ap->a_cnp, NFSPROC_REMOVE);
			np->n_flags |= NFSN_REMOVED;
		} else if (np->n_silly == nullptr) {
			error = nfs_sillyrename(dvp, vp, ap->a_cnp);
		} else
			error = 0;
		np->n_attrstamp = 0;
	}
	vput(vp);
	if (dvp == vp)
		vrele(dvp);
	else
		vput(dvp);
	return error;
}

int
nfs_rmdir(void *v)
{
	struct vop_rmdir_args *ap = (struct vop_rmdir_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	int error;
	if (dvp == vp)
		error = EINVAL;
	else
		error = nfs_removename(dvp, ap->a_cnp, NFSPROC_RMDIR);
	vput(vp);
	if (dvp == vp)
		vrele(dvp);
	else
		vput(dvp);
	return error;
}

// A time of the set-attributes record: unchanged, the server's clock
// (a time within the current second, as utimes(NULL) gives), or the
// client's.
void
nfs_sattr3_time(uint32_t *&tl, const struct timespec *ts)
{
	if (ts->tv_sec == VNOVAL) {
		*tl++ = 0;
	} else if (ts->tv_sec == time_second) {
		*tl++ = htonl(1);
	} else {
		*tl++ = htonl(2);
		*tl++ = htonl((uint32_t)ts->tv_sec);
		*tl++ = htonl((uint32_t)ts->tv_nsec);
	}
}

int
nfs_setattrrpc(struct vnode *vp, struct vattr *vap, kauth_cred_t cred)
{
	struct nfsnode *np = VTONFS(vp);
	const bool v3 = nfs_isv3(vp);
	char *bpos;
	struct mbuf *mreq = nfsm_reqh(np, NFSPROC_SETATTR, 0, &bpos);
	struct mbuf *mb = mreq;
	nfsm_fhtom(&mb, &bpos, np, v3);
	if (v3) {
		uint32_t *tl = (uint32_t *)nfsm_build(&mb, &bpos, 17 * NFSX_UNSIGNED);
		uint32_t *const start = tl;
		const uint32_t vals[3] = {(uint32_t)(vap->va_mode & 07777), (uint32_t)vap->va_uid,
		    (uint32_t)vap->va_gid};
		const bool set[3] = {vap->va_mode != (mode_t)VNOVAL, vap->va_uid != (uid_t)VNOVAL,
		    vap->va_gid != (gid_t)VNOVAL};
		for (int i = 0; i < 3; i++) {
			*tl++ = htonl(set[i] ? 1 : 0);
			if (set[i])
				*tl++ = htonl(vals[i]);
		}
		if (vap->va_size != (uint64_t)VNOVAL) {
			*tl++ = htonl(1);
			*tl++ = htonl((uint32_t)(vap->va_size >> 32));
			*tl++ = htonl((uint32_t)vap->va_size);
		} else
			*tl++ = 0;
		nfs_sattr3_time(tl, &vap->va_atime);
		nfs_sattr3_time(tl, &vap->va_mtime);
		*tl++ = 0;	// no guard
		// Give back the words not used.
		mb->m_len -= (int)((start + 17 - tl) * NFSX_UNSIGNED);
		bpos = (char *)tl;
	} else {
		uint32_t *tl = (uint32_t *)nfsm_build(&mb, &bpos, 8 * NFSX_UNSIGNED);
		const uint32_t type = (uint32_t)vttoif_tab[(int)(vp->v_type == VFIFO ? VCHR :
		    vp->v_type)];
		tl[0] = vap->va_mode != (mode_t)VNOVAL ? htonl(type | (vap->va_mode & 07777)) :
		    0xffffffffu;
		tl[1] = vap->va_uid != (uid_t)VNOVAL ? htonl((uint32_t)vap->va_uid) : 0xffffffffu;
		tl[2] = vap->va_gid != (gid_t)VNOVAL ? htonl((uint32_t)vap->va_gid) : 0xffffffffu;
		tl[3] = vap->va_size != (uint64_t)VNOVAL ? htonl((uint32_t)vap->va_size) :
		    0xffffffffu;
		const struct timespec *ts[2] = {&vap->va_atime, &vap->va_mtime};
		for (int i = 0; i < 2; i++) {
			const bool tset = ts[i]->tv_sec != VNOVAL;
			tl[4 + 2 * i] = tset ? htonl((uint32_t)ts[i]->tv_sec) : 0xffffffffu;
			tl[5 + 2 * i] = tset ? htonl((uint32_t)(ts[i]->tv_nsec / 1000)) : 0xffffffffu;
		}
	}
	struct nfsreply r;
	int error = nfs_call(np, mreq, NFSPROC_SETATTR, cred, &r);
	if (r.mrep != nullptr) {
		if (v3)
			(void)nfs_wcc_data(vp, &r);
		else if (error == 0)
			error = nfsm_loadattrcache(&vp, &r.md, &r.dpos, nullptr, 0);
		m_freem(r.mrep);
	}
	return error;
}

int
nfs_setattr(void *v)
{
	struct vop_setattr_args *ap = (struct vop_setattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct vattr *vap = ap->a_vap;
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	const bool rdonly = (vp->v_mount->mnt_flag & MNT_RDONLY) != 0;
	if (vap->va_flags != (u_long)VNOVAL)
		return EOPNOTSUPP;
	const bool others = vap->va_uid != (uid_t)VNOVAL || vap->va_gid != (gid_t)VNOVAL ||
	    vap->va_atime.tv_sec != VNOVAL || vap->va_mtime.tv_sec != VNOVAL ||
	    vap->va_mode != (mode_t)VNOVAL;
	if (rdonly && others)
		return EROFS;
	uint64_t tsize = 0;
	bool sized = false;
	if (vap->va_size != (uint64_t)VNOVAL) {
		if (vap->va_size > nmp->nm_maxfsize)
			return EFBIG;
		switch (vp->v_type) {
		case VCHR: case VBLK: case VSOCK: case VFIFO:
			if (!others)
				return 0;
			vap->va_size = (uint64_t)VNOVAL;
			break;
		case VDIR:
			return EISDIR;
		default:
			if (rdonly)
				return EROFS;
			tsize = np->n_size;
			sized = true;
			// A cut to 0 drops the cached data unwritten; another size
			// writes them first.
			genfs_node_wrlock(vp);
			mutex_enter(vp->v_interlock);
			int error = VOP_PUTPAGES(vp, 0, 0, PGO_ALLPAGES | PGO_SYNCIO | PGO_FREE |
			    (vap->va_size != 0 ? PGO_CLEANIT : 0));
			if (error != 0) {
				genfs_node_unlock(vp);
				return error;
			}
			np->n_size = vap->va_size;
			np->n_attrs->va_size = vap->va_size;
			uvm_vnp_setsize(vp, (off_t)vap->va_size);
			genfs_node_unlock(vp);
			break;
		}
	} else if (vp->v_type == VREG && others) {
		// Dirty data written later would move the times again.
		mutex_enter(vp->v_interlock);
		const int error = VOP_PUTPAGES(vp, 0, 0, PGO_ALLPAGES | PGO_SYNCIO | PGO_CLEANIT);
		if (error != 0)
			return error;
	}
	const int error = nfs_setattrrpc(vp, vap, ap->a_cred);
	if (error != 0 && sized) {
		np->n_size = tsize;
		np->n_attrs->va_size = tsize;
		genfs_node_wrlock(vp);
		uvm_vnp_setsize(vp, (off_t)tsize);
		genfs_node_unlock(vp);
	}
	return error;
}

int
nfs_rename(void *v)
{
	struct vop_rename_args *ap = (struct vop_rename_args *)v;
	struct vnode *fdvp = ap->a_fdvp, *fvp = ap->a_fvp, *tdvp = ap->a_tdvp, *tvp = ap->a_tvp;
	struct componentname *fcnp = ap->a_fcnp, *tcnp = ap->a_tcnp;
	int error = 0;
	if (fvp->v_mount != tdvp->v_mount || (tvp != nullptr && fvp->v_mount != tvp->v_mount))
		error = EXDEV;
	else if (fvp == tvp)
		error = 0;	// the same file under both names: nothing to do
	else if (tvp != nullptr && tvp->v_type == VDIR && fvp->v_type != VDIR)
		error = EISDIR;
	else {
		struct nfsnode *fdnp = VTONFS(fdvp), *tdnp = VTONFS(tdvp);
		const bool v3 = nfs_isv3(fdvp);
		char *bpos;
		struct mbuf *mreq = nfsm_reqh(fdnp, NFSPROC_RENAME, 0, &bpos);
		struct mbuf *mb = mreq;
		nfsm_fhtom(&mb, &bpos, fdnp, v3);
		nfs_name_tom(&mb, &bpos, fcnp);
		nfsm_fhtom(&mb, &bpos, tdnp, v3);
		nfs_name_tom(&mb, &bpos, tcnp);
		struct nfsreply r;
		error = nfs_call(fdnp, mreq, NFSPROC_RENAME, tcnp->cn_cred, &r);
		if (r.mrep != nullptr) {
			if (v3) {
				(void)nfs_wcc_data(fdvp, &r);
				(void)nfs_wcc_data(tdvp, &r);
			}
			m_freem(r.mrep);
		}
		nfs_dirchanged(fdvp);
		nfs_dirchanged(tdvp);
		// A moved directory's ".." changes; a replaced name goes.
		cache_purge(fvp);
		if (tvp != nullptr)
			VTONFS(tvp)->n_attrstamp = 0;
	}
	if (tdvp == tvp)
		vrele(tdvp);
	else
		vput(tdvp);
	if (tvp != nullptr)
		vput(tvp);
	vrele(fdvp);
	vrele(fvp);
	return error;
}

int
nfs_link(void *v)
{
	struct vop_link_args *ap = (struct vop_link_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	struct componentname *cnp = ap->a_cnp;
	int error;
	if (dvp->v_mount != vp->v_mount) {
		error = EXDEV;
	} else {
		struct nfsnode *np = VTONFS(vp), *dnp = VTONFS(dvp);
		const bool v3 = nfs_isv3(dvp);
		char *bpos;
		struct mbuf *mreq = nfsm_reqh(np, NFSPROC_LINK, 0, &bpos);
		struct mbuf *mb = mreq;
		nfsm_fhtom(&mb, &bpos, np, v3);
		nfsm_fhtom(&mb, &bpos, dnp, v3);
		nfs_name_tom(&mb, &bpos, cnp);
		struct nfsreply r;
		error = nfs_call(np, mreq, NFSPROC_LINK, cnp->cn_cred, &r);
		if (r.mrep != nullptr) {
			if (v3) {
				(void)nfs_postop_attr(vp, &r, 0);
				(void)nfs_wcc_data(dvp, &r);
			}
			m_freem(r.mrep);
		}
		np->n_attrstamp = 0;
		nfs_dirchanged(dvp);
	}
	vput(dvp);
	return error;
}

// Devices and fifos keep their data local; NFS keeps their times and
// sends them at the last close.
int
nfsspec_access(void *v)
{
	struct vop_access_args *ap = (struct vop_access_args *)v;
	struct vnode *vp = ap->a_vp;
	struct vattr va;
	const int error = VOP_GETATTR(vp, &va, ap->a_cred);
	if (error != 0)
		return error;
	if ((ap->a_mode & VWRITE) != 0 && (vp->v_mount->mnt_flag & MNT_RDONLY) != 0 &&
	    (vp->v_type == VREG || vp->v_type == VDIR || vp->v_type == VLNK))
		return EROFS;
	return genfs_can_access(vp->v_type, va.va_mode, va.va_uid, va.va_gid,
	    (mode_t)ap->a_mode, ap->a_cred);
}

int
nfs_local_call(vop_t *vec, const struct vnodeop_desc *desc, void *v)
{
	if (vec == nullptr)
		return EOPNOTSUPP;
	return vec[desc->vdesc_offset](v);
}

vop_t *
nfs_local_vec(struct vnode *vp)
{
	if (vp->v_type == VFIFO)
		return fifo_vnodeop_p;
	return spec_vnodeop_p;
}

int
nfsspec_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct nfsnode *np = VTONFS(ap->a_vp);
	np->n_flags |= NFSN_ACCESSED;
	getnanotime(&np->n_localatime);
	return nfs_local_call(nfs_local_vec(ap->a_vp), &vop_read_desc, v);
}

int
nfsspec_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	struct nfsnode *np = VTONFS(ap->a_vp);
	np->n_flags |= NFSN_UPDATED;
	getnanotime(&np->n_localmtime);
	return nfs_local_call(nfs_local_vec(ap->a_vp), &vop_write_desc, v);
}

int
nfsspec_close(void *v)
{
	struct vop_close_args *ap = (struct vop_close_args *)v;
	struct vnode *vp = ap->a_vp;
	struct nfsnode *np = VTONFS(vp);
	if (np->n_flags & (NFSN_ACCESSED | NFSN_UPDATED)) {
		np->n_flags |= NFSN_CHANGED;
		if (vp->v_type == VFIFO) {
			// A fifo sends the time of its close.
			struct timespec now;
			getnanotime(&now);
			if (np->n_flags & NFSN_ACCESSED)
				np->n_localatime = now;
			if (np->n_flags & NFSN_UPDATED)
				np->n_localmtime = now;
		}
		if (vp->v_usecount == 1 && (vp->v_mount->mnt_flag & MNT_RDONLY) == 0) {
			struct vattr va;
			vattr_null(&va);
			if (np->n_flags & NFSN_ACCESSED)
				va.va_atime = np->n_localatime;
			if (np->n_flags & NFSN_UPDATED)
				va.va_mtime = np->n_localmtime;
			(void)VOP_SETATTR(vp, &va, ap->a_cred);
		}
	}
	return nfs_local_call(nfs_local_vec(vp), &vop_close_desc, v);
}

int
nfs_pathconf(void *v)
{
	struct vop_pathconf_args *ap = (struct vop_pathconf_args *)v;
	struct nfsmount *nmp = VFSTONFS(ap->a_vp->v_mount);
	const bool v3 = (nmp->nm_flag & NFSMNT_NFSV3) != 0;
	switch (ap->a_name) {
	case PC_PIPE_BUF:
		*ap->a_retval = 512;
		return 0;
	case PC_SYNC_IO:
		*ap->a_retval = 1;
		return 0;
	case PC_FILESIZEBITS: {
		if (!v3) {
			*ap->a_retval = 32;
			return 0;
		}
		if ((nmp->nm_iflag & NFSMNT_HAVEFSINFO) == 0) {
			const int error = nfs_fsinfo(nmp, ap->a_vp, curlwp->l_cred, curlwp);
			if (error != 0)
				return error;
		}
		int bits = 0;
		for (uint64_t m = nmp->nm_maxfsize; m != 0; m >>= 1)
			bits++;
		*ap->a_retval = bits + 1;
		return 0;
	}
	default:
		return EINVAL;
	}
}


int
nfs_getattr_op(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	struct vnode *vp = ap->a_vp;
	nfs_delayedtruncate(vp);
	if (nfs_getattrcache(vp, ap->a_vap) == 0)
		return 0;
	int error = nfs_getattr_rpc(vp, ap->a_cred, curlwp);
	if (error == 0)
		error = nfs_getattrcache(vp, ap->a_vap);
	if (error == ENOENT) {
		// Caching disabled: the attributes just loaded are the answer.
		*ap->a_vap = *VTONFS(vp)->n_attrs;
		error = 0;
	}
	if (error == 0 && vp->v_type == VDIR && ap->a_vap->va_blocksize < 512)
		ap->a_vap->va_blocksize = 512;
	return error;
}

// Events on NFS vnodes wait for their poller.
int
nfs_print(void *v)
{
	struct vop_print_args *ap = (struct vop_print_args *)v;
	struct nfsnode *np = VTONFS(ap->a_vp);
	printf("tag VT_NFS, fileid %lld fsid 0x%llx", (long long)np->n_attrs->va_fileid,
	    (unsigned long long)np->n_attrs->va_fsid);
	printf("\n");
	return 0;
}

int
nfs_advlock(void *v)
{
	struct vop_advlock_args *ap = (struct vop_advlock_args *)v;
	struct nfsnode *np = VTONFS(ap->a_vp);
	return lf_advlock(ap, (struct lockf **)&np->n_advlocks, (off_t)np->n_size);
}

int
nfs_fifo_bypass(void *v)
{
	const struct vnodeop_desc *desc = *(const struct vnodeop_desc **)v;
	if (fifo_vnodeop_p == nullptr)
		return EOPNOTSUPP;
	return fifo_vnodeop_p[desc->vdesc_offset](v);
}

const struct vnodeopv_entry_desc nfsv2_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, nfs_lookup},
	{&vop_create_desc, nfs_create},
	{&vop_mknod_desc, nfs_mknod},
	{&vop_open_desc, nfs_open},
	{&vop_close_desc, nfs_close},
	{&vop_access_desc, nfs_access},
	{&vop_getattr_desc, nfs_getattr_op},
	{&vop_setattr_desc, nfs_setattr},
	{&vop_read_desc, nfs_read},
	{&vop_write_desc, nfs_write},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_poll_desc, genfs_poll},
	{&vop_kqfilter_desc, nfs_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_fsync_desc, nfs_fsync},
	{&vop_seek_desc, genfs_seek},
	{&vop_remove_desc, nfs_remove},
	{&vop_link_desc, nfs_link},
	{&vop_rename_desc, nfs_rename},
	{&vop_mkdir_desc, nfs_mkdir},
	{&vop_rmdir_desc, nfs_rmdir},
	{&vop_symlink_desc, nfs_symlink},
	{&vop_readdir_desc, nfs_readdir},
	{&vop_readlink_desc, nfs_readlink},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, nfs_inactive},
	{&vop_reclaim_desc, nfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, nfs_bmap},
	{&vop_print_desc, nfs_print},
	{&vop_advlock_desc, nfs_advlock},
	{&vop_strategy_desc, nfs_strategy},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, nfs_pathconf},
	{&vop_bwrite_desc, genfs_badop},
	{&vop_getpages_desc, nfs_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};

const struct vnodeopv_entry_desc spec_nfsv2nodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_open_desc, spec_open},
	{&vop_close_desc, nfsspec_close},
	{&vop_access_desc, nfsspec_access},
	{&vop_setattr_desc, nfs_setattr},
	{&vop_read_desc, nfsspec_read},
	{&vop_write_desc, nfsspec_write},
	{&vop_ioctl_desc, spec_ioctl},
	{&vop_poll_desc, spec_poll},
	{&vop_strategy_desc, spec_strategy},
	{&vop_getattr_desc, nfs_getattr_op},
	{&vop_fsync_desc, genfs_nullop},
	// No pages, but the call must let go of the interlock: the cleaner
	// flushes every vnode it reclaims through here.
	{&vop_putpages_desc, genfs_null_putpages},
	{&vop_inactive_desc, nfs_inactive},
	{&vop_reclaim_desc, nfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_islocked_desc, genfs_islocked},
	{nullptr, nullptr},
};

const struct vnodeopv_entry_desc fifo_nfsv2nodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_open_desc, nfs_fifo_bypass},
	{&vop_close_desc, nfsspec_close},
	{&vop_access_desc, nfsspec_access},
	{&vop_setattr_desc, nfs_setattr},
	{&vop_read_desc, nfsspec_read},
	{&vop_write_desc, nfsspec_write},
	{&vop_poll_desc, nfs_fifo_bypass},
	{&vop_kqfilter_desc, nfs_fifo_bypass},
	{&vop_getattr_desc, nfs_getattr_op},
	{&vop_fsync_desc, genfs_nullop},
	// No pages, but the call must let go of the interlock: the cleaner
	// flushes every vnode it reclaims through here.
	{&vop_putpages_desc, genfs_null_putpages},
	{&vop_inactive_desc, nfs_inactive},
	{&vop_reclaim_desc, nfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_islocked_desc, genfs_islocked},
	{nullptr, nullptr},
};

const struct vnodeopv_desc nfsv2_vnodeop_opv_desc = {&nfsv2_vnodeop_p, nfsv2_vnodeop_entries};
const struct vnodeopv_desc spec_nfsv2nodeop_opv_desc = {&spec_nfsv2nodeop_p,
    spec_nfsv2nodeop_entries};
const struct vnodeopv_desc fifo_nfsv2nodeop_opv_desc = {&fifo_nfsv2nodeop_p,
    fifo_nfsv2nodeop_entries};

} // namespace

const struct vnodeopv_desc *const nfs_vnodeopv_descs[] = {
	&nfsv2_vnodeop_opv_desc,
	&spec_nfsv2nodeop_opv_desc,
	&fifo_nfsv2nodeop_opv_desc,
	nullptr,
};

// Some servers put a 32-bit cookie in the wrong half of the 8 bytes: the
// root's first entry tells, once per mount.
int
nfs_cookieheuristic(struct vnode *vp, int *flagp, struct lwp *l, kauth_cred_t cred)
{
	char *buf = (char *)kmem_alloc(NFSDIR_FRAGSIZE, KM_SLEEP);
	struct iovec iov = {buf, (size_t)NFSDIR_FRAGSIZE};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = 0;
	uio.uio_resid = NFSDIR_FRAGSIZE;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	off_t *cookies = nullptr;
	int ncookies = 0, eof = 0;
	int error = VOP_READDIR(vp, &uio, cred, &eof, &cookies, &ncookies);
	const char *end = buf + (NFSDIR_FRAGSIZE - uio.uio_resid);
	if (error == 0 && ncookies > 0) {
		const char *p = buf;
		for (int i = 0; i < ncookies && p < end; i++) {
			const struct dirent *dp = (const struct dirent *)p;
			if (dp->d_reclen == 0 || p + dp->d_reclen > end)
				break;
			if (dp->d_fileno != 0) {
				const uint64_t c = (uint64_t)cookies[i];
				if ((c >> 32) != 0 && (uint32_t)c == 0) {
					*flagp |= NFSMNT_COOKIESWAP;
					nfs_invaldircache(vp, 0);
					error = vinvalbuf(vp, 0, cred, l, true, 0);
				}
				break;
			}
			p += dp->d_reclen;
		}
	}
	if (cookies != nullptr)
		kmem_free(cookies, (size_t)ncookies * sizeof(off_t));
	kmem_free(buf, NFSDIR_FRAGSIZE);
	return error;
}
