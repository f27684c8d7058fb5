// The OMAP2's interrupt controller as a pic: 96 level sources in three
// groups of 32, each with its mask set and clear registers and its
// pending register; the controller presents the next interrupt once
// told (the control register's new-agreement bit).

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/arm32/irq_frame.h"
#include "arch/arm/pic/picvar.h"
#include "arch/arm/omap/omap2reg.h"
#include "arch/arm/omap/omap2var.h"

namespace {

void omap2icu_unblock_irqs(struct pic_softc *, size_t, uint32_t);
void omap2icu_block_irqs(struct pic_softc *, size_t, uint32_t);
void omap2icu_establish_irq(struct pic_softc *, struct intrsource *);

const struct pic_ops omap2icu_picops = {
	omap2icu_unblock_irqs,
	omap2icu_block_irqs,
	nullptr,
	omap2icu_establish_irq,
	nullptr,
};

} // namespace

struct omap2icu_softc omap2icu_softc = {
	nullptr, nullptr, 0,
	{&omap2icu_picops, nullptr, {}, {}, 0, OMAP2_ICU_NSOURCES, 0, 0, "omap2icu"},
	{0, 0, 0},
};

namespace {

inline void
icu_write(struct omap2icu_softc *sc, bus_size_t o, uint32_t v)
{
	bus_space_write_4(sc->sc_memt, sc->sc_memh, o, v);
}

inline uint32_t
icu_read(struct omap2icu_softc *sc, bus_size_t o)
{
	return bus_space_read_4(sc->sc_memt, sc->sc_memh, o);
}

inline bus_size_t
group_reg(bus_size_t reg, size_t group)
{
	return reg + OMAP2_ICU_GROUP_STRIDE * group;
}

void
omap2icu_unblock_irqs(struct pic_softc *, size_t irqbase, uint32_t irq_mask)
{
	struct omap2icu_softc *const sc = &omap2icu_softc;
	const size_t group = irqbase / 32;
	KASSERT(group < 3);
	KASSERT((irq_mask & sc->sc_enabled_irqs[group]) == 0);

	sc->sc_enabled_irqs[group] |= irq_mask;
	icu_write(sc, group_reg(OMAP2_ICU_MIR_CLEAR, group), irq_mask);
	// A source held while it was masked is presented now.
	icu_write(sc, OMAP2_ICU_CONTROL, OMAP2_ICU_CONTROL_NEWIRQAGR);
}

void
omap2icu_block_irqs(struct pic_softc *, size_t irqbase, uint32_t irq_mask)
{
	struct omap2icu_softc *const sc = &omap2icu_softc;
	const size_t group = irqbase / 32;
	KASSERT(group < 3);

	icu_write(sc, group_reg(OMAP2_ICU_MIR_SET, group), irq_mask);
	sc->sc_enabled_irqs[group] &= ~irq_mask;
}

// Every source is a level one; nothing to program.
void
omap2icu_establish_irq(struct pic_softc *, struct intrsource *is)
{
	KASSERT(is->is_irq < OMAP2_ICU_NSOURCES);
	KASSERT(is->is_type == IST_LEVEL);
}

void
irq_entry(void *uregs)
{
	struct trapframe tf;

	arm32_irq_frame(uregs, &tf);
	omap_irq_handler(&tf);
}

int
omap2icu_match(device_t, cfdata_t, void *aux)
{
	const struct obio_attach_args *oa = (const struct obio_attach_args *)aux;
	return oa->obio_addr == OMAP2_ICU_BASE;
}

void
omap2icu_attach(device_t, device_t self, void *aux)
{
	struct omap2icu_softc *const sc = &omap2icu_softc;
	const struct obio_attach_args *oa = (const struct obio_attach_args *)aux;

	aprint_normal("\n");
	sc->sc_memt = oa->obio_iot;
	const int error = bus_space_map(sc->sc_memt, oa->obio_addr, OMAP2_ICU_SIZE, 0,
	    &sc->sc_memh);
	if (error != 0)
		panic("failed to map interrupt registers: %d", error);
	for (size_t g = 0; g < 3; g++)
		icu_write(sc, group_reg(OMAP2_ICU_MIR_SET, g), 0xffffffff);
	sc->sc_dev = self;
	self->dv_private = sc;
	pic_add(&sc->sc_pic, 0);
	find_pending_irqs = omap2icu_find_pending_irqs;
	hw_set_entry(HW_EXC_IRQ, irq_entry);
}

} // namespace

// Marks what the controller holds pending and lets it present the next;
// the root find-pending routine, so an interrupt taken in user mode is
// served as one taken in the kernel.
int
omap2icu_find_pending_irqs(void)
{
	struct omap2icu_softc *const sc = &omap2icu_softc;
	uint32_t ipl_mask = 0;

	curcpu()->ci_data.cpu_nintr++;
	for (size_t group = 0; group < 3; group++) {
		if (sc->sc_enabled_irqs[group] == 0)
			continue;
		const uint32_t pending = icu_read(sc, group_reg(OMAP2_ICU_PENDING_IRQ, group));
		KASSERT((sc->sc_enabled_irqs[group] & pending) == pending);
		if (pending != 0)
			ipl_mask |= pic_mark_pending_sources(&sc->sc_pic, 32 * group, pending);
	}
	icu_write(sc, OMAP2_ICU_CONTROL, OMAP2_ICU_CONTROL_NEWIRQAGR);
	return (int)ipl_mask;
}

void
omap_irq_handler(struct trapframe *frame)
{
	const int oldipl = curcpu()->ci_cpl;
	const uint32_t oldipl_mask = 1u << oldipl;
	const uint32_t ipl_mask = (uint32_t)omap2icu_find_pending_irqs();
	// A level above the current one is pending: run it now.
	if ((ipl_mask & ~oldipl_mask) > oldipl_mask)
		pic_do_pending_ints(HW_PSR_I, oldipl, frame);
}

struct cfattach omap2icu_ca = {
	"omap2icu", {nullptr, nullptr}, 0, DEV_PRIV_SEPARATE, omap2icu_match, omap2icu_attach,
	nullptr, nullptr, nullptr, nullptr,
};
