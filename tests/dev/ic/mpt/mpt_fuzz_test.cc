// Bounded fuzzing from the IOC model's side: random handshake replies at
// bring-up, random reply descriptors and reply frames, random statuses,
// counts and continuation flags on SCSI I/O replies, random events. The
// driver must not crash, every transfer must complete exactly once (done,
// failed or timed out), and the request pool must stay a list of distinct
// records.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "dev/ic/mptvar.h"
#include "tests/dev/ic/mpt/mpt_env.h"
#include "tests/runner/ktest.h"

namespace {

struct mpt_softc sc;
struct scsipi_periph periph;
struct scsipi_xfer xs;
uint8_t buf[8192] __attribute__((aligned(4096)));

uint32_t rng = 0x6b43a9b5;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

// The free list holds distinct records of the pool, each marked free.
void
check_pool(void)
{
	static bool seen[MPT_MAX_REQUESTS];
	memset(seen, 0, sizeof(seen));
	int n = 0;
	for (request_t *r = sc.request_free_list; r != nullptr; r = r->next) {
		KT_ASSERT(r >= sc.request_pool && r < sc.request_pool + MPT_MAX_REQUESTS);
		KT_ASSERT(!seen[r->index]);
		seen[r->index] = true;
		KT_EXPECT_EQ(r->debug, (uint32_t)REQ_FREE);
		KT_ASSERT(++n <= MPT_MAX_REQUESTS);
	}
}

void
one_io(void)
{
	static const uint16_t statuses[] = {0x0000, 0x0040, 0x0045, 0x0048, 0x0002, 0x0006,
		0x0041, 0x0043, 0x0044, 0x0049, 0x8045, 0x0001};
	if (next() % 2) {
		const uint64_t o = statuses[next() % 12] | (uint64_t)(next() & 0xff) << 16 |
		    (uint64_t)(next() & 0x3f) << 24 | (uint64_t)(next() % 9000) << 32 |
		    (uint64_t)((next() % 5) == 0) << 63;
		mpt_env_hook("mpt.io", (int64_t)o);
	}
	if ((next() % 10) == 0)
		mpt_env_hook("mpt.fault", 3);
	const uint32_t blocks = 1 + next() % 16;
	memset(&xs, 0, sizeof(xs));
	xs.xs_owner = &periph;
	xs.xs_cdb = xs.xs_cdbbuf;
	xs.xs_cdbbuf[0] = 0x28;
	xs.xs_cdbbuf[5] = (uint8_t)next();
	xs.xs_cdbbuf[8] = (uint8_t)blocks;
	xs.xs_cdblen = 10;
	xs.xs_databuf = buf;
	xs.xs_buflen = (int)blocks * 512;
	xs.xs_time_ms = 3;
	xs.xs_ctl = XS_CTL_POLLED | XS_CTL_IN;
	const int before = mpt_env_ndone;
	mpt_scsipi_request(&sc.sc_channel, SCSIPI_REQ_RUN, &xs);
	KT_EXPECT_EQ(mpt_env_ndone, before + 1);
	KT_EXPECT(xs.xs_leftover >= 0 && xs.xs_leftover <= xs.xs_buflen);
}

} // namespace

KTEST(mpt_fuzz, bring_up_with_random_handshake_replies)
{
	rng = ktest_seed(rng);
	for (int round = 0; round < 60; round++) {
		mpt_env_softc(&sc);
		mpt_env_hook("mpt.fuzzhs", round);
		mpt_env_console_start();
		const int e = mpt_init(&sc, MPI_WHOINIT_HOST_DRIVER);
		KT_EXPECT(e == 0 || e == EIO || e == ENXIO);
		check_pool();
	}
}

KTEST(mpt_fuzz, random_replies_events_and_descriptors_leave_no_transfer_behind)
{
	rng = ktest_seed(rng);
	KT_ASSERT_EQ(mpt_env_up(&sc), 0);
	KT_ASSERT_EQ(mpt_env_hook("mpt.disk", 0), 0);
	mpt_scsipi_attach(&sc);
	memset(&periph, 0, sizeof(periph));
	periph.periph_bus = &sc.sc_channel;
	mpt_env_console_start();
	for (int round = 0; round < 400; round++) {
		switch (next() % 5) {
		case 0:
		case 1:
			one_io();
			break;
		case 2:
			mpt_env_hook("mpt.desc", (int64_t)(next() % 2 ? next() : next() % 300));
			mpt_intr(&sc);
			break;
		case 3:
			mpt_env_hook("mpt.fuzzframe", (int64_t)next());
			mpt_intr(&sc);
			break;
		case 4:
			mpt_env_hook("mpt.event", (int64_t)(next() % 0x14 | (next() & 1) << 8 |
			    (next() % 40) << 16));
			mpt_intr(&sc);
			break;
		}
		if ((round % 64) == 0)
			mpt_env_console_start();
	}
	check_pool();
	// The adapter still works.
	mpt_env_hook("mpt.io", 0);
	mpt_intr(&sc);
	periph.periph_tgt = 0;
	const int before = mpt_env_ndone;
	memset(&xs, 0, sizeof(xs));
	xs.xs_owner = &periph;
	xs.xs_cdb = xs.xs_cdbbuf;
	xs.xs_cdblen = 6;
	xs.xs_time_ms = 100;
	xs.xs_ctl = XS_CTL_POLLED;
	mpt_scsipi_request(&sc.sc_channel, SCSIPI_REQ_RUN, &xs);
	KT_EXPECT_EQ(mpt_env_ndone, before + 1);
}
