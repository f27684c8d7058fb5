// The Intel gigabit Ethernet driver: the product table and the match.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"

// Decides which PCI devices the driver claims and what each is taken to be. The table maps a
// vendor and product pair to a name, a nominal chip type and a media flag. wm_lookup scans it from
// the top, wm_match turns the result into a yes or no for autoconfiguration, and wm_attach_chip
// repeats the lookup to fill the softc. The scan ends at the entry whose name is null, so that
// entry must stay last and each real entry needs a name. If an ID pair appeared twice, the earlier
// entry would win.
const struct wm_product wm_products[] = {
	{0x8086, 0x1000, "Intel i82542 1000BASE-X Ethernet", WM_CHIP_82542_2_1, WMP_F_FIBER},
	{0x8086, 0x1001, "Intel i82543GC 1000BASE-X Ethernet", WM_CHIP_82543, WMP_F_FIBER},
	{0x8086, 0x1004, "Intel i82543GC 1000BASE-T Ethernet", WM_CHIP_82543, WMP_F_COPPER},
	{0x8086, 0x1008, "Intel i82544EI 1000BASE-T Ethernet", WM_CHIP_82544, WMP_F_COPPER},
	{0x8086, 0x1009, "Intel i82544EI 1000BASE-X Ethernet", WM_CHIP_82544, WMP_F_FIBER},
	{0x8086, 0x100c, "Intel i82544GC 1000BASE-T Ethernet", WM_CHIP_82544, WMP_F_COPPER},
	{0x8086, 0x100d, "Intel i82544GC (LOM) 1000BASE-T Ethernet", WM_CHIP_82544, WMP_F_COPPER},
	{0x8086, 0x100e, "Intel i82540EM 1000BASE-T Ethernet", WM_CHIP_82540, WMP_F_COPPER},
	{0x8086, 0x1015, "Intel i82540EM (LOM) 1000BASE-T Ethernet", WM_CHIP_82540, WMP_F_COPPER},
	{0x8086, 0x1016, "Intel i82540EP 1000BASE-T Ethernet", WM_CHIP_82540, WMP_F_COPPER},
	{0x8086, 0x1017, "Intel i82540EP 1000BASE-T Ethernet", WM_CHIP_82540, WMP_F_COPPER},
	{0x8086, 0x101e, "Intel i82540EP 1000BASE-T Ethernet", WM_CHIP_82540, WMP_F_COPPER},
	{0x8086, 0x100f, "Intel i82545EM 1000BASE-T Ethernet", WM_CHIP_82545, WMP_F_COPPER},
	{0x8086, 0x1026, "Intel i82545GM 1000BASE-T Ethernet", WM_CHIP_82545_3, WMP_F_COPPER},
	{0x8086, 0x1027, "Intel i82545GM 1000BASE-X Ethernet", WM_CHIP_82545_3, WMP_F_FIBER},
	{0x8086, 0x1010, "Intel i82546EB 1000BASE-T Ethernet", WM_CHIP_82546, WMP_F_COPPER},
	{0x8086, 0x101d, "Intel i82546EB 1000BASE-T Ethernet", WM_CHIP_82546, WMP_F_COPPER},
	{0x8086, 0x1011, "Intel i82545EM 1000BASE-X Ethernet", WM_CHIP_82545, WMP_F_FIBER},
	{0x8086, 0x1012, "Intel i82546EB 1000BASE-X Ethernet", WM_CHIP_82546, WMP_F_FIBER},
	{0x8086, 0x1079, "Intel i82546GB 1000BASE-T Ethernet", WM_CHIP_82546_3, WMP_F_COPPER},
	{0x8086, 0x107a, "Intel i82546GB 1000BASE-X Ethernet", WM_CHIP_82546_3, WMP_F_FIBER},
	{0x8086, 0x1099, "i82546GB quad-port Gigabit Ethernet", WM_CHIP_82546_3, WMP_F_COPPER},
	{0x8086, 0x10b5, "i82546GB quad-port Gigabit Ethernet (KSP3)", WM_CHIP_82546_3, WMP_F_COPPER},
	{0x8086, 0x108a, "Intel PRO/1000MT (82546GB)", WM_CHIP_82546_3, WMP_F_COPPER},
	{0x8086, 0x1013, "Intel i82541EI 1000BASE-T Ethernet", WM_CHIP_82541, WMP_F_COPPER},
	{0x8086, 0x1014, "Intel i82541ER (LOM) 1000BASE-T Ethernet", WM_CHIP_82541, WMP_F_COPPER},
	{0x8086, 0x1018, "Intel i82541EI Mobile 1000BASE-T Ethernet", WM_CHIP_82541, WMP_F_COPPER},
	{0x8086, 0x1078, "Intel i82541ER 1000BASE-T Ethernet", WM_CHIP_82541_2, WMP_F_COPPER},
	{0x8086, 0x1076, "Intel i82541GI 1000BASE-T Ethernet", WM_CHIP_82541_2, WMP_F_COPPER},
	{0x8086, 0x1077, "Intel i82541GI Mobile 1000BASE-T Ethernet", WM_CHIP_82541_2, WMP_F_COPPER},
	{0x8086, 0x107c, "Intel i82541PI 1000BASE-T Ethernet", WM_CHIP_82541_2, WMP_F_COPPER},
	{0x8086, 0x1019, "Intel i82547EI 1000BASE-T Ethernet", WM_CHIP_82547, WMP_F_COPPER},
	{0x8086, 0x101a, "Intel i82547EI Mobile 1000BASE-T Ethernet", WM_CHIP_82547, WMP_F_COPPER},
	{0x8086, 0x1075, "Intel i82547GI 1000BASE-T Ethernet", WM_CHIP_82547_2, WMP_F_COPPER},
	{0x8086, 0x105e, "Intel PRO/1000 PT (82571EB)", WM_CHIP_82571, WMP_F_COPPER},
	{0x8086, 0x105f, "Intel PRO/1000 PF (82571EB)", WM_CHIP_82571, WMP_F_FIBER},
	{0x8086, 0x10a4, "Intel PRO/1000 QT (82571EB)", WM_CHIP_82571, WMP_F_COPPER},
	{0x8086, 0x107d, "Intel i82572EI 1000baseT Ethernet", WM_CHIP_82572, WMP_F_COPPER},
	{0x8086, 0x10bc, "Intel PRO/1000 PT Quad Port Server Adapter", WM_CHIP_82571, WMP_F_COPPER},
	{0x8086, 0x107e, "Intel i82572EI 1000baseX Ethernet", WM_CHIP_82572, WMP_F_FIBER},
	{0x8086, 0x10b9, "Intel i82572EI 1000baseT Ethernet", WM_CHIP_82572, WMP_F_COPPER},
	{0x8086, 0x108b, "Intel i82573E", WM_CHIP_82573, WMP_F_COPPER},
	{0x8086, 0x108c, "Intel i82573E IAMT", WM_CHIP_82573, WMP_F_COPPER},
	{0x8086, 0x109a, "Intel i82573L Gigabit Ethernet", WM_CHIP_82573, WMP_F_COPPER},
	{0x8086, 0x10d3, "Intel i82574L", WM_CHIP_82574, WMP_F_COPPER},
	{0x8086, 0x150c, "Intel i82583V", WM_CHIP_82583, WMP_F_COPPER},
	{0x8086, 0x1096, "i80003 dual 1000baseT Ethernet", WM_CHIP_80003, WMP_F_COPPER},
	{0x8086, 0x1097, "i80003 dual 1000baseX Ethernet", WM_CHIP_80003, WMP_F_COPPER},
	{0x8086, 0x10ba, "Intel i80003 1000baseT Ethernet", WM_CHIP_80003, WMP_F_COPPER},
	{0x8086, 0x1049, "Intel i82801H (M_AMT) LAN Controller", WM_CHIP_ICH8, WMP_F_COPPER},
	{0x8086, 0x104a, "Intel i82801H (AMT) LAN Controller", WM_CHIP_ICH8, WMP_F_COPPER},
	{0x8086, 0x104b, "Intel i82801H LAN Controller", WM_CHIP_ICH8, WMP_F_COPPER},
	{0x8086, 0x104c, "Intel i82801H (IFE) LAN Controller", WM_CHIP_ICH8, WMP_F_COPPER},
	{0x8086, 0x104d, "Intel i82801H (M) LAN Controller", WM_CHIP_ICH8, WMP_F_COPPER},
	{0x8086, 0x10c4, "Intel i82801H IFE (GT) LAN Controller", WM_CHIP_ICH8, WMP_F_COPPER},
	{0x8086, 0x10c5, "Intel i82801H IFE (G) LAN Controller", WM_CHIP_ICH8, WMP_F_COPPER},
	{0x8086, 0x10bd, "82801I (AMT) LAN Controller", WM_CHIP_ICH9, WMP_F_COPPER},
	{0x8086, 0x10c0, "82801I LAN Controller", WM_CHIP_ICH9, WMP_F_COPPER},
	{0x8086, 0x10c2, "82801I (G) LAN Controller", WM_CHIP_ICH9, WMP_F_COPPER},
	{0x8086, 0x10c3, "82801I (GT) LAN Controller", WM_CHIP_ICH9, WMP_F_COPPER},
	{0x8086, 0x294c, "82801I (C) LAN Controller", WM_CHIP_ICH9, WMP_F_COPPER},
	{0x8086, 0x10bf, "82801I mobile LAN Controller", WM_CHIP_ICH9, WMP_F_COPPER},
	{0x8086, 0x10cb, "82801I mobile (V) LAN Controller", WM_CHIP_ICH9, WMP_F_COPPER},
	{0x8086, 0x10f5, "82801I mobile (AMT) LAN Controller", WM_CHIP_ICH9, WMP_F_COPPER},
	{0x8086, 0x10e5, "82567LM-4 LAN Controller", WM_CHIP_ICH9, WMP_F_COPPER},
	{0x8086, 0x1501, "82567V-3 LAN Controller", WM_CHIP_ICH9, WMP_F_COPPER},
	{0x8086, 0x10cc, "82567LM-2 LAN Controller", WM_CHIP_ICH10, WMP_F_COPPER},
	{0x8086, 0x10cd, "82567LF-2 LAN Controller", WM_CHIP_ICH10, WMP_F_COPPER},
	{0x8086, 0x10de, "82567LM-3 LAN Controller", WM_CHIP_ICH10, WMP_F_COPPER},
	{0x8086, 0x10df, "82567LF-3 LAN Controller", WM_CHIP_ICH10, WMP_F_COPPER},
	{0x8086, 0x10ce, "82567V-2 LAN Controller", WM_CHIP_ICH10, WMP_F_COPPER},
	{0x8086, 0x1525, "82567V-3? LAN Controller", WM_CHIP_ICH10, WMP_F_COPPER},
	{0x8086, 0xf0fe, "HANKSVILLE LAN Controller", WM_CHIP_ICH10, WMP_F_COPPER},
	{0x8086, 0x10ea, "PCH LAN (82577LM) Controller", WM_CHIP_PCH, WMP_F_COPPER},
	{0x8086, 0x10eb, "PCH LAN (82577LC) Controller", WM_CHIP_PCH, WMP_F_COPPER},
	{0x8086, 0x10ef, "PCH LAN (82578DM) Controller", WM_CHIP_PCH, WMP_F_COPPER},
	{0x8086, 0x10f0, "PCH LAN (82578DC) Controller", WM_CHIP_PCH, WMP_F_COPPER},
	{0x8086, 0x1502, "PCH2 LAN (82579LM) Controller", WM_CHIP_PCH2, WMP_F_COPPER},
	{0x8086, 0x1503, "PCH2 LAN (82579V) Controller", WM_CHIP_PCH2, WMP_F_COPPER},
	{0x8086, 0x10a7, "82575EB dual-1000baseT Ethernet", WM_CHIP_82575, WMP_F_COPPER},
	{0x8086, 0x10d6, "82575GB quad-1000baseT Ethernet", WM_CHIP_82575, WMP_F_COPPER},
	{0x8086, 0x10e2, "82575GB quad-1000baseT Ethernet (PM)", WM_CHIP_82575, WMP_F_COPPER},
	{0x8086, 0x10c9, "82576 1000BaseT Ethernet", WM_CHIP_82576, WMP_F_COPPER},
	{0x8086, 0x10e6, "82576 1000BaseX Ethernet", WM_CHIP_82576, WMP_F_FIBER},
	{0x8086, 0x10e8, "82576 quad-1000BaseT Ethernet", WM_CHIP_82576, WMP_F_COPPER},
	{0x8086, 0x150a, "82576 gigabit Ethernet", WM_CHIP_82576, WMP_F_COPPER},
	{0x8086, 0x150e, "82580 1000BaseT Ethernet", WM_CHIP_82580, WMP_F_COPPER},
	{0x8086, 0x150f, "82580 1000BaseX Ethernet", WM_CHIP_82580, WMP_F_FIBER},
	{0x8086, 0x1511, "82580 gigabit Ethernet (SGMII)", WM_CHIP_82580, WMP_F_COPPER},
	{0x8086, 0x1516, "82580 dual-1000BaseT Ethernet", WM_CHIP_82580, WMP_F_COPPER},
	{0x8086, 0x151d, "82580 1000BaseT Ethernet", WM_CHIP_82580ER, WMP_F_COPPER},
	{0x8086, 0x151e, "82580 dual-1000BaseT Ethernet", WM_CHIP_82580ER, WMP_F_COPPER},
	{0x8086, 0x1527, "82580 quad-1000BaseX Ethernet", WM_CHIP_82580, WMP_F_FIBER},
	{0x8086, 0x1521, "I350 Gigabit Network Connection", WM_CHIP_I350, WMP_F_COPPER},
	{0x8086, 0x1522, "I350 Gigabit Fiber Network Connection", WM_CHIP_I350, WMP_F_FIBER},
	{0, 0, nullptr, WM_CHIP_UNKNOWN, 0},
};

// Entry n is the semaphore constant for PHY n, so the order matters and the valid indexes are 0 to
// 3. The elements are 16 bits wide, and brace initialisation makes the compiler reject a constant
// that does not fit, so a larger mask would need a wider element type.
const uint16_t swfwphysem[4] = {SWFW_PHY0_SM, SWFW_PHY1_SM, SWFW_PHY2_SM, SWFW_PHY3_SM};

// Takes the whole PCI ID register, not a bare product number: the vendor is in the low 16 bits and
// the product in the high 16. For 0x100e8086 the two halves are 0x8086 and 0x100e, which selects
// the i82540EM copper entry with type WM_CHIP_82540. The result points into the constant table, so
// the caller may keep it, as wm_attach_chip does in sc_product, and must not free it. The type
// found is only a starting point, since wm_attach_chip adjusts the 82542 by its revision.
const struct wm_product *
wm_lookup(pcireg_t id)
{
	// The loop has no count and relies on the null name alone to stop. A real entry added without
	// a name would hide those after it, and removing the terminator would send the scan past the
	// end of the array. Both halves of the ID must agree, so another vendor's device with product
	// 0x100e is not claimed.
	for (const struct wm_product *wmp = wm_products; wmp->wmp_name != nullptr; wmp++)
		if (PCI_VENDOR(id) == wmp->wmp_vendor && PCI_PRODUCT(id) == wmp->wmp_product)
			return wmp;
	// An unknown device is an ordinary outcome when asked by wm_match, but wm_attach_chip panics
	// on it.
	return nullptr;
}

// The autoconfiguration match hook, installed through wm_ca. It looks only at the ID and touches
// no device register, so it has nothing to undo when the answer is no. Because attachment uses the
// same lookup, a device accepted here is also found there. Any extra condition for claiming a
// device must keep that agreement.
int
wm_match(device_t, cfdata_t, void *aux)
{
	// For a PCI child, aux is the bus's attach record. It is passed as an untyped pointer, so the
	// cast is right only while this driver is attached at a PCI bus.
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	// Zero declines the device. A positive value is a priority, and 1 lets another driver that
	// returns a higher one take the device instead.
	return wm_lookup(pa->id) != nullptr ? 1 : 0;
}
