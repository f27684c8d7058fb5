// The i80321/80219 I/O processor as a device: host or slave on PCI, the
// ATU's inbound and outbound windows, the tags, the on-chip units and the
// PCI bus as children; SDRAM sizing from the memory controller; the GPIO
// port.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/i80321reg.h"
#include "arch/arm/xscale/i80321var.h"

// Runs the I/O processor as PCI host or slave, with the role deciding which side sets the inbound
// window addresses. i80321_identify must come first because it sets sc_is_host; i80321_window_plan
// then fills the softc's window tables for that role, and i80321_attach programs them, makes the
// tags and attaches the children. A host writes the planned bases to the ATU, while a slave reads
// back those its host assigned and derives its outbound and DMA translations from them. The GPIO
// calls use this pointer, which i80321_setup sets.
struct i80321_softc *i80321_softc;

namespace {

struct iopxs_device {
	const char *id_name;
	bus_addr_t id_offset;
	bus_size_t id_size;
};

// The two iopiic entries are separate units told apart by offset. iopwdog has no register block to
// pass, so its offset and size are 0; the null name ends the walk.
const struct iopxs_device iopxs_devices[] = {
	{"iopaau", 0x800, 0x100},
	{"iopiic", 0x1680, 0x20},
	{"iopiic", 0x16A0, 0x20},
	{"iopmu", 0x300, 0x100},
	{"iopwdog", 0, 0},
	{nullptr, 0, 0},
};

constexpr uint32_t MB32 = 32u << 20;

int
i80321_iopxs_print(void *, const char *pnp)
{
	return QUIET;
}

inline uint32_t
atu_read(struct i80321_softc *sc, bus_size_t r)
{
	return bus_space_read_4(sc->sc_st, sc->sc_atu_sh, r);
}

inline void
atu_write(struct i80321_softc *sc, bus_size_t r, uint32_t v)
{
	bus_space_write_4(sc->sc_st, sc->sc_atu_sh, r, v);
}

} // namespace

// The bank registers hold running upper boundaries in 32 MiB units, so each bank is the difference
// from the one before. With a base of 16 units and both boundaries at 20, bank 0 has 4 units, bank
// 1 none, and the size is 128 MiB.
void
i80321_sdram_bounds(bus_space_tag_t st, bus_space_handle_t sh, paddr_t *start, psize_t *size)
{
	const uint32_t sdbr = bus_space_read_4(st, sh, MCU_SDBR);
	const uint32_t sbr0 = bus_space_read_4(st, sh, MCU_SBR0);
	const uint32_t sbr1 = bus_space_read_4(st, sh, MCU_SBR1);

	*start = sdbr;
	const uint32_t bank0 = (sbr0 & MCU_SBRx_BOUNDARY) - MCU_SDBR_BASE(sdbr);
	const uint32_t bank1 = (sbr1 & MCU_SBRx_BOUNDARY) - (sbr0 & MCU_SBRx_BOUNDARY);
	*size = (psize_t)(bank0 + bank1) * MB32;
}

// The reset values of the inbound BARs mean nobody configured us: we are
// the host.
int
i80321_is_host(struct i80321_softc *sc)
{
	// The low bits of a BAR describe its type, not its address, so they are dropped before
	// comparing.
	const uint32_t b0 = atu_read(sc, ATU_IABAR0) & ~PCI_MAPREG_MEM_FLAGS;
	const uint32_t ub0 = atu_read(sc, ATU_IAUBAR0);
	const uint32_t b1 = atu_read(sc, ATU_IABAR1) & ~PCI_MAPREG_MEM_FLAGS;
	const uint32_t ub1 = atu_read(sc, ATU_IAUBAR1);
	// BAR 1 may read either 0 or 0x80000000, as bit 31 is masked out; the upper halves need only
	// agree with each other.
	return b0 == 0 && ub0 == ub1 && (b1 & ~0x80000000u) == 0;
}

// Reads the ATU through sc_atu_sh, so the caller must have set that handle already; i80321_setup
// maps it only later.
void
i80321_identify(struct i80321_softc *sc)
{
	sc->sc_is_host = i80321_is_host(sc);
	aprint_naive(": i80219 I/O Processor\n");
	aprint_normal(": i80219 I/O Processor, acting as PCI %s\n",
	    sc->sc_is_host ? "host" : "slave");
	i80321_intr_evcnt_attach();
}

void
i80321_window_plan(struct i80321_softc *sc, paddr_t memstart, psize_t memsize)
{
	struct i80321_window *w = sc->sc_iwin;

	w[0] = {0, 0, 0, 0};
	if (sc->sc_is_host) {
		// Window 1 covers the same range as outbound memory window 0, with equal PCI and local
		// addresses.
		w[1] = {0, VERDE_OUT_XLATE_MEM_WIN0_BASE | PCI_MAPREG_MEM_PREFETCH_64,
		    VERDE_OUT_XLATE_MEM_WIN0_BASE, VERDE_OUT_XLATE_MEM_WIN_SIZE};
		// Window 2 exposes SDRAM to bus masters at its own physical address, so a host's DMA
		// addresses equal physical ones.
		w[2] = {0, (uint32_t)memstart | PCI_MAPREG_MEM_PREFETCH_64, (uint32_t)memstart,
		    (uint32_t)memsize};
		w[3] = {0, PCI_MAPREG_MEM_PREFETCH_64, 0, 0};
	} else {
		// A slave's bases stay 0 here; i80321_setup replaces them with what the PCI host wrote.
		w[1] = {0, 0, VERDE_OUT_XLATE_MEM_WIN0_BASE, VERDE_OUT_XLATE_MEM_WIN_SIZE};
		w[2] = {0, 0, (uint32_t)memstart, (uint32_t)memsize};
		w[3] = {0, 0, 0, 0};
	}
	// The BAR value carries type flags that don't belong in a translation address.
	sc->sc_owin[0].owin_xlate_lo = w[1].iwin_base_lo & ~PCI_MAPREG_MEM_FLAGS;
	sc->sc_owin[0].owin_xlate_hi = w[1].iwin_base_hi;
	sc->sc_owin[1].owin_xlate_lo = 0;
	sc->sc_owin[1].owin_xlate_hi = 0;
	sc->sc_ioout_xlate = 0;
	sc->sc_ioout_xlate_offset = 0x1000;
}

// Programs the windows from the plan (as host) or reads them (as slave),
// and makes the tags.
void
i80321_setup(struct i80321_softc *sc)
{
	// One row for each inbound window. Window 1 has no translation register in this table, and its
	// 0 tells the loop to skip that write.
	static const struct {
		bus_size_t bar, ubar, limit, xlate;
	} regs[4] = {
		{ATU_IABAR0, ATU_IAUBAR0, ATU_IALR0, ATU_IATVR0},
		{ATU_IABAR1, ATU_IAUBAR1, ATU_IALR1, 0},
		{ATU_IABAR2, ATU_IAUBAR2, ATU_IALR2, ATU_IATVR2},
		{ATU_IABAR3, ATU_IAUBAR3, ATU_IALR3, ATU_IATVR3},
	};

	i80321_softc = sc;
	if (bus_space_subregion(sc->sc_st, sc->sc_sh, VERDE_ATU_BASE, VERDE_ATU_SIZE,
	    &sc->sc_atu_sh))
		panic("%s: unable to subregion ATU registers", device_xname(sc->sc_dev));

	for (int i = 0; i < 4; i++) {
		struct i80321_window *w = &sc->sc_iwin[i];
		// Negating the size gives the address mask: 0x04000000 becomes 0xfc000000, and a size of 0
		// writes 0. A slave writes its limits and translations too; only the bases are left to the
		// host.
		atu_write(sc, regs[i].limit, (0u - w->iwin_size) & ~0x3fu);
		if (regs[i].xlate != 0)
			atu_write(sc, regs[i].xlate, w->iwin_xlate);
		if (sc->sc_is_host) {
			atu_write(sc, regs[i].bar, w->iwin_base_lo);
			atu_write(sc, regs[i].ubar, w->iwin_base_hi);
		} else {
			w->iwin_base_lo = atu_read(sc, regs[i].bar) & ~PCI_MAPREG_MEM_FLAGS;
			w->iwin_base_hi = atu_read(sc, regs[i].ubar);
		}
	}

	atu_write(sc, ATU_ATUIMR, 0xffc);
	atu_write(sc, ATU_OIOWTVR, sc->sc_ioout_xlate);
	// The plan computed this translation while a slave's base was still 0, so it is taken again
	// from the base just read.
	if (!sc->sc_is_host) {
		sc->sc_owin[0].owin_xlate_lo = sc->sc_iwin[1].iwin_base_lo;
		sc->sc_owin[0].owin_xlate_hi = sc->sc_iwin[1].iwin_base_hi;
	}
	atu_write(sc, ATU_OMWTVR0, sc->sc_owin[0].owin_xlate_lo);
	atu_write(sc, ATU_OUMWTVR0, sc->sc_owin[0].owin_xlate_hi);
	atu_write(sc, ATU_OMWTVR1, sc->sc_owin[1].owin_xlate_lo);
	atu_write(sc, ATU_OUMWTVR1, sc->sc_owin[1].owin_xlate_hi);
	// Outbound access is enabled only once all the translation registers are loaded.
	atu_write(sc, ATU_ATUCR, ATUCR_OUT_EN);
	if (sc->sc_is_host)
		atu_write(sc, PCI_COMMAND_STATUS_REG,
		    atu_read(sc, PCI_COMMAND_STATUS_REG) | 0x146);

	i80321_io_bs_init(&sc->sc_pci_iot, sc);
	i80321_mem_bs_init(&sc->sc_pci_memt, sc);

	// Both tags take the generic routines; the PCI one translates
	// through inbound window 2.
	i80321_local_dma_init(sc);
	// Copied while the local tag is fresh from the template, then given its one range. A slave's
	// DMA addresses thus start at the base its host chose for window 2.
	sc->sc_pci_dmat = sc->sc_local_dmat;
	sc->sc_pci_dma_range.dr_sysbase = sc->sc_iwin[2].iwin_xlate;
	// A host's planned base still has its flags; left in, they would be added to every DMA
	// address.
	sc->sc_pci_dma_range.dr_busbase = sc->sc_iwin[2].iwin_base_lo & ~PCI_MAPREG_MEM_FLAGS;
	sc->sc_pci_dma_range.dr_len = sc->sc_iwin[2].iwin_size;
	sc->sc_pci_dmat._ranges = &sc->sc_pci_dma_range;
	sc->sc_pci_dmat._nranges = 1;
	sc->sc_local_dmat._ranges = nullptr;
	sc->sc_local_dmat._nranges = 0;
}

// A bus number of 0xff is taken as not yet assigned and becomes 0; other values pass unchanged.
int
i80321_pcibus_number(struct i80321_softc *sc)
{
	const uint32_t busno = PCIXSR_BUSNO(atu_read(sc, ATU_PCIXSR));
	return busno == 0xff ? 0 : (int)busno;
}

void
i80321_attach(struct i80321_softc *sc)
{
	// Setup comes first because it maps the ATU registers and makes the tags that the PCI code and
	// the children below use.
	i80321_setup(sc);
	i80321_pci_init(&sc->sc_pci_chipset, sc);

	for (const struct iopxs_device *id = iopxs_devices; id->id_name != nullptr; id++) {
		struct iopxs_attach_args ia = {id->id_name, sc->sc_st, sc->sc_sh,
		    &sc->sc_local_dmat, id->id_offset, id->id_size};
		(void)config_found_ia(sc->sc_dev, "iopxs", &ia, i80321_iopxs_print);
	}

	struct pcibus_attach_record pba = {};
	pba.busname = "pci";
	pba.iot = &sc->sc_pci_iot;
	pba.memt = &sc->sc_pci_memt;
	pba.dmat = &sc->sc_pci_dmat;
	pba.pc = &sc->sc_pci_chipset;
	pba.bus = i80321_pcibus_number(sc);
	pba.bridgetag = nullptr;
	pba.flags = PCI_ATTACH_IO | PCI_ATTACH_MEM | PCI_ATTACH_RDLINE | PCI_ATTACH_RDMULT |
	    PCI_ATTACH_WRINV;
	(void)config_found_ia(sc->sc_dev, "pcibus", &pba, pcibusprint);
}

// Leaves the tag without ranges, so addresses go out untranslated, as on-chip units need.
void
i80321_local_dma_init(struct i80321_softc *sc)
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
}

// Pins outside which keep their direction, provided dir has no bits outside it. The register takes
// the complement of the copy, so a 1 in dir clears that pin's bit.
void
i80321_gpio_set_direction(uint8_t which, uint8_t dir)
{
	struct i80321_softc *sc = i80321_softc;
	sc->sc_gpio_dir = (uint8_t)((sc->sc_gpio_dir & ~which) | dir);
	bus_space_write_1(sc->sc_st, sc->sc_sh, VERDE_GPIO_BASE + GPIO_GPOE,
	    (uint8_t)~sc->sc_gpio_dir);
}

// The copy supplies the other pins' levels, since the register is written as a whole byte; val
// must stay within which.
void
i80321_gpio_set_val(uint8_t which, uint8_t val)
{
	struct i80321_softc *sc = i80321_softc;
	sc->sc_gpio_val = (uint8_t)((sc->sc_gpio_val & ~which) | val);
	bus_space_write_1(sc->sc_st, sc->sc_sh, VERDE_GPIO_BASE + GPIO_GPOD, sc->sc_gpio_val);
}

// Reads the pins themselves, not the copy kept by i80321_gpio_set_val.
uint8_t
i80321_gpio_get_val(void)
{
	struct i80321_softc *sc = i80321_softc;
	return bus_space_read_1(sc->sc_st, sc->sc_sh, VERDE_GPIO_BASE + GPIO_GPID);
}
