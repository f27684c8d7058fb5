// The Gemini's interrupt controller as a pic: 32 sources, each edge or
// level and of either polarity; an edge stays latched until cleared. The
// status register shows the enabled sources now pending.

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
#include "arch/arm/gemini/geminireg.h"
#include "arch/arm/gemini/geminivar.h"

namespace {

// Drives the interrupt controller for the pic framework and dispatches IRQs from it. All state
// sits in one static softc: the enabled mask mirrors the enable register, and the edge and level
// masks record how sources were established. Establishing a source leaves it disabled; the unblock
// and block operations then turn it on and off. On an IRQ, irq_entry builds a trapframe and
// gemini_irq_handler marks the pending sources, running them at once only if one outranks the
// current level.
void geminiicu_unblock_irqs(struct pic_softc *, size_t, uint32_t);
void geminiicu_block_irqs(struct pic_softc *, size_t, uint32_t);
void geminiicu_establish_irq(struct pic_softc *, struct intrsource *);
void geminiicu_source_name(struct pic_softc *, int, char *, size_t);

const struct pic_ops geminiicu_picops = {
	geminiicu_unblock_irqs,
	geminiicu_block_irqs,
	nullptr,
	geminiicu_establish_irq,
	geminiicu_source_name,
};

// Indexed by source number, so the order matters; geminiicu_source_name looks names up here.
const char *const sources[GEMINI_ICU_NSOURCES] = {
	"ipi(0)", "gmac0(1)", "gmac1(2)", "wdt(3)",
	"ide0(4)", "ide1(5)", "raid(6)", "crypto(7)",
	"pci(8)", "dma(9)", "usb0(10)", "usb1(11)",
	"flash(12)", "tve(13)", "timer0(14)", "timer1(15)",
	"timer2(16)", "rtc(17)", "uart(18)", "lcd(19)",
	"lpc(20)", "ssp(21)", "gpio0(22)", "gpio1(23)",
	"gpio2(24)", "cir(25)", "power(26)", "irq 27",
	"irq 28", "irq 29", "usbc0(30)", "usbc1(31)",
};

} // namespace

// The IRQ path reaches this object by name. Its bus tag and handle are set in geminiicu_attach, so
// no register can be accessed before that.
struct geminiicu_softc geminiicu_softc = {
	nullptr, nullptr, 0,
	{&geminiicu_picops, nullptr, {}, {}, 0, GEMINI_ICU_NSOURCES, 0, 0, "geminiicu"},
	0, 0, 0, 0, 0, 0, 0,
};

namespace {

inline void
icu_write(struct geminiicu_softc *sc, bus_size_t o, uint32_t v)
{
	bus_space_write_4(sc->sc_memt, sc->sc_memh, o, v);
}

inline uint32_t
icu_read(struct geminiicu_softc *sc, bus_size_t o)
{
	return bus_space_read_4(sc->sc_memt, sc->sc_memh, o);
}

struct geminiicu_softc *
pic_to_sc(struct pic_softc *pic)
{
	// Valid only for a pic embedded as sc_pic in a geminiicu_softc: it steps back from the member
	// to the start of the structure.
	return (struct geminiicu_softc *)((char *)pic - offsetof(struct geminiicu_softc, sc_pic));
}

void
geminiicu_unblock_irqs(struct pic_softc *pic, size_t irqbase, uint32_t irq_mask)
{
	struct geminiicu_softc *const sc = pic_to_sc(pic);
	// All 32 sources fit one mask word, so the base is 0. Callers must not unblock a source that
	// is already enabled.
	KASSERT(irqbase == 0 && (irq_mask & sc->sc_enabled_mask) == 0);

	sc->sc_enabled_mask |= irq_mask;
	icu_write(sc, GEMINI_ICU_ENABLE, sc->sc_enabled_mask);
	// A level source's latch may hold what came while it was blocked.
	irq_mask &= sc->sc_level_mask;
	if (irq_mask != 0)
		icu_write(sc, GEMINI_ICU_CLEAR, irq_mask);
}

void
geminiicu_block_irqs(struct pic_softc *pic, size_t irqbase, uint32_t irq_mask)
{
	struct geminiicu_softc *const sc = pic_to_sc(pic);
	KASSERT(irqbase == 0);

	sc->sc_enabled_mask &= ~irq_mask;
	icu_write(sc, GEMINI_ICU_ENABLE, sc->sc_enabled_mask);
	// An edge is taken: its latch is cleared so it can come again.
	irq_mask &= sc->sc_edge_mask;
	if (irq_mask != 0)
		icu_write(sc, GEMINI_ICU_CLEAR, irq_mask);
}

void
geminiicu_establish_irq(struct pic_softc *pic, struct intrsource *is)
{
	struct geminiicu_softc *const sc = pic_to_sc(pic);
	KASSERT(is->is_irq < GEMINI_ICU_NSOURCES);
	const uint32_t irq_mask = 1u << is->is_irq;

	// The source is turned off and its latch cleared before its trigger changes, so nothing
	// latched under the old setting is delivered. It stays off until geminiicu_unblock_irqs
	// enables it.
	sc->sc_enabled_mask &= ~irq_mask;
	icu_write(sc, GEMINI_ICU_ENABLE, sc->sc_enabled_mask);
	icu_write(sc, GEMINI_ICU_CLEAR, irq_mask);

	// A source sits in at most one of these four masks, so establishing it again with another type
	// must first drop the old bit.
	sc->sc_edge_rising_mask &= ~irq_mask;
	sc->sc_edge_falling_mask &= ~irq_mask;
	sc->sc_level_lo &= ~irq_mask;
	sc->sc_level_hi &= ~irq_mask;
	switch (is->is_type) {
	case IST_EDGE:
	case IST_EDGE_FALLING:
		sc->sc_edge_falling_mask |= irq_mask;
		break;
	case IST_LEVEL_LOW:
		sc->sc_level_lo |= irq_mask;
		break;
	case IST_LEVEL_HIGH:
		sc->sc_level_hi |= irq_mask;
		break;
	case IST_EDGE_RISING:
		sc->sc_edge_rising_mask |= irq_mask;
		break;
	default:
		// Left level-triggered, active high.
		break;
	}
	sc->sc_edge_mask = sc->sc_edge_rising_mask | sc->sc_edge_falling_mask;
	sc->sc_level_mask = sc->sc_level_hi | sc->sc_level_lo;
	// MODE takes a 1 for edge, LEVEL a 1 for falling or low. Source 10 has mask 0x400: falling
	// edge sets it in both registers, active low only in LEVEL, active high in neither.
	icu_write(sc, GEMINI_ICU_MODE, sc->sc_edge_rising_mask | sc->sc_edge_falling_mask);
	icu_write(sc, GEMINI_ICU_LEVEL, sc->sc_edge_falling_mask | sc->sc_level_lo);
}

void
geminiicu_source_name(struct pic_softc *, int irq, char *buf, size_t len)
{
	KASSERT((unsigned)irq < GEMINI_ICU_NSOURCES);
	strlcpy(buf, sources[irq], len);
}

void
irq_entry(void *uregs)
{
	struct trapframe tf;

	arm32_irq_frame(uregs, &tf);
	gemini_irq_handler(&tf);
}

int
geminiicu_match(device_t, cfdata_t, void *aux)
{
	const struct obio_attach_args *oa = (const struct obio_attach_args *)aux;
	return oa->obio_addr == GEMINI_IC0_BASE || oa->obio_addr == GEMINI_IC1_BASE;
}

void
geminiicu_attach(device_t, device_t self, void *aux)
{
	struct geminiicu_softc *const sc = &geminiicu_softc;
	const struct obio_attach_args *oa = (const struct obio_attach_args *)aux;

	aprint_normal("\n");
	sc->sc_memt = oa->obio_iot;
	const int error = bus_space_map(sc->sc_memt, oa->obio_addr, GEMINI_ICU_SIZE, 0,
	    &sc->sc_memh);
	if (error != 0)
		panic("failed to map interrupt registers: %d", error);

	// Everything off, cleared, level-triggered and active low until a
	// handler says otherwise.
	icu_write(sc, GEMINI_ICU_ENABLE, 0);
	icu_write(sc, GEMINI_ICU_CLEAR, 0xffffffff);
	icu_write(sc, GEMINI_ICU_MODE, 0);
	icu_write(sc, GEMINI_ICU_LEVEL, 0xffffffff);

	sc->sc_dev = self;
	// The cfattach record asks for no private storage, so the static softc is installed by hand.
	self->dv_private = sc;
	pic_add(&sc->sc_pic, 0);
	// The vector goes in last, because the handler behind it needs the mapped registers and the
	// registered pic.
	hw_set_entry(HW_EXC_IRQ, irq_entry);
	// An IRQ taken in user mode comes through the framework's dispatch.
	find_pending_irqs = gemini_find_pending_irqs;
}

} // namespace

int
gemini_find_pending_irqs(void)
{
	struct geminiicu_softc *const sc = &geminiicu_softc;
	const uint32_t pending = icu_read(sc, GEMINI_ICU_STATUS);
	KASSERT((sc->sc_enabled_mask & pending) == pending);
	if (pending == 0)
		return 0;
	// The result is a mask with one bit per priority level, not a count or a source number.
	return (int)pic_mark_pending_sources(&sc->sc_pic, 0, pending);
}

void
gemini_irq_handler(struct trapframe *frame)
{
	struct geminiicu_softc *const sc = &geminiicu_softc;
	struct cpu_info *const ci = curcpu();
	const int oldipl = ci->ci_cpl;
	// At level 2 this is 0x4. A pending mask of 0x6 loses its own-level bit, and the 0x2 left is
	// not above 0x4, so it waits; 0x10 is above and runs now.
	const uint32_t oldipl_mask = 1u << oldipl;

	ci->ci_data.cpu_nintr++;
	KASSERT(sc->sc_enabled_mask != 0);
	const uint32_t ipl_mask = (uint32_t)gemini_find_pending_irqs();
	if (ipl_mask == 0)
		return;
	// A level above the current one is pending: run it now.
	if ((ipl_mask & ~oldipl_mask) > oldipl_mask)
		pic_do_pending_ints(HW_PSR_I, oldipl, frame);
}

struct cfattach geminiicu_ca = {
	"geminiicu", {nullptr, nullptr}, 0, DEV_PRIV_SEPARATE, geminiicu_match, geminiicu_attach, nullptr,
	nullptr, nullptr, nullptr,
};
