// The server's duplicate-request cache: a retransmitted call that changes
// something is answered from the first reply instead of running again.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/socket.h"
#include "lib/libkern/libkern.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "nfs/nfs.h"
#include "nfs/nfs_srv.h"
#include "nfs/nfs_srvcache.h"

namespace {

// Calls are known here by xid, procedure and client address, and each entry sits in a hash for
// lookup and in a list ordered by last use for recycling. nfsrv_getcache is asked before a call
// runs and says whether to run it, drop it or send the reply it hands back; nfsrv_updatecache then
// records the outcome under the same key. The mutex is released around work that may sleep, and an
// entry's RC_G_LOCKED flag keeps that entry to one thread meanwhile.
constexpr int NFSRVCACHE_HASHSIZE = 64;
LIST_HEAD(nfsrvhash, nfsrvcache) nfsrvhashtbl[NFSRVCACHE_HASHSIZE];
TAILQ_HEAD(nfsrvlru, nfsrvcache) nfsrvlruhead;
int numnfsrvcache;
bool cache_inited;

// Procedures whose repetition would change something.
const bool nonidempotent[NFS_NPROCS] = {false, false, true, false, false, false, false, true,
    true, true, true, true, true, true, true, true, false, false, false, false, false, false,
    false, false, false, false};

// Folds the top byte of the xid into the low bits that pick the bucket. For xid 0x01000040 the sum
// is 0x01000041, which gives bucket 1, where the xid alone would give 0.
struct nfsrvhash *
hashof(uint32_t xid)
{
	return &nfsrvhashtbl[(xid + (xid >> 24)) % NFSRVCACHE_HASHSIZE];
}

// Whether a cached client address is the request's.
bool
addr_matches(const struct nfsrvcache *rp, struct mbuf *nam)
{
	if (nam == nullptr)
		return rp->rc_flags & RC_INETADDR ? rp->rc_haddr.un_inetaddr == 0 :
		    rp->rc_haddr.un_nam == nullptr;
	const struct sockaddr *sa = mtod(nam, const struct sockaddr *);
	if (rp->rc_flags & RC_INETADDR) {
		return sa->sa_family == AF_INET &&
		    mtod(nam, const struct sockaddr_in *)->sin_addr.s_addr == rp->rc_haddr.un_inetaddr;
	}
	if (rp->rc_haddr.un_nam == nullptr)
		return false;
	const struct sockaddr *ca = mtod(rp->rc_haddr.un_nam, const struct sockaddr *);
	// Ports are not compared: a client may resend from another port.
	if (ca->sa_family != sa->sa_family || ca->sa_family != AF_INET6)
		return ca->sa_len == sa->sa_len && memcmp(ca, sa, ca->sa_len) == 0;
	const struct sockaddr_in6 *a = (const struct sockaddr_in6 *)ca;
	const struct sockaddr_in6 *b = (const struct sockaddr_in6 *)sa;
	return memcmp(&a->sin6_addr, &b->sin6_addr, sizeof(a->sin6_addr)) == 0;
}

// Returns the matching entry with RC_G_LOCKED set, to be dropped through nfsrv_unlockcache, or
// null on a miss. It may sleep in cv_wait, which gives up the mutex, so what the caller read from
// the lists beforehand may be stale.
struct nfsrvcache *
lookupcache(struct nfsrv_request *nd)
{
	KASSERT(mutex_owned(&nfsrv_reqcache_lock));
loop:
	struct nfsrvcache *rp;
	LIST_FOREACH(rp, hashof(nd->nd_retxid), rc_hash) {
		if (nd->nd_retxid == rp->rc_xid && nd->nd_procnum == rp->rc_proc &&
		    addr_matches(rp, nd->nd_nam)) {
			if (rp->rc_gflags & RC_G_LOCKED) {
				cv_wait(&rp->rc_cv, &nfsrv_reqcache_lock);
				// During the sleep the entry may have been recycled for another call or freed, so
				// the search restarts from the bucket instead of reading rp again.
				goto loop;
			}
			rp->rc_gflags |= RC_G_LOCKED;
			return rp;
		}
	}
	return nullptr;
}

void
freecache(struct nfsrvcache *rp)
{
	cv_destroy(&rp->rc_cv);
	if (rp->rc_flags & RC_REPMBUF)
		m_freem(rp->rc_un.ru_repmb);
	if (rp->rc_flags & RC_NAM)
		m_freem(rp->rc_haddr.un_nam);
	pool_put(&nfsreqcache_pool, rp);
}

// An entry found for a call: what to do with it.
int
found(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct nfsrvcache *rp,
    struct mbuf **repp)
{
	int ret;
	// A hit moves to the tail, farthest from the head, where recycling takes its victim.
	if (rp != TAILQ_LAST(&nfsrvlruhead, nfsrvlru)) {
		TAILQ_REMOVE(&nfsrvlruhead, rp, rc_lru);
		TAILQ_INSERT_TAIL(&nfsrvlruhead, rp, rc_lru);
	}
	if (rp->rc_state == RC_UNUSED)
		panic("nfsrv cache");
	if (rp->rc_state == RC_INPROG) {
		nfsstats.srvcache_inproghits++;
		ret = RC_DROPIT;
	} else if (rp->rc_flags & RC_REPSTATUS) {
		nfsstats.srvcache_nonidemdonehits++;
		const int status = rp->rc_un.ru_repstat;
		// Building the reply may sleep for mbufs, so the mutex goes. RC_G_LOCKED stays set, which
		// keeps other threads from recycling or updating the entry meanwhile.
		mutex_exit(&nfsrv_reqcache_lock);
		struct mbuf *mb;
		char *bpos;
		nfs_rephead(0, nd, slp, status, 0, repp, &mb, &bpos);
		mutex_enter(&nfsrv_reqcache_lock);
		ret = RC_REPLY;
	} else if (rp->rc_flags & RC_REPMBUF) {
		nfsstats.srvcache_nonidemdonehits++;
		struct mbuf *m = rp->rc_un.ru_repmb;
		mutex_exit(&nfsrv_reqcache_lock);
		*repp = m_copym(m, 0, M_COPYALL, M_WAIT);
		mutex_enter(&nfsrv_reqcache_lock);
		ret = RC_REPLY;
	} else {
		nfsstats.srvcache_idemdonehits++;
		// The call finished but no reply was kept, so it runs again. Back in progress, the entry
		// makes further copies drop.
		rp->rc_state = RC_INPROG;
		ret = RC_DOIT;
	}
	nfsrv_unlockcache(rp);
	mutex_exit(&nfsrv_reqcache_lock);
	return ret;
}

} // namespace

struct pool nfsreqcache_pool;
kmutex_t nfsrv_reqcache_lock;

// Releases an entry its caller locked: whoever waits for it looks again.
void
nfsrv_unlockcache(struct nfsrvcache *rp)
{
	KASSERT(mutex_owned(&nfsrv_reqcache_lock));
	KASSERT((rp->rc_gflags & RC_G_LOCKED) != 0);
	rp->rc_gflags &= ~RC_G_LOCKED;
	cv_broadcast(&rp->rc_cv);
}

void
nfsrv_initcache(void)
{
	mutex_init(&nfsrv_reqcache_lock, MUTEX_DEFAULT, IPL_NONE);
	pool_init(&nfsreqcache_pool, sizeof(struct nfsrvcache), 0, 0, 0, "nfsreqcachepl", nullptr,
	    IPL_NONE);
	for (auto &h : nfsrvhashtbl)
		LIST_INIT(&h);
	TAILQ_INIT(&nfsrvlruhead);
	numnfsrvcache = 0;
	cache_inited = true;
}

void
nfsrv_finicache(void)
{
	nfsrv_cleancache();
	pool_destroy(&nfsreqcache_pool);
	mutex_destroy(&nfsrv_reqcache_lock);
	cache_inited = false;
}

// Returns RC_DOIT, RC_DROPIT or RC_REPLY, and fills *repp for RC_REPLY alone. On a miss it readies
// a new or recycled entry with the mutex released, then looks again before entering it in the
// lists, since a second copy of the call may have come in between.
int
nfsrv_getcache(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct mbuf **repp)
{
	mutex_enter(&nfsrv_reqcache_lock);
	struct nfsrvcache *rp = lookupcache(nd);
	if (rp != nullptr)
		return found(nd, slp, rp, repp);
	nfsstats.srvcache_misses++;
	if (numnfsrvcache < NFSRVCACHE_SIZE) {
		numnfsrvcache++;
		mutex_exit(&nfsrv_reqcache_lock);
		rp = (struct nfsrvcache *)pool_get(&nfsreqcache_pool, PR_WAITOK);
		memset(rp, 0, sizeof(*rp));
		cv_init(&rp->rc_cv, "nfsdrc");
		rp->rc_gflags = RC_G_LOCKED;
	} else {
		// The cache is full, so the least recently used entry gives way. After each sleep the head
		// is read afresh, because the entry waited for may have moved to the tail or been taken.
		rp = TAILQ_FIRST(&nfsrvlruhead);
		while (rp->rc_gflags & RC_G_LOCKED) {
			rp->rc_gflags |= RC_G_WANTED;
			cv_wait(&rp->rc_cv, &nfsrv_reqcache_lock);
			rp = TAILQ_FIRST(&nfsrvlruhead);
		}
		rp->rc_gflags |= RC_G_LOCKED;
		LIST_REMOVE(rp, rc_hash);
		TAILQ_REMOVE(&nfsrvlruhead, rp, rc_lru);
		mutex_exit(&nfsrv_reqcache_lock);
		if (rp->rc_flags & RC_REPMBUF)
			m_freem(rp->rc_un.ru_repmb);
		if (rp->rc_flags & RC_NAM)
			m_freem(rp->rc_haddr.un_nam);
		rp->rc_flags = 0;
	}
	rp->rc_state = RC_INPROG;
	rp->rc_xid = nd->nd_retxid;
	const struct sockaddr_in *sin =
	    nd->nd_nam != nullptr ? mtod(nd->nd_nam, const struct sockaddr_in *) : nullptr;
	if (sin == nullptr || sin->sin_family == AF_INET) {
		rp->rc_flags |= RC_INETADDR;
		rp->rc_haddr.un_inetaddr = sin != nullptr ? sin->sin_addr.s_addr : 0;
	} else {
		rp->rc_flags |= RC_NAM;
		rp->rc_haddr.un_nam = m_copym(nd->nd_nam, 0, M_COPYALL, M_WAIT);
	}
	rp->rc_proc = nd->nd_procnum;
	mutex_enter(&nfsrv_reqcache_lock);
	struct nfsrvcache *other = lookupcache(nd);
	if (other != nullptr) {
		// Another thread entered the same call meanwhile.
		numnfsrvcache--;
		mutex_exit(&nfsrv_reqcache_lock);
		if (rp->rc_flags & RC_NAM)
			m_freem(rp->rc_haddr.un_nam);
		cv_destroy(&rp->rc_cv);
		pool_put(&nfsreqcache_pool, rp);
		mutex_enter(&nfsrv_reqcache_lock);
		// lookupcache returned the other thread's entry locked, so it stayed in place while the
		// mutex was released to free the spare one.
		return found(nd, slp, other, repp);
	}
	TAILQ_INSERT_TAIL(&nfsrvlruhead, rp, rc_lru);
	LIST_INSERT_HEAD(hashof(nd->nd_retxid), rp, rc_hash);
	nfsrv_unlockcache(rp);
	mutex_exit(&nfsrv_reqcache_lock);
	return RC_DOIT;
}

// The request must still carry the xid, procedure and address that nfsrv_getcache saw. If the
// entry has been recycled, nothing is recorded. A reply is kept for valid results of the
// procedures marked in nonidempotent; otherwise the entry is just RC_DONE, and a repeat runs
// again.
void
nfsrv_updatecache(struct nfsrv_request *nd, int repvalid, struct mbuf *repmbuf)
{
	mutex_enter(&nfsrv_reqcache_lock);
	struct nfsrvcache *rp = lookupcache(nd);
	if (rp == nullptr) {
		mutex_exit(&nfsrv_reqcache_lock);
		return;
	}
	struct mbuf *old = nullptr;
	if (rp->rc_flags & RC_REPMBUF) {
		old = rp->rc_un.ru_repmb;
		rp->rc_flags &= ~RC_REPMBUF;
	}
	rp->rc_flags &= ~RC_REPSTATUS;
	rp->rc_state = RC_DONE;
	const int proc = nd->nd_procnum;
	if (repvalid && proc >= 0 && proc < NFS_NPROCS && nonidempotent[proc]) {
		if (!(nd->nd_flag & ND_NFSV3) && nfsv2_repstat[nfsv2_procid[proc]]) {
			rp->rc_un.ru_repstat = nd->nd_repstat;
			rp->rc_flags |= RC_REPSTATUS;
		} else {
			mutex_exit(&nfsrv_reqcache_lock);
			struct mbuf *copy = m_copym(repmbuf, 0, M_COPYALL, M_WAIT);
			mutex_enter(&nfsrv_reqcache_lock);
			rp->rc_un.ru_repmb = copy;
			rp->rc_flags |= RC_REPMBUF;
		}
	}
	nfsrv_unlockcache(rp);
	mutex_exit(&nfsrv_reqcache_lock);
	m_freem(old);
}

// Frees entries from the head on, releasing the mutex around each freecache. No thread may be
// working on an entry, as a locked one trips the assertion. Without a set-up cache it returns at
// once, since there is no mutex to take then.
void
nfsrv_cleancache(void)
{
	if (!cache_inited)
		return;
	mutex_enter(&nfsrv_reqcache_lock);
	struct nfsrvcache *rp;
	while ((rp = TAILQ_FIRST(&nfsrvlruhead)) != nullptr) {
		KASSERT(!(rp->rc_gflags & RC_G_LOCKED));
		TAILQ_REMOVE(&nfsrvlruhead, rp, rc_lru);
		LIST_REMOVE(rp, rc_hash);
		mutex_exit(&nfsrv_reqcache_lock);
		freecache(rp);
		mutex_enter(&nfsrv_reqcache_lock);
	}
	numnfsrvcache = 0;
	mutex_exit(&nfsrv_reqcache_lock);
}

int
nfsrv_cachecount(void)
{
	return numnfsrvcache;
}
