// Where the test host bridge sits on the test machine, shared by the
// kernel-world environment and the host model's set-up.
#ifndef _TESTS_DEV_PCI_PCI_REGS_H_
#define _TESTS_DEV_PCI_PCI_REGS_H_

constexpr unsigned TPCI_REGS = 0xE0000000u;	// the host bridge's cycle registers
constexpr unsigned TPCI_MEM_WINDOW = 0xE1000000u;	// onto PCI memory from TPCI_MEM_PCI
constexpr unsigned TPCI_MEM_SIZE = 0x04000000u;
constexpr unsigned TPCI_MEM_PCI = 0x80000000u;
constexpr unsigned TPCI_IO_WINDOW = 0xE5000000u;	// onto PCI I/O from 0
constexpr unsigned TPCI_IO_SIZE = 0x00100000u;

// Kinds of function "pci.fn" makes.
enum : unsigned {
	TPCI_FUNCTION = 0,
	TPCI_BRIDGE = 1,		// 32-bit I/O, 32-bit prefetchable
	TPCI_BRIDGE_IO16 = 2,		// 16-bit I/O only
	TPCI_BRIDGE_PMEM64 = 3,		// 64-bit prefetchable
};

// BAR kinds of "pci.bar".
enum : unsigned {
	TPCI_BAR_IO = 0,
	TPCI_BAR_MEM32 = 1,
	TPCI_BAR_MEM1M = 2,
	TPCI_BAR_MEM64 = 3,
	TPCI_BAR_ROM = 4,
};

#endif
