// The PXA2x0's internal-peripheral bus: it maps the clock manager and the
// memory controller for the others, measures the core clock, and attaches
// the interrupt and GPIO controllers before every other child, since
// those establish interrupts and set pins.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"

// Runs the on-chip bus in two phases that share this pointer. Before attach, the clock and
// memory-controller accessors work through addresses recorded by the two bootstrap calls; once
// attach has set the pointer, they use the handles in the softc instead. Attach maps both register
// blocks, times the core against the RTC, then attaches children through pxaip_attach_critical and
// pxaip_search. Each child gets a pxaip_attach_args, which its match may amend before its attach
// reads it. pxa2x0_probe_sdram stands apart and works from the address it is passed.
struct pxaip_softc *pxaip_sc;

namespace {

vaddr_t clkman_bootstrap_va;
vaddr_t memctl_bootstrap_va;

// CPU identification bits 13-15: 1 a PXA250, 2 a PXA270.
inline unsigned
cpu_family(void)
{
	return hw_cp15_read(0, 0, 0, 0) >> 13 & 7;
}

// Turns down each entry whose name differs from the one asked for, so pxaip_attach_critical
// decides which controller comes next, whatever the order of the configuration.
int
pxaip_search_critical(struct device *parent, struct cfdata *cf, const int *, void *aux)
{
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	if (strcmp(cf->cf_name, pxa->pxa_name) != 0)
		return 0;
	return config_match(parent, cf, aux);
}

void
pxaip_attach_critical(struct pxaip_softc *sc)
{
	struct pxaip_attach_args aa = {};
	aa.pxa_iot = sc->sc_bust;
	aa.pxa_dmat = sc->sc_dmat;
	// With -1 here pxaip_print leaves the interrupt out of the line it prints.
	aa.pxa_intr = -1;
	aa.pxa_index = -1;

	aa.pxa_name = "pxaintc";
	aa.pxa_addr = 0x40D00000u;
	aa.pxa_size = 0x20;
	if (config_found_sm_loc(sc->sc_dev, "pxaip", nullptr, &aa, pxaip_print,
	    pxaip_search_critical) == nullptr)
		panic("pxaip_attach_critical: failed to attach INTC!");

	aa.pxa_name = "pxagpio";
	aa.pxa_addr = 0x40E00000u;
	aa.pxa_size = cpu_family() == 2 ? 0x150 : 0x70;
	if (config_found_sm_loc(sc->sc_dev, "pxaip", nullptr, &aa, pxaip_print,
	    pxaip_search_critical) == nullptr)
		panic("pxaip_attach_critical: failed to attach GPIO!");
}

} // namespace

int
pxaip_match(struct device *, struct cfdata *, void *)
{
	// Only a PXA270 on a kernel built without support for it is refused; any other CPU passes.
	if (cpu_family() == 2 && !pxa2x0_kernel_has_pxa27x()) {
		printf("Kernel is configured for %s, but CPU is %s\n", "PXA250", "PXA270");
		return 0;
	}
	return 1;
}

// Counts the core's cycles between two ticks of the 1 Hz RTC counter.
uint32_t
pxaip_measure_cpuclock(struct pxaip_softc *sc)
{
	bus_space_handle_t ioh;
	if (bus_space_map(sc->sc_bust, PXA2X0_RTC_BASE, PXA2X0_RTC_SIZE, 0, &ioh) != 0)
		panic("pxaip_measure_cpuclock: can't map RTC");

	// Both interrupt kinds stay masked for up to two seconds: the first loop may wait almost a
	// second and the second waits a whole one. An interrupt taken there could delay the sight of a
	// tick and spoil the count.
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	uint32_t pmnc = 0, start = 0, end = 0;
	(void)hw_cp_read(14, 0, 0, 0, 0, &pmnc);
	(void)hw_cp_write(14, 0, 0, 0, 0, 5);

	// The RTC may be anywhere within its second now, so the first change only marks the starting
	// edge; the measured second runs from there to the next change.
	uint32_t rtc0 = bus_space_read_4(sc->sc_bust, ioh, 0);
	while (bus_space_read_4(sc->sc_bust, ioh, 0) == rtc0)
		;
	(void)hw_cp_read(14, 1, 0, 0, 0, &start);
	rtc0 = bus_space_read_4(sc->sc_bust, ioh, 0);
	while (bus_space_read_4(sc->sc_bust, ioh, 0) == rtc0)
		;
	(void)hw_cp_read(14, 1, 0, 0, 0, &end);

	(void)hw_cp_write(14, 0, 0, 0, 0, pmnc);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s);
	bus_space_unmap(sc->sc_bust, ioh, PXA2X0_RTC_SIZE);
	// Unsigned subtraction stays right if the counter wraps once in between: from 0xfffffff0 to
	// 0x10 gives 0x20.
	return end - start;
}

void
pxaip_attach(struct device *, struct device *self, void *)
{
	struct pxaip_softc *sc = (struct pxaip_softc *)device_private(self);
	pxaip_sc = sc;
	sc->sc_dev = self;
	sc->sc_bust = &pxa2x0_bs_tag;
	sc->sc_dmat = &pxa2x0_bus_dma_tag;
	aprint_normal(": Onchip Peripheral Bus\n");

	if (bus_space_map(sc->sc_bust, PXA2X0_CLKMAN_BASE, PXA2X0_CLKMAN_SIZE, 0,
	    &sc->sc_bush_clk) != 0)
		panic("pxaip_attach: failed to map CLKMAN");
	if (bus_space_map(sc->sc_bust, PXA2X0_MEMCTL_BASE, PXA2X0_MEMCTL_SIZE, 0,
	    &sc->sc_bush_mem) != 0)
		panic("pxaip_attach: failed to map MEMCTL");

	const uint32_t cycles = pxaip_measure_cpuclock(sc);
	// As an example, 199065600 cycles print as 199.065: whole millions first, then the thousands
	// left over, cut off rather than rounded.
	printf("%s: CPU clock = %d.%03d MHz\n", device_xname(self), (int)(cycles / 1000000),
	    (int)((cycles / 1000) % 1000));
	printf(pxa2x0_kernel_has_pxa27x() ?
	    "%s: kernel is configured for PXA250 and PXA270, cpu type is %s\n" :
	    "%s: kernel is configured for PXA250, cpu type is %s\n", device_xname(self),
	    cpu_family() == 2 ? "PXA270" : "PXA250");

	pxaip_attach_critical(sc);
	config_search_ia(pxaip_search, self, "pxaip", nullptr);
}

// Attaches matching children itself and returns 0 for every entry, so that config_search_ia walks
// on through the whole configuration instead of stopping at a first match.
int
pxaip_search(struct device *parent, struct cfdata *cf, const int *, void *)
{
	struct pxaip_softc *sc = (struct pxaip_softc *)device_private(parent);
	// A new block for each entry keeps one child's changes from the next. pxaudc_match, for one,
	// sets pxa_size here, and the same block then goes to its attach.
	struct pxaip_attach_args aa;
	aa.pxa_name = cf->cf_name;
	aa.pxa_iot = sc->sc_bust;
	aa.pxa_dmat = sc->sc_dmat;
	aa.pxa_addr = (bus_addr_t)(u_int)cf->cf_loc[PXAIPCF_ADDR];
	aa.pxa_size = (bus_size_t)(u_int)cf->cf_loc[PXAIPCF_SIZE];
	aa.pxa_intr = cf->cf_loc[PXAIPCF_INTR];
	aa.pxa_index = cf->cf_loc[PXAIPCF_INDEX];
	// The two controllers are attached already.
	if (strcmp(cf->cf_name, "pxaintc") == 0 || strcmp(cf->cf_name, "pxagpio") == 0)
		return 0;
	if (config_match(parent, cf, &aa) > 0)
		config_attach(parent, cf, &aa, pxaip_print);
	return 0;
}

int
pxaip_print(void *aux, const char *)
{
	const struct pxaip_attach_args *pxa = (const struct pxaip_attach_args *)aux;
	// An address or size of -1 means it was not given. The detour through u_int gives 0xffffffff
	// even where bus_addr_t is wider, as in pxaip_search. Address 0x40d00000 with size 0x20 prints
	// as 0x40d00000-0x40d0001f.
	if (pxa->pxa_addr != (bus_addr_t)(u_int)-1) {
		aprint_normal(" addr 0x%lx", (u_long)pxa->pxa_addr);
		if (pxa->pxa_size > 0 && pxa->pxa_size != (bus_size_t)(u_int)-1)
			aprint_normal("-0x%lx", (u_long)(pxa->pxa_addr + pxa->pxa_size - 1));
	}
	if (pxa->pxa_intr != -1)
		aprint_normal(" intr %d", pxa->pxa_intr);
	return UNCONF;
}

void
pxa2x0_clkman_bootstrap(vaddr_t va)
{
	clkman_bootstrap_va = va;
}

void
pxa2x0_clkman_config(u_int clk, bool enable)
{
	bus_space_tag_t t = &pxa2x0_bs_tag;
	bus_space_handle_t h;
	if (pxaip_sc != nullptr)
		h = pxaip_sc->sc_bush_clk;
	else if (clkman_bootstrap_va != 0)
		h = clkman_bootstrap_va;
	else
		panic("pxa2x0_clkman_config: not bootstrapped");
	uint32_t v = bus_space_read_4(t, h, CLKMAN_CKEN);
	// clk is a mask of enable bits, not an index; bits outside it keep their state.
	v = enable ? v | clk : v & ~clk;
	bus_space_write_4(t, h, CLKMAN_CKEN, v);
}

void
pxa2x0_memctl_bootstrap(vaddr_t va)
{
	memctl_bootstrap_va = va;
}

// Needs either an attached bus or an earlier pxa2x0_memctl_bootstrap with a non-zero address, and
// panics otherwise; reg is an offset into the memory controller's registers.
uint32_t
pxa2x0_memctl_read(int reg)
{
	bus_space_handle_t h;
	if (pxaip_sc != nullptr)
		h = pxaip_sc->sc_bush_mem;
	else if (memctl_bootstrap_va != 0)
		h = memctl_bootstrap_va;
	else
		panic("pxa2x0_memctl_read: not bootstrapped");
	return bus_space_read_4(&pxa2x0_bs_tag, h, reg);
}

void
pxa2x0_memctl_write(int reg, uint32_t val)
{
	bus_space_handle_t h;
	if (pxaip_sc != nullptr)
		h = pxaip_sc->sc_bush_mem;
	else if (memctl_bootstrap_va != 0)
		h = memctl_bootstrap_va;
	else
		panic("pxa2x0_memctl_write: not bootstrapped");
	bus_space_write_4(&pxa2x0_bs_tag, h, reg, val);
}

// The SDRAM configuration register holds one 16-bit half per pair of
// partitions: enables in bits 0 and 1, then width, column, row and bank
// fields shared by the pair. A partition cannot reach past its 64 MiB
// window whatever the fields say.
void
pxa2x0_probe_sdram(vaddr_t memctl_va, paddr_t start[PXA2X0_SDRAM_BANKS],
    psize_t size[PXA2X0_SDRAM_BANKS])
{
	const uint32_t cnfg = bus_space_read_4(&pxa2x0_bs_tag, memctl_va, MEMCTL_MDCNFG);
	for (int i = 0; i < PXA2X0_SDRAM_BANKS; i++) {
		// Partitions 0 and 1 read the low half, 2 and 3 the high half.
		const uint32_t half = (cnfg >> (16 * (i / 2))) & 0xffff;
		start[i] = PXA2X0_SDRAM0_START + (paddr_t)i * PXA2X0_SDRAM_BANK_SIZE;
		// A disabled partition, or one whose row field is 3, keeps this zero size but still gets
		// its start address.
		size[i] = 0;
		const u_int rows = (half & MDCNFG_DRAC) >> MDCNFG_DRAC_SHIFT;
		if (!(half & (MDCNFG_DE0 << (i % 2))) || rows == 3)
			continue;
		const u_int cols = (half & MDCNFG_DCAC) >> MDCNFG_DCAC_SHIFT;
		// Adds up address bits: columns, rows, internal banks, and the bytes of the bus width.
		// Fields of 1 for columns and 2 for rows, with DNB set and DWID clear, give 9 + 13 + 2 + 2
		// = 26 bits, or 64 MiB; one more column bit would give 128 MiB, which the MIN cuts back to
		// 64.
		const u_int bits = (8 + cols) + (11 + rows) + ((half & MDCNFG_DNB) ? 2 : 1) +
		    ((half & MDCNFG_DWID) ? 1 : 2);
		size[i] = MIN((psize_t)1 << bits, (psize_t)PXA2X0_SDRAM_BANK_SIZE);
	}
}

// f becomes the register's whole new value; nothing is read back and merged.
void
pxa2x0_turbo_mode(int f)
{
	(void)hw_cp_write(14, 6, 0, 0, 0, (uint32_t)f);
}

struct cfattach pxaip_ca = {
	"pxaip", {nullptr, nullptr}, sizeof(struct pxaip_softc), DEV_PRIV_SEPARATE, pxaip_match, pxaip_attach,
	nullptr, nullptr, nullptr, nullptr,
};
