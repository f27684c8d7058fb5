// The product table and the match: which PCI ids the driver takes and the
// chip type each gets.
#include "sys/param.h"
#include "sys/systm.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/if_wmvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

namespace {

// The record is zeroed and carries nothing but the id, and wm_match gets null for its other two
// arguments, so the answer here rests on the id alone.
int
match(pcireg_t id)
{
	struct pci_attach_record pa;
	memset(&pa, 0, sizeof(pa));
	pa.id = id;
	return wm_match(nullptr, nullptr, &pa);
}

// Product goes in the upper half and vendor in the lower, as in the PCI id register: 0x8086 and
// 0x100E give 0x100E8086. The cast has to come before the shift, because a uint16_t would be
// promoted to int and a product such as 0xF0FE shifted by 16 would overflow it.
pcireg_t
id(uint16_t vendor, uint16_t product)
{
	return (pcireg_t)product << 16 | vendor;
}

} // namespace

KTEST(wm_match, products_match_with_their_chip_type)
{
	static const struct {
		uint16_t vendor, product;
		// The result of wm_match is compared exactly with matches, so it has to be 1 or 0 and not
		// merely nonzero.
		int matches, chip;
		const char *name;
	} cases[] = {
		{0x8086, 0x1000, 1, WM_CHIP_82542_2_1, "Intel i82542 1000BASE-X Ethernet"},
		{0x8086, 0x1076, 1, WM_CHIP_82541_2, "Intel i82541GI 1000BASE-T Ethernet"},
		{0x8086, 0x100E, 1, WM_CHIP_82540, "Intel i82540EM 1000BASE-T Ethernet"},
		{0x8086, 0x1079, 1, WM_CHIP_82546_3, "Intel i82546GB 1000BASE-T Ethernet"},
		{0x8086, 0x1019, 1, WM_CHIP_82547, "Intel i82547EI 1000BASE-T Ethernet"},
		{0x8086, 0x151D, 1, WM_CHIP_82580ER, "82580 1000BaseT Ethernet"},
		{0x8086, 0x151E, 1, WM_CHIP_82580ER, "82580 dual-1000BaseT Ethernet"},
		{0x8086, 0x150E, 1, WM_CHIP_82580, "82580 1000BaseT Ethernet"},
		{0x8086, 0x150F, 1, WM_CHIP_82580, "82580 1000BaseX Ethernet"},
		{0x8086, 0x1511, 1, WM_CHIP_82580, "82580 gigabit Ethernet (SGMII)"},
		{0x8086, 0x1516, 1, WM_CHIP_82580, "82580 dual-1000BaseT Ethernet"},
		{0x8086, 0x1527, 1, WM_CHIP_82580, "82580 quad-1000BaseX Ethernet"},
		{0x8086, 0xF0FE, 1, WM_CHIP_ICH10, "HANKSVILLE LAN Controller"},
		{0x8086, 0x1525, 1, WM_CHIP_ICH10, "82567V-3? LAN Controller"},
		{0x8086, 0x1522, 1, WM_CHIP_I350, "I350 Gigabit Fiber Network Connection"},
		{0x8086, 0x1097, 1, WM_CHIP_80003, "i80003 dual 1000baseX Ethernet"},
		{0x8086, 0x1503, 1, WM_CHIP_PCH2, "PCH2 LAN (82579V) Controller"},
		{0x10EC, 0x1076, 0, 0, nullptr},	// another vendor, a listed product
		{0x1234, 0x1000, 0, 0, nullptr},
		{0x8086, 0x1234, 0, 0, nullptr},	// an Intel id not in the table
		{0x8086, 0x0000, 0, 0, nullptr},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(match(id(c.vendor, c.product)), c.matches);
		const struct wm_product *wmp = wm_lookup(id(c.vendor, c.product));
		// Match and lookup have to agree: an id that is refused must find no table entry either.
		KT_EXPECT_EQ(wmp != nullptr, c.matches != 0);
		// The null test also guards the dereferences below when an id that should be listed is not
		// found.
		if (wmp == nullptr || c.name == nullptr)
			continue;
		KT_EXPECT_EQ(wmp->wmp_type, c.chip);
		KT_EXPECT_STREQ(wmp->wmp_name, c.name);
	}
}

KTEST(wm_match, table_holds_ninety_five_intel_entries_and_a_terminator)
{
	int n = 0, fiber = 0;
	// The null name ends the walk, so an entry without a name in the middle of the table would cut
	// the count short of 95.
	for (const struct wm_product *p = wm_products; p->wmp_name != nullptr; p++) {
		KT_EXPECT_EQ(p->wmp_vendor, 0x8086);
		// The flags are compared whole, so an entry with both media bits, or with neither, fails.
		KT_EXPECT(p->wmp_flags == WMP_F_FIBER || p->wmp_flags == WMP_F_COPPER);
		KT_EXPECT(p->wmp_type >= WM_CHIP_82542_2_1 && p->wmp_type <= WM_CHIP_PCH2);
		// The first entry of an id wins; no id is listed twice.
		KT_EXPECT(wm_lookup((pcireg_t)p->wmp_product << 16 | 0x8086) == p);
		fiber += p->wmp_flags == WMP_F_FIBER;
		n++;
	}
	KT_EXPECT_EQ(n, 95);
	KT_EXPECT_EQ(fiber, 13);
	// After the walk n is the index of the terminator, whose vendor and product have to be zero
	// too.
	KT_EXPECT_EQ(wm_products[n].wmp_vendor, 0);
	KT_EXPECT_EQ(wm_products[n].wmp_product, 0);
}

KTEST(wm_match, chip_groups_follow_the_numbering)
{
	// "mactype" carries these numbers to the PHY drivers.
	KT_EXPECT_EQ((int)WM_CHIP_82541_2, 11);
	KT_EXPECT_EQ((int)WM_CHIP_82580ER, 22);
	KT_EXPECT_EQ((int)WM_CHIP_PCH2, 29);
	// Each group is tested with one chip inside it and one outside, so a renumbering that moves a
	// group's limits is likely to show here.
	KT_EXPECT(wm_is_old(WM_CHIP_82543) && !wm_is_old(WM_CHIP_82544));
	KT_EXPECT(wm_is_pcie(WM_CHIP_82571) && !wm_is_pcie(WM_CHIP_82547_2));
	KT_EXPECT(wm_is_82575_family(WM_CHIP_I350) && !wm_is_82575_family(WM_CHIP_80003));
	KT_EXPECT(wm_is_ich(WM_CHIP_ICH8) && wm_is_ich(WM_CHIP_PCH2) && !wm_is_ich(WM_CHIP_80003));
}
