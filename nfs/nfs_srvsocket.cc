// The server transport: request descriptors, server sockets, receiving
// with record marks, handing sockets to nfsd threads, sending replies,
// and the call and reply headers.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/pool.h"
#include "sys/kmem.h"
#include "sys/file.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/uio.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/lwp.h"
#include "lib/libkern/libkern.h"
#include "netinet/in.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfs_srv.h"

// Calls travel from sockets to nfsd threads and replies travel back. An upcall marks the socket
// SLP_A_NEEDQ, and nfsrv_wakenfsd gives it to an idle nfsd or puts it on nfssvc_sockpending.
// nfsrv_rcv then pulls in data, nfsrv_getstream cuts streams into records, nfsrv_dorec has
// nfs_getreq parse one record into a request, and nfsdsock_sendreply sends the finished answer.
// nfsd_lock goes with the socket and idle lists, ns_lock with a socket's busy and sending state,
// ns_alock with its asynchronous bits. nfsrv_init has to run before a socket is added.
struct nfssvc_sockhead_t nfssvc_sockhead, nfssvc_sockpending;
int nfssvc_sockhead_flag, nfsd_head_flag;
struct nfsdhead_t nfsd_head;
int nfs_numnfsd;
kmutex_t nfsd_lock;
kcondvar_t nfsd_initcv;
struct nfssvc_sock *nfs_udpsock, *nfs_udp6sock;
struct nfsdrt nfsdrt;

namespace {

struct pool nfsrvdescpl;
SLIST_HEAD(, nfsd) nfsd_idle_head;
bool nfsrv_inited;

// Pulls `n` words from the request, or fails the parse.
uint32_t *
take(struct nfsrv_request *nd, int n)
{
	return (uint32_t *)nfsm_dissect(&nd->nd_md, &nd->nd_dpos, n * NFSX_UNSIGNED);
}

// Ends a parse that gets no answer. The message and credential are freed and both pointers
// cleared, so the nfsdreq_free that follows doesn't release the credential a second time.
int
getreq_fail(struct nfsrv_request *nd)
{
	m_freem(nd->nd_mrep);
	nd->nd_mrep = nullptr;
	if (nd->nd_cr != nullptr) {
		kauth_cred_free(nd->nd_cr);
		nd->nd_cr = nullptr;
	}
	return EBADRPC;
}

// Keeps a call that deserves an error reply going as a request: the parse returns 0, the procedure
// becomes NFSPROC_NOOP and nd_repstat carries the code for the reply.
void
preset(struct nfsrv_request *nd, int status)
{
	nd->nd_repstat = status;
	nd->nd_procnum = NFSPROC_NOOP;
}

// A Kerberos credential: a full ticket for the daemon, or a nickname.
// `tl` holds the call's words from the RPC version on.
int
getreq_kerb(struct nfsrv_request *nd, struct nfsd *nfsd, uint32_t *tl, uint32_t len)
{
	const uint32_t kind = ntohl(tl[6]);
	const uint32_t word = tl[7];
	if (kind == 0) {
		const uint32_t tlen = ntohl(word);
		// The part to copy is the ticket padded to whole words plus one more word. A ticket length
		// of 10 gives 12 + 4 = 16 bytes, and nfsd_authlen ends up as 20 because the length word is
		// stored in front.
		const uint32_t copy = nfsm_rndup(tlen) + NFSX_UNSIGNED;
		if (len < 2 * NFSX_UNSIGNED || copy > len - 2 * NFSX_UNSIGNED ||
		    copy + NFSX_UNSIGNED > sizeof(nfsd->nfsd_authstr))
			return getreq_fail(nd);
		memcpy(nfsd->nfsd_authstr, &word, NFSX_UNSIGNED);
		uint32_t *p = take(nd, (int)(copy / NFSX_UNSIGNED));
		if (p == nullptr)
			return getreq_fail(nd);
		memcpy(nfsd->nfsd_authstr + NFSX_UNSIGNED, p, copy);
		nfsd->nfsd_authlen = (int)(copy + NFSX_UNSIGNED);
		if ((p = take(nd, 2)) == nullptr)
			return getreq_fail(nd);
		if (p[0] != rpc_auth_kerb || ntohl(p[1]) != 4 * NFSX_UNSIGNED) {
			printf("Bad kerb verifier\n");
			preset(nd, NFSERR_AUTHERR | AUTH_BADVERF);
			return 0;
		}
		if ((p = take(nd, 4)) == nullptr)
			return getreq_fail(nd);
		if (p[0] != 0) {
			printf("Not fullname kerb verifier\n");
			preset(nd, NFSERR_AUTHERR | AUTH_BADVERF);
			return 0;
		}
		memcpy(nfsd->nfsd_verfstr, &p[1], NFSRV_VERFMAX);
		nfsd->nfsd_verflen = NFSRV_VERFMAX;
		// Authentication isn't finished here: NFSD_NEEDAUTH marks the saved ticket and verifier as
		// still to be checked, and nd_cr stays unset until nfsrv_nickadd supplies a credential.
		nd->nd_flag |= ND_KERBFULL;
		nfsd->nfsd_flag |= NFSD_NEEDAUTH;
		return 0;
	}
	if (kind != 1) {
		preset(nd, NFSERR_AUTHERR | AUTH_REJECTCRED);
		return 0;
	}
	if (len != 2 * NFSX_UNSIGNED) {
		printf("Kerb nickname short\n");
		preset(nd, NFSERR_AUTHERR | AUTH_BADCRED);
		return 0;
	}
	uint32_t *p = take(nd, 2);
	if (p == nullptr)
		return getreq_fail(nd);
	if (p[0] != rpc_auth_kerb || ntohl(p[1]) != 3 * NFSX_UNSIGNED) {
		printf("Kerb nick verifier bad\n");
		preset(nd, NFSERR_AUTHERR | AUTH_BADVERF);
		return 0;
	}
	// The verifier's time stamp is not deciphered: it counts as zero.
	if (take(nd, 3) == nullptr)
		return getreq_fail(nd);
	struct nfsuid *nuidp = nfsrv_nickfind(nfsd->nfsd_slp, ntohl(word), nd->nd_nam2);
	if (nuidp == nullptr) {
		preset(nd, NFSERR_AUTHERR | AUTH_REJECTCRED);
		return 0;
	}
	if (nuidp->nu_expire < time_second || nuidp->nu_timestamp.tv_sec > 0 ||
	    (nuidp->nu_timestamp.tv_sec == 0 && nuidp->nu_timestamp.tv_usec > 0)) {
		nuidp->nu_expire = 0;
		preset(nd, NFSERR_AUTHERR | AUTH_REJECTVERF);
		return 0;
	}
	kauth_cred_hold(nuidp->nu_cr);
	nd->nd_cr = nuidp->nu_cr;
	nd->nd_flag |= ND_KERBNICK;
	return 0;
}

} // namespace

void
nfsdreq_init(void)
{
	pool_init(&nfsrvdescpl, sizeof(struct nfsrv_request), 0, 0, 0, "nfsrvdescpl", nullptr,
	    IPL_NONE);
}

void
nfsdreq_fini(void)
{
	pool_destroy(&nfsrvdescpl);
}

struct nfsrv_request *
nfsdreq_alloc(void)
{
	struct nfsrv_request *nd = (struct nfsrv_request *)pool_get(&nfsrvdescpl, PR_WAITOK);
	memset(nd, 0, sizeof(*nd));
	return nd;
}

// Releases the credential and the descriptor alone. The request's mbufs and sender address are the
// caller's to free, as nfsdsock_sendreply does.
void
nfsdreq_free(struct nfsrv_request *nd)
{
	if (nd->nd_cr != nullptr)
		kauth_cred_free(nd->nd_cr);
	pool_put(&nfsrvdescpl, nd);
}

// EBADRPC means that the message has been freed and there is nothing to answer. 0 means go on,
// either with a real call or with an error stored by preset, so nd_repstat has to be looked at
// too. With has_header false the xid and direction words are absent, and nd_retxid is left as it
// was.
int
nfs_getreq(struct nfsrv_request *nd, struct nfsd *nfsd, bool has_header)
{
	uint32_t *tl;
	uint32_t nfsvers, auth_type, len;
	if (has_header) {
		if ((tl = take(nd, 10)) == nullptr)
			return getreq_fail(nd);
		nd->nd_retxid = ntohl(tl[0]);
		if (tl[1] != rpc_call)
			return getreq_fail(nd);
		tl += 2;
	} else {
		if ((tl = take(nd, 8)) == nullptr)
			return getreq_fail(nd);
	}
	nd->nd_repstat = 0;
	nd->nd_flag = 0;
	if (tl[0] != rpc_vers) {
		preset(nd, ERPCMISMATCH);
		return 0;
	}
	if (tl[1] != nfs_prog) {
		preset(nd, EPROGUNAVAIL);
		return 0;
	}
	nfsvers = ntohl(tl[2]);
	if (nfsvers != NFS_VER2 && nfsvers != NFS_VER3) {
		preset(nd, EPROGMISMATCH);
		return 0;
	}
	if (nfsvers == NFS_VER3)
		nd->nd_flag = ND_NFSV3;
	nd->nd_procnum = (int)ntohl(tl[3]);
	// The null procedure needs no credential, so the flavour sent with it isn't looked at and
	// nd_cr stays null.
	if (nd->nd_procnum == NFSPROC_NULL)
		return 0;
	// The unsigned compare also refuses numbers above INT_MAX, which are negative in nd_procnum.
	// It has to come before nfsv3_procid is indexed, and version 2 has its own lower limit.
	if ((uint32_t)nd->nd_procnum > NFSPROC_COMMIT ||
	    (!(nd->nd_flag & ND_NFSV3) && nd->nd_procnum > NFSV2PROC_STATFS)) {
		preset(nd, EPROCUNAVAIL);
		return 0;
	}
	if (!(nd->nd_flag & ND_NFSV3))
		nd->nd_procnum = nfsv3_procid[nd->nd_procnum];
	auth_type = tl[4];
	len = ntohl(tl[5]);
	if (len > 400)
		return getreq_fail(nd);
	nd->nd_flag &= ~(ND_KERBNICK | ND_KERBFULL);
	if (auth_type == rpc_auth_unix) {
		// The two credential words already taken: stamp and name length.
		uint32_t namelen = ntohl(tl[7]);
		if (namelen > 255)
			return getreq_fail(nd);
		// The machine name is skipped, not used. A length of 5 advances 8 bytes, its padded size,
		// and the last argument tells nfs_adv how much is left in the current mbuf.
		if (nfs_adv(&nd->nd_md, &nd->nd_dpos, (int)nfsm_rndup(namelen),
		    (int)(mtod(nd->nd_md, char *) + nd->nd_md->m_len - nd->nd_dpos)) != 0)
			return getreq_fail(nd);
		if ((tl = take(nd, 3)) == nullptr)
			return getreq_fail(nd);
		const uid_t uid = ntohl(tl[0]);
		const gid_t gid = ntohl(tl[1]);
		const uint32_t ngroups = ntohl(tl[2]);
		// ngroups sizes both the take and the writes into the fixed groups array, so the limit is
		// checked first.
		if (ngroups > RPCAUTH_UNIXGIDS)
			return getreq_fail(nd);
		gid_t groups[RPCAUTH_UNIXGIDS];
		if (ngroups > 0) {
			if ((tl = take(nd, (int)ngroups)) == nullptr)
				return getreq_fail(nd);
			for (uint32_t i = 0; i < ngroups; i++)
				groups[i] = ntohl(tl[i]);
		}
		nd->nd_cr = kauth_cred_alloc();
		kauth_cred_setuid(nd->nd_cr, uid);
		kauth_cred_seteuid(nd->nd_cr, uid);
		kauth_cred_setsvuid(nd->nd_cr, uid);
		kauth_cred_setgid(nd->nd_cr, gid);
		kauth_cred_setegid(nd->nd_cr, gid);
		kauth_cred_setsvgid(nd->nd_cr, gid);
		(void)kauth_cred_setgroups(nd->nd_cr, groups, ngroups, (uid_t)-1, UIO_SYSSPACE);
		if ((tl = take(nd, 2)) == nullptr)
			return getreq_fail(nd);
		const uint32_t vlen = ntohl(tl[1]);
		if (vlen > 400)
			return getreq_fail(nd);
		if (vlen > 0 && nfs_adv(&nd->nd_md, &nd->nd_dpos, (int)nfsm_rndup(vlen),
		    (int)(mtod(nd->nd_md, char *) + nd->nd_md->m_len - nd->nd_dpos)) != 0)
			return getreq_fail(nd);
	} else if (auth_type == rpc_auth_kerb && nfsd != nullptr) {
		return getreq_kerb(nd, nfsd, tl, len);
	} else {
		// Every other flavour (and a ticket nobody could hand on).
		preset(nd, NFSERR_AUTHERR | AUTH_REJECTCRED);
		return 0;
	}
	return 0;
}

// Builds the reply header for err and leaves *mbp and *bposp where the body is to be appended. siz
// is the body size expected and just decides what buffer the header starts in. The words must go
// out in the order the client parses them, so each nfsm_build continues where the one before
// stopped.
int
nfs_rephead(int siz, struct nfsrv_request *nd, struct nfssvc_sock *slp, int err, int,
    struct mbuf **mrq, struct mbuf **mbp, char **bposp)
{
	struct mbuf *mreq = m_gethdr(M_WAIT, MT_DATA);
	struct mbuf *mb = mreq;
	// Seven header words (xid, reply, accepted, verifier, accept status,
	// NFS status) and the body behind the lower layers' headers.
	if (siz + 7 * NFSX_UNSIGNED + max_hdr < (int)MHLEN) {
		mreq->m_data = (char *)mreq->m_data + max_hdr;
	} else {
		m_clget(mreq, M_WAIT);
	}
	mreq->m_len = 0;
	char *bpos = mtod(mreq, char *);
	uint32_t *tl = (uint32_t *)nfsm_build(&mb, &bpos, 3 * NFSX_UNSIGNED);
	tl[0] = htonl(nd->nd_retxid);
	tl[1] = rpc_reply;
	// A denied call gets neither verifier nor NFS status. The NFSERR_AUTHERR bit is masked off, so
	// NFSERR_AUTHERR | AUTH_BADVERF goes out as plain AUTH_BADVERF.
	if (err == ERPCMISMATCH || (err & NFSERR_AUTHERR)) {
		tl[2] = rpc_msgdenied;
		if (err & NFSERR_AUTHERR) {
			tl = (uint32_t *)nfsm_build(&mb, &bpos, 2 * NFSX_UNSIGNED);
			tl[0] = rpc_autherr;
			tl[1] = htonl((uint32_t)(err & ~NFSERR_AUTHERR));
		} else {
			tl = (uint32_t *)nfsm_build(&mb, &bpos, 3 * NFSX_UNSIGNED);
			tl[0] = rpc_mismatch;
			tl[1] = htonl(RPC_VER2);
			tl[2] = htonl(RPC_VER2);
		}
	} else {
		tl[2] = rpc_msgaccepted;
		struct nfsuid *nuidp = nullptr;
		if ((nd->nd_flag & ND_KERBFULL) && nd->nd_cr != nullptr)
			nuidp = nfsrv_nickfind(slp, kauth_cred_geteuid(nd->nd_cr), nd->nd_nam2);
		if (nuidp != nullptr) {
			// The nickname the client is to use from now on; no time
			// stamp is enciphered.
			tl = (uint32_t *)nfsm_build(&mb, &bpos, 5 * NFSX_UNSIGNED);
			tl[0] = rpc_auth_kerb;
			tl[1] = htonl(3 * NFSX_UNSIGNED);
			tl[2] = 0;
			tl[3] = 0;
			tl[4] = htonl(kauth_cred_geteuid(nuidp->nu_cr));
		} else {
			tl = (uint32_t *)nfsm_build(&mb, &bpos, 2 * NFSX_UNSIGNED);
			tl[0] = 0;
			tl[1] = 0;
		}
		switch (err) {
		case EPROGUNAVAIL:
			tl = (uint32_t *)nfsm_build(&mb, &bpos, NFSX_UNSIGNED);
			*tl = htonl(RPC_PROGUNAVAIL);
			break;
		case EPROGMISMATCH:
			tl = (uint32_t *)nfsm_build(&mb, &bpos, 3 * NFSX_UNSIGNED);
			tl[0] = htonl(RPC_PROGMISMATCH);
			tl[1] = htonl(2);
			tl[2] = htonl(3);
			break;
		case EPROCUNAVAIL:
			tl = (uint32_t *)nfsm_build(&mb, &bpos, NFSX_UNSIGNED);
			*tl = htonl(RPC_PROCUNAVAIL);
			break;
		case EBADRPC:
			tl = (uint32_t *)nfsm_build(&mb, &bpos, NFSX_UNSIGNED);
			*tl = htonl(RPC_GARBAGE);
			break;
		default:
			tl = (uint32_t *)nfsm_build(&mb, &bpos, NFSX_UNSIGNED);
			*tl = 0;
			// An NFS error is still an accepted RPC: the accept status is 0 and the mapped error
			// follows. NFSERR_RETVOID leaves that second word out.
			if (err != NFSERR_RETVOID) {
				tl = (uint32_t *)nfsm_build(&mb, &bpos, NFSX_UNSIGNED);
				*tl = err != 0 ? htonl((uint32_t)nfsrv_errmap(nd, err)) : 0;
			}
			break;
		}
	}
	if (mrq != nullptr)
		*mrq = mreq;
	*mbp = mb;
	*bposp = bpos;
	if (err != 0 && err != NFSERR_RETVOID)
		nfsstats.srvrpc_errs++;
	return 0;
}

// Server sockets.

struct nfssvc_sock *
nfsrv_sockalloc(void)
{
	struct nfssvc_sock *slp = (struct nfssvc_sock *)kmem_zalloc(sizeof(*slp), KM_SLEEP);
	mutex_init(&slp->ns_lock, MUTEX_DRIVER, IPL_SOFTNET);
	mutex_init(&slp->ns_alock, MUTEX_DRIVER, IPL_SOFTNET);
	cv_init(&slp->ns_cv, "nfsdsock");
	TAILQ_INIT(&slp->ns_sendq);
	LIST_INIT(&slp->ns_tq);
	TAILQ_INIT(&slp->ns_uidlruhead);
	for (int i = 0; i < NFS_UIDHASHSIZ; i++)
		LIST_INIT(&slp->ns_uidhashtbl[i]);
	for (int i = 0; i < NFS_WDELAYHASHSIZ; i++)
		LIST_INIT(&slp->ns_wdelayhashtbl[i]);
	// The socket joins the list without SLP_VALID, so nfsrv_wakenfsd_locked passes it over until
	// nfssvc_addsock has filled it in.
	mutex_enter(&nfsd_lock);
	TAILQ_INSERT_TAIL(&nfssvc_sockhead, slp, ns_chain);
	mutex_exit(&nfsd_lock);
	return slp;
}

namespace {

void
nfsrv_sockfree(struct nfssvc_sock *slp)
{
	KASSERT(slp->ns_fp == nullptr);
	KASSERT(!(slp->ns_flags & SLP_VALID));
	mutex_destroy(&slp->ns_lock);
	mutex_destroy(&slp->ns_alock);
	cv_destroy(&slp->ns_cv);
	kmem_free(slp, sizeof(*slp));
}

} // namespace

// Takes over mynam whatever the outcome: failure frees it, success keeps it in ns_nam. UDP uses
// the structures made by nfsrv_init, one per address family, and gets EPERM if that one is already
// valid; other protocols get a new structure.
int
nfssvc_addsock(struct file *fp, struct mbuf *mynam)
{
	struct socket *so = (struct socket *)fp->f_data;
	struct nfssvc_sock *slp;
	if (so->so_proto->pr_protocol == IPPROTO_UDP) {
		slp = so->so_proto->pr_domain->dom_family == AF_INET6 ? nfs_udp6sock : nfs_udpsock;
		if (slp == nullptr || (slp->ns_flags & SLP_VALID)) {
			m_freem(mynam);
			return EPERM;
		}
	} else {
		slp = nullptr;
	}
	// Room for the largest call and reply (and a stream's record mark).
	const u_long siz = so->so_type == SOCK_STREAM ? NFS_MAXRECORD + NFSX_UNSIGNED : NFS_MAXRECORD;
	solock(so);
	int error = soreserve(so, siz, siz);
	sounlock(so);
	if (error) {
		m_freem(mynam);
		return error;
	}
	if (so->so_type == SOCK_STREAM) {
		// Keep-alives find peers that went away; no delay for replies.
		const int one = 1;
		(void)so_setsockopt(nullptr, so, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
		if (so->so_proto->pr_protocol == IPPROTO_TCP)
			(void)so_setsockopt(nullptr, so, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one,
			    sizeof(one));
	}
	solock(so);
	so->so_rcv.sb_flags &= ~SB_NOINTR;
	so->so_rcv.sb_timo = 0;
	so->so_snd.sb_flags &= ~SB_NOINTR;
	so->so_snd.sb_timo = 0;
	sounlock(so);
	if (slp == nullptr)
		slp = nfsrv_sockalloc();
	slp->ns_so = so;
	slp->ns_nam = mynam;
	// This reference keeps the file open for as long as the server uses the socket; nfsrv_zapsock
	// gives it back with closef.
	mutex_enter(&fp->f_lock);
	fp->f_count++;
	mutex_exit(&fp->f_lock);
	slp->ns_fp = fp;
	slp->ns_flags = SLP_VALID;
	slp->ns_aflags = SLP_A_NEEDQ;
	slp->ns_gflags = 0;
	slp->ns_sflags = 0;
	// The upcall goes in once the structure is filled, because it may fire right away.
	solock(so);
	so->so_upcallarg = slp;
	so->so_upcall = nfsrv_soupcall;
	so->so_rcv.sb_flags |= SB_UPCALL;
	sounlock(so);
	nfsrv_wakenfsd(slp);
	return 0;
}

// nfsdsock_drain lets one caller through: it clears SLP_VALID and waits out the busy owner, so a
// second call returns at once. The structure itself stays allocated, for nfsrv_slpderef or
// nfsrv_init to free.
void
nfsrv_zapsock(struct nfssvc_sock *slp)
{
	if (nfsdsock_drain(slp))
		return;
	// SLP_VALID is already clear, so once the socket leaves the pending list nfsrv_wakenfsd_locked
	// won't queue it again.
	mutex_enter(&nfsd_lock);
	if (slp->ns_gflags & SLP_G_DOREC) {
		TAILQ_REMOVE(&nfssvc_sockpending, slp, ns_pending);
		slp->ns_gflags &= ~SLP_G_DOREC;
	}
	mutex_exit(&nfsd_lock);
	struct file *fp = slp->ns_fp;
	if (fp != nullptr) {
		slp->ns_fp = nullptr;
		struct socket *so = slp->ns_so;
		solock(so);
		so->so_upcall = nullptr;
		so->so_upcallarg = nullptr;
		so->so_rcv.sb_flags &= ~SB_UPCALL;
		(void)soshutdown(so, 2);
		sounlock(so);
		closef(fp);
		nfsrv_freewrites(slp);
		nfsrv_nickfree(slp);
		m_freem(slp->ns_nam);
		slp->ns_nam = nullptr;
		m_freem(slp->ns_raw);
		m_freem(slp->ns_frag);
		slp->ns_raw = slp->ns_rawend = slp->ns_frag = nullptr;
		slp->ns_cc = slp->ns_reclen = slp->ns_fraglen = 0;
		struct mbuf *m = slp->ns_rec;
		// m_freem follows m_next, while the queued records are joined by m_nextpkt, so they need
		// this walk.
		while (m != nullptr) {
			struct mbuf *n = m->m_nextpkt;
			m_freem(m);
			m = n;
		}
		slp->ns_rec = slp->ns_recend = nullptr;
	}
}

// Drops a reference such as the one nfsrv_wakenfsd_locked takes. The structure is freed with the
// last reference, provided SLP_VALID has been cleared by then. The two UDP structures stay, ready
// for another nfssvc_addsock.
void
nfsrv_slpderef(struct nfssvc_sock *slp)
{
	mutex_enter(&nfsd_lock);
	KASSERT(slp->ns_sref > 0);
	if (--slp->ns_sref > 0 || (slp->ns_flags & SLP_VALID)) {
		mutex_exit(&nfsd_lock);
		return;
	}
	if (slp == nfs_udpsock || slp == nfs_udp6sock) {
		mutex_exit(&nfsd_lock);
		return;
	}
	TAILQ_REMOVE(&nfssvc_sockhead, slp, ns_chain);
	mutex_exit(&nfsd_lock);
	nfsrv_sockfree(slp);
}

// Sets the server up or, with terminating true, first tears down the old sockets and the reply
// cache. Either way it ends with two fresh UDP structures that aren't valid yet. SLP_INIT is set
// throughout, and waiters on nfsd_initcv are woken when it clears. Without terminating, finding
// SLP_INIT already set panics.
void
nfsrv_init(bool terminating)
{
	if (!nfsrv_inited) {
		mutex_init(&nfsd_lock, MUTEX_DRIVER, IPL_SOFTNET);
		cv_init(&nfsd_initcv, "nfsdinit");
		TAILQ_INIT(&nfssvc_sockhead);
		TAILQ_INIT(&nfssvc_sockpending);
		TAILQ_INIT(&nfsd_head);
		SLIST_INIT(&nfsd_idle_head);
		nfsrv_inited = true;
	}
	// The last nfsd leaving has set the flag already, so that no new one
	// joins while the server is torn down.
	mutex_enter(&nfsd_lock);
	if (!terminating && (nfssvc_sockhead_flag & SLP_INIT))
		panic("nfsd init");
	nfssvc_sockhead_flag |= SLP_INIT;
	mutex_exit(&nfsd_lock);
	if (!terminating)
		nfs_pub.np_valid = false;
	if (terminating) {
		mutex_enter(&nfsd_lock);
		struct nfssvc_sock *slp;
		while ((slp = TAILQ_FIRST(&nfssvc_sockhead)) != nullptr) {
			TAILQ_REMOVE(&nfssvc_sockhead, slp, ns_chain);
			mutex_exit(&nfsd_lock);
			if (slp->ns_flags & SLP_VALID)
				nfsrv_zapsock(slp);
			nfsrv_sockfree(slp);
			mutex_enter(&nfsd_lock);
		}
		TAILQ_INIT(&nfssvc_sockpending);
		mutex_exit(&nfsd_lock);
		nfsrv_cleancache();
	}
	nfs_udpsock = nfsrv_sockalloc();
	nfs_udp6sock = nfsrv_sockalloc();
	mutex_enter(&nfsd_lock);
	nfsd_head_flag &= ~NFSD_CHECKSLP;
	nfssvc_sockhead_flag &= ~SLP_INIT;
	cv_broadcast(&nfsd_initcv);
	mutex_exit(&nfsd_lock);
}

// nfsrv_init(true) clears out the working sockets but makes the two UDP structures anew. The loop
// frees those; they were never valid, so they need no nfsrv_zapsock. nfsd_lock is destroyed after
// the loop that uses it.
void
nfsrv_fini(void)
{
	nfsrv_init(true);
	mutex_enter(&nfsd_lock);
	struct nfssvc_sock *slp;
	while ((slp = TAILQ_FIRST(&nfssvc_sockhead)) != nullptr) {
		TAILQ_REMOVE(&nfssvc_sockhead, slp, ns_chain);
		mutex_exit(&nfsd_lock);
		nfsrv_sockfree(slp);
		mutex_enter(&nfsd_lock);
	}
	mutex_exit(&nfsd_lock);
	nfs_udpsock = nfs_udp6sock = nullptr;
	cv_destroy(&nfsd_initcv);
	mutex_destroy(&nfsd_lock);
	nfsrv_inited = false;
}

// Receiving.

void
nfsrv_soupcall(struct socket *, void *arg, int, int)
{
	struct nfssvc_sock *slp = (struct nfssvc_sock *)arg;
	nfsdsock_setbits(slp, SLP_A_NEEDQ);
	nfsrv_wakenfsd(slp);
}

// Takes over the chain mp and adds its length to ns_cc. ns_rawend has to end on the very last
// mbuf, or the next append would cut off data behind it.
void
nfsrv_appendraw(struct nfssvc_sock *slp, struct mbuf *mp)
{
	int len = m_length(mp);
	if (slp->ns_rawend != nullptr)
		slp->ns_rawend->m_next = mp;
	else
		slp->ns_raw = mp;
	while (mp->m_next != nullptr)
		mp = mp->m_next;
	slp->ns_rawend = mp;
	slp->ns_cc += len;
}

// Reads without waiting, as the socket's busy owner. Stream data goes through nfsrv_getstream;
// each datagram becomes a record with its sender's address mbuf in front. SLP_A_NEEDQ is cleared
// before the read, so an upcall that comes in the middle sets it again and isn't lost.
void
nfsrv_rcv(struct nfssvc_sock *slp)
{
	if (nfsdsock_lock(slp, true)) {
		nfsdsock_setbits(slp, SLP_A_NEEDQ);
		return;
	}
	(void)nfsdsock_clearbits(slp, SLP_A_NEEDQ);
	struct socket *so = slp->ns_so;
	int setflags = 0;
	if (so->so_type == SOCK_STREAM) {
		struct uio auio = {};
		auio.uio_resid = 1000000000;
		auio.uio_rw = UIO_READ;
		uio_setup_sysspace(&auio);
		struct mbuf *mp = nullptr;
		int flags = MSG_DONTWAIT;
		int error = soreceive(so, nullptr, &auio, &mp, nullptr, &flags);
		// No error and no data is the end of the stream and counts as a disconnect; EWOULDBLOCK
		// just means that nothing is there yet.
		if (error != 0 || mp == nullptr) {
			if (error == EWOULDBLOCK)
				setflags |= SLP_A_NEEDQ;
			else
				setflags |= SLP_A_DISCONN;
			m_freem(mp);
			goto dead;
		}
		nfsrv_appendraw(slp, mp);
		error = nfsrv_getstream(slp, 1);
		if (error == EPERM)
			setflags |= SLP_A_DISCONN;
		else if (error == EWOULDBLOCK)
			setflags |= SLP_A_NEEDQ;
	} else {
		for (;;) {
			struct uio auio = {};
			auio.uio_resid = 1000000000;
			auio.uio_rw = UIO_READ;
			uio_setup_sysspace(&auio);
			struct mbuf *mp = nullptr, *nam = nullptr;
			int flags = MSG_DONTWAIT;
			int error = soreceive(so, &nam, &auio, &mp, nullptr, &flags);
			if (mp != nullptr) {
				struct mbuf *m = mp;
				if (nam != nullptr) {
					nam->m_next = mp;
					m = nam;
				}
				if (slp->ns_recend != nullptr)
					slp->ns_recend->m_nextpkt = m;
				else
					slp->ns_rec = m;
				slp->ns_recend = m;
				m->m_nextpkt = nullptr;
			} else {
				m_freem(nam);
			}
			if (error != 0) {
				if ((so->so_proto->pr_flags & PR_CONNREQUIRED) && error != EWOULDBLOCK)
					setflags |= SLP_A_DISCONN;
				break;
			}
			if (mp == nullptr)
				break;
		}
	}
dead:
	nfsdsock_unlock(slp);
	if (setflags)
		nfsdsock_setbits(slp, setflags);
}

// Cuts ns_raw into records and queues them on ns_rec, for a caller that owns the receive side.
// Progress stays in the socket between calls: ns_reclen is the length of the fragment being
// gathered, and 0 means that a mark comes next. It returns 0 when more bytes are needed, EPERM for
// an oversized record and EWOULDBLOCK when a split fails.
int
nfsrv_getstream(struct nfssvc_sock *slp, int waitflag)
{
	for (;;) {
		if (slp->ns_reclen == 0) {
			if (slp->ns_cc < NFSX_UNSIGNED)
				return 0;
			uint32_t mark;
			m_copydata(slp->ns_raw, 0, NFSX_UNSIGNED, &mark);
			m_adj(slp->ns_raw, NFSX_UNSIGNED);
			slp->ns_cc -= NFSX_UNSIGNED;
			mark = ntohl(mark);
			// The top bit marks the last fragment and the other 31 bits give its length.
			// 0x80000064 is a last fragment of 100 bytes; with 250 bytes behind the mark, 100 are
			// split off and 150 stay in ns_raw.
			if (mark & 0x80000000u)
				slp->ns_sflags |= SLP_S_LASTFRAG;
			else
				slp->ns_sflags &= ~SLP_S_LASTFRAG;
			slp->ns_reclen = (int)(mark & ~0x80000000u);
			// Tested before the sum below, so that adding a length near INT_MAX can't overflow it.
			if (slp->ns_reclen > NFS_MAXRECORD)
				return EPERM;
			// A record never ended holds its fragments: close once the
			// record outgrows what a call may be.
			if (slp->ns_fraglen + slp->ns_reclen > NFS_MAXRECORD)
				return EPERM;
			if (slp->ns_reclen == 0 && !(slp->ns_sflags & SLP_S_LASTFRAG))
				continue;
		}
		struct mbuf *recm;
		if (slp->ns_cc == slp->ns_reclen) {
			recm = slp->ns_raw;
			slp->ns_raw = slp->ns_rawend = nullptr;
			slp->ns_cc = 0;
		} else if (slp->ns_cc > slp->ns_reclen) {
			if (slp->ns_reclen == 0) {
				recm = nullptr;
			} else {
				struct mbuf *rest = m_split(slp->ns_raw, slp->ns_reclen,
				    waitflag ? M_WAIT : M_DONTWAIT);
				// ns_reclen stays set, so the next call resumes with this fragment's body and
				// doesn't take its data for a mark.
				if (rest == nullptr)
					return EWOULDBLOCK;
				recm = slp->ns_raw;
				slp->ns_raw = rest;
				struct mbuf *m = rest;
				while (m->m_next != nullptr)
					m = m->m_next;
				slp->ns_rawend = m;
				slp->ns_cc -= slp->ns_reclen;
			}
		} else {
			return 0;
		}
		// The raw chain may start with emptied mbufs after the mark.
		const int fraglen = slp->ns_reclen;
		slp->ns_reclen = 0;
		if (recm != nullptr) {
			if (slp->ns_frag == nullptr) {
				slp->ns_frag = recm;
			} else {
				struct mbuf *m = slp->ns_frag;
				while (m->m_next != nullptr)
					m = m->m_next;
				m->m_next = recm;
			}
		}
		slp->ns_fraglen += fraglen;
		if (slp->ns_sflags & SLP_S_LASTFRAG) {
			struct mbuf *rec = slp->ns_frag;
			slp->ns_frag = nullptr;
			slp->ns_fraglen = 0;
			if (rec == nullptr)
				continue;
			if (slp->ns_recend != nullptr)
				slp->ns_recend->m_nextpkt = rec;
			else
				slp->ns_rec = rec;
			rec->m_nextpkt = nullptr;
			slp->ns_recend = rec;
		}
	}
}

// Hands out one queued record as a parsed request. ENOBUFS says that the socket is no longer valid
// or no record is waiting, EBADRPC that the record couldn't be parsed and has been freed. *more is
// settled before parsing, so the caller learns of further records even after a bad one.
int
nfsrv_dorec(struct nfssvc_sock *slp, struct nfsd *nfsd, struct nfsrv_request **ndp, bool *more)
{
	*ndp = nullptr;
	*more = false;
	if (nfsdsock_lock(slp, true))
		return ENOBUFS;
	struct mbuf *m = slp->ns_rec;
	if (m == nullptr) {
		nfsdsock_unlock(slp);
		return ENOBUFS;
	}
	slp->ns_rec = m->m_nextpkt;
	if (slp->ns_rec == nullptr)
		slp->ns_recend = nullptr;
	else
		*more = true;
	m->m_nextpkt = nullptr;
	nfsdsock_unlock(slp);

	struct mbuf *nam = nullptr;
	if (m->m_type == MT_SONAME) {
		nam = m;
		m = m->m_next;
		nam->m_next = nullptr;
	}
	struct nfsrv_request *nd = nfsdreq_alloc();
	nd->nd_md = nd->nd_mrep = m;
	nd->nd_nam2 = nam;
	nd->nd_dpos = mtod(m, char *);
	int error = nfs_getreq(nd, nfsd, true);
	if (error) {
		m_freem(nam);
		nfsdreq_free(nd);
		return error;
	}
	*ndp = nd;
	if (nfsd != nullptr)
		nfsd->nfsd_nd = nd;
	return 0;
}

// Receive-side ownership and the asynchronous flags.

int
nfsdsock_lock(struct nfssvc_sock *slp, bool waitok)
{
	mutex_enter(&slp->ns_lock);
	// Waits for the current owner only while the socket is valid: once nfsdsock_drain clears
	// SLP_VALID, woken waiters leave with EINVAL instead of taking the socket.
	while ((slp->ns_flags & (SLP_BUSY | SLP_VALID)) == (SLP_BUSY | SLP_VALID)) {
		if (!waitok) {
			mutex_exit(&slp->ns_lock);
			return EWOULDBLOCK;
		}
		cv_wait(&slp->ns_cv, &slp->ns_lock);
	}
	if ((slp->ns_flags & SLP_VALID) == 0) {
		mutex_exit(&slp->ns_lock);
		return EINVAL;
	}
	slp->ns_flags |= SLP_BUSY;
	mutex_exit(&slp->ns_lock);
	return 0;
}

void
nfsdsock_unlock(struct nfssvc_sock *slp)
{
	mutex_enter(&slp->ns_lock);
	slp->ns_flags &= ~SLP_BUSY;
	cv_broadcast(&slp->ns_cv);
	mutex_exit(&slp->ns_lock);
}

int
nfsdsock_drain(struct nfssvc_sock *slp)
{
	int error = 0;
	mutex_enter(&slp->ns_lock);
	if ((slp->ns_flags & SLP_VALID) == 0) {
		error = EINVAL;
		goto out;
	}
	// Clearing SLP_VALID before the wait keeps new owners out, so the present one is the last to
	// wait for.
	slp->ns_flags &= ~SLP_VALID;
	while (slp->ns_flags & SLP_BUSY)
		cv_wait(&slp->ns_cv, &slp->ns_lock);
out:
	mutex_exit(&slp->ns_lock);
	return error;
}

void
nfsdsock_setbits(struct nfssvc_sock *slp, int bits)
{
	mutex_enter(&slp->ns_alock);
	slp->ns_aflags |= bits;
	mutex_exit(&slp->ns_alock);
}

int
nfsdsock_clearbits(struct nfssvc_sock *slp, int bits)
{
	mutex_enter(&slp->ns_alock);
	const int old = slp->ns_aflags;
	slp->ns_aflags &= ~bits;
	mutex_exit(&slp->ns_alock);
	return old & bits;
}

bool
nfsdsock_testbits(struct nfssvc_sock *slp, int bits)
{
	return (slp->ns_aflags & bits) != 0;
}

// Sending.

int
nfsdsock_sendreply(struct nfssvc_sock *slp, struct nfsrv_request *nd)
{
	// This call takes over nd, which may be freed before it returns. One thread sends at a time:
	// others leave their reply on ns_sendq and get 0, and the sender works through the queue. The
	// error returned is that of the last reply sent.
	m_freem(nd->nd_mrep);
	nd->nd_mrep = nullptr;
	mutex_enter(&slp->ns_lock);
	if (slp->ns_flags & SLP_SENDING) {
		TAILQ_INSERT_TAIL(&slp->ns_sendq, nd, nd_sendq);
		mutex_exit(&slp->ns_lock);
		return 0;
	}
	KASSERT(TAILQ_EMPTY(&slp->ns_sendq));
	slp->ns_flags |= SLP_SENDING;
	mutex_exit(&slp->ns_lock);
	int error;
	for (;;) {
		struct mbuf *nam = nd->nd_nam2;
		error = nfs_send(slp->ns_so, nam, nd->nd_mreq, nullptr, curlwp);
		m_freem(nam);
		nfsdreq_free(nd);
		mutex_enter(&slp->ns_lock);
		KASSERT(slp->ns_flags & SLP_SENDING);
		nd = TAILQ_FIRST(&slp->ns_sendq);
		// The look at the queue and the clearing of SLP_SENDING share one hold of ns_lock, so a
		// reply can't be queued in between and left unsent.
		if (nd == nullptr) {
			slp->ns_flags &= ~SLP_SENDING;
			mutex_exit(&slp->ns_lock);
			break;
		}
		TAILQ_REMOVE(&slp->ns_sendq, nd, nd_sendq);
		mutex_exit(&slp->ns_lock);
	}
	return error;
}

// Waking nfsd threads.

void
nfsrv_wakenfsd_locked(struct nfssvc_sock *slp)
{
	KASSERT(mutex_owned(&nfsd_lock));
	if ((slp->ns_flags & SLP_VALID) == 0)
		return;
	// The socket is pending already, and a second insert would corrupt the list.
	if (slp->ns_gflags & SLP_G_DOREC)
		return;
	struct nfsd *nd = SLIST_FIRST(&nfsd_idle_head);
	if (nd != nullptr) {
		SLIST_REMOVE_HEAD(&nfsd_idle_head, nfsd_idle);
		if (nd->nfsd_slp != nullptr)
			panic("nfsd wakeup");
		slp->ns_sref++;
		nd->nfsd_slp = slp;
		cv_signal(&nd->nfsd_cv);
	} else {
		// No nfsd is idle, so the socket waits on the pending list and NFSD_CHECKSLP records that
		// there is something to look for. No reference is taken here, unlike in the direct
		// handover.
		slp->ns_gflags |= SLP_G_DOREC;
		nfsd_head_flag |= NFSD_CHECKSLP;
		TAILQ_INSERT_TAIL(&nfssvc_sockpending, slp, ns_pending);
	}
}

void
nfsrv_wakenfsd(struct nfssvc_sock *slp)
{
	mutex_enter(&nfsd_lock);
	nfsrv_wakenfsd_locked(slp);
	mutex_exit(&nfsd_lock);
}

// The caller needs nfsd_lock, under which nfsrv_wakenfsd_locked takes threads off this list.
void
nfsd_idle_insert(struct nfsd *nfsd)
{
	SLIST_INSERT_HEAD(&nfsd_idle_head, nfsd, nfsd_idle);
}
void
nfsd_idle_remove(struct nfsd *nfsd)
{
	SLIST_REMOVE(&nfsd_idle_head, nfsd, nfsd, nfsd_idle);
}

// The periodic check: an nfsd for every socket whose first gathered
// write is due. The timer is needed while any write waits.
bool
nfsrv_timer(void)
{
	if (!nfsrv_inited)
		return false;
	bool waiting = false;
	mutex_enter(&nfsd_lock);
	struct nfssvc_sock *slp;
	TAILQ_FOREACH(slp, &nfssvc_sockhead, ns_chain) {
		if (LIST_EMPTY(&slp->ns_tq))
			continue;
		waiting = true;
		if (nfsrv_writedue(slp))
			nfsrv_wakenfsd_locked(slp);
	}
	mutex_exit(&nfsd_lock);
	return waiting;
}

// One trace entry for a request answered or dropped.
void
nfsd_rt(int sotype, struct nfsrv_request *nd, int cacherep)
{
	struct nfsdrt_entry *rt = &nfsdrt.drt[nfsdrt.pos];
	rt->flag = 0;
	if (cacherep == RC_REPLY)
		rt->flag |= DRT_CACHEREPLY;
	else if (cacherep == RC_DROPIT)
		rt->flag |= DRT_CACHEDROP;
	if (sotype == SOCK_STREAM)
		rt->flag |= DRT_TCP;
	if (nd->nd_flag & ND_NFSV3)
		rt->flag |= DRT_NFSV3;
	rt->proc = nd->nd_procnum;
	rt->ipadr = 0;
	if (nd->nd_nam != nullptr &&
	    mtod(nd->nd_nam, struct sockaddr *)->sa_family == AF_INET)
		rt->ipadr = mtod(nd->nd_nam, struct sockaddr_in *)->sin_addr.s_addr;
	struct timeval now;
	getmicrotime(&now);
	// The time is in microseconds: a start at 5.9 s and an end at 6.1 s give 1000000 - 800000 =
	// 200000.
	rt->resptime = (int)((now.tv_sec - nd->nd_starttime.tv_sec) * 1000000 +
	    (now.tv_usec - nd->nd_starttime.tv_usec));
	rt->tstamp = now;
	nfsdrt.pos = (nfsdrt.pos + 1) % (int)__arraycount(nfsdrt.drt);
}
