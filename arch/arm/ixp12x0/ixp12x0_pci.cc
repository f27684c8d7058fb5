// The IXP12x0's PCI host: configuration cycles through the type-0 window
// (bus 0, one address bit per device, no function) and the type-1 window
// (other buses), the chipset record and the bus configuration.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/extent.h"
#include "sys/hw.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/ixp12x0/ixp12x0reg.h"
#include "arch/arm/ixp12x0/ixp12x0var.h"

namespace {

void
ixp12x0_pci_attach_hook(device_t, device_t, struct pcibus_attach_record *)
{
}

int
ixp12x0_pci_bus_maxdevs(void *, int)
{
	return 4;
}

// Where register reg of tag lies in the windows.
vaddr_t
conf_address(struct ixp12x0_softc *sc, pci_tag tag, int reg)
{
	int b, d, f;
	ixp12x0_pci_decompose_tag(sc, tag, &b, &d, &f);
	if (b == 0)
		return sc->sc_conf0_ioh + (((uint32_t)reg & ~3u) | 1u << (d + 10));
	return sc->sc_conf1_ioh + (((uint32_t)reg & ~3u) | 1u | (uint32_t)b << 16 |
	    (uint32_t)d << 11 | (uint32_t)f << 8);
}

// A guarded read: a cycle nothing answers is a bus fault, which the
// register access reports where a bus-space read would stop the system.
int
conf_data_read(vaddr_t va, uint32_t *val)
{
	paddr_t pa;
	if (!pmap_extract(pmap_kernel(), va, &pa))
		return EFAULT;
	return hw_reg_read((uint32_t)pa, 4, val) == 0 ? 0 : EFAULT;
}

} // namespace

pci_tag
ixp12x0_pci_make_tag(void *, int b, int d, int f)
{
	return (pci_tag)((b << 16) | (d << 11) | (f << 8));
}

void
ixp12x0_pci_decompose_tag(void *, pci_tag tag, int *bp, int *dp, int *fp)
{
	if (bp != nullptr)
		*bp = (int)((tag >> 16) & 0xff);
	if (dp != nullptr)
		*dp = (int)((tag >> 11) & 0x1f);
	if (fp != nullptr)
		*fp = (int)((tag >> 8) & 0x7);
}

pcireg_t
ixp12x0_pci_conf_read(void *v, pci_tag tag, int reg)
{
	struct ixp12x0_softc *const sc = (struct ixp12x0_softc *)v;
	uint32_t data;

	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	if (conf_data_read(conf_address(sc, tag, reg), &data) != 0)
		data = 0xffffffff;
	hw_cpsr_set_if(HW_PSR_I, s);
	return data;
}

void
ixp12x0_pci_conf_write(void *v, pci_tag tag, int reg, pcireg_t val)
{
	struct ixp12x0_softc *const sc = (struct ixp12x0_softc *)v;

	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	bus_space_write_4(sc->sc_iot, conf_address(sc, tag, reg), 0, val);
	hw_cpsr_set_if(HW_PSR_I, s);
}

void
ixp12x0_pci_init(pci_chipset_tag_t pc, void *cookie)
{
	struct ixp12x0_softc *const sc = (struct ixp12x0_softc *)cookie;

	pc->conf_cookie = sc;
	pc->attach_hook = ixp12x0_pci_attach_hook;
	pc->bus_maxdevs = ixp12x0_pci_bus_maxdevs;
	pc->make_tag = ixp12x0_pci_make_tag;
	pc->decompose_tag = ixp12x0_pci_decompose_tag;
	pc->conf_read = ixp12x0_pci_conf_read;
	pc->conf_write = ixp12x0_pci_conf_write;

	struct extent *ioext = extent_create("pciio", IXP12X0_PCI_IO_START, IXP12X0_PCI_IO_END,
	    nullptr, 0, EX_NOWAIT);
	struct extent *memext = extent_create("pcimem", IXP12X0_PCI_MEM_START,
	    IXP12X0_PCI_MEM_END, nullptr, 0, EX_NOWAIT);
	// A base address of 0 reads as one never assigned: the window's first
	// 4 KiB stay out of the configuration's reach.
	(void)extent_alloc_region(ioext, IXP12X0_PCI_IO_START, 0x1000, EX_NOWAIT);
	aprint_normal("%s: configuring PCI bus\n", device_xname(sc->sc_dev));
	pci_configure_bus(pc, ioext, memext, nullptr, 0, arm_dcache_align);
	extent_destroy(ioext);
	extent_destroy(memext);
}

void
pci_conf_interrupt(pci_chipset_tag_t, int, int, int, int, int *)
{
}
