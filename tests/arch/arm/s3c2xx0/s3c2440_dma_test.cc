// The S3C2440's DMA controller on the model's: a memory transfer of
// several segments raises one interrupt per segment and completes once
// with the data moved; with every channel of a peripheral busy a new
// transfer waits on its first channel's queue and starts when that
// channel's transfer ends; bad transfers are refused or panic.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/s3c2xx0/s3c2440_dma.h"
#include "arch/arm/s3c2xx0/s3c2440reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "tests/arch/arm/s3c2xx0/s3c2xx0_env.h"
#include "tests/runner/ktest.h"

// The environment's allocator and locks: one thread, interrupts taken
// as the model raises them, so a wait finds its transfer done or never.
void *
kmem_zalloc(size_t size, km_flag_t)
{
	static uint64_t pool[1024];
	static size_t used;
	const size_t words = (size + 7) / 8;
	if (used + words > __arraycount(pool))
		return nullptr;
	void *p = &pool[used];
	used += words;
	memset(p, 0, words * 8);
	return p;
}

void
kmem_free(void *, size_t)
{
}

void
mutex_init(kmutex_t *, kmutex_type_t, int)
{
}

void
mutex_enter(kmutex_t *)
{
}

void
mutex_exit(kmutex_t *)
{
}

void
cv_init(kcondvar_t *, const char *)
{
}

void
cv_broadcast(kcondvar_t *)
{
}

void
cv_wait(kcondvar_t *, kmutex_t *)
{
	panic("cv_wait: nothing would wake it");
}

int
cv_timedwait(kcondvar_t *, kmutex_t *, int)
{
	return EWOULDBLOCK;
}

namespace {

int completions;
struct dmac_xfer *completed;

void
done(struct dmac_xfer *dx, void *)
{
	completions++;
	completed = dx;
}

void
attach_dmac(void)
{
	s3c_env_attach();
	s3c2xx0_softc->sc_dmac_ioh = S3C2440_DMAC_BASE;
	completions = 0;
	completed = nullptr;
	s3c2440_dma_init();
}

uint32_t
ram(uint32_t off)
{
	return hw_ram_base() + 0x100000 + off;
}

struct dmac_xfer *
memory_xfer(bus_dma_segment_t *src, u_int nsrc, bus_dma_segment_t *dst, u_int ndst)
{
	struct dmac_xfer *dx = s3c2440_dmac_allocate_xfer(KM_SLEEP);
	dx->dx_done = done;
	dx->dx_peripheral = DMAC_PERIPH_NONE;
	dx->dx_xfer_width = DMAC_XFER_WIDTH_32BIT;
	dx->dx_desc[DMAC_DESC_SRC] = {DMAC_BUS_TYPE_SYSTEM, 1, nsrc, src};
	dx->dx_desc[DMAC_DESC_DST] = {DMAC_BUS_TYPE_SYSTEM, 1, ndst, dst};
	return dx;
}

// A peripheral's request on channel c, and its interrupt taken (at the
// next write of the mask).
void
request(int c)
{
	hw_test_hook("s3c_dma_request", c);
	s3c2xx0_splx(IPL_NONE);
}

void
start_both_fixed(void *arg)
{
	(void)s3c2440_dmac_start_xfer((struct dmac_xfer *)arg);
}

} // namespace

KTEST(s3c2440_dma, a_multi_segment_transfer_interrupts_per_segment_and_completes_once)
{
	attach_dmac();
	uint8_t pattern[3 * 256];
	for (size_t i = 0; i < sizeof(pattern); i++)
		pattern[i] = (uint8_t)(i * 7 + 3);
	hw_phys_write(ram(0), pattern, sizeof(pattern));
	// Three source pieces into two destination pieces: segments of 256,
	// 256 and 256 bytes.
	bus_dma_segment_t src[3] = {{ram(0), 256}, {ram(256), 256}, {ram(512), 256}};
	bus_dma_segment_t dst[2] = {{ram(0x10000), 512}, {ram(0x20000), 256}};
	struct dmac_xfer *dx = memory_xfer(src, 3, dst, 2);
	const uint64_t before = handler[S3C2440_INT_DMA0].ev.ev_count;
	KT_EXPECT_EQ(s3c2440_dmac_start_xfer(dx), 0);
	KT_EXPECT_EQ(s3c2440_dmac_wait_xfer(dx, 100), 0);
	// Memory to memory: no request line, the whole count at once, on HCLK.
	KT_EXPECT_EQ(s3c_env_reg(S3C2440_DMAC_BASE + DMAC_DCON) &
		(DCON_HWREQ | DCON_WHOLE | DCON_SYNC_HCLK),
	    DCON_WHOLE | DCON_SYNC_HCLK);
	KT_EXPECT_EQ(completions, 1);
	KT_EXPECT(completed == dx);
	KT_EXPECT_EQ(handler[S3C2440_INT_DMA0].ev.ev_count - before, 3u);
	KT_EXPECT_EQ(dx->dx_channel, DMAC_NO_CHANNEL);
	uint8_t got[3 * 256];
	hw_phys_read(ram(0x10000), got, 512);
	hw_phys_read(ram(0x20000), got + 512, 256);
	KT_EXPECT_EQ(memcmp(got, pattern, sizeof(got)), 0);
	s3c2440_dmac_free_xfer(dx);
}

KTEST(s3c2440_dma, a_transfer_waits_on_its_first_channels_queue_while_all_are_busy)
{
	attach_dmac();
	// Peripheral 6 (the sound output) on channels 0 and 2, each from
	// memory to a fixed register until the peripheral asks.
	bus_dma_segment_t mem[3] = {{ram(0), 64}, {ram(64), 64}, {ram(128), 64}};
	bus_dma_segment_t reg[1] = {{ram(0x30000), 4}};
	struct dmac_xfer *x[3];
	for (int i = 0; i < 3; i++) {
		x[i] = s3c2440_dmac_allocate_xfer(KM_SLEEP);
		x[i]->dx_done = done;
		x[i]->dx_peripheral = DMAC_PERIPH_I2SSDO;
		x[i]->dx_xfer_width = DMAC_XFER_WIDTH_16BIT;
		x[i]->dx_desc[DMAC_DESC_SRC] = {DMAC_BUS_TYPE_SYSTEM, 1, 1, &mem[i]};
		x[i]->dx_desc[DMAC_DESC_DST] = {DMAC_BUS_TYPE_PERIPHERAL, 0, 1, reg};
		KT_EXPECT_EQ(s3c2440_dmac_start_xfer(x[i]), 0);
	}
	KT_EXPECT_EQ(x[0]->dx_channel, 0);
	KT_EXPECT_EQ(x[1]->dx_channel, 2);
	// Each channel on its request line for the peripheral (the sound
	// output is source 5 on channel 0 and 0 on channel 2), a unit each
	// request.
	const uint32_t fields = DCON_HWREQ | DCON_WHOLE | DCON_SYNC_HCLK | 7u << DCON_HWSRC_SHIFT;
	KT_EXPECT_EQ(s3c_env_reg(S3C2440_DMAC_BASE + DMAC_DCON) & fields,
	    DCON_HWREQ | 5u << DCON_HWSRC_SHIFT);
	KT_EXPECT_EQ(s3c_env_reg(S3C2440_DMAC_BASE + 0x80 + DMAC_DCON) & fields, DCON_HWREQ);
	// The third waits on channel 0, the list's first.
	KT_EXPECT_EQ(x[2]->dx_channel, 0);
	KT_EXPECT(x[0]->dx_next == nullptr);
	// Channel 2 ends first: the waiting transfer stays on channel 0's
	// queue.
	request(2);
	KT_EXPECT_EQ(completions, 1);
	KT_EXPECT(completed == x[1]);
	KT_EXPECT(!x[2]->dx_complete);
	// Channel 0 ends: the queued transfer starts there, then ends too.
	request(0);
	KT_EXPECT_EQ(completions, 2);
	KT_EXPECT(completed == x[0]);
	KT_EXPECT_EQ(x[2]->dx_channel, 0);
	KT_EXPECT_EQ(s3c_env_reg(S3C2440_DMAC_BASE + DMAC_DISRC), ram(128));
	KT_EXPECT_EQ(s3c_env_reg(S3C2440_DMAC_BASE + DMAC_DCON) & DCON_TC_MASK, 32u);
	request(0);
	KT_EXPECT_EQ(completions, 3);
	KT_EXPECT(x[2]->dx_complete);
	for (struct dmac_xfer *dx : x)
		s3c2440_dmac_free_xfer(dx);
}

KTEST(s3c2440_dma, bad_transfers_are_refused_or_panic)
{
	attach_dmac();
	bus_dma_segment_t a[1] = {{ram(0), 64}}, b[1] = {{ram(64), 64}};
	struct dmac_xfer *dx = memory_xfer(a, 1, b, 1);
	dx->dx_peripheral = DMAC_N_PERIPH;
	KT_EXPECT_EQ(s3c2440_dmac_start_xfer(dx), EINVAL);
	dx->dx_peripheral = DMAC_PERIPH_NONE;
	dx->dx_desc[DMAC_DESC_SRC].xd_increment = 0;
	dx->dx_desc[DMAC_DESC_DST].xd_increment = 0;
	const char *msg = s3c_env_panic(start_both_fixed, dx);
	KT_ASSERT(msg != nullptr);
	KT_EXPECT_STREQ(msg, "S3C2440 DMA code does not support both source and destination "
	    "being non-incrementing");
}
