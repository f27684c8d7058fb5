// The NFS client's vnode operation vectors and its operations on names
// and attributes: lookup, access, open and close, links, making and
// removing names, devices and fifos. Reads and writes are in nfs_bio.cc,
// directory reads in nfs_readdir.cc.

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
#include "sys/event.h"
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
#include "nfs/nfs_vnsubr.h"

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
    struct nfsreply *r, int *rexmit)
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
nfs_wcc_data(struct vnode *vp, struct nfsreply *r, int flags)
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


namespace {
int	nfs_setattrrpc(struct vnode *, struct vattr *, kauth_cred_t);
} // namespace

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
nfs_reply_node(struct vnode *dvp, struct nfsreply *r, struct vnode **vpp, bool notself)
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
	// Answered here, the server does not check the search permission.
	error = VOP_ACCESS(dvp, VEXEC, cnp->cn_cred);
	if (error != 0) {
		if (vp != nullptr)
			vrele(vp);
		return error;
	}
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


// A LOOKUP reply for a node the caller holds: the node takes the handle
// and the attributes the server reports (a version 3 reply may carry no
// attributes; the node keeps what it had).
int
nfs_lookitup_node_reply(struct vnode *dvp, struct nfsnode *np, struct mbuf **mdp, char **dposp)
{
	struct nfsreply r = {nullptr, *mdp, *dposp};
	const bool v3 = nfs_isv3(dvp);
	int fhlen = NFSX_V2FH;
	int error = 0;
	if (v3) {
		const uint32_t *tl = nfs_words(&r, 1);
		fhlen = tl != nullptr ? (int)ntohl(*tl) : 0;
		if (fhlen <= 0 || fhlen > NFSX_V3FHMAX)
			error = EBADRPC;
	}
	const uint8_t *fhp = error == 0 ? (const uint8_t *)nfsm_dissect(&r.md, &r.dpos,
	    (int)nfsm_rndup((uint32_t)fhlen)) : nullptr;
	if (error == 0 && fhp == nullptr)
		error = EBADRPC;
	// Attributes under a handle another node holds are that node's.
	if (error == 0 && nfs_rekey(np, fhp, fhlen)) {
		struct vnode *vp = NFSTOV(np);
		error = v3 ? nfs_postop_attr(vp, &r, 0) :
		    nfsm_loadattrcache(&vp, &r.md, &r.dpos, nullptr, 0);
	}
	*mdp = r.md;
	*dposp = r.dpos;
	return error;
}

// One LOOKUP of a name for a node the caller holds (locked).
int
nfs_lookitup_node(struct vnode *dvp, const char *name, int len, kauth_cred_t cred,
    struct nfsnode *np)
{
	if (len > NFS_MAXNAMLEN)
		return ENAMETOOLONG;
	struct nfsnode *dnp = VTONFS(dvp);
	const bool v3 = nfs_isv3(dvp);
	char *bpos;
	struct mbuf *mreq = nfsm_reqh(dnp, NFSPROC_LOOKUP, 0, &bpos);
	struct mbuf *mb = mreq;
	nfsm_fhtom(&mb, &bpos, dnp, v3);
	(void)nfsm_strtom(&mb, &bpos, name, len, NFS_MAXNAMLEN);
	struct nfsreply r;
	int error = nfs_call(dnp, mreq, NFSPROC_LOOKUP, cred, &r);
	if (error == 0)
		error = nfs_lookitup_node_reply(dvp, np, &r.md, &r.dpos);
	if (r.mrep != nullptr)
		m_freem(r.mrep);
	return error;
}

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


int
nfs_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	struct vnode *dvp = ap->a_dvp;
	struct componentname *cnp = ap->a_cnp;
	const int flags = cnp->cn_flags;
	const int nameiop = cnp->cn_nameiop;
	*ap->a_vpp = nullptr;
	const bool lastcn = (flags & ISLASTCN) != 0;
	if (lastcn && (dvp->v_mount->mnt_flag & MNT_RDONLY) != 0 &&
	    (nameiop == DELETE || nameiop == RENAME))
		return EROFS;
	if (dvp->v_type != VDIR)
		return ENOTDIR;
	int error;
	if (cnp->cn_namelen == 1 && cnp->cn_nameptr[0] == '.') {
		error = VOP_ACCESS(dvp, VEXEC, cnp->cn_cred);
		if (error != 0)
			return error;
		if (lastcn && nameiop == RENAME)
			return EISDIR;
		vref(dvp);
		*ap->a_vpp = dvp;
		return 0;
	}
	if (cnp->cn_namelen > NFS_MAXNAMLEN)
		return ENAMETOOLONG;
	// A name the cache cannot answer goes to the server, which checks
	// the search permission itself.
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

} // namespace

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
	if (target != nullptr && strlen(target) > NFS_MAXPATHLEN)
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
	int rexmit = 0;
	error = nfs_call(dnp, mreq, proc, cnp->cn_cred, &r, &rexmit);
	// A resent MKDIR or SYMLINK whose first answer was lost finds the
	// name made: the name is looked up below.
	const bool made_before = error == EEXIST && rexmit != 0 &&
	    (proc == NFSPROC_MKDIR || proc == NFSPROC_SYMLINK);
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
	if (made_before)
		error = nfs_lookitup(dvp, cnp, vpp);
	// Only a new directory is what MKDIR made; the parent itself or
	// another type means the name was there already.
	if (error == 0 && proc == NFSPROC_MKDIR && (*vpp == dvp || (*vpp)->v_type != VDIR)) {
		if (*vpp == dvp)
			vrele(dvp);
		else
			vput(*vpp);
		*vpp = nullptr;
		error = EEXIST;
	}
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
	if (error != EOPNOTSUPP)
		VN_KNOTE(ap->a_dvp, NOTE_WRITE);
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
	VN_KNOTE(ap->a_dvp, NOTE_WRITE);
	vput(ap->a_dvp);
	return error;
}

int
nfs_mkdir(void *v)
{
	struct vop_mkdir_args *ap = (struct vop_mkdir_args *)v;
	int error = nfs_makename(ap->a_dvp, ap->a_vpp, ap->a_cnp, ap->a_vap, NFSPROC_MKDIR,
	    nullptr);
	if (error == 0)
		VN_KNOTE(ap->a_dvp, NOTE_WRITE | NOTE_LINK);
	vput(ap->a_dvp);
	return error;
}

int
nfs_symlink(void *v)
{
	struct vop_symlink_args *ap = (struct vop_symlink_args *)v;
	int error = nfs_makename(ap->a_dvp, ap->a_vpp, ap->a_cnp, ap->a_vap, NFSPROC_SYMLINK,
	    ap->a_target);
	VN_KNOTE(ap->a_dvp, NOTE_WRITE);
	vput(ap->a_dvp);
	return error;
}

// REMOVE or RMDIR of a name.
int
nfs_removerpc(struct vnode *dvp, const char *name, int len, kauth_cred_t cred, int proc)
{
	struct nfsnode *dnp = VTONFS(dvp);
	const bool v3 = nfs_isv3(dvp);
	if (len > NFS_MAXNAMLEN) {
		nfs_dirchanged(dvp);
		return ENAMETOOLONG;
	}
	char *bpos;
	struct mbuf *mreq = nfsm_reqh(dnp, proc, 0, &bpos);
	struct mbuf *mb = mreq;
	nfsm_fhtom(&mb, &bpos, dnp, v3);
	(void)nfsm_strtom(&mb, &bpos, name, len, NFS_MAXNAMLEN);
	struct nfsreply r;
	int rexmit = 0;
	int error = nfs_call(dnp, mreq, proc, cred, &r, &rexmit);
	// A resent REMOVE or RMDIR whose first answer was lost finds the
	// name gone.
	if (error == ENOENT && rexmit != 0)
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
	if (flen > NFS_MAXNAMLEN || tlen > NFS_MAXNAMLEN) {
		nfs_dirchanged(fdvp);
		nfs_dirchanged(tdvp);
		return ENAMETOOLONG;
	}
	char *bpos;
	struct mbuf *mreq = nfsm_reqh(fdnp, NFSPROC_RENAME, 0, &bpos);
	struct mbuf *mb = mreq;
	nfsm_fhtom(&mb, &bpos, fdnp, v3);
	(void)nfsm_strtom(&mb, &bpos, fname, flen, NFS_MAXNAMLEN);
	nfsm_fhtom(&mb, &bpos, tdnp, v3);
	(void)nfsm_strtom(&mb, &bpos, tname, tlen, NFS_MAXNAMLEN);
	struct nfsreply r;
	int rexmit = 0;
	int error = nfs_call(fdnp, mreq, NFSPROC_RENAME, cred, &r, &rexmit);
	// The first transmission did the work when its answer was lost.
	if (error == ENOENT && rexmit != 0)
		error = 0;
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

// LINK of vp's file under a name in dvp.
int
nfs_linkrpc(struct vnode *dvp, struct vnode *vp, const char *name, int len, kauth_cred_t cred)
{
	struct nfsnode *np = VTONFS(vp), *dnp = VTONFS(dvp);
	const bool v3 = nfs_isv3(dvp);
	if (len > NFS_MAXNAMLEN) {
		np->n_attrstamp = 0;
		nfs_dirchanged(dvp);
		return ENAMETOOLONG;
	}
	char *bpos;
	struct mbuf *mreq = nfsm_reqh(np, NFSPROC_LINK, 0, &bpos);
	struct mbuf *mb = mreq;
	nfsm_fhtom(&mb, &bpos, np, v3);
	nfsm_fhtom(&mb, &bpos, dnp, v3);
	(void)nfsm_strtom(&mb, &bpos, name, len, NFS_MAXNAMLEN);
	struct nfsreply r;
	int rexmit = 0;
	int error = nfs_call(np, mreq, NFSPROC_LINK, cred, &r, &rexmit);
	if (error == EEXIST && rexmit != 0)
		error = 0;
	// The file's link count changed: its attributes go unless the reply
	// brings them.
	np->n_attrstamp = 0;
	if (r.mrep != nullptr) {
		if (v3 && nfs_postop_attr(vp, &r, 0) != 0)
			np->n_attrstamp = 0;
		else if (v3)
			(void)nfs_wcc_data(dvp, &r);
		m_freem(r.mrep);
	}
	nfs_dirchanged(dvp);
	return error;
}

// Gives a file still open a hidden name ".nfsA" + four hex digits of the
// process id + "4.4", varying the fifth character from 'A' to 'z' until
// the name is free; it is removed when the node goes inactive. linkfirst:
// the file keeps its name too (a LINK, or a RENAME when the server has no
// links), as a rename onto it needs.
int
nfs_sillyrename(struct vnode *dvp, struct vnode *vp, struct componentname *cnp, bool linkfirst)
{
	cache_purge(dvp);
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
	int error = ENOTSUP;
	if (linkfirst)
		error = nfs_linkrpc(dvp, vp, sp->s_name, sp->s_namlen, cnp->cn_cred);
	if (error == ENOTSUP)
		error = nfs_renamerpc(dvp, cnp->cn_nameptr, (int)cnp->cn_namelen, dvp,
		    sp->s_name, sp->s_namlen, cnp->cn_cred);
	if (error != 0) {
		kmem_free(sp, sizeof(*sp));
		return error;
	}
	// The file takes the handle the server now reports for the hidden
	// name; the rename is done whatever that answer.
	(void)nfs_lookitup_node(dvp, sp->s_name, sp->s_namlen, cnp->cn_cred, VTONFS(vp));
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
	KASSERTMSG((vp->v_usecount & VC_MASK) != 0, "nfs_remove: bad v_usecount");
	if (vp->v_type == VDIR)
		error = EPERM;
	else {
		struct nfsnode *np = VTONFS(vp);
		struct vattr va;
		if ((vp->v_usecount & VC_MASK) <= 1 ||
		    (np->n_silly != nullptr && VOP_GETATTR(vp, &va, ap->a_cnp->cn_cred) == 0 &&
		    va.va_nlink > 1)) {
			cache_purge(vp);
			// The pages of a file about to go have nowhere to be written.
			(void)nfs_flushpages(vp, false);
			error = nfs_removename(dvp, ap->a_cnp, NFSPROC_REMOVE);
		} else if (np->n_silly == nullptr) {
			error = nfs_sillyrename(dvp, vp, ap->a_cnp, false);
		} else
			error = 0;
		// The last name gone: the node is of no further use. With other
		// links (or no attributes to tell) it stays for them.
		if (error == 0 && nfs_getattrcache(vp, &va) == 0 && va.va_nlink == 1)
			np->n_flags |= NFSN_REMOVED;
		np->n_attrstamp = 0;
	}
	VN_KNOTE(vp, NOTE_DELETE);
	VN_KNOTE(dvp, NOTE_WRITE);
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
	if (dvp == vp) {
		vrele(vp);
		vput(dvp);
		return EINVAL;
	}
	const int error = nfs_removename(dvp, ap->a_cnp, NFSPROC_RMDIR);
	VN_KNOTE(dvp, NOTE_WRITE | NOTE_LINK);
	VN_KNOTE(vp, NOTE_DELETE);
	cache_purge(vp);
	vput(vp);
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
	VN_KNOTE(vp, NOTE_ATTRIB);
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
		// A target still open elsewhere keeps its file under a hidden
		// name; should that fail, the rename replaces it anyway.
		if (tvp != nullptr && tvp->v_type != VDIR && (tvp->v_usecount & VC_MASK) > 1 &&
		    VTONFS(tvp)->n_silly == nullptr &&
		    nfs_sillyrename(tdvp, tvp, tcnp, true) == 0) {
			VN_KNOTE(tvp, NOTE_DELETE);
			vput(tvp);
			tvp = nullptr;
		}
		error = nfs_renamerpc(fdvp, fcnp->cn_nameptr, (int)fcnp->cn_namelen, tdvp,
		    tcnp->cn_nameptr, (int)tcnp->cn_namelen, tcnp->cn_cred);
		VN_KNOTE(fdvp, NOTE_WRITE);
		VN_KNOTE(tdvp, NOTE_WRITE);
		// A moved directory's ".." changes; a replaced name goes.
		cache_purge(fvp);
		if (tvp != nullptr) {
			if (tvp->v_type == VDIR)
				cache_purge(tvp);
			VTONFS(tvp)->n_attrstamp = 0;
		}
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
	} else if ((error = vn_lock(vp, LK_EXCLUSIVE)) != 0) {
		VOP_ABORTOP(dvp, cnp);
	} else {
		// The server's copy of the file is the one linked.
		(void)VOP_FSYNC(vp, cnp->cn_cred, FSYNC_WAIT, 0, 0);
		error = nfs_linkrpc(dvp, vp, cnp->cn_nameptr, (int)cnp->cn_namelen, cnp->cn_cred);
		VOP_UNLOCK(vp);
		VN_KNOTE(vp, NOTE_LINK);
		VN_KNOTE(dvp, NOTE_WRITE);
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
	case PC_LINK_MAX:
	case PC_NAME_MAX:
	case PC_CHOWN_RESTRICTED:
	case PC_NO_TRUNC: {
		if (!v3)
			return EINVAL;
		struct vnode *vp = ap->a_vp;
		struct nfsnode *np = VTONFS(vp);
		char *bpos;
		struct mbuf *mreq = nfsm_reqh(np, NFSPROC_PATHCONF, 0, &bpos);
		struct mbuf *mb = mreq;
		nfsm_fhtom(&mb, &bpos, np, true);
		struct nfsreply r;
		int error = nfs_call(np, mreq, NFSPROC_PATHCONF, curlwp->l_cred, &r);
		if (r.mrep == nullptr)
			return error;
		const int aerr = nfs_postop_attr(vp, &r, 0);
		// Link maximum, name maximum, no truncation, chown restricted
		// (then the two case words, not used).
		const uint32_t *tl = error == 0 && aerr == 0 ? nfs_words(&r, 4) : nullptr;
		if (error == 0 && tl == nullptr)
			error = EBADRPC;
		if (error == 0) {
			switch (ap->a_name) {
			case PC_LINK_MAX:
				*ap->a_retval = (register_t)ntohl(tl[0]);
				break;
			case PC_NAME_MAX:
				*ap->a_retval = (register_t)ntohl(tl[1]);
				break;
			case PC_CHOWN_RESTRICTED:
				*ap->a_retval = tl[3] != 0 ? 1 : 0;
				break;
			default:
				*ap->a_retval = tl[2] != 0 ? 1 : 0;
				break;
			}
		}
		m_freem(r.mrep);
		return error;
	}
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
	struct nfsnode *np = VTONFS(vp);
	// Times recorded locally (devices, fifos) override the cached ones.
	if (np->n_flags & (NFSN_ACCESSED | NFSN_UPDATED))
		np->n_flags |= NFSN_CHANGED;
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
