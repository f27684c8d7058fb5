// The PXA2x0's DMA controller on the model, which fetches the descriptors
// from RAM and moves their bytes: chains split at 8160 bytes, pools that
// run dry, request lines and priority classes, aborts and refusals.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/xscale/pxa2x0_dmac.h"
#include "arch/arm/xscale/pxa2x0_dmac_var.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"
#include "tests/runner/kvm.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_dma.h"

namespace {

// Drives the DMA driver through copies on the model and checks the bytes, completions and
// descriptor counts. Each case calls setup, which attaches the interrupt controller and the driver
// afresh, then starts transfers, nearly always from records built by mem_xfer. The driver reports
// an end through done, which fills dones, while wait_done lets virtual time pass until the total
// is reached. A transfer tied to a request line moves nothing until the test raises that line
// through a hook.
struct dmac_softc softc;
struct device dev;

struct done_rec {
	struct pxa2x0_dmac_xfer *dx;
	int error;
};
struct done_rec dones[16];
int ndones;

void
done(struct pxa2x0_dmac_xfer *dx, int error)
{
	// ndones counts on past the 16 kept records, so surplus completions still upset a test's
	// count.
	if (ndones < (int)__arraycount(dones))
		dones[ndones] = {dx, error};
	ndones++;
}

bus_addr_t
pa_of(const void *va)
{
	// The CPU sees these buffers at their physical address plus 0xC0000000: 0xC0001000 gives
	// 0x1000. Valid only for memory that comes from buffer.
	return (bus_addr_t)((uintptr_t)va - 0xC0000000u);
}

uint8_t *
buffer(size_t len)
{
	// The runner's RAM is far larger than any test's buffers.
	return (uint8_t *)ktest_kvm_alloc(len);
}

void
fill(uint8_t *p, size_t len, uint32_t seed)
{
	for (size_t i = 0; i < len; i++) {
		// A repeatable pattern, the product wrapping at 2^32. Bits 16 to 23 are taken because the
		// low bits of such a generator repeat quickly; seed 1 steps to 0x41C67EA6 and gives 0xC6.
		seed = seed * 1103515245u + 12345u;
		p[i] = (uint8_t)(seed >> 16);
	}
}

void
setup(void)
{
	ktest_kvm_init();
	curcpu()->ci_cpl = IPL_NONE;
	pxa_env_fresh();
	ndones = 0;
	// The interrupt controller has to be up before pxadmac_attach establishes its handler. This
	// flag and pxadmac_sc are cleared so that both drivers attach anew in every case.
	pxaintc_attached = 0;
	pxa2x0_intr_bootstrap(PXA_ENV_ICU_VA);
	pxaintc_attach(nullptr, nullptr, nullptr);
	splx(IPL_NONE);
	pxadmac_sc = nullptr;
	dev = {};
	dev.dv_private = &softc;
	strlcpy(dev.dv_xname, "pxadmac0", sizeof(dev.dv_xname));
	struct pxaip_attach_args pxa = {};
	pxa.pxa_iot = &pxa2x0_bs_tag;
	pxa.pxa_dmat = &tsup_dma_tag;
	pxa.pxa_addr = PXA2X0_DMAC_BASE;
	pxa.pxa_intr = PXA2X0_INT_DMA;
	KT_EXPECT_EQ(pxadmac_match(nullptr, nullptr, &pxa), 1);
	pxa_env_capture(true);
	pxadmac_attach(nullptr, &dev, &pxa);
	pxa_env_capture(false);
	KT_EXPECT_STREQ(pxa_env_console, ": DMA Controller\n");
	KT_EXPECT_EQ(pxa2x0_dmac_free_descs(), 512u);
	// The last case depends on this level: splbio must hold the handler off.
	KT_EXPECT_EQ(extirq_level[PXA2X0_INT_DMA], IPL_BIO);
}

// Lets virtual time run until n completions came (or a second went).
void
wait_done(int n)
{
	// n is a total since setup, not a further count. At most 100000 * 10 us = 1 s passes, after
	// which the caller's check of ndones fails.
	for (int i = 0; i < 100000 && ndones < n; i++)
		delay(10);
}

struct pxa2x0_dmac_xfer *
mem_xfer(bus_dma_segment_t *src, u_int nsrc, bus_dma_segment_t *dst, u_int ndst)
{
	struct pxa2x0_dmac_xfer *dx = pxa2x0_dmac_allocate_xfer();
	memset(dx, 0, sizeof(*dx));
	dx->dx_done = done;
	dx->dx_priority = DMAC_PRIORITY_MED;
	dx->dx_peripheral = DMAC_PERIPH_NONE;
	dx->dx_flow = DMAC_FLOW_CTRL_NONE;
	dx->dx_burst_size = 1;
	// The record points at the caller's segment arrays, so these have to last until the transfer
	// has ended or been aborted.
	dx->dx_desc[DMAC_DESC_SRC] = {false, nsrc, src};
	dx->dx_desc[DMAC_DESC_DST] = {false, ndst, dst};
	return dx;
}

int64_t
descriptors(void)
{
	return hw_test_hook("pxa_dma_descriptors", 0);
}

} // namespace

KTEST(pxa2x0_dmac, a_transfer_longer_than_8160_bytes_is_split_into_chained_descriptors)
{
	setup();
	// 20000 = 8160 + 8160 + 3680 takes three descriptors, 8168 = 8160 + 8 two. The exact multiples
	// 8160 and 16320 would show up an empty extra descriptor at the end.
	const struct {
		size_t len;
		int64_t descs;
	} cases[] = {{20000, 3}, {8160, 1}, {8168, 2}, {16320, 2}, {8, 1}};
	for (const auto &c : cases) {
		uint8_t *s = buffer(c.len), *d = buffer(c.len);
		fill(s, c.len, (uint32_t)c.len);
		bus_dma_segment_t src = {pa_of(s), c.len}, dst = {pa_of(d), c.len};
		struct pxa2x0_dmac_xfer *dx = mem_xfer(&src, 1, &dst, 1);
		const int64_t before = descriptors();
		const int n = ndones;
		KT_ASSERT_EQ(pxa2x0_dmac_start_xfer(dx), 0);
		wait_done(n + 1);
		KT_ASSERT_EQ(ndones, n + 1);
		KT_EXPECT(dones[n].dx == dx);
		KT_EXPECT_EQ(dones[n].error, 0);
		KT_EXPECT_EQ(descriptors() - before, c.descs);
		KT_EXPECT_EQ(memcmp(s, d, c.len), 0);
		KT_EXPECT_EQ(pxa2x0_dmac_free_descs(), 512u);
		KT_EXPECT_EQ(pxa2x0_dmac_channel(dx), -1);
		// Nothing more comes.
		delay(1000);
		KT_EXPECT_EQ(ndones, n + 1);
		pxa2x0_dmac_free_xfer(dx);
	}
}

KTEST(pxa2x0_dmac, a_chain_longer_than_the_pool_continues_in_further_rounds)
{
	setup();
	// 600 scattered 64-byte pieces into one buffer: 600 descriptors.
	constexpr u_int N = 600;
	uint8_t *s = buffer(N * 128), *d = buffer(N * 64);
	fill(s, N * 128, 7);
	static bus_dma_segment_t src[N];
	// The pieces lie 128 bytes apart, so no two adjoin and each needs its own descriptor. With 512
	// in the pool at least 88 are left for a later round, yet done is called once, at the end.
	for (u_int i = 0; i < N; i++)
		src[i] = {pa_of(s + 128 * i), 64};
	bus_dma_segment_t dst = {pa_of(d), N * 64};
	struct pxa2x0_dmac_xfer *dx = mem_xfer(src, N, &dst, 1);
	const int64_t before = descriptors();
	KT_ASSERT_EQ(pxa2x0_dmac_start_xfer(dx), 0);
	wait_done(1);
	KT_ASSERT_EQ(ndones, 1);
	KT_EXPECT_EQ(dones[0].error, 0);
	KT_EXPECT_EQ(descriptors() - before, (int64_t)N);
	bool same = true;
	for (u_int i = 0; i < N; i++)
		same = same && memcmp(s + 128 * i, d + 64 * i, 64) == 0;
	KT_EXPECT(same);
	KT_EXPECT_EQ(pxa2x0_dmac_free_descs(), 512u);
}

KTEST(pxa2x0_dmac, a_holding_source_gives_one_descriptor_per_destination_segment)
{
	setup();
	uint8_t *s = buffer(PAGE_SIZE), *d = buffer(3 * PAGE_SIZE);
	memset(s, 0xa5, 32);
	bus_dma_segment_t src = {pa_of(s), 32};
	bus_dma_segment_t dst[3] = {
		{pa_of(d), 100 * 8}, {pa_of(d + PAGE_SIZE), 16}, {pa_of(d + 2 * PAGE_SIZE), 2000},
	};
	struct pxa2x0_dmac_xfer *dx = mem_xfer(&src, 1, dst, 3);
	// With the address held, the source's 32 bytes do not limit the length: the destination's 800
	// + 16 + 2000 bytes do.
	dx->dx_desc[DMAC_DESC_SRC].xd_addr_hold = true;
	const int64_t before = descriptors();
	KT_ASSERT_EQ(pxa2x0_dmac_start_xfer(dx), 0);
	wait_done(1);
	KT_ASSERT_EQ(ndones, 1);
	KT_EXPECT_EQ(descriptors() - before, 3);
	for (const auto &seg : dst) {
		const uint8_t *p = (const uint8_t *)(0xC0000000u + seg.ds_addr);
		bool all = true;
		for (size_t i = 0; i < seg.ds_len; i++)
			all = all && p[i] == 0xa5;
		KT_EXPECT(all);
		// The byte behind each segment must be untouched, which relies on buffer returning zeroed
		// memory.
		KT_EXPECT_EQ(p[seg.ds_len], 0);
	}
}

KTEST(pxa2x0_dmac, transfers_on_one_request_line_run_one_after_the_other)
{
	setup();
	uint8_t *s = buffer(PAGE_SIZE), *d1 = buffer(PAGE_SIZE), *d2 = buffer(PAGE_SIZE);
	fill(s, 256, 3);
	bus_dma_segment_t src = {pa_of(s), 256}, dst1 = {pa_of(d1), 256}, dst2 = {pa_of(d2), 256};
	struct pxa2x0_dmac_xfer *a = mem_xfer(&src, 1, &dst1, 1);
	struct pxa2x0_dmac_xfer *b = mem_xfer(&src, 1, &dst2, 1);
	struct pxa2x0_dmac_xfer *const both[] = {a, b};
	for (auto *dx : both) {
		dx->dx_peripheral = 7;
		dx->dx_flow = DMAC_FLOW_CTRL_SRC;
	}
	KT_ASSERT_EQ(pxa2x0_dmac_start_xfer(a), 0);
	KT_ASSERT_EQ(pxa2x0_dmac_start_xfer(b), 0);
	// Channels are free, yet the second waits for the line.
	KT_EXPECT_EQ(pxa2x0_dmac_channel(a), 7);
	KT_EXPECT_EQ(pxa2x0_dmac_channel(b), -1);
	delay(1000);
	KT_EXPECT_EQ(ndones, 0);
	// The low bits name the line and bit 8 raises it; without bit 8 the line drops. It stays up
	// for both transfers, so their order is the driver's doing.
	hw_test_hook("pxa_dma_request", 7 | 1 << 8);
	wait_done(2);
	KT_ASSERT_EQ(ndones, 2);
	KT_EXPECT(dones[0].dx == a);
	KT_EXPECT(dones[1].dx == b);
	KT_EXPECT_EQ(memcmp(s, d1, 256), 0);
	KT_EXPECT_EQ(memcmp(s, d2, 256), 0);
	hw_test_hook("pxa_dma_request", 7);
}

KTEST(pxa2x0_dmac, a_fifth_high_priority_transfer_waits_for_a_channel_of_its_class)
{
	setup();
	uint8_t *s = buffer(PAGE_SIZE), *d = buffer(5 * PAGE_SIZE);
	bus_dma_segment_t src = {pa_of(s), 64};
	static bus_dma_segment_t dst[5];
	struct pxa2x0_dmac_xfer *dx[5];
	for (int i = 0; i < 5; i++) {
		dst[i] = {pa_of(d + i * PAGE_SIZE), 64};
		dx[i] = mem_xfer(&src, 1, &dst[i], 1);
		dx[i]->dx_priority = DMAC_PRIORITY_HIGH;
		// A line of its own for each, so that the fifth can be waiting only for a channel.
		dx[i]->dx_peripheral = 10 + i;
		dx[i]->dx_flow = DMAC_FLOW_CTRL_SRC;
		KT_ASSERT_EQ(pxa2x0_dmac_start_xfer(dx[i]), 0);
	}
	const int want[5] = {3, 2, 1, 0, -1};
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(pxa2x0_dmac_channel(dx[i]), want[i]);
	// A low-priority transfer is not held up by them.
	bus_dma_segment_t lsrc = {pa_of(s), 64}, ldst = {pa_of(d + 4 * PAGE_SIZE + 512), 64};
	struct pxa2x0_dmac_xfer *low = mem_xfer(&lsrc, 1, &ldst, 1);
	low->dx_priority = DMAC_PRIORITY_LOW;
	KT_ASSERT_EQ(pxa2x0_dmac_start_xfer(low), 0);
	// low has no request line and runs at once, while the five need theirs raised.
	wait_done(1);
	KT_ASSERT_EQ(ndones, 1);
	KT_EXPECT(dones[0].dx == low);

	hw_test_hook("pxa_dma_request", 11 | 1 << 8);
	wait_done(2);
	KT_ASSERT_EQ(ndones, 2);
	KT_EXPECT(dones[1].dx == dx[1]);
	// The freed channel went to the waiting one.
	KT_EXPECT_EQ(pxa2x0_dmac_channel(dx[4]), 2);
	hw_test_hook("pxa_dma_request", 11);
	const int rest[] = {0, 2, 3, 4};
	for (int i : rest)
		pxa2x0_dmac_abort_xfer(dx[i]);
	KT_EXPECT_EQ(ndones, 2);
	KT_EXPECT_EQ(pxa2x0_dmac_free_descs(), 512u);
}

KTEST(pxa2x0_dmac, aborts_call_no_completion_and_free_what_they_held)
{
	setup();
	uint8_t *s = buffer(PAGE_SIZE), *d = buffer(PAGE_SIZE);
	bus_dma_segment_t src = {pa_of(s), 64}, dst = {pa_of(d), 64};
	struct pxa2x0_dmac_xfer *a = mem_xfer(&src, 1, &dst, 1);
	struct pxa2x0_dmac_xfer *b = mem_xfer(&src, 1, &dst, 1);
	struct pxa2x0_dmac_xfer *const both[] = {a, b};
	for (auto *dx : both) {
		dx->dx_peripheral = 3;
		dx->dx_flow = DMAC_FLOW_CTRL_DEST;
	}
	KT_ASSERT_EQ(pxa2x0_dmac_start_xfer(a), 0);
	KT_ASSERT_EQ(pxa2x0_dmac_start_xfer(b), 0);
	const int ch = pxa2x0_dmac_channel(a);
	KT_EXPECT(ch >= 4 && ch < 8);
	// Only the running transfer holds a descriptor; the one queued behind it takes none yet.
	KT_EXPECT_EQ(pxa2x0_dmac_free_descs(), 511u);

	// The queued one: the running one is left alone.
	pxa2x0_dmac_abort_xfer(b);
	KT_EXPECT_EQ(pxa2x0_dmac_channel(a), ch);
	KT_EXPECT_EQ(pxa2x0_dmac_free_descs(), 511u);
	KT_EXPECT_EQ(hw_test_hook("pxa_dma_dcsr", ch) & (int64_t)DCSR_RUN, (int64_t)DCSR_RUN);

	// The running one: its channel stops and is free again.
	pxa2x0_dmac_abort_xfer(a);
	KT_EXPECT_EQ(pxa2x0_dmac_channel(a), -1);
	KT_EXPECT_EQ(pxa2x0_dmac_free_descs(), 512u);
	KT_EXPECT(hw_test_hook("pxa_dma_dcsr", ch) & DCSR_STOPSTATE);
	hw_test_hook("pxa_dma_request", 3 | 1 << 8);
	delay(1000);
	KT_EXPECT_EQ(ndones, 0);
	hw_test_hook("pxa_dma_request", 3);
	KT_EXPECT_EQ(softc.sc_periph[3].sp_count, 0u);
}

// A record started again while it runs or waits is refused and left as
// it was; once aborted (or done) it starts again.
KTEST(pxa2x0_dmac, a_record_still_running_or_waiting_is_not_started_again)
{
	setup();
	uint8_t *s = buffer(PAGE_SIZE), *d = buffer(PAGE_SIZE);
	bus_dma_segment_t src = {pa_of(s), 64}, dst = {pa_of(d), 64};
	struct pxa2x0_dmac_xfer *a = mem_xfer(&src, 1, &dst, 1);
	struct pxa2x0_dmac_xfer *b = mem_xfer(&src, 1, &dst, 1);
	struct pxa2x0_dmac_xfer *const both[] = {a, b};
	for (auto *dx : both) {
		dx->dx_peripheral = 3;
		dx->dx_flow = DMAC_FLOW_CTRL_DEST;
	}
	KT_ASSERT_EQ(pxa2x0_dmac_start_xfer(a), 0);
	KT_ASSERT_EQ(pxa2x0_dmac_start_xfer(b), 0);
	const int ch = pxa2x0_dmac_channel(a);
	KT_ASSERT(ch >= 4 && ch < 8);
	// Asked again, both are refused: a holds a channel and b a place in the line's queue. The
	// checks below show that sp_count stays 2 and no second descriptor is taken.
	for (auto *dx : both)
		KT_EXPECT_EQ(pxa2x0_dmac_start_xfer(dx), EBUSY);
	KT_EXPECT_EQ(pxa2x0_dmac_channel(a), ch);
	KT_EXPECT_EQ(pxa2x0_dmac_channel(b), -1);
	KT_EXPECT_EQ(softc.sc_periph[3].sp_count, 2u);
	KT_EXPECT_EQ(pxa2x0_dmac_free_descs(), 511u);
	KT_EXPECT_EQ(hw_test_hook("pxa_dma_dcsr", ch) & (int64_t)DCSR_RUN, (int64_t)DCSR_RUN);
	// The waiting record goes first; aborting a first would free the line for b.
	pxa2x0_dmac_abort_xfer(b);
	pxa2x0_dmac_abort_xfer(a);
	KT_EXPECT_EQ(softc.sc_periph[3].sp_count, 0u);

	// A memory copy to its end, then the same record again.
	struct pxa2x0_dmac_xfer *m = mem_xfer(&src, 1, &dst, 1);
	fill(s, 64, 1);
	for (int round = 1; round <= 2; round++) {
		KT_ASSERT_EQ(pxa2x0_dmac_start_xfer(m), 0);
		wait_done(round);
		KT_ASSERT_EQ(ndones, round);
		KT_EXPECT_EQ(dones[round - 1].error, 0);
	}
	KT_EXPECT_EQ(memcmp(s, d, 64), 0);
	KT_EXPECT_EQ(pxa2x0_dmac_start_xfer(a), 0);
	pxa2x0_dmac_abort_xfer(a);
	KT_EXPECT_EQ(ndones, 2);
	KT_EXPECT_EQ(pxa2x0_dmac_free_descs(), 512u);
}

KTEST(pxa2x0_dmac, start_refuses_what_the_controller_cannot_do)
{
	setup();
	uint8_t *m = buffer(PAGE_SIZE);
	struct {
		// Memory needs 8-byte alignment, a held register address only 4: pa_of(m) + 4 fails with
		// EFAULT, 0x40100004 passes and 0x40100002 fails.
		bus_addr_t src_addr;
		bus_size_t src_len;
		u_int src_nsegs;
		bool src_hold;
		int periph;
		u_int loop;
		int error;
	} const cases[] = {
		{pa_of(m) + 4, 64, 1, false, DMAC_PERIPH_NONE, 0, EFAULT},	// memory, 4-aligned
		{0x40100004u, 4, 1, true, 2, 0, 0},				// register, 4-aligned
		{0x40100002u, 4, 1, true, 2, 0, EFAULT},
		{pa_of(m), 64, 1, false, 40, 0, EINVAL},
		{pa_of(m), 64, 1, false, -2, 0, EINVAL},
		{pa_of(m), 64, 2, true, 2, 0, EINVAL},
		{pa_of(m), 0, 1, true, 2, 0, EINVAL},
		{pa_of(m), 96, 1, false, DMAC_PERIPH_NONE, 64, EINVAL},
		{pa_of(m), 0, 1, false, DMAC_PERIPH_NONE, 0, EINVAL},	// an empty segment
		{pa_of(m), 0, 2, false, DMAC_PERIPH_NONE, 0, EINVAL},	// an empty one first
		{pa_of(m), 64, 0, false, DMAC_PERIPH_NONE, 0, EINVAL},	// no segment at all
	};
	static bus_dma_segment_t src[2], dst;
	for (const auto &c : cases) {
		src[0] = {c.src_addr, c.src_len};
		// A usable second segment, so where two are given and the first is empty, the refusal is
		// due to the empty one.
		src[1] = {pa_of(m) + 512, 64};
		dst = {pa_of(m) + 1024, 64};
		struct pxa2x0_dmac_xfer *dx = mem_xfer(src, c.src_nsegs, &dst, 1);
		dx->dx_desc[DMAC_DESC_SRC].xd_addr_hold = c.src_hold;
		dx->dx_peripheral = c.periph;
		dx->dx_loop_notify = c.loop;
		if (c.periph >= 0)
			dx->dx_flow = DMAC_FLOW_CTRL_SRC;
		KT_EXPECT_EQ(pxa2x0_dmac_start_xfer(dx), c.error);
		// The accepted record gets no request and would wait on, holding its descriptor into the
		// next row.
		if (c.error == 0)
			pxa2x0_dmac_abort_xfer(dx);
		KT_EXPECT_EQ(pxa2x0_dmac_free_descs(), 512u);
	}
	KT_EXPECT_EQ(ndones, 0);
}

KTEST(pxa2x0_dmac, an_interrupt_for_an_unallocated_channel_is_stray)
{
	setup();
	// A chain started behind the driver's back, on channel 9.
	uint8_t *p = buffer(PAGE_SIZE);
	struct pxa2x0_dma_desc *hd = (struct pxa2x0_dma_desc *)p;
	*hd = {DDADR_STOP, (uint32_t)pa_of(p + 256), (uint32_t)pa_of(p + 512),
	    16 | DCMD_ENDIRQEN | DCMD_INCSRCADDR | DCMD_INCTRGADDR};
	pxa_env_capture(true);
	bus_space_write_4(&pxa2x0_bs_tag, softc.sc_bush, DMAC_DDADR(9), (uint32_t)pa_of(hd));
	// The descriptor address has to be in place before the run bit, as the channel fetches from it
	// on starting.
	bus_space_write_4(&pxa2x0_bs_tag, softc.sc_bush, DMAC_DCSR(9), DCSR_RUN);
	delay(100);
	pxa_env_capture(false);
	KT_EXPECT_STREQ(pxa_env_console, "pxadmac0: Stray DMAC interrupt for unallocated channel 9\n");
	KT_EXPECT_EQ(ndones, 0);
	// The handler has to clear the end even for a channel it has not allocated, or the interrupt
	// would stay asserted.
	KT_EXPECT_EQ(hw_test_hook("pxa_dma_dcsr", 9) & (int64_t)DCSR_ENDINTR, 0);
}

// The chain ended while the handler was held off; the abort takes the end
// with it, so the handler finds nothing on the freed channel.
KTEST(pxa2x0_dmac, an_abort_clears_an_end_the_handler_has_not_seen)
{
	setup();
	uint8_t *s = buffer(PAGE_SIZE), *d = buffer(PAGE_SIZE);
	bus_dma_segment_t src = {pa_of(s), 64}, dst = {pa_of(d), 64};
	struct pxa2x0_dmac_xfer *dx = mem_xfer(&src, 1, &dst, 1);
	// splbio blocks the handler but not the controller: the copy still ends and sets DCSR_ENDINTR,
	// with nobody to take it.
	const int spl = splbio();
	KT_ASSERT_EQ(pxa2x0_dmac_start_xfer(dx), 0);
	const int ch = pxa2x0_dmac_channel(dx);
	delay(100);
	KT_EXPECT(hw_test_hook("pxa_dma_dcsr", ch) & DCSR_ENDINTR);
	pxa2x0_dmac_abort_xfer(dx);
	KT_EXPECT_EQ(hw_test_hook("pxa_dma_dcsr", ch) & (int64_t)(DCSR_ENDINTR | DCSR_BUSERRINTR), 0);
	pxa_env_capture(true);
	// An end left over would be delivered here, on a channel no longer allocated, and print the
	// stray message of the case before.
	splx(spl);
	delay(100);
	pxa_env_capture(false);
	KT_EXPECT_STREQ(pxa_env_console, "");
	KT_EXPECT_EQ(ndones, 0);
	KT_EXPECT_EQ(pxa2x0_dmac_free_descs(), 512u);
	// One bit per channel: none of the 16 still has an interrupt pending.
	KT_EXPECT_EQ(bus_space_read_4(&pxa2x0_bs_tag, softc.sc_bush, DMAC_DINT) & 0xffff, 0u);
}
