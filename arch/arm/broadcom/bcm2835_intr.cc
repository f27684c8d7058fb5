// The BCM2835's interrupt controller as a pic: 64 GPU sources in two
// pending registers and 8 ARM ones in the basic pending register, which
// also copies a few GPU sources and says whether either bank has more.
// Distinct enable and disable registers: no read-modify-write, no lock.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/arm32/irq_frame.h"
#include "arch/arm/pic/picvar.h"
#include "arch/arm/broadcom/bcm2835reg.h"
#include "arch/arm/broadcom/bcm2835var.h"

namespace {

// Registers the controller with the generic pic code and routes IRQ exceptions to it. An exception
// enters at irq_entry, which builds a trapframe for bcm2835_irq_handler; the pic dispatcher is
// then called, and find_pending_irqs leads it back here, where pending bits become marked sources.
// Sources are masked and unmasked in groups of 32. Register access goes through bcmicu_sc, so
// attach sets that pointer before it makes any hook reachable.
struct bcm2835icu_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	struct pic_softc *sc_pic;
};

struct bcm2835icu_softc *bcmicu_sc;

// Indexed by source number, so position matters: 0 to 31 are the first GPU bank, 32 to 63 the
// second and 64 to 71 the ARM's own. "uart", for example, is entry 57, which is bit 25 of the
// second bank.
const char *const bcm2835_sources[BCM2835_NIRQ] = {
	"(unused  0)", "(unused  1)", "(unused  2)", "timer3",
	"(unused  4)", "(unused  5)", "(unused  6)", "jpeg",
	"(unused  8)", "usb", "(unused 10)", "(unused 11)",
	"(unused 12)", "(unused 13)", "(unused 14)", "(unused 15)",
	"(unused 16)", "(unused 17)", "dma2", "dma3",
	"(unused 20)", "(unused 21)", "(unused 22)", "(unused 23)",
	"(unused 24)", "(unused 25)", "(unused 26)", "(unused 27)",
	"(unused 28)", "aux", "(unused 30)", "(unused 31)",
	"(unused 32)", "(unused 33)", "(unused 34)", "(unused 35)",
	"(unused 36)", "(unused 37)", "(unused 38)", "(unused 39)",
	"(unused 40)", "(unused 41)", "(unused 42)", "i2c spl slv",
	"(unused 44)", "pwa0", "pwa1", "(unused 47)",
	"smi", "gpio[0]", "gpio[1]", "gpio[2]",
	"gpio[3]", "i2c", "spi", "pcm",
	"sdio", "uart", "(unused 58)", "(unused 59)",
	"(unused 60)", "(unused 61)", "emmc", "(unused 63)",
	"Timer", "Mailbox", "Doorbell0", "Doorbell1",
	"GPU0 Halted", "GPU1 Halted", "Illegal #1", "Illegal #0",
};

inline uint32_t
icu_read(bus_size_t o)
{
	return bus_space_read_4(bcmicu_sc->sc_iot, bcmicu_sc->sc_ioh, o);
}

inline void
icu_barrier(int flags)
{
	bus_space_barrier(bcmicu_sc->sc_iot, bcmicu_sc->sc_ioh, 0, BCM2835_ARMICU_SIZE, flags);
}

void
bcm2835_pic_unblock_irqs(struct pic_softc *, size_t irqbase, uint32_t mask)
{
	// The shift turns the first source of a group into the byte offset of its 32-bit register: 0,
	// 32 and 64 give 0, 4 and 8. Zero bits in mask change nothing, so the other sources of the
	// group keep their state.
	bus_space_write_4(bcmicu_sc->sc_iot, bcmicu_sc->sc_ioh,
	    BCM2835_INTC_ENABLEBASE + (irqbase >> 3), mask);
	icu_barrier(BUS_SPACE_BARRIER_READ | BUS_SPACE_BARRIER_WRITE);
}

void
bcm2835_pic_block_irqs(struct pic_softc *, size_t irqbase, uint32_t mask)
{
	bus_space_write_4(bcmicu_sc->sc_iot, bcmicu_sc->sc_ioh,
	    BCM2835_INTC_DISABLEBASE + (irqbase >> 3), mask);
	icu_barrier(BUS_SPACE_BARRIER_READ | BUS_SPACE_BARRIER_WRITE);
}

// Returns the combined results of pic_mark_pending_sources, or 0 when nothing is pending.
int
bcm2835_pic_find_pending_irqs(struct pic_softc *pic)
{
	uint32_t ipl = 0;

	icu_barrier(BUS_SPACE_BARRIER_READ);
	const uint32_t bpending = icu_read(BCM2835_INTC_IRQBPENDING);
	if (bpending == 0)
		return 0;
	// The ARM's own sources first, then the banks the copies or the
	// summary bits point at.
	if (bpending & 0xff)
		ipl |= pic_mark_pending_sources(pic, BCM2835_INT_BASICBASE, bpending & 0xff);
	// Bits 10 to 14 copy sources of the first bank and bit 8 is its summary. A copied source need
	// not show in the summary, so both are tested; the bank is then read whole, and the copies
	// need no decoding of their own.
	if (bpending & (0x1f << 10 | 1 << 8)) {
		const uint32_t p1 = icu_read(BCM2835_INTC_IRQ1PENDING);
		if (p1 != 0)
			ipl |= pic_mark_pending_sources(pic, 0, p1);
	}
	// The same for the second bank, with copies in bits 15 to 20 and the summary in bit 9. If only
	// source 57 is pending, p2 is 1 << 25 and the base of 32 makes it 57 again.
	if (bpending & (0x3f << 15 | 1 << 9)) {
		const uint32_t p2 = icu_read(BCM2835_INTC_IRQ2PENDING);
		if (p2 != 0)
			ipl |= pic_mark_pending_sources(pic, 32, p2);
	}
	return (int)ipl;
}

void
bcm2835_pic_establish_irq(struct pic_softc *, struct intrsource *is)
{
	KASSERT(is->is_irq < BCM2835_NIRQ);
	// Nothing here acknowledges a source, which suits level interrupts: one stays pending until
	// its device is served.
	KASSERT(is->is_type == IST_LEVEL);
}

void
bcm2835_pic_source_name(struct pic_softc *, int irq, char *buf, size_t len)
{
	// There is no range check here, so irq must be below BCM2835_NIRQ.
	strlcpy(buf, bcm2835_sources[irq], len);
}

const struct pic_ops bcm2835_picops = {
	bcm2835_pic_unblock_irqs,
	bcm2835_pic_block_irqs,
	bcm2835_pic_find_pending_irqs,
	bcm2835_pic_establish_irq,
	bcm2835_pic_source_name,
};

struct pic_softc bcm2835_pic = {
	&bcm2835_picops, nullptr, {}, {}, 0, BCM2835_NIRQ, 0, 0, "bcm2835 pic",
};

int
bcm2835_find_pending(void)
{
	return bcm2835_pic_find_pending_irqs(&bcm2835_pic);
}

void
irq_entry(void *uregs)
{
	struct trapframe tf;

	arm32_irq_frame(uregs, &tf);
	bcm2835_irq_handler(&tf);
}

int
bcm2835_icu_match(device_t, cfdata_t, void *aux)
{
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;
	return strcmp(aaa->aaa_name, "icu") == 0;
}

void
bcm2835_icu_attach(device_t, device_t self, void *aux)
{
	struct bcm2835icu_softc *sc = (struct bcm2835icu_softc *)device_private(self);
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_iot = aaa->aaa_iot;
	sc->sc_pic = &bcm2835_pic;
	if (bus_space_map(sc->sc_iot, aaa->aaa_addr, aaa->aaa_size, 0, &sc->sc_ioh) != 0) {
		aprint_error_dev(self, "unable to map device\n");
		return;
	}
	// The order matters from here: the hooks use bcmicu_sc, so it is set before pic_add, and the
	// exception entry goes in last, once the dispatcher can find pending sources.
	bcmicu_sc = sc;
	pic_add(sc->sc_pic, 0);
	find_pending_irqs = bcm2835_find_pending;
	hw_set_entry(HW_EXC_IRQ, irq_entry);
	aprint_normal("\n");
}

} // namespace

// Every IRQ exception: the framework asks the controller what is pending
// (bcm2835_find_pending) and runs what is above the current level.
void
bcm2835_irq_handler(struct trapframe *frame)
{
	// Counts exceptions, not sources; one exception may find several sources pending.
	curcpu()->ci_data.cpu_nintr++;
	pic_irq_dispatch(frame);
}

struct cfattach bcmicu_ca = {
	"bcmicu", {nullptr, nullptr}, sizeof(struct bcm2835icu_softc), DEV_PRIV_SEPARATE,
	bcm2835_icu_match, bcm2835_icu_attach, nullptr, nullptr, nullptr, nullptr,
};
