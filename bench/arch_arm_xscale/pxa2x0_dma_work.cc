// Kernel side of the PXA2x0 DMA benchmark: 1 MiB copies through the
// controller (one-shot transfers, 129 descriptors each) and through the
// kernel's memcpy, on the same buffers.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/xscale/pxa2x0_dmac.h"
#include "arch/arm/xscale/pxa2x0_dmac_var.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"
#include "tests/runner/kvm.h"
#include "tests/support/tsup_dma.h"
#include "sys/timetc.h"
#include "sys/timevar.h"

// The data-mover back end is not measured here.
void
dmac_dmover_attach(struct dmac_softc *)
{
}

// The clock, which the benchmark does not start.
int hz = 100;
int stathz;
int profhz;

void
hardclock(struct clockframe *)
{
}

void
statclock(struct clockframe *)
{
}

void
tc_init(struct timecounter *)
{
}

namespace {

constexpr size_t MIB = 1u << 20;

struct dmac_softc softc;
struct device dev;
uint8_t *src, *dst;
bus_dma_segment_t sseg, dseg;
struct pxa2x0_dmac_xfer *dx;
volatile int completions;

void
done(struct pxa2x0_dmac_xfer *, int error)
{
	if (error != 0)
		panic("dma bench: transfer failed: %d", error);
	completions = completions + 1;
}

bus_addr_t
pa_of(const void *va)
{
	return (bus_addr_t)((uintptr_t)va - 0xC0000000u);
}

} // namespace

void
dma_bench_boot(void)
{
	ktest_kvm_init();
	curcpu()->ci_cpl = IPL_NONE;
	pxa2x0_intr_bootstrap(PXA_ENV_ICU_VA);
	pxaintc_attach(nullptr, nullptr, nullptr);
	splx(IPL_NONE);
	dev.dv_private = &softc;
	strlcpy(dev.dv_xname, "pxadmac0", sizeof(dev.dv_xname));
	struct pxaip_attach_args pxa = {};
	pxa.pxa_iot = &pxa2x0_bs_tag;
	pxa.pxa_dmat = &tsup_dma_tag;
	pxa.pxa_addr = PXA2X0_DMAC_BASE;
	pxa.pxa_intr = PXA2X0_INT_DMA;
	pxa.pxa_size = PXA2X0_DMAC_SIZE;
	pxadmac_attach(nullptr, &dev, &pxa);
	src = (uint8_t *)ktest_kvm_alloc(MIB);
	dst = (uint8_t *)ktest_kvm_alloc(MIB);
	for (size_t i = 0; i < MIB; i++)
		src[i] = (uint8_t)(i * 7 + 3);
	sseg = {pa_of(src), MIB};
	dseg = {pa_of(dst), MIB};
	dx = pxa2x0_dmac_allocate_xfer();
	memset(dx, 0, sizeof(*dx));
	dx->dx_done = done;
	dx->dx_priority = DMAC_PRIORITY_HIGH;
	dx->dx_peripheral = DMAC_PERIPH_NONE;
	dx->dx_burst_size = 1;
	dx->dx_desc[DMAC_DESC_SRC] = {false, 1, &sseg};
	dx->dx_desc[DMAC_DESC_DST] = {false, 1, &dseg};
}

// n copies of 1 MiB by the controller; the virtual nanoseconds they took.
uint64_t
dma_bench_copy(long n)
{
	const uint64_t t0 = hw_clock_ns();
	for (long i = 0; i < n; i++) {
		const int before = completions;
		if (pxa2x0_dmac_start_xfer(dx) != 0)
			panic("dma bench: start refused");
		while (completions == before)
			hw_idle();
	}
	const uint64_t t = hw_clock_ns() - t0;
	if (memcmp(src, dst, MIB) != 0)
		panic("dma bench: the copy differs");
	return t;
}

// n copies of 1 MiB by memcpy.
uint64_t
dma_bench_memcpy(long n)
{
	const uint64_t t0 = hw_clock_ns();
	for (long i = 0; i < n; i++) {
		memcpy(dst, src, MIB);
		__asm__ volatile("" ::: "memory");
	}
	return hw_clock_ns() - t0;
}
