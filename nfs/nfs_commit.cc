// The NFS client's commit state: per file the range written unstably and
// not yet committed and the range known committed, the COMMIT call, and
// forgetting a mount's commit state when the server's write verifier
// changes (it restarted and may have lost what it held in memory).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/lwp.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "netinet/in.h"
#include "lib/libkern/libkern.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"

namespace {

struct range {
	uint64_t *lo, *hi;
	int valid;
};

range
committed(struct nfsnode *np)
{
	return {&np->n_committedlo, &np->n_committedhi, NFS_COMMIT_DONE_VALID};
}

range
tobecommitted(struct nfsnode *np)
{
	return {&np->n_tocommitlo, &np->n_tocommithi, NFS_COMMIT_PUSH_VALID};
}

bool
in_range(struct nfsnode *np, range r, off_t off, off_t len)
{
	if ((np->n_commitflags & r.valid) == 0)
		return false;
	return (uint64_t)off >= *r.lo && (uint64_t)(off + len) <= *r.hi;
}

void
set_range(struct nfsnode *np, range r, uint64_t lo, uint64_t hi)
{
	*r.lo = lo;
	*r.hi = hi;
	if (lo < hi)
		np->n_commitflags |= r.valid;
	else
		np->n_commitflags &= ~r.valid;
}

// Widens the range over [off, off + len). `exact` keeps it from covering
// bytes between two pieces that were not added: the committed range may
// only claim bytes known committed, so across a gap the larger piece stays.
void
add_range(struct nfsnode *np, range r, uint64_t lo, uint64_t hi, bool exact)
{
	if (lo >= hi)
		return;
	if ((np->n_commitflags & r.valid) == 0) {
		set_range(np, r, lo, hi);
		return;
	}
	if (exact && (lo > *r.hi || hi < *r.lo)) {
		if (hi - lo > *r.hi - *r.lo)
			set_range(np, r, lo, hi);
		return;
	}
	set_range(np, r, MIN(lo, *r.lo), MAX(hi, *r.hi));
}

void
del_range(struct nfsnode *np, range r, uint64_t lo, uint64_t hi)
{
	if ((np->n_commitflags & r.valid) == 0 || lo > *r.hi || hi < *r.lo)
		return;
	if (lo <= *r.lo)
		set_range(np, r, hi, *r.hi);
	else if (hi >= *r.hi)
		set_range(np, r, *r.lo, lo);
	else if (lo - *r.lo < *r.hi - hi)
		set_range(np, r, *r.lo, lo);
	else
		set_range(np, r, hi, *r.hi);
}

} // namespace

bool
nfs_in_committed_range(struct vnode *vp, off_t off, off_t len)
{
	struct nfsnode *np = VTONFS(vp);
	return in_range(np, committed(np), off, len);
}

bool
nfs_in_tobecommitted_range(struct vnode *vp, off_t off, off_t len)
{
	struct nfsnode *np = VTONFS(vp);
	return in_range(np, tobecommitted(np), off, len);
}

void
nfs_add_committed_range(struct vnode *vp, off_t off, off_t len)
{
	struct nfsnode *np = VTONFS(vp);
	add_range(np, committed(np), (uint64_t)off, (uint64_t)(off + len), true);
}

void
nfs_del_committed_range(struct vnode *vp, off_t off, off_t len)
{
	struct nfsnode *np = VTONFS(vp);
	del_range(np, committed(np), (uint64_t)off, (uint64_t)(off + len));
}

void
nfs_add_tobecommitted_range(struct vnode *vp, off_t off, off_t len)
{
	struct nfsnode *np = VTONFS(vp);
	add_range(np, tobecommitted(np), (uint64_t)off, (uint64_t)(off + len), false);
}

void
nfs_del_tobecommitted_range(struct vnode *vp, off_t off, off_t len)
{
	struct nfsnode *np = VTONFS(vp);
	del_range(np, tobecommitted(np), (uint64_t)off, (uint64_t)(off + len));
}

// After the to-be-committed range was committed.
void
nfs_merge_commit_ranges(struct vnode *vp)
{
	struct nfsnode *np = VTONFS(vp);
	if ((np->n_commitflags & NFS_COMMIT_PUSH_VALID) != 0)
		add_range(np, committed(np), np->n_tocommitlo, np->n_tocommithi, true);
	set_range(np, tobecommitted(np), 0, 0);
}

int
nfs_commitonly_choice(struct vnode *vp, off_t off, off_t len, off_t *coff, off_t *clen)
{
	struct nfsnode *np = VTONFS(vp);
	// The pending range first: bytes rewritten unstably since an earlier
	// commit are in it even when the committed range still covers them.
	if (nfs_in_tobecommitted_range(vp, off, len)) {
		*coff = (off_t)np->n_tocommitlo;
		*clen = (off_t)(np->n_tocommithi - np->n_tocommitlo);
		return NFS_COMMIT_PENDING;
	}
	if (nfs_in_committed_range(vp, off, len))
		return NFS_COMMIT_NONE;
	*coff = off;
	*clen = len;
	return NFS_COMMIT_BUFFER;
}

int
nfs_commit(struct vnode *vp, off_t offset, uint32_t cnt, struct lwp *l)
{
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	mutex_enter(&nmp->nm_lock);
	if ((nmp->nm_iflag & NFSMNT_VERFKNOWN) == 0) {
		mutex_exit(&nmp->nm_lock);
		return 0;
	}
	mutex_exit(&nmp->nm_lock);
	char *bpos;
	struct mbuf *mreq = nfsm_reqh(np, NFSPROC_COMMIT, 0, &bpos);
	struct mbuf *mb = mreq;
	nfsm_fhtom(&mb, &bpos, np, true);
	uint32_t *tl = (uint32_t *)nfsm_build(&mb, &bpos, 3 * NFSX_UNSIGNED);
	tl[0] = htonl((uint32_t)((uint64_t)offset >> 32));
	tl[1] = htonl((uint32_t)offset);
	tl[2] = htonl(cnt);
	nfsstats.rpccnt[NFSPROC_COMMIT]++;
	struct mbuf *mrep = nullptr, *md;
	char *dpos;
	int error = nfs_request(np, mreq, NFSPROC_COMMIT, l, np->n_writecred, &mrep, &md, &dpos,
	    nullptr);
	if (error != 0 && (error & NFSERR_RETERR) == 0)
		return error;
	const int status = error & ~NFSERR_RETERR;
	// Weak cache consistency data: the times are not taken as this
	// client's own change.
	int perr = 0;
	const uint32_t *w = (const uint32_t *)nfsm_dissect(&md, &dpos, NFSX_UNSIGNED);
	if (w == nullptr || (*w != 0 && nfsm_dissect(&md, &dpos, 6 * NFSX_UNSIGNED) == nullptr))
		perr = EBADRPC;
	if (perr == 0) {
		w = (const uint32_t *)nfsm_dissect(&md, &dpos, NFSX_UNSIGNED);
		if (w == nullptr)
			perr = EBADRPC;
		else if (*w != 0)
			perr = nfsm_loadattrcache(&vp, &md, &dpos, nullptr, NFS_DELAYSHRINK);
	}
	error = status != 0 ? status : perr;
	if (error == 0) {
		const uint8_t *verf = (const uint8_t *)nfsm_dissect(&md, &dpos, 8);
		if (verf == nullptr) {
			error = EBADRPC;
		} else {
			mutex_enter(&nmp->nm_lock);
			if ((nmp->nm_iflag & NFSMNT_VERFCHANGED) != 0 ||
			    memcmp(nmp->nm_verf, verf, 8) != 0) {
				memcpy(nmp->nm_verf, verf, 8);
				nmp->nm_iflag |= NFSMNT_VERFCHANGED;
				error = NFSERR_STALEWRITEVERF;
			}
			mutex_exit(&nmp->nm_lock);
		}
	}
	m_freem(mrep);
	return error;
}

// Every file of the mount forgets its commit state, so pages waiting for a
// COMMIT go through a real WRITE the next time they are cleaned.
void
nfs_clearcommit(struct mount *mp)
{
	struct nfsmount *nmp = VFSTONFS(mp);
	rw_enter(&nmp->nm_verflock, RW_WRITER);
	mutex_enter(&mntvnode_lock);
	struct vnode *vp;
	TAILQ_FOREACH(vp, &mp->mnt_vnodelist, v_mntvnodes) {
		if ((vp->v_iflag & VI_MARKER) != 0 || vp->v_type != VREG)
			continue;
		mutex_enter(vp->v_interlock);
		if ((vp->v_iflag & (VI_XLOCK | VI_CLEAN)) != 0 || vp->v_data == nullptr) {
			mutex_exit(vp->v_interlock);
			continue;
		}
		struct nfsnode *np = VTONFS(vp);
		np->n_commitflags &= ~(NFS_COMMIT_PUSH_VALID | NFS_COMMIT_DONE_VALID);
		np->n_committedlo = np->n_committedhi = 0;
		np->n_tocommitlo = np->n_tocommithi = 0;
		struct vm_page *pg;
		TAILQ_FOREACH(pg, &vp->v_uobj.memq, listq)
			pg->flags &= ~PG_NEEDCOMMIT;
		mutex_exit(vp->v_interlock);
	}
	mutex_exit(&mntvnode_lock);
	mutex_enter(&nmp->nm_lock);
	nmp->nm_iflag &= ~NFSMNT_VERFCHANGED;
	mutex_exit(&nmp->nm_lock);
	rw_exit(&nmp->nm_verflock);
}
static_assert(PG_NEEDCOMMIT == PG_PAGER1);
