// The Symbios product table as the drivers see it: which entry a chip's
// id and revision find, which driver's match wins, and what the PCI part
// of the chip reset writes for each chip's flags and burst length.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/siop_pci_common.h"
#include "tests/runner/ktest.h"

namespace {

constexpr pcireg_t
id(uint32_t vendor, uint32_t product)
{
	return product << 16 | vendor;
}

// The chip's registers as bytes.
uint8_t regs[256];

uint8_t
r_1(void *, bus_space_handle_t, bus_size_t o)
{
	return regs[o & 0xff];
}

void
w_1(void *, bus_space_handle_t, bus_size_t o, uint8_t v)
{
	regs[o & 0xff] = v;
}

} // namespace

KTEST(siop_pci, lookup_takes_the_highest_revision_not_above_the_chip_s)
{
	struct Case {
		pcireg_t id;
		u_int revision;
		const char *name;	// null: no entry
		uint32_t features;
		int ram;
	} cases[] = {
		{id(0x1000, 0x000f), 0x00, "Symbios Logic 53c875 (ultra-wide scsi)", 0x1b01f003, 4096},
		{id(0x1000, 0x000f), 0x01, "Symbios Logic 53c875 (ultra-wide scsi)", 0x1b01f003, 4096},
		{id(0x1000, 0x000f), 0x03, "Symbios Logic 53c875 (ultra-wide scsi)", 0x1b01f403, 4096},
		{id(0x1000, 0x0001), 0x0f, "Symbios Logic 53c810 (fast scsi)", 0x01008000, 0},
		{id(0x1000, 0x0001), 0x12, "Symbios Logic 53c810a (fast scsi)", 0x0500a000, 0},
		{id(0x1000, 0x0003), 0x10, "Symbios Logic 53c825a (fast wide scsi)", 0x1b01f001, 4096},
		{id(0x1000, 0x0020), 0x00, "Symbios Logic 53c1010-33 rev 0 (ultra3-wide scsi)",
		    0x1b0bf609, 8192},
		{id(0x1000, 0x0020), 0x05, "Symbios Logic 53c1010-33 (ultra3-wide scsi)", 0x1b0ff609,
		    8192},
		{id(0x1000, 0x0021), 0x00, "Symbios Logic 53c1010-66 (ultra3-wide scsi)", 0x1b17f609,
		    8192},
		{id(0x1000, 0x0030), 0x00, nullptr, 0, 0},	// another maker's part of Symbios
		{id(0x9005, 0x000f), 0x00, nullptr, 0, 0},	// another vendor
	};
	for (auto &c : cases) {
		const struct siop_product_desc *p = siop_lookup_product(c.id, c.revision);
		if (c.name == nullptr) {
			KT_EXPECT_EQ(p, nullptr);
			continue;
		}
		KT_ASSERT_NE(p, nullptr);
		KT_EXPECT_STREQ(p->name, c.name);
		KT_EXPECT_EQ(p->features, c.features);
		KT_EXPECT_EQ((int)p->ram_size, c.ram);
	}
	// The table ends with a null name after its 18 chips.
	KT_EXPECT_EQ(siop_products[18].name, nullptr);
}

KTEST(siop_pci, esiop_takes_the_chips_with_load_store_and_ten_scratch_registers)
{
	struct Case {
		uint32_t product;
		u_int revision;
		int siop, esiop;
	} cases[] = {
		{0x0001, 0x00, 1, 0},
		{0x0001, 0x10, 1, 0},	// 810a: LOAD/STORE, but four scratch registers
		{0x0004, 0x00, 1, 0},
		{0x0002, 0x00, 1, 0},
		{0x0003, 0x00, 1, 0},
		{0x0006, 0x00, 1, 0},
		{0x0003, 0x10, 1, 2},
		{0x000f, 0x02, 1, 2},
		{0x000c, 0x00, 1, 2},
		{0x0021, 0x00, 1, 2},
		{0x0030, 0x00, 0, 0},
	};
	for (auto &c : cases) {
		struct pci_attach_record pa = {};
		pa.id = id(0x1000, c.product);
		pa.class_ = 0x01000000u | c.revision;
		KT_EXPECT_EQ(siop_pci_match(nullptr, nullptr, &pa), c.siop);
		KT_EXPECT_EQ(esiop_pci_match(nullptr, nullptr, &pa), c.esiop);
	}
}

KTEST(siop_pci, the_reset_sets_the_pci_cycles_and_the_burst)
{
	static struct bus_space bs;
	bs.bs_r_1 = r_1;
	bs.bs_w_1 = w_1;
	struct Case {
		uint32_t flags;
		int max_burst;
		uint8_t dmode, ctest5;	// before
		uint8_t want_dmode, want_dcntl, want_ctest3, want_ctest4, want_ctest5;
	} cases[] = {
		// No bursts: CTEST4 disables them, DMODE keeps its burst bits.
		{0, 0, 0xc0, 0x44, 0xc0, 0x00, 0x00, 0x80, 0x44},
		// Burst code 6: DMODE bits 7-6 from its low two bits, CTEST5's
		// 0x40 from its bit 0x40 (clear).
		{SIOPF_PCI_RL | SIOPF_PCI_RM | SIOPF_PCI_BOF, 7, 0x00, 0x44, 0x8e, 0x00, 0x00, 0x00,
		    0x04},
		{SIOPF_PCI_CLS | SIOPF_PCI_WRI, 4, 0xc1, 0x00, 0xc1, 0x80, 0x01, 0x00, 0x00},
		{SIOPF_PCI_RM, 1, 0xff, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x00},
	};
	for (auto &c : cases) {
		memset(regs, 0, sizeof(regs));
		regs[SIOP_DMODE] = c.dmode;
		regs[SIOP_CTEST5] = c.ctest5;
		regs[SIOP_CTEST4] = c.max_burst == 0 ? 0 : 0x80;
		struct siop_common_adapter sc = {};
		sc.reg_tag = &bs;
		sc.feature_flags = c.flags;
		sc.max_burst = c.max_burst;
		siop_pci_reset(&sc);
		KT_EXPECT_EQ(regs[SIOP_DMODE], c.want_dmode);
		KT_EXPECT_EQ(regs[SIOP_DCNTL], c.want_dcntl);
		KT_EXPECT_EQ(regs[SIOP_CTEST3], c.want_ctest3);
		KT_EXPECT_EQ(regs[SIOP_CTEST4], c.want_ctest4);
		KT_EXPECT_EQ(regs[SIOP_CTEST5], c.want_ctest5);
	}
}
