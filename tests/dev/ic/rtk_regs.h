#pragma once

// Where the RTL8139 core's tests find the PCI host model and the chip.
enum : unsigned {
	TRTK_HOST = 0xE0000000u,	// the host bridge's cycle registers
	TRTK_WINDOW = 0xE1000000u,	// onto PCI memory from TRTK_PCI
	TRTK_PCI = 0x80000000u,		// BAR 0x14: the registers
	TRTK_DEV = 3,
};
