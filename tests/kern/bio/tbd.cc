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

TAILQ_HEAD(, buf) tbd_queue = TAILQ_HEAD_INITIALIZER(tbd_queue);

int
tbd_intr(void *)
{
	tpic_clear(TBD_IRQ);
	struct buf *bp = TAILQ_FIRST(&tbd_queue);
	if (bp == nullptr)
		return 0;
	TAILQ_REMOVE(&tbd_queue, bp, b_actq);
	tbd_intrs++;
	tbd_intr_depth_seen = curcpu()->ci_intr_depth;
	tbd_last_done_ns = hw_clock_ns();

	const int64_t off = bp->b_blkno * 512;
	int n = bp->b_bcount;
	if (off < 0 || off + n > (int64_t)sizeof(tbd_disk)) {
		bp->b_error = EIO;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return 1;
	}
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
	return 1;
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
	TAILQ_INSERT_TAIL(&tbd_queue, bp, b_actq);
	hw_test_hook("arm_tpic_assert_after", (int64_t)((tbd_latency_ns << 8) | TBD_IRQ));
}

void
tbd_attach(void)
{
	tpic_attach();
	void *ih = intr_establish(TBD_IRQ, IPL_BIO, 0, tbd_intr, nullptr);
	KT_ASSERT(ih != nullptr);
}
