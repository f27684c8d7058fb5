// The Promise Ultra/FastTrak PDC202xx IDE controllers on the PCI IDE common
// layer: the controller state word (RAID mode, channel enables, cable
// bits), one timing word per drive on the older chips, the system control
// register's interrupt bits, and the LBA48 count the Ultra66/100 take in
// their ATAPI register around a DMA transfer.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/bus.h"
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/pciidevar.h"

namespace {

// Drives Promise parallel IDE controllers by sorting product IDs into five chip classes and
// layering their differences over the common PCI IDE code. Attach hands the common layer a product
// row whose chip-map routine sets capabilities, installs hooks, loads default timings and maps the
// enabled channels. The mode hook later programs each channel from its drives' flags, and on two
// classes the DMA hooks wrap the common ones to load a transfer count. Interrupts go to one of two
// handlers, which find the signalling channels and pass them to wdcintr. All of this shares the
// pciide_softc, and the class is worked out again from its product ID where needed.
constexpr pcireg_t PCI_VENDOR_PROMISE = 0x105A;
constexpr pcireg_t PCI_SUBCLASS_MASS_STORAGE_RAID = 0x04;

// The order matters: the values index udma_max and scr in pdc202xx_chip_map, and range tests there
// split the chips at PDC_ULTRA100.
enum pdc_class { PDC_ULTRA33, PDC_ULTRA66, PDC_ULTRA100, PDC_ULTRA100TX2, PDC_ULTRA133 };

constexpr int PDC2xx_STATE = 0x50;
constexpr pcireg_t PDC2xx_STATE_RAID = 0x0001;
constexpr pcireg_t PDC2xx_STATE_NATIVE = 0x0080;
// Enable bit of a channel in the state word: 0x2 and 0x4 on the Ultra33, 0x1000 and 0x2000 on the
// other classes.
inline constexpr pcireg_t PDC2xx_STATE_EN(int cls, int chan)
{
	return cls == PDC_ULTRA33 ? (pcireg_t)2 << chan : (pcireg_t)0x1000 << chan;
}
inline constexpr pcireg_t PDC2xx_STATE_CABLE40(int chan) { return (pcireg_t)0x0400 << chan; }
// Equal to both channel enables, 0x1000 and 0x2000, plus the native bit 0x80, so the later tests
// find two enabled native channels.
constexpr pcireg_t PDC2xx_STATE_NEW = 0x3080;	// what the TX2 and 133 chips are taken to say
// Configuration offsets 0x60 and 0x64 for the drives of channel 0, 0x68 and 0x6C for those of
// channel 1.
inline constexpr int PDC2xx_TIM(int chan, int drive) { return 0x60 + 8 * chan + 4 * drive; }

// Bus-master space.
constexpr bus_size_t PDC2xx_U66 = 0x11;
constexpr bus_size_t PDC2xx_PM = 0x1A, PDC2xx_SM = 0x1B;
constexpr bus_size_t PDC2xx_SCR = 0x1C;
inline constexpr bus_size_t PDC2xx_ATAPI(int chan) { return 0x20 + 4 * (bus_size_t)chan; }
// Channel 0 is bit 0x400 and channel 1 is bit 0x4000.
inline constexpr pcireg_t PDC2xx_SCR_INT(int chan) { return (pcireg_t)0x400 << (4 * chan); }
constexpr uint32_t PDC2xx_ATAPI_UDMA_MDMA = 0x0000;	// one drive of each kind
constexpr uint32_t PDC2xx_ATAPI_OTHER = 0x4000;
constexpr uint32_t PDC262_ATAPI_LBA48_READ = 0x05000000;
constexpr uint32_t PDC262_ATAPI_LBA48_WRITE = 0x06000000;

// The timing tables are indexed by transfer mode: these two by PIO mode 0 to 4, the next two by
// multiword DMA mode 0 to 2, the last two by Ultra DMA mode 0 to 5.
constexpr uint8_t pdc2xx_pa[] = {0x09, 0x05, 0x03, 0x02, 0x01};
constexpr uint8_t pdc2xx_pb[] = {0x13, 0x0C, 0x08, 0x06, 0x04};
constexpr uint8_t pdc2xx_dma_mb[] = {0x03, 0x03, 0x03};
constexpr uint8_t pdc2xx_dma_mc[] = {0x05, 0x04, 0x03};
constexpr uint8_t pdc2xx_udma_mb[] = {0x03, 0x02, 0x01, 0x02, 0x01, 0x01};
constexpr uint8_t pdc2xx_udma_mc[] = {0x03, 0x02, 0x01, 0x02, 0x01, 0x01};

// Looks up a mode, using the last entry for a mode beyond the table. Mode 6 in a six-entry table
// reads entry 5 instead of running off the end.
template <size_t N>
inline uint8_t
pick(const uint8_t (&t)[N], uint8_t mode)
{
	return t[mode < N ? mode : N - 1];
}

// A product without a case here is handled as an Ultra133, which is how 0x4D69, 0x5275, 0x1275,
// 0x6269 and 0x7275 get their class. A new row in the product table needs a case too if it belongs
// to another class.
int
class_of(uint32_t product)
{
	switch (product) {
	case 0x4D33: return PDC_ULTRA33;
	case 0x4D38: return PDC_ULTRA66;
	case 0x4D30: case 0x0D30: return PDC_ULTRA100;
	case 0x4D68: case 0x6268: return PDC_ULTRA100TX2;
	default: return PDC_ULTRA133;
	}
}

int
class_of(struct pciide_softc *sc)
{
	return class_of(PCI_PRODUCT(sc->pci_id));
}

// The offset counts from the start of the bus-master window, so callers check dma_ok first.
uint8_t
bm_read_1(struct pciide_softc *sc, bus_size_t off)
{
	return bus_space_read_1(sc->dma_iot, sc->dma_ioh, off);
}

void
bm_write_1(struct pciide_softc *sc, bus_size_t off, uint8_t v)
{
	bus_space_write_1(sc->dma_iot, sc->dma_ioh, off, v);
}

// What the channel's ATAPI register holds between transfers.
uint32_t
atapi_value(struct ata_channel *chp)
{
	// The mixed value needs one drive flagged for Ultra DMA and the other for multiword DMA. An
	// Ultra DMA drive beside an empty slot gives 0x4000.
	const struct ata_drive *d0 = &chp->ch_drive[0], *d1 = &chp->ch_drive[1];
	if (((d0->drv_flags & DRV_UDMA) && (d1->drv_flags & DRV_DMA)) ||
	    ((d1->drv_flags & DRV_UDMA) && (d0->drv_flags & DRV_DMA)))
		return PDC2xx_ATAPI_UDMA_MDMA;
	return PDC2xx_ATAPI_OTHER;
}

// Runs the shared ATA handler for one channel and returns its result unchanged, so the caller can
// merge it. A zero result is logged as bogus, with the register value when the caller has one to
// show.
int
channel_intr(struct pciide_softc *sc, int i, pcireg_t reg, bool with_reg)
{
	struct ata_channel *chp = &sc->channels[i].ata_channel;
	const int crv = wdcintr(chp);
	if (crv == 0) {
		if (with_reg)
			aprint_error("%s:%d: bogus intr (reg 0x%x)\n",
			    device_xname(sc->wdcdev.sc_atac.ac_dev), i, reg);
		else
			aprint_error("%s:%d: bogus intr\n", device_xname(sc->wdcdev.sc_atac.ac_dev), i);
	}
	return crv;
}

} // namespace

// The lookup is given no length, so the row of nulls must stay last.
const struct pciide_product_desc pciide_promise_products[] = {
	{0x4D33, 0, "Promise Ultra33/ATA Bus Master IDE Accelerator", pdc202xx_chip_map},
	{0x4D38, 0, "Promise Ultra66/ATA Bus Master IDE Accelerator", pdc202xx_chip_map},
	{0x4D30, 0, "Promise Ultra100/ATA Bus Master IDE Accelerator", pdc202xx_chip_map},
	{0x0D30, 0, "Promise Ultra100/ATA Bus Master IDE Accelerator", pdc202xx_chip_map},
	{0x4D68, 0, "Promise Ultra100TX2/ATA Bus Master IDE Accelerator", pdc202xx_chip_map},
	{0x6268, 0, "Promise Ultra100TX2v2/ATA Bus Master IDE Accelerator", pdc202xx_chip_map},
	{0x4D69, 0, "Promise Ultra133/ATA Bus Master IDE Accelerator", pdc202xx_chip_map},
	{0x5275, 0, "Promise Ultra133TX2/ATA Bus Master IDE Accelerator", pdc202xx_chip_map},
	{0x1275, 0, "Promise Ultra133/ATA Bus Master IDE Accelerator (MB)", pdc202xx_chip_map},
	{0x6269, 0, "Promise Ultra133TX2v2/ATA Bus Master IDE Accelerator", pdc202xx_chip_map},
	{0x7275, 0, "Promise Fasttrak133 Lite Bus Master IDE Accelerator", pdc202xx_chip_map},
	{0, 0, nullptr, nullptr},
};

// The softc size given here is the private storage that pdcide_attach fetches with device_private.
struct cfattach pdcide_ca = {"pdcide", {}, sizeof(struct pciide_softc), 0x2, pdcide_match,
	pdcide_attach, nullptr, nullptr, nullptr, nullptr};

// Autoconfiguration takes the driver with the highest match value, so 2 beats a generic driver
// that answers 1. The vendor is tested separately because the table rows hold product numbers
// alone.
int
pdcide_match(device_t, cfdata_t, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	if (PCI_VENDOR(pa->id) == PCI_VENDOR_PROMISE &&
	    pciide_lookup_product(pa->id, pciide_promise_products) != nullptr)
		return 2;
	return 0;
}

void
pdcide_attach(device_t, device_t self, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	struct pciide_softc *sc = (struct pciide_softc *)device_private(self);
	// Set before the common attach because the chip-map routine prints its messages through
	// ac_dev.
	sc->wdcdev.sc_atac.ac_dev = self;
	pciide_common_attach(sc, pa, pciide_lookup_product(pa->id, pciide_promise_products));
}

void
pdc202xx_chip_map(struct pciide_softc *sc, const struct pci_attach_record *pa)
{
	if (!pciide_chipen(sc, pa))
		return;
	struct atac *atac = &sc->wdcdev.sc_atac;
	const int cls = class_of(sc);
	pcireg_t st;
	// The newer chips are not asked for their state; the constant stands in for the register, so
	// the RAID step does not apply to them.
	if (cls == PDC_ULTRA100TX2 || cls == PDC_ULTRA133) {
		st = PDC2xx_STATE_NEW;
	} else {
		st = pciide_pci_read(sc->pc, sc->tag, PDC2xx_STATE);
		if (st & PDC2xx_STATE_RAID) {
			aprint_normal("pdc202xx_setup_chip: turning off RAID mode\n");
			st &= ~PDC2xx_STATE_RAID;
			// The bit is cleared in st as well as in the chip, since st is used again below for
			// the native and enable tests.
			pciide_pci_write(sc->pc, sc->tag, PDC2xx_STATE, st);
		}
	}
	// Both channels are marked settable either way; the native bit adds PCI mode for both at once,
	// not channel by channel.
	const pcireg_t interface = (st & PDC2xx_STATE_NATIVE) ?
	    (pcireg_t)(PCIIDE_INTERFACE_SETTABLE(0) | PCIIDE_INTERFACE_SETTABLE(1) |
		PCIIDE_INTERFACE_PCI(0) | PCIIDE_INTERFACE_PCI(1)) :
	    (pcireg_t)(PCIIDE_INTERFACE_SETTABLE(0) | PCIIDE_INTERFACE_SETTABLE(1));

	aprint_verbose_dev(atac->ac_dev, "bus-master DMA support present");
	// The verbose line is left open across this call and ended afterwards. The dma_ok tests below
	// depend on it having run.
	pciide_mapreg_dma(sc, pa);
	aprint_verbose("\n");
	atac->ac_caps = AC_DATA16 | AC_DATA32;
	if (PCI_CLASS(pa->class_) == PCI_CLASS_MASS_STORAGE &&
	    PCI_SUBCLASS(pa->class_) == PCI_SUBCLASS_MASS_STORAGE_RAID)
		atac->ac_caps |= AC_RAID;
	if (sc->dma_ok) {
		atac->ac_caps |= AC_DMA | AC_UDMA;
		sc->wdcdev.irqack = pciide_irqack;
		// These two classes need a count in the ATAPI register for LBA48 transfers. Their wrappers
		// do that and then call the common start and finish routines.
		if (cls == PDC_ULTRA66 || cls == PDC_ULTRA100) {
			sc->wdcdev.dma_start = pdc20262_dma_start;
			sc->wdcdev.dma_finish = pdc20262_dma_finish;
		}
	}
	atac->ac_pio_max = 4;
	atac->ac_dma_max = 2;
	// Indexed by chip class: the Ultra33 stops at mode 2, the Ultra66 at 4, the Ultra100 and TX2
	// at 5 and the Ultra133 at 6.
	static const uint8_t udma_max[] = {2, 4, 5, 5, 6};
	atac->ac_udma_max = udma_max[cls];
	atac->ac_apply_modes = (cls == PDC_ULTRA100TX2 || cls == PDC_ULTRA133) ?
	    pdc20268_setup_channel : pdc202xx_setup_channel;
	atac->ac_channel_list = sc->chanarray;
	atac->ac_channel_count = 2;
	// The channel count must be set by now, because the register sets are allocated from it.
	wdc_allocate_regs(&sc->wdcdev);

	// This limit also keeps cls inside the three-entry scr table below.
	if (cls <= PDC_ULTRA100) {
		for (int ch = 0; ch < 2; ch++) {
			// The defaults for the two drives differ in bit 0x400000 alone, the bit
			// pdc202xx_setup_channel sets for drive 0 from PIO mode 3 up.
			pciide_pci_write(sc->pc, sc->tag, PDC2xx_TIM(ch, 0), 0x00457309);
			pciide_pci_write(sc->pc, sc->tag, PDC2xx_TIM(ch, 1), 0x00057309);
		}
		if (sc->dma_ok) {
			static const uint32_t scr[] = {0x01130001, 0x01130020, 0x01130003};
			bus_space_write_4(sc->dma_iot, sc->dma_ioh, PDC2xx_SCR, scr[cls]);
			// Reading first keeps the other bits of the register while bit 0 is set.
			bm_write_1(sc, PDC2xx_PM, (uint8_t)(bm_read_1(sc, PDC2xx_PM) | 1));
			bm_write_1(sc, PDC2xx_SM, (uint8_t)(bm_read_1(sc, PDC2xx_SM) | 1));
		}
	}

	for (int i = 0; i < atac->ac_channel_count; i++) {
		struct pciide_channel *cp = &sc->channels[i];
		if (pciide_chansetup(sc, i, interface) == 0)
			continue;
		// On an Ultra33 a state word with 0x2 set and 0x4 clear keeps channel 0 and drops channel
		// 1. CHF_DISABLED then makes both interrupt handlers pass over the dropped channel.
		if (!(st & PDC2xx_STATE_EN(cls, i))) {
			aprint_normal_dev(atac->ac_dev, "%s channel ignored (disabled)\n", cp->name);
			cp->ata_channel.ch_opflags |= CHF_DISABLED;
			continue;
		}
		// From the Ultra100 on, the handler asks each channel's own status register; the two older
		// classes use the shared system control register.
		pciide_mapchan(pa, cp, interface,
		    cls >= PDC_ULTRA100 ? pdc20265_pci_intr : pdc202xx_pci_intr);
		if (sc->dma_ok)
			bus_space_write_1(sc->dma_iot, cp->bm_regs[IDEDMA_CMD], 0, 4);
	}
}

// Works in two passes. The first settles the Ultra DMA modes and the per-channel fast bit, which
// depends on both drives; the second turns the settled modes into one timing word per drive.
// Swapping them would compute timings from modes the cable cannot carry.
void
pdc202xx_setup_channel(struct ata_channel *chp)
{
	struct pciide_channel *cp = CHAN_TO_PCHAN(chp);
	struct pciide_softc *sc = CHAN_TO_PCIIDE(chp);
	const int channel = chp->ch_number;
	const int cls = class_of(sc);

	pciide_channel_dma_setup(cp);
	if (cls == PDC_ULTRA66 || cls == PDC_ULTRA100) {
		const pcireg_t st = pciide_pci_read(sc->pc, sc->tag, PDC2xx_STATE);
		bool fast = false;
		for (int drive = 0; drive < 2; drive++) {
			struct ata_drive *drvp = &chp->ch_drive[drive];
			if (!(drvp->drv_flags & DRV_UDMA))
				continue;
			// Ultra DMA above mode 2 needs an 80-wire cable. A mode 5 drive on channel 0 with
			// state bit 0x400 set drops to 2, and storing that in the drive record lets the timing
			// pass see it.
			if ((st & PDC2xx_STATE_CABLE40(channel)) && drvp->drv_udma_mode > 2)
				drvp->drv_udma_mode = 2;
			if (drvp->drv_udma_mode > 2)
				fast = true;
		}
		if (sc->dma_ok) {
			uint8_t u66 = bm_read_1(sc, PDC2xx_U66);
			// Channel 0 uses bit 0x02 and channel 1 bit 0x08. The bit is cleared as well as set,
			// so a channel that has slowed down does not keep it.
			const uint8_t bit = (uint8_t)(1u << (2 * channel + 1));
			u66 = fast ? (uint8_t)(u66 | bit) : (uint8_t)(u66 & ~bit);
			bm_write_1(sc, PDC2xx_U66, u66);
			if ((chp->ch_drive[0].drv_flags | chp->ch_drive[1].drv_flags) & DRV_ATAPI)
				bus_space_write_4(sc->dma_iot, sc->dma_ioh, PDC2xx_ATAPI(channel),
				    atapi_value(chp));
		}
	}
	uint8_t idedma_ctl = 0;
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive *drvp = &chp->ch_drive[drive];
		if (!(drvp->drv_flags & (DRV_ATA | DRV_ATAPI | DRV_LEGACY)))
			continue;
		// Used as they stand for a drive that has neither DMA flag.
		uint32_t mb = 3, mc = 5;
		if (drvp->drv_flags & DRV_UDMA) {
			mb = pick(pdc2xx_udma_mb, drvp->drv_udma_mode);
			mc = pick(pdc2xx_udma_mc, drvp->drv_udma_mode);
			// Block I/O interrupts are held off while the flags are read, changed and stored, so
			// no update from that level is lost. Dropping DRV_DMA leaves Ultra DMA as the drive's
			// one DMA method.
			const int s = splbio();
			drvp->drv_flags &= (uint16_t)~DRV_DMA;
			splx(s);
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else if (drvp->drv_flags & DRV_DMA) {
			mb = pick(pdc2xx_dma_mb, drvp->drv_dma_mode);
			mc = pick(pdc2xx_dma_mc, drvp->drv_dma_mode);
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		}
		const uint8_t pio = drvp->drv_pio_mode;
		// Example for ATA drive 0 at PIO 4 and Ultra DMA 5: 0x01, 0x0400, 0x2000, 0x10000 and 0xC0
		// combine here, and the bits 0x10, 0x20 and 0x400000 added below make 0x4124F1.
		uint32_t tim = (uint32_t)pick(pdc2xx_pa, pio) | (uint32_t)pick(pdc2xx_pb, pio) << 8 |
		    mb << 13 | mc << 16 | 0xC0;
		if (drvp->drv_flags & DRV_ATA)
			tim |= 0x10;
		if (pio >= 3) {
			tim |= 0x20;
			if (drive == 0)
				tim |= 0x400000;
		}
		if (atadebug_pciide_mask & DEBUG_PROBE)
			printf("pdc202xx_setup_channel: %s:%d:%d timings 0x%x\n",
			    device_xname(sc->wdcdev.sc_atac.ac_dev), channel, drive, tim);
		pciide_pci_write(sc->pc, sc->tag, PDC2xx_TIM(channel, drive), tim);
	}
	// With no DMA drive on the channel the register is left untouched.
	if (idedma_ctl != 0)
		bus_space_write_1(sc->dma_iot, cp->bm_regs[IDEDMA_CTL], 0, idedma_ctl);
}

// Writes no timing words, unlike the routine for the older chips. It lowers modes the cable cannot
// carry and flags the drives that use DMA.
void
pdc20268_setup_channel(struct ata_channel *chp)
{
	struct pciide_channel *cp = CHAN_TO_PCHAN(chp);
	struct pciide_softc *sc = CHAN_TO_PCIIDE(chp);
	const int channel = chp->ch_number;

	pciide_channel_dma_setup(cp);
	// Stays false when the bus-master window is missing, so no mode is lowered then.
	bool cable40 = false;
	if (sc->dma_ok) {
		// The chip's cable bit sits behind its index register 0x0B.
		bm_write_1(sc, (bus_size_t)(8 * channel + 1), 0x0B);
		// The index written just before selects what this read returns, so the pair must stay
		// together and in order. Channel 0 uses offsets 1 and 3, channel 1 uses 9 and 11.
		cable40 = (bm_read_1(sc, (bus_size_t)(8 * channel + 3)) & 0x04) != 0;
	}
	uint8_t idedma_ctl = 0;
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive *drvp = &chp->ch_drive[drive];
		if (!(drvp->drv_flags & (DRV_ATA | DRV_ATAPI | DRV_LEGACY)))
			continue;
		if (drvp->drv_flags & DRV_UDMA) {
			if (cable40 && drvp->drv_udma_mode > 2)
				drvp->drv_udma_mode = 2;
			const int s = splbio();
			drvp->drv_flags &= (uint16_t)~DRV_DMA;
			splx(s);
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else if (drvp->drv_flags & DRV_DMA) {
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		}
	}
	if (idedma_ctl != 0)
		bus_space_write_1(sc->dma_iot, cp->bm_regs[IDEDMA_CTL], 0, idedma_ctl);
}

void
pdc20262_dma_start(void *v, int channel, int drive)
{
	struct pciide_softc *sc = (struct pciide_softc *)v;
	struct pciide_drive_dma *dma = &sc->channels[channel].drive_dma[drive];
	if (dma->xfer_flags & 0x4) {
		// An LBA48 transfer: the chip counts its half-words itself.
		const uint32_t n = (uint32_t)dma->xfer_map->dm_mapsize >> 1;
		bus_space_write_4(sc->dma_iot, sc->dma_ioh, PDC2xx_ATAPI(channel),
		    ((dma->xfer_flags & 0x1) ? PDC262_ATAPI_LBA48_READ : PDC262_ATAPI_LBA48_WRITE) | n);
	}
	// Comes last, so the count is in place before the engine runs.
	pciide_dma_start(v, channel, drive);
}

int
pdc20262_dma_finish(void *v, int channel, int drive, int force)
{
	struct pciide_softc *sc = (struct pciide_softc *)v;
	struct pciide_drive_dma *dma = &sc->channels[channel].drive_dma[drive];
	// Copied before the common finish, so the test below does not depend on what that call leaves
	// in the record.
	const int flags = dma->xfer_flags;
	const int rv = pciide_dma_finish(v, channel, drive, force);
	// Puts the resting value back after an LBA48 transfer whatever rv says, so a failed transfer
	// does not leave its count behind.
	if (flags & 0x4)
		bus_space_write_4(sc->dma_iot, sc->dma_ioh, PDC2xx_ATAPI(channel),
		    atapi_value(&sc->channels[channel].ata_channel));
	return rv;
}

int
pdc202xx_pci_intr(void *arg)
{
	struct pciide_softc *sc = (struct pciide_softc *)arg;
	// The control register lies in the bus-master window, so without that window the common
	// handler takes over.
	if (!sc->dma_ok)
		return pciide_pci_intr(arg);
	const pcireg_t scr = bus_space_read_4(sc->dma_iot, sc->dma_ioh, PDC2xx_SCR);
	int rv = 0;
	for (int i = 0; i < sc->wdcdev.sc_atac.ac_channel_count; i++) {
		struct pciide_channel *cp = &sc->channels[i];
		if (cp->compat || (cp->ata_channel.ch_opflags & CHF_DISABLED))
			continue;
		if (!(scr & PDC2xx_SCR_INT(i)))
			continue;
		const int crv = channel_intr(sc, i, scr, true);
		// A 1 from either channel wins; otherwise the first nonzero result is kept. Results of -1
		// and then 1 return 1, and so do 1 and then -1.
		if (crv == 1)
			rv = 1;
		else if (crv != 0 && rv == 0)
			rv = crv;
	}
	return rv;
}

// Reads every active channel's bus-master status in place of one shared word, and merges results
// as pdc202xx_pci_intr does.
int
pdc20265_pci_intr(void *arg)
{
	struct pciide_softc *sc = (struct pciide_softc *)arg;
	if (!sc->dma_ok)
		return pciide_pci_intr(arg);
	int rv = 0;
	for (int i = 0; i < sc->wdcdev.sc_atac.ac_channel_count; i++) {
		struct pciide_channel *cp = &sc->channels[i];
		if (cp->compat || (cp->ata_channel.ch_opflags & CHF_DISABLED))
			continue;
		// On a shared interrupt line this keeps another device's interrupt from reaching wdcintr
		// and being logged as bogus.
		if (!(bus_space_read_1(sc->dma_iot, cp->bm_regs[IDEDMA_CTL], 0) & IDEDMA_CTL_INTR))
			continue;
		const int crv = channel_intr(sc, i, 0, false);
		if (crv == 1)
			rv = 1;
		else if (crv != 0 && rv == 0)
			rv = crv;
	}
	return rv;
}
