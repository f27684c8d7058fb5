// The Silicon Image SATALink SiI3112/3512 serial-ATA controllers on the PCI
// IDE common layer: the task files through the IDE windows, the SATA
// status, control and DMA-enable words in the BA5 space (or through the
// configuration window at 0xC0/0xC4 when BA5 is off), a link reset and
// status read as each port's probe, and the 8 KiB DMA limit of the first
// revisions; the four-port SiI3114 with every channel's registers in BA5.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/bus.h"
#include "dev/ata/atavar.h"
#include "dev/ata/atareg.h"
#include "dev/ic/wdcvar.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/pciidevar.h"

namespace {

constexpr pcireg_t PCI_VENDOR_CMDTECH = 0x1095;
constexpr uint32_t SII3112 = 0x3112, SII240 = 0x0240;
constexpr int SII3114_NCHAN = 4;
constexpr int SII_SYSCFG = 0x88;
constexpr pcireg_t SII_SYSCFG_BA5_EN = 0x00010000;
constexpr int SII_BA5_IND_ADDR = 0xC0, SII_BA5_IND_DATA = 0xC4;
constexpr int SII_BA5 = 0x24;
constexpr int SII_BA5_EN = 0x1;		// chip_flags: BA5 mapped

// Rows of the BA5 map a channel uses: channel 1's beside channel 0's,
// channels 2 and 3 the same 0x200 on.
inline constexpr bus_size_t SII_ROW(int c) { return 0x200 * (bus_size_t)(c >> 1); }
// Channels 0 to 3 land at 0x100, 0x180, 0x300 and 0x380: bit 1 of the channel picks the row, bit 0
// the half of it. Status and error follow at +4 and +8.
inline constexpr bus_size_t SII_SCONTROL(int c) { return SII_ROW(c) + 0x100 + 0x80 * (bus_size_t)(c & 1); }
inline constexpr bus_size_t SII_SSTATUS(int c) { return SII_SCONTROL(c) + 4; }
inline constexpr bus_size_t SII_SERROR(int c) { return SII_SCONTROL(c) + 8; }
inline constexpr bus_size_t SII_DMA_EN(int c) { return SII_ROW(c) + 0xB4 + 0x40 * (bus_size_t)(c & 1); }
inline constexpr bus_size_t SII_BM(int c) { return SII_ROW(c) + 0x08 * (bus_size_t)(c & 1); }
inline constexpr bus_size_t SII_CMD(int c) { return SII_ROW(c) + 0x80 + 0x40 * (bus_size_t)(c & 1); }
// The control byte sits outside the eight task-file bytes, at +0x0A from SII_CMD: 0x8A for channel
// 0, 0x2CA for channel 3.
constexpr bus_size_t SII_CMD_SIZE = 8, SII_CTL = 0x0A;
constexpr bus_size_t SII3114_SYSCFG = 0x200;
// Neighbouring channels are 4 apart here, not 0x40 or 0x80: 0x40, 0x44, 0x240, 0x244.
inline constexpr bus_size_t SII_FIFO_CFG(int c)
{
	return (c < 2 ? 0x40 : 0x240) + 4 * (bus_size_t)(c & 1);
}

uint32_t
ba5_read_4(struct pciide_softc *sc, bus_size_t off)
{
	if (sc->chip_flags & SII_BA5_EN)
		return bus_space_read_4(sc->chip_iot, sc->chip_ioh, off);
	// The window is an address register and a data register, so one access takes two configuration
	// cycles. Block interrupts stay off between them, or a handler using the window could move the
	// address and the data would come from another register.
	const int s = splbio();
	pciide_pci_write(sc->pc, sc->tag, SII_BA5_IND_ADDR, (pcireg_t)off);
	const uint32_t v = pciide_pci_read(sc->pc, sc->tag, SII_BA5_IND_DATA);
	splx(s);
	return v;
}

void
ba5_write_4(struct pciide_softc *sc, bus_size_t off, uint32_t v)
{
	if (sc->chip_flags & SII_BA5_EN) {
		bus_space_write_4(sc->chip_iot, sc->chip_ioh, off, v);
		return;
	}
	const int s = splbio();
	pciide_pci_write(sc->pc, sc->tag, SII_BA5_IND_ADDR, (pcireg_t)off);
	pciide_pci_write(sc->pc, sc->tag, SII_BA5_IND_DATA, v);
	splx(s);
}

} // namespace

const struct pciide_product_desc pciide_satalink_products[] = {
	{0x3112, 0, "Silicon Image SATALink 3112", sii3112_chip_map},
	{0x0240, 0, "Silicon Image SATALink Sil240", sii3112_chip_map},
	{0x3512, 0, "Silicon Image SATALink 3512", sii3112_chip_map},
	{0x0240, 0, "Adaptec AAR-1210SA serial ATA RAID controller", sii3112_chip_map},
	{0x3114, 0, "Silicon Image SATALink 3114", sii3114_chip_map},
	{0x436E, 0, "ATI IXP 300 SATA", sii3112_chip_map},
	{0, 0, nullptr, nullptr},
};

struct cfattach satalink_ca = {"satalink", {}, sizeof(struct pciide_softc), 0x2,
	satalink_match, satalink_attach, nullptr, nullptr, nullptr, nullptr};

int
satalink_match(device_t, cfdata_t, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	// A result of 2 outranks a driver that answers 1 for the same device. The vendor is checked
	// here because the table rows hold just product numbers.
	if (PCI_VENDOR(pa->id) == PCI_VENDOR_CMDTECH &&
	    pciide_lookup_product(pa->id, pciide_satalink_products) != nullptr)
		return 2;
	return 0;
}

void
satalink_attach(device_t, device_t self, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	struct pciide_softc *sc = (struct pciide_softc *)device_private(self);
	sc->wdcdev.sc_atac.ac_dev = self;
	pciide_common_attach(sc, pa, pciide_lookup_product(pa->id, pciide_satalink_products));
}

void
sii_fixup_cacheline(struct pciide_softc *sc, const struct pci_attach_record *pa, int nchan)
{
	pcireg_t bhlc = pciide_pci_read(pa->pc, pa->tag, PCI_BHLC_REG);
	// The register counts 32-bit words, the FIFO field units of 32 bytes: 0x10 is 64 bytes and
	// gives (64 + 31) / 32 = 2. The field has three bits, so a line over 224 bytes (7 units) is
	// cut to 0x38 words in the register too.
	const int bytes = (int)(bhlc & 0xff) * 4;
	uint32_t cls;
	if (bytes > 224) {
		bhlc = (bhlc & ~(pcireg_t)0xff) | 0x38;
		pciide_pci_write(pa->pc, pa->tag, PCI_BHLC_REG, bhlc);
		cls = 7;
	} else if (bytes < 31) {
		// Covers an unset register as well: 0 bytes would otherwise round to 0 units.
		cls = 1;
	} else {
		cls = (uint32_t)(bytes + 31) / 32;
	}
	for (int c = 0; c < nchan; c++) {
		const uint32_t v = ba5_read_4(sc, SII_FIFO_CFG(c));
		// The field is raised when too small and never lowered; the register's other bits are
		// kept.
		if ((v & 0x07) < cls)
			ba5_write_4(sc, SII_FIFO_CFG(c), (v & ~0x07u) | cls);
	}
}

void
sii3112_chip_map(struct pciide_softc *sc, const struct pci_attach_record *pa)
{
	if (!pciide_chipen(sc, pa))
		return;
	struct atac *atac = &sc->wdcdev.sc_atac;
	device_t dev = atac->ac_dev;
	const uint32_t product = PCI_PRODUCT(sc->pci_id);
	const int rev = (int)PCI_REVISION(pa->class_);

	// Reset the channels, keeping only whether BA5 decodes.
	const pcireg_t cfg = pciide_pci_read(pa->pc, pa->tag, SII_SYSCFG);
	pciide_pci_write(pa->pc, pa->tag, SII_SYSCFG, cfg | 0xF3);
	delay(50000);
	// Releases the reset bits and clears everything else except bit 16, which goes back as it was
	// read before the reset. Each wait is 50 ms.
	pciide_pci_write(pa->pc, pa->tag, SII_SYSCFG, cfg & SII_SYSCFG_BA5_EN);
	delay(50000);
	if (cfg & SII_SYSCFG_BA5_EN) {
		aprint_verbose_dev(dev, "SATALink BA5 register space enabled\n");
		if (pci_mapreg_map(pa, SII_BA5, pci_mapreg_type(pa->pc, pa->tag, SII_BA5), 0,
		    &sc->chip_iot, &sc->chip_ioh, nullptr, &sc->chip_ios) != 0) {
			aprint_error_dev(dev, "unable to map SATALink BA5 register space\n");
			// Not fatal: with no mapping recorded and SII_BA5_EN left clear, ba5_read_4 and
			// ba5_write_4 go through the configuration window.
			sc->chip_ios = 0;
		} else {
			sc->chip_flags |= SII_BA5_EN;
		}
	} else {
		aprint_verbose_dev(dev, "SATALink BA5 register space disabled\n");
	}

	aprint_verbose_dev(dev, "bus-master DMA support present");
	pciide_mapreg_dma(sc, pa);
	aprint_verbose("\n");
	// The first revisions corrupt a DMA segment over or across 8 KiB.
	if ((product == SII3112 || product == SII240) && rev <= 1) {
		// Both limits are needed: with the size alone, an 8 KiB segment starting at 0x1000 would
		// still run across 0x2000.
		sc->dma_maxsegsz = 8192;
		sc->dma_boundary = 8192;
	}
	pciide_sata_caps(sc, 2);
	atac->ac_apply_modes = sii3112_setup_channel;
	atac->ac_probe_drives = sii3112_drv_probe;
	wdc_allocate_regs(&sc->wdcdev);
	sii_fixup_cacheline(sc, pa, 2);

	// The interface byte has its IDE meaning just under the IDE subclass. For another subclass,
	// such as RAID, both channels are taken as native PCI with bus-master DMA.
	const pcireg_t interface = PCI_SUBCLASS(pa->class_) == PCI_SUBCLASS_MASS_STORAGE_IDE ?
	    PCI_INTERFACE(pa->class_) :
	    (pcireg_t)(PCIIDE_INTERFACE_BUS_MASTER_DMA | PCIIDE_INTERFACE_PCI(0) |
		PCIIDE_INTERFACE_PCI(1));
	for (int i = 0; i < atac->ac_channel_count; i++) {
		struct pciide_channel *cp = &sc->channels[i];
		if (pciide_chansetup(sc, i, interface) == 0)
			continue;
		// A SATA port carries one drive.
		cp->ata_channel.ch_ndrive = 1;
		pciide_mapchan(pa, cp, interface, pciide_pci_intr);
	}
}

void
sii3112_setup_channel(struct ata_channel *chp)
{
	struct pciide_softc *sc = CHAN_TO_PCIIDE(chp);
	// Runs first because the loop below reads the drive flags as this call leaves them.
	sata_setup_channel(chp);
	bool dma = false;
	for (int d = 0; d < chp->ch_ndrive; d++)
		if (chp->ch_drive[d].drv_flags & (DRV_DMA | DRV_UDMA))
			dma = true;
	// The whole word is written, so with no DMA drive on the port DMA is switched off again, not
	// left as it was.
	ba5_write_4(sc, SII_DMA_EN(chp->ch_number), dma ? 2 : 0);
}

void
sii3112_drv_probe(struct ata_channel *chp)
{
	struct pciide_softc *sc = CHAN_TO_PCIIDE(chp);
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	device_t dev = sc->wdcdev.sc_atac.ac_dev;
	const int port = chp->ch_number;
	for (int i = 0; i < chp->ch_ndrive; i++) {
		chp->ch_drive[i].drv_unit = (uint8_t)i;
		chp->ch_drive[i].drv_chan = chp;
	}
	// Reset the link and see what it found.
	ba5_write_4(sc, SII_SCONTROL(port), 0x301);
	delay(50000);
	// In SControl the low four bits drive the link: 1 starts a reset, 0 lets it go. The 3 in bits
	// 8 to 11 stays in both writes and keeps the link out of its partial and slumber power states.
	ba5_write_4(sc, SII_SCONTROL(port), 0x300);
	delay(50000);
	const uint32_t sstatus = ba5_read_4(sc, SII_SSTATUS(port));
	// The low four bits tell the link state: 0x113 gives 3, device present and link up. An empty
	// port (0) is normal, so it prints nothing and its drive gets no type flag.
	switch (sstatus & 0x0f) {
	case 0:
		break;
	case 1:
		aprint_error_dev(dev, "port %d: device connected, but communication not established\n",
		    port);
		break;
	case 3: {
		// Drive 0 is selected before its registers are read. After the reset the cylinder pair
		// holds the device's signature, 0x14 and 0xeb for ATAPI; whatever else is found counts as
		// ATA. It has to be read before a command overwrites it.
		bus_space_write_1(wr->cmd_iot, wr->cmd_iohs[wd_sdh], 0, WDSD_IBM);
		delay(10);
		const uint8_t lo = bus_space_read_1(wr->cmd_iot, wr->cmd_iohs[wd_cyl_lo], 0);
		const uint8_t hi = bus_space_read_1(wr->cmd_iot, wr->cmd_iohs[wd_cyl_hi], 0);
		const int s = splbio();
		if (lo == 0x14 && hi == 0xeb)
			chp->ch_drive[0].drv_flags |= DRV_ATAPI;
		else
			chp->ch_drive[0].drv_flags |= DRV_ATA;
		splx(s);
		aprint_normal_dev(dev, "port %d: device present, speed: %s\n", port,
		    sata_speed(sstatus));
		break;
	}
	case 4:
		aprint_error_dev(dev, "port %d: PHY offline\n", port);
		break;
	default:
		aprint_error_dev(dev, "port %d: unknown SStatus: 0x%08x\n", port, sstatus);
		break;
	}
	(void)SII_SERROR(port);
}

namespace {

// A channel's task file and control byte out of BA5.
void
sii3114_mapchan(const struct pci_attach_record *pa, struct pciide_channel *cp)
{
	struct ata_channel *chp = &cp->ata_channel;
	struct pciide_softc *sc = CHAN_TO_PCIIDE(chp);
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	device_t dev = sc->wdcdev.sc_atac.ac_dev;
	const int ch = chp->ch_number;

	cp->compat = 0;
	if (!pciide_native_intr(pa, sc, pciide_pci_intr))
		goto bad;
	cp->intr = sc->pci_ih;
	wr->cmd_iot = wr->ctl_iot = sc->chip_iot;
	if (bus_space_subregion(sc->chip_iot, sc->chip_ioh, SII_CMD(ch), SII_CMD_SIZE,
	    &wr->cmd_baseioh) != 0) {
		aprint_error_dev(dev, "couldn't subregion %s cmd base\n", cp->name);
		goto bad;
	}
	if (bus_space_subregion(sc->chip_iot, sc->chip_ioh, SII_CMD(ch) + SII_CTL, 1,
	    &wr->ctl_ioh) != 0) {
		aprint_error_dev(dev, "couldn't subregion %s ctl base\n", cp->name);
		goto bad;
	}
	for (int i = 0; i < IDEDMA_NREGS; i++) {
		// The first register gets four bytes since its handle also serves as the 32-bit data port
		// below; the others are a byte each.
		if (bus_space_subregion(wr->cmd_iot, wr->cmd_baseioh, (bus_size_t)i, i == 0 ? 4 : 1,
		    &wr->cmd_iohs[i]) != 0) {
			aprint_error_dev(dev, "couldn't subregion %s channel cmd regs\n", cp->name);
			goto bad;
		}
	}
	wdc_init_shadow_regs(chp);
	wr->data32iot = wr->cmd_iot;
	wr->data32ioh = wr->cmd_iohs[wd_data];
	wdcattach(chp);
	return;
bad:
	// Reached from each failure above. Subregions are parts of the BA5 mapping, so those already
	// made need no release.
	chp->ch_opflags |= CHF_DISABLED;
}

// The bus-master block of every channel out of BA5; false when one cannot be
// carved (the message said which).
bool
sii3114_map_dma(struct pciide_softc *sc)
{
	for (int chan = 0; chan < SII3114_NCHAN; chan++) {
		bus_size_t off, size;
		// The first failure ends the loop, and the caller then turns DMA off for the whole
		// controller, including channels already mapped. off and size come back for the message.
		if (!pciide_bm_subregion(sc, chan, SII_BM(chan), &off, &size)) {
			aprint_verbose(", but can't subregion offset %lu size %lu", (u_long)off,
			    (u_long)size);
			return false;
		}
	}
	return true;
}

} // namespace

void
sii3114_chip_map(struct pciide_softc *sc, const struct pci_attach_record *pa)
{
	struct atac *atac = &sc->wdcdev.sc_atac;
	device_t dev = atac->ac_dev;

	const pcireg_t cfg = pciide_pci_read(pa->pc, pa->tag, SII_SYSCFG);
	pciide_pci_write(pa->pc, pa->tag, SII_SYSCFG, cfg | 0xFF3);
	delay(50000);
	pciide_pci_write(pa->pc, pa->tag, SII_SYSCFG, cfg & SII_SYSCFG_BA5_EN);
	delay(50000);
	// Mapped whatever bit 16 says, and fatal when it fails: task files, control bytes and
	// bus-master blocks are all carved out of BA5, so no channel can be attached without it.
	if (pci_mapreg_map(pa, SII_BA5, pci_mapreg_type(pa->pc, pa->tag, SII_BA5), 0,
	    &sc->chip_iot, &sc->chip_ioh, nullptr, &sc->chip_ios) != 0) {
		sc->chip_ios = 0;
		aprint_error_dev(dev, "unable to map SATALink BA5 register space\n");
		return;
	}
	// Set before the first ba5_write_4 below, which would otherwise take the configuration window.
	sc->chip_flags |= SII_BA5_EN;
	// Bit 16 is read here as the bus clock, not as whether BA5 decodes.
	aprint_normal_dev(dev, "%dMHz PCI bus\n", (cfg & SII_SYSCFG_BA5_EN) ? 66 : 33);
	ba5_write_4(sc, SII3114_SYSCFG, 2);

	// The blocks live in BA5: detach unmaps that once.
	sc->dma_iot = sc->chip_iot;
	sc->dma_ioh = sc->chip_ioh;
	sc->dma_ios = 0;
	aprint_verbose_dev(dev, "bus-master DMA support present");
	sc->dma_ok = 1;
	if (device_cfdata(dev) != nullptr && (device_cfdata(dev)->cf_flags & PCIIDE_OPTIONS_NODMA)) {
		aprint_verbose(", but unused (forced off by config file)");
		sc->dma_ok = 0;
	} else if (!sii3114_map_dma(sc)) {
		sc->dma_ok = 0;
	}
	aprint_verbose("\n");
	if (sc->dma_ok) {
		sc->dmat = pa->dmat;
		sc->wdcdev.dma_arg = sc;
		sc->wdcdev.dma_init = pciide_dma_init;
		sc->wdcdev.dma_start = pciide_dma_start;
		sc->wdcdev.dma_finish = pciide_dma_finish;
	}
	pciide_sata_caps(sc, SII3114_NCHAN);
	atac->ac_apply_modes = sii3112_setup_channel;
	atac->ac_probe_drives = sii3112_drv_probe;
	// sii3114_mapchan fills the register sets allocated here, so this comes before the channel
	// loop.
	wdc_allocate_regs(&sc->wdcdev);
	sii_fixup_cacheline(sc, pa, SII3114_NCHAN);

	const pcireg_t interface = PCIIDE_INTERFACE_PCI(0) | PCIIDE_INTERFACE_PCI(1) |
	    PCIIDE_INTERFACE_PCI(2) | PCIIDE_INTERFACE_PCI(3);
	for (int i = 0; i < atac->ac_channel_count; i++) {
		struct pciide_channel *cp = &sc->channels[i];
		if (pciide_chansetup(sc, i, interface) == 0)
			continue;
		cp->ata_channel.ch_ndrive = 1;
		sii3114_mapchan(pa, cp);
	}
}
