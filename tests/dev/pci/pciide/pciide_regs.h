// Where the PCI IDE tests' host model sits on the DE2120, shared by the
// kernel-world host bridge and the machine side.
#ifndef _TESTS_DEV_PCI_PCIIDE_PCIIDE_REGS_H_
#define _TESTS_DEV_PCI_PCIIDE_PCIIDE_REGS_H_

constexpr unsigned TIDE_REGS = 0xF10D0000u;	// configuration cycle registers
constexpr unsigned TIDE_IO_WINDOW = 0xF10E0000u;	// onto PCI I/O from 0
constexpr unsigned TIDE_IO_SIZE = 0x00010000u;
constexpr unsigned TIDE_MEM_WINDOW = 0xF10F0000u;	// onto PCI memory from TIDE_MEM_PCI
constexpr unsigned TIDE_MEM_PCI = 0x80000000u;
constexpr unsigned TIDE_MEM_SIZE = 0x00010000u;
constexpr unsigned TIDE_IRQ = 26;		// odd devices; even ones on 27

#endif
