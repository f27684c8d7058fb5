/*
 * Simulates a disk whose transfers complete from an interrupt handler. tbd_strategy only queues
 * the buffer in a ring with a due time and arms the interrupt controller; tbd_intr later takes due
 * entries from the front, and tbd_finish copies the data and calls biodone. tbd_attach has to run
 * before the first request, or no handler is there to finish it. Latency, short count and counters
 * are plain globals that tests set and read directly.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/intr.h"
#include "sys/cpu.h"
#include "sys/queue.h"
#include "tests/arch/arm/tpic.h"
#include "tests/runner/ktest.h"
#include "tests/kern/bio/tbd.h"

uint8_t tbd_disk[TBD_SECTORS * 512];
uint64_t tbd_latency_ns = 1000000;
int tbd_short;
int tbd_reads, tbd_writes, tbd_intrs, tbd_intr_depth_seen;
uint64_t tbd_last_done_ns;
int tbd_opens, tbd_closes, tbd_started_writes;
int64_t tbd_last_blkno = -1;
int tbd_last_bcount;

namespace {

// Started requests in order, with the time each is due; interrupts that
// fall together finish every request due by then.
struct tbd_req {
	struct buf *bp;
	uint64_t due;
};
struct tbd_req tbd_ring[256];
// Both indexes run freely and are reduced modulo 256 on access, so tail minus head is the number
// of queued requests even after unsigned wraparound.
u_int tbd_head, tbd_tail;

void tbd_finish(struct buf *);

int
tbd_intr(void *)
{
	tpic_clear(TBD_IRQ);
	int n = 0;
	while (tbd_head != tbd_tail && tbd_ring[tbd_head % 256].due <= hw_clock_ns()) {
		struct buf *bp = tbd_ring[tbd_head % 256].bp;
		// The slot is released before tbd_finish, so a request started from within biodone finds
		// the ring consistent.
		tbd_head++;
		tbd_finish(bp);
		n++;
	}
	return n != 0;
}

void
tbd_finish(struct buf *bp)
{
	tbd_intrs++;
	tbd_intr_depth_seen = curcpu()->ci_intr_depth;
	tbd_last_done_ns = hw_clock_ns();

	const int64_t off = bp->b_blkno * 512;
	int n = bp->b_bcount;
	if (off < 0 || off + n > (int64_t)sizeof(tbd_disk)) {
		bp->b_error = EIO;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	// The shortfall applies once: with 8192 bytes asked and tbd_short at 512, 7680 are copied and
	// b_resid becomes 512. An out-of-range request returns earlier and leaves tbd_short set.
	n -= tbd_short;
	tbd_short = 0;
	if (bp->b_flags & B_READ) {
		memcpy(bp->b_data, tbd_disk + off, (size_t)n);
		tbd_reads++;
	} else {
		memcpy(tbd_disk + off, bp->b_data, (size_t)n);
		tbd_writes++;
	}
	bp->b_resid = bp->b_bcount - n;
	biodone(bp);
}

int
tbd_open(dev_t, int, int, struct lwp *)
{
	tbd_opens++;
	return 0;
}

int
tbd_close(dev_t, int, int, struct lwp *)
{
	tbd_closes++;
	return 0;
}

} // namespace

const struct bdevsw tbd_bdevsw = {tbd_open, tbd_close, tbd_strategy, nullptr, nullptr, nullptr,
	D_DISK};
const struct cdevsw tbd_cdevsw = {tbd_open, tbd_close, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, D_OTHER};

void
tbd_devsw(int *bmajor, int *cmajor)
{
	*bmajor = *cmajor = -1;
	int error = devsw_attach("tbd", &tbd_bdevsw, bmajor, &tbd_cdevsw, cmajor);
	KT_ASSERT(error == 0);
}

void
tbd_strategy(struct buf *bp)
{
	bp->b_resid = bp->b_bcount;
	tbd_last_blkno = bp->b_blkno;
	tbd_last_bcount = bp->b_bcount;
	if (!(bp->b_flags & B_READ))
		tbd_started_writes++;
	KT_ASSERT(tbd_tail - tbd_head < 256);
	tbd_ring[tbd_tail % 256] = {bp, hw_clock_ns() + tbd_latency_ns};
	tbd_tail++;
	// The low eight bits carry the interrupt number and the rest the delay: 1000000 ns and
	// interrupt 5 pack to 256000005.
	hw_test_hook("arm_tpic_assert_after", (int64_t)((tbd_latency_ns << 8) | TBD_IRQ));
}

void
tbd_attach(void)
{
	tpic_attach();
	void *ih = intr_establish(TBD_IRQ, IPL_BIO, 0, tbd_intr, nullptr);
	KT_ASSERT(ih != nullptr);
}
