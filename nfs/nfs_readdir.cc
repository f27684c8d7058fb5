// The NFS client's directory reads: READDIR and READDIRPLUS replies laid
// out as blocks of records, and the reads through those blocks and the
// cookie cache (nfs_dircache.cc).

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

namespace {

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

} // namespace

namespace {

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

} // namespace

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
