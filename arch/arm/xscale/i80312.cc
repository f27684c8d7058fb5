// The i80312 as the host of the secondary PCI bus: the bridge's private
// spaces, the ATU's inbound and outbound windows, the tags, the on-chip
// units and the PCI bus as children; SDRAM bounds from the memory
// controller; the GPIO port.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/xscale/i80312var.h"
#include "arch/arm/xscale/i80321var.h"

// Takes a softc whose register handle, window bases and sizes are already filled in and sets up
// the bridge and its PCI bus, all through i80312_attach. Attach carves the register blocks out of
// sc_sh, programs the bridge and the ATU, builds the bus-space, configuration and DMA tags, and
// only then offers the on-chip units and the PCI bus to their drivers. The tags point back into
// the softc, so it must stay in place while children use them. The GPIO calls take no softc and go
// through this pointer, so they work only once attach has set it and mapped the interrupt block.
struct i80312_softc *i80312_softc;

namespace {

struct iopxs_device {
	const char *id_name;
	bus_addr_t id_offset;
	bus_size_t id_size;
};

// Offsets count from the chip's base, not from a block. The null name ends the walk in
// i80312_attach, so it must stay last.
const struct iopxs_device iopxs_devices[] = {
	{"iopiic", I80312_IIC_BASE, I80312_IIC_SIZE},
	{nullptr, 0, 0},
};

// Called by autoconfiguration for a child; QUIET keeps the console silent when no driver claims
// the unit.
int
i80312_iopxs_print(void *, const char *)
{
	return QUIET;
}

inline uint32_t
atu_read(struct i80312_softc *sc, bus_size_t r)
{
	return bus_space_read_4(sc->sc_st, sc->sc_atu_sh, r);
}

inline void
atu_write(struct i80312_softc *sc, bus_size_t r, uint32_t v)
{
	bus_space_write_4(sc->sc_st, sc->sc_atu_sh, r, v);
}

void
subregion(struct i80312_softc *sc, bus_size_t off, bus_space_handle_t *h, const char *what)
{
	if (bus_space_subregion(sc->sc_st, sc->sc_sh, off, I80312_BLOCK_SIZE, h))
		panic("%s: unable to subregion %s registers", device_xname(sc->sc_dev), what);
}

void
i80312_atu_setup(struct i80312_softc *sc)
{
	if (sc->sc_is_host) {
		atu_write(sc, ATU_PIABAR, sc->sc_pin_base);
		// The limit is the two's complement of the size with the low four bits cleared: a size of
		// 0x08000000 gives 0xf8000000.
		atu_write(sc, ATU_PIALR, (0u - sc->sc_pin_size) & ~0xfu);
		atu_write(sc, ATU_PIATVR, sc->sc_pin_xlate);
		atu_write(sc, ATU_SIABAR, sc->sc_sin_base);
		atu_write(sc, ATU_SIALR, (0u - sc->sc_sin_size) & ~0xfu);
		atu_write(sc, ATU_SIATVR, sc->sc_sin_xlate);
		atu_write(sc, ATU_PQMR, 0x1fc);
		atu_write(sc, ATU_SQMR, 0xfc);
	}
	uint32_t acr = atu_read(sc, ATU_ACR) & ~ATU_ACR_CLEAR;
	// A memory size of 0 leaves that side's outbound decode off. The primary I/O value is written
	// only when a primary memory window exists as well.
	if (sc->sc_pmemout_size != 0) {
		atu_write(sc, ATU_POMWVR, sc->sc_pmemout_base);
		if (sc->sc_pioout_size != 0)
			atu_write(sc, ATU_POIOWVR, sc->sc_pioout_base);
		acr |= ATU_ACR_PADE;
	}
	if (sc->sc_smemout_size != 0) {
		atu_write(sc, ATU_SOMWVR, sc->sc_smemout_base);
		atu_write(sc, ATU_SOIOWVR, sc->sc_sioout_base);
		acr |= ATU_ACR_SADE;
	}
	// The enable bits go out last, so no outbound window decodes with a stale translation value.
	atu_write(sc, ATU_ACR, acr);
	if (sc->sc_is_host)
		atu_write(sc, ATU_PCMD, atu_read(sc, ATU_PCMD) | ATU_CMD_HOST);
	atu_write(sc, ATU_SCMD, atu_read(sc, ATU_SCMD) | ATU_CMD_HOST);
	// The bytes run from the lowest up: primary 0, secondary 1, subordinate 1. Attach later reads
	// the second byte back and passes 1 as the number of the PCI bus.
	if (sc->sc_is_host)
		bus_space_write_4(sc->sc_st, sc->sc_ppb_sh, PPB_REG_BUSNO, 0x00010100);
}

void
i80312_local_dma_init(struct i80312_softc *sc)
{
	static const struct arm32_bus_dma_tag generic = {
		nullptr, 0, nullptr,
		_bus_dmamap_create, _bus_dmamap_destroy, _bus_dmamap_load, _bus_dmamap_load_mbuf,
		_bus_dmamap_load_uio, _bus_dmamap_load_raw, _bus_dmamap_unload, _bus_dmamap_sync,
		nullptr, _bus_dmamem_alloc, _bus_dmamem_free, _bus_dmamem_map, _bus_dmamem_unmap,
		_bus_dmamem_mmap,
	};
	// Both tags start as copies of one template and differ in their ranges. The local tag has
	// none, so on-chip units use physical addresses as they are; the PCI tag maps through the
	// secondary inbound window, where physical sc_sin_xlate + n is seen on the bus as sc_sin_base
	// + n.
	sc->sc_local_dmat = generic;
	sc->sc_local_dmat._cookie = sc;
	sc->sc_pci_dmat = generic;
	sc->sc_pci_dmat._cookie = sc;
	sc->sc_pci_dma_range.dr_sysbase = sc->sc_sin_xlate;
	sc->sc_pci_dma_range.dr_busbase = sc->sc_sin_base;
	sc->sc_pci_dma_range.dr_len = sc->sc_sin_size;
	sc->sc_pci_dmat._ranges = &sc->sc_pci_dma_range;
	sc->sc_pci_dmat._nranges = 1;
}

} // namespace

// Both private spaces or neither: one alone is a configuration fault,
// said and left undecoded.
void
i80312_private_spaces(struct i80312_softc *sc)
{
	if (sc->sc_privio_size != 0 && sc->sc_privmem_size != 0) {
		// The limit registers want the last address inside the space, hence the - 1. With I/O base
		// 0x2000 and size 0x1000 the end is 0x2fff and both I/O registers get 0x20, a 4 KiB step;
		// memory bounds keep only whole MiB.
		const uint32_t ioend = sc->sc_privio_base + sc->sc_privio_size - 1;
		const uint32_t memend = sc->sc_privmem_base + sc->sc_privmem_size - 1;
		bus_space_write_1(sc->sc_st, sc->sc_ppb_sh, PPB_REG_SIOBR,
		    (uint8_t)((sc->sc_privio_base >> 8) & 0xf0));
		bus_space_write_1(sc->sc_st, sc->sc_ppb_sh, PPB_REG_SIOLR,
		    (uint8_t)((ioend >> 8) & 0xf0));
		bus_space_write_2(sc->sc_st, sc->sc_ppb_sh, PPB_REG_SMBR,
		    (uint16_t)((sc->sc_privmem_base >> 20) << 4));
		bus_space_write_2(sc->sc_st, sc->sc_ppb_sh, PPB_REG_SMLR,
		    (uint16_t)((memend >> 20) << 4));
		// Decoding is enabled only after all four bounds are written, and sc_sder keeps the copy
		// in step with the register.
		sc->sc_sder |= PPB_SDER_PMSE;
		bus_space_write_1(sc->sc_st, sc->sc_ppb_sh, PPB_REG_SDER, sc->sc_sder);
	} else if (sc->sc_privio_size != 0 || sc->sc_privmem_size != 0) {
		printf("%s: WARNING: privmem_size 0x%08x privio_size 0x%08x\n",
		    device_xname(sc->sc_dev), sc->sc_privmem_size, sc->sc_privio_size);
		printf("%s: private bus spaces not enabled\n", device_xname(sc->sc_dev));
	}
}

// Takes a bare tag and handle, so it needs no softc; the handle must start at the memory
// controller's block. A second bank register of 0x10 gives 0x10 << 22, which is 64 MiB.
void
i80312_sdram_bounds(bus_space_tag_t st, bus_space_handle_t sh, paddr_t *start, psize_t *size)
{
	*start = bus_space_read_4(st, sh, MEM_SDBR);
	(void)bus_space_read_4(st, sh, MEM_SBR0);
	// Bits 3-7 of the second bank register count 32 MiB units.
	*size = (bus_space_read_4(st, sh, MEM_SBR1) << 22) & 0x3e000000u;
}

void
i80312_attach(struct i80312_softc *sc)
{
	i80312_softc = sc;
	subregion(sc, I80312_PPB_BASE, &sc->sc_ppb_sh, "PPB");
	subregion(sc, I80312_ATU_BASE, &sc->sc_atu_sh, "ATU");
	subregion(sc, I80312_INTC_BASE, &sc->sc_intc_sh, "INTC");

	// No private decode until both private spaces are set.
	sc->sc_sder = bus_space_read_1(sc->sc_st, sc->sc_ppb_sh, PPB_REG_SDER) &
	    (uint8_t)~PPB_SDER_PMSE;
	bus_space_write_1(sc->sc_st, sc->sc_ppb_sh, PPB_REG_SDER, sc->sc_sder);
	bus_space_write_2(sc->sc_st, sc->sc_ppb_sh, PPB_REG_SISR, sc->sc_sisr);
	i80312_private_spaces(sc);
	i80312_atu_setup(sc);

	i80312_io_bs_init(&sc->sc_pci_iot, sc);
	i80312_mem_bs_init(&sc->sc_pci_memt, sc);
	// Configures the secondary bus through the ATU at once, so the windows and bus numbers set
	// above and the softc's handles must already be in place.
	i80312_pci_init(&sc->sc_pci_chipset, sc);
	i80312_local_dma_init(sc);

	for (const struct iopxs_device *id = iopxs_devices; id->id_name != nullptr; id++) {
		struct iopxs_attach_args ia = {id->id_name, sc->sc_st, sc->sc_sh,
		    &sc->sc_local_dmat, id->id_offset, id->id_size};
		(void)config_found_ia(sc->sc_dev, "iopxs", &ia, i80312_iopxs_print);
	}

	struct pcibus_attach_record pba = {};
	pba.busname = "pci";
	pba.iot = &sc->sc_pci_iot;
	pba.memt = &sc->sc_pci_memt;
	pba.dmat = &sc->sc_pci_dmat;
	pba.pc = &sc->sc_pci_chipset;
	pba.bus = (int)((bus_space_read_4(sc->sc_st, sc->sc_ppb_sh, PPB_REG_BUSNO) >> 8) & 0xff);
	pba.bridgetag = nullptr;
	pba.flags = PCI_ATTACH_IO | PCI_ATTACH_MEM;
	(void)config_found_ia(sc->sc_dev, "pcibus", &pba, pcibusprint);
}

// Updates only the named pins in the copy and writes the whole byte. Bits of dir outside pins
// would be set too, so callers keep dir within pins. The register takes the inverse: a 1 in dir
// becomes a 0 there.
void
i80312_gpio_set_direction(uint8_t pins, uint8_t dir)
{
	struct i80312_softc *sc = i80312_softc;
	sc->sc_gpio_dir = (uint8_t)((sc->sc_gpio_dir & ~pins) | dir);
	bus_space_write_1(sc->sc_st, sc->sc_intc_sh, GPIO_GPOE, (uint8_t)~sc->sc_gpio_dir);
}

void
i80312_gpio_set_val(uint8_t pins, uint8_t val)
{
	struct i80312_softc *sc = i80312_softc;
	sc->sc_gpio_val = (uint8_t)((sc->sc_gpio_val & ~pins) | val);
	bus_space_write_1(sc->sc_st, sc->sc_intc_sh, GPIO_GPOD, (uint8_t)~sc->sc_gpio_val);
}

uint8_t
i80312_gpio_get_val(void)
{
	struct i80312_softc *sc = i80312_softc;
	return bus_space_read_1(sc->sc_st, sc->sc_intc_sh, GPIO_GPID);
}
