#include "dev/pci/siop_pci_common.h"

#include "sys/systm.h"
#include "dev/pci/pcireg.h"

namespace {

constexpr uint32_t kSymbios = 0x1000;

} // namespace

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
	constexpr uint32_t need = SIOPF_LDST | SIOPF_SCRATCH10;
	return p != nullptr && (p->features & need) == need ? 2 : 0;
}

void
siop_pci_reset(struct siop_common_adapter *sc)
{
	bus_space_tag_t t = sc->reg_tag;
	bus_space_handle_t h = sc->reg_handle;
	const uint32_t f = sc->feature_flags;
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
	if (sc->max_burst == 0) {
		bus_space_write_1(t, h, SIOP_CTEST4, bus_space_read_1(t, h, SIOP_CTEST4) | 0x80);
	} else {
		const uint8_t ctest5 = bus_space_read_1(t, h, SIOP_CTEST5);
		bus_space_write_1(t, h, SIOP_CTEST4, bus_space_read_1(t, h, SIOP_CTEST4) & ~0x80);
		const u_int b = (u_int)sc->max_burst - 1;
		dmode = (uint8_t)((dmode & ~0xc0) | (b & 0x3) << 6);
		bus_space_write_1(t, h, SIOP_CTEST5, (uint8_t)((ctest5 & ~0x40) | (b & 0x40)));
	}
	bus_space_write_1(t, h, SIOP_DMODE, dmode);
}
