// The CMD Technology PCI0640-0649 IDE controllers on the PCI IDE common
// layer: the channel map (channel 1 only when the chip enables it, one
// command queue for both channels where they cannot run at once), the
// data and Ultra-DMA timing registers, and the chip's own interrupt bits.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/bus.h"
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/pciidevar.h"

namespace {

// Drives two chip families that share only the match, the attach and a few configuration-space
// helpers. The product table picks a chip-map routine, which records capabilities and hooks in the
// softc, allocates register sets and then maps channels 0 and 1 in that order. The 064x parts go
// through cmd_channel_map and take interrupts in cmd_pci_intr, which reads the chip's own pending
// bits; the 0680 uses the common mapping and interrupt code. The setup-channel hooks later turn
// each drive's negotiated modes into timing registers, lowering a mode the cable or clock cannot
// carry and storing the result back in the drive record.
constexpr pcireg_t PCI_VENDOR_CMDTECH = 0x1095;
constexpr uint32_t CMD_0643 = 0x0643, CMD_0646 = 0x0646, CMD_0648 = 0x0648,
	CMD_0649 = 0x0649;

// Configuration registers.
constexpr int CMD_CONF = 0x50;
constexpr pcireg_t CMD_CONF_DSA1 = 0x40;	// both channels native
constexpr pcireg_t CMD_CONF_CH0_INTR = 0x04;
// Numbered as in the 32-bit register at 0x50. cmd_channel_map reads only the byte at 0x51, where
// the bit is 0x0800 >> 8 = 0x08.
constexpr pcireg_t CMD_CONF_CH1_ENABLE = 0x0800;
constexpr int CMD_ARTTIM23 = 0x54;
// Bit 28 of the 32-bit register at 0x54 is bit 4 of the byte at 0x57, which is why cmd646_9_irqack
// works on CMD_ARTTIM23 + 3.
constexpr pcireg_t CMD_ARTTIM23_CH1_INTR = 0x10000000;
constexpr int CMD_BICSR = 0x79;		// bit n: channel n has an 80-wire cable
constexpr int CMD_DMA_MODE = 0x71;
inline constexpr int CMD_UDMATIM(int chan) { return 0x73 + 8 * chan; }
// The four timing bytes are not evenly spaced, so they are picked case by case and not computed.
inline constexpr int CMD_DATA_TIM(int chan, int drive)
{
	return chan == 0 ? (drive == 0 ? 0x54 : 0x56) : (drive == 0 ? 0x58 : 0x5B);
}

// The three tables are indexed by mode number, PIO 0-4, multiword DMA 0-2 and Ultra-DMA 0-5. The
// Ultra-DMA values fit in two bits, the width of a drive's field in CMD_UDMATIM.
constexpr uint8_t cmd0643_9_data_tim_pio[] = {0xA9, 0x57, 0x44, 0x32, 0x3F};
constexpr uint8_t cmd0643_9_data_tim_dma[] = {0x87, 0x32, 0x3F};
constexpr uint8_t cmd0646_9_tim_udma[] = {0x03, 0x02, 0x01, 0x02, 0x01, 0x00};

// The Silicon Image 0680's registers and timing values.
inline constexpr int CMD680_MODE(int chan) { return 0x80 + 4 * chan; }
constexpr int CMD680_CLOCK = 0x8A;		// bits 4-5: the Ultra-DMA clock
inline constexpr int CMD680_CABLE(int chan) { return 0xA0 + 16 * chan; }
// Channels are 16 bytes apart and drives two: channel 1, drive 1 has its PIO timing at 0xA4 + 16 +
// 2 = 0xB6.
inline constexpr int CMD680_PIO(int chan, int drive) { return 0xA4 + 16 * chan + 2 * drive; }
inline constexpr int CMD680_DMA(int chan, int drive) { return 0xA8 + 16 * chan + 2 * drive; }
inline constexpr int CMD680_UDMA(int chan, int drive) { return 0xAC + 16 * chan + 2 * drive; }
constexpr uint8_t cmd680_udma_fast[] = {0x0F, 0x0B, 0x07, 0x06, 0x03, 0x02, 0x01};
constexpr uint8_t cmd680_udma_normal[] = {0x0C, 0x07, 0x05, 0x04, 0x02, 0x01, 0x00};
constexpr uint16_t cmd680_dma[] = {0x2208, 0x10C2, 0x10C1};
constexpr uint16_t cmd680_pio[] = {0x328A, 0x2283, 0x1104, 0x10C3, 0x10C1};
// Fourteen consecutive bytes for one channel, written from 0xA2 for channel 0 and from 0xB2 for
// channel 1, so they cover the PIO, DMA and Ultra-DMA timing registers of both drives.
constexpr uint8_t cmd680_init[] = {0x8A, 0x32, 0x8A, 0x32, 0x8A, 0x32, 0x92, 0x43, 0x92, 0x43,
	0x09, 0x40, 0x09, 0x40};

// Clamps a mode to the table's last entry, so mode 6 on a five-entry table gives index 4. The
// length is deduced from the array reference, so a plain pointer does not compile here.
template <typename T, size_t N>
inline int
mode_index(uint8_t mode, const T (&)[N])
{
	return mode < N ? mode : (int)N - 1;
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

// Writes the low byte first, at the lower address: 0x328A to 0xA4 puts 0x8A at 0xA4 and 0x32 at
// 0xA5.
void
cfg_write_2(struct pciide_softc *sc, int reg, uint16_t v)
{
	cfg_write_1(sc, reg, (uint8_t)v);
	cfg_write_1(sc, reg + 1, (uint8_t)(v >> 8));
}

} // namespace

const struct pciide_product_desc pciide_cmd_products[] = {
	{0x0640, 0, "CMD Technology PCI0640", cmd_chip_map},
	{0x0643, 0, "CMD Technology PCI0643", cmd0643_9_chip_map},
	{0x0646, 0, "CMD Technology PCI0646", cmd0643_9_chip_map},
	{0x0648, 0, "CMD Technology PCI0648", cmd0643_9_chip_map},
	{0x0649, 0, "CMD Technology PCI0649", cmd0643_9_chip_map},
	{0x0680, 0, "Silicon Image 0680", cmd680_chip_map},
	{0, 0, nullptr, nullptr},
};

struct cfattach cmdide_ca = {"cmdide", {}, sizeof(struct pciide_softc), 0x2, cmdide_match,
	cmdide_attach, nullptr, nullptr, nullptr, nullptr};

int
cmdide_match(device_t, cfdata_t, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	if (PCI_VENDOR(pa->id) == PCI_VENDOR_CMDTECH &&
	    pciide_lookup_product(pa->id, pciide_cmd_products) != nullptr)
		return 2;
	return 0;
}

void
cmdide_attach(device_t, device_t self, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	struct pciide_softc *sc = (struct pciide_softc *)device_private(self);
	sc->wdcdev.sc_atac.ac_dev = self;
	pciide_common_attach(sc, pa, pciide_lookup_product(pa->id, pciide_cmd_products));
}

// Channel 0 has to be mapped before channel 1, because channel 1 may take over channel 0's queue.
void
cmd_channel_map(const struct pci_attach_record *pa, struct pciide_softc *sc, int channel)
{
	struct pciide_channel *cp = &sc->channels[channel];
	const uint8_t ctrl = cfg_read_1(sc, CMD_CONF + 1);
	pcireg_t interface;
	// Only an IDE-class function has a meaningful IDE interface byte. For another subclass an
	// equivalent is built: both channels native if the chip's DSA1 bit is set, otherwise both in
	// compatibility mode.
	if (PCI_SUBCLASS(pa->class_) == PCI_SUBCLASS_MASS_STORAGE_IDE)
		interface = PCI_INTERFACE(pa->class_);
	else if (cfg_read_1(sc, CMD_CONF) & CMD_CONF_DSA1)
		interface = PCIIDE_INTERFACE_SETTABLE(0) | PCIIDE_INTERFACE_SETTABLE(1) |
		    PCIIDE_INTERFACE_PCI(0) | PCIIDE_INTERFACE_PCI(1);
	else
		interface = PCIIDE_INTERFACE_SETTABLE(0) | PCIIDE_INTERFACE_SETTABLE(1);

	if (pciide_chansetup(sc, channel, interface) == 0)
		return;
	// Channel 1 of all but the 0649 shares channel 0's queue: the two
	// channels never run at once.
	if (channel == 1 && PCI_PRODUCT(sc->pci_id) != CMD_0649) {
		struct ata_channel *chp = &cp->ata_channel;
		// The queue channel 1 got during setup is released before its pointer is replaced, or it
		// would leak. Afterwards both channels point to one queue, so teardown must not free it
		// twice.
		kmem_free(chp->ch_queue, sizeof(*chp->ch_queue));
		chp->ch_queue = sc->channels[0].ata_channel.ch_queue;
	}
	if (channel == 1 && !(ctrl & (CMD_CONF_CH1_ENABLE >> 8))) {
		aprint_normal_dev(sc->wdcdev.sc_atac.ac_dev, "%s channel ignored (disabled)\n",
		    cp->name);
		// The flag also makes cmd_pci_intr skip the channel, whatever its pending bit says.
		cp->ata_channel.ch_opflags |= CHF_DISABLED;
		return;
	}
	pciide_mapchan(pa, cp, interface, cmd_pci_intr);
}

// One handler serves both channels. A result of 1 from either channel wins; failing that, the
// first nonzero result is kept, so -1 followed by 0 returns -1.
int
cmd_pci_intr(void *arg)
{
	struct pciide_softc *sc = (struct pciide_softc *)arg;
	int rv = 0;
	// Both pending bits are sampled before either channel is serviced, so an interrupt raised
	// during the loop is left for the next call.
	const pcireg_t priirq = pciide_pci_read(sc->pc, sc->tag, CMD_CONF);
	const pcireg_t secirq = pciide_pci_read(sc->pc, sc->tag, CMD_ARTTIM23);
	for (int i = 0; i < sc->wdcdev.sc_atac.ac_channel_count; i++) {
		struct pciide_channel *cp = &sc->channels[i];
		struct ata_channel *chp = &cp->ata_channel;
		if (chp->ch_opflags & CHF_DISABLED)
			continue;
		const bool pending = i == 0 ? (priirq & CMD_CONF_CH0_INTR) != 0 :
		    (secirq & CMD_ARTTIM23_CH1_INTR) != 0;
		if (!pending)
			continue;
		const int crv = wdcintr(chp);
		if (crv == 0) {
			aprint_error("%s:%d: bogus intr\n", device_xname(sc->wdcdev.sc_atac.ac_dev), i);
			cmd646_9_irqack(chp);
		} else if (crv == 1) {
			rv = 1;
		} else if (rv == 0) {
			rv = crv;
		}
	}
	return rv;
}

void
cmd_chip_map(struct pciide_softc *sc, const struct pci_attach_record *pa)
{
	if (!pciide_chipen(sc, pa))
		return;
	aprint_verbose_dev(sc->wdcdev.sc_atac.ac_dev, "hardware does not support DMA\n");
	// The bus-master registers are not mapped on this path and no mode hook is installed, so the
	// channels run with PIO alone.
	sc->dma_ok = 0;
	struct atac *atac = &sc->wdcdev.sc_atac;
	atac->ac_channel_list = sc->chanarray;
	atac->ac_channel_count = 2;
	atac->ac_caps = AC_DATA16;
	atac->ac_pio_max = 4;
	wdc_allocate_regs(&sc->wdcdev);
	for (int i = 0; i < atac->ac_channel_count; i++)
		cmd_channel_map(pa, sc, i);
}

void
cmd0643_9_chip_map(struct pciide_softc *sc, const struct pci_attach_record *pa)
{
	if (!pciide_chipen(sc, pa))
		return;
	struct atac *atac = &sc->wdcdev.sc_atac;
	const int rev = (int)PCI_REVISION(pa->class_);
	aprint_verbose_dev(atac->ac_dev, "bus-master DMA support present");
	pciide_mapreg_dma(sc, pa);
	aprint_verbose("\n");
	atac->ac_caps = AC_DATA16 | AC_DATA32;
	if (sc->dma_ok) {
		atac->ac_caps |= AC_DMA;
		// Only the Ultra-DMA ceiling and the acknowledge hook depend on the product. The 0643
		// takes the default case: multiword DMA and the common acknowledge.
		switch (PCI_PRODUCT(sc->pci_id)) {
		case CMD_0646:
			if (rev >= 5) {
				atac->ac_caps |= AC_UDMA;
				atac->ac_udma_max = 2;
				sc->wdcdev.irqack = cmd646_9_irqack;
			} else {
				// Revisions 3 and 4's Ultra-DMA is broken: keep it off.
				if (rev >= 3) {
					// Zeroing the registers also clears the per-drive Ultra-DMA enable bits that
					// firmware may have left set. AC_UDMA stays off, so the setup hook does not
					// touch them again.
					cfg_write_1(sc, CMD_UDMATIM(0), 0);
					cfg_write_1(sc, CMD_UDMATIM(1), 0);
				}
				sc->wdcdev.irqack = cmd646_9_irqack;
			}
			break;
		case CMD_0648:
			atac->ac_caps |= AC_UDMA;
			atac->ac_udma_max = 4;
			sc->wdcdev.irqack = cmd646_9_irqack;
			break;
		case CMD_0649:
			atac->ac_caps |= AC_UDMA;
			atac->ac_udma_max = 5;
			sc->wdcdev.irqack = cmd646_9_irqack;
			break;
		default:
			sc->wdcdev.irqack = pciide_irqack;
			break;
		}
	}
	// From here on the setup does not depend on dma_ok, so the channels still come up when the
	// bus-master registers could not be mapped.
	atac->ac_channel_list = sc->chanarray;
	atac->ac_channel_count = 2;
	atac->ac_pio_max = 4;
	atac->ac_dma_max = 2;
	atac->ac_apply_modes = cmd0643_9_setup_channel;
	wdc_allocate_regs(&sc->wdcdev);
	for (int i = 0; i < atac->ac_channel_count; i++)
		cmd_channel_map(pa, sc, i);
	cfg_write_1(sc, CMD_DMA_MODE, 1);
}

// Programs both drives of a channel from their negotiated modes. Ultra-DMA has its own register,
// shared by the two drives, while PIO and multiword DMA share one timing byte per drive.
void
cmd0643_9_setup_channel(struct ata_channel *chp)
{
	struct atac *atac = chp->ch_ctlr;
	struct pciide_channel *cp = CHAN_TO_PCHAN(chp);
	struct pciide_softc *sc = CHAN_TO_PCIIDE(chp);
	const int channel = chp->ch_number;

	pciide_channel_dma_setup(cp);
	uint8_t idedma_ctl = 0;
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive *drvp = &chp->ch_drive[drive];
		if (!(drvp->drv_flags & (DRV_ATA | DRV_ATAPI | DRV_LEGACY)))
			continue;
		// A multiword DMA mode above the PIO mode minus 2 is not timed.
		if (drvp->drv_pio_mode >= 3 && drvp->drv_dma_mode > drvp->drv_pio_mode - 2)
			drvp->drv_dma_mode = (uint8_t)(drvp->drv_pio_mode - 2);
		// Starts from the PIO timing, and a multiword DMA drive replaces it below. The cap above
		// keeps the two compatible: PIO 3 with DMA 2 is lowered to DMA 1. An Ultra-DMA drive keeps
		// the PIO value.
		uint8_t tim = cmd0643_9_data_tim_pio[mode_index(drvp->drv_pio_mode,
		    cmd0643_9_data_tim_pio)];
		if (drvp->drv_flags & (DRV_DMA | DRV_UDMA)) {
			if ((atac->ac_caps & AC_UDMA) && (drvp->drv_flags & DRV_UDMA)) {
				// Read and modified, because the other drive's bits are in the same byte. For
				// drive 1 in mode 4 with an 80-wire cable, bit 3 is cleared, bit 1 set, and bits
				// 6-7 become 01, so a register holding 0x00 ends as 0x42.
				uint8_t udma = cfg_read_1(sc, CMD_UDMATIM(channel));
				if (drvp->drv_udma_mode > 2 &&
				    !(cfg_read_1(sc, CMD_BICSR) & (1u << channel)))
					drvp->drv_udma_mode = 2;
				// The mode here is already limited by the cable. Bit 2 or 3 is cleared for modes
				// above 2 and set for slower ones, but the setting is left out on the 0646, whose
				// ceiling is mode 2.
				if (drvp->drv_udma_mode > 2)
					udma &= (uint8_t)~(0x04 << drive);
				else if (atac->ac_udma_max >= 3)
					udma |= (uint8_t)(0x04 << drive);
				udma |= (uint8_t)(1u << drive);
				udma &= (uint8_t)~(0x30 << (2 * drive));
				udma |= (uint8_t)(cmd0646_9_tim_udma[mode_index(drvp->drv_udma_mode,
				    cmd0646_9_tim_udma)] << (4 + 2 * drive));
				cfg_write_1(sc, CMD_UDMATIM(channel), udma);
				// The flags are changed with block I/O interrupts held off, so a handler cannot
				// see a half-made update. Dropping DRV_DMA leaves Ultra-DMA as the drive's one DMA
				// kind.
				const int s = splbio();
				drvp->drv_flags &= (uint16_t)~DRV_DMA;
				splx(s);
			} else {
				// Multiword DMA only.
				if (atac->ac_caps & AC_UDMA) {
					// Clears the drive's enable bit, which an earlier setup or the firmware may
					// have left on, so the chip does not stay in Ultra-DMA for a multiword drive.
					uint8_t udma = cfg_read_1(sc, CMD_UDMATIM(channel));
					udma &= (uint8_t)~(1u << drive);
					cfg_write_1(sc, CMD_UDMATIM(channel), udma);
				}
				const int s = splbio();
				drvp->drv_flags &= (uint16_t)~DRV_UDMA;
				splx(s);
				tim = cmd0643_9_data_tim_dma[mode_index(drvp->drv_dma_mode,
				    cmd0643_9_data_tim_dma)];
			}
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		}
		// Written for every drive present, including those with PIO only.
		cfg_write_1(sc, CMD_DATA_TIM(channel, drive), tim);
	}
	if (idedma_ctl != 0)
		bus_space_write_1(sc->dma_iot, cp->bm_regs[IDEDMA_CTL], 0, idedma_ctl);
}

// Acknowledges by writing back the value just read, so a pending bit that was set is written as
// one. The byte access matters for channel 1: a 32-bit write at 0x54 would also rewrite channel
// 0's drive timings at 0x54 and 0x56.
void
cmd646_9_irqack(struct ata_channel *chp)
{
	struct pciide_softc *sc = CHAN_TO_PCIIDE(chp);
	const int reg = chp->ch_number == 0 ? CMD_CONF : CMD_ARTTIM23 + 3;
	cfg_write_1(sc, reg, cfg_read_1(sc, reg));
	pciide_irqack(chp);
}

void
cmd680_chip_map(struct pciide_softc *sc, const struct pci_attach_record *pa)
{
	if (!pciide_chipen(sc, pa))
		return;
	struct atac *atac = &sc->wdcdev.sc_atac;
	aprint_verbose_dev(atac->ac_dev, "bus-master DMA support present");
	pciide_mapreg_dma(sc, pa);
	aprint_verbose("\n");
	atac->ac_caps = AC_DATA16 | AC_DATA32;
	if (sc->dma_ok) {
		atac->ac_caps |= AC_DMA | AC_UDMA;
		atac->ac_udma_max = 6;
		sc->wdcdev.irqack = pciide_irqack;
	}
	atac->ac_channel_list = sc->chanarray;
	atac->ac_channel_count = 2;
	atac->ac_pio_max = 4;
	atac->ac_dma_max = 2;
	atac->ac_apply_modes = cmd680_setup_channel;
	wdc_allocate_regs(&sc->wdcdev);

	// Clears the transfer-mode fields of both channels; cmd680_setup_channel fills them in once
	// the drives' modes are known.
	cfg_write_1(sc, CMD680_MODE(0), 0);
	cfg_write_1(sc, CMD680_MODE(1), 0);
	// Bit 16 of the register at 0x88 is bit 0 of the byte at 0x8A, CMD680_CLOCK: the same bit the
	// setup hook sets when a drive wants mode 6.
	pciide_pci_write(sc->pc, sc->tag, 0x88,
	    pciide_pci_read(sc->pc, sc->tag, 0x88) | 0x00010000);
	for (int i = 0; i < atac->ac_channel_count; i++) {
		struct pciide_channel *cp = &sc->channels[i];
		// Runs before the channel setup check, so the timing registers get starting values even
		// for a channel that is then skipped.
		for (size_t k = 0; k < sizeof(cmd680_init); k++)
			cfg_write_1(sc, 0xA2 + 16 * i + (int)k, cmd680_init[k]);
		// A function not classed as IDE has no IDE interface byte to use, so both channels are
		// taken as native.
		const pcireg_t interface =
		    PCI_SUBCLASS(pa->class_) == PCI_SUBCLASS_MASS_STORAGE_IDE ?
		    PCI_INTERFACE(pa->class_) :
		    (pcireg_t)(PCIIDE_INTERFACE_SETTABLE(0) | PCIIDE_INTERFACE_SETTABLE(1) |
			PCIIDE_INTERFACE_PCI(0) | PCIIDE_INTERFACE_PCI(1));
		if (pciide_chansetup(sc, i, interface) == 0)
			continue;
		pciide_mapchan(pa, cp, interface, pciide_pci_intr);
	}
}

void
cmd680_setup_channel(struct ata_channel *chp)
{
	struct pciide_channel *cp = CHAN_TO_PCHAN(chp);
	struct pciide_softc *sc = CHAN_TO_PCIIDE(chp);
	const int channel = chp->ch_number;

	pciide_channel_dma_setup(cp);
	// Holds a two-bit field per drive, at bits 0-1 and 4-5: 1 for PIO, 2 for multiword DMA, 3 for
	// Ultra-DMA. Drive 0 on Ultra-DMA with drive 1 on PIO adds up to 0x13. It is gathered over the
	// loop and written once at the end, so an absent drive keeps its old field.
	uint8_t mode = cfg_read_1(sc, CMD680_MODE(channel));
	uint8_t idedma_ctl = 0;
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive *drvp = &chp->ch_drive[drive];
		if (!(drvp->drv_flags & (DRV_ATA | DRV_ATAPI | DRV_LEGACY)))
			continue;
		mode &= (uint8_t)~(0x03 << (4 * drive));
		if (drvp->drv_flags & DRV_UDMA) {
			if (drvp->drv_udma_mode > 2 && !(cfg_read_1(sc, CMD680_CABLE(channel)) & 0x01))
				drvp->drv_udma_mode = 2;
			// The two clock bits decide which Ultra-DMA table applies, so they are read before the
			// timing is chosen.
			uint8_t clk = (uint8_t)((cfg_read_1(sc, CMD680_CLOCK) >> 4) & 0x03);
			if (drvp->drv_udma_mode == 6 && clk == 0) {
				// Mode 6 needs the fast clock: ask for it once.
				cfg_write_1(sc, CMD680_CLOCK, (uint8_t)(cfg_read_1(sc, CMD680_CLOCK) | 1));
				clk = (uint8_t)((cfg_read_1(sc, CMD680_CLOCK) >> 4) & 0x03);
				// The clock is read back because the request may not take effect; if it is still
				// 0, the drive drops to mode 5.
				if (clk == 0)
					drvp->drv_udma_mode = 5;
			}
			const int reg = CMD680_UDMA(channel, drive);
			// Keeps the top two bits and replaces the lower six. For mode 5 the value is 0x02 when
			// the clock field is 1 and 0x01 otherwise.
			uint8_t u = (uint8_t)(cfg_read_1(sc, reg) & 0xC0);
			u |= clk == 0x01 ?
			    cmd680_udma_fast[mode_index(drvp->drv_udma_mode, cmd680_udma_fast)] :
			    cmd680_udma_normal[mode_index(drvp->drv_udma_mode, cmd680_udma_normal)];
			cfg_write_1(sc, reg, u);
			mode |= (uint8_t)(0x03 << (4 * drive));
			const int s = splbio();
			drvp->drv_flags &= (uint16_t)~DRV_DMA;
			splx(s);
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else if (drvp->drv_flags & DRV_DMA) {
			cfg_write_2(sc, CMD680_DMA(channel, drive),
			    cmd680_dma[mode_index(drvp->drv_dma_mode, cmd680_dma)]);
			mode |= (uint8_t)(0x02 << (4 * drive));
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else {
			mode |= (uint8_t)(0x01 << (4 * drive));
		}
		// Here PIO has a register of its own, so its timing is written for DMA drives too without
		// disturbing their DMA timing.
		cfg_write_2(sc, CMD680_PIO(channel, drive),
		    cmd680_pio[mode_index(drvp->drv_pio_mode, cmd680_pio)]);
	}
	cfg_write_1(sc, CMD680_MODE(channel), mode);
	if (idedma_ctl != 0)
		bus_space_write_1(sc->dma_iot, cp->bm_regs[IDEDMA_CTL], 0, idedma_ctl);
}
