// The name cache: (directory, name) -> vnode, negative entries, and the
// reverse index vnode -> parent and name. Entries hold no references; they
// go when either vnode is cleaned or purged, or when the cache outgrows
// its target.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/hash.h"
#include "sys/queue.h"
#include "sys/kthread.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/cpu.h"
#include "sys/mutex.h"
#include "lib/libkern/libkern.h"

// Answers name lookups from memory and finds a vnode's parent and name without asking the file
// system. An entry sits on several lists at once: a hash chain, the eviction queue, its
// directory's list and, if it has a vnode, that vnode's list and perhaps a reverse chain.
// cache_enter links it and cache_free unlinks it, both under namecache_lock. The forward lookups
// return 0 with a referenced vnode, ENOENT for a name known to be absent, or -1 when the file
// system must be asked. A kernel thread trims the cache and folds the per-CPU counters.
extern volatile int hardclock_ticks;
extern int hz;

// A null nc_vp marks a negative entry, whose nc_flags may carry ISWHITEOUT. nc_name has no
// terminating NUL; nc_nlen gives its length. nc_hittime stays 0 until the first hit.
struct namecache {
	LIST_ENTRY(namecache) nc_hash;
	LIST_ENTRY(namecache) nc_vhash;
	struct vnode *nc_dvp;
	struct vnode *nc_vp;
	int	nc_flags;
	uint8_t	nc_nlen;
	char	nc_name[NCHNAMLEN];
	TAILQ_ENTRY(namecache) nc_lru;
	LIST_ENTRY(namecache) nc_dvlist;
	LIST_ENTRY(namecache) nc_vlist;
	int	nc_hittime;
	// Set only while the entry is on an nc_vhash chain; cache_free must not unlink it from there
	// otherwise.
	bool	nc_inrev;
};

LIST_HEAD(nchashhead, namecache);
TAILQ_HEAD(nclruhead, namecache);

struct nchstats nchstats;
u_int numcache;
static kmutex_t namecache_lock;		// everything here; after the vnode locks
static struct nchashhead *nchashtbl;
static u_long nchash;
static struct nchashhead *ncvhashtbl;
static u_long ncvhash;
static struct nclruhead nclruhead;
static pool_cache_t namecache_cache;
static kcondvar_t cachegc_cv;		// "cachegc": only timed waits

// A CPU's lookup counters, folded into nchstats when the statistics are
// read or the collector runs.
struct nchcpu {
	kmutex_t cpu_lock;		// the counters; after namecache_lock
	struct nchstats cpu_stats;
	struct nchcpu *cpu_next;
};
static struct nchcpu *nchcpus;		// every CPU's; grows only at CPU attach

namespace {

// The calling CPU's counter; nchstats' own before the CPU has its record.
uint64_t &
ncstat(uint64_t nchstats::*counter)
{
	// The callers hold namecache_lock, which also keeps cache_fold_stats from clearing the counter
	// in the middle of an increment.
	struct nchcpu *const cpu = (struct nchcpu *)curcpu()->ci_data.cpu_nch;
	return cpu != nullptr ? cpu->cpu_stats.*counter : nchstats.*counter;
}

// namecache_lock held.
void
cache_fold_stats(void)
{
	for (struct nchcpu *cpu = nchcpus; cpu != nullptr; cpu = cpu->cpu_next) {
		mutex_enter(&cpu->cpu_lock);
		// Walks the structure as an array, so ncs_goodhits must stay the first member of nchstats
		// and every member a uint64_t.
		uint64_t *const from = &cpu->cpu_stats.ncs_goodhits;
		uint64_t *const to = &nchstats.ncs_goodhits;
		for (size_t i = 0; i < sizeof(struct nchstats) / sizeof(uint64_t); i++) {
			to[i] += from[i];
			from[i] = 0;
		}
		mutex_exit(&cpu->cpu_lock);
	}
}

struct nchashhead *
ncbucket(const struct vnode *dvp, uint32_t hash)
{
	// nchash is a mask, the table size less one. The shift drops pointer bits that alignment makes
	// alike. With mask 0xfff, hash 0x1234 and dvp 0x1008, the sum is 0x1234 ^ 0x201 = 0x1035,
	// giving bucket 0x35.
	return &nchashtbl[(hash ^ ((uintptr_t)dvp >> 3)) & nchash];
}

struct nchashhead *
ncvbucket(const struct vnode *vp)
{
	return &ncvhashtbl[((uintptr_t)vp >> 3) & ncvhash];
}

// namecache_lock held: unlinks and frees the entry.
void
cache_free(struct namecache *ncp)
{
	LIST_REMOVE(ncp, nc_hash);
	if (ncp->nc_inrev)
		LIST_REMOVE(ncp, nc_vhash);
	TAILQ_REMOVE(&nclruhead, ncp, nc_lru);
	LIST_REMOVE(ncp, nc_dvlist);
	if (ncp->nc_vp != nullptr)
		LIST_REMOVE(ncp, nc_vlist);
	numcache--;
	pool_cache_put(namecache_cache, ncp);
}

// namecache_lock held. Finds positive and negative entries alike. A hit only stamps the time; the
// entry keeps its place in the eviction queue.
struct namecache *
cache_lookup_entry(const struct vnode *dvp, const struct componentname *cnp)
{
	struct namecache *ncp;
	LIST_FOREACH(ncp, ncbucket(dvp, cnp->cn_hash), nc_hash) {
		if (ncp->nc_dvp == dvp && ncp->nc_nlen == cnp->cn_namelen &&
		    memcmp(ncp->nc_name, cnp->cn_nameptr, cnp->cn_namelen) == 0) {
			ncp->nc_hittime = hardclock_ticks;
			return ncp;
		}
	}
	return nullptr;
}

// Keeps the cache near its target: the least recently entered go first,
// except entries hit in the last five seconds, which go to the tail once.
void
cache_reclaim(void)
{

	// The gap between the two limits keeps the work in batches: with desiredvnodes at 1000 nothing
	// happens up to 980 entries, and at 981 the cache is cut to 950.
	const uint64_t target = (uint64_t)desiredvnodes * 95 / 100;
	if ((uint64_t)numcache <= (uint64_t)desiredvnodes * 98 / 100)
		return;
	struct namecache *first_moved = nullptr;
	while ((uint64_t)numcache > target && !TAILQ_EMPTY(&nclruhead)) {
		struct namecache *ncp = TAILQ_FIRST(&nclruhead);
		if (ncp == first_moved)
			first_moved = ncp;	// second round: take everything
		else if (first_moved == nullptr && ncp->nc_hittime != 0 &&
		    ncp->nc_hittime + 5 * hz > hardclock_ticks) {
			TAILQ_REMOVE(&nclruhead, ncp, nc_lru);
			TAILQ_INSERT_TAIL(&nclruhead, ncp, nc_lru);
			if (first_moved == nullptr)
				first_moved = ncp;
			continue;
		}
		cache_free(ncp);
	}
}

void
cachegc_thread(void *)
{
	// The lock is held for the whole loop except inside cv_timedwait, which drops it while asleep,
	// so other users get in between passes about a second apart.
	mutex_enter(&namecache_lock);
	for (;;) {
		cache_reclaim();
		cache_fold_stats();
		(void)cv_timedwait(&cachegc_cv, &namecache_lock, hz);
	}
}

} // namespace

// Looks up without locking any vnode: on success *vpp is referenced but not locked. Unlike
// cache_lookup it ignores MAKEENTRY and leaves the entry in place even when it is of no use to the
// caller.
int
cache_lookup_raw(struct vnode *dvp, struct vnode **vpp, struct componentname *cnp)
{
	*vpp = nullptr;
	if (cnp->cn_namelen > (size_t)NCHNAMLEN) {
		mutex_enter(&namecache_lock);
		ncstat(&nchstats::ncs_long)++;
		mutex_exit(&namecache_lock);
		// Too long to store, so a later cache_enter with this componentname is told not to try.
		cnp->cn_flags &= ~MAKEENTRY;
		return -1;
	}
	mutex_enter(&namecache_lock);
	struct namecache *ncp = cache_lookup_entry(dvp, cnp);
	if (ncp == nullptr) {
		ncstat(&nchstats::ncs_miss)++;
		mutex_exit(&namecache_lock);
		return -1;
	}
	struct vnode *vp = ncp->nc_vp;
	if (vp == nullptr) {
		cnp->cn_flags |= ncp->nc_flags & ISWHITEOUT;
		ncstat(&nchstats::ncs_neghits)++;
		mutex_exit(&namecache_lock);
		return ENOENT;
	}
	if (vtryget(vp)) {
		ncstat(&nchstats::ncs_goodhits)++;
		mutex_exit(&namecache_lock);
		*vpp = vp;
		return 0;
	}
	// The entry holds no reference, so the vnode could go away once namecache_lock is dropped.
	// Taking the interlock first closes that gap; vget is entered with it held and releases it.
	mutex_enter(vp->v_interlock);
	mutex_exit(&namecache_lock);
	if (vget(vp, LK_NOWAIT) != 0) {
		mutex_enter(&namecache_lock);
		ncstat(&nchstats::ncs_falsehits)++;
		mutex_exit(&namecache_lock);
		return -1;
	}
	*vpp = vp;
	mutex_enter(&namecache_lock);
	ncstat(&nchstats::ncs_goodhits)++;
	mutex_exit(&namecache_lock);
	return 0;
}

// Called with dvp locked, and returns with it locked. On success *vpp is referenced and locked
// exclusively as well; for "." it is dvp itself with one more reference.
int
cache_lookup(struct vnode *dvp, struct vnode **vpp, struct componentname *cnp)
{
	*vpp = nullptr;
	if (cnp->cn_namelen > (size_t)NCHNAMLEN) {
		mutex_enter(&namecache_lock);
		ncstat(&nchstats::ncs_long)++;
		mutex_exit(&namecache_lock);
		cnp->cn_flags &= ~MAKEENTRY;
		return -1;
	}
	mutex_enter(&namecache_lock);
	struct namecache *ncp = cache_lookup_entry(dvp, cnp);
	if (ncp == nullptr) {
		ncstat(&nchstats::ncs_miss)++;
		mutex_exit(&namecache_lock);
		return -1;
	}
	// The caller does not want this name cached, so the entry is dropped and the file system
	// asked.
	if ((cnp->cn_flags & MAKEENTRY) == 0) {
		ncstat(&nchstats::ncs_badhits)++;
		cache_free(ncp);
		mutex_exit(&namecache_lock);
		return -1;
	}
	struct vnode *vp = ncp->nc_vp;
	if (vp == nullptr) {
		cnp->cn_flags |= ncp->nc_flags & ISWHITEOUT;
		// The name is about to be created, so its absence is no answer: the file system has to do
		// its own lookup, and the negative entry would soon be wrong.
		if (cnp->cn_nameiop == CREATE && (cnp->cn_flags & ISLASTCN) != 0) {
			ncstat(&nchstats::ncs_badhits)++;
			cache_free(ncp);
			mutex_exit(&namecache_lock);
			return -1;
		}
		ncstat(&nchstats::ncs_neghits)++;
		mutex_exit(&namecache_lock);
		return ENOENT;
	}
	if (!vtryget(vp)) {
		mutex_enter(vp->v_interlock);
		mutex_exit(&namecache_lock);
		if (vget(vp, LK_NOWAIT) != 0) {
			mutex_enter(&namecache_lock);
			ncstat(&nchstats::ncs_falsehits)++;
			mutex_exit(&namecache_lock);
			return -1;
		}
	} else {
		mutex_exit(&namecache_lock);
	}
	int error = 0;
	// For "." the vnode is dvp, already locked by the caller; locking it again would deadlock.
	if (vp != dvp) {
		if ((cnp->cn_flags & ISDOTDOT) != 0) {
			// Parent before child: let go of the directory first.
			VOP_UNLOCK(dvp);
			// A failure is kept in error until dvp is locked again, because the caller expects dvp
			// locked whatever the result.
			error = vn_lock(vp, LK_EXCLUSIVE);
			(void)vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
		} else {
			error = vn_lock(vp, LK_EXCLUSIVE);
		}
	}
	mutex_enter(&namecache_lock);
	if (error != 0) {
		ncstat(&nchstats::ncs_badhits)++;
		mutex_exit(&namecache_lock);
		// The reference from vtryget or vget must go back, as the caller sees only a miss.
		vrele(vp);
		return -1;
	}
	ncstat(&nchstats::ncs_goodhits)++;
	mutex_exit(&namecache_lock);
	*vpp = vp;
	return 0;
}

// Records that cnp in dvp leads to vp, or with a null vp that the name does not exist. Does
// nothing if MAKEENTRY is clear or the name is too long.
void
cache_enter(struct vnode *dvp, struct vnode *vp, struct componentname *cnp)
{
	if ((cnp->cn_flags & MAKEENTRY) == 0 || cnp->cn_namelen > (size_t)NCHNAMLEN)
		return;
	// Allocated before taking the lock, since PR_WAITOK may sleep.
	struct namecache *ncp = (struct namecache *)pool_cache_get(namecache_cache, PR_WAITOK);
	mutex_enter(&namecache_lock);
	if (numcache > (u_int)desiredvnodes)
		cache_reclaim();
	// Looked up only now, under the lock: another thread may have entered the same name, and a
	// name must have one entry at most.
	struct namecache *old = cache_lookup_entry(dvp, cnp);
	if (old != nullptr)
		cache_free(old);
	numcache++;
	memset(ncp, 0, sizeof(*ncp));
	ncp->nc_vp = vp;
	ncp->nc_dvp = dvp;
	if (vp == nullptr)
		ncp->nc_flags = cnp->cn_flags & ISWHITEOUT;
	ncp->nc_nlen = (uint8_t)cnp->cn_namelen;
	memcpy(ncp->nc_name, cnp->cn_nameptr, cnp->cn_namelen);
	LIST_INSERT_HEAD(&dvp->v_dnclist, ncp, nc_dvlist);
	if (vp != nullptr)
		LIST_INSERT_HEAD(&vp->v_nclist, ncp, nc_vlist);
	TAILQ_INSERT_TAIL(&nclruhead, ncp, nc_lru);
	LIST_INSERT_HEAD(ncbucket(dvp, cnp->cn_hash), ncp, nc_hash);
	// "." and ".." are not the names a directory has in its parent, so a reverse lookup must never
	// find them.
	const bool dot = (cnp->cn_namelen == 1 && cnp->cn_nameptr[0] == '.') ||
	    (cnp->cn_namelen == 2 && cnp->cn_nameptr[0] == '.' && cnp->cn_nameptr[1] == '.');
	if (vp != nullptr && vp != dvp && !dot) {
		LIST_INSERT_HEAD(ncvbucket(vp), ncp, nc_vhash);
		ncp->nc_inrev = true;
	}
	mutex_exit(&namecache_lock);
}

// Finds a parent of vp and, if bufp is given, writes the name backwards from *bpp so that a path
// can be built from its end. On success *dvpp is referenced and *bpp points at the name's first
// byte. Returns -1 if nothing is cached and ERANGE if the name does not fit.
int
cache_revlookup(struct vnode *vp, struct vnode **dvpp, char **bpp, char *bufp)
{
	mutex_enter(&namecache_lock);
	struct namecache *ncp;
	LIST_FOREACH(ncp, ncvbucket(vp), nc_vhash) {
		if (ncp->nc_vp != vp || ncp->nc_dvp == vp)
			continue;
		nchstats.ncs_revhits++;
		char *bp = nullptr;
		if (bufp != nullptr) {
			bp = *bpp - ncp->nc_nlen;
			// One byte must stay free in front of the name. With *bpp at offset 4 a three-byte
			// name starts at 1 and fits; with *bpp at 3 it would start at 0 and is refused.
			if (bp <= bufp) {
				mutex_exit(&namecache_lock);
				*dvpp = nullptr;
				return ERANGE;
			}
			memcpy(bp, ncp->nc_name, ncp->nc_nlen);
		}
		struct vnode *dvp = ncp->nc_dvp;
		if (!vtryget(dvp)) {
			mutex_enter(dvp->v_interlock);
			mutex_exit(&namecache_lock);
			if (vget(dvp, LK_NOWAIT) != 0) {
				*dvpp = nullptr;
				return -1;
			}
		} else {
			mutex_exit(&namecache_lock);
		}
		if (bufp != nullptr)
			*bpp = bp;
		*dvpp = dvp;
		return 0;
	}
	nchstats.ncs_revmiss++;
	mutex_exit(&namecache_lock);
	*dvpp = nullptr;
	return -1;
}

// PURGE_PARENTS drops the entries that lead to vp, PURGE_CHILDREN those for names inside it,
// negative ones too. A non-null cnp drops that single name in vp.
void
cache_purge1(struct vnode *vp, const struct componentname *cnp, int flags)
{
	mutex_enter(&namecache_lock);
	if ((flags & PURGE_PARENTS) != 0) {
		while (!LIST_EMPTY(&vp->v_nclist))
			cache_free(LIST_FIRST(&vp->v_nclist));
	}
	if ((flags & PURGE_CHILDREN) != 0) {
		while (!LIST_EMPTY(&vp->v_dnclist))
			cache_free(LIST_FIRST(&vp->v_dnclist));
	}
	if (cnp != nullptr) {
		struct namecache *ncp = cache_lookup_entry(vp, cnp);
		if (ncp != nullptr)
			cache_free(ncp);
	}
	mutex_exit(&namecache_lock);
}

void
cache_purgevfs(struct mount *mp)
{
	mutex_enter(&namecache_lock);
	struct namecache *ncp, *next;
	for (ncp = TAILQ_FIRST(&nclruhead); ncp != nullptr; ncp = next) {
		// Fetched first because cache_free gives ncp back to the pool.
		next = TAILQ_NEXT(ncp, nc_lru);
		if (ncp->nc_dvp != nullptr && ncp->nc_dvp->v_mount == mp)
			cache_free(ncp);
	}
	mutex_exit(&namecache_lock);
}

void
nchinit(void)
{
	mutex_init(&namecache_lock, MUTEX_DEFAULT, IPL_NONE);
	TAILQ_INIT(&nclruhead);
	namecache_cache = pool_cache_init(sizeof(struct namecache), 64, 0, 0, "ncache", nullptr,
	    IPL_NONE, nullptr, nullptr, nullptr);
	nchashtbl = (struct nchashhead *)hashinit((u_int)desiredvnodes, HASH_LIST, true, &nchash);
	ncvhashtbl = (struct nchashhead *)hashinit((u_int)desiredvnodes, HASH_LIST, true, &ncvhash);
	cv_init(&cachegc_cv, "cachegc");
	// Started last, since the thread uses the lock, the queue and the condition variable at once.
	int error = kthread_create(125, KTHREAD_MPSAFE, nullptr, cachegc_thread, nullptr, nullptr,
	    "cachegc");
	if (error != 0)
		panic("nchinit %d", error);
}

void
nchreinit(void)
{
	u_long mask, vmask;
	// Both tables are allocated before the lock is taken, as hashinit may sleep.
	struct nchashhead *h = (struct nchashhead *)hashinit((u_int)desiredvnodes, HASH_LIST, true,
	    &mask);
	struct nchashhead *vh = (struct nchashhead *)hashinit((u_int)desiredvnodes, HASH_LIST, true,
	    &vmask);
	mutex_enter(&namecache_lock);
	// Every entry goes: lookups miss until names are entered again.
	while (!TAILQ_EMPTY(&nclruhead))
		cache_free(TAILQ_FIRST(&nclruhead));
	// hashdone needs each old table with its own mask. By then the tables are empty and no longer
	// reachable, so they are freed without the lock.
	struct nchashhead *oh = nchashtbl, *ovh = ncvhashtbl;
	u_long omask = nchash, ovmask = ncvhash;
	nchashtbl = h;
	nchash = mask;
	ncvhashtbl = vh;
	ncvhash = vmask;
	mutex_exit(&namecache_lock);
	hashdone(oh, HASH_LIST, omask);
	hashdone(ovh, HASH_LIST, ovmask);
}

void
cache_stats(struct nchstats *out)
{
	mutex_enter(&namecache_lock);
	cache_fold_stats();
	*out = nchstats;
	mutex_exit(&namecache_lock);
}

// Called for each CPU as it attaches, one at a time; the record is never
// freed (CPUs do not go away).
void
cache_cpu_init(struct cpu_info *ci)
{
	char *const mem = (char *)kmem_zalloc(sizeof(struct nchcpu) + COHERENCY_UNIT - 1, KM_SLEEP);
	// Rounds up to a COHERENCY_UNIT boundary, so that no record starts in the middle of a cache
	// line. With a unit of 64, mem 0x1010 gives 0x104f & ~0x3f = 0x1040; the extra 63 bytes
	// allocated cover the shift.
	struct nchcpu *const cpu =
	    (struct nchcpu *)(((uintptr_t)mem + COHERENCY_UNIT - 1) & ~(uintptr_t)(COHERENCY_UNIT - 1));
	mutex_init(&cpu->cpu_lock, MUTEX_DEFAULT, IPL_NONE);
	cpu->cpu_next = nchcpus;
	nchcpus = cpu;
	ci->ci_data.cpu_nch = cpu;
}

// Prints every cached name of vp, then the names of the directory in the last entry seen. Takes no
// lock, so the lists must not change meanwhile.
void
namecache_print(struct vnode *vp, void (*pr)(const char *, ...))
{
	struct vnode *dvp = nullptr;
	struct namecache *ncp;
	LIST_FOREACH(ncp, &vp->v_nclist, nc_vlist) {
		(*pr)("name %.*s\n", (int)ncp->nc_nlen, ncp->nc_name);
		dvp = ncp->nc_dvp;
	}
	if (dvp == nullptr) {
		(*pr)("name not found\n");
		return;
	}
	LIST_FOREACH(ncp, &dvp->v_nclist, nc_vlist)
		(*pr)("parent %.*s\n", (int)ncp->nc_nlen, ncp->nc_name);
}
