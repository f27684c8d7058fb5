#include "tests/dev/ic/mpt/mpt_env.h"

#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/callout.h"
#include "sys/buf.h"
#include "sys/param.h"
#include "kern/subr_prf.h"
#include "kern/kern_physio.h"
#include "dev/scsipi/scsiconf.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_dma.h"

namespace {

struct bus_space env_bs;

uint32_t
r_4(void *, bus_space_handle_t h, bus_size_t o)
{
	uint32_t v = 0;
	// The access must be 4 bytes wide, as the model's window refuses any other width.
	KT_EXPECT_EQ(hw_reg_read((uint32_t)(h + o), 4, &v), 0);
	return v;
}

void
w_4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	KT_EXPECT_EQ(hw_reg_write((uint32_t)(h + o), 4, v), 0);
}

char console[131072];
size_t console_len;

void
console_putc(int c)
{
	// One byte is kept for the terminator, so text past 131071 characters is dropped and the write
	// below stays in bounds.
	if (c != '\r' && console_len < sizeof(console) - 1)
		console[console_len++] = (char)c;
	console[console_len] = '\0';
}

// The DMA memory of the last adapter, reused: the fixture's memory is not
// given back between tests.
struct mpt_softc *last;

} // namespace

int64_t
mpt_env_hook(const char *name, int64_t arg)
{
	return hw_test_hook(name, arg);
}

struct bus_space *
mpt_env_model(int64_t cfg)
{
	static bool mem;
	if (!mem) {
		mem_fixture_init();
		mem = true;
	}
	env_bs.bs_r_4 = r_4;
	env_bs.bs_w_4 = w_4;
	mpt_env_hook("mpt.make", cfg);
	return &env_bs;
}

void
mpt_env_softc(struct mpt_softc *mpt, int64_t cfg)
{
	(void)mpt_env_model(cfg);
	// Keep the areas of an earlier adapter in the same record.
	uint8_t *reply = nullptr, *request = nullptr;
	bus_addr_t reply_phys = 0, request_phys = 0;
	bus_dmamap_t rdm = nullptr, qdm = nullptr;
	request_t *pool = nullptr;
	// Reuse goes by address alone: the record must still hold the pointers from the last call, as
	// they are read out before the memset wipes them. A different record gets a new allocation.
	if (last == mpt) {
		reply = mpt->reply;
		request = mpt->request;
		reply_phys = mpt->reply_phys;
		request_phys = mpt->request_phys;
		rdm = mpt->reply_dmap;
		qdm = mpt->request_dmap;
		pool = mpt->request_pool;
	}
	memset(mpt, 0, sizeof(*mpt));
	mpt->sc_st = &env_bs;
	mpt->sc_sh = MPT_ENV_BASE;
	mpt->sc_dmat = &tsup_dma_tag;
	if (pool != nullptr) {
		mpt->reply = reply;
		mpt->request = request;
		mpt->reply_phys = reply_phys;
		mpt->request_phys = request_phys;
		mpt->reply_dmap = rdm;
		mpt->request_dmap = qdm;
		mpt->request_pool = pool;
		for (int i = 0; i < MPT_MAX_REQUESTS; i++) {
			pool[i].xfer = nullptr;
			pool[i].next = nullptr;
			pool[i].debug = REQ_FREE;
		}
	} else {
		KT_ASSERT_EQ(mpt_dma_mem_alloc(mpt), 0);
	}
	last = mpt;
	// mpt_env_delays is not cleared here, so it keeps adding up across adapters.
	mpt_env_ndone = mpt_env_reports = mpt_env_callout_resets = 0;
}

int
mpt_env_up(struct mpt_softc *mpt, int64_t cfg)
{
	mpt_env_softc(mpt, cfg);
	return mpt_init(mpt, MPI_WHOINIT_HOST_DRIVER);
}

int64_t mpt_env_delays;

void
delay(unsigned int us)
{
	mpt_env_delays += us;
	// The cast comes before the multiplication because 5000000 us, for example, is 5000000000 ns,
	// which does not fit in 32 bits.
	hw_delay_ns((uint64_t)us * 1000);
}

void
mpt_env_console_start(void)
{
	console_len = 0;
	console[0] = '\0';
	v_putc = console_putc;
}

const char *
mpt_env_console(void)
{
	return console;
}

bool
mpt_env_console_has(const char *s)
{
	return strstr(console, s) != nullptr;
}

struct scsipi_xfer *mpt_env_done[16];
int mpt_env_ndone, mpt_env_reports, mpt_env_callout_ticks, mpt_env_callout_resets;
struct scsipi_mode_report mpt_env_last_report;
void *mpt_env_callout_arg;
struct scsipi_channel *mpt_env_bus;

void
scsipi_done(struct scsipi_xfer *xs)
{
	xs->xs_state |= XS_ST_DONE;
	// The array is a ring while the count runs on: the 17th completion overwrites slot 0.
	mpt_env_done[mpt_env_ndone++ % 16] = xs;
}

void
scsipi_async_event(struct scsipi_channel *, enum scsipi_async_ev ev, void *arg)
{
	if (ev != SCSIPI_EV_XFER_MODE)
		return;
	mpt_env_reports++;
	// Copied, so the report stays readable after the caller's own is gone.
	mpt_env_last_report = *(struct scsipi_mode_report *)arg;
}

void
scsipi_printaddr(struct scsipi_periph *p)
{
	printf("sd0(mpt0:0:%d:%d): ", p->periph_tgt, p->periph_lunno);
}

bool
callout_stop(callout_t *)
{
	return false;
}

void
callout_reset(callout_t *, int ticks, void (*)(void *), void *arg)
{
	// The function is ignored, so no timeout fires by itself.
	mpt_env_callout_ticks = ticks;
	mpt_env_callout_arg = arg;
	mpt_env_callout_resets++;
}

void
minphys(struct buf *bp)
{
	if (bp->b_bcount > MAXPHYS)
		bp->b_bcount = MAXPHYS;
}

device_t
config_found_ia(device_t, const char *ifattr, void *aux, cfprint_t)
{
	// Keeps the caller's pointer, not a copy; the null return reports that no child attached.
	if (strcmp(ifattr, "scsi") == 0)
		mpt_env_bus = (struct scsipi_channel *)aux;
	return nullptr;
}

int
scsiprint(void *, const char *)
{
	return 1;
}

const struct scsipi_bustype scsi_bustype = {}, scsi_fc_bustype = {}, scsi_sas_bustype = {};
