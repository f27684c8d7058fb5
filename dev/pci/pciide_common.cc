// The PCI IDE common layer: a controller's attach, its channels mapped at
// the compatibility addresses or through the function's own registers, the
// shared native-PCI interrupt, and detach. Chip drivers attach through
// these routines with a product table and a chip-map routine.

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

// Carries a PCI IDE controller from its attach record to mapped channels and back.
// pciide_common_attach fills the softc and hands over to the product's chip_map, which calls back
// here to check I/O access, set up each channel and map its registers. The mapping routines return
// no status: a failure sets CHF_DISABLED on the channel, and the native interrupt handler and
// detach skip channels so marked. Window sizes double as marks, zero meaning nothing to unmap.
// Native channels share one interrupt, kept in pci_ih.
int atadebug_pciide_mask;

namespace {

const char *
dev_name(struct pciide_softc *sc)
{
	return device_xname(sc->wdcdev.sc_atac.ac_dev);
}

// The eight command registers of a channel out of its command block; the
// data port 4 bytes wide, the others one byte.
bool
carve_cmd_regs(struct wdc_regset *wr)
{
	for (int i = 0; i < IDEDMA_NREGS; i++) {
		// The data port's 4-byte region overlaps registers 1 to 3. It serves 32-bit transfers
		// through data32ioh, while i = 1 still gets its own one-byte region at offset 1.
		if (bus_space_subregion(wr->cmd_iot, wr->cmd_baseioh, (bus_size_t)i, i == 0 ? 4 : 1,
		    &wr->cmd_iohs[i]) != 0)
			return false;
	}
	return true;
}

} // namespace

// Walks the table up to an entry whose chip_map is null, so a table must end with one. The vendor
// half of the id is not compared: the caller has to pass the right vendor's table.
const struct pciide_product_desc *
pciide_lookup_product(pcireg_t id, const struct pciide_product_desc *pp)
{
	for (; pp->chip_map != nullptr; pp++)
		if (pp->product == PCI_PRODUCT(id))
			return pp;
	return nullptr;
}

// The order matters: chip_map reads configuration space through pc and tag, so both are filled in
// first, as are the DMA limits. A null pp selects the generic descriptor.
void
pciide_common_attach(struct pciide_softc *sc, const struct pci_attach_record *pa,
    const struct pciide_product_desc *pp)
{
	sc->pci_id = pa->id;
	if (pp == nullptr) {
		sc->pp = &default_product_desc;
		pci_aprint_devinfo_fancy(pa, "disk controller", nullptr, 1);
	} else {
		sc->pp = pp;
		if (pp->name != nullptr) {
			pci_aprint_devinfo_fancy(pa, "disk controller", pp->name, 1);
		} else {
			aprint_naive("disk controller\n");
			aprint_normal("\n");
		}
	}
	sc->pc = pa->pc;
	sc->tag = pa->tag;
	sc->dma_maxsegsz = IDEDMA_BYTE_COUNT_MAX;
	sc->dma_boundary = IDEDMA_BYTE_COUNT_ALIGN;
	if (atadebug_pciide_mask & DEBUG_PROBE)
		pci_conf_print(sc->pc, sc->tag, nullptr);
	sc->pp->chip_map(sc, pa);
	// Bus mastering is turned on after chip_map returns, by which time default_chip_map has built
	// its DMA tables. With dma_ok clear the bit is left as found.
	if (sc->dma_ok) {
		pcireg_t csr = pciide_pci_read(sc->pc, sc->tag, PCI_COMMAND_STATUS_REG);
		csr |= PCI_COMMAND_MASTER_ENABLE;
		pciide_pci_write(sc->pc, sc->tag, PCI_COMMAND_STATUS_REG, csr);
	}
	if (atadebug_pciide_mask & DEBUG_PROBE)
		printf("pciide: command/status register=%x\n",
		    pciide_pci_read(sc->pc, sc->tag, PCI_COMMAND_STATUS_REG));
}

// A bus that refuses ends the call with its error before any register window is unmapped. Buses
// already gone have a null atabus_dev, so a repeated call skips them, and after pciide_detach the
// first loop finds nothing to do.
int
pciide_common_detach(struct pciide_softc *sc, int flags)
{
	// The buses and disks first: they may still send commands.
	for (int i = 0; i < sc->wdcdev.sc_atac.ac_channel_count; i++) {
		struct ata_channel *chp = &sc->channels[i].ata_channel;
		if (chp->atabus_dev != nullptr) {
			int error = config_detach(chp->atabus_dev, flags);
			if (error != 0)
				return error;
			chp->atabus_dev = nullptr;
		}
	}
	for (int i = 0; i < sc->wdcdev.sc_atac.ac_channel_count; i++) {
		struct pciide_channel *cp = &sc->channels[i];
		struct ata_channel *chp = &cp->ata_channel;
		if (chp->ch_opflags & CHF_DISABLED)
			continue;
		struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
		if (wr->cmd_ios != 0)
			bus_space_unmap(wr->cmd_iot, wr->cmd_baseioh, wr->cmd_ios);
		if (cp->compat) {
			if (wr->ctl_ios != 0)
				bus_space_unmap(wr->ctl_iot, wr->ctl_ioh, wr->ctl_ios);
		} else if (cp->ctl_window_size != 0) {
			// A native channel maps a whole control window but uses one byte of it through
			// ctl_ioh, so the window's own handle and size are what must be unmapped.
			bus_space_unmap(wr->ctl_iot, cp->ctl_window, cp->ctl_window_size);
		}
		for (int d = 0; d < 2; d++)
			pciide_dma_table_teardown(sc, i, d);
		if (chp->ch_queue != nullptr) {
			kmem_free(chp->ch_queue, sizeof(*chp->ch_queue));
			chp->ch_queue = nullptr;
		}
		chp->atabus_dev = nullptr;
	}
	if (sc->dma_ios != 0)
		bus_space_unmap(sc->dma_iot, sc->dma_ioh, sc->dma_ios);
	if (sc->chip_ios != 0)
		bus_space_unmap(sc->chip_iot, sc->chip_ioh, sc->chip_ios);
	return 0;
}

// I/O decoding must be on both at the bridge, as reported in pa->flags, and in the function's
// command register. Nothing is switched on here; on 0 default_chip_map gives up before it sets a
// channel count.
int
pciide_chipen(struct pciide_softc *sc, const struct pci_attach_record *pa)
{
	if (!(pa->flags & PCI_ATTACH_IO)) {
		aprint_normal_dev(sc->wdcdev.sc_atac.ac_dev, "I/O access disabled at bridge\n");
		return 0;
	}
	pcireg_t csr = pciide_pci_read(sc->pc, sc->tag, PCI_COMMAND_STATUS_REG);
	if (!(csr & PCI_COMMAND_IO_ENABLE)) {
		aprint_normal_dev(sc->wdcdev.sc_atac.ac_dev, "I/O access disabled at device\n");
		return 0;
	}
	return 1;
}

// Must come before the mapping routines, which use the name and number set here. Returns 0 if the
// queue cannot be allocated, and default_chip_map then skips the channel.
int
pciide_chansetup(struct pciide_softc *sc, int channel, pcireg_t interface)
{
	struct pciide_channel *cp = &sc->channels[channel];
	struct ata_channel *chp = &cp->ata_channel;
	sc->chanarray[channel] = chp;
	cp->name = channel == 0 ? "primary" : "secondary";
	chp->ch_number = channel;
	chp->ch_ctlr = &sc->wdcdev.sc_atac;
	chp->ch_queue = (struct ata_xferq *)kmem_zalloc(sizeof(struct ata_xferq), KM_NOSLEEP);
	if (chp->ch_queue == nullptr) {
		aprint_error("%s %s channel: can't allocate memory for command queue", dev_name(sc),
		    cp->name);
		return 0;
	}
	chp->ch_ndrive = 2;
	aprint_verbose_dev(sc->wdcdev.sc_atac.ac_dev, "%s channel %s to %s mode\n", cp->name,
	    (interface & PCIIDE_INTERFACE_SETTABLE(channel)) ? "configured" : "wired",
	    (interface & PCIIDE_INTERFACE_PCI(channel)) ? "native-PCI" : "compatibility");
	return 1;
}

// The addresses follow from the channel number, not from the function's base registers. Success
// shows as CHF_DISABLED staying clear, which default_chip_map tests before it probes.
void
pciide_mapregs_compat(const struct pci_attach_record *pa, struct pciide_channel *cp,
    int compatchan)
{
	struct ata_channel *chp = &cp->ata_channel;
	struct pciide_softc *sc = CHAN_TO_PCIIDE(chp);
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	device_t dev = sc->wdcdev.sc_atac.ac_dev;

	cp->compat = 1;
	wr->cmd_iot = pa->iot;
	if (bus_space_map(wr->cmd_iot, PCIIDE_COMPAT_CMD_BASE(compatchan), PCIIDE_COMPAT_CMD_SIZE, 0,
	    &wr->cmd_baseioh) != 0) {
		aprint_error_dev(dev, "couldn't map %s channel cmd regs\n", cp->name);
		goto bad;
	}
	wr->cmd_ios = PCIIDE_COMPAT_CMD_SIZE;
	wr->ctl_iot = pa->iot;
	if (bus_space_map(wr->ctl_iot, PCIIDE_COMPAT_CTL_BASE(compatchan), PCIIDE_COMPAT_CTL_SIZE, 0,
	    &wr->ctl_ioh) != 0) {
		aprint_error_dev(dev, "couldn't map %s channel ctl regs\n", cp->name);
		// Undo the first window and zero its size, so that it no longer counts as mapped.
		bus_space_unmap(wr->cmd_iot, wr->cmd_baseioh, wr->cmd_ios);
		wr->cmd_ios = 0;
		goto bad;
	}
	wr->ctl_ios = PCIIDE_COMPAT_CTL_SIZE;
	if (!carve_cmd_regs(wr)) {
		aprint_error_dev(dev, "couldn't subregion %s channel cmd regs\n", cp->name);
		goto bad;
	}
	wdc_init_shadow_regs(chp);
	wr->data32iot = wr->cmd_iot;
	wr->data32ioh = wr->cmd_iohs[wd_data];
	return;
bad:
	chp->ch_opflags |= CHF_DISABLED;
}

// Returns 1 once the function's interrupt is established, 0 on failure. The handler is registered
// with the softc, not a channel, so a second native channel finds pci_ih set and returns at once,
// its pci_intr argument unused.
int
pciide_native_intr(const struct pci_attach_record *pa, struct pciide_softc *sc,
    int (*pci_intr)(void *))
{
	device_t dev = sc->wdcdev.sc_atac.ac_dev;
	if (sc->pci_ih != nullptr)
		return 1;
	pci_intr_handle ih;
	if (pa->pc->intr_map == nullptr || pa->pc->intr_map(pa, &ih) != 0) {
		aprint_error_dev(dev, "couldn't map native-PCI interrupt\n");
		return 0;
	}
	const char *intrstr = pa->pc->intr_string != nullptr ?
	    pa->pc->intr_string(pa->pc->intr_cookie, ih) : nullptr;
	sc->pci_ih = pa->pc->intr_establish != nullptr ?
	    pa->pc->intr_establish(pa->pc->intr_cookie, ih, IPL_BIO, pci_intr, sc) : nullptr;
	if (sc->pci_ih == nullptr) {
		aprint_error_dev(dev, "couldn't establish native-PCI interrupt");
		if (intrstr != nullptr)
			aprint_error(" at %s", intrstr);
		aprint_error("\n");
		return 0;
	}
	aprint_normal_dev(dev, "using %s for native-PCI interrupt\n",
	    intrstr != nullptr ? intrstr : "unknown interrupt");
	return 1;
}

// The interrupt is settled first, so that without one nothing is mapped. The windows come from the
// base registers for this channel's number, which pciide_chansetup must have set.
void
pciide_mapregs_native(const struct pci_attach_record *pa, struct pciide_channel *cp,
    int (*pci_intr)(void *))
{
	struct ata_channel *chp = &cp->ata_channel;
	struct pciide_softc *sc = CHAN_TO_PCIIDE(chp);
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	device_t dev = sc->wdcdev.sc_atac.ac_dev;
	const int ch = chp->ch_number;

	cp->compat = 0;
	if (!pciide_native_intr(pa, sc, pci_intr))
		goto bad;
	cp->intr = sc->pci_ih;
	if (pci_mapreg_map(pa, PCIIDE_REG_CMD_BASE(ch), PCI_MAPREG_TYPE_IO, 0, &wr->cmd_iot,
	    &wr->cmd_baseioh, nullptr, &wr->cmd_ios) != 0) {
		aprint_error_dev(dev, "couldn't map %s channel cmd regs\n", cp->name);
		wr->cmd_ios = 0;
		goto bad;
	}
	if (pci_mapreg_map(pa, PCIIDE_REG_CTL_BASE(ch), PCI_MAPREG_TYPE_IO, 0, &wr->ctl_iot,
	    &cp->ctl_window, nullptr, &cp->ctl_window_size) != 0) {
		aprint_error_dev(dev, "couldn't map %s channel ctl regs\n", cp->name);
		bus_space_unmap(wr->cmd_iot, wr->cmd_baseioh, wr->cmd_ios);
		wr->cmd_ios = 0;
		cp->ctl_window_size = 0;
		goto bad;
	}
	// The control register is the third byte of the control window.
	if (bus_space_subregion(wr->ctl_iot, cp->ctl_window, PCIIDE_CTL_OFFSET, 1, &wr->ctl_ioh) !=
	    0) {
		aprint_error_dev(dev, "unable to subregion %s channel ctl regs\n", cp->name);
		bus_space_unmap(wr->ctl_iot, cp->ctl_window, cp->ctl_window_size);
		bus_space_unmap(wr->cmd_iot, wr->cmd_baseioh, wr->cmd_ios);
		wr->cmd_ios = 0;
		cp->ctl_window_size = 0;
		goto bad;
	}
	if (!carve_cmd_regs(wr)) {
		aprint_error_dev(dev, "couldn't subregion %s channel cmd regs\n", cp->name);
		goto bad;
	}
	wdc_init_shadow_regs(chp);
	wr->data32iot = wr->cmd_iot;
	wr->data32ioh = wr->cmd_iohs[wd_data];
	return;
bad:
	chp->ch_opflags |= CHF_DISABLED;
}

// This platform wires no legacy IDE interrupts: a compatibility channel
// has nothing to raise its interrupt on.
void
pciide_map_compat_intr(const struct pci_attach_record *, struct pciide_channel *cp, int)
{
	struct ata_channel *chp = &cp->ata_channel;
	struct pciide_softc *sc = CHAN_TO_PCIIDE(chp);
	aprint_error_dev(sc->wdcdev.sc_atac.ac_dev,
	    "no compatibility interrupt for use by %s channel\n", cp->name);
	chp->ch_opflags |= CHF_DISABLED;
}

// Nothing to undo, as pciide_map_compat_intr establishes no handler.
void
pciide_unmap_compat_intr(const struct pci_attach_record *, struct pciide_channel *, int)
{
}

// Takes a channel from its mode bit to wdcattach in one call; pciide_chansetup must have run,
// since ch_number picks the bit. Unlike default_chip_map it does not probe a compatibility channel
// first.
void
pciide_mapchan(const struct pci_attach_record *pa, struct pciide_channel *cp, pcireg_t interface,
    int (*pci_intr)(void *))
{
	struct ata_channel *chp = &cp->ata_channel;
	if (interface & PCIIDE_INTERFACE_PCI(chp->ch_number)) {
		pciide_mapregs_native(pa, cp, pci_intr);
	} else {
		pciide_mapregs_compat(pa, cp, chp->ch_number);
		if (!(chp->ch_opflags & CHF_DISABLED))
			pciide_map_compat_intr(pa, cp, chp->ch_number);
	}
	wdcattach(chp);
}

// One interrupt serves the native channels, so each is asked in turn, even after another has
// claimed it.
int
pciide_pci_intr(void *arg)
{
	struct pciide_softc *sc = (struct pciide_softc *)arg;
	int rv = 0;
	for (int i = 0; i < sc->wdcdev.sc_atac.ac_channel_count; i++) {
		struct pciide_channel *cp = &sc->channels[i];
		struct ata_channel *chp = &cp->ata_channel;
		if (cp->compat || (chp->ch_opflags & CHF_DISABLED))
			continue;
		// A drive that interrupts while nobody waits still holds the
		// level line: the generic routine's status read releases it.
		int crv = wdcintr(chp);
		if (crv == 0)
			continue;
		// A 1 from wdcintr wins; otherwise the first nonzero answer stands. So -1 then 1 gives 1,
		// 1 then -1 gives 1, and -1 then 0 gives -1.
		if (crv == 1)
			rv = 1;
		else if (rv == 0)
			rv = crv;
	}
	return rv;
}

// Takes a single channel as its argument, where pciide_pci_intr takes the softc; the assertion
// catches use on a native channel.
int
pciide_compat_intr(void *arg)
{
	struct pciide_channel *cp = (struct pciide_channel *)arg;
	KASSERTMSG(cp->compat, "pciide compat intr called for non-compat chan %p", cp);
	return wdcintr(&cp->ata_channel);
}
