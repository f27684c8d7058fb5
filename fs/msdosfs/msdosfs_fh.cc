// The file-handle map: a FAT volume keeps no inode or generation numbers,
// so a handle names a file by the position of its directory entry, and
// this map gives each position a generation until its file is deleted or
// the volume unmounted, after which old handles are stale.

#include "fs/msdosfs/msdosfs_fh.h"
#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/pool.h"
#include "sys/rbtree.h"
#include "lib/libkern/libkern.h"

namespace {

// Keeps one tree node for each known directory entry, ordered by mount, directory cluster and
// offset, with fh_lock guarding both the tree and the generation counter. Entering a position
// creates its node or returns the generation it already has, lookup only reports an existing one,
// and removal makes a later entry at the same position get a new generation. msdosfs_fh_init must
// run before the other calls, and msdosfs_fh_done after the last of them.
struct fh_node {
	struct rb_node fh_rbnode;
	struct msdosfsmount *fh_mount;
	uint32_t fh_dirclust;
	uint32_t fh_diroffset;
	uint32_t fh_gen;
};

struct fh_key {
	struct msdosfsmount *fk_mount;
	uint32_t fk_dirclust;
	uint32_t fk_diroffset;
};

// The mount is compared first, so all nodes of one volume lie next to each other in the tree;
// msdosfs_fh_destroy relies on that.
int
fh_compare(uintptr_t am, uint32_t ac, uint32_t ao, uintptr_t bm, uint32_t bc, uint32_t bo)
{
	if (am != bm)
		return am < bm ? -1 : 1;
	if (ac != bc)
		return ac < bc ? -1 : 1;
	if (ao != bo)
		return ao < bo ? -1 : 1;
	return 0;
}

int
fh_compare_nodes(void *, const void *a, const void *b)
{
	const fh_node *x = (const fh_node *)a, *y = (const fh_node *)b;
	return fh_compare((uintptr_t)x->fh_mount, x->fh_dirclust, x->fh_diroffset,
	    (uintptr_t)y->fh_mount, y->fh_dirclust, y->fh_diroffset);
}

int
fh_compare_key(void *, const void *a, const void *k)
{
	const fh_node *x = (const fh_node *)a;
	const fh_key *y = (const fh_key *)k;
	return fh_compare((uintptr_t)x->fh_mount, x->fh_dirclust, x->fh_diroffset,
	    (uintptr_t)y->fk_mount, y->fk_dirclust, y->fk_diroffset);
}

const rb_tree_ops_t fh_rbtree_ops = {fh_compare_nodes, fh_compare_key,
	offsetof(struct fh_node, fh_rbnode), nullptr};

rb_tree_t fh_rbtree;
struct pool fh_pool;
kmutex_t fh_lock;
uint32_t fh_generation;

} // namespace

void
msdosfs_fh_init(void)
{
	mutex_init(&fh_lock, MUTEX_DEFAULT, IPL_NONE);
	rb_tree_init(&fh_rbtree, &fh_rbtree_ops);
	pool_init(&fh_pool, sizeof(struct fh_node), 0, 0, 0, "msdosfhpl", &pool_allocator_nointr,
	    IPL_NONE);
}

void
msdosfs_fh_done(void)
{
	pool_destroy(&fh_pool);
	mutex_destroy(&fh_lock);
}

// Returns the generation for a position, making one if needed. It may sleep for memory, so the
// caller must be able to wait.
int
msdosfs_fh_enter(struct msdosfsmount *pmp, uint32_t dirclust, uint32_t diroffset, uint32_t *genp)
{
	const fh_key key = {pmp, dirclust, diroffset};
	mutex_enter(&fh_lock);
	fh_node *fh = (fh_node *)rb_tree_find_node(&fh_rbtree, &key);
	if (fh == nullptr) {
		// pool_get can sleep, so the lock is dropped around it. Another thread may insert the same
		// position meanwhile, hence the second search; the spare node is then returned and the
		// winner's generation used.
		mutex_exit(&fh_lock);
		fh_node *nfh = (fh_node *)pool_get(&fh_pool, PR_WAITOK);
		mutex_enter(&fh_lock);
		fh = (fh_node *)rb_tree_find_node(&fh_rbtree, &key);
		if (fh != nullptr) {
			pool_put(&fh_pool, nfh);
		} else {
			nfh->fh_mount = pmp;
			nfh->fh_dirclust = dirclust;
			nfh->fh_diroffset = diroffset;
			nfh->fh_gen = fh_generation++;
			rb_tree_insert_node(&fh_rbtree, nfh);
			fh = nfh;
		}
	}
	*genp = fh->fh_gen;
	mutex_exit(&fh_lock);
	return 0;
}

int
msdosfs_fh_lookup(struct msdosfsmount *pmp, uint32_t dirclust, uint32_t diroffset, uint32_t *genp)
{
	const fh_key key = {pmp, dirclust, diroffset};
	mutex_enter(&fh_lock);
	fh_node *fh = (fh_node *)rb_tree_find_node(&fh_rbtree, &key);
	// Unlike enter, a missing node is an error here: the file is gone or the volume was unmounted
	// since the handle was made.
	int error = ESTALE;
	if (fh != nullptr) {
		*genp = fh->fh_gen;
		error = 0;
	}
	mutex_exit(&fh_lock);
	return error;
}

int
msdosfs_fh_remove(struct msdosfsmount *pmp, uint32_t dirclust, uint32_t diroffset)
{
	const fh_key key = {pmp, dirclust, diroffset};
	mutex_enter(&fh_lock);
	fh_node *fh = (fh_node *)rb_tree_find_node(&fh_rbtree, &key);
	if (fh != nullptr)
		rb_tree_remove_node(&fh_rbtree, fh);
	mutex_exit(&fh_lock);
	// Once out of the tree the node belongs to this thread alone, so it can be freed without the
	// lock.
	if (fh == nullptr)
		return ENOENT;
	pool_put(&fh_pool, fh);
	return 0;
}

void
msdosfs_fh_destroy(struct msdosfsmount *pmp)
{
	const fh_key key = {pmp, 0, 0};
	mutex_enter(&fh_lock);
	for (;;) {
		// Cluster 0 and offset 0 form the lowest possible key of this mount, so the search gives
		// its first remaining node, or one of a later mount when none is left. It starts afresh
		// each round because the tree can change while the lock is dropped.
		fh_node *fh = (fh_node *)rb_tree_find_node_geq(&fh_rbtree, &key);
		if (fh == nullptr || fh->fh_mount != pmp)
			break;
		rb_tree_remove_node(&fh_rbtree, fh);
		// Freed outside the lock, which is never held while the pool works.
		mutex_exit(&fh_lock);
		pool_put(&fh_pool, fh);
		mutex_enter(&fh_lock);
	}
	mutex_exit(&fh_lock);
}
