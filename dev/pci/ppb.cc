// The PCI-PCI bridge: a pci bus for its secondary side, the PCI Express
// ports' tidy-up, and the device-specific registers kept across suspend.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/pmf.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/ppbvar.h"

struct cfattach ppb_ca = {"ppb", {}, sizeof(struct ppb_softc), 0x82, ppbmatch, ppbattach,
	ppbdetach, nullptr, nullptr, ppbchilddet};

int
ppbmatch(device_t, cfdata_t, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	return PCI_CLASS(pa->class_) == PCI_CLASS_BRIDGE &&
	    PCI_SUBCLASS(pa->class_) == PCI_SUBCLASS_BRIDGE_PCI;
}

static void
ppb_fix_pcie(device_t self)
{
	struct ppb_softc *sc = (struct ppb_softc *)device_private(self);
	int off;
	pcireg_t reg;
	// A bridge without the PCI Express capability leaves here with nothing printed or written;
	// otherwise off is the base of its capability registers.
	if (!pci_get_capability(sc->pc, sc->tag, PCI_CAP_PCIEXPRESS, &off, &reg))
		return;
	aprint_normal_dev(self, "PCI Express ");
	switch (PCIE_XCAP_VER(reg)) {
	case 1:
		aprint_normal("1.0");
		break;
	case 2:
		aprint_normal("2.0");
		break;
	default:
		aprint_normal("version unsupported (0x%llx)\n",
		    (unsigned long long)PCIE_XCAP_VER(reg));
		return;
	}
	aprint_normal(" <");
	switch (PCIE_XCAP_TYPE(reg)) {
	case 0: aprint_normal("PCI-E Endpoint device"); break;
	case 1: aprint_normal("Legacy PCI-E Endpoint device"); break;
	case 4: aprint_normal("Root Port of PCI-E Root Complex"); break;
	case 5: aprint_normal("Upstream Port of PCI-E Switch"); break;
	case 6: aprint_normal("Downstream Port of PCI-E Switch"); break;
	case 7: aprint_normal("PCI-E to PCI/PCI-X Bridge"); break;
	case 8: aprint_normal("PCI/PCI-X to PCI-E Bridge"); break;
	default:
		aprint_normal("Device/Port Type 0x%llx", (unsigned long long)PCIE_XCAP_TYPE(reg));
		break;
	}
	aprint_normal(">\n");

	// The low six bits enable slot event notifications. They are cleared and the rest goes back as
	// read, so 0x01c8 becomes 0x01c0; with none set no write is made.
	const pcireg_t slot = sc->pc->conf_read(sc->pc->conf_cookie, sc->tag, off + PCIE_SLCSR);
	if (slot & 0x3f) {
		aprint_debug_dev(self, "disabling notification events\n");
		sc->pc->conf_write(sc->pc->conf_cookie, sc->tag, off + PCIE_SLCSR,
		    slot & ~(pcireg_t)0x3f);
	}
}

void
ppbattach(device_t parent, device_t self, void *aux)
{
	struct ppb_softc *sc = (struct ppb_softc *)device_private(self);
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;

	pci_aprint_devinfo_fancy(pa, nullptr, nullptr, 0);
	// ppb_fix_pcie and the power handlers reach the chip through these fields, so they are set
	// before either is called or registered.
	sc->pc = pa->pc;
	sc->tag = pa->tag;
	sc->dev = self;

	const pcireg_t busdata = sc->pc->conf_read(sc->pc->conf_cookie, sc->tag,
	    PCI_BRIDGE_BUS_REG);
	// Byte 1 is the secondary bus number and byte 2 the highest bus below it: 0x00030201 gives bus
	// 2 and sub 3. Zero means the bus was never numbered, so no child is attached and no power
	// handler registered.
	if ((busdata >> 8 & 0xff) == 0) {
		aprint_normal_dev(self, "not configured by system firmware\n");
		return;
	}
	ppb_fix_pcie(self);
	if (!pmf_device_register(self, ppb_suspend, ppb_resume))
		aprint_error_dev(self, "couldn't establish power handler\n");

	struct pcibus_attach_record pba;
	memset(&pba, 0, sizeof(pba));
	pba.iot = pa->iot;
	pba.memt = pa->memt;
	pba.dmat = pa->dmat;
	pba.dmat64 = pa->dmat64;
	pba.pc = pa->pc;
	// Memory Read Multiple is never offered behind a bridge.
	pba.flags = pa->flags & ~PCI_ATTACH_RDMULT;
	pba.bus = (int)(busdata >> 8 & 0xff);
	pba.sub = (int)(busdata >> 16 & 0xff);
	// This is the address of the softc's own tag, so the softc has to outlive the child bus.
	pba.bridgetag = &sc->tag;
	pba.intrswiz = pa->intrswiz;
	pba.intrtag = pa->intrtag;
	const int locs[1] = {pba.bus};
	(void)config_found_sm_loc(self, "pcibus", locs, &pba, pcibusprint, config_stdsubmatch);
}

int
ppbdetach(device_t self, int flags)
{
	// Children go first: if one refuses, its error is returned and the bridge keeps its power
	// handler.
	const int rc = config_detach_children(self, flags);
	if (rc != 0)
		return rc;
	pmf_device_deregister(self);
	return 0;
}

void
ppbchilddet(device_t, device_t)
{
}

bool
ppb_suspend(device_t self, const pmf_qual_t *)
{
	struct ppb_softc *sc = (struct ppb_softc *)device_private(self);
	// The array has 48 words, so the loop fits just as long as PCI_CONF_SIZE is at most 0x100. The
	// standard header below 0x40 is not saved here.
	for (int off = 0x40; off < PCI_CONF_SIZE; off += 4)
		sc->saved[(off - 0x40) / 4] = sc->pc->conf_read(sc->pc->conf_cookie, sc->tag, off);
	return true;
}

bool
ppb_resume(device_t self, const pmf_qual_t *)
{
	struct ppb_softc *sc = (struct ppb_softc *)device_private(self);
	for (int off = 0x40; off < PCI_CONF_SIZE; off += 4) {
		const pcireg_t v = sc->saved[(off - 0x40) / 4];
		if (sc->pc->conf_read(sc->pc->conf_cookie, sc->tag, off) != v)
			sc->pc->conf_write(sc->pc->conf_cookie, sc->tag, off, v);
	}
	// Comes after the loop so that the restore can't overwrite the cleared notification bits; it
	// also prints the port line again.
	ppb_fix_pcie(self);
	return true;
}
