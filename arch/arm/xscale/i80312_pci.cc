// The i80312's PCI configuration access: the primary bus through the
// ATU's primary address and data registers, the secondary bus and what
// lies behind it through the secondary ones. A read nobody answers
// faults; it reads all ones and the bus stays usable.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/extent.h"
#include "sys/hw.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/xscale/i80312var.h"

namespace {

// Type 0 selects the device by one address line from 11 up.
constexpr int I80312_TYPE0_MAXDEV = 20;

void
i80312_pci_attach_hook(device_t, device_t, struct pcibus_attach_record *)
{
}

// The data register read so that a fault comes back as an error, where a
// bus-space read would panic.
int
conf_data_read(vaddr_t va, uint32_t *val)
{
	paddr_t pa;
	if (!pmap_extract(pmap_kernel(), va, &pa))
		return EFAULT;
	return hw_reg_read((uint32_t)pa, 4, val) == 0 ? 0 : EFAULT;
}

} // namespace

int
i80312_pci_conf_setup(struct i80312_softc *sc, pci_tag tag, int offset,
    struct i80312_conf *cc)
{
	int b, d, f;
	i80312_pci_decompose_tag(sc, tag, &b, &d, &f);
	const uint32_t busno = bus_space_read_4(sc->sc_st, sc->sc_ppb_sh, PPB_REG_BUSNO);
	const int primary = (int)(busno & 0xff), secondary = (int)((busno >> 8) & 0xff);
	if (b == primary) {
		cc->addr_reg = ATU_POCCAR;
		cc->data_reg = ATU_POCCDR;
		cc->status_reg = ATU_PCMD;
		cc->type = 0;
	} else {
		cc->addr_reg = ATU_SOCCAR;
		cc->data_reg = ATU_SOCCDR;
		cc->status_reg = ATU_SCMD;
		if (b != secondary) {
			cc->type = 1;
			cc->addr = (uint32_t)tag | (uint32_t)offset | 1;
			return 0;
		}
		cc->type = 0;
	}
	if (d > I80312_TYPE0_MAXDEV)
		return 1;
	cc->addr = (1u << (d + 11)) | ((uint32_t)f << 8) | (uint32_t)offset;
	return 0;
}

int
i80312_pci_bus_maxdevs(void *, int)
{
	return 32;
}

pci_tag
i80312_pci_make_tag(void *, int b, int d, int f)
{
	return (pci_tag)((b << 16) | (d << 11) | (f << 8));
}

void
i80312_pci_decompose_tag(void *, pci_tag tag, int *bp, int *dp, int *fp)
{
	if (bp != nullptr)
		*bp = (int)((tag >> 16) & 0xff);
	if (dp != nullptr)
		*dp = (int)((tag >> 11) & 0x1f);
	if (fp != nullptr)
		*fp = (int)((tag >> 8) & 0x7);
}

pcireg_t
i80312_pci_conf_read(void *v, pci_tag tag, int offset)
{
	struct i80312_softc *sc = (struct i80312_softc *)v;
	struct i80312_conf cc;
	uint32_t value = 0;

	if (i80312_pci_conf_setup(sc, tag, offset, &cc))
		return 0xffffffff;
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	bus_space_write_4(sc->sc_st, sc->sc_atu_sh, cc.addr_reg, cc.addr);
	if (conf_data_read(sc->sc_atu_sh + cc.data_reg, &value) != 0) {
		(void)bus_space_read_4(sc->sc_st, sc->sc_atu_sh, cc.status_reg);
		value = 0xffffffff;
	}
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s & (HW_PSR_I | HW_PSR_F));
	return value;
}

void
i80312_pci_conf_write(void *v, pci_tag tag, int offset, pcireg_t val)
{
	struct i80312_softc *sc = (struct i80312_softc *)v;
	struct i80312_conf cc;

	if (i80312_pci_conf_setup(sc, tag, offset, &cc))
		return;
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	bus_space_write_4(sc->sc_st, sc->sc_atu_sh, cc.addr_reg, cc.addr);
	bus_space_write_4(sc->sc_st, sc->sc_atu_sh, cc.data_reg, val);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s & (HW_PSR_I | HW_PSR_F));
}

void
i80312_pci_init(pci_chipset_tag_t pc, void *cookie)
{
	struct i80312_softc *sc = (struct i80312_softc *)cookie;

	pc->conf_cookie = sc;
	pc->attach_hook = i80312_pci_attach_hook;
	pc->bus_maxdevs = i80312_pci_bus_maxdevs;
	pc->make_tag = i80312_pci_make_tag;
	pc->decompose_tag = i80312_pci_decompose_tag;
	pc->conf_read = i80312_pci_conf_read;
	pc->conf_write = i80312_pci_conf_write;

	struct extent *ioext = extent_create("pciio", sc->sc_sioout_base,
	    sc->sc_sioout_base + sc->sc_sioout_size - 1, nullptr, 0, EX_NOWAIT);
	struct extent *memext = extent_create("pcimem", sc->sc_smemout_base,
	    sc->sc_smemout_base + sc->sc_smemout_size - 1, nullptr, 0, EX_NOWAIT);
	// A base address register reading 0 is unassigned: the window's
	// first 4 KiB, where I/O address 0 lies, is handed to nobody.
	if (ioext != nullptr && sc->sc_sioout_base == 0)
		(void)extent_alloc_region(ioext, 0, 0x1000, EX_NOWAIT);
	aprint_normal_dev(sc->sc_dev, "configuring Secondary PCI bus\n");
	const int secondary = (int)((bus_space_read_4(sc->sc_st, sc->sc_ppb_sh,
	    PPB_REG_BUSNO) >> 8) & 0xff);
	pci_configure_bus(pc, ioext, memext, nullptr, secondary, arm_dcache_align);
	extent_destroy(ioext);
	extent_destroy(memext);
}
