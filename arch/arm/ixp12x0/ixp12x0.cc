// The IXP12x0 SoC device at mainbus: the board's PCI interrupt routing,
// the PCI unit's registers and both configuration windows, the unit's
// programming as PCI host, the bus configuration and the PCI bus; the DMA
// tag over the board's memory and the board's reset.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/hw.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/ixp12x0/ixp12x0reg.h"
#include "arch/arm/ixp12x0/ixp12x0var.h"

struct ixp12x0_softc *ixp12x0_softc;

namespace {

inline uint32_t
pci_read(struct ixp12x0_softc *sc, bus_size_t r)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_pci_ioh, r);
}

inline void
pci_write(struct ixp12x0_softc *sc, bus_size_t r, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_pci_ioh, r, v);
}

void
pci_modify(struct ixp12x0_softc *sc, bus_size_t r, uint32_t set, uint32_t clear)
{
	pci_write(sc, r, (pci_read(sc, r) & ~clear) | set);
}

// The PCI unit as host: status cleared and command off while the
// windows are set (the initialise-complete bit held clear), then the
// bars, the translation of SDRAM and the doorbell mask, and the command
// bits on.
void
program_pci_unit(struct ixp12x0_softc *sc)
{
	pci_write(sc, IXPPCI_CMD_STAT, 0xFFFF0000);
	pci_modify(sc, IXPPCI_SA_CONTROL, 0, 1u << 9);
	delay(10);
	pci_write(sc, IXPPCI_LATENCY, 0x0C);
	pci_write(sc, IXPPCI_DRAM_XLATE, 0);
	pci_write(sc, IXPPCI_DRAM_RANGE, 0);
	pci_write(sc, IXPPCI_ADDR_EXT, 0x6000);
	pci_modify(sc, IXPPCI_SA_CONTROL, 1u << 9, 0);
	delay(10);
	pci_write(sc, IXPPCI_BAR0, 0x40000000);
	pci_write(sc, IXPPCI_BAR1, 0xF000);
	pci_write(sc, IXPPCI_BAR2, 0);
	pci_write(sc, IXPPCI_XBAR_SIZE, 0x000C0000);
	pci_write(sc, IXPPCI_DBELL_MASK, 0x0FFC0000);
	pci_modify(sc, IXPPCI_SA_CONTROL, 1u << 0, 0);
	pci_modify(sc, IXPPCI_CMD_STAT, 0x157, 0);
}

int
ixp12x0_mainbus_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
ixp12x0_mainbus_attach(device_t, device_t self, void *)
{
	struct ixp12x0_softc *sc = (struct ixp12x0_softc *)device_private(self);
	sc->sc_dev = self;
	sc->sc_iot = &ixp12x0_bs_tag;
	ixm1200_pci_init(&sc->sc_pci_chipset, sc);
	ixp12x0_attach(sc);
}

} // namespace

void
ixp12x0_attach(struct ixp12x0_softc *sc)
{
	ixp12x0_softc = sc;
	printf("\n");
	if (bus_space_map(sc->sc_iot, IXP12X0_PCI_HWBASE, IXP12X0_PCI_SIZE, 0, &sc->sc_pci_ioh))
		panic("%s: unable to map PCI registers", device_xname(sc->sc_dev));
	if (bus_space_map(sc->sc_iot, IXP12X0_PCI_TYPE0_HWBASE, IXP12X0_PCI_CONF_SIZE, 0,
	    &sc->sc_conf0_ioh))
		panic("%s: unable to map PCI Configutation 0\n", device_xname(sc->sc_dev));
	if (bus_space_map(sc->sc_iot, IXP12X0_PCI_TYPE1_HWBASE, IXP12X0_PCI_CONF_SIZE, 0,
	    &sc->sc_conf1_ioh))
		panic("%s: unable to map PCI Configutation 1\n", device_xname(sc->sc_dev));
	program_pci_unit(sc);

	ixp12x0_pci_init(&sc->sc_pci_chipset, sc);
	ixp12x0_pci_dma_init(sc);

	struct pcibus_attach_record pba = {};
	pba.busname = "pci";
	pba.iot = &ixp12x0_pci_io_bs_tag;
	pba.memt = &ixp12x0_bs_tag;
	pba.dmat = &sc->sc_pci_dmat;
	pba.dmat64 = nullptr;
	pba.pc = &sc->sc_pci_chipset;
	pba.flags = PCI_ATTACH_IO | PCI_ATTACH_MEM | PCI_ATTACH_RDLINE | PCI_ATTACH_RDMULT |
	    PCI_ATTACH_WRINV;
	pba.bus = 0;
	pba.bridgetag = nullptr;
	(void)config_found_ia(sc->sc_dev, "pcibus", &pba, pcibusprint);
}

// PCI addresses of memory are the physical ones plus 0x40000000 (modulo
// 2^32): RAM at 0xC0000000 is PCI address 0.
void
ixp12x0_pci_dma_init(struct ixp12x0_softc *sc)
{
	static const struct arm32_bus_dma_tag generic = {
		nullptr, 0, nullptr,
		_bus_dmamap_create, _bus_dmamap_destroy, _bus_dmamap_load, _bus_dmamap_load_mbuf,
		_bus_dmamap_load_uio, _bus_dmamap_load_raw, _bus_dmamap_unload, _bus_dmamap_sync,
		nullptr, _bus_dmamem_alloc, _bus_dmamem_free, _bus_dmamem_map, _bus_dmamem_unmap,
		_bus_dmamem_mmap,
	};
	struct arm32_dma_range *dr = &sc->sc_pci_dma_range;
	dr->dr_sysbase = physical_start;
	dr->dr_busbase = (bus_addr_t)((uint32_t)(physical_start + 0x40000000) & ~0xFu);
	dr->dr_len = physical_end - physical_start;
	sc->sc_pci_dmat = generic;
	sc->sc_pci_dmat._ranges = dr;
	sc->sc_pci_dmat._nranges = 1;
	sc->sc_pci_dmat._cookie = sc;
}

void
ixp12x0_reset(void)
{
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	bus_space_write_4(&ixp12x0_bs_tag, IXP12X0_PCI_VBASE, IXPPCI_RESET, IXP12X0_RESET_VALUE);
	for (;;)
		hw_delay_ns(1000000);
}

struct cfattach ixpio_mainbus_ca = {
	"ixpio_mainbus", {nullptr, nullptr}, sizeof(struct ixp12x0_softc), DEV_PRIV_SEPARATE,
	ixp12x0_mainbus_match, ixp12x0_mainbus_attach, nullptr, nullptr, nullptr, nullptr,
};
