// The write-ahead physical block log: the writer (transactions, logged
// buffers, flush and commit, log-space reclamation) and the replay of a log
// found at mount time.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/mutex.h"
#include "sys/rwlock.h"
#include "sys/condvar.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/fcntl.h"
#include "sys/time.h"
#include "sys/sysctl.h"
#include "sys/dkio.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/hash.h"
#include "sys/module.h"
#include "sys/wapbl.h"
#include "miscfs/specfs/specdev.h"
#include "lib/libkern/libkern.h"

// Changes to metadata gather as locked buffers between wapbl_begin and wapbl_end, which hold
// wl_rwlock as readers. wapbl_flush takes it as writer, writes the records at wl_head, commits
// them with a new header and only then sends the buffers home. wapbl_biodone counts those writes
// down and turns finished transactions into reclaimable bytes, which wapbl_truncate uses to move
// wl_tail. At mount, wapbl_replay_start indexes the records between tail and head by disk block;
// the index then serves reads or is written home by wapbl_replay_write. Lock order is
// bufcache_lock, wl_mtx, wapbl_global_lock.
int wapbl_flush_disk_cache = 1;
int wapbl_verbose_commit = 0;
// When set, wapbl_flush leaves the tail where it is and just waits for space; the tail then moves
// when a later flush runs short.
int wapbl_lazy_truncate = 0;

namespace {

constexpr size_t WAPBL_SCRATCH = 65536;	// 64 KiB, also the coalescing buffer
constexpr int WAPBL_INODETRK_SIZE = 83;
// The most threads that can be inside transactions on one log at a time; the next one sleeps in
// wapbl_begin.
constexpr int WAPBL_HOLDERS = 64;

// One committed transaction whose buffers are still being written home. It may outlive its log:
// wapbl_discard clears we_wapbl and the last buffer then frees the entry.
struct wapbl_entry {
	struct wapbl *we_wapbl;
	TAILQ_ENTRY(wapbl_entry) we_entries;
	u_int	we_bufcount;			// wapbl_global_lock
	size_t	we_reclaimable_bytes;
	int	we_error;
};

// An inode number that has to survive a crash with its mode, kept in the hash table until it is
// unregistered and written out anew in each transaction.
struct wapbl_ino {
	LIST_ENTRY(wapbl_ino) wi_hash;
	ino_t	wi_ino;
	mode_t	wi_mode;
};
LIST_HEAD(wapbl_ino_head, wapbl_ino);

struct pool wapbl_entry_pool;
struct pool wapbl_ino_pool;
int wapbl_ino_pool_refcount;
kmutex_t wapbl_global_lock;
bool wapbl_inited;
struct sysctllog *wapbl_sysctl;

} // namespace

struct wapbl {
	struct vnode *wl_logvp;
	struct vnode *wl_devvp;
	struct mount *wl_mount;
	daddr_t	wl_logpbn;
	int	wl_log_dev_bshift;
	int	wl_fs_dev_bshift;
	// Threads now holding wl_rwlock as readers; wapbl_begin scales its flush thresholds by it.
	unsigned wl_lock_count;
	size_t	wl_circ_size;
	// Byte offset of the ring in the log, just past the two header blocks.
	off_t	wl_circ_off;
	size_t	wl_bufcount_max;
	size_t	wl_bufbytes_max;
	// Where the next record goes. Head and tail are both 0 for an empty log; equal and nonzero
	// means full.
	off_t	wl_head;
	off_t	wl_tail;
	struct wapbl_wc_header *wl_wc_header;
	void	*wl_wc_scratch;
	kmutex_t wl_mtx;
	krwlock_t wl_rwlock;
	wapbl_flush_fn_t wl_flush;
	wapbl_flush_fn_t wl_flush_abort;
	// Sum of b_bufsize, the memory held; wl_bcount sums b_bcount, the bytes that go into the log.
	size_t	wl_bufbytes;
	size_t	wl_bufcount;
	size_t	wl_bcount;
	LIST_HEAD(, buf) wl_bufs;
	kcondvar_t wl_reclaimable_cv;
	// Bytes at the tail whose transactions are home already, but which the header on disk still
	// counts as live.
	size_t	wl_reclaimable_bytes;
	// Set to 1 by the first failed home write. From then on wapbl_truncate stops waiting and
	// returns EIO when it is short of space.
	int	wl_error_count;
	// Inode records of the newest transaction, which must stay in the log even when its buffers
	// are home.
	size_t	wl_reserved_bytes;
	daddr_t	*wl_deallocblks;
	int	*wl_dealloclens;
	int	wl_dealloccnt;
	int	wl_dealloclim;
	struct wapbl_ino_head *wl_inohash;
	u_long	wl_inohashmask;
	int	wl_inohashcnt;
	TAILQ_HEAD(, wapbl_entry) wl_entries;
	void	*wl_buffer;
	daddr_t	wl_buffer_dblk;
	size_t	wl_buffer_used;
	uint64_t wl_cache_syncs;
	uint64_t wl_flush_writer_locks;
	// Threads inside a transaction: a thread that begins again nests
	// rather than waiting (for the reader lock, or for a flush of its own).
	struct {
		struct lwp *wh_lwp;
		int	wh_depth;
	} wl_holders[WAPBL_HOLDERS];
	kcondvar_t wl_holders_cv;
};

const struct wapbl_ops wapbl_ops = {
	.wo_wapbl_discard = wapbl_discard,
	.wo_wapbl_replay_isopen = wapbl_replay_isopen1,
	.wo_wapbl_replay_can_read = wapbl_replay_can_read,
	.wo_wapbl_replay_read = wapbl_replay_read,
	.wo_wapbl_add_buf = wapbl_add_buf,
	.wo_wapbl_remove_buf = wapbl_remove_buf,
	.wo_wapbl_resize_buf = wapbl_resize_buf,
	.wo_wapbl_begin = wapbl_begin,
	.wo_wapbl_end = wapbl_end,
	.wo_wapbl_junlock_assert = wapbl_junlock_assert,
	.wo_wapbl_biodone = wapbl_biodone,
};

namespace {

void
wapbl_init(void)
{
	if (wapbl_inited)
		return;
	wapbl_inited = true;
	mutex_init(&wapbl_global_lock, MUTEX_DEFAULT, IPL_NONE);
	pool_init(&wapbl_entry_pool, sizeof(struct wapbl_entry), 0, 0, 0, "wapblentrypl", nullptr,
	    IPL_VM);
	const struct sysctlnode *vfs = nullptr, *node = nullptr;
	sysctl_createv(&wapbl_sysctl, 0, nullptr, &vfs, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vfs",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
	sysctl_createv(&wapbl_sysctl, 0, &vfs, &node, CTLFLAG_PERMANENT, CTLTYPE_NODE, "wapbl",
	    nullptr, nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(&wapbl_sysctl, 0, &node, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "flush_disk_cache", nullptr, nullptr, 0, &wapbl_flush_disk_cache,
	    sizeof(int), CTL_CREATE, CTL_EOL);
	sysctl_createv(&wapbl_sysctl, 0, &node, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "verbose_commit", nullptr, nullptr, 0, &wapbl_verbose_commit,
	    sizeof(int), CTL_CREATE, CTL_EOL);
}

inline dev_t
wapbl_vdev(struct vnode *vp)
{
	return (vp->v_type == VBLK || vp->v_type == VCHR) && vp->v_specnode != nullptr ?
	    v_rdev(vp) : NODEV;
}

// One synchronous transfer of the log; a fresh I/O header each time.
int
wapbl_doio(void *data, size_t len, struct vnode *devvp, daddr_t pbn, int flags)
{
	KASSERT(devvp->v_type == VBLK || devvp->v_type == VREG || devvp->v_type == VCHR);
	if (!(flags & B_READ))
		vn_output_start(devvp);
	// Charged to the process the log's transfers run for.
	struct proc *p = curlwp != nullptr ? curlwp->l_proc : nullptr;
	if (p != nullptr && p->p_stats != nullptr) {
		if (flags & B_READ)
			p->p_stats->p_ru.ru_inblock++;
		else
			p->p_stats->p_ru.ru_oublock++;
	}
	struct buf *bp = getiobuf(devvp, true);
	bp->b_flags = flags;
	bp->b_cflags = BC_BUSY;
	bp->b_dev = wapbl_vdev(devvp);
	bp->b_data = data;
	bp->b_bufsize = bp->b_resid = bp->b_bcount = (int)len;
	bp->b_blkno = pbn;
	bp->b_rawblkno = pbn;
	bp->b_prio = 2;
	VOP_STRATEGY(devvp, bp);
	int error = biowait(bp);
	putiobuf(bp);
	if (error != 0)
		printf("wapbl_doio: %s %zu bytes at block %lld failed: error %d\n",
		    (flags & B_READ) ? "read" : "write", len, (long long)pbn, error);
	return error;
}

inline int
wapbl_write(void *data, size_t len, struct vnode *devvp, daddr_t pbn)
{
	return wapbl_doio(data, len, devvp, pbn, 0);
}

inline int
wapbl_read(void *data, size_t len, struct vnode *devvp, daddr_t pbn)
{
	return wapbl_doio(data, len, devvp, pbn, B_READ);
}

// Device block of log offset off.
inline daddr_t
wapbl_log_pbn(daddr_t logpbn, off_t off, int bshift)
{
	// With DEV_BSHIFT 9, 4096-byte log blocks (shift 12) and a log at block 100, offset 8192 is
	// log block 102 and device block 102 << 3 = 816.
	return (logpbn + (off >> bshift)) << (bshift - DEV_BSHIFT);
}

int
wapbl_buffered_flush(struct wapbl *wl)
{
	if (wl->wl_buffer_used == 0)
		return 0;
	int error = wapbl_write(wl->wl_buffer, wl->wl_buffer_used, wl->wl_devvp,
	    wl->wl_buffer_dblk);
	// Emptied even after an error, so failed data is not written again; wl_buffer_dblk is left for
	// the caller to advance.
	wl->wl_buffer_used = 0;
	return error;
}

// Coalesces log writes into transfers that never cross a 64 KiB boundary
// of the device.
int
wapbl_buffered_write(const void *data, size_t len, struct wapbl *wl, daddr_t pbn)
{
	const char *p = (const char *)data;
	// The buffer holds one contiguous run, so a write that does not begin where it ends pushes it
	// out first.
	if (wl->wl_buffer_used > 0 &&
	    pbn != wl->wl_buffer_dblk + (daddr_t)(wl->wl_buffer_used >> DEV_BSHIFT)) {
		int error = wapbl_buffered_flush(wl);
		if (error != 0)
			return error;
	}
	if (wl->wl_buffer_used == 0)
		wl->wl_buffer_dblk = pbn;
	for (;;) {
		// Room up to the next 64 KiB boundary: with 512-byte device blocks, an empty buffer
		// starting at block 120 has 65536 - 120 * 512 = 4096 bytes left.
		size_t room = WAPBL_SCRATCH -
		    (size_t)(wl->wl_buffer_dblk % (WAPBL_SCRATCH >> DEV_BSHIFT)) * DEV_BSIZE -
		    wl->wl_buffer_used;
		if (len < room)
			break;
		memcpy((char *)wl->wl_buffer + wl->wl_buffer_used, p, room);
		wl->wl_buffer_used += room;
		// Saved because the flush sets wl_buffer_used to 0, and the start block has to move past
		// the run just written.
		const size_t full = wl->wl_buffer_used;
		int error = wapbl_buffered_flush(wl);
		wl->wl_buffer_dblk += (daddr_t)(full >> DEV_BSHIFT);
		p += room;
		len -= room;
		if (error != 0)
			return error;
	}
	if (len > 0) {
		memcpy((char *)wl->wl_buffer + wl->wl_buffer_used, p, len);
		wl->wl_buffer_used += len;
	}
	return 0;
}

// Writes len bytes at *offp, in two pieces if they run past the end of the ring. *offp moves only
// on success, and len must fit the ring.
int
wapbl_circ_write(struct wapbl *wl, const void *data, size_t len, off_t *offp)
{
	const char *p = (const char *)data;
	off_t off = *offp;
	const off_t end = wl->wl_circ_off + (off_t)wl->wl_circ_size;
	if (off < wl->wl_circ_off)
		off = wl->wl_circ_off;
	size_t slen = (size_t)(end - off);
	// In a ring from 8192 to 73728, 8192 bytes at offset 69632 go out as 4096 bytes there and 4096
	// at 8192, leaving the offset at 12288.
	if (slen < len) {
		int error = wapbl_buffered_write(p, slen,
		    wl, wapbl_log_pbn(wl->wl_logpbn, off, wl->wl_log_dev_bshift));
		if (error != 0)
			return error;
		p += slen;
		len -= slen;
		off = wl->wl_circ_off;
	}
	int error = wapbl_buffered_write(p, len, wl,
	    wapbl_log_pbn(wl->wl_logpbn, off, wl->wl_log_dev_bshift));
	if (error != 0)
		return error;
	off += (off_t)len;
	// The end itself is the start again, which keeps head and tail below it, as wapbl_header_valid
	// demands.
	if (off >= end)
		off = wl->wl_circ_off;
	*offp = off;
	return 0;
}

size_t
wapbl_space_used(size_t size, off_t head, off_t tail)
{
	if (tail == 0)
		return 0;
	// Adding size - 1 before the remainder and 1 after makes equal offsets give the whole size,
	// not 0. In a ring of 100, head 30 and tail 10 give 20, and so do head 10 and tail 90.
	return (size_t)(((uint64_t)head + (size - 1) - (uint64_t)tail) % size) + 1;
}

inline size_t
wapbl_space_free(size_t size, off_t head, off_t tail)
{
	return size - wapbl_space_used(size, head, tail);
}

// x is 0 for an empty log and then counts from the ring's start. Otherwise one subtraction wraps
// it: in a ring of 100 at offset 20, 110 plus 15 passes 120 and becomes 25. delta may not exceed
// size.
off_t
wapbl_advance(size_t size, off_t off, off_t x, size_t delta)
{
	if (x == 0)
		return off + (off_t)delta;
	off_t n = x + (off_t)delta;
	if (n >= off + (off_t)size)
		n -= (off_t)size;
	return n;
}

void
wapbl_advance_head(size_t size, off_t off, size_t delta, off_t *headp, off_t *tailp)
{
	if (delta == 0)
		return;
	*headp = wapbl_advance(size, off, *headp, delta);
	if (*tailp == 0)
		*tailp = off;
}

void
wapbl_advance_tail(size_t size, off_t off, size_t delta, off_t *headp, off_t *tailp)
{
	if (delta == 0)
		return;
	*tailp = wapbl_advance(size, off, *tailp, delta);
	// A tail that catches up with the head means empty, and both go to 0, since equal nonzero
	// offsets would read as full.
	if (*tailp == *headp)
		*headp = *tailp = 0;
}

int
wapbl_cache_sync(struct wapbl *wl, const char *label)
{
	// With the setting at 0 the sync is skipped and counts as success, which leaves the order of
	// writes to the drive.
	if (!wapbl_flush_disk_cache)
		return 0;
	struct timespec t0, t1;
	if (wapbl_verbose_commit >= 2)
		getnanouptime(&t0);
	int force = 1;
	wl->wl_cache_syncs++;
	int error = VOP_IOCTL(wl->wl_devvp, DIOCSYNCCACHE, &force, FWRITE, FSCRED);
	if (wapbl_verbose_commit >= 2) {
		getnanouptime(&t1);
		timespecsub(&t1, &t0, &t1);
		printf("wapbl_cache_sync: %s: dev 0x%jx %ju.%09lu\n", label,
		    (uintmax_t)wapbl_vdev(wl->wl_devvp), (uintmax_t)t1.tv_sec, (unsigned long)t1.tv_nsec);
	}
	return error;
}

int
wapbl_write_header_slot(struct wapbl *wl)
{
	struct wapbl_wc_header *wc = wl->wl_wc_header;
	// Generations alternate between the two header blocks, even in the first and odd in the
	// second, so one header survives if this write is cut short.
	off_t off = (off_t)(wc->wc_generation % 2) << wl->wl_log_dev_bshift;
	int error = wapbl_buffered_write(wc, (size_t)wc->wc_len, wl,
	    wapbl_log_pbn(wl->wl_logpbn, off, wl->wl_log_dev_bshift));
	if (error != 0)
		return error;
	return wapbl_buffered_flush(wl);
}

// Records first, stable on the medium, then the header that makes them live.
int
wapbl_write_commit(struct wapbl *wl, off_t head, off_t tail)
{
	// The sync between records and header matters: without it the drive could store the header
	// first, and a crash would leave it naming records that are not there.
	int error = wapbl_buffered_flush(wl);
	if (error != 0)
		return error;
	(void)wapbl_cache_sync(wl, "1");

	struct wapbl_wc_header *wc = wl->wl_wc_header;
	struct timespec ts;
	getnanotime(&ts);
	wc->wc_checksum = 0;
	wc->wc_version = WAPBL_VERSION;
	wc->wc_head = head;
	wc->wc_tail = tail;
	wc->wc_time = (uint64_t)ts.tv_sec;
	wc->wc_timensec = (uint32_t)ts.tv_nsec;

	// The second sync puts the header on the medium before the caller reuses log space or sends
	// buffers home.
	error = wapbl_write_header_slot(wl);
	if (error != 0)
		return error;
	(void)wapbl_cache_sync(wl, "2");

	// At generation 0 both slots are written, so both are valid from the start.
	if (wc->wc_generation++ == 0) {
		// The counter has just become 1, so the copy carries generation 1 and lands in the second
		// block.
		error = wapbl_write_header_slot(wl);
		if (error != 0)
			panic("wapbl_write_commit: error writing duplicate log header: %d\n", error);
	}
	return 0;
}

size_t
wapbl_transaction_inodes_len(struct wapbl *wl)
{
	const int blocklen = 1 << wl->wl_log_dev_bshift;
	const int iph = wapbl_inodes_per_record(blocklen);
	// At least one block, because wapbl_write_inodes writes a record even for no inodes. If a
	// block holds 100, then 250 inodes take three.
	return (size_t)MAX(1, howmany(wl->wl_inohashcnt, iph)) * (size_t)blocklen;
}

// wapbl_flush asserts that the records end where this length puts the head. With 4096-byte blocks,
// ten 8192-byte buffers that fit one record and nothing else take 81920 + 4096, plus 4096 for the
// inode record, or 90112 bytes.
size_t
wapbl_transaction_len(struct wapbl *wl)
{
	const int blocklen = 1 << wl->wl_log_dev_bshift;
	const int bph = wapbl_blocks_per_record(blocklen);
	size_t len = wl->wl_bcount;
	len += (size_t)howmany(wl->wl_bufcount, (size_t)bph) * (size_t)blocklen;
	len += (size_t)howmany(wl->wl_dealloccnt, bph) * (size_t)blocklen;
	len += wapbl_transaction_inodes_len(wl);
	return len;
}

int
wapbl_write_blocks(struct wapbl *wl, off_t *offp)
{
	const int blocklen = 1 << wl->wl_log_dev_bshift;
	const int bph = wapbl_blocks_per_record(blocklen);
	struct wapbl_wc_blocklist *wc = (struct wapbl_wc_blocklist *)wl->wl_wc_scratch;
	struct wapbl_wc_block *ent = (struct wapbl_wc_block *)(wc + 1);
	off_t off = *offp;
	struct buf *bp = LIST_FIRST(&wl->wl_bufs);
	// Each record takes two passes over the same stretch of the list: one to fill the block with
	// addresses and lengths, and one to write the data in the same order, on which replay relies
	// to find it.
	while (bp != nullptr) {
		memset(wc, 0, (size_t)blocklen);
		wc->wc_type = WAPBL_WC_BLOCKS;
		int cnt = 0, len = 0;
		struct buf *obp = bp;
		for (; bp != nullptr && cnt < bph; bp = LIST_NEXT(bp, b_wapbllist), cnt++) {
			ent[cnt].wc_daddr = bp->b_blkno;
			ent[cnt].wc_dlen = bp->b_bcount;
			len += bp->b_bcount;
		}
		// Brings the data to a whole number of log blocks: 5120 bytes in blocks of 4096 get 3072
		// of padding.
		int padding = roundup(len, blocklen) - len;
		wc->wc_blkcount = cnt;
		wc->wc_len = blocklen + len + padding;
		int error = wapbl_circ_write(wl, wc, (size_t)blocklen, &off);
		if (error != 0)
			return error;
		for (bp = obp; bp != nullptr && cnt > 0; bp = LIST_NEXT(bp, b_wapbllist), cnt--) {
			error = wapbl_circ_write(wl, bp->b_data, (size_t)bp->b_bcount, &off);
			if (error != 0)
				return error;
		}
		if (padding > 0) {
			void *zero = kmem_zalloc((size_t)padding, KM_SLEEP);
			error = wapbl_circ_write(wl, zero, (size_t)padding, &off);
			kmem_free(zero, (size_t)padding);
			if (error != 0)
				return error;
		}
	}
	*offp = off;
	return 0;
}

// Lists the freed blocks, so that replay forgets copies logged before and does not overwrite
// whatever the block holds by then. No data follows, hence wc_len is one block.
int
wapbl_write_revocations(struct wapbl *wl, off_t *offp)
{
	const int blocklen = 1 << wl->wl_log_dev_bshift;
	const int bph = wapbl_blocks_per_record(blocklen);
	struct wapbl_wc_blocklist *wc = (struct wapbl_wc_blocklist *)wl->wl_wc_scratch;
	struct wapbl_wc_block *ent = (struct wapbl_wc_block *)(wc + 1);
	off_t off = *offp;
	for (int i = 0; i < wl->wl_dealloccnt;) {
		memset(wc, 0, (size_t)blocklen);
		wc->wc_type = WAPBL_WC_REVOCATIONS;
		wc->wc_len = blocklen;
		int cnt = 0;
		for (; i < wl->wl_dealloccnt && cnt < bph; i++, cnt++) {
			ent[cnt].wc_daddr = wl->wl_deallocblks[i];
			ent[cnt].wc_dlen = wl->wl_dealloclens[i];
		}
		wc->wc_blkcount = cnt;
		int error = wapbl_circ_write(wl, wc, (size_t)blocklen, &off);
		if (error != 0)
			return error;
	}
	*offp = off;
	return 0;
}

int
wapbl_write_inodes(struct wapbl *wl, off_t *offp)
{
	const int blocklen = 1 << wl->wl_log_dev_bshift;
	const int iph = wapbl_inodes_per_record(blocklen);
	struct wapbl_wc_inodelist *wc = (struct wapbl_wc_inodelist *)wl->wl_wc_scratch;
	struct wapbl_wc_inode *ent = (struct wapbl_wc_inode *)(wc + 1);
	off_t off = *offp;
	u_long chain = 0;
	struct wapbl_ino *wi = nullptr;
	bool first = true;
	// Find the first entry at or after chain.
	auto next = [&](struct wapbl_ino *cur) -> struct wapbl_ino * {
		// Steps along the current chain, then to the head of the next one that is not empty; chain
		// moves up only when a chain is done.
		if (cur != nullptr && LIST_NEXT(cur, wi_hash) != nullptr)
			return LIST_NEXT(cur, wi_hash);
		if (cur != nullptr)
			chain++;
		for (; chain <= wl->wl_inohashmask; chain++)
			if (!LIST_EMPTY(&wl->wl_inohash[chain]))
				return LIST_FIRST(&wl->wl_inohash[chain]);
		return nullptr;
	};
	wi = next(nullptr);
	// Runs at least once, so a transaction without inodes still writes a record. wc_clear on the
	// first one tells replay to drop the older list, which the following records then extend.
	do {
		memset(wc, 0, (size_t)blocklen);
		wc->wc_type = WAPBL_WC_INODES;
		wc->wc_len = blocklen;
		wc->wc_clear = first ? 1 : 0;
		first = false;
		uint32_t cnt = 0;
		for (; wi != nullptr && cnt < (uint32_t)iph; wi = next(wi), cnt++) {
			ent[cnt].wc_inumber = (uint32_t)wi->wi_ino;
			ent[cnt].wc_imode = wi->wi_mode;
		}
		wc->wc_inocnt = cnt;
		int error = wapbl_circ_write(wl, wc, (size_t)blocklen, &off);
		if (error != 0)
			return error;
	} while (wi != nullptr);
	*offp = off;
	return 0;
}

void
wapbl_inodetrk_init(struct wapbl *wl)
{
	wl->wl_inohash = (struct wapbl_ino_head *)hashinit(WAPBL_INODETRK_SIZE, HASH_LIST, true,
	    &wl->wl_inohashmask);
	mutex_enter(&wapbl_global_lock);
	if (wapbl_ino_pool_refcount++ == 0)
		pool_init(&wapbl_ino_pool, sizeof(struct wapbl_ino), 0, 0, 0, "wapblinopl",
		    nullptr, IPL_NONE);
	mutex_exit(&wapbl_global_lock);
}

void
wapbl_inodetrk_free(struct wapbl *wl)
{
	KASSERT(wl->wl_inohashcnt == 0);
	hashdone(wl->wl_inohash, HASH_LIST, wl->wl_inohashmask);
	mutex_enter(&wapbl_global_lock);
	if (--wapbl_ino_pool_refcount == 0)
		pool_destroy(&wapbl_ino_pool);
	mutex_exit(&wapbl_global_lock);
}

struct wapbl_ino *
wapbl_inodetrk_get(struct wapbl *wl, ino_t ino)
{
	KASSERT(mutex_owned(&wl->wl_mtx));
	struct wapbl_ino *wi;
	LIST_FOREACH(wi, &wl->wl_inohash[ino & wl->wl_inohashmask], wi_hash)
		if (wi->wi_ino == ino)
			return wi;
	return nullptr;
}

void
wapbl_inodetrk_clear(struct wapbl *wl)
{
	mutex_enter(&wl->wl_mtx);
	for (u_long i = 0; i <= wl->wl_inohashmask; i++) {
		struct wapbl_ino *wi;
		while ((wi = LIST_FIRST(&wl->wl_inohash[i])) != nullptr) {
			LIST_REMOVE(wi, wi_hash);
			wl->wl_inohashcnt--;
			pool_put(&wapbl_ino_pool, wi);
		}
	}
	mutex_exit(&wl->wl_mtx);
}

void
wapbl_remove_buf_locked(struct wapbl *wl, struct buf *bp)
{
	KASSERT(mutex_owned(&wl->wl_mtx));
	KASSERT(bp->b_flags & B_LOCKED);
	// The sizes must still be those counted on adding; a buffer that changes size while logged
	// goes through wapbl_resize_buf.
	wl->wl_bufbytes -= (size_t)bp->b_bufsize;
	wl->wl_bcount -= (size_t)bp->b_bcount;
	wl->wl_bufcount--;
	LIST_REMOVE(bp, b_wapbllist);
	bp->b_flags &= ~B_LOCKED;
}

// Log space reclamation: moves the tail past transactions written home.
int
wapbl_truncate(struct wapbl *wl, size_t minfree, int waitonly)
{
	mutex_enter(&wl->wl_mtx);
	size_t avail = wapbl_space_free(wl->wl_circ_size, wl->wl_head, wl->wl_tail);
	// An exact fit is not enough to return here: it goes on with nothing to wait for and commits
	// the space already reclaimable.
	if (minfree < avail) {
		mutex_exit(&wl->wl_mtx);
		return 0;
	}
	// Only the shortfall is waited for: of 1000 bytes with 700 used, a need of 500 waits for 200.
	minfree -= avail;
	while (wl->wl_error_count == 0 && wl->wl_reclaimable_bytes < minfree)
		cv_wait(&wl->wl_reclaimable_cv, &wl->wl_mtx);
	size_t delta = wl->wl_reclaimable_bytes;
	// With no entry left, the reclaimable bytes include the newest inode records, and these must
	// stay in the log because the inodes are still registered.
	if (TAILQ_EMPTY(&wl->wl_entries) && delta >= wl->wl_reserved_bytes)
		delta -= wl->wl_reserved_bytes;
	off_t head = wl->wl_head, tail = wl->wl_tail;
	wapbl_advance_tail(wl->wl_circ_size, wl->wl_circ_off, delta, &head, &tail);
	if (wl->wl_reclaimable_bytes < minfree) {
		mutex_exit(&wl->wl_mtx);
		return EIO;
	}
	mutex_exit(&wl->wl_mtx);
	if (waitonly)
		return 0;
	// The header with the new tail goes to disk before wl_tail moves; otherwise new records could
	// overwrite ones that the old header still calls live.
	int error = wapbl_write_commit(wl, head, tail);
	if (error != 0)
		return error;
	mutex_enter(&wl->wl_mtx);
	wl->wl_head = head;
	wl->wl_tail = tail;
	KASSERT(wl->wl_reclaimable_bytes >= delta);
	// wl_mtx was dropped meanwhile and more may have been added, so delta is taken off rather than
	// the sum zeroed.
	wl->wl_reclaimable_bytes -= delta;
	mutex_exit(&wl->wl_mtx);
	return 0;
}

void
wapbl_free(struct wapbl *wl)
{
	wapbl_inodetrk_free(wl);
	kmem_free(wl->wl_wc_header, (size_t)1 << wl->wl_log_dev_bshift);
	kmem_free(wl->wl_wc_scratch, (size_t)1 << wl->wl_log_dev_bshift);
	kmem_free(wl->wl_buffer, WAPBL_SCRATCH);
	kmem_free(wl->wl_deallocblks, sizeof(daddr_t) * (size_t)wl->wl_dealloclim);
	kmem_free(wl->wl_dealloclens, sizeof(int) * (size_t)wl->wl_dealloclim);
	rw_destroy(&wl->wl_rwlock);
	cv_destroy(&wl->wl_reclaimable_cv);
	cv_destroy(&wl->wl_holders_cv);
	mutex_destroy(&wl->wl_mtx);
	kmem_free(wl, sizeof(*wl));
}

inline int
wapbl_ilog2(size_t v)
{
	int s = 0;
	while (((size_t)1 << s) < v)
		s++;
	return s;
}

} // namespace

int
wapbl_start(struct wapbl **wlp, struct mount *mp, struct vnode *vp, daddr_t off, size_t count,
    size_t blksize, struct wapbl_replay *wr, wapbl_flush_fn_t flushfn,
    wapbl_flush_fn_t flushabortfn)
{
	if (off < 0 || blksize < DEV_BSIZE || blksize % DEV_BSIZE != 0 || blksize > WAPBL_SCRATCH ||
	    (blksize & (blksize - 1)) != 0)
		return EINVAL;
	if (count * blksize < WAPBL_SCRATCH)
		return ENOSPC;
	struct vnode *devvp;
	daddr_t logpbn;
	int error = VOP_BMAP(vp, off, &devvp, &logpbn, nullptr);
	if (error != 0)
		return error;
	wapbl_init();

	struct wapbl *wl = (struct wapbl *)kmem_zalloc(sizeof(*wl), KM_SLEEP);
	mutex_init(&wl->wl_mtx, MUTEX_DEFAULT, IPL_NONE);
	rw_init(&wl->wl_rwlock);
	cv_init(&wl->wl_reclaimable_cv, "wapblrec");
	cv_init(&wl->wl_holders_cv, "wapblslt");
	LIST_INIT(&wl->wl_bufs);
	TAILQ_INIT(&wl->wl_entries);
	wl->wl_logvp = vp;
	wl->wl_devvp = devvp;
	wl->wl_mount = mp;
	wl->wl_logpbn = logpbn;
	wl->wl_log_dev_bshift = wapbl_ilog2(blksize);
	wl->wl_fs_dev_bshift = wapbl_ilog2(blksize);
	wl->wl_flush = flushfn;
	wl->wl_flush_abort = flushabortfn;
	// Two blocks for the headers, the rest for the ring: 256 blocks of 4096 give a ring at 8192 of
	// 1040384 bytes.
	wl->wl_circ_off = (off_t)(2 * blksize);
	wl->wl_circ_size = (count * blksize - 2 * blksize) / blksize * blksize;
	wl->wl_bufcount_max = (size_t)(nbuf / 2) * 1024;
	size_t fsblk = mp != nullptr && mp->mnt_stat.f_bsize != 0 ? mp->mnt_stat.f_bsize : 8192;
	// Logged buffers stay locked in memory, so their total is held to the ring's size and half of
	// what buf_memcalc gives.
	size_t bmax = MIN(wl->wl_circ_size, (size_t)buf_memcalc() / 2);
	bmax = rounddown(bmax, 4096);
	bmax = rounddown(bmax, blksize);
	wl->wl_bufbytes_max = bmax;
	// At least 2, as wapbl_begin flushes at half of it and 1 / 2 would be 0. With bmax at 1 MiB
	// and blocks of 8192 it is 64.
	wl->wl_dealloclim = MAX(2, (int)(bmax / fsblk / 2));
	wl->wl_deallocblks = (daddr_t *)kmem_zalloc(sizeof(daddr_t) * (size_t)wl->wl_dealloclim,
	    KM_SLEEP);
	wl->wl_dealloclens = (int *)kmem_zalloc(sizeof(int) * (size_t)wl->wl_dealloclim, KM_SLEEP);
	wl->wl_buffer = kmem_zalloc(WAPBL_SCRATCH, KM_SLEEP);
	wapbl_inodetrk_init(wl);

	struct wapbl_wc_header *wc = (struct wapbl_wc_header *)kmem_zalloc(blksize, KM_SLEEP);
	wc->wc_type = WAPBL_WC_HEADER;
	wc->wc_len = (int32_t)blksize;
	wc->wc_circ_off = wl->wl_circ_off;
	wc->wc_circ_size = (int64_t)wl->wl_circ_size;
	wc->wc_log_dev_bshift = (uint32_t)wl->wl_log_dev_bshift;
	wc->wc_fs_dev_bshift = (uint32_t)wl->wl_fs_dev_bshift;
	wl->wl_wc_header = wc;
	wl->wl_wc_scratch = kmem_zalloc(blksize, KM_SLEEP);

	if (wr != nullptr && wr->wr_inodescnt > 0) {
		// Unlinked open files of the old log live on in the new one.
		wc->wc_generation = wr->wr_generation + 1;
		for (int i = 0; i < wr->wr_inodescnt; i++)
			wapbl_register_inode(wl, wr->wr_inodes[i].wr_inumber,
			    wr->wr_inodes[i].wr_imode);
		// The new records go after the old ones, so the old inode list stays intact until the
		// header below is written; generation wr_generation + 1 makes that header the newer.
		wl->wl_head = wl->wl_tail = wr->wr_inodeshead;
		// Nothing but inode records is in the log now: they are reserved, and counted as
		// reclaimable so that wapbl_truncate can subtract them.
		wl->wl_reclaimable_bytes = wl->wl_reserved_bytes = wapbl_transaction_len(wl);
		error = wapbl_write_inodes(wl, &wl->wl_head);
		if (error != 0)
			goto errout;
	}
	error = wapbl_write_commit(wl, wl->wl_head, wl->wl_tail);
	if (error != 0)
		goto errout;
	*wlp = wl;
	return 0;

 errout:
	wapbl_discard(wl);
	wapbl_inodetrk_clear(wl);
	wapbl_free(wl);
	return error;
}

// Without force, a failed flush or inodes still registered leave the log running and the error
// goes to the caller; with force, what remains is thrown away. wl is freed when 0 is returned.
int
wapbl_stop(struct wapbl *wl, int force)
{
	int error = wapbl_flush(wl, 1);
	if (error != 0) {
		if (!force)
			return error;
		wapbl_discard(wl);
	}
	if (wl->wl_inohashcnt != 0) {
		if (!force)
			return EBUSY;
		wapbl_discard(wl);
	}
	KASSERT(wl->wl_bufcount == 0 && wl->wl_bufbytes == 0 && wl->wl_bcount == 0);
	KASSERT(wl->wl_dealloccnt == 0);
	// Committed entries left by a discard belong to no journal now.
	wapbl_free(wl);
	return 0;
}

namespace {

// The caller's slot in wl_holders, or -1.
int
wapbl_holder(struct wapbl *wl, struct lwp *l)
{
	KASSERT(mutex_owned(&wl->wl_mtx));
	// Called with null, this finds a free slot instead.
	for (int i = 0; i < WAPBL_HOLDERS; i++)
		if (wl->wl_holders[i].wh_lwp == l)
			return i;
	return -1;
}

} // namespace

int
wapbl_begin(struct wapbl *wl, const char *, int)
{
	mutex_enter(&wl->wl_mtx);
	int slot = wapbl_holder(wl, curlwp);
	// A nested begin just deepens the slot. Taking the reader lock again could deadlock against a
	// writer waiting for the first one.
	if (slot >= 0) {
		wl->wl_holders[slot].wh_depth++;
		mutex_exit(&wl->wl_mtx);
		return 0;
	}
	// Each thread already inside is allowed for with 64 KiB and 10 buffers it may still log. With
	// three inside, 196608 bytes are added to wl_bufbytes before it is compared with half the
	// maximum.
	const size_t n = wl->wl_lock_count;
	bool doflush = (wl->wl_bufbytes + n * WAPBL_SCRATCH > wl->wl_bufbytes_max / 2) ||
	    (wl->wl_bufcount + n * 10 > wl->wl_bufcount_max / 2) ||
	    (wapbl_transaction_len(wl) > wl->wl_circ_size / 2) ||
	    (wl->wl_dealloccnt >= wl->wl_dealloclim / 2);
	mutex_exit(&wl->wl_mtx);
	if (doflush) {
		int error = wapbl_flush(wl, 0);
		if (error != 0)
			return error;
	}
	// The slot is claimed before the reader lock, so a thread waiting for a slot holds no lock
	// that a flush needs.
	mutex_enter(&wl->wl_mtx);
	while ((slot = wapbl_holder(wl, nullptr)) < 0)
		cv_wait(&wl->wl_holders_cv, &wl->wl_mtx);
	wl->wl_holders[slot].wh_lwp = curlwp;
	wl->wl_holders[slot].wh_depth = 1;
	mutex_exit(&wl->wl_mtx);
	rw_enter(&wl->wl_rwlock, RW_READER);
	mutex_enter(&wl->wl_mtx);
	wl->wl_lock_count++;
	mutex_exit(&wl->wl_mtx);
	return 0;
}

void
wapbl_end(struct wapbl *wl)
{
	mutex_enter(&wl->wl_mtx);
	int slot = wapbl_holder(wl, curlwp);
	KASSERT(slot >= 0);
	if (--wl->wl_holders[slot].wh_depth > 0) {
		mutex_exit(&wl->wl_mtx);
		return;
	}
	wl->wl_holders[slot].wh_lwp = nullptr;
	cv_signal(&wl->wl_holders_cv);
	KASSERT(wl->wl_lock_count > 0);
	wl->wl_lock_count--;
	mutex_exit(&wl->wl_mtx);
	rw_exit(&wl->wl_rwlock);
}

// B_LOCKED marks a buffer as being on wl_bufs, so adding it again moves it to the front without
// counting it twice. The caller owns the buffer through BC_BUSY.
void
wapbl_add_buf(struct wapbl *wl, struct buf *bp)
{
	KASSERT(bp->b_cflags & BC_BUSY);
	KASSERT(bp->b_vp != nullptr);
	mutex_enter(&wl->wl_mtx);
	if (bp->b_flags & B_LOCKED) {
		LIST_REMOVE(bp, b_wapbllist);
	} else {
		wl->wl_bufbytes += (size_t)bp->b_bufsize;
		wl->wl_bcount += (size_t)bp->b_bcount;
		wl->wl_bufcount++;
	}
	LIST_INSERT_HEAD(&wl->wl_bufs, bp, b_wapbllist);
	bp->b_flags |= B_LOCKED;
	mutex_exit(&wl->wl_mtx);
}

void
wapbl_remove_buf(struct wapbl *wl, struct buf *bp)
{
	mutex_enter(&wl->wl_mtx);
	wapbl_remove_buf_locked(wl, bp);
	mutex_exit(&wl->wl_mtx);
}

void
wapbl_resize_buf(struct wapbl *wl, struct buf *bp, long oldsz, long oldcnt)
{
	if (!(bp->b_flags & B_LOCKED))
		return;
	mutex_enter(&wl->wl_mtx);
	// The difference may be negative; unsigned wraparound makes it a subtraction, so 8192
	// shrinking to 4096 takes 4096 off.
	wl->wl_bufbytes += (size_t)(bp->b_bufsize - oldsz);
	wl->wl_bcount += (size_t)(bp->b_bcount - oldcnt);
	mutex_exit(&wl->wl_mtx);
}

void
wapbl_register_deallocation(struct wapbl *wl, daddr_t blk, int len)
{
	mutex_enter(&wl->wl_mtx);
	// wapbl_begin flushes at half the limit, so a transaction has the other half to use; past that
	// there is nowhere to record the block. wapbl_try_register_deallocation returns false instead.
	if (wl->wl_dealloccnt >= wl->wl_dealloclim)
		panic("wapbl_register_deallocation: out of resources");
	wl->wl_deallocblks[wl->wl_dealloccnt] = blk;
	wl->wl_dealloclens[wl->wl_dealloccnt] = len;
	wl->wl_dealloccnt++;
	mutex_exit(&wl->wl_mtx);
}

bool
wapbl_try_register_deallocation(struct wapbl *wl, daddr_t blk, int len)
{
	mutex_enter(&wl->wl_mtx);
	bool room = wl->wl_dealloccnt < wl->wl_dealloclim;
	if (room) {
		wl->wl_deallocblks[wl->wl_dealloccnt] = blk;
		wl->wl_dealloclens[wl->wl_dealloccnt] = len;
		wl->wl_dealloccnt++;
	}
	mutex_exit(&wl->wl_mtx);
	return room;
}

void
wapbl_register_inode(struct wapbl *wl, ino_t ino, mode_t mode)
{
	// Allocated before wl_mtx is taken, as PR_WAITOK may sleep; if the inode is registered
	// already, the spare goes back and the first mode stays.
	struct wapbl_ino *wi = (struct wapbl_ino *)pool_get(&wapbl_ino_pool, PR_WAITOK);
	mutex_enter(&wl->wl_mtx);
	if (wapbl_inodetrk_get(wl, ino) == nullptr) {
		wi->wi_ino = ino;
		wi->wi_mode = mode;
		LIST_INSERT_HEAD(&wl->wl_inohash[ino & wl->wl_inohashmask], wi, wi_hash);
		wl->wl_inohashcnt++;
		mutex_exit(&wl->wl_mtx);
	} else {
		mutex_exit(&wl->wl_mtx);
		pool_put(&wapbl_ino_pool, wi);
	}
}

void
wapbl_unregister_inode(struct wapbl *wl, ino_t ino, mode_t)
{
	mutex_enter(&wl->wl_mtx);
	struct wapbl_ino *wi = wapbl_inodetrk_get(wl, ino);
	if (wi != nullptr) {
		wl->wl_inohashcnt--;
		LIST_REMOVE(wi, wi_hash);
		mutex_exit(&wl->wl_mtx);
		pool_put(&wapbl_ino_pool, wi);
	} else
		mutex_exit(&wl->wl_mtx);
}

// Commits the running transaction and starts the buffers on their way home; with waitfor set it
// also waits for those writes and reclaims the log space.
int
wapbl_flush(struct wapbl *wl, int waitfor)
{
	// Nothing to commit and no one waiting: not even the writer lock.
	if (!waitfor && wl->wl_bufcount == 0)
		return 0;
	// A flush from inside a transaction (a vnode reclaimed while its
	// buffers are logged) splits that transaction: its reader lock is set
	// aside for the flush and taken again afterwards.
	mutex_enter(&wl->wl_mtx);
	bool inside = wapbl_holder(wl, curlwp) >= 0;
	if (inside)
		wl->wl_lock_count--;
	mutex_exit(&wl->wl_mtx);
	if (inside)
		rw_exit(&wl->wl_rwlock);
	// The writer lock is granted once the threads inside transactions have let go of theirs, so
	// none of them adds to the lists during the flush.
	rw_enter(&wl->wl_rwlock, RW_WRITER);
	wl->wl_flush_writer_locks++;
	// Called before the size is worked out, so buffers the file system logs here belong to this
	// transaction.
	if (wl->wl_flush != nullptr)
		(*wl->wl_flush)(wl->wl_mount, wl->wl_deallocblks, wl->wl_dealloclens,
		    wl->wl_dealloccnt);

	int error = 0;
	if (wl->wl_bufcount != 0) {
		size_t flushsize = wapbl_transaction_len(wl);
		if (wapbl_verbose_commit) {
			struct timespec ts;
			getnanotime(&ts);
			printf("%s: %lld.%09ld this transaction = %zu bytes\n", "wapbl_flush",
			    (long long)ts.tv_sec, (long)ts.tv_nsec, flushsize);
		}
		// Not even an empty ring could take it next to the reserved inode records, so waiting
		// would not help.
		if (flushsize > wl->wl_circ_size - wl->wl_reserved_bytes)
			panic("wapbl_flush: current transaction too big to flush\n");
		error = wapbl_truncate(wl, flushsize, 0);
		// Read after wapbl_truncate, which may have reset head and tail to 0.
		off_t off = wl->wl_head;
		if (error == 0)
			error = wapbl_write_blocks(wl, &off);
		if (error == 0)
			error = wapbl_write_revocations(wl, &off);
		if (error == 0)
			error = wapbl_write_inodes(wl, &off);
		// wl_head has not moved, so the records written so far lie outside the live range and the
		// next flush writes over them.
		if (error != 0)
			goto out;
		size_t reserved = wl->wl_inohashcnt != 0 ? wapbl_transaction_inodes_len(wl) : 0;
		off_t head = wl->wl_head, tail = wl->wl_tail;
		wapbl_advance_head(wl->wl_circ_size, wl->wl_circ_off, flushsize, &head, &tail);
		KASSERT(head == off);
		size_t delta = 0;
		// The inode records just written replace the reserved ones, so the whole reclaimable
		// amount can go, in the same header as the new head.
		if (!wapbl_lazy_truncate) {
			mutex_enter(&wl->wl_mtx);
			delta = wl->wl_reclaimable_bytes;
			mutex_exit(&wl->wl_mtx);
			wapbl_advance_tail(wl->wl_circ_size, wl->wl_circ_off, delta, &head, &tail);
		}
		error = wapbl_write_commit(wl, head, tail);
		if (error != 0)
			goto out;
		// Taken before the locks, as PR_WAITOK may sleep. The transaction is committed by now, so
		// the buffers may go home.
		struct wapbl_entry *we = (struct wapbl_entry *)pool_get(&wapbl_entry_pool,
		    PR_WAITOK);
		mutex_enter(&bufcache_lock);
		mutex_enter(&wl->wl_mtx);
		wl->wl_reserved_bytes = reserved;
		wl->wl_head = head;
		wl->wl_tail = tail;
		KASSERT(wl->wl_reclaimable_bytes >= delta);
		wl->wl_reclaimable_bytes -= delta;
		wl->wl_dealloccnt = 0;
		we->we_wapbl = wl;
		// Set to the full number before the first write starts, so an early completion cannot
		// bring the entry to zero.
		we->we_bufcount = (u_int)wl->wl_bufcount;
		we->we_reclaimable_bytes = flushsize;
		we->we_error = 0;
		TAILQ_INSERT_TAIL(&wl->wl_entries, we, we_entries);

		struct buf *bp;
		while ((bp = LIST_FIRST(&wl->wl_bufs)) != nullptr) {
			// bbusy may sleep and drop the locks, which is why the loop takes the first buffer
			// afresh each time.
			if (bbusy(bp, false, 0, &wl->wl_mtx) != 0)
				continue;
			bp->b_iodone = wapbl_biodone;
			bp->b_private = we;
			bremfree(bp);
			// Taken off wl_bufs before the write, which is started with both locks released
			// because wapbl_biodone takes wl_mtx.
			wapbl_remove_buf_locked(wl, bp);
			mutex_exit(&wl->wl_mtx);
			mutex_exit(&bufcache_lock);
			bawrite(bp);
			mutex_enter(&bufcache_lock);
			mutex_enter(&wl->wl_mtx);
		}
		mutex_exit(&wl->wl_mtx);
		mutex_exit(&bufcache_lock);
	}
	if (waitfor)
		error = wapbl_truncate(wl, wl->wl_circ_size - wl->wl_reserved_bytes,
		    wapbl_lazy_truncate);
 out:
	if (error != 0 && wl->wl_flush_abort != nullptr)
		(*wl->wl_flush_abort)(wl->wl_mount, wl->wl_deallocblks, wl->wl_dealloclens,
		    wl->wl_dealloccnt);
	rw_exit(&wl->wl_rwlock);
	if (inside) {
		rw_enter(&wl->wl_rwlock, RW_READER);
		mutex_enter(&wl->wl_mtx);
		wl->wl_lock_count++;
		mutex_exit(&wl->wl_mtx);
	}
	return error;
}

// Throws away what is not committed and cuts committed entries loose. The writer lock keeps
// transactions out meanwhile.
void
wapbl_discard(struct wapbl *wl)
{
	rw_enter(&wl->wl_rwlock, RW_WRITER);
	if (wl->wl_flush != nullptr)
		(*wl->wl_flush)(wl->wl_mount, wl->wl_deallocblks, wl->wl_dealloclens,
		    wl->wl_dealloccnt);
	wapbl_inodetrk_clear(wl);

	mutex_enter(&bufcache_lock);
	mutex_enter(&wl->wl_mtx);
	struct buf *bp;
	while ((bp = LIST_FIRST(&wl->wl_bufs)) != nullptr) {
		if (bbusy(bp, false, 0, &wl->wl_mtx) != 0)
			continue;
		bremfree(bp);
		mutex_exit(&wl->wl_mtx);
		// brelsel takes the invalid buffer out of the journal.
		brelsel(bp, BC_INVAL);
		mutex_enter(&wl->wl_mtx);
	}
	struct wapbl_entry *we;
	while ((we = TAILQ_FIRST(&wl->wl_entries)) != nullptr) {
		TAILQ_REMOVE(&wl->wl_entries, we, we_entries);
		mutex_enter(&wapbl_global_lock);
		// Entries with buffers still being written are left for wapbl_biodone to free; the null
		// we_wapbl tells it not to touch the log.
		if (we->we_bufcount == 0)
			pool_put(&wapbl_entry_pool, we);
		else
			we->we_wapbl = nullptr;
		mutex_exit(&wapbl_global_lock);
	}
	wl->wl_dealloccnt = 0;
	mutex_exit(&wl->wl_mtx);
	mutex_exit(&bufcache_lock);
	rw_exit(&wl->wl_rwlock);
}

void
wapbl_biodone(struct buf *bp)
{
	struct wapbl_entry *we = (struct wapbl_entry *)bp->b_private;
	mutex_enter(&wapbl_global_lock);
	// Read under the global lock because wapbl_discard may clear it at the same time.
	struct wapbl *wl = we->we_wapbl;
	if (wl == nullptr) {
		// Its journal was discarded: the entry lives until its last buffer.
		if (--we->we_bufcount == 0)
			pool_put(&wapbl_entry_pool, we);
		mutex_exit(&wapbl_global_lock);
		brelse(bp, 0);
		return;
	}
	mutex_exit(&wapbl_global_lock);
	if (bp->b_error != 0) {
		mutex_enter(&wl->wl_mtx);
		we->we_error++;
		// Waiters are woken on the first error, as the space they wait for may never come.
		if (wl->wl_error_count == 0) {
			wl->wl_error_count = 1;
			cv_broadcast(&wl->wl_reclaimable_cv);
		}
		mutex_exit(&wl->wl_mtx);
	}
	brelse(bp, 0);

	mutex_enter(&wl->wl_mtx);
	mutex_enter(&wapbl_global_lock);
	u_int left = --we->we_bufcount;
	mutex_exit(&wapbl_global_lock);
	if (left == 0) {
		size_t added = 0;
		// The tail can move only in log order. A transaction that finishes before an older one
		// stays on the list, and both are collected when the older one is done.
		while ((we = TAILQ_FIRST(&wl->wl_entries)) != nullptr && we->we_bufcount == 0) {
			TAILQ_REMOVE(&wl->wl_entries, we, we_entries);
			added += we->we_reclaimable_bytes;
			pool_put(&wapbl_entry_pool, we);
		}
		if (added != 0) {
			wl->wl_reclaimable_bytes += added;
			cv_broadcast(&wl->wl_reclaimable_cv);
		}
	}
	mutex_exit(&wl->wl_mtx);
}

void
wapbl_jlock_assert(struct wapbl *)
{
}

void
wapbl_junlock_assert(struct wapbl *)
{
}

void
wapbl_print(struct wapbl *wl, int full, void (*pr)(const char *, ...))
{
	(*pr)("wapbl %p", wl);
	(*pr)("\nlogvp = %p, devvp = %p, logpbn = %lld\n", wl->wl_logvp, wl->wl_devvp,
	    (long long)wl->wl_logpbn);
	(*pr)("circ = %zu, header = %zu, head = %lld, tail = %lld\n", wl->wl_circ_size,
	    (size_t)wl->wl_circ_off, (long long)wl->wl_head, (long long)wl->wl_tail);
	(*pr)("log_dev_bshift = %d, fs_dev_bshift = %d\n", wl->wl_log_dev_bshift,
	    wl->wl_fs_dev_bshift);
	(*pr)("bufcount = %zu, bufbytes = %zu, bcount = %zu, reclaimable = %zu, reserved = %zu, "
	      "errcnt = %d\n", wl->wl_bufcount, wl->wl_bufbytes, wl->wl_bcount,
	    wl->wl_reclaimable_bytes, wl->wl_reserved_bytes, wl->wl_error_count);
	(*pr)("entries:\n");
	struct wapbl_entry *we;
	TAILQ_FOREACH(we, &wl->wl_entries, we_entries)
		(*pr)("\tbufcount = %u, reclaimable = %zu, error = %d\n", we->we_bufcount,
		    we->we_reclaimable_bytes, we->we_error);
	if (!full)
		return;
	(*pr)("bufs =");
	struct buf *bp;
	LIST_FOREACH(bp, &wl->wl_bufs, b_wapbllist)
		(*pr)(" %p", bp);
	(*pr)("\n");
	(*pr)("dealloced blks = ");
	for (int i = 0; i < wl->wl_dealloccnt; i++)
		(*pr)(" %lld:%d,", (long long)wl->wl_deallocblks[i], wl->wl_dealloclens[i]);
	(*pr)("\n");
	(*pr)("registered inodes = ");
	for (u_long i = 0; i <= wl->wl_inohashmask; i++) {
		struct wapbl_ino *wi;
		LIST_FOREACH(wi, &wl->wl_inohash[i], wi_hash)
			(*pr)(" %llu/0%06o,", (unsigned long long)wi->wi_ino, wi->wi_mode);
	}
	(*pr)("\n");
}

void
wapbl_dump(struct wapbl *wl)
{
	wapbl_print(wl, 1, printf);
}

int
wapbl_modcmd(int cmd, void *)
{
	switch (cmd) {
	case MODULE_CMD_INIT:
		wapbl_init();
		return 0;
	case MODULE_CMD_FINI:
		return EOPNOTSUPP;
	default:
		return ENOTTY;
	}
}
MODULE(MODULE_CLASS_VFS, wapbl, nullptr);

void
wapbl_getstate(struct wapbl *wl, struct wapbl_state *ws)
{
	mutex_enter(&wl->wl_mtx);
	ws->ws_head = wl->wl_head;
	ws->ws_tail = wl->wl_tail;
	ws->ws_circ_off = wl->wl_circ_off;
	ws->ws_circ_size = (int64_t)wl->wl_circ_size;
	ws->ws_generation = wl->wl_wc_header->wc_generation;
	ws->ws_bufcount = (int)wl->wl_bufcount;
	ws->ws_bufbytes = (long)wl->wl_bufbytes;
	ws->ws_bcount = (long)wl->wl_bcount;
	ws->ws_dealloccnt = wl->wl_dealloccnt;
	ws->ws_dealloclim = wl->wl_dealloclim;
	ws->ws_inohashcnt = wl->wl_inohashcnt;
	ws->ws_reserved_bytes = wl->wl_reserved_bytes;
	ws->ws_reclaimable_bytes = wl->wl_reclaimable_bytes;
	ws->ws_cache_syncs = wl->wl_cache_syncs;
	ws->ws_flush_writer_locks = wl->wl_flush_writer_locks;
	mutex_exit(&wl->wl_mtx);
}

// Replay.

namespace {

// The reading counterpart of wapbl_circ_write, with the same wrap rules; *offp moves only when
// both pieces have been read.
int
wapbl_circ_read(struct wapbl_replay *wr, void *data, size_t len, off_t *offp)
{
	char *p = (char *)data;
	off_t off = *offp;
	const off_t end = wr->wr_circ_off + wr->wr_circ_size;
	if (off < wr->wr_circ_off)
		off = wr->wr_circ_off;
	size_t slen = (size_t)(end - off);
	if (slen < len) {
		int error = wapbl_read(p, slen, wr->wr_devvp,
		    wapbl_log_pbn(wr->wr_logpbn, off, wr->wr_log_dev_bshift));
		if (error != 0)
			return error;
		p += slen;
		len -= slen;
		off = wr->wr_circ_off;
	}
	int error = wapbl_read(p, len, wr->wr_devvp,
	    wapbl_log_pbn(wr->wr_logpbn, off, wr->wr_log_dev_bshift));
	if (error != 0)
		return error;
	off += (off_t)len;
	if (off >= end)
		off = wr->wr_circ_off;
	*offp = off;
	return 0;
}

inline void
wapbl_circ_advance(struct wapbl_replay *wr, size_t len, off_t *offp)
{
	off_t off = *offp;
	if (off < wr->wr_circ_off)
		off = wr->wr_circ_off;
	// The remainder keeps one subtraction enough even for a length above the ring size; a length
	// equal to it comes back to the same place.
	off += (off_t)(len % (size_t)wr->wr_circ_size);
	if (off >= wr->wr_circ_off + wr->wr_circ_size)
		off -= wr->wr_circ_size;
	*offp = off;
}

struct wapbl_blk_head *
wapbl_blkchain(struct wapbl_replay *wr, daddr_t blk)
{
	return &wr->wr_blkhash[(uint32_t)blk & wr->wr_blkhashmask];
}

struct wapbl_blk *
wapbl_blkhash_get(struct wapbl_replay *wr, daddr_t blk)
{
	struct wapbl_blk *wb;
	LIST_FOREACH(wb, wapbl_blkchain(wr, blk), wb_hash)
		if (wb->wb_blk == blk)
			return wb;
	return nullptr;
}

void
wapbl_blkhash_ins(struct wapbl_replay *wr, daddr_t blk, off_t off)
{
	struct wapbl_blk *wb = wapbl_blkhash_get(wr, blk);
	// Records are read oldest first, so a block logged again just gets the later offset and the
	// index ends with its newest copy.
	if (wb != nullptr) {
		wb->wb_off = off;
		return;
	}
	wb = (struct wapbl_blk *)kmem_alloc(sizeof(*wb), KM_SLEEP);
	wb->wb_blk = blk;
	wb->wb_off = off;
	LIST_INSERT_HEAD(wapbl_blkchain(wr, blk), wb, wb_hash);
	wr->wr_blkhashcnt++;
}

void
wapbl_blkhash_rem(struct wapbl_replay *wr, daddr_t blk)
{
	struct wapbl_blk *wb = wapbl_blkhash_get(wr, blk);
	if (wb == nullptr)
		return;
	LIST_REMOVE(wb, wb_hash);
	kmem_free(wb, sizeof(*wb));
	wr->wr_blkhashcnt--;
}

void
wapbl_blkhash_clear(struct wapbl_replay *wr)
{
	if (wr->wr_blkhash == nullptr)
		return;
	for (u_long i = 0; i <= wr->wr_blkhashmask; i++) {
		struct wapbl_blk *wb;
		while ((wb = LIST_FIRST(&wr->wr_blkhash[i])) != nullptr) {
			LIST_REMOVE(wb, wb_hash);
			kmem_free(wb, sizeof(*wb));
			wr->wr_blkhashcnt--;
		}
	}
	KASSERT(wr->wr_blkhashcnt == 0);
}

// A commit header this system can trust: its own fields agree with each
// other and with the log it sits in.
bool
wapbl_header_valid(const struct wapbl_wc_header *wc, size_t blksize, size_t count)
{
	if (wc->wc_type != WAPBL_WC_HEADER || wc->wc_version != WAPBL_VERSION)
		return false;
	if (wc->wc_len != (int32_t)blksize || wc->wc_circ_off != (int64_t)(2 * blksize))
		return false;
	// The mask keeps the shift count within what an unsigned int allows. With 4096-byte blocks a
	// value of 44 would pass the first test as 12, and the second one stops it.
	if ((1u << (wc->wc_log_dev_bshift & 31)) != blksize || wc->wc_log_dev_bshift > 16)
		return false;
	if (wc->wc_fs_dev_bshift < DEV_BSHIFT || wc->wc_fs_dev_bshift > 16)
		return false;
	if (wc->wc_circ_size <= 0 || wc->wc_circ_size % (int64_t)blksize != 0)
		return false;
	// With a count of 0 there is no log size to compare with, and this check is skipped.
	if (count != 0 && (uint64_t)wc->wc_circ_off + (uint64_t)wc->wc_circ_size >
	    (uint64_t)count * blksize)
		return false;
	if (wc->wc_circ_size % ((int64_t)1 << wc->wc_fs_dev_bshift) != 0)
		return false;
	const int64_t end = wc->wc_circ_off + wc->wc_circ_size;
	// Both are 0 for an empty log; one alone cannot come from wapbl_advance_head or
	// wapbl_advance_tail.
	if ((wc->wc_head == 0) != (wc->wc_tail == 0))
		return false;
	if (wc->wc_head != 0 && (wc->wc_head < wc->wc_circ_off || wc->wc_head >= end))
		return false;
	if (wc->wc_tail != 0 && (wc->wc_tail < wc->wc_circ_off || wc->wc_tail >= end))
		return false;
	return true;
}

int
wapbl_replay_corrupt(void)
{
	printf("wapbl_replay: corrupted records\n");
	return EFTYPE;
}

void
wapbl_replay_inodes_add(struct wapbl_replay *wr, const struct wapbl_wc_inodelist *wc)
{
	const struct wapbl_wc_inode *ent = (const struct wapbl_wc_inode *)(wc + 1);
	int need = wr->wr_inodescnt + (int)wc->wc_inocnt;
	if (need > wr->wr_inodesmax) {
		int nmax = MAX(need, 2 * wr->wr_inodesmax);
		struct wapbl_replay_inode *n = (struct wapbl_replay_inode *)kmem_alloc(
		    sizeof(*n) * (size_t)nmax, KM_SLEEP);
		if (wr->wr_inodescnt > 0)
			memcpy(n, wr->wr_inodes, sizeof(*n) * (size_t)wr->wr_inodescnt);
		if (wr->wr_inodes != nullptr)
			kmem_free(wr->wr_inodes, sizeof(*n) * (size_t)wr->wr_inodesmax);
		wr->wr_inodes = n;
		wr->wr_inodesmax = nmax;
	}
	for (uint32_t i = 0; i < wc->wc_inocnt; i++) {
		wr->wr_inodes[wr->wr_inodescnt].wr_inumber = ent[i].wc_inumber;
		wr->wr_inodes[wr->wr_inodescnt].wr_imode = ent[i].wc_imode;
		wr->wr_inodescnt++;
	}
}

void
wapbl_replay_inodes_drop(struct wapbl_replay *wr)
{
	if (wr->wr_inodes != nullptr)
		kmem_free(wr->wr_inodes, sizeof(*wr->wr_inodes) * (size_t)wr->wr_inodesmax);
	wr->wr_inodes = nullptr;
	wr->wr_inodesmax = wr->wr_inodescnt = 0;
}

// Indexes every record from tail to head; a record must account for
// exactly the bytes it claims and stay inside the live part of the log.
int
wapbl_replay_process(struct wapbl_replay *wr, off_t head, off_t tail)
{
	const int blocklen = 1 << wr->wr_log_dev_bshift;
	const int fsblklen = 1 << wr->wr_fs_dev_bshift;
	const daddr_t step = fsblklen >> DEV_BSHIFT;
	// Live bytes not yet accounted for. Each record takes its length off, so a bad chain of
	// lengths runs out instead of looping round the ring.
	size_t left = wapbl_space_used((size_t)wr->wr_circ_size, head, tail);
	off_t off = tail;
	void *scratch = wr->wr_scratch;
	while (off != head) {
		if (left < (size_t)blocklen)
			return wapbl_replay_corrupt();
		off_t saveoff = off;
		int error = wapbl_circ_read(wr, scratch, (size_t)blocklen, &off);
		if (error != 0)
			return error;
		const struct wapbl_wc_null *wcn = (const struct wapbl_wc_null *)scratch;
		// A zero length would never advance, and a length past left would run beyond the head.
		if (wcn->wc_len <= 0 || wcn->wc_len % blocklen != 0 || (size_t)wcn->wc_len > left)
			return wapbl_replay_corrupt();
		switch (wcn->wc_type) {
		case WAPBL_WC_BLOCKS: {
			const struct wapbl_wc_blocklist *wc =
			    (const struct wapbl_wc_blocklist *)scratch;
			const struct wapbl_wc_block *ent = (const struct wapbl_wc_block *)(wc + 1);
			if (wc->wc_blkcount < 0 || wc->wc_blkcount > wapbl_blocks_per_record(blocklen))
				return wapbl_replay_corrupt();
			int64_t total = blocklen;
			for (int i = 0; i < wc->wc_blkcount; i++) {
				if (ent[i].wc_dlen < 0 || ent[i].wc_dlen % fsblklen != 0)
					return wapbl_replay_corrupt();
				total += ent[i].wc_dlen;
			}
			if (total > wc->wc_len)
				return wapbl_replay_corrupt();
			// Indexing reads nothing more, so the record stays in scratch.
			for (int i = 0; i < wc->wc_blkcount; i++) {
				// Buffers are indexed by file-system block: 16384 bytes at block 640 with
				// 8192-byte blocks become entries 640 and 656, since step is 16 device blocks of
				// 512.
				int n = ent[i].wc_dlen / fsblklen;
				for (int j = 0; j < n; j++) {
					wapbl_blkhash_ins(wr, ent[i].wc_daddr + j * step, off);
					wapbl_circ_advance(wr, (size_t)fsblklen, &off);
				}
			}
			break;
		}
		case WAPBL_WC_REVOCATIONS: {
			const struct wapbl_wc_blocklist *wc =
			    (const struct wapbl_wc_blocklist *)scratch;
			const struct wapbl_wc_block *ent = (const struct wapbl_wc_block *)(wc + 1);
			if (wc->wc_blkcount < 0 || wc->wc_blkcount > wapbl_blocks_per_record(blocklen))
				return wapbl_replay_corrupt();
			// Drops copies that earlier records logged. A later record may log the same block
			// again, and it is then indexed anew.
			for (int i = 0; i < wc->wc_blkcount; i++) {
				if (ent[i].wc_dlen < 0 || ent[i].wc_dlen % fsblklen != 0)
					return wapbl_replay_corrupt();
				int n = ent[i].wc_dlen / fsblklen;
				for (int j = 0; j < n; j++)
					wapbl_blkhash_rem(wr, ent[i].wc_daddr + j * step);
			}
			break;
		}
		case WAPBL_WC_INODES: {
			const struct wapbl_wc_inodelist *wc =
			    (const struct wapbl_wc_inodelist *)scratch;
			if (wc->wc_inocnt > (uint32_t)wapbl_inodes_per_record(blocklen))
				return wapbl_replay_corrupt();
			// Starts a new list in place of older transactions' inodes; wr_inodestail and
			// wr_inodeshead then bound its records.
			if (wc->wc_clear) {
				wr->wr_inodestail = saveoff;
				wapbl_replay_inodes_drop(wr);
			}
			wapbl_replay_inodes_add(wr, wc);
			wr->wr_inodeshead = off;
			break;
		}
		default:
			printf("Unrecognized wapbl type: 0x%08x\n", wcn->wc_type);
			return EFTYPE;
		}
		// Walking the record and adding its length must end at the same offset, or the next header
		// would be read from the wrong place.
		off_t want = saveoff;
		wapbl_circ_advance(wr, (size_t)wcn->wc_len, &want);
		if (want != off)
			return wapbl_replay_corrupt();
		left -= (size_t)wcn->wc_len;
	}
	return 0;
}

} // namespace

int
wapbl_replay_start(struct wapbl_replay **wrp, struct vnode *vp, daddr_t off, size_t count,
    size_t blksize)
{
	// Both header blocks are read into scratch at once, which limits blksize to 32768.
	if (off < 0 || blksize < DEV_BSIZE || blksize % DEV_BSIZE != 0 ||
	    2 * blksize > WAPBL_SCRATCH)
		return EINVAL;
	struct vnode *devvp;
	daddr_t logpbn;
	int error = VOP_BMAP(vp, off, &devvp, &logpbn, nullptr);
	if (error != 0)
		return error;

	void *scratch = kmem_alloc(WAPBL_SCRATCH, KM_SLEEP);
	error = wapbl_read(scratch, 2 * blksize, devvp,
	    wapbl_log_pbn(logpbn, 0, wapbl_ilog2(blksize)));
	if (error != 0) {
		kmem_free(scratch, WAPBL_SCRATCH);
		return error;
	}
	// Each slot stands on its own: the newest valid one is used.
	struct wapbl_wc_header slot[2];
	memcpy(&slot[0], scratch, sizeof(slot[0]));
	memcpy(&slot[1], (char *)scratch + blksize, sizeof(slot[1]));
	bool ok0 = wapbl_header_valid(&slot[0], blksize, count);
	bool ok1 = wapbl_header_valid(&slot[1], blksize, count);
	const struct wapbl_wc_header *wch;
	// The newer generation wins, and a tie goes to the first block. One bad header alone does not
	// stop the replay.
	if (ok0 && ok1)
		wch = slot[1].wc_generation > slot[0].wc_generation ? &slot[1] : &slot[0];
	else if (ok0)
		wch = &slot[0];
	else if (ok1)
		wch = &slot[1];
	else {
		if (slot[0].wc_type != WAPBL_WC_HEADER)
			printf("Unrecognized wapbl magic: 0x%08x\n", slot[0].wc_type);
		else
			printf("wapbl_replay: corrupted records\n");
		kmem_free(scratch, WAPBL_SCRATCH);
		return EFTYPE;
	}

	struct wapbl_replay *wr = (struct wapbl_replay *)kmem_zalloc(sizeof(*wr), KM_SLEEP);
	wr->wr_logvp = vp;
	wr->wr_devvp = devvp;
	wr->wr_logpbn = logpbn;
	// wr owns scratch from here on, and the pointer being set is what marks the replay as open.
	wr->wr_scratch = scratch;
	wr->wr_log_dev_bshift = (int)wch->wc_log_dev_bshift;
	wr->wr_fs_dev_bshift = (int)wch->wc_fs_dev_bshift;
	wr->wr_circ_off = wch->wc_circ_off;
	wr->wr_circ_size = wch->wc_circ_size;
	wr->wr_generation = wch->wc_generation;
	const off_t head = wch->wc_head, tail = wch->wc_tail;
	size_t used = wapbl_space_used((size_t)wr->wr_circ_size, head, tail);
	wr->wr_blkhash = (struct wapbl_blk_head *)hashinit(
	    (u_int)MAX((size_t)83, MIN(used >> wr->wr_fs_dev_bshift, (size_t)1 << 20)), HASH_LIST,
	    true, &wr->wr_blkhashmask);

	error = wapbl_replay_process(wr, head, tail);
	if (error != 0) {
		wapbl_replay_stop(wr);
		wapbl_replay_free(wr);
		return error;
	}
	*wrp = wr;
	return 0;
}

// Ends the use of the block index but keeps the inode list and the generation, which wapbl_start
// can still take from wr. A second call does nothing.
void
wapbl_replay_stop(struct wapbl_replay *wr)
{
	if (!wapbl_replay_isopen1(wr))
		return;
	kmem_free(wr->wr_scratch, WAPBL_SCRATCH);
	wr->wr_scratch = nullptr;
	wapbl_blkhash_clear(wr);
	hashdone(wr->wr_blkhash, HASH_LIST, wr->wr_blkhashmask);
	wr->wr_blkhash = nullptr;
}

void
wapbl_replay_free(struct wapbl_replay *wr)
{
	KASSERT(!wapbl_replay_isopen1(wr));
	wapbl_replay_inodes_drop(wr);
	kmem_free(wr, sizeof(*wr));
}

bool
wapbl_replay_isopen1(struct wapbl_replay *wr)
{
	return wr->wr_scratch != nullptr;
}

int
wapbl_replay_write(struct wapbl_replay *wr, struct vnode *fsdevvp)
{
	KASSERT(wapbl_replay_isopen1(wr));
	const size_t fsblklen = (size_t)1 << wr->wr_fs_dev_bshift;
	void *scratch = kmem_alloc(WAPBL_SCRATCH, KM_SLEEP);
	int error = 0;
	// The index has one entry for each block, its newest copy, so the order of the chains does not
	// matter. It is left as it is, so a failed run can be repeated.
	for (u_long i = 0; i <= wr->wr_blkhashmask && error == 0; i++) {
		struct wapbl_blk *wb;
		LIST_FOREACH(wb, &wr->wr_blkhash[i], wb_hash) {
			off_t off = wb->wb_off;
			error = wapbl_circ_read(wr, scratch, fsblklen, &off);
			if (error != 0)
				break;
			error = wapbl_write(scratch, fsblklen, fsdevvp, wb->wb_blk);
			if (error != 0)
				break;
		}
	}
	kmem_free(scratch, WAPBL_SCRATCH);
	return error;
}

bool
wapbl_replay_can_read(struct wapbl_replay *wr, daddr_t blk, long len)
{
	KASSERT(wapbl_replay_isopen1(wr));
	const long fsblklen = 1L << wr->wr_fs_dev_bshift;
	const daddr_t step = fsblklen >> DEV_BSHIFT;
	// One logged block in the range is enough for true. A len below one file-system block gives no
	// iterations and false.
	for (long i = 0; i < len / fsblklen; i++)
		if (wapbl_blkhash_get(wr, blk + i * step) != nullptr)
			return true;
	return false;
}

// Lays the logged blocks over data and leaves the rest of it as it was, so data has to hold the
// disk's contents already.
int
wapbl_replay_read(struct wapbl_replay *wr, void *data, daddr_t blk, long len)
{
	KASSERT(wapbl_replay_isopen1(wr));
	const long fsblklen = 1L << wr->wr_fs_dev_bshift;
	const daddr_t step = fsblklen >> DEV_BSHIFT;
	char *p = (char *)data;
	for (long i = 0; i < len / fsblklen; i++, p += fsblklen) {
		struct wapbl_blk *wb = wapbl_blkhash_get(wr, blk + i * step);
		if (wb == nullptr)
			continue;
		off_t off = wb->wb_off;
		int error = wapbl_circ_read(wr, p, (size_t)fsblklen, &off);
		if (error != 0)
			return error;
	}
	return 0;
}
