// The EP93xx's on-chip bus: the chip and its revision, the three clocks
// from clock set 1, the DMA tag, and its children from the configuration
// table: the timer first, then the GPIO block, then the rest in order.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/ep93xx/ep93xxreg.h"
#include "arch/arm/ep93xx/ep93xxvar.h"

// The first bus to attach leaves its state here; a later one does not replace it.
struct epsoc_softc *epsoc_sc;

namespace {

constexpr uint64_t EP93XX_EXT_CLK = 14745600;

// A size of 1 prints the address alone, a larger one the inclusive range: 0x80010000 with size
// 0x10000 ends at 0x8001ffff. Size 0 prints no address, and an interrupt of 1 or below is left
// out.
int
epsoc_print(void *aux, const char *)
{
	struct epsoc_attach_args *sa = (struct epsoc_attach_args *)aux;
	if (sa->sa_size != 0) {
		aprint_normal(" addr 0x%lx", (unsigned long)sa->sa_addr);
		if (sa->sa_size > 1)
			aprint_normal("-0x%lx", (unsigned long)(sa->sa_addr + sa->sa_size - 1));
	}
	if (sa->sa_intr > 1)
		aprint_normal(" intr %d", sa->sa_intr);
	return UNCONF;
}

void
copy_locators(struct epsoc_attach_args *sa, cfdata_t cf)
{
	// The cast through u_int keeps an address such as 0x80010000, negative as an int locator, from
	// being sign-extended where bus_addr_t is wider.
	sa->sa_addr = (bus_addr_t)(u_int)cf->cf_loc[EPSOCCF_ADDR];
	sa->sa_size = (bus_size_t)(u_int)cf->cf_loc[EPSOCCF_SIZE];
	sa->sa_intr = cf->cf_loc[EPSOCCF_INTR];
}

// Of the locators asked for, the address alone is compared. The entry's own are copied before
// config_match, so the driver sees its size and interrupt.
int
epsoc_submatch(device_t parent, cfdata_t cf, const int *ldesc, void *aux)
{
	struct epsoc_attach_args *sa = (struct epsoc_attach_args *)aux;
	if ((bus_addr_t)(u_int)cf->cf_loc[EPSOCCF_ADDR] != (bus_addr_t)(u_int)ldesc[EPSOCCF_ADDR])
		return 0;
	copy_locators(sa, cf);
	return config_match(parent, cf, aux);
}

// The children share one sa, so an entry's locators are copied in before its match. Returning 0
// makes the search go on to the next entry.
int
epsoc_search(device_t parent, cfdata_t cf, const int *, void *aux)
{
	struct epsoc_attach_args *sa = (struct epsoc_attach_args *)aux;
	// The timer and the GPIO block are attached already.
	const u_int addr = (u_int)cf->cf_loc[EPSOCCF_ADDR];
	if (addr == EP93XX_TIMERS_BASE || addr == EP93XX_GPIO_BASE)
		return 0;
	copy_locators(sa, cf);
	if (config_match(parent, cf, aux) > 0)
		config_attach(parent, cf, aux, epsoc_print);
	return 0;
}

// Maps the registers for a single read, since matching comes before there is a softc to keep a
// mapping in.
uint32_t
syscon_read(uint32_t off)
{
	bus_space_handle_t ioh;
	(void)bus_space_map(&ep93xx_bs_tag, EP93XX_SYSCON_BASE, EP93XX_SYSCON_SIZE, 0, &ioh);
	const uint32_t v = bus_space_read_4(&ep93xx_bs_tag, ioh, off);
	bus_space_unmap(&ep93xx_bs_tag, ioh, EP93XX_SYSCON_SIZE);
	return v;
}

int
epsoc_match(device_t, cfdata_t, void *)
{
	// The mask leaves out the top four bits, the revision that epsoc_attach prints, so the match
	// does not depend on it.
	return (syscon_read(EP93XX_SYSCON_CHIPID) & 0x01FAFFFF) == 0x9213;
}

// Rounds to hundredths: 14745600 leaves 745600, and 750600 / 10000 is 75, printed as 14.75.
void
print_mhz(const char *what, uint64_t f)
{
	printf(" %s %lld.%02lld MHz", what, (long long)(f / 1000000),
	    (long long)((f % 1000000 + 5000) / 10000));
}

void
epsoc_attach(device_t, device_t self, void *)
{
	struct epsoc_softc *sc = (struct epsoc_softc *)device_private(self);
	static const char *const revs[] = {"A", "B", "C", "D0", "D1", "E0", "E1"};

	sc->sc_dev = self;
	if (epsoc_sc == nullptr)
		epsoc_sc = sc;
	sc->sc_iot = &ep93xx_bs_tag;
	(void)bus_space_map(sc->sc_iot, EP93XX_SYSCON_BASE, EP93XX_SYSCON_SIZE, 0, &sc->sc_ioh);
	const uint32_t id = bus_space_read_4(sc->sc_iot, sc->sc_ioh, EP93XX_SYSCON_CHIPID);
	const u_int rev = id >> 28;
	printf(": Cirrus Logic EP93xx SoC rev %s\n", rev < 7 ? revs[rev] : ">E1");

	const uint32_t c = bus_space_read_4(sc->sc_iot, sc->sc_ioh, EP93XX_SYSCON_CLKSET1);
	static const uint64_t hdiv[] = {1, 2, 4, 5, 6, 8, 16, 32};
	// The product can exceed 32 bits. With multiplier fields 23 and 25, divider field 22 and shift
	// 0, 14745600 * 24 * 26 / 23 is 400054539; divider index 2 then gives an hclk of 100013634,
	// and a shift of 1 a pclk of 50006817.
	const uint64_t pll = EP93XX_EXT_CLK * (((c >> 11) & 0x1F) + 1) * (((c >> 5) & 0x3F) + 1) /
	    ((uint64_t)((c & 0x1F) + 1) << ((c >> 16) & 3));
	const uint64_t hclk = pll / hdiv[(c >> 20) & 7];
	const uint64_t pclk = hclk >> ((c >> 18) & 3);
	// With bit 23 clear, fclk is the external clock itself. Otherwise it is the PLL shifted down
	// by 0 to 4, larger field values counting as 0.
	uint64_t fclk = EP93XX_EXT_CLK;
	if (c & (1u << 23)) {
		u_int fdiv = (c >> 25) & 7;
		if (fdiv > 4)
			fdiv = 0;
		fclk = pll >> fdiv;
	}
	printf("%s:", device_xname(self));
	print_mhz("fclk", fclk);
	print_mhz("hclk", hclk);
	print_mhz("pclk", pclk);
	printf("\n");
	sc->sc_fclk = (uint32_t)fclk;
	sc->sc_hclk = (uint32_t)hclk;
	sc->sc_pclk = (uint32_t)pclk;
	sc->sc_dmat = ep93xx_bus_dma_init(&ep93xx_bus_dma);

	struct epsoc_attach_args sa = {};
	sa.sa_iot = sc->sc_iot;
	sa.sa_dmat = sc->sc_dmat;
	sa.sa_hclk = sc->sc_hclk;
	sa.sa_pclk = sc->sc_pclk;
	// Size 0 and interrupt 1 are values epsoc_print omits; they stand until an entry's locators
	// replace them.
	sa.sa_intr = 1;
	int locs[3] = {(int)EP93XX_TIMERS_BASE, 0, -1};
	config_found_sm_loc(self, "epsoc", locs, &sa, epsoc_print, epsoc_submatch);
	locs[EPSOCCF_ADDR] = (int)EP93XX_GPIO_BASE;
	config_found_sm_loc(self, "epsoc", locs, &sa, epsoc_print, epsoc_submatch);
	config_search_ia(epsoc_search, self, "epsoc", &sa);
}

} // namespace

struct cfattach epsoc_ca = {
	"epsoc", {nullptr, nullptr}, sizeof(struct epsoc_softc), DEV_PRIV_SEPARATE, epsoc_match,
	epsoc_attach, nullptr, nullptr, nullptr, nullptr,
};
