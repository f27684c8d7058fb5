// The Integrator's PCI host bridge at the system bus's attach: its
// windows mapped, its name printed and bus 0 configured before the bus's
// own units attach; the PCI bus and its DMA tag after them.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/extent.h"
#include "sys/malloc.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/ifpga/ifpga_pci.h"

void
ifpga_pci_setup(device_t self, bus_space_tag_t iot, bus_space_tag_t memt)
{
	struct ifpga_pci_softc *sc = (struct ifpga_pci_softc *)malloc(sizeof(*sc), M_DEVBUF,
	    M_WAITOK | M_ZERO);
	bus_space_handle_t io_ioh;
	sc->sc_iot = iot;
	sc->sc_memt = memt;
	if (bus_space_map(iot, 0, IFPGA_PCI_WINDOW_SIZE, 0, &io_ioh) != 0 ||
	    bus_space_map(iot, IFPGA_PCI_CONF_BASE - IFPGA_PCI_IO_BASE, IFPGA_PCI_WINDOW_SIZE, 0,
	    &sc->sc_conf_ioh) != 0 ||
	    bus_space_map(memt, IFPGA_V3_BASE, IFPGA_V3_SIZE, 0, &sc->sc_reg_ioh) != 0)
		panic("%s: Cannot map pci memory", device_xname(self));

	char devinfo[256];
	pci_devinfo(bus_space_read_4(memt, sc->sc_reg_ioh, PCI_ID_REG),
	    bus_space_read_4(memt, sc->sc_reg_ioh, PCI_CLASS_REG), 0, devinfo, sizeof(devinfo));
	printf("%s: %s\n", device_xname(self), devinfo);

	struct extent *ioext = extent_create("pciio", 0x00000000, 0x01000000, nullptr, 0,
	    EX_NOWAIT);
	// A base address of 0 reads as unassigned to cards and drivers alike:
	// no I/O window starts there.
	(void)extent_alloc_region(ioext, 0, IFPGA_PCI_IO_RESERVED, EX_NOWAIT);
	struct extent *memext = extent_create("pcimem", 0x40000000, 0x50000000, nullptr, 0,
	    EX_NOWAIT);
	struct extent *pmemext = extent_create("pcipmem", 0x50000000, 0x60000000, nullptr, 0,
	    EX_NOWAIT);
	ifpga_pci_chipset.conf_cookie = sc;
	ifpga_pci_chipset.intr_cookie = sc;
	pci_configure_bus(&ifpga_pci_chipset, ioext, memext, pmemext, 0, arm_dcache_align);
	extent_destroy(pmemext);
	extent_destroy(memext);
	extent_destroy(ioext);
	printf("pci_configure_bus done\n");
}

void
ifpga_pci_attach(device_t self, bus_space_tag_t iot, bus_space_tag_t memt)
{
	integrator_pci_dma_init(&ifpga_pci_bus_dma_tag);
	struct pcibus_attach_record pba = {};
	pba.busname = "pci";
	pba.iot = iot;
	pba.memt = memt;
	pba.dmat = &ifpga_pci_bus_dma_tag;
	pba.pc = &ifpga_pci_chipset;
	pba.bus = 0;
	pba.bridgetag = nullptr;
	pba.flags = PCI_ATTACH_IO | PCI_ATTACH_MEM;
	(void)config_found_ia(self, "pcibus", &pba, pcibusprint);
}
