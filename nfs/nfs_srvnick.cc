// Kerberos nicknames on the server: the daemon checks a client's full
// ticket once and hands the credential back; the socket keeps it as a
// nickname record, and later calls that name only the nickname (the uid)
// from the same address run with that credential until it expires.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/kmem.h"
#include "sys/socket.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/kauth.h"
#include "lib/libkern/libkern.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "nfs/nfs.h"
#include "nfs/nfs_srv.h"

namespace {

// Each server socket has its records in a hash by uid and in a list ordered by insertion.
// nfsrv_nickadd finds or makes the record for a uid and sender address and gives its credential to
// the waiting request; nfsrv_nickfind looks records up for later calls, and nfsrv_nickfree empties
// both lists when the socket is closed. A linked record is on both lists, holds a reference to its
// credential and, for an IPv6 sender, owns a copy of the address mbuf.
struct nfsuid_list *
uidhash(struct nfssvc_sock *slp, uid_t uid)
{
	return &slp->ns_uidhashtbl[uid % NFS_UIDHASHSIZ];
}

// Whether the record was made for the sender `nam`.
bool
addr_match(const struct nfsuid *nuidp, struct mbuf *nam)
{
	// With no address to compare, the uid alone decides.
	if (nam == nullptr)
		return true;
	const struct sockaddr *sa = mtod(nam, const struct sockaddr *);
	if (nuidp->nu_flag & NU_INETADDR) {
		if (sa->sa_family != AF_INET)
			return false;
		return ((const struct sockaddr_in *)sa)->sin_addr.s_addr ==
		    nuidp->nu_haddr.nu_inaddr.s_addr;
	}
	if (nuidp->nu_flag & NU_NAM) {
		const struct sockaddr *na = mtod(nuidp->nu_haddr.nu_nam, const struct sockaddr *);
		if (sa->sa_family != AF_INET6 || na->sa_family != AF_INET6)
			return false;
		return memcmp(&((const struct sockaddr_in6 *)sa)->sin6_addr,
		    &((const struct sockaddr_in6 *)na)->sin6_addr, sizeof(struct in6_addr)) == 0;
	}
	// A record made without a sender address has neither flag, so it doesn't match a request that
	// has one.
	return false;
}

void
nick_release(struct nfsuid *nuidp)
{
	if (nuidp->nu_flag & NU_NAM)
		m_freem(nuidp->nu_haddr.nu_nam);
	// Clearing the flags along with the address keeps a reused record from pointing at the freed
	// mbuf.
	nuidp->nu_flag = 0;
}

} // namespace

struct nfsuid *
nfsrv_nickfind(struct nfssvc_sock *slp, uid_t uid, struct mbuf *nam)
{
	if (slp == nullptr)
		return nullptr;
	struct nfsuid *nuidp;
	LIST_FOREACH(nuidp, uidhash(slp, uid), nu_hash) {
		if (kauth_cred_geteuid(nuidp->nu_cr) == uid && addr_match(nuidp, nam))
			return nuidp;
	}
	return nullptr;
}

// Also returns 0 when the socket is no longer valid; no record is made then and nd keeps the
// credential it had. The address family is checked before a record is allocated or taken over, so
// EAFNOSUPPORT leaves both lists as they were.
int
nfsrv_nickadd(struct nfssvc_sock *slp, struct nfsrv_request *nd, const struct uucred *uc,
    const struct timeval *stamp, uint32_t ttl, uint16_t key)
{
	struct mbuf *nam = nd != nullptr ? nd->nd_nam2 : nullptr;
	struct nfsuid *nuidp = nfsrv_nickfind(slp, uc->cr_uid, nam);
	if (nuidp == nullptr) {
		if (!(slp->ns_flags & SLP_VALID))
			return 0;
		if (nam != nullptr) {
			const int af = mtod(nam, struct sockaddr *)->sa_family;
			if (af != AF_INET && af != AF_INET6)
				return EAFNOSUPPORT;
		}
		if (slp->ns_numuids < nuidhash_max) {
			nuidp = (struct nfsuid *)kmem_zalloc(sizeof(*nuidp), KM_SLEEP);
			nuidp->nu_cr = kauth_cred_alloc();
			slp->ns_numuids++;
		} else {
			// At the limit the record at the head, the one inserted longest ago, is taken over. It
			// has to leave both lists first, since the new uid may belong to another bucket.
			nuidp = TAILQ_FIRST(&slp->ns_uidlruhead);
			LIST_REMOVE(nuidp, nu_hash);
			TAILQ_REMOVE(&slp->ns_uidlruhead, nuidp, nu_lru);
			nick_release(nuidp);
		}
		nuidp->nu_flag = 0;
		kauth_uucred_to_cred(nuidp->nu_cr, uc);
		nuidp->nu_timestamp = *stamp;
		nuidp->nu_expire = time_second + (time_t)ttl;
		nuidp->nu_key = key;
		if (nam != nullptr) {
			const struct sockaddr *sa = mtod(nam, const struct sockaddr *);
			if (sa->sa_family == AF_INET) {
				nuidp->nu_flag |= NU_INETADDR;
				nuidp->nu_haddr.nu_inaddr = ((const struct sockaddr_in *)sa)->sin_addr;
			} else {
				nuidp->nu_flag |= NU_NAM;
				nuidp->nu_haddr.nu_nam = m_copym(nam, 0, M_COPYALL, M_WAIT);
			}
		}
		TAILQ_INSERT_TAIL(&slp->ns_uidlruhead, nuidp, nu_lru);
		LIST_INSERT_HEAD(uidhash(slp, uc->cr_uid), nuidp, nu_hash);
	}
	if (nd != nullptr) {
		if (nd->nd_cr != nullptr)
			kauth_cred_free(nd->nd_cr);
		// The request gets a reference of its own, which nfsdreq_free drops.
		kauth_cred_hold(nuidp->nu_cr);
		nd->nd_cr = nuidp->nu_cr;
		nd->nd_flag |= ND_KERBFULL;
	}
	return 0;
}

void
nfsrv_nickfree(struct nfssvc_sock *slp)
{
	struct nfsuid *nuidp;
	while ((nuidp = TAILQ_FIRST(&slp->ns_uidlruhead)) != nullptr) {
		TAILQ_REMOVE(&slp->ns_uidlruhead, nuidp, nu_lru);
		LIST_REMOVE(nuidp, nu_hash);
		nick_release(nuidp);
		kauth_cred_free(nuidp->nu_cr);
		kmem_free(nuidp, sizeof(*nuidp));
	}
	slp->ns_numuids = 0;
}
