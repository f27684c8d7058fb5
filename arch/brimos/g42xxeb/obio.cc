// The G4250's on-board bus. A board interrupt is acknowledged and masked
// in the hard handler (GPIO pin 0, falling edge) and served later from the
// serial soft interrupt at its handler's level; every write of the mask
// register writes the drivers' mask with the pending sources, so a source
// stays masked from the hard handler until it is served.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "sys/intr.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/brimos/g42xxeb/g42xxebvar.h"
#include "arch/brimos/g42xxeb/obiovar.h"

namespace {

// The FPGA's type codes, by the system's interrupt type (none, pulse,
// edge, level, level high, falling, rising and both edges).
const uint8_t ist_code[] = {0, 4, 4, 0, 1, 4, 5, 6};
// Keeps the table as long as the range of types that obio_intr_establish accepts as an index.
static_assert(sizeof(ist_code) == IST_EDGE_BOTH + 1);

constexpr uint16_t MSC1_CS3_TIMING = 0x6888;
constexpr int STAYED_TOO_LONG = 1000;

inline uint16_t
rd(struct obio_softc *sc, bus_size_t reg)
{
	return bus_space_read_2(sc->sc_iot, sc->sc_obioreg_ioh, reg);
}

inline void
wr(struct obio_softc *sc, bus_size_t reg, uint16_t v)
{
	bus_space_write_2(sc->sc_iot, sc->sc_obioreg_ioh, reg, v);
}

inline void
write_mask(struct obio_softc *sc)
{
	// A set bit masks its source. With only source 9 open the drivers' mask is 0xFDFF; while 9 is
	// pending (0x0200) the register gets 0xFFFF.
	wr(sc, G42XXEB_INTMASK, (uint16_t)(sc->sc_intr_mask | sc->sc_intr_pending));
}

inline int
highest(uint16_t bits)
{
	// The argument must not be zero, as __builtin_clz is undefined there. 0x0104 gives 8, so
	// higher numbered sources are served first.
	return 31 - __builtin_clz((uint32_t)bits);
}

inline u_int
irqs_off(void)
{
	// The result goes to irqs_restore, so a section entered with interrupts already off leaves
	// them off.
	return hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
}

inline void
irqs_restore(u_int s)
{
	hw_cpsr_set_if(HW_PSR_I, s);
}

int
obio_match(struct device *, struct cfdata *, void *)
{
	return 1;
}

int
obio_search(struct device *parent, struct cfdata *cf, const int *, void *aux)
{
	struct obio_softc *sc = (struct obio_softc *)aux;
	struct obio_attach_args oba;
	const int *loc = cf->cf_loc;
	oba.oba_sc = sc;
	oba.oba_iot = sc->sc_iot;
	oba.oba_addr = (bus_addr_t)(u_int)loc[OBIOCF_ADDR];
	oba.oba_intr = loc[OBIOCF_INTR];
	if (config_match(parent, cf, &oba) > 0)
		config_attach(parent, cf, &oba, obio_print);
	// Zero keeps config_search_ia going, so each configured child gets its chance.
	return 0;
}

void
obio_attach(struct device *, struct device *self, void *aux)
{
	struct obio_softc *sc = (struct obio_softc *)device_private(self);
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_iot = pxa->pxa_iot;
	sc->sc_dmat = pxa->pxa_dmat;
	if (bus_space_map(sc->sc_iot, PXA2X0_MEMCTL_BASE, PXA2X0_MEMCTL_SIZE, 0,
	    &sc->sc_memctl_ioh) != 0 ||
	    bus_space_map(sc->sc_iot, G42XXEB_PLDREG_BASE, G42XXEB_PLDREG_SIZE, 0,
	    &sc->sc_obioreg_ioh) != 0) {
		aprint_error("%s: can't map FPGA registers\n", device_xname(self));
		return;
	}
	// Chip select 3's timing, in the upper half of the register.
	const uint32_t msc1 = bus_space_read_4(sc->sc_iot, sc->sc_memctl_ioh, MEMCTL_MSC1);
	// Only the upper half changes: 0x12345678 becomes 0x68885678.
	bus_space_write_4(sc->sc_iot, sc->sc_memctl_ioh, MEMCTL_MSC1,
	    (msc1 & 0xFFFFu) | ((uint32_t)MSC1_CS3_TIMING << 16));

	// All sources start masked, and each handler slot holds obio_spurious with its own number, so
	// a slot is callable before any driver claims it.
	sc->sc_intr_mask = 0xFFFF;
	sc->sc_intr_pending = 0;
	write_mask(sc);
	for (int i = 0; i < G42XXEB_N_INTS; i++)
		sc->sc_handler[i] = {obio_spurious, (void *)(intptr_t)i, 0};

	obio_peripheral_reset(sc, 1, 0);

	sc->sc_ipl = G42XXEB_INTR_LEVEL;
	// With every source masked obio_intr finds nothing to take, so it can't schedule sc_si before
	// the next statement sets it.
	sc->sc_ih = pxa2x0_gpio_intr_establish(G42XXEB_INTR_PIN, GPIO_INTR_FALLING, sc->sc_ipl,
	    obio_intr, sc);
	sc->sc_si = softint_establish(SOFTINT_SERIAL, obio_softint, sc);

	// The board number is the high byte and the version the low one: 0x0312 prints board 3 version
	// 12.
	const uint16_t id = rd(sc, G42XXEB_BOARDID);
	aprint_normal(": board %d version %x\n", id >> 8, id & 0xFF);
	// Children come last, because their attach routines establish interrupts and need the handler
	// table and the soft interrupt ready.
	config_search_ia(obio_search, self, "obio", sc);
}

} // namespace

int
obio_print(void *aux, const char *)
{
	const struct obio_attach_args *oba = (const struct obio_attach_args *)aux;
	// A locator of -1 passed through u_int is all ones in 32 bits only, which differs from -1 if
	// bus_addr_t is wider; both mean no address.
	if (oba->oba_addr != (bus_addr_t)-1 && oba->oba_addr != (bus_addr_t)(u_int)-1)
		aprint_normal(" addr 0x%lx", (u_long)oba->oba_addr);
	if (oba->oba_intr > 0)
		aprint_normal(" intr %d", oba->oba_intr);
	return UNCONF;
}

int
obio_spurious(void *arg)
{
	printf("Spurious interrupt %d on On-board peripheral", (int)(intptr_t)arg);
	return 1;
}

int
obio_intr(void *arg)
{
	struct obio_softc *sc = (struct obio_softc *)arg;
	int taken = 0;

	uint16_t status = rd(sc, G42XXEB_INTSTS1) & ~(sc->sc_intr_mask | sc->sc_intr_pending);
	while (status != 0) {
		const int n = highest(status);
		// Writing a zero bit acknowledges that source alone: for 8 the value is 0xFEFF.
		wr(sc, G42XXEB_INTSTS1, (uint16_t)~(1u << n));
		// The pending bit and the mask register must change together, since drivers also rewrite
		// both masks with interrupts off.
		const u_int s = irqs_off();
		sc->sc_intr_pending |= (uint16_t)(1u << n);
		write_mask(sc);
		irqs_restore(s);
		// A bound on one run of the handler: the 1001st source taken panics instead of looping on.
		if (++taken > STAYED_TOO_LONG)
			panic("obio_intr: stayed too long");
		status = rd(sc, G42XXEB_INTSTS1) & ~(sc->sc_intr_mask | sc->sc_intr_pending);
	}
	if (taken != 0)
		softint_schedule(sc->sc_si);
	// A source still requesting makes a new edge on the pin.
	wr(sc, G42XXEB_INTMASK, 0xFFFF);
	write_mask(sc);
	return 1;
}

void
obio_softint(void *arg)
{
	struct obio_softc *sc = (struct obio_softc *)arg;
	const int spl_save = curcpu()->ci_cpl;

	u_int s = irqs_off();
	while (sc->sc_intr_pending != 0) {
		const int n = highest(sc->sc_intr_pending);
		// Cleared before the handler runs, so a request that obio_intr takes during the call sets
		// the bit anew and the loop serves it again.
		sc->sc_intr_pending &= (uint16_t)~(1u << n);
		irqs_restore(s);
		struct obio_handler *h = &sc->sc_handler[n];
		// The level is only ever raised for a handler; one at or below the current level runs at
		// the current level.
		if (spl_save < h->level)
			pxa2x0_splx(h->level);
		h->func(h->arg);
		pxa2x0_splx(spl_save);
		s = irqs_off();
	}
	// Closing all sources and reopening them gives a source that is still requesting a fresh edge
	// on the pin.
	wr(sc, G42XXEB_INTMASK, 0xFFFF);
	write_mask(sc);
	irqs_restore(s);
}

void *
obio_intr_establish(struct obio_softc *sc, int irq, int ipl, int type, int (*func)(void *),
    void *arg)
{
	if (irq < 0 || irq >= G42XXEB_N_INTS)
		panic("Bad irq no. for obio (%d)", irq);
	if (type < 0 || type > IST_EDGE_BOTH)
		panic("Bad interrupt type for obio (%d)", type);

	const u_int s = irqs_off();
	sc->sc_handler[irq] = {func, arg, ipl};
	// Each register holds five sources of three bits. Source 8 with a falling edge (code 4) goes
	// to INTTYPE2 at shift 9, as 0x0800.
	const bus_size_t reg = irq < 5 ? G42XXEB_INTTYPE1 : G42XXEB_INTTYPE2;
	const int shift = (irq % 5) * 3;
	uint16_t t = rd(sc, reg);
	t = (uint16_t)((t & ~(7u << shift)) | ((u_int)ist_code[type] << shift));
	wr(sc, reg, t);
	// Opened only after the handler and the trigger type are in place.
	sc->sc_intr_mask &= (uint16_t)~(1u << irq);
	write_mask(sc);
	irqs_restore(s);
	// The cookie is the address of the table slot, from which cookie_irq gets the number back.
	return &sc->sc_handler[irq];
}

void
obio_intr_disestablish(struct obio_softc *sc, int irq, int (*func)(void *))
{
	if (irq < 0 || irq >= G42XXEB_N_INTS)
		panic("Bad irq no. for obio (%d)", irq);
	const u_int s = irqs_off();
	// Only the function is compared, not its argument; a mismatch leaves the present handler
	// installed.
	if (sc->sc_handler[irq].func != func) {
		irqs_restore(s);
		printf("%s: bad intr_disestablish\n", device_xname(sc->sc_dev));
		return;
	}
	sc->sc_intr_mask |= (uint16_t)(1u << irq);
	sc->sc_handler[irq] = {obio_spurious, (void *)(intptr_t)irq, 0};
	// Drops a request taken but not served, so the soft interrupt does not call obio_spurious for
	// it.
	sc->sc_intr_pending &= (uint16_t)~(1u << irq);
	write_mask(sc);
	irqs_restore(s);
}

namespace {

int
cookie_irq(struct obio_softc *sc, struct obio_handler *ih, const char *msg)
{
	if (ih == nullptr || ih < &sc->sc_handler[0] || ih >= &sc->sc_handler[G42XXEB_N_INTS] ||
	    ih->func == nullptr)
		panic("%s", msg);
	// The slot's distance from the start of the table is the source number.
	return (int)(ih - &sc->sc_handler[0]);
}

} // namespace

void
obio_intr_mask(struct obio_softc *sc, struct obio_handler *ih)
{
	const int irq = cookie_irq(sc, ih, "Bad arg for obio_intr_mask");
	const u_int s = irqs_off();
	// A source already pending is still served once, because obio_softint looks at the pending
	// bits and not at this mask.
	sc->sc_intr_mask |= (uint16_t)(1u << irq);
	write_mask(sc);
	irqs_restore(s);
}

void
obio_intr_unmask(struct obio_softc *sc, struct obio_handler *ih)
{
	const int irq = cookie_irq(sc, ih, "Bad arg for obio_intr_unmask");
	const u_int s = irqs_off();
	sc->sc_intr_mask &= (uint16_t)~(1u << irq);
	write_mask(sc);
	irqs_restore(s);
}

void
obio_peripheral_reset(struct obio_softc *sc, int no, int onoff)
{
	uint16_t r = rd(sc, G42XXEB_RST);
	const uint16_t bit = (uint16_t)(1u << (no + 1));
	r = onoff ? (uint16_t)(r & ~bit) : (uint16_t)(r | bit);
	wr(sc, G42XXEB_RST, r);
}

struct cfattach obio_ca = {
	"obio", {nullptr, nullptr}, sizeof(struct obio_softc), DEV_PRIV_SEPARATE, obio_match,
	obio_attach, nullptr, nullptr, nullptr, nullptr,
};
