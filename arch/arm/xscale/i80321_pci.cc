// The i80321's PCI host bridge: configuration cycles through the ATU's
// address and data registers, and the bus configuration over its windows.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/extent.h"
#include "sys/hw.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/cpufunc.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/xscale/i80321reg.h"
#include "arch/arm/xscale/i80321var.h"

namespace {

// Turns a tag and a register offset into a configuration cycle: the setup step works out the
// address word, then the read or write puts it in OCCAR and moves the data through OCCDR. The two
// registers form one shared pair, so both accesses run with IRQ and FIQ masked, or an interrupt
// doing its own cycle could change the address in between. i80321_pci_init publishes these
// routines in the chipset tag and then has the bus configured through them.
struct pciconf_state {
	uint32_t ps_addr_val;
	int ps_b, ps_d, ps_f;
	int ps_type;
};

void
i80321_pci_attach_hook(device_t, device_t, struct pcibus_attach_record *)
{
}

// Returns 0 with the address word filled in, or 1 when no cycle can reach the device, in which
// case ps_addr_val is left unset and must not be used.
int
i80321_pci_conf_setup(struct i80321_softc *sc, pci_tag tag, int offset,
    struct pciconf_state *ps)
{
	i80321_pci_decompose_tag(sc, tag, &ps->ps_b, &ps->ps_d, &ps->ps_f);
	uint32_t busno = PCIXSR_BUSNO(bus_space_read_4(sc->sc_st, sc->sc_atu_sh, ATU_PCIXSR));
	// A bus number of 0xff counts as bus 0, as it does in i80321_pci_init, so both agree on which
	// bus is local.
	if (busno == 0xff)
		busno = 0;
	if ((uint32_t)ps->ps_b != busno) {
		// The tag already has bus, device and function in their places, and bit 0 marks type 1.
		// Bus 1, device 2, function 0, offset 0x10 gives 0x11011.
		ps->ps_addr_val = tag | 1 | (uint32_t)offset;
		ps->ps_type = 1;
		return 0;
	}
	// Type 0 selects the device by one address line from 16 up.
	if (ps->ps_d > 15)
		return 1;
	// Device 3, function 1, offset 4 gives 0x80000 | 0x1800 | 0x100 | 4 = 0x81904. Device 15 takes
	// bit 31, the last address line.
	ps->ps_addr_val = (1u << (ps->ps_d + 16)) | ((uint32_t)ps->ps_d << 11) |
	    ((uint32_t)ps->ps_f << 8) | (uint32_t)offset;
	ps->ps_type = 0;
	return 0;
}

// A read that nothing on the bus answers ends in a master abort: the
// register access reports it, where a bus-space read would panic.
int
i80321_reg_probe_read(vaddr_t va, uint32_t *val)
{
	// hw_reg_read is given a physical address, so the mapped register address is translated first.
	paddr_t pa;
	if (!pmap_extract(pmap_kernel(), va, &pa))
		return EFAULT;
	return hw_reg_read((uint32_t)pa, 4, val) == 0 ? 0 : EFAULT;
}

} // namespace

int
i80321_pci_bus_maxdevs(void *, int)
{
	return 32;
}

// Packs bus, device and function from bits 16, 11 and 8. Nothing is masked here, so a device above
// 31 or a function above 7 would spill into the next field.
pci_tag
i80321_pci_make_tag(void *, int b, int d, int f)
{
	return (pci_tag)((b << 16) | (d << 11) | (f << 8));
}

void
i80321_pci_decompose_tag(void *, pci_tag tag, int *bp, int *dp, int *fp)
{
	if (bp != nullptr)
		*bp = (int)((tag >> 16) & 0xff);
	if (dp != nullptr)
		*dp = (int)((tag >> 11) & 0x1f);
	if (fp != nullptr)
		*fp = (int)((tag >> 8) & 0x7);
}

pcireg_t
i80321_pci_conf_read(void *v, pci_tag tag, int offset)
{
	struct i80321_softc *sc = (struct i80321_softc *)v;
	struct pciconf_state ps;
	uint32_t value;

	// All ones is what an absent device reads as, so a bus scan takes an unreachable device for an
	// empty slot.
	if (i80321_pci_conf_setup(sc, tag, offset, &ps))
		return 0xffffffff;
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	bus_space_write_4(sc->sc_st, sc->sc_atu_sh, ATU_OCCAR, ps.ps_addr_val);
	if (i80321_reg_probe_read(sc->sc_atu_sh + ATU_OCCDR, &value) != 0) {
		// The failed cycle leaves error bits in the status register; those found set are written
		// back to acknowledge them before interrupts are restored.
		const uint32_t isr = bus_space_read_4(sc->sc_st, sc->sc_atu_sh, ATU_ATUISR);
		bus_space_write_4(sc->sc_st, sc->sc_atu_sh, ATU_ATUISR, isr & ATUISR_ERRMASK);
		value = 0xffffffff;
	}
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s);
	return value;
}

void
i80321_pci_conf_write(void *v, pci_tag tag, int offset, pcireg_t val)
{
	struct i80321_softc *sc = (struct i80321_softc *)v;
	struct pciconf_state ps;

	if (i80321_pci_conf_setup(sc, tag, offset, &ps))
		return;
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	bus_space_write_4(sc->sc_st, sc->sc_atu_sh, ATU_OCCAR, ps.ps_addr_val);
	bus_space_write_4(sc->sc_st, sc->sc_atu_sh, ATU_OCCDR, val);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s);
}

void
i80321_pci_init(pci_chipset_tag_t pc, void *cookie)
{
	struct i80321_softc *sc = (struct i80321_softc *)cookie;

	// The tag must be complete before pci_configure_bus below, which reaches the devices through
	// these routines.
	pc->conf_cookie = sc;
	pc->attach_hook = i80321_pci_attach_hook;
	pc->bus_maxdevs = i80321_pci_bus_maxdevs;
	pc->make_tag = i80321_pci_make_tag;
	pc->decompose_tag = i80321_pci_decompose_tag;
	pc->conf_read = i80321_pci_conf_read;
	pc->conf_write = i80321_pci_conf_write;

	// Extent ends are inclusive, hence the - 1. Both extents serve only to hand out addresses
	// during configuration and are destroyed after it.
	struct extent *ioext = extent_create("pciio",
	    sc->sc_ioout_xlate + sc->sc_ioout_xlate_offset,
	    sc->sc_ioout_xlate + VERDE_OUT_XLATE_IO_WIN_SIZE - 1, nullptr, 0, EX_NOWAIT);
	struct extent *memext = extent_create("pcimem", sc->sc_owin[0].owin_xlate_lo,
	    sc->sc_owin[0].owin_xlate_lo + VERDE_OUT_XLATE_MEM_WIN_SIZE - 1, nullptr, 0,
	    EX_NOWAIT);
	aprint_normal_dev(sc->sc_dev, "configuring PCI bus\n");
	const uint32_t busno = PCIXSR_BUSNO(bus_space_read_4(sc->sc_st, sc->sc_atu_sh,
	    ATU_PCIXSR));
	pci_configure_bus(pc, ioext, memext, nullptr, busno == 0xff ? 0 : (int)busno,
	    arm_dcache_align);
	extent_destroy(ioext);
	extent_destroy(memext);
}
