// The BECC as PCI host: configuration cycles through its 32 MiB window
// (type 0 selects device 1 to 3 of bus 0 by one address line from 12 up,
// device 0 is the chip itself), the error clean-up after every cycle,
// and the board's interrupt routing onto the chip's sources.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/extent.h"
#include "sys/hw.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/becc/beccvar.h"

namespace {

// Type 0 reaches devices 0 to 3 of bus 0 only.
constexpr int BECC_TYPE0_MAXDEV = 3;

void
becc_pci_attach_hook(device_t, device_t, struct pcibus_attach_record *)
{
}

int
becc_pci_bus_maxdevs(void *, int)
{
	return 32;
}

void
becc_pci_decompose_tag(void *, pci_tag tag, int *bp, int *dp, int *fp)
{
	if (bp != nullptr)
		*bp = (int)((tag >> 16) & 0xff);
	if (dp != nullptr)
		*dp = (int)((tag >> 11) & 0x1f);
	if (fp != nullptr)
		*fp = (int)((tag >> 8) & 0x7);
}

// The window's offset and cycle type of a register, or false for a
// device the cycle cannot reach.
bool
conf_offset(pci_tag tag, int reg, uint32_t *off, uint32_t *type)
{
	int b, d, f;
	becc_pci_decompose_tag(nullptr, tag, &b, &d, &f);
	if (b != 0) {
		*off = (uint32_t)tag | 1 | (uint32_t)reg;
		*type = 1;
		return true;
	}
	if (d > BECC_TYPE0_MAXDEV)
		return false;
	*off = ((uint32_t)tag & 0x700) | (1u << (d + 11)) | (uint32_t)reg;
	*type = 0;
	return true;
}

// A read nobody answers faults; it comes back as an error, where a
// bus-space read would panic.
int
conf_window_read(vaddr_t va, uint32_t *val)
{
	const struct pmap_devmap *pd = pmap_devmap_find_va(va, 4);
	if (pd == nullptr)
		return EFAULT;
	return hw_reg_read((uint32_t)(pd->pd_pa + (va - pd->pd_va)), 4, val) == 0 ? 0 : EFAULT;
}

// After every cycle: the type back to 0, the error bits of the chip's
// status and of its two error registers cleared. True if any was set.
bool
becc_pci_conf_cleanup(void)
{
	bool err = false;
	becc_write(BECC_POCR, 0);
	const uint32_t status = becc_pcicore_read(BECC_PCI_CSR);
	if (status & BECC_PCI_STATUS_ERRMASK) {
		becc_pcicore_write(BECC_PCI_CSR, status & 0xF900FFFFu);
		(void)becc_pcicore_read(BECC_PCI_CSR);
		err = true;
	}
	const uint32_t pmisr = becc_read(BECC_PMISR) & BECC_PMISR_ERRMASK;
	if (pmisr != 0) {
		becc_write(BECC_PMISR, pmisr);
		err = true;
	}
	const uint32_t psisr = becc_read(BECC_PSISR) & BECC_PSISR_ERRMASK;
	if (psisr != 0) {
		becc_write(BECC_PSISR, psisr);
		err = true;
	}
	return err;
}

const char *
becc_pci_intr_string(void *, pci_intr_handle ih)
{
	return ih >= 0 && ih < BECC_NIRQ ? becc_irqnames[ih] : "?";
}

const struct evcnt *
becc_pci_intr_evcnt(void *, pci_intr_handle)
{
	return nullptr;
}

void *
becc_pci_intr_establish(void *, pci_intr_handle ih, int ipl, int (*func)(void *), void *arg)
{
	return becc_intr_establish((int)ih, ipl, func, arg);
}

void
becc_pci_intr_disestablish(void *, void *cookie)
{
	becc_intr_disestablish(cookie);
}

} // namespace

uint32_t
becc_pcicore_read(uint32_t reg)
{
	return bs_reg_read(becc_pcicfg_vaddr + BECC_PCICORE + reg, 4);
}

void
becc_pcicore_write(uint32_t reg, uint32_t val)
{
	bs_reg_write(becc_pcicfg_vaddr + BECC_PCICORE + reg, 4, val);
}

pci_tag
becc_pci_make_tag(void *, int b, int d, int f)
{
	return (pci_tag)((b << 16) | (d << 11) | (f << 8));
}

pcireg_t
becc_pci_conf_read(void *, pci_tag tag, int offset)
{
	int d;
	uint32_t off, type, value = 0;

	becc_pci_decompose_tag(nullptr, tag, nullptr, &d, nullptr);
	if (!conf_offset(tag, offset, &off, &type))
		return 0xffffffff;
	// The chip itself is not configured from here.
	if (type == 0 && d == 0)
		return 0xffffffff;
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	becc_write(BECC_POCR, type);
	if (conf_window_read(becc_pcicfg_vaddr + off, &value) != 0)
		value = 0xffffffff;
	if (becc_pci_conf_cleanup())
		value = 0xffffffff;
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s & (HW_PSR_I | HW_PSR_F));
	return value;
}

void
becc_pci_conf_write(void *, pci_tag tag, int offset, pcireg_t val)
{
	uint32_t off, type;

	if (!conf_offset(tag, offset, &off, &type))
		return;
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	becc_write(BECC_POCR, type);
	const struct pmap_devmap *pd = pmap_devmap_find_va(becc_pcicfg_vaddr + off, 4);
	if (pd != nullptr)
		(void)hw_reg_write((uint32_t)(pd->pd_pa + (becc_pcicfg_vaddr + off - pd->pd_va)),
		    4, val);
	(void)becc_pci_conf_cleanup();
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s & (HW_PSR_I | HW_PSR_F));
}

int
becc_pci_intr_map(const struct pci_attach_record *pa, pci_intr_handle *ihp)
{
	int b, d;
	becc_pci_decompose_tag(nullptr, pa->intrtag, &b, &d, nullptr);
	if (b == 0) {
		switch (d) {
		case 1:
			*ihp = ICU_PCI_INTB;
			return 0;
		case 2:
			*ihp = ICU_PCI_INTC;
			return 0;
		case 3:
			break;
		default:
			printf("becc_pci_intr_map: bogus device: %d\n", d);
			return 1;
		}
	}
	switch (pa->intrpin) {
	case 1:
		*ihp = ICU_PCI_INTA;
		return 0;
	case 2:
		*ihp = ICU_PCI_INTB;
		return 0;
	case 3:
		*ihp = ICU_PCI_INTC;
		return 0;
	case 4:
		*ihp = ICU_PCI_INTD;
		return 0;
	default:
		printf("becc_pci_intr_map: bogus pin: %d\n", pa->intrpin);
		return 1;
	}
}

void
becc_pci_init(pci_chipset_tag_t pc, void *cookie)
{
	struct becc_softc *sc = (struct becc_softc *)cookie;

	pc->conf_cookie = sc;
	pc->attach_hook = becc_pci_attach_hook;
	pc->bus_maxdevs = becc_pci_bus_maxdevs;
	pc->make_tag = becc_pci_make_tag;
	pc->decompose_tag = becc_pci_decompose_tag;
	pc->conf_read = becc_pci_conf_read;
	pc->conf_write = becc_pci_conf_write;
	pc->intr_cookie = sc;
	pc->intr_map = becc_pci_intr_map;
	pc->intr_string = becc_pci_intr_string;
	pc->intr_evcnt = becc_pci_intr_evcnt;
	pc->intr_establish = becc_pci_intr_establish;
	pc->intr_disestablish = becc_pci_intr_disestablish;

	struct extent *ioext = extent_create("pciio", sc->sc_ioout_xlate + 0x8000,
	    sc->sc_ioout_xlate + 0xffff, nullptr, 0, EX_NOWAIT);
	struct extent *memext = extent_create("pcimem", sc->sc_owin[0],
	    sc->sc_owin[0] + BECC_PCI_MEM_SIZE - 1, nullptr, 0, EX_NOWAIT);
	aprint_normal_dev(sc->sc_dev, "configuring PCI bus\n");
	pci_configure_bus(pc, ioext, memext, nullptr, 0, arm_dcache_align);
	extent_destroy(ioext);
	extent_destroy(memext);
}

void
pci_conf_interrupt(pci_chipset_tag_t, int, int, int, int, int *)
{
}
