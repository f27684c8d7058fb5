// The HighPoint HPT366-HPT374 IDE controllers on the PCI IDE common layer:
// the model by product and revision, one channel per function on the first
// two, the channel enables and cable bits of the chip's configuration, and
// one 32-bit timing word per drive from the model's own table set.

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

// Match and attach look the device up in one product table, whose rows all lead to hpt_chip_map.
// That function names the model, sets the mode limits, installs hpt_setup_channel as the hook that
// applies drive modes, and maps the usable channels with hpt_pci_intr as their handler. The setup
// hook later reads the revision and cable bits again, picks a timing word for each drive and
// writes it to configuration space. Product 4 covers several models, so the choices of limits,
// table set and channel count take the revision along with the product.
constexpr pcireg_t PCI_VENDOR_TRIONES = 0x1103;
constexpr uint32_t HPT366 = 0x0004, HPT372A = 0x0005, HPT302 = 0x0006, HPT371 = 0x0007,
	HPT374 = 0x0008;
// Revisions of product 4.
constexpr int HPT366_REV = 1, HPT368_REV = 2, HPT370_REV = 3, HPT370A_REV = 4,
	HPT372_REV = 5;

// Four consecutive dwords, two per channel: channel 0 has 0x40 and 0x44, and drive 1 of channel 1
// has 0x40 + 8 + 4 = 0x4C.
inline constexpr int HPT_IDETIM(int chan, int drive) { return 0x40 + 8 * chan + 4 * drive; }
inline constexpr int HPT_CSEL = 0x5A;		// bit set: a 40-wire cable
// The bits run against the channel numbers: channel 0 is bit 1 and channel 1 is bit 0.
inline constexpr uint8_t HPT_CSEL_CBLID(int chan) { return (uint8_t)(chan == 0 ? 2 : 1); }
constexpr uint8_t HPT_CSEL_IRQDIS = 0x10;
inline constexpr int HPT_CHAN_EN(int chan) { return 0x50 + chan; }
constexpr uint8_t HPT_CHAN_EN_ON = 0x04;
constexpr int HPT_SC2 = 0x5B;

constexpr uint32_t hpt366_pio[] = {0x00D0A7AA, 0x00C8A753, 0x00C8A742, 0x00C8A731};
constexpr uint32_t hpt366_dma[] = {0x20C8A797, 0x20C8A742, 0x20C8A731};
constexpr uint32_t hpt366_udma[] = {0x10C8A731, 0x10CBA731, 0x10CAA731, 0x10CFA731, 0x10C9A731};
constexpr uint32_t hpt370_pio[] = {0x06914E8A, 0x06914E65, 0x06514E33, 0x06514E22, 0x06514E21};
constexpr uint32_t hpt370_dma[] = {0x26514E97, 0x26514E33, 0x26514E21};
constexpr uint32_t hpt370_udma[] = {0x16514E31, 0x164D4E31, 0x16494E31, 0x166D4E31, 0x16454E31,
	0x1A85F442};
constexpr uint32_t hpt372_pio[] = {0x0D029D5E, 0x0D029D26, 0x0C829CA6, 0x0C829C84, 0x0C829C62};
constexpr uint32_t hpt372_dma[] = {0x2C829D2E, 0x2C829C66, 0x02829C62};
constexpr uint32_t hpt372_udma[] = {0x1C829C62, 0x1C9A9C62, 0x1C929C62, 0x1C8E9C62, 0x1C8A9C62,
	0x1CAE9C62, 0x1C869C62};
constexpr uint32_t hpt374_pio[] = {0x0AC1F48A, 0x0AC1F465, 0x0A81F454, 0x0A81F443, 0x0A81F442};
constexpr uint32_t hpt374_dma[] = {0x228082EA, 0x22808254, 0x22808242};
constexpr uint32_t hpt374_udma[] = {0x121882EA, 0x12148254, 0x120C8242, 0x128C8242, 0x12AC8242,
	0x12848242, 0x12808242};

// The lengths travel with the pointers because the sets differ in size and pick needs the bound;
// the tables are indexed directly by mode number.
struct hpt_timings {
	const uint32_t *pio, *dma, *udma;
	uint8_t npio, ndma, nudma;
};
// Dividing by 4 turns bytes into 32-bit entries, so a table can grow without a count to update:
// hpt366_udma is 20 bytes and gives 5.
#define HPT_SET(n) {n##_pio, n##_dma, n##_udma, (uint8_t)(sizeof(n##_pio) / 4), \
	(uint8_t)(sizeof(n##_dma) / 4), (uint8_t)(sizeof(n##_udma) / 4)}
constexpr hpt_timings hpt366_set = HPT_SET(hpt366), hpt370_set = HPT_SET(hpt370),
	hpt372_set = HPT_SET(hpt372), hpt374_set = HPT_SET(hpt374);
#undef HPT_SET

// A mode beyond a table's end takes its last (slowest-to-fastest) entry:
// the HPT366 set has no PIO 4 and no Ultra-DMA 5 value.
inline uint32_t
pick(const uint32_t *t, uint8_t n, uint8_t mode)
{
	// Mode 5 on the five-entry hpt366_udma yields index 4. The table must have at least one entry,
	// since n - 1 would otherwise be -1.
	return t[mode < n ? mode : n - 1];
}

inline uint8_t
cfg_read_1(struct pciide_softc *sc, int reg)
{
	return pciide_pci_read_1(sc->pc, sc->tag, reg);
}

inline void
cfg_write_1(struct pciide_softc *sc, int reg, uint8_t v)
{
	pciide_pci_write_1(sc->pc, sc->tag, reg, v);
}

// The mode hook gets a channel and no attach record, so the revision is read from the class
// register again.
int
revision_of(struct pciide_softc *sc)
{
	return (int)PCI_REVISION(pciide_pci_read(sc->pc, sc->tag, PCI_CLASS_REG));
}

bool
one_channel_per_function(uint32_t product, int rev)
{
	return product == HPT366 && (rev == HPT366_REV || rev == HPT368_REV);
}

// The later chips: both channels native, the interrupt-disable bit in use.
bool
native_both(uint32_t product, int rev)
{
	return product >= HPT372A || (product == HPT366 && rev >= HPT368_REV && rev <= HPT372_REV);
}

// The range test relies on the numeric order of the product ids: 5 to 7 share the HPT372 set,
// while 8, the HPT374, has its own. What is left over, unknown revisions of product 4 included,
// falls to the HPT366 set.
const hpt_timings &
timings_of(uint32_t product, int rev)
{
	if ((product >= HPT372A && product <= HPT371) || (product == HPT366 && rev == HPT372_REV))
		return hpt372_set;
	if (product == HPT374)
		return hpt374_set;
	if (product == HPT366 && (rev == HPT370_REV || rev == HPT370A_REV))
		return hpt370_set;
	return hpt366_set;
}

} // namespace

// The zero row ends the table, so new products go above it.
const struct pciide_product_desc pciide_triones_products[] = {
	{HPT366, 0, nullptr, hpt_chip_map},
	{HPT372A, 0, nullptr, hpt_chip_map},
	{HPT302, 0, nullptr, hpt_chip_map},
	{HPT371, 0, nullptr, hpt_chip_map},
	{HPT374, 0, nullptr, hpt_chip_map},
	{0, 0, nullptr, nullptr},
};

struct cfattach hptide_ca = {"hptide", {}, sizeof(struct pciide_softc), 0x2, hptide_match,
	hptide_attach, nullptr, nullptr, nullptr, nullptr};

int
hptide_match(device_t, cfdata_t, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	// A result of 2 outranks a driver that claims the same device with 1.
	if (PCI_VENDOR(pa->id) == PCI_VENDOR_TRIONES &&
	    pciide_lookup_product(pa->id, pciide_triones_products) != nullptr)
		return 2;
	return 0;
}

void
hptide_attach(device_t, device_t self, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	struct pciide_softc *sc = (struct pciide_softc *)device_private(self);
	sc->wdcdev.sc_atac.ac_dev = self;
	// The lookup cannot fail here, as match has already found the same id in the same table.
	pciide_common_attach(sc, pa, pciide_lookup_product(pa->id, pciide_triones_products));
}

void
hpt_chip_map(struct pciide_softc *sc, const struct pci_attach_record *pa)
{
	if (!pciide_chipen(sc, pa))
		return;
	struct atac *atac = &sc->wdcdev.sc_atac;
	device_t dev = atac->ac_dev;
	const uint32_t product = PCI_PRODUCT(sc->pci_id);
	const int rev = (int)PCI_REVISION(pa->class_);

	aprint_normal_dev(dev, "Triones/Highpoint ");
	switch (product) {
	case HPT366:
		switch (rev) {
		case HPT366_REV: aprint_normal("HPT366 IDE Controller\n"); break;
		case HPT368_REV: aprint_normal("HPT368 IDE Controller\n"); break;
		case HPT370_REV: aprint_normal("HPT370 IDE Controller\n"); break;
		case HPT370A_REV: aprint_normal("HPT370A IDE Controller\n"); break;
		case HPT372_REV: aprint_normal("HPT372 IDE Controller\n"); break;
		default: aprint_normal("unknown HPT IDE controller rev %d\n", rev); break;
		}
		break;
	case HPT372A: aprint_normal("HPT372A IDE Controller\n"); break;
	case HPT302: aprint_normal("HPT302 IDE Controller\n"); break;
	case HPT371: aprint_normal("HPT371 IDE Controller\n"); break;
	case HPT374: aprint_normal("HPT374 IDE Controller\n"); break;
	default: aprint_normal("unknown HPT IDE controller 0x%x\n", product); break;
	}

	// A function that does not report the IDE subclass has no IDE meaning in its interface byte,
	// so one is made up with bus mastering and native channels.
	pcireg_t interface;
	if (PCI_SUBCLASS(pa->class_) == PCI_SUBCLASS_MASS_STORAGE_IDE)
		interface = PCI_INTERFACE(pa->class_);
	else if (native_both(product, rev))
		interface = PCIIDE_INTERFACE_BUS_MASTER_DMA | PCIIDE_INTERFACE_PCI(0) |
		    PCIIDE_INTERFACE_PCI(1);
	else
		interface = PCIIDE_INTERFACE_BUS_MASTER_DMA | PCIIDE_INTERFACE_PCI(0);

	aprint_verbose_dev(dev, "bus-master DMA support present");
	pciide_mapreg_dma(sc, pa);
	aprint_verbose("\n");
	atac->ac_caps = AC_DATA16 | AC_DATA32;
	// dma_ok is settled by pciide_mapreg_dma, so this test has to follow it. Without DMA the
	// channels run on PIO alone.
	if (sc->dma_ok) {
		atac->ac_caps |= AC_DMA | AC_UDMA;
		sc->wdcdev.irqack = pciide_irqack;
	}
	// Common to all models; where a set has no PIO 4 entry, pick falls back to its last one.
	atac->ac_pio_max = 4;
	atac->ac_dma_max = 2;
	atac->ac_apply_modes = hpt_setup_channel;
	atac->ac_channel_list = sc->chanarray;
	const bool single = one_channel_per_function(product, rev);
	// These limits match the table lengths: an HPT370 gets 5 for its six Ultra-DMA entries, an
	// HPT374 gets 6 for its seven. An unknown revision of product 4 also gets 5, which pick cuts
	// to the HPT366 set's last entry.
	if (single)
		atac->ac_udma_max = 4;
	else if (product >= HPT372A || rev == HPT372_REV)
		atac->ac_udma_max = 6;
	else
		atac->ac_udma_max = 5;
	// Set before wdc_allocate_regs, which sizes its register array by the channel count.
	atac->ac_channel_count = single ? 1 : 2;
	wdc_allocate_regs(&sc->wdcdev);

	for (int i = 0; i < atac->ac_channel_count; i++) {
		struct pciide_channel *cp = &sc->channels[i];
		// Such a chip shows its two channels as functions 0 and 1. With the count put back to 0,
		// the interrupt loop has nothing to visit.
		if (single && pa->function > 1) {
			aprint_error_dev(dev, "unexpected PCI function %d\n", (int)pa->function);
			atac->ac_channel_count = 0;
			return;
		}
		if (pciide_chansetup(sc, i, interface) == 0)
			continue;
		if (!single && !(cfg_read_1(sc, HPT_CHAN_EN(i)) & HPT_CHAN_EN_ON)) {
			aprint_normal("%s: %s channel ignored (disabled)\n", device_xname(dev),
			    cp->name);
			// hpt_pci_intr tests this flag and passes the channel over, since its registers are
			// never mapped.
			cp->ata_channel.ch_opflags |= CHF_DISABLED;
			continue;
		}
		pciide_mapchan(pa, cp, interface, hpt_pci_intr);
	}
	// Interrupts are let through only after the loop has mapped the channels with their handler.
	if (native_both(product, rev))
		cfg_write_1(sc, HPT_CSEL, (uint8_t)(cfg_read_1(sc, HPT_CSEL) & ~HPT_CSEL_IRQDIS));
	// Bit 0 is the only one kept from the old value: 0x13 is written back as 0x21.
	if (product >= HPT372A || (product == HPT366 && rev == HPT372_REV))
		cfg_write_1(sc, HPT_SC2, (uint8_t)(0x20 | (cfg_read_1(sc, HPT_SC2) & 0x01)));
}

void
hpt_setup_channel(struct ata_channel *chp)
{
	struct pciide_channel *cp = CHAN_TO_PCHAN(chp);
	struct pciide_softc *sc = CHAN_TO_PCIIDE(chp);
	const int channel = chp->ch_number;
	const hpt_timings &t = timings_of(PCI_PRODUCT(sc->pci_id), revision_of(sc));
	const bool cable40 = (cfg_read_1(sc, HPT_CSEL) & HPT_CSEL_CBLID(channel)) != 0;

	pciide_channel_dma_setup(cp);
	uint8_t idedma_ctl = 0;
	for (int drive = 0; drive < chp->ch_ndrive; drive++) {
		struct ata_drive *drvp = &chp->ch_drive[drive];
		if (!(drvp->drv_flags & (DRV_ATA | DRV_ATAPI | DRV_LEGACY)))
			continue;
		uint32_t tim;
		if (drvp->drv_flags & DRV_UDMA) {
			// Ultra-DMA above mode 2 needs an 80-wire cable. The mode is lowered in the drive's
			// own record before the lookup, so the record and the timing word agree.
			if (cable40 && drvp->drv_udma_mode > 2)
				drvp->drv_udma_mode = 2;
			tim = pick(t.udma, t.nudma, drvp->drv_udma_mode);
			// The interrupt side may use the flags too, so the update is made with disk interrupts
			// blocked. Ultra-DMA and multiword DMA are not left set together.
			const int s = splbio();
			drvp->drv_flags &= (uint16_t)~DRV_DMA;
			splx(s);
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else if (drvp->drv_flags & DRV_DMA) {
			// A multiword DMA mode above the PIO mode minus 2 is not timed.
			if (drvp->drv_pio_mode >= 3 && drvp->drv_dma_mode > drvp->drv_pio_mode - 2)
				drvp->drv_dma_mode = (uint8_t)(drvp->drv_pio_mode - 2);
			// PIO 3 has limited the mode to 1 and PIO 4 to 2; below PIO 3 it is used as it came.
			tim = pick(t.dma, t.ndma, drvp->drv_dma_mode);
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else {
			tim = pick(t.pio, t.npio, drvp->drv_pio_mode);
		}
		const int reg = HPT_IDETIM(channel, drive);
		// Runs before the write, so the second value printed is still the one found in the
		// register.
		if (atadebug_pciide_mask & DEBUG_PROBE)
			printf("%s: bus speed register set to 0x%08x (BIOS 0x%08x)\n",
			    device_xname(sc->wdcdev.sc_atac.ac_dev), tim,
			    pciide_pci_read(sc->pc, sc->tag, reg));
		pciide_pci_write(sc->pc, sc->tag, reg, tim);
	}
	// Written once with the bits of both drives, and left alone when no drive uses DMA.
	if (idedma_ctl != 0)
		bus_space_write_1(sc->dma_iot, cp->bm_regs[IDEDMA_CTL], 0, idedma_ctl);
}

int
hpt_pci_intr(void *arg)
{
	struct pciide_softc *sc = (struct pciide_softc *)arg;
	int rv = 0;
	for (int i = 0; i < sc->wdcdev.sc_atac.ac_channel_count; i++) {
		struct pciide_channel *cp = &sc->channels[i];
		struct ata_channel *chp = &cp->ata_channel;
		if (cp->compat || (chp->ch_opflags & CHF_DISABLED))
			continue;
		// Without the bus-master block only the drive's status can say.
		const uint8_t st = sc->dma_ok ?
		    bus_space_read_1(sc->dma_iot, cp->bm_regs[IDEDMA_CTL], 0) : IDEDMA_CTL_INTR;
		// Wanted is an interrupt with the transfer finished: a channel with both bits set is still
		// active and is skipped. The value assumed without DMA passes this test, which leaves the
		// decision to wdcintr.
		if ((st & (IDEDMA_CTL_ACT | IDEDMA_CTL_INTR)) != IDEDMA_CTL_INTR)
			continue;
		const int crv = wdcintr(chp);
		if (crv == 0) {
			if (!sc->dma_ok)
				continue;
			aprint_error("%s:%d: bogus intr\n", device_xname(sc->wdcdev.sc_atac.ac_dev), i);
			// The interrupt bit is cleared by writing it as 1, so putting the status back
			// acknowledges an interrupt that wdcintr did not claim.
			bus_space_write_1(sc->dma_iot, cp->bm_regs[IDEDMA_CTL], 0, st);
		} else if (crv == 1) {
			// A 1 from any channel decides the result; another non-zero answer is kept only while
			// there is none yet.
			rv = 1;
		} else if (rv == 0) {
			rv = crv;
		}
	}
	return rv;
}
