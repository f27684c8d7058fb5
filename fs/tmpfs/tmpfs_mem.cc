// tmpfs memory accounting: every record, name and data page a mount holds
// is charged to it before it is taken, against the mount's byte limit and
// what the VM system could still give.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/atomic.h"
#include "sys/kmem.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"
#include "lib/libkern/libkern.h"
#include "fs/tmpfs/tmpfs.h"

struct pool tmpfs_dirent_pool;
struct pool tmpfs_node_pool;

void
tmpfs_pools_init(void)
{
	pool_init(&tmpfs_dirent_pool, sizeof(struct tmpfs_dirent), 0, 0, 0,
	    "tmpfs_dirent", &pool_allocator_nointr, IPL_NONE);
	pool_init(&tmpfs_node_pool, sizeof(struct tmpfs_node), 0, 0, 0,
	    "tmpfs_node", &pool_allocator_nointr, IPL_NONE);
}

void
tmpfs_pools_done(void)
{
	pool_destroy(&tmpfs_dirent_pool);
	pool_destroy(&tmpfs_node_pool);
}

void
tmpfs_mntmem_init(struct tmpfs_mnt *mp, uint64_t limit)
{
	mutex_init(&mp->tm_mem_lock, MUTEX_DEFAULT, IPL_NONE);
	mp->tm_bytes_limit = limit;
	mp->tm_bytes_used = 0;
}

void
tmpfs_mntmem_destroy(struct tmpfs_mnt *mp)
{
	KASSERT(mp->tm_bytes_used == 0);
	mutex_destroy(&mp->tm_mem_lock);
}

// The pages the VM system could give; the counters are read unlocked.
// Without swap devices no page is available to the pager.
uint32_t
tmpfs_mem_info(bool total)
{
	int64_t size = uvmexp.swpages > 0 ? uvmexp.swpages : 0;
	if (!total)
		size -= uvmexp.swpgonly;
	size += uvmexp.free;
	size += uvmexp.filepages;
	if (size > uvmexp.wired)
		return (uint32_t)(size - uvmexp.wired);
	return 0;
}

// Called with tm_mem_lock held.
uint64_t
tmpfs_bytes_max(struct tmpfs_mnt *mp)
{
	KASSERT(mutex_owned(&mp->tm_mem_lock));
	uint64_t avail = tmpfs_mem_info(false);
	avail = avail < TMPFS_RESERVE_PAGES ? 0 : avail - TMPFS_RESERVE_PAGES;
	uint64_t used = (mp->tm_bytes_used + TMPFS_PAGE_SIZE - 1) &
	    ~(uint64_t)(TMPFS_PAGE_SIZE - 1);
	uint64_t candidate = used + (avail << TMPFS_PAGE_SHIFT);
	return MIN(mp->tm_bytes_limit, candidate);
}

// Called with tm_mem_lock held.
uint32_t
tmpfs_pages_avail(struct tmpfs_mnt *mp)
{
	return (uint32_t)((tmpfs_bytes_max(mp) - mp->tm_bytes_used) >>
	    TMPFS_PAGE_SHIFT);
}

bool
tmpfs_mem_incr(struct tmpfs_mnt *mp, size_t sz)
{
	mutex_enter(&mp->tm_mem_lock);
	uint64_t lim = tmpfs_bytes_max(mp);
	// Reaching the maximum exactly is refused too.
	bool ok = mp->tm_bytes_used + sz < lim && mp->tm_bytes_used + sz >= sz;
	if (ok)
		mp->tm_bytes_used += sz;
	mutex_exit(&mp->tm_mem_lock);
	return ok;
}

void
tmpfs_mem_decr(struct tmpfs_mnt *mp, size_t sz)
{
	mutex_enter(&mp->tm_mem_lock);
	KASSERT(mp->tm_bytes_used >= sz);
	mp->tm_bytes_used -= sz;
	mutex_exit(&mp->tm_mem_lock);
}

struct tmpfs_dirent *
tmpfs_dirent_get(struct tmpfs_mnt *mp)
{
	if (!tmpfs_mem_incr(mp, sizeof(struct tmpfs_dirent)))
		return nullptr;
	return (struct tmpfs_dirent *)pool_get(&tmpfs_dirent_pool, PR_WAITOK);
}

void
tmpfs_dirent_put(struct tmpfs_mnt *mp, struct tmpfs_dirent *de)
{
	tmpfs_mem_decr(mp, sizeof(struct tmpfs_dirent));
	pool_put(&tmpfs_dirent_pool, de);
}

struct tmpfs_node *
tmpfs_node_get(struct tmpfs_mnt *mp)
{
	// Counted first, so concurrent creations see the cap at once.
	if (atomic_inc_uint_nv(&mp->tm_node_count) >= mp->tm_node_limit) {
		atomic_dec_uint(&mp->tm_node_count);
		return nullptr;
	}
	if (!tmpfs_mem_incr(mp, sizeof(struct tmpfs_node))) {
		atomic_dec_uint(&mp->tm_node_count);
		return nullptr;
	}
	return (struct tmpfs_node *)pool_get(&tmpfs_node_pool, PR_WAITOK);
}

void
tmpfs_node_put(struct tmpfs_mnt *mp, struct tmpfs_node *tn)
{
	atomic_dec_uint(&mp->tm_node_count);
	tmpfs_mem_decr(mp, sizeof(struct tmpfs_node));
	pool_put(&tmpfs_node_pool, tn);
}

char *
tmpfs_strname_alloc(struct tmpfs_mnt *mp, size_t len)
{
	KASSERT(len > 0 && len <= 1024);
	size_t sz = tmpfs_strname_size(len);
	if (!tmpfs_mem_incr(mp, sz))
		return nullptr;
	return (char *)kmem_alloc(sz, KM_SLEEP);
}

void
tmpfs_strname_free(struct tmpfs_mnt *mp, char *str, size_t len)
{
	size_t sz = tmpfs_strname_size(len);
	KASSERT(sz > 0 && sz <= 1024);
	tmpfs_mem_decr(mp, sz);
	kmem_free(str, sz);
}

bool
tmpfs_strname_neqlen(const char *a, size_t alen, const char *b, size_t blen)
{
	return alen != blen || memcmp(a, b, alen) != 0;
}
