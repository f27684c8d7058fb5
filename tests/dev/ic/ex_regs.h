#pragma once

// Where the EtherLink XL core's tests find the PCI host model and the chip.
enum : unsigned {
	TEX_HOST = 0xE0000000u,		// the host bridge's cycle registers
	TEX_WINDOW = 0xE1000000u,	// onto PCI I/O space from TEX_PCI
	TEX_PCI = 0x1000u,		// BAR 0x10: the registers
	TEX_DEV = 3,
};
