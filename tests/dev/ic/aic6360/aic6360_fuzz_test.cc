// Bounded fuzzing of the AIC-6360 core's interrupt path: a chip whose
// status, signal, FIFO and data registers answer at random, biased towards
// what a wayward target would show (every phase, selections, reselections,
// bus free, timeouts, resets, message bytes). Polled commands of every kind
// run on it; none may crash or hang, a command ends exactly once or, after
// its second timeout, stays held by the core; no command record is lost or
// held twice; and no byte moves past a command's buffer.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/callout.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/aic6360reg.h"
#include "dev/ic/aic6360var.h"
#include "dev/scsipi/scsiconf.h"
#include "tests/dev/ic/aic6360/aic_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

constexpr int kRounds = 400;
uint32_t rng = 0x3c6ef372;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

bool
one_in(uint32_t n)
{
	return next() % n == 0;
}

uint8_t
fuzz_r_1(void *, bus_space_handle_t, bus_size_t o)
{
	switch (o) {
	case AIC_DMASTAT:
		return (uint8_t)((one_in(4) ? 0 : AIC_INTSTAT) | (one_in(2) ? AIC_DFIFOEMP : 0) |
		    (one_in(2) ? AIC_DFIFOFULL : 0));
	case AIC_SSTAT0:
		return (uint8_t)((one_in(3) ? AIC_SELDO : 0) | (one_in(8) ? AIC_SELDI : 0) |
		    (one_in(256) ? AIC_TARGET : 0));
	case AIC_SSTAT1:
		return (uint8_t)((one_in(4) ? 0 : AIC_REQINIT) | (one_in(4) ? AIC_PHASECHG : 0) |
		    (one_in(5) ? AIC_BUSFREE : 0) | (one_in(64) ? AIC_SCSIPERR : 0) |
		    (one_in(512) ? AIC_SCSIRSTI : 0) | (one_in(24) ? AIC_SELTO : 0));
	case AIC_SCSISIG: {
		static const uint8_t p[] = {AIC_PH_DATAOUT, AIC_PH_DATAIN, AIC_PH_CMD, AIC_PH_STAT,
			AIC_PH_MSGOUT, AIC_PH_MSGIN, AIC_PH_MSGIN, AIC_PH_STAT};
		const uint8_t ph = one_in(64) ? 0x20 : p[next() % sizeof(p)];
		return (uint8_t)(ph | (one_in(4) ? AIC_ACKI : 0));
	}
	case AIC_FIFOSTAT: return (uint8_t)(one_in(2) ? next() % 9 : next() % 200);
	case AIC_SCSIDAT:
	case AIC_SCSIBUS:
	case AIC_SELID: {
		// Message bytes first: completions, saves, restores,
		// disconnections, rejects, identifies, extended messages,
		// reselection IDs of one and two targets.
		static const uint8_t m[] = {0x00, 0x00, 0x02, 0x03, 0x04, 0x07, 0x08, 0x09, 0x80,
			0x81, 0xC0, 0x01, 0x03, 0x01, 25, 8, 0x20, 0x23, 0x55, 0x81, 0x83, 0x01, 0x02};
		const uint32_t r = next();
		return (r & 3) ? m[(r >> 8) % sizeof(m)] : (uint8_t)(r >> 16);
	}
	default: return (uint8_t)next();
	}
}

uint16_t
fuzz_r_2(void *, bus_space_handle_t, bus_size_t)
{
	return (uint16_t)next();
}

void
fuzz_w_1(void *, bus_space_handle_t, bus_size_t, uint8_t)
{
}

void
fuzz_w_2(void *, bus_space_handle_t, bus_size_t, uint16_t)
{
}

struct bus_space fuzz_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_1 = fuzz_r_1;
	t.bs_r_2 = fuzz_r_2;
	t.bs_w_1 = fuzz_w_1;
	t.bs_w_2 = fuzz_w_2;
	return t;
}();

struct aic_softc sc;
struct device dev;
struct scsipi_periph periph;
// One transfer record per command, so that one the core still holds is
// never reused under it.
struct scsipi_xfer xfers[kRounds];
uint8_t cdbs[kRounds][6];
uint8_t data[4096 + 64];

void
controller(void)
{
	aic_env_setup(&sc, &dev, &fuzz_tag, 0, &periph);
	aic_init(&sc, 1);
}

// Every command record is in exactly one place: free, waiting, on the
// bus or disconnected.
int
records_held(void)
{
	int n = 0;
	struct aic_acb *acb;
	TAILQ_FOREACH(acb, &sc.free_list, chain)
		n++;
	TAILQ_FOREACH(acb, &sc.ready_list, chain)
		n++;
	TAILQ_FOREACH(acb, &sc.nexus_list, chain)
		n++;
	if (sc.sc_nexus != nullptr)
		n++;
	return n;
}

} // namespace

KTEST(aic6360_fuzz, random_chip_answers_end_every_polled_command_once)
{
	const uint32_t dflt = rng;
	rng = ktest_seed(rng);
	const bool by_default = rng == dflt;
	controller();
	static const uint8_t kinds[][6] = {
		{0x00, 0, 0, 0, 0, 0}, {0x08, 0, 0, 0, 4, 0}, {0x0a, 0, 0, 0, 2, 0},
		{0x12, 0, 0, 0, 36, 0}, {0x03, 0, 0, 0, 32, 0},
	};
	int done = 0, held = 0;
	int results[XS_R_AGAIN + 1] = {};
	for (int round = 0; round < kRounds; round++) {
		struct scsipi_xfer *xs = &xfers[round];
		const uint32_t k = next() % 5;
		callout_init(&xs->xs_timer, 0);
		periph.periph_tgt = (int)(next() % 7);
		periph.periph_lunno = (int)(next() % 3);
		xs->xs_owner = &periph;
		memcpy(cdbs[round], kinds[k], 6);
		xs->xs_cdb = cdbs[round];
		xs->xs_cdblen = 6;
		const int len = k == 0 ? 0 : (int)(1 + next() % 4096);
		xs->xs_databuf = len ? data : nullptr;
		xs->xs_buflen = len;
		xs->xs_ctl = XS_CTL_POLLED | (k == 2 ? XS_CTL_OUT : len ? XS_CTL_IN : 0);
		if (one_in(16))
			xs->xs_ctl |= XS_CTL_DEV_RESET;
		xs->xs_time_ms = (int)(8 + next() % 56);
		memset(data + sizeof(data) - 64, 0x5a, 64);
		// A free record for the command, as the midlayer's slot count
		// keeps it.
		if (TAILQ_EMPTY(&sc.free_list))
			aic_init(&sc, 1);
		if (TAILQ_EMPTY(&sc.free_list))
			break;
		periph.periph_issued++;
		aic_scsipi_request(&sc.sc_channel, SCSIPI_REQ_RUN, xs);

		if (xs->xs_state & XS_ST_DONE) {
			done++;
			results[xs->xs_result]++;
			KT_ASSERT(xs->xs_result >= XS_R_OK && xs->xs_result <= XS_R_AGAIN);
			KT_EXPECT(xs->xs_leftover >= 0 && xs->xs_leftover <= xs->xs_buflen);
		} else {
			held++;
			KT_EXPECT(strstr(ktest_console_captured(), " AGAIN\n") != nullptr);
		}
		KT_ASSERT_EQ(records_held(), AIC_NACB);
		for (size_t i = sizeof(data) - 64; i < sizeof(data); i++)
			KT_ASSERT_EQ(data[i], 0x5a);
		ktest_console_capture();
	}
	// A bus reset ends what the core still holds on the bus; each
	// command ended no more than once.
	aic_init(&sc, 1);
	KT_EXPECT_EQ(records_held(), AIC_NACB);
	KT_EXPECT_GT(done, kRounds / 2);
	int issued = 0;
	for (const auto &xs : xfers)
		issued += !(xs.xs_state & XS_ST_DONE);
	KT_EXPECT_EQ(periph.periph_issued, issued);
	// The default seed's answers reach the ends that matter: a command
	// that finished, one nobody answered, one that ran out of time. Random
	// answers rarely carry a command through to its status, so another
	// seed may reach fewer.
	if (by_default) {
		KT_EXPECT_GT(results[XS_R_OK] + results[XS_R_HAVE_SENSE], 0);
		KT_EXPECT_GT(results[XS_R_NOTARGET], 0);
		KT_EXPECT_GT(results[XS_R_TIMED_OUT] + held, 0);
	}
}
