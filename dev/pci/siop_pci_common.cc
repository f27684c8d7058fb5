/*
 * Looks the chip up by product and revision in one table, and both the match functions and the
 * attach work from the row found. The attach copies the row's features and limits into the shared
 * adapter, maps the registers and on-chip RAM, hooks up the interrupt and turns on bus mastering
 * last. It also installs siop_pci_reset as the adapter's reset hook, which works from those copies
 * and the mapped registers, never from the table.
 */
#include "dev/pci/siop_pci_common.h"

#include "sys/systm.h"
#include "machine/intr.h"
#include "dev/pci/pcireg.h"
#include "common/lib/libprop/proplib.h"

namespace {

constexpr uint32_t kSymbios = 0x1000;

} // namespace

// A row's revision is the lowest it covers, so a chip may have several rows. The null name, not
// the count, ends a search.
const struct siop_product_desc siop_products[19] = {
	{0x0001, 0x00, "Symbios Logic 53c810 (fast scsi)", 0x01008000, 4, 8, 3, 250, 0},
	{0x0001, 0x10, "Symbios Logic 53c810a (fast scsi)", 0x0500a000, 4, 8, 3, 250, 0},
	{0x0004, 0x00, "Symbios Logic 53c815 (fast scsi)", 0x05000000, 4, 8, 3, 250, 0},
	{0x0002, 0x00, "Symbios Logic 53c820 (fast wide scsi)", 0x01008001, 4, 8, 3, 250, 0},
	{0x0003, 0x00, "Symbios Logic 53c825 (fast wide scsi)", 0x05000001, 4, 8, 3, 250, 0},
	{0x0003, 0x10, "Symbios Logic 53c825a (fast wide scsi)", 0x1b01f001, 7, 8, 3, 250, 4096},
	{0x0006, 0x00, "Symbios Logic 53c860 (ultra scsi)", 0x1b00a002, 4, 8, 5, 125, 0},
	{0x000f, 0x00, "Symbios Logic 53c875 (ultra-wide scsi)", 0x1b01f003, 7, 16, 5, 125, 4096},
	{0x000f, 0x02, "Symbios Logic 53c875 (ultra-wide scsi)", 0x1b01f403, 7, 16, 5, 125, 4096},
	{0x008f, 0x00, "Symbios Logic 53c875j (ultra-wide scsi)", 0x1b01f403, 7, 16, 5, 125, 4096},
	{0x000d, 0x00, "Symbios Logic 53c885 (ultra-wide scsi)", 0x1b01f403, 7, 16, 5, 125, 4096},
	{0x000c, 0x00, "Symbios Logic 53c895 (ultra2-wide scsi)", 0x1b01f805, 7, 31, 7, 62, 4096},
	{0x000b, 0x00, "Symbios Logic 53c896 (ultra2-wide scsi)", 0x1b01fa05, 7, 31, 7, 62, 8192},
	{0x0012, 0x00, "Symbios Logic 53c895a (ultra2-wide scsi)", 0x1b01fa05, 7, 31, 7, 62, 8192},
	{0x0020, 0x00, "Symbios Logic 53c1010-33 rev 0 (ultra3-wide scsi)", 0x1b0bf609, 7, 31, 0,
	    62, 8192},
	{0x0020, 0x01, "Symbios Logic 53c1010-33 (ultra3-wide scsi)", 0x1b0ff609, 7, 62, 0, 62,
	    8192},
	{0x0021, 0x00, "Symbios Logic 53c1010-66 (ultra3-wide scsi)", 0x1b17f609, 7, 62, 0, 62,
	    8192},
	{0x000a, 0x00, "Symbios Logic 53c1510d (ultra2-wide scsi)", 0x1b01f805, 7, 31, 7, 62, 4096},
	{0, 0, nullptr, 0, 0, 0, 0, 0, 0},
};

const struct siop_product_desc *
siop_lookup_product(pcireg_t id, u_int revision)
{
	if ((id & 0xffff) != kSymbios)
		return nullptr;
	const uint32_t product = id >> 16;
	const struct siop_product_desc *best = nullptr;
	// A 0x000f chip of revision 0x01 passes over the 0x02 row and gets the 0x00 one; at revision
	// 0x03 both qualify and 0x02 wins.
	for (const struct siop_product_desc *p = siop_products; p->name != nullptr; p++) {
		if (p->product != product || p->revision > revision)
			continue;
		if (best == nullptr || p->revision > best->revision)
			best = p;
	}
	return best;
}

int
siop_pci_match(device_t, cfdata_t, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	return siop_lookup_product(pa->id, PCI_REVISION(pa->class_)) != nullptr ? 1 : 0;
}

int
esiop_pci_match(device_t, cfdata_t, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	const struct siop_product_desc *p = siop_lookup_product(pa->id, PCI_REVISION(pa->class_));
	// Comparing with the whole mask asks for both bits; a plain nonzero test would accept a chip
	// with one of them.
	constexpr uint32_t need = SIOPF_LDST | SIOPF_SCRATCH10;
	return p != nullptr && (p->features & need) == need ? 2 : 0;
}

void
siop_pci_reset(struct siop_common_adapter *sc)
{
	bus_space_tag_t t = sc->reg_tag;
	bus_space_handle_t h = sc->reg_handle;
	const uint32_t f = sc->feature_flags;
	// DMODE's bits are gathered in dmode and written once at the end; the other registers are
	// updated as each option is met.
	uint8_t dmode = bus_space_read_1(t, h, SIOP_DMODE);
	if (f & SIOPF_PCI_RL)
		dmode |= 0x08;
	if (f & SIOPF_PCI_RM)
		dmode |= 0x04;
	if (f & SIOPF_PCI_BOF)
		dmode |= 0x02;
	if (f & SIOPF_PCI_CLS)
		bus_space_write_1(t, h, SIOP_DCNTL, bus_space_read_1(t, h, SIOP_DCNTL) | 0x80);
	if (f & SIOPF_PCI_WRI)
		bus_space_write_1(t, h, SIOP_CTEST3, bus_space_read_1(t, h, SIOP_CTEST3) | 0x01);
	// A limit of zero sets the bit that the other branch clears, and leaves DMODE's burst bits as
	// they were read.
	if (sc->max_burst == 0) {
		bus_space_write_1(t, h, SIOP_CTEST4, bus_space_read_1(t, h, SIOP_CTEST4) | 0x80);
	} else {
		const uint8_t ctest5 = bus_space_read_1(t, h, SIOP_CTEST5);
		bus_space_write_1(t, h, SIOP_CTEST4, bus_space_read_1(t, h, SIOP_CTEST4) & ~0x80);
		const u_int b = (u_int)sc->max_burst - 1;
		// Bits 6 and 7 take the low two bits of the limit less one: a max_burst of 4 gives b = 3
		// and sets both, 0xc0.
		dmode = (uint8_t)((dmode & ~0xc0) | (b & 0x3) << 6);
		bus_space_write_1(t, h, SIOP_CTEST5, (uint8_t)((ctest5 & ~0x40) | (b & 0x40)));
	}
	bus_space_write_1(t, h, SIOP_DMODE, dmode);
}

int
siop_pci_attach_common(struct siop_pci_common *pci, struct siop_common_adapter *sc,
    const struct pci_attach_record *pa, int (*intr)(void *))
{
	pci_chipset_tag_t pc = pa->pc;
	device_t dev = sc->dev;
	aprint_naive(": SCSI controller\n");
	const struct siop_product_desc *pp = siop_lookup_product(pa->id, PCI_REVISION(pa->class_));
	if (pp == nullptr) {
		printf("sym: broken match/attach!!\n");
		return 0;
	}
	pci->pp = pp;
	// A copy per adapter: the property below and a failed RAM mapping change it without touching
	// the table shared by all adapters.
	sc->feature_flags = pp->features;
	bool pciclk = false;
	if (dev != nullptr &&
	    prop_dictionary_get_bool(device_properties(dev), "use_pciclock", &pciclk) && pciclk)
		sc->feature_flags |= SIOPF_PCICLK;
	sc->max_burst = pp->maxburst;
	sc->max_offset = pp->maxoff;
	sc->clock_divisor = pp->clock_div;
	sc->core_clock_period = pp->clock_period;
	sc->script_ram_bytes = (int)pp->ram_size;
	sc->chip_reset_hook = siop_pci_reset;
	printf(": %s\n", pp->name);
	pci->pc = pc;
	pci->tag = pa->tag;
	sc->dma_tag = pa->dmat;

	// The registers: the memory window when there is one and it maps.
	const int memtype = pci_mapreg_type(pc, pa->tag, PCI_MAPREG_START + 4);
	const bool mem_bar = memtype == (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT) ||
	    memtype == (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_64BIT);
	bus_space_tag_t memt = nullptr, iot = nullptr;
	bus_space_handle_t memh = 0, ioh = 0;
	bus_addr_t memaddr = 0, ioaddr = 0;
	// The && keeps a BAR that isn't memory from being mapped as such. The I/O window is tried in
	// either case and is used when there is no memory mapping.
	const bool memh_valid = mem_bar && pci_mapreg_map(pa, PCI_MAPREG_START + 4, (pcireg_t)memtype,
	    0, &memt, &memh, &memaddr, nullptr) == 0;
	const bool ioh_valid = pci_mapreg_map(pa, PCI_MAPREG_START, PCI_MAPREG_TYPE_IO, 0, &iot,
	    &ioh, &ioaddr, nullptr) == 0;
	if (memh_valid) {
		sc->reg_tag = memt;
		sc->reg_handle = memh;
		sc->reg_busaddr = memaddr;
	} else if (ioh_valid) {
		sc->reg_tag = iot;
		sc->reg_handle = ioh;
		sc->reg_busaddr = ioaddr;
	} else {
		aprint_error_dev(dev, "unable to map device registers\n");
		return 0;
	}

	if (sc->feature_flags & SIOPF_RAM) {
		int ram_bar;
		// The RAM's BAR follows the register BAR at +4. A 32-bit BAR takes one 4-byte slot, so the
		// RAM is at +8; a 64-bit one takes two, so it is at +12.
		if (memtype == (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT)) {
			ram_bar = PCI_MAPREG_START + 8;
		} else if (memtype == (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_64BIT)) {
			ram_bar = PCI_MAPREG_START + 12;
		} else {
			aprint_error_dev(dev, "invalid memory type %d\n", memtype);
			return 0;
		}
		bus_addr_t ramaddr = 0;
		if (pci_mapreg_map(pa, ram_bar, (pcireg_t)memtype, 0, &sc->ram_tag, &sc->ram_handle,
			&ramaddr, nullptr) == 0) {
			sc->script_busaddr = (uint32_t)ramaddr;
			aprint_normal_dev(dev, "using on-board RAM\n");
		} else {
			aprint_error_dev(dev, "can't map on-board RAM\n");
			// Losing the RAM isn't fatal: the flag is dropped so that later tests of it see a chip
			// without RAM.
			sc->feature_flags &= ~SIOPF_RAM;
		}
	}

	pci_intr_handle ih;
	// A missing hook counts as a failure, the same as one that returns an error.
	if (pc->intr_map == nullptr || pc->intr_map(pa, &ih) != 0) {
		aprint_error_dev(dev, "couldn't map interrupt\n");
		return 0;
	}
	const char *intrstr =
	    pc->intr_string != nullptr ? pc->intr_string(pc->intr_cookie, ih) : nullptr;
	pci->ih = pc->intr_establish != nullptr ?
	    pc->intr_establish(pc->intr_cookie, ih, IPL_BIO, intr, sc) : nullptr;
	if (pci->ih == nullptr) {
		aprint_error_dev(dev, "couldn't establish interrupt");
		if (intrstr != nullptr)
			printf(" at %s", intrstr);
		printf("\n");
		return 0;
	}
	aprint_normal_dev(dev, "interrupting at %s\n",
	    intrstr != nullptr ? intrstr : "unknown interrupt");
	const pcireg_t csr = pc->conf_read(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG);
	// The other command bits go back as read. Mastering is enabled once the handler is in place,
	// since the chip can start DMA from here on.
	pc->conf_write(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG,
	    csr | PCI_COMMAND_MASTER_ENABLE);
	return 1;
}
