// The Promise serial-ATA controllers (and their parallel 133 relatives) on
// the PCI IDE common layer: every channel's task file, DMA engine and SATA
// registers in the memory BAR at configuration 0x1C, one interrupt status
// word for all channels, and a per-channel engine reset.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/kmem.h"
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/pciidevar.h"

namespace {

// Drives Promise SATA and Ultra/133 controllers whose task files, DMA engines and link registers
// share one memory window. Chip mapping establishes the interrupt, maps two BARs, looks up the
// product's kind for its channel count and probe routine, then carves out each channel's registers
// and attaches it. A transfer goes through the init, start and finish hooks, which share the
// per-drive DMA record in the pciide_softc. The interrupt handler reads one status word for all
// channels, resets an engine that reports an error and passes the other signalling channels to
// wdcintr.
constexpr pcireg_t PCI_VENDOR_PROMISE = 0x105A;
constexpr pcireg_t PDC_SUBCLASS_RAID = 0x04;
constexpr int PDC203xx_BAR_IDEREGS = 0x1C;
constexpr int PDC203xx_BAR_DMA = 0x20;
constexpr bus_size_t PDC_INTR_STATUS = 0x40;
constexpr bus_size_t PDC_PATA_PORTS = 0x48;
constexpr uint32_t PDC_DMA_CMD_RESET = 0x00000800;
constexpr uint32_t PDC_DMA_CMD_START = 0x00000080;
constexpr uint32_t PDC_DMA_CMD_WRITE = 0x00000040;	// memory to device
constexpr uint32_t PDC_ERR_MASK = 0x00780700;

// Channel blocks are 0x80 apart and task-file registers 4 apart, so register 2 of channel 1 lies
// at 0x288. The SATA registers step by 0x100 instead, putting channel 1 at 0x500.
inline constexpr bus_size_t PDC_CHAN(int c) { return 0x80 * (bus_size_t)c; }
inline constexpr bus_size_t PDC_TASKFILE(int c, int i) { return 0x200 + PDC_CHAN(c) + 4 * (bus_size_t)i; }
inline constexpr bus_size_t PDC_CTL(int c) { return 0x238 + PDC_CHAN(c); }
inline constexpr bus_size_t PDC_DMA_PTR(int c) { return 0x244 + PDC_CHAN(c); }
inline constexpr bus_size_t PDC_ERR_STATUS(int c) { return 0x248 + PDC_CHAN(c); }
inline constexpr bus_size_t PDC_DMA_CMD(int c) { return 0x260 + PDC_CHAN(c); }
inline constexpr bus_size_t PDC_SSTATUS(int c) { return 0x400 + 0x100 * (bus_size_t)c; }

// Where a channel's engine registers sit among the channel's DMA handles.
constexpr int PDC_BM_CMD = IDEDMA_CMD, PDC_BM_ERR = IDEDMA_CTL, PDC_BM_PTR = IDEDMA_TBL;

// Goes through the handle that map_channel stores, so it can be used on a channel after that
// mapping has succeeded. The register is read as 32 bits, although the bm_regs slot carries the
// name of an ordinary IDE command register.
inline uint32_t
dma_cmd_read(struct pciide_softc *sc, struct pciide_channel *cp)
{
	return bus_space_read_4(sc->chip_iot, cp->bm_regs[PDC_BM_CMD], 0);
}

inline void
dma_cmd_write(struct pciide_softc *sc, struct pciide_channel *cp, uint32_t v)
{
	bus_space_write_4(sc->chip_iot, cp->bm_regs[PDC_BM_CMD], 0, v);
}

// The engine's reset: set, cleared, read back so the write has landed.
void
pulse_reset(struct pciide_softc *sc, struct pciide_channel *cp)
{
	// Each step rereads the command word, so its other bits survive the pulse.
	dma_cmd_write(sc, cp, dma_cmd_read(sc, cp) | PDC_DMA_CMD_RESET);
	dma_cmd_write(sc, cp, dma_cmd_read(sc, cp) & ~PDC_DMA_CMD_RESET);
	(void)dma_cmd_read(sc, cp);
}

void
ack_channel(struct pciide_softc *sc, int channel)
{
	struct pciide_channel *cp = &sc->channels[channel];
	// The mask drops bits 0 to 4 and 7 to 13, which include start (0x80) and reset (0x800), and
	// keeps the direction bit 0x40. The low bits then take the channel number plus one, the same
	// numbering the interrupt status word uses for its bits.
	dma_cmd_write(sc, cp, (dma_cmd_read(sc, cp) & 0xFFFFC060) | (uint32_t)(channel + 1));
	// One register per channel from offset 4 up: channel 0 writes 0x04 and channel 3 writes 0x10.
	bus_space_write_4(sc->chip_iot, sc->chip_ioh, 4 * (bus_size_t)(channel + 1), 1);
}

// What a product is: its interrupt-mask write, channels and probe.
struct pdc_kind {
	bus_size_t mask_reg;	// 0: none
	uint32_t mask;
	int nchan;		// -1: two plus the ports of BA5 0x48
	void	(*probe)(struct ata_channel *);
};

// The combo kinds have three channels: two serial ones followed by a parallel one, as
// pdc203xx_combo_probe expects.
constexpr struct pdc_kind kind_sata4a = {0x6C, 0x00FF0033, 4, wdc_sataprobe};
constexpr struct pdc_kind kind_combo_a = {0x6C, 0x00FF0033, 3, pdc203xx_combo_probe};
constexpr struct pdc_kind kind_sata4b = {0x60, 0x00FF00FF, 4, wdc_sataprobe};
constexpr struct pdc_kind kind_combo_b = {0x60, 0x00FF00FF, 3, pdc203xx_combo_probe};
constexpr struct pdc_kind kind_pata = {0, 0, -1, wdc_drvprobe};

// Covers every product in the match table. A product added there needs a case here too, or
// pdcsata_chip_map reports it as unknown and attaches no channels.
const struct pdc_kind *
pdc_kind_of(uint32_t product)
{
	switch (product) {
	case 0x3318: case 0x3319:
		return &kind_sata4a;
	case 0x3371: case 0x3372: case 0x3373: case 0x3375: case 0x3376: case 0x3377:
		return &kind_combo_a;
	case 0x3515: case 0x3519: case 0x3577: case 0x3D17: case 0x3D18:
		return &kind_sata4b;
	case 0x3570: case 0x3571: case 0x3574: case 0x3D73: case 0x3D75:
		return &kind_combo_b;
	case 0x6617: case 0x6620: case 0x6621: case 0x6626: case 0x6629:
		return &kind_pata;
	default:
		return nullptr;
	}
}

void
unmap_all(struct pciide_softc *sc, const struct pci_attach_record *pa)
{
	// A nonzero size marks a window as mapped, which is why the caller zeroes the size after a
	// failed mapping. Clearing the sizes and the handle afterwards makes a second call do nothing.
	if (sc->chip_ios != 0)
		bus_space_unmap(sc->chip_iot, sc->chip_ioh, sc->chip_ios);
	if (sc->dma_ios != 0)
		bus_space_unmap(sc->dma_iot, sc->dma_ioh, sc->dma_ios);
	sc->chip_ios = sc->dma_ios = 0;
	if (sc->pci_ih != nullptr && pa->pc->intr_disestablish != nullptr)
		pa->pc->intr_disestablish(pa->pc->intr_cookie, sc->pci_ih);
	sc->pci_ih = nullptr;
}

// A channel's registers out of the register BAR; false (the channel
// disabled) when one cannot be had.
bool
map_channel(struct pciide_softc *sc, struct pciide_channel *cp, bool sata)
{
	struct ata_channel *chp = &cp->ata_channel;
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	device_t dev = sc->wdcdev.sc_atac.ac_dev;
	const int ch = chp->ch_number;

	wr->cmd_iot = wr->ctl_iot = sc->chip_iot;
	if (bus_space_subregion(sc->chip_iot, sc->chip_ioh, PDC_CTL(ch), 1, &wr->ctl_ioh) != 0) {
		aprint_error_dev(dev, "couldn't map channel %d ctl regs\n", ch);
		return false;
	}
	// The data register is mapped four bytes wide and the others one byte, because the 32-bit data
	// path below reuses the data handle.
	for (int i = 0; i < IDEDMA_NREGS; i++) {
		if (bus_space_subregion(sc->chip_iot, sc->chip_ioh, PDC_TASKFILE(ch, i), i == 0 ? 4 : 1,
		    &wr->cmd_iohs[i]) != 0) {
			aprint_error_dev(dev, "couldn't map channel %d cmd regs\n", ch);
			return false;
		}
	}
	// Has to follow the loop, since the shadow registers are derived from the command handles just
	// filled in.
	wdc_init_shadow_regs(chp);
	wr->data32iot = wr->cmd_iot;
	wr->data32ioh = wr->cmd_iohs[wd_data];
	// Command, error and table-pointer handles go into the slots the PDC_BM constants name; the
	// start, finish, reset and interrupt code reaches the engine through them.
	if (bus_space_subregion(sc->chip_iot, sc->chip_ioh, PDC_DMA_CMD(ch), 4,
	    &cp->bm_regs[PDC_BM_CMD]) != 0 ||
	    bus_space_subregion(sc->chip_iot, sc->chip_ioh, PDC_ERR_STATUS(ch), 4,
	    &cp->bm_regs[PDC_BM_ERR]) != 0 ||
	    bus_space_subregion(sc->chip_iot, sc->chip_ioh, PDC_DMA_PTR(ch), 4,
	    &cp->bm_regs[PDC_BM_PTR]) != 0) {
		aprint_error("%s channel %d: can't subregion DMA registers\n", device_xname(dev), ch);
		return false;
	}
	// Parallel channels have no link registers, so their mapping is complete here.
	if (!sata)
		return true;
	wr->sata_iot = sc->chip_iot;
	wr->sata_baseioh = sc->chip_ioh;
	// Status, error and control sit at 0, 4 and 8 from the channel's base: 0x500, 0x504 and 0x508
	// for channel 1.
	if (bus_space_subregion(sc->chip_iot, sc->chip_ioh, PDC_SSTATUS(ch), 4,
	    &wr->sata_status) != 0) {
		aprint_error_dev(dev, "couldn't map channel %d sata_status regs\n", ch);
		return false;
	}
	if (bus_space_subregion(sc->chip_iot, sc->chip_ioh, PDC_SSTATUS(ch) + 4, 4,
	    &wr->sata_error) != 0) {
		aprint_error_dev(dev, "couldn't map channel %d sata_error regs\n", ch);
		return false;
	}
	if (bus_space_subregion(sc->chip_iot, sc->chip_ioh, PDC_SSTATUS(ch) + 8, 4,
	    &wr->sata_control) != 0) {
		aprint_error_dev(dev, "couldn't map channel %d sata_control regs\n", ch);
		return false;
	}
	return true;
}

} // namespace

// The closing row of nulls ends the lookup, which is given no length.
const struct pciide_product_desc pciide_pdcsata_products[] = {
	{0x3318, 0, "Promise PDC20318 SATA150 controller", pdcsata_chip_map},
	{0x3319, 0, "Promise PDC20319 SATA150 controller", pdcsata_chip_map},
	{0x3371, 0, "Promise PDC20371 SATA150 controller", pdcsata_chip_map},
	{0x3375, 0, "Promise PDC20375 SATA150 controller", pdcsata_chip_map},
	{0x3376, 0, "Promise PDC20376 SATA150 controller", pdcsata_chip_map},
	{0x3377, 0, "Promise PDC20377 SATA150 controller", pdcsata_chip_map},
	{0x3373, 0, "Promise PDC20378 SATA150 controller", pdcsata_chip_map},
	{0x3372, 0, "Promise PDC20379 SATA150 controller", pdcsata_chip_map},
	{0x3D18, 0, "Promise PDC40518 SATA150 controller", pdcsata_chip_map},
	{0x3519, 0, "Promise PDC40519 SATA 150 controller", pdcsata_chip_map},
	{0x3D17, 0, "Promise PDC40718 SATA300 controller", pdcsata_chip_map},
	{0x3515, 0, "Promise PDC40719 SATA300 controller", pdcsata_chip_map},
	{0x3577, 0, "Promise PDC40779 SATA300 controller", pdcsata_chip_map},
	{0x3571, 0, "Promise PDC20571 SATA150 controller", pdcsata_chip_map},
	{0x3D75, 0, "Promise PDC20575 SATA150 controller", pdcsata_chip_map},
	{0x3574, 0, "Promise PDC20579 SATA150 controller", pdcsata_chip_map},
	{0x3570, 0, "Promise PDC20771 SATA300 controller", pdcsata_chip_map},
	{0x3D73, 0, "Promise PDC20775 SATA300 controller", pdcsata_chip_map},
	{0x6617, 0, "Promise PDC2020617 Ultra/133 controller", pdcsata_chip_map},
	{0x6626, 0, "Promise PDC20618 Ultra/133 controller", pdcsata_chip_map},
	{0x6629, 0, "Promise PDC20619 Ultra/133 controller", pdcsata_chip_map},
	{0x6620, 0, "Promise PDC20620 Ultra/133 controller", pdcsata_chip_map},
	{0x6621, 0, "Promise PDC20621 Ultra/133 controller", pdcsata_chip_map},
	{0, 0, nullptr, nullptr},
};

struct cfattach pdcsata_ca = {"pdcsata", {}, sizeof(struct pciide_softc), 0x2,
	pdcsata_match, pdcsata_attach, nullptr, nullptr, nullptr, nullptr};

// Vendor and product must both match, since the table holds product numbers alone. The value 2
// outranks a generic driver that answers 1.
int
pdcsata_match(device_t, cfdata_t, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	if (PCI_VENDOR(pa->id) == PCI_VENDOR_PROMISE &&
	    pciide_lookup_product(pa->id, pciide_pdcsata_products) != nullptr)
		return 2;
	return 0;
}

void
pdcsata_attach(device_t, device_t self, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	struct pciide_softc *sc = (struct pciide_softc *)device_private(self);
	sc->wdcdev.sc_atac.ac_dev = self;
	pciide_common_attach(sc, pa, pciide_lookup_product(pa->id, pciide_pdcsata_products));
}

// Brings the controller up in stages, and a failed stage ends the attach with a message. Problems
// with a single channel are handled inside the last loop, so the other channels still attach.
void
pdcsata_chip_map(struct pciide_softc *sc, const struct pci_attach_record *pa)
{
	struct atac *atac = &sc->wdcdev.sc_atac;
	device_t dev = atac->ac_dev;

	pci_intr_handle ih;
	// Tested for null first because a host bridge may not supply the hook.
	if (pa->pc->intr_map == nullptr || pa->pc->intr_map(pa, &ih) != 0) {
		aprint_error_dev(dev, "couldn't map interrupt\n");
		return;
	}
	// The text serves messages alone, so a null here does not stop the attach.
	const char *intrstr = pa->pc->intr_string != nullptr ?
	    pa->pc->intr_string(pa->pc->intr_cookie, ih) : nullptr;
	sc->pci_ih = pa->pc->intr_establish != nullptr ?
	    pa->pc->intr_establish(pa->pc->intr_cookie, ih, IPL_BIO, pdcsata_pci_intr, sc) : nullptr;
	if (sc->pci_ih == nullptr) {
		aprint_error_dev(dev, "couldn't establish native-PCI interrupt");
		if (intrstr != nullptr)
			aprint_error(" at %s", intrstr);
		aprint_error("\n");
		return;
	}
	aprint_normal_dev(dev, "interrupting at %s\n", intrstr != nullptr ? intrstr : "unknown interrupt");

	// The register's own type is read back and passed on, so I/O and memory windows are both
	// accepted. The size is kept for unmap_all, while the bus address is not wanted.
	if (pci_mapreg_map(pa, PDC203xx_BAR_DMA, pci_mapreg_type(pa->pc, pa->tag, PDC203xx_BAR_DMA),
	    0, &sc->dma_iot, &sc->dma_ioh, nullptr, &sc->dma_ios) != 0) {
		sc->dma_ios = 0;
		aprint_error_dev(dev, "couldn't map bus-master DMA registers\n");
		unmap_all(sc, pa);
		return;
	}
	// On failure unmap_all also releases the DMA window mapped just above and the interrupt.
	if (pci_mapreg_map(pa, PDC203xx_BAR_IDEREGS,
	    pci_mapreg_type(pa->pc, pa->tag, PDC203xx_BAR_IDEREGS), 0, &sc->chip_iot, &sc->chip_ioh,
	    nullptr, &sc->chip_ios) != 0) {
		sc->chip_ios = 0;
		aprint_error_dev(dev, "couldn't map IDE registers\n");
		unmap_all(sc, pa);
		return;
	}

	aprint_verbose_dev(dev, "bus-master DMA support present\n");
	sc->dma_ok = 1;
	sc->dmat = pa->dmat;
	atac->ac_caps = AC_DATA16 | AC_DMA | AC_UDMA;
	if (PCI_SUBCLASS(pa->class_) == PDC_SUBCLASS_RAID)
		atac->ac_caps |= AC_RAID;
	sc->wdcdev.irqack = pdc203xx_irqack;
	atac->ac_pio_max = 4;
	atac->ac_dma_max = 2;
	atac->ac_udma_max = 6;
	atac->ac_apply_modes = pdc203xx_setup_channel;
	// Puts the DMA engine's reset in front of the ordinary ATA channel reset.
	sc->wdcdev.reset = pdcsata_do_reset;
	atac->ac_channel_list = sc->chanarray;

	const uint32_t product = PCI_PRODUCT(sc->pci_id);
	const struct pdc_kind *k = pdc_kind_of(product);
	if (k == nullptr) {
		aprint_normal_dev(dev, "unknown promise product 0x%x\n", product);
		return;
	}
	// The parallel kind has a zero register and skips this write.
	if (k->mask_reg != 0)
		bus_space_write_4(sc->chip_iot, sc->chip_ioh, k->mask_reg, k->mask);
	int nchan = k->nchan;
	if (nchan < 0) {
		const uint32_t ports = bus_space_read_4(sc->chip_iot, sc->chip_ioh, PDC_PATA_PORTS);
		// Starts from two channels and adds one for each of the low two port bits: a value of 0
		// gives 2, 2 gives 3 and 3 gives 4.
		nchan = 2 + (int)(ports & 1) + (int)(ports >> 1 & 1);
	}
	atac->ac_channel_count = nchan;
	atac->ac_probe_drives = k->probe;

	// Comes back as the void pointer argument of the three DMA hooks, which treat it as the
	// pciide_softc.
	sc->wdcdev.dma_arg = sc;
	sc->wdcdev.dma_init = pdc203xx_dma_init;
	sc->wdcdev.dma_start = pdc203xx_dma_start;
	sc->wdcdev.dma_finish = pdc203xx_dma_finish;
	// Needs the channel count set above and must come before map_channel, which fills in the
	// register sets allocated here.
	wdc_allocate_regs(&sc->wdcdev);

	for (int i = 0; i < nchan; i++) {
		struct pciide_channel *cp = &sc->channels[i];
		struct ata_channel *chp = &cp->ata_channel;
		sc->chanarray[i] = chp;
		cp->name = nullptr;
		// Set before map_channel, which computes the register offsets from this number.
		chp->ch_number = i;
		chp->ch_ctlr = atac;
		chp->ch_ndrive = 2;
		// KM_NOSLEEP lets the allocation fail instead of waiting, so null is possible and the
		// channel is then skipped.
		chp->ch_queue = (struct ata_xferq *)kmem_zalloc(sizeof(struct ata_xferq), KM_NOSLEEP);
		if (chp->ch_queue == nullptr) {
			aprint_error("%s channel %d: can't allocate memory for command queue\n",
			    device_xname(dev), i);
			continue;
		}
		cp->intr = sc->pci_ih;
		// All channels of a SATA kind are serial, but just the first two of a combo kind. The
		// limit must agree with the one in pdc203xx_combo_probe, or a channel would be probed
		// through link registers that were not mapped.
		const bool sata = k->probe == wdc_sataprobe ||
		    (k->probe == pdc203xx_combo_probe && i < 2);
		if (!map_channel(sc, cp, sata)) {
			// The flag makes pdcsata_pci_intr skip the channel, whose error register handle may
			// not be valid.
			chp->ch_opflags |= CHF_DISABLED;
			continue;
		}
		// A serial link carries one drive, so the count of 2 is lowered before the channel is
		// attached.
		if (sata)
			chp->ch_ndrive = 1;
		wdcattach(chp);
		// Uses the command handle from map_channel, so it is reached only by channels that mapped
		// successfully.
		ack_channel(sc, i);
	}
}

void
pdc203xx_combo_probe(struct ata_channel *chp)
{
	if (chp->ch_number < 2)
		wdc_sataprobe(chp);
	else
		wdc_drvprobe(chp);
}

void
pdc203xx_irqack(struct ata_channel *chp)
{
	ack_channel(CHAN_TO_PCIIDE(chp), chp->ch_number);
}

// Writes no timing registers of its own; the common DMA setup is all that a mode change needs
// here.
void
pdc203xx_setup_channel(struct ata_channel *chp)
{
	pciide_channel_dma_setup(CHAN_TO_PCHAN(chp));
}

// Hands the buffer to the common layer and returns its result. pdc203xx_dma_start then works from
// the same drive's DMA record, so this must succeed first.
int
pdc203xx_dma_init(void *v, int channel, int drive, void *databuf, size_t datalen, int flags)
{
	return pciide_dma_dmamap_setup((struct pciide_softc *)v, channel, drive, databuf, datalen,
	    flags);
}

void
pdc203xx_dma_start(void *v, int channel, int drive)
{
	struct pciide_softc *sc = (struct pciide_softc *)v;
	struct pciide_channel *cp = &sc->channels[channel];
	struct pciide_drive_dma *dma = &cp->drive_dma[drive];
	// The engine gets the descriptor table's address before it is started. The register takes 32
	// bits and just the first segment is used, so the table must be one contiguous piece below 4
	// GiB.
	bus_space_write_4(sc->chip_iot, cp->bm_regs[PDC_BM_PTR], 0,
	    (uint32_t)dma->table_map->dm_segs[0].ds_addr);
	// Bit 0x1 of the flags means a read, which sets 0x80 alone; a write sets 0xC0.
	const uint32_t dir = (dma->xfer_flags & 0x1) ? PDC_DMA_CMD_START :
	    PDC_DMA_CMD_START | PDC_DMA_CMD_WRITE;
	// Both bits are cleared first, so a read that follows a write does not inherit the old
	// direction bit.
	dma_cmd_write(sc, cp, (dma_cmd_read(sc, cp) & ~(PDC_DMA_CMD_START | PDC_DMA_CMD_WRITE)) | dir);
}

int
pdc203xx_dma_finish(void *v, int channel, int drive, int)
{
	struct pciide_softc *sc = (struct pciide_softc *)v;
	struct pciide_channel *cp = &sc->channels[channel];
	struct pciide_drive_dma *dma = &cp->drive_dma[drive];
	// The engine is stopped before the buffer is synchronised and unmapped, so it cannot still be
	// moving data through a map that is going away.
	dma_cmd_write(sc, cp, dma_cmd_read(sc, cp) & ~PDC_DMA_CMD_START);
	// The sync must come before the unload, and its direction must match the transfer so that the
	// CPU sees data just read.
	bus_dmamap_sync(sc->dmat, dma->xfer_map, 0, dma->xfer_map->dm_mapsize,
	    (dma->xfer_flags & 0x1) ? BUS_DMASYNC_POSTREAD : BUS_DMASYNC_POSTWRITE);
	bus_dmamap_unload(sc->dmat, dma->xfer_map);
	// Reports success in every case and ignores the force argument. Engine errors are looked for
	// in pdcsata_pci_intr instead.
	return 0;
}

void
pdcsata_do_reset(struct ata_channel *chp, int poll)
{
	struct pciide_softc *sc = CHAN_TO_PCIIDE(chp);
	struct pciide_channel *cp = CHAN_TO_PCHAN(chp);
	// Sets the reset bit until it reads back as set, with 100 microseconds before each write.
	// Normally the second pass sees the bit and leaves; after 11 passes, about 1.1 ms, the code
	// goes on regardless.
	for (int i = 0; i < 11; i++) {
		const uint32_t v = dma_cmd_read(sc, cp);
		if (v & PDC_DMA_CMD_RESET)
			break;
		delay(100);
		dma_cmd_write(sc, cp, v | PDC_DMA_CMD_RESET);
	}
	// Releases the engine from reset; the read that follows pushes the write out to the chip
	// before the ATA reset begins.
	dma_cmd_write(sc, cp, dma_cmd_read(sc, cp) & ~PDC_DMA_CMD_RESET);
	(void)dma_cmd_read(sc, cp);
	wdc_do_reset(chp, poll);
}

int
pdcsata_pci_intr(void *arg)
{
	struct pciide_softc *sc = (struct pciide_softc *)arg;
	const uint32_t status = bus_space_read_4(sc->chip_iot, sc->chip_ioh, PDC_INTR_STATUS);
	// All ones is what a read returns when the device no longer answers, so the interrupt is not
	// claimed.
	if (status == 0xFFFFFFFF)
		return 0;
	// The low half is written back before the channels are served, while the copy in status still
	// tells the loop which ones signalled.
	bus_space_write_4(sc->chip_iot, sc->chip_ioh, PDC_INTR_STATUS, status & 0xFFFF);
	if (status == 0)
		return 0;
	int rv = 0;
	for (int i = 0; i < sc->wdcdev.sc_atac.ac_channel_count; i++) {
		struct pciide_channel *cp = &sc->channels[i];
		struct ata_channel *chp = &cp->ata_channel;
		// Channel i owns bit i + 1, so channel 0 is 0x2 and channel 3 is 0x10.
		if (!(status & (1u << (i + 1))) || (chp->ch_opflags & CHF_DISABLED))
			continue;
		const uint32_t err = bus_space_read_4(sc->chip_iot, cp->bm_regs[PDC_BM_ERR], 0);
		// An engine error resets that channel's engine and counts as handled. wdcintr is not
		// called for the channel on this pass, and the loop goes on to the next one.
		if (err & PDC_ERR_MASK) {
			pulse_reset(sc, cp);
			rv = 1;
			continue;
		}
		// Unlike the parallel driver, any nonzero result is turned into 1, so the caller sees just
		// claimed or not claimed.
		const int crv = wdcintr(chp);
		if (crv == 0)
			aprint_error("%s:%d: bogus intr (reg 0x%x)\n",
			    device_xname(sc->wdcdev.sc_atac.ac_dev), i, status);
		else
			rv = 1;
	}
	return rv;
}
