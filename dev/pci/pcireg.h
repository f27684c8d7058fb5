// The PCI configuration header: register offsets and the fields the
// system reads or writes. Offsets are byte offsets of aligned dwords.
#ifndef _DEV_PCI_PCIREG_H_
#define _DEV_PCI_PCIREG_H_

#include "sys/types.h"

// Supplies offsets, masks and constexpr extractors for configuration dwords; nothing here touches
// the hardware. A caller reads the dword at one of the offsets and hands the value to the
// extractors meant for that register. The identity, class, header and interrupt extractors shift
// their field down to bit 0, whereas the command, status and base-address masks apply to the dword
// in place.
typedef uint32_t pcireg_t;

enum : int {
	PCI_ID_REG = 0x00,
	PCI_COMMAND_STATUS_REG = 0x04,
	PCI_CLASS_REG = 0x08,
	PCI_BHLC_REG = 0x0c,
	PCI_MAPREG_START = 0x10,
	// The end offsets are exclusive: 0x10 up to 0x28 holds six base registers, a PCI bridge's 0x18
	// leaves two and a CardBus bridge's 0x14 leaves one.
	PCI_MAPREG_END = 0x28,
	PCI_MAPREG_PPB_END = 0x18,
	PCI_MAPREG_PCB_END = 0x14,
	PCI_CARDBUS_CIS_REG = 0x28,
	PCI_SUBSYS_ID_REG = 0x2c,
	PCI_MAPREG_ROM = 0x30,
	PCI_CAPLISTPTR_REG = 0x34,
	// This is where other header types keep a base register, so check the header type before
	// choosing the capability pointer.
	PCI_CARDBUS_CAPLISTPTR_REG = 0x14,
	PCI_INTERRUPT_REG = 0x3c,
	PCI_CONF_SIZE = 0x100,
	PCI_CAP_MIN = 0x40,
};

// Bridge header (type 1 and, for the bus numbers, type 2).
enum : int {
	PCI_BRIDGE_BUS_REG = 0x18,
	PCI_BRIDGE_STATIO_REG = 0x1c,
	PCI_BRIDGE_MEMORY_REG = 0x20,
	PCI_BRIDGE_PREFETCHMEM_REG = 0x24,
	PCI_BRIDGE_PREFETCHBASE32_REG = 0x28,
	PCI_BRIDGE_PREFETCHLIMIT32_REG = 0x2c,
	PCI_BRIDGE_IOHIGH_REG = 0x30,
	PCI_BRIDGE_ROM_REG = 0x38,
	PCI_BRIDGE_CONTROL_REG = 0x3c,
};

// Shifts bind tighter than the mask. An ID of 0x122e8086 gives vendor 0x8086 and product 0x122e.
inline constexpr pcireg_t PCI_VENDOR(pcireg_t id) { return id & 0xffff; }
inline constexpr pcireg_t PCI_PRODUCT(pcireg_t id) { return id >> 16 & 0xffff; }
inline constexpr pcireg_t PCI_CLASS(pcireg_t c) { return c >> 24 & 0xff; }
inline constexpr pcireg_t PCI_SUBCLASS(pcireg_t c) { return c >> 16 & 0xff; }
inline constexpr pcireg_t PCI_INTERFACE(pcireg_t c) { return c >> 8 & 0xff; }
inline constexpr pcireg_t PCI_REVISION(pcireg_t c) { return c & 0xff; }
inline constexpr pcireg_t PCI_CACHELINE(pcireg_t b) { return b & 0xff; }
inline constexpr pcireg_t PCI_LATTIMER(pcireg_t b) { return b >> 8 & 0xff; }
// Bit 7 of the header byte is the multifunction flag and is masked off here: 0x00810000 gives type
// 1, with PCI_HDRTYPE_MULTIFN true.
inline constexpr pcireg_t PCI_HDRTYPE_TYPE(pcireg_t b) { return b >> 16 & 0x7f; }
inline constexpr bool PCI_HDRTYPE_MULTIFN(pcireg_t b) { return (b >> 23 & 1) != 0; }
inline constexpr pcireg_t PCI_INTERRUPT_LINE(pcireg_t i) { return i & 0xff; }
inline constexpr pcireg_t PCI_INTERRUPT_PIN(pcireg_t i) { return i >> 8 & 0xff; }
inline constexpr pcireg_t PCI_MIN_GNT(pcireg_t i) { return i >> 16 & 0xff; }
inline constexpr pcireg_t PCI_MAX_LAT(pcireg_t i) { return i >> 24 & 0xff; }

enum : pcireg_t {
	// Reading a slot with no device returns all ones, so this vendor means nothing is there.
	PCI_VENDOR_INVALID = 0xffff,
	PCI_VENDOR_ATI = 0x1002,
	PCI_VENDOR_INTEL = 0x8086,
	PCI_VENDOR_NVIDIA = 0x10de,
	PCI_PRODUCT_INTEL_82371FB_ISA = 0x122e,
	PCI_PRODUCT_NVIDIA_XBOX_PCHB = 0x02a5,
};

enum : pcireg_t {
	PCI_COMMAND_IO_ENABLE = 0x0001,
	PCI_COMMAND_MEM_ENABLE = 0x0002,
	PCI_COMMAND_MASTER_ENABLE = 0x0004,
	PCI_COMMAND_PARITY_ENABLE = 0x0040,
	PCI_COMMAND_SERR_ENABLE = 0x0100,
	PCI_COMMAND_BACKTOBACK_ENABLE = 0x0200,
	// Status is the upper half of the command dword, so 0x00100000 is bit 4 of the status
	// register.
	PCI_STATUS_CAPLIST_SUPPORT = 0x00100000,
	PCI_STATUS_66MHZ_SUPPORT = 0x00200000,
	PCI_STATUS_BACKTOBACK_SUPPORT = 0x00800000,
};

enum : pcireg_t {
	PCI_CLASS_PREHISTORIC = 0x00,
	PCI_CLASS_MASS_STORAGE = 0x01,
	PCI_CLASS_DISPLAY = 0x03,
	PCI_CLASS_BRIDGE = 0x06,
	PCI_SUBCLASS_MASS_STORAGE_IDE = 0x01,
	PCI_SUBCLASS_BRIDGE_HOST = 0x00,
	PCI_SUBCLASS_BRIDGE_PCI = 0x04,
};

enum : pcireg_t {
	PCI_HDRTYPE_DEVICE = 0,
	PCI_HDRTYPE_PPB = 1,
	PCI_HDRTYPE_PCB = 2,
};

// Base address registers.
enum : pcireg_t {
	PCI_MAPREG_TYPE_MASK = 0x00000001,
	PCI_MAPREG_TYPE_MEM = 0x00000000,
	PCI_MAPREG_TYPE_IO = 0x00000001,
	// Same bit as the I/O type, so a ROM register's value must not go through PCI_MAPREG_TYPE: an
	// enabled ROM would look like an I/O window.
	PCI_MAPREG_ROM_ENABLE = 0x00000001,
	PCI_MAPREG_MEM_TYPE_MASK = 0x00000006,
	PCI_MAPREG_MEM_TYPE_32BIT = 0x00000000,
	PCI_MAPREG_MEM_TYPE_32BIT_1M = 0x00000002,
	PCI_MAPREG_MEM_TYPE_64BIT = 0x00000004,
	PCI_MAPREG_MEM_TYPE_RESERVED = 0x00000006,
	PCI_MAPREG_MEM_PREFETCHABLE_MASK = 0x00000008,
	PCI_MAPREG_MEM_ADDR_MASK = 0xfffffff0,
	PCI_MAPREG_IO_ADDR_MASK = 0xfffffffc,
};
inline constexpr pcireg_t PCI_MAPREG_TYPE(pcireg_t m) { return m & PCI_MAPREG_TYPE_MASK; }
inline constexpr pcireg_t PCI_MAPREG_MEM_TYPE(pcireg_t m) { return m & PCI_MAPREG_MEM_TYPE_MASK; }
inline constexpr bool PCI_MAPREG_MEM_PREFETCHABLE(pcireg_t m) { return (m & 8) != 0; }
inline constexpr pcireg_t PCI_MAPREG_MEM_ADDR(pcireg_t m) { return m & PCI_MAPREG_MEM_ADDR_MASK; }
inline constexpr pcireg_t PCI_MAPREG_IO_ADDR(pcireg_t m) { return m & PCI_MAPREG_IO_ADDR_MASK; }
// The lowest set bit: the size a write-ones probe's mask gives.
inline constexpr pcireg_t PCI_MAPREG_MEM_SIZE(pcireg_t m) { return PCI_MAPREG_MEM_ADDR(m) & -PCI_MAPREG_MEM_ADDR(m); }
// A probe that reads back 0xffffffe1 masks to 0xffffffe0, whose lowest set bit is 0x20: a 32-byte
// window. An unimplemented register reads 0 and gives size 0.
inline constexpr pcireg_t PCI_MAPREG_IO_SIZE(pcireg_t m) { return PCI_MAPREG_IO_ADDR(m) & -PCI_MAPREG_IO_ADDR(m); }
inline constexpr uint64_t
PCI_MAPREG_MEM64_SIZE(uint64_t m)
{
	// Takes both halves of the register joined. 0xffffffff00000004 masks to 0xffffffff00000000 and
	// gives 0x100000000, 4 GiB, which a 32-bit result could not hold.
	const uint64_t a = m & 0xfffffffffffffff0ULL;
	return a & (~a + 1);
}

// Capabilities.
enum : int {
	PCI_CAP_RESERVED0 = 0x00,
	PCI_CAP_PWRMGMT = 0x01,
	PCI_CAP_AGP = 0x02,
	PCI_CAP_VPD = 0x03,
	PCI_CAP_MSI = 0x05,
	PCI_CAP_PCIX = 0x07,
	PCI_CAP_PCIEXPRESS = 0x10,
	PCI_CAP_MSIX = 0x11,
};
inline constexpr pcireg_t PCI_CAPLIST_PTR(pcireg_t r) { return r & 0xff; }
inline constexpr pcireg_t PCI_CAPLIST_CAP(pcireg_t r) { return r & 0xff; }
// For an entry starting 0x5005 the capability is 0x05 and the next entry is at 0x50; a next offset
// of 0 ends the list.
inline constexpr pcireg_t PCI_CAPLIST_NEXT(pcireg_t r) { return r >> 8 & 0xff; }
// The most entries a list can hold in the header's upper 192 bytes: a
// longer walk loops.
enum : int { PCI_CAP_MAX_ENTRIES = (PCI_CONF_SIZE - PCI_CAP_MIN) / 4 };

// Power management: capabilities word in the upper half of the entry,
// control/status at entry + 4.
enum : pcireg_t {
	PCI_PMCR_D1SUPP = 0x02000000,
	PCI_PMCR_D2SUPP = 0x04000000,
	// An offset from the start of the capability entry, unlike its neighbours, which are masks and
	// field values.
	PCI_PMCSR = 0x04,
	PCI_PMCSR_STATE_MASK = 0x03,
	PCI_PMCSR_STATE_D0 = 0,
	PCI_PMCSR_STATE_D1 = 1,
	PCI_PMCSR_STATE_D2 = 2,
	PCI_PMCSR_STATE_D3 = 3,
};

// The numbers equal the PCI_PMCSR_STATE values, so a state and the register field convert without
// a table.
enum : int {
	PCI_PWR_D0 = 0,
	PCI_PWR_D1 = 1,
	PCI_PWR_D2 = 2,
	PCI_PWR_D3 = 3,
};

// PCI Express.
enum : pcireg_t {
	PCIE_SLCSR = 0x18,
};
// An entry's first dword of 0x00420010 gives version 2 and type 4.
inline constexpr pcireg_t PCIE_XCAP_VER(pcireg_t r) { return r >> 16 & 0xf; }
inline constexpr pcireg_t PCIE_XCAP_TYPE(pcireg_t r) { return r >> 20 & 0xf; }

#endif
