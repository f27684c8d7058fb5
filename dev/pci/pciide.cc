// The generic PCI IDE driver: any IDE-class function without a chip driver,
// driven through the standard register model alone (its timings left as
// the firmware set them).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/bus.h"
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/pciidevar.h"

// Claims PCI functions of the IDE class and brings up their two channels. Attach passes a null
// product to pciide_common_attach, which picks the descriptor below and calls back into
// default_chip_map. That routine decides on DMA, maps each channel natively or at the
// compatibility addresses, and sets up the DMA tables last. Its dma_ok result tells the common
// layer whether to turn on bus mastering. Detach takes down buses, then the interrupt, then the
// register windows.
const struct pciide_product_desc default_product_desc = {
	0, 0, "Generic PCI IDE controller", default_chip_map,
};

struct cfattach pciide_ca = {"pciide", {}, sizeof(struct pciide_softc), 0x2, pciide_match,
	pciide_attach, pciide_detach, nullptr, nullptr, nullptr};

// Autoconfiguration picks the driver with the highest match value, so returning 1 lets a chip
// driver that returns more take the same function.
int
pciide_match(device_t, cfdata_t, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	if (PCI_CLASS(pa->class_) == PCI_CLASS_MASS_STORAGE &&
	    PCI_SUBCLASS(pa->class_) == PCI_SUBCLASS_MASS_STORAGE_IDE)
		return 1;
	return 0;
}

void
pciide_attach(device_t, device_t self, void *aux)
{
	struct pciide_softc *sc = (struct pciide_softc *)device_private(self);
	// The common layer prints through ac_dev, so it has to be set before the call below.
	sc->wdcdev.sc_atac.ac_dev = self;
	pciide_common_attach(sc, (const struct pci_attach_record *)aux, nullptr);
}

int
pciide_detach(device_t self, int flags)
{
	struct pciide_softc *sc = (struct pciide_softc *)device_private(self);
	// Refuse before anything is undone, so that EBUSY leaves the device as it was.
	// pciide_mapregs_compat sets the mark before it maps anything, so even a compatibility channel
	// that ended up disabled blocks detach.
	for (int i = 0; i < sc->wdcdev.sc_atac.ac_channel_count; i++)
		if (sc->channels[i].compat)
			return EBUSY;
	// The buses go first: one that stays keeps its channel's interrupt.
	for (int i = 0; i < sc->wdcdev.sc_atac.ac_channel_count; i++) {
		struct ata_channel *chp = &sc->channels[i].ata_channel;
		if (chp->atabus_dev == nullptr)
			continue;
		int error = config_detach(chp->atabus_dev, flags);
		if (error != 0)
			return error;
		// Cleared so that a later try, after another bus refused, and the second pass in
		// pciide_common_detach both skip this one.
		chp->atabus_dev = nullptr;
	}
	// The handler reads channel registers, so it must be gone before pciide_common_detach unmaps
	// them.
	if (sc->pci_ih != nullptr) {
		if (sc->pc->intr_disestablish != nullptr)
			sc->pc->intr_disestablish(sc->pc->intr_cookie, sc->pci_ih);
		sc->pci_ih = nullptr;
	}
	return pciide_common_detach(sc, flags);
}

void
default_chip_map(struct pciide_softc *sc, const struct pci_attach_record *pa)
{
	device_t dev = sc->wdcdev.sc_atac.ac_dev;
	const pcireg_t interface = PCI_INTERFACE(pa->class_);
	if (!pciide_chipen(sc, pa))
		return;
	if (interface & PCIIDE_INTERFACE_BUS_MASTER_DMA) {
		aprint_verbose_dev(dev, "bus-master DMA support present");
		const int cf_flags = device_cfdata(dev) != nullptr ? device_cfdata(dev)->cf_flags : 0;
		// The generic entry needs PCIIDE_OPTIONS_DMA in its config flags, and missing config data
		// counts as no flags. A chip driver that reuses this routine with its own product entry
		// goes straight to pciide_mapreg_dma.
		if (sc->pp == &default_product_desc && !(cf_flags & PCIIDE_OPTIONS_DMA)) {
			aprint_verbose(", but unused (no driver support)");
			sc->dma_ok = 0;
		} else {
			pciide_mapreg_dma(sc, pa);
			if (sc->dma_ok)
				aprint_verbose(", used without full driver support");
		}
	} else {
		aprint_verbose_dev(dev, "hardware does not support DMA");
		sc->dma_ok = 0;
	}
	aprint_verbose("\n");
	struct atac *atac = &sc->wdcdev.sc_atac;
	atac->ac_caps = AC_DATA16;
	if (sc->dma_ok) {
		atac->ac_caps |= AC_DMA;
		sc->wdcdev.irqack = pciide_irqack;
	}
	atac->ac_pio_max = 0;
	atac->ac_dma_max = 0;
	atac->ac_channel_list = sc->chanarray;
	atac->ac_channel_count = 2;
	wdc_allocate_regs(&sc->wdcdev);
	// A zero cmd_ios or ctl_ios means not mapped, which detach relies on.
	memset(sc->wdcdev.regs, 0, sizeof(struct wdc_regset) * 2);

	// The compatibility probe resets the channel before wdcattach would
	// have filled the hook in.
	if (sc->wdcdev.reset == nullptr)
		sc->wdcdev.reset = wdc_do_reset;
	for (int channel = 0; channel < atac->ac_channel_count; channel++) {
		struct pciide_channel *cp = &sc->channels[channel];
		struct ata_channel *chp = &cp->ata_channel;
		if (pciide_chansetup(sc, channel, interface) == 0)
			continue;
		if (interface & PCIIDE_INTERFACE_PCI(channel)) {
			pciide_mapregs_native(pa, cp, pciide_pci_intr);
			if (!(chp->ch_opflags & CHF_DISABLED))
				wdcattach(chp);
			continue;
		}
		pciide_mapregs_compat(pa, cp, channel);
		if (chp->ch_opflags & CHF_DISABLED)
			continue;
		const char *failreason = nullptr;
		if (wdcprobe1(chp, 1) == 0) {
			failreason = "not responding; disabled or no drives?";
		} else {
			// Something answers at the legacy addresses: make sure it
			// is this function, not a device behind it on the bus.
			const pcireg_t csr = pciide_pci_read(sc->pc, sc->tag, PCI_COMMAND_STATUS_REG);
			// With I/O decoding off the function cannot answer at these addresses. If the first
			// probe finds something and the second nothing, failreason stays null and the channel
			// is kept; an answer both times means the ports belong to something else.
			pciide_pci_write(sc->pc, sc->tag, PCI_COMMAND_STATUS_REG,
			    csr & ~(pcireg_t)PCI_COMMAND_IO_ENABLE);
			if (wdcprobe1(chp, 1) != 0)
				failreason = "other hardware responding at addresses";
			pciide_pci_write(sc->pc, sc->tag, PCI_COMMAND_STATUS_REG, csr);
		}
		// The probe's findings are the attach's to make again.
		chp->ch_drive[0].drv_flags = chp->ch_drive[1].drv_flags = 0;
		if (failreason == nullptr) {
			pciide_map_compat_intr(pa, cp, channel);
			wdcattach(chp);
			continue;
		}
		aprint_error_dev(dev, "%s channel ignored (%s)\n", cp->name, failreason);
		// Common detach passes over disabled channels, so the windows are released here.
		chp->ch_opflags |= CHF_DISABLED;
		struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
		bus_space_unmap(wr->cmd_iot, wr->cmd_baseioh, wr->cmd_ios);
		bus_space_unmap(wr->ctl_iot, wr->ctl_ioh, wr->ctl_ios);
		wr->cmd_ios = wr->ctl_ios = 0;
	}
	if (!sc->dma_ok)
		return;
	for (int channel = 0; channel < atac->ac_channel_count; channel++) {
		struct pciide_channel *cp = &sc->channels[channel];
		uint8_t idedma_ctl = 0;
		for (int drive = 0; drive < cp->ata_channel.ch_ndrive; drive++) {
			// One failed table turns DMA off for the whole controller, not just this drive: the
			// flag, the acknowledge hook and the capability bit go together, and the outer loop
			// stops below.
			if (pciide_dma_table_setup(sc, channel, drive) != 0) {
				aprint_error("%s:%d:%d: can't allocate DMA maps, using PIO transfers\n",
				    device_xname(dev), channel, drive);
				sc->dma_ok = 0;
				sc->wdcdev.irqack = nullptr;
				atac->ac_caps &= ~AC_DMA;
				break;
			}
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		}
		if (idedma_ctl != 0 && sc->dma_ok)
			bus_space_write_1(sc->dma_iot, cp->bm_regs[IDEDMA_CTL], 0, idedma_ctl);
		if (!sc->dma_ok)
			break;
	}
}
