// The Fusion-MPT controllers on PCI: the match by product, the register
// window, the 53C1030's early-revision fix, the interrupt, and the IOC's
// bring-up before the SCSI bus attaches.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "dev/ic/mptvar.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "machine/intr.h"

namespace {

// Matches Symbios controllers against a fixed product list and brings one up in a strict sequence:
// registers mapped, bus mastering on, configuration fixes, interrupt handler, DMA memory,
// controller initialisation and last the SCSI attach. mpt_pci_attach fills the softc as it goes,
// and the later mpt calls are handed only that softc, so tags and mappings must be stored before
// them. A step that fails ends the attach there, so the SCSI layer is reached only after all of
// them succeed.
constexpr pcireg_t PCI_VENDOR_SYMBIOS = 0x1000;
constexpr pcireg_t PCI_PRODUCT_SYMBIOS_1030 = 0x0030;
constexpr int MPT_PCI_MMBA = PCI_MAPREG_START + 0x04;
constexpr int MPT_PCI_1030_QUIRK_REG = 0x68;

const uint16_t mpt_pci_products[] = {
	0x0030, 0x0620, 0x0621, 0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0628, 0x0642, 0x0640,
	0x0050, 0x005C, 0x0056, 0x0057, 0x005E, 0x005A, 0x0054, 0x0055, 0x0058, 0x0059,
};

} // namespace

int
mpt_pci_match(device_t, cfdata_t, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	if (PCI_VENDOR(pa->id) != PCI_VENDOR_SYMBIOS)
		return 0;
	for (uint16_t p : mpt_pci_products)
		if (PCI_PRODUCT(pa->id) == p)
			return 1;
	return 0;
}

void
mpt_pci_attach(device_t, device_t self, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	struct mpt_softc *mpt = (struct mpt_softc *)device_private(self);
	pci_chipset_tag_t pc = pa->pc;

	mpt->sc_dev = self;
	pci_aprint_devinfo_fancy(pa, nullptr, nullptr, 0);
	mpt->sc_pc = pc;
	mpt->sc_tag = pa->tag;
	mpt->sc_dmat = pa->dmat;

	// The register's own type decides the mapping: 32-bit and 64-bit memory are accepted, and for
	// anything else the || skips pci_mapreg_map, so an I/O register is refused before any mapping
	// is tried.
	const int memtype = pci_mapreg_type(pc, pa->tag, MPT_PCI_MMBA);
	if ((memtype != (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT) &&
	    memtype != (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_64BIT)) ||
	    pci_mapreg_map(pa, MPT_PCI_MMBA, memtype, 0, &mpt->sc_st, &mpt->sc_sh, nullptr,
	    nullptr) != 0) {
		aprint_error_dev(self, "unable to map device registers\n");
		return;
	}
	pcireg_t reg = pc->conf_read(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG);
	pc->conf_write(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG,
	    reg | PCI_COMMAND_MASTER_ENABLE);

	// Applies to product 0x0030 at revision 7 or lower. The mask clears bits 31 to 24 and 22 to 20
	// and keeps the others, so a register holding 0x12f45678 would be written back as 0x00845678.
	if (PCI_PRODUCT(pa->id) == PCI_PRODUCT_SYMBIOS_1030 && PCI_REVISION(pa->class_) <= 7) {
		aprint_normal_dev(self, "applying 1030 quirk\n");
		reg = pc->conf_read(pc->conf_cookie, pa->tag, MPT_PCI_1030_QUIRK_REG);
		pc->conf_write(pc->conf_cookie, pa->tag, MPT_PCI_1030_QUIRK_REG, reg & 0x008fffff);
	}
	// Only the enable bit is cleared; the ROM's address bits are written back as read.
	reg = pc->conf_read(pc->conf_cookie, pa->tag, PCI_MAPREG_ROM);
	pc->conf_write(pc->conf_cookie, pa->tag, PCI_MAPREG_ROM, reg & ~(pcireg_t)PCI_MAPREG_ROM_ENABLE);

	pci_intr_handle ih;
	// A chipset tag may lack these hooks: a null intr_map counts as a failed mapping, and a null
	// intr_establish below takes the same error path as a refused handler.
	if (pc->intr_map == nullptr || pc->intr_map(pa, &ih) != 0) {
		aprint_error_dev(self, "unable to map interrupt\n");
		return;
	}
	const char *intrstr = pc->intr_string != nullptr ? pc->intr_string(pc->intr_cookie, ih) : nullptr;
	mpt->sc_ih = pc->intr_establish != nullptr ?
	    pc->intr_establish(pc->intr_cookie, ih, IPL_BIO, mpt_intr, mpt) : nullptr;
	if (mpt->sc_ih == nullptr) {
		aprint_error_dev(self, "unable to establish interrupt");
		if (intrstr != nullptr)
			printf(" at %s", intrstr);
		printf("\n");
		return;
	}
	aprint_normal_dev(self, "interrupting at %s\n", intrstr != nullptr ? intrstr : "?");

	mpt_disable_ints(mpt);
	if (mpt_dma_mem_alloc(mpt) != 0) {
		aprint_error_dev(self, "unable to allocate DMA memory\n");
		return;
	}
	if (mpt_init(mpt, MPI_WHOINIT_HOST_DRIVER) != 0)
		return;
	mpt_scsipi_attach(mpt);
}

// No detach: the adapter stays for the life of the system.
struct cfattach mpt_pci_ca = {"mpt_pci", {}, sizeof(struct mpt_softc), 0x2, mpt_pci_match,
	mpt_pci_attach, nullptr, nullptr, nullptr, nullptr};
