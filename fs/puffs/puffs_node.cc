// Cookies to nodes. The server picks cookies; a server that hands out one
// already in use must not make two kernel nodes answer to it.

#include "fs/puffs/puffs_node.h"
#include "sys/systm.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "sys/pool.h"
#include "sys/vnode.h"

struct pool puffs_pnpool, puffs_vapool;

namespace {

// The caller holds pmp_lock. out is written only on a match, so after false its value means
// nothing.
bool
newcookie_listed(puffs_mount *pmp, uint32_t cookie, puffs_newcookie **out)
{
	puffs_newcookie *pnc;
	LIST_FOREACH(pnc, &pmp->pmp_newcookie, pnc_entries) {
		if (pnc->pnc_cookie == cookie) {
			if (out != nullptr)
				*out = pnc;
			return true;
		}
	}
	return false;
}

} // namespace

int
puffs_nodehash_init(puffs_mount *pmp, int buckets)
{
	// The memory arrives uninitialized, hence the loop that empties each list. buckets must be
	// positive, because the hash divides by it.
	pmp->pmp_pnodehash = (puffs_node_hashlist *)kmem_alloc(
	    sizeof(puffs_node_hashlist) * (size_t)buckets, KM_SLEEP);
	pmp->pmp_npnodehash = buckets;
	for (int i = 0; i < buckets; i++)
		LIST_INIT(&pmp->pmp_pnodehash[i]);
	LIST_INIT(&pmp->pmp_newcookie);
	return 0;
}

void
puffs_nodehash_fini(puffs_mount *pmp)
{
	// Claims that were never dropped are freed here. Nodes are not: only the array of list heads
	// goes, so no node may still need unhashing afterwards.
	puffs_newcookie *pnc;
	while ((pnc = LIST_FIRST(&pmp->pmp_newcookie)) != nullptr) {
		LIST_REMOVE(pnc, pnc_entries);
		kmem_free(pnc, sizeof(*pnc));
	}
	kmem_free(pmp->pmp_pnodehash, sizeof(puffs_node_hashlist) * (size_t)pmp->pmp_npnodehash);
	pmp->pmp_pnodehash = nullptr;
}

puffs_node_hashlist *
puffs_cookie2hashlist(puffs_mount *pmp, uint32_t cookie)
{
	uint8_t b[4];
	memcpy(b, &cookie, sizeof(b));
	// Mixes the cookie's four bytes in memory order, wrapping at 32 bits. With 256 buckets, cookie
	// 3 lands in bucket 8: 257 is 1 modulo 256, which leaves 5381 + 3 = 5384, modulo 256.
	uint32_t h = 5381;
	for (uint8_t c : b)
		h = h * 257 + c;
	h *= 257;
	return &pmp->pmp_pnodehash[h % (uint32_t)pmp->pmp_npnodehash];
}

// The node comes back without an added reference, so the pointer is good only while pmp_lock or
// some reference keeps it alive.
puffs_pnode *
puffs_cookie2pnode(puffs_mount *pmp, uint32_t cookie)
{
	KASSERT(mutex_owned(&pmp->pmp_lock));
	puffs_pnode *pn;
	LIST_FOREACH(pn, puffs_cookie2hashlist(pmp, cookie), pn_hashent) {
		if (pn->pn_cookie == cookie)
			return pn;
	}
	return nullptr;
}

// The checks a creating operation's new cookie passes before a node is
// made for it; on success the cookie is listed as being made.
int
puffs_newcookie_claim(puffs_mount *pmp, uint32_t cookie)
{
	if (cookie == 0)
		return EOPNOTSUPP;
	// Allocated before the lock is taken, since KM_SLEEP may block; a refused claim frees it
	// again.
	puffs_newcookie *pnc = (puffs_newcookie *)kmem_zalloc(sizeof(*pnc), KM_SLEEP);
	mutex_enter(&pmp->pmp_lock);
	const char *why = nullptr;
	// Both checks and the insert happen under one hold of pmp_lock, so two claims of the same
	// cookie cannot both succeed.
	if (cookie == pmp->pmp_root_cookie || puffs_cookie2pnode(pmp, cookie) != nullptr)
		why = "cookie exists";
	else if (newcookie_listed(pmp, cookie, nullptr))
		why = "newcookie exists";
	if (why == nullptr) {
		pnc->pnc_cookie = cookie;
		LIST_INSERT_HEAD(&pmp->pmp_newcookie, pnc, pnc_entries);
	}
	mutex_exit(&pmp->pmp_lock);
	if (why != nullptr) {
		kmem_free(pnc, sizeof(*pnc));
		// The server's report carries EEXIST, while the calling operation gets EPROTO.
		puffs_senderr(pmp, PUFFS_ERR_MAKENODE, EEXIST, why, cookie);
		return EPROTO;
	}
	return 0;
}

void
puffs_newcookie_drop(puffs_mount *pmp, uint32_t cookie)
{
	// A claim refuses the root cookie, so there is no entry to look for.
	if (cookie == pmp->pmp_root_cookie)
		return;
	mutex_enter(&pmp->pmp_lock);
	puffs_newcookie *pnc;
	if (newcookie_listed(pmp, cookie, &pnc))
		LIST_REMOVE(pnc, pnc_entries);
	else
		pnc = nullptr;
	mutex_exit(&pmp->pmp_lock);
	if (pnc != nullptr)
		kmem_free(pnc, sizeof(*pnc));
}

// A node for a cookie, hashed, holding the vnode's reference.
puffs_pnode *
puffs_pnode_make(puffs_mount *pmp, uint32_t cookie, uint64_t serversize)
{
	puffs_pnode *pn = (puffs_pnode *)pool_get(&puffs_pnpool, PR_WAITOK);
	// Pool memory is not cleared. puffs_releasenode relies on pn_vacache being null when no
	// attributes were cached.
	memset(pn, 0, sizeof(*pn));
	pn->pn_refcount = 1;
	pn->pn_cookie = cookie;
	pn->pn_serversize = serversize;
	mutex_init(&pn->pn_mtx, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&pn->pn_sizemtx, MUTEX_DEFAULT, IPL_NONE);
	selinit(&pn->pn_sel);
	mutex_enter(&pmp->pmp_lock);
	LIST_INSERT_HEAD(puffs_cookie2hashlist(pmp, cookie), pn, pn_hashent);
	mutex_exit(&pmp->pmp_lock);
	// Dropped only after the node is hashed. In the other order the cookie would for a moment be
	// in neither place, and a second claim could pass.
	puffs_newcookie_drop(pmp, cookie);
	return pn;
}

// Ends lookups by cookie but leaves the reference count alone. It has to run before the last
// release, which frees the node without touching its hash link.
void
puffs_pnode_unhash(puffs_mount *pmp, puffs_pnode *pn)
{
	mutex_enter(&pmp->pmp_lock);
	LIST_REMOVE(pn, pn_hashent);
	mutex_exit(&pmp->pmp_lock);
}

void
puffs_referencenode(puffs_pnode *pn)
{
	KASSERT(mutex_owned(&pn->pn_mtx));
	pn->pn_refcount++;
}

void
puffs_releasenode(puffs_pnode *pn)
{
	mutex_enter(&pn->pn_mtx);
	if (--pn->pn_refcount > 0) {
		mutex_exit(&pn->pn_mtx);
		return;
	}
	// The mutex must be let go before it is destroyed. With the count at zero, nobody else may
	// reach the node any more.
	mutex_exit(&pn->pn_mtx);
	seldestroy(&pn->pn_sel);
	mutex_destroy(&pn->pn_sizemtx);
	mutex_destroy(&pn->pn_mtx);
	if (pn->pn_vacache != nullptr)
		pool_put(&puffs_vapool, pn->pn_vacache);
	pool_put(&puffs_pnpool, pn);
}

void
puffs_updatenode(puffs_pnode *pn, int flags, uint64_t size)
{
	if (flags == 0)
		return;
	// One clock reading serves every requested time, so they come out identical. The PN_LOCAL bits
	// add to those already pending.
	struct timespec ts;
	getnanotime(&ts);
	if (flags & PN_UPD_ATIME) {
		pn->pn_mc_atime = ts;
		pn->pn_stat |= PN_LOCAL_ATIME;
	}
	if (flags & PN_UPD_CTIME) {
		pn->pn_mc_ctime = ts;
		pn->pn_stat |= PN_LOCAL_CTIME;
	}
	if (flags & PN_UPD_MTIME) {
		pn->pn_mc_mtime = ts;
		pn->pn_stat |= PN_LOCAL_MTIME;
	}
	if (flags & PN_UPD_SIZE) {
		pn->pn_mc_size = size;
		pn->pn_stat |= PN_LOCAL_SIZE;
	}
}
