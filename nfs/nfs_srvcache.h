// The server's duplicate-request cache entry and its lock.
#ifndef _NFS_NFS_SRVCACHE_H_
#define _NFS_NFS_SRVCACHE_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/condvar.h"

struct mbuf;

enum : int { RC_UNUSED = 0, RC_INPROG = 1, RC_DONE = 2 };
// rc_flags: what the entry holds.
enum : int {
	RC_REPSTATUS = 0x04,
	RC_REPMBUF = 0x08,
	RC_INETADDR = 0x20,
	RC_NAM = 0x40,
};
// rc_gflags: who holds the entry.
enum : int {
	RC_G_LOCKED = 0x01,
	RC_G_WANTED = 0x02,
};

struct nfsrvcache {
	TAILQ_ENTRY(nfsrvcache) rc_lru;
	LIST_ENTRY(nfsrvcache) rc_hash;
	kcondvar_t rc_cv;	// waiters for RC_G_LOCKED to clear
	uint32_t rc_xid;
	union {
		struct mbuf *ru_repmb;
		int	ru_repstat;
	} rc_un;
	union {
		uint32_t un_inetaddr;
		struct mbuf *un_nam;
	} rc_haddr;
	int	rc_state;
	int	rc_proc;
	int	rc_flags;
	int	rc_gflags;
};

// Protects the hash, the LRU list, the count and every entry's rc_gflags;
// taken with no other NFS server lock held.
extern kmutex_t nfsrv_reqcache_lock;

// With nfsrv_reqcache_lock held, on an entry the caller locked.
void	nfsrv_unlockcache(struct nfsrvcache *);

#endif
