// The buffer cache: memory budget and pools, headers, free queues, the hash,
// lookup and acquisition, release, trimming, completion and nested
// transfers, and the cache's sysctl nodes.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/wapbl.h"
#include "sys/pool.h"
#include "sys/hash.h"
#include "sys/intr.h"
#include "sys/cpu.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/sysctl.h"
#include "sys/vmem.h"
#include "lib/libkern/libkern.h"
#include "kern/init_main.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"

// Keeps disk blocks in memory in headers found by vnode and logical block, with their data drawn
// from size-class pools under a byte budget. getblk looks a block up or takes a header from
// getnewbuf, sizes it with allocbuf and returns it busy; brelse puts it on a free queue, from
// which getnewbuf and buf_trim take headers again. bufcache_lock covers the queues, hash chains
// and byte counts, while each buffer's b_objlock covers its completion state. Finished transfers
// enter at biodone, which defers to a soft interrupt when called from a hard one. bufinit has to
// run before any of this, and bufinit2 before interrupt-time completions.
extern int hz;

const char buf_flagbits[] =
    "\20\1AGE\3ASYNC\4BAD\5BUSY\10DELWRI\12DONE\13COWDONE\15GATHERED\16INVAL"
    "\17LOCKED\20NOCACHE\23PHYS\24RAW\25READ\32DEVPRIVATE\33VFLUSH";

// Guards the hash chains, free queues, b_cflags, b_refcnt and bufmem. Where both are held it is
// taken before a buffer's b_objlock.
kmutex_t bufcache_lock;
// Default b_objlock, set by buf_init for buffers not yet tied to a vnode.
kmutex_t buffer_lock;
// All in bytes. bufmem is what the buffers hold now; below bufmem_lowater the cache grows freely
// and buf_drain stops, above bufmem_hiwater it reuses and trims.
u_int bufmem, bufmem_lowater, bufmem_hiwater, bufmem_valimit;
int bufcache = 15;
int bufpages;
int nbuf;
struct vm_map *buf_map;
// Highest chain index, so the table has bufhash + 1 chains.
u_long bufhash;

// A file's indirect blocks are one indirect span apart (a power of two of
// blocks): their low bits alone would crowd them onto a few chains. The
// golden-ratio product spreads any stride over the table through its high
// bits, scaled to the table's size.
u_long
bufhash_index(const struct vnode *vp, daddr_t lblkno)
{
	// Both parts are cut to 32 bits, so the sum and the product below wrap.
	const uint32_t key = (uint32_t)lblkno + (uint32_t)((uintptr_t)vp >> 8);
	// Multiplying by the chain count and keeping the upper half maps the 32-bit hash onto
	// 0..bufhash without a division. With 1024 chains, a hash of 0x80000000 gives chain 512.
	return (u_long)(((uint64_t)(uint32_t)(key * 0x9e3779b1u) * (bufhash + 1)) >> 32);
}

namespace {

// bq_bytes is the sum of b_bufsize over the queue, so a buffer's size must not change while it is
// queued. bq_marker is the buffer sysctl_dobuf is copying out; bremfree clears it to tell that
// walk it lost its place.
struct bqueue {
	TAILQ_HEAD(, buf) bq_queue;
	uint64_t bq_bytes;
	struct buf *bq_marker;
};

struct bqueue bufqueues[BQUEUES];
// invalhash holds headers that name no findable block. Being on some chain lets getnewbuf unlink a
// reused header without asking where it was.
LIST_HEAD(bufhashhdr, buf) *bufhashtbl, invalhash;
kcondvar_t needbuffer_cv;
void *biodone_sih;
pool_cache_t buf_cache, bufio_cache;

constexpr int NMEMPOOLS = 8;
constexpr int MEMPOOL_INDEX_OFFSET = 9;	// the smallest pool holds 512 bytes
struct pool bmempools[NMEMPOOLS];
// The longest name, "buf512b", fills the eight bytes exactly with its terminator.
char bmempool_names[NMEMPOOLS][8];

// This CPU's finished transfers waiting for the bio soft interrupt;
// touched only at IPL_VM.
SIMPLEQ_HEAD(, buf) biodone_queue = SIMPLEQ_HEAD_INITIALIZER(biodone_queue);

bool
curlwp_is_pagedaemon(void)
{
	// The null test covers early boot, before a page daemon exists.
	return uvm.pagedaemon_lwp != nullptr && curlwp == uvm.pagedaemon_lwp;
}

inline struct bufhashhdr *
bufhashchain(struct vnode *vp, daddr_t lblkno)
{
	return &bufhashtbl[bufhash_index(vp, lblkno)];
}

// Buffer memory pages: 64 KiB, wired, from buf_map; without the VM
// system, from the kernel's wired range.
void *
bufpool_page_alloc(struct pool *, int flags)
{
	if (buf_map != nullptr) {
		uvm_flag_t f = UVM_KMF_WIRED;
		if (!(flags & PR_WAITOK))
			f |= UVM_KMF_NOWAIT | UVM_KMF_TRYLOCK;
		return (void *)uvm_km_alloc(buf_map, MAXBSIZE, MAXBSIZE, f);
	}
	vmem_addr_t va;
	if (uvm_km_kmem_alloc(kmem_va_arena, MAXBSIZE,
	    (flags & PR_WAITOK) ? VM_SLEEP | VM_INSTANTFIT : VM_NOSLEEP | VM_INSTANTFIT, &va) != 0)
		return nullptr;
	return (void *)va;
}

void
bufpool_page_free(struct pool *, void *v)
{
	// The choice must match the one made in bufpool_page_alloc, so buf_map may not switch between
	// null and non-null once pages have been handed out.
	if (buf_map != nullptr) {
		uvm_km_free(buf_map, (vaddr_t)v, MAXBSIZE, UVM_KMF_WIRED);
		return;
	}
	uvm_km_kmem_free(kmem_va_arena, (vmem_addr_t)v, MAXBSIZE);
}

struct pool_allocator bufmempool_allocator = {
	bufpool_page_alloc, bufpool_page_free, MAXBSIZE, {}, {}, 0, 0, 0,
};

// Maps a byte count to the smallest pool that fits it. 512 gives 511 >> 9 = 0, pool 0; 1025 gives
// 1024 >> 9 = 2, two shifts, pool 2 (2048 bytes). The top pool holds 64 KiB. A larger size panics,
// and so does 0, because the subtraction wraps.
int
buf_mempoolidx(u_long size)
{
	u_int n = 0;
	size -= 1;
	size >>= MEMPOOL_INDEX_OFFSET;
	while (size) {
		size >>= 1;
		n += 1;
	}
	if (n >= NMEMPOOLS)
		panic("buf mem pool index %d", n);
	return (int)n;
}

inline u_long
buf_roundsize(u_long size)
{
	return 1ul << (buf_mempoolidx(size) + MEMPOOL_INDEX_OFFSET);
}

void *
buf_alloc(u_long size)
{
	// Never sleeps; on null, allocbuf does the draining and waiting.
	return pool_get(&bmempools[buf_mempoolidx(size)], PR_NOWAIT);
}

void
buf_mrelease(void *addr, u_long size)
{
	// The pool is worked out again from the size, so pass a size in the same class as the
	// allocation. b_bufsize qualifies, since allocbuf stores the rounded size there.
	pool_put(&bmempools[buf_mempoolidx(size)], addr);
}

void
buf_setwm(void)
{
	bufmem_hiwater = buf_memcalc();
	// Never smaller than eight of the largest buffers' worth.
	constexpr u_int bufmem_min = 8 * 64 * 1024;
	if (bufmem_hiwater < bufmem_min)
		bufmem_hiwater = bufmem_min;
	// An eighth of the high mark: at the 512 KiB minimum the low mark is 64 KiB.
	bufmem_lowater = bufmem_hiwater >> 3;
}

inline void
binsheadfree(struct buf *bp, struct bqueue *dp)
{
	KASSERT(mutex_owned(&bufcache_lock));
	KASSERT(bp->b_freelistindex == -1);
	TAILQ_INSERT_HEAD(&dp->bq_queue, bp, b_freelist);
	dp->bq_bytes += (uint64_t)bp->b_bufsize;
	// Recording the queue's index lets bremfree find the queue from the buffer alone; -1 means on
	// no queue.
	bp->b_freelistindex = (int)(dp - bufqueues);
}

inline void
binstailfree(struct buf *bp, struct bqueue *dp)
{
	KASSERT(mutex_owned(&bufcache_lock));
	KASSERT(bp->b_freelistindex == -1);
	TAILQ_INSERT_TAIL(&dp->bq_queue, bp, b_freelist);
	dp->bq_bytes += (uint64_t)bp->b_bufsize;
	bp->b_freelistindex = (int)(dp - bufqueues);
}

// Drops one reference and frees the header with the last. A thread sleeping in bbusy holds its own
// reference, so the header outlives a release that happens while it sleeps.
void
brele(struct buf *bp)
{
	KASSERT(mutex_owned(&bufcache_lock));
	KASSERT(bp->b_refcnt > 0);
	if (--bp->b_refcnt > 0)
		return;
	buf_destroy(bp);
	pool_cache_put(buf_cache, bp);
}

struct buf *getnewbuf(int, int, int);

// The bytes the cache could give back now.
u_int
buf_canrelease(void)
{
	// Below the low mark nothing may go, and above the high mark the excess may. In between the
	// answer is the age queue's bytes, so the trimming loop in allocbuf, once started, goes on
	// past the high mark until that queue is empty or the low mark is crossed.
	KASSERT(mutex_owned(&bufcache_lock));
	if (bufmem < bufmem_lowater)
		return 0;
	if (bufmem > bufmem_hiwater)
		return bufmem - bufmem_hiwater;
	// The page daemon's demand for free pages is not known here yet, so
	// the age queue's memory is what may go.
	return (u_int)bufqueues[BQ_AGE].bq_bytes;
}

// Frees one buffer, memory and header, and returns the bytes gained. Zero can also mean that
// getnewbuf slept or started a write instead of finding a clean buffer, so it does not prove the
// cache is empty.
int
buf_trim(void)
{
	struct buf *bp = getnewbuf(BUF_SLEEP_CATCH, 1, 1);
	if (bp == nullptr)
		return 0;
	long size = bp->b_bufsize;
	if (size != 0) {
		bufmem -= (u_int)size;
		buf_mrelease(bp->b_data, (u_long)size);
	}
	// With the size at zero, brelsel puts the header on no queue and drops its reference instead.
	bp->b_bufsize = bp->b_bcount = 0;
	bp->b_data = nullptr;
	brelsel(bp, 0);
	return (int)size;
}

} // namespace

u_int
buf_memcalc(void)
{
	// An explicit page count overrides the percentage, its clamping and the map limit.
	if (bufpages != 0)
		return (u_int)bufpages * PAGE_SIZE;
	if (bufcache < 5) {
		printf("forcing bufcache %d -> 5\n", bufcache);
		bufcache = 5;
	}
	if (bufcache > 95) {
		printf("forcing bufcache %d -> 95\n", bufcache);
		bufcache = 95;
	}
	u_int n = calc_cache_size(buf_map, bufcache, buf_map == kernel_map ? 20 : 100);
	n = n & ~(u_int)PAGE_MASK;
	if (bufmem_valimit != 0 && n > bufmem_valimit)
		n = bufmem_valimit;
	return n;
}

int
buf_setvalimit(vsize_t sz)
{
	// Only before the cache is set up, and not smaller than the minimum.
	if (sz < 8 * 64 * 1024)
		return EINVAL;
	bufmem_valimit = sz;
	return 0;
}

void
buf_init(struct buf *bp)
{
	cv_init(&bp->b_busy, "biolock");
	cv_init(&bp->b_done, "biowait");
	bp->b_dev = NODEV;
	bp->b_error = 0;
	bp->b_flags = 0;
	bp->b_cflags = 0;
	bp->b_oflags = 0;
	bp->b_objlock = &buffer_lock;
	bp->b_iodone = nullptr;
	// This first reference belongs to the cache or the I/O owner; brelsel drops it once the buffer
	// has no memory.
	bp->b_refcnt = 1;
	// Marks the buffer as being on no vnode's list.
	bp->b_vnbufs.le_next = NOLIST;
	bp->b_prio = 1;
}

void
buf_destroy(struct buf *bp)
{
	cv_destroy(&bp->b_done);
	cv_destroy(&bp->b_busy);
}

static void sysctl_vm_buf_setup(void);

void
bufinit(void)
{
	mutex_init(&bufcache_lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&buffer_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&needbuffer_cv, "needbuf");

	struct vm_map *kmap = kernel_map;
	if (bufmem_valimit != 0 && kmap != nullptr) {
		vaddr_t minaddr = 0, maxaddr;
		buf_map = uvm_km_suballoc(kmap, &minaddr, &maxaddr, bufmem_valimit, 0, false,
		    nullptr);
		if (buf_map == nullptr)
			panic("bufinit: cannot allocate submap");
	} else
		buf_map = kmap;

	bufmem = 0;
	// Must follow the choice of buf_map, which buf_memcalc reads, and precede the hash table,
	// which is sized from the high mark.
	buf_setwm();

	buf_cache = pool_cache_init(sizeof(struct buf), 0, 0, 0, "bufpl", nullptr, IPL_SOFTBIO,
	    nullptr, nullptr, nullptr);
	bufio_cache = pool_cache_init(sizeof(struct buf), 0, 0, 0, "biopl", nullptr, IPL_VM,
	    nullptr, nullptr, nullptr);

	// physmem counts pages, so with 4 KiB pages this means under 16 MiB. Such machines back the
	// pools of up to a page with the ordinary allocator rather than 64 KiB chunks.
	const bool small = physmem < 4096;
	for (int i = 0; i < NMEMPOOLS; i++) {
		u_int size = 1u << (i + MEMPOOL_INDEX_OFFSET);
		struct pool_allocator *pa = &bufmempool_allocator;
		if (small && size <= PAGE_SIZE)
			pa = &pool_allocator_nointr;
		if (size < 1024)
			snprintf(bmempool_names[i], sizeof(bmempool_names[i]), "buf%ub", size);
		else if (size < 1024 * 1024)
			snprintf(bmempool_names[i], sizeof(bmempool_names[i]), "buf%uk", size >> 10);
		else
			snprintf(bmempool_names[i], sizeof(bmempool_names[i]), "buf%um", size >> 20);
		// Without the kernel map the pages are only page-aligned.
		int flags = (pa == &bufmempool_allocator && buf_map == nullptr) ? PR_NOALIGN : 0;
		pool_init(&bmempools[i], size, 0, 0, flags, bmempool_names[i], pa, IPL_NONE);
		// Both marks at one keep little idle memory in a pool, so what trimming gives back can
		// leave the cache.
		pool_setlowat(&bmempools[i], 1);
		pool_sethiwat(&bmempools[i], 1);
	}

	for (int i = 0; i < BQUEUES; i++) {
		TAILQ_INIT(&bufqueues[i].bq_queue);
		bufqueues[i].bq_bytes = 0;
		bufqueues[i].bq_marker = nullptr;
	}
	LIST_INIT(&invalhash);

	nbuf = (int)(bufmem_hiwater / 3072);
	// A chain for each of the smallest file system blocks the cache can
	// hold: a file's indirect blocks are looked up at every block map,
	// and each header walked past on the way is a cache miss.
	bufhashtbl = (struct bufhashhdr *)hashinit((u_int)(bufmem_hiwater / 1024), HASH_LIST, true,
	    &bufhash);
	sysctl_vm_buf_setup();
}
INIT_STEP(bufinit);

static void biointr(void *);

void
bufinit2(void)
{
	// biodone schedules this handle, so it must exist before a transfer completes in interrupt
	// context.
	biodone_sih = softint_establish(SOFTINT_BIO | SOFTINT_MPSAFE, biointr, nullptr);
	if (biodone_sih == nullptr)
		panic("bufinit2: can't establish soft interrupt");
}
INIT_STEP(bufinit2);

void
bremfree(struct buf *bp)
{
	KASSERT(mutex_owned(&bufcache_lock));
	KASSERT(bp->b_freelistindex != -1);
	struct bqueue *dp = &bufqueues[bp->b_freelistindex];
	KASSERT(dp->bq_bytes >= (uint64_t)bp->b_bufsize);
	// Uses the size as it stands now, so callers that free or resize the memory must dequeue
	// first.
	dp->bq_bytes -= (uint64_t)bp->b_bufsize;
	if (dp->bq_marker == bp)
		dp->bq_marker = nullptr;
	TAILQ_REMOVE(&dp->bq_queue, bp, b_freelist);
	bp->b_freelistindex = -1;
}

// Finds a valid buffer without claiming it. The result may be busy, and it holds only while
// bufcache_lock is kept. Invalidated buffers can still sit on the chain and are skipped.
struct buf *
incore(struct vnode *vp, daddr_t blkno)
{
	KASSERT(mutex_owned(&bufcache_lock));
	struct buf *bp;
	LIST_FOREACH(bp, bufhashchain(vp, blkno), b_hash) {
		if (bp->b_lblkno == blkno && bp->b_vp == vp && !(bp->b_cflags & BC_INVAL))
			return bp;
	}
	return nullptr;
}

// Claims a buffer, or waits once for it. 0 means the caller owns it. EPASSTHROUGH means the thread
// slept and was woken: the buffer may have changed identity or been freed, so it must be looked up
// again. Other values are a timeout, a signal or the page daemon's refusal to wait.
int
bbusy(struct buf *bp, bool intr, int timo, kmutex_t *interlock)
{
	KASSERT(mutex_owned(&bufcache_lock));
	if (!(bp->b_cflags & BC_BUSY)) {
		bp->b_cflags |= BC_BUSY;
		return 0;
	}
	if (curlwp_is_pagedaemon())
		return EDEADLK;
	bp->b_cflags |= BC_WANTED;
	// Keeps the header alive during the sleep, in which bufcache_lock is released.
	bp->b_refcnt++;
	if (interlock != nullptr)
		mutex_exit(interlock);
	int error;
	if (intr)
		error = cv_timedwait_sig(&bp->b_busy, &bufcache_lock, timo);
	else
		error = cv_timedwait(&bp->b_busy, &bufcache_lock, timo);
	brele(bp);
	if (interlock != nullptr)
		mutex_enter(interlock);
	return error != 0 ? error : EPASSTHROUGH;
}

namespace {

// Returns a busy header on no hash chain or queue, either new or reused from the age queue and
// then the LRU queue. Null usually means it slept or started a write, and the caller should try
// again. The lock can be dropped on the way, so earlier lookups are stale on return. from_bufq
// forbids creating a header.
struct buf *
getnewbuf(int slpflag, int slptimeo, int from_bufq)
{
	KASSERT(mutex_owned(&bufcache_lock));
	struct buf *bp;

 start:
	if (!from_bufq) {
		bool create;
		if (bufmem < bufmem_lowater)
			create = true;
		else if (bufmem > bufmem_hiwater || !TAILQ_EMPTY(&bufqueues[BQ_AGE].bq_queue))
			create = false;
		else {
			// Between the marks a new header gets less likely as memory fills. With marks of 2 and
			// 16 MiB a step is 896 KiB; at 9 MiB the quotient is 8, so a draw of 0 to 15 creates
			// half the time, and at 16 MiB it is 16 and never does.
			u_int step = (bufmem_hiwater - bufmem_lowater) / 16;
			u_int g = random() & 0xf;
			create = step == 0 || g >= (bufmem - bufmem_lowater) / step;
		}
		if (create) {
			mutex_exit(&bufcache_lock);
			bp = (struct buf *)pool_cache_get(buf_cache, PR_NOWAIT);
			if (bp != nullptr) {
				memset(bp, 0, sizeof(*bp));
				buf_init(bp);
				// Zero would name a real queue, so clearing the header is not enough.
				bp->b_freelistindex = -1;
				bp->b_cflags = BC_BUSY;
				mutex_enter(&bufcache_lock);
				return bp;
			}
			mutex_enter(&bufcache_lock);
		}
	}

	bp = TAILQ_FIRST(&bufqueues[BQ_AGE].bq_queue);
	if (bp == nullptr)
		bp = TAILQ_FIRST(&bufqueues[BQ_LRU].bq_queue);
	if (bp == nullptr) {
		// The page daemon must not sleep for memory that it may itself have to free.
		if (from_bufq && curlwp_is_pagedaemon())
			return nullptr;
		if (slpflag & BUF_SLEEP_CATCH)
			(void)cv_timedwait_sig(&needbuffer_cv, &bufcache_lock, slptimeo);
		else
			(void)cv_timedwait(&needbuffer_cv, &bufcache_lock, slptimeo);
		return nullptr;
	}

	bremfree(bp);
	KASSERT(!(bp->b_cflags & BC_BUSY));
	bp->b_cflags |= BC_BUSY;

	if (bp->b_cflags & BC_VFLUSH) {
		// A sync pass is writing it; the writer releases it.
		bp->b_cflags &= ~BC_VFLUSH;
		bp->b_cflags |= BC_AGE;
		goto start;
	}

	if (bp->b_oflags & BO_DELWRI) {
		// Sends the buffer to the age queue when its write ends, so it is soon found again, clean.
		// The write is started without bufcache_lock.
		bp->b_cflags |= BC_AGE;
		mutex_exit(&bufcache_lock);
		bawrite(bp);
		mutex_enter(&bufcache_lock);
		return nullptr;
	}

	// Wipes the old identity and state but leaves b_data and b_bufsize, so allocbuf can keep the
	// memory if the size class matches.
	bp->b_cflags = BC_BUSY;
	bp->b_oflags = 0;
	bp->b_flags = 0;
	bp->b_iodone = nullptr;
	bp->b_error = 0;
	bp->b_resid = 0;
	bp->b_bcount = 0;
	bp->b_dev = NODEV;
	bp->b_blkno = bp->b_lblkno = bp->b_rawblkno = 0;
	LIST_REMOVE(bp, b_hash);
	if (bp->b_vp != nullptr) {
		// Kept in a local so that the same mutex is released even if brelvp changes b_objlock.
		kmutex_t *lock = bp->b_objlock;
		mutex_enter(lock);
		brelvp(bp);
		mutex_exit(lock);
	}
	return bp;
}

} // namespace

namespace {

// A journaled buffer's new size is the journal's to count.
void
allocbuf_wapbl(struct buf *bp, long oldsize, long oldcount)
{
	struct mount *mp = wapbl_vptomp(bp->b_vp);
	if (mp != nullptr && mp->mnt_wapbl != nullptr)
		mp->mnt_wapbl_op->wo_wapbl_resize_buf(mp->mnt_wapbl, bp, oldsize, oldcount);
}

} // namespace

// Gives a busy buffer memory for size bytes, copying the old contents if preserve is set. Call it
// without bufcache_lock, which it takes itself. ENOMEM is returned only to the page daemon; other
// threads drain the cache or sleep up to a quarter second and retry.
int
allocbuf(struct buf *bp, int size, int preserve)
{
	u_long desired_size = buf_roundsize((u_long)size);
	if (desired_size > MAXBSIZE)
		printf("allocbuf: buffer larger than MAXBSIZE requested");

	const long oldcount = bp->b_bcount;
	bp->b_bcount = size;
	u_long oldsize = (u_long)bp->b_bufsize;
	// Within one size class only b_bcount changes: going from 4096 to 3000 bytes keeps the
	// 4096-byte piece. The journal is still told, as it needs the old count.
	if (oldsize == desired_size) {
		allocbuf_wapbl(bp, (long)oldsize, oldcount);
		return 0;
	}

	void *addr;
	while ((addr = buf_alloc(desired_size)) == nullptr) {
		mutex_enter(&bufcache_lock);
		if (buf_drain(1) > 0) {
			mutex_exit(&bufcache_lock);
			continue;
		}
		if (curlwp_is_pagedaemon()) {
			mutex_exit(&bufcache_lock);
			return ENOMEM;
		}
		(void)cv_timedwait(&needbuffer_cv, &bufcache_lock, hz / 4);
		mutex_exit(&bufcache_lock);
	}
	if (preserve && oldsize != 0)
		memcpy(addr, bp->b_data, MIN(oldsize, desired_size));
	if (oldsize != 0)
		buf_mrelease(bp->b_data, oldsize);
	// No lock is needed to swap the memory: the buffer is busy and on no queue, so no queue's byte
	// count depends on its size.
	bp->b_data = addr;
	bp->b_bufsize = (int)desired_size;

	mutex_enter(&bufcache_lock);
	// A shrink makes the difference wrap, and the unsigned addition wraps back to the right total.
	bufmem += (u_int)desired_size - (u_int)oldsize;
	if (bufmem > bufmem_hiwater) {
		while (buf_canrelease() != 0) {
			// Trimming can take long, so the lock is let go when another thread wants this CPU.
			if (curcpu()->ci_want_resched) {
				mutex_exit(&bufcache_lock);
				preempt();
				mutex_enter(&bufcache_lock);
			}
			if (buf_trim() == 0)
				break;
		}
	}
	mutex_exit(&bufcache_lock);
	allocbuf_wapbl(bp, (long)oldsize, oldcount);
	return 0;
}

void
bufq_count(int q, int *count, long *bytes)
{
	KASSERT(mutex_owned(&bufcache_lock));
	int n = 0;
	long b = 0;
	struct buf *bp;
	TAILQ_FOREACH(bp, &bufqueues[q].bq_queue, b_freelist) {
		n++;
		b += bp->b_bufsize;
	}
	*count = n;
	*bytes = b;
}

// Releases a busy buffer with bufcache_lock held, after adding set to its cache flags. Flags and
// errors pick the destination: no memory frees the header, invalid goes to the front of the age
// queue, then come locked, aged and LRU.
void
brelsel(struct buf *bp, int set)
{
	KASSERT(mutex_owned(&bufcache_lock));
	KASSERT(bp->b_cflags & BC_BUSY);

	bp->b_cflags |= set;
	cv_signal(&needbuffer_cv);
	// Someone is waiting for this very block, so it should not be aged out early.
	if (bp->b_cflags & BC_WANTED)
		bp->b_cflags &= ~(BC_WANTED | BC_AGE);

	if (bp->b_flags & B_COWDONE) {
		mutex_enter(bp->b_objlock);
		if (!(bp->b_oflags & BO_DELWRI))
			bp->b_flags &= ~B_COWDONE;
		mutex_exit(bp->b_objlock);
	}

	// A locked buffer's contents must be kept, so an error may not invalidate it below.
	if (bp->b_flags & B_LOCKED)
		bp->b_error = 0;
	if ((bp->b_cflags & BC_NOCACHE) || bp->b_error != 0)
		bp->b_cflags |= BC_INVAL;

	// Such a buffer was never taken off its queue. If it is still good it stays where it is;
	// otherwise it is dequeued and placed afresh.
	if (bp->b_cflags & BC_VFLUSH) {
		bp->b_cflags &= ~BC_VFLUSH;
		if (!(bp->b_cflags & (BC_INVAL | BC_AGE)) && !(bp->b_flags & B_LOCKED) &&
		    bp->b_error == 0) {
			KASSERT(bp->b_freelistindex != -1);
			goto already_queued;
		}
		bremfree(bp);
	}

	if (bp->b_bufsize <= 0 || (bp->b_cflags & BC_INVAL)) {
		if (bp->b_flags & B_LOCKED) {
			struct mount *mp = wapbl_vptomp(bp->b_vp);
			if (mp != nullptr && mp->mnt_wapbl != nullptr)
				mp->mnt_wapbl_op->wo_wapbl_remove_buf(mp->mnt_wapbl, bp);
		}
		kmutex_t *lock = bp->b_objlock;
		mutex_enter(lock);
		// The flags are cleared before reassignbuf so that the vnode's lists are sorted by the
		// buffer's new, clean state, and then the vnode is let go.
		bp->b_oflags &= ~(BO_DONE | BO_DELWRI);
		if (bp->b_vp != nullptr) {
			reassignbuf(bp, bp->b_vp);
			brelvp(bp);
		}
		mutex_exit(lock);
		// At the head of the age queue its memory is the first to be reused.
		if (bp->b_bufsize > 0)
			binsheadfree(bp, &bufqueues[BQ_AGE]);
	} else if (bp->b_flags & B_LOCKED)
		binstailfree(bp, &bufqueues[BQ_LOCKED]);
	else if (bp->b_cflags & BC_AGE)
		binstailfree(bp, &bufqueues[BQ_AGE]);
	else
		binstailfree(bp, &bufqueues[BQ_LRU]);

 already_queued:
	bp->b_cflags &= ~(BC_AGE | BC_BUSY | BC_NOCACHE);
	bp->b_flags &= ~B_ASYNC;
	// Wakes all waiters; each one looks the block up again, and one wins.
	cv_broadcast(&bp->b_busy);
	// A header without memory must already be off its hash chain here, because this can free it.
	if (bp->b_bufsize <= 0)
		brele(bp);
}

void
brelse(struct buf *bp, int set)
{
	mutex_enter(&bufcache_lock);
	brelsel(bp, set);
	mutex_exit(&bufcache_lock);
}

// Returns the block's buffer busy, creating it if needed, without reading from disk. Null means
// the wait was cut short, the page daemon met a busy buffer, or it could not get memory.
struct buf *
getblk(struct vnode *vp, daddr_t blkno, int size, int slpflag, int slptimeo)
{
	struct buf *bp;
	int preserve;

	mutex_enter(&bufcache_lock);
 loop:
	bp = incore(vp, blkno);
	if (bp != nullptr) {
		int error = bbusy(bp, (slpflag & BUF_SLEEP_CATCH) != 0, slptimeo, nullptr);
		if (error != 0) {
			if (error == EPASSTHROUGH)
				goto loop;
			mutex_exit(&bufcache_lock);
			return nullptr;
		}
		KASSERT(!(bp->b_cflags & BC_INVAL));
		bremfree(bp);
		preserve = 1;
	} else {
		if ((bp = getnewbuf(slpflag, slptimeo, 0)) == nullptr)
			goto loop;
		if (incore(vp, blkno) != nullptr) {
			// Another thread made it while the lock was dropped.
			brelsel(bp, 0);
			goto loop;
		}
		LIST_INSERT_HEAD(bufhashchain(vp, blkno), bp, b_hash);
		bp->b_blkno = bp->b_lblkno = bp->b_rawblkno = blkno;
		kmutex_t *lock = vn_bufobjlock(vp);
		mutex_enter(lock);
		bgetvp(vp, bp);
		mutex_exit(lock);
		preserve = 0;
	}
	mutex_exit(&bufcache_lock);

	// A locked buffer keeps its memory and size whatever size is asked for.
	if (!(bp->b_flags & B_LOCKED) && allocbuf(bp, size, preserve) != 0) {
		mutex_enter(&bufcache_lock);
		LIST_REMOVE(bp, b_hash);
		// A header that keeps memory goes back to a queue, and reuse
		// takes it off a chain: park it on the invalid chain.
		if (bp->b_bufsize > 0)
			LIST_INSERT_HEAD(&invalhash, bp, b_hash);
		mutex_exit(&bufcache_lock);
		brelse(bp, BC_INVAL);
		return nullptr;
	}
	bp->b_prio = 1;
	return bp;
}

struct buf *
geteblk(int size)
{
	struct buf *bp;

	mutex_enter(&bufcache_lock);
	while ((bp = getnewbuf(0, 0, 0)) == nullptr)
		;
	// Unfindable by block and, on release, first in line for reuse.
	bp->b_cflags |= BC_INVAL;
	LIST_INSERT_HEAD(&invalhash, bp, b_hash);
	mutex_exit(&bufcache_lock);
	bp->b_prio = 1;
	(void)allocbuf(bp, size, 0);
	return bp;
}

// Frees whole buffers until at least n bytes are gone, the low mark is reached or a trim yields
// nothing. buf_drain(1) therefore frees one buffer of any size. Returns the bytes freed.
int
buf_drain(int n)
{
	KASSERT(mutex_owned(&bufcache_lock));
	int size = 0;
	while (size < n && bufmem > bufmem_lowater) {
		int sz = buf_trim();
		if (sz <= 0)
			break;
		size += sz;
	}
	return size;
}

// Header for a transfer outside the cache: it has no memory, hash chain or queue, does not count
// in bufmem, and goes back through putiobuf rather than brelse.
struct buf *
getiobuf(struct vnode *vp, bool waitok)
{
	struct buf *bp = (struct buf *)pool_cache_get(bufio_cache, waitok ? PR_WAITOK : PR_NOWAIT);
	if (bp == nullptr)
		return nullptr;
	memset(bp, 0, sizeof(*bp));
	buf_init(bp);
	bp->b_freelistindex = -1;
	if ((bp->b_vp = vp) != nullptr)
		bp->b_objlock = vn_bufobjlock(vp);
	return bp;
}

void
putiobuf(struct buf *bp)
{
	buf_destroy(bp);
	pool_cache_put(bufio_cache, bp);
}

int
biowait(struct buf *bp)
{
	mutex_enter(bp->b_objlock);
	// A delayed write also ends the wait, since no transfer may be under way to set BO_DONE.
	while (!(bp->b_oflags & (BO_DONE | BO_DELWRI)))
		cv_wait(&bp->b_done, bp->b_objlock);
	int error = bp->b_error;
	mutex_exit(bp->b_objlock);
	return error;
}

static void
biodone2(struct buf *bp)
{
	mutex_enter(bp->b_objlock);
	if (bp->b_oflags & BO_DONE)
		panic("biodone2 already");
	bp->b_oflags |= BO_DONE;
	bp->b_flags &= ~B_COWDONE;
	bp->b_prio = 1;
	if (!(bp->b_flags & B_READ))
		vwakeup(bp);

	void (*callout)(struct buf *) = bp->b_iodone;
	if (callout != nullptr) {
		// Cleared and unlocked first, because the callback takes over the buffer and may free it,
		// as nestiobuf_iodone does. Nothing here touches bp afterwards.
		bp->b_iodone = nullptr;
		mutex_exit(bp->b_objlock);
		(*callout)(bp);
	} else if (bp->b_flags & B_ASYNC) {
		mutex_exit(bp->b_objlock);
		brelse(bp, 0);
	} else {
		cv_broadcast(&bp->b_done);
		mutex_exit(bp->b_objlock);
	}
}

void
biodone(struct buf *bp)
{
	// biodone2 takes mutexes that a hard interrupt handler may not wait for, so there the buffer
	// is only queued.
	if (!cpu_intr_p()) {
		biodone2(bp);
		return;
	}
	int s = splvm();
	SIMPLEQ_INSERT_TAIL(&biodone_queue, bp, b_work);
	softint_schedule(biodone_sih);
	splx(s);
}

static void
biointr(void *)
{
	for (;;) {
		int s = splvm();
		struct buf *bp = SIMPLEQ_FIRST(&biodone_queue);
		if (bp == nullptr) {
			splx(s);
			break;
		}
		// Unlinked before completion, which may free or reuse the buffer. splvm covers only the
		// queue, not the completion work.
		SIMPLEQ_REMOVE_HEAD(&biodone_queue, b_work);
		splx(s);
		biodone2(bp);
	}
}

void
nestiobuf_iodone(struct buf *bp)
{
	struct buf *mbp = (struct buf *)bp->b_private;
	int error = bp->b_error;
	// A short transfer without an error code still counts as a failure. b_bufsize holds the
	// piece's full length, set in nestiobuf_setup.
	if (error == 0 && (bp->b_bcount < bp->b_bufsize || bp->b_resid > 0))
		error = EIO;
	// Read before the header is freed. The full length is reported even on failure, since the
	// parent finishes only when its pieces add up.
	int donebytes = bp->b_bufsize;
	putiobuf(bp);
	nestiobuf_done(mbp, donebytes, error);
}

// Makes bp a transfer of size bytes at offset within mbp, sharing its data, lock and direction.
// Being asynchronous with an iodone callback, the piece reports to the parent and frees itself.
void
nestiobuf_setup(struct buf *mbp, struct buf *bp, int offset, size_t size)
{
	struct vnode *vp = mbp->b_vp;
	KASSERT(mbp->b_bcount >= offset + (int)size);
	bp->b_vp = vp;
	bp->b_dev = mbp->b_dev;
	bp->b_objlock = mbp->b_objlock;
	bp->b_cflags = BC_BUSY;
	bp->b_flags = B_ASYNC | (mbp->b_flags & B_READ);
	bp->b_iodone = nestiobuf_iodone;
	bp->b_data = (char *)mbp->b_data + offset;
	bp->b_resid = bp->b_bcount = (int)size;
	bp->b_bufsize = bp->b_bcount;
	bp->b_private = mbp;
	bp->b_prio = mbp->b_prio;
	// Counts the write on the vnode; biodone2 calls vwakeup when it ends.
	if (!(bp->b_flags & B_READ) && vp != nullptr)
		vn_output_start(vp);
}

void
nestiobuf_done(struct buf *mbp, int donebytes, int error)
{
	if (donebytes == 0)
		return;
	mutex_enter(mbp->b_objlock);
	KASSERT(mbp->b_resid >= donebytes);
	// The parent's b_resid counts bytes not yet accounted for and must start at the whole length.
	// For 64 KiB split into 48 and 16 it goes 65536, 16384, 0, and the last piece to finish, in
	// whatever order, completes the parent.
	mbp->b_resid -= donebytes;
	if (error)
		mbp->b_error = error;
	if (mbp->b_resid == 0) {
		// After any error the whole transfer is reported as not done, as pieces may have failed
		// anywhere in it.
		if (mbp->b_error)
			mbp->b_resid = mbp->b_bcount;
		mutex_exit(mbp->b_objlock);
		biodone(mbp);
	} else
		mutex_exit(mbp->b_objlock);
}

// Waits for busy writes to drain and returns how many remain, 0 if none. Only rounds without
// progress use up the 20 tries. The pause grows with them: at hz 100 it is 1 tick, then 4, 8 and
// so on, about 7.6 seconds in all if nothing moves.
int
buf_syncwait(void)
{
	int nbusy = 0, nbusy_prev = 0, iter = 0;

	// A suspend before the cache is set up has nothing to flush.
	if (bufhashtbl == nullptr)
		return 0;
	for (iter = 0; iter < 20;) {
		mutex_enter(&bufcache_lock);
		nbusy = 0;
		for (u_long ih = 0; ih <= bufhash; ih++) {
			struct buf *bp;
			LIST_FOREACH(bp, &bufhashtbl[ih], b_hash) {
				if ((bp->b_cflags & (BC_BUSY | BC_INVAL)) == BC_BUSY &&
				    !(bp->b_flags & B_READ))
					nbusy++;
			}
		}
		mutex_exit(&bufcache_lock);
		if (nbusy == 0)
			break;
		if (nbusy_prev == 0)
			nbusy_prev = nbusy;
		printf("%d ", nbusy);
		kpause("bflush", false, MAX(1, hz / 25 * iter), nullptr);
		if (nbusy >= nbusy_prev)
			iter++;
		else
			nbusy_prev = nbusy;
	}
	return nbusy;
}

// The buffer record of kern.buf.
struct buf_sysctl {
	uint32_t b_flags;
	int32_t	b_error;
	int32_t	b_prio;
	uint32_t b_dev;
	uint64_t b_bufsize;
	uint64_t b_bcount;
	uint64_t b_resid;
	uint64_t b_addr;
	uint64_t b_blkno;
	uint64_t b_rawblkno;
	uint64_t b_iodone;
	uint64_t b_proc;
	uint64_t b_vp;
	uint64_t b_saveaddr;
	uint64_t b_lblkno;
};
// User programs read this record, so its size and offsets are pinned.
static_assert(sizeof(struct buf_sysctl) == 104);
static_assert(offsetof(struct buf_sysctl, b_bufsize) == 16);
static_assert(offsetof(struct buf_sysctl, b_iodone) == 64);
static_assert(offsetof(struct buf_sysctl, b_lblkno) == 96);

static void
sysctl_fillbuf(const struct buf *i, struct buf_sysctl *o)
{
	memset(o, 0, sizeof(*o));
	// The three flag words are merged into one for the reader.
	o->b_flags = (uint32_t)(i->b_flags | i->b_cflags | i->b_oflags);
	o->b_error = i->b_error;
	o->b_prio = i->b_prio;
	o->b_dev = (uint32_t)i->b_dev;
	o->b_bufsize = (uint64_t)(int64_t)i->b_bufsize;
	o->b_bcount = (uint64_t)(int64_t)i->b_bcount;
	o->b_resid = (uint64_t)(int64_t)i->b_resid;
	o->b_addr = (uint64_t)(uintptr_t)i->b_data;
	o->b_blkno = (uint64_t)i->b_blkno;
	o->b_rawblkno = (uint64_t)i->b_rawblkno;
	o->b_iodone = (uint64_t)(uintptr_t)i->b_iodone;
	o->b_proc = (uint64_t)(uintptr_t)i->b_proc;
	o->b_vp = (uint64_t)(uintptr_t)i->b_vp;
	o->b_saveaddr = (uint64_t)(uintptr_t)i->b_saveaddr;
	o->b_lblkno = (uint64_t)i->b_lblkno;
}

// Copies the queued buffers to user space; name[2] is the record size and name[3] the most records
// wanted. Busy buffers off the queues are not seen. The length reported covers all queued buffers,
// even those that did not fit.
static int
sysctl_dobuf(SYSCTLFN_ARGS)
{
	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	if (namelen != 4)
		return EINVAL;
	const int op = name[0], arg = name[1];
	if (op != 0 || arg != 0)
		return EINVAL;
	const u_int elem_size = (u_int)name[2];
	int elem_count = name[3];
	if (name[2] < 1 || elem_count < 0)
		return EINVAL;

	char *where = (char *)oldp;
	size_t len = where != nullptr ? *oldlenp : 0;
	size_t needed = 0;
	int error = 0, retries = 100;

	sysctl_unlock();
	mutex_enter(&bufcache_lock);
 retry:
	for (int i = 0; i < BQUEUES; i++) {
		struct bqueue *bq = &bufqueues[i];
		struct buf *bp;
		TAILQ_FOREACH(bp, &bq->bq_queue, b_freelist) {
			// bufcache_lock is dropped for the copy, which may fault and sleep. If the marker
			// still names bp afterwards, bp never left the queue and its link can be followed.
			// Otherwise the walk starts over, at most 99 times.
			bq->bq_marker = bp;
			if (len >= elem_size && elem_count > 0) {
				struct buf_sysctl bs;
				sysctl_fillbuf(bp, &bs);
				mutex_exit(&bufcache_lock);
				error = sysctl_copyout(l, &bs, where, MIN(sizeof(bs), elem_size));
				mutex_enter(&bufcache_lock);
				if (error != 0)
					goto out;
				if (bq->bq_marker != bp) {
					// The queue changed under the copy.
					if (--retries == 0) {
						error = EAGAIN;
						goto out;
					}
					where = (char *)oldp;
					len = where != nullptr ? *oldlenp : 0;
					needed = 0;
					goto retry;
				}
				where += elem_size;
				len -= elem_size;
			}
			needed += elem_size;
			// The largest int means no limit and is not counted down.
			if (elem_count > 0 && elem_count != 0x7fffffff)
				elem_count--;
		}
	}
 out:
	mutex_exit(&bufcache_lock);
	sysctl_relock();
	*oldlenp = needed;
	// A size query gets some slack, as the queues may grow before the real call.
	if (oldp == nullptr)
		*oldlenp += 20 * sizeof(struct buf);
	return error;
}

static int
sysctl_bufvm_update(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int t = *(int *)rnode->sysctl_data;
	// The lookup writes into a local copy, so a value is checked before it reaches the live
	// variable.
	node.sysctl_data = &t;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error || newp == nullptr)
		return error;

	if (rnode->sysctl_data == &bufcache) {
		// The cast makes negative values large, so they fail too. buf_memcalc later clamps the
		// rest to 5..95.
		if ((u_int)t > 100)
			return EINVAL;
		bufcache = t;
		// Recomputes both marks, replacing values set by hand through the other two nodes.
		buf_setwm();
	} else if (rnode->sysctl_data == &bufmem_lowater) {
		if (bufmem_hiwater - (u_int)t < 16)
			return EINVAL;
		bufmem_lowater = (u_int)t;
	} else if (rnode->sysctl_data == &bufmem_hiwater) {
		if ((u_int)t - bufmem_lowater < 16)
			return EINVAL;
		bufmem_hiwater = (u_int)t;
	} else
		return EINVAL;

	sysctl_unlock();
	mutex_enter(&bufcache_lock);
	while (bufmem > bufmem_hiwater) {
		// Each call asks for a small part of the excess, yet frees at least one buffer if it can.
		// An excess under 2 KiB gives a target of 0 and ends the loop.
		if (buf_drain((int)((bufmem - bufmem_hiwater) / (2 * 1024))) <= 0)
			break;
	}
	mutex_exit(&bufcache_lock);
	sysctl_relock();
	return 0;
}

constexpr int KERN_BUF = 76;
static struct sysctllog *vfsbio_sysctllog;

// sysctl_bufvm_update tells its nodes apart by data address, so a new tunable needs a branch there
// as well.
static void
sysctl_vm_buf_setup(void)
{
	struct sysctllog **clog = &vfsbio_sysctllog;
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "kern", nullptr, nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "buf", nullptr, sysctl_dobuf, 0, nullptr, 0, CTL_KERN, KERN_BUF, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "vm", nullptr, nullptr, 0, nullptr, 0, CTL_VM, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "bufcache", nullptr, sysctl_bufvm_update, 0, &bufcache, 0,
	    CTL_VM, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READONLY,
	    CTLTYPE_INT, "bufmem", nullptr, nullptr, 0, &bufmem, 0,
	    CTL_VM, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "bufmem_lowater", nullptr, sysctl_bufvm_update, 0, &bufmem_lowater, 0,
	    CTL_VM, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "bufmem_hiwater", nullptr, sysctl_bufvm_update, 0, &bufmem_hiwater, 0,
	    CTL_VM, CTL_CREATE, CTL_EOL);
}

// Buffers per free queue by 4 KiB size class, for sync and the debugger.
void
vfs_bufstats(void)
{
	// The order must follow the queue indices.
	static const char *const bq_names[BQUEUES] = {"LOCKED", "LRU", "AGE"};
	constexpr int NCLASS = MAXBSIZE / PAGE_SIZE + 1;
	for (int i = 0; i < BQUEUES; i++) {
		int counts[NCLASS] = {};
		int total = 0;
		mutex_enter(&bufcache_lock);
		struct buf *bp;
		TAILQ_FOREACH(bp, &bufqueues[i].bq_queue, b_freelist) {
			// Rounds down, so buffers smaller than a page are counted in class 0 and printed as
			// size 0.
			const int c = bp->b_bufsize / PAGE_SIZE;
			if (c >= 0 && c < NCLASS)
				counts[c]++;
			total++;
		}
		// Counts are gathered under the lock and printed after it is dropped, as console output is
		// slow.
		mutex_exit(&bufcache_lock);
		printf("%s: total-%d", bq_names[i], total);
		for (int c = 0; c < NCLASS; c++)
			if (counts[c] != 0)
				printf(", %d-%d", c * PAGE_SIZE, counts[c]);
		printf("\n");
	}
}
