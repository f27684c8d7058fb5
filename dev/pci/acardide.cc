// The Acard ATP850U/860/865 Ultra-DMA IDE controllers on the PCI IDE common
// layer: both channels native with bus-master DMA, and the chip's per-drive
// timing and Ultra-DMA registers set whenever the ATA layer sets modes.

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

// Attaches the controllers and programs their transfer timings. Match and attach look the PCI id
// up in one product table, whose entries name acard_chip_map. That routine declares the chip's
// capabilities, maps both channels and installs acard_setup_channel as the hook that applies drive
// modes. The hook rebuilds one channel's timing and Ultra-DMA fields from the modes stored for its
// two drives. There are two register layouts, and is_atp850 picks between them, so the field
// helpers of one must not be mixed with the offsets of the other.
constexpr pcireg_t PCI_VENDOR_ACARD = 0x1191;
constexpr uint32_t PCI_PRODUCT_ACARD_ATP850U = 0x0005;

// Chip configuration registers.
constexpr int ATP850_IDETIME0 = 0x40;	// + 4n: channel n's two drives
constexpr int ATP850_UDMA = 0x54;
constexpr int ATP860_IDETIME = 0x40;
constexpr int ATP860_UDMA = 0x44;
constexpr int ATP8x0_CTRL = 0x48;
inline constexpr pcireg_t ATP8x0_CTRL_40PIN(int n) { return 0x100u << n; }
constexpr pcireg_t ATP860_CTRL_INT = 0x10000;
inline constexpr pcireg_t ATP8x0_CTRL_PIOMODE(int n) { return 0x20000u << n; }

// Each drive has a 16-bit half, recovery in bits 0-3 and active time in bits 8-11. Drive 1 with
// act 3 and rec 1 gives 0x03010000.
inline constexpr pcireg_t ATP850_IDETIME(int d, int act, int rec)
{
	return (pcireg_t)((rec & 0xf) | (act & 0xf) << 8) << (16 * d);
}
// Two bits per drive, four per channel: channel 1, drive 0, value 3 gives 0x30.
inline constexpr pcireg_t ATP850_UDMA_MODE(int n, int d, int mode)
{
	return (pcireg_t)(mode & 0x3) << (4 * n + 2 * d);
}
inline constexpr pcireg_t ATP850_UDMA_MASK(int n) { return (pcireg_t)0xf << (4 * n); }
// One byte per drive, active time in the high nibble. Channel 1, drive 1, act 3 and rec 1 give
// 0x31000000, so both channels share one register.
inline constexpr pcireg_t ATP860_IDETIME_BYTE(int n, int d, int act, int rec)
{
	return (pcireg_t)((rec & 0xf) | (act & 0xf) << 4) << (16 * n + 8 * d);
}
inline constexpr pcireg_t ATP860_IDETIME_MASK(int n) { return (pcireg_t)0xffff << (16 * n); }
inline constexpr pcireg_t ATP860_UDMA_MODE(int n, int d, int mode)
{
	return (pcireg_t)(mode & 0xf) << (8 * n + 4 * d);
}
inline constexpr pcireg_t ATP860_UDMA_MASK(int n) { return (pcireg_t)0xff << (8 * n); }

// Timings by mode number.
constexpr uint8_t acard_act_udma[] = {3, 3, 3, 3, 3, 3, 3};
constexpr uint8_t acard_rec_udma[] = {1, 1, 1, 1, 1, 1, 1};
// The register value is the mode plus one, so a field left at zero differs from Ultra-DMA mode 0.
// Modes 0 to 2 give 1 to 3, which fit the ATP850's two bits.
constexpr uint8_t acard_udma_conf[] = {1, 2, 3, 4, 5, 6, 7};
constexpr uint8_t acard_act_dma[] = {0, 3, 3};
constexpr uint8_t acard_rec_dma[] = {10, 3, 1};
constexpr uint8_t acard_act_pio[] = {0, 0, 0, 3, 3};
constexpr uint8_t acard_rec_pio[] = {0, 10, 8, 3, 1};

// The fastest Ultra-DMA mode of each chip.
struct acard_udma_limit {
	uint32_t product;
	uint8_t udma_max;
};
constexpr acard_udma_limit acard_udma_limits[] = {
	{0x0005, 2}, {0x0006, 4}, {0x0007, 4}, {0x0008, 6}, {0x0009, 6},
};

// A mode number the drive reported, kept inside its table.
template <size_t N>
inline int
mode_index(uint8_t mode, const uint8_t (&)[N])
{
	// A mode past the end takes the last entry: mode 7 in a table of seven uses index 6. The array
	// parameter is there only to supply N.
	return mode < N ? mode : (int)N - 1;
}

bool
is_atp850(const struct pciide_softc *sc)
{
	return PCI_PRODUCT(sc->pci_id) == PCI_PRODUCT_ACARD_ATP850U;
}

} // namespace

// The zero entry with a null name ends the table. A new product also needs a line in
// acard_udma_limits, or it gets the default limit of mode 2.
const struct pciide_product_desc pciide_acard_products[] = {
	{0x0005, 0, "Acard ATP850U Ultra33 IDE Controller", acard_chip_map},
	{0x0006, 0, "Acard ATP860 Ultra66 IDE Controller", acard_chip_map},
	{0x0007, 0, "Acard ATP860-A Ultra66 IDE Controller", acard_chip_map},
	{0x0008, 0, "Acard ATP865 Ultra133 IDE Controller", acard_chip_map},
	{0x0009, 0, "Acard ATP865-A Ultra133 IDE Controller", acard_chip_map},
	{0, 0, nullptr, nullptr},
};

struct cfattach acardide_ca = {"acardide", {}, sizeof(struct pciide_softc), 0x2, acardide_match,
	acardide_attach, nullptr, nullptr, nullptr, nullptr};

int
acardide_match(device_t, cfdata_t, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	if (PCI_VENDOR(pa->id) == PCI_VENDOR_ACARD &&
	    pciide_lookup_product(pa->id, pciide_acard_products) != nullptr)
		return 2;
	return 0;
}

void
acardide_attach(device_t, device_t self, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	struct pciide_softc *sc = (struct pciide_softc *)device_private(self);
	// acard_chip_map takes the device from this field, so it is set before the common attach is
	// called.
	sc->wdcdev.sc_atac.ac_dev = self;
	pciide_common_attach(sc, pa, pciide_lookup_product(pa->id, pciide_acard_products));
}

void
acard_chip_map(struct pciide_softc *sc, const struct pci_attach_record *pa)
{
	device_t dev = sc->wdcdev.sc_atac.ac_dev;
	if (!pciide_chipen(sc, pa))
		return;
	pcireg_t interface;
	// A function that calls itself something other than IDE still has
	// the chip's register model: both channels native, bus-master DMA.
	if (PCI_SUBCLASS(pa->class_) == PCI_SUBCLASS_MASS_STORAGE_IDE)
		interface = PCI_INTERFACE(pa->class_);
	else
		interface = PCIIDE_INTERFACE_BUS_MASTER_DMA | PCIIDE_INTERFACE_PCI(0) |
		    PCIIDE_INTERFACE_PCI(1);
	aprint_verbose_dev(dev, "bus-master DMA support present");
	pciide_mapreg_dma(sc, pa);
	aprint_verbose("\n");

	struct atac *atac = &sc->wdcdev.sc_atac;
	atac->ac_caps = AC_DATA16 | AC_DATA32;
	// DMA is offered only if the bus-master registers were mapped. acard_setup_channel tests the
	// same capability bits, so without them each drive falls through to PIO timing.
	if (sc->dma_ok) {
		atac->ac_caps |= AC_DMA | AC_UDMA;
		sc->wdcdev.irqack = pciide_irqack;
	}
	atac->ac_pio_max = 4;
	atac->ac_dma_max = 2;
	atac->ac_udma_max = 2;
	for (const auto &l : acard_udma_limits)
		if (l.product == PCI_PRODUCT(sc->pci_id))
			atac->ac_udma_max = l.udma_max;
	atac->ac_channel_list = sc->chanarray;
	atac->ac_channel_count = 2;
	atac->ac_apply_modes = acard_setup_channel;
	wdc_allocate_regs(&sc->wdcdev);
	memset(sc->wdcdev.regs, 0, sizeof(struct wdc_regset) * 2);

	for (int i = 0; i < atac->ac_channel_count; i++) {
		struct pciide_channel *cp = &sc->channels[i];
		// A channel that fails its setup is passed over, and the other one is still mapped.
		if (pciide_chansetup(sc, i, interface) == 0)
			continue;
		pciide_mapchan(pa, cp, interface, pciide_pci_intr);
	}
	if (!is_atp850(sc)) {
		pcireg_t reg = pciide_pci_read(sc->pc, sc->tag, ATP8x0_CTRL);
		reg &= ~ATP860_CTRL_INT;
		pciide_pci_write(sc->pc, sc->tag, ATP8x0_CTRL, reg);
	}
}

void
acard_setup_channel(struct ata_channel *chp)
{
	struct atac *atac = chp->ch_ctlr;
	struct pciide_channel *cp = CHAN_TO_PCHAN(chp);
	struct pciide_softc *sc = CHAN_TO_PCIIDE(chp);
	const int channel = chp->ch_number;
	const bool atp850 = is_atp850(sc);

	pciide_channel_dma_setup(cp);

	// The ATP850 has a timing register per channel, so its value is built from zero. The other
	// chips keep both channels in one register, and the neighbour's half has to be preserved.
	pcireg_t idetime = 0, udma_mode;
	if (atp850) {
		udma_mode = pciide_pci_read(sc->pc, sc->tag, ATP850_UDMA) & ~ATP850_UDMA_MASK(channel);
	} else {
		idetime = pciide_pci_read(sc->pc, sc->tag, ATP860_IDETIME) &
		    ~ATP860_IDETIME_MASK(channel);
		udma_mode = pciide_pci_read(sc->pc, sc->tag, ATP860_UDMA) & ~ATP860_UDMA_MASK(channel);
		// A 40-conductor cable cannot carry the faster Ultra-DMA modes.
		if (((chp->ch_drive[0].drv_flags & DRV_UDMA) || (chp->ch_drive[1].drv_flags & DRV_UDMA)) &&
		    (pciide_pci_read(sc->pc, sc->tag, ATP8x0_CTRL) & ATP8x0_CTRL_40PIN(channel))) {
			// The stored modes are lowered before the drive loop reads them. Both drives are
			// capped even if only one uses Ultra-DMA.
			for (int d = 0; d < 2; d++)
				if (chp->ch_drive[d].drv_udma_mode > 2)
					chp->ch_drive[d].drv_udma_mode = 2;
		}
	}

	uint8_t idedma_ctl = 0;
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive *drvp = &chp->ch_drive[drive];
		// An absent drive adds nothing, so its timing and Ultra-DMA fields stay zero.
		if (!(drvp->drv_flags & (DRV_ATA | DRV_ATAPI | DRV_LEGACY)))
			continue;
		int act, rec;
		if ((atac->ac_caps & AC_UDMA) && (drvp->drv_flags & DRV_UDMA)) {
			const int m = mode_index(drvp->drv_udma_mode, acard_act_udma);
			act = acard_act_udma[m];
			rec = acard_rec_udma[m];
			if (atp850)
				udma_mode |= ATP850_UDMA_MODE(channel, drive, acard_udma_conf[m]);
			else
				udma_mode |= ATP860_UDMA_MODE(channel, drive, acard_udma_conf[m]);
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else if ((atac->ac_caps & AC_DMA) && (drvp->drv_flags & DRV_DMA)) {
			// Clearing the flag records the mode that was really chosen. splbio keeps disk
			// interrupts from changing the flags halfway through the update.
			int s = splbio();
			drvp->drv_flags &= (uint16_t)~DRV_UDMA;
			splx(s);
			const int m = mode_index(drvp->drv_dma_mode, acard_act_dma);
			act = acard_act_dma[m];
			rec = acard_rec_dma[m];
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else {
			int s = splbio();
			drvp->drv_flags &= (uint16_t)~(DRV_DMA | DRV_UDMA);
			splx(s);
			const int m = mode_index(drvp->drv_pio_mode, acard_act_pio);
			act = acard_act_pio[m];
			rec = acard_rec_pio[m];
			// This register also holds the cable bits and the other channel's PIO bit, so one bit
			// is added to what is there.
			pcireg_t ctrl = pciide_pci_read(sc->pc, sc->tag, ATP8x0_CTRL);
			pciide_pci_write(sc->pc, sc->tag, ATP8x0_CTRL,
			    ctrl | ATP8x0_CTRL_PIOMODE(channel));
		}
		if (atp850)
			idetime |= ATP850_IDETIME(drive, act, rec);
		else
			idetime |= ATP860_IDETIME_BYTE(channel, drive, act, rec);
	}
	if (idedma_ctl != 0)
		bus_space_write_1(sc->dma_iot, cp->bm_regs[IDEDMA_CTL], 0, idedma_ctl);
	if (atp850) {
		// Channel 1 lands on 0x44, the offset at which the other chips keep their Ultra-DMA modes.
		// Choosing the wrong layout would overwrite an unrelated register.
		pciide_pci_write(sc->pc, sc->tag, ATP850_IDETIME0 + 4 * channel, idetime);
		pciide_pci_write(sc->pc, sc->tag, ATP850_UDMA, udma_mode);
	} else {
		pciide_pci_write(sc->pc, sc->tag, ATP860_IDETIME, idetime);
		pciide_pci_write(sc->pc, sc->tag, ATP860_UDMA, udma_mode);
	}
}
