// The RPC message layer shared by the NFS client and server: XDR in mbuf
// chains, the call header, xids, the error maps and the tables.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/timevar.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/uio.h"
#include "sys/kauth.h"
#include "sys/once.h"
#include "sys/atomic.h"
#include "sys/vnode.h"
#include "sys/arc4random.h"
#include "netinet/in.h"
#include "lib/libkern/libkern.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"

struct nfsstats nfsstats;
uint32_t rpc_call, rpc_reply, rpc_vers, rpc_msgaccepted, rpc_msgdenied, rpc_mismatch,
    rpc_autherr, rpc_auth_unix, rpc_auth_kerb, nfs_prog, nfs_true, nfs_false, nfs_xdrneg1;
int nfs_ticks;
uint32_t nfs_xid;

const int nfsv2_procid[NFS_NPROCS] = {0, 1, 2, 4, 3, 5, 6, 8, 9, 14, 13, 9, 10, 15, 11, 12,
    16, 3, 17, 3, 3, 3, 3, 3, 3, 3};
const int nfsv3_procid[NFS_NPROCS] = {0, 1, 2, 22, 3, 5, 6, 22, 7, 8, 12, 14, 15, 10, 9, 13,
    16, 18, 22, 22, 22, 22, 22, 22, 22, 22};
const int nfs_proct[NFS_NPROCS] = {0, 1, 0, 2, 1, 3, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 0,
    0, 0, 0, 0, 0, 0, 0};
const int nfsv2_repstat[NFS_NPROCS - 3] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1,
    0, 0, 0, 0, 0, 0, 0};
const int nfsv3_type[9] = {0, 1, 2, 3, 4, 5, 6, 7, 0};
const int nfsv2_type[9] = {0, 1, 2, 3, 4, 5, 0, 4, 0};

namespace {

// Each list: the default status, the allowed ones ascending, then 0.
const short e_null[] = {0, 0};
const short e_getattr[] = {5, 5, 70, 10001, 10006, 0};
const short e_setattr[] = {5, 1, 5, 13, 22, 28, 30, 69, 70, 10001, 10002, 10006, 0};
const short e_lookup[] = {2, 5, 13, 20, 63, 70, 10001, 10006, 0};
const short e_access[] = {5, 5, 70, 10001, 10006, 0};
const short e_readlink[] = {5, 5, 13, 22, 70, 10001, 10004, 10006, 0};
const short e_read[] = {5, 5, 6, 13, 22, 70, 10001, 10006, 10008, 0};
const short e_write[] = {5, 5, 13, 22, 27, 28, 30, 69, 70, 10001, 10006, 10008, 0};
const short e_create[] = {5, 5, 13, 17, 20, 28, 30, 63, 69, 70, 10001, 10004, 10006, 0};
const short e_mknod[] = {5, 5, 13, 17, 20, 28, 30, 63, 69, 70, 10001, 10004, 10006, 10007, 0};
const short e_remove[] = {2, 5, 13, 20, 30, 63, 70, 10001, 10006, 0};
const short e_rmdir[] = {2, 5, 13, 17, 20, 22, 30, 63, 66, 70, 10001, 10004, 10006, 0};
const short e_rename[] = {2, 5, 13, 17, 18, 20, 21, 22, 28, 30, 31, 63, 66, 69, 70, 10001,
    10004, 10006, 0};
const short e_link[] = {5, 5, 13, 17, 18, 20, 22, 28, 30, 31, 63, 69, 70, 10001, 10004,
    10006, 0};
const short e_readdir[] = {5, 5, 13, 20, 70, 10001, 10003, 10005, 10006, 0};
const short e_readdirplus[] = {5, 5, 13, 20, 70, 10001, 10003, 10004, 10005, 10006, 0};
const short e_fsstat[] = {5, 5, 70, 10001, 10006, 0};
const short e_fsinfo[] = {70, 70, 10001, 10006, 0};
const short e_commit[] = {5, 5, 70, 10001, 10006, 0};

ONCE_DECL(nfs_init_once);

int
nfs_init0(void)
{
	rpc_call = htonl(RPC_CALL);
	rpc_reply = htonl(RPC_REPLY);
	rpc_vers = htonl(RPC_VER2);
	rpc_msgaccepted = htonl(RPC_MSGACCEPTED);
	rpc_msgdenied = htonl(RPC_MSGDENIED);
	rpc_mismatch = htonl(RPC_MISMATCH);
	rpc_autherr = htonl(RPC_AUTHERR);
	rpc_auth_unix = htonl(RPCAUTH_UNIX);
	rpc_auth_kerb = htonl(RPCAUTH_KERB4);
	nfs_prog = htonl(NFS_PROG);
	nfs_true = htonl(1);
	nfs_false = htonl(0);
	nfs_xdrneg1 = htonl((uint32_t)-1);
	nfs_ticks = (hz * 5 + 500) / 1000;
	if (nfs_ticks < 1)
		nfs_ticks = 1;
	nfs_xid = _arc4random();
	TAILQ_INIT(&nfs_reqq);
	nfs_timer_init();
	return 0;
}

// A fresh mbuf behind `m`, a cluster when `big`.
struct mbuf *
nfsm_append_mbuf(struct mbuf *m, bool big)
{
	struct mbuf *n = m_get(M_WAIT, MT_DATA);
	if (big)
		m_clget(n, M_WAIT);
	n->m_len = 0;
	m->m_next = n;
	return n;
}

} // namespace

const unsigned char nfsrv_v2errmap[96] = {
    1, 2, 5, 5, 5, 6, 5, 5, 5, 5, 5, 5, 13, 5, 5, 5,
    17, 5, 19, 20, 21, 5, 5, 5, 5, 5, 27, 28, 5, 30, 5, 5,
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 63, 5,
    5, 66, 5, 5, 69, 70, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
};
const short *const nfsrv_v3errmap[22] = {e_null, e_getattr, e_setattr, e_lookup, e_access,
    e_readlink, e_read, e_write, e_create, e_create, e_create, e_mknod, e_remove, e_rmdir,
    e_rename, e_link, e_readdir, e_readdirplus, e_fsstat, e_fsinfo, e_fsinfo, e_commit};

void
nfs_init(void)
{
	(void)RUN_ONCE(&nfs_init_once, nfs_init0);
}

void
nfs_fini(void)
{
	nfs_timer_fini();
}

struct mbuf *
nfsm_reqh(struct nfsnode *, int, int hsiz, char **bposp)
{
	struct mbuf *m = m_get(M_WAIT, MT_DATA);
	if (hsiz >= MINCLSIZE)
		m_clget(m, M_WAIT);
	m->m_len = 0;
	*bposp = mtod(m, char *);
	return m;
}

uint32_t
nfs_getxid(void)
{
	uint32_t x;
	do
		x = atomic_inc_32_nv(&nfs_xid);
	while (x == 0);
	return htonl(x);
}

void *
nfsm_build(struct mbuf **mbp, char **bposp, int size)
{
	if (size > MLEN)
		panic("build > MLEN");
	struct mbuf *mb = *mbp;
	if (M_TRAILINGSPACE(mb) < size) {
		mb = nfsm_append_mbuf(mb, false);
		*mbp = mb;
		*bposp = mtod(mb, char *);
	}
	void *p = *bposp;
	mb->m_len += size;
	*bposp += size;
	return p;
}

void *
nfsm_dissect(struct mbuf **mdp, char **dposp, int size)
{
	const int left = (int)(mtod(*mdp, char *) + (*mdp)->m_len - *dposp);
	if (left >= size && ((uintptr_t)*dposp & 3) == 0) {
		void *p = *dposp;
		*dposp += size;
		return p;
	}
	char *p;
	if (nfsm_disct(mdp, dposp, size, left, &p) != 0)
		return nullptr;
	return p;
}

struct mbuf *
nfsm_rpchead(kauth_cred_t cr, int nmflag, int procid, int auth_type, int auth_len,
    const char *auth_str, int verf_len, const char *verf_str, struct mbuf *mrest, int mrest_len,
    struct mbuf **mbp, uint32_t *xidp)
{
	const int authsiz = (int)nfsm_rndup((uint32_t)auth_len);
	struct mbuf *mb = m_gethdr(M_WAIT, MT_DATA);
	if (authsiz + 10 * NFSX_UNSIGNED >= MINCLSIZE) {
		m_clget(mb, M_WAIT);
	} else if (authsiz + 10 * NFSX_UNSIGNED < MHLEN) {
		mb->m_data = (char *)mb->m_data + (MHLEN - (authsiz + 10 * NFSX_UNSIGNED));
	} else {
		mb->m_data = (char *)mb->m_data + (MHLEN - 8 * NFSX_UNSIGNED);
	}
	mb->m_len = 0;
	struct mbuf *mreq = mb;
	char *bpos = mtod(mb, char *);

	uint32_t *tl = (uint32_t *)nfsm_build(&mb, &bpos, 8 * NFSX_UNSIGNED);
	*xidp = nfs_getxid();
	*tl++ = *xidp;
	*tl++ = rpc_call;
	*tl++ = rpc_vers;
	*tl++ = nfs_prog;
	if (nmflag & NFSMNT_NFSV3) {
		*tl++ = htonl(NFS_VER3);
		*tl++ = htonl((uint32_t)procid);
	} else {
		*tl++ = htonl(NFS_VER2);
		*tl++ = htonl((uint32_t)nfsv2_procid[procid]);
	}
	*tl++ = htonl((uint32_t)auth_type);
	*tl = htonl((uint32_t)authsiz);

	if (auth_type == RPCAUTH_UNIX) {
		tl = (uint32_t *)nfsm_build(&mb, &bpos, auth_len);
		*tl++ = 0;	// stamp
		*tl++ = 0;	// machine name of length 0
		*tl++ = htonl(kauth_cred_geteuid(cr));
		*tl++ = htonl(kauth_cred_getegid(cr));
		const int grpsiz = auth_len / NFSX_UNSIGNED - 5;
		*tl++ = htonl((uint32_t)grpsiz);
		for (int i = 0; i < grpsiz; i++)
			*tl++ = htonl(kauth_cred_group(cr, (u_int)i));
	} else if (auth_type == RPCAUTH_KERB4) {
		int siz = auth_len;
		const char *s = auth_str;
		while (siz > 0) {
			if (M_TRAILINGSPACE(mb) == 0) {
				mb = nfsm_append_mbuf(mb, siz >= MINCLSIZE);
				bpos = mtod(mb, char *);
			}
			const int i = MIN(siz, M_TRAILINGSPACE(mb));
			memcpy(bpos, s, (size_t)i);
			mb->m_len += i;
			s += i;
			bpos += i;
			siz -= i;
		}
		if (authsiz > auth_len) {
			const int pad = authsiz - auth_len;
			memset(nfsm_build(&mb, &bpos, pad), 0, (size_t)pad);
		}
	}

	int verfsiz = 0;
	tl = (uint32_t *)nfsm_build(&mb, &bpos, 2 * NFSX_UNSIGNED);
	if (verf_str != nullptr) {
		verfsiz = (int)nfsm_rndup((uint32_t)verf_len);
		*tl++ = rpc_auth_kerb;
		*tl = htonl((uint32_t)verf_len);
		char *v = (char *)nfsm_build(&mb, &bpos, verfsiz);
		memset(v, 0, (size_t)verfsiz);
		memcpy(v, verf_str, (size_t)verf_len);
	} else {
		*tl++ = 0;
		*tl = 0;
	}
	mb->m_next = mrest;
	mreq->m_pkthdr.len = authsiz + 10 * NFSX_UNSIGNED + verfsiz + mrest_len;
	mreq->m_pkthdr.rcvif = nullptr;
	*mbp = mb;
	return mreq;
}

int
nfsm_uiotombuf(struct uio *uiop, struct mbuf **mq, int siz, char **bpos)
{
	struct mbuf *mp = *mq;
	const int rem = (int)nfsm_rndup((uint32_t)siz) - siz;
	const bool big = siz > MLEN;
	while (siz > 0) {
		if (M_TRAILINGSPACE(mp) == 0) {
			mp = nfsm_append_mbuf(mp, big);
		}
		const int xfer = MIN(siz, M_TRAILINGSPACE(mp));
		const enum uio_rw rw = uiop->uio_rw;
		uiop->uio_rw = UIO_WRITE;
		const int error = uiomove(mtod(mp, char *) + mp->m_len, (size_t)xfer, uiop);
		uiop->uio_rw = rw;
		if (error != 0) {
			*mq = mp;
			*bpos = mtod(mp, char *) + mp->m_len;
			return error;
		}
		mp->m_len += xfer;
		siz -= xfer;
	}
	if (rem > 0) {
		if (rem > M_TRAILINGSPACE(mp))
			mp = nfsm_append_mbuf(mp, false);
		memset(mtod(mp, char *) + mp->m_len, 0, (size_t)rem);
		mp->m_len += rem;
	}
	*bpos = mtod(mp, char *) + mp->m_len;
	*mq = mp;
	return 0;
}

int
nfsm_mbuftouio(struct mbuf **mrep, struct uio *uiop, int siz, char **dpos)
{
	struct mbuf *mp = *mrep;
	char *mbufcp = *dpos;
	int len = (int)(mtod(mp, char *) + mp->m_len - mbufcp);
	const int rndsiz = (int)nfsm_rndup((uint32_t)siz);
	const int padding = rndsiz - siz;
	while (siz > 0) {
		if (uiop->uio_iovcnt <= 0 || uiop->uio_iov == nullptr)
			return EFBIG;
		struct iovec *iov = uiop->uio_iov;
		int left = (int)MIN((size_t)siz, iov->iov_len);
		if (left == 0) {
			uiop->uio_iov++;
			uiop->uio_iovcnt--;
			continue;
		}
		while (left > 0) {
			while (len == 0) {
				mp = mp->m_next;
				if (mp == nullptr)
					return EBADRPC;
				mbufcp = mtod(mp, char *);
				len = mp->m_len;
			}
			const int xfer = MIN(left, len);
			const enum uio_rw rw = uiop->uio_rw;
			uiop->uio_rw = UIO_READ;
			const int error = uiomove(mbufcp, (size_t)xfer, uiop);
			uiop->uio_rw = rw;
			if (error != 0)
				return error;
			left -= xfer;
			len -= xfer;
			mbufcp += xfer;
			siz -= xfer;
		}
		if (uiop->uio_iovcnt > 0 && uiop->uio_iov->iov_len == 0 && siz > 0) {
			uiop->uio_iov++;
			uiop->uio_iovcnt--;
		}
	}
	*mrep = mp;
	*dpos = mbufcp;
	if (padding > 0) {
		if (len >= padding) {
			*dpos += padding;
		} else {
			const int error = nfs_adv(mrep, dpos, padding, len);
			if (error != 0)
				return error;
		}
	}
	return 0;
}

int
nfsm_disct(struct mbuf **mdp, char **dposp, int siz, int left, char **cp2)
{
	struct mbuf *mp = *mdp;
	// The mbuf stepped off when the current one was used up.
	struct mbuf *prev = nullptr;
	while (left == 0) {
		struct mbuf *n = mp->m_next;
		if (n == nullptr)
			return EBADRPC;
		prev = mp;
		mp = n;
		left = mp->m_len;
		if (left >= siz && (mtod(mp, uintptr_t) & 3) == 0) {
			*mdp = mp;
			*cp2 = mtod(mp, char *);
			*dposp = *cp2 + siz;
			return 0;
		}
		*dposp = mtod(mp, char *);
	}
	char *src = *dposp;
	struct mbuf *dst;
	// Where the item starts in dst.
	int start = 0;
	if ((mp->m_flags & M_EXT) == 0) {
		// Internal storage: slide the rest to the start of the buffer.
		char *base = (mp->m_flags & M_PKTHDR) ? mp->m_pktdat : mp->m_dat;
		memmove(base, src, (size_t)left);
		mp->m_data = base;
		mp->m_len = left;
		dst = mp;
	} else if (prev != nullptr) {
		// Nothing of mp was used yet: gather in front of it, its bytes
		// are pulled below like the rest.
		if (M_TRAILINGSPACE(prev) >= siz &&
		    ((mtod(prev, uintptr_t) + (uintptr_t)prev->m_len) & 3) == 0) {
			dst = prev;
			start = prev->m_len;
		} else {
			dst = m_get(M_WAIT, MT_DATA);
			dst->m_len = 0;
			if (mp->m_flags & M_PKTHDR)
				m_move_pkthdr(dst, mp);
			dst->m_next = mp;
			prev->m_next = dst;
		}
	} else {
		// Cluster storage partly used: split the remaining bytes into
		// new mbufs behind the current one.
		struct mbuf *rest = mp->m_next;
		const int off = (int)(src - mtod(mp, char *));
		mp->m_len = off;
		struct mbuf *first = nullptr, *last = nullptr;
		int n = left;
		while (n > 0) {
			struct mbuf *m2 = m_get(M_WAIT, MT_DATA);
			if (n > MINCLSIZE - 1)
				m_clget(m2, M_WAIT);
			const int k = MIN(n, M_TRAILINGSPACE(m2));
			memcpy(mtod(m2, char *), src, (size_t)k);
			m2->m_len = k;
			src += k;
			n -= k;
			if (first == nullptr)
				first = m2;
			else
				last->m_next = m2;
			last = m2;
		}
		last->m_next = rest;
		mp->m_next = first;
		dst = first;
	}
	// Pull from the following mbufs until `siz` bytes are together.
	const int want = start + siz;
	while (dst->m_len < want) {
		struct mbuf *n = dst->m_next;
		if (n == nullptr)
			return EBADRPC;
		if (M_TRAILINGSPACE(dst) == 0)
			return EBADRPC;
		const int k = MIN(MIN(want - dst->m_len, n->m_len), M_TRAILINGSPACE(dst));
		memcpy(mtod(dst, char *) + dst->m_len, mtod(n, char *), (size_t)k);
		dst->m_len += k;
		n->m_data = (char *)n->m_data + k;
		n->m_len -= k;
		if (n->m_len == 0 && n->m_next != nullptr) {
			dst->m_next = n->m_next;
			n->m_next = nullptr;
			m_free(n);
		} else if (n->m_len == 0 && dst->m_len < want) {
			return EBADRPC;
		}
	}
	*mdp = dst;
	*cp2 = mtod(dst, char *) + start;
	*dposp = *cp2 + siz;
	return 0;
}

int
nfs_adv(struct mbuf **mdp, char **dposp, int offs, int left)
{
	struct mbuf *m = *mdp;
	int s = left;
	bool moved = false;
	while (s < offs) {
		offs -= s;
		m = m->m_next;
		if (m == nullptr)
			return EBADRPC;
		s = m->m_len;
		moved = true;
	}
	*mdp = m;
	*dposp = moved ? mtod(m, char *) + offs : *dposp + offs;
	return 0;
}

// A counted string across as many mbufs as it needs: only the string's
// own bytes are copied, the padding is zeros, and the length word never
// straddles an mbuf.
int
nfsm_strtmbuf(struct mbuf **mb, char **bpos, const char *cp, long siz)
{
	struct mbuf *m1 = *mb;
	long pad = (long)nfsm_rndup((uint32_t)siz) - siz;
	const uint32_t lenword = htonl((uint32_t)siz);
	if (M_TRAILINGSPACE(m1) < NFSX_UNSIGNED)
		m1 = nfsm_append_mbuf(m1, siz > (long)MLEN - (long)NFSX_UNSIGNED);
	memcpy(mtod(m1, char *) + m1->m_len, &lenword, NFSX_UNSIGNED);
	m1->m_len += NFSX_UNSIGNED;
	while (siz > 0 || pad > 0) {
		if (M_TRAILINGSPACE(m1) <= 0)
			m1 = nfsm_append_mbuf(m1, siz > MLEN);
		char *p = mtod(m1, char *) + m1->m_len;
		long space = M_TRAILINGSPACE(m1);
		const long n = MIN(space, siz);
		memcpy(p, cp, (size_t)n);
		cp += n;
		siz -= n;
		space -= n;
		const long z = MIN(space, pad);
		memset(p + n, 0, (size_t)z);
		pad -= z;
		m1->m_len += (int)(n + z);
	}
	*mb = m1;
	*bpos = mtod(m1, char *) + m1->m_len;
	return 0;
}

int
nfsm_strtom(struct mbuf **mbp, char **bposp, const char *s, long len, long max)
{
	if (len > max)
		return ENAMETOOLONG;
	const long t = (long)nfsm_rndup((uint32_t)len) + NFSX_UNSIGNED;
	if (t <= M_TRAILINGSPACE(*mbp)) {
		uint32_t *tl = (uint32_t *)nfsm_build(mbp, bposp, (int)t);
		*tl++ = htonl((uint32_t)len);
		*(uint32_t *)((char *)tl + t - 2 * NFSX_UNSIGNED) = 0;
		memcpy(tl, s, (size_t)len);
		return 0;
	}
	return nfsm_strtmbuf(mbp, bposp, s, len);
}

void
nfs_zeropad(struct mbuf *mp, int len, int nul)
{
	struct mbuf *m = mp;
	int total = 0;
	struct mbuf *last = nullptr;
	for (; m != nullptr; m = m->m_next) {
		total += m->m_len;
		last = m;
	}
	if (len > 0) {
		if (last->m_len >= len) {
			last->m_len -= len;
		} else {
			const int keep = total - len;
			int count = 0;
			for (m = mp; m != nullptr; m = m->m_next) {
				if (count + m->m_len >= keep) {
					m->m_len = keep - count;
					if (m->m_next != nullptr) {
						m_freem(m->m_next);
						m->m_next = nullptr;
					}
					break;
				}
				count += m->m_len;
			}
			last = m;
		}
	}
	if (nul > 0) {
		if (M_READONLY(last) || M_TRAILINGSPACE(last) < nul)
			last = nfsm_append_mbuf(last, false);
		memset(mtod(last, char *) + last->m_len, 0, (size_t)nul);
		last->m_len += nul;
	}
}

namespace {

void
txdr_time(uint32_t *tl, const struct timespec *ts, bool v3)
{
	tl[0] = htonl((uint32_t)ts->tv_sec);
	if (v3)
		tl[1] = htonl((uint32_t)ts->tv_nsec);
	else
		tl[1] = ts->tv_nsec == -1 ? 0xffffffffu : htonl((uint32_t)(ts->tv_nsec / 1000));
}

} // namespace

void
nfsm_srvfattr(struct nfsrv_descript *nfsd, const struct vattr *vap, uint32_t *fp)
{
	const bool v3 = (nfsd->nd_flag & ND_NFSV3) != 0;
	const int vt = (int)vap->va_type < 9 ? (int)vap->va_type : 8;
	if (v3) {
		fp[0] = htonl((uint32_t)nfsv3_type[vt]);
		fp[1] = htonl(vap->va_mode & 07777);
	} else {
		fp[0] = htonl((uint32_t)nfsv2_type[vt]);
		const uint32_t fmt = vap->va_type == VFIFO ? 0x2000u : (uint32_t)vttoif_tab[vt];
		fp[1] = htonl((vap->va_mode & 07777) | fmt);
	}
	fp[2] = htonl((uint32_t)vap->va_nlink);
	fp[3] = htonl(vap->va_uid);
	fp[4] = htonl(vap->va_gid);
	if (v3) {
		fp[5] = htonl((uint32_t)(vap->va_size >> 32));
		fp[6] = htonl((uint32_t)vap->va_size);
		fp[7] = htonl((uint32_t)(vap->va_bytes >> 32));
		fp[8] = htonl((uint32_t)vap->va_bytes);
		const uint32_t rdev = (uint32_t)vap->va_rdev;
		fp[9] = htonl((rdev >> 8) & 0xfff);
		fp[10] = htonl((rdev & 0xff) | ((rdev >> 12) & 0xfff00));
		fp[11] = 0;
		fp[12] = htonl((uint32_t)vap->va_fsid);
		fp[13] = htonl((uint32_t)((uint64_t)vap->va_fileid >> 32));
		fp[14] = htonl((uint32_t)vap->va_fileid);
		txdr_time(&fp[15], &vap->va_atime, true);
		txdr_time(&fp[17], &vap->va_mtime, true);
		txdr_time(&fp[19], &vap->va_ctime, true);
	} else {
		fp[5] = htonl((uint32_t)vap->va_size);
		fp[6] = htonl((uint32_t)vap->va_blocksize);
		fp[7] = vap->va_type == VFIFO ? 0xffffffffu : htonl((uint32_t)vap->va_rdev);
		fp[8] = htonl((uint32_t)(vap->va_bytes / NFS_FABLKSIZE));
		fp[9] = htonl((uint32_t)vap->va_fsid);
		fp[10] = htonl((uint32_t)vap->va_fileid);
		txdr_time(&fp[11], &vap->va_atime, false);
		txdr_time(&fp[13], &vap->va_mtime, false);
		txdr_time(&fp[15], &vap->va_ctime, false);
	}
}

int
nfsrv_errmap(struct nfsrv_descript *nd, int err)
{
	if (nd->nd_flag & ND_NFSV3) {
		if (nd->nd_procnum <= NFSPROC_COMMIT) {
			const short *defaulterrp = nfsrv_v3errmap[nd->nd_procnum];
			const short *errp = defaulterrp;
			while (*++errp != 0) {
				if (*errp == err)
					return err;
				if (*errp > err)
					break;
			}
			return *defaulterrp;
		}
		return err & 0xffff;
	}
	if (err <= 96)
		return nfsrv_v2errmap[err - 1];
	return 5;
}
