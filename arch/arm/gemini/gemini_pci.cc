// The Gemini's PCI host bridge: configuration cycles through an address
// and a data register (the address last written is kept, so a run of
// accesses to one register writes it once), the bus configuration over
// the bridge's windows, and every PCI interrupt on one controller source
// with a queue of the handlers behind it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/extent.h"
#include "sys/hw.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/gemini/geminireg.h"
#include "arch/arm/gemini/geminivar.h"

namespace {

void
gemini_pci_attach_hook(device_t, device_t, struct pcibus_attach_record *)
{
}

int
gemini_pci_bus_maxdevs(void *, int)
{
	return 32;
}

int
gemini_pci_intr_map(const struct pci_attach_record *, pci_intr_handle *ihp)
{
	*ihp = GEMINI_IRQ_PCI;
	return 0;
}

const char *
gemini_pci_intr_string(void *, pci_intr_handle)
{
	return "pci";
}

const struct evcnt *
gemini_pci_intr_evcnt(void *, pci_intr_handle)
{
	return nullptr;
}

// The address register for (tag, reg), written unless it holds it already.
void
conf_address(struct obio_softc *sc, pci_tag tag, int reg)
{
	const uint32_t addr = PCI_CFG_CMD_ENABLE | ((uint32_t)tag & 0x00ffff00u) |
	    ((uint32_t)reg & 0xfc);
	if (addr != sc->sc_pci_addr) {
		bus_space_write_4(sc->sc_iot, sc->sc_pci_ioh, GEMINI_PCI_CFG_CMD, addr);
		sc->sc_pci_addr = addr;
	}
}

// A guarded read of the data register: a cycle nothing answers is a bus
// fault, which the register access reports where a bus-space read would
// stop the system.
int
conf_data_read(vaddr_t va, uint32_t *val)
{
	paddr_t pa;
	if (!pmap_extract(pmap_kernel(), va, &pa))
		return EFAULT;
	return hw_reg_read((uint32_t)pa, 4, val) == 0 ? 0 : EFAULT;
}

// The bridge's own configuration registers (bus 0, device 0, function 0).
void
bridge_set(struct obio_softc *sc, int reg, uint32_t set, uint32_t clear)
{
	const pci_tag tag = gemini_pci_make_tag(sc, 0, 0, 0);
	const pcireg_t r = gemini_pci_conf_read(sc, tag, reg);
	gemini_pci_conf_write(sc, tag, reg, (r & ~clear) | set);
}

} // namespace

pci_tag
gemini_pci_make_tag(void *, int b, int d, int f)
{
	return (pci_tag)((b << 16) | (d << 11) | (f << 8));
}

void
gemini_pci_decompose_tag(void *, pci_tag tag, int *bp, int *dp, int *fp)
{
	if (bp != nullptr)
		*bp = (int)((tag >> 16) & 0xff);
	if (dp != nullptr)
		*dp = (int)((tag >> 11) & 0x1f);
	if (fp != nullptr)
		*fp = (int)((tag >> 8) & 0x7);
}

pcireg_t
gemini_pci_conf_read(void *v, pci_tag tag, int reg)
{
	struct obio_softc *const sc = (struct obio_softc *)v;
	uint32_t data = 0xffffffff;

	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	conf_address(sc, tag, reg);
	if (conf_data_read(sc->sc_pci_ioh + GEMINI_PCI_CFG_DATA, &data) != 0) {
		int b, d, f;
		gemini_pci_decompose_tag(sc, tag, &b, &d, &f);
		printf("conf_read: %d/%d/%d bad address\n", b, d, f);
		data = 0xffffffff;
	}
	hw_cpsr_set_if(HW_PSR_I, s);
	return data;
}

void
gemini_pci_conf_write(void *v, pci_tag tag, int reg, pcireg_t val)
{
	struct obio_softc *const sc = (struct obio_softc *)v;

	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	conf_address(sc, tag, reg);
	bus_space_write_4(sc->sc_iot, sc->sc_pci_ioh, GEMINI_PCI_CFG_DATA, val);
	hw_cpsr_set_if(HW_PSR_I, s);
}

int
gemini_pci_conf_hook(void *, int, int, int, pcireg_t)
{
	return 0x1ff;
}

int
gemini_pci_intr_handler(void *v)
{
	struct obio_softc *const sc = (struct obio_softc *)v;

	// Every handler runs: the line is shared and any of them may have
	// work, whatever an earlier one answered.
	for (struct gemini_pci_intrq_entry *e = sc->sc_pci_intrq.iq_first; e != nullptr;
	     e = e->iq_next)
		(void)e->iq_func(e->iq_arg);
	const pci_tag tag = gemini_pci_make_tag(sc, 0, 0, 0);
	gemini_pci_conf_write(sc, tag, GEMINI_PCI_CTRL2,
	    gemini_pci_conf_read(sc, tag, GEMINI_PCI_CTRL2));
	return 1;
}

void *
gemini_pci_intr_establish(void *v, pci_intr_handle ih, int ipl, int (*func)(void *),
    void *arg)
{
	struct obio_softc *const sc = (struct obio_softc *)v;
	struct gemini_pci_intrq *const q = &sc->sc_pci_intrq;

	bridge_set(sc, GEMINI_PCI_CTRL2, PCI_CTRL2_INTMASK, 0);
	const bool was_empty = q->iq_first == nullptr;
	if (was_empty) {
		q->iq_ih = intr_establish(ih, ipl, IST_LEVEL_HIGH, gemini_pci_intr_handler, sc);
		if (q->iq_ih == nullptr)
			return nullptr;
	}
	struct gemini_pci_intrq_entry *const e =
	    (struct gemini_pci_intrq_entry *)kmem_zalloc(sizeof(*e), KM_NOSLEEP);
	if (e == nullptr) {
		printf("gemini_pci_intrq_insert: malloc failed\n");
		if (was_empty) {
			intr_disestablish(q->iq_ih);
			q->iq_ih = nullptr;
		}
		return nullptr;
	}
	e->iq_func = func;
	e->iq_arg = arg;
	*q->iq_last = e;
	q->iq_last = &e->iq_next;
	return e;
}

void
gemini_pci_intr_disestablish(void *v, void *cookie)
{
	struct obio_softc *const sc = (struct obio_softc *)v;
	struct gemini_pci_intrq *const q = &sc->sc_pci_intrq;

	struct gemini_pci_intrq_entry **pp = &q->iq_first;
	while (*pp != nullptr && *pp != cookie)
		pp = &(*pp)->iq_next;
	if (*pp == nullptr)
		return;
	struct gemini_pci_intrq_entry *const e = *pp;
	*pp = e->iq_next;
	if (q->iq_last == &e->iq_next)
		q->iq_last = pp;
	kmem_free(e, sizeof(*e));
	if (q->iq_first == nullptr) {
		bridge_set(sc, GEMINI_PCI_CTRL2, 0, PCI_CTRL2_INTMASK);
		intr_disestablish(q->iq_ih);
		q->iq_ih = nullptr;
	}
}

void
gemini_pci_init(pci_chipset_tag_t pc, void *cookie)
{
	struct obio_softc *const sc = (struct obio_softc *)cookie;

	pc->conf_cookie = sc;
	pc->attach_hook = gemini_pci_attach_hook;
	pc->bus_maxdevs = gemini_pci_bus_maxdevs;
	pc->make_tag = gemini_pci_make_tag;
	pc->decompose_tag = gemini_pci_decompose_tag;
	pc->conf_read = gemini_pci_conf_read;
	pc->conf_write = gemini_pci_conf_write;
	pc->intr_cookie = sc;
	pc->intr_map = gemini_pci_intr_map;
	pc->intr_string = gemini_pci_intr_string;
	pc->intr_evcnt = gemini_pci_intr_evcnt;
	pc->intr_establish = gemini_pci_intr_establish;
	pc->intr_disestablish = gemini_pci_intr_disestablish;

	sc->sc_pci_intrq.iq_first = nullptr;
	sc->sc_pci_intrq.iq_last = &sc->sc_pci_intrq.iq_first;
	sc->sc_pci_intrq.iq_ih = nullptr;

	// The address register's content is unknown until written once: the
	// cache starts from a read of the bridge's own register 0x28, which
	// leaves that address there.
	sc->sc_pci_addr = 0;
	(void)gemini_pci_conf_read(sc, gemini_pci_make_tag(sc, 0, 0, 0), GEMINI_PCI_CFG_CMD);

	aprint_normal("%s: configuring Secondary PCI bus\n", device_xname(sc->sc_dev));
	struct extent *ioext = extent_create("pciio", GEMINI_PCIIO_BASE, GEMINI_PCIIO_END,
	    nullptr, 0, EX_NOWAIT);
	struct extent *memext = extent_create("pcimem", GEMINI_PCIMEM_BASE, GEMINI_PCIMEM_END,
	    nullptr, 0, EX_NOWAIT);
	pci_configure_bus(pc, ioext, memext, nullptr, 0, arm_dcache_align);
	gemini_pci_conf_write(sc, gemini_pci_make_tag(sc, 0, 0, 0), GEMINI_PCI_MEM1_BASE_SIZE,
	    0x00070000);
	extent_destroy(ioext);
	extent_destroy(memext);
}

void
pci_conf_interrupt(pci_chipset_tag_t, int, int, int, int, int *)
{
}
