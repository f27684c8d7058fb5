#pragma once

// Where the RTL8169 core's tests find the PCI host model and the chip.
enum : unsigned {
	TRE_HOST = 0xE0000000u,	// the host bridge's cycle registers
	TRE_WINDOW = 0xE1000000u,	// onto PCI memory from TRE_PCI
	TRE_PCI = 0x80000000u,		// BAR 0x14: the registers
	TRE_DEV = 3,
};
