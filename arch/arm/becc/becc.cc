// The BECC's attachment: the inbound and outbound PCI windows, the PCI
// command bits, the bus-space and DMA tags, then its own children and
// the PCI bus.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/becc/beccvar.h"

// Brings the chip up in one pass through becc_attach, which works from a softc whose window
// addresses are already filled in. Windows are programmed with PCI access off, then access is
// enabled, then tags are built, and only then do children and the bus attach, since they receive
// pointers to those tags. The globals here must be set earlier: register access goes through the
// mapped addresses, and becc_rev decides which windows exist.
vaddr_t becc_vaddr;
vaddr_t becc_pcicfg_vaddr;
int becc_rev;
struct becc_softc *becc_softc;

const char *const becc_revisions[] = {"<= 7", "8", ">= 9"};

namespace {

constexpr uint32_t CMD_MEM_ENABLE = 0x2;
constexpr uint32_t CMD_MASTER_ENABLE = 0x4;
// Memory space, bus master, parity and system-error responses.
constexpr uint32_t CMD_ON = 0x146;
constexpr uint32_t BAR_PREFETCH = 0x8;

void
dma_init(struct becc_softc *sc)
{
	static const struct arm32_bus_dma_tag generic = {
		nullptr, 0, nullptr,
		_bus_dmamap_create, _bus_dmamap_destroy, _bus_dmamap_load, _bus_dmamap_load_mbuf,
		_bus_dmamap_load_uio, _bus_dmamap_load_raw, _bus_dmamap_unload, _bus_dmamap_sync,
		nullptr, _bus_dmamem_alloc, _bus_dmamem_free, _bus_dmamem_map, _bus_dmamem_unmap,
		_bus_dmamem_mmap,
	};
	sc->sc_local_dmat = generic;
	sc->sc_local_dmat._cookie = sc;
	sc->sc_pci_dmat = generic;
	sc->sc_pci_dmat._cookie = sc;
	// Each entry is local base, bus base, length. Local memory 0x2000000 past physical_start is
	// thus seen from PCI at physical_start + 0xA000000. With becc_rev 0 just the last two entries
	// exist, covering the first 64 MiB.
	int n = 0;
	if (becc_rev > 0)
		sc->sc_pci_dma_range[n++] = {physical_start, physical_start, 0x8000000};
	sc->sc_pci_dma_range[n++] = {physical_start, physical_start + 0x8000000, 0x2000000};
	sc->sc_pci_dma_range[n++] = {physical_start + 0x2000000, physical_start + 0xA000000,
	    0x2000000};
	// The tag points into the softc, so the array must live as long as the tag does.
	sc->sc_pci_dmat._ranges = sc->sc_pci_dma_range;
	sc->sc_pci_dmat._nranges = n;
}

int
becc_search(device_t parent, cfdata_t cf, const int *, void *)
{
	struct becc_softc *sc = (struct becc_softc *)device_private(parent);
	struct becc_attach_args ba = {cf->cf_name, &sc->sc_local_dmat};
	if (config_match(parent, cf, &ba) > 0)
		config_attach(parent, cf, &ba, nullptr);
	// Zero keeps the search going, so every matching child attaches, not just the first.
	return 0;
}

// The bus-controller mode register of the core, coprocessor 13.
void
bcu_mode_set(uint32_t bits)
{
	uint32_t v = 0;
	(void)hw_cp_read(13, 1, 0, 1, 0, &v);
	(void)hw_cp_write(13, 1, 0, 1, 0, v | bits);
}

} // namespace

int
becc_print(void *, const char *)
{
	return 1;
}

void
becc_attach(struct becc_softc *sc)
{
	becc_softc = sc;
	bcu_mode_set(1);

	// Memory decoding and mastering stay off until the CMD_ON write below, so no transfer meets a
	// half-programmed window.
	becc_pcicore_write(BECC_PCI_CSR, becc_pcicore_read(BECC_PCI_CSR) &
	    ~(CMD_MEM_ENABLE | CMD_MASTER_ENABLE));
	becc_pcicore_write(BECC_PCI_BAR0, sc->sc_iwin[0][0] | BAR_PREFETCH);
	(void)becc_pcicore_read(BECC_PCI_BAR0);
	// The mask keeps bits 25 and 26, the 32 MiB step: a local 0xC2000000 is written as 0x02000000.
	becc_write(BECC_PSBAR0, sc->sc_iwin[0][1] & BECC_PSBAR_MASK);
	becc_pcicore_write(BECC_PCI_BAR1, sc->sc_iwin[1][0] | BAR_PREFETCH);
	(void)becc_pcicore_read(BECC_PCI_BAR1);
	becc_write(BECC_PSBAR1, sc->sc_iwin[1][1] & BECC_PSBAR_MASK);
	if (becc_rev > 0) {
		becc_pcicore_write(BECC_PCI_BAR2, sc->sc_iwin[2][0] | BAR_PREFETCH);
		(void)becc_pcicore_read(BECC_PCI_BAR2);
		becc_write(BECC_PSBAR2, 0);
	}

	becc_write(BECC_POMR1, sc->sc_owin[0]);
	becc_write(BECC_POMR2, sc->sc_owin[1]);
	if (becc_rev > 1)
		becc_write(BECC_POMR3, sc->sc_owin[2]);
	becc_write(BECC_POIR, sc->sc_ioout_xlate);
	// Type 0 is the resting state, which the clean-up after each configuration cycle also
	// restores.
	becc_write(BECC_POCR, 0);
	becc_pcicore_write(BECC_PCI_CSR, becc_pcicore_read(BECC_PCI_CSR) |
	    CMD_ON);

	becc_io_bs_init(&sc->sc_pci_iot, sc);
	becc_mem_bs_init(&sc->sc_pci_memt, sc);
	// This already runs configuration cycles and hands out bus addresses, so the windows must be
	// open by now.
	becc_pci_init(&sc->sc_pci_chipset, sc);
	dma_init(sc);

	config_search_ia(becc_search, sc->sc_dev, "becc", nullptr);

	struct pcibus_attach_record pba = {};
	pba.busname = "pci";
	pba.iot = &sc->sc_pci_iot;
	pba.memt = &sc->sc_pci_memt;
	pba.dmat = &sc->sc_pci_dmat;
	pba.pc = &sc->sc_pci_chipset;
	pba.bus = 0;
	pba.bridgetag = nullptr;
	pba.flags = PCI_ATTACH_IO | PCI_ATTACH_MEM | PCI_ATTACH_RDLINE | PCI_ATTACH_RDMULT |
	    PCI_ATTACH_WRINV;
	(void)config_found_ia(sc->sc_dev, "pcibus", &pba, pcibusprint);
}
