// The Intel 31244 serial-ATA controller on the PCI IDE common layer: in
// IDE-compatible mode an ordinary two-channel function; wired for direct
// port access, four single-drive ports whose task files, SATA registers and
// bus-master blocks all sit in the memory window at configuration 0x10.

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

// Runs the controller in one of two ways, chosen in artisea_chip_map by the interface byte of the
// PCI class register. A zero byte leads to dpa_chip_map, which maps one memory window and carves
// four ports out of it. With a nonzero byte and an enabled chip, compat_chip_map leaves the
// channel mapping to the common layer. Each path records capabilities and mode hooks in the shared
// softc, then allocates the register sets, and only then brings up channels, because the channel
// code fills those sets.
constexpr int ARTISEA_NCHAN = 4;
constexpr int ARTISEA_DPA_BAR = 0x10;
constexpr int ARTISEA_PCI_SUDCSCR = 0x98;
constexpr pcireg_t ARTISEA_SUDCSCR_CLR = 0x10000000;
constexpr int ARTISEA_PCI_SICR1 = 0xA0;
constexpr bus_size_t ARTISEA_SUPERSET_DPA_OFF = 0x340;
constexpr uint32_t ARTISEA_SUPERSET_SSC = 0x00010000;

// A port's window, and what sits in it.
inline constexpr bus_size_t ARTISEA_DPA_PORT_BASE(int n) { return 0x200 * (bus_size_t)(n + 1); }
// Port windows follow one another without gaps: port 0 starts at 0x200 and port 3 at 0x800, ending
// at 0xA00. A port's bus-master block lies 0x70 into its window, so port 2, based at 0x600, has it
// at 0x670.
constexpr bus_size_t ARTISEA_DPA_PORT_SIZE = 0x200;
constexpr bus_size_t ARTISEA_DPA_CTL = 0x29;
constexpr bus_size_t ARTISEA_SSTATUS = 0x100, ARTISEA_SERROR = 0x104,
	ARTISEA_SCONTROL = 0x108;
// The bus-master block of port n, from the window's start.
inline constexpr bus_size_t ARTISEA_DPA_BM(int n) { return 0x270 + 0x200 * (bus_size_t)n; }

// One register's place: the offset counts from the port's window, not the chip's, and the size in
// bytes is the length of the subregion carved for it.
struct dpa_reg {
	bus_size_t off;
	bus_size_t size;
};

// The task-file registers in the channel record's order; the wide ones take
// a 48-bit command's two bytes in one access.
constexpr struct dpa_reg artisea_dpa_cmd_map[WDC_NREG] = {
	{0x00, 4}, {0x04, 1}, {0x08, 2}, {0x0C, 2}, {0x10, 2},
	{0x14, 2}, {0x18, 1}, {0x1D, 1}, {0x1C, 1}, {0x06, 2},
};

void
compat_chip_map(struct pciide_softc *sc, const struct pci_attach_record *pa, pcireg_t interface)
{
	struct atac *atac = &sc->wdcdev.sc_atac;
	aprint_verbose_dev(atac->ac_dev, "bus-master DMA support present");
	pciide_mapreg_dma(sc, pa);
	aprint_verbose("\n");
	pciide_sata_caps(sc, 2);
	atac->ac_apply_modes = sata_setup_channel;
	wdc_allocate_regs(&sc->wdcdev);
	for (int i = 0; i < atac->ac_channel_count; i++) {
		struct pciide_channel *cp = &sc->channels[i];
		// A channel that fails its setup is passed over, and the loop still tries the next one.
		if (pciide_chansetup(sc, i, interface) == 0)
			continue;
		pciide_mapchan(pa, cp, interface, pciide_pci_intr);
	}
}

// The bus-master registers of the four ports out of the memory window: 0
// when one of them cannot be carved.
int
dpa_map_dma(struct pciide_softc *sc)
{
	// The first failure ends the loop, and the caller then clears dma_ok for the whole controller,
	// so one bad port turns DMA off for all four.
	for (int chan = 0; chan < ARTISEA_NCHAN; chan++) {
		bus_size_t off, size;
		if (!pciide_bm_subregion(sc, chan, ARTISEA_DPA_BM(chan), &off, &size))
			return 0;
	}
	return 1;
}

// Builds the port's register set by carving nested subregions, then attaches the channel. A
// failure at any step marks just this channel disabled and skips wdcattach, so the remaining ports
// still get their turn.
void
dpa_mapchan(const struct pci_attach_record *pa, struct pciide_channel *cp)
{
	struct ata_channel *chp = &cp->ata_channel;
	struct pciide_softc *sc = CHAN_TO_PCIIDE(chp);
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	device_t dev = sc->wdcdev.sc_atac.ac_dev;
	const int ch = chp->ch_number;

	cp->compat = 0;
	if (!pciide_native_intr(pa, sc, pciide_pci_intr))
		goto bad;
	// The ports share the controller's single interrupt handle, so it is copied only after
	// pciide_native_intr has succeeded.
	cp->intr = sc->pci_ih;
	wr->cmd_iot = sc->chip_iot;
	if (bus_space_subregion(sc->chip_iot, sc->chip_ioh, ARTISEA_DPA_PORT_BASE(ch),
	    ARTISEA_DPA_PORT_SIZE, &wr->cmd_baseioh) != 0) {
		aprint_error_dev(dev, "couldn't map %s channel cmd regs\n", cp->name);
		goto bad;
	}
	wr->ctl_iot = sc->chip_iot;
	// Carved from the port's handle, so the offset is relative to the port: for port 1 the control
	// byte is at 0x400 + 0x29 = 0x429 in the chip's window.
	if (bus_space_subregion(wr->cmd_iot, wr->cmd_baseioh, ARTISEA_DPA_CTL, 1, &wr->ctl_ioh) !=
	    0) {
		aprint_error_dev(dev, "couldn't map %s channel ctl regs\n", cp->name);
		goto bad;
	}
	// The index selects both the map entry and the slot in cmd_iohs, so the map has to stay in the
	// order of the wd_ register numbers.
	for (int i = 0; i < WDC_NREG; i++) {
		if (bus_space_subregion(wr->cmd_iot, wr->cmd_baseioh, artisea_dpa_cmd_map[i].off,
		    artisea_dpa_cmd_map[i].size, &wr->cmd_iohs[i]) != 0) {
			aprint_error_dev(dev, "couldn't subregion %s channel cmd regs\n", cp->name);
			goto bad;
		}
	}
	// 32-bit data transfers reuse the data register's handle, which works because the map gives
	// that entry four bytes.
	wr->data32iot = wr->cmd_iot;
	wr->data32ioh = wr->cmd_iohs[wd_data];
	wr->sata_iot = wr->cmd_iot;
	wr->sata_baseioh = wr->cmd_baseioh;
	if (bus_space_subregion(wr->sata_iot, wr->sata_baseioh, ARTISEA_SSTATUS, 4,
	    &wr->sata_status) != 0) {
		aprint_error_dev(dev, "couldn't map channel %d sata_status regs\n", ch);
		goto bad;
	}
	if (bus_space_subregion(wr->sata_iot, wr->sata_baseioh, ARTISEA_SERROR, 4,
	    &wr->sata_error) != 0) {
		aprint_error_dev(dev, "couldn't map channel %d sata_error regs\n", ch);
		goto bad;
	}
	if (bus_space_subregion(wr->sata_iot, wr->sata_baseioh, ARTISEA_SCONTROL, 4,
	    &wr->sata_control) != 0) {
		aprint_error_dev(dev, "couldn't map channel %d sata_control regs\n", ch);
		goto bad;
	}
	// The map holds the status and features registers apart: no shadows.
	wdcattach(chp);
	return;
bad:
	chp->ch_opflags |= CHF_DISABLED;
}

void
dpa_chip_map(struct pciide_softc *sc, const struct pci_attach_record *pa)
{
	struct atac *atac = &sc->wdcdev.sc_atac;
	device_t dev = atac->ac_dev;

	aprint_normal_dev(dev, "interface wired in DPA mode\n");
	if (pci_mapreg_map(pa, ARTISEA_DPA_BAR, PCI_MAPREG_TYPE_MEM, 0, &sc->chip_iot,
	    &sc->chip_ioh, nullptr, &sc->chip_ios) != 0) {
		// A zero size records that no window is held. No port has been set up at this point.
		sc->chip_ios = 0;
		return;
	}

	// The block lives in the chip's window: detach unmaps that once.
	sc->dma_iot = sc->chip_iot;
	sc->dma_ioh = sc->chip_ioh;
	sc->dma_ios = 0;
	aprint_verbose_dev(dev, "bus-master DMA support present");
	sc->dma_ok = 0;
	// The low byte of this register is the cache-line size. When it is zero the DMA hooks stay
	// unset and dma_ok stays 0, but the ports are still brought up.
	if ((pciide_pci_read(pa->pc, pa->tag, PCI_BHLC_REG) & 0xff) == 0) {
		aprint_verbose(", but unused (cacheline size not set in PCI conf)\n");
	} else {
		const pcireg_t sicr = pciide_pci_read(pa->pc, pa->tag, ARTISEA_PCI_SICR1);
		pciide_pci_write(pa->pc, pa->tag, ARTISEA_PCI_SICR1, sicr | 3);
		// Set provisionally: the two checks below can clear it again while the hooks remain
		// installed, so dma_ok, not a hook pointer, tells whether DMA is usable.
		sc->dma_ok = 1;
		sc->dmat = pa->dmat;
		sc->wdcdev.dma_arg = sc;
		sc->wdcdev.dma_init = pciide_dma_init;
		sc->wdcdev.dma_start = pciide_dma_start;
		sc->wdcdev.dma_finish = pciide_dma_finish;
		if (device_cfdata(dev) != nullptr &&
		    (device_cfdata(dev)->cf_flags & PCIIDE_OPTIONS_NODMA)) {
			aprint_verbose(", but unused (forced off by config file)\n");
			sc->dma_ok = 0;
		} else if (!dpa_map_dma(sc)) {
			aprint_verbose(", but can't subregion registers\n");
			sc->dma_ok = 0;
		} else {
			aprint_verbose("\n");
		}
	}

	pciide_sata_caps(sc, ARTISEA_NCHAN);
	atac->ac_apply_modes = sata_setup_channel;
	atac->ac_probe_drives = wdc_sataprobe;
	// Goes with the two-byte entries of artisea_dpa_cmd_map, through which a 48-bit command's byte
	// pairs pass in one access.
	sc->wdcdev.cap |= WC_WIDE_REGS;
	wdc_allocate_regs(&sc->wdcdev);

	// Read through the chip's handle, as the offset counts from the window's start. Returning here
	// leaves every port unattached.
	if (bus_space_read_4(sc->chip_iot, sc->chip_ioh, ARTISEA_SUPERSET_DPA_OFF) &
	    ARTISEA_SUPERSET_SSC) {
		aprint_error_dev(dev, "Spread-specturm clocking not supported by device\n");
		return;
	}
	const pcireg_t sud = pciide_pci_read(pa->pc, pa->tag, ARTISEA_PCI_SUDCSCR);
	pciide_pci_write(pa->pc, pa->tag, ARTISEA_PCI_SUDCSCR, sud & ~ARTISEA_SUDCSCR_CLR);

	// This path runs only when the class register's interface byte is 0, so the native-mode bits
	// for the four ports are built by hand for pciide_chansetup.
	const pcireg_t interface = PCIIDE_INTERFACE_PCI(0) | PCIIDE_INTERFACE_PCI(1) |
	    PCIIDE_INTERFACE_PCI(2) | PCIIDE_INTERFACE_PCI(3);
	for (int i = 0; i < atac->ac_channel_count; i++) {
		struct pciide_channel *cp = &sc->channels[i];
		if (pciide_chansetup(sc, i, interface) == 0)
			continue;
		// A serial link carries one drive. The count has to be in place before dpa_mapchan, which
		// ends by attaching the channel.
		cp->ata_channel.ch_ndrive = 1;
		dpa_mapchan(pa, cp);
	}
}

} // namespace

// The zero row ends the table, so new entries go above it.
const struct pciide_product_desc pciide_artsata_products[] = {
	{0x3200, 0, "Intel 31244 Serial ATA Controller", artisea_chip_map},
	{0, 0, nullptr, nullptr},
};

struct cfattach artsata_ca = {"artsata", {}, sizeof(struct pciide_softc), 0x2,
	artsata_match, artsata_attach, nullptr, nullptr, nullptr, nullptr};

// Autoconfiguration picks the highest answer, so 2 wins over a generic driver that returns 1 for
// the same function.
int
artsata_match(device_t, cfdata_t, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	if (PCI_VENDOR(pa->id) == PCI_VENDOR_INTEL &&
	    pciide_lookup_product(pa->id, pciide_artsata_products) != nullptr)
		return 2;
	return 0;
}

void
artsata_attach(device_t, device_t self, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	struct pciide_softc *sc = (struct pciide_softc *)device_private(self);
	// Set before the common attach, since the chip-map routines print through ac_dev.
	sc->wdcdev.sc_atac.ac_dev = self;
	pciide_common_attach(sc, pa, pciide_lookup_product(pa->id, pciide_artsata_products));
}

void
artisea_chip_map(struct pciide_softc *sc, const struct pci_attach_record *pa)
{
	const pcireg_t interface = PCI_INTERFACE(pa->class_);
	if (interface == 0) {
		dpa_chip_map(sc, pa);
		return;
	}
	if (pciide_chipen(sc, pa))
		compat_chip_map(sc, pa, interface);
}
