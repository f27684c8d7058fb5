// The NFS client's buffered I/O: reads and writes through the page
// cache, whose pages move by READ, WRITE and COMMIT in nfs_doio, and the
// pages a fault asks for.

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
#include "nfs/nfs_vnsubr.h"
#include "sys/iostat.h"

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

namespace {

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
	struct io_stats *stats = VFSTONFS(vp->v_mount)->nm_stats;
	if (stats != nullptr)
		iostat_busy(stats);
	struct nfsreply r;
	int error = nfs_call(np, mreq, NFSPROC_READ, cred, &r);
	if (error != 0) {
		if (r.mrep != nullptr) {
			(void)nfs_postop_attr(vp, &r, NFS_DELAYSHRINK);
			m_freem(r.mrep);
		}
		if (stats != nullptr)
			iostat_unbusy(stats, 0, 1);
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
	if (stats != nullptr)
		iostat_unbusy(stats, error == 0 ? *got : 0, 1);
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
	KASSERTMSG((vp->v_mount->mnt_flag & MNT_RDONLY) == 0, "writerpc readonly vp %p", vp);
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
	// Bytes the server took, resent ones included.
	long moved = 0;
	if (nmp->nm_stats != nullptr)
		iostat_busy(nmp->nm_stats);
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
		moved += n;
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
	if (nmp->nm_stats != nullptr)
		iostat_unbusy(nmp->nm_stats, moved, 0);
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
