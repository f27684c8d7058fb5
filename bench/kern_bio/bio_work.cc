// Kernel side of the buffer-cache benchmark: reads through the cache from
// a device that finishes each transfer at once.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "tests/kern/bio/bio_env.h"

static struct vnode *bb_vp;
static long bb_reads;

// A device whose transfers complete in the caller (no data moves).
static void
bb_strategy(struct buf *bp)
{
	bb_reads++;
	bp->b_resid = 0;
	biodone(bp);
}

static int
bb_read(daddr_t blkno, int size)
{
	struct buf *bp;
	int error = bread(bb_vp, blkno, size, nullptr, 0, &bp);
	brelse(bp, 0);
	return error;
}

void
bio_bench_boot(void)
{
	bio_boot_nodevice(32768);	// 128 MiB of RAM: a 19 MiB cache
	bb_vp = bio_vnode(bb_strategy);
}

u_int
bio_bench_hiwater(void)
{
	return bufmem_hiwater;
}

// n reads of one cached 2 KiB block.
void
bio_bench_hits(long n)
{
	(void)bb_read(0, 2048);
	for (long i = 0; i < n; i++)
		(void)bb_read(0, 2048);
}

// Reads blocks [first, first + n) of size bytes in order; the device
// reads it took.
long
bio_bench_sweep(long first, long n, int size)
{
	const long before = bb_reads;
	for (long i = 0; i < n; i++)
		(void)bb_read((daddr_t)((first + i) * (size / 512)), size);
	return bb_reads - before;
}

// n buffers of ascending blocks (an asynchronous write-out) put into a
// queue of the named strategy, then all taken out again.
void
bio_bench_queue(const char *strat, long n)
{
	struct buf *bufs = (struct buf *)kmem_zalloc((size_t)n * sizeof(*bufs), KM_SLEEP);
	struct bufq_state *bq;
	if (bufq_alloc(&bq, strat, BUFQ_EXACT | BUFQ_SORT_RAWBLOCK) != 0)
		panic("bio_bench_queue: no %s", strat);
	for (long i = 0; i < n; i++) {
		bufs[i].b_rawblkno = 2 * i;
		bufs[i].b_bcount = 1024;
		bufs[i].b_flags = B_WRITE;
		bufs[i].b_prio = 1;
		bufq_put(bq, &bufs[i]);
	}
	while (bufq_get(bq) != nullptr)
		;
	bufq_free(bq);
	kmem_free(bufs, (size_t)n * sizeof(*bufs));
}
