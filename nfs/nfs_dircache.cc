// The directory-cookie cache: which block of a directory, and which
// record in it, each known offset stands for; and under translation the
// 32-bit cookies handed out for the server's 64-bit ones.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"

// Remembers for each directory node where a known offset lies, as a block cookie and an entry
// number within that block. Entries sit in a hash bucket for lookup and on n_dirlist in order of
// insertion for eviction, and they join and leave both together under the vnode interlock.
// Searching and entering return a referenced entry, which the caller gives back through
// nfs_putdircache; the lists hold one reference of their own. On mounts with NFSMNT_XLATECOOKIE
// entries also carry a 32-bit cookie, and an ordinary invalidation marks them stale rather than
// dropping them, so cookies already given out can still be found.
u_long nfsdirhashmask = NFS_DIRHASHSIZE - 1;

// Offset 0: the start of every directory, never linked or counted.
struct nfsdircache dzero;

namespace {

// The forward pointer of an entry in no bucket.
struct nfsdircache *const NFSDC_NOTLINKED = (struct nfsdircache *)(uintptr_t)-1;

bool
xlating(struct vnode *vp)
{
	return (VFSTONFS(vp->v_mount)->nm_flag & NFSMNT_XLATECOOKIE) != 0;
}

// A null le_next just means last in the bucket, so being unlinked needs a marker of its own.
bool
linked(const struct nfsdircache *ndp)
{
	return ndp->dc_hash.le_next != NFSDC_NOTLINKED;
}

// Drops the lists' reference, with the interlock held by the caller. An entry someone still holds
// stays allocated until its last put; the marker keeps a second unlink from dropping the count
// twice.
void
unlinkdircache(struct nfsnode *np, struct nfsdircache *ndp)
{
	if (!linked(ndp))
		return;
	LIST_REMOVE(ndp, dc_hash);
	TAILQ_REMOVE(&np->n_dirlist, ndp, dc_chain);
	ndp->dc_hash.le_next = NFSDC_NOTLINKED;
	np->n_dircount--;
	if (--ndp->dc_refcnt == 0)
		kmem_free(ndp, sizeof(*ndp));
}

} // namespace

// Adds up the bytes of the offset, so the order of bytes makes no difference: 0x0102 and 0x0201
// both give 3. Callers mask the sum to get a bucket.
u_int
nfs_dirhash(off_t off)
{
	const uint8_t *p = (const uint8_t *)&off;
	u_int sum = 0;
	for (size_t i = 0; i < sizeof(off); i++)
		sum += p[i];
	return sum;
}

void
nfs_initdircache(struct vnode *vp)
{
	struct nfsnode *np = VTONFS(vp);
	if (np->n_dirhash != nullptr)
		return;
	// The allocation may sleep, so it is done before taking the interlock. Two threads can get
	// here together; the test is repeated under the lock and the loser frees its table.
	struct nfsdirhashhead *h = (struct nfsdirhashhead *)kmem_alloc(
	    NFS_DIRHASHSIZE * sizeof(*h), KM_SLEEP);
	for (int i = 0; i < NFS_DIRHASHSIZE; i++)
		LIST_INIT(&h[i]);
	mutex_enter(vp->v_interlock);
	if (np->n_dirhash == nullptr) {
		np->n_dirhash = h;
		TAILQ_INIT(&np->n_dirlist);
		np->n_dircount = 0;
		h = nullptr;
	}
	mutex_exit(vp->v_interlock);
	if (h != nullptr)
		kmem_free(h, NFS_DIRHASHSIZE * sizeof(*h));
}

// Sets up one generation counter per bucket, with the same allocate, recheck and free steps as
// nfs_initdircache.
void
nfs_initdirxlatecookie(struct vnode *vp)
{
	struct nfsnode *np = VTONFS(vp);
	if (np->n_dirgens != nullptr)
		return;
	uint32_t *g = (uint32_t *)kmem_zalloc(NFS_DIRHASHSIZE * sizeof(*g), KM_SLEEP);
	mutex_enter(vp->v_interlock);
	if (np->n_dirgens == nullptr) {
		np->n_dirgens = g;
		g = nullptr;
	}
	mutex_exit(vp->v_interlock);
	if (g != nullptr)
		kmem_free(g, NFS_DIRHASHSIZE * sizeof(*g));
}

// With do32 set, off is a translated cookie; otherwise it is the server's own offset. The result
// is referenced, except for offset 0, which gives the shared uncounted dzero.
struct nfsdircache *
nfs_searchdircache(struct vnode *vp, off_t off, int do32, int *hashent)
{
	struct nfsnode *np = VTONFS(vp);
	if (off == 0)
		return &dzero;
	if (np->n_dirhash == nullptr)
		return nullptr;
	struct nfsdircache *ndp = nullptr;
	mutex_enter(vp->v_interlock);
	if (do32) {
		// A translated cookie has its bucket above the low 24 bits. A value past the table was not
		// made here, and the lookup then returns null.
		const uint64_t bucket = (uint64_t)off >> 24;
		if (bucket < NFS_DIRHASHSIZE) {
			LIST_FOREACH(ndp, &np->n_dirhash[bucket], dc_hash) {
				if (ndp->dc_xlatecookie == (uint32_t)off)
					break;
			}
			// A cookie handed out before the directory changed: read on
			// from its offset as the start of a block.
			if (ndp != nullptr && (ndp->dc_state & DC_STALE)) {
				ndp->dc_blkcookie = ndp->dc_offset;
				ndp->dc_entnum = 0;
				ndp->dc_state &= ~DC_STALE;
			}
		}
		if (hashent != nullptr)
			*hashent = (int)bucket;
	} else {
		const u_int bucket = nfs_dirhash(off) & nfsdirhashmask;
		LIST_FOREACH(ndp, &np->n_dirhash[bucket], dc_hash) {
			if (ndp->dc_offset == off)
				break;
		}
		if (hashent != nullptr)
			*hashent = (int)bucket;
	}
	if (ndp != nullptr)
		ndp->dc_refcnt++;
	mutex_exit(vp->v_interlock);
	return ndp;
}

// Finds or creates the entry for off, recording that it is record en of the block at blkoff. It
// may sleep.
struct nfsdircache *
nfs_enterdircache(struct vnode *vp, off_t off, off_t blkoff, int en)
{
	struct nfsnode *np = VTONFS(vp);
	if (off == 0)
		return &dzero;
	const bool xlate = xlating(vp);
	nfs_initdircache(vp);
	if (xlate)
		nfs_initdirxlatecookie(vp);
	const u_int bucket = nfs_dirhash(off) & nfsdirhashmask;
	struct nfsdircache *newndp = nullptr, *ndp;
	mutex_enter(vp->v_interlock);
retry:
	LIST_FOREACH(ndp, &np->n_dirhash[bucket], dc_hash) {
		if (ndp->dc_offset == off)
			break;
	}
	if (ndp != nullptr && !(ndp->dc_state & DC_STALE)) {
		if (ndp->dc_blkcookie == blkoff && ndp->dc_entnum == en) {
			ndp->dc_refcnt++;
			mutex_exit(vp->v_interlock);
			if (newndp != nullptr)
				kmem_free(newndp, sizeof(*newndp));
			return ndp;
		}
		// The same offset now belongs to another place, so the old entry is unlinked and a new one
		// made, leaving holders of the old one undisturbed.
		unlinkdircache(np, ndp);
		ndp = nullptr;
	}
	if (ndp != nullptr) {
		// Stale: reused in place, keeping the cookie already given out.
		ndp->dc_refcnt++;
	} else {
		if (newndp == nullptr) {
			mutex_exit(vp->v_interlock);
			newndp = (struct nfsdircache *)kmem_zalloc(sizeof(*newndp), KM_SLEEP);
			mutex_enter(vp->v_interlock);
			// The interlock was dropped for the allocation, so another thread may have entered
			// this offset meanwhile and the bucket must be searched again.
			goto retry;
		}
		ndp = newndp;
		newndp = nullptr;
		if (xlate) {
			uint32_t gen = ++np->n_dirgens[bucket];
			if (gen == 0)
				gen = ++np->n_dirgens[bucket];
			// Bucket 5 with generation 3 gives 0x05000003, and nfs_searchdircache gets bucket 5
			// back by shifting right 24 bits.
			ndp->dc_xlatecookie = (uint32_t)bucket << 24 | (gen & 0xffffff);
		}
		// Evicts the entry inserted longest ago; lookups do not move entries. It comes before the
		// insertion, so the new entry can't be the one evicted.
		if (np->n_dircount >= NFS_MAXDIRCACHE)
			unlinkdircache(np, TAILQ_FIRST(&np->n_dirlist));
		np->n_dircount++;
		LIST_INSERT_HEAD(&np->n_dirhash[bucket], ndp, dc_hash);
		TAILQ_INSERT_TAIL(&np->n_dirlist, ndp, dc_chain);
		// One reference for the lists and one for the caller.
		ndp->dc_refcnt = 2;
	}
	ndp->dc_offset = off;
	ndp->dc_blkcookie = blkoff;
	ndp->dc_entnum = en;
	ndp->dc_state = 0;
	mutex_exit(vp->v_interlock);
	// Still set when the second search found a stale entry to reuse, so the spare allocation goes
	// back.
	if (newndp != nullptr)
		kmem_free(newndp, sizeof(*newndp));
	return ndp;
}

// Takes no lock itself: the caller must already hold the one asserted below.
void
nfs_putdircache_unlocked(struct nfsnode *np, struct nfsdircache *ndp)
{
	if (ndp == &dzero || ndp == nullptr)
		return;
	KASSERT(mutex_owned(_NFSDC_MTX(np)));
	KASSERT(ndp->dc_refcnt > 0);
	if (--ndp->dc_refcnt == 0)
		kmem_free(ndp, sizeof(*ndp));
}

void
nfs_putdircache(struct nfsnode *np, struct nfsdircache *ndp)
{
	if (ndp == &dzero || ndp == nullptr)
		return;
	struct vnode *vp = NFSTOV(np);
	mutex_enter(vp->v_interlock);
	nfs_putdircache_unlocked(np, ndp);
	mutex_exit(vp->v_interlock);
}

// Without translation, or with DCINVAL_FORCE, entries are dropped. Otherwise they turn stale,
// which keeps their cookies. DCINVAL_FORCE also discards the generation counters, so numbering
// starts again from 1.
void
nfs_invaldircache(struct vnode *vp, int flags)
{
	struct nfsnode *np = VTONFS(vp);
	if (!(flags & DCINVAL_KEEPEOF))
		np->n_flags &= ~NFSN_EOFVALID;
	if (np->n_dirhash == nullptr)
		return;
	uint32_t *gens = nullptr;
	mutex_enter(vp->v_interlock);
	if (!xlating(vp) || (flags & DCINVAL_FORCE)) {
		struct nfsdircache *ndp;
		while ((ndp = TAILQ_FIRST(&np->n_dirlist)) != nullptr)
			unlinkdircache(np, ndp);
		np->n_dircount = 0;
		if (flags & DCINVAL_FORCE) {
			gens = np->n_dirgens;
			np->n_dirgens = nullptr;
		}
	} else {
		struct nfsdircache *ndp;
		TAILQ_FOREACH(ndp, &np->n_dirlist, dc_chain)
			ndp->dc_state |= DC_STALE;
	}
	mutex_exit(vp->v_interlock);
	if (gens != nullptr)
		kmem_free(gens, NFS_DIRHASHSIZE * sizeof(*gens));
}

// The node goes: its entries (with any references still held by
// nobody) and the bucket table.
void
nfs_freedircache(struct vnode *vp)
{
	struct nfsnode *np = VTONFS(vp);
	nfs_invaldircache(vp, DCINVAL_FORCE);
	if (np->n_dirhash != nullptr) {
		kmem_free(np->n_dirhash, NFS_DIRHASHSIZE * sizeof(*np->n_dirhash));
		np->n_dirhash = nullptr;
	}
}
